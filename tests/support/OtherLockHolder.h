#pragma once
// Another process's hold on one of the program's own files' lock, for the tests of the files two
// copies of the program write.

#include "support/TestHelpers.h"
#include "ui/toolkit/WaitBounds.h"

#include <JuceHeader.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvi::test
{
/** Another process's hold on a settings file's lock: an flock of "<file>.lock" through a
    descriptor of its own, which this process's SettingsFileLock cannot take either.

    While it holds, the program's bounded wait for a settings lock is a quarter of its two
    seconds: the holder lets go only when the object goes, so a bounded wait meanwhile runs out
    however long it is, and the test need not sit it out in full. */
class OtherLockHolder
{
public:
    explicit OtherLockHolder (const juce::File& settingsFile)
        : shortWait (zorvi::ui::settingsLockBoundedWait(), 500),
          descriptor (::open ((settingsFile.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        held = descriptor >= 0 && ::flock (descriptor, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherLockHolder()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
    OtherLockHolder (const OtherLockHolder&) = delete;
    OtherLockHolder& operator= (const OtherLockHolder&) = delete;

    bool isHeld() const noexcept { return held; }

private:
    const ScopedBound shortWait;
    int descriptor = -1;
    bool held = false;
};
} // namespace zorvi::test
