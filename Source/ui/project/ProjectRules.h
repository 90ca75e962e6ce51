#pragma once
#include <JuceHeader.h>

#include <optional>
#include <vector>

// The project commands' and menu's rules that need no window: when a command waits, which question
// it asks, the menu's items, the save target, the texts of the fallback dialog and of the command
// line. Plain inputs, plain results.
namespace zorvi::ui
{
//==================================================================================================
// The idle gate and the question

// What the editor is doing when a project command arrives.
struct ProjectActivity
{
    bool jobRunning = false;                 // an editor job (also the instrument restore after an open)
    bool batchActive = false;                // a batch run exists
    bool listening = false;
    bool capturing = false;
    bool instrumentSampling = false;
    bool questionOpen = false;               // another question waits for its answer (Auto Trim's, REPLACE PROJECT)
};

enum class ProjectGateDecision
{
    runNow,
    park,
    parkAndPauseBatch                        // park, and ask the batch to pause when its job ends
};

// The first match wins: a job during a batch, a job, listening, a capture, instrument sampling, an
// open question park; otherwise the command runs. An active batch alone is no reason to wait.
ProjectGateDecision decideProjectGate (const ProjectActivity& activity);

enum class ProjectQuestion
{
    none,
    unsaved,                                 // "UNSAVED PROJECT": SAVE, DON'T SAVE, CANCEL
    replacing                                // "OPEN PROJECT": OPEN, CANCEL
};

// changed: the work differs from a baseline that exists. An untitled recorded library counts as
// unsaved only when it would be replaced by an open; an open replaces a titled project or any
// recorded library.
ProjectQuestion decideProjectQuestion (bool changed, bool opening, bool hasProjectFile, bool hasRecordedSamples);

// "PROJECT ACTION PENDING — FINISHING CURRENT OPERATION"
juce::String projectActionPendingText();

// The alert's text after a save that had to leave out the instrument state the project stored on
// its own, because its file was no longer at hand.
juce::String savedWithoutInstrumentStateText();

// The alert's text after a save while the instrument did not answer, which stored the state the
// instrument last gave, at `givenAt` (its time of day, and its date when it is not today's); or,
// without a time, the state the project held (the one restored into the instrument at the open or
// saved since). `why` says why it gave none ("The instrument stopped answering").
juce::String savedWithLastInstrumentStateText (std::optional<juce::Time> givenAt,
                                               const juce::String& why = "The instrument stopped answering");

// The alert's text when the hosted instrument (named, when it has a name) stopped answering: its
// render did not return, and the program no longer waits for it.
juce::String instrumentStoppedAnsweringText (const juce::String& instrumentName);

// Why a save cannot wait at the idle gate, which holds one action and takes none while a save
// runs: "another project action is waiting", else "another save is running"; empty when it can.
juce::String projectSaveBlockedReason (bool actionWaiting, bool saveRunning);

//==================================================================================================
// Files

// A stored path (a recent project) as a file; an empty File for text that is no absolute path.
juce::File fileFromStoredPath (const juce::String& path);

// The file a save writes for the name the user chose: its extension replaced by, or given, "zorvi"
// ("take.wav" writes "take.zorvi").
juce::File projectSaveTarget (const juce::File& chosen);

// The start of the save chooser: the open project's file, else "Untitled.zorvi" in the folder.
juce::File projectSaveChooserStart (const juce::File& currentProject, const juce::File& untitledFolder);

// A drop that opens a project: exactly one full path whose name has the extension "zorvi" in any
// letter case; its path, else "". Told by the name alone: the window's thread never looks at a
// dropped path (its drive may not answer); the open looks at it off that thread and tells what it
// refuses, as the command line does.
juce::String droppedProjectPath (const juce::StringArray& files);

// What a save says when its chosen target's path did not answer within the bound: "Cannot write
// <full path>: its drive did not answer", in the form of the save's other reasons.
juce::String saveTargetNotAnsweringText (const juce::File& target);

// A name given as bytes (an argument of the command line, a dropped path) as far as it reads as
// UTF-8 text: each byte outside a whole, shortest UTF-8 character (a stray continuation, a cut
// sequence, an overlong form, a surrogate, beyond U+10FFFF) shows as "?", as a listing of the
// folder shows it. Nothing when every byte belongs to such a character. The framework reads every
// name as UTF-8, so a name that is not would name another file (an overlong form would read, and
// name another file too).
std::optional<juce::String> nameShownIfNotUtf8 (const char* bytes);

// What the command line and a drop say of a project whose name is not UTF-8 text (the name as
// nameShownIfNotUtf8 shows it): "Project file name is not UTF-8 text: <name> (rename the file to
// open it)".
juce::String projectNameNotUtf8Text (const juce::String& shownName);

// The same for a dropped stem: "Stem file name is not UTF-8 text: <name> (rename the file to import
// it)".
juce::String stemNameNotUtf8Text (const juce::String& shownName);

// A drop of which a name is not UTF-8 text, refused before anything looks at the files or changes
// (the framework would name other files): the title of its alert ("OPEN FAILED" for a drop that
// opens a project, "IMPORT FAILED" for anything else, which the stem import takes) and the words
// above for the first such name. Nothing when every name is UTF-8 text.
struct DroppedNameRefusal
{
    juce::String title, words;
    bool opensProject = false;
};
std::optional<DroppedNameRefusal> refuseDroppedNamesNotUtf8 (const juce::StringArray& files);

// What an open says when the project's path did not answer within the bound (its drive stopped
// answering): "Project file did not answer: <full path>", in the form of the command line's words
// for a missing file.
juce::String projectNotAnsweringText (const juce::File& file);

//==================================================================================================
// The menu

enum ProjectMenuId
{
    defaultPresetId = 1,
    savePresetAsId = 3,
    newProjectId = 10,
    openProjectId = 11,
    saveProjectId = 12,
    saveProjectAsId = 13,
    resumeBatchId = 14,
    firstUserPresetId = 1000,
    firstRecentProjectId = 2000
};

// What a recent entry is, as the menu shows it (see RecentProjectChecks.h).
enum class RecentEntryState
{
    checking,            // asked; no answer yet, within the bound
    projectFile,         // a regular file is there (a link to one counts): offered
    notAProjectFile,     // nothing, a folder, a named pipe, a device or a socket: shown, not offered
    notAnswering         // no answer within the bound: shown, not offered, and said
};

// The note beside a recent entry whose path has not answered: "COULD NOT BE CHECKED".
juce::String recentEntryNotCheckedNote();

// What the menu shows, taken when it is clicked.
struct ProjectMenuModel
{
    juce::StringArray recentProjects;        // full paths, newest first
    std::vector<RecentEntryState> recentStates; // what each path is, in the same order (missing: checking)
    juce::StringArray userPresetNames;       // in file order; two may be equal
    juce::String currentPresetName;
    bool presetModified = false;
    bool batchPausedForResume = false;       // a batch is active and paused
};

// The items in their order (see the ids above): NEW PROJECT, OPEN PROJECT…, the RECENT PROJECTS
// submenu (enabled with entries; each entry the file's name, enabled when its state is projectFile;
// one checking or not answering says recentEntryNotCheckedNote() beside its name; the model's
// states are taken as they are: nothing here looks at a path),
// RESUME BATCH… while a batch waits, SAVE, SAVE AS…, the "APPLY PRESET — settings only" submenu
// (DEFAULT, a separator, the user presets; the current one ticked while unmodified, compared
// exactly) and SAVE SETTINGS AS PRESET….
juce::PopupMenu makeProjectMenu (const ProjectMenuModel& model);

// The menu's item height and minimum width at the UI scale preset (0 100 %, 1 150 %, 2 200 %;
// anything else counts as 0): 22/210, 33/315, 44/420.
int projectMenuItemHeight (int uiScalePreset);
int projectMenuMinimumWidth (int uiScalePreset);

//==================================================================================================
// Dialog and status texts

// The "PRESET FALLBACK" message: the lines one per line, or for more than two the summary
// "Some preset audio routes are unavailable. Missing routes were set to None."
juce::String presetFallbackMessage (const juce::StringArray& lines);

// One slot's saved input as an opened project asks for it.
struct SavedSlotInput
{
    juce::String name;
    int inputChannel = -1;                   // -1 none
    bool stereo = false;
};

// The lines an open adds for slots whose saved input the device does not have: input channel +
// (2 for stereo, else 1) above the device's input count; slots without an input pass.
juce::StringArray listUnavailableSavedInputs (const std::vector<SavedSlotInput>& slots, int deviceInputCount);

// The playback order a project names: 0 RAND, 1 VV, 2 RR; anything else RAND.
int limitPlaybackMode (int stored);
} // namespace zorvi::ui
