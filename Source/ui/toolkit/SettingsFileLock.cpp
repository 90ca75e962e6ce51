#include "ui/toolkit/SettingsFileLock.h"

#include <algorithm>
#include <atomic>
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
std::recursive_mutex& mutexFor (const juce::String& lockPath)
{
    static std::mutex tableMutex;
    static std::map<juce::String, std::unique_ptr<std::recursive_mutex>> table;
    const std::lock_guard<std::mutex> lock (tableMutex);
    auto& entry = table[lockPath];
    if (entry == nullptr)
        entry = std::make_unique<std::recursive_mutex>();
    return *entry;
}

/** The file locks this thread holds, with how deeply each is nested. */
struct HeldLock
{
    juce::String lockPath;
    int depth = 0;
    bool locked = false;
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

constexpr juce::uint32 boundedWaitMs = 2000;
} // namespace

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
        nested = true;
        return;
    }

    const auto giveUpAtMs = juce::Time::getMillisecondCounter() + (wait == SettingsLockWait::bounded ? boundedWaitMs : 0u);
    guard = std::unique_lock<std::recursive_mutex> (mutexFor (lockPath), std::defer_lock);
    if (wait == SettingsLockWait::once)
    {
        if (! guard.try_lock())
            return;
    }
    else
    {
        // Another thread of this process holds it for as long as its own bounded access takes.
        guard.lock();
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
            if (wait == SettingsLockWait::once || juce::Time::getMillisecondCounter() > giveUpAtMs)
                break;
            juce::Thread::sleep (2);
        }
    }
    heldLocks().push_back ({ lockPath, 1, locked });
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
