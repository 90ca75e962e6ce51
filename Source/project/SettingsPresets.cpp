#include "project/SettingsPresets.h"

#include "ui/settings/NamingTemplateStorage.h"
#include "export/ExportNaming.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFileReplace.h"
#include "project/ReadLimits.h"
#include "project/UnreadableFiles.h"
#include "project/XmlFirstChildren.h"
#include "project/XmlLists.h"
#include "ui/toolkit/SettingsFileLock.h"
#include "ui/toolkit/UiPreferences.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace zorvi::project
{
const char* const builtInPresetName = "DEFAULT";

bool isBuiltInPresetName (const juce::String& name)
{
    return name.equalsIgnoreCase (builtInPresetName);
}

juce::File getUserPresetsFile()
{
    return zorvi::ui::getUserLibraryFolder().getChildFile ("TOVRIN").getChildFile ("ZorviQuendal").getChildFile ("UserPresets.xml");
}

namespace
{
/** The presets file's document, its root's first maxUserPresets children at most, each within the
    bounds of one preset (`cut` says whether there were more, or one was left out for its bounds);
    nullptr when the file is missing, no regular file, not parsable or of another root. */
std::unique_ptr<juce::XmlElement> readPresetsDocument (const juce::File& file, bool& cut, const std::atomic<bool>* abandon = nullptr)
{
    cut = false;
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return nullptr;
    XmlReadLimits limits;
    limits.maximumElementsPerRootChild = maxPresetElements;
    limits.maximumTreeBytesPerRootChild = maxPresetTreeBytes;
    limits.abandon = abandon;
    size_t leftOut = 0;
    auto root = readCheckedXmlFileFirstChildren (file, maxProjectXmlBytes, maxUserPresets, cut, nullptr,
                                                 std::numeric_limits<juce::int64>::max(), limits, &leftOut);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("ZORVI_USER_PRESETS"))
        return nullptr;
    cut = cut || leftOut > 0;
    return root;
}

/** Names an earlier version let users type longer than a name is kept: two that differed only past
    the cut would read as one name, the second unreachable (storing that name replaces the first).
    A cut name equal to another preset's name (ignoring letter case, as a store compares), one not
    cut or an earlier one, is told apart by "_" and its place in the list, the name cut so that the
    whole stays within maxNameLength and checked again (makeNameUnique): the rule slot names keep. Names not cut stay as they are (two
    presets of one name written so stay two). One keyed pass. */
void keepCutPresetNamesApart (std::vector<UserPreset>& presets, const std::vector<bool>& nameWasCut)
{
    if (std::find (nameWasCut.begin(), nameWasCut.end(), true) == nameWasCut.end())
        return;
    std::unordered_set<juce::String> taken;
    for (size_t i = 0; i < presets.size(); ++i)
        if (! nameWasCut[i])
            taken.insert (presets[i].name.toLowerCase());
    for (size_t i = 0; i < presets.size(); ++i)
    {
        if (! nameWasCut[i])
            continue;
        auto& name = presets[i].name;
        const auto isTaken = [&taken] (const juce::String& candidate) { return taken.count (candidate.toLowerCase()) != 0; };
        if (isTaken (name))
            name = makeNameUnique (name, (int) i + 1, isTaken);
        taken.insert (name.toLowerCase());
    }
}

/** The trimmed name a typed name is stored under. */
juce::String storedPresetName (const juce::String& typedName)
{
    // Stored at the length the presets file reads back: a typed name is cut to 128 characters.
    return limitNameLength (typedName.trim()).trim();
}
} // namespace

std::vector<UserPreset> readUserPresets (const juce::File& file, bool* moreThanKept)
{
    UserPresetsFileReading reading;
    auto presets = readUserPresets (file, reading);
    if (moreThanKept != nullptr)
        *moreThanKept = reading.readable && ! reading.whole;
    return presets;
}

std::vector<UserPreset> readUserPresets (const juce::File& file, UserPresetsFileReading& reading, const std::atomic<bool>* abandon)
{
    std::vector<UserPreset> presets;
    // What is there before it is read: a file replaced while it is read is then taken for another.
    reading = {};
    const auto seen = seeOwnFile (file);
    reading.identity = seen.identity;
    reading.seenAtMs = seen.seenAtMs;
    bool cut = false;
    const auto root = readPresetsDocument (file, cut, abandon);
    reading.readable = root != nullptr || ! reading.identity.has_value();
    reading.whole = ! cut;
    if (root == nullptr)
        return presets;

    // Each child is taken out of the document, and a preset's elements out of it: nothing is copied.
    // Always the first child, which is found at once.
    std::vector<bool> nameWasCut;
    while (auto* first = root->getFirstChildElement())
    {
        root->removeChildElement (first, false);
        const std::unique_ptr<juce::XmlElement> child (first);
        if (! child->getTagName().equalsIgnoreCase ("PRESET"))
            continue;
        UserPreset preset;
        // A name is kept at the 128 characters of a legal file name (ReadLimits.h), as it is stored.
        const auto& written = child->getStringAttribute ("name");
        preset.name = limitNameLength (written).trim();
        auto* state = findChildIgnoringCase (*child, "ZORVI_QUENDAL_STATE");
        if (preset.name.isEmpty() || isBuiltInPresetName (preset.name) || state == nullptr)
            continue;
        auto* setup = findChildIgnoringCase (*child, "AUDIO_SETUP");
        child->removeChildElement (state, false);
        preset.state.reset (state);
        if (setup != nullptr)
        {
            child->removeChildElement (setup, false);
            preset.audioSetup.reset (setup);
        }
        nameWasCut.push_back (preset.name.length() < written.trim().length());
        presets.push_back (std::move (preset));
    }
    keepCutPresetNamesApart (presets, nameWasCut);
    return presets;
}

namespace
{
/** What `reading` found, as a look at the file. */
OwnFileSeen seenBy (const UserPresetsFileReading& reading)
{
    return { true, reading.identity, reading.seenAtMs };
}

/** Writes the presets with a name and a state to the file, replacing it only by a complete new one.
    The caller holds the file's lock. */
bool writePresetsFile (const std::vector<UserPreset>& presets, const juce::File& file)
{
    // Built in one pass: each preset appended after the last, which the appender keeps. The
    // presets' own elements are lent to the document while it is written, not copied (a thousand
    // presets of the most one holds are two million elements), and taken back before it goes,
    // whatever happens in between.
    juce::XmlElement root ("ZORVI_USER_PRESETS");
    std::vector<std::pair<juce::XmlElement*, juce::XmlElement*>> lent; // (PRESET, its lent child)
    const auto takeBack = [&lent] {
        for (auto& [element, child] : lent)
            element->removeChildElement (child, false);
        lent.clear();
    };
    struct TakeBackAtExit
    {
        const decltype (takeBack)& run;
        ~TakeBackAtExit() { run(); }
    } takeBackAtExit { takeBack };
    ChildAppender appender (root);
    for (const auto& preset : presets)
    {
        if (preset.name.trim().isEmpty() || preset.state == nullptr)
            continue;
        auto* element = appender.createNew ("PRESET");
        element->setAttribute ("name", preset.name);
        lent.reserve (lent.size() + 2);
        for (auto* child : { preset.state.get(), preset.audioSetup.get() })
        {
            if (child == nullptr)
                continue;
            element->addChildElement (child);
            lent.emplace_back (element, child);
        }
    }
    return writeXmlReplacing (root, file);
}

/** What the file there holds now was written (or found) just now. */
void noteWritten (UserPresetsFileReading& reading, const juce::File& file)
{
    reading = {};
    const auto seen = seeOwnFile (file);
    reading.identity = seen.identity;
    reading.seenAtMs = seen.seenAtMs;
}
} // namespace

bool saveUserPresets (const std::vector<UserPreset>& presets, const juce::File& file, UserPresetsFileReading* known)
{
    file.getParentDirectory().createDirectory();
    const zorvi::ui::SettingsFileLock lock (file);
    if (! lock.isLocked())
        return false;
    // A presets file that could not be read, or not whole, is kept aside, not written over. What
    // an earlier read found holds while the file is the one it read.
    const auto there = identifyOwnFile (file);
    if (there.has_value())
    {
        bool readable = false, cut = false;
        if (known != nullptr && ! mayDiffer (there, seenBy (*known)))
        {
            readable = known->readable;
            cut = ! known->whole;
        }
        else
        {
            readable = readPresetsDocument (file, cut) != nullptr;
        }
        if ((! readable || cut) && ! setAsideUnreadableFile (file, readable))
            return false;
    }
    if (! writePresetsFile (presets, file))
        return false;
    if (known != nullptr)
        noteWritten (*known, file);
    return true;
}

bool userPresetsFileMayHaveChanged (const juce::File& file, const UserPresetsFileReading& reading)
{
    return mayHaveChangedSince (file, seenBy (reading));
}

void applyUserPresetStores (std::vector<UserPreset>& presets, const std::vector<UserPresetStore>& stores)
{
    for (const auto& store : stores)
        storeUserPreset (presets, store.typedName, store.state != nullptr ? std::make_unique<juce::XmlElement> (*store.state) : nullptr,
                         store.audioSetup != nullptr ? std::make_unique<juce::XmlElement> (*store.audioSetup) : nullptr);
}

namespace
{
/** Makes the stores in `unwritten`, then `store` when given, in the presets the file holds now, and
    writes the file: storeUserPresetMerged's steps, which writeUserPresetStores runs without a new
    store. */
UserPresetStoreResult mergeStoresIntoFile (std::vector<UserPreset>& presets, UserPresetsFileReading& reading,
                                           std::vector<UserPresetStore>& unwritten, std::optional<UserPresetStore> store,
                                           const juce::File& file, zorvi::ui::SettingsLockWait wait)
{
    UserPresetStoreResult result;
    if (store.has_value())
    {
        result.name = storedPresetName (store->typedName);
        if (result.name.isEmpty() || isBuiltInPresetName (result.name) || store->state == nullptr)
            return {};
    }
    else if (unwritten.empty())
    {
        return result;
    }

    // The list the stores go over: the file's as it is now, under its lock. A file that cannot be
    // read, or not whole, is kept aside before it is written (and not before the store is known to
    // be made): the stores then go over what could be read of it, or over the window's list.
    file.getParentDirectory().createDirectory();
    const zorvi::ui::SettingsFileLock lock (file, wait);
    std::vector<UserPreset> merged;
    bool keepAside = false, readInPart = false;
    if (! lock.isLocked())
    {
        result.failure = lock.failureWithoutLock();
        merged = std::move (presets);
    }
    else if (const auto there = identifyOwnFile (file); ! there.has_value())
    {
        // No file: no presets but the stores.
    }
    else if (! mayDiffer (there, seenBy (reading)) && reading.readable && reading.whole)
    {
        merged = std::move (presets); // still the file the window's list was read from or written to
    }
    else
    {
        UserPresetsFileReading found;
        auto read = readUserPresets (file, found);
        keepAside = ! (found.readable && found.whole);
        readInPart = found.readable;
        merged = found.readable ? std::move (read) : std::move (presets);
    }

    // A thousand presets are what the menu tells apart: a new name then stores nothing, and the
    // file stays as it is.
    if (store.has_value() && isUserPresetListFullFor (merged, store->typedName))
    {
        presets = std::move (merged);
        result.name = {};
        result.full = true;
        result.failure.reset();
        return result;
    }

    if (keepAside && ! result.failure.has_value())
        result.failure = keepUnreadableFileAside (file, readInPart);
    if (store.has_value())
        unwritten.push_back (std::move (*store));
    applyUserPresetStores (merged, unwritten);
    if (! result.failure.has_value())
    {
        if (writePresetsFile (merged, file))
        {
            unwritten.clear();
            noteWritten (reading, file);
            noteOwnFileWritten (file);
        }
        else
        {
            result.failure = findOwnFileWriteFailure (file);
        }
    }
    presets = std::move (merged);
    return result;
}
} // namespace

UserPresetStoreResult storeUserPresetMerged (std::vector<UserPreset>& presets, UserPresetsFileReading& reading,
                                             std::vector<UserPresetStore>& unwritten, UserPresetStore store, const juce::File& file)
{
    return mergeStoresIntoFile (presets, reading, unwritten, std::move (store), file, zorvi::ui::defaultSettingsLockWait());
}

std::optional<OwnFileWriteFailure> writeUserPresetStores (std::vector<UserPreset>& presets, UserPresetsFileReading& reading,
                                                          std::vector<UserPresetStore>& unwritten, const juce::File& file,
                                                          zorvi::ui::SettingsLockWait wait)
{
    return mergeStoresIntoFile (presets, reading, unwritten, std::nullopt, file, wait).failure;
}

//==============================================================================
UserPresetsLoader::UserPresetsLoader (const juce::File& file, Completion onRead) : completion (std::move (onRead))
{
    thread = std::thread ([this, file] {
        UserPresetsFileReading read;
        auto kept = readUserPresets (file, read, &abandon);
        {
            const std::lock_guard<std::mutex> hold (resultLock);
            presets = std::move (kept);
            reading = read;
        }
        if (! abandon.load())
            triggerAsyncUpdate();
    });
}

UserPresetsLoader::~UserPresetsLoader()
{
    abandon = true;
    thread.join();
    cancelPendingUpdate();
}

void UserPresetsLoader::handleAsyncUpdate()
{
    if (done)
        return;
    std::vector<UserPreset> read;
    UserPresetsFileReading found;
    {
        const std::lock_guard<std::mutex> hold (resultLock);
        read = std::move (presets);
        found = reading;
    }
    done = true;
    if (completion != nullptr)
        completion (std::move (read), found);
}

std::unique_ptr<UserPresetsLoader> startReadingUserPresets (const juce::File& file, UserPresetsLoader::Completion onRead)
{
    const auto there = identifyOwnFile (file);
    if (! there.has_value() || ! there->regularFile || there->size <= maxPresetsFileBytesReadAtOnce)
    {
        UserPresetsFileReading reading;
        auto presets = readUserPresets (file, reading);
        onRead (std::move (presets), reading);
        return nullptr;
    }
    return std::make_unique<UserPresetsLoader> (file, std::move (onRead));
}

bool isUserPresetListFullFor (const std::vector<UserPreset>& presets, const juce::String& typedName)
{
    if ((int) presets.size() < maxUserPresets)
        return false;
    const auto name = storedPresetName (typedName);
    for (const auto& preset : presets)
        if (preset.name.equalsIgnoreCase (name))
            return false;
    return true;
}

juce::String storeUserPreset (std::vector<UserPreset>& presets, const juce::String& typedName,
                              std::unique_ptr<juce::XmlElement> state, std::unique_ptr<juce::XmlElement> audioSetup)
{
    const auto name = storedPresetName (typedName);
    if (name.isEmpty() || isBuiltInPresetName (name) || isUserPresetListFullFor (presets, typedName))
        return {};

    for (auto& preset : presets)
    {
        if (preset.name.equalsIgnoreCase (name))
        {
            preset.name = name;
            preset.state = std::move (state);
            preset.audioSetup = std::move (audioSetup);
            return name;
        }
    }
    presets.push_back ({ name, std::move (state), std::move (audioSetup) });
    return name;
}

namespace
{
const juce::Identifier snapshotTag ("ZORVI_PRESET_SNAPSHOT");

// Compares the bytes written to it with a text, as they come, and keeps only whether they match.
class TextCompareStream final : public juce::OutputStream
{
public:
    explicit TextCompareStream (const juce::String& text)
        : next (text.toRawUTF8()), remaining (text.getNumBytesAsUTF8())
    {
    }

    /** Whether everything written so far matched and the text has no more. */
    bool matchesWholeText() const noexcept { return matching && remaining == 0; }

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t size) override
    {
        position += (juce::int64) size;
        if (! matching)
            return true;
        if (size > remaining || std::memcmp (next, data, size) != 0)
        {
            matching = false;
            return true;
        }
        next += size;
        remaining -= size;
        return true;
    }

    bool writeRepeatedByte (juce::uint8 byte, size_t count) override
    {
        position += (juce::int64) count;
        if (! matching)
            return true;
        if (count > remaining)
        {
            matching = false;
            return true;
        }
        for (size_t i = 0; i < count; ++i)
            if ((juce::uint8) next[i] != byte)
            {
                matching = false;
                return true;
            }
        next += count;
        remaining -= count;
        return true;
    }

private:
    const char* next;
    size_t remaining;
    bool matching = true;
    juce::int64 position = 0;
};
} // namespace

bool presetSnapshotTextMatches (const juce::String& snapshotText, juce::XmlElement& state, juce::XmlElement* audioSetup)
{
    juce::XmlElement snapshot (snapshotTag);
    const LentChildren lent (snapshot, { &state, audioSetup });
    TextCompareStream stream (snapshotText);
    snapshot.writeTo (stream, juce::XmlElement::TextFormat().singleLine());
    return stream.matchesWholeText();
}

juce::String createPresetSnapshotText (const juce::XmlElement& state, const juce::XmlElement* audioSetup)
{
    juce::XmlElement snapshot (snapshotTag);
    snapshot.addChildElement (new juce::XmlElement (state));
    if (audioSetup != nullptr)
        snapshot.addChildElement (new juce::XmlElement (*audioSetup));
    return snapshot.toString (juce::XmlElement::TextFormat().singleLine());
}

//==============================================================================
juce::String resetEngineToDefaultPreset (ZorviQuendalAudioProcessor& processor, zorvi::standalone::StandaloneDeviceSync& sync,
                                         const zorvi::standalone::StandaloneDeviceContext* context)
{
    sync.clearPendingDeviceFlags();
    zorvi::ui::saveExportNamingTemplate (zorvi::exporting::defaultExportNamingTemplate, {});
    processor.resetToDefaultPresetState();
    return context != nullptr ? sync.applyCurrentSlotInputsToAudioDevice (*context) : juce::String();
}

void applyBuiltInSettingsPreset (ZorviQuendalAudioProcessor& processor)
{
    juce::XmlElement state ("ZORVI_QUENDAL_STATE");
    state.setAttribute ("schemaVersion", "5");
    processor.applySettingsPreset (state);
}

juce::StringArray applyUserPresetToEngine (ZorviQuendalAudioProcessor& processor, zorvi::standalone::StandaloneDeviceSync& sync,
                                           const zorvi::standalone::StandaloneDeviceContext* context, const UserPreset& preset)
{
    juce::StringArray messages;
    if (preset.state == nullptr)
        return messages;

    sync.clearPendingDeviceFlags();
    sync.applyAudioSetupXml (context, preset.audioSetup.get(), messages);
    processor.applySettingsPreset (*preset.state);

    int inputs = 0;
    if (context != nullptr)
        if (auto* device = context->deviceManager.getCurrentAudioDevice())
            inputs = device->getInputChannelNames().size();
    messages.addArray (listUnavailablePresetInputs (processor, inputs));

    if (context != nullptr)
        sync.applyCurrentSlotInputsToAudioDevice (*context);
    return messages;
}

juce::StringArray listUnavailablePresetInputs (const ZorviQuendalAudioProcessor& processor, int deviceInputCount)
{
    juce::StringArray lines;
    const auto infos = processor.getCaptureSlotInfos();
    for (const auto& info : infos)
    {
        const int input = info.inputChannel;
        if (info.available && (input < 0 || input >= deviceInputCount || (info.stereo && input + 1 >= deviceInputCount)))
            lines.add (info.name + " input is temporarily unavailable; routing will be restored automatically");
    }
    return lines;
}
} // namespace zorvi::project
