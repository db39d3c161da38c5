#include "bench/bench_runner.h"

#include "bench/memory_probe.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// The display the flags ask for (--benchmark_format), which also notes every run that reported an
// error: a benchmark that could not do its job must fail the run, not leave a line in the report.
// (A repetition that fails beside others that pass stops Google Benchmark 1.7 itself, in its
// statistics, with an abort.)
class ErrorNotingReporter : public benchmark::BenchmarkReporter
{
public:
    explicit ErrorNotingReporter(benchmark::BenchmarkReporter *display) : m_display(display) {}

    bool ReportContext(const Context &context) override { return m_display->ReportContext(context); }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.error_occurred)
                m_failed.push_back(run.benchmark_name() + ": " + run.error_message);
        m_display->ReportRuns(runs);
    }
    void Finalize() override { m_display->Finalize(); }

    const std::vector<std::string> &failed() const { return m_failed; }

private:
    benchmark::BenchmarkReporter *m_display; // the library's own, kept by it
    std::vector<std::string> m_failed;
};

} // namespace

void registerAgainstBaseline(const char *name, void (*subject)(benchmark::State &), const char *baselineName,
                             void (*baseline)(benchmark::State &), int iterations)
{
    for (auto [n, f] : {std::pair{name, subject}, std::pair{baselineName, baseline}})
        benchmark::RegisterBenchmark(n, f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
}

int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("heap_counters", MemoryProbe::heapMeasured() ? "glibc mallinfo2" : "not measured");
    ErrorNotingReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Peak RSS only grows, so one figure per process: per-benchmark memory is in the heap counters.
    std::printf("peak RSS of this run: %lld KiB\n", static_cast<long long>(MemoryProbe::peakRssKiB()));
    if (reporter.failed().empty())
        return 0;
    std::fflush(stdout);
    for (const std::string &failure : reporter.failed())
        std::fprintf(stderr, "FAILED %s\n", failure.c_str());
    return 1;
}
