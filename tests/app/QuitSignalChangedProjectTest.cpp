// A quit by a signal (SIGTERM at a logout, SIGHUP) saves a titled project's work without replacing
// what another copy of the program (a real process here) or another program wrote to its file
// since this copy opened it: the file stays, the work is kept beside it and standard error says
// where; and without the open project's temporary folder (a clean-up of temporary files took it):
// the sources come from the project file. A quit by the close button asks, and quits once the
// answer's save is done.

#include "app/StandaloneApp.h"
#include "engine/PluginProcessor.h"
#include "project/KeptProjects.h"
#include "project/ProjectArchive.h"
#include "project/ProjectFileReplace.h"
#include "project/StoredMedia.h"
#include "support/ChildProcess.h"
#include "support/StandaloneFakeInterface.h"
#include "support/TestHelpers.h"
#include "ui/editor/PluginEditor.h"
#include "ui/project/ProjectChangedWords.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using zorvi::test::pumpMessages;
using zorvi::test::pumpMessagesUntil;

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
constexpr const char* otherCopyVariable = "ZQ_OTHER_COPY_PROJECT";

/** What a project file holds of the work these tests change: its matrix and its sources, as an
    open gives them (a matrix of -1 x -1 when it does not open). */
struct HeldWork
{
    std::pair<int, int> matrix { -1, -1 };
    std::vector<juce::MemoryBlock> sources;
};

HeldWork heldBy (const juce::File& project)
{
    HeldWork held;
    ZorviQuendalAudioProcessor reader;
    juce::String error;
    if (! reader.openProjectFile (project, error, {}))
        return held;
    held.matrix = { reader.columns.load(), reader.rows.load() };
    const std::lock_guard<std::mutex> lock (reader.importMutex);
    for (const auto& source : reader.importedSourceFiles)
    {
        held.sources.emplace_back();
        source.loadFileAsData (held.sources.back());
    }
    return held;
}

class QuitSignalChangedProject : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { juce::JUCEApplicationBase::createInstance = &juce_CreateApplication; }

    void TearDown() override
    {
        pumpMessages (50);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (20);
    }

    /** The application on a fake device, started on the project, once it is open; its lines on
        standard error in `lines`. Null without a display. */
    std::unique_ptr<StandaloneApp> startOn (const juce::File& project)
    {
        quits = 0;
        auto app = std::make_unique<StandaloneApp>();
        zorvi::test::openOnFakeInterface (*app);
        app->showAlert = [this] (const juce::String& title, const juce::String& message) { alerts.add (title + "/" + message); };
        app->stopDispatchLoop = [this] { ++quits; };
        app->tellOnStandardError = [this] (const juce::String& line) { lines.push_back (line); };
        app->initialise ("\"" + project.getFullPathName() + "\"");
        auto* editor = app->getActiveEditor();
        if (editor == nullptr)
        {
            app->shutdown();
            return nullptr;
        }
        editor->importAlertLauncher = [this] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& message) {
            alerts.add (title + "/" + message);
        };
        editor->projectChooserLauncher = [this] (const juce::String&, const juce::File&, int, std::function<void (const juce::File&)> onChosen) {
            ++chooserCalls;
            onChosen (chooserAnswer);
        };
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << editor->statusText;
        return app;
    }

    /** Another copy of the program, a process of its own, opens the project, changes its matrix to
        4 x 4 and saves it (see DISABLED_OtherCopy). */
    ::testing::AssertionResult anotherCopySaves (const juce::File& project)
    {
        const zorvi::test::ScopedEnvironmentVariable named (otherCopyVariable, project.getFullPathName());
        zorvi::test::ScopedChildProcess copy;
        const auto log = folder.get().getChildFile ("other copy.log");
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        if (! copy.start ({ self.getFullPathName(), "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_OtherCopy.*" }, log))
            return ::testing::AssertionFailure() << "the other copy did not start";
        const int status = copy.waitForExit (60000);
        if (status == -1 || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            return ::testing::AssertionFailure() << "the other copy failed: " << log.loadFileAsString();
        return ::testing::AssertionSuccess();
    }

    /** A click at the centre of a component of the main window, through the window's peer. */
    void click (StandaloneApp& app, juce::Component& component)
    {
        ASSERT_NE (app.getMainWindow()->getPeer(), nullptr);
        zorvi::test::clickThroughPeer (*app.getMainWindow(), component, eventTime);
    }

    zorvi::test::ScopedSettingsSandbox sandbox;
    zorvi::test::ScopedTemporaryFolder folder;
    std::vector<juce::String> lines;
    juce::StringArray alerts;
    int quits = 0;
    int chooserCalls = 0;
    juce::File chooserAnswer;
    juce::int64 eventTime = juce::Time::currentTimeMillis();
};
} // namespace

// Not a test of its own: the other copy of the program that the tests below start as a process.
TEST (DISABLED_OtherCopy, SavesTheProjectNamedInTheEnvironment)
{
    const juce::File project (juce::SystemStats::getEnvironmentVariable (otherCopyVariable, {}));
    ASSERT_TRUE (project.existsAsFile());
    ZorviQuendalAudioProcessor copy;
    juce::String error;
    ASSERT_TRUE (copy.openProjectFile (project, error, {})) << error;
    copy.setMatrixDimensions (4, 4);
    zorvi::project::LargeInstrumentState none;
    const auto rule = zorvi::project::ruleForSavingOver (copy.projectStoredMedia.get().get(), project);
    ASSERT_TRUE (copy.saveProjectFile (project, juce::XmlElement ("EDITOR"), none, rule, error)) << error;
}

// Catches a quit signal's save that replaces the work another copy of the program saved to the
// project's file since this copy opened it (the later save won, silently), or what another program
// wrote there, and one that loses the work when the open project's temporary folder went: the work
// goes to the project's file while it is the one opened, otherwise to a new file beside it, which
// standard error names; the sources are saved in either case where they can be had, and the work
// without them where they cannot (each named). A project whose folder went (its
// drive gone, or full) keeps the work in the data folder, offered at the next start.
TEST_F (QuitSignalChangedProject, TheWorkIsKeptAndNothingReplacedUnasked)
{
    enum class Fault
    {
        anotherCopySaved,
        anotherProgramWrote,
        temporaryFolderRemoved,
        both,
        projectFolderGone
    };
    // Each fault meets the quit by a signal, and the program's end that nobody decided on (the
    // framework's own quit, as on Ctrl+C), whose own save keeps the work the same way.
    for (const bool bySignal : { true, false })
    for (const auto fault : { Fault::anotherCopySaved, Fault::anotherProgramWrote, Fault::temporaryFolderRemoved, Fault::both, Fault::projectFolderGone })
    {
        SCOPED_TRACE (bySignal ? "SIGTERM" : "the program's end");
        SCOPED_TRACE (fault == Fault::anotherCopySaved      ? "another copy saved"
                      : fault == Fault::anotherProgramWrote ? "another program wrote"
                      : fault == Fault::temporaryFolderRemoved ? "the temporary folder removed"
                      : fault == Fault::both                   ? "the temporary folder removed and another copy saved"
                                                               : "the project's folder gone");
        lines.clear();
        const auto place = folder.get().getChildFile ("case " + juce::String ((int) fault) + (bySignal ? " signal" : " end"));
        ASSERT_TRUE (place.createDirectory());
        const auto project = place.getChildFile ("Session.zorvi");
        // Two stems, saved in the project; the work's own stems are then gone (the project holds them).
        std::vector<juce::MemoryBlock> stems;
        {
            ZorviQuendalAudioProcessor maker;
            maker.setMatrixDimensions (2, 3);
            juce::Array<juce::File> files;
            for (const auto* name : { "kick.wav", "snare.wav" })
            {
                const auto stem = place.getChildFile (name);
                ASSERT_TRUE (stem.replaceWithText (juce::String ("the bytes of ") + name));
                files.add (stem);
                stems.emplace_back();
                stem.loadFileAsData (stems.back());
            }
            {
                const std::lock_guard<std::mutex> lock (maker.importMutex);
                maker.importedSourceFiles = files;
            }
            juce::String error;
            ASSERT_TRUE (maker.saveProjectFile (project, juce::XmlElement ("EDITOR"), error)) << error;
            for (const auto& file : files)
                file.deleteFile();
        }

        auto app = startOn (project);
        if (app == nullptr)
            GTEST_SKIP() << "no display: no window and no editor";
        auto& processor = *app->getProcessor();
        processor.setMatrixDimensions (3, 4);
        ASSERT_TRUE (app->getActiveEditor()->hasUnsavedProjectChanges());

        if (fault == Fault::temporaryFolderRemoved || fault == Fault::both)
        {
            ASSERT_TRUE (processor.projectStagingDirectory.get()->getFolder().deleteRecursively());
        }
        if (fault == Fault::anotherCopySaved || fault == Fault::both)
        {
            ASSERT_TRUE (anotherCopySaves (project));
        }
        if (fault == Fault::anotherProgramWrote)
        {
            const int descriptor = ::open (project.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND);
            ASSERT_GE (descriptor, 0);
            ASSERT_EQ (::write (descriptor, "x", 1), 1);
            ::close (descriptor);
        }
        if (fault == Fault::projectFolderGone)
        {
            ASSERT_TRUE (place.deleteRecursively());
        }
        juce::MemoryBlock theirs;
        project.loadFileAsData (theirs);

        if (bySignal)
        {
            ASSERT_TRUE (app->isWatchingQuitSignal (SIGTERM));
            ::kill (::getpid(), SIGTERM);
            ASSERT_TRUE (pumpMessagesUntil ([&] { return quits > 0; }, 60000)) << app->getActiveEditor()->statusText;
            pumpMessages (50);
            EXPECT_EQ (quits, 1);
            auto* editor = app->getActiveEditor();
            if (editor != nullptr && editor->processingFuture.valid())
                editor->processingFuture.wait();
        }
        else
        {
            app->shutdown();
        }
        const juce::String prefix = bySignal ? "Zorvi Quendal: SIGTERM: " : "Zorvi Quendal: ";

        const auto kept = place.findChildFiles (juce::File::findFiles, false, "Session (changes kept *).zorvi");
        const auto keptInDataFolder = zorvi::project::readRecordedKeptProjects();
        const auto notSavedThere = prefix + "the unsaved changes of " + project.getFullPathName() + " could not be saved there: ";
        if (fault == Fault::projectFolderGone)
        {
            // Neither the project's file nor a file beside it can be written: the work goes to the
            // data folder, whose record offers it at the next start.
            ASSERT_EQ (lines.size(), 2u);
            EXPECT_TRUE (lines[0].startsWith (notSavedThere)) << lines[0];
            ASSERT_EQ (keptInDataFolder.size(), 1u) << lines[1];
            EXPECT_EQ (lines[1], prefix + "the unsaved changes of " + project.getFullPathName() + " were kept in "
                                     + keptInDataFolder[0].getFullPathName());
            const auto held = heldBy (keptInDataFolder[0]);
            EXPECT_EQ (held.matrix, std::make_pair (3, 4)) << "the work kept in the data folder is not this copy's";
            EXPECT_EQ (held.sources, stems);
            EXPECT_TRUE (zorvi::project::forgetKeptProjects (keptInDataFolder));
        }
        else if (fault == Fault::both)
        {
            // Neither the open's folder nor the project file holds the sources this copy opened:
            // the work goes beside the other file without them (every cell is there), and standard
            // error names each source it went without.
            juce::MemoryBlock now;
            project.loadFileAsData (now);
            EXPECT_TRUE (now == theirs) << "the other file was replaced";
            ASSERT_EQ (kept.size(), 1) << (lines.empty() ? juce::String() : lines.front());
            EXPECT_TRUE (keptInDataFolder.empty()) << "the work went to the data folder though a file beside took it";
            ASSERT_EQ (lines.size(), 2u);
            EXPECT_EQ (lines[0], prefix + zorvi::ui::changesKeptBesideText (project, kept[0]));
            EXPECT_TRUE (lines[1].startsWith (prefix + "The open project's temporary folder ")) << lines[1];
            EXPECT_TRUE (lines[1].contains ("; Session.zorvi, which held a copy, changed since it was opened or saved here: the project was saved without it"))
                << lines[1];
            const auto held = heldBy (kept[0]);
            EXPECT_EQ (held.matrix, std::make_pair (3, 4)) << "the work kept beside is not this copy's";
            EXPECT_TRUE (held.sources.empty());
        }
        else if (fault == Fault::temporaryFolderRemoved)
        {
            EXPECT_TRUE (lines.empty()) << lines.front();
            const auto held = heldBy (project);
            EXPECT_EQ (held.matrix, std::make_pair (3, 4)) << "the work is not in the project's file";
            EXPECT_EQ (held.sources, stems);
            EXPECT_TRUE (kept.isEmpty());
        }
        else
        {
            juce::MemoryBlock now;
            project.loadFileAsData (now);
            EXPECT_TRUE (now == theirs) << "the other file was replaced";
            ASSERT_EQ (kept.size(), 1) << (lines.empty() ? juce::String() : lines.front());
            EXPECT_EQ (lines, std::vector<juce::String> { prefix + zorvi::ui::changesKeptBesideText (project, kept[0]) });
            const auto held = heldBy (kept[0]);
            EXPECT_EQ (held.matrix, std::make_pair (3, 4)) << "the work kept beside is not this copy's";
            EXPECT_EQ (held.sources, stems);
        }
        // Only a signal's save that failed, or went without a source, is told in the window too,
        // while it is there; the program's end tells standard error alone.
        const int failedSaves = ! bySignal ? 0 : fault == Fault::both || fault == Fault::projectFolderGone ? 1 : 0;
        EXPECT_EQ (alerts.size(), failedSaves) << alerts.joinIntoString ("\n");
        alerts.clear();
        if (bySignal)
            app->shutdown();
        app.reset();
        pumpMessages (20);
    }
}

// Catches a quit by the close button whose SAVE replaces what another copy of the program (a real
// process) saved to the project's file since this copy opened it, or quits on a save that stopped:
// the window asks about the changed file; CANCEL keeps the window and both works as they are,
// SAVE AS… saves under the name chosen and REPLACE over the file, each then quits.
TEST_F (QuitSignalChangedProject, TheCloseButtonAsksAboutAChangedFileAndQuitsAfterTheAnswer)
{
    enum class Answer
    {
        cancel,
        saveAs,
        replace
    };
    for (const auto answer : { Answer::cancel, Answer::saveAs, Answer::replace })
    {
        SCOPED_TRACE (answer == Answer::cancel ? "CANCEL" : answer == Answer::saveAs ? "SAVE AS" : "REPLACE");
        const auto place = folder.get().getChildFile ("answer " + juce::String ((int) answer));
        ASSERT_TRUE (place.createDirectory());
        const auto project = place.getChildFile ("Session.zorvi");
        {
            ZorviQuendalAudioProcessor maker;
            maker.setMatrixDimensions (2, 3);
            juce::String error;
            ASSERT_TRUE (maker.saveProjectFile (project, juce::XmlElement ("EDITOR"), error)) << error;
        }
        auto app = startOn (project);
        if (app == nullptr)
            GTEST_SKIP() << "no display: no window and no editor";
        auto* editor = app->getActiveEditor();
        app->getProcessor()->setMatrixDimensions (3, 4);
        ASSERT_TRUE (anotherCopySaves (project));
        juce::MemoryBlock theirs;
        project.loadFileAsData (theirs);

        app->getMainWindow()->closeButtonPressed();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->confirmDialog != nullptr; }, 10000)) << "the quit did not ask";
        EXPECT_EQ (editor->confirmDialog->getTitle(), "UNSAVED PROJECT");
        click (*app, editor->confirmDialog->getPrimaryButton());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->replaceProjectDialog != nullptr; }, 20000)) << editor->statusText;
        EXPECT_EQ (editor->replaceProjectDialog->getTitle(), "PROJECT FILE CHANGED");
        EXPECT_EQ (quits, 0) << "the quit went on past a save that stopped";
        juce::MemoryBlock now;
        project.loadFileAsData (now);
        EXPECT_TRUE (now == theirs) << "the other copy's work was replaced unasked";

        const auto chosen = place.getChildFile ("Session mine.zorvi");
        chooserAnswer = chosen;
        switch (answer)
        {
            case Answer::cancel:
                click (*app, editor->replaceProjectDialog->getTertiaryButton());
                pumpMessages (50);
                EXPECT_EQ (quits, 0);
                EXPECT_TRUE (editor->hasUnsavedProjectChanges());
                break;
            case Answer::saveAs:
                click (*app, editor->replaceProjectDialog->getPrimaryButton());
                break;
            case Answer::replace:
                click (*app, editor->replaceProjectDialog->getSecondaryButton());
                break;
        }
        if (answer != Answer::cancel)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return quits > 0; }, 30000)) << editor->statusText;
            EXPECT_EQ (editor->statusText, "PROJECT SAVED");
            EXPECT_EQ (chooserCalls, answer == Answer::saveAs ? 1 : 0);
        }
        const auto mine = answer == Answer::saveAs ? chosen : project;
        EXPECT_EQ (heldBy (project).matrix, answer == Answer::replace ? std::make_pair (3, 4) : std::make_pair (4, 4));
        if (answer == Answer::saveAs)
        {
            EXPECT_EQ (heldBy (mine).matrix, std::make_pair (3, 4));
        }
        EXPECT_TRUE (alerts.isEmpty()) << alerts.joinIntoString ("\n");
        chooserCalls = 0;
        app->shutdown();
        app.reset();
        pumpMessages (20);
    }
}
