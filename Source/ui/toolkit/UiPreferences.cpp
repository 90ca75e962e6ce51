#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/SettingsFileLock.h"

#include <cstdlib>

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
    options.processLock = nullptr; // SettingsFileLock serialises whole read-change-write cycles
    return options;
}

juce::File getUiPreferencesFile()
{
    return getSettingsFileLocation (getUiPreferencesOptions());
}

void readUiPreferences (const std::function<void (juce::PropertySet&)>& reader)
{
    const auto file = getUiPreferencesFile();
    SettingsFileLock lock (file);
    SettingsFile properties (file, getUiPreferencesOptions());
    if (reader)
        reader (properties);
}

bool updateUiPreferences (const std::function<void (juce::PropertySet&)>& change)
{
    const auto file = getUiPreferencesFile();
    SettingsFileLock lock (file);
    // Without the lock another process may be writing the file: writing what was read here would
    // drop what it stores, so nothing is written.
    // Every value the change sets is written once, together, at the end.
    auto options = getUiPreferencesOptions();
    options.doNotSave = ! lock.isLocked();
    options.millisecondsBeforeSaving = -1;
    SettingsFile properties (file, options);
    if (change)
        change (properties);
    return properties.saveIfNeeded();
}

void saveUiScalePresetIndex (int index)
{
    const int stored = (index == 0 || index == 1) ? index : 2;
    updateUiPreferences ([stored] (juce::PropertySet& properties) { properties.setValue ("uiScalePreset", stored); });
}

std::optional<int> loadStoredUiScalePresetIndex()
{
    std::optional<int> stored;
    readUiPreferences ([&stored] (juce::PropertySet& properties)
    {
        if (properties.containsKey ("uiScalePreset"))
            stored = properties.getIntValue ("uiScalePreset");
    });
    return stored;
}
} // namespace zorvi::ui
