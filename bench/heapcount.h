#pragma once
// The live heap of the process in bytes, counted exactly: the program that links heapcount.cpp
// replaces malloc and its siblings with versions that count what the C library's allocator hands
// out (its usable size) before passing the call on. Every allocation of the process goes through
// them (Qt's, SQLite's and the C++ runtime's too), so a peak measured here is the heap the code
// under measure needed, free of the page granularity, fragmentation and trimming that make the
// resident size drift by megabytes.

#include <cstdint>

namespace trovane::bench {

std::int64_t heapLiveBytes();
// The highest live heap since the last resetHeapPeak (or since the start).
std::int64_t heapPeakBytes();
void resetHeapPeak();

} // namespace trovane::bench
