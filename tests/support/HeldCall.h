#pragma once
// A call that, on command, does not return until released: a hosted instrument's render that never
// returns, as the code around the call sees it (a test's processor or device callback holds in it).

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zorvi::test
{
/** The next enter() after holdNext() waits until release(), whenever that is; every other enter()
    returns at once. Any thread. */
class HeldCall
{
public:
    void holdNext() noexcept { next = true; }

    /** Where the call is held. */
    void enter()
    {
        if (! next.exchange (false))
            return;
        std::unique_lock<std::mutex> lock (mutex);
        held = true;
        changed.wait (lock, [this] { return released; });
        held = false;
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            released = true;
        }
        changed.notify_all();
    }

    /** Whether a call waits in enter() now. */
    bool isHeld() const noexcept { return held.load(); }

private:
    std::atomic<bool> next { false }, held { false };
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};
} // namespace zorvi::test
