#include "support/AllocationCounter.h"

#include "support/RealtimeCheck.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// Every heap allocation and free of a test program is counted per thread while a counter is alive:
// the C allocation functions are interposed (JUCE's buffers allocate with malloc, not with new),
// and the C++ operators go through them. Under the address or thread sanitizer, which own malloc
// themselves, only the C++ operators are counted. Each one is also reported to the real-time check
// (support/RealtimeCheck.h), which fails it on a thread marked as the audio thread.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define ZQ_COUNT_C_ALLOCATIONS 0
#else
 #define ZQ_COUNT_C_ALLOCATIONS 1
#endif

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;

inline void noteAllocation (const char* call) noexcept
{
    if (counting)
        ++allocations;
    zorvi::test::noteRealtimeHeapCall (call);
}

inline void noteFree (void* p, const char* call) noexcept
{
    if (p == nullptr)
        return;
    if (counting)
        ++frees;
    zorvi::test::noteRealtimeHeapCall (call);
}
} // namespace

#if ZQ_COUNT_C_ALLOCATIONS
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
void __libc_free (void*);
}

namespace
{
// The heap's growth while a ScopedHeapPeak lives: the bytes handed out less those given back since
// it began, and their highest.
std::atomic<bool> measuringHeap { false };
std::atomic<long long> heapGrowth { 0 }, heapPeak { 0 };

inline void noteHeapBytes (void* p, bool given) noexcept
{
    if (p == nullptr || ! measuringHeap.load (std::memory_order_relaxed))
        return;
    const auto bytes = (long long) ::malloc_usable_size (p);
    if (! given)
    {
        heapGrowth.fetch_sub (bytes, std::memory_order_relaxed);
        return;
    }
    const auto now = heapGrowth.fetch_add (bytes, std::memory_order_relaxed) + bytes;
    for (auto peak = heapPeak.load (std::memory_order_relaxed); now > peak && ! heapPeak.compare_exchange_weak (peak, now);)
    {
    }
}

/** Counts a block the C library hands out; returns it. */
inline void* handedOut (void* p) noexcept
{
    noteHeapBytes (p, true);
    return p;
}
} // namespace

namespace
{
// The one guarded allocation (ScopedGuardedAllocation): the size it waits for (0: none), and once
// made, the block and the mapping that holds it.
std::atomic<std::size_t> guardedBytes { 0 };
std::atomic<void*> guardedBlock { nullptr };
std::atomic<bool> guardedPlaced { false };
void* guardedMapping = nullptr;
std::size_t guardedMappingBytes = 0;

/** The guarded block when `size` is the size waited for (taken once), else null. */
void* placeGuarded (std::size_t size) noexcept
{
    auto expected = size;
    if (size == 0 || ! guardedBytes.compare_exchange_strong (expected, 0))
        return nullptr;
    const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
    const auto dataBytes = (size + page - 1) / page * page;
    void* mapping = ::mmap (nullptr, dataBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    ::mprotect (static_cast<char*> (mapping) + dataBytes, page, PROT_NONE);
    guardedMapping = mapping;
    guardedMappingBytes = dataBytes + page;
    void* block = static_cast<char*> (mapping) + dataBytes - size;
    guardedBlock = block;
    guardedPlaced = true;
    return block;
}

/** Gives the guarded block back when it is `p`. */
bool releaseGuarded (void* p) noexcept
{
    if (p == nullptr || guardedBlock.load() != p)
        return false;
    guardedBlock = nullptr;
    ::munmap (guardedMapping, guardedMappingBytes);
    return true;
}
} // namespace

namespace
{
// The one failed allocation (ScopedFailedAllocation): the size it waits for (0: none), and whether
// it was made.
std::atomic<std::size_t> failedBytes { 0 };
std::atomic<bool> failedMade { false };

/** What realloc and reallocarray do: a guarded block is moved to an ordinary one (as much of it as
    there is before the guard page) and given back to the system; any other goes to the C library. */
void* reallocate (void* p, std::size_t size) noexcept
{
    if (p != nullptr && guardedBlock.load() == p)
    {
        void* moved = __libc_malloc (size);
        if (moved != nullptr)
        {
            const auto available = (std::size_t) (static_cast<char*> (guardedMapping) + guardedMappingBytes - (std::size_t) ::sysconf (_SC_PAGESIZE)
                                                  - static_cast<char*> (p));
            std::memcpy (moved, p, std::min (size, available));
            releaseGuarded (p);
        }
        return moved;
    }
    noteHeapBytes (p, false);
    void* moved = __libc_realloc (p, size);
    // A block that could not be moved stays as it was.
    noteHeapBytes (moved != nullptr || size == 0 ? moved : p, true);
    return moved;
}
} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    noteAllocation ("malloc (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    if (guardedBytes.load (std::memory_order_relaxed) != 0)
        if (void* block = placeGuarded (size))
            return block;
    if (failedBytes.load (std::memory_order_relaxed) != 0)
        if (auto expected = size; size != 0 && failedBytes.compare_exchange_strong (expected, 0))
        {
            failedMade = true;
            return nullptr;
        }
    return handedOut (__libc_malloc (size));
}

void* valloc (std::size_t size) noexcept
{
    noteAllocation ("valloc (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    return handedOut (__libc_valloc (size));
}

void* pvalloc (std::size_t size) noexcept
{
    noteAllocation ("pvalloc (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    return handedOut (__libc_pvalloc (size));
}

void* reallocarray (void* p, std::size_t count, std::size_t size) noexcept
{
    noteAllocation ("reallocarray (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    std::size_t bytes = 0;
    if (__builtin_mul_overflow (count, size, &bytes))
    {
        errno = ENOMEM;
        return nullptr;
    }
    return reallocate (p, bytes);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation ("calloc (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    return handedOut (__libc_calloc (count, size));
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation ("realloc (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    return reallocate (p, size);
}

void free (void* p)
{
    noteFree (p, "free (a free)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    if (! releaseGuarded (p))
    {
        noteHeapBytes (p, false);
        __libc_free (p);
    }
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation ("memalign (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    return handedOut (__libc_memalign (alignment, size));
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation ("aligned_alloc (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    return handedOut (__libc_memalign (alignment, size));
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation ("posix_memalign (an allocation)");
    const zorvi::test::ScopedRecordedCall recorded; // what the C library calls for it is its own
    void* p = handedOut (__libc_memalign (alignment, size));
    if (p == nullptr)
        return 12; // ENOMEM
    *result = p;
    return 0;
}
}
#endif

namespace
{
void* allocate (std::size_t size)
{
#if ! ZQ_COUNT_C_ALLOCATIONS
    noteAllocation ("operator new (an allocation)");
#endif
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
#if ! ZQ_COUNT_C_ALLOCATIONS
    noteAllocation ("operator new (an allocation)");
#endif
    const auto align = static_cast<std::size_t> (alignment);
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
void release (void* p) noexcept
{
#if ! ZQ_COUNT_C_ALLOCATIONS
    noteFree (p, "operator delete (a free)");
#endif
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace zorvi::test
{
#if ZQ_COUNT_C_ALLOCATIONS
ScopedGuardedAllocation::ScopedGuardedAllocation (std::size_t bytes)
{
    guardedPlaced = false;
    guardedBytes = bytes;
}

ScopedGuardedAllocation::~ScopedGuardedAllocation() { guardedBytes = 0; }

bool ScopedGuardedAllocation::wasPlaced() const noexcept { return guardedPlaced; }

bool ScopedGuardedAllocation::isAvailable() noexcept { return true; }


ScopedFailedAllocation::ScopedFailedAllocation (std::size_t bytes)
{
    failedMade = false;
    failedBytes = bytes;
}

ScopedFailedAllocation::~ScopedFailedAllocation() { failedBytes = 0; }

bool ScopedFailedAllocation::wasMade() const noexcept { return failedMade; }

bool ScopedFailedAllocation::isAvailable() noexcept { return true; }

ScopedHeapPeak::ScopedHeapPeak()
{
    heapGrowth = 0;
    heapPeak = 0;
    measuringHeap = true;
}

ScopedHeapPeak::~ScopedHeapPeak() { measuringHeap = false; }

std::size_t ScopedHeapPeak::getPeakBytes() const noexcept { return (std::size_t) std::max (0ll, heapPeak.load()); }

bool ScopedHeapPeak::isAvailable() noexcept { return true; }
#else
ScopedFailedAllocation::ScopedFailedAllocation (std::size_t) {}
ScopedFailedAllocation::~ScopedFailedAllocation() = default;
bool ScopedFailedAllocation::wasMade() const noexcept { return false; }
bool ScopedFailedAllocation::isAvailable() noexcept { return false; }

ScopedHeapPeak::ScopedHeapPeak() {}
ScopedHeapPeak::~ScopedHeapPeak() = default;
std::size_t ScopedHeapPeak::getPeakBytes() const noexcept { return 0; }
bool ScopedHeapPeak::isAvailable() noexcept { return false; }

ScopedGuardedAllocation::ScopedGuardedAllocation (std::size_t) {}
ScopedGuardedAllocation::~ScopedGuardedAllocation() = default;
bool ScopedGuardedAllocation::wasPlaced() const noexcept { return false; }
bool ScopedGuardedAllocation::isAvailable() noexcept { return false; }
#endif

ScopedAllocationCounter::ScopedAllocationCounter() : countAtStart (allocations), freesAtStart (frees), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() { counting = wasCounting; }

std::size_t ScopedAllocationCounter::getCount() const noexcept { return allocations - countAtStart; }

std::size_t ScopedAllocationCounter::getFreeCount() const noexcept { return frees - freesAtStart; }
} // namespace zorvi::test
