#pragma once

#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "project/OwnFileRead.h"
#include "project/UnreadableFiles.h"
#include "ui/toolkit/SettingsFileLock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Settings presets: a named copy of the processor's settings state with the audio setup, kept in
// "UserPresets.xml"; the built-in preset "DEFAULT", never stored; the snapshot text the editor
// compares to tell whether the current settings still are what a preset produced; and the engine
// steps of applying a preset or resetting to the factory state. Message thread.
namespace zorvi::project
{
/** One user preset. Move-only; owns both elements. */
struct UserPreset
{
    /** Trimmed; never empty and never "DEFAULT" in any letter case once stored. */
    juce::String name;
    /** A ZORVI_QUENDAL_STATE element; a preset without one is never kept. */
    std::unique_ptr<juce::XmlElement> state;
    /** An AUDIO_SETUP element, or null. */
    std::unique_ptr<juce::XmlElement> audioSetup;
};

/** "DEFAULT", compared ignoring letter case wherever a name is compared with it. */
extern const char* const builtInPresetName;
bool isBuiltInPresetName (const juce::String& name);

/** "UserPresets.xml" in "TOVRIN/ZorviQuendal" of the user's library folder ($XDG_DATA_HOME). */
juce::File getUserPresetsFile();

/** The most user presets kept: what the preset menu can tell apart. Its items take the ids 1000 + i,
    below the recent projects' 2000 + i, so a thousand-and-first preset would open a recent project;
    and a thousand items still lay out in the menu's columns in a moment. */
constexpr int maxUserPresets = 1000;

/** The most elements one preset holds in the file (the PRESET and everything inside it), and the
    most memory its elements take once read. The widest preset the program writes holds about 1,200
    (its state about 140 with a sampling plan of all 128 keys; its audio setup one per input and
    output channel in use, up to 32 inputs and 1,024 outputs) in about 250 KiB; these are about
    twice that. So a thousand presets hold no more than a thousand of the program's widest. */
constexpr size_t maxPresetElements = 2048;
constexpr size_t maxPresetTreeBytes = 512 * 1024;

/** What a read of the presets file found. */
struct UserPresetsFileReading
{
    /** What was at the path just before it was read; nothing when nothing was there. */
    std::optional<FileIdentity> identity;
    /** When that was: a file replaced again within its times' granularity may look the same. */
    juce::int64 seenAtMs = 0;
    /** Whether the file could be read (a missing one counts as read), and whether all of it was: a
        file that held more presets than are kept, or a preset past its bounds, was read in part. */
    bool readable = true;
    bool whole = true;
};

/** The presets of the file, in file order: none when the file is missing, no regular file, not
    parsable (the checked XML reading refuses document types and deep nesting) or of another root.
    A child of the root past maxPresetElements or maxPresetTreeBytes (a preset of a million
    elements, or a value of megabytes) is left out unbuilt, and the others are read: such a file is
    read in part, and kept aside before it is written again (saveUserPresets).
    A PRESET (any letter case) without a usable name or without a state is skipped; two of one name
    stay two. A name is cut to maxNameLength characters; one that was cut and then equals another
    preset's name (ignoring letter case) gets "_" and its 1-based place in the list, as a slot's
    name does, so that no preset is hidden behind another of its name. The file is read no further than the root's first maxUserPresets children (what lies
    beyond is neither parsed nor held; `moreThanKept`, when given, says whether there was more), and
    each preset's elements are taken out of the document read, not copied. */
std::vector<UserPreset> readUserPresets (const juce::File& file, bool* moreThanKept = nullptr);

/** The same, with what the read found (`reading`). `abandon`, when set from another thread, ends
    the read soon with nothing. Any thread. */
std::vector<UserPreset> readUserPresets (const juce::File& file, UserPresetsFileReading& reading, const std::atomic<bool>* abandon = nullptr);

/** Writes every preset with a name and a state, creating the folder; the file is replaced only by
    a complete new one. A file there that readUserPresets cannot read, or reads only in part (more
    than it keeps), is first moved aside to its kept name (project/UnreadableFiles.h), and nothing
    is written when it cannot be. The file is read, moved aside and written under its lock
    (SettingsFileLock), so that another copy of the program writing it at the same moment is never
    taken for an unreadable file; the lock is waited for as defaultSettingsLockWait says (not on
    the window's thread). Returns whether it was written: a failed write (or a lock another process
    holds) leaves the previous file. With `known`, what an earlier read or write of this file found:
    while the file there is still the one it found (FileIdentity), the file is not read again, and
    `known` is brought up to date with what is written. The presets' elements are lent to the
    document written (and given back unchanged), so no other thread may look at them meanwhile:
    call it on the thread that owns the list. */
bool saveUserPresets (const std::vector<UserPreset>& presets, const juce::File& file, UserPresetsFileReading* known = nullptr);

/** Whether the presets file may no longer be what `reading` found (another copy of the program
    wrote it since): what the menu asks when it opens. Any thread. */
bool userPresetsFileMayHaveChanged (const juce::File& file, const UserPresetsFileReading& reading);

/** One store the window made: the name as typed, with the settings; kept until the file holds it. */
struct UserPresetStore
{
    juce::String typedName;
    std::shared_ptr<const juce::XmlElement> state;
    std::shared_ptr<const juce::XmlElement> audioSetup;
};

/** Makes the stores in `presets`, in order, each as storeUserPreset does (with copies of their
    elements): the window's list with what it stored that the file does not hold yet. */
void applyUserPresetStores (std::vector<UserPreset>& presets, const std::vector<UserPresetStore>& stores);

/** What storeUserPresetMerged did. */
struct UserPresetStoreResult
{
    /** The stored name; empty when nothing was stored (an empty name, "DEFAULT", a full list). */
    juce::String name;
    /** A new name for a list that holds maxUserPresets already: nothing stored. */
    bool full = false;
    /** Nothing when the file holds the store; else why it does not. */
    std::optional<OwnFileWriteFailure> failure;
};

/** Stores a preset by merging the one change into the file, so that another copy's presets are
    never dropped: under the file's lock (waited for as defaultSettingsLockWait says), the presets
    the file holds are taken (read again unless it is still what `reading` found, when `presets` is
    its list), the stores in `unwritten` and then `store` are made in them (storeUserPreset), and
    the file is written (saveUserPresets's format). A file there that cannot be read, or only in
    part, is first moved aside to its kept name (the stores then go over what could be read, or
    over `presets` when nothing could), and nothing is written when it cannot be. `presets` becomes
    the list made, written or not, so the menu holds the preset this session; `reading` follows
    the file written. A store that was not written stays in `unwritten` for the next store.
    Message thread (or the thread that owns the list). */
UserPresetStoreResult storeUserPresetMerged (std::vector<UserPreset>& presets, UserPresetsFileReading& reading,
                                             std::vector<UserPresetStore>& unwritten, UserPresetStore store, const juce::File& file);

/** Writes the stores in `unwritten` (made earlier by storeUserPresetMerged while the file could not
    be written: another copy held its lock), as storeUserPresetMerged writes them, with no new
    store; the file's lock is waited for as `wait` says. Nothing when they are written (or none
    waited); else why not, and they stay in `unwritten`. With an empty `presets` and a fresh
    `reading` (a window that is gone) the stores go over what the file holds. Message thread. */
std::optional<OwnFileWriteFailure> writeUserPresetStores (std::vector<UserPreset>& presets, UserPresetsFileReading& reading,
                                                          std::vector<UserPresetStore>& unwritten, const juce::File& file,
                                                          zorvi::ui::SettingsLockWait wait);

/** The largest presets file read at once where the window is built: about fifty presets as the
    program writes them, read in a few milliseconds. A larger one (up to maxProjectXmlBytes, a
    thousand of the widest presets) takes the window's thread up to seconds, so it is read on a
    thread of its own (UserPresetsLoader). */
constexpr juce::int64 maxPresetsFileBytesReadAtOnce = 1024 * 1024;

/** Reads a presets file on a thread of its own and hands the presets to the message thread.
    Created and destroyed on the message thread; `onRead` runs there, once, unless this is destroyed
    first (the read is then abandoned and its thread waited for, which stops within a moment). */
class UserPresetsLoader : private juce::AsyncUpdater
{
public:
    using Completion = std::function<void (std::vector<UserPreset>, const UserPresetsFileReading&)>;

    UserPresetsLoader (const juce::File& file, Completion onRead);
    ~UserPresetsLoader() override;

    /** Whether `onRead` has run. Message thread. */
    bool isDone() const noexcept { return done; }

private:
    void handleAsyncUpdate() override;

    Completion completion;
    std::atomic<bool> abandon { false };
    std::mutex resultLock;
    std::vector<UserPreset> presets;
    UserPresetsFileReading reading;
    bool done = false;
    std::thread thread;
};

/** Reads the presets file for the window: at once (calling `onRead` before returning, and giving
    nothing back) when it is missing or no larger than maxPresetsFileBytesReadAtOnce, otherwise on a
    thread of its own through the loader given back. Message thread. */
std::unique_ptr<UserPresetsLoader> startReadingUserPresets (const juce::File& file, UserPresetsLoader::Completion onRead);

/** Whether storing under the typed name would add a preset to a list that holds maxUserPresets
    already (a name already there replaces its preset instead). */
bool isUserPresetListFullFor (const std::vector<UserPreset>& presets, const juce::String& typedName);

/** Stores the settings under the typed name, trimmed: the first preset whose name equals it
    ignoring letter case takes the new name, state and audio setup; otherwise a new preset is
    appended. An empty name or "DEFAULT", or a new name for a full list (isUserPresetListFullFor),
    stores nothing and returns an empty text; otherwise the stored name. */
juce::String storeUserPreset (std::vector<UserPreset>& presets, const juce::String& typedName,
                              std::unique_ptr<juce::XmlElement> state, std::unique_ptr<juce::XmlElement> audioSetup);

/** ZORVI_PRESET_SNAPSHOT holding the state and the audio setup (when given), as one line of XML. */
juce::String createPresetSnapshotText (const juce::XmlElement& state, const juce::XmlElement* audioSetup);

/** Whether createPresetSnapshotText (state, audioSetup) would give `snapshotText`, found while the
    text is written, without making it: the two elements are lent to the snapshot for the comparison
    and given back as they were. */
bool presetSnapshotTextMatches (const juce::String& snapshotText, juce::XmlElement& state, juce::XmlElement* audioSetup);

//==============================================================================
// The engine steps; `context` is the standalone holder's device (null without one).

/** The full reset (a new project, RESET ALL): the device requests are forgotten, the default
    naming template is stored, the processor goes to its factory state (its library with it) and
    the slots' inputs are opened. Returns the device's error of that last step, "" on success. */
juce::String resetEngineToDefaultPreset (ZorviQuendalAudioProcessor& processor, zorvi::standalone::StandaloneDeviceSync& sync,
                                         const zorvi::standalone::StandaloneDeviceContext* context);

/** "DEFAULT" from the preset menu: the settings only, as a bare state element gives them; the
    recorded library, the audio setup and the naming template stay. */
void applyBuiltInSettingsPreset (ZorviQuendalAudioProcessor& processor);

/** A user preset: its audio setup (after forgetting earlier device requests), its settings, and
    the slots' inputs opened. Returns the lines for the fallback dialog: missing devices, and every
    available slot whose input the open device does not offer. Nothing for a preset without state. */
juce::StringArray applyUserPresetToEngine (ZorviQuendalAudioProcessor& processor, zorvi::standalone::StandaloneDeviceSync& sync,
                                           const zorvi::standalone::StandaloneDeviceContext* context, const UserPreset& preset);

/** One line per available slot whose input channel (or, for a stereo slot, its second channel) is
    negative or not below deviceInputCount. */
juce::StringArray listUnavailablePresetInputs (const ZorviQuendalAudioProcessor& processor, int deviceInputCount);
} // namespace zorvi::project
