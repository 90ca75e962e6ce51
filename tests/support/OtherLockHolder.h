#pragma once
// Another process's hold on one of the program's own files' lock, for the tests of the files two
// copies of the program write.

#include <JuceHeader.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvi::test
{
/** Another process's hold on a settings file's lock: an flock of "<file>.lock" through a
    descriptor of its own, which this process's SettingsFileLock cannot take either. */
class OtherLockHolder
{
public:
    explicit OtherLockHolder (const juce::File& settingsFile)
        : descriptor (::open ((settingsFile.getFullPathName() + ".lock").toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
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
    int descriptor = -1;
    bool held = false;
};
} // namespace zorvi::test
