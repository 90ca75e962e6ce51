// The arithmetic of instrument sampling: calibration interval, output routes, silent-slot text,
// offline timing and schedule, build messages and the key-detection trials.

#include "instrument/InstrumentSamplingRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace zorvi::instrument;
using Bus = zorvi::VirtualInstrumentHost::OutputBusInfo;

// Catches an interval that ignores the measured sound, the user's interval or the limits.
TEST (InstrumentRules, CalibratedInterval)
{
    struct Case { const char* name; double seconds; int user; int expected; };
    const Case cases[] = {
        { "a note of 2.3 s", 2.3, 1800, 2400 },
        { "a note of 50 ms keeps the user's interval", 0.05, 1800, 1800 },
        { "a note of 12 s is capped", 12.0, 1800, 10000 },
        { "no audible note", 0.0, 1800, 1800 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (calibratedIntervalMs ((int) std::lround (c.seconds * 48000.0), 48000.0, c.user, 100), c.expected) << c.name;
}

// Catches routes that take more than two channels, reach past the 64-channel render buffer, or
// accept a bus the instrument does not list as usable.
TEST (InstrumentRules, RoutesForBuses)
{
    const std::vector<Bus> buses { { 0, 0, 2, "MAIN", true }, { 2, 2, 6, "SURROUND", true }, { 3, 8, 1, "ROOM", true },
                                   { 4, 9, 2, "OFF", false }, { 5, 62, 4, "HIGH", true }, { 6, 63, 2, "LAST", true } };
    struct Case { const char* name; int bus; int first, count, routedBus; };
    const Case cases[] = {
        { "a stereo bus", 0, 0, 2, 0 },
        { "a wider bus gives its first two channels", 2, 2, 2, 2 },
        { "a mono bus", 3, 8, 1, 3 },
        { "a disabled bus", 4, -1, 0, -1 },
        { "a bus the instrument does not list", 1, -1, 0, -1 },
        { "none", -1, -1, 0, -1 },
        { "channel 62 keeps two", 5, 62, 2, 5 },
        { "channel 63 keeps one", 6, 63, 1, 6 },
    };
    for (const auto& c : cases)
    {
        const auto route = routeForBus (buses, c.bus);
        EXPECT_EQ (route.firstChannel, c.first) << c.name;
        EXPECT_EQ (route.channelCount, c.count) << c.name;
        EXPECT_EQ (route.bus, c.routedBus) << c.name;
    }
}

// Catches channel levels that differ in any bit from the buffer's own RMS and magnitude (which the
// calibration's noise gains and silence tests were built on), or a lane past the last channel
// leaking into it, for every channel count and a block shorter than one step.
TEST (InstrumentRules, ChannelLevelsMatchTheBuffersOwn)
{
    juce::Random random (7);
    for (int channels = 1; channels <= 9; ++channels)
    {
        for (const int samples : { 0, 1, 3, 512 })
        {
            juce::AudioBuffer<float> buffer (channels, juce::jmax (1, samples));
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < samples; ++i)
                    buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.1f * (float) (c + 1));
            std::vector<float> rms ((size_t) channels, -1.0f), peak ((size_t) channels, -1.0f);
            measureChannelLevels (buffer.getArrayOfReadPointers(), channels, samples, rms.data(), peak.data());
            for (int c = 0; c < channels; ++c)
            {
                EXPECT_EQ (rms[(size_t) c], buffer.getRMSLevel (c, 0, samples)) << channels << " channels, " << samples << " samples";
                EXPECT_EQ (peak[(size_t) c], samples > 0 ? buffer.getMagnitude (c, 0, samples) : 0.0f) << channels << " channels";
            }
        }
    }
}

// Catches silent slots named out of order, numbered from 0, or given a bus name the instrument
// does not list.
TEST (InstrumentRules, SilentSlotText)
{
    const std::vector<Bus> buses { { 0, 0, 2, "MAIN", true }, { 1, 2, 2, "OUTPUT 2", true } };
    std::array<int, 10> slotBuses;
    slotBuses.fill (-1);
    slotBuses[1] = 1;
    slotBuses[4] = 7;
    EXPECT_EQ (describeSilentSlots ((1 << 1) | (1 << 4) | (1 << 9), slotBuses, buses), "SL2 OUTPUT 2, SL5, SL10");
    EXPECT_EQ (describeSilentSlots (0, slotBuses, buses), "");
}

// Catches offline timing that ignores the block size or the calibrated sound length, or lets the
// tail run past its limits.
TEST (InstrumentRules, OfflineRenderTiming)
{
    EXPECT_EQ (offlineRenderTiming (48000.0, 512, 0).leadingSilenceSamples, 960);
    EXPECT_EQ (offlineRenderTiming (48000.0, 512, 0).silenceHoldSamples, 16800);
    EXPECT_EQ (offlineRenderTiming (48000.0, 32768, 0).silenceHoldSamples, 32768);
    EXPECT_EQ (offlineRenderTiming (48000.0, 512, 48000).tailLimitSamples, 480000);
    EXPECT_EQ (offlineRenderTiming (48000.0, 512, 20 * 48000).tailLimitSamples, 23 * 48000);
    EXPECT_EQ (offlineRenderTiming (48000.0, 512, 80 * 48000).tailLimitSamples, 2880000);
    EXPECT_EQ (offlineRenderTiming (10.0, 1, 0).leadingSilenceSamples, 1) << "at least one sample";
}

// Catches a window that is not 20 % of the interval within 30..250 ms.
TEST (InstrumentRules, ScheduleMatchWindow)
{
    EXPECT_EQ (scheduleMatchWindowSamples (2000, 48000.0), 12000);
    EXPECT_EQ (scheduleMatchWindowSamples (300, 48000.0), 2880);
    EXPECT_EQ (scheduleMatchWindowSamples (100, 48000.0), 1440);
}

namespace
{
ZorviQuendalAudioProcessor::OfflineImportHit detectedAt (juce::int64 sample, float peakDb, bool excluded = false)
{
    ZorviQuendalAudioProcessor::OfflineImportHit hit;
    hit.sourceSample = sample;
    hit.timeSeconds = sample / 48000.0;
    hit.peakDb = hit.dynamicsDb = hit.linkedPeakDb = hit.attackMass80Db = peakDb;
    hit.impactScore = 50.0f;
    hit.velocityColumn = 7;
    hit.roundRobinRow = 7;
    hit.included = false;
    hit.automaticExtra = true;
    hit.excludedByUser = excluded;
    return hit;
}
} // namespace

// Catches hits taken from the detector instead of the schedule: every trigger gives exactly one hit
// in its own cell, in played order; a trigger without an onset stands at its place with its
// velocity's level; a nearer later trigger does not steal a hit; stray detections are dropped.
TEST (InstrumentRules, HitsComeFromTheSchedule)
{
    ZorviQuendalAudioProcessor::OfflineImportAnalysis analysis;
    analysis.leadLengthSamples = 400000;
    analysis.automaticRetriggerMs = 70;
    analysis.hits = {
        detectedAt (10100, -10.0f),   // trigger 0 (latency 100)
        detectedAt (30000, -40.0f),   // a release noise between notes: nobody's
        detectedAt (100050, -8.0f),   // nearest for trigger 1
        detectedAt (100300, -9.0f),   // left for trigger 2, which lies close
        detectedAt (200100, -6.0f, true), // excluded by the user
    };
    const std::vector<RenderedTrigger> triggers {
        { 10000, 0, 0, 32 }, { 100000, 0, 1, 32 }, { 100400, 1, 0, 64 }, { 200000, 1, 1, 64 } };

    applyScheduleToAnalysis (analysis, triggers, 2, 2, 300, 100, 2600, 48000.0);

    EXPECT_EQ (analysis.velocityColumns, 2);
    EXPECT_EQ (analysis.roundRobinRows, 2);
    EXPECT_FLOAT_EQ (analysis.layoutConfidence, 1.0f);
    EXPECT_TRUE (analysis.midiScheduleAuthoritative);
    EXPECT_EQ (analysis.automaticRetriggerMs, 2600);
    ASSERT_EQ (analysis.hits.size(), 4u);

    struct Expected { juce::int64 sample; float peakDb; float impact; int column, row; };
    const float velocity64Db = 20.0f * std::log10 (64.0f / 127.0f);
    const Expected expected[] = {
        { 10100, -10.0f, 50.0f, 0, 0 },
        { 100050, -8.0f, 50.0f, 0, 1 },
        { 100300, -9.0f, 50.0f, 1, 0 },
        { 200100, velocity64Db, 0.0f, 1, 1 }, // the only hit there is excluded: none found
    };
    for (size_t k = 0; k < 4; ++k)
    {
        const auto& hit = analysis.hits[k];
        EXPECT_EQ (hit.sourceSample, expected[k].sample) << k;
        EXPECT_NEAR (hit.peakDb, expected[k].peakDb, 1.0e-4f) << k;
        EXPECT_NEAR (hit.linkedPeakDb, expected[k].peakDb, 1.0e-4f) << k;
        EXPECT_FLOAT_EQ (hit.impactScore, expected[k].impact) << k;
        EXPECT_EQ (hit.velocityColumn, expected[k].column) << k;
        EXPECT_EQ (hit.roundRobinRow, expected[k].row) << k;
        EXPECT_TRUE (hit.included && hit.manualAssignment && ! hit.automaticExtra && ! hit.excludedByUser) << k;
    }
    EXPECT_NEAR (velocity64Db, -5.96f, 0.01f);
    EXPECT_NEAR (analysis.hits[3].timeSeconds, 200100 / 48000.0, 1.0e-9);
}

// Catches a retrigger time overwritten without a calibration, or an expected place outside the
// files.
TEST (InstrumentRules, ScheduleKeepsTheAnalysedRetriggerAndStaysInsideTheFiles)
{
    ZorviQuendalAudioProcessor::OfflineImportAnalysis analysis;
    analysis.leadLengthSamples = 1000;
    analysis.automaticRetriggerMs = 85;
    applyScheduleToAnalysis (analysis, { { 5000, 0, 0, 127 } }, 1, 1, 1800, -50, 0, 48000.0);
    EXPECT_EQ (analysis.automaticRetriggerMs, 85);
    ASSERT_EQ (analysis.hits.size(), 1u);
    EXPECT_EQ (analysis.hits[0].sourceSample, 999);
    EXPECT_FLOAT_EQ (analysis.hits[0].peakDb, 0.0f);
}

// Catches the velocity hint added to unrelated build failures, or missed for another letter case.
TEST (InstrumentRules, BuildFailureMessages)
{
    EXPECT_EQ (describeBuildFailure ("The instrument returned usable audio for 10 / 12 MIDI triggers", 5),
               "Could not build the matrix: The instrument returned usable audio for 10 / 12 MIDI triggers. Try increasing VELOCITY MIN above 5 and run again");
    EXPECT_EQ (describeBuildFailure ("THE INSTRUMENT RETURNED USABLE AUDIO for 1 / 2", 9),
               "Could not build the matrix: THE INSTRUMENT RETURNED USABLE AUDIO for 1 / 2. Try increasing VELOCITY MIN above 9 and run again");
    EXPECT_EQ (describeBuildFailure ("Detected hits could not be sliced", 5), "Could not build the matrix: Detected hits could not be sliced");
}

// Catches a trial judged against the wrong reference, or an RMS test that lets a click through.
TEST (InstrumentRules, TrialAudibility)
{
    const auto measure = [] (float peak, double rms) {
        SignalMeasurement m;
        m.peak = peak;
        m.sampleCount = 1000;
        m.sumOfSquares = rms * rms * 1000.0;
        return m;
    };
    const auto silence = measure (0.0f, 0.0);
    const auto noise = measure (0.01f, 0.004);
    struct Case { const char* name; SignalMeasurement baseline, settle, trial; bool audible; };
    const Case cases[] = {
        { "anything above digital silence", silence, silence, measure (0.0001f, 0.00002), true },
        { "digital silence", silence, silence, silence, false },
        { "below the noise's peak times 2.2", noise, silence, measure (0.02f, 0.02), false },
        { "above peak and RMS", noise, silence, measure (0.03f, 0.01), true },
        { "a click: loud peak, no RMS", noise, silence, measure (0.03f, 0.001), false },
        { "a very loud click", noise, silence, measure (0.07f, 0.001), true },
        { "the settled block is the reference too", silence, noise, measure (0.02f, 0.02), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isTrialAudible (c.baseline, c.settle, c.trial, 2.2f, 1.6f, -104.0f), c.audible) << c.name;

    // A floor above -100 dB sets an absolute threshold.
    EXPECT_FALSE (isTrialAudible (silence, silence, measure (0.0005f, 0.0004), 2.2f, 1.6f, -60.0f));
    EXPECT_TRUE (isTrialAudible (silence, silence, measure (0.002f, 0.001), 2.2f, 1.6f, -60.0f));
}

// Catches a measurement that forgets channels, counts a cleared block, or mixes up RMS.
TEST (InstrumentRules, SignalMeasurementOfBlocks)
{
    juce::AudioBuffer<float> block (2, 100);
    block.clear();
    for (int i = 0; i < 100; ++i)
        block.setSample (1, i, i % 2 == 0 ? 0.5f : -0.5f);
    SignalMeasurement m;
    m.add (block, 100);
    EXPECT_FLOAT_EQ (m.peak, 0.5f);
    EXPECT_EQ (m.sampleCount, 200);
    EXPECT_NEAR (m.getRms(), std::sqrt (0.125), 1.0e-6);
    block.clear();
    m.add (block, 100);
    EXPECT_EQ (m.sampleCount, 400);
    EXPECT_FLOAT_EQ (m.peak, 0.5f);
    EXPECT_EQ (SignalMeasurement().getRms(), 0.0);
}

// Catches trial MIDI placed outside the trial or a trial shorter than a block.
TEST (InstrumentRules, TrialSchedule)
{
    const auto t = makeTrialSchedule (420, 48000.0, 512);
    EXPECT_EQ (t.lengthSamples, 20160);
    EXPECT_EQ (t.firstNoteOff, 5040);
    EXPECT_EQ (t.rehit, 9072);
    EXPECT_EQ (t.secondNoteOff, 14112);
    const auto tiny = makeTrialSchedule (1, 48000.0, 512);
    EXPECT_EQ (tiny.lengthSamples, 512);
    EXPECT_LT (tiny.secondNoteOff, 512);
}

// Catches a floor search that misses the bisection, probes out of order, or keeps searching after
// a stop.
TEST (InstrumentRules, VelocityFloorSearch)
{
    struct Case { const char* name; int threshold; int expected; };
    const Case cases[] = {
        { "audible from 20", 20, 20 },
        { "audible from 17", 17, 17 },
        { "audible at once", 1, 1 },
        { "audible only at 127", 127, 127 },
        { "never audible", 200, 127 },
    };
    for (const auto& c : cases)
    {
        std::vector<int> probed;
        const auto floor = findVelocityFloor ([&] (int velocity) -> std::optional<bool> {
            probed.push_back (velocity);
            return velocity >= c.threshold;
        });
        ASSERT_TRUE (floor.has_value()) << c.name;
        EXPECT_EQ (*floor, c.expected) << c.name;
        EXPECT_LE (probed.size(), 11u + 7u) << c.name;
    }

    std::vector<int> probed;
    const auto withBisection = findVelocityFloor ([&] (int velocity) -> std::optional<bool> {
        probed.push_back (velocity);
        return velocity >= 20;
    });
    EXPECT_EQ (probed, (std::vector<int> { 1, 2, 4, 8, 16, 24, 20, 18, 19 }));
    EXPECT_EQ (withBisection, 20);

    int calls = 0;
    const auto stopped = findVelocityFloor ([&] (int) -> std::optional<bool> {
        return ++calls < 3 ? std::optional<bool> (false) : std::nullopt;
    });
    EXPECT_FALSE (stopped.has_value());
    EXPECT_EQ (calls, 3);
}
