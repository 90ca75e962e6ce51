// End to end through the main window: the application runs in this process on a JACK server of the
// test's own, and the test works its window as a user would (clicks and keys through the window's
// peer) while the project's JACK player plays synthetic hits into the first input.

#include "support/InstrumentTestSupport.h"
#include "support/JackTestSupport.h"
#include "processing/ProcessingTestSupport.h"
#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "app/StandaloneApp.h"
#include "app/ApplicationSettings.h"
#include "engine/PluginProcessor.h"
#include "ui/editor/MatrixOverlays.h"
#include "ui/editor/PluginEditor.h"
#include "ui/settings/SettingsAlerts.h"
#include "ui/project/ProjectRules.h"
#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/UiTestSupport.h"
#include "support/OtherLockHolder.h"

#include <atomic>
#include <csignal>
#include <map>
#include <unistd.h>

using namespace zorvi::test::jack;
using Editor = ZorviQuendalAudioProcessorEditor;

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
// Mouse and keys into the main window, positions in the editor's logical units.
class WindowUser
{
public:
    explicit WindowUser (Editor& e) : editor (e) {}

    void click (juce::Point<float> logical)
    {
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto position = peer->getComponent().getLocalPoint (&editor, logical * editor.getUiScaleFactor());
        time += 1000;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {}, 1.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, time + 1);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {}, 1.0f, 0.0f, time + 2);
    }

    // Two clicks within the double-click time.
    void doubleClick (juce::Point<float> logical)
    {
        time += 1000;
        for (int i = 0; i < 2; ++i)
        {
            send (logical, {});
            send (logical, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
            send (logical, {});
        }
    }

    void clickOn (juce::Component& component)
    {
        click (component.getBounds().toFloat().getCentre() / editor.getUiScaleFactor());
    }

    void key (const juce::KeyPress& key)
    {
        if (auto* peer = editor.getPeer())
            peer->handleKeyPress (key);
    }

    // A press, a drag to a second point and the release there.
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        time += 1000;
        send (from, {});
        send (from, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send ((from + to) / 2.0f, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (to, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (to, {});
    }

    // The pointer comes to rest at a point: the display's own pointer is moved there (the window
    // reads it between mouse events) and the window gets the move.
    void rest (juce::Point<float> logical)
    {
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (
            editor.localPointToGlobal (logical * editor.getUiScaleFactor()));
        time += 1000;
        send (logical, {});
    }

private:
    void send (juce::Point<float> logical, juce::ModifierKeys mods)
    {
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto position = peer->getComponent().getLocalPoint (&editor, logical * editor.getUiScaleFactor());
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods, 1.0f, 0.0f, ++time);
    }

    Editor& editor;
    juce::int64 time = juce::Time::currentTimeMillis();
};

bool waitFor (const std::function<bool()>& condition, int milliseconds)
{
    return zorvi::test::pumpMessagesUntil (condition, milliseconds);
}

// What a combo box shows: its text, or its text for no selection.
juce::String shownText (const juce::ComboBox& box)
{
    return box.getSelectedId() != 0 || box.getText().isNotEmpty() ? box.getText() : box.getTextWhenNothingSelected();
}

// The application, started in this process on the fixture's JACK server, shut down at the end.
struct RunningApplication
{
    // storeSetup false: a first start, no device ever chosen.
    explicit RunningApplication (const juce::String& commandLine = {}, bool storeSetup = true)
    {
        {
            zorvi::standalone::SharedPropertiesFile settings (zorvi::standalone::getApplicationSettingsOptions());
            if (storeSetup)
                settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
            else
                settings.removeValue ("audioSetup");
            settings.saveMerged();
        }
        app = std::make_unique<StandaloneApp>();
        app->showAlert = [this] (const juce::String& title, const juce::String& message) {
            alerts.add (title + ": " + message);
            alertKinds.push_back (zorvi::ui::AlertKind::failure); // the shell's alerts all say what failed
        };
        app->stopDispatchLoop = [this] { ++loopStops; };
        app->initialise (commandLine);
        if (app->getMainWindow() != nullptr)
            editor = dynamic_cast<Editor*> (app->getMainWindow()->getActiveEditor());
        // The window's own alerts come here too: a real alert window would take the mouse.
        if (editor != nullptr)
            editor->importAlertLauncher = [this] (zorvi::ui::AlertKind kind, const juce::String& title, const juce::String& message) {
                alerts.add (title + ": " + message);
                alertKinds.push_back (kind);
            };
        processor = app->getProcessor();
    }

    ~RunningApplication()
    {
        app->shutdown();
        zorvi::test::pumpMessages (50);
        app.reset();
    }

    std::unique_ptr<StandaloneApp> app;
    juce::StringArray alerts;
    std::vector<zorvi::ui::AlertKind> alertKinds; // the window's alerts' kinds, in their order
    int loopStops = 0;
    Editor* editor = nullptr;
    ZorviQuendalAudioProcessor* processor = nullptr;
};

} // namespace

// The main window on a JACK server of the test's own: the application started in this process, the
// test skipped where the player or a display is missing.
class MainWindowJackTest : public JackServerFixture
{
protected:
    // The hits recorded here are played by the test's player and must all arrive.
    MainWindowJackTest() { lossless = true; }

    void SetUp() override { startApplication ({}); }

    // The fixture's server, the player and a display are there, and the application runs with
    // the command line.
    void startApplication (const juce::String& commandLine)
    {
        ASSERT_NO_FATAL_FAILURE (startServerAndCheckTools());
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE (runApplication (commandLine, true));
        ASSERT_TRUE (running->alerts.isEmpty()) << running->alerts.joinIntoString ("\n");
    }

    // The fixture's server started; the test skipped where the player or a display is missing.
    void startServerAndCheckTools()
    {
        JackServerFixture::SetUp();
        if (IsSkipped())
            return;
        // As a JUCE application, JUCE installs its X error handlers before the display is opened.
        juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        const auto player = buildFolder().getChildFile ("tests/zq_jack_player");
        if (! player.existsAsFile())
            GTEST_SKIP() << "the test player is not built: " << player.getFullPathName();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display";
    }

    // The application started with the command line (storeSetup false: nothing stored, a first
    // start) and its window settled.
    void runApplication (const juce::String& commandLine, bool storeSetup)
    {
        running = std::make_unique<RunningApplication> (commandLine, storeSetup);
        ASSERT_NE (running->editor, nullptr);
        editor = running->editor;
        processor = running->processor;
        ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        zorvi::test::pumpMessages (200);
    }

    void TearDown() override
    {
        // A window a failed step left in front (an alert, a dialog) goes with its test: it would
        // take the next test's clicks.
        if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
            modal->cancelAllModalComponents();
        zorvi::test::pumpMessages (50);
        running.reset();
        JackServerFixture::TearDown();
    }

    std::unique_ptr<RunningApplication> running;
    Editor* editor = nullptr;
    ZorviQuendalAudioProcessor* processor = nullptr;

    // Once the played hits are all taken: ACCEPT & DISTRIBUTE, then the Auto Trim job it starts
    // runs to its end (the project commands wait for the window to be idle).
    void acceptTheTakes (WindowUser& user)
    {
        ASSERT_TRUE (waitFor ([this] { return editor->liveReviewButtons[0].getButtonText() == "ACCEPT & DISTRIBUTE"; }, 10000))
            << editor->liveReviewButtons[0].getButtonText();
        user.clickOn (editor->liveReviewButtons[0]);
        ASSERT_EQ (editor->statusText, "MATRIX READY");
        ASSERT_TRUE (waitFor ([this] { return ! editor->processingActive; }, 30000)) << "the Auto Trim job did not end";
        zorvi::test::pumpMessages (100);
    }
};

// Catches a broken road from the window to a recorded, reviewed and accepted matrix: LEARN, LISTEN,
// a pause after 10 hits, CONTINUE for the rest, audition of a cell, ACCEPT with its Auto Trim, and
// playback of the finished matrix in the chosen order.
TEST_F (MainWindowJackTest, RecordsReviewsAndAcceptsAMatrix)
{
    auto& processor = *this->processor;
    auto* editor = this->editor;
    ASSERT_EQ (connectionsInto (programClient()), juce::StringArray ("in_1<-system:capture_1"));

    WindowUser user (*editor);
    const auto cellCentre = [editor] (int column, int row) { return editor->getCellBounds (editor->matrixArea, column, row).getCentre(); };

    // LEARN, then wait for the floor learned on the device's audio thread.
    user.click (editor->learnButtonArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";

    // LISTEN, ten hits, Space.
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;
    const auto ten = writeHitsFile (sandbox.root().getChildFile ("ten.wav"), 10);
    ASSERT_EQ (play (ten, programPort ("in_1"), 120000), 0);
    ASSERT_TRUE (waitFor ([&processor] { return processor.filledCellCount.load() >= 10; }, 10000));
    EXPECT_EQ (processor.filledCellCount.load(), 10);
    user.key (juce::KeyPress (juce::KeyPress::spaceKey));
    ASSERT_TRUE (waitFor ([editor] { return editor->statusText == "REVIEW 10 / 25"; }, 5000)) << editor->statusText;
    EXPECT_FALSE (processor.listening.load());
    EXPECT_TRUE (editor->liveReviewButtons[0].isVisible());

    // CONTINUE and fifteen more: 25 cells filled in the order the hits came.
    user.clickOn (editor->liveReviewButtons[0]);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;
    const auto fifteen = writeHitsFile (sandbox.root().getChildFile ("fifteen.wav"), 15);
    ASSERT_EQ (play (fifteen, programPort ("in_1"), 120000), 0);
    ASSERT_TRUE (waitFor ([&processor] { return processor.filledCellCount.load() >= 25; }, 10000));
    ASSERT_TRUE (waitFor ([editor] { return editor->liveReviewButtons[0].getButtonText() == "ACCEPT & DISTRIBUTE"; }, 5000))
        << editor->liveReviewButtons[0].getButtonText();
    {
        int previous = -1;
        for (int column = 0; column < 5; ++column)
            for (int row = 0; row < 5; ++row)
            {
                const auto info = processor.getCellInfo (column, row);
                ASSERT_TRUE (info.hasSample) << column << "," << row;
                EXPECT_GT (info.captureNumber, previous) << "cell " << column << "," << row << " out of order";
                previous = info.captureNumber;
            }
    }

    // A click on a cell auditions its take.
    const auto clicked = processor.getCellInfo (2, 3);
    user.click (cellCentre (2, 3));
    EXPECT_EQ (editor->statusText, "PLAY RECORDING #" + juce::String (clicked.captureNumber));
    EXPECT_GE (processor.getPreviewVoicesSnapshot().mainPosition, 0) << "no preview voice runs";

    // ACCEPT: the matrix is ready and Auto Trim starts once. It moves the takes' starts (recorded
    // 5 ms before their hits) to their onsets, and says so once, where the user sees it.
    user.clickOn (editor->liveReviewButtons[0]);
    EXPECT_EQ (editor->statusText, "MATRIX READY");
    EXPECT_FALSE (processor.review.load());
    EXPECT_TRUE (editor->processingActive) << "the Auto Trim job did not start";
    ASSERT_TRUE (waitFor ([editor] { return ! editor->processingActive; }, 20000));
    EXPECT_NE (editor->statusText, "MATRIX READY") << "the Auto Trim job said nothing";
    zorvi::test::pumpMessages (100);
    EXPECT_TRUE (processor.canUndoAutoTrim()) << "the starts moved";
    // A take into which the loaded machine's server dropped cycles is told as missing audio, as it
    // should be; that alert is not this step's.
    juce::StringArray trimAlerts;
    for (const auto& alert : running->alerts)
        if (! alert.startsWith ("TAKE MISSING AUDIO: "))
            trimAlerts.add (alert);
    ASSERT_EQ (trimAlerts.size(), 1) << running->alerts.joinIntoString ("\n");
    EXPECT_TRUE (trimAlerts[0].startsWith ("AUTO TRIM: ")) << trimAlerts[0];
    EXPECT_TRUE (trimAlerts[0].contains (" proposed; ") && trimAlerts[0].contains ("\nAUTO TRIM: ")) << trimAlerts[0];

    // The playback-mode control, then LISTEN plays the matrix in that order.
    ASSERT_TRUE (editor->randButton.isVisible());
    user.clickOn (editor->randButton);
    EXPECT_EQ (editor->statusText, "PLAYBACK VV");
    user.clickOn (editor->listenButton);
    EXPECT_TRUE (editor->playbackRunning);
    EXPECT_EQ (editor->statusText, "PLAY V01 RR01");
}

// Catches a broken road through the second half of the main window: a 3 x 3 matrix set with the
// steppers, recorded (with the listening frame) and accepted; hover help on LISTEN; a record range
// dragged on the column ruler, its REC START marker and RECORD RANGE question; the source carousel;
// RESET's CLEAR MATRIX; the About panel opened from the logo and faded out by a press.
TEST_F (MainWindowJackTest, RangesSourcesResetAboutAndHelp)
{
    auto& processor = *this->processor;
    auto* editor = this->editor;
    WindowUser user (*editor);
    const auto pixelAt = [editor] (juce::Point<float> logical) {
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto p = logical * editor->getUiScaleFactor();
        return image.getPixelAt ((int) p.x, (int) p.y);
    };

    // VELOCITY and ROUND-ROBIN down to 3 with their "-" zones.
    for (auto* area : { &editor->velocityStepperArea, &editor->roundRobinStepperArea })
        for (int i = 0; i < 2; ++i)
            user.click ({ (float) area->getX() + 8.0f, (float) area->getCentreY() });
    ASSERT_EQ (processor.columns.load(), 3);
    ASSERT_EQ (processor.rows.load(), 3);

    // LEARN, LISTEN (the listening frame round the matrix), nine hits, ACCEPT.
    user.click (editor->learnButtonArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;
    const auto frame = pixelAt ({ (float) editor->matrixArea.getX() - 1.0f, (float) editor->matrixArea.getCentreY() });
    EXPECT_GT (frame.getRed(), 0x70) << frame.toDisplayString (true);
    EXPECT_LT (frame.getGreen(), 0x40);
    const auto nine = writeHitsFile (sandbox.root().getChildFile ("nine.wav"), 9);
    ASSERT_EQ (play (nine, programPort ("in_1"), 120000), 0);
    ASSERT_NO_FATAL_FAILURE (acceptTheTakes (user));

    // "?" on, the pointer resting on LISTEN: its sentence after the wait.
    user.clickOn (editor->helpButton);
    ASSERT_TRUE (editor->helpMode);
    user.rest (editor->listenButton.getBounds().toFloat().getCentre() / editor->getUiScaleFactor());
    zorvi::test::pumpMessages (50);
    EXPECT_TRUE (editor->hoverHelpText.isEmpty()) << "shown before its wait";
    ASSERT_TRUE (waitFor ([editor] { return editor->hoverHelpText.isNotEmpty(); }, 4000));
    EXPECT_EQ (editor->hoverHelpText, "Play the matrix using the selected RAND, VV, or RR mode.");
    user.clickOn (editor->helpButton);
    ASSERT_FALSE (editor->helpMode);

    // The column ruler's right end dragged onto the second column: REC START on V01 RR01.
    const auto geometry = zorvi::ui::makeMatrixGeometry (editor->matrixArea, 3, 3);
    const auto ruler = zorvi::ui::recordRangeRulerOrigin (editor->matrixArea);
    user.drag ({ geometry.columnLine (3) - 2.0f, ruler.y }, { geometry.columnLine (2), ruler.y });
    const auto clamp = processor.getMatrixClamp();
    EXPECT_EQ (clamp.velocityStart, 0);
    EXPECT_EQ (clamp.velocityEnd, 2);
    EXPECT_TRUE (editor->recordStartSet);
    EXPECT_EQ (editor->recordStartColumn, 0);
    EXPECT_EQ (editor->recordStartRow, 0);
    const auto marker = zorvi::ui::cellMarkerGeometry (geometry.cell (0, 0), false, 0.0f);
    const auto bracket = pixelAt ({ marker.brackets.getX(), marker.brackets.getY() + marker.armLength / 2.0f });
    EXPECT_GT (bracket.getRed(), 0xc0) << bracket.toDisplayString (true);

    // LISTEN asks first; CANCEL records nothing.
    user.clickOn (editor->listenButton);
    ASSERT_NE (editor->punchDialog, nullptr);
    EXPECT_TRUE (editor->punchDialog->getMessage().contains ("V01 / RR01")) << editor->punchDialog->getMessage();
    user.clickOn (editor->punchDialog->getSecondaryButton());
    ASSERT_TRUE (waitFor ([editor] { return editor->punchDialog == nullptr; }, 2000));
    EXPECT_FALSE (processor.listening.load());

    // The carousel: right to the instrument, left back to the live inputs.
    user.click ({ 643.0f, 27.5f });
    EXPECT_EQ (editor->statusText, "SOURCE VIRTUAL INSTRUMENT");
    zorvi::test::pumpMessages (50);
    user.click ({ 529.0f, 27.5f });
    EXPECT_EQ (editor->statusText, "SOURCE LIVE");
    EXPECT_EQ (processor.sourceMode.load(), ZorviQuendalAudioProcessor::InputSourceMode::LiveInputs);

    // RESET, CLEAR MATRIX: an empty 3 x 3 matrix.
    user.clickOn (editor->clearButton);
    ASSERT_NE (editor->clearDialog, nullptr);
    user.clickOn (editor->clearDialog->getSecondaryButton());
    ASSERT_TRUE (waitFor ([editor] { return editor->clearDialog == nullptr; }, 2000));
    EXPECT_EQ (editor->statusText, "MATRIX CLEARED");
    EXPECT_FALSE (processor.hasRecordedSamples());
    EXPECT_EQ (processor.columns.load(), 3);

    // The logo shows About; a press away from the link fades it out.
    user.click (editor->logoArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([editor] { return editor->aboutOverlay.isVisible() && editor->aboutAlpha > 0.9f; }, 3000));
    user.click ({ 100.0f, 300.0f });
    ASSERT_TRUE (waitFor ([editor] { return ! editor->aboutOverlay.isVisible(); }, 3000));
    EXPECT_EQ (editor->aboutAlpha, 0.0f);
}

// Catches a take lost on its way to the library that the window does not tell, or tells so that
// the user cannot go on: the hand-over worker gets no time while three hits come (on a device, a
// machine too loaded to run it), the third take finds no place and is lost. The program's own
// alert says TAKE LOST over the window, OK closes it, listening went on, and the hit played
// again is filed in the next cell with nothing missing before it.
TEST_F (MainWindowJackTest, ATakeLostOnTheWayToTheLibraryIsToldAndPlayedAgain)
{
    auto& processor = *this->processor;
    auto* editor = this->editor;
    WindowUser user (*editor);
    editor->importAlertLauncher = nullptr; // the program's own alert window
    // (A take into which the loaded machine's server dropped cycles is told as missing audio in the
    // window itself, not in an alert window: it is not this test's.)
    const auto alertOnShow = [] () -> juce::AlertWindow* {
        juce::AlertWindow* shown = nullptr;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* window = dynamic_cast<zorvi::ui::ScaledAlertWindow*> (desktop.getComponent (i)); window != nullptr && window->isVisible())
                shown = window;
        return shown;
    };

    user.click (editor->learnButtonArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;

    const auto three = writeHitsFile (sandbox.root().getChildFile ("three.wav"), 3);
    {
        const std::lock_guard<std::mutex> heldWorker (processor.captureQueueMutex);
        ASSERT_EQ (play (three, programPort ("in_1"), 120000), 0);
        ASSERT_TRUE (waitFor ([&processor] { return processor.lostCaptures.load() >= 1; }, 10000)) << "the third take was not lost";
    }
    EXPECT_EQ (processor.lostCaptures.load(), 1);
    EXPECT_TRUE (processor.listening.load()) << "a lost take stopped the recording";

    ASSERT_TRUE (waitFor ([&] { return alertOnShow() != nullptr; }, 5000)) << "the window said nothing";
    auto* alert = alertOnShow();
    EXPECT_EQ (alert->getName(), "TAKE LOST");
    EXPECT_EQ (alert->getDescription(), "TAKE LOST. A hit was recorded but could not be filed in time, so it is not in the library. Play it again.");
    ASSERT_EQ (alert->getNumButtons(), 1);
    ASSERT_NE (zorvi::ui::testing::findTextButton (*alert, "OK"), nullptr);
    juce::int64 time = juce::Time::currentTimeMillis();
    // Clicked again should an alert of the load's have come in front of it meanwhile.
    ASSERT_TRUE (waitFor ([&] {
        auto* shown = alertOnShow();
        if (shown == nullptr)
            return true;
        if (shown->getName() == "TAKE LOST")
            if (auto* ok = zorvi::ui::testing::findTextButton (*shown, "OK"))
                zorvi::ui::testing::clickThroughPeer (*ok, time);
        zorvi::test::pumpMessages (200);
        return alertOnShow() == nullptr;
    }, 5000)) << "OK did not close the alert";
    ASSERT_TRUE (waitFor ([&processor] { return processor.filledCellCount.load() >= 2; }, 10000));

    // The lost hit played again.
    const auto again = writeHitsFile (sandbox.root().getChildFile ("again.wav"), std::vector<float> { 0.9f });
    ASSERT_EQ (play (again, programPort ("in_1"), 120000), 0);
    ASSERT_TRUE (waitFor ([&processor] { return processor.filledCellCount.load() >= 3; }, 10000)) << "the hit played again was not filed";
    zorvi::test::pumpMessages (200);
    EXPECT_EQ (processor.filledCellCount.load(), 3);
    EXPECT_EQ (processor.lostCaptures.load(), 1);
    EXPECT_EQ (alertOnShow(), nullptr) << "told again";
    int previous = -1;
    for (int cell = 0; cell < 3; ++cell)
    {
        const auto info = processor.getCellInfo (cell / processor.rows.load(), cell % processor.rows.load());
        ASSERT_TRUE (info.hasSample) << "cell " << cell << " is empty";
        EXPECT_GT (info.captureNumber, previous);
        previous = info.captureNumber;
    }
    EXPECT_NEAR (processor.getCellInfo (0, 2).peakLinear, 0.9f, 0.1f) << "the third cell holds the hit played again";
}

//==================================================================================================
// Projects end to end

namespace
{
// Each filled cell's capture number and a checksum of its audio, in cell order.
juce::StringArray describeCells (ZorviQuendalAudioProcessor& processor)
{
    juce::StringArray cells;
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (int index = 0; index < ZorviQuendalAudioProcessor::matrixCellCount; ++index)
    {
        const int sample = processor.matrixTable[(size_t) index].sampleIndex;
        if (sample < 0 || sample >= (int) processor.samples.size())
            continue;
        const auto& audio = processor.samples[(size_t) sample].audio;
        double sum = 0.0;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                sum += (double) audio.getSample (c, i) * (double) ((i % 7) + 1);
        cells.add (juce::String (index) + ":" + juce::String (processor.samples[(size_t) sample].sourceOrder) + ":"
                   + juce::String (audio.getNumSamples()) + ":" + juce::String (sum, 6));
    }
    return cells;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::String buttonLabel (const juce::String& name, const char* mark = "")
{
    return name + juce::String::fromUTF8 (mark) + juce::String::fromUTF8 (" \xe2\x96\xbe");
}
} // namespace

// Catches a broken road through the project commands as a user takes it: a recorded 2 x 2 matrix
// saved with Ctrl+Shift+S into the chosen name, a new project, the recent project opened again
// from the menu with the same takes, a dropped project asking before it replaces the open one, an
// edit marked on the button, Save As onto another project asking first, and the quit question.
TEST_F (MainWindowJackTest, RecordsSavesReopensAndQuitsThroughTheProjectCommands)
{
    auto& processor = *this->processor;
    auto* editor = this->editor;
    WindowUser user (*editor);
    const auto folder = sandbox.root().getChildFile ("Projects");
    ASSERT_TRUE (folder.createDirectory());

    juce::Array<juce::File> chooserStarts;
    juce::File chooserAnswer;
    editor->projectChooserLauncher = [&] (const juce::String&, const juce::File& start, int, std::function<void (const juce::File&)> onChosen) {
        chooserStarts.add (start);
        onChosen (chooserAnswer);
    };
    std::function<void (int)> menuAnswer;
    editor->presetMenuLauncher = [&] (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)> onResult) {
        menuAnswer = std::move (onResult);
    };

    // A 2 x 2 matrix by the steppers' "-" zones, LEARN, LISTEN, four hits, ACCEPT.
    for (auto* area : { &editor->velocityStepperArea, &editor->roundRobinStepperArea })
        for (int i = 0; i < 3; ++i)
            user.click ({ (float) area->getX() + 8.0f, (float) area->getCentreY() });
    ASSERT_EQ (processor.columns.load(), 2);
    ASSERT_EQ (processor.rows.load(), 2);
    user.click (editor->learnButtonArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;
    ASSERT_EQ (play (writeHitsFile (sandbox.root().getChildFile ("four.wav"), 4), programPort ("in_1"), 120000), 0);
    ASSERT_NO_FATAL_FAILURE (acceptTheTakes (user));
    const auto recorded = describeCells (processor);
    ASSERT_EQ (recorded.size(), 4) << recorded.joinIntoString (" ");

    // Ctrl+Shift+S: the chooser starts at Untitled.zorvi; "Kick" writes Kick.zorvi.
    const auto kick = folder.getChildFile ("Kick.zorvi");
    chooserAnswer = folder.getChildFile ("Kick");
    editor->grabKeyboardFocus();
    user.key (juce::KeyPress ('S', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 'S'));
    // Accepting started Auto Trim: the save waits for that job and runs on the first idle tick.
    ASSERT_TRUE (waitFor ([&chooserStarts] { return chooserStarts.size() == 1; }, 20000)) << editor->statusText;
    // The sandbox's home has no Documents folder, as a fresh account: the chooser starts in the home.
    EXPECT_EQ (chooserStarts[0], juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Untitled.zorvi"));
    ASSERT_TRUE (waitFor ([editor] { return editor->statusText == "PROJECT SAVED"; }, 20000)) << editor->statusText;
    EXPECT_TRUE (kick.existsAsFile());
    EXPECT_EQ (editor->presetButton.getButtonText(), buttonLabel ("Kick"));
    const auto recentFile = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {}))
                                .getChildFile ("TOVRIN/ZorviQuendal/RecentProjects.xml");
    const auto recent = juce::parseXML (recentFile);
    ASSERT_NE (recent, nullptr) << recentFile.getFullPathName();
    ASSERT_NE (recent->getFirstChildElement(), nullptr);
    EXPECT_EQ (recent->getFirstChildElement()->getStringAttribute ("path"), kick.getFullPathName());
    const auto savedKick = bytesOf (kick);

    // Ctrl+N: nothing unsaved, no question; an empty matrix.
    user.key (juce::KeyPress ('n', juce::ModifierKeys::commandModifier, 'n'));
    EXPECT_EQ (editor->confirmDialog, nullptr);
    EXPECT_FALSE (processor.hasRecordedSamples());
    EXPECT_EQ (editor->presetButton.getButtonText(), buttonLabel ("Untitled"));

    // The menu's first recent project: the same four takes.
    user.clickOn (editor->presetButton);
    // The menu comes once its recent entries have been looked at off the window's thread.
    ASSERT_TRUE (waitFor ([&] { return menuAnswer != nullptr; }, 20000));
    std::exchange (menuAnswer, nullptr) (2000);
    ASSERT_TRUE (waitFor ([editor] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << editor->statusText;
    EXPECT_EQ (describeCells (processor), recorded);
    EXPECT_EQ (processor.currentProjectFile.get(), kick);

    // Kick.zorvi dropped over the open, unchanged project: OPEN PROJECT, OPEN loads it again.
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    juce::ComponentPeer::DragInfo drop;
    drop.files = { kick.getFullPathName() };
    drop.position = peer->getComponent().getLocalPoint (editor, juce::Point<int> (300, 300));
    EXPECT_TRUE (peer->handleDragMove (drop));
    EXPECT_TRUE (editor->dropHover);
    EXPECT_TRUE (peer->handleDragDrop (drop));
    ASSERT_TRUE (waitFor ([editor] { return editor->confirmDialog != nullptr; }, 20000)) << "the drop is delivered later";
    EXPECT_EQ (editor->confirmDialog->getTitle(), "OPEN PROJECT");
    editor->statusText = {};
    user.clickOn (editor->confirmDialog->getPrimaryButton());
    ASSERT_TRUE (waitFor ([editor] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << editor->statusText;
    EXPECT_EQ (describeCells (processor), recorded);

    // VELOCITY +: the button marks the change within one preset check.
    const auto& velocity = editor->velocityStepperArea;
    user.click ({ (float) velocity.getRight() - 8.0f, (float) velocity.getCentreY() });
    ASSERT_EQ (processor.columns.load(), 3);
    EXPECT_TRUE (waitFor ([editor] { return editor->presetButton.getButtonText() == buttonLabel ("Kick", " *"); }, 20000))
        << editor->presetButton.getButtonText();

    // Save As onto another project: REPLACE PROJECT; CANCEL keeps it as it was.
    const auto other = folder.getChildFile ("Other.zorvi");
    ASSERT_TRUE (other.replaceWithText ("another project"));
    chooserAnswer = other;
    user.key (juce::KeyPress ('S', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 'S'));
    // The chooser's start and the chosen target are looked at off the window's thread first.
    ASSERT_TRUE (waitFor ([editor] { return editor->replaceProjectDialog != nullptr; }, 20000));
    EXPECT_EQ (editor->replaceProjectDialog->getMessage(), "Other.zorvi already exists. Replace it?");
    user.clickOn (editor->replaceProjectDialog->getSecondaryButton());
    ASSERT_TRUE (waitFor ([editor] { return editor->replaceProjectDialog == nullptr; }, 2000));
    EXPECT_EQ (other.loadFileAsString(), "another project");

    // Quit: the question; CANCEL keeps running and the next quit asks again; DON'T SAVE quits once.
    running->app->systemRequestedQuit();
    ASSERT_NE (editor->confirmDialog, nullptr);
    EXPECT_EQ (editor->confirmDialog->getTitle(), "UNSAVED PROJECT");
    user.clickOn (editor->confirmDialog->getTertiaryButton());
    ASSERT_TRUE (waitFor ([editor] { return editor->confirmDialog == nullptr; }, 2000));
    zorvi::test::pumpMessages (50);
    EXPECT_EQ (running->loopStops, 0);
    running->app->systemRequestedQuit();
    ASSERT_NE (editor->confirmDialog, nullptr) << "not asked again";
    user.clickOn (editor->confirmDialog->getSecondaryButton());
    ASSERT_TRUE (waitFor ([this] { return running->loopStops > 0; }, 2000));
    zorvi::test::pumpMessages (50);
    EXPECT_EQ (running->loopStops, 1);
    EXPECT_TRUE (bytesOf (kick) == savedKick) << "the quit saved the project";
}

namespace
{
// The application started with a project on its command line: a two-by-two project written by
// the engine before the start.
class MainWindowCommandLineTest : public MainWindowJackTest
{
protected:
    void SetUp() override
    {
        project = sandbox.root().getChildFile ("Kick.zorvi");
        {
            ZorviQuendalAudioProcessor maker;
            maker.setMatrixDimensions (2, 2);
            juce::String error;
            ASSERT_TRUE (maker.saveProjectFile (project, juce::XmlElement ("EDITOR"), error)) << error;
        }
        startApplication ("\"" + project.getFullPathName() + "\"");
    }

    juce::File project;
};
} // namespace

// Catches a project named on the command line that the started application does not open, and a
// path that names none passed over in silence.
TEST_F (MainWindowCommandLineTest, OpensTheProjectItWasStartedWith)
{
    ASSERT_TRUE (waitFor ([this] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << editor->statusText;
    EXPECT_EQ (editor->presetButton.getButtonText(), buttonLabel ("Kick"));
    EXPECT_EQ (processor->currentProjectFile.get(), project);

    const auto missing = sandbox.root().getChildFile ("Missing.zorvi");
    running->app->anotherInstanceStarted (missing.getFullPathName());
    EXPECT_TRUE (waitFor ([this] { return ! running->alerts.isEmpty(); }, 20000)) << "nothing was said";
    zorvi::test::pumpMessages (50);
    EXPECT_EQ (running->alerts, juce::StringArray ("OPEN FAILED: Project file not found: " + missing.getFullPathName()));
}

namespace
{
using Panel = zorvi::ui::VirtualInstrumentSetupComponent;

// The peak of a matrix cell's sample and the period of its tone in samples (-1, 0 when empty): the
// lag of the strongest autocorrelation between 120 and 240 samples over the 50 ms after the peak
// (key 60 repeats every 183 samples at 48 kHz, key 62 every 163).
std::pair<float, int> cellSignature (ZorviQuendalAudioProcessor& processor, int column, int row)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    const int index = processor.matrixTable[(size_t) (column + row * ZorviQuendalAudioProcessor::maxMatrixSize)].sampleIndex;
    if (index < 0 || index >= (int) processor.samples.size())
        return { -1.0f, 0 };
    const auto& audio = processor.samples[(size_t) index].audio;
    const auto* data = audio.getReadPointer (0);
    int peakAt = 0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (data[i]) > std::abs (data[peakAt]))
            peakAt = i;
    int period = 0;
    double best = -1.0e30;
    for (int lag = 120; lag <= 240; ++lag)
    {
        double sum = 0.0;
        for (int i = peakAt; i + lag < juce::jmin (audio.getNumSamples(), peakAt + 2400); ++i)
            sum += (double) data[i] * (double) data[i + lag];
        if (sum > best)
        {
            best = sum;
            period = lag;
        }
    }
    return { processor.samples[(size_t) index].peak, period };
}

// The setup panel worked through the main window: opened from the INSTR carousel's centre, its
// controls clicked where they are.
class SetupPanelUser
{
public:
    SetupPanelUser (Editor& e, WindowUser& u) : editor (e), user (u) {}

    Panel* panel() const { return editor.virtualInstrumentSetup.get(); }

    void clickIn (juce::Component& c)
    {
        user.click (editor.getLocalArea (&c, c.getLocalBounds()).toFloat().getCentre() / editor.getUiScaleFactor());
    }

    // The sampling overlay's one button (CANCEL, or PAUSE in a batch): its row of the 132-high
    // card, in logical units.
    void clickOverlayButton()
    {
        const auto button = zorvi::ui::processingOverlayButton (zorvi::ui::processingOverlayCard (true, true));
        user.click ({ button.getCentreX(), 334.5f });
    }

    // The carousel's centre, once the window has enabled it again after a run.
    bool openFromCarousel()
    {
        EXPECT_TRUE (waitFor ([this] { return editor.sourceCentreButton.isEnabled(); }, 5000));
        user.clickOn (editor.sourceCentreButton);
        return waitFor ([this] { return panel() != nullptr; }, 2000);
    }

    // Once the first scan (nothing installed yet) has ended, the bundle is installed, found by
    // RESCAN (the application itself is the scan worker) and loaded from INSTR's panel; its window
    // is closed again. The open panel, or null.
    Panel* loadThroughRescan (const juce::String& bundle)
    {
        auto& processor = editor.processorRef;
        if (! waitFor ([&processor] { return ! processor.getVirtualInstrumentState().scanning; }, 20000))
            return nullptr;
        zorvi::test::installTestInstrument (bundle);
        processor.getVirtualInstrumentHost().setScanWorkerExecutable (zorvi::test::getApplicationExecutable());
        user.click ({ 643.0f, 27.5f });
        EXPECT_EQ (editor.statusText, "SOURCE VIRTUAL INSTRUMENT");
        zorvi::test::pumpMessages (50);
        if (! openFromCarousel())
            return nullptr;
        auto* open = panel();
        if (! waitFor ([open] { return ! open->instrumentTaskPending; }, 20000))
            return nullptr;
        clickIn (open->rescanButton);
        if (! waitFor ([open] { return ! open->instrumentTaskPending && open->instrumentBox.getNumItems() == 1; }, 60000))
        {
            ADD_FAILURE() << open->statusLabel.getText();
            return nullptr;
        }
        // Choosing the instrument loads it (and opens its window).
        open->loadSelectedInstrument (true);
        if (! waitFor ([open] { return ! open->instrumentTaskPending; }, 20000))
            return nullptr;
        processor.getVirtualInstrumentHost().hideInstrumentEditor (0);
        return open;
    }

private:
    Editor& editor;
    WindowUser& user;
};
} // namespace

// Catches a broken road from the INSTR carousel to a sampled instrument: the panel opens from the
// carousel's centre, finds the instrument by a rescan, loads and routes it, detects its keys, plays
// a key, takes a 4 x 2 grid from above velocity 20 in OFFLINE and REALTIME (asking to replace), then
// ALTERNATE with a second key, and a real-time run cancelled from the overlay.
TEST_F (MainWindowJackTest, SamplesTheHostedInstrumentFromTheSetupPanel)
{
    auto& processor = *this->processor;
    WindowUser user (*editor);
    SetupPanelUser setup (*editor, user);

    // The panel from the carousel; the instrument found by a rescan and loaded: SL1 takes its
    // first bus.
    auto* panel = setup.loadThroughRescan ("drum");
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->routeBoxes[0].getText(), "MAIN  /  STEREO");

    // DETECT KEYS.
    setup.clickIn (panel->detectKeysButton);
    ASSERT_TRUE (waitFor ([panel] { return panel->statusLabel.getText().startsWith ("KEY DETECTION COMPLETE"); }, 60000))
        << panel->statusLabel.getText();

    // A click on key 60 plays a test note.
    auto& keyboard = *panel->keyboard;
    const auto keyPoint = [&] (int note) {
        const auto key = keyboard.getRectangleForKey (note).translated (-keyboard.subKeyOffset, 0.0f);
        return editor->getLocalPoint (&keyboard, juce::Point<float> (key.getCentreX(), (float) keyboard.getHeight() * 0.9f)) / editor->getUiScaleFactor();
    };
    user.click (keyPoint (60));
    EXPECT_TRUE (waitFor ([&processor] { return processor.getVirtualInstrumentState().testing || processor.isMidiNoteHeld (60); }, 2000));
    EXPECT_TRUE (panel->selectedNotes[60]);

    // VV 4 with "-", RR 2 with the steppers (on the GLOBAL grid: SET GLOBAL leaves the key's
    // scope), the lowest point lifted above 20, OFFLINE.
    setup.clickIn (panel->setGlobalButton);
    EXPECT_FALSE (panel->inspectorEditsSelection);
    for (int i = 0; i < 12 && juce::roundToInt (panel->velocityPointCountSlider.getValue()) > 4; ++i)
        setup.clickIn (panel->velocityPointMinusButton);
    for (int i = 0; i < 12 && panel->displayedSettings().repetitions != 2; ++i)
        setup.clickIn (panel->displayedSettings().repetitions > 2 ? panel->roundRobinMinusButton : panel->roundRobinPlusButton);
    EXPECT_EQ (panel->displayedSettings().velocityLayers, 4);
    EXPECT_EQ (panel->displayedSettings().repetitions, 2);
    auto& rail = *panel->velocityMap;
    const auto railPoint = [&] (int velocity) {
        const auto g = rail.geometry();
        return editor->getLocalPoint (&rail, juce::Point<float> (zorvi::ui::setup::railXForVelocity (g, velocity), g.bottom)) / editor->getUiScaleFactor();
    };
    user.drag (railPoint (rail.points[0]), railPoint (30));
    EXPECT_GT (rail.points[0], 20);
    // Short notes keep the runs short (the calibration sets the real spacing).
    panel->triggerIntervalSlider.setValue (400, juce::sendNotificationSync);
    const auto runChecks = [&] (const char* mode) {
        ASSERT_TRUE (waitFor ([this] { return editor->statusText == "VIRTUAL SAMPLING COMPLETE"; }, 120000)) << mode << ": " << editor->statusText;
        EXPECT_EQ (processor.filledCellCount.load(), 8) << mode;
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 4; ++column)
            {
                EXPECT_GT (cellSignature (processor, column, row).first, 0.0f) << mode << " cell " << column << "," << row;
                if (column > 0)
                {
                    EXPECT_GT (cellSignature (processor, column, row).first, cellSignature (processor, column - 1, row).first) << mode;
                }
            }
    };
    const auto startWith = [&] (int renderModeId) {
        panel = setup.panel();
        ASSERT_NE (panel, nullptr);
        panel->renderModeBox.setSelectedId (renderModeId, juce::sendNotificationSync);
        editor->statusText = {}; // the previous run's "COMPLETE" must not pass for this one's
        setup.clickIn (panel->startButton);
        if (editor->virtualInstrumentDialog != nullptr)
        {
            setup.clickIn (editor->virtualInstrumentDialog->getPrimaryButton());
            ASSERT_TRUE (waitFor ([this] { return editor->virtualInstrumentDialog == nullptr; }, 2000));
        }
    };
    startWith (2);
    runChecks ("OFFLINE");

    // REALTIME, after REPLACE.
    ASSERT_TRUE (setup.openFromCarousel());
    setup.panel()->handleKeyClick (60, {});
    startWith (3);
    runChecks ("REALTIME");

    // ALTERNATE on 60 and 62: round robin 2 holds key 62 (a shorter period than key 60).
    for (int renderModeId : { 2, 3 })
    {
        ASSERT_TRUE (setup.openFromCarousel());
        panel = setup.panel();
        panel->handleKeyClick (60, {});
        panel->handleKeyClick (62, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
        panel->modeBox.setSelectedId (2, juce::sendNotificationSync);
        startWith (renderModeId);
        ASSERT_TRUE (waitFor ([this] { return editor->statusText == "VIRTUAL SAMPLING COMPLETE"; }, 120000)) << editor->statusText;
        const auto first = cellSignature (processor, 3, 0), second = cellSignature (processor, 3, 1);
        EXPECT_LT (second.second, first.second) << "round robin 2 does not hold the higher key (render mode " << renderModeId << ")";
    }

    // A real-time run cancelled from the overlay's button.
    ASSERT_TRUE (setup.openFromCarousel());
    setup.panel()->handleKeyClick (60, {});
    setup.panel()->modeBox.setSelectedId (1, juce::sendNotificationSync);
    startWith (3);
    ASSERT_TRUE (waitFor ([this] { return editor->virtualSamplingOverlayActive; }, 5000));
    processor.getVirtualInstrumentHost().hideInstrumentEditor (0);
    setup.clickOverlayButton();
    EXPECT_EQ (editor->statusText, "VIRTUAL SAMPLING CANCELLED");
    EXPECT_FALSE (editor->virtualSamplingOverlayActive);
}

// Catches a broken road through the INFO panel on a recorded matrix: the Auto Trim that accepting
// starts, an OFFSET dragged on the waveform and the question it raises for Auto Trim, APPLY CELL,
// Auto Trim of the one cell left off its onset and its UNDO, a Dynamics balance applied and undone,
// the punch tuner's TARGET moved and reset, and a punch whose takes the corridor refuses or accepts.
TEST_F (MainWindowJackTest, InfoPanelEditsTrimsBalancesAndPunches)
{
    auto& processor = *this->processor;
    auto* editor = this->editor;
    WindowUser user (*editor);
    const auto& regions = editor->infoRegions;
    // The window catches up: two UI ticks at least (each caches what the next click is aimed at and
    // takes what the audio thread handed over), however late a loaded machine runs them.
    const auto settle = [editor] {
        const auto ticks = editor->uiTicksRun;
        zorvi::test::pumpMessages (120);
        ASSERT_TRUE (waitFor ([editor, ticks] { return editor->uiTicksRun >= ticks + 2; }, 20000)) << "the window's timer stopped";
    };
    const auto sampleAt = [&processor] (int column, int row) {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        return processor.samples[(size_t) processor.matrixTable[(size_t) (column + row * 12)].sampleIndex];
    };
    const auto fingerprints = [&] {
        juce::StringArray prints;
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                prints.add (zorvi::processingtest::fingerprint (sampleAt (column, row)));
        return prints;
    };
    const auto jobEnds = [editor] { return waitFor ([editor] { return ! editor->processingActive; }, 30000); };

    // 3 x 3, LEARN, LISTEN, nine hits, ACCEPT: the matrix is ready and Auto Trim aligns it.
    for (auto* area : { &editor->velocityStepperArea, &editor->roundRobinStepperArea })
        for (int i = 0; i < 2; ++i)
            user.click ({ (float) area->getX() + 8.0f, (float) area->getCentreY() });
    ASSERT_EQ (processor.columns.load(), 3);
    user.click (editor->learnButtonArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";
    ASSERT_TRUE (waitFor ([&processor] { return ! processor.getVirtualInstrumentState().scanning; }, 20000)) << "the first plug-in scan";
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;
    ASSERT_EQ (play (writeHitsFile (sandbox.root().getChildFile ("nine.wav"), 9), programPort ("in_1"), 120000), 0);
    ASSERT_TRUE (waitFor ([editor] { return editor->liveReviewButtons[0].getButtonText() == "ACCEPT & DISTRIBUTE"; }, 10000));
    user.clickOn (editor->liveReviewButtons[0]);
    EXPECT_EQ (editor->statusText, "MATRIX READY");
    ASSERT_TRUE (editor->processingActive) << "the Auto Trim job did not start";
    ASSERT_TRUE (jobEnds());
    EXPECT_TRUE (editor->statusText.startsWith ("AUTO TRIM: ") || editor->statusText.contains (" proposed; ")) << editor->statusText;

    // V2/RR2, the panel expanded, its OFFSET dragged: a pending edit.
    user.click (editor->getCellBounds (editor->matrixArea, 1, 1).getCentre());
    settle();
    user.click (regions.expandToggle.toFloat().getCentre());
    settle();
    ASSERT_TRUE (editor->expanded);
    const auto offset = regions.offsetHandle.getCentre();
    ASSERT_FALSE (regions.offsetHandle.isEmpty());
    user.drag (offset, offset.translated (30.0f, 0.0f));
    settle();
    ASSERT_TRUE (editor->infoEditsPending());
    const int editedOffset = editor->infoEditState.settings.offset;
    EXPECT_NE (editedOffset, sampleAt (1, 1).requestedOffsetMs);

    // AUTO TRIM asks about it, naming the cell; BACK changes nothing.
    user.click (regions.autoTrim.toFloat().getCentre());
    settle();
    ASSERT_NE (editor->choiceDialog, nullptr);
    EXPECT_EQ (editor->choiceDialog->getTitle(), "PENDING START OFFSET");
    EXPECT_TRUE (editor->choiceDialog->getMessage().startsWith ("V2 / RR2 ")) << editor->choiceDialog->getMessage();
    user.clickOn (editor->choiceDialog->getSecondaryButton());
    ASSERT_TRUE (waitFor ([editor] { return editor->choiceDialog == nullptr; }, 2000));
    EXPECT_TRUE (editor->infoEditsPending());

    // APPLY CELL: only that sample changes; the Auto Trim before it can no longer be undone.
    const auto before = fingerprints();
    settle();
    user.click (regions.applyToCell.toFloat().getCentre());
    ASSERT_TRUE (jobEnds());
    EXPECT_EQ (editor->statusText, "PROCESSING APPLIED TO CELL");
    EXPECT_EQ (sampleAt (1, 1).requestedOffsetMs, editedOffset);
    const auto applied = fingerprints();
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (applied[i] != before[i], i == 4) << "cell " << i;
    settle();
    user.click (regions.undoAutoTrim.toFloat().getCentre());
    settle();
    EXPECT_FALSE (editor->processingActive) << "UNDO is inert after another edit";
    EXPECT_EQ (editor->statusText, "PROCESSING APPLIED TO CELL");

    // AUTO TRIM moves only V2/RR2 back to its onset; UNDO restores every sample.
    user.click (regions.autoTrim.toFloat().getCentre());
    ASSERT_TRUE (jobEnds());
    EXPECT_EQ (editor->statusText, "AUTO TRIM: 1 CELLS. RAW RETAINED.");
    EXPECT_EQ (sampleAt (1, 1).requestedOffsetMs, 0);
    settle();
    user.click (regions.undoAutoTrim.toFloat().getCentre());
    ASSERT_TRUE (jobEnds());
    EXPECT_EQ (editor->statusText, "AUTO TRIM UNDONE");
    EXPECT_EQ (fingerprints(), applied);

    // DYNAMICS: round robins pulled fully together, previewed, applied, undone exactly.
    settle();
    user.click (regions.dynamicsTab.toFloat().getCentre());
    settle();
    ASSERT_TRUE (editor->dynamicsTab);
    const auto rr = regions.dynamicsTightness.toFloat();
    user.drag (rr.getCentre(), { rr.getRight() + 30.0f, rr.getCentreY() });
    settle();
    EXPECT_FLOAT_EQ (processor.getDynamicsSnapshot().settings.tightness, 1.0f);
    user.click (regions.dynamicsPreview.toFloat().getCentre());
    EXPECT_TRUE (processor.dynamicsPreviewActive.load());
    settle();
    user.click (regions.dynamicsApply.toFloat().getCentre());
    EXPECT_FALSE (processor.dynamicsPreviewActive.load());
    EXPECT_FALSE (processor.dynamicsPending.load());
    float largest = 0.0f;
    for (int i = 0; i < 9; ++i)
        largest = juce::jmax (largest, std::abs (sampleAt (i % 3, i / 3).dynamicsGainDb));
    EXPECT_GT (largest, 0.01f) << "the gains were set";
    settle();
    user.click (regions.dynamicsCancel.toFloat().getCentre());
    EXPECT_EQ (fingerprints(), applied) << "UNDO restores the gains exactly";
    user.click (regions.waveformTab.toFloat().getCentre());
    settle();

    // The column ruler's left end onto V2: REC START V2/RR1 and the tuner.
    const auto geometry = zorvi::ui::makeMatrixGeometry (editor->matrixArea, 3, 3);
    const auto ruler = zorvi::ui::recordRangeRulerOrigin (editor->matrixArea);
    user.drag ({ geometry.columnLine (0) + 2.0f, ruler.y }, { geometry.columnLine (1), ruler.y });
    settle();
    ASSERT_TRUE (editor->isRetakeTunerVisible());
    auto stats = processor.getPunchStats();
    ASSERT_EQ (stats.column, 1);
    ASSERT_TRUE (stats.editable);

    // The TARGET dragged far left stays in the corridor; a double click resets it.
    ASSERT_FALSE (regions.tunerTargetHandle.isEmpty());
    const auto handle = regions.tunerTargetHandle.toFloat().getCentre();
    user.drag (handle, handle.translated (-300.0f, 0.0f));
    stats = processor.getPunchStats();
    EXPECT_NEAR (stats.minimumDb, stats.lowerBoundDb, 0.01f);
    EXPECT_GE (stats.targetDb, stats.lowerBoundDb);
    settle();
    user.doubleClick (regions.tunerTargetHandle.toFloat().getCentre());
    EXPECT_EQ (editor->statusText, "TARGET RESET TO SUGGESTED");
    settle();

    // LISTEN, RECORD: a hit too soft and one too loud are refused, the tuner shows the louder.
    const int filedAtTarget = processor.getCellInfo (1, 0).captureNumber;
    user.clickOn (editor->listenButton);
    ASSERT_NE (editor->punchDialog, nullptr);
    user.clickOn (editor->punchDialog->getPrimaryButton());
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 3000)) << editor->statusText;
    ASSERT_EQ (play (writeHitsFile (sandbox.root().getChildFile ("outside.wav"), std::vector<float> { 0.1f, 0.9f }), programPort ("in_1"), 60000), 0);
    ASSERT_TRUE (waitFor ([&processor] { return processor.getPunchStats().rejectedTakes >= 2; }, 10000))
        << processor.getPunchStats().rejectedTakes;
    // The window takes the hits on its UI tick, which a loaded machine may run long after the
    // takes were refused: the louder hit is waited for, not a fixed time.
    const float louderHitDb = 20.0f * std::log10 (0.9f);
    EXPECT_TRUE (waitFor ([editor, louderHitDb] { return std::abs (editor->punchHitDb - louderHitDb) <= 3.0f; }, 20000)) << editor->punchHitDb;
    EXPECT_EQ (processor.getCellInfo (1, 0).captureNumber, filedAtTarget) << "no take was filed";

    // The TARGET cannot move while recording; a hit inside the window fills V2/RR1.
    settle();
    user.click (regions.tunerTargetHandle.toFloat().getCentre());
    EXPECT_EQ (editor->statusText, "PAUSE TO CHANGE TARGET");
    ASSERT_NE (editor->noticeDialog, nullptr) << "the refusal is told in the window";
    user.clickOn (editor->noticeDialog->getPrimaryButton());
    ASSERT_EQ (play (writeHitsFile (sandbox.root().getChildFile ("inside.wav"), std::vector<float> { 0.5f }), programPort ("in_1"), 60000), 0);
    ASSERT_TRUE (waitFor ([&processor, filedAtTarget] { return processor.getCellInfo (1, 0).captureNumber != filedAtTarget; }, 10000));
    EXPECT_EQ (processor.getPunchStats().rejectedTakes, 2);

    // STOP.
    settle();
    user.click (regions.tunerStop.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return ! processor.listening.load(); }, 10000));
}

namespace
{
// Whether sox's soxi reads the file as audio (true where soxi is not installed).
bool soxiReads (const juce::File& file)
{
    const juce::File soxi ("/usr/bin/soxi");
    if (! soxi.existsAsFile())
        return true;
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { soxi.getFullPathName(), file.getFullPathName() }))
        return false;
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}

// What an instrument folder of a batch holds: its sub-folders, each with its WAV files' names.
std::map<juce::String, juce::StringArray> contentsOf (const juce::File& folder)
{
    std::map<juce::String, juce::StringArray> contents;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        auto& names = contents[entry.getFileName()];
        for (const auto& file : entry.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (file.getFileName());
    }
    return contents;
}
} // namespace

// Catches a broken road through BATCH mode: the range dragged on the strip, START BATCH with its
// folder choice and key detection, a key without usable audio retried with a higher floor, each
// instrument named on its review card and saved into its own folder, a pause and resume on the
// overlay, and a second batch cancelled after one save.
TEST_F (MainWindowJackTest, BatchSamplesNamesAndSavesOneInstrumentPerKey)
{
    auto& processor = *this->processor;
    WindowUser user (*editor);
    SetupPanelUser setup (*editor, user);
    const auto typeIntoCard = [&] (const juce::String& name) {
        EXPECT_TRUE (waitFor ([this] { return editor->batchReview != nullptr && editor->batchReview->nameEditor.hasKeyboardFocus (true); }, 5000));
        for (auto c : name)
            user.key (juce::KeyPress ((int) c, {}, c));
        user.key (juce::KeyPress (juce::KeyPress::returnKey));
    };
    const auto reviewOf = [this] (int key) {
        return waitFor ([this, key] { return editor->batchReview != nullptr && editor->batchReview->midiNote == key; }, 120000);
    };

    // The destination the folder chooser answers with.
    auto destination = sandbox.root().getChildFile ("Batch");
    int chooserCalls = 0;
    editor->batchFolderChooserLauncher = [&destination, &chooserCalls] (const juce::String&, const juce::File&, int,
                                                                        std::function<void (const juce::File&)> onChosen) {
        ++chooserCalls;
        onChosen (destination);
    };

    // The quiet instrument, found by a rescan, chosen and loaded; ROOM on SL2.
    auto* panel = setup.loadThroughRescan ("quiet");
    ASSERT_NE (panel, nullptr);
    panel->routeBoxes[1].setSelectedId (3, juce::sendNotificationSync);
    ASSERT_EQ (processor.virtualInstrumentOutputBus[1].load(), 1);

    // BATCH; the strip dragged over 60..62 (its end from the right, then its start from the left).
    panel->modeBox.setSelectedId (3, juce::sendNotificationSync);
    auto& strip = *panel->batchRange;
    ASSERT_TRUE (strip.isVisible());
    const auto onStrip = [&] (float x) {
        return editor->getLocalPoint (&strip, juce::Point<float> (x, (float) strip.getHeight() * 0.5f)) / editor->getUiScaleFactor();
    };
    const auto keyCentre = [&] (int note) { return strip.keyArea (note).getCentreX(); };
    user.drag (onStrip ((float) strip.getWidth() - 30.0f), onStrip (keyCentre (62)));
    user.drag (onStrip (30.0f), onStrip (keyCentre (60)));
    ASSERT_EQ (panel->batchRangeStart, 60);
    ASSERT_EQ (panel->batchRangeEnd, 62);

    // VV 3 and RR 2 with the steppers (a custom map: no floors), then EVEN; short notes.
    for (int i = 0; i < 12 && panel->displayedSettings().velocityLayers > 3; ++i)
        setup.clickIn (panel->velocityPointMinusButton);
    for (int i = 0; i < 12 && panel->displayedSettings().repetitions > 2; ++i)
        setup.clickIn (panel->roundRobinMinusButton);
    ASSERT_EQ (panel->displayedSettings().velocityLayers, 3);
    ASSERT_EQ (panel->displayedSettings().repetitions, 2);
    EXPECT_TRUE (panel->displayedSettings().customVelocityMap);
    panel->evenButton.triggerClick();
    zorvi::test::pumpMessages (20);
    ASSERT_FALSE (panel->displayedSettings().customVelocityMap);
    panel->triggerIntervalSlider.setValue (400, juce::sendNotificationSync);

    // START BATCH: the chooser answers, the keys are detected, then key 60 is sampled.
    setup.clickIn (panel->startButton);
    // The chooser opens once its start folder has been looked at off the window's thread.
    ASSERT_TRUE (waitFor ([&chooserCalls] { return chooserCalls > 0; }, 20000));
    EXPECT_EQ (chooserCalls, 1);
    // The detection may already tell its progress ("DETECTING KEYS  G9 / 127 ...") by now.
    EXPECT_TRUE (panel->statusLabel.getText().startsWith ("DETECTING KEYS")) << panel->statusLabel.getText();
    EXPECT_TRUE (panel->statusLabel.getText().endsWith ("MONITOR MUTED")) << panel->statusLabel.getText();
    ASSERT_TRUE (waitFor ([this] { return editor->batchSession.active; }, 120000)) << editor->statusText;
    EXPECT_EQ (editor->statusText, "BATCH 1 / 3  /  MIDI 60  /  MIN VEL 22");
    ASSERT_TRUE (reviewOf (60)) << editor->statusText;
    typeIntoCard ("Kick");

    // Key 61 gives no usable audio below velocity 28: retried until its minimum reaches it.
    bool retried = false;
    ASSERT_TRUE (waitFor ([&] {
        retried = retried || editor->statusText.startsWith ("RETRYING MIDI 61");
        return editor->batchReview != nullptr && editor->batchReview->midiNote == 61;
    }, 120000)) << editor->statusText;
    EXPECT_TRUE (retried);
    EXPECT_EQ (editor->batchSession.retry, 2);
    {
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        EXPECT_GE (processor.samplingSettings.minimumVelocity, 28);
    }
    typeIntoCard ("Snare");

    // PAUSE on the overlay during key 62, RESUME PROCESSING, then the last save.
    ASSERT_TRUE (waitFor ([this] { return editor->virtualSamplingOverlayActive && editor->statusText.contains ("MIDI 62"); }, 60000))
        << editor->statusText;
    setup.clickOverlayButton();
    ASSERT_NE (editor->batchPauseDialog, nullptr);
    EXPECT_TRUE (editor->batchSession.paused);
    user.clickOn (editor->batchPauseDialog->getPrimaryButton());
    ASSERT_TRUE (waitFor ([this] { return editor->virtualSamplingOverlayActive; }, 5000));
    ASSERT_TRUE (reviewOf (62));
    EXPECT_EQ (editor->batchReview->saveButton.getButtonText(), "SAVE & FINISH");
    typeIntoCard ("Tom");
    ASSERT_TRUE (waitFor ([this] { return ! editor->batchSession.active; }, 60000)) << editor->statusText;
    EXPECT_EQ (editor->statusText, "BATCH PROCESSING COMPLETE  /  3 INSTRUMENTS SAVED");
    EXPECT_EQ (running->alerts, juce::StringArray ("BATCH COMPLETE: 3 instruments saved in:\n" + destination.getFullPathName()));

    // On disk: three instruments, each with its two slots of six files named from it.
    const auto instruments = destination.findChildFiles (juce::File::findFilesAndDirectories, false);
    ASSERT_EQ (instruments.size(), 3);
    for (const juce::String name : { "Kick", "Snare", "Tom" })
    {
        const auto contents = contentsOf (destination.getChildFile (name));
        ASSERT_EQ (contents.size(), 2u) << name;
        for (const auto& [slotFolder, files] : contents)
        {
            EXPECT_EQ (files.size(), 6) << name << "/" << slotFolder;
            for (const auto& file : files)
            {
                EXPECT_TRUE (file.startsWith (name + "_") && file.endsWith (".wav")) << name << "/" << slotFolder << "/" << file;
                EXPECT_TRUE (soxiReads (destination.getChildFile (name).getChildFile (slotFolder).getChildFile (file))) << file;
            }
        }
    }

    // A second batch into another folder, cancelled after one save: one folder.
    destination = sandbox.root().getChildFile ("Second");
    ASSERT_TRUE (setup.openFromCarousel());
    panel = setup.panel();
    panel->modeBox.setSelectedId (3, juce::sendNotificationSync);
    setup.clickIn (panel->chooseFolderButton);
    ASSERT_TRUE (waitFor ([&] { return chooserCalls > 1; }, 20000));
    EXPECT_EQ (panel->batchFolder, destination);
    setup.clickIn (panel->startButton);
    ASSERT_NE (editor->virtualInstrumentDialog, nullptr) << "the last instrument's matrix was replaced unasked";
    user.clickOn (editor->virtualInstrumentDialog->getPrimaryButton());
    ASSERT_TRUE (reviewOf (60)) << editor->statusText;
    typeIntoCard ("Kick");
    ASSERT_TRUE (waitFor ([this] { return editor->virtualSamplingOverlayActive && editor->statusText.contains ("MIDI 61"); }, 60000))
        << editor->statusText;
    setup.clickOverlayButton();
    ASSERT_NE (editor->batchPauseDialog, nullptr);
    user.clickOn (editor->batchPauseDialog->getSecondaryButton());
    ASSERT_TRUE (waitFor ([this] { return ! editor->batchSession.active; }, 5000));
    EXPECT_EQ (editor->statusText, "BATCH CANCELLED  /  1 INSTRUMENT SAVED");
    EXPECT_EQ (running->alerts[1], "BATCH CANCELLED: 1 instrument saved in:\n" + destination.getFullPathName());
    EXPECT_EQ (destination.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_TRUE (destination.getChildFile ("Kick").isDirectory());
}

// Catches a server that cannot be opened again after it stopped and came back under the running
// application (a user restarting it to change its rate): OK in Settings must open it at its new
// rate, and the slot must record again.
TEST_F (MainWindowJackTest, SettingsOpensAServerThatStoppedAndCameBack)
{
    auto& processor = *this->processor;
    auto* editor = this->editor;
    WindowUser user (*editor);

    server.stop();
    ASSERT_TRUE (waitFor ([this] { return running->app->getPluginHolder()->deviceManager.getCurrentAudioDevice() == nullptr; }, 10000))
        << "the device of the stopped server was kept";
    zorvi::test::pumpMessages (600); // the editor's device sync runs while the server is away
    ASSERT_TRUE (startServer (44100.0)) << describeServer();

    user.clickOn (editor->settingsButton);
    ASSERT_NE (editor->audioSettingsWindow, nullptr);
    user.clickOn (editor->audioSettingsWindow->okButton);
    ASSERT_TRUE (waitFor ([editor] { return editor->audioSettingsWindow == nullptr; }, 5000)) << "OK did not close the window";
    auto* device = running->app->getPluginHolder()->deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getCurrentSampleRate(), 44100.0);
    ASSERT_TRUE (waitFor ([] { return connectionsInto (programClient()) == juce::StringArray ("in_1<-system:capture_1"); }, 5000))
        << connectionsInto (programClient()).joinIntoString (", ");

    // The slot records again: LEARN, LISTEN, three hits.
    user.click (editor->learnButtonArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;
    const auto hits = writeHitsFile (sandbox.root().getChildFile ("three.wav"), 3);
    ASSERT_EQ (play (hits, programPort ("in_1"), 120000), 0);
    EXPECT_TRUE (waitFor ([&processor] { return processor.filledCellCount.load() >= 3; }, 10000)) << processor.filledCellCount.load();
}

//==================================================================================================
// The server going away under the running application

namespace
{
// The library's takes, each with its order, length and a checksum of its audio.
juce::StringArray describeTakes (ZorviQuendalAudioProcessor& processor)
{
    juce::StringArray takes;
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (const auto& sample : processor.samples)
    {
        double sum = 0.0;
        for (int c = 0; c < sample.audio.getNumChannels(); ++c)
            for (int i = 0; i < sample.audio.getNumSamples(); ++i)
                sum += (double) sample.audio.getSample (c, i) * (double) ((i % 7) + 1);
        takes.add (juce::String (sample.sourceOrder) + ":" + juce::String (sample.audio.getNumSamples()) + ":" + juce::String (sum, 6));
    }
    return takes;
}
} // namespace

// Catches a program that dies, or drops what it recorded, when its JACK server is stopped or killed
// under it in the states a user meets: the main window idle, listening, in the middle of a take (the
// take is kept, marked AUDIO MISSING, and the loss's alert says so), playing the matrix back, and
// with Settings open. Each time the device must be let go, Settings must report it unavailable, and
// OK must open the server once it is back.
TEST_F (MainWindowJackTest, LivesThroughTheServerGoingAwayInEveryState)
{
    auto& processor = *this->processor;
    auto* editor = this->editor;
    WindowUser user (*editor);
    auto& manager = running->app->getPluginHolder()->deviceManager;
    const auto settingsWindow = [editor] { return editor->audioSettingsWindow.get(); };
    // The settings window's alerts are recorded (a modal alert would swallow the test's clicks).
    juce::StringArray settingsAlerts;
    zorvi::ui::getSettingsAlerts().showMessage = [&settingsAlerts] (const juce::String& title, const juce::String& message, juce::Component*) -> juce::Component* {
        settingsAlerts.add (title + "/" + message);
        return nullptr;
    };
    const std::unique_ptr<void, std::function<void (void*)>> restoreAlerts (&settingsAlerts, [] (void*) {
        zorvi::ui::getSettingsAlerts() = zorvi::ui::SettingsAlerts::makeDefault();
    });

    // The server goes (killed outright or stopped), the device is let go, and nothing recorded is lost.
    const auto serverGoes = [&] (bool killed, const juce::String& state, bool takeUnderWay = false) {
        SCOPED_TRACE (state);
        const auto takes = describeTakes (processor);
        running->alerts.clear();
        if (killed)
            ::kill (server.getPid(), SIGKILL);
        server.stop();
        EXPECT_TRUE (waitFor ([&manager] { return manager.getCurrentAudioDevice() == nullptr; }, 20000))
            << "the device of the server that went away was kept";
        zorvi::test::pumpMessages (600); // the editor's device sync runs while the server is away
        processor.waitForCaptureFilings();
        auto after = describeTakes (processor);
        const auto lossAlert = running->alerts.joinIntoString ("\n");
        EXPECT_EQ (lossAlert.contains ("take under way marked AUDIO MISSING"), takeUnderWay) << lossAlert;
        if (takeUnderWay)
        {
            // The take the server cut short is kept after the others, marked.
            ASSERT_EQ (after.size(), takes.size() + 1) << "the take under way was not kept";
            after.remove (after.size() - 1);
            const std::lock_guard<std::mutex> lock (processor.samplesMutex);
            EXPECT_GT (processor.samples.back().droppedDeviceCycles, 0) << "the take under way is not marked";
        }
        EXPECT_EQ (after, takes) << "recorded takes were lost";
    };
    // Settings says the device is unavailable; the server comes back; OK opens it.
    const auto reopenInSettings = [&] (const juce::String& state) {
        SCOPED_TRACE (state);
        settingsAlerts.clear();
        // Opened now, the window tries the device for its meters; that it cannot is said in the
        // device boxes, not in a second alert beside the loss's.
        if (settingsWindow() == nullptr)
        {
            user.clickOn (editor->settingsButton);
            zorvi::test::pumpMessages (100);
            EXPECT_TRUE (settingsAlerts.isEmpty()) << settingsAlerts.joinIntoString ("\n");
            ASSERT_NE (settingsWindow(), nullptr);
            EXPECT_EQ (shownText (settingsWindow()->outputDeviceBox), juce::String::fromUTF8 ("system \xe2\x80\x94 unavailable"));
            EXPECT_EQ (shownText (settingsWindow()->inputDeviceBox), juce::String::fromUTF8 ("system \xe2\x80\x94 unavailable"));
        }
        ASSERT_NE (settingsWindow(), nullptr);
        EXPECT_TRUE (waitFor ([&] { return settingsWindow()->sampleRateBox.getText() == juce::String::fromUTF8 ("AUTO \xe2\x80\x94 unavailable"); }, 5000))
            << settingsWindow()->sampleRateBox.getText();
        EXPECT_FALSE (settingsWindow()->bufferSizeBox.isEnabled());
        ASSERT_TRUE (startServer (serverRate)) << describeServer();
        user.clickOn (settingsWindow()->okButton);
        ASSERT_TRUE (waitFor ([&] { return settingsWindow() == nullptr; }, 5000))
            << "OK did not close the window: " << settingsAlerts.joinIntoString ("\n");
        EXPECT_TRUE (settingsAlerts.isEmpty()) << settingsAlerts.joinIntoString ("\n");
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_TRUE (manager.getCurrentAudioDevice()->isOpen());
        EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentSampleRate(), serverRate);
        EXPECT_TRUE (waitFor ([] { return connectionsInto (programClient()) == juce::StringArray ("in_1<-system:capture_1"); }, 10000))
            << connectionsInto (programClient()).joinIntoString (", ");
    };
    const auto listen = [&] {
        if (! processor.areActiveNoiseFloorsLearned())
        {
            user.click (editor->learnButtonArea.toFloat().getCentre());
            ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";
        }
        if (! processor.listening.load())
            user.clickOn (editor->listenButton);
        ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 5000)) << editor->statusText;
    };

    // The main window idle, just after the start.
    serverGoes (true, "idle");
    reopenInSettings ("idle");

    // Listening, with two takes recorded into a 2 x 2 matrix.
    for (auto* area : { &editor->velocityStepperArea, &editor->roundRobinStepperArea })
        for (int i = 0; i < 3; ++i)
            user.click ({ (float) area->getX() + 8.0f, (float) area->getCentreY() });
    ASSERT_EQ (processor.columns.load() * processor.rows.load(), 4);
    listen();
    ASSERT_EQ (play (writeHitsFile (sandbox.root().getChildFile ("two.wav"), std::vector<float> { 0.2f, 0.4f }), programPort ("in_1"), 120000), 0);
    ASSERT_TRUE (waitFor ([&processor] { return processor.filledCellCount.load() >= 2; }, 10000));
    ASSERT_TRUE (processor.listening.load());
    serverGoes (false, "listening");
    reopenInSettings ("listening");

    // A take being recorded: the server is killed while the hit is captured.
    listen();
    const auto third = writeHitsFile (sandbox.root().getChildFile ("third.wav"), std::vector<float> { 0.6f });
    zorvi::test::ScopedChildProcess playing;
    ASSERT_TRUE (playing.start (makePlayerCommand (third, programPort ("in_1")), third.getSiblingFile ("player.log")));
    ASSERT_TRUE (waitFor ([&processor] { return processor.capturing.load(); }, 20000)) << "the hit was not captured";
    serverGoes (true, "recording a take", true);
    playing.stop();
    reopenInSettings ("recording a take");

    // The matrix filled and accepted, then played back.
    listen();
    const int missing = 4 - processor.filledCellCount.load();
    ASSERT_GT (missing, 0);
    std::vector<float> levels;
    for (int i = 0; i < missing; ++i)
        levels.push_back (0.6f + 0.1f * (float) i);
    ASSERT_EQ (play (writeHitsFile (sandbox.root().getChildFile ("rest.wav"), levels), programPort ("in_1"), 120000), 0);
    ASSERT_NO_FATAL_FAILURE (acceptTheTakes (user));
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (editor->playbackRunning) << editor->statusText;
    serverGoes (false, "playing back");
    reopenInSettings ("playing back");

    // Settings open on the running device.
    user.clickOn (editor->settingsButton);
    ASSERT_NE (settingsWindow(), nullptr);
    ASSERT_TRUE (settingsWindow()->bufferSizeBox.isEnabled());
    serverGoes (true, "Settings open");
    reopenInSettings ("Settings open");
    EXPECT_EQ (processor.filledCellCount.load(), 4);
}

//==================================================================================================
// After the server went away: the user's next steps

namespace
{
const juce::String noDeviceLine ("AUDIO DEVICE IS UNAVAILABLE");
const juce::String lossAlert ("Audio interface unavailable: The audio device \"system\" (JACK) is no longer available.\n"
                              "Recorded takes are kept. Open Settings to reconnect.");

// The server of the test killed under the running application, then what the user does next.
class MainWindowDeviceLossTest : public MainWindowJackTest
{
protected:
    void SetUp() override
    {
        MainWindowJackTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        user = std::make_unique<WindowUser> (*editor);
        // The settings window's alerts are recorded: a modal alert would swallow the test's clicks.
        zorvi::ui::getSettingsAlerts().showMessage = [this] (const juce::String& title, const juce::String& message, juce::Component*) -> juce::Component* {
            settingsAlerts.add (title + "/" + message);
            return nullptr;
        };
    }

    void TearDown() override
    {
        zorvi::ui::getSettingsAlerts() = zorvi::ui::SettingsAlerts::makeDefault();
        MainWindowJackTest::TearDown();
    }

    juce::AudioDeviceManager& manager() { return running->app->getPluginHolder()->deviceManager; }

    // VELOCITY and ROUND-ROBIN down from 5 with their "-" zones.
    void setMatrix (int columns, int rows)
    {
        for (int i = 0; i < 5 - columns; ++i)
            user->click ({ (float) editor->velocityStepperArea.getX() + 8.0f, (float) editor->velocityStepperArea.getCentreY() });
        for (int i = 0; i < 5 - rows; ++i)
            user->click ({ (float) editor->roundRobinStepperArea.getX() + 8.0f, (float) editor->roundRobinStepperArea.getCentreY() });
        ASSERT_EQ (processor->columns.load(), columns);
        ASSERT_EQ (processor->rows.load(), rows);
    }

    void learn()
    {
        user->click (editor->learnButtonArea.toFloat().getCentre());
        ASSERT_TRUE (waitFor ([this] { return processor->areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";
    }

    // LISTEN (LEARN first when the floors are not there) until the processor listens.
    void listen()
    {
        if (! processor->areActiveNoiseFloorsLearned())
        {
            ASSERT_NO_FATAL_FAILURE (learn());
        }
        user->clickOn (editor->listenButton);
        ASSERT_TRUE (waitFor ([this] { return processor->listening.load(); }, 5000)) << editor->statusText;
        // The window has seen the recording run (its timer polls for it), as a user watching it has.
        ASSERT_TRUE (waitFor ([this] { return editor->wasRecording; }, 5000)) << describeRecording();
    }

    void playHits (const char* name, std::vector<float> levels, int cellsAfter)
    {
        ASSERT_EQ (play (writeHitsFile (sandbox.root().getChildFile (name), levels), programPort ("in_1"), 120000), 0);
        ASSERT_TRUE (waitFor ([this, cellsAfter] { return processor->filledCellCount.load() >= cellsAfter; }, 20000))
            << processor->filledCellCount.load();
    }

    // The server killed outright: the device goes and the window says so once, naming it.
    void killServer()
    {
        ::kill (server.getPid(), SIGKILL);
        server.stop();
        ASSERT_TRUE (waitFor ([this] { return manager().getCurrentAudioDevice() == nullptr; }, 20000))
            << "the device of the killed server was kept";
        ASSERT_TRUE (waitFor ([this] { return lossAlerts() > 0; }, 20000)) << running->alerts.joinIntoString ("\n");
        zorvi::test::pumpMessages (1000); // two device syncs, which must not say it again
        EXPECT_EQ (lossAlerts(), 1) << running->alerts.joinIntoString ("\n");
        EXPECT_TRUE (running->alerts.contains (lossAlert)) << running->alerts.joinIntoString ("\n");
        const auto index = running->alerts.indexOf (lossAlert);
        ASSERT_EQ (running->alertKinds.size(), (size_t) running->alerts.size());
        EXPECT_EQ (running->alertKinds[(size_t) juce::jmax (0, index)], zorvi::ui::AlertKind::failure) << "the loss is said with the warning icon";
    }

    int lossAlerts() const
    {
        int count = 0;
        for (const auto& alert : running->alerts)
            count += alert.startsWith ("Audio interface unavailable: ") ? 1 : 0;
        return count;
    }

    // The server started again, then Settings and its OK, as the user reconnects.
    void reconnect()
    {
        ASSERT_TRUE (startServer (serverRate)) << describeServer();
        ASSERT_NO_FATAL_FAILURE (reconnectInSettings());
    }

    // Settings (unless open), then OK with the device it shows, as the user reconnects.
    void reconnectInSettings()
    {
        if (editor->audioSettingsWindow == nullptr)
            user->clickOn (editor->settingsButton);
        ASSERT_NE (editor->audioSettingsWindow, nullptr);
        user->clickOn (editor->audioSettingsWindow->okButton);
        ASSERT_TRUE (waitFor ([this] { return editor->audioSettingsWindow == nullptr; }, 10000))
            << "OK did not close the window: " << settingsAlerts.joinIntoString ("\n");
        ASSERT_NE (manager().getCurrentAudioDevice(), nullptr);
        ASSERT_TRUE (waitFor ([] { return connectionsInto (programClient()) == juce::StringArray ("in_1<-system:capture_1"); }, 10000))
            << connectionsInto (programClient()).joinIntoString (", ");
    }

    // With no device: RECORD starts nothing and the recording line says why; Space and Escape,
    // the keys that pause and stop, leave nothing waiting.
    void expectRecordRefusedAndNothingWaiting()
    {
        user->clickOn (editor->listenButton);
        EXPECT_FALSE (processor->listening.load());
        EXPECT_FALSE (processor->review.load()) << "a review opened for a recording that cannot run";
        EXPECT_FALSE (editor->liveReviewButtons[5].isVisible());
        EXPECT_TRUE (infoLines().contains (noDeviceLine)) << infoLines().joinIntoString (" | ");

        user->key (juce::KeyPress (juce::KeyPress::spaceKey));
        user->key (juce::KeyPress (juce::KeyPress::escapeKey));
        zorvi::test::pumpMessages (100);
        EXPECT_FALSE (processor->listening.load());
        EXPECT_FALSE (editor->pauseRequested);
        EXPECT_FALSE (editor->pendingProjectAction);
    }

    // The window's close, until it asks the quit question.
    void closeTheWindow()
    {
        auto* peer = running->app->getMainWindow()->getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleUserClosingWindow();
        ASSERT_TRUE (waitFor ([this] { return editor->confirmDialog != nullptr; }, 5000)) << "the close was parked: " << describeRecording();
        EXPECT_EQ (editor->confirmDialog->getTitle(), "UNSAVED PROJECT");
    }

    // The window's and the processor's recording flags, for a failure's message.
    juce::String describeRecording() const
    {
        juce::String text;
        text << "status " << editor->statusText.quoted() << ", window paused " << (int) editor->recordingPaused << " pending "
             << (int) editor->pauseRequested << " was recording " << (int) editor->wasRecording << ", processor listening "
             << (int) processor->listening.load() << " capturing " << (int) processor->capturing.load() << " pause "
             << (int) processor->pauseRequested.load() << " review " << (int) processor->review.load() << " stopped "
             << (int) processor->stopped.load() << " prepared " << (int) processor->isAudioCallbackPrepared() << " cells "
             << processor->filledCellCount.load();
        return text;
    }

    // The lines the INFO panel draws now.
    juce::StringArray infoLines()
    {
        juce::StringArray lines;
        editor->onInfoPanelText = [&lines] (const juce::String& text, juce::Rectangle<int>) { lines.add (text); };
        editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        editor->onInfoPanelText = nullptr;
        return lines;
    }

    std::unique_ptr<WindowUser> user;
    juce::StringArray settingsAlerts;
};
} // namespace

// Catches the way out lost after the server was killed while the window was idle after LEARN:
// RECORD set listening with no device, and the STOP after it left a pause pending for good, with
// the window's close parked behind it. RECORD must not start and must say why; nothing may be left
// waiting; the close must ask the quit question and end the program after the answer.
TEST_F (MainWindowDeviceLossTest, KilledWhileIdleRecordSaysWhyAndTheWindowStillCloses)
{
    // A 2 x 2 matrix (a change the quit asks about), then LEARN.
    ASSERT_NO_FATAL_FAILURE (setMatrix (2, 2));
    ASSERT_NO_FATAL_FAILURE (learn());
    ASSERT_NO_FATAL_FAILURE (killServer());

    ASSERT_NO_FATAL_FAILURE (expectRecordRefusedAndNothingWaiting());

    // The window's close: the quit question; CANCEL keeps it running, DON'T SAVE ends it once.
    auto* peer = running->app->getMainWindow()->getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_NO_FATAL_FAILURE (closeTheWindow());
    user->clickOn (editor->confirmDialog->getTertiaryButton());
    ASSERT_TRUE (waitFor ([this] { return editor->confirmDialog == nullptr; }, 5000));
    EXPECT_EQ (running->loopStops, 0);
    peer->handleUserClosingWindow();
    ASSERT_TRUE (waitFor ([this] { return editor->confirmDialog != nullptr; }, 5000)) << "the second close was parked";
    user->clickOn (editor->confirmDialog->getSecondaryButton());
    ASSERT_TRUE (waitFor ([this] { return running->loopStops > 0; }, 5000)) << editor->statusText;
    zorvi::test::pumpMessages (50);
    EXPECT_EQ (running->loopStops, 1);
}

// Catches every take lost after the server was killed while recording: the program pauses by
// itself, CONTINUE set listening with no device, STOP left a pause pending for good and Ctrl+S was
// parked behind it; after the server came back and OK reopened it, PAUSE PENDING stayed while new
// hits were recorded. CONTINUE must refuse, STOP must end the review at once, Save must write the
// takes (read back from the file); after reconnecting nothing may be pending or recording until
// LISTEN, which must record a take that a pause then ends.
TEST_F (MainWindowDeviceLossTest, KilledWhileRecordingTheTakesAreSavedAndRecordingGoesOnAfterReconnecting)
{
    ASSERT_NO_FATAL_FAILURE (setMatrix (3, 2));
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("two.wav", { 0.3f, 0.5f }, 2));
    ASSERT_TRUE (processor->listening.load());
    const auto takes = describeCells (*processor);
    ASSERT_EQ (takes.size(), 2) << takes.joinIntoString (" ");

    ASSERT_NO_FATAL_FAILURE (killServer());

    // The recording paused by itself, its takes kept; the line says the device is missing.
    ASSERT_TRUE (waitFor ([this] { return editor->recordingPaused && ! editor->pauseRequested; }, 10000)) << describeRecording();
    EXPECT_FALSE (processor->listening.load());
    EXPECT_EQ (describeCells (*processor), takes);
    EXPECT_TRUE (infoLines().contains (noDeviceLine)) << infoLines().joinIntoString (" | ");

    // CONTINUE: refused, and said.
    user->clickOn (editor->liveReviewButtons[0]);
    EXPECT_FALSE (processor->listening.load());
    EXPECT_EQ (editor->statusText, noDeviceLine);

    // STOP: the review stops at once, nothing is left waiting.
    user->clickOn (editor->liveReviewButtons[5]);
    EXPECT_TRUE (processor->stopped.load());
    EXPECT_FALSE (editor->pauseRequested);
    EXPECT_TRUE (editor->listenButton.isVisible());

    // Ctrl+S: the chooser, then PROJECT SAVED; the file holds the takes.
    const auto project = sandbox.root().getChildFile ("Takes.zorvi");
    int chooserCalls = 0;
    editor->projectChooserLauncher = [&] (const juce::String&, const juce::File&, int, std::function<void (const juce::File&)> onChosen) {
        ++chooserCalls;
        onChosen (project);
    };
    editor->grabKeyboardFocus();
    user->key (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 's'));
    ASSERT_TRUE (waitFor ([this] { return editor->statusText == "PROJECT SAVED"; }, 30000)) << editor->statusText;
    EXPECT_EQ (chooserCalls, 1);
    {
        ZorviQuendalAudioProcessor reader;
        juce::String error;
        ASSERT_TRUE (reader.openProjectFile (project, error, {})) << error;
        EXPECT_EQ (describeCells (reader), takes) << "the saved project does not hold the takes";
    }

    // The server back and OK in Settings: nothing pending, nothing recording until LISTEN.
    ASSERT_NO_FATAL_FAILURE (reconnect());
    EXPECT_TRUE (waitFor ([this] { return ! infoLines().contains (noDeviceLine); }, 20000)) << infoLines().joinIntoString (" | ");
    zorvi::test::pumpMessages (1000);
    EXPECT_FALSE (processor->listening.load());
    EXPECT_FALSE (processor->pauseRequested.load());
    EXPECT_FALSE (editor->pauseRequested);
    EXPECT_FALSE (infoLines().contains (noDeviceLine)) << infoLines().joinIntoString (" | ");
    EXPECT_EQ (processor->filledCellCount.load(), 2);

    // LISTEN records a third take; Space pauses, and the pause completes.
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("third.wav", { 0.7f }, 3));
    user->key (juce::KeyPress (juce::KeyPress::spaceKey));
    ASSERT_TRUE (waitFor ([this] { return ! processor->listening.load() && ! editor->pauseRequested; }, 10000)) << editor->statusText;
    EXPECT_EQ (processor->filledCellCount.load(), 3);
    const auto after = describeCells (*processor);
    ASSERT_EQ (after.size(), 3);
    for (const auto& take : takes)
        EXPECT_TRUE (after.contains (take)) << take << " changed: " << after.joinIntoString (" ");
    EXPECT_EQ (lossAlerts(), 1);
}

// Catches matrix playback shown as running after the server was killed under it, and the loss said
// only when Settings is opened: playback must show stopped, and the window must say the loss once.
TEST_F (MainWindowDeviceLossTest, KilledDuringPlaybackThePlaybackShowsStopped)
{
    ASSERT_NO_FATAL_FAILURE (setMatrix (2, 2));
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("four.wav", { 0.2f, 0.4f, 0.6f, 0.8f }, 4));
    ASSERT_NO_FATAL_FAILURE (acceptTheTakes (*user));
    const auto takes = describeCells (*processor);
    user->clickOn (editor->listenButton);
    ASSERT_TRUE (editor->playbackRunning) << editor->statusText;

    ASSERT_NO_FATAL_FAILURE (killServer());
    EXPECT_FALSE (editor->playbackRunning);
    EXPECT_EQ (editor->auditionColumn, -1);
    EXPECT_FALSE (processor->listening.load());
    EXPECT_TRUE (infoLines().contains (noDeviceLine)) << infoLines().joinIntoString (" | ");
    EXPECT_EQ (describeCells (*processor), takes);
}

//==================================================================================================
// A server that stops answering without going away

namespace
{
const juce::String notAnsweringAlert ("Audio interface unavailable: The audio device \"system\" (JACK) is not answering.\n"
                                      "Recorded takes are kept. Open Settings to reconnect.");
// The same, for a device let go in the middle of a take.
const juce::String notAnsweringAlertKeepingTheTake ("Audio interface unavailable: The audio device \"system\" (JACK) is not answering.\n"
                                                    "Recorded takes are kept, with the take under way marked AUDIO MISSING. Open Settings to reconnect.");

// Counts the paints the window system asks of it.
struct PaintProbe final : juce::Component
{
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

// The server of the test suspended (SIGSTOP) under the running application, as a stalled server
// process: its socket stays and libjack waits for its answers. A watchdog resumes it should the
// program wait for it; every test resumes it before its end.
class MainWindowHungServerTest : public MainWindowDeviceLossTest
{
protected:
    void TearDown() override
    {
        if (suspended != nullptr)
        {
            EXPECT_FALSE (suspended->watchdogFired()) << "the program waited for the suspended server";
        }
        suspended.reset();
        MainWindowDeviceLossTest::TearDown();
    }

    // The server suspended; with waitForTheWord, until the window said that the device does not
    // answer (once, with the warning icon) and let it go.
    void suspendServer (bool waitForTheWord)
    {
        suspended = std::make_unique<SuspendedServer> (server.getPid(), 120000);
        if (waitForTheWord)
        {
            ASSERT_NO_FATAL_FAILURE (expectTheWordOnce());
        }
    }

    void expectTheWordOnce (bool takeUnderWayKept = false)
    {
        ASSERT_TRUE (waitFor ([this] { return lossAlerts() > 0; }, 20000)) << describeRecording();
        ASSERT_TRUE (waitFor ([this] { return manager().getCurrentAudioDevice() == nullptr; }, 20000)) << "the device was kept";
        zorvi::test::pumpMessages (1000); // device syncs, which must not say it again
        EXPECT_EQ (lossAlerts(), 1) << running->alerts.joinIntoString ("\n");
        const auto index = running->alerts.indexOf (takeUnderWayKept ? notAnsweringAlertKeepingTheTake : notAnsweringAlert);
        EXPECT_GE (index, 0) << running->alerts.joinIntoString ("\n");
        ASSERT_EQ (running->alertKinds.size(), (size_t) running->alerts.size());
        EXPECT_EQ (running->alertKinds[(size_t) juce::jmax (0, index)], zorvi::ui::AlertKind::failure) << "said without the warning icon";
    }

    // The server resumed, until it answers again (a scan lists it).
    void resumeServer()
    {
        ASSERT_NE (suspended, nullptr);
        suspended->resume();
        EXPECT_FALSE (suspended->watchdogFired()) << "the program waited for the suspended server";
        auto* jack = zorvi::standalone::findDeviceTypeNamed (manager(), "JACK");
        ASSERT_NE (jack, nullptr);
        ASSERT_TRUE (waitFor ([jack] {
            jack->scanForDevices();
            return jack->getDeviceNames (true).contains ("system");
        }, 20000)) << "the resumed server does not answer";
    }


    // Whether the condition comes true while the server is still suspended: a window that waited
    // for the server would get to it only once the watchdog had resumed the server.
    bool trueWhileSuspended (const std::function<bool()>& condition)
    {
        const bool cameTrue = waitFor (condition, 60000);
        return cameTrue && suspended != nullptr && ! suspended->watchdogFired();
    }

    // A click at the centre of a component anywhere inside the editor.
    void clickInside (juce::Component& component)
    {
        const auto centre = editor->getLocalArea (&component, component.getLocalBounds()).toFloat().getCentre();
        user->click (centre / editor->getUiScaleFactor());
    }

    std::unique_ptr<SuspendedServer> suspended;
};
} // namespace

// Catches the window stuck behind a server that stopped answering while it was idle after LEARN:
// nothing said, RECORD starting a recording that never runs, its STOP pending for as long as the
// server hangs with the close parked behind it, and a shutdown that waits for the server. The
// window must say once that the device does not answer, RECORD must refuse, nothing may be left
// waiting, the close must ask the quit question and the program must end with the server still
// suspended.
TEST_F (MainWindowHungServerTest, SuspendedWhileIdleRecordRefusesAndTheProgramEnds)
{
    ASSERT_NO_FATAL_FAILURE (setMatrix (2, 2));
    ASSERT_NO_FATAL_FAILURE (learn());
    ASSERT_NO_FATAL_FAILURE (suspendServer (true));

    ASSERT_NO_FATAL_FAILURE (expectRecordRefusedAndNothingWaiting());

    // The window's close: the quit question; DON'T SAVE ends the program.
    ASSERT_NO_FATAL_FAILURE (closeTheWindow());
    user->clickOn (editor->confirmDialog->getSecondaryButton());
    ASSERT_TRUE (waitFor ([this] { return running->loopStops > 0; }, 5000)) << editor->statusText;

    // The end, with the server still suspended.
    editor = nullptr;
    processor = nullptr;
    running.reset();
    EXPECT_FALSE (suspended->watchdogFired()) << "the shutdown waited for the suspended server";
}

// Catches every take lost, or held hostage, when the server stopped answering during a recording
// with a hit being captured: the pause asked for at once stayed pending for as long as the server
// hung, with Ctrl+S parked behind it. The pause must complete, the take under way must be kept,
// marked AUDIO MISSING, the window must say once that the device does not answer and what was kept,
// STOP must end the review, Save must write every take (read back from the file), and once the
// server answers again OK in Settings must reconnect and LISTEN must record a take.
TEST_F (MainWindowHungServerTest, SuspendedWhileRecordingStopCompletesTheTakesAreSavedAndRecordingGoesOn)
{
    ASSERT_NO_FATAL_FAILURE (setMatrix (3, 2));
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("two.wav", { 0.3f, 0.5f }, 2));
    const auto takes = describeCells (*processor);
    ASSERT_EQ (takes.size(), 2) << takes.joinIntoString (" ");

    // A third hit is being captured when the server stops answering; the pause is asked at once.
    const auto third = writeHitsFile (sandbox.root().getChildFile ("third.wav"), std::vector<float> { 0.6f });
    zorvi::test::ScopedChildProcess playing;
    ASSERT_TRUE (playing.start (makePlayerCommand (third, programPort ("in_1")), third.getSiblingFile ("player.log")));
    ASSERT_TRUE (waitFor ([this] { return processor->capturing.load(); }, 20000)) << "the hit was not captured";
    ASSERT_NO_FATAL_FAILURE (suspendServer (false));
    user->key (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (editor->pauseRequested || editor->recordingPaused) << describeRecording();

    // The pause completes with the finished takes; the window says why once.
    ASSERT_TRUE (waitFor ([this] { return editor->recordingPaused && ! editor->pauseRequested; }, 20000)) << describeRecording();
    ASSERT_NO_FATAL_FAILURE (expectTheWordOnce (true));
    EXPECT_FALSE (processor->listening.load());
    ASSERT_TRUE (processor->waitForCaptureFilings());
    const auto kept = describeCells (*processor);
    EXPECT_EQ (kept.size(), 3) << "the take under way was not kept: " << kept.joinIntoString (" ");
    for (const auto& take : takes)
        EXPECT_TRUE (kept.contains (take)) << take << " changed: " << kept.joinIntoString (" ");
    int marked = 0;
    for (int column = 0; column < processor->columns.load(); ++column)
        for (int row = 0; row < processor->rows.load(); ++row)
            marked += processor->getCellInfo (column, row).droppedDeviceCycles > 0 ? 1 : 0;
    EXPECT_GE (marked, 1) << "the take under way is not marked";
    EXPECT_TRUE (infoLines().contains (noDeviceLine)) << infoLines().joinIntoString (" | ");

    // STOP: the review stops at once.
    user->clickOn (editor->liveReviewButtons[5]);
    EXPECT_TRUE (processor->stopped.load()) << describeRecording();
    EXPECT_FALSE (editor->pauseRequested);

    // Ctrl+S: the chooser, then PROJECT SAVED; the file holds the takes.
    const auto project = sandbox.root().getChildFile ("Takes.zorvi");
    editor->projectChooserLauncher = [&] (const juce::String&, const juce::File&, int, std::function<void (const juce::File&)> onChosen) {
        onChosen (project);
    };
    editor->grabKeyboardFocus();
    user->key (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 's'));
    ASSERT_TRUE (waitFor ([this] { return editor->statusText == "PROJECT SAVED"; }, 30000)) << editor->statusText;
    {
        ZorviQuendalAudioProcessor reader;
        juce::String error;
        ASSERT_TRUE (reader.openProjectFile (project, error, {})) << error;
        EXPECT_EQ (describeCells (reader), kept) << "the saved project does not hold the takes";
    }

    // The server answers again (the player plays its hit out), OK reconnects, LISTEN records.
    ASSERT_NO_FATAL_FAILURE (resumeServer());
    EXPECT_TRUE (waitFor ([&playing] { return ! playing.isRunning(); }, 60000)) << "the player did not end";
    ASSERT_NO_FATAL_FAILURE (reconnectInSettings());
    zorvi::test::pumpMessages (500);
    EXPECT_FALSE (processor->listening.load());
    EXPECT_FALSE (editor->pauseRequested);
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("fourth.wav", { 0.7f }, 4));
    user->key (juce::KeyPress (juce::KeyPress::spaceKey));
    ASSERT_TRUE (waitFor ([this] { return ! processor->listening.load() && ! editor->pauseRequested; }, 10000)) << describeRecording();
    const auto after = describeCells (*processor);
    EXPECT_EQ (after.size(), 4) << after.joinIntoString (" ");
    for (const auto& take : kept)
        EXPECT_TRUE (after.contains (take)) << take << " changed: " << after.joinIntoString (" ");
    EXPECT_EQ (lossAlerts(), 1);
}

// Catches Settings opened over a server that stopped answering freezing the whole window (the
// device scan and the rate probe waited for the server with no time limit, and a click made
// meanwhile landed later), a second alert stacked on the first, and a box that does not say what
// became of the device. The window must answer while the server is still suspended: Settings shows,
// paints and takes a click; its boxes say the device does not answer; once the server answers again, OK reconnects and
// a take records.
TEST_F (MainWindowHungServerTest, SettingsOpenedWhileSuspendedTheWindowKeepsAnswering)
{
    ASSERT_NO_FATAL_FAILURE (learn());
    ASSERT_NO_FATAL_FAILURE (suspendServer (true));

    // SETTINGS, clicked through the message loop as a user's click arrives.
    juce::MessageManager::callAsync ([this] { user->clickOn (editor->settingsButton); });
    ASSERT_TRUE (trueWhileSuspended ([this] { return editor->audioSettingsWindow != nullptr; })) << "the window waited for the server";
    auto& window = *editor->audioSettingsWindow;
    PaintProbe probe;
    probe.setInterceptsMouseClicks (false, false);
    window.addAndMakeVisible (probe);
    probe.setBounds (window.getWidth() / 2, 2, 4, 4);
    EXPECT_TRUE (trueWhileSuspended ([&probe] { return probe.paints > 0; })) << "the window did not paint before the server answered";
    const int bpm = processor->previewBpm.load();
    juce::MessageManager::callAsync ([this, &window] { clickInside (window.bpmStepper.getPlusButton()); });
    EXPECT_TRUE (trueWhileSuspended ([this, bpm] { return processor->previewBpm.load() == bpm + 10; })) << "a click did not land before the server answered";

    // The boxes say what became of the device; nothing else is said.
    const auto notAnswering = juce::String::fromUTF8 ("system \xe2\x80\x94 not answering");
    EXPECT_EQ (shownText (window.outputDeviceBox), notAnswering);
    EXPECT_EQ (shownText (window.inputDeviceBox), notAnswering);
    EXPECT_FALSE (window.bufferSizeBox.isEnabled());
    // As drawn (written for a look by eye with ZQ_SCREENSHOT_DIR): every text whole and apart; the
    // slot box of the input that went with the device ends in "...".
    zorvi::ui::testing::saveScreenshotIfRequested (zorvi::ui::testing::renderComponent (window), "settings-device-not-answering-100");
    EXPECT_GT (zorvi::ui::testing::expectTextsWholeAndApart (window, "settings-device-not-answering", editor->getUiScaleFactor(),
                                                             { { "Unavailable: Mono 1" } }),
               0u);
    zorvi::test::pumpMessages (200);
    EXPECT_TRUE (settingsAlerts.isEmpty()) << settingsAlerts.joinIntoString ("\n");
    EXPECT_EQ (lossAlerts(), 1) << running->alerts.joinIntoString ("\n");
    EXPECT_FALSE (suspended->watchdogFired());

    // The server answers again: OK reconnects, and a take records.
    ASSERT_NO_FATAL_FAILURE (resumeServer());
    ASSERT_NO_FATAL_FAILURE (reconnectInSettings());
    EXPECT_TRUE (settingsAlerts.isEmpty()) << settingsAlerts.joinIntoString ("\n");
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("one.wav", { 0.5f }, 1));
    EXPECT_EQ (lossAlerts(), 1);
}

namespace
{
const juce::String notAnsweringInSettings ("Audio Settings/The JACK server is not answering.\n"
                                           "Recorded takes are kept.\nPress OK again once it answers.");

// Suspends the test's server when the device the window runs on stops: OK in Settings reopens the
// device, and the server stops answering while it does.
struct HangsTheServerWhenTheDeviceStops final : juce::AudioIODeviceCallback
{
    HangsTheServerWhenTheDeviceStops (juce::AudioDeviceManager& m, std::function<void()> hang) : manager (m), onStop (std::move (hang))
    {
        manager.addAudioCallback (this);
    }
    ~HangsTheServerWhenTheDeviceStops() override { manager.removeAudioCallback (this); }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override
    {
        if (juce::MessageManager::existsAndIsCurrentThread() && onStop)
            std::exchange (onStop, nullptr)();
    }

    juce::AudioDeviceManager& manager;
    std::function<void()> onStop;
};
} // namespace

// Catches two alerts stacked for one event when OK in Settings meets a server that has just stopped
// answering, in either order ("... is not answering." from the device let go, and "Audio Settings -
// Cannot read the interface sample rate. Check that the audio interface is available." from the
// rate probe of OK): the server hangs just before OK, or while OK reopens the device. One alert,
// in the user's words; once the server answers again, OK reconnects and a take records.
TEST_F (MainWindowHungServerTest, SettingsOkAsTheServerHangsSaysItOnce)
{
    for (const bool hangsFirst : { true, false })
    {
        SCOPED_TRACE (hangsFirst ? "the server hangs, then OK" : "OK, and the server hangs while it reopens the device");
        ASSERT_NE (manager().getCurrentAudioDevice(), nullptr);
        user->clickOn (editor->settingsButton);
        auto* window = editor->audioSettingsWindow.get();
        ASSERT_NE (window, nullptr);
        const auto alertsBefore = running->alerts.size() + settingsAlerts.size();
        suspended.reset(); // resumed already; letting it go later would resume the next one's server
        if (hangsFirst)
        {
            suspended = std::make_unique<SuspendedServer> (server.getPid(), 120000);
            user->clickOn (window->okButton);
        }
        else
        {
            HangsTheServerWhenTheDeviceStops hang (manager(), [this] { suspended = std::make_unique<SuspendedServer> (server.getPid(), 120000); });
            user->clickOn (window->okButton);
            ASSERT_NE (suspended, nullptr) << "OK did not reopen the device";
        }
        // The device that ran on the server is let go (or was never opened again), and the window's
        // timer has seen it: every alert there is to be had has come.
        ASSERT_TRUE (waitFor ([this] {
            auto* device = manager().getCurrentAudioDevice();
            return device == nullptr || ! device->isOpen();
        }, 20000)) << "the device was kept";
        const auto toldNow = [this] {
            juce::StringArray told;
            for (int i = 0; i < running->alerts.size(); ++i)
                told.add (running->alerts[i]);
            told.addArray (settingsAlerts);
            return told;
        };
        // The word comes however late a loaded machine runs the window's timer; a second would
        // come in the device syncs after it.
        EXPECT_TRUE (waitFor ([&] { return toldNow().size() > alertsBefore; }, 20000)) << "nothing was said";
        zorvi::test::pumpMessages (1500);
        const auto told = toldNow();
        EXPECT_EQ (told.size() - alertsBefore, 1) << told.joinIntoString ("\n");
        EXPECT_FALSE (told.joinIntoString ("\n").contains ("Cannot read the interface sample rate")) << told.joinIntoString ("\n");
        if (hangsFirst)
        {
            EXPECT_TRUE (settingsAlerts.contains (notAnsweringInSettings)) << told.joinIntoString ("\n");
        }

        ASSERT_NO_FATAL_FAILURE (resumeServer());
        ASSERT_NO_FATAL_FAILURE (reconnectInSettings());
    }
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("one.wav", { 0.5f }, 1));
}

namespace
{
// A first start, nothing stored and no device ever chosen, while the test's server does not run or
// does not answer; then the user's way to a device, through Settings.
class MainWindowFirstStartTest : public MainWindowHungServerTest
{
protected:
    // Each test starts the server, and the application in the state it needs.
    void SetUp() override {}

    void startWithoutADevice()
    {
        ASSERT_NO_FATAL_FAILURE (runApplication ({}, false));
        ASSERT_EQ (manager().getCurrentAudioDevice(), nullptr);
        user = std::make_unique<WindowUser> (*editor);
        zorvi::ui::getSettingsAlerts().showMessage = [this] (const juce::String& title, const juce::String& message, juce::Component*) -> juce::Component* {
            settingsAlerts.add (title + "/" + message);
            return nullptr;
        };
        // The start said that no device runs.
        EXPECT_EQ (lossAlerts(), 1) << running->alerts.joinIntoString ("\n");
    }
};
} // namespace

// Catches a first start before the server ran whose Settings, opened before the server was started,
// shows "System Default", and whose OK then closes with nothing opened and nothing said (LEARN and
// RECORD then do nothing): OK opens the server started since, and a take records.
TEST_F (MainWindowFirstStartTest, SettingsOkOpensTheServerStartedWhileItWasOpen)
{
    ASSERT_NO_FATAL_FAILURE (startServerAndCheckTools());
    if (IsSkipped())
        return;
    server.stop();
    ASSERT_NO_FATAL_FAILURE (startWithoutADevice());
    user->clickOn (editor->settingsButton);
    ASSERT_NE (editor->audioSettingsWindow, nullptr);
    EXPECT_EQ (shownText (editor->audioSettingsWindow->outputDeviceBox), "System Default");

    ASSERT_TRUE (startServer (serverRate)) << describeServer();
    ASSERT_NO_FATAL_FAILURE (reconnectInSettings());
    EXPECT_TRUE (settingsAlerts.isEmpty()) << settingsAlerts.joinIntoString ("\n");
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("one.wav", { 0.5f }, 1));
}

// Catches the same after a start while the server did not answer: OK while it still does not
// answer says so and keeps the window open; once it answers, OK opens it and a take records.
TEST_F (MainWindowFirstStartTest, SettingsOkOpensTheServerOnceItAnswersAndSaysWhyNot)
{
    ASSERT_NO_FATAL_FAILURE (startServerAndCheckTools());
    if (IsSkipped())
        return;
    suspended = std::make_unique<SuspendedServer> (server.getPid(), 120000);
    ASSERT_NO_FATAL_FAILURE (startWithoutADevice());
    user->clickOn (editor->settingsButton);
    ASSERT_NE (editor->audioSettingsWindow, nullptr);
    user->clickOn (editor->audioSettingsWindow->okButton);
    EXPECT_TRUE (waitFor ([this] { return ! settingsAlerts.isEmpty(); }, 20000)) << "OK said nothing";
    zorvi::test::pumpMessages (200);
    EXPECT_NE (editor->audioSettingsWindow, nullptr) << "OK closed with no device and no word";
    EXPECT_EQ (settingsAlerts, juce::StringArray (notAnsweringInSettings));

    ASSERT_NO_FATAL_FAILURE (resumeServer());
    settingsAlerts.clear();
    ASSERT_NO_FATAL_FAILURE (reconnectInSettings());
    EXPECT_TRUE (settingsAlerts.isEmpty()) << settingsAlerts.joinIntoString ("\n");
    ASSERT_NO_FATAL_FAILURE (listen());
    ASSERT_NO_FATAL_FAILURE (playHits ("one.wav", { 0.5f }, 1));
}

//==================================================================================================
// A hosted instrument that stops answering

namespace
{
// What a project file holds: its matrix and its INSTRUMENT element's state (as an open of it reads
// them, in a processor of its own).
struct ProjectContents
{
    int columns = -1, rows = -1;
    juce::String instrumentState;
};

ProjectContents readProject (const juce::File& project)
{
    ZorviQuendalAudioProcessor reader;
    juce::String error;
    ProjectContents contents;
    if (! reader.openProjectFile (project, error, {}))
        return contents;
    contents.columns = reader.columns.load();
    contents.rows = reader.rows.load();
    if (const auto editorState = juce::parseXML (reader.projectEditorStateXml.get()))
        if (const auto* instrument = editorState->getChildByName ("INSTRUMENT"))
            contents.instrumentState = instrument->getStringAttribute ("state");
    return contents;
}

// The application on its two-by-two project, playing the raw hanging instrument as its source (its
// render runs in every cycle of the JACK device), the process's end past what the quit leaves
// behind only counted.
class MainWindowHungInstrumentTest : public MainWindowCommandLineTest
{
protected:
    // Nothing is played into the program; a server that waited for the held client in every cycle
    // would hold the other clients too.
    MainWindowHungInstrumentTest() { lossless = false; }

    void SetUp() override
    {
        MainWindowCommandLineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        running->app->endProcessWithJobsLeft = [this] { ++processEnds; };
        running->app->tellOnStandardError = [this] (const juce::String& line) { standardError.add (line); };
        zorvi::ui::getSettingsAlerts().showMessage = [this] (const juce::String& title, const juce::String& message, juce::Component*) -> juce::Component* {
            running->alerts.add (title + "/" + message);
            return nullptr;
        };
        ASSERT_TRUE (waitFor ([this] { return editor->statusText == "PROJECT OPENED"; }, 20000)) << editor->statusText;

        const auto bundle = zorvi::test::installRawHangingInstrument();
        control = std::make_unique<zorvi::test::HangingInstrumentControl> (bundle);
        ASSERT_TRUE (control->isValid()) << "the raw hanging instrument's library was not found";
        const auto loaded = zorvi::test::loadInstrument (*processor, zorvi::test::describeTestInstrument (bundle));
        ASSERT_TRUE (loaded.first) << loaded.second;
        user = std::make_unique<WindowUser> (*editor);
        user->click ({ 643.0f, 27.5f });
        ASSERT_EQ (editor->statusText, "SOURCE VIRTUAL INSTRUMENT");
        const auto blocks = processor->getVirtualInstrumentHost().getSlot (0).renderWatch.getEnded();
        ASSERT_TRUE (waitFor ([this, blocks] { return processor->getVirtualInstrumentHost().getSlot (0).renderWatch.getEnded() > blocks + 4; }, 20000))
            << "the device does not render the instrument";
    }

    void TearDown() override
    {
        zorvi::ui::getSettingsAlerts() = zorvi::ui::SettingsAlerts::makeDefault();
        if (control != nullptr)
            control->release();
        MainWindowCommandLineTest::TearDown();
    }

    // Ctrl+S, and the status it ends with.
    juce::String save()
    {
        editor->statusText = {};
        editor->grabKeyboardFocus();
        user->key (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 's'));
        waitFor ([this] { return editor->statusText.startsWith ("PROJECT SAVED") || editor->statusText.startsWith ("SAVE FAILED"); }, 30000);
        return editor->statusText;
    }

    // What the window told with the title, or nothing.
    juce::String alertTitled (const juce::String& title) const
    {
        for (const auto& alert : running->alerts)
            if (alert.startsWith (title + ": "))
                return alert.fromFirstOccurrenceOf (": ", false, false);
        return {};
    }


    // Save, device change and quit (by SIGTERM or by the close button) while the render is held.
    void runUpToTheQuit (bool bySignal)
    {
        ASSERT_EQ (save(), "PROJECT SAVED");
        const auto given = readProject (project).instrumentState;
        ASSERT_TRUE (given.isNotEmpty()) << "the project holds no instrument state";

        // The render stops returning; the window tells it.
        control->holdNextProcess();
        zorvi::test::ReleaseWatchdog watchdog (*control, 180000);
        ASSERT_TRUE (waitFor ([this] { return control->isHeld(); }, 20000));
        ASSERT_TRUE (waitFor ([this] { return alertTitled ("INSTRUMENT STOPPED ANSWERING").isNotEmpty(); }, 20000))
            << running->alerts.joinIntoString ("\n");
        EXPECT_EQ (alertTitled ("INSTRUMENT STOPPED ANSWERING"), zorvi::ui::instrumentStoppedAnsweringText ("ZQ Raw Hanging Instrument"));

        // Ctrl+S: the work, with the state the instrument gave at the last save.
        processor->setMatrixDimensions (3, 3);
        EXPECT_EQ (save(), "PROJECT SAVED WITH THE INSTRUMENT'S LAST STATE");
        EXPECT_TRUE (alertTitled ("PROJECT SAVED").startsWith ("The instrument stopped answering: the project holds the state it last gave, at "))
            << running->alerts.joinIntoString ("\n");
        const auto saved = readProject (project);
        EXPECT_EQ (std::make_pair (saved.columns, saved.rows), std::make_pair (3, 3));
        EXPECT_EQ (saved.instrumentState, given) << "the state saved is not the one the instrument last gave";

        // Settings: SL1 on Mono 3, OK; the device opens the three inputs.
        user->clickOn (editor->settingsButton);
        ASSERT_NE (editor->audioSettingsWindow, nullptr);
        editor->audioSettingsWindow->slotInputBoxes[0].setSelectedId (1002, juce::sendNotificationSync);
        user->clickOn (editor->audioSettingsWindow->okButton);
        ASSERT_TRUE (waitFor ([this] { return editor->audioSettingsWindow == nullptr; }, 20000)) << running->alerts.joinIntoString ("\n");
        auto& manager = running->app->getPluginHolder()->deviceManager;
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (manager.getCurrentAudioDevice()->getActiveInputChannels().toString (2), "111");

        // A UI setting changed while another copy holds that file's lock waits for the quit.
        {
            const zorvi::test::OtherLockHolder otherCopy (zorvi::ui::getUiPreferencesFile());
            ASSERT_TRUE (otherCopy.isHeld());
            EXPECT_FALSE (zorvi::ui::updateUiPreferences ([] (juce::PropertySet& file) { file.setValue ("lastImportFolder", "/hung kits"); }));
        }

        // The quit, with more unsaved work.
        processor->setMatrixDimensions (4, 2);
        auto* kept = processor;
        if (bySignal)
        {
            ::kill (::getpid(), SIGTERM);
        }
        else
        {
            running->app->getMainWindow()->closeButtonPressed();
            ASSERT_TRUE (waitFor ([this] { return editor->confirmDialog != nullptr; }, 20000)) << "the quit did not ask";
            user->clickOn (editor->confirmDialog->getPrimaryButton());
        }
        ASSERT_TRUE (waitFor ([this] { return running->loopStops > 0; }, 60000)) << editor->statusText;
        running->app->shutdown();
        EXPECT_EQ (processEnds, 1) << "the process was not ended past the instrument left behind";
        EXPECT_TRUE (standardError.contains ("Zorvi Quendal: " + StandaloneApp::describeInstrumentLeftBehind()))
            << standardError.joinIntoString ("\n");
        EXPECT_TRUE (control->isHeld()) << "the render returned before the quit ended";

        const auto quitSaved = readProject (project);
        EXPECT_EQ (std::make_pair (quitSaved.columns, quitSaved.rows), std::make_pair (4, 2)) << "the quit did not save the work";
        EXPECT_EQ (quitSaved.instrumentState, given);
        const juce::PropertiesFile settings (zorvi::standalone::getApplicationSettingsOptions());
        EXPECT_TRUE (settings.containsKey ("windowX")) << "the settings were not written";
        EXPECT_TRUE (settings.getValue ("audioSetup").contains ("\"111\"")) << settings.getValue ("audioSetup");
        EXPECT_EQ (zorvi::ui::SettingsFile (zorvi::ui::getUiPreferencesFile(), zorvi::ui::getUiPreferencesOptions()).getValue ("lastImportFolder"),
                   "/hung kits")
            << "the UI settings were not written";

        // The render returns: once its cycle has ended (its client, left open, is then closed by
        // the next scan), the processor kept for it may go.
        watchdog.stop();
        EXPECT_FALSE (watchdog.fired()) << "the window waited for the held render";
        control->release();
        const auto& renders = kept->getVirtualInstrumentHost().getSlot (0).renderWatch;
        ASSERT_TRUE (waitFor ([&renders] { return renders.getEnded() == renders.getBegan(); }, 20000));
        const auto jack = zorvi::standalone::createJackAudioDeviceType();
        EXPECT_TRUE (waitFor ([&jack] {
            jack->scanForDevices();
            if (zorvi::standalone::countOpenJackClients() == 0)
                return true;
            juce::Thread::sleep (100);
            return false;
        }, 20000)) << "the client left in the held cycle was not closed once the cycle ended";
        running.reset();
        if (zorvi::standalone::countOpenJackClients() == 0)
            delete kept;
    }

    std::unique_ptr<zorvi::test::HangingInstrumentControl> control;
    std::unique_ptr<WindowUser> user;
    int processEnds = 0;
    juce::StringArray standardError;
};
} // namespace

// Catches a window that waits for a hosted instrument whose render never returns (the instrument's
// process() stops on command, inside the JACK device's cycle): Ctrl+S waited on the instrument's
// lock, the device change on the cycle and the deactivation of its client, and every quit before
// the settings were written, until only SIGKILL ended the program and the work was lost. For a quit
// by the close button (its question answered SAVE) and by SIGTERM: the window tells that the
// instrument stopped answering; Ctrl+S saves the work with the state the instrument last gave and
// says so; a device change in Settings goes through; the quit saves the work, the settings and the
// UI settings, says on standard error that the instrument is left behind and ends the process
// without destroying the processor. Once the render returns, the client left open is closed.
TEST_F (MainWindowHungInstrumentTest, AnInstrumentThatStopsAnsweringHoldsNothingUpToTheCloseButtonsQuit)
{
    runUpToTheQuit (false);
}

TEST_F (MainWindowHungInstrumentTest, AnInstrumentThatStopsAnsweringHoldsNothingUpToTheQuitSignal)
{
    runUpToTheQuit (true);
}

// Catches a window held by an instrument whose getState hangs (Ctrl+S froze it for as long as the
// call did not return), and a save or a quit that then loses the work: while the state call is
// held, the window answers within half a second of being asked; Ctrl+S saves the work with the
// state the instrument last gave once the call limit (short here) has run out, and says so; the
// quit by SIGTERM saves the further work the same way, leaves the instrument behind and ends the
// process. Once the call returns, the processor kept for it may go.
TEST_F (MainWindowHungInstrumentTest, AnInstrumentWhoseStateCallHangsHoldsNeitherTheWindowNorTheQuit)
{
    const zorvi::test::ScopedInstrumentCallLimit shortLimit (1500);
    ASSERT_EQ (save(), "PROJECT SAVED");
    const auto given = readProject (project).instrumentState;
    ASSERT_TRUE (given.isNotEmpty()) << "the project holds no instrument state";

    processor->setMatrixDimensions (3, 3);
    control->holdNextGetState();
    zorvi::test::ReleaseWatchdog watchdog (*control, 180000);
    editor->statusText = {};
    editor->grabKeyboardFocus();
    user->key (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 's'));
    ASSERT_TRUE (waitFor ([this] { return control->isHeld(); }, 20000));
    // The window, asked while the call is held, answers.
    std::atomic<bool> answered { false };
    juce::MessageManager::callAsync ([&answered] { answered = true; });
    EXPECT_TRUE (waitFor ([&answered] { return answered.load(); }, 500)) << "the window did not answer while the state call was held";
    EXPECT_TRUE (control->isHeld());
    ASSERT_TRUE (waitFor ([this] { return editor->statusText.startsWith ("PROJECT SAVED") || editor->statusText.startsWith ("SAVE FAILED"); }, 30000));
    EXPECT_EQ (editor->statusText, "PROJECT SAVED WITH THE INSTRUMENT'S LAST STATE");
    EXPECT_TRUE (alertTitled ("PROJECT SAVED").startsWith ("The instrument stopped answering: the project holds the state it last gave, at "))
        << running->alerts.joinIntoString ("\n");
    const auto saved = readProject (project);
    EXPECT_EQ (std::make_pair (saved.columns, saved.rows), std::make_pair (3, 3));
    EXPECT_EQ (saved.instrumentState, given) << "the state saved is not the one the instrument last gave";

    // The quit by SIGTERM, with more unsaved work.
    processor->setMatrixDimensions (4, 2);
    auto* kept = processor;
    ::kill (::getpid(), SIGTERM);
    ASSERT_TRUE (waitFor ([this] { return running->loopStops > 0; }, 60000)) << editor->statusText;
    running->app->shutdown();
    EXPECT_EQ (processEnds, 1) << "the process was not ended past the instrument left behind";
    EXPECT_TRUE (standardError.contains ("Zorvi Quendal: " + StandaloneApp::describeInstrumentLeftBehind()))
        << standardError.joinIntoString ("\n");
    EXPECT_TRUE (control->isHeld()) << "the state call returned before the quit ended";
    const auto quitSaved = readProject (project);
    EXPECT_EQ (std::make_pair (quitSaved.columns, quitSaved.rows), std::make_pair (4, 2)) << "the quit did not save the work";
    EXPECT_EQ (quitSaved.instrumentState, given);

    watchdog.stop();
    EXPECT_FALSE (watchdog.fired()) << "the window waited for the held state call";
    control->release();
    auto& slot = kept->getVirtualInstrumentHost().getSlot (0);
    ASSERT_TRUE (waitFor ([&slot] { return slot.stateAsks.load() == 0 && ! slot.renderWatch.isCallUnderWay(); }, 20000));
    running.reset();
    delete kept;
}
