#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <mutex>

namespace zorvi
{
/** Tells a hosted instrument that makes no progress: a render that does not return (its process()
    never ends), or another call into it under its slot's lock (its state, its reset) that does not,
    from counts the calling thread keeps around each call: the number of calls begun and ended, when
    the last one began and its own limit. A call under way for longer than its limit has stopped
    answering; a call that ends, however late, ends the spell: the instrument answers again.

    A real-time render takes a fraction of a device period; its limit is half a second, or ten
    periods where ten periods take longer: several times the longest stall of a thread on a loaded
    machine (0.13 s at a load of 27 on eight cores), and JACK's own time-out for a client that does
    not finish its cycle. An offline render is judged by its own progress, block by block, and a
    call that no device waits for (the state, a reset) by its own return, both within callLimitMs:
    an instrument asked to render without real time may take its time over a block (a sampler
    loading from its disk, a second and a half measured), and its state or reset take what its size
    takes; ten times the real-time limit, and well within the ten seconds a quit gives a save.

    Cost to a render: two plain stores of counts and two of the time and limit (a read of the
    monotonic clock, no system call), no lock and no wait.

    Threads: begin and end on the thread that calls, one call at a time (the slot's lock); the rest
    on any thread. */
class InstrumentRenderWatch
{
public:
    static constexpr int stoppedAnsweringMs = 500;
    static constexpr int stoppedAnsweringPeriods = 10;
    static constexpr int defaultCallLimitMs = 5000;

    /** The limit for an instrument rendering blocks of blockSize frames at sampleRate. */
    static int findLimitMs (int blockSize, double sampleRate) noexcept;

    /** The limit of an offline render's block and of a call that no device waits for (default
        defaultCallLimitMs); tests make it short. Any thread. */
    static std::atomic<int>& callLimitMs() noexcept;

    /** Before a call into the instrument; nowMs: juce::Time::getMillisecondCounter(). ownLimitMs:
        the call's own limit (callLimitMs() for an offline render or another call), or 0 for a
        real-time render, which the limit the caller of hasStoppedAnswering gives judges. */
    void begin (juce::uint32 nowMs, int ownLimitMs = 0) noexcept
    {
        beganAtMs.store (nowMs, std::memory_order_relaxed);
        beganLimitMs.store (ownLimitMs, std::memory_order_relaxed);
        began.store (began.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    /** After it, however it ended (an exception included). */
    void end() noexcept { ended.store (ended.load (std::memory_order_relaxed) + 1, std::memory_order_release); }

    /** Whether a call has been under way for its limit or more at nowMs: its own, or realtimeLimitMs
        for a real-time render. */
    bool hasStoppedAnswering (juce::uint32 nowMs, int realtimeLimitMs) const noexcept
    {
        const auto endedCount = ended.load (std::memory_order_acquire);
        const auto beganCount = began.load (std::memory_order_acquire);
        if (beganCount == endedCount)
            return false;
        const auto since = beganAtMs.load (std::memory_order_relaxed);
        const auto ownLimit = beganLimitMs.load (std::memory_order_relaxed);
        // A call that began after the count was read wrote a later time: it is not the one seen.
        if (began.load (std::memory_order_acquire) != beganCount)
            return false;
        return static_cast<juce::int32> (nowMs - since) >= (ownLimit > 0 ? ownLimit : realtimeLimitMs);
    }

    /** Whether a call is under way now. */
    bool isCallUnderWay() const noexcept { return getBegan() != getEnded(); }

    juce::uint32 getBegan() const noexcept { return began.load (std::memory_order_acquire); }
    juce::uint32 getEnded() const noexcept { return ended.load (std::memory_order_acquire); }

private:
    std::atomic<juce::uint32> began { 0 }, ended { 0 }, beganAtMs { 0 };
    std::atomic<int> beganLimitMs { 0 };
};

/** Takes `lock` (made with std::defer_lock over a mutex that a call into the watched instrument
    holds while it runs) for a call that must not wait on one that does not return: at once when the
    mutex is free; otherwise, unless the watch shows that the instrument stopped answering (judging
    a real-time render by realtimeLimitMs), as soon as it is freed within waitLimitMs. False, the
    lock not taken, when it is not: the instrument then stopped answering, or it is busy for longer
    than the caller waits (a slow offline block, a long reset; which, the watch tells). Any thread
    but the calling one. */
bool lockUnlessStoppedAnswering (std::unique_lock<std::mutex>& lock, const InstrumentRenderWatch& watch, int realtimeLimitMs,
                                 int waitLimitMs);
} // namespace zorvi
