#pragma once

#include <JuceHeader.h>

#include "project/UnreadableFiles.h"

#include <mutex>

namespace zorvi::ui
{
/** How long a SettingsFileLock waits for another holder. */
enum class SettingsLockWait
{
    /** Not at all: one try. What the message thread of a window does outside the quit, so that
        another process holding the lock (a second copy stopped in a debugger, or busy) never
        freezes the window; the caller tries again later. */
    once,
    /** Up to two seconds in all, for another thread of this process and another process alike:
        threads without a window to freeze (a scan, the scan worker's process), and the quit's one
        last save. */
    bounded
};

/** `once` on the message thread of a process with a window, `bounded` everywhere else. Any thread. */
SettingsLockWait defaultSettingsLockWait();

/** For a process without a window (the VST3 scan worker): its message thread may wait too (there is
    nothing to freeze), so that its one write is not lost to a moment's contention. For the whole
    life of the process; any thread. */
void letMessageThreadWaitForSettingsLocks();

/** Serialises a whole read-change-write cycle of one of the program's own files (the settings
    files, the presets, the recent list): a recursive mutex between the threads of this process (an
    access nested in another on the same thread is allowed) and an exclusive flock on "<file>.lock"
    beside the file between processes (the window, the scan worker, other copies). The lock file
    lives in the user's own folder, never under a predictable name in a shared temporary folder.

    A holder that never lets go (a hung or stopped process, or a thread of this process held by one)
    must not freeze the interface: the lock waits as `wait` says, the same bound for the mutex and
    the file lock together, then the access goes ahead unlocked, and isLocked() tells the caller. A
    reader may then read; a writer writes nothing, since it could drop what the holder is storing.
    Any thread. */
class SettingsFileLock
{
public:
    explicit SettingsFileLock (const juce::File& settingsFile, SettingsLockWait wait = defaultSettingsLockWait());
    ~SettingsFileLock();

    /** True when this process holds the file lock (or an outer lock of the same file on this
        thread does). */
    bool isLocked() const noexcept { return locked; }

    /** Without the lock: whether another holder kept it (another process, or another thread of
        this one), so that a try later may take it. False when the lock file itself could not be
        made (its folder cannot be written): a writer then fails as its write would. */
    bool isHeldElsewhere() const noexcept { return heldElsewhere; }

    /** What a writer without the lock reports: `locked` when it is held elsewhere, else that the
        file cannot be written. */
    zorvi::project::OwnFileWriteFailure failureWithoutLock() const noexcept
    {
        return heldElsewhere ? zorvi::project::OwnFileWriteFailure::locked : zorvi::project::OwnFileWriteFailure::notWritten;
    }

private:
    std::unique_lock<std::recursive_timed_mutex> guard;
    juce::String lockPath;
    int descriptor = -1;
    bool locked = false;
    bool heldElsewhere = false;
    bool nested = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsFileLock)
};
} // namespace zorvi::ui
