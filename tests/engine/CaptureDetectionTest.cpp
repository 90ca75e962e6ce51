// Live hit detection and capture driven through processBlock: arming and triggering, extending a
// capture, its 5 s limit, manual tails, pause and stop, and the capture statistics.

#include "support/ProcessorDriver.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using zorvi::testing::framesFor;
using zorvi::testing::ProcessorDriver;
using zorvi::testing::SyntheticHit;

namespace
{
constexpr double rate = 48000.0;

struct DetectionFixture : ::testing::Test
{
    ZorviQuendalAudioProcessor processor;
    std::unique_ptr<ProcessorDriver> driver;

    void SetUp() override
    {
        processor.resetToDefaultPresetState();
        driver = std::make_unique<ProcessorDriver> (processor, 2, rate);
        ProcessorDriver::markFloorsLearned (processor);
    }

    void listen()
    {
        processor.setListening (true);
        ASSERT_TRUE (processor.listening.load());
    }

    int sampleCount()
    {
        EXPECT_TRUE (processor.waitForCaptureFilings());
        return processor.getCaptureStats().sampleCount;
    }

    /** Raw recording length of the library sample with the given capture number. */
    int rawLength (int sourceOrder)
    {
        processor.waitForCaptureFilings();
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        for (const auto& sample : processor.samples)
            if (sample.sourceOrder == sourceOrder)
                return sample.raw.getNumSamples();
        return -1;
    }

    juce::AudioBuffer<float> hits (const std::vector<SyntheticHit>& list, int frames)
    {
        auto input = zorvi::testing::makeSilence (2, frames);
        zorvi::testing::addDecayingNoiseHits (input, 0, rate, list);
        return input;
    }

    juce::AudioBuffer<float> constant (float before, int framesBefore, float after, int framesAfter)
    {
        auto input = zorvi::testing::makeSilence (2, framesBefore + framesAfter);
        for (int i = 0; i < framesBefore + framesAfter; ++i)
            input.setSample (0, i, i < framesBefore ? before : after);
        return input;
    }
};
} // namespace

// Catches wrong arm or trigger thresholds: the level must dip below 0.012 before 0.02 triggers.
TEST_F (DetectionFixture, ArmsBelow0012AndTriggersAt002)
{
    struct Case { float before; float after; bool captures; };
    for (const auto& c : { Case { 0.0119f, 0.02f, true }, Case { 0.0119f, 0.0199f, false },
                           Case { 0.0121f, 0.5f, false }, Case { 0.0f, 0.02f, true } })
    {
        SCOPED_TRACE (juce::String (c.before) + " then " + juce::String (c.after));
        processor.setListening (false);
        processor.clearSamples();
        listen();
        driver->feed (constant (c.before, 1024, c.after, 1024));
        EXPECT_EQ (processor.capturing.load(), c.captures);
    }
}

// Catches a detector that triggers on a level it never saw fall: a steady loud signal is no hit.
TEST_F (DetectionFixture, SteadySignalThatNeverFallsBelowTheArmLevelGivesNoCapture)
{
    listen();
    auto input = zorvi::testing::makeSilence (2, 48000);
    zorvi::testing::addSteadyNoise (input, 0, 0.3f);
    driver->feed (input);
    EXPECT_FALSE (processor.capturing.load());
    EXPECT_FALSE (processor.detectorArmed.load());
    EXPECT_EQ (sampleCount(), 0);
}

// Catches a capture that ends too early (splitting one hit) or swallows separate hits.
TEST_F (DetectionFixture, ASecondHitBefore50MsOfQuietExtendsTheCapture)
{
    struct Case { double gapMs; int expectedSamples; };
    // 10 ms decay from 0.5 reaches the end threshold (6 dB over -80 dB) after about 78 ms; then 50 ms
    // of quiet and a 180 ms tail follow.
    for (const auto& c : { Case { 30.0, 1 }, Case { 110.0, 1 }, Case { 200.0, 1 }, Case { 1000.0, 2 } })
    {
        SCOPED_TRACE (c.gapMs);
        processor.setListening (false);
        processor.clearSamples();
        listen();
        const int first = framesFor (100, rate);
        driver->feed (hits ({ { first, 0.5f, 10.0 }, { first + framesFor (c.gapMs, rate), 0.5f, 10.0 } }, framesFor (2000, rate)));
        EXPECT_EQ (sampleCount(), c.expectedSamples);
    }
}

// Catches a capture limit that leaves out the pre-roll or lets a capture run past 5 s.
TEST_F (DetectionFixture, ACaptureEndsAfterFiveSecondsIncludingPreRoll)
{
    listen();
    auto input = zorvi::testing::makeSilence (2, framesFor (6500, rate));
    for (int i = framesFor (100, rate); i < input.getNumSamples(); ++i)
        input.setSample (0, i, (i % 2 == 0 ? 0.3f : -0.3f));
    driver->feed (input);
    EXPECT_EQ (rawLength (0), 240000);
}

// Catches a manual tail that is cut at the automatic end.
TEST_F (DetectionFixture, AManualTailKeepsTheCaptureRunningToItsEnd)
{
    processor.tailManual[0] = true;
    processor.tailEndMs[0] = 3000;
    listen();
    driver->feed (hits ({ { framesFor (100, rate), 0.5f, 10.0 } }, framesFor (4000, rate)));
    // The hit starts right after the 50 ms pre-roll; the capture runs to 3000 ms after it.
    EXPECT_EQ (rawLength (0), 2400 + 144000);
}

// Catches a pause that drops the take being recorded, or keeps listening afterwards.
TEST_F (DetectionFixture, PauseDuringACaptureStoresTheHitThenStops)
{
    listen();
    driver->feed (hits ({ { framesFor (100, rate), 0.5f, 10.0 } }, framesFor (120, rate)));
    ASSERT_TRUE (processor.capturing.load());
    processor.pauseRequested = true;
    driver->feedSilence (framesFor (1000, rate));
    EXPECT_EQ (sampleCount(), 1);
    EXPECT_FALSE (processor.listening.load());
    EXPECT_FALSE (processor.capturing.load());
}

// Catches a stop that files the take it interrupted.
TEST_F (DetectionFixture, StopDuringACaptureDiscardsIt)
{
    listen();
    driver->feed (hits ({ { framesFor (100, rate), 0.5f, 10.0 } }, framesFor (120, rate)));
    ASSERT_TRUE (processor.capturing.load());
    processor.setListening (false);
    driver->feedSilence (framesFor (1000, rate));
    EXPECT_EQ (sampleCount(), 0);
    EXPECT_FALSE (processor.capturing.load());
    EXPECT_EQ (processor.getCaptureStats().captureColumn, -1);
}

// Catches a stop racing the audio thread into storing a take whose buffers it half cleared: with
// stops and restarts hammered from this thread, every stored take must still hold its hit.
TEST_F (DetectionFixture, StopsRacingTheAudioThreadNeverStoreABrokenTake)
{
    processor.setMatrixDimensions (12, 12);
    listen();
    auto input = zorvi::testing::makeSilence (2, framesFor (60000, rate));
    std::vector<SyntheticHit> list;
    for (int t = 100; t < 59600; t += 400)
        list.push_back ({ framesFor (t, rate), 0.5f, 3.0 });
    zorvi::testing::addDecayingNoiseHits (input, 0, rate, list);

    std::atomic<bool> done { false };
    std::thread audio ([&] { driver->feed (input); done = true; });
    while (! done.load())
    {
        processor.setListening (false);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
        processor.setListening (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (8));
    }
    audio.join();

    // However the race went on a slow machine, one undisturbed hit afterwards must be stored too.
    processor.setListening (true);
    driver->feed (hits ({ { framesFor (100, rate), 0.5f, 3.0 } }, framesFor (1000, rate)));
    ASSERT_TRUE (processor.waitForCaptureFilings());

    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    EXPECT_GT (processor.samples.size(), 0u);
    for (const auto& sample : processor.samples)
    {
        ASSERT_GT (sample.raw.getNumSamples(), processor.getShortestCaptureSamples());
        EXPECT_GE (std::abs (sample.raw.getSample (0, sample.liveSourceStartSearchSample)), 0.02f);
        EXPECT_GE (sample.peak, 0.006f);
    }
}

// Catches statistics that disagree with the detector: readiness, next cell and the capture cell.
TEST_F (DetectionFixture, CaptureStatsFollowTheDetector)
{
    auto stats = processor.getCaptureStats();
    EXPECT_FALSE (stats.readyToTrigger);
    EXPECT_TRUE (stats.noiseFloorsLearned);
    EXPECT_EQ (stats.capacity, 25);

    listen();
    stats = processor.getCaptureStats();
    EXPECT_TRUE (stats.readyToTrigger);
    EXPECT_EQ (stats.nextColumn, 0);
    EXPECT_EQ (stats.nextRow, 0);

    driver->feed (hits ({ { framesFor (100, rate), 0.5f, 10.0 } }, framesFor (120, rate)));
    stats = processor.getCaptureStats();
    EXPECT_TRUE (stats.capturing);
    EXPECT_FALSE (stats.readyToTrigger);
    EXPECT_EQ (stats.captureColumn, 0);
    EXPECT_EQ (stats.captureRow, 0);
    EXPECT_NEAR (stats.peakHoldDb, 20.0f * std::log10 (0.5f), 0.01f) << "while listening the hold is the lead peak";
    EXPECT_EQ (processor.getCaptureStats().peakHoldDb, -100.0f) << "the peak hold is taken by the read";

    driver->feedSilence (framesFor (1000, rate));
    processor.waitForCaptureFilings();
    stats = processor.getCaptureStats();
    EXPECT_EQ (stats.sampleCount, 1);
    EXPECT_EQ (stats.filledCellCount, 1);
    EXPECT_EQ (stats.nextColumn, 0);
    EXPECT_EQ (stats.nextRow, 1);
}

// Catches a status read that takes the input's peak hold from the meter's read, or a meter read
// that leaves it: only the meter's read takes the hold, listening (the lead peak) or not (the input).
TEST_F (DetectionFixture, OnlyTheMeterReadTakesThePeakHold)
{
    using Stats = ZorviQuendalAudioProcessor::CaptureStats;
    struct Case
    {
        const char* read;
        Stats (ZorviQuendalAudioProcessor::*call)() const;
        bool takes;
    };
    const float fed = 20.0f * std::log10 (0.5f);
    for (const bool listening : { false, true })
    {
        for (const auto& c : { Case { "the meter's read", &ZorviQuendalAudioProcessor::getCaptureStats, true },
                               Case { "a status read", &ZorviQuendalAudioProcessor::getCaptureStatsKeepingPeakHold, false } })
        {
            SCOPED_TRACE (juce::String (c.read) + (listening ? ", listening" : ""));
            if (listening)
                listen();
            driver->feed (hits ({ { framesFor (100, rate), 0.5f, 10.0 } }, framesFor (120, rate)));
            EXPECT_NEAR ((processor.*c.call)().peakHoldDb, fed, 0.01f) << "the read sees the hold";
            if (c.takes)
                EXPECT_EQ ((processor.*c.call)().peakHoldDb, -100.0f) << "the hold is taken";
            else
                EXPECT_NEAR (processor.getCaptureStats().peakHoldDb, fed, 0.01f) << "the meter still gets the hold";
            EXPECT_EQ (processor.getCaptureStats().peakHoldDb, -100.0f);
            processor.setListening (false);
            driver->feedSilence (framesFor (1000, rate));
            processor.waitForCaptureFilings();
            processor.getCaptureStats();
        }
    }
}

// Catches listening that starts when it cannot record anything.
TEST_F (DetectionFixture, SetListeningRefusesWhatCannotRecord)
{
    processor.dynamicsPending = true;
    processor.setListening (true);
    EXPECT_FALSE (processor.listening.load());
    processor.dynamicsPending = false;

    processor.noiseFloorLearned[0] = false;
    processor.setListening (true);
    EXPECT_FALSE (processor.listening.load());
    EXPECT_TRUE (processor.review.load()) << "an empty library opens a review even when listening cannot start";
    processor.noiseFloorLearned[0] = true;

    processor.matrixComplete = true;
    processor.setListening (true);
    EXPECT_FALSE (processor.listening.load());
    processor.matrixComplete = false;

    processor.setListening (true);
    EXPECT_TRUE (processor.listening.load());
    EXPECT_FALSE (processor.stopped.load());
}

// Catches pending Dynamics edits that do not stop listening between hits.
TEST_F (DetectionFixture, PendingDynamicsEditsStopListeningBetweenHits)
{
    listen();
    processor.dynamicsPending = true;
    driver->feedSilence (256);
    EXPECT_FALSE (processor.listening.load());
}

// Catches a tail that ignores the longest fade, or end thresholds used outside 0..36 dB.
TEST_F (DetectionFixture, TheTailCoversTheLongerOfPadAndFadeAndThresholdsAreClamped)
{
    const auto record = [this] (int padMs, int fadeMs, int thresholdDb) {
        processor.setListening (false);
        processor.clearSamples();
        processor.autoEndPadMs = padMs;
        processor.fadeOutMs[0] = fadeMs;
        processor.autoEndThresholdDb = thresholdDb;
        listen();
        driver->feed (hits ({ { framesFor (100, rate), 0.5f, 10.0 } }, framesFor (1500, rate)));
        return rawLength (0);
    };
    const int padShorterThanFade = record (50, 150, 6);
    EXPECT_EQ (record (150, 150, 6), padShorterThanFade) << "a 50 ms pad with a 150 ms fade gives a 150 ms tail";
    EXPECT_EQ (record (300, 150, 6), padShorterThanFade + framesFor (150, rate));
    EXPECT_EQ (record (180, 150, 40), record (180, 150, 36));
    EXPECT_EQ (record (180, 150, -5), record (180, 150, 0));
}

// Catches a complete matrix that blocks a punch-in, or a punch-in that listens without a corridor.
TEST_F (DetectionFixture, ACompleteMatrixStillListensForAPunchInWithACorridor)
{
    processor.matrixComplete = true;
    processor.targetedCaptureMode = 1;
    processor.activeCorridorValid = false;
    processor.setListening (true);
    EXPECT_FALSE (processor.listening.load()) << "no valid corridor";

    processor.activeCorridorValid = true;
    processor.setListening (true);
    EXPECT_TRUE (processor.listening.load());
    EXPECT_TRUE (processor.getCaptureStats().readyToTrigger);
}
