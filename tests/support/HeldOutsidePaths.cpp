/*
 * Makes path work under one folder wait, through a hook called with each path. The constructor
 * names the folder before it sets the hook; release empties the name, which wakes the waiters. The
 * destructor removes the hook only once the waiting count is back to 0.
 */
#include "support/HeldOutsidePaths.h"
#include "ui/toolkit/OutsidePathWork.h"

#include <condition_variable>
#include <mutex>

namespace zorvi::test
{
namespace
{
std::mutex lock;
std::condition_variable changed;
juce::String heldFolder;     // with a trailing separator; empty: nothing is held
int waiting = 0;

void holdWhileStopped (const juce::File& path)
{
    std::unique_lock<std::mutex> guard (lock);
    // The added separator lets the folder itself match but no sibling: with /a/b held, /a/bc
    // passes.
    if (heldFolder.isEmpty() || ! (path.getFullPathName() + "/").startsWith (heldFolder))
        return;
    ++waiting;
    changed.notify_all();
    changed.wait (guard, [] { return heldFolder.isEmpty(); });
    --waiting;
    changed.notify_all();
}
} // namespace

HeldOutsidePaths::HeldOutsidePaths (const juce::File& folder)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        heldFolder = folder.getFullPathName() + "/";
    }
    zorvi::ui::outsidePathHeldForTests = &holdWhileStopped;
}

HeldOutsidePaths::~HeldOutsidePaths()
{
    release();
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [] { return waiting == 0; });
    zorvi::ui::outsidePathHeldForTests = nullptr;
}

int HeldOutsidePaths::held() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return waiting;
}

void HeldOutsidePaths::release()
{
    const std::lock_guard<std::mutex> guard (lock);
    heldFolder.clear();
    changed.notify_all();
}
} // namespace zorvi::test
