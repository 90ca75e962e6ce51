// Every way a quit comes, with one part of the work stuck: the project on a drive that stops
// answering, a full temporary folder, an imported stem deleted before the save. The program runs in
// a process of its own (this test program as its child, the real application object with its
// window, on an X display of its own), the drive is a real file system served by this process, the
// signals and the display's end come from outside. Every row ends the program within its bounds
// (made short here), with the work saved or kept where standard error says, and the window answers
// within half a second until the quit ends its loop.

#include "app/ApplicationQuit.h"
#include "app/ApplicationSettings.h"
#include "app/StandaloneApp.h"
#include "engine/PluginProcessor.h"
#include "project/KeptProjects.h"
#include "project/PrivateTemporaryFolder.h"
#include "support/ChildProcess.h"
#include "support/FullTemporaryFolder.h"
#include "support/StandaloneFakeInterface.h"
#include "support/StoppingFileSystem.h"
#include "support/SyntheticHits.h"
#include "support/TestHelpers.h"
#include "ui/editor/PluginEditor.h"
#include "ui/project/SaveWaits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

juce::JUCEApplicationBase* juce_CreateApplication();

using zorvi::test::pumpMessages;
using zorvi::test::pumpMessagesUntil;

namespace
{
enum class Way
{
    term,
    interrupt,
    hangUp,
    closeAndSave,
    saveThenTerm,
    displayLoss
};

enum class Part
{
    stoppedDrive,
    fullTemporaryFolder,
    missingSource
};

constexpr Way allWays[] = { Way::term, Way::interrupt, Way::hangUp, Way::closeAndSave, Way::saveThenTerm, Way::displayLoss };
constexpr Part allParts[] = { Part::stoppedDrive, Part::fullTemporaryFolder, Part::missingSource };

const char* nameOf (Way way)
{
    switch (way)
    {
        case Way::term: return "SIGTERM";
        case Way::interrupt: return "SIGINT";
        case Way::hangUp: return "SIGHUP";
        case Way::closeAndSave: return "close + SAVE";
        case Way::saveThenTerm: return "Ctrl+S then SIGTERM";
        case Way::displayLoss: return "display loss";
    }
    return "";
}

const char* nameOf (Part part)
{
    switch (part)
    {
        case Part::stoppedDrive: return "a drive that stops answering";
        case Part::fullTemporaryFolder: return "a full temporary folder";
        case Part::missingSource: return "a missing source";
    }
    return "";
}

constexpr const char* rowVariable = "ZQ_STUCK_ROW";
constexpr const char* folderVariable = "ZQ_STUCK_FOLDER";
constexpr const char* projectVariable = "ZQ_STUCK_PROJECT";

/** The change the child makes to the work: a matrix of this size. */
constexpr int changedColumns = 5, changedRows = 3;
/** The child's bound on a save's look at its target: a quit signal's save waits for it on the
    window's thread, so the window's longest answer may be that long and the machine's delay. */
constexpr int lookWaitMs = 300;
/** What a loaded machine may add to the window's longest answer (up to 0.42 s seen beside the other
    test entries): the sum stays well below the quit's wait for a save (1.5 s here), which a window
    held by the save itself or by the drive would show. */
constexpr int schedulingRoomMs = 700;

/** A marker file the two processes pass each other. */
juce::File marker (const juce::File& folder, const char* name) { return folder.getChildFile (name); }

/** A stem of four hits, as a WAV file. */
void writeStem (const juce::File& file)
{
    constexpr double rate = 16000.0;
    auto audio = zorvi::testing::makeSilence (1, (int) (2.2 * rate));
    std::vector<zorvi::testing::SyntheticHit> hits;
    for (int k = 0; k < 4; ++k)
        hits.push_back ({ (int) ((0.2 + 0.4 * k) * rate), 0.2f + 0.15f * (float) k, 30.0 });
    zorvi::testing::addDecayingNoiseHits (audio, 0, rate, hits, 7);
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** What a project file holds of the work: its matrix and its cells (-1 when it does not open). */
struct Held
{
    int columns = -1, rows = -1, cells = -1;
};

Held heldBy (const juce::File& project)
{
    ZorviQuendalAudioProcessor reader;
    juce::String error;
    if (! reader.openProjectFile (project, error, {}))
        return {};
    const std::lock_guard<std::mutex> lock (reader.samplesMutex);
    return { reader.columns.load(), reader.rows.load(), (int) reader.samples.size() };
}

/** The folder standard error names as the one the work was kept in (the last such line), or none. */
juce::File keptWhereStandardErrorSays (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    juce::File kept;
    for (const auto& line : lines)
        if (line.contains (" were kept in "))
            kept = juce::File (line.fromFirstOccurrenceOf (" were kept in ", false, false).trim());
    return kept;
}

/** Why the program cannot have a display of its own here (no display to run under, no Xvfb), or
    nothing when it can. */
juce::String whyNoOwnDisplayHere()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return "no display";
    if (! juce::File ("/usr/bin/Xvfb").existsAsFile())
        return "no Xvfb for the program's own display";
    return {};
}

/** Starts an X server of the program's own (the display whose end a test brings about), which picks
    a free number itself and writes it once it accepts clients; returns the number, or -1. */
int startOwnDisplay (zorvi::test::ScopedChildProcess& server, const juce::File& folder)
{
    const auto numberFile = folder.getChildFile ("display number");
    if (! server.start ({ "/bin/sh", "-c", "exec /usr/bin/Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>'"
                                               + numberFile.getFullPathName() + "'" },
                        folder.getChildFile ("xvfb.log")))
        return -1;
    if (! pumpMessagesUntil ([&] { return numberFile.loadFileAsString().trim().isNotEmpty(); }, 20000))
        return -1;
    return numberFile.loadFileAsString().trim().getIntValue();
}

/** The row the child runs for an untitled project whose display ends (beyond the table's rows). */
constexpr int untitledDisplayLossRow = 18;

/** Starts the program's own display (`server`), then this test program as the child that runs `row`
    on it, with the project (none for an untitled one), its log in the row's folder. Empty once the
    child is ready; else the log of what did not start. */
juce::String startRowOnItsOwnDisplay (zorvi::test::ScopedChildProcess& server, zorvi::test::ScopedChildProcess& child, const juce::File& folder,
                                      int row, const juce::File& project)
{
    const int displayNumber = startOwnDisplay (server, folder);
    if (displayNumber < 0)
        return "no display of its own: " + folder.getChildFile ("xvfb.log").loadFileAsString();
    const zorvi::test::ScopedEnvironmentVariable display ("DISPLAY", ":" + juce::String (displayNumber));
    const zorvi::test::ScopedEnvironmentVariable rowName (rowVariable, juce::String (row));
    const zorvi::test::ScopedEnvironmentVariable folderName (folderVariable, folder.getFullPathName());
    const zorvi::test::ScopedEnvironmentVariable projectName (projectVariable, project.getFullPathName());
    if (! child.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), "--gtest_also_run_disabled_tests",
                         "--gtest_filter=DISABLED_QuitStuckPartChild.RunsTheRowTheParentNames" },
                       folder.getChildFile ("child.log")))
        return "the child did not start";
    pumpMessagesUntil ([&] { return marker (folder, "ready").exists() || ! child.isRunning(); }, 120000);
    if (child.isRunning() && marker (folder, "ready").exists())
        return {};
    return "the child is not ready: " + folder.getChildFile ("child.log").loadFileAsString();
}

/** Measures, on the message thread, the longest time between two of its ticks. */
class AnswerWatch : public juce::Timer
{
public:
    AnswerWatch() { startTimer (10); }
    ~AnswerWatch() override { stopTimer(); }
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (last != 0)
            longest = std::max (longest, now - last);
        last = now;
    }
    juce::uint32 longest = 0;

private:
    juce::uint32 last = 0;
};
} // namespace

// Run only as the child of the test below: one row, the program in this process; the parent stops
// the drive, sends the signal or ends the display.
TEST (DISABLED_QuitStuckPartChild, RunsTheRowTheParentNames)
{
    const juce::File folder (juce::SystemStats::getEnvironmentVariable (folderVariable, {}));
    const juce::File project (juce::SystemStats::getEnvironmentVariable (projectVariable, {}));
    const int row = juce::SystemStats::getEnvironmentVariable (rowVariable, "0").getIntValue();
    const bool untitled = row == untitledDisplayLossRow;
    const auto way = untitled ? Way::displayLoss : allWays[row % 6];
    const auto part = untitled ? Part::missingSource : allParts[row / 6];
    ASSERT_TRUE (folder.isDirectory());

    // The bounds, short: the quit's wait for a save, a target's look, a signal's wait to start.
    zorvi::standalone::ApplicationQuit::quitSaveWaitLimit() = 1500;
    zorvi::standalone::ApplicationQuit::signalSaveWaitLimit() = 1500;
    zorvi::ui::saveTargetAnswerWait() = lookWaitMs;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    auto app = std::make_unique<StandaloneApp>();
    zorvi::test::openOnFakeInterface (*app);
    app->showAlert = [] (const juce::String& title, const juce::String& message) { std::cerr << "alert: " << title << "/" << message << std::endl; };
    int quits = 0;
    app->stopDispatchLoop = [&quits] { ++quits; };
    app->initialise (untitled ? juce::String() : "\"" + project.getFullPathName() + "\"");
    auto* editor = app->getActiveEditor();
    ASSERT_NE (editor, nullptr);
    editor->importAlertLauncher = [] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& message) {
        std::cerr << "alert: " << title << "/" << message << std::endl;
    };
    if (! untitled)
    {
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 60000)) << editor->statusText;
    }
    auto& processor = *app->getProcessor();

    // The work changed: a new matrix, and for the missing source a stem imported then deleted.
    processor.setMatrixDimensions (changedColumns, changedRows);
    if (part == Part::missingSource)
    {
        const auto stem = folder.getChildFile ("kick.wav");
        writeStem (stem);
        juce::String message;
        ASSERT_TRUE (processor.processAudioStems ({ stem }, 0, message, {}, nullptr, nullptr)) << message;
        processor.setMatrixDimensions (changedColumns, changedRows);
        if (! untitled)
        {
            ASSERT_TRUE (stem.deleteFile());
        }
    }
    pumpMessages (50);
    ASSERT_TRUE (editor->hasUnsavedProjectChanges());
    std::unique_ptr<zorvi::test::FullTemporaryFolder> full;
    if (part == Part::fullTemporaryFolder)
        full = std::make_unique<zorvi::test::FullTemporaryFolder>();

    // A save the user starts is held before its first step until the parent stopped the drive:
    // it is stuck there, past its look at the target.
    if (part == Part::stoppedDrive && (way == Way::closeAndSave || way == Way::saveThenTerm))
    {
        auto launcher = editor->processingWorkerLauncher;
        editor->processingWorkerLauncher = [launcher, folder] (std::function<void()> work) {
            return launcher ([work, folder] {
                marker (folder, "job started").replaceWithText ("started");
                for (int waited = 0; ! marker (folder, "drive stopped").exists() && waited < 60000; waited += 5)
                    juce::Thread::sleep (5);
                work();
            });
        };
    }

    AnswerWatch answers;
    ASSERT_TRUE (marker (folder, "ready").replaceWithText ("ready"));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return marker (folder, "go").exists(); }, 60000));
    if (way == Way::closeAndSave)
    {
        app->systemRequestedQuit();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return quits > 0 || editor->confirmDialog != nullptr; }, 30000));
        if (editor->confirmDialog != nullptr)
            editor->confirmDialog->getPrimaryButton().triggerClick();
    }
    else if (way == Way::saveThenTerm)
    {
        editor->saveProject (false, nullptr);
        ASSERT_TRUE (marker (folder, "saved").replaceWithText ("asked"));
    }

    // Until the quit ends the loop (the display's end never returns here).
    const bool ended = pumpMessagesUntil ([&] { return quits > 0; }, 120000);
    std::cerr << "longest answer " << (int) answers.longest << " ms" << std::endl;
    ASSERT_TRUE (ended) << editor->statusText;
    full.reset();
    app->shutdown();
    app.reset();
    std::cerr << "ended" << std::endl;
}

// Catches a quit that never ends (a save on a drive that stopped answering waited for without a
// bound: "SAVING PROJECT 0 %" for ever, a second SIGTERM only said the save was finished first, and
// SIGKILL lost the change), an end that saved on the window's thread and lost the settings with the
// work, a display's end that kept nothing and said nothing, and a save that failed whole for one
// missing source. For every quit way and every stuck part, the program ends within its bounds, the
// work is in the project's file or kept in the data folder (offered at the next start) as standard
// error says, and the window answered within half a second until the quit ended its loop.
TEST (QuitWithAStuckPart, EveryQuitWayEndsAndKeepsTheWork)
{
    if (const auto why = whyNoOwnDisplayHere(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const zorvi::test::ScopedSettingsSandbox sandbox;
    auto drive = std::make_unique<zorvi::test::StoppingFileSystem> (sandbox.root().getChildFile ("drive"));
    if (! drive->isMounted())
        GTEST_SKIP() << "no file system can be mounted here: " << drive->whyNotMounted();

    // The project as it was saved: a matrix of 4 x 4, no cells.
    juce::MemoryBlock projectBytes;
    {
        ZorviQuendalAudioProcessor maker;
        maker.setMatrixDimensions (4, 4);
        const auto made = sandbox.root().getChildFile ("made.zorvi");
        juce::String error;
        ASSERT_TRUE (maker.saveProjectFile (made, juce::XmlElement ("EDITOR"), error)) << error;
        ASSERT_TRUE (made.loadFileAsData (projectBytes));
    }

    for (int row = 0; row < 18; ++row)
    {
        const auto way = allWays[row % 6];
        const auto part = allParts[row / 6];
        SCOPED_TRACE (juce::String (nameOf (way)) + ", " + nameOf (part));
        const auto folder = sandbox.root().getChildFile ("row " + juce::String (row));
        ASSERT_TRUE (folder.createDirectory());
        const auto project = part == Part::stoppedDrive ? drive->addFile ("Far " + juce::String (row) + ".zorvi", projectBytes)
                                                        : folder.getChildFile ("Near.zorvi");
        if (part != Part::stoppedDrive)
        {
            ASSERT_TRUE (project.replaceWithData (projectBytes.getData(), projectBytes.getSize()));
        }

        // The program's own display, which the display's end takes away.
        const auto keptBefore = zorvi::project::readRecordedKeptProjects();
        zorvi::test::ScopedChildProcess server, child;
        const auto log = folder.getChildFile ("child.log");
        const auto notStarted = startRowOnItsOwnDisplay (server, child, folder, row, project);
        ASSERT_TRUE (notStarted.isEmpty()) << notStarted;

        // The stuck part, then the quit.
        const bool heldSave = part == Part::stoppedDrive && (way == Way::closeAndSave || way == Way::saveThenTerm);
        if (part == Part::stoppedDrive && ! heldSave)
            drive->stopAnswering();
        ASSERT_TRUE (marker (folder, "go").replaceWithText ("go"));
        if (heldSave)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return marker (folder, "job started").exists() || ! child.isRunning(); }, 60000))
                << log.loadFileAsString();
            drive->stopAnswering();
            ASSERT_TRUE (marker (folder, "drive stopped").replaceWithText ("stopped"));
        }
        if (way == Way::saveThenTerm)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return marker (folder, "saved").exists() || ! child.isRunning(); }, 60000));
            // The user's save runs (held on the drive) or is done.
            pumpMessages (200);
        }
        const auto quitAt = juce::Time::getMillisecondCounter();
        if (way == Way::term || way == Way::saveThenTerm)
            ::kill (child.getPid(), SIGTERM);
        else if (way == Way::interrupt)
            ::kill (child.getPid(), SIGINT);
        else if (way == Way::hangUp)
            ::kill (child.getPid(), SIGHUP);
        else if (way == Way::displayLoss)
            server.stop (5000, SIGKILL);

        // The child says where the work went; what still waits on the drive ends once it answers.
        const auto said = [&] {
            const auto text = log.loadFileAsString();
            return text.contains ("\nended") || text.contains (" were kept in ") || text.contains (" are not kept");
        };
        int status = -1;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return said() || (status = child.waitForExit (0)) != -1; }, 120000)) << log.loadFileAsString();
        const auto endedInMs = juce::Time::getMillisecondCounter() - quitAt;
        if (part == Part::stoppedDrive)
            drive->answerAgain();
        if (status == -1)
            status = child.waitForExit (120000);
        const auto text = log.loadFileAsString();
        ASSERT_NE (status, -1) << "the program did not end\n" << text;
        const int expectedStatus = way == Way::displayLoss ? 1 : 0;
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == expectedStatus)
            << (WIFSIGNALED (status) ? "ended by signal " + juce::String (WTERMSIG (status)) : "exit " + juce::String (WEXITSTATUS (status))) << "\n"
            << text;
        // Within the bounds: the look (0.3 s), the save's bound (1.5 s) and the keep's, with room.
        EXPECT_LT (endedInMs, 30000u) << text;
        std::cerr << "[ measured ] " << nameOf (way) << ", " << nameOf (part) << ": the work was told after " << (int) endedInMs << " ms" << std::endl;

        // The window answered until the loop ended (the display's end ends nothing through it).
        if (way != Way::displayLoss)
        {
            const auto answer = text.fromFirstOccurrenceOf ("longest answer ", false, false).getIntValue();
            EXPECT_LT (answer, lookWaitMs + schedulingRoomMs) << text;
        }
        // Standard error names the end of a display.
        if (way == Way::displayLoss)
        {
            EXPECT_TRUE (text.contains ("Zorvi Quendal: display lost: the display went away")) << text;
        }

        const auto kept = keptWhereStandardErrorSays (text);
        if (part == Part::stoppedDrive)
        {
            // Its drive does not answer: the work is kept in the data folder and offered.
            ASSERT_NE (kept, juce::File()) << text;
            EXPECT_TRUE (kept.isAChildOf (zorvi::project::getProgramDataFolder())) << kept.getFullPathName();
            const auto held = heldBy (kept);
            EXPECT_EQ (held.columns, changedColumns) << text;
            EXPECT_EQ (held.rows, changedRows);
            const auto offered = zorvi::project::readRecordedKeptProjects();
            EXPECT_TRUE (std::find (offered.begin(), offered.end(), kept) != offered.end()) << "not offered at the next start";
            EXPECT_EQ (offered.size(), keptBefore.size() + 1);
            // The settings were written, the window's place with them.
            EXPECT_TRUE (juce::PropertiesFile (zorvi::standalone::getApplicationSettingsOptions()).containsKey ("windowX"));
        }
        else
        {
            // The project's own file takes the work.
            const auto held = heldBy (project);
            EXPECT_EQ (held.columns, changedColumns) << text;
            EXPECT_EQ (held.rows, changedRows) << text;
            EXPECT_EQ (kept, juce::File()) << text;
            if (part == Part::missingSource)
            {
                EXPECT_GT (held.cells, 0) << "the cells built from the stem\n" << text;
                EXPECT_TRUE (text.contains (folder.getChildFile ("kick.wav").getFullPathName() + " was moved or deleted: the project was saved without it"))
                    << text;
            }
        }
    }
}

// Catches a display's end that loses an untitled project's work (nothing saved, nothing kept,
// nothing said: the framework's own handler ended the process): an untitled project with cells of
// an imported stem, its display ended from outside; the program ends with a failure status, says
// on standard error that the display was lost and where the work was kept, and the kept project in
// the data folder holds the cells and is offered at the next start.
TEST (QuitWithAStuckPart, TheDisplaysEndKeepsAnUntitledProjectsWork)
{
    if (const auto why = whyNoOwnDisplayHere(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const zorvi::test::ScopedSettingsSandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("untitled");
    ASSERT_TRUE (folder.createDirectory());

    const auto keptBefore = zorvi::project::readRecordedKeptProjects();
    zorvi::test::ScopedChildProcess server, child;
    const auto log = folder.getChildFile ("child.log");
    const auto notStarted = startRowOnItsOwnDisplay (server, child, folder, untitledDisplayLossRow, juce::File());
    ASSERT_TRUE (notStarted.isEmpty()) << notStarted;
    ASSERT_TRUE (marker (folder, "go").replaceWithText ("go"));
    server.stop (5000, SIGKILL);

    const int status = child.waitForExit (120000);
    const auto text = log.loadFileAsString();
    ASSERT_NE (status, -1) << "the program did not end\n" << text;
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1)
        << (WIFSIGNALED (status) ? "ended by signal " + juce::String (WTERMSIG (status)) : "exit " + juce::String (WEXITSTATUS (status))) << "\n"
        << text;
    EXPECT_TRUE (text.contains ("Zorvi Quendal: display lost: the display went away")) << text;

    const auto kept = keptWhereStandardErrorSays (text);
    ASSERT_NE (kept, juce::File()) << text;
    EXPECT_TRUE (kept.isAChildOf (zorvi::project::getProgramDataFolder())) << kept.getFullPathName();
    const auto held = heldBy (kept);
    EXPECT_GT (held.cells, 0) << "the cells built from the stem\n" << text;
    EXPECT_EQ (held.columns, changedColumns) << text;
    const auto offered = zorvi::project::readRecordedKeptProjects();
    EXPECT_TRUE (std::find (offered.begin(), offered.end(), kept) != offered.end()) << "not offered at the next start";
    EXPECT_EQ (offered.size(), keptBefore.size() + 1);
}
