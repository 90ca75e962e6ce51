// The pure steps of the stem analysis: noise windows and floors, detection levels, the onset
// envelope and its cap, attack refinement, the hit limit, loudness measures, AUTO retrigger and the
// lead overview, each fed plain buffers.

#include "import/StemAnalysis.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zi = zorvi::stemImport;
using zorvi::testing::framesFor;

namespace
{
std::vector<zi::NoiseWindow> windowsWithRms (std::initializer_list<float> values)
{
    std::vector<zi::NoiseWindow> windows;
    for (auto v : values)
        windows.push_back ({ v, v * 2.0f });
    return windows;
}

std::vector<juce::int64> scan (const juce::AudioBuffer<float>& audio, double rate, float detect, float release,
                               bool* capped = nullptr, int blockSize = 1000)
{
    zi::OnsetCandidateScanner scanner (detect, release, zi::windowSamples (5.0, rate), zi::windowSamples (100.0, rate),
                                       zi::windowSamples (20.0, rate));
    for (int first = 0; first < audio.getNumSamples(); first += blockSize)
    {
        const int frames = juce::jmin (blockSize, audio.getNumSamples() - first);
        const float* channels[2] = { audio.getReadPointer (0, first), audio.getNumChannels() > 1 ? audio.getReadPointer (1, first) : nullptr };
        if (! scanner.process (channels, audio.getNumChannels(), frames, first))
            break;
    }
    if (capped != nullptr)
        *capped = scanner.reachedCap();
    return scanner.getCandidates();
}

/** A stroke: a block of constant magnitude, loud enough to trip any detection level used here. */
void addStroke (juce::AudioBuffer<float>& audio, int start, int length, float level)
{
    for (int i = start; i < juce::jmin (start + length, audio.getNumSamples()); ++i)
        audio.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f) * level);
}
} // namespace

// Catches a wrong quantile: the floor is the window at 80 % of the quietest 30 %.
TEST (StemNoiseFloor, TakesEightyPercentOfTheQuietestThirtyPercent)
{
    // Ten windows: c = 3 quietest, k = round (0.8 x 2) = 2, so the third quietest.
    auto windows = windowsWithRms ({ 0.05f, 0.001f, 0.2f, 0.003f, 0.3f, 0.002f, 0.4f, 0.5f, 0.1f, 0.25f });
    const auto pair = zi::noiseFloorFromWindows (windows);
    EXPECT_NEAR (pair.first, 0.003f, 1.0e-6f);
    EXPECT_NEAR (pair.second, 0.006f, 1.0e-6f); // peaks of the three quietest: 0.002, 0.004, 0.006
}

// Catches a missing clamp or a wrong default: -96..-6 dB, 0.0001 with no window, peak never below RMS.
TEST (StemNoiseFloor, ClampsAndDefaults)
{
    struct Case { std::vector<zi::NoiseWindow> windows; float rms; float peak; };
    const std::vector<Case> cases {
        { {}, 0.0001f, 0.0001f },
        { { { 0.0f, 0.0f } }, 1.5848932e-5f, 1.5848932e-5f },
        { { { 0.9f, 0.95f } }, 0.50118723f, 0.50118723f },
        { { { 0.01f, 0.005f } }, 0.01f, 0.01f },
    };
    for (const auto& c : cases)
    {
        const auto pair = zi::noiseFloorFromWindows (c.windows);
        EXPECT_NEAR (pair.first, c.rms, c.rms * 1.0e-4f);
        EXPECT_NEAR (pair.second, c.peak, c.peak * 1.0e-4f);
    }
}

// Catches a partial window counted (or dropped) wrongly: a quarter of a window counts.
TEST (StemNoiseFloor, PartialLastWindowCountsFromAQuarter)
{
    for (const auto& [frames, expectedWindows] : std::vector<std::pair<int, size_t>> { { 100, 2 }, { 111, 2 }, { 112, 3 }, { 11, 0 }, { 12, 1 } })
    {
        zi::NoiseWindowCollector collector (50);
        juce::AudioBuffer<float> audio (1, frames);
        audio.clear();
        const float* channels[1] = { audio.getReadPointer (0) };
        collector.add (channels, 1, frames);
        EXPECT_EQ (collector.finish().size(), expectedWindows) << frames;
    }
}

// Catches the RMS of a window computed over one channel only, and the peak lost across blocks.
TEST (StemNoiseFloor, WindowsSpanChannelsAndBlocks)
{
    zi::NoiseWindowCollector collector (4);
    juce::AudioBuffer<float> audio (2, 8);
    audio.clear();
    for (int i = 0; i < 4; ++i)
        audio.setSample (1, i, 0.5f);
    audio.setSample (0, 6, -0.9f);
    for (int first = 0; first < 8; first += 3)
    {
        const int frames = juce::jmin (3, 8 - first);
        const float* channels[2] = { audio.getReadPointer (0, first), audio.getReadPointer (1, first) };
        collector.add (channels, 2, frames);
    }
    EXPECT_FLOAT_EQ (collector.getPeak(), 0.9f);
    const auto windows = collector.finish();
    ASSERT_EQ (windows.size(), 2u);
    EXPECT_NEAR (windows[0].rms, std::sqrt (0.125f), 1.0e-6f);
    EXPECT_FLOAT_EQ (windows[1].peak, 0.9f);
}

// Catches wrong refusals or levels: silent lead, lead at its noise floor, detect and release.
TEST (StemDetectionLevels, RefusalsAndLevels)
{
    EXPECT_EQ (zi::detectionLevelsFor (0.0017f, 0.0001f, 0.0001f).error, "No detectable audio in lead stem");
    EXPECT_EQ (zi::detectionLevelsFor (0.01f, 0.01f, 0.01f).error, "Lead stem signal is too close to its noise floor");
    const auto levels = zi::detectionLevelsFor (0.5f, 0.001f, 0.003f);
    EXPECT_TRUE (levels.error.isEmpty());
    EXPECT_NEAR (levels.detect, 0.003f * 1.4125376f, 1.0e-7f);
    EXPECT_NEAR (levels.release, 0.5f * levels.detect, 1.0e-7f);
    EXPECT_FLOAT_EQ (zi::detectionLevelsFor (0.5f, 0.0001f, 0.0001f).detect, 0.001f);
}

// Catches a candidate per stroke where the 20 ms distance and the 100 ms re-arm forbid one.
TEST (StemOnsetCandidates, DistanceAndRearm)
{
    constexpr double rate = 16000.0;
    struct Case { int secondStrokeMs; size_t candidates; };
    for (const auto& c : std::vector<Case> { { 15, 1 }, { 60, 1 }, { 90, 1 }, { 300, 2 } })
    {
        auto audio = zorvi::testing::makeSilence (1, framesFor (1000.0, rate));
        addStroke (audio, framesFor (100.0, rate), framesFor (3.0, rate), 0.5f);
        addStroke (audio, framesFor (100.0 + c.secondStrokeMs, rate), framesFor (3.0, rate), 0.9f);
        const auto candidates = scan (audio, rate, 0.05f, 0.025f);
        EXPECT_EQ (candidates.size(), c.candidates) << c.secondStrokeMs << " ms";
    }
}

// Catches a candidate placed at the detection sample instead of the start of the envelope window,
// and block boundaries that change the result.
TEST (StemOnsetCandidates, CandidateIsStartOfEnvelopeWindowWhateverTheBlocks)
{
    constexpr double rate = 16000.0;
    auto audio = zorvi::testing::makeSilence (2, framesFor (500.0, rate));
    addStroke (audio, 1600, 200, 0.5f);
    std::vector<juce::int64> reference;
    for (int blockSize : { 1, 7, 1000, 65536 })
    {
        const auto candidates = scan (audio, rate, 0.05f, 0.025f, nullptr, blockSize);
        ASSERT_EQ (candidates.size(), 1u);
        EXPECT_GE (candidates[0], 1600 - zi::windowSamples (5.0, rate));
        EXPECT_LE (candidates[0], 1600);
        if (reference.empty())
            reference = candidates;
        EXPECT_EQ (candidates, reference) << blockSize;
    }
}

// Catches an unbounded scan: 300 strokes give exactly 145 candidates and a capped scan.
TEST (StemOnsetCandidates, StopsAtTheCap)
{
    constexpr double rate = 8000.0;
    auto audio = zorvi::testing::makeSilence (1, framesFor (300 * 150.0 + 500.0, rate));
    for (int k = 0; k < 300; ++k)
        addStroke (audio, framesFor (100.0 + 150.0 * k, rate), framesFor (3.0, rate), 0.5f);
    bool capped = false;
    const auto candidates = scan (audio, rate, 0.05f, 0.025f, &capped);
    EXPECT_EQ (candidates.size(), 145u);
    EXPECT_TRUE (capped);
}

// Catches a scan that stopped at its cap being accepted after refinement dropped some of the 145:
// audio after the cap was never examined, so the import must fail, not keep the first 144.
TEST (StemHitLimit, CappedScanAlwaysFails)
{
    const juce::String limit = "Detected more than 144 hits; reduce the source or import a selected range";
    EXPECT_TRUE (zi::hitLimitError (144, false).isEmpty());
    EXPECT_EQ (zi::hitLimitError (145, false), limit);
    EXPECT_EQ (zi::hitLimitError (144, true), limit);
    EXPECT_EQ (zi::hitLimitError (120, true), limit);
}

// Catches a wrong attack: after a 0.5 ms quiet run, or the first loud sample when the window
// holds no such run; none at all when nothing reaches detect.
TEST (StemAttackRefinement, QuietRunAndFallbacks)
{
    constexpr float detect = 0.1f, quiet = 0.01f;
    constexpr int run = 8;
    juce::AudioBuffer<float> window (1, 100);

    window.clear();
    for (int i = 0; i < 100; ++i)
        window.setSample (0, i, 0.05f); // above quiet, below detect
    for (int i = 30; i < 40; ++i)
        window.setSample (0, i, 0.0f);  // a quiet run of 10 ending at 39
    window.setSample (0, 60, 0.5f);
    EXPECT_EQ (zi::refineAttackInWindow (window, 100, 1000, 50, detect, quiet, run), 1000 + 40);

    for (int i = 30; i < 40; ++i)
        window.setSample (0, i, 0.05f); // no quiet run: the loud sample itself
    EXPECT_EQ (zi::refineAttackInWindow (window, 100, 1000, 50, detect, quiet, run), 1000 + 60);

    window.setSample (0, 60, 0.05f);
    window.setSample (0, 20, 0.5f); // loud only before the candidate's place
    EXPECT_EQ (zi::refineAttackInWindow (window, 100, 1000, 50, detect, quiet, run), -1);
}

// Catches wrong blend weights or windows in the loudness measures.
TEST (StemAttackMeasures, BlendPeakRmsAndMass)
{
    constexpr double rate = 1000.0; // 1 sample per ms
    juce::AudioBuffer<float> slice (1, 200);
    slice.clear();
    for (int i = 50; i < 130; ++i)
        slice.setSample (0, i, 0.5f);
    slice.setSample (0, 50, 1.0f);
    const auto m = zi::measureAttack (slice, 200, 50, rate, 0.1f);
    EXPECT_FLOAT_EQ (m.peak80, 1.0f);
    EXPECT_NEAR (m.rms10, std::sqrt ((1.0f + 9 * 0.25f) / 10.0f), 1.0e-6f);
    EXPECT_NEAR (m.rms50, std::sqrt ((1.0f + 49 * 0.25f) / 50.0f), 1.0e-6f);
    EXPECT_NEAR (m.mass, 0.9 + 79 * 0.4, 1.0e-4);
    const double blend = 0.55 * 0.0 + 0.30 * 20.0 * std::log10 (m.rms10) + 0.15 * 20.0 * std::log10 (m.rms50);
    EXPECT_NEAR (m.level, std::pow (10.0, blend / 20.0), 1.0e-5);
    EXPECT_NEAR (m.attackMassDb, 20.0 * std::log10 (0.9 + 79 * 0.4), 1.0e-3);

    juce::AudioBuffer<float> silent (1, 200);
    silent.clear();
    EXPECT_EQ (zi::measureAttack (silent, 200, 50, rate, 0.1f).level, 0.0f);
}

// Catches a wrong rounding or clamp of the AUTO retrigger.
TEST (StemRetrigger, CeilingAndClamp)
{
    EXPECT_EQ (zi::automaticRetriggerMsFor (480, 48000.0), 20);
    EXPECT_EQ (zi::automaticRetriggerMsFor (57600, 48000.0), 500);
    EXPECT_EQ (zi::automaticRetriggerMsFor (4810, 48000.0), 101);
    EXPECT_EQ (zi::automaticRetriggerMsFor (4800, 48000.0), 100);
}

// Catches rates compared exactly: 0.4 Hz apart are one rate, 3,900 Hz are not.
TEST (StemRates, HalfHertzTolerance)
{
    EXPECT_TRUE (zi::sampleRatesMatch (44100.0, 44100.4));
    EXPECT_TRUE (zi::sampleRatesMatch (44100.0, 44100.5));
    EXPECT_FALSE (zi::sampleRatesMatch (44100.0, 48000.0));
}

// Catches the bucket rule, buckets that received no frame holding the float extremes, and values
// that are not scaled to the stem's largest channel average.
TEST (StemLeadOverview, BucketsAndScaling)
{
    EXPECT_EQ (zi::LeadOverviewBuilder (framesFor (300.0, 48000.0), 48000.0).getBucketCount(), 1024);
    EXPECT_EQ (zi::LeadOverviewBuilder ((juce::int64) 48000 * 600, 48000.0).getBucketCount(), 1048576);
    EXPECT_EQ (zi::LeadOverviewBuilder ((juce::int64) 48000 * 100, 48000.0).getBucketCount(), 200000);

    // 100 frames over 1024 buckets: most buckets receive nothing and must read 0.
    zi::LeadOverviewBuilder builder (100, 48000.0);
    juce::AudioBuffer<float> audio (2, 100);
    for (int i = 0; i < 100; ++i)
    {
        audio.setSample (0, i, 0.25f * (float) std::sin (i * 0.3));
        audio.setSample (1, i, 0.25f * (float) std::sin (i * 0.3));
    }
    const float* channels[2] = { audio.getReadPointer (0), audio.getReadPointer (1) };
    builder.add (channels, 2, 100, 0);
    std::vector<float> minimum, maximum;
    builder.finish (minimum, maximum);
    ASSERT_EQ (minimum.size(), 1024u);
    float largest = 0.0f;
    int empty = 0;
    for (size_t b = 0; b < minimum.size(); ++b)
    {
        ASSERT_TRUE (std::isfinite (minimum[b]) && std::isfinite (maximum[b]));
        ASSERT_LE (minimum[b], maximum[b]);
        largest = juce::jmax (largest, std::abs (minimum[b]), std::abs (maximum[b]));
        if (minimum[b] == 0.0f && maximum[b] == 0.0f)
            ++empty;
    }
    EXPECT_NEAR (largest, 1.0f, 1.0e-6f);
    EXPECT_GE (empty, 1024 - 100);
}

// Catches a label boundary off by one.
TEST (StemConfidence, Labels)
{
    EXPECT_EQ (zi::confidenceLabel (0.0f), "LOW");
    EXPECT_EQ (zi::confidenceLabel (0.449f), "LOW");
    EXPECT_EQ (zi::confidenceLabel (0.45f), "MEDIUM");
    EXPECT_EQ (zi::confidenceLabel (0.7f), "HIGH");
}

// Catches frames put into the wrong bucket when the overview is fed in blocks: every bucket must
// match floor (frame x buckets / length).
TEST (StemLeadOverview, BlocksMatchTheBucketFormula)
{
    for (const int length : { 1500, 5000, 333333 })
    {
        juce::AudioBuffer<float> audio (1, length);
        for (int i = 0; i < length; ++i)
            audio.setSample (0, i, (float) std::sin (i * 0.37) * (float) (1 + i % 5));
        zi::LeadOverviewBuilder builder (length, 48000.0);
        for (int first = 0; first < length; first += 777)
        {
            const float* channels[1] = { audio.getReadPointer (0, first) };
            builder.add (channels, 1, juce::jmin (777, length - first), first);
        }
        std::vector<float> minimum, maximum;
        const auto buckets = (juce::int64) builder.getBucketCount();
        builder.finish (minimum, maximum);

        std::vector<float> lo ((size_t) buckets, 1.0e30f), hi ((size_t) buckets, -1.0e30f);
        float largest = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            const auto b = (size_t) ((juce::int64) i * buckets / length);
            lo[b] = juce::jmin (lo[b], audio.getSample (0, i));
            hi[b] = juce::jmax (hi[b], audio.getSample (0, i));
            largest = juce::jmax (largest, std::abs (audio.getSample (0, i)));
        }
        for (size_t b = 0; b < (size_t) buckets; ++b)
        {
            const bool received = lo[b] <= hi[b];
            ASSERT_FLOAT_EQ (minimum[b], received ? lo[b] / largest : 0.0f) << length << " bucket " << b;
            ASSERT_FLOAT_EQ (maximum[b], received ? hi[b] / largest : 0.0f) << length << " bucket " << b;
        }
    }
}

// Catches values that are finite before scaling but not after (or not finite at all, from a
// damaged float stem) reaching the overview: every bucket must stay finite, the damaged ones 0.
TEST (StemLeadOverview, NonFiniteFramesLeaveFiniteBuckets)
{
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case { const char* name; float left, right; };
    const Case cases[] = {
        { "an infinite frame", infinity, 0.0f },
        { "a negative infinite frame", -infinity, -infinity },
        { "two huge channels whose sum overflows", 3.0e38f, 3.0e38f },
        { "a NaN frame", std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        constexpr int length = 4096;
        juce::AudioBuffer<float> audio (2, length);
        for (int i = 0; i < length; ++i)
        {
            audio.setSample (0, i, 0.5f * (float) std::sin (i * 0.1));
            audio.setSample (1, i, 0.5f * (float) std::sin (i * 0.1));
        }
        audio.setSample (0, 2000, c.left);
        audio.setSample (1, 2000, c.right);
        zi::LeadOverviewBuilder builder (length, 48000.0);
        const float* channels[2] = { audio.getReadPointer (0), audio.getReadPointer (1) };
        builder.add (channels, 2, length, 0);
        std::vector<float> minimum, maximum;
        builder.finish (minimum, maximum);
        ASSERT_EQ (minimum.size(), 1024u);
        for (size_t b = 0; b < minimum.size(); ++b)
        {
            ASSERT_TRUE (std::isfinite (minimum[b])) << "bucket " << b;
            ASSERT_TRUE (std::isfinite (maximum[b])) << "bucket " << b;
            ASSERT_LE (std::abs (minimum[b]), 1.0f);
            ASSERT_LE (std::abs (maximum[b]), 1.0f);
        }
        const size_t damaged = (size_t) (2000 * 1024 / length);
        if (std::isnan (c.left))
        {
            // The NaN is skipped; the rest of the stem still scales to 1.
            EXPECT_NEAR (*std::max_element (maximum.begin(), maximum.end()), 1.0f, 1.0e-3f);
        }
        else
        {
            EXPECT_EQ (minimum[damaged], 0.0f);
            EXPECT_EQ (maximum[damaged], 0.0f);
        }
    }
}
