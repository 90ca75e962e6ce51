#pragma once

#include <cstddef>

namespace zorvi::test
{
/** Counts heap allocations, and the blocks given back, made by the current thread while a scope is
    alive. The global operator new and delete of every test program go through it, so a test can
    prove that a real-time path neither allocates nor frees. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    /** Allocations so far. */
    std::size_t getCount() const noexcept;
    /** Blocks freed so far (freeing nothing, a null pointer, is not counted). */
    std::size_t getFreeCount() const noexcept;

private:
    std::size_t countAtStart, freesAtStart;
    bool wasCounting;
};
/** The most the heap has grown, over every thread, since the object was made: the bytes of the
    blocks handed out (as malloc_usable_size counts them) less those given back, at their highest.
    A block made before it and given back while it lives counts as a decrease. Under a sanitizer,
    which owns malloc, nothing is measured (isAvailable is false). One at a time. */
class ScopedHeapPeak
{
public:
    ScopedHeapPeak();
    ~ScopedHeapPeak();

    ScopedHeapPeak (const ScopedHeapPeak&) = delete;
    ScopedHeapPeak& operator= (const ScopedHeapPeak&) = delete;

    std::size_t getPeakBytes() const noexcept;
    static bool isAvailable() noexcept;
};

/** Places the next allocation (through malloc, by any thread) of exactly `bytes` bytes made while
    it lives so that its last byte is the last one of a page and the page after it is not mapped: a
    read past its end stops the program at once, wherever the allocation is made (a plug-in's copy
    of its state, say). One allocation only; the block is given back to the system when freed.
    Under the address sanitizer, which owns malloc and finds such reads itself, nothing is placed. */
class ScopedGuardedAllocation
{
public:
    explicit ScopedGuardedAllocation (std::size_t bytes);
    ~ScopedGuardedAllocation();

    ScopedGuardedAllocation (const ScopedGuardedAllocation&) = delete;
    ScopedGuardedAllocation& operator= (const ScopedGuardedAllocation&) = delete;

    /** Whether an allocation was placed so (always false where nothing is placed). */
    bool wasPlaced() const noexcept;
    /** Whether allocations can be placed in this program. */
    static bool isAvailable() noexcept;
};

/** Makes the next allocation (through malloc, by any thread) of exactly `bytes` bytes made while it
    lives fail, as when memory runs out: malloc returns null, and the framework's buffers and the
    C++ operators throw std::bad_alloc. One allocation only. Under a sanitizer, which owns malloc,
    nothing fails (isAvailable is false). */
class ScopedFailedAllocation
{
public:
    explicit ScopedFailedAllocation (std::size_t bytes);
    ~ScopedFailedAllocation();

    ScopedFailedAllocation (const ScopedFailedAllocation&) = delete;
    ScopedFailedAllocation& operator= (const ScopedFailedAllocation&) = delete;

    /** Whether the allocation was made (and failed). */
    bool wasMade() const noexcept;
    static bool isAvailable() noexcept;
};
} // namespace zorvi::test
