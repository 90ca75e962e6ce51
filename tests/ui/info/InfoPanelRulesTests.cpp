// The INFO panel's rules without a window: the control rows, the waveform editor's view range,
// zoom and time grid, its texts, the Dynamics graph's scales and curves, and the tuner's scale.

#include "ui/info/InfoPanelRules.h"

#include <gtest/gtest.h>

namespace info = zorvi::ui::info;
using Processor = ZorviQuendalAudioProcessor;

namespace
{
std::vector<int> widthsOf (const std::vector<juce::Rectangle<int>>& rects)
{
    std::vector<int> widths;
    for (const auto& r : rects)
        widths.push_back (r.getWidth());
    return widths;
}

// A snapshot at 48 kHz: start 5 ms before time zero, 300 ms long, a 20 ms fade.
Processor::InfoWaveformSnapshot snapshot (int endSamples = 14400, int fadeSamples = 960)
{
    Processor::InfoWaveformSnapshot s;
    s.valid = true;
    s.sampleRate = 48000.0;
    s.displayStartSamples = -2400;
    s.appliedOffsetSamples = -240;
    s.endSamples = endSamples;
    s.detectedEndSamples = endSamples;
    s.fadeOutSamples = fadeSamples;
    s.requestedFadeOutMs = fadeSamples / 48;
    return s;
}

Processor::SlotTailSettings tail (bool manual, int endMs, int fadeMs)
{
    Processor::SlotTailSettings t;
    t.tailManual = manual;
    t.tailEndMs = endMs;
    t.fadeOutMs = fadeMs;
    return t;
}
} // namespace

// Catches a row that stretches, overflows its width or trims the wrong items.
TEST (InfoPanelRules, ControlRowsKeepOrShrinkTheirPreferredWidths)
{
    const int compactRow1[] = { 0, 1, 2, 3, 4 };
    const int compactRow4[] = { 15, 8, 9, 14 };
    const int expandedRow[] = { 0, 1, 2, 3, 4, 12, 10, 11, 5, 13, 6, 7, 15, 8, 9, 14 };

    EXPECT_EQ (widthsOf (info::layoutInfoButtonRow ({ 14, 0, 136, 14 }, compactRow1, 5)), (std::vector<int> { 43, 18, 14, 14, 22 }));
    const auto row4 = info::layoutInfoButtonRow ({ 14, 0, 136, 14 }, compactRow4, 4);
    EXPECT_EQ (widthsOf (row4), (std::vector<int> { 7, 45, 42, 39 }));
    EXPECT_EQ (row4.back().getRight(), 14 + 136) << "the trimmed row fills its width exactly with 1-unit gaps";
    EXPECT_EQ (row4[1].getX(), row4[0].getRight() + 1);

    const auto expanded = info::layoutInfoButtonRow ({ 14, 0, 669, 14 }, expandedRow, 16);
    for (size_t k = 0; k < expanded.size(); ++k)
        EXPECT_EQ (expanded[k].getWidth(), info::infoControlPreferredWidth (expandedRow[k])) << k;
    EXPECT_EQ (expanded.back().getRight(), 14 + 480 + 15) << "the expanded row ends short of its right edge";
}

// Catches view ranges that ignore the mode's rules: the 20 ms start view, the tail view's lead-in,
// free zooms wider than the sample or scrolled past it.
TEST (InfoPanelRules, ViewRangesFollowTheirMode)
{
    const auto t = info::makeInfoWaveformTimes (snapshot(), -5, tail (false, 1000, 20));
    EXPECT_DOUBLE_EQ (t.lo, -0.05);
    EXPECT_DOUBLE_EQ (t.hi, 0.295);

    const info::TimeRange stored { 0.1, 0.2 };
    const auto start = info::visibleInfoRange (1, stored, t, true, 20);
    EXPECT_DOUBLE_EQ (start.start, -0.01);
    EXPECT_DOUBLE_EQ (start.end, 0.01);
    const auto fit = info::visibleInfoRange (2, { 0.0, 0.0 }, t, true, 20);
    EXPECT_DOUBLE_EQ (fit.start, t.lo) << "an empty stored range shows FIT";

    // A 2 ms applied fade and a 2 ms working fade: F = 10 ms, lead-in 10 ms before it.
    const auto shortFade = info::makeInfoWaveformTimes (snapshot (14400, 96), -5, tail (false, 1000, 2));
    const auto tailView = info::visibleInfoRange (2, stored, shortFade, true, 2);
    EXPECT_NEAR (tailView.end, shortFade.editedEnd, 1.0e-12);
    EXPECT_NEAR (tailView.end - tailView.start, 0.02, 1.0e-12);

    const auto wide = info::visibleInfoRange (3, { -1.0, 2.0 }, t, true, 20);
    EXPECT_DOUBLE_EQ (wide.start, t.lo);
    EXPECT_NEAR (wide.end, t.hi, 1.0e-12);
    const auto past = info::visibleInfoRange (3, { 0.25, 0.30 }, t, true, 20);
    EXPECT_NEAR (past.end, t.hi, 1.0e-12) << "a range scrolled past the end is moved back to end at hi";
    EXPECT_NEAR (past.end - past.start, 0.05, 1.0e-12);
}

// Catches a zoom that drifts the anchored time, goes below 2 ms or stays zoomed past the sample.
TEST (InfoPanelRules, ZoomKeepsTheAnchorAndItsLimits)
{
    const double lo = -0.05, hi = 0.295;
    auto zoomed = info::zoomInfoRange (0, {}, lo, hi, 0.0, 0.5);
    EXPECT_DOUBLE_EQ (zoomed.range.start, lo) << "zooming at the left edge keeps the start";
    EXPECT_NEAR (zoomed.range.end - zoomed.range.start, (hi - lo) * 0.5, 1.0e-12);
    EXPECT_EQ (zoomed.mode, 3);

    for (int i = 0; i < 40; ++i)
        zoomed = info::zoomInfoRange (zoomed.mode, zoomed.range, lo, hi, 0.5, 0.5);
    EXPECT_NEAR (zoomed.range.end - zoomed.range.start, 0.002, 1.0e-12) << "the span stops at 2 ms";

    auto out = zoomed;
    for (int i = 0; i < 4; ++i)
        out = info::zoomInfoRange (out.mode, out.range, lo, hi, 0.5, 10.0);
    EXPECT_EQ (out.mode, 0) << "zooming out past the whole sample returns to FIT";
    EXPECT_DOUBLE_EQ (out.range.start, lo);

    const auto middle = info::zoomInfoRange (3, { 0.0, 0.1 }, lo, hi, 0.3, 0.5);
    EXPECT_NEAR (middle.range.start + 0.3 * (middle.range.end - middle.range.start), 0.03, 1.0e-12) << "the time under the anchor stays";
}

// Catches a grid with the wrong number of divisions, labels or a line at time zero.
TEST (InfoPanelRules, TimeGridDivisionsAndLabels)
{
    EXPECT_EQ (info::gridDivisions (84.0), 2);
    EXPECT_EQ (info::gridDivisions (30.0), 2);
    EXPECT_EQ (info::gridDivisions (500.0), 7);

    const auto grid = info::makeTimeGrid ({ -0.05, 0.295 }, 500.0);
    EXPECT_DOUBLE_EQ (grid.stepMs, 50.0);
    EXPECT_EQ (grid.decimals, 0);
    EXPECT_DOUBLE_EQ (grid.ticksMs.front(), -50.0);
    EXPECT_DOUBLE_EQ (grid.ticksMs.back(), 250.0);
    EXPECT_TRUE (info::isZeroTick (0.0, grid));
    EXPECT_EQ (info::tickLabel (0.0, grid), "0ms");
    EXPECT_EQ (info::tickLabel (-50.0, grid), "-50ms");

    const auto fine = info::makeTimeGrid ({ -0.01, 0.01 }, 60.0);
    EXPECT_DOUBLE_EQ (fine.stepMs, 10.0);
    const auto tiny = info::makeTimeGrid ({ 0.0, 0.002 }, 300.0);
    EXPECT_NEAR (tiny.stepMs, 0.5, 1.0e-12);
    EXPECT_EQ (tiny.decimals, 1);
    EXPECT_EQ (info::tickLabel (1.5, tiny), "1.5ms");
}

// Catches texts that differ from what the panel must show.
TEST (InfoPanelRules, Texts)
{
    EXPECT_EQ (info::formatInfoLength (1500.0), "1.50 s");
    EXPECT_EQ (info::formatInfoLength (850.0), "850 ms");
    EXPECT_EQ (info::infoFooterText (44100.0, 24), "44.1 kHz  |  24 bit");
    EXPECT_EQ (info::infoFooterText (96000.0, -32), "96 kHz  |  32-bit float");
    EXPECT_EQ (info::infoFooterText (48000.0, 0), juce::String (juce::CharPointer_UTF8 ("48 kHz  |  bit depth \xe2\x80\x94")));
    EXPECT_EQ (info::infoFooterText (0.0, 24), "");
    EXPECT_EQ (info::recordRangeLabel (0, 5, 0, 5), "RANGE  V1-V5  RR1-RR5");
    EXPECT_EQ (info::infoHeaderText (0, 12, false, 1, 2, 850.0, true, 180, true), "SL1  #12 V2/RR3  850 ms  PAD 180 ms  PENDING");
    EXPECT_EQ (info::infoHeaderText (2, 3, true, 1, 2, 1500.0, false, 180, false), "SL3  #3  1.50 s");
    EXPECT_EQ (info::infoHeaderText (2, 3, true, 1, 2, 1500.0, false, 180, false, true), "SL3  #3  AUDIO MISSING  1.50 s");

    auto s = snapshot();
    s.requestedManualEnd = false;
    const auto automatic = info::makeInfoWaveformTimes (s, -5, tail (false, 1000, 20));
    EXPECT_EQ (info::endValueText (automatic, tail (false, 1000, 20)), "END AUTO 295 ms");
    const auto pending = info::makeInfoWaveformTimes (s, 3, tail (true, 250, 20));
    EXPECT_EQ (info::endValueText (pending, tail (true, 250, 20)), "END 295>250 P ms");
    EXPECT_EQ (info::offsetValueText (pending, 3), "OFFSET -5>3 P ms");
    EXPECT_EQ (info::fadeValueText (pending, 20), "FADE 20 ms");
}

// Catches a manual END that does not start from the shown end, rounded halves to even.
TEST (InfoPanelRules, CurrentEndPosition)
{
    auto s = snapshot();
    s.appliedOffsetSamples = 0;
    s.endSamples = 24595; // 512.396 ms
    EXPECT_EQ (info::currentEndPositionMs (s), 512);
    s.endSamples = 24; // 0.5 ms
    EXPECT_EQ (info::currentEndPositionMs (s), 20);
    s.valid = false;
    EXPECT_EQ (info::currentEndPositionMs (s), 1000);
    EXPECT_EQ (info::roundHalfEven (2.5), 2);
    EXPECT_EQ (info::roundHalfEven (3.5), 4);
}

// Catches a delta axis that does not widen in even steps, or a top level that is not a multiple of
// 10 at or above the highest level.
TEST (InfoPanelRules, DynamicsScales)
{
    EXPECT_FLOAT_EQ (info::dynamicsRrRangeDb (1.5f), 4.0f);
    EXPECT_EQ (info::deltaAxisLabel (info::dynamicsRrRangeDb (1.5f)), "+4");
    EXPECT_FLOAT_EQ (info::dynamicsRrRangeDb (2.5f), 6.0f);
    EXPECT_EQ (info::deltaAxisLabel (info::dynamicsRrRangeDb (2.5f)), "+6");
    EXPECT_EQ (info::deltaAxisLabel (0.0f), "0");
    EXPECT_EQ (info::deltaAxisLabel (-6.0f), "-6");

    for (const float highest : { 0.0f, 3.0f, 12.0f })
    {
        const float top = info::dynamicsScaleTopDb (-60.0f, highest, 1.0f, 4.0f);
        EXPECT_GE (top, highest);
        EXPECT_FLOAT_EQ (std::fmod (top, 10.0f), 0.0f);
    }
    const juce::Rectangle<float> plot (0.0f, 0.0f, 100.0f, 60.0f);
    EXPECT_FLOAT_EQ (info::dynamicsLevelY (plot, 0.0f, -90.0f), 60.0f) << "below -60 dB sits on the bottom edge";
    EXPECT_FLOAT_EQ (info::dynamicsLevelY (plot, 0.0f, 6.0f), 0.0f) << "above the top sits on the top edge";
    EXPECT_FLOAT_EQ (info::dynamicsLevelAt (plot, -60.0f, 0.0f, 30.0f), -30.0f);
    EXPECT_FLOAT_EQ (info::dynamicsLevelAt (plot, -60.0f, 0.0f, -20.0f), 0.0f) << "a drag above the plot stops at its top";

    EXPECT_TRUE (info::dynamicsColumnLabelled (0, 2, 300.0f));
    EXPECT_TRUE (info::dynamicsColumnLabelled (1, 2, 300.0f));
    // Twelve columns 10 units apart: every 2nd, plus the last; 10 lies closer than 2 to 11.
    EXPECT_TRUE (info::dynamicsColumnLabelled (8, 12, 10.0f));
    EXPECT_FALSE (info::dynamicsColumnLabelled (9, 12, 10.0f));
    EXPECT_FALSE (info::dynamicsColumnLabelled (10, 12, 10.0f));
    EXPECT_TRUE (info::dynamicsColumnLabelled (11, 12, 10.0f));
}

// Catches a curve that overshoots between its points or misses them.
TEST (InfoPanelRules, DynamicsCurveIsMonotoneThroughItsPoints)
{
    const juce::Rectangle<float> plot (10.0f, 10.0f, 200.0f, 120.0f);
    std::array<float, 12> levels {};
    const float values[] = { -50.0f, -40.0f, -39.5f, -20.0f, -19.0f };
    for (size_t k = 0; k < 5; ++k)
        levels[k] = values[k];
    const auto path = info::makeDynamicsCurvePath (levels, 5, plot, 0.0f);
    const auto bounds = path.getBounds();
    EXPECT_NEAR (bounds.getBottom(), info::dynamicsLevelY (plot, 0.0f, -50.0f), 0.01f) << "nothing below the lowest point";
    EXPECT_NEAR (bounds.getY(), info::dynamicsLevelY (plot, 0.0f, -19.0f), 0.01f) << "nothing above the highest point";
    EXPECT_NEAR (bounds.getX(), plot.getX(), 0.01f);
    EXPECT_NEAR (bounds.getRight(), plot.getRight(), 0.01f);

    // A flat stretch stays flat: the tangent at a local extreme is 0.
    std::array<float, 12> peak {};
    const float bump[] = { -40.0f, -30.0f, -40.0f };
    for (size_t k = 0; k < 3; ++k)
        peak[k] = bump[k];
    EXPECT_NEAR (info::makeDynamicsCurvePath (peak, 3, plot, 0.0f).getBounds().getY(), info::dynamicsLevelY (plot, 0.0f, -30.0f), 0.01f);
}

// Catches a tuner scale without its margin, or tags naming the wrong neighbours.
TEST (InfoPanelRules, TunerScaleAndTags)
{
    const auto scale = info::tunerScaleFor (-18.0f, -30.0f);
    EXPECT_NEAR (scale.bottomDb, -30.66f, 1.0e-4f);
    EXPECT_NEAR (scale.topDb, -17.34f, 1.0e-4f);
    const auto narrow = info::tunerScaleFor (-20.0f, -20.0f);
    EXPECT_FLOAT_EQ (narrow.topDb - narrow.bottomDb, 0.5f);
    const juce::Rectangle<int> meter (10, 0, 100, 10);
    EXPECT_FLOAT_EQ (info::tunerLevelX (meter, scale, -100.0f), 10.0f);
    EXPECT_FLOAT_EQ (info::tunerLevelX (meter, scale, 0.0f), 110.0f);

    EXPECT_EQ (info::tunerLowTagText (0), "LOW");
    EXPECT_EQ (info::tunerLowTagText (2), "V2");
    EXPECT_EQ (info::tunerHighTagText (2, 3), "HIGH");
    EXPECT_EQ (info::tunerHighTagText (1, 3), "V3");

    Processor::PunchStats stats;
    stats.corridorMissing = true;
    EXPECT_EQ (info::tunerSuggestionText (stats), "RECORD BLOCKED");
    stats.dynamicsPending = true;
    EXPECT_EQ (info::tunerSuggestionText (stats), "PREVIEW: NEIGHBOUR CONFLICT");
    stats = {};
    stats.suggested = true;
    stats.suggestionDb = -21.04f;
    stats.minimumDb = -22.0f;
    stats.maximumDb = -19.0f;
    EXPECT_EQ (info::tunerSuggestionText (stats), "SUGGESTED -21.0 +/-1.5");

    EXPECT_EQ (info::boxCentredInRow (5.0f, 36, { 0, 0, 100, 10 }).getX(), 0) << "kept inside the row";
    EXPECT_EQ (info::boxCentredInRow (98.0f, 36, { 0, 0, 100, 10 }).getRight(), 100);

    // Bounds 0.15 dB apart: their values stand side by side instead of over each other.
    auto lower = info::boxCentredInRow (49.0f, 36, { 0, 0, 100, 10 });
    auto upper = info::boxCentredInRow (53.0f, 36, { 0, 0, 100, 10 });
    info::keepBoxesApart (lower, upper, { 0, 0, 100, 10 });
    EXPECT_FALSE (lower.intersects (upper));
    EXPECT_EQ (lower.getRight(), upper.getX());
    EXPECT_LE (upper.getRight(), 100);
    auto apart = info::boxCentredInRow (10.0f, 20, { 0, 0, 100, 10 });
    const auto before = apart;
    auto far = info::boxCentredInRow (90.0f, 20, { 0, 0, 100, 10 });
    info::keepBoxesApart (apart, far, { 0, 0, 100, 10 });
    EXPECT_EQ (apart, before) << "boxes already apart stay where they are";
    auto right = info::boxCentredInRow (53.0f, 36, { 0, 0, 100, 10 });
    auto left = info::boxCentredInRow (49.0f, 36, { 0, 0, 100, 10 });
    info::keepBoxesApart (right, left, { 0, 0, 100, 10 });
    EXPECT_EQ (left.getRight(), right.getX()) << "each box keeps its side";
}

// Catches the compact WAVEFORM editor losing parts at the panel's usual height, or, in the shorter
// panel of a review, keeping parts the height cannot hold (they were drawn over each other).
TEST (InfoPanelRules, CompactEditorPartsForTheHeight)
{
    const struct
    {
        int height;
        bool view, apply, tail, footer, autoTrim;
        int waveform;
    } cases[] = {
        { 118, true, true, true, true, true, 32 },      // the usual height: every part, the waveform as before
        { 150, true, true, true, true, true, 64 },      // more room goes to the waveform
        { 107, true, true, true, true, false, 36 },     // a review's status lines: START / AUTO TRIM / UNDO give way
        { 74, true, true, false, false, false, 31 },    // waiting for ACCEPT: the view row and APPLY stay
        { 58, true, false, false, false, false, 30 },
        { 40, false, false, false, false, false, 26 },
        { 0, false, false, false, false, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        const auto parts = info::compactInfoEditorParts (c.height);
        EXPECT_EQ (parts.viewRow, c.view);
        EXPECT_EQ (parts.applyRow, c.apply);
        EXPECT_EQ (parts.tailRow, c.tail);
        EXPECT_EQ (parts.footer, c.footer);
        EXPECT_EQ (parts.autoTrimRow, c.autoTrim);
        EXPECT_EQ (parts.waveformHeight, c.waveform);
    }
}

// Catches an Auto Trim report that repeats the review list, drops the summary, or a run after ACCEPT
// that speaks with nothing to say.
TEST (InfoPanelRules, AutoTrimReport)
{
    Processor::AutoTrimPlan plan;
    plan.proposalCount = 2;
    plan.report = "2 proposed; 1 already at proposed start; 1 need manual review.\nTake 1: remove 5.00 ms\nTake 2: Already at proposed start";
    plan.reviewTakes = "4";
    EXPECT_EQ (info::autoTrimReport (plan, true, "AUTO TRIM: 2 CELLS. RAW RETAINED. REVIEW TAKES: 4"),
               "2 proposed; 1 already at proposed start; 1 need manual review.\nAUTO TRIM: 2 CELLS. RAW RETAINED.\nREVIEW TAKES: 4");
    EXPECT_TRUE (info::autoTrimHasNews (plan, false));

    plan.reviewTakes = {};
    EXPECT_EQ (info::autoTrimReport (plan, false, "2 proposed; 1 already at proposed start; 1 need manual review."),
               "2 proposed; 1 already at proposed start; 1 need manual review.");
    EXPECT_FALSE (info::autoTrimHasNews (plan, false));
    EXPECT_TRUE (info::autoTrimHasNews (plan, true));
}

// Catches a recording line that invites recording with no audio device running, one that hides a
// state that needs no device (a hit being finished, a complete review to accept), one that asks
// for ACCEPT while the window does not show it, and a pause a device change made that does not say so.
TEST (InfoPanelRules, RecordingLine)
{
    struct Case { bool review, pauseRequested, listening, capturing, acceptOffered, missing; const char* expected; bool deviceChanged = false; };
    const char* noDevice = "AUDIO DEVICE IS UNAVAILABLE";
    const Case cases[] = {
        { true, true, true, false, false, false, "FINISHING HIT..." },
        { true, false, false, true, false, false, "FINISHING HIT..." },
        { true, false, true, true, false, false, "RECORDING IN ORDER" },
        { true, false, true, false, false, false, "RECORDING IN ORDER" },
        { true, false, false, false, true, false, "CHECK, THEN ACCEPT" },
        { true, false, false, false, false, false, "PAUSED - REVIEW OR CONTINUE" },
        { false, false, false, false, false, false, "12 CELLS" },
        { true, false, false, false, false, true, noDevice },
        { false, false, false, false, true, true, noDevice },
        { true, false, false, false, true, true, "CHECK, THEN ACCEPT" },
        { true, true, false, false, false, true, "FINISHING HIT..." },
        { true, false, false, false, false, false, "PAUSED - DEVICE CHANGED", true },
        { true, false, false, false, false, true, noDevice, true },
        { true, false, false, false, true, false, "CHECK, THEN ACCEPT", true },
        { false, false, false, false, false, false, "12 CELLS", true },
    };
    for (const auto& c : cases)
    {
        info::RecordingLineState state;
        state.review = c.review;
        state.pauseRequested = c.pauseRequested;
        state.listening = c.listening;
        state.capturing = c.capturing;
        state.acceptOffered = c.acceptOffered;
        state.audioDeviceMissing = c.missing;
        state.pausedByDeviceChange = c.deviceChanged;
        state.rangeCellCount = 12;
        EXPECT_EQ (info::recordingStatusLine (state), c.expected);
    }
}
