#include "instrument/InstrumentRenderWatch.h"
#include "instrument/RenderWatchBound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace zorvi
{
std::atomic<int>& renderStoppedAnsweringWait()
{
    static std::atomic<int> limitMs { InstrumentRenderWatch::stoppedAnsweringMs };
    return limitMs;
}

int InstrumentRenderWatch::findLimitMs (int blockSize, double sampleRate) noexcept
{
    const int floorMs = renderStoppedAnsweringWait().load();
    if (blockSize <= 0 || ! (sampleRate > 0.0))
        return floorMs;
    const auto periodsMs = std::ceil (1000.0 * stoppedAnsweringPeriods * blockSize / sampleRate);
    return (int) std::min (60000.0, std::max ((double) floorMs, periodsMs));
}

std::atomic<int>& InstrumentRenderWatch::callLimitMs() noexcept
{
    static std::atomic<int> limit { defaultCallLimitMs };
    return limit;
}

bool lockUnlessStoppedAnswering (std::unique_lock<std::mutex>& lock, const InstrumentRenderWatch& watch, int realtimeLimitMs,
                                 int waitLimitMs)
{
    if (lock.try_lock())
        return true;
    // Held by a render of a few milliseconds at most, by a longer call that makes progress, or by
    // one that does not return: looked at again after a few yields, then every fifth of a
    // millisecond, until the instrument stopped answering or the caller's wait runs out.
    using Clock = std::chrono::steady_clock;
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds (std::max (0, waitLimitMs));
    for (int look = 0;; ++look)
    {
        if (watch.hasStoppedAnswering (juce::Time::getMillisecondCounter(), realtimeLimitMs) || Clock::now() >= giveUpAt)
            return false;
        if (look < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        if (lock.try_lock())
            return true;
    }
}
} // namespace zorvi
