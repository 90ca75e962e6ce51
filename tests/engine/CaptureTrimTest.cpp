// Capture trimming and sample building: onset, start offset, per-slot ends, fades, lead levels,
// waveform overviews and empty slots, called directly on synthetic recordings.

#include "support/SyntheticHits.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::testing::framesFor;

namespace
{
// Feeds synthetic two-channel recordings to the processor's trim, onset search and level update,
// with no audio callback involved, and checks the returned numbers sample by sample. Most of it
// goes through a fixture helper that hands over the fixture's settings and gathers all the
// out-parameters of a trim in one struct. Googletest builds a new fixture for each test, so a
// change to the settings or the processor lasts until that test ends, but it does carry over
// between trims within a test. Expected positions follow from 48 samples per millisecond and the
// default start offset of -5 ms, which is 240 samples.
constexpr double rate = 48000.0;

// Slot 0 reads channel 0 and leads; slot 1 reads channel 1. The onset and the returned peak and
// RMS therefore come from channel 0, while channel 1 shows whether slots are kept apart.
Processor::CaptureRouting twoMonoSlots()
{
    Processor::CaptureRouting routing;
    routing.channelStart[0] = 0;
    routing.channelCount[0] = 1;
    routing.channelStart[1] = 1;
    routing.channelCount[1] = 1;
    routing.totalChannels = 2;
    routing.leadSlot = 0;
    routing.leadChannelStart = 0;
    routing.leadChannelCount = 1;
    return routing;
}

struct TrimResult
{
    juce::AudioBuffer<float> audio;
    // The -1 values here and in onset cannot come from a real measurement, so a result the trim
    // never wrote stands out.
    float peak = -1.0f, rms = -1.0f;
    int offset = 0, onset = -1;
    std::array<int, 10> ends {}, fades {}, detected {};
};

struct TrimFixture : ::testing::Test
{
    // Tests set its noise floors, source mode and routing directly, so it must be reset before
    // use.
    Processor processor;
    Processor::SampleProcessingSettings settings;

    void SetUp() override
    {
        // The reset comes first because it supplies the start offset, end pad and fade defaults
        // that are read into settings below.
        processor.resetToDefaultPresetState();
        for (int s = 0; s < 10; ++s)
            processor.noiseFloorDb[(size_t) s] = -80.0f;
        // The argument false asks for the pending values, not the applied set. Tests edit this
        // copy, and trim passes it on without going through the processor's own fields.
        settings = processor.getProcessingSettings (false);
    }

    // Passes no override floors, so the end search uses the floors from SetUp unless the settings
    // turn on a manual one. The source is only read, which lets a test compare the result with it
    // afterwards.
    TrimResult trim (const juce::AudioBuffer<float>& source, int searchStart, bool keepFullLength = false,
                     const Processor::CaptureRouting& routing = twoMonoSlots())
    {
        TrimResult r;
        r.audio = processor.trimCapture (source, source.getNumSamples(), searchStart, routing, rate, r.peak, r.rms, settings, nullptr,
                                         &r.offset, &r.ends, &r.fades, keepFullLength, &r.onset, &r.detected, false, -1);
        return r;
    }
};
} // namespace

// Catches an onset that is not the first sample after 0.5 ms of quiet before the hit.
TEST_F (TrimFixture, OnsetIsTheFirstSampleAfterHalfAMillisecondOfQuiet)
{
    auto source = zorvi::testing::makeSilence (2, 20000);
    zorvi::testing::addDecayingNoiseHits (source, 0, rate, { { 3000, 0.5f, 10.0 } });
    // A quiet click 10 samples before the hit is shorter than the 24-sample hold: it belongs to it.
    source.setSample (0, 2990, 0.002f);
    // The gap from 2991 to 2999 is 9 samples, less than the 24 of quiet that would separate the
    // click from the hit, so the onset is the click.
    auto r = trim (source, 2400);
    EXPECT_EQ (r.onset, 2990);
    EXPECT_EQ (processor.findCaptureZeroStart (source, 20000, 0, twoMonoSlots(), rate, 1.0e-4f, false), 2990);

    // The second hit joins the first in the same buffer. Searching from 12000 has to skip both the
    // click and the hit at 3000.
    zorvi::testing::addDecayingNoiseHits (source, 0, rate, { { 15000, 0.5f, 10.0 } });
    EXPECT_EQ (processor.findCaptureZeroStart (source, 20000, 12000, twoMonoSlots(), rate, 1.0e-4f, false), 15000)
        << "the search begins at the search start";
    EXPECT_EQ (processor.findCaptureZeroStart (source, 20000, 0, twoMonoSlots(), rate, 0.1f, false), 3000)
        << "with a loud floor the quiet level is half the hit level, and the click lies below it";
}

// Catches a start that ignores the offset or runs before the recording.
TEST_F (TrimFixture, StartOffsetMovesTheStartAndClampsAtSampleZero)
{
    auto source = zorvi::testing::makeSilence (2, 20000);
    zorvi::testing::addDecayingNoiseHits (source, 0, rate, { { 3000, 0.5f, 10.0 } });
    auto r = trim (source, 0);
    // -5 ms at 48 kHz is -240 samples: the result starts at 3000 - 240 = 2760, so its sample 240
    // is the source's sample 3000.
    EXPECT_EQ (r.offset, -240);
    EXPECT_FLOAT_EQ (r.audio.getSample (0, 240), source.getSample (0, 3000));

    // An onset at 100 leaves no room for 240 samples: 100 - 240 would be -140. The reported offset
    // is the one really applied, -100, not the one asked for.
    auto early = zorvi::testing::makeSilence (2, 20000);
    zorvi::testing::addDecayingNoiseHits (early, 0, rate, { { 100, 0.5f, 10.0 } });
    r = trim (early, 0);
    EXPECT_EQ (r.onset, 100);
    EXPECT_EQ (r.offset, -100) << "the start is clamped at sample 0";
    EXPECT_FLOAT_EQ (r.audio.getSample (0, 100), early.getSample (0, 100));
}

// Catches ends shared between slots or a pad that is not added after the detected end.
TEST_F (TrimFixture, EachSlotGetsItsOwnAutomaticOrManualEnd)
{
    auto source = zorvi::testing::makeSilence (2, framesFor (2000, rate));
    zorvi::testing::addDecayingNoiseHits (source, 0, rate, { { 3000, 0.5f, 10.0 } }, 1);
    zorvi::testing::addDecayingNoiseHits (source, 1, rate, { { 3000, 0.5f, 60.0 } }, 2);
    auto r = trim (source, 2400);
    // 180 ms is the default automatic end pad, 8640 samples here.
    const int pad = framesFor (180, rate);
    // Slot 1 decays more slowly, so its end must lie well behind slot 0's; a shared end would fail
    // here.
    EXPECT_GT (r.detected[1], r.detected[0] + framesFor (100, rate));
    EXPECT_EQ (r.ends[0], r.detected[0] + pad);
    EXPECT_EQ (r.ends[1], r.detected[1] + pad);
    EXPECT_EQ (r.audio.getNumSamples(), r.ends[1]) << "the common length is the longest slot";
    for (int i = r.ends[0]; i < r.audio.getNumSamples(); ++i)
        ASSERT_EQ (r.audio.getSample (0, i), 0.0f) << "a slot is silent after its own end";

    settings.slots[1].tailManual = true;
    settings.slots[1].tailEndMs = 300;
    r = trim (source, 2400);
    // Ends count from the start of the trimmed audio, where the onset sits at 240: 240 + 14400 =
    // 14640. No pad is added to a manual end, so the detected end is the same number.
    EXPECT_EQ (r.ends[1], 240 + framesFor (300, rate)) << "a manual end counts from the onset";
    EXPECT_EQ (r.detected[1], r.ends[1]);

    // The end asked for would be 240 + 48000 = 48240, but a 600 ms recording has 28800 samples and
    // the trim starts at 2760, which leaves 26040.
    settings.slots[1].tailEndMs = 1000;
    auto shortSource = zorvi::testing::makeSilence (2, framesFor (600, rate));
    zorvi::testing::addDecayingNoiseHits (shortSource, 1, rate, { { 3000, 0.5f, 10.0 } });
    // The lead slot needs a hit as well, since a silent lead makes the whole result empty.
    zorvi::testing::addDecayingNoiseHits (shortSource, 0, rate, { { 3000, 0.5f, 10.0 } });
    r = trim (shortSource, 2400);
    EXPECT_EQ (r.ends[1], shortSource.getNumSamples() - (3000 - 240)) << "a manual end past the recording stops at its end";
    EXPECT_EQ (r.detected[1], r.ends[1]);
}

// Catches wrong fade shapes, or a fade that does not end at silence.
TEST_F (TrimFixture, FadesFollowTheirCurveToSilence)
{
    auto source = zorvi::testing::makeSilence (2, 4800);
    // A constant level makes every departure from 0.5 near the end the work of the fade alone.
    for (int i = 1000; i < 4800; ++i)
        source.setSample (0, i, 0.5f);
    settings.slots[0].fadeOutMs = 10;
    // 10 ms at 48 kHz.
    const int f = 480;

    // The gain is checked a quarter of the way in because halfway the linear and smooth curves
    // both give 0.5 and could not be told apart.
    struct Case { Processor::SampleFadeCurve curve; float quarterGain; };
    // At j = f / 4 the linear gain is (f - 1 - j) / (f - 1).
    const float g = (float) (f - 1 - f / 4) / (float) (f - 1);
    const float x = 1.0f - g;
    for (const auto& c : { Case { Processor::SampleFadeCurve::Linear, g },
                           Case { Processor::SampleFadeCurve::Smooth, 1.0f - x * x * (3.0f - 2.0f * x) },
                           Case { Processor::SampleFadeCurve::Exponential, g * g } })
    {
        settings.slots[0].fadeCurve = c.curve;
        auto r = trim (source, 0, true);
        const int a = r.ends[0];
        ASSERT_EQ (r.fades[0], f);
        EXPECT_FLOAT_EQ (r.audio.getSample (0, a - f), 0.5f);
        EXPECT_NEAR (r.audio.getSample (0, a - f + f / 4), 0.5f * c.quarterGain, 1.0e-6f);
        EXPECT_EQ (r.audio.getSample (0, a - 1), 0.0f);
        // The sample just before the fade must be untouched, which fixes where the fade begins.
        EXPECT_FLOAT_EQ (r.audio.getSample (0, a - f - 1), 0.5f);
    }
}

// Catches a fade longer than the slot that overruns its start, and a one-sample fade.
TEST_F (TrimFixture, LongFadesCoverTheWholeSlotAndOneSampleFadesSilenceTheLast)
{
    auto source = zorvi::testing::makeSilence (2, 2000);
    for (int i = 1000; i < 2000; ++i)
        source.setSample (0, i, 0.5f);
    // 5000 ms is 240000 samples, far more than the recording holds, so the fade is cut to the
    // slot's length.
    settings.slots[0].fadeOutMs = 5000;
    auto r = trim (source, 0, true);
    const int a = r.ends[0];
    EXPECT_EQ (r.fades[0], a);
    EXPECT_FLOAT_EQ (r.audio.getSample (0, 0), 0.0f) << "the fade starts at the slot's first sample (which is silent here)";
    // Index 240 is the onset, the first sample that is not silent. If the slot runs to the
    // recording's end, a is 2000 - 760 = 1240 and the gain here is 999 / 1239, about 0.806; a fade
    // starting at the onset would leave 0.5.
    EXPECT_NEAR (r.audio.getSample (0, 240), 0.5f * (float) (a - 1 - 240) / (float) (a - 1), 1.0e-6f);

    // A fade of 0 ms still takes one sample, so the slot ends at zero. The linear formula would be
    // 0 / 0 for that length.
    settings.slots[0].fadeOutMs = 0;
    r = trim (source, 0, true);
    EXPECT_EQ (r.fades[0], 1);
    EXPECT_EQ (r.audio.getSample (0, r.ends[0] - 1), 0.0f);
    EXPECT_FLOAT_EQ (r.audio.getSample (0, r.ends[0] - 2), 0.5f);
}

// Catches lead levels measured over other slots or over samples past the lead slot's end.
TEST_F (TrimFixture, PeakAndRmsAreMeasuredOnTheFadedLeadSlot)
{
    auto source = zorvi::testing::makeSilence (2, framesFor (1000, rate));
    zorvi::testing::addDecayingNoiseHits (source, 0, rate, { { 3000, 0.4f, 10.0 } }, 3);
    // Louder and longer than the lead: mixing it in would raise the peak to 0.9 and change the
    // RMS.
    zorvi::testing::addDecayingNoiseHits (source, 1, rate, { { 3000, 0.9f, 80.0 } }, 4);
    auto r = trim (source, 2400);
    double sum = 0.0;
    float peak = 0.0f;
    // Stops at the lead's own end. The buffer is as long as the longest slot, and counting the
    // silence after the lead's end would lower the RMS.
    for (int i = 0; i < r.ends[0]; ++i)
    {
        peak = juce::jmax (peak, std::abs (r.audio.getSample (0, i)));
        sum += (double) r.audio.getSample (0, i) * r.audio.getSample (0, i);
    }
    EXPECT_FLOAT_EQ (r.peak, 0.4f);
    EXPECT_FLOAT_EQ (r.peak, peak);
    EXPECT_NEAR (r.rms, std::sqrt (sum / r.ends[0]), 1.0e-7);
}

// Catches a trim that keeps a capture without a hit.
TEST_F (TrimFixture, SilentLeadGivesAnEmptyResult)
{
    auto source = zorvi::testing::makeSilence (2, 4800);
    zorvi::testing::addDecayingNoiseHits (source, 1, rate, { { 1000, 0.5f, 10.0 } });
    // A lead sample of 9e-7 still counts as silence, and the real hit on slot 1 does not save the
    // capture.
    source.setSample (0, 2000, 9.0e-7f);
    auto r = trim (source, 0);
    EXPECT_EQ (r.audio.getNumSamples(), 0);
    EXPECT_EQ (r.audio.getNumChannels(), 0);
    // Zero, not the initial -1: the peak is written even when nothing is kept.
    EXPECT_EQ (r.peak, 0.0f);
}

// Catches overviews over the wrong stretch and slots kept although silent.
TEST_F (TrimFixture, LevelsGiveWaveformOverviewsAndDropSilentSlots)
{
    Processor::CapturedSample sample;
    sample.audio.writable().setSize (2, 1024);
    // setSize does not promise cleared samples, and channel 1 must hold nothing but the one tiny
    // value set below.
    sample.audio.writable().clear();
    // Even samples rise towards +1 and odd ones fall towards -0.5, so each index has its own value
    // and a shifted overview shows.
    for (int i = 0; i < 1024; ++i)
        sample.audio.writable().setSample (0, i, (i % 2 == 0 ? 1.0f : -0.5f) * (float) i / 1024.0f);
    // Exactly at the limit, which still counts as empty.
    sample.audio.writable().setSample (1, 10, 1.0e-7f);
    sample.slotChannelStarts[0] = 0;
    sample.slotChannelCounts[0] = 1;
    sample.slotChannelStarts[1] = 1;
    sample.slotChannelCounts[1] = 1;
    sample.slotAppliedEndSamples[0] = 512;
    sample.slotAppliedEndSamples[1] = 800;
    sample.slotAppliedFadeOutSamples[1] = 10;
    processor.updateCapturedSampleLevels (sample);

    // The largest value is at sample 1022, past the applied end of 512. The peak thus covers the
    // whole channel, while the overview stops at the end; within 512 samples it would be 510 /
    // 1024.
    EXPECT_NEAR (sample.slotPeaks[0], 1022.0f / 1024.0f, 1.0e-6f);
    // The overview covers the slot's applied end: 512 samples, one per point.
    const auto& overviews = sample.slotWaveforms.get();
    EXPECT_FLOAT_EQ (overviews.slotWaveformMaximum[0][100], 100.0f / 1024.0f);
    // A point holding a single positive sample keeps 0 as its minimum, and a negative one keeps 0
    // as its maximum.
    EXPECT_FLOAT_EQ (overviews.slotWaveformMinimum[0][100], 0.0f);
    EXPECT_FLOAT_EQ (overviews.slotWaveformMinimum[0][101], -0.5f * 101.0f / 1024.0f);
    EXPECT_FLOAT_EQ (overviews.slotWaveformMaximum[0][101], 0.0f);

    EXPECT_EQ (sample.slotChannelCounts[1], 0) << "a peak of 1e-7 or less leaves the slot empty";
    EXPECT_EQ (sample.slotAppliedEndSamples[1], 0);
    EXPECT_EQ (sample.slotAppliedFadeOutSamples[1], 0);
    EXPECT_EQ (overviews.slotWaveformMaximum[1][5], 0.0f);
}

// Catches the end search using the wrong noise floor: the manual floor (limited to -96..-10 dB)
// comes first, then a given override, then the hosted instrument's level for a routed slot, then
// the learned floor limited to -96..-30 dB.
TEST_F (TrimFixture, EndSearchTakesTheNoiseFloorInItsOrderOfPrecedence)
{
    auto source = zorvi::testing::makeSilence (2, framesFor (1500, rate));
    zorvi::testing::addDecayingNoiseHits (source, 0, rate, { { 3000, 0.5f, 60.0 } });
    zorvi::testing::addDecayingNoiseHits (source, 1, rate, { { 3000, 0.5f, 60.0 } });
    const auto linear = [] (float db) { return std::pow (10.0f, db / 20.0f); };

    // Filled by position in the cases below. An overrideDb of 0 means that no override is passed.
    struct Setup { bool manual = false; float manualDb = -60.0f; float learnedDb = -80.0f; float overrideDb = 0.0f; bool instrument = false; };
    // Returns slot 0's end before the pad. Every processor field it depends on is written on each
    // call, so no case inherits the floor or routing of the one before.
    const auto detectedEnd = [&] (const Setup& setup) {
        auto s = settings;
        s.manualNoiseFloor = setup.manual;
        s.manualNoiseFloorDb = setup.manualDb;
        processor.noiseFloorDb[0] = setup.learnedDb;
        processor.sourceMode = setup.instrument ? Processor::InputSourceMode::VirtualInstrument : Processor::InputSourceMode::LiveInputs;
        processor.virtualInstrumentOutputRoute[0] = setup.instrument ? 0 : -1;
        processor.virtualInstrumentOutputChannels[0] = setup.instrument ? 1 : 0;
        // Set to -50 dB in live mode too, where it must have no effect.
        processor.instrumentNoiseGain[0] = linear (-50.0f);
        std::array<float, 10> overrideFloors {};
        overrideFloors.fill (linear (setup.overrideDb));
        float peak = 0.0f, rms = 0.0f;
        std::array<int, 10> detected {};
        processor.trimCapture (source, source.getNumSamples(), 2400, twoMonoSlots(), rate, peak, rms, s,
                               setup.overrideDb < 0.0f ? &overrideFloors : nullptr, nullptr, nullptr, nullptr, false, nullptr,
                               &detected, false, -1);
        return detected[0];
    };

    // Reference ends, one per floor, against which the cases are matched. The -10 dB one needs the
    // manual floor, because a learned floor is limited to -30 dB.
    const int atMinus80 = detectedEnd ({});
    const int atMinus50 = detectedEnd ({ false, -60.0f, -50.0f });
    const int atMinus30 = detectedEnd ({ false, -60.0f, -30.0f });
    const int atMinus10 = detectedEnd ({ true, -10.0f });
    // The references must differ, or a case using the wrong floor could still match.
    ASSERT_GT (atMinus80, atMinus50) << "a higher floor ends the hit sooner";
    ASSERT_GT (atMinus50, atMinus30);
    ASSERT_GT (atMinus30, atMinus10);

    struct Case { const char* name; Setup setup; int expected; };
    // Each case gives the losing sources another level where they could win. With manual -50 and
    // override -80, for instance, taking the override would return the later -80 dB end.
    const Case cases[] {
        { "learned floor above -30 dB is limited to -30", { false, -60.0f, -20.0f }, atMinus30 },
        { "the override replaces the learned floor", { false, -60.0f, -80.0f, -50.0f }, atMinus50 },
        { "the manual floor wins over the override", { true, -50.0f, -80.0f, -80.0f }, atMinus50 },
        { "the manual floor is limited to -10 dB", { true, -5.0f }, atMinus10 },
        { "a routed instrument slot uses the instrument's level", { false, -60.0f, -80.0f, 0.0f, true }, atMinus50 },
        { "the override wins over the instrument's level", { false, -60.0f, -80.0f, -30.0f, true }, atMinus30 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (detectedEnd (c.setup), c.expected) << c.name;
}
