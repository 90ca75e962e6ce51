#include "ui/toolkit/UiPreferences.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace zorvi::ui
{
namespace
{
juce::File folderFromEnvironment (const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv (variable))
    {
        const auto path = juce::String::fromUTF8 (value);
        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackBelowHome);
}

// Serialises every access to the preferences file: a recursive mutex between the threads of this
// process (a reader nested in an update on the same thread is allowed) and an exclusive flock on a
// lock file beside the preferences file between processes. The lock file lives in the user's own
// folder, never under a predictable name in a shared temporary folder.
class PreferencesLock
{
public:
    explicit PreferencesLock (const juce::File& preferencesFile)
        : guard (mutex())
    {
        if (depth()++ > 0)
            return;

        preferencesFile.getParentDirectory().createDirectory();
        const auto lockPath = preferencesFile.getFullPathName() + ".lock";
        descriptor = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0)
            return;

        // A writer holds the lock for one small file write; a holder that never lets go (a hung
        // process) must not freeze the interface, so after two seconds the access goes ahead unlocked.
        const auto giveUpAtMs = juce::Time::getMillisecondCounter() + 2000u;
        while (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (juce::Time::getMillisecondCounter() > giveUpAtMs)
                break;
            juce::Thread::sleep (2);
        }
    }

    ~PreferencesLock()
    {
        if (--depth() > 0)
            return;
        if (descriptor >= 0)
        {
            ::flock (descriptor, LOCK_UN);
            ::close (descriptor);
        }
    }

private:
    static std::recursive_mutex& mutex()
    {
        static std::recursive_mutex instance;
        return instance;
    }

    static int& depth()
    {
        static thread_local int nesting = 0;
        return nesting;
    }

    std::lock_guard<std::recursive_mutex> guard;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (PreferencesLock)
};
} // namespace

juce::File getUserApplicationSupportFolder()
{
    return folderFromEnvironment ("XDG_CONFIG_HOME", ".config");
}

juce::File getUserLibraryFolder()
{
    return folderFromEnvironment ("XDG_DATA_HOME", ".local/share");
}

juce::File getSettingsFileLocation (const juce::PropertiesFile::Options& options)
{
    auto folder = getUserApplicationSupportFolder();
    if (options.folderName.isNotEmpty())
        folder = folder.getChildFile (options.folderName);
    return folder.getChildFile (options.applicationName + options.filenameSuffix);
}

juce::PropertiesFile::Options getUiPreferencesOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Zorvi Quendal UI";
    options.filenameSuffix = ".settings";
    options.folderName = "TOVRIN Sound/Zorvi Quendal";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr; // the preferences lock above serialises whole read-change-write cycles
    return options;
}

juce::File getUiPreferencesFile()
{
    return getSettingsFileLocation (getUiPreferencesOptions());
}

void readUiPreferences (const std::function<void (juce::PropertiesFile&)>& reader)
{
    const auto file = getUiPreferencesFile();
    PreferencesLock lock (file);
    juce::PropertiesFile properties (file, getUiPreferencesOptions());
    if (reader)
        reader (properties);
}

void updateUiPreferences (const std::function<void (juce::PropertiesFile&)>& change)
{
    const auto file = getUiPreferencesFile();
    PreferencesLock lock (file);
    juce::PropertiesFile properties (file, getUiPreferencesOptions());
    if (change)
        change (properties);
    properties.saveIfNeeded();
}

void saveUiScalePresetIndex (int index)
{
    const int stored = (index == 0 || index == 1) ? index : 2;
    updateUiPreferences ([stored] (juce::PropertiesFile& properties) { properties.setValue ("uiScalePreset", stored); });
}

std::optional<int> loadStoredUiScalePresetIndex()
{
    std::optional<int> stored;
    readUiPreferences ([&stored] (juce::PropertiesFile& properties)
    {
        if (properties.containsKey ("uiScalePreset"))
            stored = properties.getIntValue ("uiScalePreset");
    });
    return stored;
}
} // namespace zorvi::ui
