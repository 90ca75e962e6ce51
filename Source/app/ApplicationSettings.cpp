// Where the application settings file lives, how it is stored, and the merging save that lets
// several processes write it.

#include "app/ApplicationSettings.h"
#include "project/OwnFileWrites.h"
#include "project/ReadLimits.h"
#include "project/UnreadableFiles.h"
#include "ui/toolkit/UiPreferences.h"

#include <map>

namespace zorvi::standalone
{
namespace
{
constexpr const char* applicationName = "Zorvi Quendal";
constexpr const char* settingsSuffix = ".settings";

std::map<juce::String, juce::String> keyed (const juce::StringPairArray& table)
{
    std::map<juce::String, juce::String> result;
    for (int i = 0; i < table.size(); ++i)
        result[table.getAllKeys()[i]] = table.getAllValues()[i];
    return result;
}

/** The rules of the file: the application settings' own, or none for another file. */
const zorvi::ui::SettingsRules& rulesFor (const juce::File& file)
{
    static const auto unbounded = zorvi::ui::SettingsRules::unbounded();
    return file == getApplicationSettingsFile() ? getApplicationSettingsRules() : unbounded;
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

std::atomic<int>& applicationSettingsSaveDelay()
{
    static std::atomic<int> delayMs { 3000 };
    return delayMs;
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
    options.millisecondsBeforeSaving = applicationSettingsSaveDelay().load();
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr; // saves merge under SettingsFileLock instead
    return options;
}

const zorvi::ui::SettingsRules& getApplicationSettingsRules()
{
    static const zorvi::ui::SettingsRules rules = [] {
        // A number (a coordinate, a flag) as the file stores it, with room to spare.
        constexpr int number = 32;
        // The device manager's setup: two device names of up to maxDeviceNameLength characters,
        // channel masks of up to maxOutputChannels bits, and a line for each MIDI input in use.
        constexpr int audioSetup = 256 * 1024;
        // The framework's stored plug-in state (removed at every start): a state block the program
        // reads, in base 64.
        constexpr int pluginState = (zorvi::project::maxPlugInStateBytes / 3 + 1) * 4;

        zorvi::ui::SettingsRules made;
        made.keys = {
            { "audioSetup", audioSetup },
            { "followInterfaceSampleRate", number },
            { "windowX", number },
            { "windowY", number },
            { "shouldMuteInput", number },
            { "filterState", pluginState },
            { "lastStateFile", zorvi::project::maxPathBytes },
        };
        made.maximumOtherKeys = 256;
        made.maximumOtherValueLength = 64 * 1024;
        made.maximumFileBytes = 4 * 1024 * 1024;
        // The device setup holds an element per MIDI input; everything else a handful.
        made.maximumElements = 100000;
        return made;
    }();
    return rules;
}

//==============================================================================
SharedPropertiesFile::SharedPropertiesFile (const Options& options)
    : SharedPropertiesFile (options.getDefaultFile(), options)
{
}

SharedPropertiesFile::SharedPropertiesFile (const juce::File& file, const Options& options)
    : zorvi::ui::SettingsFile (file, options, rulesFor (file)),
      lastSyncedValues (keyed (getAllProperties()))
{
}

SharedPropertiesFile::~SharedPropertiesFile()
{
    // A last save that cannot take the lock at once leaves the file as it is (the quit has waited
    // for it already, and told what it could not write): the base's destructor must not write the
    // table after it, unmerged and unlocked.
    if (! saveMergedIfNeeded (zorvi::ui::SettingsLockWait::once))
        dropPendingChanges();
    zorvi::project::forgetOwnFileChange (waitingChangeKey());
}

bool SharedPropertiesFile::savePendingChanges()
{
    // The delayed save, on the message thread: one try; a change that cannot be written waits with
    // the program's own-file writes, which try it again.
    return saveMergedIfNeeded (zorvi::ui::defaultSettingsLockWait());
}

juce::String SharedPropertiesFile::waitingChangeKey() const
{
    return "settings " + juce::String::toHexString ((juce::pointer_sized_int) this);
}

void SharedPropertiesFile::keepWaitingChange (zorvi::project::OwnFileWriteFailure why)
{
    zorvi::project::keepOwnFileChange (
        waitingChangeKey(), getFile(), whatItKeeps,
        [this] (zorvi::ui::SettingsLockWait wait) -> std::optional<zorvi::project::OwnFileWriteFailure> {
            if (! needsToBeSaved())
                return std::nullopt;
            if (saveMerged (wait))
                return std::nullopt;
            return lastFailure.value_or (zorvi::project::OwnFileWriteFailure::notWritten);
        },
        why);
}

bool SharedPropertiesFile::saveMergedIfNeeded (zorvi::ui::SettingsLockWait wait)
{
    return ! needsToBeSaved() || saveMerged (wait);
}

bool SharedPropertiesFile::saveMerged (zorvi::ui::SettingsLockWait wait)
{
    if (getOptions().doNotSave)
        return false;

    const juce::ScopedLock tableLock (getLock());

    const zorvi::ui::SettingsFileLock fileLock (getFile(), wait);
    if (! fileLock.isLocked())
    {
        // Another writer is at it: the changes stay, and wait to be tried again. A lock that cannot
        // be made at all (its folder cannot be written) is a write that fails: told once.
        lastFailure = fileLock.failureWithoutLock();
        if (! fileLock.isHeldElsewhere())
            zorvi::project::tellOwnFileNotWritten (getFile(), *lastFailure);
        keepWaitingChange (*lastFailure);
        return false;
    }

    // The file as it is now, read under the lock; the reader must not save anything itself. A file
    // that cannot be read gives nothing to merge with: the table is written as it is, once the
    // write has moved that file aside. One read in part gives what could be read, and is moved
    // aside too.
    auto readerOptions = getOptions();
    readerOptions.doNotSave = true;
    readerOptions.millisecondsBeforeSaving = -1;
    zorvi::ui::SettingsFile reader (getFile(), readerOptions, getRules());
    setFileReading (reader.getFileReading());

    // Keyed tables: the merge is linear in the two. Only this object's own changes (keys set,
    // changed or removed since the last read or write) go over what the file holds; a changed value
    // the file does not keep leaves the file's value of that key as it is, and the user is told.
    const auto& current = getAllProperties();
    const auto mine = keyed (current);
    auto merged = keyed (reader.getFileReading() != zorvi::ui::SettingsFileReading::unreadable ? reader.getAllProperties() : current);
    const bool ignoreCase = getOptions().ignoreCaseOfKeyNames;
    for (const auto& [key, value] : mine)
    {
        if (const auto synced = lastSyncedValues.find (key); synced != lastSyncedValues.end() && synced->second == value)
            continue;
        if (getRules().keeps (key, value, ignoreCase))
            merged[key] = value;
        else
            zorvi::project::tellOwnFileValueRefused (getFile(), key);
    }
    for (const auto& [key, value] : lastSyncedValues)
        if (mine.find (key) == mine.end())
            merged.erase (key);

    // The table becomes what the file holds only once it is written: a failed write leaves this
    // object's changes as they were (told once by the write), for the next change or the quit.
    juce::StringPairArray toWrite (ignoreCase);
    toWrite.addMap (merged);
    juce::StringPairArray written;
    if (! writeValues (toWrite, &written))
    {
        lastFailure = zorvi::project::findOwnFileWriteFailure (getFile());
        keepWaitingChange (*lastFailure);
        return false;
    }

    getAllProperties() = written;
    lastSyncedValues = keyed (written);
    dropPendingChanges();
    lastFailure.reset();
    zorvi::project::forgetOwnFileChange (waitingChangeKey());
    return true;
}
} // namespace zorvi::standalone
