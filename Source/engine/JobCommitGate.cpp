/*
 * A commit and a leave take the same mutex, so a commit either finds the flag set or ends first.
 */
#include "engine/JobCommitGate.h"

namespace zorvi
{
namespace
{
thread_local JobCommitGate* currentGate = nullptr;
}

bool JobCommitGate::enterForCallingThread (std::unique_lock<std::mutex>& hold)
{
    // Releases a gate still held from an earlier call, since locking its non-recursive mutex again
    // below could deadlock.
    hold = {};
    auto* gate = currentGate;
    if (gate == nullptr)
        return true;
    std::unique_lock<std::mutex> taken (gate->lock);
    if (gate->left)
        return false;
    hold = std::move (taken);
    return true;
}

void JobCommitGate::leave()
{
    const std::lock_guard<std::mutex> guard (lock);
    left = true;
}

bool JobCommitGate::isLeft() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return left;
}

JobCommitGate::ScopedCurrent::ScopedCurrent (JobCommitGate* gate) : previous (currentGate)
{
    currentGate = gate;
}

JobCommitGate::ScopedCurrent::~ScopedCurrent()
{
    // Nested scopes must end in reverse order, on their own thread.
    currentGate = previous;
}
} // namespace zorvi
