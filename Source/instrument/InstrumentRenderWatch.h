#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <mutex>

namespace zorvi
{
/** Tells a hosted instrument whose render does not return (its process() never ends), from counts
    the rendering thread keeps around each render: the number of renders begun and ended, and when
    the last one began. A render under way for longer than the limit has stopped answering.

    A render takes a fraction of a device period; the limit is half a second, or ten periods where
    ten periods take longer: several times the longest stall of a thread on a loaded machine (0.13 s
    at a load of 27 on eight cores), and JACK's own time-out for a client that does not finish its
    cycle. A render that ends after all, however late, ends the spell: the instrument answers again.

    Cost to a render: two plain stores of counts and one of the time (a read of the monotonic clock,
    no system call), no lock and no wait.

    Threads: begin and end on the thread that renders, one render at a time (the slot's lock); the
    rest on any thread. */
class InstrumentRenderWatch
{
public:
    static constexpr int stoppedAnsweringMs = 500;
    static constexpr int stoppedAnsweringPeriods = 10;

    /** The limit for an instrument rendering blocks of blockSize frames at sampleRate. */
    static int findLimitMs (int blockSize, double sampleRate) noexcept;

    /** Before the instrument's render; nowMs: juce::Time::getMillisecondCounter(). */
    void begin (juce::uint32 nowMs) noexcept
    {
        beganAtMs.store (nowMs, std::memory_order_relaxed);
        began.store (began.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    /** After it, however it ended (an exception included). */
    void end() noexcept { ended.store (ended.load (std::memory_order_relaxed) + 1, std::memory_order_release); }

    /** Whether a render has been under way for limitMs or more at nowMs. */
    bool hasStoppedAnswering (juce::uint32 nowMs, int limitMs) const noexcept
    {
        const auto endedCount = ended.load (std::memory_order_acquire);
        const auto beganCount = began.load (std::memory_order_acquire);
        if (beganCount == endedCount)
            return false;
        const auto since = beganAtMs.load (std::memory_order_relaxed);
        // A render that began after the count was read wrote a later time: it is not the one seen.
        if (began.load (std::memory_order_acquire) != beganCount)
            return false;
        return static_cast<juce::int32> (nowMs - since) >= limitMs;
    }

    juce::uint32 getBegan() const noexcept { return began.load (std::memory_order_acquire); }
    juce::uint32 getEnded() const noexcept { return ended.load (std::memory_order_acquire); }

private:
    std::atomic<juce::uint32> began { 0 }, ended { 0 }, beganAtMs { 0 };
};

/** Takes `lock` (made with std::defer_lock over a mutex that a render of the watched instrument
    holds while it runs) for a call that must not wait on a render that does not return: at once
    when the mutex is free; otherwise, unless the watch already shows that the instrument stopped
    answering, as soon as it is freed within limitMs. False, the lock not taken, when it is not:
    the render holding it has then run for the limit. Any thread but the rendering one. */
bool lockUnlessStoppedAnswering (std::unique_lock<std::mutex>& lock, const InstrumentRenderWatch& watch, int limitMs);
} // namespace zorvi
