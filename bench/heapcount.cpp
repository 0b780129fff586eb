/*
 * Replaces the C allocation functions with wrappers that pass each call to glibc's internal entry
 * points and track two process-wide atomics: bytes currently allocated, measured by usable size,
 * and the highest value that total has reached. Allocations add and raise the peak, free
 * subtracts, and realloc adds the change in usable size. Every aligned variant goes through
 * memalign.
 */
#include "heapcount.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <unistd.h>

extern "C" {
// Calling glibc's own entry points keeps the replacements below from recursing into themselves.
void* __libc_malloc(std::size_t size);
void __libc_free(void* pointer);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void raisePeak(std::int64_t now)
{
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads `seen`, so the loop ends once the stored peak is at
    // least `now`.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void* counted(void* pointer)
{
    if (pointer) {
        // Counting usable size rather than the requested size lets free subtract exactly what was
        // added.
        const auto size = static_cast<std::int64_t>(malloc_usable_size(pointer));
        raisePeak(live.fetch_add(size, std::memory_order_relaxed) + size);
    }
    return pointer;
}

void uncount(void* pointer)
{
    if (pointer)
        live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)), std::memory_order_relaxed);
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    return counted(__libc_malloc(size));
}

void free(void* pointer)
{
    // The usable size must be read while the block is still allocated.
    uncount(pointer);
    __libc_free(pointer);
}

void* calloc(std::size_t count, std::size_t size)
{
    return counted(__libc_calloc(count, size));
}

void* realloc(void* pointer, std::size_t size)
{
    if (!pointer)
        return malloc(size);
    if (size == 0) {
        free(pointer);
        return nullptr;
    }
    // Read before the call, since the old pointer may be released by it.
    const auto before = static_cast<std::int64_t>(malloc_usable_size(pointer));
    void* moved = __libc_realloc(pointer, size);
    if (moved) {
        const auto after = static_cast<std::int64_t>(malloc_usable_size(moved));
        // Only the difference is added: a block growing from 24 to 40 usable bytes adds 16.
        raisePeak(live.fetch_add(after - before, std::memory_order_relaxed) + after - before);
    }
    return moved;
}

void* reallocarray(void* pointer, std::size_t count, std::size_t size)
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(pointer, bytes);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void* valloc(std::size_t size)
{
    return memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
}

void* pvalloc(std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages becomes 8192.
    return memalign(page, (size + page - 1) / page * page);
}

} // extern "C"

namespace trovane::bench {

std::int64_t heapLiveBytes()
{
    return live.load(std::memory_order_relaxed);
}

std::int64_t heapPeakBytes()
{
    return peak.load(std::memory_order_relaxed);
}

void resetHeapPeak()
{
    // The peak restarts at the current live count, so a later heapPeakBytes reflects only growth
    // after this call.
    peak.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

} // namespace trovane::bench
