// The project commands in the main window: the idle gate, the question before work is lost, Open
// and its completion, Save and Save As with the chooser and the replace question, New, RESET ALL,
// the keys and a dropped project. Driven through the real window (events through its peer) on a
// processor of the tests' own; projects are real files written by the engine.

#include "ProjectUiTestSupport.h"
#include "project/ProjectFileReplace.h"
#include "project/RecentProjects.h"

#include <cstdio>
#include <future>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvi::projectui;

namespace
{
const juce::String pendingText = juce::String::fromUTF8 ("PROJECT ACTION PENDING \xe2\x80\x94 FINISHING CURRENT OPERATION");

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::String label (const char* name, const char* mark = "")
{
    return juce::String (name) + juce::String::fromUTF8 (mark) + juce::String::fromUTF8 (" \xe2\x96\xbe");
}

// The files a window reads at its construction start empty for every test.
struct NoPresetsOrRecentProjects
{
    NoPresetsOrRecentProjects()
    {
        zorvi::project::getUserPresetsFile().deleteFile();
        zorvi::project::getRecentProjectsFile().deleteFile();
    }
};

// The window with its project seams, in a folder of its own.
struct ProjectWindow
{
    NoPresetsOrRecentProjects noFiles;
    MainWindowHarness window;
    ProjectSeams seams { window.editor() };
    zorvi::test::ScopedTemporaryFolder folder;

    Editor& editor() { return window.editor(); }
    Processor& processor() { return window.processor(); }
    juce::File file (const char* name) { return folder.get().getChildFile (name); }

    // Slot 1 without an input, so that an open on this device-less window has no input to report.
    static void noInputs (Processor& p) { p.setCaptureSlotInput (0, -1, false); }

    juce::File project (const char* name, int columns = 2, int rows = 2, int takes = 4, const juce::XmlElement* editorState = nullptr,
                        std::function<void (Processor&)> prepare = noInputs)
    {
        const auto target = file (name);
        writeProject (target, columns, rows, takes, editorState, std::move (prepare));
        return target;
    }

    // Open through the command and its job; the question, if any, is the test's.
    void openAndFinish (const juce::File& project)
    {
        editor().openProject (project);
        ASSERT_TRUE (finishJob (window)) << editor().statusText;
    }

    // Recorded takes and a change after the baseline: work that would be lost.
    void makeUnsavedWork()
    {
        window.fill (2, 2, 4, false);
        processor().setMatrixDimensions (2, 3);
        ASSERT_TRUE (editor().hasUnsavedProjectChanges());
    }

    void saveAs (const juce::File& chosen)
    {
        editor().saveProject (true, nullptr);
        MainWindowHarness::deliverPostedMessages(); // the chooser's start is looked at off the window's thread
        ASSERT_FALSE (seams.chooserCalls.empty());
        seams.choose (chosen);
        ASSERT_TRUE (finishJob (window)) << editor().statusText;
    }
};
} // namespace

//==================================================================================================
// The idle gate

// Catches a command that runs while the editor is busy, one that is never run once it is idle, a
// second command taking the first one's place, and commands accepted while a save runs.
TEST (ProjectGate, ParksWhileBusyAndRunsOnTheFirstIdleTick)
{
    ProjectWindow w;
    auto& e = w.editor();
    auto& p = w.processor();
    int runs = 0, second = 0;

    e.whenProjectIdle ([&runs] { ++runs; });
    EXPECT_EQ (runs, 1) << "an idle editor runs the command at once";

    struct Busy { const char* name; std::function<void (bool)> set; };
    const Busy cases[] = {
        { "listening", [&p] (bool on) { p.listening = on; } },
        { "capturing", [&p] (bool on) { p.capturing = on; } },
        { "job", [&e] (bool on) { e.processingActive = on; } },
        // The run as the timer sees it: the overlay up and the processor recording (the overlay's
        // timer step ends an overlay whose processor stopped).
        { "instrument sampling", [&e, &p] (bool on) {
             e.virtualSamplingOverlayActive = on;
             p.virtualInstrumentRecordingActive = on;
         } },
        { "Auto Trim's question", [&e] (bool on) {
             if (on)
                 e.showChoiceDialog (e.choiceDialog, "PENDING START OFFSET", "Apply it first?", "APPLY", "CANCEL", [] {}, [] {});
             else
                 e.choiceDialog.reset();
         } },
        { "REPLACE PROJECT", [&e] (bool on) {
             if (on)
                 e.showChoiceDialog (e.replaceProjectDialog, "REPLACE PROJECT", "Kit.zorvi already exists. Replace it?", "REPLACE", "CANCEL", [] {}, [] {});
             else
                 e.replaceProjectDialog.reset();
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        runs = 0;
        e.statusText = "READY";
        c.set (true);
        e.whenProjectIdle ([&runs] { ++runs; });
        EXPECT_EQ (runs, 0);
        EXPECT_TRUE ((bool) e.pendingProjectAction);
        EXPECT_EQ (e.statusText, pendingText);
        e.whenProjectIdle ([&second] { ++second; });
        w.window.tick (3);
        EXPECT_EQ (runs, 0) << "ran while busy";
        c.set (false);
        w.window.tick();
        EXPECT_EQ (runs, 1);
        EXPECT_FALSE ((bool) e.pendingProjectAction);
    }
    EXPECT_EQ (second, 0) << "a command arriving while one waits is dropped";

    // Listening is asked to pause after the current hit.
    p.listening = true;
    e.whenProjectIdle ([] {});
    EXPECT_TRUE (e.pauseRequested);
    p.listening = false;
    w.window.tick();
    EXPECT_FALSE (e.pauseRequested);

    // A save that runs drops every command.
    e.projectSaving = true;
    e.whenProjectIdle ([&runs] { ++runs; });
    EXPECT_EQ (runs, 1);
    EXPECT_FALSE ((bool) e.pendingProjectAction);
    e.projectSaving = false;

    // Matrix playback stops first.
    w.window.fill (2, 2, 4, false);
    e.playbackRunning = true;
    e.whenProjectIdle ([] {});
    EXPECT_FALSE (e.playbackRunning);
    EXPECT_EQ (e.statusText, "PLAYBACK STOPPED");
}

//==================================================================================================
// The question

// Catches the four cases of the question wrong: an open that replaces a project or an untitled
// library without asking, a question where nothing is lost, a New that asks about a saved project.
TEST (ProjectQuestion, AsksOnlyWhenWorkWouldBeLostOrReplaced)
{
    ProjectWindow w;
    auto& e = w.editor();
    const auto first = w.project ("First.zorvi", 2, 2, 4);
    const auto second = w.project ("Second.zorvi", 3, 2, 6);

    // Untitled, unchanged, empty: the file loads at once.
    w.openAndFinish (first);
    EXPECT_EQ (e.confirmDialog, nullptr);
    EXPECT_EQ (w.processor().currentProjectFile.get(), first);

    // A project is open and unchanged: "OPEN PROJECT"; CANCEL keeps it, OPEN replaces it.
    e.openProject (second);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    ASSERT_NE (e.confirmDialog, nullptr);
    EXPECT_EQ (e.confirmDialog->getTitle(), "OPEN PROJECT");
    EXPECT_EQ (e.confirmDialog->getMessage(), "Replace the current project with the selected one?");
    EXPECT_EQ (e.confirmDialog->getPrimaryButton().getButtonText(), "OPEN");
    EXPECT_EQ (e.confirmDialog->getSecondaryButton().getButtonText(), "CANCEL");
    EXPECT_FALSE (e.confirmDialog->getTertiaryButton().isVisible());
    clickDialogButton (w.window, e.confirmDialog->getSecondaryButton());
    EXPECT_EQ (e.confirmDialog, nullptr);
    EXPECT_FALSE (e.processingActive);
    EXPECT_EQ (w.processor().currentProjectFile.get(), first);
    e.openProject (second);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (w.processor().currentProjectFile.get(), second);
    EXPECT_EQ (w.processor().columns.load(), 3);

    // New with a saved project and its samples: no question.
    e.newProject();
    EXPECT_EQ (e.confirmDialog, nullptr);
    EXPECT_FALSE (w.processor().hasRecordedSamples());
    EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());
    EXPECT_EQ (e.presetButton.getButtonText(), label ("Untitled"));

    // Untitled with recorded samples and an unchanged fingerprint: an open asks about them.
    w.window.fill (2, 2, 4, false);
    w.processor().savedProjectFingerprint = e.projectFingerprint();
    e.openProject (first);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    ASSERT_NE (e.confirmDialog, nullptr);
    EXPECT_EQ (e.confirmDialog->getTitle(), "UNSAVED PROJECT");
    EXPECT_EQ (e.confirmDialog->getMessage(), "Save changes before leaving this project?");
    EXPECT_EQ (e.confirmDialog->getTertiaryButton().getButtonText(), "CANCEL");
    EXPECT_TRUE (e.confirmDialog->getTertiaryButton().isVisible());

    // A command that needs a question while one is shown is dropped; one that needs none runs.
    auto* shown = e.confirmDialog.get();
    e.openProject (second);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    EXPECT_EQ (e.confirmDialog.get(), shown);
    EXPECT_FALSE (e.processingActive);
    e.saveProject (false, nullptr);
    MainWindowHarness::deliverPostedMessages(); // the chooser's start is looked at off the window's thread
    EXPECT_EQ (w.seams.chooserCalls.size(), 1u) << "Save asks no question and goes on";
    w.seams.choose ({});

    // CANCEL drops the open; DON'T SAVE runs it.
    clickDialogButton (w.window, e.confirmDialog->getTertiaryButton());
    EXPECT_EQ (e.confirmDialog, nullptr);
    EXPECT_FALSE (e.processingActive);
    e.openProject (first);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    clickDialogButton (w.window, e.confirmDialog->getSecondaryButton());
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (w.processor().currentProjectFile.get(), first);
}

// Catches the project question opened over another question (two cards, each answer acting on the
// work), and one that never opens once the other question is answered.
TEST (ProjectQuestion, WaitsForAnotherQuestionsAnswer)
{
    ProjectWindow w;
    auto& e = w.editor();
    w.window.fill (2, 2, 4, false);
    w.processor().setMatrixDimensions (2, 3);
    ASSERT_TRUE (e.hasUnsavedProjectChanges());

    int autoTrimAnswers = 0;
    e.showChoiceDialog (e.choiceDialog, "PENDING START OFFSET", "Apply it first?", "APPLY", "CANCEL", [] {},
                        [&autoTrimAnswers] { ++autoTrimAnswers; });
    e.newProject();
    EXPECT_EQ (e.confirmDialog, nullptr) << "opened over Auto Trim's question";
    EXPECT_TRUE ((bool) e.pendingProjectAction);
    w.window.tick (3);
    EXPECT_EQ (e.confirmDialog, nullptr);

    clickDialogButton (w.window, e.choiceDialog->getSecondaryButton());
    EXPECT_EQ (autoTrimAnswers, 1);
    w.window.tick();
    ASSERT_NE (e.confirmDialog, nullptr) << "the waiting question never opened";
    EXPECT_EQ (e.confirmDialog->getTitle(), "UNSAVED PROJECT");
    EXPECT_FALSE ((bool) e.pendingProjectAction);
}

// Catches SAVE in the question that goes on with the command after the chooser was dismissed (the
// work would be lost unsaved), or that does not go on after the save.
TEST (ProjectQuestion, SaveRunsTheCommandOnlyAfterASave)
{
    ProjectWindow w;
    auto& e = w.editor();
    w.makeUnsavedWork();

    e.newProject();
    ASSERT_NE (e.confirmDialog, nullptr);
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    ASSERT_EQ (w.seams.chooserCalls.size(), 1u);
    EXPECT_EQ (w.seams.chooserCalls[0].title, "Save Zorvi project");
    w.seams.choose ({});
    EXPECT_TRUE (w.processor().hasRecordedSamples()) << "New went on without the save";

    e.newProject();
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    w.seams.choose (w.file ("Kept"));
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_TRUE (w.file ("Kept.zorvi").existsAsFile());
    EXPECT_FALSE (w.processor().hasRecordedSamples()) << "New did not follow the save";
    EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());
}

//==================================================================================================
// Open

// Catches an open whose completion misses a step: the editor state, the recent projects, the
// status, the baseline or the button's label.
TEST (ProjectOpen, RestoresTheEditorRemembersAndTakesTheBaseline)
{
    ProjectWindow w;
    auto& e = w.editor();
    juce::XmlElement state ("EDITOR");
    state.setAttribute ("selectedSlot", 3);
    state.setAttribute ("preset", "Toms");
    state.setAttribute ("playbackMode", 2);
    const auto kit = w.project ("Kit.zorvi", 3, 2, 6, &state);

    w.openAndFinish (kit);
    EXPECT_EQ (e.statusText, "PROJECT OPENED");
    EXPECT_EQ (e.selectedSlot, 3);
    EXPECT_EQ (e.currentPresetName, "Toms");
    EXPECT_EQ (e.playbackMode, 2);
    EXPECT_EQ (w.processor().columns.load(), 3);
    EXPECT_EQ (e.velocityStepper.getValue(), 3.0);
    EXPECT_EQ (e.recentProjects[0], kit.getFullPathName());
    EXPECT_EQ (zorvi::project::readRecentProjects (zorvi::project::getRecentProjectsFile())[0], kit.getFullPathName());
    EXPECT_EQ (w.processor().savedProjectFingerprint, e.projectFingerprint());
    EXPECT_EQ (e.presetButton.getButtonText(), label ("Kit"));
    EXPECT_EQ (e.presetFallbackDialog, nullptr);
    EXPECT_TRUE (w.seams.alerts.isEmpty());
}

// Catches a failed open that changes anything, or whose message is not seen (the status line is
// not drawn).
TEST (ProjectOpen, AFailedOpenChangesNothingAndIsAlerted)
{
    ProjectWindow w;
    auto& e = w.editor();
    const auto kit = w.project ("Kit.zorvi");
    w.openAndFinish (kit);
    e.selectedSlot = 2;
    const auto baseline = w.processor().savedProjectFingerprint;
    const auto recent = e.recentProjects;

    // Random bytes named like a project: the words name the file, not the archive's inner record.
    const auto broken = w.file ("Broken.zorvi");
    juce::MemoryBlock noise (4096);
    juce::Random (75).fillBitsRandomly (noise.getData(), noise.getSize());
    ASSERT_TRUE (broken.replaceWithData (noise.getData(), noise.getSize()));
    e.openProject (broken);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    ASSERT_NE (e.confirmDialog, nullptr);
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    ASSERT_TRUE (finishJob (w.window));
    const juce::String message = "Broken.zorvi is not a Zorvi Quendal project, or it is damaged or incomplete.";
    EXPECT_EQ (e.statusText, "OPEN FAILED: " + message);
    EXPECT_EQ (w.seams.alerts, juce::StringArray ("OPEN FAILED/" + message));
    EXPECT_EQ (w.seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";
    EXPECT_EQ (w.processor().currentProjectFile.get(), kit);
    EXPECT_EQ (w.processor().savedProjectFingerprint, baseline);
    EXPECT_EQ (e.recentProjects, recent);
    EXPECT_EQ (e.selectedSlot, 2);
    EXPECT_TRUE (w.processor().hasRecordedSamples());
}

// Catches a named pipe chosen as the project (from the chooser or the recent list) holding the open
// job in the system: the window stayed dimmed, no alert came, and the window's close waited for the
// job. The open ends at once with its alert, the open project stays, the pipe is left as it was, and
// the user's next open and the window's close go through.
TEST (ProjectOpen, ANamedPipeChosenAsTheProjectIsAlertedAndHoldsNothing)
{
    auto w = std::make_unique<ProjectWindow>();
    auto& e = w->editor();
    const auto kit = w->project ("Kit.zorvi");
    w->openAndFinish (kit);
    const auto baseline = w->processor().savedProjectFingerprint;
    const auto recent = e.recentProjects;

    const auto pipe = w->file ("Pipe.zorvi");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    e.openProject (pipe);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    if (e.confirmDialog != nullptr)
        clickDialogButton (w->window, e.confirmDialog->getPrimaryButton());
    const bool finished = finishJob (w->window);
    if (! finished)
    {
        // A job waiting in the system for a writer is let go, so that the window can close.
        const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close (writer);
    }
    ASSERT_TRUE (finished) << "the open waited on the named pipe";
    // In the command line's words, as every route tells a path it refuses.
    const auto words = zorvi::standalone::describeUnopenableProjectFile (pipe);
    ASSERT_TRUE (words.isNotEmpty());
    EXPECT_EQ (e.statusText, "OPEN FAILED: " + words);
    EXPECT_EQ (w->seams.alerts, juce::StringArray ("OPEN FAILED/" + words));
    EXPECT_EQ (w->processor().currentProjectFile.get(), kit);
    EXPECT_EQ (w->processor().savedProjectFingerprint, baseline);
    EXPECT_EQ (e.recentProjects, recent);
    struct stat status {};
    ASSERT_EQ (::lstat (pipe.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISFIFO (status.st_mode));

    // The user's next step: the project is opened again, and the window closes.
    w->seams.alerts.clear();
    e.openProject (kit);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    if (e.confirmDialog != nullptr)
        clickDialogButton (w->window, e.confirmDialog->getPrimaryButton());
    ASSERT_TRUE (finishJob (w->window)) << e.statusText;
    EXPECT_EQ (e.statusText, "PROJECT OPENED");
    w.reset();
}

// Catches a project whose instrument state declares a hostile size (2^63 bytes) ending the program,
// as the restore after the open allocated it, instead of a failed open that changes nothing.
TEST (ProjectOpen, AHostileInstrumentStateFailsTheOpen)
{
    ProjectWindow w;
    auto& e = w.editor();
    const auto kit = w.project ("Kit.zorvi");
    w.openAndFinish (kit);
    const auto baseline = w.processor().savedProjectFingerprint;
    const auto held = w.processor().projectEditorStateXml.get();

    juce::XmlElement state ("EDITOR");
    auto* instrument = state.createNewChildElement ("INSTRUMENT");
    instrument->setAttribute ("identifier", "VST3-Drum-1234-5678");
    instrument->setAttribute ("name", "Drum");
    instrument->setAttribute ("state", "9223372036854775808.AAAA");
    const auto hostile = w.project ("Hostile.zorvi", 3, 2, 6, &state);

    e.openProject (hostile);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    ASSERT_NE (e.confirmDialog, nullptr);
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    ASSERT_TRUE (finishJob (w.window));
    const juce::String words = "Hostile.zorvi is damaged: its saved session cannot be read back (invalid instrument state).";
    EXPECT_EQ (e.statusText, "OPEN FAILED: " + words);
    EXPECT_EQ (w.seams.alerts, juce::StringArray ("OPEN FAILED/" + words));
    EXPECT_EQ (w.seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";
    EXPECT_FALSE (e.processingActive);
    EXPECT_EQ (w.processor().currentProjectFile.get(), kit);
    EXPECT_EQ (w.processor().projectEditorStateXml.get(), held);
    EXPECT_EQ (w.processor().columns.load(), 2);
    EXPECT_EQ (w.processor().savedProjectFingerprint, baseline);
}

// Catches a project whose EDITOR element holds far more than the editor can use freezing the window
// after the open (2,000,000 DRAFT children held it 70 s, and close was ignored meanwhile) or going
// into every later save: the open keeps one draft per cell and nothing the editor does not read,
// the window answers a click at once, and the project saves and opens again with its drafts.
TEST (ProjectOpen, AProjectWithMoreDraftsThanCellsOpensAndSavesAgain)
{
    ProjectWindow w;
    auto& e = w.editor();
    // The children are made in order and put in at the front from the last (appending walks the
    // whole list each time).
    std::vector<std::unique_ptr<juce::XmlElement>> children;
    const auto draft = [&children] (int cell, int offset) {
        auto& child = children.emplace_back (std::make_unique<juce::XmlElement> ("DRAFT"));
        child->setAttribute ("cell", cell);
        child->setAttribute ("valid", 1);
        child->setAttribute ("updateOffset", offset != 0 ? 1 : 0);
        child->setAttribute ("editOffset", offset);
    };
    draft (12, 7);
    for (int n = 0; n < 20000; ++n)
        draft (100, 0);
    draft (1, 9);
    for (int n = 0; n < 5000; ++n)
        children.emplace_back (std::make_unique<juce::XmlElement> ("UNKNOWN"))->setAttribute ("n", n);
    juce::XmlElement state ("EDITOR");
    state.setAttribute ("selectedSlot", 3);
    state.setAttribute ("selectedColumn", 0);
    state.setAttribute ("selectedRow", 0);
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        state.prependChildElement (child->release());
    const auto kit = w.project ("Drafts.zorvi", 2, 2, 4, &state);

    w.openAndFinish (kit);
    EXPECT_EQ (e.statusText, "PROJECT OPENED");
    EXPECT_EQ (e.selectedSlot, 3);
    const auto held = juce::parseXML (w.processor().projectEditorStateXml.get());
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (held->getNumChildElements(), Editor::cellCount) << "the first 144 drafts, nothing else";
    EXPECT_TRUE (e.infoCellDrafts[12].valid && e.infoCellDrafts[12].edits.updateOffset);
    EXPECT_EQ (e.infoCellDrafts[12].edits.editOffset, 7);
    EXPECT_FALSE (e.infoCellDrafts[1].valid) << "a draft after the 144th is not read";

    // The window answers: a click selects its cell.
    w.window.click (e.getCellBounds (e.matrixArea, 1, 1).getCentre());
    EXPECT_EQ (e.selectedColumn, 1);
    EXPECT_EQ (e.selectedRow, 1);

    const auto again = w.file ("Again.zorvi");
    w.saveAs (again);
    EXPECT_EQ (e.statusText, "PROJECT SAVED");
    e.openProject (again);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    ASSERT_NE (e.confirmDialog, nullptr) << "the open project's takes would be replaced";
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (e.statusText, "PROJECT OPENED");
    EXPECT_EQ (w.processor().currentProjectFile.get(), again);
    EXPECT_EQ (e.infoCellDrafts[12].edits.editOffset, 7) << "the pending edit travelled";
    const auto stateAgain = juce::parseXML (w.processor().projectEditorStateXml.get());
    ASSERT_NE (stateAgain, nullptr);
    EXPECT_LE (stateAgain->getNumChildElements(), Editor::cellCount + 3) << "drafts, audio setup, batch, instrument";
}

// Catches saved inputs checked against 32 inputs when no device is open (nothing would be reported,
// and the floors learned on missing inputs kept), and a fallback dialog that lists three lines.
TEST (ProjectOpen, WithoutADeviceEverySavedInputIsReported)
{
    ProjectWindow w;
    auto& e = w.editor();
    const juce::String tail = ": saved input is unavailable. Review input routing before recording.";
    const auto one = w.project ("One.zorvi", 2, 2, 4, nullptr, [] (Processor& p) {
        p.setCaptureSlotInput (0, 0, false);
        p.noiseFloorDb[0] = -70.0f;
        p.noiseFloorLearned[0] = true;
    });
    w.openAndFinish (one);
    EXPECT_EQ (e.statusText, "SLOT1" + tail);
    for (auto& learned : w.processor().noiseFloorLearned)
        EXPECT_FALSE (learned.load());
    ASSERT_NE (e.presetFallbackDialog, nullptr);
    EXPECT_EQ (e.presetFallbackDialog->getTitle(), "PRESET FALLBACK");
    EXPECT_EQ (e.presetFallbackDialog->getMessage(), "SLOT1" + tail);
    EXPECT_EQ (e.presetFallbackDialog->getPrimaryButton().getButtonText(), "SETTINGS");
    EXPECT_EQ (e.presetFallbackDialog->getSecondaryButton().getButtonText(), "OK");
    clickDialogButton (w.window, e.presetFallbackDialog->getSecondaryButton());
    EXPECT_EQ (e.presetFallbackDialog, nullptr);

    const auto two = w.project ("Two.zorvi", 2, 2, 4, nullptr, [] (Processor& p) {
        p.setCaptureSlotInput (0, 0, false);
        p.setCaptureSlotInput (1, 1, true);
    });
    e.openProject (two);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    ASSERT_TRUE (finishJob (w.window));
    ASSERT_NE (e.presetFallbackDialog, nullptr);
    EXPECT_EQ (e.presetFallbackDialog->getMessage(), "SLOT1" + tail + "\nSLOT2" + tail);
    EXPECT_EQ (e.statusText, "SLOT1" + tail + "; SLOT2" + tail);
    clickDialogButton (w.window, e.presetFallbackDialog->getSecondaryButton());

    const auto three = w.project ("Three.zorvi", 2, 2, 4, nullptr, [] (Processor& p) {
        p.setCaptureSlotInput (0, 0, false);
        p.setCaptureSlotInput (1, 1, false);
        p.setCaptureSlotInput (2, 2, false);
    });
    e.openProject (three);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    ASSERT_TRUE (finishJob (w.window));
    ASSERT_NE (e.presetFallbackDialog, nullptr);
    EXPECT_EQ (e.presetFallbackDialog->getMessage(), "Some preset audio routes are unavailable. Missing routes were set to None.");
}

//==================================================================================================
// Save

// Catches an untitled save that asks for no file, a chooser told to warn about the name as typed,
// a save of take.wav that writes take.wav, a missing completion step, and a label without the save
// in progress. (Where the chooser starts: UntitledStartsInAFolderThatExists.)
TEST (ProjectSave, UntitledAsksForAFileAndWritesAProject)
{
    ProjectWindow w;
    auto& e = w.editor();
    w.window.fill (2, 2, 4, false);

    e.saveProject (false, nullptr);
    MainWindowHarness::deliverPostedMessages(); // the chooser's start is looked at off the window's thread
    ASSERT_EQ (w.seams.chooserCalls.size(), 1u);
    EXPECT_EQ (w.seams.chooserCalls[0].title, "Save Zorvi project");
    EXPECT_EQ (w.seams.chooserCalls[0].start.getFileName(), "Untitled.zorvi");
    EXPECT_EQ (w.seams.chooserCalls[0].flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles);

    w.seams.choose (w.file ("take.wav"));
    ASSERT_TRUE (e.projectSaving);
    EXPECT_EQ (e.presetButton.getButtonText(), label ("Untitled", " \xe2\x80\x94 Saving\xe2\x80\xa6"));
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_FALSE (e.projectSaving);
    EXPECT_EQ (e.statusText, "PROJECT SAVED");
    EXPECT_TRUE (w.file ("take.zorvi").existsAsFile());
    EXPECT_FALSE (w.file ("take.wav").exists());
    EXPECT_EQ (w.processor().currentProjectFile.get(), w.file ("take.zorvi"));
    EXPECT_EQ (e.recentProjects[0], w.file ("take.zorvi").getFullPathName());
    EXPECT_EQ (w.processor().savedProjectFingerprint, e.projectFingerprint());
    EXPECT_EQ (e.presetButton.getButtonText(), label ("take"));
    const auto held = juce::parseXML (w.processor().projectEditorStateXml.get());
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (held->getTagName(), "EDITOR");
    EXPECT_NE (held->getChildByName ("INSTRUMENT"), nullptr);

    // Save writes to the open file; Save As starts at it.
    const auto before = w.file ("take.zorvi").getLastModificationTime();
    w.processor().setMatrixDimensions (2, 3);
    e.saveProject (false, nullptr);
    EXPECT_EQ (w.seams.chooserCalls.size(), 1u);
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (e.statusText, "PROJECT SAVED");
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
    EXPECT_GE (w.file ("take.zorvi").getLastModificationTime(), before);

    // A change that reaches the processor while the save runs (a take the capture files goes on
    // during a save) is not in the file: it stays unsaved work, and the next save keeps it.
    e.saveProject (false, nullptr);
    MainWindowHarness::deliverPostedMessages(); // the project's file is looked at off the window's thread first
    ASSERT_TRUE (e.projectSaving);
    w.processor().setMatrixDimensions (3, 3);
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (e.statusText, "PROJECT SAVED");
    EXPECT_TRUE (e.hasUnsavedProjectChanges()) << "a change made while the save ran was marked saved";
    EXPECT_TRUE (e.presetButton.getButtonText().contains ("*")) << e.presetButton.getButtonText();
    e.saveProject (false, nullptr);
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
    e.saveProject (true, nullptr);
    MainWindowHarness::deliverPostedMessages(); // the chooser's start is looked at off the window's thread
    ASSERT_EQ (w.seams.chooserCalls.size(), 2u);
    EXPECT_EQ (w.seams.chooserCalls[1].start, w.file ("take.zorvi"));
    w.seams.choose ({});
    EXPECT_FALSE (e.processingActive);
}

// Catches an untitled save whose chooser starts in a documents folder that does not exist (a fresh
// account, a minimal desktop): the name offered there could only fail to save ("No such file or
// directory"). Documents when there is one, otherwise the home folder; the name offered saves.
TEST (ProjectSave, UntitledStartsInAFolderThatExists)
{
    for (const bool hasDocuments : { true, false })
    {
        SCOPED_TRACE (hasDocuments ? "home with Documents" : "home without Documents");
        zorvi::test::ScopedTemporaryFolder home;
        const zorvi::test::ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName());
        const auto documents = home.get().getChildFile ("Documents");
        if (hasDocuments)
        {
            ASSERT_TRUE (documents.createDirectory());
        }

        ProjectWindow w;
        auto& e = w.editor();
        w.window.fill (2, 2, 4, false);
        ASSERT_TRUE (w.window.pressKey (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 's')));
        ASSERT_EQ (w.seams.chooserCalls.size(), 1u);
        const auto offered = w.seams.chooserCalls[0].start;
        EXPECT_EQ (offered, (hasDocuments ? documents : home.get()).getChildFile ("Untitled.zorvi"));
        EXPECT_EQ (documents.isDirectory(), hasDocuments) << "the save made or lost a folder";

        w.seams.choose (offered);
        ASSERT_TRUE (finishJob (w.window)) << e.statusText;
        EXPECT_EQ (e.statusText, "PROJECT SAVED");
        EXPECT_TRUE (offered.existsAsFile());
        EXPECT_EQ (w.processor().currentProjectFile.get(), offered);
    }
}

// Catches a save that overwrites an existing project unasked (the chooser's own warning concerned
// "take.wav", not "take.zorvi"), CANCEL that writes anyway or runs what waited for the save.
TEST (ProjectSave, AnExistingTargetIsAskedAboutFirst)
{
    ProjectWindow w;
    auto& e = w.editor();
    w.window.fill (2, 2, 4, false);
    const auto existing = w.project ("take.zorvi", 3, 3, 1);
    const auto bytes = bytesOf (existing);
    int saved = 0;

    e.saveProject (true, [&saved] { ++saved; });
    w.seams.choose (w.file ("take.wav"));
    ASSERT_NE (e.replaceProjectDialog, nullptr);
    EXPECT_EQ (e.replaceProjectDialog->getTitle(), "REPLACE PROJECT");
    EXPECT_EQ (e.replaceProjectDialog->getMessage(), "take.zorvi already exists. Replace it?");
    EXPECT_EQ (e.replaceProjectDialog->getPrimaryButton().getButtonText(), "REPLACE");
    EXPECT_EQ (e.replaceProjectDialog->getSecondaryButton().getButtonText(), "CANCEL");
    EXPECT_FALSE (e.processingActive);
    clickDialogButton (w.window, e.replaceProjectDialog->getSecondaryButton());
    EXPECT_EQ (e.replaceProjectDialog, nullptr);
    EXPECT_FALSE (e.processingActive);
    EXPECT_TRUE (bytesOf (existing) == bytes);
    EXPECT_EQ (saved, 0);

    e.saveProject (true, [&saved] { ++saved; });
    w.seams.choose (existing);
    clickDialogButton (w.window, e.replaceProjectDialog->getPrimaryButton());
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (saved, 1);
    EXPECT_FALSE (bytesOf (existing) == bytes);
    EXPECT_EQ (w.processor().currentProjectFile.get(), existing);
}

// Catches a Save As that replaces a file another program put under the name while the save ran:
// a name that was free when chosen (nobody confirmed replacing anything), and a file the user
// confirmed replacing that another program replaced meanwhile. The other file stays byte for byte,
// the save says so, the project stays as it was (untitled, unsaved); the user's next step, saving
// again and confirming that file, replaces it.
TEST (ProjectSave, SaveAsNeverReplacesAFileNobodyConfirmed)
{
    namespace zp = zorvi::project;
    struct Case
    {
        const char* name;
        bool existsWhenChosen;
        const char* message;
    };
    for (const auto& c : { Case { "a free name, made meanwhile", false, "created" }, Case { "a confirmed file, replaced meanwhile", true, "replaced" } })
    {
        SCOPED_TRACE (c.name);
        ProjectWindow w;
        auto& e = w.editor();
        w.window.fill (2, 2, 4, false);
        const auto target = w.file ("take.zorvi");
        if (c.existsWhenChosen)
            w.project ("take.zorvi", 3, 3, 1);
        int saved = 0;

        // The save's job is held until the other program has written its file.
        const auto launcher = e.processingWorkerLauncher;
        e.processingWorkerLauncher = [] (std::function<void()> work) { return std::async (std::launch::deferred, std::move (work)); };
        e.saveProject (true, [&saved] { ++saved; });
        w.seams.choose (target);
        if (c.existsWhenChosen)
        {
            ASSERT_NE (e.replaceProjectDialog, nullptr);
            clickDialogButton (w.window, e.replaceProjectDialog->getPrimaryButton());
        }
        ASSERT_TRUE (e.projectSaving);
        const auto theirs = w.file ("theirs");
        ASSERT_TRUE (theirs.replaceWithText ("another program's file"));
        ASSERT_EQ (::rename (theirs.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()), 0);
        e.processingFuture.wait();
        ASSERT_TRUE (finishJob (w.window));

        const auto message = c.existsWhenChosen ? zp::targetReplacedMeanwhileMessage (target) : zp::targetCreatedMeanwhileMessage (target);
        EXPECT_TRUE (message.contains (c.message)) << message;
        EXPECT_EQ (e.statusText, "SAVE FAILED: " + message);
        EXPECT_EQ (w.seams.alerts, juce::StringArray ("SAVE FAILED/" + message));
        EXPECT_EQ (target.loadFileAsString(), "another program's file") << "a file nobody confirmed was replaced";
        EXPECT_EQ (saved, 0);
        EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());
        EXPECT_EQ (w.folder.get().findChildFiles (juce::File::findFiles, false).size(), 1) << "the refused archive was left behind";

        // The user's next step: saved again to that name, the file there is asked about and, once
        // confirmed, replaced.
        e.processingWorkerLauncher = launcher;
        e.saveProject (true, [&saved] { ++saved; });
        w.seams.choose (target);
        ASSERT_NE (e.replaceProjectDialog, nullptr);
        clickDialogButton (w.window, e.replaceProjectDialog->getPrimaryButton());
        ASSERT_TRUE (finishJob (w.window)) << e.statusText;
        EXPECT_EQ (e.statusText, "PROJECT SAVED");
        EXPECT_EQ (saved, 1);
        EXPECT_EQ (w.processor().currentProjectFile.get(), target);
        auto reopened = zorvi::test::makePreparedProcessor();
        juce::String error;
        EXPECT_TRUE (reopened->openProjectFile (target, error, {})) << error;
    }
}

// Catches a Save over the open project's file that replaces what another copy of the program saved
// there since (both windows then showed their work as saved; one of them was lost), or that stops
// without a word: the window asks; CANCEL leaves both as they are, SAVE AS… keeps the other file and
// saves under the name chosen, REPLACE replaces that file; what waited for the save runs after the
// save the answer started, never after CANCEL.
TEST (ProjectSave, AFileAnotherCopySavedIsAskedAbout)
{
    namespace zp = zorvi::project;
    enum class Answer
    {
        cancel,
        saveAs,
        replace
    };
    for (const auto answer : { Answer::cancel, Answer::saveAs, Answer::replace })
    {
        SCOPED_TRACE (answer == Answer::cancel ? "CANCEL" : answer == Answer::saveAs ? "SAVE AS" : "REPLACE");
        ProjectWindow w;
        auto& e = w.editor();
        const auto project = w.project ("song.zorvi");
        w.openAndFinish (project);
        ASSERT_EQ (e.statusText, "PROJECT OPENED");
        w.processor().setMatrixDimensions (3, 2);
        ASSERT_TRUE (e.hasUnsavedProjectChanges());

        // Another copy of the program, on the same project, saves its own work.
        {
            auto other = zorvi::test::makePreparedProcessor();
            juce::String error;
            ASSERT_TRUE (other->openProjectFile (project, error, {})) << error;
            other->setMatrixDimensions (4, 4);
            ASSERT_TRUE (other->saveProjectFile (project, juce::XmlElement ("EDITOR"), error)) << error;
        }
        const auto theirs = bytesOf (project);

        int saved = 0;
        e.saveProject (false, [&saved] { ++saved; });
        ASSERT_TRUE (finishJob (w.window)) << e.statusText;
        ASSERT_NE (e.replaceProjectDialog, nullptr);
        EXPECT_EQ (e.replaceProjectDialog->getTitle(), "PROJECT FILE CHANGED");
        EXPECT_EQ (e.replaceProjectDialog->getMessage(), "song.zorvi was changed by another program or another copy of Zorvi Quendal since it "
                                                          "was opened or saved here. Save under another name, or replace it?");
        EXPECT_EQ (e.replaceProjectDialog->getPrimaryButton().getButtonText(), juce::String::fromUTF8 ("SAVE AS\xe2\x80\xa6"));
        EXPECT_EQ (e.replaceProjectDialog->getSecondaryButton().getButtonText(), "REPLACE");
        EXPECT_EQ (e.replaceProjectDialog->getTertiaryButton().getButtonText(), "CANCEL");
        EXPECT_EQ (e.statusText, "SAVE FAILED: " + zp::targetChangedSinceMessage (project));
        EXPECT_TRUE (w.seams.alerts.isEmpty()) << w.seams.alerts.joinIntoString ("\n");
        EXPECT_TRUE (bytesOf (project) == theirs) << "the other copy's work was replaced unasked";
        EXPECT_TRUE (e.hasUnsavedProjectChanges());

        const auto elsewhere = w.file ("song mine.zorvi");
        switch (answer)
        {
            case Answer::cancel:
                clickDialogButton (w.window, e.replaceProjectDialog->getTertiaryButton());
                EXPECT_FALSE (e.processingActive);
                EXPECT_EQ (saved, 0);
                EXPECT_TRUE (e.hasUnsavedProjectChanges());
                EXPECT_TRUE (bytesOf (project) == theirs);
                break;
            case Answer::saveAs:
                clickDialogButton (w.window, e.replaceProjectDialog->getPrimaryButton());
                ASSERT_EQ (w.seams.chooserCalls.size(), 1u);
                w.seams.choose (elsewhere);
                ASSERT_TRUE (finishJob (w.window)) << e.statusText;
                EXPECT_EQ (e.statusText, "PROJECT SAVED");
                EXPECT_EQ (saved, 1);
                EXPECT_EQ (w.processor().currentProjectFile.get(), elsewhere);
                EXPECT_TRUE (bytesOf (project) == theirs);
                break;
            case Answer::replace:
                clickDialogButton (w.window, e.replaceProjectDialog->getSecondaryButton());
                ASSERT_TRUE (finishJob (w.window)) << e.statusText;
                EXPECT_EQ (e.statusText, "PROJECT SAVED");
                EXPECT_EQ (saved, 1);
                EXPECT_EQ (w.processor().currentProjectFile.get(), project);
                break;
        }
        if (answer == Answer::cancel)
            continue;
        // The file saved holds this window's work, and the next Save is a plain one.
        const auto mine = answer == Answer::saveAs ? elsewhere : project;
        auto reader = zorvi::test::makePreparedProcessor();
        juce::String error;
        ASSERT_TRUE (reader->openProjectFile (mine, error, {})) << error;
        EXPECT_EQ (reader->columns.load(), 3);
        w.processor().setMatrixDimensions (2, 2);
        e.saveProject (false, nullptr);
        ASSERT_TRUE (finishJob (w.window)) << e.statusText;
        EXPECT_EQ (e.statusText, "PROJECT SAVED");
        EXPECT_EQ (e.replaceProjectDialog, nullptr);
    }
}

// Catches a failed save that is only written to the status line (never drawn), that does not name
// the file and the system's reason, that changes the project's file or runs what waited for it, or
// that leaves the save flag set.
TEST (ProjectSave, AFailedSaveIsAlertedAndChangesNothing)
{
    ProjectWindow w;
    auto& e = w.editor();
    w.window.fill (2, 2, 4, false);
    int saved = 0;
    // A destination whose folder is a plain file: no write can succeed there, as root neither.
    ASSERT_TRUE (w.file ("plain").replaceWithText ("a file, not a folder"));
    e.saveProject (true, [&saved] { ++saved; });
    w.seams.choose (w.file ("plain/kit.zorvi"));
    ASSERT_TRUE (finishJob (w.window));
    const auto reason = "Cannot write " + w.file ("plain/kit.zorvi").getFullPathName() + ": Not a directory";
    EXPECT_EQ (e.statusText, "SAVE FAILED: " + reason);
    EXPECT_EQ (w.seams.alerts, juce::StringArray ("SAVE FAILED/" + reason));
    EXPECT_EQ (w.seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";
    EXPECT_FALSE (e.projectSaving);
    EXPECT_EQ (saved, 0);
    EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());
    EXPECT_TRUE (e.recentProjects.isEmpty());
}

// Catches a save flag left set when the runner would refuse the save's job (a job started while the
// chooser was open), and a save that is then lost instead of waiting for that job.
TEST (ProjectSave, AJobStartedDuringTheChooserMakesTheSaveWait)
{
    ProjectWindow w;
    auto& e = w.editor();
    w.window.fill (2, 2, 4, false);
    e.saveProject (true, nullptr);
    e.processingActive = true;
    w.seams.choose (w.file ("Later"));
    EXPECT_FALSE (e.projectSaving);
    EXPECT_EQ (e.statusText, pendingText);
    EXPECT_EQ (e.presetButton.getButtonText().contains ("Saving"), false);
    e.processingActive = false;
    w.window.tick();
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_TRUE (w.file ("Later.zorvi").existsAsFile());
}

// Catches a save that meets a job after its file was chosen and, because another action already
// waits at the gate (or a save runs), is dropped without a word with what waited for it; and one
// that runs after the waiting action anyway (which may have opened another project).
TEST (ProjectSave, ASaveThatCannotWaitIsSaid)
{
    ProjectWindow w;
    auto& e = w.editor();
    w.window.fill (2, 2, 4, false);

    struct Case { const char* name; bool actionWaits; const char* reason; };
    const Case cases[] = {
        { "an action waits", true, "another project action is waiting" },
        { "a save runs", false, "another save is running" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        w.seams.alerts.clear();
        w.seams.alertKinds.clear();
        int saved = 0, waited = 0;
        e.saveProject (true, [&saved] { ++saved; });
        e.processingActive = true;
        if (c.actionWaits)
        {
            e.whenProjectIdle ([&waited] { ++waited; });
            ASSERT_TRUE ((bool) e.pendingProjectAction);
        }
        else
        {
            e.projectSaving = true;
        }
        w.seams.choose (w.file ("Later"));
        EXPECT_EQ (e.statusText, "SAVE FAILED: " + juce::String (c.reason));
        EXPECT_EQ (w.seams.alerts, juce::StringArray ("SAVE FAILED/" + juce::String (c.reason)));
        EXPECT_EQ (w.seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";

        e.projectSaving = false;
        e.processingActive = false;
        w.window.tick (3);
        MainWindowHarness::deliverPostedMessages();
        EXPECT_EQ (waited, c.actionWaits ? 1 : 0) << "the waiting action was lost";
        EXPECT_FALSE (e.processingActive) << "the refused save ran later";
        EXPECT_FALSE (w.file ("Later.zorvi").exists());
        EXPECT_EQ (saved, 0);
        EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());
    }
}

//==================================================================================================
// Quit

// Catches a quit that waits for SAVE in its question and is dropped without a word when the save
// cannot wait for a job (another action waits already), and a quit that goes on without the save.
TEST (ProjectQuit, AQuitWhoseSaveCannotRunIsSaidAndDoesNotQuit)
{
    ProjectWindow w;
    auto& e = w.editor();
    w.makeUnsavedWork();
    int quits = 0, waited = 0;
    const auto quit = [&quits] { ++quits; };

    // The file is chosen after a job started and another action waits for it.
    e.showStandaloneUnexportedSamplesDialog (quit, {});
    ASSERT_NE (e.confirmDialog, nullptr);
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    MainWindowHarness::deliverPostedMessages(); // the chooser's start is looked at off the window's thread
    ASSERT_EQ (w.seams.chooserCalls.size(), 1u);
    e.processingActive = true;
    e.whenProjectIdle ([&waited] { ++waited; });
    w.seams.choose (w.file ("Quit Save"));
    EXPECT_EQ (w.seams.alerts, juce::StringArray ("SAVE FAILED/another project action is waiting"));
    EXPECT_EQ (w.seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";
    e.processingActive = false;
    w.window.tick (3);
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (waited, 1);
    EXPECT_EQ (quits, 0) << "quit without the save";
    EXPECT_FALSE (w.file ("Quit Save.zorvi").exists());
    EXPECT_TRUE (e.hasUnsavedProjectChanges());

    // SAVE is clicked while a job runs and another action waits: no chooser, the same words.
    w.seams.alerts.clear();
    w.seams.alertKinds.clear();
    e.showStandaloneUnexportedSamplesDialog (quit, {});
    ASSERT_NE (e.confirmDialog, nullptr);
    e.processingActive = true;
    e.whenProjectIdle ([&waited] { ++waited; });
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    EXPECT_EQ (w.seams.alerts, juce::StringArray ("SAVE FAILED/another project action is waiting"));
    EXPECT_EQ (w.seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";
    EXPECT_EQ (w.seams.chooserCalls.size(), 1u);
    e.processingActive = false;
    w.window.tick (3);
    MainWindowHarness::deliverPostedMessages();
    EXPECT_EQ (waited, 2);
    EXPECT_EQ (quits, 0);

    // Nothing in the way: the quit follows the save.
    e.showStandaloneUnexportedSamplesDialog (quit, {});
    ASSERT_NE (e.confirmDialog, nullptr);
    clickDialogButton (w.window, e.confirmDialog->getPrimaryButton());
    w.seams.choose (w.file ("Quit Save"));
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_TRUE (w.file ("Quit Save.zorvi").existsAsFile());
    EXPECT_EQ (quits, 1);
}

//==================================================================================================
// New, RESET ALL, keys and drops

// Catches a New that keeps the project's file, library, instrument or the FROM HERE option, or that
// leaves the new work marked unsaved; and a RESET ALL that leaves the work attached to its project.
TEST (ProjectNew, NewAndResetAllLeaveAnUntitledSavedState)
{
    ProjectWindow w;
    auto& e = w.editor();
    const auto kit = w.project ("Kit.zorvi");
    w.openAndFinish (kit);
    e.retakeFromHere = true;
    e.selectedColumn = 1;
    e.newProject();
    ASSERT_NE (e.confirmDialog, nullptr) << "FROM HERE counts as a change";
    clickDialogButton (w.window, e.confirmDialog->getSecondaryButton());
    EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());
    EXPECT_TRUE (w.processor().projectEditorStateXml.get().isEmpty());
    EXPECT_EQ (w.processor().projectStagingDirectory.get(), nullptr);
    EXPECT_FALSE (w.processor().hasRecordedSamples());
    EXPECT_FALSE (e.retakeFromHere);
    EXPECT_EQ (e.selectedColumn, -1);
    EXPECT_EQ (e.currentPresetName, "DEFAULT");
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
    EXPECT_EQ (e.presetButton.getButtonText(), label ("Untitled"));

    w.openAndFinish (kit);
    ASSERT_NE (w.processor().projectStagingDirectory.get(), nullptr);
    e.playbackMode = 1;
    e.showClearDialog();
    clickDialogButton (w.window, e.clearDialog->getPrimaryButton());
    EXPECT_EQ (e.statusText, "DEFAULTS RESTORED");
    EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());
    EXPECT_TRUE (w.processor().projectEditorStateXml.get().isEmpty());
    EXPECT_EQ (w.processor().projectStagingDirectory.get(), nullptr);
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
    EXPECT_EQ (e.presetButton.getButtonText(), label ("Untitled"));
}

// Catches a NEW SESSION after an export that keeps the earlier project's file: the button went on
// naming that project over an empty matrix, and the next save wrote the new takes over it unasked.
// The settings the session keeps (the preset, the export choices) stay.
TEST (ProjectNew, NewSessionAfterAnExportIsAnUntitledProject)
{
    ProjectWindow w;
    auto& e = w.editor();
    const auto kit = w.project ("Kit.zorvi");
    w.openAndFinish (kit);
    const auto savedKit = bytesOf (kit);
    ASSERT_EQ (e.presetButton.getButtonText(), label ("Kit"));
    const auto preset = e.currentPresetName;
    Processor::ExportSettings chosen;
    chosen.bitDepth = 16;
    chosen.mix = true;
    e.lastExportSettings = chosen;

    Processor::ExportSummary summary;
    summary.filesWritten = summary.filesAttempted = summary.activeSlotFiles = 4;
    e.showExportCompleteDialog (summary, w.file ("Kit export"), chosen, true);
    ASSERT_NE (e.exportDialog, nullptr);
    clickDialogButton (w.window, e.exportDialog->getPrimaryButton());
    ASSERT_EQ (e.exportDialog, nullptr);
    EXPECT_EQ (e.statusText, "NEW SESSION");
    EXPECT_FALSE (w.processor().hasRecordedSamples());
    EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());
    EXPECT_TRUE (w.processor().projectEditorStateXml.get().isEmpty());
    EXPECT_EQ (w.processor().projectStagingDirectory.get(), nullptr);
    EXPECT_EQ (e.presetButton.getButtonText(), label ("Untitled"));
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
    EXPECT_EQ (e.currentPresetName, preset);
    EXPECT_EQ (e.lastExportSettings.bitDepth, 16);
    EXPECT_TRUE (e.lastExportSettings.mix);

    // New takes, then Ctrl+S: a name is asked for, and the earlier project keeps its bytes.
    w.window.fill (2, 2, 4, false);
    ASSERT_TRUE (w.window.pressKey (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 's')));
    ASSERT_EQ (w.seams.chooserCalls.size(), 1u) << "the save wrote without asking for a name";
    EXPECT_EQ (w.seams.chooserCalls[0].start.getFileName(), "Untitled.zorvi");
    w.seams.choose (w.file ("Second"));
    ASSERT_TRUE (finishJob (w.window)) << e.statusText;
    EXPECT_EQ (e.statusText, "PROJECT SAVED");
    EXPECT_TRUE (bytesOf (kit) == savedKit) << "the earlier project was overwritten";
    EXPECT_EQ (w.processor().currentProjectFile.get(), w.file ("Second.zorvi"));
}

// Catches the project keys not reaching their commands through the window, Shift not making Save
// into Save As, and a dropped project not opened.
TEST (ProjectKeys, KeysAndADropReachTheCommands)
{
    ProjectWindow w;
    auto& e = w.editor();
    const auto command = juce::ModifierKeys::commandModifier;
    e.grabKeyboardFocus();

    EXPECT_TRUE (w.window.pressKey (juce::KeyPress ('o', command, 'o')));
    ASSERT_EQ (w.seams.chooserCalls.size(), 1u);
    EXPECT_EQ (w.seams.chooserCalls[0].title, "Open Zorvi project");
    EXPECT_EQ (w.seams.chooserCalls[0].flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    w.seams.choose ({});

    EXPECT_TRUE (w.window.pressKey (juce::KeyPress ('S', command | juce::ModifierKeys::shiftModifier, 'S')));
    ASSERT_EQ (w.seams.chooserCalls.size(), 2u);
    EXPECT_EQ (w.seams.chooserCalls[1].title, "Save Zorvi project");
    w.seams.choose (w.file ("Keys"));
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (w.processor().currentProjectFile.get(), w.file ("Keys.zorvi"));

    w.processor().setMatrixDimensions (4, 4);
    EXPECT_TRUE (w.window.pressKey (juce::KeyPress ('s', command, 's')));
    EXPECT_EQ (w.seams.chooserCalls.size(), 2u) << "Save asked for a file although one is open";
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_FALSE (e.hasUnsavedProjectChanges());

    EXPECT_TRUE (w.window.pressKey (juce::KeyPress ('N', command, 'N')));
    EXPECT_EQ (w.processor().currentProjectFile.get(), juce::File());

    const auto dropped = w.project ("Dropped.ZORVI", 3, 3, 2);
    EXPECT_TRUE (e.isInterestedInFileDrag ({ dropped.getFullPathName() }));
    e.filesDropped ({ dropped.getFullPathName() }, 10, 10);
    ASSERT_TRUE (finishJob (w.window));
    EXPECT_EQ (w.processor().currentProjectFile.get(), dropped);
}
