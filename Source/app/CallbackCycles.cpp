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

CallbackCycles::Place CallbackCycles::begin() noexcept
{
    const auto cycle = lastCycle.fetch_add (1, std::memory_order_seq_cst) + 1;
    // The place is taken before anything published is read: a wait that does not see it taken
    // came before it in the single order of sequentially consistent operations, so the store that
    // wait follows came before the cycle's read of what was published.
    for (Place place = 0; place < maxPlaces; ++place)
    {
        std::uint64_t free = 0;
        if (underWay[(size_t) place].compare_exchange_strong (free, cycle, std::memory_order_seq_cst))
            return place;
    }
    withoutPlace.fetch_add (1, std::memory_order_seq_cst);
    return noPlace;
}

void CallbackCycles::end (Place place) noexcept
{
    // Released: a wait that sees the place given back sees everything the cycle did before.
    if (place >= 0 && place < maxPlaces)
        underWay[(size_t) place].store (0, std::memory_order_release);
    else
        withoutPlace.fetch_sub (1, std::memory_order_seq_cst);
    ended.fetch_add (1, std::memory_order_seq_cst);
}

bool CallbackCycles::anyGivenUpOnUnderWay() const noexcept
{
    for (size_t place = 0; place < (size_t) maxPlaces; ++place)
    {
        const auto given = givenUpOn[place].load (std::memory_order_seq_cst);
        if (given != 0 && underWay[place].load (std::memory_order_seq_cst) == given)
            return true;
    }
    return gaveUpWithoutPlace.load (std::memory_order_seq_cst) && withoutPlace.load (std::memory_order_seq_cst) > 0;
}

bool CallbackCycles::isCycleLeftUnderWay() const noexcept
{
    return anyGivenUpOnUnderWay();
}

bool CallbackCycles::waitForCyclesUnderWay (int limitMs) noexcept
{
    // The caller's store comes before these loads in the single order of sequentially consistent
    // operations: a cycle whose place is not seen here begins after the store and reads what it
    // published. The cycles seen are the ones waited for; others, on another device's thread,
    // may begin and end meanwhile without changing that.
    std::array<std::uint64_t, maxPlaces> seen {};
    bool anySeen = false;
    for (size_t place = 0; place < seen.size(); ++place)
    {
        seen[place] = underWay[place].load (std::memory_order_seq_cst);
        anySeen = anySeen || seen[place] != 0;
        // A cycle given up on that has ended since is forgotten.
        const auto given = givenUpOn[place].load (std::memory_order_seq_cst);
        if (given != 0 && given != seen[place])
            givenUpOn[place].store (0, std::memory_order_seq_cst);
    }
    const bool withoutPlaceSeen = withoutPlace.load (std::memory_order_seq_cst) > 0;
    if (! withoutPlaceSeen)
        gaveUpWithoutPlace.store (false, std::memory_order_seq_cst);
    if (! anySeen && ! withoutPlaceSeen)
        return true;
    if (anyGivenUpOnUnderWay())
        return false;

    const auto anyUnderWay = [&] {
        for (size_t place = 0; place < seen.size(); ++place)
            if (seen[place] != 0 && underWay[place].load (std::memory_order_seq_cst) == seen[place])
                return true;
        // Cycles without a place cannot be told apart: any of them under way counts.
        return withoutPlaceSeen && withoutPlace.load (std::memory_order_seq_cst) > 0;
    };

    using Clock = std::chrono::steady_clock;
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds (std::max (0, limitMs));
    for (int look = 0; anyUnderWay(); ++look)
    {
        if (Clock::now() >= giveUpAt)
        {
            for (size_t place = 0; place < seen.size(); ++place)
                if (seen[place] != 0)
                    givenUpOn[place].store (seen[place], std::memory_order_seq_cst);
            if (withoutPlaceSeen)
                gaveUpWithoutPlace.store (true, std::memory_order_seq_cst);
            // Those that ended since the last look were not left after all: they no longer hold
            // their places.
            return ! anyUnderWay();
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
