#include "app/CallbackCycles.h"

#include <thread>

namespace zorvi::standalone
{
void CallbackCycles::waitForCyclesUnderWay() const noexcept
{
    // The caller's store comes before this load in the single order of sequentially consistent
    // operations: a cycle not counted here begins after the store and reads what it published.
    const auto underWayUntil = started.load (std::memory_order_seq_cst);
    for (int look = 0; static_cast<std::int32_t> (ended.load (std::memory_order_seq_cst) - underWayUntil) < 0; ++look)
    {
        // A cycle lasts a fraction of a device period: a few yields, then short sleeps.
        if (look < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}
} // namespace zorvi::standalone
