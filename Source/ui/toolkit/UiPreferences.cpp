#include "ui/toolkit/UiPreferences.h"

#include "instrument/KnownPlugins.h"
#include "project/OwnFileRead.h"
#include "project/OwnFileWrites.h"
#include "project/ReadLimits.h"
#include "project/UnreadableFiles.h"

#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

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

const SettingsRules& getUiPreferencesRules()
{
    static const SettingsRules rules = [] {
        using zorvi::project::maxNameLength;
        using zorvi::project::maxPathBytes;
        using Over = SettingsRules::OverLength;
        // A number (an int, a bool) as the file stores it, with room to spare.
        constexpr int number = 32;
        // Twelve numbers of up to three digits, comma-separated (the setup panel's notes and
        // velocity points), with room to spare.
        constexpr int numberList = 256;
        // The naming editor's longest layout: a chip per character of a template of maxNameLength
        // characters, each under 64 characters of the layout (NamingTemplateStorage.cpp).
        constexpr int namingLayout = 64 * maxNameLength;
        // A plug-in's identifier: its format, name, file's hash and id.
        constexpr int pluginIdentifier = maxPathBytes + 1024;

        SettingsRules made;
        made.keys = {
            { "uiScalePreset", number },
            { "exportNamingTemplate", maxNameLength, Over::cut },
            { "exportNamingLayoutV1", namingLayout },
            { "lastImportFolder", maxPathBytes },
            { "qliWrappingKeyFile", maxPathBytes },
            { "virtualInstrumentSelectedPlugin", pluginIdentifier },
            { "virtualInstrumentMidiChannel", number },
            { "virtualInstrumentMidiNote", number },
            { "virtualInstrumentMidiNotes", numberList },
            { "virtualInstrumentNoteLengthMs", number },
            { "virtualInstrumentTriggerIntervalMs", number },
            { "virtualInstrumentRenderMode", number },
            { "virtualInstrumentVelocityCustom", number },
            { "virtualInstrumentVelocityMin", number },
            { "virtualInstrumentVelocityMax", number },
            { "virtualInstrumentVelocityPoints", numberList },
            { "virtualInstrumentComputerKeyboardOctave", number },
            { "virtualInstrumentBatchFolder", maxPathBytes },
            { "virtualInstrumentBatchRangeStart", number },
            { "virtualInstrumentBatchRangeEnd", number },
            { "virtualInstrumentBatchMode", number },
            // The known-plug-in list grows with the plug-ins installed, up to what the list keeps
            // (KnownPlugins: its count of types and files, at twice their usual length).
            { "virtualInstrumentVST3CacheV1", zorvi::KnownPlugins::maxCacheTextLength },
        };
        made.maximumOtherKeys = 256;
        made.maximumOtherValueLength = 64 * 1024;
        // What the program writes: the plug-in cache at its longest, with room for everything else
        // (the program's other keys take under 100 KB). The file is read at every start on the
        // window's thread, so nothing larger is read at all.
        made.maximumFileBytes = zorvi::KnownPlugins::maxCacheTextLength + 2 * 1024 * 1024;
        // The plug-in cache holds an element per type, file and LIBRARY entry; everything else a
        // few hundred.
        made.maximumElements = 100000;
        return made;
    }();
    return rules;
}

namespace
{
/** The options a change is written with: once, at the end of the change. */
juce::PropertiesFile::Options writingOptions()
{
    auto options = getUiPreferencesOptions();
    options.millisecondsBeforeSaving = -1;
    return options;
}

/** The file as this process last read or wrote it, and its changes not written yet. */
struct PreferencesStore
{
    std::mutex mutex;
    juce::File file;
    bool haveRead = false;
    std::optional<zorvi::project::FileIdentity> identity; // of what was read; nothing: no file
    juce::MemoryBlock bytes;
    juce::int64 readAtMs = 0;
    SettingsFileContents contents;
    std::map<juce::String, std::optional<juce::String>> pending; // a value, or its removal

    /** Reads the file into the store. With `exact`, bytes equal to those read before keep what was
        made of them. Holding the mutex. */
    void read (bool exact)
    {
        juce::MemoryBlock newBytes;
        zorvi::project::FileIdentity newIdentity;
        const auto& rules = getUiPreferencesRules();
        readAtMs = juce::Time::currentTimeMillis();
        const auto status = zorvi::project::readOwnFile (file, rules.maximumFileBytes, newBytes, &newIdentity);
        const bool same = exact && haveRead && status == zorvi::project::OwnFileStatus::read && newBytes == bytes;
        identity = status == zorvi::project::OwnFileStatus::missing ? std::nullopt : std::optional (newIdentity);
        haveRead = true;
        if (same)
            return;
        bytes = std::move (newBytes);
        if (status == zorvi::project::OwnFileStatus::read)
            contents = readSettingsFileBytes (bytes.getData(), bytes.getSize(), rules, false);
        else if (status == zorvi::project::OwnFileStatus::missing)
            contents = {};
        else
            contents = { juce::StringPairArray (false), SettingsFileReading::unreadable };
    }

    /** Brings the store up to the file at `path`, reading it only when it changed. Holding the mutex. */
    void refresh (const juce::File& path)
    {
        if (file != path)
        {
            // Another settings folder (a test's sandbox): nothing of the old one applies.
            file = path;
            haveRead = false;
            pending.clear();
        }
        if (haveRead)
        {
            // Unchanged, unless it was replaced within its times' granularity of the read: then its
            // bytes say.
            const auto now = zorvi::project::identifyOwnFile (file);
            if (! zorvi::project::mayDiffer (now, { true, identity, readAtMs }))
                return;
            read (now == identity);
            return;
        }
        read (false);
    }

    /** The file's values with the changes not written yet. Holding the mutex. */
    juce::StringPairArray currentValues() const
    {
        auto values = contents.values;
        for (const auto& [key, value] : pending)
        {
            if (value.has_value())
                values.set (key, *value);
            else
                values.remove (juce::StringRef (key));
        }
        return values;
    }
};

PreferencesStore& store()
{
    static PreferencesStore instance;
    return instance;
}

/** Writes the changes that wait: nothing when written (or none waits), else why not. */
std::optional<zorvi::project::OwnFileWriteFailure> writeWaitingChanges (SettingsLockWait wait);

/** Hands the changes that wait to the program's own-file writes, which try them again until they
    are written (and once more at the quit). */
void keepWaitingChanges (zorvi::project::OwnFileWriteFailure why)
{
    zorvi::project::keepOwnFileChange ("UI settings", getUiPreferencesFile(), "the changed UI settings",
                                       [] (SettingsLockWait wait) { return writeWaitingChanges (wait); }, why);
}
} // namespace

void readUiPreferences (const std::function<void (juce::PropertySet&)>& reader)
{
    juce::PropertySet view (false);
    {
        auto& preferences = store();
        const std::lock_guard<std::mutex> lock (preferences.mutex);
        preferences.refresh (getUiPreferencesFile());
        view.getAllProperties() = preferences.currentValues();
    }
    if (reader)
        reader (view);
}

bool updateUiPreferences (const std::function<void (juce::PropertySet&)>& change)
{
    const auto file = getUiPreferencesFile();
    auto& preferences = store();
    juce::PropertySet view (false);
    {
        const std::lock_guard<std::mutex> lock (preferences.mutex);
        preferences.refresh (file);
        view.getAllProperties() = preferences.currentValues();
    }
    std::map<juce::String, juce::String> before;
    for (int i = 0; i < view.getAllProperties().size(); ++i)
        before.emplace (view.getAllProperties().getAllKeys()[i], view.getAllProperties().getAllValues()[i]);

    if (change)
        change (view);

    // What the change set, changed or removed, in one pass over each side.
    bool kept = true;
    {
        const std::lock_guard<std::mutex> lock (preferences.mutex);
        if (preferences.file != file)
            return false;
        const auto& rules = getUiPreferencesRules();
        const auto& after = view.getAllProperties();
        for (int i = 0; i < after.size(); ++i)
        {
            const auto& key = after.getAllKeys()[i];
            auto value = after.getAllValues()[i];
            const auto old = before.find (key);
            const bool changed = old == before.end() || old->second != value;
            if (old != before.end())
                before.erase (old);
            if (! changed)
                continue;
            // A value its key does not keep is not stored: the file would refuse it when read.
            const auto* rule = rules.find (key, false);
            const int maximum = rule != nullptr ? rule->maximumLength : rules.maximumOtherValueLength;
            if (value.length() > maximum)
            {
                if (rule == nullptr || rule->overLength == SettingsRules::OverLength::refuse)
                {
                    zorvi::project::tellOwnFileValueRefused (file, key);
                    kept = false;
                    continue;
                }
                value = value.substring (0, maximum);
            }
            preferences.pending[key] = value;
        }
        for (const auto& [key, value] : before)
            preferences.pending[key] = std::nullopt;
    }
    return flushUiPreferences (defaultSettingsLockWait()) && kept;
}

bool flushUiPreferences (SettingsLockWait wait)
{
    const auto failure = writeWaitingChanges (wait);
    if (failure.has_value())
        keepWaitingChanges (*failure);
    else
        zorvi::project::forgetOwnFileChange ("UI settings");
    return ! failure.has_value();
}

namespace
{
std::optional<zorvi::project::OwnFileWriteFailure> writeWaitingChanges (SettingsLockWait wait)
{
    const auto file = getUiPreferencesFile();
    auto& preferences = store();
    {
        const std::lock_guard<std::mutex> lock (preferences.mutex);
        if (preferences.file != file)
            return std::nullopt;
        if (preferences.pending.empty())
            return std::nullopt;
    }

    // Without the lock another process may be writing the file: writing what was read here would
    // drop what it stores, so nothing is written, and the changes wait to be tried again.
    const SettingsFileLock fileLock (file, wait);
    if (! fileLock.isLocked())
    {
        // A lock that cannot be made at all (the folder cannot be written) fails as the write
        // would: told once, the changes kept.
        if (! fileLock.isHeldElsewhere())
            zorvi::project::tellOwnFileNotWritten (file, fileLock.failureWithoutLock());
        return fileLock.failureWithoutLock();
    }

    const std::lock_guard<std::mutex> lock (preferences.mutex);
    if (preferences.file != file)
        return std::nullopt;
    // Another process may have written the file since it was read here: its bytes say.
    preferences.read (true);
    SettingsFileContents merged { preferences.currentValues(), preferences.contents.reading };
    SettingsFile writer (file, writingOptions(), getUiPreferencesRules(), merged);
    // A file that cannot be written (or kept aside) keeps the changes waiting in the process, seen
    // by its reads, for the next update, a later try or the quit; the write has told the user once.
    if (! writer.save())
    {
        preferences.read (false);
        return zorvi::project::findOwnFileWriteFailure (file);
    }
    preferences.pending.clear();
    // Read back as it is written (a value that is XML is stored as its element).
    preferences.read (false);
    return std::nullopt;
}
} // namespace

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
