// Filing finished takes: takes filed by the worker keep the order and the outcome the audio thread
// itself would have produced, and the store step's review, retake and range cases.

#include "support/InstrumentTestSupport.h"
#include "support/ProcessorDriver.h"
#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::testing::framesFor;
using zorvi::testing::ProcessorDriver;

namespace
{
constexpr double rate = 48000.0;

struct FilingFixture : ::testing::Test
{
    Processor processor;

    void SetUp() override { processor.resetToDefaultPresetState(); }

    bool file (float level) { return zorvi::test::fileTake (processor, level, 32, rate); }

    /** A valid active punch corridor from minimumDb to maximumDb. */
    void setActiveCorridor (float minimumDb, float maximumDb)
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.activeMinimumDb = minimumDb;
        processor.activeMaximumDb = maximumDb;
        processor.activeTargetDb = 0.5f * (minimumDb + maximumDb);
        processor.activeCorridorValid = true;
    }

    const Processor::CapturedSample* withOrder (int sourceOrder)
    {
        for (const auto& sample : processor.samples)
            if (sample.sourceOrder == sourceOrder)
                return &sample;
        return nullptr;
    }
};
} // namespace

// Catches hits that begin while earlier takes wait to be filed and then land in the wrong cell,
// or are stored although the earlier takes completed the matrix.
TEST_F (FilingFixture, TakesWaitingToBeFiledKeepTheirOrderAndTheMatrixLimit)
{
    processor.setMatrixDimensions (2, 2);
    ProcessorDriver driver (processor, 2, rate);
    ProcessorDriver::markFloorsLearned (processor);
    processor.setListening (true);

    const float levels[8] = { 0.1f, 0.4f, 0.2f, 0.3f, 0.6f, 0.7f, 0.8f, 0.9f };
    // Each capture lasts about 450 ms: pre-roll, the hit, 50 ms of quiet and the 180 ms end pad.
    auto input = zorvi::testing::makeSilence (2, framesFor (8 * 700 + 500, rate));
    for (int i = 0; i < 8; ++i)
        zorvi::testing::addDecayingNoiseHits (input, 0, rate, { { framesFor (100 + 700 * i, rate), levels[i], 3.0 } }, (juce::uint32) i + 3);

    // Hold the library while the first two hits are recorded: the worker cannot file the first,
    // so the second capture begins and ends before the first is filed.
    const int split = framesFor (100 + 700 + 600, rate);
    juce::AudioBuffer<float> first (2, split), rest (2, input.getNumSamples() - split);
    for (int c = 0; c < 2; ++c)
    {
        first.copyFrom (c, 0, input, c, 0, split);
        rest.copyFrom (c, 0, input, c, split, rest.getNumSamples());
    }
    {
        const std::lock_guard<std::mutex> hold (processor.samplesMutex);
        driver.feed (first);
    }
    driver.feed (rest);
    ASSERT_TRUE (processor.waitForCaptureFilings());

    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    ASSERT_EQ (processor.samples.size(), 4u);
    EXPECT_EQ (processor.nextSourceOrder.load(), 4) << "hits after the matrix was complete take no capture number";
    for (int order = 0; order < 4; ++order)
    {
        const auto* sample = withOrder (order);
        ASSERT_NE (sample, nullptr);
        EXPECT_FLOAT_EQ (sample->peak, levels[order]);
        EXPECT_EQ (processor.matrixTable[(size_t) (order / 2 + (order % 2) * 12)].sampleIndex, (int) (sample - processor.samples.data()));
    }
    EXPECT_FALSE (processor.listening.load());
    EXPECT_TRUE (processor.matrixComplete.load());
}

// Catches a first take that does not make the pending processing settings the applied ones.
TEST_F (FilingFixture, TheFirstCaptureAppliesThePendingSettingsClamped)
{
    ProcessorDriver driver (processor, 2, rate);
    ProcessorDriver::markFloorsLearned (processor);
    processor.sampleStartOffsetMs = -12;
    processor.tailEndMs[3] = 10;
    processor.fadeCurve[3] = 7;
    processor.setListening (true);
    auto input = zorvi::testing::makeSilence (2, framesFor (1000, rate));
    zorvi::testing::addDecayingNoiseHits (input, 0, rate, { { framesFor (100, rate), 0.5f, 5.0 } });
    driver.feed (input);
    ASSERT_TRUE (processor.waitForCaptureFilings());
    EXPECT_EQ (processor.appliedSampleStartOffsetMs.load(), -12);
    EXPECT_EQ (processor.appliedTailEndMs[3].load(), 20);
    EXPECT_EQ (processor.appliedFadeCurve[3].load(), 0);

    processor.tailEndMs[4] = 9000;
    processor.promotePendingProcessingSettings();
    EXPECT_EQ (processor.appliedTailEndMs[4].load(), 5000);
}

// Catches a retake that changes the capture number, loses the old take's undo copy, or keeps
// listening past the end of the retake range.
TEST_F (FilingFixture, ARetakeReplacesTheTakeInPlaceAndEndsWithItsRange)
{
    processor.setMatrixDimensions (2, 2);
    processor.review = true;
    for (float level : { 0.1f, 0.2f, 0.3f, 0.4f })
        ASSERT_TRUE (file (level));
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.liveReviewUndo.clear();
    }

    // Retake from position 2 to the end: cells (1, 0) and (1, 1), captures 2 and 3.
    processor.retakeStart = 2;
    processor.retakeNext = 2;
    processor.retakeEnd = 4;
    processor.retakeCell = 1;
    processor.retakeSourceOrder = 2;
    processor.listening = true;

    ASSERT_TRUE (file (0.9f));
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        ASSERT_EQ (processor.samples.size(), 4u);
        EXPECT_FLOAT_EQ (withOrder (2)->peak, 0.9f);
        ASSERT_EQ (processor.liveReviewUndo.size(), 1u);
        EXPECT_EQ (processor.liveReviewUndo.back().sourceOrder, 2);
        ASSERT_NE (processor.liveReviewUndo.back().sample, nullptr);
        EXPECT_FLOAT_EQ (processor.liveReviewUndo.back().sample->peak, 0.3f);
    }
    EXPECT_EQ (processor.lastRecording.load(), 3);
    EXPECT_EQ (processor.retakeNext.load(), 3);
    EXPECT_EQ (processor.retakeCell.load(), 1 + 12);
    EXPECT_EQ (processor.retakeSourceOrder.load(), 3);
    EXPECT_TRUE (processor.listening.load());

    ASSERT_TRUE (file (0.8f));
    EXPECT_EQ (processor.retakeNext.load(), -1);
    EXPECT_EQ (processor.retakeSourceOrder.load(), -1);
    EXPECT_FALSE (processor.listening.load());
    EXPECT_EQ (processor.getCellInfo (1, 1).captureNumber, 4);
    EXPECT_EQ (processor.nextSourceOrder.load(), 4);
}

// Catches a take added during a review that cannot be undone, or a review that overfills.
TEST_F (FilingFixture, ATakeAddedDuringAReviewLeavesAnUndoEntryWithoutASample)
{
    processor.setMatrixDimensions (1, 2);
    processor.review = true;
    ASSERT_TRUE (file (0.5f));
    ASSERT_TRUE (file (0.2f));
    EXPECT_FALSE (file (0.3f)) << "a full review stores nothing more";
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    ASSERT_EQ (processor.liveReviewUndo.size(), 2u);
    EXPECT_EQ (processor.liveReviewUndo[1].sourceOrder, 1);
    EXPECT_EQ (processor.liveReviewUndo[1].sample, nullptr);
    EXPECT_EQ (processor.matrixTable[0].sampleIndex, 0) << "capture order, not level order";
}

// Catches a hosted-instrument take filed by the record order instead of into the cell of the
// trigger it was captured for (a dropped take would then shift every later one), or a store that
// ends the run (the trigger sequence does).
TEST_F (FilingFixture, AnInstrumentTakeGoesIntoTheCellItWasCapturedFor)
{
    processor.setMatrixDimensions (4, 2);
    processor.targetedCaptureMode = 3;
    processor.listening = true;

    struct Take { int column, row; bool stored; };
    const Take takes[] = { { 1, 0, true }, { 3, 1, true }, { 0, 1, true }, { 4, 0, false }, { -1, -1, false } };
    int order = 1;
    for (const auto& take : takes)
    {
        processor.captureTargetColumn = take.column;
        processor.captureTargetRow = take.row;
        EXPECT_EQ (file (0.5f), take.stored) << take.column << "," << take.row;
        if (take.stored)
        {
            EXPECT_EQ (processor.getCellInfo (take.column, take.row).captureNumber, order++);
        }
    }
    EXPECT_EQ (processor.filledCellCount.load(), 3);
    EXPECT_EQ (processor.targetedCaptureMode.load(), 3);
    EXPECT_TRUE (processor.listening.load());
    EXPECT_FALSE (processor.getCellInfo (1, 0).punchRecorded);
}

// Catches a punch take filed without a valid corridor, or one outside its neighbours' levels.
TEST_F (FilingFixture, APunchTakeOutsideItsCorridorIsRejected)
{
    processor.setMatrixDimensions (3, 1);
    for (float level : { 0.1f, 0.3f, 0.9f })
        ASSERT_TRUE (file (level));
    processor.setMatrixClamp (1, 2, 0, 1);
    processor.targetedCaptureMode = 1;
    processor.punchIndex = 0;

    EXPECT_FALSE (file (0.3f));
    EXPECT_EQ (processor.punchRejectedTakes.load(), 1);

    setActiveCorridor (-60.0f, 0.0f);
    EXPECT_FALSE (file (0.95f)) << "louder than the next column's take";
    EXPECT_EQ (processor.lastTakeVerdict.load(), 3);
    EXPECT_FALSE (file (0.05f)) << "quieter than the previous column's take";
    EXPECT_EQ (processor.lastTakeVerdict.load(), 2);

    EXPECT_TRUE (file (0.35f));
    EXPECT_EQ (processor.lastTakeVerdict.load(), 1);
    EXPECT_TRUE (processor.getCellInfo (1, 0).punchRecorded);
    EXPECT_NEAR (processor.getCellInfo (1, 0).peakLinear, 0.35f, 1.0e-6f);
    EXPECT_EQ (processor.punchPassesCompleted.load(), 1);
    EXPECT_EQ (processor.targetedCaptureMode.load(), 0);
}

// Catches a corridor that forgets the neighbours' Dynamics gain or their 0.1 dB margin.
TEST_F (FilingFixture, APunchTakeKeepsATenthOfADecibelFromItsNeighbours)
{
    processor.setMatrixDimensions (3, 1);
    for (float level : { 0.1f, 0.3f, 0.5f })
        ASSERT_TRUE (file (level));
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.samples[2].dynamicsGainDb = -2.0f; // the next column's take plays 2 dB quieter
    }
    processor.setMatrixClamp (1, 2, 0, 1);
    processor.targetedCaptureMode = 1;
    setActiveCorridor (-60.0f, 0.0f);
    const float nextDb = 20.0f * std::log10 (0.5f) - 2.0f;
    EXPECT_FALSE (file (std::pow (10.0f, (nextDb - 0.05f) / 20.0f)));
    EXPECT_EQ (processor.lastTakeVerdict.load(), 3);
    EXPECT_TRUE (file (std::pow (10.0f, (nextDb - 0.15f) / 20.0f)));
}

// Catches a built sample that forgets how it was made: the settings it was trimmed with (slot 0's
// fade and curve in the single values), the lead slot's fade, the raw recording and its onset,
// the bit depth of live audio, and the slot names of the moment it was filed.
TEST_F (FilingFixture, TheBuiltSampleRecordsHowItWasMade)
{
    processor.setCaptureSlotName (0, "KICK IN");
    processor.setCaptureSlotName (2, "OH");

    Processor::CaptureRouting routing;
    routing.channelStart[0] = 0;
    routing.channelCount[0] = 1;
    routing.channelStart[2] = 1;
    routing.channelCount[2] = 2;
    routing.sourceFormat[2] = 24;
    routing.totalChannels = 3;
    routing.leadSlot = 2;
    routing.leadChannelStart = 1;
    routing.leadChannelCount = 2;

    auto settings = processor.getProcessingSettings (false);
    settings.startOffsetMs = -3;
    settings.autoEndThresholdDb = 9;
    settings.autoEndPadMs = 240;
    settings.slots[0] = { true, 700, 90, Processor::SampleFadeCurve::Smooth };
    settings.slots[2] = { false, 1000, 300, Processor::SampleFadeCurve::Exponential };

    juce::AudioBuffer<float> audio (3, 100), raw (3, 400);
    audio.clear();
    raw.clear();
    for (int c = 0; c < 3; ++c)
        audio.setSample (c, 5, 0.25f * (float) (c + 1));
    raw.setSample (1, 123, 0.75f);
    std::array<int, 10> ends {}, detected {}, fades {};
    ends[0] = 60;
    ends[2] = 100;
    detected[0] = 60;
    detected[2] = 80;
    fades[0] = 11;
    fades[2] = 22;

    ASSERT_TRUE (processor.appendCapturedSample (std::move (audio), 0.75f, 0.1f, rate, routing, -144, ends, detected, fades,
                                                 settings, &raw, 150, 144));
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    ASSERT_EQ (processor.samples.size(), 1u);
    const auto& sample = processor.samples[0];

    EXPECT_EQ (sample.sourceFormat[0], -32) << "live audio with no known format is 32-bit float";
    EXPECT_EQ (sample.sourceFormat[2], 24);
    EXPECT_EQ (sample.sourceFormat[1], 0) << "a slot without channels keeps no format";
    EXPECT_EQ (sample.slotNames[0], "KICK IN");
    EXPECT_EQ (sample.slotNames[2], "OH");
    EXPECT_EQ (sample.slotChannelStarts[2], 1);
    EXPECT_EQ (sample.slotChannelCounts[2], 2);
    EXPECT_EQ (sample.slotChannelStarts[1], -1);
    EXPECT_FLOAT_EQ (sample.peak, 0.75f);
    EXPECT_FLOAT_EQ (sample.rms, 0.1f);
    EXPECT_DOUBLE_EQ (sample.sampleRate, rate);
    EXPECT_EQ (sample.sourceOrder, 0);

    EXPECT_EQ (sample.appliedOffsetSamples, -144);
    EXPECT_EQ (sample.slotAppliedEndSamples[2], 100);
    EXPECT_EQ (sample.slotDetectedEndSamples[2], 80);
    EXPECT_EQ (sample.slotAppliedFadeOutSamples[0], 11);
    EXPECT_EQ (sample.appliedFadeOutSamples, 22) << "the lead slot's fade";

    EXPECT_EQ (sample.requestedOffsetMs, -3);
    EXPECT_TRUE (sample.requestedManualEnd[0]);
    EXPECT_FALSE (sample.requestedManualEnd[2]);
    EXPECT_EQ (sample.requestedEndMs[0], 700);
    EXPECT_EQ (sample.requestedSlotFadeOutMs[2], 300);
    EXPECT_EQ (sample.requestedSlotFadeCurve[2], Processor::SampleFadeCurve::Exponential);
    EXPECT_EQ (sample.requestedFadeOutMs, 90) << "slot 0's fade, not the lead's";
    EXPECT_EQ (sample.requestedFadeCurve, Processor::SampleFadeCurve::Smooth);
    EXPECT_EQ (sample.requestedAutoEndThresholdDb, 9);
    EXPECT_EQ (sample.requestedAutoEndPadMs, 240);

    ASSERT_EQ (sample.raw.getNumSamples(), 400);
    EXPECT_FLOAT_EQ (sample.raw.getSample (1, 123), 0.75f);
    EXPECT_EQ (sample.liveSourceStartSearchSample, 150);
    EXPECT_EQ (sample.sourceZeroStartSample, 144);
    EXPECT_EQ (sample.sourceLeadSlot, 2);
    EXPECT_EQ (sample.assignedCell, -1);
    EXPECT_EQ (sample.autoTrimZeroStartSample, -1);
    EXPECT_FLOAT_EQ (sample.layerNormalizationGain, 1.0f);
    EXPECT_EQ (sample.dynamicsGainDb, 0.0f);
    EXPECT_FALSE (sample.punchRecorded);

    EXPECT_FLOAT_EQ (sample.slotPeaks[2], 0.75f) << "levels are measured on the stored audio";
    EXPECT_FLOAT_EQ (sample.slotPeaks[0], 0.25f);
}

// Catches a preserved matrix (no review) that re-sorts its takes, ignores the cell the detector
// chose, or overwrites a filled cell.
TEST_F (FilingFixture, WithAssignmentsPreservedATakeGoesToItsChosenOrFirstEmptyCell)
{
    processor.setMatrixDimensions (2, 2);
    ASSERT_TRUE (file (0.5f)); // capture 1, cell (0, 0)
    processor.preserveAssignments = true;

    struct Case { const char* name; int targetColumn; int targetRow; float level; int expectedColumn; int expectedRow; };
    const Case cases[] {
        { "the chosen empty cell", 1, 1, 0.1f, 1, 1 },
        { "a filled cell gives way to the first empty one", 0, 0, 0.9f, 0, 1 },
        { "a cell outside the matrix gives way too", 5, 0, 0.2f, 1, 0 },
    };
    int captureNumber = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.captureTargetColumn = c.targetColumn;
        processor.captureTargetRow = c.targetRow;
        processor.listening = true;
        ASSERT_TRUE (file (c.level));
        EXPECT_EQ (processor.getCellInfo (c.expectedColumn, c.expectedRow).captureNumber, ++captureNumber);
        EXPECT_EQ (processor.getCellInfo (0, 0).captureNumber, 1) << "no rebuild moves the first take";
    }
    EXPECT_EQ (processor.filledCellCount.load(), 4);
    EXPECT_TRUE (processor.matrixComplete.load());
    EXPECT_FALSE (processor.listening.load()) << "the last cell filled stops listening";

    processor.matrixComplete = false;
    processor.listening = true;
    processor.captureTargetColumn = -1;
    processor.captureTargetRow = -1;
    EXPECT_FALSE (file (0.3f)) << "no empty cell: nothing is stored";
    EXPECT_TRUE (processor.matrixComplete.load());
    EXPECT_FALSE (processor.listening.load());
    EXPECT_EQ (processor.droppedCaptures.load(), 0) << "a full matrix is not a full library";
    EXPECT_EQ (processor.getCaptureStats().sampleCount, 4);
}

// Catches settings handed out unclamped (a 10 ms tail, a 6 s fade, an unknown curve reaching the
// trimming), or clamps applied to values that must pass through as stored.
TEST_F (FilingFixture, SettingsAreHandedOutWithTheirTailAndFadeLimits)
{
    processor.sampleStartOffsetMs = -250;
    processor.manualNoiseFloorDb = -120.0f;
    processor.autoEndThresholdDb = 50;
    processor.autoEndPadMs = 4000;
    struct Case { int tailEndMs, fadeOutMs, curve; int expectedTailEndMs, expectedFadeOutMs; Processor::SampleFadeCurve expectedCurve; };
    const Case cases[] {
        { 10, 6000, 7, 20, 5000, Processor::SampleFadeCurve::Linear },
        { 9000, 5, -1, 5000, 10, Processor::SampleFadeCurve::Linear },
        { 700, 300, 1, 700, 300, Processor::SampleFadeCurve::Smooth },
        { 20, 10, 2, 20, 10, Processor::SampleFadeCurve::Exponential },
    };
    for (int s = 0; s < 4; ++s)
    {
        processor.tailEndMs[(size_t) s] = cases[s].tailEndMs;
        processor.fadeOutMs[(size_t) s] = cases[s].fadeOutMs;
        processor.fadeCurve[(size_t) s] = cases[s].curve;
    }
    processor.promotePendingProcessingSettings();

    for (const bool applied : { false, true })
    {
        SCOPED_TRACE (applied ? "applied" : "pending");
        const auto settings = processor.getProcessingSettings (applied);
        EXPECT_EQ (settings.startOffsetMs, -250);
        EXPECT_EQ (settings.manualNoiseFloorDb, -120.0f);
        EXPECT_EQ (settings.autoEndThresholdDb, 50);
        EXPECT_EQ (settings.autoEndPadMs, 4000);
        for (int s = 0; s < 4; ++s)
        {
            EXPECT_EQ (settings.slots[(size_t) s].tailEndMs, cases[s].expectedTailEndMs) << s;
            EXPECT_EQ (settings.slots[(size_t) s].fadeOutMs, cases[s].expectedFadeOutMs) << s;
            EXPECT_EQ (settings.slots[(size_t) s].fadeCurve, cases[s].expectedCurve) << s;
            const auto tail = processor.getSlotTailSettings (s, applied);
            EXPECT_EQ (tail.tailEndMs, cases[s].expectedTailEndMs) << s;
            EXPECT_EQ (tail.fadeCurve, cases[s].expectedCurve) << s;
        }
        EXPECT_EQ (processor.getSlotTailSettings (-4, applied).tailEndMs, 20) << "the slot index is clamped to 0";
        EXPECT_EQ (processor.getSlotTailSettings (15, applied).tailEndMs, processor.getProcessingSettings (applied).slots[9].tailEndMs);
    }
}

// Catches a real-time instrument run that says it is over (the window then reads VIRTUAL SAMPLING
// COMPLETE and the user goes on) while its last takes are still on their way to the library: with
// the library held as the run plays, every take waits to be filed after the sequence has ended.
TEST (InstrumentRunFiling, ARunIsNotOverUntilItsLastTakeIsFiled)
{
    auto processor = zorvi::test::makeStandaloneProcessor (2, 2, rate, 512);
    zorvi::test::loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    juce::String error;
    ASSERT_TRUE (processor->startVirtualInstrumentSampling (zorvi::test::makeRun (2, 2, 60, 30, 2), error)) << error;

    std::atomic<bool> held { false }, release { false };
    std::thread library ([&] {
        const std::lock_guard<std::mutex> hold (processor->samplesMutex);
        held = true;
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    while (! held.load())
        std::this_thread::yield();
    const bool played = zorvi::test::runBlocksUntil (*processor, 512, 20000, [&processor] {
        return processor->samplingSequence.getProgress().finished && ! processor->virtualInstrumentCalibrating.load()
               && ! processor->virtualInstrumentRecordingActive.load() && ! processor->capturing.load();
    });
    const auto whileHeld = processor->getVirtualInstrumentState();
    release = true;
    library.join();
    ASSERT_TRUE (played);
    EXPECT_TRUE (whileHeld.sampling) << "the takes are not filed yet";

    ASSERT_TRUE (processor->waitForCaptureFilings());
    const auto filed = processor->getVirtualInstrumentState();
    EXPECT_FALSE (filed.sampling);
    EXPECT_TRUE (filed.complete);
    EXPECT_EQ (processor->filledCellCount.load(), 4);
}
