// A take the capture path had to let go (no place in the hand-over to the filing was free when it
// ended) is told to the user: the main window has no status line, so it is a failure alert.

#include "MainWindowHarness.h"
#include "PlayedHits.h"

using namespace zorvi::ui::testing;

// Catches a lost take that nothing tells (the player would believe the hit recorded), one told
// twice, or a count that is wrong; and a window that tells the losses of a window before it.
TEST (LostTakeAlert, EachLossIsToldOnceWithHowManyHitsToPlayAgain)
{
    MainWindowHarness window;
    auto& processor = window.processor();
    window.learnFloors();
    processor.setMatrixDimensions (12, 12);
    processor.setListening (true);
    ASSERT_TRUE (processor.listening.load());

    {
        // The worker that takes finished takes off the audio thread gets no time: two takes fill
        // the hand-over, the third is lost.
        const std::lock_guard<std::mutex> heldWorker (processor.captureQueueMutex);
        playSpacedHits (processor, 3);
        ASSERT_EQ (processor.lostCaptures.load(), 1);
        window.tick();
    }
    ASSERT_EQ (window.alerts.size(), 1);
    EXPECT_EQ (window.alerts[0], "TAKE LOST/A hit was recorded but could not be filed in time, so it is not in the library. Play it again.");
    EXPECT_EQ (window.alertKinds[0], zorvi::ui::AlertKind::failure);
    window.tick (8);
    EXPECT_EQ (window.alerts.size(), 1) << "told once";
    ASSERT_TRUE (processor.waitForCaptureFilings());
    EXPECT_EQ (processor.getCaptureStats().sampleCount, 2) << "the takes handed over are filed";

    {
        const std::lock_guard<std::mutex> heldWorker (processor.captureQueueMutex);
        playSpacedHits (processor, 4);
        window.tick();
    }
    ASSERT_EQ (window.alerts.size(), 2);
    EXPECT_EQ (window.alerts[1], "TAKE LOST/2 hits were recorded but could not be filed in time, so they are not in the library. Play them again.");

    // A window opened afterwards says nothing of losses the window before it told.
    ASSERT_TRUE (processor.waitForCaptureFilings());
    window.closeEditor();
    Editor reopened (processor);
    reopened.stopTimer();
    reopened.importAlertLauncher = [&window] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& message) {
        window.alerts.add (title + "/" + message);
    };
    reopened.timerCallback();
    EXPECT_EQ (window.alerts.size(), 2);
}

// Catches takes lost while no window was open (the plug-in form's window closed) never told: the
// window that opens later marked every earlier loss as told. It tells them once, when it opens.
TEST (LostTakeAlert, TakesLostWhileNoWindowWasOpenAreToldWhenOneOpens)
{
    MainWindowHarness window;
    auto& processor = window.processor();
    window.learnFloors();
    processor.setMatrixDimensions (12, 12);
    window.closeEditor();
    processor.setListening (true);
    ASSERT_TRUE (processor.listening.load());
    {
        const std::lock_guard<std::mutex> heldWorker (processor.captureQueueMutex);
        playSpacedHits (processor, 3);
        ASSERT_EQ (processor.lostCaptures.load(), 1);
    }
    ASSERT_TRUE (processor.waitForCaptureFilings());

    Editor opened (processor);
    opened.stopTimer();
    juce::StringArray alerts;
    opened.importAlertLauncher = [&alerts] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& message) {
        alerts.add (title + "/" + message);
    };
    opened.timerCallback();
    ASSERT_EQ (alerts.size(), 1) << "the loss made while no window was open was not told";
    EXPECT_EQ (alerts[0], "TAKE LOST/A hit was recorded but could not be filed in time, so it is not in the library. Play it again.");
    opened.timerCallback();
    EXPECT_EQ (alerts.size(), 1) << "told twice";
}
