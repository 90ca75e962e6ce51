// The sampling run's settings: normalisation and the velocity of each layer.

#include "instrument/MidiSamplingSequence.h"

#include <gtest/gtest.h>

#include <vector>

using zorvi::MidiSamplingSequence;
using zorvi::MidiSamplingSettings;

namespace
{
// Sets each field by hand because a default-constructed record already holds usable values (its
// first layer plays velocity 1 and its last 127), so the defaults would hide a field that is never
// normalised.
MidiSamplingSettings allZero()
{
    MidiSamplingSettings s;
    s.midiNote = 0;
    s.midiNotes.fill (0);
    s.midiNoteCount = 0;
    s.midiChannel = 0;
    s.minimumVelocity = 0;
    s.maximumVelocity = 0;
    s.velocityLayers = 0;
    s.customVelocityMap = false;
    s.velocityPoints.fill (0);
    s.repetitions = 0;
    s.noteLengthMs = 0;
    s.triggerIntervalMs = 0;
    // Both flags start false so that the true values expected after sanitising can only come from
    // sanitise itself.
    s.monitor = false;
    s.autoPreRun = false;
    s.renderMode = 0;
    return s;
}

// Trusts velocityLayers as the length to copy, so pass only a sanitised record; a raw layer count
// could run past the end of the array.
std::vector<int> points (const MidiSamplingSettings& s)
{
    return std::vector<int> (s.velocityPoints.begin(), s.velocityPoints.begin() + s.velocityLayers);
}

// Has the same precondition as points(): a raw midiNoteCount such as 20 would read beyond the
// twelve entries, so the tests call this on sanitise's result.
std::vector<int> notes (const MidiSamplingSettings& s)
{
    return std::vector<int> (s.midiNotes.begin(), s.midiNotes.begin() + s.midiNoteCount);
}
} // namespace

// Catches a normalisation that leaves a field of an all-zero record outside its range or forgets
// to force the two flags on.
TEST (SamplingSettings, AnAllZeroRecordBecomesTheSmallestValidRun)
{
    const auto s = MidiSamplingSequence::sanitise (allZero());
    EXPECT_EQ (notes (s), std::vector<int> { 0 });
    EXPECT_EQ (s.midiNote, 0);
    EXPECT_EQ (s.midiChannel, 1);
    EXPECT_EQ (s.minimumVelocity, 1);
    EXPECT_EQ (s.maximumVelocity, 1);
    // The layer count rises from 0 to 1, and a single layer plays the maximum, which has itself
    // been raised from 0 to 1.
    EXPECT_EQ (points (s), std::vector<int> { 1 });
    EXPECT_EQ (s.repetitions, 1);
    EXPECT_EQ (s.noteLengthMs, 10);
    // The interval must exceed the note length by at least 10 ms, so the raised 10 ms note gives
    // 20 ms here.
    EXPECT_EQ (s.triggerIntervalMs, 20);
    EXPECT_TRUE (s.monitor);
    EXPECT_TRUE (s.autoPreRun);
    EXPECT_EQ (s.renderMode, 0);
    EXPECT_EQ (MidiSamplingSequence::sanitise (s), s) << "sanitising twice changed the record";
}

// Catches notes kept twice, left unsorted, read past the count, or a round-robin count below the
// note count (which would leave a note out of some layers).
TEST (SamplingSettings, NotesAreDistinctSortedAndCoverTheRoundRobins)
{
    struct Case
    {
        const char* name;
        std::vector<int> given;
        int count;
        int repetitions;
        std::vector<int> expected;
        int expectedRepetitions;
    };
    // Holds twelve notes, 40 to 51; the 20 is the count passed with them, which must be cut to 12.
    std::vector<int> twenty;
    for (int i = 0; i < 12; ++i)
        twenty.push_back (40 + i);
    // In the first case 60 appears twice, so three notes remain and the 2 repetitions rise to 3,
    // one per note. In the last, 200 becomes 127 and -5 becomes 0 before sorting. With a count of
    // 0 the listed 50 and 51 are ignored and the default midiNote, 36, is used.
    const Case cases[] = {
        { "repeats dropped and sorted", { 60, 48, 60, 72 }, 4, 2, { 48, 60, 72 }, 3 },
        { "a count of 20 reads twelve entries", twenty, 20, 12, twenty, 12 },
        { "a count of 0 keeps the root note", { 50, 51 }, 0, 5, { 36 }, 5 },
        { "notes clamped", { 200, -5 }, 2, 2, { 0, 127 }, 2 },
    };
    for (const auto& c : cases)
    {
        MidiSamplingSettings s;
        s.midiNotes.fill (0);
        for (size_t i = 0; i < c.given.size() && i < 12; ++i)
            s.midiNotes[i] = c.given[i];
        s.midiNoteCount = c.count;
        s.repetitions = c.repetitions;
        const auto result = MidiSamplingSequence::sanitise (s);
        EXPECT_EQ (notes (result), c.expected) << c.name;
        // The root note follows the sorted list, so it becomes the lowest note whatever order was
        // given.
        EXPECT_EQ (result.midiNote, c.expected.front()) << c.name;
        EXPECT_EQ (result.repetitions, c.expectedRepetitions) << c.name;
        for (size_t i = (size_t) result.midiNoteCount; i < 12; ++i)
            EXPECT_EQ (result.midiNotes[i], 0) << c.name << ": unused entries must be 0";
    }
}

// Catches an even spread that rounds halves away from zero, misses an end, or a custom map that is
// accepted with repeated velocities or kept when it cannot fit its range.
TEST (SamplingSettings, LayerVelocities)
{
    struct Case
    {
        const char* name;
        int minimum, maximum, layers;
        bool custom;
        std::vector<int> given;
        std::vector<int> expected;
        bool expectedCustom;
        int expectedMinimum, expectedMaximum;
    };
    // Five layers over 1..127 are 31.5 apart: 32.5 rounds to 32 and 95.5 to 96, both to the even
    // neighbour. Custom points 10, 10, 10 are each pushed one above the previous, and the range
    // then shrinks to 10..12. Four distinct points cannot fit in 100..101, so the linear spread
    // returns; its velocities equal the given points, and only the cleared flag shows the
    // fallback.
    const Case cases[] = {
        { "5 linear layers, halves to even", 1, 127, 5, false, {}, { 1, 32, 64, 96, 127 }, false, 1, 127 },
        { "12 linear layers", 1, 127, 12, false, {}, { 1, 12, 24, 35, 47, 58, 70, 81, 93, 104, 116, 127 }, false, 1, 127 },
        { "2 linear layers", 1, 127, 2, false, {}, { 1, 127 }, false, 1, 127 },
        { "1 layer plays the maximum", 1, 127, 1, false, {}, { 127 }, false, 1, 127 },
        { "4 layers over 100..101 repeat", 100, 101, 4, false, {}, { 100, 100, 101, 101 }, false, 100, 101 },
        { "custom points forced apart", 1, 127, 3, true, { 10, 10, 10 }, { 10, 11, 12 }, true, 10, 12 },
        { "custom points that cannot fit fall back", 100, 101, 4, true, { 100, 100, 101, 101 }, { 100, 100, 101, 101 }, false, 100, 101 },
        { "one custom point sets the range", 1, 127, 1, true, { 80 }, { 80 }, true, 80, 80 },
        { "maximum below minimum", 90, 10, 2, false, {}, { 90, 90 }, false, 90, 90 },
    };
    for (const auto& c : cases)
    {
        MidiSamplingSettings s;
        s.minimumVelocity = c.minimum;
        s.maximumVelocity = c.maximum;
        s.velocityLayers = c.layers;
        s.customVelocityMap = c.custom;
        for (size_t i = 0; i < c.given.size(); ++i)
            s.velocityPoints[i] = c.given[i];
        const auto result = MidiSamplingSequence::sanitise (s);
        EXPECT_EQ (points (result), c.expected) << c.name;
        EXPECT_EQ (result.customVelocityMap, c.expectedCustom) << c.name;
        // A kept custom map overrides the requested range with its first and last points, so a
        // lone point of 80 gives 80..80. Without one, a maximum below the minimum is raised to it,
        // as 10 is to 90.
        EXPECT_EQ (result.minimumVelocity, c.expectedMinimum) << c.name;
        EXPECT_EQ (result.maximumVelocity, c.expectedMaximum) << c.name;
        // Passes the raw s, not result, so velocityForLayer must apply the same normalisation for
        // callers that have not sanitised.
        for (int layer = 0; layer < result.velocityLayers; ++layer)
            EXPECT_EQ (MidiSamplingSequence::velocityForLayer (s, layer), c.expected[(size_t) layer]) << c.name << " layer " << layer;
        EXPECT_EQ (MidiSamplingSequence::sanitise (result), result) << c.name << ": not stable";
    }
}

// Catches timing or mode values let through out of range.
TEST (SamplingSettings, TimingChannelAndModeClamps)
{
    struct Case
    {
        const char* name;
        int length, interval, channel, mode;
        int expectedLength, expectedInterval, expectedChannel, expectedMode;
    };
    // A 9000 ms note is cut to 5000 first, and the interval's lower limit follows from the cut
    // length: 1800 becomes 5010. Channels go to the nearest end of 1..16, but a render mode
    // outside 0..2 falls back to 0, so 3 does not become 2.
    const Case cases[] = {
        { "interval raised above the note", 100, 50, 1, 1, 100, 110, 1, 1 },
        { "long notes cut to 5 s", 9000, 1800, 1, 2, 5000, 5010, 1, 2 },
        { "interval capped at 10 s", 100, 60000, 17, 0, 100, 10000, 16, 0 },
        { "render mode 3", 100, 1800, 1, 3, 100, 1800, 1, 0 },
        { "render mode -1", 100, 1800, -4, -1, 100, 1800, 1, 0 },
    };
    for (const auto& c : cases)
    {
        MidiSamplingSettings s;
        s.noteLengthMs = c.length;
        s.triggerIntervalMs = c.interval;
        s.midiChannel = c.channel;
        s.renderMode = c.mode;
        const auto result = MidiSamplingSequence::sanitise (s);
        EXPECT_EQ (result.noteLengthMs, c.expectedLength) << c.name;
        EXPECT_EQ (result.triggerIntervalMs, c.expectedInterval) << c.name;
        EXPECT_EQ (result.midiChannel, c.expectedChannel) << c.name;
        EXPECT_EQ (result.renderMode, c.expectedMode) << c.name;
    }
}

// Catches a layer index used without clamping (reading past the layers).
TEST (SamplingSettings, LayerIndexIsClamped)
{
    // The default record has more than one layer, since a single layer would play 127 for both
    // indices; -3 therefore lands on the first layer and 99 on the last.
    MidiSamplingSettings s;
    EXPECT_EQ (MidiSamplingSequence::velocityForLayer (s, -3), 1);
    EXPECT_EQ (MidiSamplingSequence::velocityForLayer (s, 99), 127);
}
