#pragma once

#include <array>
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
    code, which may never return. So the publisher waits for the cycles under way at most for a
    limit, and gives up on those that have not ended by then: the wait returns false, and whatever
    the old value holds must then be kept alive, never freed or reused, for as long as such a cycle
    may still run (for the life of the program, unless isCycleLeftUnderWay() turns false because
    the cycle ended after all). A later wait while a cycle given up on is still under way gives up
    at once.

    Cycles may run on more than one thread at once: a device left in a cycle that does not end is
    kept open while another device calls the same callback. Each cycle under way holds a place of
    its own (up to maxPlaces at once, more are counted together), so that the cycles of the other
    thread, beginning and ending meanwhile, neither end the wait early nor end the cycle given up
    on.

    Threads: begin and end on the device threads, each end with what its begin gave; the rest on
    any thread, the waits one at a time. */
class CallbackCycles
{
public:
    /** The longest a cycle may take before a wait gives up on it, for a device running periods of
        blockSize frames at sampleRate: the limit after which a hosted instrument's render counts as
        not answering (InstrumentRenderWatch: half a second, or ten periods where they take longer),
        so that a wait that gives up on a cycle finds its instrument not answering. */
    static int findCycleEndLimitMs (int blockSize, double sampleRate) noexcept;

    /** How many cycles under way at once have a place of their own. */
    static constexpr int maxPlaces = 8;

    /** The place a cycle holds while under way: from begin() to its end(). */
    using Place = int;

    Place begin() noexcept;
    void end (Place place) noexcept;

    /** Returns true once every cycle that began before the call has ended; false when a cycle
        under way has not ended within limitMs of the call, or at once when a cycle an earlier wait
        gave up on is still under way. */
    bool waitForCyclesUnderWay (int limitMs) noexcept;

    /** Whether a cycle a wait gave up on has still not ended. */
    bool isCycleLeftUnderWay() const noexcept;

    std::uint32_t getStarted() const noexcept { return (std::uint32_t) lastCycle.load (std::memory_order_seq_cst); }
    std::uint32_t getEnded() const noexcept { return ended.load (std::memory_order_seq_cst); }

private:
    static constexpr Place noPlace = -1;

    /** The number of the last cycle that began (the count of cycles begun), and of those ended. */
    std::atomic<std::uint64_t> lastCycle { 0 };
    std::atomic<std::uint32_t> ended { 0 };
    /** The cycle holding each place (its number, never 0), or 0 for none. */
    std::array<std::atomic<std::uint64_t>, maxPlaces> underWay {};
    /** Cycles under way that found every place taken. */
    std::atomic<std::uint32_t> withoutPlace { 0 };
    /** Written by the waits: the cycle given up on in each place (0 for none); it is under way
        while it still holds its place. */
    std::array<std::atomic<std::uint64_t>, maxPlaces> givenUpOn {};
    /** Written by the waits: a wait gave up while cycles without a place were under way (they
        count as left until none is). */
    std::atomic<bool> gaveUpWithoutPlace { false };

    bool anyGivenUpOnUnderWay() const noexcept;
};
} // namespace zorvi::standalone
