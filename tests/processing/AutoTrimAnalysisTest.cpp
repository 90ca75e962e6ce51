// The Auto Trim onset detector on small synthetic captures: its durations, argument and pre-roll
// checks, the contrast test, the walk back to the quiet stretch and the competitor checks.

#include "processing/AutoTrimAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace at = zorvi::autoTrim;

namespace
{
/** One mono capture: a constant baseline with constant-level stretches written over it, so the
    envelope's values are known exactly. */
struct Capture
{
    double rate;
    std::vector<float> data;

    Capture (double sampleRate, int frames, float baseline = 0.0f) : rate (sampleRate), data ((size_t) frames, baseline) {}

    int frames() const noexcept { return (int) data.size(); }
    int at (double milliseconds) const { return at::durationSamples (milliseconds, rate); }

    Capture& level (int from, int to, float value)
    {
        for (int i = juce::jmax (0, from); i < juce::jmin (to, frames()); ++i)
            data[(size_t) i] = value;
        return *this;
    }

    at::OnsetProposal analyse (int anchor) const
    {
        const float* channels[] = { data.data() };
        return at::analyse (channels, 1, frames(), rate, anchor);
    }
};

/** Silence, then a step to `value` at `anchor` that lasts to the end. */
Capture cleanStep (double rate, int anchor, int frames, float value = 0.5f)
{
    return Capture (rate, frames).level (anchor, frames, value);
}
} // namespace

// Catches durations rounded the wrong way (44.1 kHz halves) or allowed to reach 0.
TEST (AutoTrimAnalysis, DurationsFollowTheRateRoundingHalvesAwayFromZero)
{
    struct Row
    {
        double rate;
        int w, pre, post, noise, noiseMinimum, searchMinimum, quiet, gap, leadIn;
    };
    const Row rows[] = {
        { 48000.0, 12, 1440, 1920, 960, 240, 480, 48, 96, 24 },
        { 44100.0, 11, 1323, 1764, 882, 221, 441, 44, 88, 22 },
        { 8000.0, 2, 240, 320, 160, 40, 80, 8, 16, 4 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        EXPECT_EQ (at::durationSamples (0.25, row.rate), row.w);
        EXPECT_EQ (at::durationSamples (30.0, row.rate), row.pre);
        EXPECT_EQ (at::durationSamples (40.0, row.rate), row.post);
        EXPECT_EQ (at::durationSamples (20.0, row.rate), row.noise);
        EXPECT_EQ (at::durationSamples (5.0, row.rate), row.noiseMinimum);
        EXPECT_EQ (at::durationSamples (10.0, row.rate), row.searchMinimum);
        EXPECT_EQ (at::durationSamples (1.0, row.rate), row.quiet);
        EXPECT_EQ (at::durationSamples (2.0, row.rate), row.gap);
        EXPECT_EQ (at::durationSamples (0.5, row.rate), row.leadIn);
    }
    EXPECT_EQ (at::durationSamples (0.01, 8000.0), 1) << "never below one sample";
}

// Catches a rate check that admits rates outside 8 kHz..768 kHz (or refuses the limits), and an
// onset that is not one envelope window plus half a millisecond before the attack.
TEST (AutoTrimAnalysis, RatesOutside8kTo768kAreRefusedAndTheOnsetLeadsTheAttack)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        double rate;
        bool analysed;
    } rows[] = { { 8000.0, true }, { 768000.0, true }, { 7999.0, false }, { 768001.0, false }, { infinity, false }, { nan, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        const double shapeRate = std::isfinite (row.rate) ? row.rate : 48000.0;
        const int anchor = at::durationSamples (50.0, shapeRate);
        Capture capture = cleanStep (shapeRate, anchor, at::durationSamples (200.0, shapeRate));
        capture.rate = row.rate;
        const auto result = capture.analyse (anchor);
        if (row.analysed)
        {
            EXPECT_STREQ (result.reason, at::onsetProposed);
            EXPECT_EQ (result.onset, anchor - at::durationSamples (0.25, row.rate) - at::durationSamples (0.5, row.rate));
        }
        else
        {
            EXPECT_STREQ (result.reason, at::insufficientPreRoll);
            EXPECT_EQ (result.onset, -1);
        }
    }
}

// Catches a pre-roll check that is off by one sample, or that lets anchors at or past the end in.
TEST (AutoTrimAnalysis, PreRollAndSearchRegionLimits)
{
    const double rate = 48000.0;
    const struct
    {
        int anchor;
        int frames;
        const char* reason;
    } rows[] = {
        { 1692, 8000, at::onsetProposed },       // exactly 240 noise samples (search from 252, noise from 12)
        { 1691, 8000, at::insufficientPreRoll }, // one short
        { 8000, 8000, at::insufficientPreRoll }, // anchor equal to the length
        { -1, 8000, at::insufficientPreRoll },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.anchor);
        const auto capture = cleanStep (rate, juce::jlimit (0, row.frames - 1, row.anchor), row.frames);
        EXPECT_STREQ (capture.analyse (row.anchor).reason, row.reason);
    }
    EXPECT_STREQ (at::analyse (nullptr, 1, 8000, rate, 2400).reason, at::insufficientPreRoll) << "no channels";
}

// Catches a contrast test that is strict where it must not be (exactly 100 x the noise passes), a
// noise estimate that is not the pre-roll's envelope, or a silent take that is proposed.
TEST (AutoTrimAnalysis, ThePeakMustReachAHundredTimesTheNoise)
{
    const double rate = 48000.0;
    const int anchor = 2400;
    const float noise = 1.0f / 1024.0f; // power-of-two levels keep the envelope exact
    const struct
    {
        float step;
        const char* reason;
    } rows[] = { { 10.0f * noise, at::onsetProposed }, { 9.99f * noise, at::insufficientContrast }, { 0.0f, at::insufficientContrast } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.step);
        const auto capture = Capture (rate, 9600, row.step == 0.0f ? 0.0f : noise).level (anchor, 9600, row.step);
        EXPECT_STREQ (capture.analyse (anchor).reason, row.reason);
    }
}

// Catches each rejection rule of the walk back and the competitor checks firing on the wrong
// shape: a peak at the window's edges, a slow swell, a flam, an earlier loud event, non-finite
// audio even in the pre-roll; and a ring-out that never falls quiet taken for a second hit.
TEST (AutoTrimAnalysis, AttackShapesAndCompetitors)
{
    const double rate = 48000.0;
    const int anchor = 2400, frames = 9600;
    const int searchStart = anchor - 1440, searchEnd = anchor + 1920, w = 12;
    const auto ms = [rate] (double milliseconds) { return at::durationSamples (milliseconds, rate); };

    Capture swell (rate, frames);
    const int swellStart = anchor - ms (25.0), swellEnd = anchor + ms (10.0);
    for (int i = swellStart; i < swellEnd; ++i)
        swell.data[(size_t) i] = 0.5f * (float) (i - swellStart) / (float) (swellEnd - swellStart);
    swell.level (swellEnd, frames, 0.5f);

    Capture nanInPreRoll = cleanStep (rate, anchor, frames);
    nanInPreRoll.data[500] = std::numeric_limits<float>::quiet_NaN();
    Capture infinityBeforeNoise = cleanStep (rate, anchor, frames);
    infinityBeforeNoise.data[3] = std::numeric_limits<float>::infinity();

    const struct
    {
        const char* name;
        Capture capture;
        const char* reason;
    } rows[] = {
        { "peak in the last window of the search region", Capture (rate, frames).level (searchEnd - 5, frames, 0.5f), at::attackBeyondWindow },
        { "peak at the first index of the search region", Capture (rate, frames).level (searchStart - w + 1, frames, 0.5f), at::noIsolatedAttack },
        { "slow swell of 35 ms", swell, at::noIsolatedAttack },
        { "flam 3 ms after a 1 ms burst", Capture (rate, frames).level (anchor, anchor + ms (1.0), 0.5f).level (anchor + ms (4.0), anchor + ms (5.0), 0.5f),
          at::multipleCandidates },
        { "ring-out above the threshold", Capture (rate, frames).level (anchor, anchor + ms (1.0), 0.5f).level (anchor + ms (1.0), frames, 0.3f),
          at::onsetProposed },
        { "loud event 20 ms before the attack",
          Capture (rate, frames).level (anchor - ms (20.0), anchor - ms (19.0), 0.5f).level (anchor, frames, 0.6f), at::multipleCandidates },
        { "NaN in the noise region", nanInPreRoll, at::nonFiniteAudio },
        { "infinity before the noise region", infinityBeforeNoise, at::nonFiniteAudio },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto result = row.capture.analyse (anchor);
        EXPECT_STREQ (result.reason, row.reason);
        EXPECT_EQ (result.onset >= 0, row.reason == at::onsetProposed);
    }
}

// Catches a stereo lead slot analysed on its first channel only.
TEST (AutoTrimAnalysis, EveryChannelOfTheLeadSlotCounts)
{
    const double rate = 48000.0;
    const auto silent = Capture (rate, 9600);
    const auto hit = cleanStep (rate, 2400, 9600);
    const float* channels[] = { silent.data.data(), hit.data.data() };
    const auto result = at::analyse (channels, 2, 9600, rate, 2400);
    EXPECT_STREQ (result.reason, at::onsetProposed);
    EXPECT_EQ (result.onset, 2400 - 36);
}
