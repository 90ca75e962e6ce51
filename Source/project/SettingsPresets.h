#pragma once

#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"

#include <memory>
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

/** The presets of the file, in file order: none when the file is missing, no regular file, not
    parsable (the checked XML reading refuses document types and deep nesting) or of another root.
    A PRESET (any letter case) without a usable name or without a state is skipped; two of one name
    stay two. A name is cut to maxNameLength characters; one that was cut and then equals another
    preset's name (ignoring letter case) gets "_" and its 1-based place in the list, as a slot's
    name does, so that no preset is hidden behind another of its name. The file is read no further than the root's first maxUserPresets children (what lies
    beyond is neither parsed nor held; `moreThanKept`, when given, says whether there was more), and
    each preset's elements are taken out of the document read, not copied. */
std::vector<UserPreset> readUserPresets (const juce::File& file, bool* moreThanKept = nullptr);

/** Writes every preset with a name and a state, creating the folder; the file is replaced only by
    a complete new one. A file there that readUserPresets cannot read, or reads only in part (more
    than it keeps), is first moved aside to its kept name (project/UnreadableFiles.h), and nothing
    is written when it cannot be. The file is read, moved aside and written under its lock
    (SettingsFileLock), so that another copy of the program writing it at the same moment is never
    taken for an unreadable file; the lock is waited for as defaultSettingsLockWait says (not on
    the window's thread). Returns whether it was written: a failed write (or a lock another process
    holds) leaves the previous file. */
bool saveUserPresets (const std::vector<UserPreset>& presets, const juce::File& file);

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
