// The application object: command line, start-up and the settings it leaves, quitting and
// shutdown. Runs windowed under Xvfb and headless without a display.

#include "app/AudioDeviceStartup.h"
#include "app/StandaloneApp.h"
#include "audiofile/RegularFileStream.h"
#include "export/ExportAudioFile.h"
#include "engine/PluginProcessor.h"
#include "project/KeptProjects.h"
#include "project/ProjectArchive.h"
#include "project/RecentProjects.h"
#include "project/PrivateTemporaryFolder.h"
#include "project/SettingsPresets.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/ScaledDialogs.h"
#include "ui/toolkit/UiScale.h"
#include "ui/toolkit/WaitBounds.h"
#include "ui/UiTestSupport.h"
#include "ui/editor/PluginEditor.h"
#include "ui/project/ProjectRules.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "support/FakeAudioDevice.h"
#include "support/CapturedMenu.h"
#include "support/CraftedAudioFiles.h"
#include "support/HostileXml.h"
#include "support/ProcessorFixture.h"
#include "support/QuitSignalWatchdogRecord.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvi::standalone;
using zorvi::test::FakeAudioDeviceType;
using zorvi::test::FakeDeviceProfile;
using zorvi::test::device;
using zorvi::test::pumpMessages;
using zorvi::test::pumpMessagesUntil;
using Editor = ZorviQuendalAudioProcessorEditor;

juce::JUCEApplicationBase* juce_CreateApplication();

namespace juce
{
extern const char* const* juce_argv; // the arguments main was given, kept by the framework (juce_core)
extern int juce_argc;
} // namespace juce

namespace
{
/** One application object over a sandboxed settings file and a fake device type. */
class AppFixture : public ::testing::Test
{
protected:
    /** Each project open and save of a start or a quit keeps the processing overlay up for its
        shortest time; a quarter of it here, so that the starts and quits do not sit it out. */
    const zorvi::test::ScopedBound shorterProcessingOverlay { zorvi::ui::processingOverlayMinimumWait(), 80 };

    /** The program runs as a JUCE application: JUCE then installs its X error handlers (a bare
        Xvfb lacks window-manager atoms that JUCE's windows touch) before the first window. */
    static void SetUpTestSuite() { juce::JUCEApplicationBase::createInstance = &juce_CreateApplication; }

    /** Messages the application posted (the start-up alert, focus requests) are delivered while
        this fixture, which their seams report to, still exists. An alert the program showed itself
        (one no seam caught) is modal and outlives the application: every click and quit of the
        tests after this one would go to it instead. It fails this test, and is closed. */
    void TearDown() override
    {
        pumpMessages (50);
        auto& modal = *juce::ModalComponentManager::getInstance();
        juce::StringArray left;
        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* component = modal.getModalComponent (i))
                left.add (component->getName());
        EXPECT_TRUE (left.isEmpty()) << "the program left its windows open: " << left.joinIntoString (", ");
        modal.cancelAllModalComponents();
        pumpMessages (20);
    }

    void writeSettings (const std::function<void (juce::PropertySet&)>& fill)
    {
        SharedPropertiesFile file (getApplicationSettingsOptions());
        fill (file);
        ASSERT_TRUE (file.saveMerged());
    }

    std::unique_ptr<juce::PropertiesFile> readSettings()
    {
        return std::make_unique<juce::PropertiesFile> (getApplicationSettingsOptions());
    }

    std::unique_ptr<StandaloneApp> makeApp()
    {
        auto app = std::make_unique<StandaloneApp>();
        app->prepareDeviceManager = [] (juce::AudioDeviceManager& manager) {
            auto type = std::make_unique<FakeAudioDeviceType>();
            type->plugInput (device ("Interface", 8, 96000.0));
            type->plugOutput (device ("Interface", 2, 96000.0));
            type->plugOutput (device ("Old DAC", 2, 44100.0, { 44100.0 }));
            manager.addAudioDeviceType (std::move (type));
        };
        app->showAlert = [this] (const juce::String& title, const juce::String& message) { alerts.add (title + "/" + message); };
        app->stopDispatchLoop = [this] { ++quits; };
        // The watchdog's end would end the test program: it only goes to standard error.
        app->quitSignalWatchdogActions.end = [] (int signalNumber) { std::cerr << "the watchdog ended for " << signalNumber << std::endl; };
        return app;
    }

    /** An application started with the command line, its quit signals' lines on standard error
        collected in `lines`. */
    std::unique_ptr<StandaloneApp> startApp (const juce::String& commandLine, std::vector<juce::String>& lines)
    {
        auto app = makeApp();
        app->tellOnStandardError = [&lines] (const juce::String& line) { lines.push_back (line); };
        app->initialise (commandLine);
        return app;
    }

    /** An application started on the project, once the project is open (with a window), whose
        end past a job left behind only sets `processEnded` (the test process goes on). */
    std::unique_ptr<StandaloneApp> startAppOn (const juce::File& project, std::vector<juce::String>& lines, bool& processEnded)
    {
        quits = 0;
        auto app = startApp ("\"" + project.getFullPathName() + "\"", lines);
        app->endProcessWithJobsLeft = [&processEnded] { processEnded = true; };
        if (auto* editor = editorOf (*app))
        {
            EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << editor->statusText;
        }
        return app;
    }

    /** Opens the project as the system asks (an open-document request), past the question before
        the open project goes. */
    ::testing::AssertionResult openFromOutside (StandaloneApp& app, Editor& editor, const juce::File& project)
    {
        app.anotherInstanceStarted ("\"" + project.getFullPathName() + "\"");
        if (! pumpMessagesUntil ([&] { return editor.confirmDialog != nullptr; }, 10000))
            return ::testing::AssertionFailure() << "no question before the open";
        click (app, editor.confirmDialog->getPrimaryButton());
        return ::testing::AssertionSuccess();
    }

    /** The main window's editor, with its alerts and choosers answered by the test; null without a
        display (the test is then skipped). */
    Editor* editorOf (StandaloneApp& app)
    {
        auto* editor = app.getActiveEditor();
        if (editor != nullptr)
        {
            editor->importAlertLauncher = [this] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& message) {
                alerts.add (title + "/" + message);
            };
            editor->projectChooserLauncher = [this] (const juce::String&, const juce::File&, int, std::function<void (const juce::File&)> onChosen) {
                ++chooserCalls;
                onChosen (chooserAnswer);
            };
        }
        return editor;
    }

    /** A click at the centre of a component of the main window, through the window's peer. */
    void click (StandaloneApp& app, juce::Component& component)
    {
        ASSERT_NE (app.getMainWindow()->getPeer(), nullptr);
        zorvi::test::clickThroughPeer (*app.getMainWindow(), component, eventTime);
    }

    /** A project of a 2 x 3 matrix saved in the sandbox under the name. */
    juce::File makeProject (const juce::String& name)
    {
        const auto project = sandbox.root().getChildFile (name);
        ZorviQuendalAudioProcessor maker;
        maker.setMatrixDimensions (2, 3);
        juce::String error;
        EXPECT_TRUE (maker.saveProjectFile (project, juce::XmlElement ("EDITOR"), error)) << error;
        return project;
    }

    /** A change that counts as unsaved work. */
    static void changeTheWork (ZorviQuendalAudioProcessor& processor) { processor.setMatrixDimensions (3, 4); }

    zorvi::test::ScopedSettingsSandbox sandbox;
    juce::StringArray alerts;
    int quits = 0;
    int chooserCalls = 0;
    juce::File chooserAnswer;
    juce::int64 eventTime = juce::Time::currentTimeMillis();
};

#define SKIP_WITHOUT_WINDOW(editor, app)                      \
    if ((editor) == nullptr)                                  \
    {                                                         \
        (app)->shutdown();                                    \
        GTEST_SKIP() << "no display: no window and no editor"; \
    }
} // namespace

//==============================================================================
// Command line

// Catches the scan-worker switch matched inside another argument (a project path holding the
// words) and missed as a separate argument.
TEST (ScanWorkerSwitch, IsRecognisedOnlyAsAWholeArgument)
{
    struct Case { const char* commandLine; bool expected; };
    const Case cases[] = {
        { "--zorvi-vst3-scan-worker", true },
        { "  --zorvi-vst3-scan-worker  ", true },
        { "-psn_0 --zorvi-vst3-scan-worker extra", true },
        { "x--zorvi-vst3-scan-worker", false },
        { "--zorvi-vst3-scan-worker2", false },
        { "---zorvi-vst3-scan-worker", false },
        { "\"/music/--zorvi-vst3-scan-worker project.zorvi\"", false },
        { "/music/--zorvi-vst3-scan-worker/a.zorvi", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isScanWorkerCommandLine (c.commandLine), c.expected) << c.commandLine;
}

// Catches a project path with spaces or a capitalised extension not recognised, and folders,
// missing files or other files taken as projects.
TEST (CommandLineProject, TakesOnlyAnExistingZorviFile)
{
    zorvi::test::ScopedTemporaryFolder temporary;
    const auto project = temporary.get().getChildFile ("My Drum Kit.ZORVI");
    ASSERT_TRUE (project.replaceWithText ("x"));
    const auto folder = temporary.get().getChildFile ("Folder.zorvi");
    ASSERT_TRUE (folder.createDirectory());
    const auto other = temporary.get().getChildFile ("notes.txt");
    ASSERT_TRUE (other.replaceWithText ("x"));

    EXPECT_EQ (getProjectFileFromCommandLine ("\"" + project.getFullPathName() + "\""), project);
    EXPECT_EQ (getProjectFileFromCommandLine ("  " + project.getFullPathName() + "  "), project);
    EXPECT_EQ (getProjectFileFromCommandLine ("\"" + folder.getFullPathName() + "\""), juce::File());
    EXPECT_EQ (getProjectFileFromCommandLine ("\"" + other.getFullPathName() + "\""), juce::File());
    EXPECT_EQ (getProjectFileFromCommandLine (temporary.get().getChildFile ("missing.zorvi").getFullPathName()), juce::File());
    EXPECT_EQ (getProjectFileFromCommandLine (""), juce::File());
}

// Catches a named pipe, or a link to one, named as the project on the command line and taken for
// one: the open waited in the system for a writer, the window stayed dimmed, and the quit waited for
// the open. Each is told as no project file, and the pipe is left as it was.
TEST (CommandLineProject, ANamedPipeIsToldAsNoProjectFile)
{
    zorvi::test::ScopedTemporaryFolder temporary;
    const auto pipe = temporary.get().getChildFile ("Kit.zorvi");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = temporary.get().getChildFile ("Link.zorvi");
    ASSERT_TRUE (pipe.createSymbolicLink (link, true));
    for (const auto& file : { pipe, link })
    {
        const auto commandLine = "\"" + file.getFullPathName() + "\"";
        EXPECT_EQ (getProjectFileFromCommandLine (commandLine), juce::File()) << file.getFileName();
        EXPECT_EQ (describeUnopenableProject (commandLine), "Not a project file: " + file.getFullPathName()) << file.getFileName();
    }
    struct stat status {};
    ASSERT_EQ (::lstat (pipe.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISFIFO (status.st_mode));
}

//==============================================================================
// Start-up and shutdown

// Catches a previous run's processor state restored at start, and window position keys lost.
TEST_F (AppFixture, StartRemovesStoredPluginStateAndKeepsTheWindowPosition)
{
    writeSettings ([] (juce::PropertySet& file) {
        file.setValue ("filterState", "c3RhbGU=");
        file.setValue ("windowX", 30);
        file.setValue ("windowY", 40);
        file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"/>");
    });

    auto app = makeApp();
    app->initialise ({});
    ASSERT_NE (app->getProcessor(), nullptr);
    EXPECT_FALSE (app->getUserSettings().containsKey ("filterState"));
    pumpMessages (50);
    EXPECT_TRUE (alerts.isEmpty()) << alerts.joinIntoString ("\n");
    const bool windowed = app->getMainWindow() != nullptr;
    app->shutdown();

    auto stored = readSettings();
    EXPECT_FALSE (stored->containsKey ("filterState"));
    EXPECT_TRUE (stored->containsKey ("windowX"));
    EXPECT_TRUE (stored->containsKey ("windowY"));
    auto setup = stored->getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "Interface");
    if (windowed)
    {
        EXPECT_EQ (setup->getStringAttribute ("audioDeviceInChans"), "1") << "the slots' inputs were not opened";
    }
}

// Catches a start that keeps the temporary files killed saves left beside the recent projects
// (each as large as its project), or that takes a user's own version of a project for one.
TEST_F (AppFixture, StartRemovesWhatKilledSavesLeftBesideRecentProjects)
{
    const auto projects = sandbox.root().getChildFile ("projects");
    ASSERT_TRUE (projects.createDirectory());
    juce::StringArray recent;
    ASSERT_TRUE (zorvi::project::rememberProject (recent, projects.getChildFile ("song.zorvi"), zorvi::project::getRecentProjectsFile()));
    const auto leftover = projects.getChildFile (".song.zorvi.00000000deadbeef.partial");
    const auto version = projects.getChildFile ("song_temp1.zorvi");
    // Made a moment ago by a save of another copy of the program that has not locked it yet.
    const auto justMade = projects.getChildFile (".song.zorvi.0000000000000001.partial");
    ASSERT_TRUE (leftover.replaceWithText ("partial"));
    ASSERT_TRUE (zorvi::test::makeOld (leftover));
    ASSERT_TRUE (version.replaceWithText ("a version"));
    ASSERT_TRUE (justMade.replaceWithText ("partial"));

    auto app = makeApp();
    app->initialise ({});
    // The clean-up runs on threads of its own, which the start does not wait for.
    ASSERT_TRUE (pumpMessagesUntil ([] { return zorvi::ui::countOutsidePathWorkRunning() == 0; }, 20000));
    EXPECT_FALSE (leftover.exists());
    EXPECT_EQ (version.loadFileAsString(), "a version");
    EXPECT_TRUE (justMade.existsAsFile());
    app->shutdown();
}

// Catches a hostile application settings file, or a hostile audio setup stored in a good one, that
// ends the program at its start (a parser recursing once per level): every malformed-tag family at
// 100,000 levels, in the file and as the stored setup. The program starts and quits, and leaves a
// file that reads again.
TEST_F (AppFixture, AHostileSettingsFileOrStoredSetupDoesNotEndTheStart)
{
    const juce::String setup ("<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"></DEVICESETUP>");
    writeSettings ([&] (juce::PropertySet& file) {
        file.setValue ("windowX", 30);
        file.setValue ("audioSetup", setup);
    });
    const auto settingsFile = getApplicationSettingsFile();
    const auto written = settingsFile.loadFileAsString();

    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        for (const bool inTheStoredSetup : { false, true })
        {
            settingsFile.deleteFile();
            if (inTheStoredSetup)
            {
                // Longer than any setup the program stores: written as another program would.
                zorvi::ui::SettingsFile file (settingsFile, getApplicationSettingsOptions());
                file.setValue ("audioSetup", zorvi::test::withHostileMarkup (setup, family));
                ASSERT_TRUE (file.save());
            }
            else
                settingsFile.replaceWithText (zorvi::test::withHostileMarkup (written, family));

            auto app = makeApp();
            app->initialise ({});
            EXPECT_NE (app->getProcessor(), nullptr) << family.name;
            editorOf (*app); // the file kept aside is told to the test, not in a window of its own
            pumpMessages (20);
            app->shutdown();
            EXPECT_TRUE (zorvi::ui::SettingsFile (settingsFile, getApplicationSettingsOptions()).isValidFile()) << family.name;
        }
    }
}

// Catches a stored position that is the content's but restored as the whole window's: each start
// then opens the window one title bar lower. The frame is not known before the window is first
// shown; the window manager then puts the frame where the window was asked.
TEST (StoredWindowPosition, SurvivesStoreAndRestoreWithAndWithoutAKnownFrame)
{
    const juce::BorderSize<int> frame (20, 1, 1, 1);
    const juce::Point<int> stored (449, 200);

    const auto asked = contentPositionForStoredWindow (stored, std::nullopt);
    EXPECT_EQ (asked, stored);
    const auto shownContent = asked + juce::Point<int> (frame.getLeft(), frame.getTop()); // the window manager's placing
    EXPECT_EQ (storedWindowPosition (shownContent, frame), stored);

    EXPECT_EQ (contentPositionForStoredWindow (stored, frame), juce::Point<int> (450, 220));
    EXPECT_EQ (storedWindowPosition ({ 450, 220 }, frame), stored);

    // No window manager: no frame, the content is the window.
    EXPECT_EQ (storedWindowPosition (stored, std::nullopt), stored);
    EXPECT_EQ (storedWindowPosition (stored, juce::BorderSize<int>()), stored);
}

// Catches a whole-window place taken from a position the window system has not reported yet, or
// a report without the frame kept once the frame is known. Each row: what the window reported
// after the program asked for the content at (449, 200), and the whole window's place then.
TEST (StoredWindowPosition, FollowsOnlyWhatTheWindowSystemReports)
{
    const juce::BorderSize<int> frame (20, 1, 1, 1);
    const juce::Point<int> asked (449, 200);
    using Report = std::pair<juce::Point<int>, std::optional<juce::BorderSize<int>>>;
    const struct
    {
        const char* name;
        std::vector<Report> reports;
        juce::Point<int> whole;
    } rows[] = {
        { "nothing reported", {}, asked },
        { "the asked position, frame known", { { asked, frame } }, asked },
        { "framed at the asked place", { { { 450, 220 }, frame } }, asked },
        { "framed, the frame told later", { { { 450, 220 }, std::nullopt }, { { 450, 220 }, frame } }, asked },
        { "framed, then moved", { { { 450, 220 }, frame }, { { 301, 170 }, frame } }, { 300, 150 } },
        { "framed, then moved back to the asked position", { { { 450, 220 }, frame }, { asked, frame } }, { 448, 180 } },
        { "no window manager, moved", { { { 300, 150 }, std::nullopt } }, { 300, 150 } },
    };
    for (const auto& row : rows)
    {
        WindowPlace place;
        place.asked (asked, asked);
        for (const auto& [content, reportedFrame] : row.reports)
            place.reported (content, reportedFrame);
        EXPECT_EQ (place.whole(), row.whole) << row.name;
    }
}

// Catches the main window drifting at each start under a window manager's frame (here a fake one
// of 20 px above and 1 px around): what a quit stores is where the next start puts the window.
TEST_F (AppFixture, TheWindowOpensWhereItWasClosedUnderAFrame)
{
    const juce::BorderSize<int> frame (20, 1, 1, 1);
    const auto previousReader = windowFrameReader();
    windowFrameReader() = [frame] (const juce::Component&) { return std::optional<juce::BorderSize<int>> (frame); };
    writeSettings ([] (juce::PropertySet& file) {
        file.setValue ("windowX", 449);
        file.setValue ("windowY", 200);
        file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"/>");
    });

    for (int start = 0; start < 3; ++start)
    {
        auto app = makeApp();
        app->initialise ({});
        auto* window = app->getMainWindow();
        if (window == nullptr)
        {
            app->shutdown();
            windowFrameReader() = previousReader;
            GTEST_SKIP() << "no display";
        }
        pumpMessages (50);
        EXPECT_EQ (window->getScreenPosition(), juce::Point<int> (450, 220)) << "start " << start << ": the content sits inside the frame";
        app->shutdown();

        auto stored = readSettings();
        EXPECT_EQ (stored->getIntValue ("windowX"), 449) << "start " << start;
        EXPECT_EQ (stored->getIntValue ("windowY"), 200) << "start " << start;
    }
    windowFrameReader() = previousReader;
}

// Catches the window's place read from a position the window system has not confirmed: with the
// frame already known but the content still where it was asked (a quit soon after the start, on a
// busy machine), each start stored the window one frame higher and one border further left. A
// fake window manager (a frame of 20 px above and 1 px around, known once the window is shown,
// and the content moved inside it as the window manager reports it) runs each case over two
// starts: what the first stores is where the next one puts the window, and it stores it again.
TEST_F (AppFixture, TheWindowsPlaceIsKeptExactlyAcrossRestarts)
{
    const juce::BorderSize<int> frame (20, 1, 1, 1);
    const juce::Point<int> inside (frame.getLeft(), frame.getTop());
    const juce::Point<int> stored (449, 200), movedTo (300, 150);
    struct WindowManager
    {
        bool framesTheWindow = true; // tells the frame once the window is shown
    } manager;
    const auto previousReader = windowFrameReader();
    windowFrameReader() = [&manager, frame] (const juce::Component& window) -> std::optional<juce::BorderSize<int>> {
        if (manager.framesTheWindow && window.getPeer() != nullptr && window.isVisible())
            return frame;
        return std::nullopt;
    };
    const auto previousDisplay = zorvi::ui::displayUserAreaSource();
    zorvi::ui::displayUserAreaSource() = [] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> { return juce::Rectangle<int> (0, 0, 2560, 1440); };

    struct Row
    {
        const char* name;
        bool framesTheWindow;
        bool reportsThePlace;   // the window manager's report of where it put the content arrives before the quit
        std::function<void (StandaloneApp&, Editor&)> during;
        juce::Point<int> expected;
    };
    const auto nothing = [] (StandaloneApp&, Editor&) {};
    const std::vector<Row> rows {
        { "quit before the window system told the place", true, false, nothing, stored },
        { "placed inside its frame", true, true, nothing, stored },
        { "no window manager", false, false, nothing, stored },
        { "moved by the user", true, true,
          [&] (StandaloneApp& app, Editor&) { app.getMainWindow()->setTopLeftPosition (movedTo + inside); }, movedTo },
        { "settings opened and closed", true, true,
          [&] (StandaloneApp& app, Editor& editor) {
              click (app, editor.settingsButton);
              ASSERT_NE (editor.audioSettingsWindow, nullptr);
              click (app, editor.settingsButton);
              ASSERT_EQ (editor.audioSettingsWindow, nullptr);
          },
          stored },
        { "the reset dialog opened and cancelled", true, true,
          [&] (StandaloneApp& app, Editor& editor) {
              click (app, editor.clearButton);
              ASSERT_NE (editor.clearDialog, nullptr);
              click (app, editor.clearDialog->getTertiaryButton());
              ASSERT_TRUE (pumpMessagesUntil ([&editor] { return editor.clearDialog == nullptr; }, 5000));
          },
          stored },
        { "the UI scale menu: 150 %, then 100 %", true, false,
          [&] (StandaloneApp& app, Editor& editor) {
              for (const int choice : { 2, 1 })
              {
                  editor.uiScaleMenuLauncher = [choice] (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)> onResult) { onResult (choice); };
                  click (app, editor.uiScaleButton);
                  ASSERT_EQ (editor.getUiScaleFactor(), choice == 2 ? 1.5f : 1.0f);
              }
          },
          stored },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        writeSettings ([&] (juce::PropertySet& file) {
            file.setValue ("windowX", stored.x);
            file.setValue ("windowY", stored.y);
            file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"/>");
        });
        zorvi::ui::updateUiPreferences ([] (juce::PropertySet& file) { file.setValue ("uiScalePreset", 0); });
        auto expected = stored;
        for (int start = 0; start < 2; ++start)
        {
            SCOPED_TRACE ("start " + std::to_string (start));
            manager.framesTheWindow = row.framesTheWindow;
            auto app = makeApp();
            app->initialise ({});
            auto* window = app->getMainWindow();
            auto* editor = editorOf (*app);
            if (window == nullptr || editor == nullptr)
            {
                app->shutdown();
                windowFrameReader() = previousReader;
                zorvi::ui::displayUserAreaSource() = previousDisplay;
                GTEST_SKIP() << "no display";
            }
            // The content is asked where the whole window stood: the window manager frames it there.
            EXPECT_EQ (window->getScreenPosition(), expected);
            if (row.reportsThePlace)
                window->setTopLeftPosition (expected + inside);
            pumpMessages (20);
            if (start == 0)
                row.during (*app, *editor);
            app->shutdown();

            auto settings = readSettings();
            EXPECT_EQ (juce::Point<int> (settings->getIntValue ("windowX"), settings->getIntValue ("windowY")), row.expected);
            expected = row.expected;
        }
    }
    windowFrameReader() = previousReader;
    zorvi::ui::displayUserAreaSource() = previousDisplay;
}

// Catches the adjusted setup of a failed start replacing the user's stored one when they quit
// without choosing another device, and the failure shown with the wrong words.
TEST_F (AppFixture, FailedStartLeavesTheStoredSetupAsItWasOnQuit)
{
    const juce::String original = "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Old DAC\" audioDeviceBufferSize=\"128\"/>";
    writeSettings ([&] (juce::PropertySet& file) { file.setValue ("audioSetup", original); });
    const auto storedBefore = readSettings()->getValue ("audioSetup");

    auto app = makeApp();
    app->initialise ({});
    auto* processor = app->getProcessor();
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (app->getPluginHolder()->deviceManager.getCurrentAudioDevice(), nullptr);

    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! alerts.isEmpty(); }, 2000));
    EXPECT_EQ (alerts[0], "Audio interface unavailable/The selected input and output cannot run at the interface rate (96000.0 Hz). "
                          "Choose a compatible output device.\nOpen Settings to select an audio device.");

    EXPECT_EQ (processor->getCaptureSlotInfo (0).inputChannel, 0);
    EXPECT_EQ (processor->getCaptureSlotInfo (0).name, "SLOT1");
    for (int input = 0; input < 32; ++input)
        EXPECT_EQ (processor->inputChannelMap[(size_t) input].load(), -1);

    app->shutdown();
    EXPECT_EQ (readSettings()->getValue ("audioSetup"), storedBefore);
}


// Catches the shell's alerts, shown with no window to centre on, placed off the display at 200 %
// ("Audio interface unavailable" at start-up with only its top-left quarter on a 2560 x 1600
// display, OK off it) or at 100 % in a window at 200 %. Started as a user starts it, without an
// audio device, at 100 % and at 200 %: the start-up alert and "OPEN FAILED" for a path that names
// no project lie wholly on the display, at the window's scale, and OK answers a click.
TEST_F (AppFixture, TheShellsAlertsLieWhollyOnTheDisplayAtTheWindowsScale)
{
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "no display";
    // The window's scale is chosen for the display it fits on: the rule is told of a display large
    // enough for 200 %; the alerts are placed on the real one.
    const auto previousArea = zorvi::ui::displayUserAreaSource();
    zorvi::ui::displayUserAreaSource() = [] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> { return juce::Rectangle<int> (0, 0, 2560, 1600); };
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE ("preset " + juce::String (preset));
        zorvi::ui::updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });
        writeSettings ([] (juce::PropertySet& file) {
            file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"\" audioOutputDeviceName=\"\"/>");
        });
        auto app = std::make_unique<StandaloneApp>();
        app->prepareDeviceManager = [] (juce::AudioDeviceManager& manager) { manager.addAudioDeviceType (std::make_unique<FakeAudioDeviceType>()); };
        app->stopDispatchLoop = [this] { ++quits; };
        app->initialise ({});
        auto* editor = app->getActiveEditor();
        SKIP_WITHOUT_WINDOW (editor, app);
        const float scale = preset == 2 ? 2.0f : 1.0f;
        ASSERT_FLOAT_EQ (editor->getUiScaleFactor(), scale);

        for (const auto& [title, raise] : { std::pair<juce::String, std::function<void()>> { "Audio interface unavailable", [] {} },
                                            { "OPEN FAILED", [&app] { app->anotherInstanceStarted ("/nowhere/zq-missing.zorvi"); } } })
        {
            SCOPED_TRACE (title);
            raise();
            zorvi::ui::ScaledAlertWindow* alert = nullptr;
            ASSERT_TRUE (pumpMessagesUntil ([&alert] { return (alert = zorvi::ui::testing::findAlertWindow()) != nullptr; }, 5000)) << "no alert";
            EXPECT_EQ (alert->getName(), title);
            EXPECT_FLOAT_EQ (alert->getDesktopScaleFactor(), scale * juce::Desktop::getInstance().getGlobalScaleFactor());
            auto* peer = alert->getPeer();
            ASSERT_NE (peer, nullptr);
            EXPECT_TRUE (display->userArea.contains (peer->getBounds())) << peer->getBounds().toString() << " on " << display->userArea.toString();
            auto* ok = zorvi::ui::testing::findTextButton (*alert, "OK");
            ASSERT_NE (ok, nullptr);
            EXPECT_TRUE (display->userArea.contains (ok->getScreenBounds())) << ok->getScreenBounds().toString();
            zorvi::ui::testing::clickThroughPeer (*ok, eventTime);
            EXPECT_TRUE (pumpMessagesUntil ([] { return zorvi::ui::testing::findAlertWindow() == nullptr; }, 5000)) << "OK did not answer a click";
        }
        app->shutdown();
    }
    zorvi::ui::displayUserAreaSource() = previousArea;
}

// Catches a device chosen after a failed start being thrown away at quit.
TEST_F (AppFixture, DeviceChosenAfterAFailedStartIsKept)
{
    writeSettings ([] (juce::PropertySet& file) {
        file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Old DAC\"/>");
    });
    auto app = makeApp();
    app->initialise ({});
    auto& manager = app->getPluginHolder()->deviceManager;
    manager.setCurrentAudioDeviceType ("Fake", true);
    auto setup = manager.getAudioDeviceSetup();
    setup.inputDeviceName = "Interface";
    setup.outputDeviceName = "Interface";
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");
    app->shutdown();

    auto stored = readSettings()->getXmlValue ("audioSetup");
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getStringAttribute ("audioOutputDeviceName"), "Interface");
}

// Catches a scan worker that builds a window, a processor or a device, or never runs its work.
TEST_F (AppFixture, ScanWorkerSwitchRunsOnlyTheWorker)
{
    int workerRuns = 0;
    auto previous = scanWorkerEntry();
    scanWorkerEntry() = [&workerRuns] { ++workerRuns; };

    auto app = makeApp();
    app->initialise ("--zorvi-vst3-scan-worker");
    EXPECT_TRUE (app->isScanWorkerMode());
    EXPECT_EQ (app->getPluginHolder(), nullptr);
    EXPECT_EQ (app->getMainWindow(), nullptr);
    pumpMessagesUntil ([&] { return workerRuns > 0; }, 1000);
    EXPECT_EQ (workerRuns, 1);
    app->shutdown();
    EXPECT_FALSE (getApplicationSettingsFile().existsAsFile());
    scanWorkerEntry() = previous;
}

// Catches a project named on the command line (quoted, with spaces, capital extension) that is
// never opened, a path that names no project passed over in silence, and a named pipe in a
// project's place that holds the open: each bad path is told and the open project stays.
TEST_F (AppFixture, ProjectOnTheCommandLineIsOpenedAndABadPathReported)
{
    const auto project = makeProject ("Snare Session.ZORVI");
    ASSERT_TRUE (project.existsAsFile());
    auto app = makeApp();
    app->initialise ("\"" + project.getFullPathName() + "\"");
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 10000)) << editor->statusText;
    EXPECT_EQ (app->getProcessor()->currentProjectFile.get(), project);
    EXPECT_EQ (app->getProcessor()->rows.load(), 3);
    EXPECT_EQ (editor->presetButton.getButtonText(), juce::String::fromUTF8 ("Snare Session \xe2\x96\xbe"));

    struct Case { juce::String commandLine, alert; };
    const auto missing = sandbox.root().getChildFile ("missing.zorvi");
    const auto folder = sandbox.root().getChildFile ("Folder.zorvi");
    ASSERT_TRUE (folder.createDirectory());
    const auto notes = sandbox.root().getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("x"));
    // A named pipe in a project's place: the open waited in the system for a writer.
    const auto pipe = sandbox.root().getChildFile ("Pipe.zorvi");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const Case cases[] = {
        { "\"" + missing.getFullPathName() + "\"", "OPEN FAILED/Project file not found: " + missing.getFullPathName() },
        { folder.getFullPathName(), "OPEN FAILED/Not a project file: " + folder.getFullPathName() },
        { notes.getFullPathName(), "OPEN FAILED/Not a project file: " + notes.getFullPathName() },
        { pipe.getFullPathName(), "OPEN FAILED/Not a project file: " + pipe.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        alerts.clear();
        app->anotherInstanceStarted (c.commandLine);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return ! alerts.isEmpty(); }, 20000)) << c.commandLine << ": nothing was said";
        pumpMessages (50);
        EXPECT_EQ (alerts, juce::StringArray (c.alert)) << c.commandLine;
        EXPECT_EQ (app->getProcessor()->currentProjectFile.get(), project);
    }
    app->shutdown();
}

// Catches a project file whose name is not UTF-8 text (a Latin-1 "Caf\xe9 Kit.zorvi") named on the
// command line and reported as missing ("Project file not found" with a name the framework made of
// its bytes): the start says the name is not UTF-8, shows it as far as it reads, and opens nothing.
TEST_F (AppFixture, AProjectNameThatIsNotUtf8IsToldAsSuchAtTheStart)
{
    const auto project = makeProject ("Cafe Kit.zorvi");
    const auto folder = project.getParentDirectory().getFullPathName().toStdString();
    const auto rawName = folder + "/Caf\xe9 Kit.zorvi";
    ASSERT_EQ (::rename (project.getFullPathName().toRawUTF8(), rawName.c_str()), 0);

    // The arguments as the system hands them to main, as the framework keeps them.
    const char* arguments[] = { "ZorviQuendal", rawName.c_str(), nullptr };
    const auto* previousArguments = juce::juce_argv;
    const int previousCount = juce::juce_argc;
    juce::juce_argv = arguments;
    juce::juce_argc = 2;
    auto app = makeApp();
    app->initialise (juce::String (juce::CharPointer_UTF8 (rawName.c_str())));
    juce::juce_argv = previousArguments;
    juce::juce_argc = previousCount;
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);

    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! alerts.isEmpty(); }, 20000)) << "nothing was said";
    pumpMessages (200);
    EXPECT_EQ (alerts, juce::StringArray ("OPEN FAILED/Project file name is not UTF-8 text: " + juce::String (folder)
                                          + "/Caf? Kit.zorvi (rename the file to open it)"));
    EXPECT_EQ (app->getProcessor()->currentProjectFile.get(), juce::File());
    EXPECT_EQ (chooserCalls, 0);
    ::unlink (rawName.c_str());
    app->shutdown();

    // Every other argument, and every UTF-8 name, is taken as it is.
    const char* utf8[] = { "ZorviQuendal", "--flag", "/home/u/Caf\xc3\xa9 Kit.zorvi" };
    EXPECT_EQ (zorvi::standalone::describeArgumentsNotUtf8 (3, utf8), "");
    // Overlong forms and surrogates are not UTF-8 either; a cut sequence shows one "?" per byte.
    for (const auto* bad : { "/a/\xc0\xaf.zorvi", "/a/\xed\xa0\x80.zorvi", "/a/\xe2\x82.zorvi" })
    {
        const char* these[] = { "ZorviQuendal", bad };
        EXPECT_TRUE (zorvi::standalone::describeArgumentsNotUtf8 (2, these).startsWith ("Project file name is not UTF-8 text: /a/")) << bad;
    }
    const char* cut[] = { "ZorviQuendal", "/a/\xe2\x82.zorvi" };
    EXPECT_EQ (zorvi::standalone::describeArgumentsNotUtf8 (2, cut),
               "Project file name is not UTF-8 text: /a/??.zorvi (rename the file to open it)");
}

// Catches the open of a project named on the command line, posted at the start, reaching a later
// application when the one that was started with it ends before the open runs.
TEST_F (AppFixture, ACommandLineProjectIsOpenedOnlyByTheApplicationStartedWithIt)
{
    const auto project = makeProject ("Started With.zorvi");
    {
        auto app = makeApp();
        app->initialise ("\"" + project.getFullPathName() + "\"");
        SKIP_WITHOUT_WINDOW (editorOf (*app), app);
        app->shutdown();
    }
    auto app = makeApp();
    app->initialise ({});
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    // The earlier application's open was posted before this mark: once the mark is delivered, so
    // was the open, however late a loaded machine runs the queue.
    bool marked = false;
    juce::MessageManager::callAsync ([&marked] { marked = true; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return marked; }, 20000)) << "the posted messages were not delivered";
    pumpMessages (500);
    EXPECT_EQ (app->getProcessor()->currentProjectFile.get(), juce::File()) << "an earlier application's open reached this one";
    EXPECT_NE (editor->statusText, "PROJECT OPENED");
    EXPECT_EQ (chooserCalls, 0);
    app->shutdown();
}

// Catches a hostile project named on the command line (as the system hands over a double-clicked
// file) that ends the program on the open's worker thread, or changes the project already open:
// every malformed-tag family at 100,000 levels inside project.xml.
TEST_F (AppFixture, AHostileProjectOnTheCommandLineIsRefusedAndTheOpenOneStays)
{
    const auto project = makeProject ("Kick.zorvi");
    ASSERT_TRUE (project.existsAsFile());
    const zorvi::project::Directory unpacked;
    zorvi::project::readZip (project, unpacked.getFolder(), false, {});
    const auto document = unpacked.getFolder().getChildFile ("project.xml");
    const auto text = document.loadFileAsString();

    auto app = makeApp();
    app->initialise ("\"" + project.getFullPathName() + "\"");
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 10000)) << editor->statusText;
    auto* processor = app->getProcessor();
    const auto state = processor->createStateXml()->toString();

    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        const auto hostile = sandbox.root().getChildFile ("Hostile Session.zorvi");
        document.replaceWithText (zorvi::test::withHostileMarkup (text, family));
        hostile.deleteFile();
        zorvi::project::writeZip (unpacked.getFolder(), hostile);

        alerts.clear();
        app->anotherInstanceStarted ("\"" + hostile.getFullPathName() + "\"");
        // A project is open: the user is asked before it is replaced (once the file was looked at
        // off the window's thread).
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->confirmDialog != nullptr; }, 20000)) << family.name;
        ASSERT_EQ (editor->confirmDialog->getPrimaryButton().getButtonText(), "OPEN");
        click (*app, editor->confirmDialog->getPrimaryButton());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! alerts.isEmpty(); }, 20000)) << family.name << ": " << editor->statusText;
        EXPECT_EQ (alerts, juce::StringArray ("OPEN FAILED/Hostile Session.zorvi was saved by another version of Zorvi Quendal, "
                                              "or it is not a Zorvi Quendal project."))
            << family.name;
        EXPECT_EQ (processor->currentProjectFile.get(), project) << family.name;
        EXPECT_EQ (processor->createStateXml()->toString(), state) << family.name;
        EXPECT_EQ (processor->rows.load(), 3) << family.name;
    }

    // The user's next step: a change, then Save writes the open project over its own file, and that
    // file opens again with the change.
    changeTheWork (*processor);
    editor->saveProject (false, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT SAVED"; }, 20000)) << editor->statusText;
    EXPECT_EQ (chooserCalls, 0) << "a titled project saves where it came from";
    ZorviQuendalAudioProcessor reader;
    juce::String error;
    ASSERT_TRUE (reader.openProjectFile (project, error, {})) << error;
    EXPECT_EQ (reader.rows.load(), 4);
    EXPECT_EQ (reader.columns.load(), 3);
    app->shutdown();
}

//==============================================================================
// Files of its own that it cannot read

// Catches a file of the program's own that its reader refuses being written over at the start, at a
// project's open or at a preset's save, every value in it lost without a word, and a named pipe in a
// file's place that the start waits on for ever. For each file and each refused form (another root
// among them: a recent list of another root was written over) and a pipe: the program starts,
// opens a project from the command line and stores a preset typed into its name dialog; the
// original bytes (or the pipe) survive under the kept name and the window told the user once which
// file it was and where its copy is. The next start has the new values and says nothing.
TEST_F (AppFixture, AnUnreadableFileOfItsOwnIsKeptAndTheUserTold)
{
    // The settings are saved a while after a change, and each case waits for that save.
    const zorvi::test::ScopedBound soonerSave (zorvi::standalone::applicationSettingsSaveDelay(), 300);
    const auto project = makeProject ("Kick Session.zorvi");
    ASSERT_TRUE (project.existsAsFile());
    const auto seed = [this] {
        for (const auto* folder : { "config", "data" })
        {
            sandbox.root().getChildFile (folder).deleteRecursively();
            sandbox.root().getChildFile (folder).createDirectory();
        }
        writeSettings ([] (juce::PropertySet& file) {
            file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"/>");
        });
        zorvi::ui::updateUiPreferences ([] (juce::PropertySet& file) { file.setValue ("lastImportFolder", "/kits"); });
        juce::StringArray recent;
        zorvi::project::rememberProject (recent, juce::File ("/projects/Old Session.zorvi"), zorvi::project::getRecentProjectsFile());
        std::vector<zorvi::project::UserPreset> presets;
        presets.push_back ({ "Old", std::make_unique<juce::XmlElement> ("ZORVI_QUENDAL_STATE"), nullptr });
        zorvi::project::saveUserPresets (presets, zorvi::project::getUserPresetsFile());
    };
    const std::pair<const char*, juce::File (*)()> files[] = {
        { "the application settings", &getApplicationSettingsFile },
        { "the UI settings", &zorvi::ui::getUiPreferencesFile },
        { "the recent list", &zorvi::project::getRecentProjectsFile },
        { "the presets", &zorvi::project::getUserPresetsFile },
    };

    // Every refused form of the file's bytes, and a named pipe in the file's place (opened for
    // reading, it waited for a writer for ever: the program hung at start with no window).
    const auto& byteForms = zorvi::test::refusedFileForms();
    for (const auto& [fileName, fileOf] : files)
    {
        for (size_t formIndex = 0; formIndex <= byteForms.size(); ++formIndex)
        {
            const bool pipe = formIndex == byteForms.size();
            const auto what = juce::String (fileName) + ", " + (pipe ? "a named pipe" : byteForms[formIndex].name);
            seed();
            const auto file = fileOf();
            juce::MemoryBlock written;
            ASSERT_TRUE (file.loadFileAsData (written)) << what;
            juce::MemoryBlock refused;
            if (pipe)
            {
                ASSERT_TRUE (file.deleteFile()) << what;
                ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0) << what;
            }
            else
            {
                refused = byteForms[formIndex].from (written);
                ASSERT_TRUE (file.replaceWithData (refused.getData(), refused.getSize())) << what;
            }
            const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable");
            const auto told = "UNREADABLE FILE KEPT/Cannot read " + file.getFileName() + ". It was kept as " + kept.getFullPathName()
                            + "; a new file takes its place.";
            alerts.clear();

            auto app = makeApp();
            app->initialise ("\"" + project.getFullPathName() + "\"");
            auto* editor = editorOf (*app);
            SKIP_WITHOUT_WINDOW (editor, app);
            ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << what << ": " << editor->statusText;

            // SAVE PRESET AS from the menu: the name typed into the dialog, then Return.
            editor->showSavePresetAsDialog();
            ASSERT_NE (editor->textInputDialog, nullptr) << what;
            auto* peer = app->getMainWindow()->getPeer();
            for (const auto character : juce::String ("Kit"))
                peer->handleKeyPress (juce::KeyPress ((int) character, {}, character));
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
            ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PRESET SAVED"; }, 10000)) << what << ": " << editor->statusText;

            // The settings are saved a few seconds after a change: waited for here.
            ASSERT_TRUE (pumpMessagesUntil ([&] { return alerts.contains (told); }, 30000)) << what << ": " << alerts.joinIntoString ("\n");
            if (pipe)
            {
                struct stat keptStatus {};
                ASSERT_EQ (::lstat (kept.getFullPathName().toRawUTF8(), &keptStatus), 0) << what;
                EXPECT_TRUE (S_ISFIFO (keptStatus.st_mode)) << what << ": the pipe itself";
            }
            else
            {
                juce::MemoryBlock keptBytes;
                EXPECT_TRUE (kept.loadFileAsData (keptBytes)) << what;
                EXPECT_TRUE (keptBytes == refused) << what << ": the original bytes";
            }
            pumpMessages (50);
            EXPECT_EQ (alerts, juce::StringArray (told)) << what << ": told once, nothing else";
            app->shutdown();

            // The user's next step: the program starts again with what was stored, and says nothing.
            alerts.clear();
            auto again = makeApp();
            again->initialise ({});
            auto* next = editorOf (*again);
            ASSERT_NE (next, nullptr) << what;
            pumpMessages (100);
            EXPECT_TRUE (alerts.isEmpty()) << what << ": " << alerts.joinIntoString ("\n");
            ASSERT_FALSE (next->userPresets.empty()) << what;
            EXPECT_EQ (next->userPresets.back().name, "Kit") << what;
            ASSERT_FALSE (next->recentProjects.isEmpty()) << what;
            EXPECT_EQ (next->recentProjects[0], project.getFullPathName()) << what;
            again->shutdown();
            EXPECT_TRUE (zorvi::ui::SettingsFile (getApplicationSettingsFile(), getApplicationSettingsOptions()).isValidFile()) << what;
            EXPECT_TRUE (zorvi::ui::SettingsFile (zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesOptions()).isValidFile()) << what;
            EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".unreadable-2").exists()) << what;
        }
    }
}

// Catches a settings file of many entries that held the start (30,000 extra entries in the UI
// settings: the window came after 45 s, and the project menu then did not open), or whose entries
// past what the program keeps are kept and written back, or dropped without a word. For the UI
// settings and the application settings: the program starts with the values it keeps (one written
// after the 30,000 entries among them), the user is told in the window that the file was kept aside
// as partly read once it is first written, the new file holds the program's values and the other
// writers' keys it keeps, the project menu opens, and the next start says nothing.
TEST_F (AppFixture, ASettingsFileOfManyEntriesStartsWithWhatItKeeps)
{
    struct ManyEntries
    {
        const char* name;
        juce::File file;
        juce::PropertiesFile::Options options;
        int maximumOtherKeys;
        /** Entries before the extras and after them (the program's own). */
        juce::String first, last;
        /** Whether the window uses the value written after the extras. */
        std::function<bool (StandaloneApp&)> usesTheLastValue;
        /** A change of the user's that writes the file (the UI settings are written by the start). */
        std::function<void (StandaloneApp&)> change;
    };
    const ManyEntries files[] = {
        { "the UI settings", zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesOptions(),
          zorvi::ui::getUiPreferencesRules().maximumOtherKeys, "<VALUE name=\"exportNamingTemplate\" val=\"{instrument}_{rr:02}\"/>",
          "<VALUE name=\"lastImportFolder\" val=\"/kits\"/>",
          [] (StandaloneApp&) {
              return zorvi::ui::loadSavedExportNamingTemplate() == "{instrument}_{rr:02}"
                  && zorvi::ui::SettingsFile (zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesOptions()).getValue ("lastImportFolder") == "/kits";
          },
          {} },
        { "the application settings", getApplicationSettingsFile(), getApplicationSettingsOptions(),
          getApplicationSettingsRules().maximumOtherKeys, "<VALUE name=\"shouldMuteInput\" val=\"0\"/>",
          "<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" "
          "audioOutputDeviceName=\"Interface\" audioDeviceBufferSize=\"512\"/></VALUE>",
          [] (StandaloneApp& app) { return app.getPluginHolder()->deviceManager.getAudioDeviceSetup().bufferSize == 512; },
          [] (StandaloneApp& app) { app.getUserSettings().setValue ("followInterfaceSampleRate", false); } },
    };
    constexpr int extraEntries = 30000;

    for (const auto& entry : files)
    {
        sandbox.root().getChildFile ("config").deleteRecursively();
        ASSERT_TRUE (entry.file.getParentDirectory().createDirectory()) << entry.name;
        {
            juce::MemoryOutputStream text;
            text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PROPERTIES>\r\n  " << entry.first << "\r\n";
            for (int i = 0; i < extraEntries; ++i)
                text << "  <VALUE name=\"extra" << i << "\" val=\"" << i << "\"/>\r\n";
            text << "  " << entry.last << "\r\n</PROPERTIES>\r\n";
            ASSERT_TRUE (entry.file.replaceWithText (text.toString())) << entry.name;
        }
        const auto original = entry.file.loadFileAsString();
        const auto kept = entry.file.getSiblingFile (entry.file.getFileName() + ".unreadable");
        const auto told = "UNREADABLE FILE KEPT/Cannot read all of " + entry.file.getFileName() + ". It was kept as " + kept.getFullPathName()
                        + "; a new file takes its place with what could be read.";

        alerts.clear();
        auto app = makeApp();
        app->initialise ({});
        auto* editor = editorOf (*app);
        SKIP_WITHOUT_WINDOW (editor, app);
        EXPECT_TRUE (entry.usesTheLastValue (*app)) << entry.name;
        if (entry.change)
            entry.change (*app);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return alerts.contains (told); }, 20000)) << entry.name << ": " << alerts.joinIntoString ("\n");
        EXPECT_EQ (kept.loadFileAsString(), original) << entry.name;

        zorvi::ui::SettingsFile written (entry.file, entry.options);
        EXPECT_TRUE (written.isValidFile()) << entry.name;
        int others = 0;
        for (const auto& key : written.getAllProperties().getAllKeys())
            others += key.startsWith ("extra") ? 1 : 0;
        EXPECT_EQ (others, entry.maximumOtherKeys) << entry.name;

        // The user's next step: the project menu.
        zorvi::test::CapturedMenu menu;
        editor->presetMenuLauncher = menu.launcher();
        click (*app, editor->presetButton);
        EXPECT_EQ (menu.menuCalls, 1) << entry.name;
        EXPECT_NE (menu.findItem (zorvi::ui::defaultPresetId), nullptr) << entry.name;
        menu.pick (0);
        pumpMessages (20);
        EXPECT_EQ (alerts, juce::StringArray (told)) << entry.name << ": told once, nothing else: " << alerts.joinIntoString ("\n");
        app->shutdown();
        app.reset();

        alerts.clear();
        auto again = makeApp();
        again->initialise ({});
        ASSERT_NE (editorOf (*again), nullptr) << entry.name;
        EXPECT_TRUE (entry.usesTheLastValue (*again)) << entry.name;
        pumpMessages (100);
        EXPECT_TRUE (alerts.isEmpty()) << entry.name << ": " << alerts.joinIntoString ("\n");
        again->shutdown();
    }
}

// Catches a presets file with one preset past the bounds of a preset (a million elements inside its
// state: the start was held for seconds, and the preset written back whole at the next store) that
// holds the window, costs the presets beside it, or is written over at the next store without a
// word. The file (4 MB) is read while the window runs: presets stored before the read is done are
// stored once it is, in order, beside the file's; the others are applied from the menu; the next store keeps
// the file's original bytes aside and tells the user once; the next start reads every preset kept
// and says nothing.
TEST_F (AppFixture, APresetsFileWithAPresetPastItsBoundsStartsWithTheOthers)
{
    const auto file = zorvi::project::getUserPresetsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto preset = [] (const juce::String& name, int columns, const juce::String& inside) {
        return "<PRESET name=\"" + name + "\"><ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"" + juce::String (columns)
             + "\">" + inside + "</ZORVI_QUENDAL_STATE></PRESET>\r\n";
    };
    const auto original = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ZORVI_USER_PRESETS>\r\n" + preset ("Kick", 3, {})
                        + preset ("Huge", 7, juce::String::repeatedString ("<a/>", 1000000)) + preset ("Snare", 6, {})
                        + "</ZORVI_USER_PRESETS>\r\n";
    ASSERT_TRUE (file.replaceWithText (original));
    ASSERT_GT (file.getSize(), zorvi::project::maxPresetsFileBytesReadAtOnce);
    const auto kept = file.getSiblingFile ("UserPresets.xml.unreadable");
    const auto told = "UNREADABLE FILE KEPT/Cannot read all of " + file.getFileName() + ". It was kept as " + kept.getFullPathName()
                    + "; a new file takes its place with what could be read.";
    const auto namesOf = [] (const std::vector<zorvi::project::UserPreset>& presets) {
        juce::StringArray names;
        for (const auto& p : presets)
            names.add (p.name);
        return names;
    };

    alerts.clear();
    auto app = makeApp();
    app->initialise ({});
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    // The window is there before the file is read (its read reaches the window through a message).
    ASSERT_NE (editor->userPresetsLoader, nullptr);
    EXPECT_TRUE (editor->userPresets.empty());
    app->getProcessor()->setMatrixDimensions (4, 4);
    editor->storeUserPresetNamed ("Early");
    editor->storeUserPresetNamed ("Soon after");
    EXPECT_TRUE (editor->userPresets.empty()) << "stored once the file is read, not over it";

    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->userPresetsLoader->isDone(); }, 60000));
    EXPECT_EQ (namesOf (editor->userPresets), juce::StringArray ({ "Kick", "Snare", "Early", "Soon after" }));
    EXPECT_EQ (editor->statusText, "PRESET SAVED");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return alerts.contains (told); }, 20000)) << alerts.joinIntoString ("\n");
    EXPECT_TRUE (kept.loadFileAsString() == original) << "the original bytes, the preset left out among them";

    // The user's next step: the menu shows the presets read, and one of them applies.
    zorvi::test::CapturedMenu menu;
    editor->presetMenuLauncher = menu.launcher();
    click (*app, editor->presetButton);
    ASSERT_EQ (menu.menuCalls, 1);
    ASSERT_NE (menu.findItem (zorvi::ui::firstUserPresetId + 1), nullptr);
    EXPECT_EQ (menu.findItem (zorvi::ui::firstUserPresetId + 1)->text, "Snare");
    EXPECT_NE (menu.findItem (zorvi::ui::firstUserPresetId + 3), nullptr);
    EXPECT_EQ (menu.findItem (zorvi::ui::firstUserPresetId + 4), nullptr);
    menu.pick (zorvi::ui::firstUserPresetId + 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PRESET LOADED"; }, 10000)) << editor->statusText;
    EXPECT_EQ (app->getProcessor()->columns.load(), 6);
    EXPECT_EQ (editor->currentPresetName, "Snare");

    // ... and another store writes over the new file alone, nothing else kept aside.
    editor->storeUserPresetNamed ("Kit");
    EXPECT_EQ (editor->statusText, "PRESET SAVED");
    pumpMessages (50);
    EXPECT_EQ (alerts, juce::StringArray (told)) << "told once, nothing else";
    EXPECT_FALSE (file.getSiblingFile ("UserPresets.xml.unreadable-2").exists());
    app->shutdown();
    app.reset();

    alerts.clear();
    auto again = makeApp();
    again->initialise ({});
    auto* next = editorOf (*again);
    ASSERT_NE (next, nullptr);
    EXPECT_EQ (namesOf (next->userPresets), juce::StringArray ({ "Kick", "Snare", "Early", "Soon after", "Kit" }));
    pumpMessages (100);
    EXPECT_TRUE (alerts.isEmpty()) << alerts.joinIntoString ("\n");
    again->shutdown();
}

// Catches a settings file kept aside without the user hearing of it: replaced by unreadable bytes
// while the program runs, it is kept at the next delayed save and told in the window; replaced again
// and kept at the quit (the window moved, so its position is written), it was told only on standard
// error and never again. Now the next start tells it once, with where the copy is.
TEST_F (AppFixture, AFileKeptWhileRunningIsToldInTheWindowAndOneKeptAtTheQuitAtTheNextStart)
{
    writeSettings ([] (juce::PropertySet& file) {
        file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"/>");
    });
    const auto file = getApplicationSettingsFile();
    const auto toldFor = [&file] (const juce::File& kept) {
        return "UNREADABLE FILE KEPT/Cannot read " + file.getFileName() + ". It was kept as " + kept.getFullPathName()
             + "; a new file takes its place.";
    };
    const auto first = file.getSiblingFile (file.getFileName() + ".unreadable");
    const auto second = file.getSiblingFile (file.getFileName() + ".unreadable-2");

    auto app = makeApp();
    app->initialise ({});
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    pumpMessages (50);
    alerts.clear();

    // While the window is open: the file replaced, then a setting changed.
    ASSERT_TRUE (file.replaceWithText ("damaged while running"));
    app->getUserSettings().setValue ("followInterfaceSampleRate", false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return alerts.contains (toldFor (first)); }, 30000)) << alerts.joinIntoString ("\n");
    EXPECT_EQ (first.loadFileAsString(), "damaged while running");

    // At the quit: replaced again, the window moved, the program quits.
    ASSERT_TRUE (file.replaceWithText ("damaged before the quit"));
    app->getMainWindow()->setTopLeftPosition (app->getMainWindow()->getX() + 40, app->getMainWindow()->getY() + 30);
    alerts.clear();
    app->shutdown();
    app.reset();
    EXPECT_EQ (second.loadFileAsString(), "damaged before the quit") << "kept at the quit";
    EXPECT_TRUE (alerts.isEmpty()) << alerts.joinIntoString ("\n");

    // The next start tells it, once.
    auto next = makeApp();
    next->initialise ({});
    ASSERT_NE (editorOf (*next), nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return alerts.contains (toldFor (second)); }, 20000)) << alerts.joinIntoString ("\n");
    pumpMessages (50);
    EXPECT_EQ (alerts, juce::StringArray (toldFor (second)));
    next->shutdown();
    next.reset();

    alerts.clear();
    auto third = makeApp();
    third->initialise ({});
    ASSERT_NE (editorOf (*third), nullptr);
    pumpMessages (100);
    EXPECT_TRUE (alerts.isEmpty()) << alerts.joinIntoString ("\n");
    third->shutdown();
}

//==============================================================================
// Quitting

// Catches a quit that discards unsaved work without asking, a question that is not asked again
// after CANCEL, a second question while one is shown, or DON'T SAVE that does not quit.
TEST_F (AppFixture, QuitAsksTheEditorAboutUnsavedWork)
{
    auto app = makeApp();
    app->initialise ({});
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    changeTheWork (*app->getProcessor());
    ASSERT_TRUE (editor->hasUnsavedProjectChanges());

    app->systemRequestedQuit();
    ASSERT_NE (editor->confirmDialog, nullptr);
    auto* question = editor->confirmDialog.get();
    EXPECT_EQ (question->getTitle(), "UNSAVED PROJECT");
    EXPECT_EQ (question->getMessage(), "Save changes before leaving this project?");
    EXPECT_EQ (question->getPrimaryButton().getButtonText(), "SAVE");
    EXPECT_EQ (question->getSecondaryButton().getButtonText(), "DON'T SAVE");
    EXPECT_EQ (question->getTertiaryButton().getButtonText(), "CANCEL");

    app->systemRequestedQuit();
    EXPECT_EQ (editor->confirmDialog.get(), question) << "a second question replaced the first";

    click (*app, question->getTertiaryButton());
    EXPECT_EQ (editor->confirmDialog, nullptr);
    EXPECT_EQ (quits, 0);

    app->systemRequestedQuit();
    ASSERT_NE (editor->confirmDialog, nullptr) << "not asked again after CANCEL";
    click (*app, editor->confirmDialog->getSecondaryButton());
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (chooserCalls, 0);
    app->shutdown();
}

// Catches SAVE in the quit question that quits although the save was abandoned, or that does not
// quit after the save.
TEST_F (AppFixture, QuitWithSaveQuitsOnlyAfterTheSave)
{
    auto app = makeApp();
    app->initialise ({});
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    changeTheWork (*app->getProcessor());

    app->systemRequestedQuit();
    ASSERT_NE (editor->confirmDialog, nullptr);
    click (*app, editor->confirmDialog->getPrimaryButton());
    // The chooser opens once its start folder has been looked at off the window's thread.
    zorvi::test::pumpMessagesUntil ([this] { return chooserCalls > 0; }, 20000);
    EXPECT_EQ (chooserCalls, 1) << "an untitled project asks where to save";
    EXPECT_EQ (quits, 0) << "the chooser was dismissed";

    chooserAnswer = sandbox.root().getChildFile ("Quit Save");
    app->systemRequestedQuit();
    ASSERT_NE (editor->confirmDialog, nullptr);
    click (*app, editor->confirmDialog->getPrimaryButton());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return quits == 1; }, 10000)) << editor->statusText;
    EXPECT_EQ (editor->statusText, "PROJECT SAVED");
    EXPECT_TRUE (sandbox.root().getChildFile ("Quit Save.zorvi").existsAsFile());
    app->shutdown();
}

// Catches a quit that asks while a save runs, or while a recording is still taking its hit, instead
// of dropping the request or waiting for the recording to end.
TEST_F (AppFixture, QuitWaitsForARecordingAndIsDroppedDuringASave)
{
    auto app = makeApp();
    app->initialise ({});
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    auto& processor = *app->getProcessor();
    changeTheWork (processor);

    // A save whose job is held until the test lets it run.
    editor->processingWorkerLauncher = [] (std::function<void()> work) { return std::async (std::launch::deferred, std::move (work)); };
    chooserAnswer = sandbox.root().getChildFile ("Held.zorvi");
    editor->saveProject (true, nullptr);
    // The chooser's start and the chosen target are looked at off the window's thread first.
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([editor] { return editor->projectSaving; }, 20000));
    app->systemRequestedQuit();
    pumpMessages (30);
    EXPECT_EQ (editor->confirmDialog, nullptr);
    EXPECT_EQ (quits, 0);
    editor->processingFuture.wait();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! editor->projectSaving; }, 10000));
    EXPECT_EQ (editor->statusText, "PROJECT SAVED");

    // Recording: the question follows once listening has ended.
    processor.setMatrixDimensions (5, 5);
    ASSERT_TRUE (editor->hasUnsavedProjectChanges());
    processor.listening = true;
    app->systemRequestedQuit();
    EXPECT_EQ (editor->statusText, juce::String::fromUTF8 ("PROJECT ACTION PENDING \xe2\x80\x94 FINISHING CURRENT OPERATION"));
    EXPECT_TRUE (editor->pauseRequested);
    pumpMessages (50);
    EXPECT_EQ (editor->confirmDialog, nullptr);
    processor.listening = false;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->confirmDialog != nullptr; }, 5000));
    click (*app, editor->confirmDialog->getSecondaryButton());
    EXPECT_EQ (quits, 1);
    app->shutdown();
}

// Catches a quit that leaves an open modal component behind or never completes: the component
// is dismissed and the quit retried 100 ms later.
TEST_F (AppFixture, OpenModalComponentIsDismissedAndQuitRetried)
{
    auto app = makeApp();
    app->initialise ({});
    juce::Component modal;
    modal.enterModalState (false);
    ASSERT_TRUE (modal.isCurrentlyModal());

    app->systemRequestedQuit();
    EXPECT_EQ (quits, 0);
    EXPECT_FALSE (modal.isCurrentlyModal());
    EXPECT_TRUE (pumpMessagesUntil ([this] { return quits == 1; }, 2000));
    app->shutdown();
}

// Catches a quit that asks when there is nothing unsaved.
TEST_F (AppFixture, QuitWithoutUnsavedWorkQuitsAtOnce)
{
    auto app = makeApp();
    app->initialise ({});
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    app->systemRequestedQuit();
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (editor->confirmDialog, nullptr);
    app->shutdown();
}

// Catches a quit signal (SIGTERM at logout, SIGHUP) that waits for a question nobody is there to
// answer, that leaves an open dialog in the way, that loses the unsaved work of a project that has
// a file, or that waits for ever on a save that cannot begin: the program ends without a question,
// a titled project's work saved to its file first, an untitled one's let go; a second signal, or
// the limit, ends a wait.
TEST_F (AppFixture, AQuitSignalEndsWithoutAQuestionAndKeepsATitledProjectsWork)
{
    // The signal's wait limit, which a later application outlives below: a quarter of it.
    const zorvi::test::ScopedBound shorterSignalWait (ApplicationQuit::signalSaveWaitLimit(), ApplicationQuit::signalSaveWaitLimitMs / 4);
    // Untitled, with unsaved work and a modal dialog open: the dialog goes, nothing is asked.
    {
        auto app = makeApp();
        app->initialise ({});
        auto* editor = editorOf (*app);
        SKIP_WITHOUT_WINDOW (editor, app);
        changeTheWork (*app->getProcessor());
        juce::Component modal;
        modal.enterModalState (false);
        app->handleQuitSignal (SIGTERM);
        EXPECT_EQ (quits, 1);
        EXPECT_FALSE (modal.isCurrentlyModal());
        EXPECT_EQ (editor->confirmDialog, nullptr);
        EXPECT_EQ (chooserCalls, 0);
        app->shutdown();
    }

    // Titled, with unsaved work: saved to its file, then the program ends.
    const auto project = makeProject ("Titled.zorvi");
    const auto startWithTheProject = [&] {
        quits = 0;
        auto app = makeApp();
        app->initialise ("\"" + project.getFullPathName() + "\"");
        auto* editor = editorOf (*app);
        EXPECT_NE (editor, nullptr);
        EXPECT_TRUE (editor != nullptr && pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 20000));
        return std::make_pair (std::move (app), editor);
    };
    const auto earlierLimitPassed = std::make_shared<bool> (false);
    {
        auto [app, editor] = startWithTheProject();
        ASSERT_NE (editor, nullptr);
        changeTheWork (*app->getProcessor());
        ASSERT_TRUE (editor->hasUnsavedProjectChanges());
        app->handleQuitSignal (SIGHUP);
        // Comes due with the signal's wait limit, which this application outlives.
        juce::Timer::callAfterDelay (ApplicationQuit::signalSaveWaitLimit().load(), [earlierLimitPassed] { *earlierLimitPassed = true; });
        EXPECT_EQ (editor->confirmDialog, nullptr);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return quits == 1; }, 20000)) << editor->statusText;
        EXPECT_FALSE (editor->hasUnsavedProjectChanges()) << "the work was not saved";
        app->shutdown();
    }
    {
        ZorviQuendalAudioProcessor reader;
        juce::String error;
        ASSERT_TRUE (reader.openProjectFile (project, error, {})) << error;
        EXPECT_EQ (reader.columns.load(), 3);
        EXPECT_EQ (reader.rows.load(), 4);
    }
    // The signalled application's wait limit is still pending: it never ends the next one.
    {
        auto [app, editor] = startWithTheProject();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return *earlierLimitPassed; }, 30000)) << "the earlier wait never came due";
        EXPECT_EQ (quits, 0) << "an earlier application's wait ended this one";
        app->shutdown();
    }

    // A save of the user's that runs when the signal comes is waited for; a second signal leaves
    // it behind at once (the file it would write is not made) and keeps the work in the data
    // folder, which the next start offers.
    for (const bool secondSignal : { false, true })
    {
        SCOPED_TRACE (secondSignal ? "a second signal" : "one signal");
        auto [app, editor] = startWithTheProject();
        ASSERT_NE (editor, nullptr);
        std::vector<juce::String> lines;
        app->tellOnStandardError = [&lines] (const juce::String& line) { lines.push_back (line); };
        // The save left behind never runs here (its worker is deferred): the end keeps the processor.
        bool processEnded = false;
        app->endProcessWithJobsLeft = [&processEnded] { processEnded = true; };
        app->getProcessor()->setMatrixDimensions (4, 2);
        ASSERT_TRUE (editor->hasUnsavedProjectChanges());
        editor->processingWorkerLauncher = [] (std::function<void()> work) { return std::async (std::launch::deferred, std::move (work)); };
        const auto held = sandbox.root().getChildFile (secondSignal ? "Held 2.zorvi" : "Held 1.zorvi");
        chooserAnswer = held;
        editor->saveProject (true, nullptr);
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([editor] { return editor->projectSaving; }, 20000));
        app->handleQuitSignal (SIGTERM);
        if (secondSignal)
        {
            app->handleQuitSignal (SIGTERM);
            ASSERT_FALSE (lines.empty());
            EXPECT_EQ (lines[0], "Zorvi Quendal: SIGTERM: the save that was running was given up when the signal came again: it is left "
                                 "behind, and the file it was writing stays as it was");
            // The keep in the data folder (its worker deferred too, run here).
            ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->projectSaving; }, 20000));
            editor->processingFuture.wait();
            ASSERT_TRUE (pumpMessagesUntil ([&] { return quits == 1; }, 30000)) << editor->statusText;
            ASSERT_EQ (lines.size(), 2u);
            const juce::String keptPrefix ("Zorvi Quendal: SIGTERM: the unsaved changes of " + project.getFullPathName() + " were kept in ");
            ASSERT_TRUE (lines[1].startsWith (keptPrefix)) << lines[1];
            const juce::File kept (lines[1].fromFirstOccurrenceOf (keptPrefix, false, false));
            ZorviQuendalAudioProcessor reader;
            juce::String error;
            ASSERT_TRUE (reader.openProjectFile (kept, error, {})) << error;
            EXPECT_EQ (reader.columns.load(), 4);
            EXPECT_FALSE (held.exists()) << "the save left behind wrote its file";
            const auto offered = zorvi::project::readRecordedKeptProjects();
            EXPECT_TRUE (std::find (offered.begin(), offered.end(), kept) != offered.end());
            app->shutdown();
            EXPECT_TRUE (processEnded) << "the save left behind may touch the processor";
            continue;
        }
        pumpMessages (50);
        EXPECT_EQ (quits, 0) << "the program ended while the save ran";
        editor->processingFuture.wait();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return quits == 1; }, 30000)) << editor->statusText;
        EXPECT_EQ (editor->statusText, "PROJECT SAVED");
        EXPECT_FALSE (editor->hasUnsavedProjectChanges());
        ZorviQuendalAudioProcessor reader;
        juce::String error;
        ASSERT_TRUE (reader.openProjectFile (held, error, {})) << error;
        EXPECT_EQ (reader.columns.load(), 4);
        pumpMessages (50);
        EXPECT_EQ (quits, 1) << "ended twice";
        app->shutdown();
    }
}

namespace
{
/** The work of a project file as the tests change it: its matrix size. */
std::pair<int, int> matrixOf (const juce::File& project)
{
    ZorviQuendalAudioProcessor reader;
    juce::String error;
    if (! reader.openProjectFile (project, error, {}))
        return { -1, -1 };
    return { reader.columns.load(), reader.rows.load() };
}

/** A job of the editor's that runs until it is cancelled. */
void startCancellableJob (Editor& editor)
{
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    editor.startProcessingOperation (
        "WORKING",
        [cancel] (const Editor::ProcessingProgress&, juce::String&) {
            while (! cancel->load())
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            return false;
        },
        [] (bool, const juce::String&) {}, false, cancel);
}
} // namespace

// Catches a quit signal (SIGTERM at logout, SIGHUP) that loses the unsaved work of a titled
// project because something was open or running when it came (with the SAVE PRESET name page open
// the program ended after 3.4 s without the save and without a word), or that leaves an untitled
// project's recorded takes behind: for every state the window can be in, a real signal to the
// running application saves the work, keeps the takes in the data folder, or says on standard
// error what was not kept; and the program ends once, with no question left open.
TEST_F (AppFixture, AQuitSignalKeepsTheWorkWhateverTheWindowShows)
{
    enum class Outcome
    {
        saved,       // the titled project's change is in its file
        kept,        // the untitled takes are in a new file of the data folder
        told,        // standard error says what was not kept
        nothing      // nothing was unsaved: the program ends, nothing said
    };
    using Step = std::function<void (StandaloneApp&, Editor&, ZorviQuendalAudioProcessor&)>;
    struct Row
    {
        const char* state;
        bool titled = true;
        // Entered after the work was changed (changeTheWork), unless the row says otherwise.
        Step enter;
        // Called once the signal was taken while the row's state still holds (the program must
        // not have ended yet); it lets the state end.
        Step release = {};
        Outcome outcome = Outcome::saved;
        int signalNumber = SIGTERM;
        bool changeTheWork = true;
        // For a saved outcome: what the file must hold (default: the matrix changeTheWork made).
        std::function<void (ZorviQuendalAudioProcessor& reopened)> verify = {};
    };
    const auto heldJobs = [] (Editor& e) {
        e.processingWorkerLauncher = [] (std::function<void()> work) { return std::async (std::launch::deferred, std::move (work)); };
    };
    const auto ownLauncher = std::make_shared<Editor::ProcessingWorkerLauncher>();
    const auto threeTakes = [] (auto&, auto&, auto& p) {
        for (int take = 0; take < 3; ++take)
            ASSERT_TRUE (zorvi::test::fileTake (p, 0.5f, 256, 48000.0));
    };
    const std::vector<Row> rows {
        { "idle", true, [] (auto&, auto&, auto&) {} },
        { "idle, SIGHUP", true, [] (auto&, auto&, auto&) {}, {}, Outcome::saved, SIGHUP },
        { "the SAVE PRESET name page", true, [] (auto&, auto& e, auto&) {
              e.showSavePresetAsDialog();
              ASSERT_NE (e.textInputDialog, nullptr);
          } },
        { "the UNSAVED PROJECT question of a quit", true, [] (auto& a, auto& e, auto&) {
              a.systemRequestedQuit();
              ASSERT_NE (e.confirmDialog, nullptr);
          } },
        { "the REPLACE PROJECT question of a Save As", true, [this] (auto&, auto& e, auto&) {
              chooserAnswer = makeProject ("Existing.zorvi");
              e.saveProject (true, nullptr);
              ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&e] { return e.replaceProjectDialog != nullptr; }, 20000));
          } },
        { "the settings window", true, [] (auto&, auto& e, auto&) {
              e.showStandaloneAudioSettings();
              ASSERT_NE (e.audioSettingsWindow, nullptr);
          } },
        { "INSTR's setup panel", true, [] (auto&, auto& e, auto&) {
              e.showVirtualInstrumentSetup();
              ASSERT_NE (e.virtualInstrumentSetup, nullptr);
          } },
        { "the project menu", true, [] (auto&, auto& e, auto&) {
              e.presetMenuLauncher = nullptr;
              e.showPresetMenu();
              ASSERT_TRUE (pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 10000));
          } },
        { "a modal component of the framework", true, [] (auto&, auto&, auto&) {
              auto* modal = new juce::Component ("modal");
              modal->enterModalState (false, nullptr, true);
          } },
        { "listening", true, [] (auto&, auto&, auto& p) { p.listening = true; },
          // The pause was asked for; the device's thread (this fixture's runs no callback) stops.
          [] (auto&, auto& e, auto& p) {
              EXPECT_TRUE (e.pauseRequested) << "listening was not asked to pause";
              p.listening = false;
          } },
        { "a take being captured", true, [] (auto&, auto&, auto& p) { p.capturing = true; }, [] (auto&, auto&, auto& p) { p.capturing = false; } },
        { "instrument sampling on its overlay", true, [] (auto&, auto& e, auto&) { e.virtualSamplingOverlayActive = true; } },
        { "a paused batch", true, [] (auto&, auto& e, auto&) {
              e.batchSession.active = true;
              e.batchSession.paused = true;
          } },
        { "a job that can be cancelled", true, [] (auto&, auto& e, auto&) {
              startCancellableJob (e);
              ASSERT_TRUE (e.processingActive);
          } },
        { "an open waiting for a job", true, [this] (auto&, auto& e, auto&) {
              startCancellableJob (e);
              e.openProject (makeProject ("Other.zorvi"));
              // The file is looked at off the window's thread first.
              ASSERT_TRUE (pumpMessagesUntil ([&e] { return e.pendingProjectAction != nullptr; }, 20000));
          } },
        { "a save of the user's running", true, [heldJobs, ownLauncher] (auto&, auto& e, auto& p) {
              *ownLauncher = e.processingWorkerLauncher;
              heldJobs (e);
              e.saveProject (false, nullptr);
              // The project's file is looked at first, off the window's thread.
              ASSERT_TRUE (pumpMessagesUntil ([&e] { return e.projectSaving; }, 20000));
              changeTheWork (p); // made while the save runs: saved after it, by the quit's own save
          },
          [ownLauncher] (auto&, auto& e, auto&) {
              e.processingWorkerLauncher = *ownLauncher; // the quit's save runs as the program's do
              e.processingFuture.wait();
          },
          Outcome::saved, SIGTERM, false },
        { "a slot's name being typed, nothing else changed", true, [] (auto&, auto& e, auto&) {
              e.beginSlotNameEdit (0);
              ASSERT_NE (e.slotNameEditor.get(), nullptr);
              e.slotNameEditor.get()->setText ("Kick In", juce::dontSendNotification);
          },
          {}, Outcome::saved, SIGTERM, false, [] (auto& reopened) { EXPECT_EQ (reopened.getCaptureSlotInfo (0).name, "Kick In"); } },
        { "untitled, recorded takes", false, threeTakes, {}, Outcome::kept, SIGTERM, false },
        { "untitled, recorded takes, the SAVE PRESET name page", false, [threeTakes] (auto& a, auto& e, auto& p) {
              threeTakes (a, e, p);
              e.showSavePresetAsDialog();
          }, {}, Outcome::kept, SIGTERM, false },
        { "untitled, settings changed only", false, [] (auto&, auto&, auto&) {}, {}, Outcome::told },
        { "nothing unsaved", true, [] (auto&, auto&, auto&) {}, {}, Outcome::nothing, SIGTERM, false },
    };

    int n = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.state);
        const auto project = makeProject ("Signalled " + juce::String (n++) + ".zorvi");
        const auto matrixBefore = matrixOf (project);
        quits = 0;
        std::vector<juce::String> lines;
        auto app = startApp (row.titled ? "\"" + project.getFullPathName() + "\"" : juce::String(), lines);
        auto* editor = editorOf (*app);
        SKIP_WITHOUT_WINDOW (editor, app);
        if (row.titled)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 20000));
        }
        auto& processor = *app->getProcessor();
        const auto dataFilesListedBefore = zorvi::project::getProgramDataFolder().findChildFiles (juce::File::findFiles, false, "*.zorvi");
        const auto dataFilesBefore = dataFilesListedBefore.size();
        if (row.changeTheWork)
            changeTheWork (processor);
        row.enter (*app, *editor, processor);
        // A question shown before the signal may stay (nobody answers it); none is added.
        const auto* questionBefore = editor->confirmDialog.get();

        ASSERT_TRUE (app->isWatchingQuitSignal (row.signalNumber));
        ::kill (::getpid(), row.signalNumber);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return app->hasQuitSignal(); }, 10000)) << "the signal did not reach the application";
        if (row.release)
        {
            pumpMessages (30);
            EXPECT_EQ (quits, 0) << "the program ended before what runs had ended";
            row.release (*app, *editor, processor);
        }
        ASSERT_TRUE (pumpMessagesUntil ([&] { return quits > 0; }, 60000)) << editor->statusText;
        pumpMessages (50);
        EXPECT_EQ (quits, 1) << "ended twice";
        EXPECT_EQ (editor->confirmDialog.get(), questionBefore) << "a question was asked";

        const auto signalName = juce::String (row.signalNumber == SIGHUP ? "SIGHUP" : "SIGTERM");
        const auto dataFiles = zorvi::project::getProgramDataFolder().findChildFiles (juce::File::findFiles, false, "*.zorvi");
        switch (row.outcome)
        {
            case Outcome::saved:
                if (row.verify)
                {
                    ZorviQuendalAudioProcessor reopened;
                    juce::String error;
                    ASSERT_TRUE (reopened.openProjectFile (project, error, {})) << error;
                    row.verify (reopened);
                }
                else
                {
                    EXPECT_EQ (matrixOf (project), std::make_pair (3, 4)) << "the change is not in the project's file";
                }
                EXPECT_TRUE (lines.empty()) << lines.front();
                EXPECT_EQ (dataFiles.size(), dataFilesBefore);
                break;
            case Outcome::kept:
            {
                ASSERT_EQ (dataFiles.size(), dataFilesBefore + 1) << "the takes were not kept";
                // The file this quit added (two quits within one second give the second a numbered name,
                // and file times here have whole seconds, so the newest by time cannot tell them apart).
                juce::File kept;
                for (const auto& file : dataFiles)
                    if (file.getFileName().startsWith ("Untitled takes ") && ! dataFilesListedBefore.contains (file))
                        kept = file;
                ZorviQuendalAudioProcessor reader;
                juce::String error;
                ASSERT_TRUE (reader.openProjectFile (kept, error, {})) << error;
                EXPECT_EQ (reader.hasRecordedSamples(), true);
                EXPECT_EQ (lines, std::vector<juce::String> { "Zorvi Quendal: " + signalName + ": the recorded takes of the untitled project were kept in "
                                                              + kept.getFullPathName() });
                break;
            }
            case Outcome::told:
                EXPECT_EQ (lines, std::vector<juce::String> { "Zorvi Quendal: " + signalName + ": the unsaved changes of the untitled project are not kept" });
                EXPECT_EQ (dataFiles.size(), dataFilesBefore);
                break;
            case Outcome::nothing:
                EXPECT_TRUE (lines.empty()) << lines.front();
                EXPECT_EQ (matrixOf (project), matrixBefore);
                break;
        }
        if (editor->processingFuture.valid())
            editor->processingFuture.wait();
        app->shutdown();
        app.reset();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (20);
    }
}

// Catches SIGTERM and SIGHUP sent together (a logout sends both) read as a request made twice, which
// ended the program at once without the save; and a signal asked again, or a wait for something
// that never ends, that ends the program without saying what was not kept.
TEST_F (AppFixture, QuitSignalsTogetherAreOneRequestAndAnEndWithoutTheSaveIsTold)
{
    // A take that never ends is waited for up to the signal's wait limit: a quarter of it.
    const zorvi::test::ScopedBound shorterSignalWait (ApplicationQuit::signalSaveWaitLimit(), ApplicationQuit::signalSaveWaitLimitMs / 4);
    struct Row
    {
        const char* name;
        std::vector<int> signalsAtOnce;
        bool releaseAfter;            // the take ends; else it never does
        const char* toldEnd;          // "" when the work is saved
    };
    const std::vector<Row> rows {
        { "SIGTERM and SIGHUP together", { SIGTERM, SIGHUP }, true, "" },
        { "SIGHUP and SIGTERM together", { SIGHUP, SIGTERM }, true, "" },
        { "SIGTERM asked again", { SIGTERM }, false, " (asked again before it could be saved)" },
        { "SIGTERM, then the wait's limit", { SIGTERM }, false, " (a recording did not end in time)" },
    };
    int n = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto project = makeProject ("Together " + juce::String (n++) + ".zorvi");
        quits = 0;
        std::vector<juce::String> lines;
        auto app = startApp ("\"" + project.getFullPathName() + "\"", lines);
        auto* editor = editorOf (*app);
        SKIP_WITHOUT_WINDOW (editor, app);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 20000));
        auto& processor = *app->getProcessor();
        processor.setMatrixDimensions (6, 2);
        processor.capturing = true; // a take that holds the save back
        for (const int signalNumber : row.signalsAtOnce)
        {
            ASSERT_TRUE (app->isWatchingQuitSignal (signalNumber));
            ::kill (::getpid(), signalNumber);
        }
        ASSERT_TRUE (pumpMessagesUntil ([&] { return app->hasQuitSignal(); }, 10000));
        if (juce::String (row.name).contains ("asked again"))
        {
            pumpMessages (30);
            EXPECT_EQ (quits, 0);
            ::kill (::getpid(), SIGTERM);
        }
        if (row.releaseAfter)
        {
            pumpMessages (50);
            EXPECT_EQ (quits, 0) << "the second signal was read as asked again";
            processor.capturing = false;
        }
        ASSERT_TRUE (pumpMessagesUntil ([&] { return quits > 0; }, StandaloneApp::signalSaveWaitLimitMs + 30000));
        processor.capturing = false;
        if (juce::String (row.toldEnd).isEmpty())
        {
            EXPECT_EQ (matrixOf (project), std::make_pair (6, 2));
            EXPECT_TRUE (lines.empty()) << lines.front();
        }
        else
        {
            EXPECT_NE (matrixOf (project), std::make_pair (6, 2));
            EXPECT_EQ (lines, std::vector<juce::String> { "Zorvi Quendal: SIGTERM: the unsaved changes of " + project.getFullPathName() + " are not kept"
                                                          + row.toldEnd });
        }
        pumpMessages (50);
        EXPECT_EQ (quits, 1);
        app->shutdown();
    }
}


// Catches a SIGTERM lost while the window's thread waits on something outside the program (it
// waited in the system on a stopped drive: nothing was said, and the session's kill lost the
// work). With the real application and a real signal, the window's thread held: the watchdog says
// so on standard error within its bound, the program neither ends nor saves meanwhile; once the
// thread answers, the quit saves the titled project's change and ends the loop. Held again, a
// second SIGTERM ends the program (the test's stand-in for the process's end records it).
TEST_F (AppFixture, AQuitSignalTheHeldWindowCannotTakeIsToldAndSavesOnceItAnswers)
{
    const auto project = makeProject ("Held.zorvi");
    for (const bool askedAgain : { false, true })
    {
        SCOPED_TRACE (askedAgain ? "a second SIGTERM while held" : "one SIGTERM");
        quits = 0;
        auto app = makeApp();
        zorvi::test::WatchdogRecord record;
        app->quitSignalWatchdogBoundMs = 300;
        app->quitSignalWatchdogActions = record.actions();
        std::vector<juce::String> lines;
        app->tellOnStandardError = [&lines] (const juce::String& line) { lines.push_back (line); };
        app->initialise ("\"" + project.getFullPathName() + "\"");
        auto* editor = editorOf (*app);
        SKIP_WITHOUT_WINDOW (editor, app);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << editor->statusText;
        ASSERT_TRUE (app->isWatchingQuitSignal (SIGTERM));
        changeTheWork (*app->getProcessor());

        ASSERT_EQ (::kill (::getpid(), SIGTERM), 0);
        ASSERT_TRUE (record.holdUntilLines (1)) << "the held window's signal was never told";
        EXPECT_EQ (record.told(), juce::StringArray (zorvi::standalone::QuitSignalWatchdog::describeHeld ("Zorvi Quendal", SIGTERM, 300)));
        EXPECT_EQ (quits, 0);
        if (askedAgain)
        {
            ASSERT_EQ (::kill (::getpid(), SIGTERM), 0);
            ASSERT_TRUE (record.holdUntilEnded()) << "asked again while held, the program did not end";
            EXPECT_EQ (record.ended(), std::vector<int> ({ SIGTERM }));
            EXPECT_EQ (record.told()[1], zorvi::standalone::QuitSignalWatchdog::describeEnded ("Zorvi Quendal", SIGTERM));
        }
        else
        {
            // The thread answers: the quit runs as a signal's quit does.
            ASSERT_TRUE (pumpMessagesUntil ([&] { return quits == 1; }, 20000)) << editor->statusText;
            EXPECT_FALSE (editor->hasUnsavedProjectChanges()) << "the work was not saved";
            EXPECT_TRUE (lines.empty()) << lines.front();
            ZorviQuendalAudioProcessor reader;
            juce::String error;
            ASSERT_TRUE (reader.openProjectFile (project, error, {})) << error;
            EXPECT_EQ (reader.columns.load(), 3);
            EXPECT_EQ (reader.rows.load(), 4);
            // Once the loop is asked to stop, a signal waits unread by design: never told.
            ASSERT_EQ (::kill (::getpid(), SIGTERM), 0);
            EXPECT_EQ (record.holdFor (900).size(), 1);
        }
        pumpMessages (50);
        app->shutdown();
        EXPECT_TRUE (record.ended().size() == (askedAgain ? 1u : 0u));
    }
}
// Catches the takes of a copy of the program lost at a logout because another copy, ended by the
// same signal in the same second, kept its takes under the same name first (the move that refuses a
// taken name refused, and the takes went): the name is given up for the next free one, and both
// files stay.
TEST_F (AppFixture, TakesKeptWhileAnotherCopyKeepsItsOwnAreKeptToo)
{
    std::vector<juce::String> lines;
    auto app = startApp ({}, lines);
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    ASSERT_TRUE (zorvi::test::fileTake (*app->getProcessor(), 0.5f, 128, 48000.0));

    // The other copy's file appears under the first name this one's save moves its archive to.
    juce::File theirs;
    zorvi::project::NoReplaceCalls calls;
    calls.renameNoReplace = [&theirs] (const char* from, const char* to) {
        const juce::File target (juce::String::fromUTF8 (to));
        if (theirs == juce::File() && target.getFileName().startsWith ("Untitled takes "))
        {
            theirs = target;
            theirs.replaceWithText ("the other copy's takes");
        }
        return ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    };
    zorvi::project::ScopedNoReplaceCallsOverride otherCopy (calls);

    ASSERT_TRUE (app->isWatchingQuitSignal (SIGTERM));
    ::kill (::getpid(), SIGTERM);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return quits > 0; }, 60000));
    ASSERT_NE (theirs, juce::File()) << "the save never moved its archive";
    EXPECT_EQ (theirs.loadFileAsString(), "the other copy's takes");
    ASSERT_EQ (lines.size(), 1u);
    const juce::File ours (lines[0].fromFirstOccurrenceOf (" were kept in ", false, false));
    EXPECT_NE (ours, theirs);
    ZorviQuendalAudioProcessor reader;
    juce::String error;
    ASSERT_TRUE (reader.openProjectFile (ours, error, {})) << lines[0] << ": " << error;
    EXPECT_TRUE (reader.hasRecordedSamples());
    app->shutdown();
}

// Catches takes kept at a quit signal that the next start never mentions (they would sit in the
// data folder unknown), and an offer answered LATER that is never made again (the record was
// removed when it was read, before the answer): every start offers them until the user opens the
// newest (OPEN) or says not to offer them again; LATER offers them again at the next start.
TEST_F (AppFixture, TakesKeptAtASignalAreOfferedUntilOpenedOrDeclined)
{
    juce::File kept;
    {
        std::vector<juce::String> lines;
        auto app = startApp ({}, lines);
        auto* editor = editorOf (*app);
        SKIP_WITHOUT_WINDOW (editor, app);
        for (int take = 0; take < 2; ++take)
            ASSERT_TRUE (zorvi::test::fileTake (*app->getProcessor(), 0.25f, 128, 48000.0));
        ASSERT_TRUE (app->isWatchingQuitSignal (SIGHUP));
        ::kill (::getpid(), SIGHUP);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return quits > 0; }, 60000));
        ASSERT_EQ (lines.size(), 1u);
        kept = juce::File (lines[0].fromFirstOccurrenceOf (" were kept in ", false, false));
        ASSERT_TRUE (kept.existsAsFile()) << lines[0];
        EXPECT_EQ (kept.getParentDirectory(), zorvi::project::getProgramDataFolder());
        app->shutdown();
    }

    enum class Answer
    {
        later,
        dontOfferAgain,
        open,
        none
    };
    // Starts the program and answers its offer; whether it was offered.
    const auto startAndAnswer = [&] (Answer answer) {
        quits = 0;
        auto app = makeApp();
        app->initialise ({});
        auto* editor = editorOf (*app);
        EXPECT_NE (editor, nullptr);
        if (editor == nullptr)
            return false;
        if (answer == Answer::none)
        {
            pumpMessages (100);
            const bool offered = editor->keptProjectsDialog != nullptr;
            app->shutdown();
            return offered;
        }
        if (! pumpMessagesUntil ([&] { return editor->keptProjectsDialog != nullptr; }, 10000))
        {
            app->shutdown();
            return false;
        }
        auto& dialog = *editor->keptProjectsDialog;
        EXPECT_EQ (dialog.getTitle(), "TAKES KEPT");
        EXPECT_TRUE (dialog.getMessage().contains ("\n" + kept.getFileName() + "\n")) << dialog.getMessage();
        EXPECT_EQ (dialog.getPrimaryButton().getButtonText(), "OPEN");
        EXPECT_EQ (dialog.getSecondaryButton().getButtonText(), "LATER");
        EXPECT_EQ (dialog.getTertiaryButton().getButtonText(), "DON'T ASK");
        click (*app, answer == Answer::open      ? dialog.getPrimaryButton()
                     : answer == Answer::later ? dialog.getSecondaryButton()
                                                : dialog.getTertiaryButton());
        EXPECT_EQ (editor->keptProjectsDialog, nullptr);
        if (answer == Answer::open)
        {
            EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << editor->statusText;
            EXPECT_EQ (app->getProcessor()->currentProjectFile.get(), kept);
            EXPECT_TRUE (app->getProcessor()->hasRecordedSamples());
        }
        app->shutdown();
        return true;
    };

    EXPECT_TRUE (startAndAnswer (Answer::later)) << "the kept takes were not offered";
    EXPECT_TRUE (startAndAnswer (Answer::later)) << "not offered again after LATER";
    EXPECT_TRUE (startAndAnswer (Answer::dontOfferAgain));
    EXPECT_FALSE (startAndAnswer (Answer::none)) << "offered again after DON'T ASK";
    EXPECT_TRUE (kept.existsAsFile()) << "the takes went with the offer";

    // Kept again (another quit), then opened: offered no more.
    EXPECT_TRUE (zorvi::project::recordKeptProject (kept));
    EXPECT_TRUE (startAndAnswer (Answer::open));
    EXPECT_FALSE (startAndAnswer (Answer::none)) << "offered again after it was opened";
}

//==============================================================================
// The running application's holder as the device helpers see it

// Catches device helpers that act on a holder that is gone, or find none while the application
// runs, and helpers that touch a device outside the standalone application.
TEST_F (AppFixture, DeviceHelpersFindTheRunningHoldersDeviceOnlyWhileItExists)
{
    ZorviQuendalAudioProcessor plugInProcessor;
    StandaloneDeviceSync outside (plugInProcessor);
    EXPECT_EQ (outside.syncStandaloneAudioDeviceState (true), StandaloneDeviceSync::DeviceChange::none);
    EXPECT_EQ (getCurrentPluginHolder(), nullptr);

    writeSettings ([] (juce::PropertySet& file) {
        file.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"/>");
    });
    auto app = makeApp();
    app->initialise ({});
    ASSERT_NE (app->getProcessor(), nullptr);
    EXPECT_EQ (app->getProcessor()->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (getCurrentPluginHolder(), app->getPluginHolder());
    ASSERT_TRUE (getCurrentDeviceContext().has_value());
    EXPECT_EQ (&getCurrentDeviceContext()->deviceManager, &app->getPluginHolder()->deviceManager);

    // A slot moved to input 4 reaches the device through the running holder, and the change of
    // active inputs is a device change for the next sync.
    StandaloneDeviceSync sync (*app->getProcessor());
    EXPECT_EQ (sync.syncStandaloneAudioDeviceState (true), StandaloneDeviceSync::DeviceChange::none);
    app->getProcessor()->setCaptureSlotInput (0, 4, false);
    EXPECT_EQ (sync.applyCurrentSlotInputsToAudioDevice(), "");
    EXPECT_EQ (getActiveStandaloneInputChannels (app->getPluginHolder()->deviceManager).toString (2), "11111");
    EXPECT_EQ (sync.syncStandaloneAudioDeviceState (true), StandaloneDeviceSync::DeviceChange::restarted);

    app->shutdown();
    EXPECT_EQ (getCurrentPluginHolder(), nullptr);
    EXPECT_FALSE (getCurrentDeviceContext().has_value());
}

//==============================================================================
// Identity, the close button and the shutdown order

// Catches an application that refuses a second copy (a single-instance lock) or reports another
// name or version than the program's.
TEST_F (AppFixture, NameVersionAndSeveralCopies)
{
    auto app = makeApp();
    EXPECT_EQ (app->getApplicationName(), "Zorvi Quendal");
    EXPECT_EQ (app->getApplicationVersion(), "0.3.5");
    EXPECT_TRUE (app->moreThanOneInstanceAllowed());
}

// Catches a close button that closes the window (and with it the session) without the quit guard.
TEST_F (AppFixture, CloseButtonAsksToQuitThroughTheGuard)
{
    auto app = makeApp();
    app->initialise ({});
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    changeTheWork (*app->getProcessor());

    app->getMainWindow()->closeButtonPressed();
    ASSERT_NE (editor->confirmDialog, nullptr);
    EXPECT_EQ (editor->confirmDialog->getTitle(), "UNSAVED PROJECT");
    EXPECT_EQ (quits, 0);
    EXPECT_TRUE (app->getMainWindow()->isVisible()) << "the window closed itself";
    click (*app, editor->confirmDialog->getSecondaryButton());
    EXPECT_EQ (quits, 1);
    app->shutdown();
}

// Catches a start that leaves the offline bounce folders of a program that ended while it rendered
// (a whole render each), or takes one that a running program holds.
TEST_F (AppFixture, StartRemovesTheBounceFoldersNobodyHolds)
{
    const auto temporary = sandbox.root().getChildFile ("tmp");
    ASSERT_TRUE (temporary.createDirectory());
    zorvi::test::ScopedEnvironmentVariable variable ("TMPDIR", temporary.getFullPathName());
    juce::String error;
    const auto left = zorvi::project::createPrivateTemporaryFolder ("Zorvi-VE-Offline-Bounce-", error);
    const auto held = zorvi::project::createPrivateTemporaryFolder ("Zorvi-VE-Offline-Bounce-", error);
    ASSERT_GE (left.descriptor, 0) << error;
    ASSERT_GE (held.descriptor, 0) << error;
    ::close (left.descriptor);
    ASSERT_TRUE (zorvi::test::makeOld (left.entry));
    ASSERT_TRUE (zorvi::test::makeOld (held.entry));

    auto app = makeApp();
    app->initialise ({});
    EXPECT_FALSE (left.entry.exists());
    EXPECT_TRUE (held.entry.isDirectory());
    app->shutdown();
    ::close (held.descriptor);
}

// Catches a shutdown that destroys the processor without its own orderly stop first (sampling,
// instruments, the offline-bounce folder), and a second shutdown that is not harmless.
TEST_F (AppFixture, ShutdownStopsTheProcessorBeforeTheWindowGoes)
{
    auto app = makeApp();
    app->initialise ({});
    auto* processor = app->getProcessor();
    ASSERT_NE (processor, nullptr);
    const auto bounce = sandbox.root().getChildFile ("Zorvi-VE-Offline-Bounce");
    ASSERT_TRUE (bounce.createDirectory());
    ASSERT_TRUE (bounce.getChildFile ("render.wav").replaceWithText ("x"));
    processor->offlineBounceFolder = bounce;

    app->shutdown();
    EXPECT_FALSE (bounce.exists());
    EXPECT_EQ (app->getProcessor(), nullptr);
    EXPECT_EQ (app->getMainWindow(), nullptr);
    EXPECT_TRUE (getApplicationSettingsFile().existsAsFile()) << "the settings were not saved last";
}

//==============================================================================
// Jobs stuck in the system

namespace
{
/** A file system stuck in the system for the files whose paths hold a name starting with "Stuck":
    a reader that opens one, or an export that creates one, waits there, as on a hung network
    mount, until the test lets it go. */
class StuckFiles
{
public:
    StuckFiles()
    {
        holding = true;
        zorvi::audio::RegularFileStream::openedHookForTests = &hold;
        zorvi::exporting::createdFileHookForTests = &hold;
    }
    ~StuckFiles()
    {
        release();
        zorvi::audio::RegularFileStream::openedHookForTests = nullptr;
        zorvi::exporting::createdFileHookForTests = nullptr;
    }
    void release() { holding = false; }
    int readersHeld() const { return held.load(); }

private:
    static void hold (const juce::File& file)
    {
        if (! file.getFullPathName().contains ("/Stuck"))
            return;
        ++held;
        while (holding.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        --held;
    }
    static inline std::atomic<bool> holding { false };
    static inline std::atomic<int> held { 0 };
};

/** A short mono WAV file that any reader accepts. */
juce::File writeStem (const juce::File& file)
{
    zorvi::testing::WavSpec spec;
    spec.samples.assign (3200, '\0');
    zorvi::testing::writeAudioBytes (file, zorvi::testing::makeWav (spec));
    return file;
}
} // namespace

// Catches a quit held by a job stuck in the system (a read on a hung network file system): the
// editor's teardown and the quit signal's wait for an open waited for the job with no bound, and
// only SIGKILL ended the program. For an open and a stem import stuck in their read, and for each
// way the program is asked to quit (SIGTERM, SIGHUP, the close button), the quit goes on while the
// read is still stuck: the project file holds the work as it was before the job (nothing of a
// left open lands in it), the settings are written, standard error names the job left behind,
// and the process is ended without destroying what the job can still touch. Once the read comes
// back, the job changes nothing. An export stuck creating its first file is left the same way.
TEST_F (AppFixture, AJobStuckInTheSystemDoesNotHoldTheQuit)
{
    enum class Quit { sigterm, sighup, closeButton };
    struct Row
    {
        const char* name;
        const char* title;   // the job's, as standard error names it
        Quit quit;
    };
    const std::vector<Row> rows {
        { "an open, SIGTERM", "OPENING PROJECT", Quit::sigterm },
        { "a stem import, SIGHUP", "ANALYZING FILES", Quit::sighup },
        { "an export, SIGTERM", "EXPORTING AUDIO", Quit::sigterm },
        { "an open, the close button", "OPENING PROJECT", Quit::closeButton },
        { "a stem import, the close button", "ANALYZING FILES", Quit::closeButton },
    };
    // The jobs are stuck for good: the quit's wait for them to end is sat out short.
    const zorvi::test::ScopedBound leaveWait (zorvi::ui::jobLeaveWait(), 300);
    int n = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto project = makeProject ("Work " + juce::String (n) + ".zorvi");
        const auto stuckProject = makeProject ("Stuck " + juce::String (n) + ".zorvi");
        const auto stuckStem = writeStem (sandbox.root().getChildFile ("Stuck kick " + juce::String (n) + ".wav"));
        const auto stuckBytes = stuckProject.loadFileAsString();
        ++n;
        std::vector<juce::String> lines;
        bool processEnded = false;
        auto app = startAppOn (project, lines, processEnded);
        auto* editor = editorOf (*app);
        SKIP_WITHOUT_WINDOW (editor, app);
        auto* processor = app->getProcessor();

        StuckFiles stuck;
        if (juce::String (row.title) == "OPENING PROJECT")
        {
            ASSERT_TRUE (openFromOutside (*app, *editor, stuckProject));
        }
        else if (juce::String (row.title) == "ANALYZING FILES")
        {
            editor->importSelectedAudioStems ({ stuckStem }, 0);
        }
        else
        {
            for (int take = 0; take < 3; ++take)
                ASSERT_TRUE (zorvi::test::fileTake (*processor, 0.5f, 256, 48000.0));
            auto settings = editor->lastExportSettings;
            settings.activeSlots = true;
            editor->startExportJob (sandbox.root().getChildFile ("Stuck export " + juce::String (n)), settings);
        }
        ASSERT_TRUE (pumpMessagesUntil ([&] { return stuck.readersHeld() > 0; }, 20000)) << editor->statusText;
        ASSERT_TRUE (editor->processingActive);
        const auto job = editor->processingJob;
        // The signal path saves a change made meanwhile; the close button's quit has nothing
        // unsaved to ask about.
        if (row.quit != Quit::closeButton)
            processor->setMatrixDimensions (6, 2);

        if (row.quit == Quit::closeButton)
            app->getMainWindow()->closeButtonPressed();
        else
            ::kill (::getpid(), row.quit == Quit::sigterm ? SIGTERM : SIGHUP);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return quits > 0; }, StandaloneApp::signalSaveWaitLimitMs + 30000));
        app->shutdown();

        // All of it while the read is still stuck.
        EXPECT_GT (stuck.readersHeld(), 0) << "the quit waited for the job";
        EXPECT_TRUE (processEnded) << "the process was not ended past the job left behind";
        const auto signalName = row.quit == Quit::sigterm ? "SIGTERM: " : row.quit == Quit::sighup ? "SIGHUP: " : "";
        EXPECT_EQ (lines, std::vector<juce::String> { "Zorvi Quendal: " + juce::String (signalName)
                                                      + StandaloneApp::describeJobLeftBehind (row.title) });
        EXPECT_EQ (matrixOf (project), row.quit == Quit::closeButton ? std::make_pair (2, 3) : std::make_pair (6, 2))
            << "the work as it was is not what the project file holds";
        EXPECT_TRUE (readSettings()->containsKey ("windowX")) << "the settings were not written";
        EXPECT_EQ (stuckProject.loadFileAsString(), stuckBytes);

        // The read comes back: the job left behind ends without changing the processor kept for it.
        stuck.release();
        ASSERT_TRUE (job->waitForEnd (30000));
        EXPECT_EQ (processor->columns.load(), row.quit == Quit::closeButton ? 2 : 6);
        EXPECT_EQ (processor->currentProjectFile.get(), project);
        app.reset();
        pumpMessages (20);
        delete processor;
    }
}

// Catches the window's quit question about unsaved work parked behind a job stuck in the system
// for ever (the close button did nothing), and a runner left busy by a job left behind: the
// question comes once the job is left; after CANCEL the user's next open works, and the left
// job, when its read comes back, changes nothing of the project opened since.
TEST_F (AppFixture, TheQuitQuestionComesPastAStuckJobAndTheNextOpenWorks)
{
    // The job is stuck for good: the quit's wait for it to end is sat out short.
    const zorvi::test::ScopedBound leaveWait (zorvi::ui::jobLeaveWait(), 300);
    const auto project = makeProject ("Work.zorvi");
    const auto stuckProject = makeProject ("Stuck.zorvi");
    const auto next = sandbox.root().getChildFile ("Next.zorvi");
    {
        ZorviQuendalAudioProcessor maker;
        maker.setMatrixDimensions (4, 5);
        juce::String error;
        ASSERT_TRUE (maker.saveProjectFile (next, juce::XmlElement ("EDITOR"), error)) << error;
    }
    StuckFiles stuck;
    std::vector<juce::String> lines;
    bool processEnded = false;
    auto app = startAppOn (project, lines, processEnded);
    auto* editor = editorOf (*app);
    SKIP_WITHOUT_WINDOW (editor, app);
    ASSERT_TRUE (openFromOutside (*app, *editor, stuckProject));
    auto* processor = app->getProcessor();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return stuck.readersHeld() > 0; }, 20000));
    const auto job = editor->processingJob;
    processor->setMatrixDimensions (6, 2); // work the quit asks about

    app->getMainWindow()->closeButtonPressed();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->confirmDialog != nullptr; }, 30000)) << "the question never came";
    EXPECT_GT (stuck.readersHeld(), 0);
    EXPECT_FALSE (editor->processingActive);
    click (*app, editor->confirmDialog->getTertiaryButton()); // CANCEL
    EXPECT_EQ (quits, 0);

    // The next step: an open of another project, which works as ever (its question answered
    // DON'T SAVE).
    editor->openProject (next);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->confirmDialog != nullptr; }, 20000));
    click (*app, editor->confirmDialog->getSecondaryButton());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->statusText == "PROJECT OPENED" && ! editor->processingActive; }, 20000))
        << editor->statusText;
    EXPECT_EQ (processor->columns.load(), 4);
    EXPECT_EQ (processor->currentProjectFile.get(), next);

    // The left open's read comes back: it changes nothing.
    stuck.release();
    ASSERT_TRUE (job->waitForEnd (30000));
    pumpMessages (50);
    EXPECT_EQ (processor->columns.load(), 4);
    EXPECT_EQ (processor->currentProjectFile.get(), next);
    EXPECT_EQ (editor->statusText, "PROJECT OPENED");

    // Nothing left runs: the quit is the ordinary one, and standard error tells what was left.
    app->shutdown();
    EXPECT_FALSE (processEnded);
    EXPECT_EQ (lines, std::vector<juce::String> { "Zorvi Quendal: " + StandaloneApp::describeJobLeftBehind ("OPENING PROJECT") });
}
