#include "bench/bench_runner.h"

#include "bench/memory_probe.h"

#include <benchmark/benchmark.h>
#include <cstdio>

int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("heap_counters", MemoryProbe::heapMeasured() ? "glibc mallinfo2" : "not measured");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Peak RSS only grows, so one figure per process: per-benchmark memory is in the heap counters.
    std::printf("peak RSS of this run: %lld KiB\n", static_cast<long long>(MemoryProbe::peakRssKiB()));
    return 0;
}
