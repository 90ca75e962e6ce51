// The main window's rules without a window: geometry, texts, typed values, colours, playback order
// and timing, the animations and the LISTEN decision.

#include "ui/editor/EditorGeometry.h"
#include "ui/editor/EditorRules.h"
#include "ui/toolkit/ToolkitColours.h"

#include <gtest/gtest.h>

using namespace zorvi::ui;

namespace
{
juce::Rectangle<float> rect (float x, float y, float w, float h) { return { x, y, w, h }; }
} // namespace

//==================================================================================================
// Geometry

// Catches a conversion that rounds inward (a 150 % control one pixel short of its logical size).
TEST (MainWindowGeometry, LogicalRectanglesRoundOutward)
{
    EXPECT_EQ (logicalToWindow (rect (657, 552, 16, 16), 1.5f), juce::Rectangle<int> (985, 828, 25, 24));
    EXPECT_EQ (logicalToWindow (rect (483, 14, 200, 27), 1.5f), juce::Rectangle<int> (724, 21, 301, 41));
    EXPECT_EQ (logicalToWindow (rect (657, 552, 16, 16), 2.0f), juce::Rectangle<int> (1314, 1104, 32, 32));
    EXPECT_EQ (logicalToWindow (rect (7, 76, 134, 35), 1.0f), juce::Rectangle<int> (7, 76, 134, 35));

    // Clipped to the editor, and nothing for a rectangle outside it.
    EXPECT_EQ (logicalToWindowClipped ({ 690, 560, 30, 30 }, 1.0f, { 0, 0, 700, 573 }), juce::Rectangle<int> (690, 560, 10, 13));
    EXPECT_TRUE (logicalToWindowClipped ({ 800, 10, 30, 30 }, 1.0f, { 0, 0, 700, 573 }).isEmpty());
}

// Catches the INFO panel and the matrix not making room for each other or for the wide review buttons.
TEST (MainWindowGeometry, InfoPanelAndMatrixAreas)
{
    struct Case { bool expanded, acceptReady; juce::Rectangle<int> info, matrix; };
    const Case cases[] = {
        { false, false, { 7, 383, 150, 156 }, { 163, 76, 527, 463 } },
        { true, false, { 7, 383, 683, 156 }, { 163, 76, 527, 303 } },
        { true, true, { 7, 416, 683, 123 }, { 163, 76, 527, 336 } },
        { false, true, { 7, 416, 150, 123 }, { 163, 76, 527, 463 } },
    };
    for (const auto& c : cases)
    {
        const auto areas = infoAndMatrixAreas (c.expanded, c.acceptReady);
        EXPECT_EQ (areas.infoPanel, c.info) << c.expanded << c.acceptReady;
        EXPECT_EQ (areas.matrix, c.matrix) << c.expanded << c.acceptReady;
    }
}

// Catches review buttons placed over each other or not widened when the review can be accepted.
TEST (MainWindowGeometry, LiveReviewButtonPlaces)
{
    const juce::Rectangle<int> retrigger (7, 284, 73, 29), velocity (7, 317, 73, 29), roundRobin (7, 350, 73, 29);
    const auto normal = liveReviewButtonAreas (retrigger, velocity, roundRobin, false);
    EXPECT_EQ (normal[5], retrigger);
    EXPECT_EQ (normal[0], juce::Rectangle<int> (84, 284, 73, 29));
    EXPECT_EQ (normal[1], velocity);
    EXPECT_EQ (normal[2], juce::Rectangle<int> (84, 317, 73, 29));
    EXPECT_EQ (normal[4], juce::Rectangle<int> (84, 350, 73, 29));

    const auto ready = liveReviewButtonAreas (retrigger, velocity, roundRobin, true);
    EXPECT_EQ (ready[0], juce::Rectangle<int> (7, 284, 150, 29));
    EXPECT_EQ (ready[5], juce::Rectangle<int> (7, 317, 150, 29));
    EXPECT_EQ (ready[1], juce::Rectangle<int> (7, 350, 73, 29));
    EXPECT_EQ (ready[4], juce::Rectangle<int> (84, 383, 73, 29));
}

// Catches a matrix gap that ignores the width or drops below one unit.
TEST (MainWindowGeometry, MatrixGapFollowsTheWidth)
{
    EXPECT_FLOAT_EQ (makeMatrixGeometry ({ 0, 0, 532, 300 }, 5, 5).gap, 4.0f);
    EXPECT_FLOAT_EQ (makeMatrixGeometry ({ 0, 0, 100, 100 }, 5, 5).gap, 1.0f);
    const auto one = makeMatrixGeometry ({ 10, 20, 200, 100 }, 1, 1);
    EXPECT_EQ (one.cell (0, 0), rect (10, 20, 200, 100));
}

// Catches cell hits on right or bottom edges or in the gaps, and missed left or top edges.
TEST (MainWindowGeometry, CellHitTestIsHalfOpenAndGapsHitNothing)
{
    const auto geometry = makeMatrixGeometry ({ 163, 76, 532, 463 }, 5, 5); // gap 4
    const auto first = geometry.cell (0, 0);
    struct Case { juce::Point<float> p; int column, row; };
    const Case cases[] = {
        { first.getTopLeft(), 0, 0 },
        { { first.getRight() - 0.01f, first.getY() }, 0, 0 },
        { { first.getRight(), first.getY() + 5 }, -1, -1 },          // right edge
        { { first.getRight() + 2.0f, first.getY() + 5 }, -1, -1 },   // gap between columns
        { { first.getX() + 5, first.getBottom() }, -1, -1 },        // bottom edge
        { geometry.cell (4, 4).getCentre(), 4, 4 },
        { geometry.cell (2, 3).getTopLeft(), 2, 3 },
        { { 100.0f, 100.0f }, -1, -1 },
    };
    for (const auto& c : cases)
    {
        int column = 7, row = 7;
        EXPECT_EQ (hitTestMatrixCell (geometry, c.p, column, row), c.column >= 0) << c.p.toString();
        EXPECT_EQ (column, c.column) << c.p.toString();
        EXPECT_EQ (row, c.row) << c.p.toString();
    }
}

// Catches the reset control off the rulers' meeting point or closed on the wrong sides.
TEST (MainWindowGeometry, RecordRangeResetControl)
{
    const juce::Rectangle<int> area (100, 50, 420, 300);
    EXPECT_EQ (recordRangeRulerOrigin (area), juce::Point<float> (523.5f, 45.5f));
    EXPECT_TRUE (hitTestRecordRangeReset (area, { 516.0f, 38.0f }));
    EXPECT_TRUE (hitTestRecordRangeReset (area, { 530.9f, 52.9f }));
    EXPECT_FALSE (hitTestRecordRangeReset (area, { 531.0f, 45.0f }));
    EXPECT_FALSE (hitTestRecordRangeReset (area, { 520.0f, 53.0f }));
    EXPECT_FALSE (hitTestRecordRangeReset (area, { 515.9f, 45.0f }));
}

// Catches ruler presses given to the wrong edge, and drags that cross the opposite edge.
TEST (MainWindowGeometry, RecordRangeRulersAndDrag)
{
    const auto geometry = makeMatrixGeometry ({ 163, 76, 527, 463 }, 8, 5);
    const auto origin = recordRangeRulerOrigin ({ 163, 76, 527, 463 });

    // 8 columns, range 2..5: a press nearer the range's right end takes the end column.
    const RecordRange range { 2, 5, 0, 5 };
    const float rightEnd = geometry.cell (4, 0).getRight();
    EXPECT_EQ (hitTestRecordRangeHandle (geometry, range, { rightEnd - 3.0f, origin.y }), 2);
    EXPECT_EQ (hitTestRecordRangeHandle (geometry, range, { geometry.cell (2, 0).getX() + 3.0f, origin.y + 2.0f }), 1);
    EXPECT_EQ (hitTestRecordRangeHandle (geometry, range, { geometry.cell (2, 0).getX() - 7.0f, origin.y }), 0);
    EXPECT_EQ (hitTestRecordRangeHandle (geometry, range, { rightEnd - 3.0f, origin.y + 5.0f }), 0);

    // Dragging the end column left past column 2 leaves 2..3.
    const auto dragged = dragRecordRange (geometry, range, 2, { geometry.cell (0, 0).getX(), origin.y });
    EXPECT_EQ (dragged, (RecordRange { 2, 3, 0, 5 }));
    EXPECT_EQ (dragRecordRange (geometry, range, 1, { geometry.cell (7, 0).getRight(), origin.y }), (RecordRange { 4, 5, 0, 5 }));
    EXPECT_EQ (dragRecordRange (geometry, range, 2, { geometry.cell (6, 0).getRight() - 1.0f, origin.y }), (RecordRange { 2, 7, 0, 5 }));

    // A range with the last column and the first row: (rx + 1, ry + 3) lies in both bands and goes
    // to the row ruler (|dx| 1 < |dy| 3), as its first row because it is nearer the range's top.
    const RecordRange corner { 5, 8, 0, 3 };
    EXPECT_EQ (hitTestRecordRangeHandle (geometry, corner, { origin.x + 1.0f, origin.y + 3.0f }), 3);
    EXPECT_EQ (dragRecordRange (geometry, corner, 4, { origin.x, geometry.cell (0, 4).getBottom() }), (RecordRange { 5, 8, 0, 5 }));
    EXPECT_EQ (dragRecordRange (geometry, corner, 3, { origin.x, geometry.cell (0, 4).getBottom() }), (RecordRange { 5, 8, 2, 3 }));
}

// Catches a normalised range that loses its last cell or keeps edges outside the matrix.
TEST (MainWindowGeometry, RecordRangeNormalisation)
{
    EXPECT_EQ (normaliseRecordRange (-3, 99, 2, 2, 5, 4), (RecordRange { 0, 5, 2, 3 }));
    EXPECT_EQ (normaliseRecordRange (7, 3, 0, 4, 5, 4), (RecordRange { 4, 5, 0, 4 }));
    EXPECT_TRUE (normaliseRecordRange (0, 5, 0, 4, 5, 4).coversWholeMatrix (5, 4));
    EXPECT_FALSE (normaliseRecordRange (1, 5, 0, 4, 5, 4).coversWholeMatrix (5, 4));
}

// Catches stepper zones that are not 32 % wide or a value box that moves with the font.
TEST (MainWindowGeometry, StepperZonesAndValueBox)
{
    const juce::Rectangle<int> panel (7, 284, 73, 29);
    EXPECT_EQ (stepperZoneAt (panel, { 7.0f, 290.0f }), std::optional<int> (-1));
    EXPECT_EQ (stepperZoneAt (panel, { 30.3f, 290.0f }), std::optional<int> (-1));
    EXPECT_EQ (stepperZoneAt (panel, { 43.0f, 290.0f }), std::optional<int> (0));
    EXPECT_EQ (stepperZoneAt (panel, { 79.5f, 290.0f }), std::optional<int> (1));
    EXPECT_EQ (stepperZoneAt (panel, { 80.0f, 290.0f }), std::nullopt);
    EXPECT_EQ (stepperZoneAt (panel, { 43.0f, 313.0f }), std::nullopt);
    EXPECT_EQ (stepperValueBox (panel), juce::Rectangle<int> (25, 296, 37, 14));
    EXPECT_EQ (stepperValueEditorBounds (panel, 2.0f), juce::Rectangle<int> (48, 588, 78, 36));
}

//==================================================================================================
// Texts and typed values

// Catches a level read-out without its sign, its limits or its one decimal.
TEST (MainWindowTexts, MeterAndGainReadouts)
{
    EXPECT_EQ (formatMeterDb (3.5f), "+3.5");
    EXPECT_EQ (formatMeterDb (0.0f), "0.0");
    EXPECT_EQ (formatMeterDb (-75.0f), "-60.0");
    EXPECT_EQ (formatMeterDb (40.0f), "+12.0");
    EXPECT_EQ (formatMeterDb (-0.02f), "0.0");
    EXPECT_EQ (formatGainReadout (0.0f), "0.0");
    EXPECT_EQ (formatGainReadout (0.1f), "+0.1");
    EXPECT_EQ (formatGainReadout (-12.5f), "-12.5");
    EXPECT_EQ (formatGainReadout (3.0f), "+3.0");
    EXPECT_EQ (twoDigits (3), "03");
    EXPECT_EQ (twoDigits (12), "12");
}

// Catches the carousel texts not following its position around the ring.
TEST (MainWindowTexts, CarouselRing)
{
    using Texts = std::array<juce::String, 3>;
    EXPECT_EQ (carouselTexts (0), (Texts { "EXPORT", "LIVE", "INSTR" }));
    EXPECT_EQ (carouselTexts (1), (Texts { "LIVE", "INSTR", "IMPORT" }));
    EXPECT_EQ (carouselTexts (2), (Texts { "INSTR", "IMPORT", "EXPORT" }));
    EXPECT_EQ (carouselTexts (3), (Texts { "IMPORT", "EXPORT", "LIVE" }));
}

// Catches typed stepper text taken with stray signs, and numbers beyond 32 bits that wrap around
// (a wrapped 99999999999 reads as a small or negative number instead of "as large as possible").
TEST (MainWindowTexts, TypedStepperValues)
{
    struct Case { const char* text; std::optional<int> value; };
    const Case cases[] = {
        { "7", 7 }, { " -5 ", -5 }, { "+5", 5 }, { "123", 123 },
        { "", std::nullopt }, { "abc", std::nullopt }, { "5-", std::nullopt }, { "--5", std::nullopt },
        { "-+5", std::nullopt }, { "+-5", std::nullopt }, { "-", std::nullopt }, { "1.2", std::nullopt },
        { "99999999999", std::numeric_limits<int>::max() }, { "-99999999999", std::numeric_limits<int>::min() },
        { "2147483648", std::numeric_limits<int>::max() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseTypedStepperValue (c.text), c.value) << c.text;
}

// Catches typed gains taken with stray signs or points, unrounded, or unclamped.
TEST (MainWindowTexts, TypedSlotGains)
{
    struct Case { const char* text; std::optional<float> value; };
    const Case cases[] = {
        { "-3,25", -3.3f }, { "+12", 6.0f }, { "-90", -68.0f }, { " 2.04 ", 2.0f }, { "-0.05", -0.1f }, { "5", 5.0f },
        { "--5", std::nullopt }, { "5-", std::nullopt }, { "+-5", std::nullopt }, { "1.2.3", std::nullopt },
        { "-", std::nullopt }, { ".", std::nullopt }, { "", std::nullopt }, { "1,2.3", std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto value = parseTypedSlotGain (c.text);
        ASSERT_EQ (value.has_value(), c.value.has_value()) << c.text;
        if (value)
        {
            EXPECT_FLOAT_EQ (*value, *c.value) << c.text;
        }
    }
}

//==================================================================================================
// Colours and the matrix view

// Catches meter segments coloured from the wrong band.
TEST (MainWindowColours, MeterSegments)
{
    EXPECT_EQ (meterSegmentColour (11.0f).getARGB(), 0xff9b292du);
    EXPECT_EQ (meterSegmentColour (-12.0f).getARGB(), 0xffc6bf3cu);
    EXPECT_EQ (meterSegmentColour (-36.0f).getARGB(), 0xff44bf35u);
    EXPECT_EQ (meterSegmentColour (-59.0f).getARGB(), 0xff44bf35u);
    EXPECT_EQ (meterSegmentColour (-1.0f), juce::Colour (0xffc6bf3cu).interpolatedWith (juce::Colour (0xffd88926u), 11.0f / 12.0f));
}

// Catches a cell colour that ignores the column or darkens for positive gains.
TEST (MainWindowColours, SlotCellColour)
{
    const auto base = getCaptureSlotPaletteColour (2);
    const auto first = slotCellColour (2, 0.0f, 0.0f), last = slotCellColour (2, 0.0f, 1.0f);
    EXPECT_EQ (first, base.interpolatedWith (juce::Colours::white, 0.34f));
    EXPECT_EQ (last, base.interpolatedWith (juce::Colours::black, 0.18f));
    EXPECT_EQ (slotCellColour (2, 6.0f, 0.0f), first);
    EXPECT_EQ (slotCellColour (2, -68.0f, 0.0f), first.interpolatedWith (juce::Colours::black, 0.62f));
    EXPECT_EQ (slotCellColour (2, -200.0f, 0.0f), first.interpolatedWith (juce::Colours::black, 0.62f));
}

// Catches a ring whose point count ignores the matrix size, or buckets that lose the extremes.
TEST (MainWindowMatrixView, WaveformRing)
{
    EXPECT_EQ (waveformRingPointCount (16.0f, 12, 12), 36);
    EXPECT_EQ (waveformRingPointCount (40.0f, 12, 12), 80);
    EXPECT_EQ (waveformRingPointCount (40.0f, 1, 1), 512);
    EXPECT_EQ (waveformRingPointCount (40.0f, 6, 6), 160);

    std::array<float, 512> low {}, high {};
    low[3] = -0.5f;
    high[7] = 0.25f;
    high[500] = 0.75f;
    const auto ring = reduceWaveformToRing (low.data(), high.data(), 512, 36);
    ASSERT_EQ (ring.size(), 36u);
    EXPECT_FLOAT_EQ (ring[0].low, -0.5f);
    EXPECT_FLOAT_EQ (ring[0].high, 0.25f);
    EXPECT_FLOAT_EQ (ring[35].high, 0.75f);
    EXPECT_FLOAT_EQ (ring[20].low, 0.0f);
}

// Catches a slot cross-fade that does not sweep the cells in order or misses its 430 ms end.
TEST (MainWindowMatrixView, CrossfadeWave)
{
    EXPECT_FLOAT_EQ (slotCrossfadeWeight (0, 0.0), 0.0f);
    EXPECT_FLOAT_EQ (slotCrossfadeWeight (0, 150.0), 1.0f);
    EXPECT_FLOAT_EQ (slotCrossfadeWeight (143, 279.0), 0.0f);
    EXPECT_FLOAT_EQ (slotCrossfadeWeight (143, 430.0), 1.0f);
    EXPECT_GT (slotCrossfadeWeight (10, 100.0), slotCrossfadeWeight (20, 100.0));
}

//==================================================================================================
// Animations and timing

// Catches an approach that overshoots or never snaps.
TEST (MainWindowAnimations, Approach)
{
    EXPECT_FLOAT_EQ (approach (0.0f, 1.0f, 0.1f, 0.002f), 0.1f);
    EXPECT_FLOAT_EQ (approach (0.999f, 1.0f, 0.1f, 0.002f), 1.0f);
    EXPECT_FLOAT_EQ (approach (1.0f, 0.0f, 0.1f, 0.075f, 0.002f), 0.925f);
}

// Catches a needle whose falling moves interrupt rising ones, or that never eases.
TEST (MainWindowAnimations, TunerNeedle)
{
    TunerNeedle needle;
    needle.feed (-30.0f, 0.0);
    EXPECT_TRUE (needle.active);
    EXPECT_FLOAT_EQ (needle.displayDb, -30.0f);

    needle.feed (-10.0f, 100.0);                     // rising: 32 ms
    needle.advance (116.0);
    EXPECT_FLOAT_EQ (needle.displayDb, -20.0f);
    needle.feed (-40.0f, 120.0);                     // falling: waits for the rise to finish
    EXPECT_EQ (needle.toDb, -10.0f);
    needle.advance (132.0);                          // rise done; the fall starts at 132
    EXPECT_FLOAT_EQ (needle.displayDb, -10.0f);
    needle.advance (172.0);                          // half of 80 ms
    EXPECT_FLOAT_EQ (needle.displayDb, -25.0f);
    needle.feed (0.0f, 180.0);                       // rising interrupts the fall
    EXPECT_EQ (needle.toDb, 0.0f);
    needle.advance (212.0);
    EXPECT_FLOAT_EQ (needle.displayDb, 0.0f);
}

// Catches playback steps of the wrong length, a stall that fires missed steps in a burst, and a
// hold repeat that does not speed up to its 30 ms limit.
TEST (MainWindowAnimations, PlaybackAndHoldTiming)
{
    EXPECT_DOUBLE_EQ (playbackStepMs (120, 16), 125.0);
    EXPECT_DOUBLE_EQ (playbackStepMs (120, 32), 62.5);
    EXPECT_DOUBLE_EQ (playbackStepMs (120, 8), 125.0);
    EXPECT_DOUBLE_EQ (advancePlaybackSchedule (1000.0, 125.0, 1000.0), 1125.0);
    EXPECT_DOUBLE_EQ (advancePlaybackSchedule (1000.0, 125.0, 1300.0), 1125.0);
    EXPECT_DOUBLE_EQ (advancePlaybackSchedule (1000.0, 125.0, 2000.0), 2125.0);

    double interval = 100.0;
    std::vector<double> intervals;
    for (int i = 0; i < 40; ++i)
        intervals.push_back (interval = nextStepperHoldInterval (interval));
    EXPECT_DOUBLE_EQ (intervals[0], 88.0);
    EXPECT_DOUBLE_EQ (intervals[1], 77.44);
    EXPECT_DOUBLE_EQ (intervals.back(), 30.0);
}

// Catches playback orders that ignore the mode or the range, and RAND picking from empty rows.
TEST (MainWindowPlayback, SequenceOrder)
{
    // 3 x 3 with (1, 1) empty.
    auto has = [] (int column, int row) { return ! (column == 1 && row == 1); };
    juce::Random random (5);
    const RecordRange all { 0, 3, 0, 3 };
    using Cells = std::vector<juce::Point<int>>;
    EXPECT_EQ (buildPlaybackSequence (1, 3, 3, all, false, has, random),
               (Cells { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 0, 1 }, { 2, 1 }, { 0, 2 }, { 1, 2 }, { 2, 2 } }));
    EXPECT_EQ (buildPlaybackSequence (2, 3, 3, all, false, has, random),
               (Cells { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 1, 0 }, { 1, 2 }, { 2, 0 }, { 2, 1 }, { 2, 2 } }));
    EXPECT_EQ (buildPlaybackSequence (2, 3, 3, { 1, 2, 1, 3 }, false, has, random), (Cells { { 1, 2 } }));
    // A live review plays the whole matrix column by column whatever the mode and range.
    EXPECT_EQ (buildPlaybackSequence (1, 3, 3, { 1, 2, 1, 3 }, true, has, random).size(), 8u);

    const auto rand = buildPlaybackSequence (0, 3, 3, all, false, has, random);
    ASSERT_EQ (rand.size(), 3u);
    for (int column = 0; column < 3; ++column)
    {
        EXPECT_EQ (rand[(size_t) column].x, column);
        EXPECT_TRUE (has (rand[(size_t) column].x, rand[(size_t) column].y));
    }
    // One column in the range: one random filled row of it.
    EXPECT_EQ (buildPlaybackSequence (0, 3, 3, { 1, 2, 0, 3 }, false, has, random).size(), 1u);
    EXPECT_TRUE (buildPlaybackSequence (0, 3, 3, all, false, [] (int, int) { return false; }, random).empty());
}

//==================================================================================================
// LISTEN

// Catches LISTEN doing the wrong thing in one of its states (one row per case of the decision).
TEST (MainWindowListen, DecisionTable)
{
    using A = ListenAction;
    struct Row { const char* name; ListenState state; A expected; };
    auto make = [] (auto change) { ListenState s; change (s); return s; };
    const Row rows[] = {
        { "instrument busy", make ([] (auto& s) { s.sourceMode = 2; s.instrumentWorkInProgress = true; s.playbackRunning = true; }), A::cancelVirtualSampling },
        { "files, playing", make ([] (auto& s) { s.sourceMode = 1; s.playbackRunning = true; }), A::stopPlaybackKeepingPreview },
        { "files, samples", make ([] (auto& s) { s.sourceMode = 1; s.hasRecordedSamples = true; }), A::startPlayback },
        { "files, empty", make ([] (auto& s) { s.sourceMode = 1; }), A::importStems },
        { "instrument, empty", make ([] (auto& s) { s.sourceMode = 2; }), A::showInstrumentSetup },
        { "instrument, samples", make ([] (auto& s) { s.sourceMode = 2; s.hasRecordedSamples = true; }), A::startPlayback },
        { "review stopped", make ([] (auto& s) { s.reviewActive = true; s.reviewStopped = true; s.matrixComplete = true; }), A::resumeStoppedReview },
        { "review complete", make ([] (auto& s) { s.reviewActive = true; s.matrixComplete = true; s.samplesPresent = true; }), A::acceptReview },
        { "review, retake armed", make ([] (auto& s) { s.reviewActive = true; s.matrixComplete = true; s.retakePending = true; }), A::continueReview },
        { "review incomplete", make ([] (auto& s) { s.reviewActive = true; s.samplesPresent = true; }), A::continueReview },
        { "review listening", make ([] (auto& s) { s.reviewActive = true; s.listening = true; }), A::requestPause },
        { "listening", make ([] (auto& s) { s.listening = true; }), A::requestPause },
        { "paused", make ([] (auto& s) { s.recordingPaused = true; s.samplesPresent = true; }), A::resumePaused },
        { "playing", make ([] (auto& s) { s.playbackRunning = true; s.samplesPresent = true; s.matrixComplete = true; }), A::stopPlaybackKeepingPreview },
        { "finished matrix", make ([] (auto& s) { s.samplesPresent = true; s.matrixComplete = true; }), A::startPlayback },
        { "partial range", make ([] (auto& s) { s.samplesPresent = true; s.matrixComplete = true; s.partialRecordRange = true; }), A::confirmRecordRange },
        { "REC START placed", make ([] (auto& s) { s.samplesPresent = true; s.matrixComplete = true; s.recordStartSet = true; }), A::confirmRecordRange },
        { "empty", ListenState {}, A::startFreshRecording },
        { "incomplete", make ([] (auto& s) { s.samplesPresent = true; }), A::startFreshRecording },
    };
    for (const auto& row : rows)
        EXPECT_EQ ((int) decideListenAction (row.state), (int) row.expected) << row.name;
}
