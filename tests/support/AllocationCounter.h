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
} // namespace zorvi::test
