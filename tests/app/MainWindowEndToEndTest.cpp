// End to end through the main window: the application runs in this process on a JACK server of the
// test's own, and the test works its window as a user would (clicks and keys through the window's
// peer) while the project's JACK player plays synthetic hits into the first input.

#include "support/JackTestSupport.h"
#include "app/StandaloneApp.h"
#include "engine/PluginProcessor.h"
#include "ui/editor/MatrixOverlays.h"
#include "ui/editor/PluginEditor.h"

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

// The application, started in this process on the fixture's JACK server, shut down at the end.
struct RunningApplication
{
    RunningApplication()
    {
        {
            zorvi::standalone::SharedPropertiesFile settings (zorvi::standalone::getApplicationSettingsOptions());
            settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
            settings.saveMerged();
        }
        app = std::make_unique<StandaloneApp>();
        app->showAlert = [this] (const juce::String& title, const juce::String& message) { alerts.add (title + ": " + message); };
        app->stopDispatchLoop = [] {};
        app->initialise ({});
        if (app->getMainWindow() != nullptr)
            editor = dynamic_cast<Editor*> (app->getMainWindow()->getActiveEditor());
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

    void SetUp() override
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

        running = std::make_unique<RunningApplication>();
        ASSERT_NE (running->editor, nullptr);
        editor = running->editor;
        processor = running->processor;
        ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        zorvi::test::pumpMessages (200);
        ASSERT_TRUE (running->alerts.isEmpty()) << running->alerts.joinIntoString ("\n");
    }

    void TearDown() override
    {
        running.reset();
        JackServerFixture::TearDown();
    }

    std::unique_ptr<RunningApplication> running;
    Editor* editor = nullptr;
    ZorviQuendalAudioProcessor* processor = nullptr;
};

// Catches a broken road from the window to a recorded, reviewed and accepted matrix: LEARN, LISTEN,
// a pause after 10 hits, CONTINUE for the rest, audition of a cell, ACCEPT with its Auto Trim, and
// playback of the finished matrix in the chosen order.
TEST_F (MainWindowJackTest, RecordsReviewsAndAcceptsAMatrix)
{
    auto& processor = *this->processor;
    auto* editor = this->editor;
    ASSERT_EQ (connectionsInto ("Zorvi Quendal"), juce::StringArray ("in_1<-system:capture_1"));

    WindowUser user (*editor);
    const auto cellCentre = [editor] (int column, int row) { return editor->getCellBounds (editor->matrixArea, column, row).getCentre(); };

    // LEARN, then wait for the floor learned on the device's audio thread.
    user.click (editor->learnButtonArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";

    // LISTEN, ten hits, Space.
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;
    const auto ten = writeHitsFile (sandbox.root().getChildFile ("ten.wav"), 10);
    ASSERT_EQ (play (ten, "Zorvi Quendal:in_1", 120000), 0);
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
    ASSERT_EQ (play (fifteen, "Zorvi Quendal:in_1", 120000), 0);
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

    // ACCEPT: the matrix is ready and Auto Trim starts once.
    user.clickOn (editor->liveReviewButtons[0]);
    EXPECT_EQ (editor->statusText, "MATRIX READY");
    EXPECT_FALSE (processor.review.load());
    EXPECT_EQ (editor->autoTrimRequests, 1);
    zorvi::test::pumpMessages (100);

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
    ASSERT_EQ (play (nine, "Zorvi Quendal:in_1", 120000), 0);
    ASSERT_TRUE (waitFor ([editor] { return editor->liveReviewButtons[0].getButtonText() == "ACCEPT & DISTRIBUTE"; }, 10000))
        << editor->liveReviewButtons[0].getButtonText();
    user.clickOn (editor->liveReviewButtons[0]);
    ASSERT_EQ (editor->statusText, "MATRIX READY");
    zorvi::test::pumpMessages (100);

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
    ASSERT_TRUE (waitFor ([] { return connectionsInto ("Zorvi Quendal") == juce::StringArray ("in_1<-system:capture_1"); }, 5000))
        << connectionsInto ("Zorvi Quendal").joinIntoString (", ");

    // The slot records again: LEARN, LISTEN, three hits.
    user.click (editor->learnButtonArea.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&processor] { return processor.areActiveNoiseFloorsLearned(); }, 20000)) << "the floor was not learned";
    user.clickOn (editor->listenButton);
    ASSERT_TRUE (waitFor ([&processor] { return processor.listening.load(); }, 2000)) << editor->statusText;
    const auto hits = writeHitsFile (sandbox.root().getChildFile ("three.wav"), 3);
    ASSERT_EQ (play (hits, "Zorvi Quendal:in_1", 120000), 0);
    EXPECT_TRUE (waitFor ([&processor] { return processor.filledCellCount.load() >= 3; }, 10000)) << processor.filledCellCount.load();
}
