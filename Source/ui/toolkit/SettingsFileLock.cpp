#include "ui/toolkit/SettingsFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorvi::ui
{
namespace
{
std::recursive_mutex& settingsMutex()
{
    static std::recursive_mutex instance;
    return instance;
}

int& nestingDepth()
{
    static thread_local int depth = 0;
    return depth;
}

bool& outerLocked()
{
    static thread_local bool value = false;
    return value;
}
} // namespace

SettingsFileLock::SettingsFileLock (const juce::File& settingsFile)
    : guard (settingsMutex())
{
    if (nestingDepth()++ > 0)
    {
        locked = outerLocked();
        return;
    }

    settingsFile.getParentDirectory().createDirectory();
    const auto lockPath = settingsFile.getFullPathName() + ".lock";
    descriptor = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0)
    {
        const auto giveUpAtMs = juce::Time::getMillisecondCounter() + 2000u;
        for (;;)
        {
            if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (juce::Time::getMillisecondCounter() > giveUpAtMs)
                break;
            juce::Thread::sleep (2);
        }
    }
    outerLocked() = locked;
}

SettingsFileLock::~SettingsFileLock()
{
    if (--nestingDepth() > 0)
        return;
    if (descriptor >= 0)
    {
        if (locked)
            ::flock (descriptor, LOCK_UN);
        ::close (descriptor);
    }
    outerLocked() = false;
}
} // namespace zorvi::ui
