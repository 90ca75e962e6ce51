#include "app/CallbackCycles.h"

#include "instrument/InstrumentRenderWatch.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zorvi::standalone
{
int CallbackCycles::findCycleEndLimitMs (int blockSize, double sampleRate) noexcept
{
    return InstrumentRenderWatch::findLimitMs (blockSize, sampleRate);
}

bool CallbackCycles::isCycleLeftUnderWay() const noexcept
{
    return gaveUp.load (std::memory_order_seq_cst) && ended.load (std::memory_order_seq_cst) == endedWhenGivenUp.load (std::memory_order_seq_cst);
}

bool CallbackCycles::waitForCyclesUnderWay (int limitMs) noexcept
{
    // The caller's store comes before this load in the single order of sequentially consistent
    // operations: a cycle not counted here begins after the store and reads what it published.
    const auto underWayUntil = started.load (std::memory_order_seq_cst);
    const auto endedBefore = [this, underWayUntil] { return static_cast<std::int32_t> (ended.load (std::memory_order_seq_cst) - underWayUntil) < 0; };
    if (! endedBefore())
        return true;
    if (isCycleLeftUnderWay())
        return false;

    using Clock = std::chrono::steady_clock;
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds (std::max (0, limitMs));
    for (int look = 0; endedBefore(); ++look)
    {
        if (Clock::now() >= giveUpAt)
        {
            // Cycles run one at a time: the one under way is the last that began before the call,
            // and while it runs the others before it have ended.
            endedWhenGivenUp.store (underWayUntil - 1, std::memory_order_seq_cst);
            gaveUp.store (true, std::memory_order_seq_cst);
            // It may have ended since the last look: then it was not left after all.
            return ! endedBefore();
        }
        // A cycle lasts a fraction of a device period: a few yields, then short sleeps.
        if (look < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}
} // namespace zorvi::standalone
