/*
 * Reads memory figures of the running process from glibc's allocator and from getrusage, with 0
 * standing for a figure that could not be had.
 */
#include "bench/memory_probe.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace MemoryProbe {

std::int64_t heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out blocks obtained by mmap, which hblkhd counts.
    return std::int64_t(info.uordblks) + std::int64_t(info.hblkhd);
#else
    return 0;
#endif
}

bool heapMeasured()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    // Must keep the same condition as heapInUse, or its placeholder 0 would pass for a
    // measurement.
    return true;
#else
    return false;
#endif
}

std::int64_t peakRssKiB()
{
    struct rusage usage
    {
    };
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return usage.ru_maxrss; // KiB on Linux
}

std::int64_t minorFaults()
{
    struct rusage usage
    {
    };
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return usage.ru_minflt;
}

} // namespace MemoryProbe
