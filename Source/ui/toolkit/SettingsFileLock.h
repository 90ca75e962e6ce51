#pragma once

#include <JuceHeader.h>

#include <mutex>

namespace zorvi::ui
{
/** Serialises a whole read-change-write cycle of one of the program's settings files: a recursive
    mutex between the threads of this process (an access nested in another on the same thread is
    allowed) and an exclusive flock on "<file>.lock" beside the settings file between processes (the
    window, the scan worker, other copies). The lock file lives in the user's own folder, never under
    a predictable name in a shared temporary folder.

    A holder that never lets go (a hung process) must not freeze the interface: after two seconds
    the access goes ahead unlocked, and isLocked() tells the caller. A reader may then read; a
    writer writes nothing, since it could drop what the holder is storing. Any thread. */
class SettingsFileLock
{
public:
    explicit SettingsFileLock (const juce::File& settingsFile);
    ~SettingsFileLock();

    /** True when this process holds the file lock (or an outer lock on this thread does). */
    bool isLocked() const noexcept { return locked; }

private:
    std::lock_guard<std::recursive_mutex> guard;
    int descriptor = -1;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsFileLock)
};
} // namespace zorvi::ui
