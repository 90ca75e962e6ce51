// The DYNAMICS view, its graph and the punch TUNER through the window's peer, at 100 % and 200 %:
// handle and slider drags, PREVIEW, APPLY, CANCEL and UNDO, the tuner's texts, tags, scale and the
// TARGET drag.

#include "InfoPanelHarness.h"

#include <algorithm>

using namespace zorvi::ui::testing;
namespace info = zorvi::ui::info;

namespace
{
class DynamicsAndTuner : public ::testing::TestWithParam<int>
{
};

// Unevenly spaced columns, so that any curve proposes gains.
const std::vector<std::vector<float>> spreadLevels { { -30.0f, -29.0f }, { -24.0f, -23.0f }, { -10.0f, -9.0f } };
} // namespace

INSTANTIATE_TEST_SUITE_P (Scales, DynamicsAndTuner, ::testing::Values (0, 2));

// Catches handles that cross, a scale that moves under a handle drag, or an RR slider that keeps
// the linear mode.
TEST_P (DynamicsAndTuner, HandleAndSliderDrags)
{
    LevelWindow w (GetParam(), spreadLevels);
    auto& e = w.editor();
    w.showDynamics();
    ASSERT_TRUE (e.dynamicsTab);
    ASSERT_FALSE (e.infoRegions.dynamicsLowHandle.isEmpty());
    EXPECT_TRUE (w.shows ("RR ADAPT 0%"));

    // The low handle dragged far above the high one stops 0.1 dB below it; the scale holds meanwhile.
    const float topBefore = e.dynamicsScaleTopDb;
    const auto low = e.infoRegions.dynamicsLowHandle.getCentre();
    w.window.press (low);
    for (int step = 1; step <= 4; ++step)
    {
        w.window.drag (low.translated (0.0f, -40.0f * (float) step));
        w.render();
        EXPECT_FLOAT_EQ (e.dynamicsScaleTopDb, topBefore) << "step " << step;
    }
    w.window.release (low.translated (0.0f, -160.0f));
    const auto settings = w.pending();
    EXPECT_NEAR (settings.low, settings.high - 0.1f, 1.0e-4f);
    EXPECT_TRUE (settings.initialised);
    EXPECT_TRUE (e.processorRef.dynamicsPending.load());

    // A library stored with linear round robins: the RR slider turns it adaptive.
    {
        const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
        w.processor().pendingDynamicsSettings.adaptiveRr = false;
        w.processor().appliedDynamicsSettings.adaptiveRr = false;
        w.processor().dynamicsPending = false;
    }
    ++w.processor().sampleEditGeneration;
    w.render();
    EXPECT_TRUE (w.shows ("RR LINEAR 0%")) << w.texts.joinIntoString (" | ");
    const auto slider = e.infoRegions.dynamicsTightness;
    w.click (juce::Point<float> { (float) slider.getX() + (float) slider.getWidth() * 0.5f, (float) slider.getCentreY() });
    EXPECT_TRUE (w.pending().adaptiveRr);
    EXPECT_NEAR (w.pending().tightness, 0.5f, 0.03f);
    EXPECT_TRUE (w.showsStartingWith ("RR ADAPT ")) << w.texts.joinIntoString (" | ");
}

// Catches PREVIEW turning on over clipping, or not turning off.
TEST_P (DynamicsAndTuner, PreviewStaysOffWhileTheProposalClips)
{
    LevelWindow w (GetParam(), { { -12.0f, -11.0f }, { -3.0f, -2.0f } });
    auto& e = w.editor();
    w.showDynamics();
    w.processor().captureSlots[0].outputGainDb = 6.0f;
    ++w.processor().sampleEditGeneration;
    w.render();
    ASSERT_TRUE (e.dynamicsSnapshot.clipping);
    w.click (e.infoRegions.dynamicsPreview);
    EXPECT_FALSE (w.processor().dynamicsPreviewActive.load());

    w.processor().captureSlots[0].outputGainDb = 0.0f;
    ++w.processor().sampleEditGeneration;
    w.render();
    w.click (e.infoRegions.dynamicsPreview);
    EXPECT_TRUE (w.processor().dynamicsPreviewActive.load());
    w.processor().captureSlots[0].outputGainDb = 6.0f;
    ++w.processor().sampleEditGeneration;
    w.render();
    w.click (e.infoRegions.dynamicsPreview);
    EXPECT_FALSE (w.processor().dynamicsPreviewActive.load()) << "a click turns it off, clipping or not";

    // The WAVEFORM tab turns it off too.
    w.processor().captureSlots[0].outputGainDb = 0.0f;
    ++w.processor().sampleEditGeneration;
    w.render();
    w.click (e.infoRegions.dynamicsPreview);
    ASSERT_TRUE (w.processor().dynamicsPreviewActive.load());
    w.click (e.infoRegions.waveformTab);
    EXPECT_FALSE (w.processor().dynamicsPreviewActive.load());
}

// Catches the fifth control doing CANCEL and UNDO the wrong way round, or APPLY not writing gains.
TEST_P (DynamicsAndTuner, ApplyCancelAndUndo)
{
    LevelWindow w (GetParam(), spreadLevels);
    auto& e = w.editor();
    w.showDynamics();
    EXPECT_TRUE (w.shows ("UNDO"));
    const auto amount = e.infoRegions.dynamicsAmount;
    w.click (juce::Point<float> { (float) amount.getRight() - 2.0f, (float) amount.getCentreY() });
    ASSERT_TRUE (w.processor().dynamicsPending.load());
    EXPECT_TRUE (w.shows ("CANCEL"));
    w.click (e.infoRegions.dynamicsCancel);
    EXPECT_FALSE (w.processor().dynamicsPending.load());
    EXPECT_FLOAT_EQ (w.pending().amount, 0.0f);

    w.click (juce::Point<float> { (float) amount.getRight() - 2.0f, (float) amount.getCentreY() });
    w.click (e.infoRegions.dynamicsApply);
    EXPECT_FALSE (w.processor().dynamicsPending.load());
    float gain = 0.0f;
    {
        const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
        for (const auto& sample : w.processor().samples)
            gain = juce::jmax (gain, std::abs (sample.dynamicsGainDb));
    }
    EXPECT_GT (gain, 0.1f) << "APPLY wrote the gains";
    EXPECT_TRUE (w.shows ("UNDO"));
    w.click (e.infoRegions.dynamicsCancel);
    {
        const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
        for (const auto& sample : w.processor().samples)
            EXPECT_EQ (sample.dynamicsGainDb, 0.0f);
    }
}

// Catches a tuner that draws a window or target for a column without a corridor, or says nothing.
TEST_P (DynamicsAndTuner, TunerWithoutACorridor)
{
    // Column 3's quietest take lies only 0.15 dB above column 1's loudest: no room for column 2.
    LevelWindow w (GetParam(), { { -30.0f, -30.0f }, { -20.0f, -20.0f }, { -29.85f, -29.85f } });
    auto& e = w.editor();
    w.prepareTarget (1, 3);
    ASSERT_TRUE (e.isRetakeTunerVisible());
    EXPECT_TRUE (w.shows ("NEIGHBOUR RR CONFLICT")) << w.texts.joinIntoString (" | ");
    EXPECT_TRUE (w.shows ("RECORD BLOCKED"));
    EXPECT_TRUE (e.infoRegions.tunerTargetHandle.isEmpty());
    EXPECT_TRUE (e.infoRegions.tunerTargetBand.isEmpty());
    EXPECT_FALSE (w.processor().beginPunchCapture (1, 0)) << "recording is blocked";
}

// Catches tags that name the wrong neighbour, a scale that ignores pending Dynamics, a TARGET label
// that does not warn that applying moves it, or a TARGET drag that leaves the corridor.
TEST_P (DynamicsAndTuner, TunerTagsPreviewAndTargetDrag)
{
    LevelWindow w (GetParam(), spreadLevels);
    auto& e = w.editor();
    w.prepareTarget (0, 3);
    ASSERT_TRUE (e.isRetakeTunerVisible());
    EXPECT_TRUE (w.shows ("LOW"));
    EXPECT_TRUE (w.shows ("V2"));
    EXPECT_TRUE (w.showsStartingWith ("PUNCH V1/RR1  SL1")) << w.texts.joinIntoString (" | ");
    auto stats = w.processor().getPunchStats();
    ASSERT_TRUE (stats.editable);
    EXPECT_TRUE (w.showsStartingWith ("TARGET "));

    // The TARGET dragged far left stops at the inner bound; the scale holds during the drag.
    const float bottom = e.infoRegions.tunerScaleBottomDb, top = e.infoRegions.tunerScaleTopDb;
    const auto handle = e.infoRegions.tunerTargetHandle.toFloat().getCentre();
    w.window.press (handle);
    w.window.drag (handle.translated (-60.0f, 0.0f));
    w.render();
    EXPECT_FLOAT_EQ (e.infoRegions.tunerScaleBottomDb, bottom);
    EXPECT_FLOAT_EQ (e.infoRegions.tunerScaleTopDb, top);
    w.window.drag (handle.translated (-400.0f, 0.0f));
    w.window.release (handle.translated (-400.0f, 0.0f));
    stats = w.processor().getPunchStats();
    EXPECT_NEAR (stats.minimumDb, stats.lowerBoundDb, 0.01f) << "the window stops at the lower bound";
    EXPECT_FALSE (e.punchTargetDragActive);

    // Double click: back to the suggestion.
    w.render();
    w.doubleClick (e.infoRegions.tunerTargetHandle.toFloat().getCentre());
    EXPECT_EQ (e.statusText, "TARGET RESET TO SUGGESTED");

    // Pending Dynamics: the scale follows the preview bounds and the label turns orange when
    // applying would move the target.
    w.setPendingDynamics (-12.0f, -3.0f, 1.0f);
    stats = w.processor().getPunchStats();
    ASSERT_TRUE (stats.dynamicsPending);
    const auto scale = info::tunerScaleFor (stats.previewLowerBoundDb, stats.previewUpperBoundDb);
    EXPECT_FLOAT_EQ (e.infoRegions.tunerScaleBottomDb, scale.bottomDb);
    EXPECT_FLOAT_EQ (e.infoRegions.tunerScaleTopDb, scale.topDb);
    ASSERT_TRUE (stats.previewMovesTarget);
    const auto label = e.infoRegions.tunerTargetLabel;
    bool orange = false;
    for (float x = (float) label.getX(); x < (float) label.getRight() && ! orange; x += 0.5f)
        for (float y = (float) label.getY(); y < (float) label.getBottom() && ! orange; y += 0.5f)
        {
            // Orange at any coverage: green two thirds and blue one third of red.
            const auto c = w.pixel ({ x, y });
            const float red = (float) c.getRed();
            orange = red > 0x70 && std::abs ((float) c.getGreen() / red - 0.667f) < 0.08f && std::abs ((float) c.getBlue() / red - 0.333f) < 0.12f;
        }
    EXPECT_TRUE (orange) << "the TARGET label is drawn in 0xffffaa55";
    EXPECT_TRUE (w.showsStartingWith ("SUGGESTED PREVIEW "));

    // The last column names HIGH.
    w.processor().cancelDynamics();
    w.prepareTarget (2, 3);
    EXPECT_TRUE (w.shows ("HIGH"));
    EXPECT_TRUE (w.shows ("V2"));
}

// Catches a press the TARGET refuses told by nothing drawn, and the tuner's APPLY not applying.
TEST_P (DynamicsAndTuner, TargetPressesAndTheTunersApply)
{
    LevelWindow w (GetParam(), spreadLevels);
    auto& e = w.editor();
    w.setExpanded (true);
    w.prepareTarget (1, 3);
    ASSERT_FALSE (e.infoRegions.tunerApply.isEmpty()) << "the split layout shows APPLY";
    EXPECT_TRUE (w.shows ("DYNAMICS"));

    w.processor().listening = true;
    w.click (e.infoRegions.tunerTargetHandle);
    EXPECT_EQ (e.statusText, "PAUSE TO CHANGE TARGET");
    // Told in a notice, which the user closes before the next step.
    ASSERT_NE (e.noticeDialog, nullptr);
    EXPECT_TRUE (e.noticeDialog->isVisible());
    w.window.clickOn (e.noticeDialog->getPrimaryButton());
    EXPECT_EQ (e.noticeDialog, nullptr);
    w.processor().listening = false;

    // The block's amount slider makes a pending edit; the tuner's APPLY applies it.
    const auto amount = e.infoRegions.compactAmount;
    ASSERT_FALSE (amount.isEmpty());
    w.click (juce::Point<float> { (float) amount.getRight() - 2.0f, (float) amount.getCentreY() });
    ASSERT_TRUE (w.processor().dynamicsPending.load());
    w.click (e.infoRegions.tunerApply);
    EXPECT_FALSE (w.processor().dynamicsPending.load());

    // A range that leaves rows out: the target is fixed.
    w.processor().setMatrixClamp (1, 3, 0, 1);
    w.processor().preparePunchTarget (1, 0);
    w.render();
    w.click (e.infoRegions.tunerTargetLabel);
    EXPECT_EQ (e.statusText, "SELECT FULL COLUMN TO CHANGE TARGET");
    ASSERT_NE (e.noticeDialog, nullptr);
    EXPECT_TRUE (e.noticeDialog->isVisible());
}

// Catches the DYNAMICS view dimming APPLY for overlapping layers without the red warning its help
// points to, drawing the warning over the graph or twice, or a warning line with nothing to warn of.
TEST_P (DynamicsAndTuner, TheFullViewSaysWhyApplyWaits)
{
    for (const bool expanded : { false, true })
    {
        SCOPED_TRACE (expanded ? "wide" : "narrow");
        LevelWindow w (GetParam(), { { -30.0f, -20.0f }, { -25.0f, -15.0f }, { -10.0f, -9.0f } });
        auto& e = w.editor();
        w.setExpanded (expanded);
        w.showDynamics();
        const auto snapshot = w.processor().getDynamicsSnapshot();
        ASSERT_TRUE (snapshot.overlap);
        ASSERT_FALSE (snapshot.canApply);
        e.helpButton.setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (e.getHelpTextForPosition (w.centre (e.infoRegions.dynamicsApply)),
                   "Resolve the red level warning below the graph to enable Apply.");

        EXPECT_EQ (std::count (w.texts.begin(), w.texts.end(), snapshot.status), 1) << "said once";
        const auto box = w.boxOf (snapshot.status);
        ASSERT_FALSE (box.isEmpty()) << snapshot.status << " | " << w.texts.joinIntoString (" | ");
        EXPECT_GE ((float) box.getY(), e.dynamicsPlotBounds.getBottom() + 10.0f) << "below the graph and its column labels";
        EXPECT_TRUE (e.infoPanelArea.contains (box));
        bool red = false;
        for (float x = (float) box.getX(); x < (float) box.getRight() && ! red; x += 0.5f)
            for (float y = (float) box.getY(); y < (float) box.getBottom() && ! red; y += 0.5f)
            {
                const auto c = w.pixel ({ x, y });
                red = c.getRed() > 0xc0 && c.getGreen() < 0x70 && c.getBlue() < 0x70;
            }
        EXPECT_TRUE (red) << "in the warning's red";
        const auto faults = w.panelTextFaults();
        EXPECT_TRUE (faults.empty()) << juce::StringArray (faults.data(), (int) faults.size()).joinIntoString ("\n");
    }

    LevelWindow calm (GetParam(), spreadLevels);
    calm.showDynamics();
    const auto snapshot = calm.processor().getDynamicsSnapshot();
    ASSERT_FALSE (snapshot.overlap || snapshot.clipping);
    EXPECT_FALSE (calm.shows (snapshot.status)) << snapshot.status;
}

// Catches a press or a double click on the tuner's meter away from the TARGET handle and label
// moving or resetting TARGET (the meter is no control), or the band's help hidden by the drag help.
TEST_P (DynamicsAndTuner, TheMeterIsNoControl)
{
    for (const bool expanded : { false, true })
    {
        SCOPED_TRACE (expanded ? "split" : "compact");
        LevelWindow w (GetParam(), spreadLevels);
        auto& e = w.editor();
        e.helpButton.setToggleState (true, juce::sendNotificationSync);
        w.setExpanded (expanded);
        w.prepareTarget (0, 3);
        ASSERT_TRUE (e.isRetakeTunerVisible());
        const auto& r = e.infoRegions;

        // TARGET moved off the suggestion first, so that a reset would show.
        const auto handle = r.tunerTargetHandle.toFloat().getCentre();
        w.drag (handle, handle.translated (-8.0f, 0.0f));
        const float moved = w.processor().getPunchStats().targetDb;
        ASSERT_GT (std::abs (moved - w.processor().getPunchStats().suggestionDb), 0.05f);

        // Points of the meter away from the handle and the label, above and below its centre line.
        const auto meter = r.tunerScale.toFloat();
        const auto awayFromTarget = [&r] (juce::Point<float> p) {
            return ! r.tunerTargetHandle.toFloat().expanded (1.0f).contains (p) && ! r.tunerTargetLabel.toFloat().expanded (1.0f).contains (p);
        };
        const juce::Point<float> upper (meter.getX() + 3.0f, meter.getY() + meter.getHeight() * 0.25f);
        const juce::Point<float> lower (r.tunerTargetBand.getCentreX(), meter.getBottom() - 2.0f);
        const auto status = e.statusText;
        for (const auto p : { upper, lower })
        {
            ASSERT_TRUE (meter.contains (p) && awayFromTarget (p)) << p.toString();
            w.click (p);
            EXPECT_FALSE (e.punchTargetDragActive);
            w.drag (p, p.translated (30.0f, 0.0f));
            w.doubleClick (p);
            EXPECT_FLOAT_EQ (w.processor().getPunchStats().targetDb, moved) << "neither moved nor reset";
            EXPECT_EQ (e.statusText, status);
            EXPECT_EQ (e.getHelpTextForPosition (p), "Match your hit level to the target band for a consistent replacement take.");
        }

        // Over the band its own help, where the handle reaches into it too; the handle's marker
        // above the meter and the label help with the drag, which they start.
        EXPECT_EQ (e.getHelpTextForPosition (r.tunerTargetBand.getCentre()),
                   "Match your hit level to the target band for a consistent replacement take.");
        const juce::Point<float> marker (r.tunerTargetHandle.toFloat().getCentreX(), meter.getY() - 2.0f);
        for (const auto p : { marker, r.tunerTargetLabel.toFloat().getCentre() })
            EXPECT_EQ (e.getHelpTextForPosition (p), "Drag to adjust TARGET. Double-click to return it to SUGGESTED.");
        w.doubleClick (marker);
        EXPECT_EQ (e.statusText, "TARGET RESET TO SUGGESTED");
        EXPECT_NEAR (w.processor().getPunchStats().targetDb, w.processor().getPunchStats().suggestionDb, 0.01f);
    }
}
