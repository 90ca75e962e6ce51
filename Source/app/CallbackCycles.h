#pragma once

#include <atomic>
#include <cstdint>

namespace zorvi::standalone
{
/** Counts the cycles of an audio callback, so that another thread can change what the callback
    reads without the callback ever waiting for it.

    The audio thread brackets each cycle with begin() and end() and reads what is published (an
    atomic pointer, loaded sequentially consistent) only in between. The publishing thread stores
    the new value (sequentially consistent as well), then calls waitForCyclesUnderWay(): a cycle
    that began after the store reads the new value, and one that began before it has ended when the
    wait returns, so the old value may then be freed. The audio thread never takes a lock and never
    waits here; the publisher waits at most for the rest of one cycle, since nothing in a cycle
    waits either.

    Threads: begin and end on the audio thread only (one at a time); the rest on any thread. */
class CallbackCycles
{
public:
    void begin() noexcept { started.fetch_add (1, std::memory_order_seq_cst); }
    void end() noexcept { ended.fetch_add (1, std::memory_order_seq_cst); }

    /** Returns once every cycle that began before the call has ended. */
    void waitForCyclesUnderWay() const noexcept;

    std::uint32_t getStarted() const noexcept { return started.load (std::memory_order_seq_cst); }
    std::uint32_t getEnded() const noexcept { return ended.load (std::memory_order_seq_cst); }

private:
    std::atomic<std::uint32_t> started { 0 }, ended { 0 };
};
} // namespace zorvi::standalone
