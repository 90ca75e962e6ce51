// Pictures of the main window in its states at 100 % and 200 %, for a look by eye
// (scripts/screenshots-main-window). Each state is also checked for a few things it must show.

#include "MainWindowHarness.h"

using namespace zorvi::ui::testing;

namespace
{
// Feeds a few blocks of a decaying tone into input 1, so the header's live waveform has a shape.
void feedInput (Processor& processor, float level)
{
    auto block = zorvi::test::makeBlock (processor, 480);
    for (int b = 0; b < 40; ++b)
    {
        block.clear();
        for (int i = 0; i < 480; ++i)
            block.setSample (0, i, level * (float) std::sin (0.05 * (b * 480 + i)) * (float) std::exp (-(double) ((b % 10) * 480 + i) / 2000.0));
        zorvi::test::runBlock (processor, block);
    }
}

void save (MainWindowHarness& window, const juce::String& state, int preset)
{
    window.uiTick();
    saveScreenshotIfRequested (window.render(), "main-window-" + state + "-" + juce::String (preset == 0 ? 100 : 200));
}
} // namespace

// Catches a state of the main window that fails to draw (and writes its pictures when asked).
TEST (MainWindowSnapshot, States)
{
    for (int preset : { 0, 2 })
    {
        {
            MainWindowHarness window (true, preset);
            EXPECT_EQ (window.editor().getWidth(), preset == 0 ? 700 : 1400);
            save (window, "empty", preset);
        }
        {
            MainWindowHarness window (true, preset);
            feedInput (window.processor(), 0.3f);
            window.processor().noiseFloorLearnSlot = 0;
            window.processor().noiseFloorLearnMask = 1;
            window.processor().noiseFloorLearnRemaining = window.processor().getNoiseFloorLearnLength() * 2 / 5;
            for (int i = 0; i < 30; ++i)
                window.uiTick();
            EXPECT_GT (window.editor().learningMessageLevel, 0.9f);
            save (window, "learning", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 10, true);
            window.processor().setListening (true);
            ASSERT_TRUE (window.processor().listening.load());
            feedInput (window.processor(), 0.6f);
            save (window, "listening", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 7, false);
            window.editor().selectAndPreviewMatrixCell (1, 1, true);
            window.processor().setListening (true);
            window.editor().requestRecordingPause();
            window.processor().listening = false;
            window.tick();
            EXPECT_EQ (window.editor().statusText, "REC PAUSED V02 RR03");
            save (window, "paused", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 25, true);
            window.editor().refreshLiveReviewSelection();
            window.editor().resized();
            EXPECT_TRUE (window.editor().liveReviewAcceptReady());
            save (window, "accept-ready", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 25, false);
            window.editor().startMatrixPlayback();
            EXPECT_TRUE (window.editor().playbackRunning);
            save (window, "playback", preset);
        }
        {
            MainWindowHarness window (true, preset);
            zorvi::test::ScopedTemporaryFolder folder;
            const auto stem = folder.get().getChildFile ("Kick In.wav");
            ASSERT_TRUE (stem.replaceWithText ("RIFF"));
            const auto other = folder.get().getChildFile ("Snare Top.wav");
            ASSERT_TRUE (other.replaceWithText ("RIFF"));
            window.editor().fileDragEnter (juce::StringArray { stem.getFullPathName(), other.getFullPathName() }, 10, 10);
            EXPECT_TRUE (window.editor().dropHover);
            save (window, "drop", preset);
        }
    }
}
