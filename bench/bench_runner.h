#pragma once

// Runs the registered benchmarks with Google Benchmark's command-line flags (--benchmark_filter,
// --benchmark_out, ...) after the caller created its Qt application object. Returns the exit code:
// 1 when a benchmark reported an error (or the flags were not understood).
int runBenchmarks(int argc, char **argv);

namespace benchmark {
class State;
}

// Registers a long benchmark and its baseline alike: milliseconds of real time (they wait on other
// processes), a fixed number of iterations per repetition.
void registerAgainstBaseline(const char *name, void (*subject)(benchmark::State &), const char *baselineName,
                             void (*baseline)(benchmark::State &), int iterations);
