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
    // A last save that cannot take the lock leaves the file as it is: the base's destructor must
    // not write the table after it, unmerged and unlocked.
    if (! saveMergedIfNeeded())
        dropPendingChanges();
}

bool SharedPropertiesFile::savePendingChanges()
{
    return saveMergedIfNeeded();
}

bool SharedPropertiesFile::saveMergedIfNeeded()
{
    return ! needsToBeSaved() || saveMerged();
}

bool SharedPropertiesFile::saveMerged()
{
    if (getOptions().doNotSave)
        return false;

    const juce::ScopedLock tableLock (getLock());

    const zorvi::ui::SettingsFileLock fileLock (getFile());
    if (! fileLock.isLocked())
        return false;

    // The file as it is now, read under the lock; the reader must not save anything itself. A file
    // that cannot be read gives nothing to merge with: the table is written as it is, once save()
    // has moved that file aside.
    auto readerOptions = getOptions();
    readerOptions.doNotSave = true;
    readerOptions.millisecondsBeforeSaving = -1;
    zorvi::ui::SettingsFile reader (getFile(), readerOptions);
    setValidFile (reader.isValidFile());

    auto& current = getAllProperties();
    auto merged = copyOf (reader.isValidFile() ? reader.getAllProperties() : current);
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
