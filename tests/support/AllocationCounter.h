#pragma once

#include <cstddef>

namespace zorvi::test
{
/** Counts heap allocations made by the current thread while a scope is alive. The global operator
    new of every test program goes through it, so a test can prove that a real-time path allocates
    nothing. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const noexcept;

private:
    std::size_t countAtStart;
    bool wasCounting;
};
} // namespace zorvi::test
