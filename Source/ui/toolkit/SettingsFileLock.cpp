#include "ui/toolkit/SettingsFileLock.h"
#include "ui/toolkit/WaitBounds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvi::ui
{
namespace
{
/** One recursive mutex per lock file, between the threads of this process: a thread that holds one
    file's lock never keeps another thread from another file. */
std::recursive_timed_mutex& mutexFor (const juce::String& lockPath)
{
    static std::mutex tableMutex;
    static std::map<juce::String, std::unique_ptr<std::recursive_timed_mutex>> table;
    const std::lock_guard<std::mutex> lock (tableMutex);
    auto& entry = table[lockPath];
    if (entry == nullptr)
        entry = std::make_unique<std::recursive_timed_mutex>();
    return *entry;
}

/** The file locks this thread holds, with how deeply each is nested. */
struct HeldLock
{
    juce::String lockPath;
    int depth = 0;
    bool locked = false;
    bool heldElsewhere = false;
};

std::vector<HeldLock>& heldLocks()
{
    static thread_local std::vector<HeldLock> held;
    return held;
}

HeldLock* findHeld (const juce::String& lockPath)
{
    for (auto& held : heldLocks())
        if (held.lockPath == lockPath)
            return &held;
    return nullptr;
}

std::atomic<bool>& messageThreadMayWait()
{
    static std::atomic<bool> value { false };
    return value;
}

} // namespace

std::atomic<int>& settingsLockBoundedWait()
{
    static std::atomic<int> waitMs { 2000 };
    return waitMs;
}

SettingsLockWait defaultSettingsLockWait()
{
    if (juce::MessageManager::existsAndIsCurrentThread() && ! messageThreadMayWait().load())
        return SettingsLockWait::once;
    return SettingsLockWait::bounded;
}

void letMessageThreadWaitForSettingsLocks()
{
    messageThreadMayWait() = true;
}

SettingsFileLock::SettingsFileLock (const juce::File& settingsFile, SettingsLockWait wait)
    : lockPath (settingsFile.getFullPathName() + ".lock")
{
    if (auto* outer = findHeld (lockPath))
    {
        // Nested in an access to the same file on this thread: the outer lock covers it.
        ++outer->depth;
        locked = outer->locked;
        heldElsewhere = outer->heldElsewhere;
        nested = true;
        return;
    }

    // One bound for the whole wait: for another thread of this process (which may itself be held
    // by another process, or stuck in a read of a slow file system) and for another process.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (wait == SettingsLockWait::bounded ? settingsLockBoundedWait().load() : 0);
    guard = std::unique_lock<std::recursive_timed_mutex> (mutexFor (lockPath), std::defer_lock);
    if (! (wait == SettingsLockWait::once ? guard.try_lock() : guard.try_lock_until (giveUpAt)))
    {
        heldElsewhere = true;
        return;
    }

    settingsFile.getParentDirectory().createDirectory();
    descriptor = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0)
    {
        for (;;)
        {
            if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (wait == SettingsLockWait::once || std::chrono::steady_clock::now() > giveUpAt)
            {
                heldElsewhere = true;
                break;
            }
            juce::Thread::sleep (2);
        }
    }
    heldLocks().push_back ({ lockPath, 1, locked, heldElsewhere });
}

SettingsFileLock::~SettingsFileLock()
{
    auto* held = findHeld (lockPath);
    if (nested)
    {
        if (held != nullptr)
            --held->depth;
        return;
    }
    if (! guard.owns_lock())
        return;
    if (descriptor >= 0)
    {
        if (locked)
            ::flock (descriptor, LOCK_UN);
        ::close (descriptor);
    }
    auto& all = heldLocks();
    all.erase (std::remove_if (all.begin(), all.end(), [this] (const HeldLock& entry) { return entry.lockPath == lockPath; }), all.end());
}
} // namespace zorvi::ui
