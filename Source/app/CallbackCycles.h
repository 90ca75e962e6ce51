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
    wait returns true, so the old value may then be freed. The audio thread never takes a lock and
    never waits here.

    The program's own code in a cycle waits for nothing, but a cycle also runs a hosted instrument's
    code, which may never return. So the publisher waits for the cycle under way at most for a
    limit, and gives up on one that has not ended by then: the wait returns false, and whatever the
    old value holds must then be kept alive, never freed or reused, for as long as that cycle may
    still run (for the life of the program, unless isCycleLeftUnderWay() turns false because the
    cycle ended after all). A later wait while the same cycle is still under way gives up at once.

    Threads: begin and end on the audio thread only (one at a time); the rest on any thread, the
    waits one at a time. */
class CallbackCycles
{
public:
    /** The longest a cycle may take before a wait gives up on it, for a device running periods of
        blockSize frames at sampleRate: the limit after which a hosted instrument's render counts as
        not answering (InstrumentRenderWatch: half a second, or ten periods where they take longer),
        so that a wait that gives up on a cycle finds its instrument not answering. */
    static int findCycleEndLimitMs (int blockSize, double sampleRate) noexcept;

    void begin() noexcept { started.fetch_add (1, std::memory_order_seq_cst); }
    void end() noexcept { ended.fetch_add (1, std::memory_order_seq_cst); }

    /** Returns true once every cycle that began before the call has ended; false when the cycle
        under way has not ended within limitMs of the call, or at once when it is a cycle an earlier
        wait gave up on. */
    bool waitForCyclesUnderWay (int limitMs) noexcept;

    /** Whether a cycle a wait gave up on has still not ended. */
    bool isCycleLeftUnderWay() const noexcept;

    std::uint32_t getStarted() const noexcept { return started.load (std::memory_order_seq_cst); }
    std::uint32_t getEnded() const noexcept { return ended.load (std::memory_order_seq_cst); }

private:
    std::atomic<std::uint32_t> started { 0 }, ended { 0 };
    /** The count of ended cycles when a wait last gave up, and whether one did: the cycle given up
        on is under way while the count of ended cycles is still that one. */
    std::atomic<bool> gaveUp { false };
    std::atomic<std::uint32_t> endedWhenGivenUp { 0 };
};
} // namespace zorvi::standalone
