// The rules of the project commands and menu, without a window: when a command waits, which
// question it asks, the menu's items, the save target, drops and the dialog texts.

#include "ProjectUiTestSupport.h"
#include "ui/project/ProjectOpenWords.h"
#include "ui/project/RecentProjectChecks.h"

#include <sys/stat.h>

using namespace zorvi::ui;
using zorvi::projectui::describeMenu;
using zorvi::projectui::Editor;

namespace
{
juce::StringArray lines (std::initializer_list<juce::String> items)
{
    juce::StringArray result;
    for (const auto& item : items)
        result.add (item);
    return result;
}
} // namespace

// Catches a command that runs while something is still recording or processing or another question
// waits for its answer, one that waits for an active batch alone, or a job during a batch that does not ask the batch to pause.
TEST (ProjectRules, IdleGate)
{
    struct Case { const char* name; ProjectActivity activity; ProjectGateDecision expected; };
    const auto with = [] (auto set) { ProjectActivity a; set (a); return a; };
    const Case cases[] = {
        { "idle", {}, ProjectGateDecision::runNow },
        { "batch alone", with ([] (auto& a) { a.batchActive = true; }), ProjectGateDecision::runNow },
        { "job", with ([] (auto& a) { a.jobRunning = true; }), ProjectGateDecision::park },
        { "job during a batch", with ([] (auto& a) { a.jobRunning = a.batchActive = true; }), ProjectGateDecision::parkAndPauseBatch },
        { "listening", with ([] (auto& a) { a.listening = true; }), ProjectGateDecision::park },
        { "capturing", with ([] (auto& a) { a.capturing = true; }), ProjectGateDecision::park },
        { "instrument sampling", with ([] (auto& a) { a.instrumentSampling = true; }), ProjectGateDecision::park },
        { "sampling a batch", with ([] (auto& a) { a.instrumentSampling = a.batchActive = true; }), ProjectGateDecision::park },
        { "another question open", with ([] (auto& a) { a.questionOpen = true; }), ProjectGateDecision::park },
    };
    for (const auto& c : cases)
        EXPECT_EQ (decideProjectGate (c.activity), c.expected) << c.name;
    EXPECT_EQ (projectActionPendingText(), juce::String::fromUTF8 ("PROJECT ACTION PENDING \xe2\x80\x94 FINISHING CURRENT OPERATION"));
}

// Catches a save that the gate would drop without its reason, or one refused when it can wait.
TEST (ProjectRules, WhyASaveCannotWait)
{
    EXPECT_EQ (projectSaveBlockedReason (false, false), "");
    EXPECT_EQ (projectSaveBlockedReason (true, false), "another project action is waiting");
    EXPECT_EQ (projectSaveBlockedReason (false, true), "another save is running");
    EXPECT_EQ (projectSaveBlockedReason (true, true), "another project action is waiting");
}

// Catches recorded work lost without a question, a question where nothing would be lost, or an
// open that replaces a project without asking.
TEST (ProjectRules, Question)
{
    struct Case { const char* name; bool changed, opening, hasFile, hasSamples; ProjectQuestion expected; };
    const Case cases[] = {
        { "open: untitled, unchanged, empty", false, true, false, false, ProjectQuestion::none },
        { "open: a project file, unchanged", false, true, true, false, ProjectQuestion::replacing },
        { "open: a project file with samples, unchanged", false, true, true, true, ProjectQuestion::replacing },
        { "open: untitled with samples, unchanged", false, true, false, true, ProjectQuestion::unsaved },
        { "open: changed", true, true, true, true, ProjectQuestion::unsaved },
        { "new: unchanged with a file and samples", false, false, true, true, ProjectQuestion::none },
        { "new: untitled with samples, unchanged", false, false, false, true, ProjectQuestion::none },
        { "new: changed", true, false, false, false, ProjectQuestion::unsaved },
    };
    for (const auto& c : cases)
        EXPECT_EQ (decideProjectQuestion (c.changed, c.opening, c.hasFile, c.hasSamples), c.expected) << c.name;
}

// Catches a save that writes the name as typed (take.wav) instead of a project file, and a chooser
// that starts anywhere but at the project or "Untitled.zorvi".
TEST (ProjectRules, SaveTargetAndChooserStart)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto f = [&folder] (const char* name) { return folder.get().getChildFile (name); };
    EXPECT_EQ (projectSaveTarget (f ("take.wav")), f ("take.zorvi"));
    EXPECT_EQ (projectSaveTarget (f ("Kick")), f ("Kick.zorvi"));
    EXPECT_EQ (projectSaveTarget (f ("Kit.ZORVI")), f ("Kit.zorvi"));
    EXPECT_EQ (projectSaveTarget (f ("a.b.c")), f ("a.b.zorvi"));
    EXPECT_EQ (projectSaveChooserStart ({}, folder.get()), f ("Untitled.zorvi"));
    EXPECT_EQ (projectSaveChooserStart (f ("Kick.zorvi"), folder.get()), f ("Kick.zorvi"));
    EXPECT_EQ (fileFromStoredPath (""), juce::File());
    EXPECT_EQ (fileFromStoredPath ("relative/kick.zorvi"), juce::File());
    EXPECT_EQ (fileFromStoredPath (f ("x.zorvi").getFullPathName()), f ("x.zorvi"));
}

// Catches a drop of several files or of another file taken for a project, a project with a
// capital extension refused, and a drop told apart by looking at the path on the window's thread
// (a drive that stopped answering held the window whenever a file was dragged over it): the name
// alone decides, and the open tells what it refuses (a folder, a named pipe, nothing at the path).
TEST (ProjectRules, DroppedProject)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto project = folder.get().getChildFile ("SET.ZORVI");
    ASSERT_TRUE (project.replaceWithText ("x"));
    const auto other = folder.get().getChildFile ("kick.wav");
    ASSERT_TRUE (other.replaceWithText ("x"));
    const auto projectFolder = folder.get().getChildFile ("Folder.zorvi");
    ASSERT_TRUE (projectFolder.createDirectory());
    const auto pipe = folder.get().getChildFile ("Pipe.zorvi");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToProject = folder.get().getChildFile ("Linked.zorvi");
    ASSERT_TRUE (project.createSymbolicLink (linkToProject, true));
    const auto gone = folder.get().getChildFile ("gone.zorvi");

    struct Case { const char* name; juce::StringArray files; juce::String expected; };
    const Case cases[] = {
        { "one project", { project.getFullPathName() }, project.getFullPathName() },
        { "two files", { project.getFullPathName(), other.getFullPathName() }, {} },
        { "audio", { other.getFullPathName() }, {} },
        { "a folder named as a project", { projectFolder.getFullPathName() }, projectFolder.getFullPathName() },
        { "nothing named as a project", { gone.getFullPathName() }, gone.getFullPathName() },
        { "a named pipe named as a project", { pipe.getFullPathName() }, pipe.getFullPathName() },
        { "a link to a project", { linkToProject.getFullPathName() }, linkToProject.getFullPathName() },
        { "empty", { "" }, {} },
        { "relative", { "SET.ZORVI" }, {} },
        { "none", {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (droppedProjectPath (c.files), c.expected) << c.name;
}

// Catches menu items in another order, with other ids or texts, a missing recent file or a named
// pipe in a recent file's place offered, a tick on a changed preset or on only one of two presets of
// the current name, and RESUME BATCH… offered while no batch waits.
TEST (ProjectRules, MenuItems)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto kick = folder.get().getChildFile ("Kick.zorvi");
    ASSERT_TRUE (kick.replaceWithText ("x"));
    const auto gone = folder.get().getChildFile ("Gone.zorvi");
    const auto pipe = folder.get().getChildFile ("Pipe.zorvi");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    ProjectMenuModel model;
    model.recentProjects = { kick.getFullPathName(), gone.getFullPathName(), "", pipe.getFullPathName(), "/stopped/Far.zorvi",
                             "/stopped/Near.zorvi" };
    // What the checks off the window's thread found (a state missing for the last).
    for (const auto& path : { kick, gone, juce::File(), pipe })
        model.recentStates.push_back (path == juce::File() ? RecentEntryState::notAProjectFile : zorvi::ui::checkRecentProjectPath (path));
    model.recentStates.push_back (RecentEntryState::notAnswering);
    model.userPresetNames = { "Toms", "Snare", "Toms" };
    model.currentPresetName = "Toms";
    const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6"), dash = juce::String::fromUTF8 ("\xe2\x80\x94");
    EXPECT_EQ (describeMenu (makeProjectMenu (model)),
               lines ({ "10:NEW PROJECT", "11:OPEN PROJECT" + ellipsis, "[RECENT PROJECTS]", "2000:Kick.zorvi", "-2001:Gone.zorvi",
                                    "-2002:", "-2003:Pipe.zorvi", "-2004:Far.zorvi (COULD NOT BE CHECKED)",
                                    "-2005:Near.zorvi (COULD NOT BE CHECKED)", "[/]", "---", "12:SAVE", "13:SAVE AS" + ellipsis, "---",
                                    "[APPLY PRESET " + dash + " settings only]", "1:DEFAULT", "---", "+1000:Toms", "1001:Snare", "+1002:Toms",
                                    "[/]", "3:SAVE SETTINGS AS PRESET" + ellipsis }));

    model.presetModified = true;
    model.recentProjects.clear();
    model.batchPausedForResume = true;
    model.currentPresetName = "DEFAULT";
    EXPECT_EQ (describeMenu (makeProjectMenu (model)),
               lines ({ "10:NEW PROJECT", "11:OPEN PROJECT" + ellipsis, "-[RECENT PROJECTS]", "[/]", "14:RESUME BATCH" + ellipsis, "---",
                                    "12:SAVE", "13:SAVE AS" + ellipsis, "---", "[APPLY PRESET " + dash + " settings only]", "1:DEFAULT", "---",
                                    "1000:Toms", "1001:Snare", "1002:Toms", "[/]", "3:SAVE SETTINGS AS PRESET" + ellipsis }));

    model.presetModified = false;
    model.userPresetNames.clear();
    model.batchPausedForResume = false;
    const auto presets = describeMenu (makeProjectMenu (model));
    EXPECT_TRUE (presets.contains ("+1:DEFAULT"));
    EXPECT_FALSE (presets.contains ("14:RESUME BATCH" + ellipsis));

    struct Size { int preset, height, width; };
    for (const auto& size : { Size { 0, 22, 210 }, Size { 1, 33, 315 }, Size { 2, 44, 420 }, Size { 7, 22, 210 }, Size { -1, 22, 210 } })
    {
        EXPECT_EQ (projectMenuItemHeight (size.preset), size.height) << size.preset;
        EXPECT_EQ (projectMenuMinimumWidth (size.preset), size.width) << size.preset;
    }
}

// Catches a fallback dialog that lists more than two lines or summarises one or two, and saved
// inputs checked against the wrong channel count (a stereo slot needs its second channel).
TEST (ProjectRules, FallbackTextsAndSavedInputs)
{
    EXPECT_EQ (presetFallbackMessage ({ "Output device unavailable: A" }), "Output device unavailable: A");
    EXPECT_EQ (presetFallbackMessage ({ "one", "two" }), "one\ntwo");
    EXPECT_EQ (presetFallbackMessage ({ "one", "two", "three" }), "Some preset audio routes are unavailable. Missing routes were set to None.");

    const std::vector<SavedSlotInput> slots { { "KICK", 3, true }, { "SNARE", 3, false }, { "OH", -1, true }, { "ROOM", 2, true } };
    const juce::String tail = ": saved input is unavailable. Review input routing before recording.";
    EXPECT_EQ (listUnavailableSavedInputs (slots, 4), lines ({ "KICK" + tail }));
    EXPECT_EQ (listUnavailableSavedInputs (slots, 0), lines ({ "KICK" + tail, "SNARE" + tail, "ROOM" + tail }));
    EXPECT_TRUE (listUnavailableSavedInputs (slots, 5).isEmpty());

    for (const auto& [stored, limited] : { std::pair { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 0 }, { -2, 0 }, { -1, 0 } })
        EXPECT_EQ (limitPlaybackMode (stored), limited) << stored;
}

// Catches a failed open that tells the format's inner words ("Missing project commit record"), does
// not name the file, or words a kind as another: every kind the open carries, from the archive,
// the document, its audio, the temporary folder, a running capture, memory and a file changed
// while it was read, becomes words that name the file, whatever the reason's text; a document's
// reason shows only in brackets after the words, and a failure of no kind known here says its
// reason after the file's name.
TEST (ProjectRules, OpenFailureNamesTheFileInTheUsersWords)
{
    using Kind = zorvi::project::ProjectFailureKind;
    const juce::File file ("/home/someone/Sessions/Big Kit.zorvi");
    struct Case
    {
        Kind kind;
        const char* reason;
        juce::String text;
    };
    const Case cases[] = {
        { Kind::cannotRead, "Cannot open project", "Big Kit.zorvi cannot be read: it is missing, or you are not allowed to read it." },
        { Kind::notAFile, "Not a project file", "Big Kit.zorvi is not a Zorvi Quendal project file." },
        { Kind::notAnArchive, "Missing project commit record", "Big Kit.zorvi is not a Zorvi Quendal project, or it is damaged or incomplete." },
        { Kind::audioChecksum, "Project checksum mismatch", "Big Kit.zorvi is damaged: its recorded audio is not what was saved." },
        { Kind::readWrite, "Project media read/write failed",
          "Big Kit.zorvi could not be read to its end: the file is damaged, or the disk could not be read or written." },
        { Kind::audioDamaged, "Cannot decode project audio", "Big Kit.zorvi is damaged: recorded audio it names is missing or cannot be read." },
        { Kind::otherVersion, "Unsupported project settings version",
          "Big Kit.zorvi was saved by another version of Zorvi Quendal, or it is not a Zorvi Quendal project." },
        { Kind::stagingUnwritable, "Cannot stage audio",
          "Big Kit.zorvi could not be unpacked: the temporary folder cannot be written (is the disk full?)." },
        { Kind::captureRunning, "Pause capture before opening a project", "Pause capture before opening Big Kit.zorvi." },
        { Kind::outOfMemory, "Not enough memory to open project", "There is not enough memory to open Big Kit.zorvi." },
        { Kind::changedMeanwhile, "Project checksum mismatch",
          "Big Kit.zorvi changed while it was being opened (another program wrote to it). Open it again." },
        { Kind::documentCheck, "Invalid matrix assignment",
          "Big Kit.zorvi is damaged: its saved session cannot be read back (invalid matrix assignment)." },
        { Kind::documentCheck, "", "Big Kit.zorvi is damaged: its saved session cannot be read back." },
        { Kind::other, "", "Big Kit.zorvi could not be opened." },
        { Kind::other, "Processing failed: worker lost", "Big Kit.zorvi could not be opened: Processing failed: worker lost." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (projectOpenFailureText (file, c.kind, c.reason), c.text) << c.reason;

    // The words follow the kind, not the reason: a reason reworded (or one another kind also
    // gives) keeps the kind's words.
    for (const auto& c : cases)
        if (c.kind != Kind::documentCheck && c.kind != Kind::other)
        {
            EXPECT_EQ (projectOpenFailureText (file, c.kind, "A reason in other words"), c.text) << c.reason;
        }
}
