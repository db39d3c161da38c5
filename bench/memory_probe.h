#pragma once

#include <cstdint>

// Memory figures for the benchmarks' counters. Heap figures come from the C library's allocator
// (glibc); elsewhere they are 0 and the counters say nothing.
namespace MemoryProbe {

// Bytes currently handed out by malloc (small chunks and mmap'd blocks) on the main arena.
std::int64_t heapInUse();
// Whether heapInUse() measures anything on this platform.
bool heapMeasured();
// Peak resident set size of the process so far, in KiB (getrusage).
std::int64_t peakRssKiB();
// Minor page faults of the process so far (getrusage): each first touch of a page the allocator
// got fresh from the system, which costs about 15-20 µs on a virtual machine like ours.
std::int64_t minorFaults();

} // namespace MemoryProbe
