// Where the application settings file lives, how it is stored, and the merging save that lets
// several processes write it.

#include "app/ApplicationSettings.h"
#include "ui/toolkit/SettingsFileLock.h"
#include "ui/toolkit/UiPreferences.h"

#include <mutex>

namespace zorvi::standalone
{
namespace
{
constexpr const char* applicationName = "Zorvi Quendal";
constexpr const char* settingsSuffix = ".settings";

juce::StringPairArray copyOf (const juce::StringPairArray& source)
{
    juce::StringPairArray result (false);
    for (int i = 0; i < source.size(); ++i)
        result.set (source.getAllKeys()[i], source.getAllValues()[i]);
    return result;
}
} // namespace

juce::File getApplicationSupportFolder()
{
    return zorvi::ui::getUserApplicationSupportFolder();
}

juce::File getApplicationSettingsFile()
{
    return getApplicationSupportFolder().getChildFile (juce::String (applicationName) + settingsSuffix);
}

juce::PropertiesFile::Options getApplicationSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = settingsSuffix;
    // An absolute folder name: JUCE's own Linux default would be a folder in the home directory.
    options.folderName = getApplicationSupportFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr; // saves merge under SettingsFileLock instead
    return options;
}

//==============================================================================
SharedPropertiesFile::SharedPropertiesFile (const Options& options)
    : SharedPropertiesFile (options.getDefaultFile(), options)
{
}

SharedPropertiesFile::SharedPropertiesFile (const juce::File& file, const Options& options)
    : zorvi::ui::SettingsFile (file, options),
      lastSyncedValues (copyOf (getAllProperties()))
{
}

SharedPropertiesFile::~SharedPropertiesFile()
{
    saveMergedIfNeeded();
}

void SharedPropertiesFile::timerCallback()
{
    saveMergedIfNeeded();
}

bool SharedPropertiesFile::saveMergedIfNeeded()
{
    return ! needsToBeSaved() || saveMerged();
}

juce::StringPairArray SharedPropertiesFile::readFromDisk() const
{
    // The caller holds the settings-file lock; the reader must not save anything itself.
    auto readerOptions = getOptions();
    readerOptions.doNotSave = true;
    readerOptions.millisecondsBeforeSaving = -1;
    zorvi::ui::SettingsFile reader (getFile(), readerOptions);
    if (getFile().existsAsFile() && ! reader.isValidFile())
        return copyOf (const_cast<SharedPropertiesFile*> (this)->getAllProperties());
    return copyOf (reader.getAllProperties());
}

bool SharedPropertiesFile::saveMerged()
{
    if (getOptions().doNotSave)
        return false;

    const juce::ScopedLock tableLock (getLock());

    const zorvi::ui::SettingsFileLock fileLock (getFile());
    if (! fileLock.isLocked())
        return false;

    auto& current = getAllProperties();
    auto merged = readFromDisk();
    for (int i = 0; i < current.size(); ++i)
    {
        const auto& key = current.getAllKeys()[i];
        const auto& value = current.getAllValues()[i];
        if (! lastSyncedValues.containsKey (key) || lastSyncedValues[key] != value)
            merged.set (key, value);
    }
    for (int i = 0; i < lastSyncedValues.size(); ++i)
        if (! current.containsKey (lastSyncedValues.getAllKeys()[i]))
            merged.remove (juce::StringRef (lastSyncedValues.getAllKeys()[i]));

    current.clear();
    for (int i = 0; i < merged.size(); ++i)
        current.set (merged.getAllKeys()[i], merged.getAllValues()[i]);

    if (! save())
        return false;

    lastSyncedValues = copyOf (merged);
    return true;
}
} // namespace zorvi::standalone
