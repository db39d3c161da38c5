#pragma once

// Runs the registered benchmarks with Google Benchmark's command-line flags (--benchmark_filter,
// --benchmark_out, ...) after the caller created its Qt application object. Returns the exit code:
// 1 when a benchmark reported an error (or the flags were not understood).
int runBenchmarks(int argc, char **argv);
