/*
 * Holds the decisions behind the setup panel as free functions that work on their arguments and
 * keep no state between calls. A run or display starts from a plan, takes a key's own values over
 * the shared ones and passes the result through MidiSamplingSequence::sanitise. Velocity maps are
 * edited in place: the editing functions keep points, layer count and outer velocities in step,
 * and the rail functions convert between those points and pixels. The rest covers the keyboard,
 * the level meter, stored preference texts and status lines. Keys run from 0 to 127, velocities
 * from 1 to 127, and a map has at most 12 layers.
 */
#include "ui/setup/SetupRules.h"
#include "instrument/VirtualInstrumentHost.h"
#include "ui/toolkit/CountText.h"

#include <algorithm>
#include <cmath>

namespace zorvi::ui::setup
{
// Grows in proportion to the width between two limits: 700 pixels or less gives 1.0, 1050 gives
// 1.5, and 1400 or more gives 2.0.
float layoutScaleForWidth (int panelWidth) noexcept
{
    return juce::jlimit (1.0f, 2.0f, (float) panelWidth / 700.0f);
}

float textScaleFor (float layoutScale) noexcept
{
    return juce::jlimit (1.0f, 2.0f, layoutScale);
}

// Splits a line in half unless one side needs more and the other can spare it. With width 400,
// needs of 100 left and 260 right give the left 140; needs of 300 and 150 give it 250. If both
// need more than half, the split stays even.
int leftShareOfLine (int lineWidth, int leftNeeds, int rightNeeds) noexcept
{
    const int half = lineWidth / 2;
    // The left side gives up only what it does not need: with width 400 and needs of 100 and 350,
    // it keeps 100 although the right side would like all but 50.
    if (rightNeeds > lineWidth - half && leftNeeds < half)
        return juce::jmax (leftNeeds, lineWidth - rightNeeds);
    if (leftNeeds > half && rightNeeds < lineWidth - half)
        return juce::jmin (leftNeeds, lineWidth - rightNeeds);
    return half;
}

//==================================================================================================
juce::String noteName (int note)
{
    // The last argument sets the octave number of middle C, so note 60 reads C4 and noteLabel
    // gives "C4 / 60".
    return juce::MidiMessage::getMidiNoteName (juce::jlimit (0, 127, note), true, true, 4);
}

juce::String noteLabel (int note)
{
    const int n = juce::jlimit (0, 127, note);
    return noteName (n) + " / " + juce::String (n);
}

bool isBlackKey (int note) noexcept
{
    // The mask has bits 1, 3, 6, 8 and 10 set, one per black key counted from C. The second modulo
    // keeps the shift count within 0 to 11 for negative notes as well: -1 becomes 11, where a
    // plain remainder would give a negative shift.
    return ((1354 >> (((note % 12) + 12) % 12)) & 1) != 0;
}

//==================================================================================================
MidiSamplingSettings effectiveSettings (const MidiSamplingPlan& plan, int note)
{
    const int k = juce::jlimit (0, 127, note);
    const auto& entry = plan.keys[(size_t) k];
    auto s = plan.settings;
    // The five velocity fields move together, because points from one map with the layer count or
    // range of another would not match.
    if (entry.ownVelocity)
    {
        s.minimumVelocity = entry.settings.minimumVelocity;
        s.maximumVelocity = entry.settings.maximumVelocity;
        s.velocityLayers = entry.settings.velocityLayers;
        s.customVelocityMap = entry.settings.customVelocityMap;
        s.velocityPoints = entry.settings.velocityPoints;
    }
    // Zero or less means the key has no repetition count of its own and follows the plan.
    if (entry.ownRR > 0)
        s.repetitions = entry.ownRR;
    s.midiNote = k;
    s.midiNotes = {};
    s.midiNotes[0] = k;
    s.midiNoteCount = 1;
    return MidiSamplingSequence::sanitise (s);
}

bool isNoteIncluded (const MidiSamplingPlan& plan, const KeyDetectionState& detection, int note)
{
    const int k = juce::jlimit (0, 127, note);
    // The sign carries the user's choice: positive includes the key, negative excludes it, and
    // zero leaves it to detection.
    const int include = plan.keys[(size_t) k].include;
    if (include != 0)
        return include > 0;
    // A detection made on another channel says nothing about this one, so its audible keys do not
    // count.
    return detection.channel == effectiveSettings (plan, k).midiChannel && detection.keyStatus[(size_t) k] == KeyDetectionState::audible;
}

// The result is half-open, as juce::Range usually is: a batch from 36 to 60 gives 36 to 61, which
// counts 25 keys. An end below the start gives an empty range instead of a negative one.
juce::Range<int> inspectorCountedKeys (int mode, int batchRangeStart, int batchRangeEnd) noexcept
{
    if (mode < 3)
        return { 0, 128 };
    const int first = juce::jlimit (0, 128, batchRangeStart);
    return { first, juce::jlimit (first, 128, batchRangeEnd + 1) };
}

// Returns an empty string when the keys allow a start. Mode 1 looks at the current note, mode 2 at
// the selection and the remaining modes at the batch range.
juce::String whyStartFindsNoKey (const MidiSamplingPlan& plan, const KeyDetectionState& detection, const StartKeys& keys)
{
    // Only an explicit exclusion stops a single note; one that detection found silent, or has not
    // looked at, can still be sampled.
    if (keys.mode <= 1)
        return plan.keys[(size_t) juce::jlimit (0, 127, keys.currentNote)].include < 0 ? "CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE" : juce::String();

    if (keys.mode == 2)
    {
        // Exclusion is reported before the count is checked, so a single selected key that is
        // excluded gives the exclusion message. The upper limit keeps the index inside the 128
        // keys.
        for (int n = keys.selected.findNextSetBit (0); n >= 0 && n < 128; n = keys.selected.findNextSetBit (n + 1))
            if (plan.keys[(size_t) n].include < 0)
                return "ALTERNATE SELECTION CONTAINS EXCLUDED KEYS";
        const int count = keys.selected.countNumberOfSetBits();
        return count < 2 || count > 12 ? "ALTERNATE: SELECT 2 TO 12 NOTES" : juce::String();
    }

    // BATCH: a key that follows a detection that is not current may still be found audible.
    const int start = juce::jmax (0, keys.batchRangeStart), end = juce::jmin (127, keys.batchRangeEnd);
    for (int n = start; n <= end; ++n)
        if (isNoteIncluded (plan, detection, n) || (! keys.detectionIsCurrent && plan.keys[(size_t) n].include == 0))
            return {};
    return "NO INCLUDED KEYS IN THE BATCH RANGE";
}

// Builds what a run will use. Mode 1 takes the current key's own settings; the other modes take
// the shared ones. Note length, interval and render mode come from the controls in each case,
// overriding the plan.
MidiSamplingSettings composeRunSettings (const MidiSamplingPlan& plan, const RunControls& controls)
{
    const int current = juce::jlimit (0, 127, controls.currentNote);
    auto s = controls.mode == 1 ? effectiveSettings (plan, current) : plan.settings;
    s.midiNote = current;
    s.midiNotes = {};
    s.midiNoteCount = 0;
    // Fills the list from the lowest note up and stops at maxNotes. If nothing was added, as in
    // the other modes or with an empty selection, the current note becomes the single entry, so
    // the list is not left empty.
    if (controls.mode == 2)
        for (int n = 0; n < 128 && s.midiNoteCount < MidiSamplingSettings::maxNotes; ++n)
            if (controls.selected[n])
                s.midiNotes[(size_t) s.midiNoteCount++] = n;
    if (s.midiNoteCount == 0)
    {
        s.midiNotes[0] = current;
        s.midiNoteCount = 1;
    }
    // Raises repetitions to at least the number of notes: 5 alternating notes with 3 repetitions
    // ask for 5. This also affects the matrix rows taken from these settings.
    s.repetitions = juce::jmax (s.repetitions, s.midiNoteCount);
    s.noteLengthMs = controls.noteLengthMs;
    s.triggerIntervalMs = controls.triggerIntervalMs;
    s.monitor = true;
    s.autoPreRun = true;
    s.renderMode = controls.renderModeId <= 0 ? 0 : juce::jlimit (0, 2, controls.renderModeId - 1);
    return MidiSamplingSequence::sanitise (s);
}

MidiSamplingSettings composeDisplayedSettings (const MidiSamplingPlan& plan, const juce::BigInteger& selected, bool noteScope)
{
    // An empty selection makes findNextSetBit return -1, which is lifted to note 0 so that the
    // lookup stays valid.
    if (noteScope)
        return effectiveSettings (plan, juce::jmax (0, selected.findNextSetBit (0)));
    return MidiSamplingSequence::sanitise (plan.settings);
}

//==================================================================================================
namespace
{
void sortFirst (std::array<int, 12>& points, int count)
{
    std::sort (points.begin(), points.begin() + juce::jlimit (0, 12, count));
}

// Ascending, strictly increasing, with room above each point for the ones after it.
void repairCustom (VelocityMap& map)
{
    const int n = map.layerCount;
    sortFirst (map.points, n);
    // The first point must leave one free velocity for each point after it. With 4 layers it can
    // be at most 124, which leaves 125, 126 and 127.
    map.points[0] = juce::jlimit (1, 128 - n, map.points[0]);
    for (int k = 1; k < n; ++k)
    {
        auto& p = map.points[(size_t) k];
        // A point that does not exceed its predecessor moves to one above it; any other is capped
        // so the later ones still fit. Four points 5, 5, 127, 127 become 5, 6, 126, 127.
        p = p > map.points[(size_t) k - 1] ? juce::jmin (p, 128 - n + k) : map.points[(size_t) k - 1] + 1;
    }
    map.velocityMin = map.points[0];
    map.velocityMax = map.points[(size_t) n - 1];
}

// Places the first and last points on the range limits and the others at equal steps: 1 to 127
// with 4 layers gives 1, 43, 85, 127. A single layer takes the maximum, which also avoids dividing
// by zero. Unused slots are cleared.
void spreadEvenly (VelocityMap& map)
{
    const int n = map.layerCount;
    map.points.fill (0);
    for (int i = 0; i < n; ++i)
    {
        const double f = n == 1 ? 1.0 : (double) i / (double) (n - 1);
        map.points[(size_t) i] = juce::roundToInt ((double) (map.velocityMax - map.velocityMin) * f + (double) map.velocityMin);
    }
}
} // namespace

// Loads a map from outside values. A custom map keeps its points after repair, and its range is
// then taken from them; an even map ignores the given points and computes them from the range.
// Either way a drag in progress is dropped.
void setModel (VelocityMap& map, bool custom, int velocityMin, int velocityMax, int layerCount, const std::array<int, 12>& points)
{
    map.custom = custom;
    map.velocityMin = juce::jlimit (1, 127, velocityMin);
    map.velocityMax = juce::jlimit (map.velocityMin, 127, velocityMax);
    map.layerCount = juce::jlimit (1, 12, layerCount);
    map.points = points;
    if (custom)
    {
        repairCustom (map);
    }
    else
    {
        const int n = map.layerCount;
        // Widens a range too narrow for distinct points, downwards first. With 4 layers, 9 to 10
        // becomes 7 to 10; 2 to 3 has no room below and becomes 1 to 4.
        if (n >= 2 && map.velocityMax - map.velocityMin < n - 1)
        {
            if (map.velocityMax - n >= 1)
                map.velocityMin = map.velocityMax - n + 1;
            else
            {
                map.velocityMin = 1;
                map.velocityMax = juce::jmax (map.velocityMax, n);
            }
        }
        spreadEvenly (map);
    }
    map.draggedIndex = -1;
}

// Changes the count while keeping as many existing points as possible, and marks the map custom.
// The target is held between 2 and 12. False means the count already matched and nothing was
// touched, including the custom flag.
bool setLayerCount (VelocityMap& map, int n)
{
    const int target = n < 2 ? 2 : juce::jmin (n, 12);
    if (map.layerCount == target)
        return false;
    auto& p = map.points;
    while (map.layerCount < target)
    {
        if (map.layerCount <= 1)
        {
            if (p[0] <= 0)
                p[0] = 127;
            // The second point goes to whichever end is farther away: a lone point at 100 is
            // joined by 1, a lone point at 40 by 127.
            p[1] = p[0] > 127 - p[0] ? 1 : 127;
            map.layerCount = 2;
            sortFirst (p, 2);
            continue;
        }
        int widest = -1, widestGap = -1;
        // A new point goes in the middle of the widest gap, and the lowest gap wins a tie. From 1,
        // 101, 127 comes 51, and the next one is 26.
        for (int i = 0; i + 1 < map.layerCount; ++i)
            if (p[(size_t) i + 1] - p[(size_t) i] > widestGap)
            {
                widestGap = p[(size_t) i + 1] - p[(size_t) i];
                widest = i;
            }
        // A gap below 2 has no whole velocity left between its ends, so growth stops there rather
        // than create a duplicate.
        if (widestGap < 2)
            break;
        p[(size_t) map.layerCount] = juce::roundToInt ((double) (p[(size_t) widest] + p[(size_t) widest + 1]) * 0.5);
        ++map.layerCount;
        sortFirst (p, map.layerCount);
    }
    while (map.layerCount > juce::jmax (target, 2))
    {
        int remove = -1;
        // An inner point being dragged is the first to go. Otherwise the inner point closest to a
        // neighbour is removed, the lower one on a tie: 1, 50, 60, 127 loses 50. The outer points
        // stay, so the range survives.
        if (map.draggedIndex > 0 && map.draggedIndex < map.layerCount - 1)
            remove = map.draggedIndex;
        else
        {
            int nearest = std::numeric_limits<int>::max();
            for (int i = 1; i + 1 < map.layerCount; ++i)
            {
                const int distance = juce::jmin (p[(size_t) i] - p[(size_t) i - 1], p[(size_t) i + 1] - p[(size_t) i]);
                if (distance < nearest)
                {
                    nearest = distance;
                    remove = i;
                }
            }
        }
        if (remove < 0)
            break;
        for (int i = remove; i + 1 < 12; ++i)
            p[(size_t) i] = p[(size_t) i + 1];
        p[11] = 0;
        --map.layerCount;
        map.draggedIndex = -1;
    }
    map.custom = true;
    map.velocityMin = p[0];
    map.velocityMax = p[(size_t) map.layerCount - 1];
    return true;
}

// Turns the present points into an even map between the lowest and highest of them. If those lie
// too close for the layer count, the range is widened: 3 layers at 126 to 127 become 125 to 127,
// and at 1 to 2 become 1 to 3.
void makeEven (VelocityMap& map)
{
    const int c = map.layerCount;
    int low = map.points[0];
    int high = map.points[(size_t) juce::jmax (0, c - 1)];
    if (c >= 2 && high - low < c - 1)
    {
        low = juce::jmax (0, high - c) + 1;
        high = juce::jmax (high, low - 1 + c);
    }
    map.custom = false;
    map.velocityMin = juce::jlimit (1, 127, low);
    map.velocityMax = juce::jlimit (map.velocityMin, 127, high);
    spreadEvenly (map);
}

// Lifts points below the floor and leaves higher ones alone: a floor of 40 turns 1, 43, 85, 127
// into 40, 43, 85, 127. Adding the index keeps lifted points apart. The floor itself is capped at
// 128 minus the layer count, so a floor of 126 with 4 layers gives 124 to 127.
VelocityMap raisePoints (const MidiSamplingSettings& displayed, int velocityFloor)
{
    const int n = juce::jlimit (1, 12, displayed.velocityLayers);
    const int lowest = juce::jmin (juce::jmax (1, velocityFloor), 128 - n);
    VelocityMap map;
    map.custom = true;
    map.layerCount = n;
    map.points = {};
    for (int i = 0; i < n; ++i)
        map.points[(size_t) i] = juce::jmax (displayed.velocityPoints[(size_t) i], lowest + i);
    repairCustom (map);
    map.draggedIndex = -1;
    return map;
}

// Both ends are allowed values here, unlike the half-open range of inspectorCountedKeys;
// evenPointValue relies on clipValue accepting the end. The outer points are bounded by 1 and 127,
// the inner ones by their neighbours.
juce::Range<int> allowedPointRange (const VelocityMap& map, int index)
{
    const int lower = index <= 0 ? 1 : map.points[(size_t) index - 1] + 1;
    const int upper = index >= map.layerCount - 1 ? 127 : map.points[(size_t) index + 1] - 1;
    return { lower, juce::jmax (lower, upper) };
}

// The place this point would have in an even map, moved as little as needed to stay between its
// neighbours. In 1 to 127 with 5 layers, index 2 belongs at 64, but a next point at 50 holds it at
// 49.
int evenPointValue (const VelocityMap& map, int index)
{
    const double t = map.layerCount == 1 ? 1.0 : (double) index / (double) (map.layerCount - 1);
    const int even = juce::roundToInt ((double) (map.velocityMax - map.velocityMin) * t + (double) map.velocityMin);
    return allowedPointRange (map, index).clipValue (even);
}

RailGeometry railGeometry (float width, float height, float scale) noexcept
{
    RailGeometry r;
    r.left = 30.0f * scale;
    // The nested limits keep the right edge from falling left of the left edge in a tiny
    // component. The span is then zero, which railVelocityForX checks for.
    r.right = r.left + juce::jmax (0.0f, juce::jmax (0.0f, width - r.left) - 18.0f * scale);
    r.top = 24.0f * scale;
    r.bottom = r.top + juce::jmax (0.0f, juce::jmax (0.0f, height - r.top) - 10.0f * scale);
    return r;
}

// The 127 velocities have 126 steps between them, so 1 falls on the left edge and 127 on the
// right. With left at 30 and a span of 630, each step is 5 wide and velocity 64 lies at 345;
// railVelocityForX turns 345 back into 64.
float railXForVelocity (const RailGeometry& rail, int velocity) noexcept
{
    const int c = juce::jlimit (1, 127, velocity);
    return rail.left + (float) (c - 1) * rail.span() / 126.0f;
}

std::optional<int> railVelocityForX (const RailGeometry& rail, float x) noexcept
{
    // A rail without width has no answer, and the division below would be by zero.
    if (rail.span() <= 0.0f)
        return std::nullopt;
    const float clamped = juce::jlimit (rail.left, rail.right, x);
    return juce::jlimit (1, 127, juce::roundToInt ((clamped - rail.left) * 126.0f / rail.span() + 1.0f));
}

// Row 0 is at the bottom and the last row at the top. A single row sits in the middle, which also
// avoids dividing by zero.
float railRowY (const RailGeometry& rail, int row, int rows) noexcept
{
    if (rows <= 1)
        return rail.top + rail.height() / 2.0f;
    return rail.bottom - rail.height() * (float) row / (float) (rows - 1);
}

int railHitTest (const VelocityMap& map, const RailGeometry& rail, float x, float scale) noexcept
{
    int hit = -1;
    float best = 8.0f * scale;
    for (int i = 0; i < map.layerCount; ++i)
    {
        const float distance = std::abs (railXForVelocity (rail, map.points[(size_t) i]) - x);
        // The search radius is 8 scaled pixels and shrinks to each closer point. Because equal
        // distances are accepted, the higher index wins when two points are equally near.
        if (distance <= best)
        {
            best = distance;
            hit = i;
        }
    }
    return hit;
}

//==================================================================================================
int rawVelocityForY (float y, float keyboardHeight) noexcept
{
    const float f = y / juce::jmax (keyboardHeight, 1.0f);
    if (f < 0.0f)
        return 127;
    return 1 + juce::roundToInt (126.0f * (1.0f - juce::jmin (f, 1.0f)));
}

int snapVelocityToLayer (const MidiSamplingSettings& keySettings, int rawVelocity) noexcept
{
    const int layers = juce::jlimit (1, 12, keySettings.velocityLayers);
    if (layers < 2)
        return keySettings.velocityPoints[0];
    int best = keySettings.velocityPoints[0];
    for (int i = 1; i < layers; ++i)
    {
        const int candidate = keySettings.velocityPoints[(size_t) i];
        // The strict comparison keeps the earlier point on a tie: between 40 and 80, a raw 60
        // stays at 40.
        if (std::abs (candidate - rawVelocity) < std::abs (best - rawVelocity))
            best = candidate;
    }
    return best;
}

// Puts the middle of the audible range 30 keys above the lowest visible one: 36 to 96 has its
// middle at 66 and starts at 36. The result stays between 0 and 67.
int lowestVisibleKeyAfterDetection (int firstAudible, int lastAudible) noexcept
{
    const int sum = firstAudible + lastAudible;
    if (sum < 60)
        return 0;
    return juce::jmin (sum / 2, 97) - 30;
}

// Centres the label on the whole key, then shifts it into the visible part, so it slides along
// while the key scrolls out. For a key from 0 to 40 visible from 25, a text 10 wide moves from 15
// up to 25. Too little visible width gives no label.
std::optional<juce::Range<float>> octaveLabelSpan (juce::Range<float> key, juce::Range<float> visible, float textWidth,
                                                   float minimumWidth) noexcept
{
    const auto part = key.getIntersectionWith (visible);
    if (part.getLength() < minimumWidth)
        return std::nullopt;
    const float width = juce::jmin (textWidth, part.getLength());
    const auto centred = juce::Range<float>::withStartAndLength (key.getStart() + (key.getLength() - width) * 0.5f, width);
    return part.constrainRange (centred);
}

//==================================================================================================
float stepMeter (MeterState& meter, float peakLinear, bool available) noexcept
{
    // The lower bound on the peak keeps log10 away from zero, where the result would be minus
    // infinity.
    const float db = peakLinear > 1.0e-9f ? juce::jmax (-100.0f, 20.0f * std::log10 (peakLinear)) : -100.0f;
    const float target = (! available || db < -60.0f) ? -60.0f : juce::jmin (db, 12.0f);
    if (meter.levelDb <= target)
        meter.levelDb = target;
    else
        meter.levelDb += (target - meter.levelDb) * 0.24f;
    // A new high restarts the hold. Once 36 ticks have been counted down, the next call drops the
    // peak mark straight to the present level.
    if (target >= meter.peakDb || meter.holdTicks <= 0)
    {
        meter.peakDb = target;
        meter.holdTicks = 36;
    }
    else
    {
        --meter.holdTicks;
    }
    return target;
}

juce::Colour meterSegmentColour (float middleDb) noexcept
{
    const juce::Colour red { 0xff9b292d }, yellow { 0xffc6bf3c }, amber { 0xffd88926 }, green { 0xff44bf35 };
    if (middleDb > 0.0f)
        return red;
    // The blends meet at yellow at -12 dB, so there is no jump there; -6 dB lies halfway between
    // yellow and amber. Red starts abruptly above 0 dB.
    if (middleDb >= -12.0f)
        return yellow.interpolatedWith (amber, (middleDb + 12.0f) / 12.0f);
    if (middleDb >= -36.0f)
        return green.interpolatedWith (yellow, (middleDb + 36.0f) / 24.0f);
    return green;
}

juce::String meterPeakText (float peakDb)
{
    // stepMeter rests at -60, so values down there are shown as silence instead of as a number.
    return peakDb <= -59.5f ? juce::String ("-inf") : juce::String (peakDb, 1) + " dB";
}

//==================================================================================================
juce::BigInteger parseStoredNotes (const juce::String& text)
{
    juce::BigInteger notes;
    int taken = 0;
    for (const auto& token : juce::StringArray::fromTokens (text, ",", {}))
    {
        if (taken >= 12)
            break;
        const int value = token.trim().getIntValue();
        // Duplicates and values out of range are skipped without using up one of the twelve
        // places: "60,60,200,64" gives notes 60 and 64.
        if (value >= 0 && value <= 127 && ! notes[value])
        {
            notes.setBit (value);
            ++taken;
        }
    }
    return notes;
}

// Returns the values in stored order with neither range nor order checked; count tells how many
// slots were filled. For a custom map, setModel does the sorting and limiting.
std::array<int, 12> parseStoredPoints (const juce::String& text, int& count)
{
    std::array<int, 12> points {};
    count = 0;
    if (text.trim().isEmpty())
        return points;
    for (const auto& token : juce::StringArray::fromTokens (text, ",", {}))
    {
        if (count >= 12)
            break;
        points[(size_t) count++] = token.trim().getIntValue();
    }
    return points;
}

int renderModeIdFor (int storedValue) noexcept
{
    return storedValue <= 1 ? 1 : (storedValue == 2 ? 2 : 3);
}

//==================================================================================================
juce::String selectionText (const juce::BigInteger& selected, const std::array<juce::String, 128>& noteNames,
                            bool currentDetected, int currentFloor)
{
    const int count = selected.countNumberOfSetBits();
    if (count == 0)
        return {};
    juce::StringArray labels;
    // Names at most three notes and counts the rest: five selected notes show three labels, "+ 2
    // MORE" and "5 SELECTED". The note name and detection details follow only for a single note.
    for (int n = selected.findNextSetBit (0); n >= 0 && labels.size() < 3; n = selected.findNextSetBit (n + 1))
        labels.add (noteLabel (n));
    auto text = labels.joinIntoString (" + ");
    if (count > 3)
        text << " + " << (count - 3) << " MORE";
    if (count > 1)
        return text + "  /  " + juce::String (count) + " SELECTED";
    const int k = selected.findNextSetBit (0);
    if (noteNames[(size_t) k].isNotEmpty())
        text << "  /  " << noteNames[(size_t) k].toUpperCase();
    if (currentDetected)
    {
        text << "  /  AUDIO DETECTED";
        // A floor of 1 is the lowest velocity there is and tells the user nothing, so it is left
        // out.
        if (currentFloor >= 2)
            text << "  /  MIN AUDIBLE VEL " << currentFloor;
    }
    return text;
}

juce::String renderModeText (int renderMode)
{
    return renderMode == 1 ? "OFFLINE" : (renderMode == 2 ? "REALTIME" : "AUTO OFFLINE");
}

juce::String plannedTriggersLine (int planned, int layers, int roundRobins, int renderMode)
{
    return countText (planned, "PLANNED TRIGGER", "PLANNED TRIGGERS") + "  /  VV " + juce::String (layers) + juce::String::fromUTF8 (" \xc3\x97 RR ")
           + juce::String (roundRobins) + "  /  " + renderModeText (renderMode);
}

juce::String pointsText (const std::array<int, 12>& points, int layers)
{
    if (layers <= 0)
        return {};
    juce::StringArray parts;
    for (int i = 0; i < juce::jmin (layers, 12); ++i)
        parts.add (juce::String (points[(size_t) i]));
    return "VV: " + parts.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 "));
}

// A running detection comes first, then a status text, which is shown as an error, then the
// completed summary. A leftover status text therefore hides the summary. isError is written on
// each call, so the caller need not prepare it.
juce::String keyDetectionStatus (const KeyDetectionState& detection, bool& isError)
{
    isError = false;
    if (detection.running)
    {
        const juce::String phase = detection.calibratingFloors ? "CALIBRATING VELOCITY FLOORS"
                                   : (detection.progressTotal < 128 ? "VERIFYING MISSED KEYS" : "DETECTING KEYS");
        const juce::String note = detection.currentNote < 0 ? juce::String ("PREPARING") : noteLabel (detection.currentNote);
        return phase + "  " + note + "  /  " + juce::String (detection.progressDone) + " / " + juce::String (detection.progressTotal)
               + "  /  MONITOR MUTED";
    }
    if (detection.statusText.isNotEmpty())
    {
        isError = true;
        return detection.statusText.toUpperCase();
    }
    if (detection.completed)
        return "KEY DETECTION COMPLETE  /  " + countText (detection.audibleCount, "NOTE PRODUCES", "NOTES PRODUCE")
               + " AUDIO  /  VELOCITY FLOORS READY";
    return {};
}

juce::String keptInstrumentStatus (const juce::String& instrumentName)
{
    const auto name = instrumentName.trim().toUpperCase();
    return "PROJECT KEEPS " + (name.isNotEmpty() ? name : juce::String ("ITS INSTRUMENT")) + "  /  CHOOSING AN INSTRUMENT REPLACES IT";
}

// Shortens the line until fits accepts it: first the full counts with each skipped name, then just
// the found part with fewer and fewer names. The last form, without names, is returned even if it
// does not fit. With names present, fits must hold a callable.
juce::String scanResultStatus (int found, int scanned, const juce::StringArray& skippedNames,
                               const std::function<bool (const juce::String&)>& fits)
{
    const auto counts = makeScanCountsText (found, scanned).toUpperCase();
    if (skippedNames.isEmpty())
        return counts;

    const auto foundOnly = counts.upToFirstOccurrenceOf ("  /  ", false, false);
    const auto skipped = [&skippedNames] (int shown) {
        juce::StringArray names;
        for (int i = 0; i < shown; ++i)
            names.add (skippedNames[i]);
        // The extra entry marks that names were left out, while the number in front still gives
        // the full total of skipped ones.
        if (shown < skippedNames.size())
            names.add (juce::String::fromUTF8 ("\xe2\x80\xa6"));
        return "  /  SKIPPED " + juce::String (skippedNames.size()) + ": " + names.joinIntoString (", ");
    };
    if (const auto all = counts + skipped (skippedNames.size()); fits (all))
        return all;
    for (int shown = skippedNames.size(); shown > 0; --shown)
        if (const auto text = foundOnly + skipped (shown); fits (text))
            return text;
    return foundOnly + skipped (0);
}
} // namespace zorvi::ui::setup
