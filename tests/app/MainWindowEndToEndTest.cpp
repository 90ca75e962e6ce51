// End to end through the main window: the application runs in this process on a JACK server of the
// test's own, and the test works its window as a user would (clicks and keys through the window's
// peer) while the project's JACK player plays synthetic hits into the first input.

#include "support/JackTestSupport.h"
#include "app/StandaloneApp.h"
#include "engine/PluginProcessor.h"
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

private:
    Editor& editor;
    juce::int64 time = juce::Time::currentTimeMillis();
};

bool waitFor (const std::function<bool()>& condition, int milliseconds)
{
    return zorvi::test::pumpMessagesUntil (condition, milliseconds);
}
} // namespace

// Catches a broken road from the window to a recorded, reviewed and accepted matrix: LEARN, LISTEN,
// a pause after 10 hits, CONTINUE for the rest, audition of a cell, ACCEPT with its Auto Trim, and
// playback of the finished matrix in the chosen order.
TEST_F (JackServerFixture, MainWindowRecordsReviewsAndAcceptsAMatrix)
{
    // As a JUCE application, JUCE installs its X error handlers before the display is opened.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    const auto player = buildFolder().getChildFile ("tests/zq_jack_player");
    if (! player.existsAsFile())
        GTEST_SKIP() << "the test player is not built: " << player.getFullPathName();
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display";
    {
        zorvi::standalone::SharedPropertiesFile settings (zorvi::standalone::getApplicationSettingsOptions());
        settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
        ASSERT_TRUE (settings.saveMerged());
    }

    auto app = std::make_unique<StandaloneApp>();
    juce::StringArray alerts;
    app->showAlert = [&alerts] (const juce::String& title, const juce::String& message) { alerts.add (title + ": " + message); };
    app->stopDispatchLoop = [] {};
    app->initialise ({});
    struct Shutdown
    {
        std::unique_ptr<StandaloneApp>& app;
        ~Shutdown()
        {
            app->shutdown();
            zorvi::test::pumpMessages (50);
            app.reset();
        }
    } shutdown { app };

    ASSERT_NE (app->getMainWindow(), nullptr);
    auto* editor = dynamic_cast<Editor*> (app->getMainWindow()->getActiveEditor());
    ASSERT_NE (editor, nullptr);
    auto& processor = *app->getProcessor();
    ASSERT_EQ (processor.wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    zorvi::test::pumpMessages (200);
    ASSERT_TRUE (alerts.isEmpty()) << alerts.joinIntoString ("\n");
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
