// The setup panel's rules without a window: opening values, run settings, inclusion, the rail's
// arithmetic, the keyboard's velocity and scroll rules, the meters and the texts.

#include "ui/editor/EditorRules.h"
#include "ui/setup/SetupRules.h"

#include <gtest/gtest.h>

using namespace zorvi;
using namespace zorvi::ui::setup;

namespace
{
std::vector<int> bitsOf (const juce::BigInteger& bits)
{
    std::vector<int> notes;
    for (int n = bits.findNextSetBit (0); n >= 0; n = bits.findNextSetBit (n + 1))
        notes.push_back (n);
    return notes;
}

std::vector<int> pointsOf (const VelocityMap& map)
{
    return { map.points.begin(), map.points.begin() + map.layerCount };
}

std::array<int, 12> points (std::initializer_list<int> values)
{
    std::array<int, 12> p {};
    std::copy (values.begin(), values.end(), p.begin());
    return p;
}

KeyDetectionState detectedOn (int channel, int first, int last)
{
    KeyDetectionState d;
    d.channel = channel;
    d.completed = true;
    for (int n = first; n <= last; ++n)
        d.keyStatus[(size_t) n] = KeyDetectionState::audible;
    return d;
}
} // namespace

// Catches stored note lists read past twelve, out of range, or sorted instead of in list order.
TEST (SetupOpening, StoredNotesAndPoints)
{
    EXPECT_EQ (bitsOf (parseStoredNotes ("60, 62 ,200,-1,64")), (std::vector<int> { 60, 62, 64 }));
    // 15 notes keep the first 12 in list order, not the 12 lowest.
    const auto fifteen = parseStoredNotes ("100,101,102,103,104,105,106,107,108,109,110,111,1,2,3");
    EXPECT_EQ (bitsOf (fifteen).size(), 12u);
    EXPECT_FALSE (fifteen[1]);
    EXPECT_TRUE (fifteen[111]);
    EXPECT_EQ (bitsOf (parseStoredNotes ("x")), (std::vector<int> { 0 }));

    int count = 0;
    const auto p = parseStoredPoints ("1, 40,80 ,127", count);
    EXPECT_EQ (count, 4);
    EXPECT_EQ (p[1], 40);
    parseStoredPoints ("", count);
    EXPECT_EQ (count, 0);

    for (auto [stored, id] : { std::pair { 0, 1 }, { -3, 1 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 7, 3 } })
        EXPECT_EQ (renderModeIdFor (stored), id) << stored;
}

// Catches ALTERNATE composing more than 12 notes or the highest ones, a round-robin count below the
// note count, SINGLE ignoring a key's own map or applying its own channel.
TEST (SetupModel, RunSettings)
{
    MidiSamplingPlan plan;
    plan.valid = true;
    plan.settings.repetitions = 5;
    RunControls controls;
    controls.mode = 2;
    for (int n = 40; n < 55; ++n)
        controls.selected.setBit (n);
    auto s = composeRunSettings (plan, controls);
    EXPECT_EQ (s.midiNoteCount, 12);
    EXPECT_EQ (s.midiNotes[0], 40);
    EXPECT_EQ (s.midiNotes[11], 51);
    EXPECT_GE (s.repetitions, 12);

    // ALTERNATE with nothing selected: the current note alone.
    controls.selected.clear();
    controls.currentNote = 50;
    s = composeRunSettings (plan, controls);
    EXPECT_EQ (s.midiNoteCount, 1);
    EXPECT_EQ (s.midiNotes[0], 50);

    // SINGLE on a key with its own map and channel.
    auto& key = plan.keys[60];
    key.ownVelocity = true;
    key.ownChannel = 9;
    key.settings.velocityLayers = 3;
    key.settings.minimumVelocity = 30;
    key.settings.maximumVelocity = 90;
    controls.mode = 1;
    controls.currentNote = 60;
    controls.renderModeId = 0;
    s = composeRunSettings (plan, controls);
    EXPECT_EQ (s.velocityLayers, 3);
    EXPECT_EQ (s.minimumVelocity, 30);
    EXPECT_EQ (s.repetitions, 5);
    EXPECT_EQ (s.midiChannel, 1) << "a key's own channel is not applied";
    EXPECT_EQ (s.renderMode, 0) << "no render mode selected composes 0";
    EXPECT_TRUE (s.monitor && s.autoPreRun);
}

// Catches a follow-detection key counted before a detection or on another channel.
TEST (SetupModel, Inclusion)
{
    MidiSamplingPlan plan;
    plan.valid = true;
    KeyDetectionState none;
    EXPECT_FALSE (isNoteIncluded (plan, none, 60));
    const auto detected = detectedOn (1, 60, 60);
    EXPECT_TRUE (isNoteIncluded (plan, detected, 60));
    plan.settings.midiChannel = 2;
    EXPECT_FALSE (isNoteIncluded (plan, detected, 60));
    plan.keys[61].include = 1;
    plan.keys[60].include = -1;
    EXPECT_TRUE (isNoteIncluded (plan, none, 61));
    plan.settings.midiChannel = 1;
    EXPECT_FALSE (isNoteIncluded (plan, detected, 60));
}

// Catches a repaired map that is not strictly ascending or leaves no room above a point, and an
// even map whose range is too narrow for its layers.
TEST (VelocityRail, SetModel)
{
    struct Case
    {
        bool custom;
        int low, high, count;
        std::array<int, 12> input;
        std::vector<int> expected;
    };
    const Case cases[] = {
        { true, 1, 127, 3, points ({ 50, 50, 50 }), { 50, 51, 52 } },
        { true, 1, 127, 3, points ({ 127, 127, 127 }), { 125, 126, 127 } },
        { false, 100, 105, 12, {}, { 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105 } },
        { false, 1, 127, 5, {}, { 1, 32, 64, 96, 127 } },
        { false, 1, 127, 1, {}, { 127 } },
        { false, 1, 3, 5, {}, { 1, 2, 3, 4, 5 } },
    };
    for (const auto& c : cases)
    {
        VelocityMap map;
        map.draggedIndex = 2;
        setModel (map, c.custom, c.low, c.high, c.count, c.input);
        EXPECT_EQ (pointsOf (map), c.expected);
        EXPECT_EQ (map.draggedIndex, -1);
        if (c.count > 1) // a single even point sits at the high end of the range it keeps
        {
            EXPECT_EQ (map.velocityMin, c.expected.front());
        }
        EXPECT_EQ (map.velocityMax, c.expected.back());
    }
}

// Catches growth that does not split the widest gap, shrinking that ignores the grabbed point,
// and a count that leaves 2..12.
TEST (VelocityRail, LayerCount)
{
    VelocityMap one;
    setModel (one, false, 1, 127, 1, {});
    EXPECT_TRUE (setLayerCount (one, 1));
    EXPECT_EQ (pointsOf (one), (std::vector<int> { 1, 127 }));
    EXPECT_TRUE (one.custom);

    VelocityMap tight;
    setModel (tight, true, 1, 127, 3, points ({ 1, 2, 3 }));
    EXPECT_TRUE (setLayerCount (tight, 4));
    EXPECT_EQ (tight.layerCount, 3) << "no gap of 2 or more: the count stays";

    VelocityMap grabbed;
    setModel (grabbed, false, 1, 127, 5, {});
    grabbed.draggedIndex = 2;
    EXPECT_TRUE (setLayerCount (grabbed, 4));
    EXPECT_EQ (pointsOf (grabbed), (std::vector<int> { 1, 32, 96, 127 }));
    EXPECT_EQ (grabbed.draggedIndex, -1);

    VelocityMap nearest;
    setModel (nearest, true, 1, 127, 4, points ({ 1, 60, 64, 127 }));
    EXPECT_TRUE (setLayerCount (nearest, 3));
    EXPECT_EQ (pointsOf (nearest), (std::vector<int> { 1, 64, 127 }));
    EXPECT_FALSE (setLayerCount (nearest, 3));

    VelocityMap grow;
    setModel (grow, false, 1, 127, 2, {});
    EXPECT_TRUE (setLayerCount (grow, 20));
    EXPECT_EQ (grow.layerCount, 12);
}

// Catches RAISE POINTS that leaves a point below the floor, EVEN that ignores the end points, and
// a double-click that lands outside the point's neighbours.
TEST (VelocityRail, RaiseEvenAndDoubleClick)
{
    MidiSamplingSettings displayed;
    displayed.velocityLayers = 4;
    displayed.velocityPoints = points ({ 1, 40, 80, 127 });
    EXPECT_EQ (pointsOf (raisePoints (displayed, 60)), (std::vector<int> { 60, 61, 80, 127 }));

    VelocityMap high;
    setModel (high, true, 1, 127, 5, points ({ 127, 127, 127, 127, 127 }));
    makeEven (high);
    EXPECT_EQ (pointsOf (high), (std::vector<int> { 123, 124, 125, 126, 127 }));

    VelocityMap map;
    setModel (map, true, 1, 127, 3, points ({ 1, 10, 127 }));
    EXPECT_EQ (evenPointValue (map, 1), 64);
    EXPECT_EQ (evenPointValue (map, 0), 1);
    EXPECT_EQ (allowedPointRange (map, 1), juce::Range<int> (2, 126));
}

// Catches a rail geometry that divides by a zero span, and a hit test that prefers the earlier point.
TEST (VelocityRail, Geometry)
{
    const auto rail = railGeometry (400.0f, 100.0f, 1.0f);
    EXPECT_FLOAT_EQ (rail.left, 30.0f);
    EXPECT_FLOAT_EQ (rail.right, 382.0f);
    EXPECT_EQ (railVelocityForX (rail, rail.left - 50.0f), 1);
    EXPECT_EQ (railVelocityForX (rail, rail.right + 50.0f), 127);
    EXPECT_FLOAT_EQ (railRowY (rail, 0, 1), rail.top + rail.height() / 2.0f);
    // No wider than 48 x s: no velocity under the mouse.
    EXPECT_FALSE (railVelocityForX (railGeometry (48.0f, 100.0f, 1.0f), 40.0f).has_value());
    EXPECT_FALSE (railVelocityForX (railGeometry (96.0f, 100.0f, 2.0f), 40.0f).has_value());

    VelocityMap map;
    setModel (map, true, 1, 127, 2, points ({ 60, 62 }));
    const float middle = (railXForVelocity (rail, 60) + railXForVelocity (rail, 62)) / 2.0f;
    EXPECT_EQ (railHitTest (map, rail, middle, 1.0f), 1) << "equal distance: the later point";
    EXPECT_EQ (railHitTest (map, rail, railXForVelocity (rail, 62) + 9.0f, 1.0f), -1);
}

// Catches velocities that do not run 127 at the top to 1 at the bottom, black keys reaching lower
// than 39, and a snap that takes the upper layer on a tie.
TEST (SamplingKeyboardRules, VelocityForY)
{
    EXPECT_EQ (rawVelocityForY (-1.0f, 100.0f), 127);
    EXPECT_EQ (rawVelocityForY (0.0f, 100.0f), 127);
    EXPECT_EQ (rawVelocityForY (100.0f, 100.0f), 1);
    EXPECT_EQ (rawVelocityForY (70.0f, 100.0f), 39) << "the bottom of a black key";

    MidiSamplingSettings five;
    five = MidiSamplingSequence::sanitise (five); // 1, 32, 64, 96, 127
    EXPECT_EQ (snapVelocityToLayer (five, rawVelocityForY (50.0f, 100.0f)), 64);
    EXPECT_EQ (snapVelocityToLayer (five, 48), 32) << "half-way takes the lower layer";
    MidiSamplingSettings single;
    single.velocityLayers = 1;
    single.minimumVelocity = 80;
    single = MidiSamplingSequence::sanitise (single);
    EXPECT_EQ (snapVelocityToLayer (single, 5), single.velocityPoints[0]);

    for (auto [first, last, lowest] : { std::tuple { 36, 84, 30 }, { 36, 48, 12 }, { 100, 120, 67 }, { 10, 20, 0 } })
        EXPECT_EQ (lowestVisibleKeyAfterDetection (first, last), lowest) << first << ".." << last;
}

// Catches a meter that does not jump up, falls by another rate, or drops its peak before 36 ticks.
TEST (SetupMeters, RiseFallAndHold)
{
    MeterState meter;
    stepMeter (meter, 1.0f, true);
    EXPECT_FLOAT_EQ (meter.levelDb, 0.0f);
    EXPECT_FLOAT_EQ (meter.peakDb, 0.0f);
    stepMeter (meter, 0.0f, true);
    EXPECT_NEAR (meter.levelDb, -14.4f, 1.0e-4f);
    for (int i = 0; i < 34; ++i)
        stepMeter (meter, 0.0f, true);
    EXPECT_FLOAT_EQ (meter.peakDb, 0.0f);
    stepMeter (meter, 0.0f, true);
    stepMeter (meter, 0.0f, true);
    EXPECT_FLOAT_EQ (meter.peakDb, -60.0f);
    EXPECT_EQ (meterPeakText (meter.peakDb), "-inf");
    MeterState unavailable;
    stepMeter (unavailable, 1.0f, false);
    EXPECT_FLOAT_EQ (unavailable.levelDb, -60.0f);
    EXPECT_EQ (meterSegmentColour (1.5f), juce::Colour (0xff9b292d));
    EXPECT_EQ (meterPeakText (2.54f), "2.5 dB");
}

// Catches the texts' separators, counts and note names.
TEST (SetupTexts, Lines)
{
    EXPECT_EQ (plannedTriggersLine (735, 5, 3, 0), juce::String::fromUTF8 ("735 PLANNED TRIGGERS  /  VV 5 \xc3\x97 RR 3  /  AUTO OFFLINE"));
    EXPECT_EQ (plannedTriggersLine (1, 1, 1, 2), juce::String::fromUTF8 ("1 PLANNED TRIGGER  /  VV 1 \xc3\x97 RR 1  /  REALTIME"));
    EXPECT_EQ (renderModeText (1), "OFFLINE");
    EXPECT_EQ (renderModeText (2), "REALTIME");

    std::array<juce::String, 128> names;
    juce::BigInteger five;
    for (int n : { 36, 38, 40, 41, 43 })
        five.setBit (n);
    EXPECT_EQ (selectionText (five, names, false, 0), "C2 / 36 + D2 / 38 + E2 / 40 + 2 MORE  /  5 SELECTED");
    juce::BigInteger one;
    one.setBit (60);
    names[60] = "Snare";
    EXPECT_EQ (selectionText (one, names, true, 21), "C4 / 60  /  SNARE  /  AUDIO DETECTED  /  MIN AUDIBLE VEL 21");
    EXPECT_EQ (selectionText (one, names, true, 1), "C4 / 60  /  SNARE  /  AUDIO DETECTED");
    EXPECT_EQ (noteName (0), "C-1");
    EXPECT_EQ (noteName (127), "G9");
    EXPECT_EQ (noteName (54), "F#3");
    EXPECT_EQ (pointsText (points ({ 1, 32, 64, 96, 127 }), 5), juce::String::fromUTF8 ("VV: 1 \xc2\xb7 32 \xc2\xb7 64 \xc2\xb7 96 \xc2\xb7 127"));

    KeyDetectionState detection;
    bool error = true;
    EXPECT_EQ (keyDetectionStatus (detection, error), "");
    detection = detectedOn (1, 36, 84);
    detection.audibleCount = 49;
    EXPECT_EQ (keyDetectionStatus (detection, error), "KEY DETECTION COMPLETE  /  49 NOTES PRODUCE AUDIO  /  VELOCITY FLOORS READY");
    EXPECT_FALSE (error);
    detection.audibleCount = 1;
    EXPECT_EQ (keyDetectionStatus (detection, error), "KEY DETECTION COMPLETE  /  1 NOTE PRODUCES AUDIO  /  VELOCITY FLOORS READY");
    detection.running = true;
    detection.currentNote = 60;
    detection.progressDone = 3;
    EXPECT_EQ (keyDetectionStatus (detection, error), "DETECTING KEYS  C4 / 60  /  3 / 128  /  MONITOR MUTED");
}

// Catches the run bar ignoring the pre-run's fifth, or aiming past the trigger count.
TEST (VirtualSamplingProgress, Targets)
{
    EXPECT_FLOAT_EQ (zorvi::ui::virtualSamplingProgressTarget (false, true, false, 10, 20, true), 0.6f);
    EXPECT_FLOAT_EQ (zorvi::ui::virtualSamplingProgressTarget (false, true, false, 10, 20, false), 0.5f);
    EXPECT_FLOAT_EQ (zorvi::ui::virtualSamplingProgressTarget (true, true, false, 5, 10, true), 0.1f);
    EXPECT_FLOAT_EQ (zorvi::ui::virtualSamplingProgressTarget (false, false, true, 0, 0, true), 1.0f);
    EXPECT_FLOAT_EQ (zorvi::ui::virtualSamplingProgressTarget (false, false, false, 0, 0, true), 0.0f);
}

// Catches text that grows slower (or faster) than the panel's boxes: the text scale is the layout
// scale itself, limited to 1..2 like it.
TEST (SetupScale, TextFollowsTheLayoutScale)
{
    struct Case
    {
        int panelWidth;
        float layoutScale;
    };
    for (const auto& c : { Case { 500, 1.0f }, Case { 700, 1.0f }, Case { 1050, 1.5f }, Case { 1400, 2.0f }, Case { 2100, 2.0f } })
    {
        EXPECT_FLOAT_EQ (layoutScaleForWidth (c.panelWidth), c.layoutScale) << c.panelWidth;
        EXPECT_FLOAT_EQ (textScaleFor (layoutScaleForWidth (c.panelWidth)), c.layoutScale) << c.panelWidth;
    }
}

// Catches a two-text line that cuts off a long text while the other leaves room, or that takes
// room from a text that needs its half.
TEST (SetupLayout, ATwoTextLineIsSharedByNeed)
{
    struct Case
    {
        int line, left, right, expected;
    };
    for (const auto& c : { Case { 300, 100, 100, 150 },  // both fit: halves
                           Case { 300, 100, 190, 110 },  // the right needs more: it takes what the left leaves
                           Case { 300, 140, 190, 140 },  // the right needs more than the left leaves: all the left spares
                           Case { 300, 200, 80, 200 },   // the left needs more
                           Case { 300, 200, 260, 150 },  // both too long: halves
                           Case { 301, 0, 0, 150 } })
        EXPECT_EQ (leftShareOfLine (c.line, c.left, c.right), c.expected) << c.line << " " << c.left << " " << c.right;
}

// Catches a scan result that leaves the skipped bundles unnamed, changes their names' case, cuts a
// name in the middle instead of ending the list with an ellipsis, or drops the found count first.
TEST (SetupTexts, TheScanResultNamesWhatItSkipped)
{
    const juce::StringArray skipped { "Broken.vst3", "Crasher.vst3", "Old Synth.vst3" };
    const auto fitsUpTo = [] (int characters) { return [characters] (const juce::String& text) { return text.length() <= characters; }; };
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

    EXPECT_EQ (scanResultStatus (2, 3, {}, fitsUpTo (1000)), "FOUND 2 VST3 INSTRUMENTS  /  SCANNED 3 VST3 FILES");
    EXPECT_EQ (scanResultStatus (1, 1, {}, fitsUpTo (1000)), "FOUND 1 VST3 INSTRUMENT  /  SCANNED 1 VST3 FILE");
    EXPECT_EQ (scanResultStatus (1, 3, { "Broken.vst3", "Crasher.vst3" }, fitsUpTo (1000)),
               "FOUND 1 VST3 INSTRUMENT  /  SCANNED 3 VST3 FILES  /  SKIPPED 2: Broken.vst3, Crasher.vst3");

    struct Case
    {
        int room;
        juce::String expected;
    };
    const Case cases[] = {
        { 200, "FOUND 1 VST3 INSTRUMENT  /  SCANNED 4 VST3 FILES  /  SKIPPED 3: Broken.vst3, Crasher.vst3, Old Synth.vst3" },
        { 90, "FOUND 1 VST3 INSTRUMENT  /  SKIPPED 3: Broken.vst3, Crasher.vst3, Old Synth.vst3" },
        { 75, "FOUND 1 VST3 INSTRUMENT  /  SKIPPED 3: Broken.vst3, Crasher.vst3, " + ellipsis },
        { 55, "FOUND 1 VST3 INSTRUMENT  /  SKIPPED 3: Broken.vst3, " + ellipsis },
        { 10, "FOUND 1 VST3 INSTRUMENT  /  SKIPPED 3: " + ellipsis },
    };
    for (const auto& c : cases)
    {
        const auto text = scanResultStatus (1, 4, skipped, fitsUpTo (c.room));
        EXPECT_EQ (text, c.expected) << c.room;
        EXPECT_TRUE (text.length() <= c.room || c.room == 10) << c.room;
    }
}

// Catches an octave name drawn under a scroll button: it slides into the key's visible part,
// narrower down to its minimum there, or is left out when that part is narrower still.
TEST (SetupKeyboard, OctaveNamesStayClearOfTheScrollButtons)
{
    struct Case
    {
        const char* name;
        float keyStart, keyEnd, expectedStart, expectedLength;
        bool drawn;
    };
    // Keys 20 px wide, buttons 13 px wide on a 640 px keyboard; names 14 px, at least 10 px.
    const Case cases[] = {
        { "inside: centred", 100.0f, 120.0f, 103.0f, 14.0f, true },
        { "under the right button: slides left", 612.0f, 632.0f, 613.0f, 14.0f, true },
        { "little room on the right: narrower", 615.0f, 635.0f, 615.0f, 12.0f, true },
        { "under the left button: slides right", 5.0f, 25.0f, 13.0f, 12.0f, true },
        { "too little left visible", 620.0f, 640.0f, 0.0f, 0.0f, false },
        { "wholly hidden", 630.0f, 650.0f, 0.0f, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        const auto span = octaveLabelSpan ({ c.keyStart, c.keyEnd }, { 13.0f, 627.0f }, 14.0f, 10.0f);
        ASSERT_EQ (span.has_value(), c.drawn) << c.name;
        if (! span)
            continue;
        EXPECT_FLOAT_EQ (span->getStart(), c.expectedStart) << c.name;
        EXPECT_FLOAT_EQ (span->getLength(), c.expectedLength) << c.name;
        EXPECT_GE (span->getStart(), 13.0f) << c.name;
        EXPECT_LE (span->getEnd(), 627.0f) << c.name;
    }
}
