// Auto Trim on a library of live takes: the plan and its report, the tail and fade safety rule,
// the application (all or nothing), and the undo.

#include "ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

using namespace zorvi::processingtest;

namespace
{
/** Every take's hit begins at raw index 2400 (its zero start, searched by the trim); the detector
    proposes the start 2364, one 0.25 ms window and half a millisecond earlier. The default -5 ms
    offset puts each take's start at 2160. */
constexpr int proposedOnset = hitFrame - 36;

struct AutoTrimFixture : OperationFixture
{

    void SetUp() override { fillLiveLibrary (*processor, 2, 2); }

    Processor::CapturedSample& sample (int index) { return processor->samples[(size_t) index]; }

    /** Moves a take's zero start so that its current start (zero - 240) lies at `start`. */
    void setCurrentStart (int index, int start) { sample (index).sourceZeroStartSample = start + 240; }

    Processor::AutoTrimPlan plan()
    {
        Processor::AutoTrimPlan result;
        EXPECT_TRUE (processor->analyseAutoTrim (result, message, {})) << message;
        return result;
    }
};
} // namespace

// Catches a report with the wrong counts, take numbers or shift texts, a review list that names
// takes already in place, or cell shifts on cells without a proposal.
TEST_F (AutoTrimFixture, ThePlanReportsEveryTake)
{
    processor->clearSamples();
    fillLiveLibrary (*processor, 3, 1);
    setCurrentStart (1, proposedOnset);
    sample (2).sourceZeroStartSample = -1;

    Processor::AutoTrimPlan result;
    ASSERT_TRUE (processor->analyseAutoTrim (result, message, record));
    EXPECT_EQ (result.report, "1 proposed; 1 already at proposed start; 1 need manual review.\n"
                              "Take 1: remove 4.25 ms\n"
                              "Take 2: Already at proposed start\n"
                              "Take 3: Raw source or lead slot unavailable");
    EXPECT_EQ (message, result.report);
    EXPECT_EQ (result.reviewTakes, "3");
    EXPECT_EQ (result.proposalCount, 1);
    EXPECT_EQ (result.proposedOnsets, (std::vector<int> { proposedOnset, -1, -1 }));
    EXPECT_NEAR (result.cellShiftMs[0], 0.75, 1.0e-9) << "the zero start moves 36 samples earlier";
    EXPECT_EQ (result.cellShiftMs[1], 0.0);
    EXPECT_EQ (result.generation, processor->sampleEditGeneration.load());
    ASSERT_EQ (progress.size(), 3u);
    EXPECT_EQ (progress.back(), (std::pair<float, juce::String> { 1.0f, "ANALYSING ONSETS" }));

    const struct
    {
        int start;
        const char* line;
    } rows[] = { { proposedOnset + 24, "Take 3: restore 0.50 ms" }, { proposedOnset - 96, "Take 3: remove 2.00 ms" } };
    for (const auto& row : rows)
    {
        setCurrentStart (2, row.start);
        EXPECT_TRUE (plan().report.contains (row.line)) << row.line;
    }
}

// Catches a safety rule that lets a new start cross a fade, a detected end or a manual tail's
// limits, or that looks at slots without channels.
TEST_F (AutoTrimFixture, AStartThatWouldCrossATailIsLeftForReview)
{
    const juce::String crossing = "Take 1: Trim would cross a tail/fade boundary; inspect manually";
    const struct
    {
        const char* name;
        std::function<void (Processor::CapturedSample&)> change;
        bool proposed;
    } rows[] = {
        { "start inside slot 1's fade", [] (auto& s) { s.slotAppliedFadeOutSamples[1] = s.slotAppliedEndSamples[1] - 204; }, false },
        { "start before slot 1's fade", [] (auto& s) { s.slotAppliedFadeOutSamples[1] = s.slotAppliedEndSamples[1] - 205; }, true },
        { "start at slot 0's detected end", [] (auto& s) { s.slotDetectedEndSamples[0] = 204; }, false },
        { "manual tail beyond 5000 ms", [] (auto& s) { s.requestedManualEnd[0] = true; s.requestedEndMs[0] = 5000; }, false },
        { "manual tail within limits", [] (auto& s) { s.requestedManualEnd[0] = true; s.requestedEndMs[0] = 4999; }, true },
        { "a slot without channels is ignored", [] (auto& s) { s.slotChannelCounts[1] = 0; s.slotDetectedEndSamples[1] = 1; }, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        processor->clearSamples();
        fillLiveLibrary (*processor, 2, 2);
        row.change (sample (0));
        const auto result = plan();
        EXPECT_EQ (result.proposedOnsets[0] >= 0, row.proposed);
        EXPECT_EQ (result.report.contains (crossing), ! row.proposed);
        EXPECT_EQ (result.reviewTakes.startsWith ("1"), ! row.proposed);
    }
}

// Catches an application that rebuilds from the wrong audio, forgets the layer gain on an earlier
// start, moves the tail ends, or rounds manual tails other than half to even.
TEST_F (AutoTrimFixture, ApplicationMovesStartsAndKeepsTailsInPlace)
{
    // Take 0 starts 1 ms late (its start moves earlier), take 1 as recorded (its start moves
    // later), takes 2 and 3 carry manual tails of 500 ms shifted by -2.5 and -3.5 ms.
    setCurrentStart (0, proposedOnset + 48);
    sample (0).layerNormalizationGain = 0.5f;
    for (const auto& [index, shiftSamples] : { std::pair<int, int> { 2, 120 }, { 3, 168 } })
    {
        sample (index).sourceZeroStartSample = proposedOnset - shiftSamples;
        sample (index).requestedManualEnd[0] = true;
        sample (index).requestedEndMs[0] = 500;
    }
    std::vector<Processor::CapturedSample> before (processor->samples.begin(), processor->samples.end());

    const auto result = plan();
    ASSERT_EQ (result.proposalCount, 4);
    ASSERT_TRUE (processor->applyAutoTrim (result, message, record)) << message;
    EXPECT_EQ (message, "AUTO TRIM: 4 CELLS. RAW RETAINED.");
    EXPECT_EQ (progress.back().second, "APPLYING AUTO TRIM");

    const auto& earlier = sample (0);
    const auto& old = before[0];
    ASSERT_EQ (earlier.audio.getNumSamples(), old.audio.getNumSamples() + 48);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 48; ++i)
            ASSERT_EQ (earlier.audio.getSample (c, i), old.raw.getSample (c, proposedOnset + i) * 0.5f) << i;
        for (int i = 0; i < old.audio.getNumSamples(); ++i)
            ASSERT_EQ (earlier.audio.getSample (c, 48 + i), old.audio.getSample (c, i));
        EXPECT_EQ (earlier.slotAppliedEndSamples[(size_t) c], old.slotAppliedEndSamples[(size_t) c] + 48);
        EXPECT_EQ (earlier.slotDetectedEndSamples[(size_t) c], old.slotDetectedEndSamples[(size_t) c] + 48);
    }

    const auto& later = sample (1);
    const int shift = proposedOnset - (hitFrame - 240);
    ASSERT_EQ (later.audio.getNumSamples(), before[1].audio.getNumSamples() - shift);
    EXPECT_EQ (later.audio.getSample (0, 0), before[1].audio.getSample (0, shift));
    EXPECT_EQ (later.slotAppliedEndSamples[0], before[1].slotAppliedEndSamples[0] - shift);

    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (sample (k).sourceZeroStartSample, proposedOnset);
        EXPECT_EQ (sample (k).autoTrimZeroStartSample, proposedOnset);
        EXPECT_EQ (sample (k).appliedOffsetSamples, 0);
        EXPECT_EQ (sample (k).requestedOffsetMs, 0);
        EXPECT_EQ (sample (k).slotAppliedFadeOutSamples, before[(size_t) k].slotAppliedFadeOutSamples);
        EXPECT_EQ (sample (k).slotPeaks[1], sample (k).audio.getMagnitude (1, 0, sample (k).audio.getNumSamples())) << "levels recomputed";
    }
    EXPECT_EQ (sample (2).requestedEndMs[0], 498) << "497.5 rounds to even";
    EXPECT_EQ (sample (3).requestedEndMs[0], 496) << "496.5 rounds to even";
    EXPECT_TRUE (processor->canUndoAutoTrim());
    EXPECT_TRUE (processor->modifiedSinceExport.load());
}

// Catches a sample's overall peak and RMS left at their pre-trim values by Auto Trim (they order
// the matrix and are saved), or not matching the audio once the trim is undone. Take 1 carries a
// click in the stretch the trim removes, so its peak must fall; take 0 gains a lead-in.
TEST_F (AutoTrimFixture, PeakAndRmsFollowTheTrimmedAudioAndItsUndo)
{
    setCurrentStart (0, proposedOnset + 48);
    {
        auto& clicked = sample (1);
        clicked.audio.writable().setSample (0, 10, 0.95f);
        processor->updateCapturedSampleLevels (clicked);
        ASSERT_FLOAT_EQ (clicked.peak, 0.95f);
    }
    std::vector<std::pair<float, float>> before;
    for (int k = 0; k < 4; ++k)
        before.push_back ({ sample (k).peak, sample (k).rms });

    ASSERT_TRUE (processor->applyAutoTrim (plan(), message, {})) << message;
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE (k);
        const auto [peak, rms] = levelsOfSlot (sample (k), 0);
        EXPECT_FLOAT_EQ (sample (k).peak, peak);
        EXPECT_FLOAT_EQ (sample (k).rms, rms);
    }
    EXPECT_LT (sample (1).peak, 0.5f) << "the click went with the trimmed stretch";
    for (int k = 0; k < 4; ++k)
        EXPECT_NE (sample (k).rms, before[(size_t) k].second) << k << ": the new start changes what the RMS is taken over";

    ASSERT_TRUE (processor->undoAutoTrim (message)) << message;
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE (k);
        const auto [peak, rms] = levelsOfSlot (sample (k), 0);
        EXPECT_FLOAT_EQ (sample (k).peak, peak);
        EXPECT_FLOAT_EQ (sample (k).rms, rms);
        EXPECT_EQ (sample (k).peak, before[(size_t) k].first);
        EXPECT_EQ (sample (k).rms, before[(size_t) k].second);
    }
}

// Catches an undo that restores less than it saved (audio, levels, overviews, starts, tails) or an
// application that writes to a raw capture.
TEST_F (AutoTrimFixture, UndoRestoresEverySampleExactlyAndRawIsNeverWritten)
{
    setCurrentStart (0, proposedOnset + 48);
    sample (1).requestedManualEnd[1] = true;
    sample (1).requestedEndMs[1] = 700;
    const auto library = fingerprint (*processor);
    std::vector<juce::AudioBuffer<float>> raws;
    for (const auto& s : processor->samples)
        raws.push_back (s.raw);

    ASSERT_TRUE (processor->applyAutoTrim (plan(), message, {}));
    for (size_t k = 0; k < raws.size(); ++k)
        for (int c = 0; c < raws[k].getNumChannels(); ++c)
            ASSERT_EQ (std::memcmp (raws[k].getReadPointer (c), processor->samples[k].raw.getReadPointer (c),
                                    sizeof (float) * (size_t) raws[k].getNumSamples()), 0);

    ASSERT_TRUE (processor->undoAutoTrim (message));
    EXPECT_EQ (message, "AUTO TRIM UNDONE");
    EXPECT_EQ (fingerprint (*processor), library);
    EXPECT_FALSE (processor->canUndoAutoTrim());
    EXPECT_EQ (processor->autoTrimGeneration, 0);
    EXPECT_FALSE (processor->undoAutoTrim (message));
    EXPECT_EQ (message, "Auto Trim undo unavailable after other sample edits.");
}

// Catches an undo that survives another edit, or one that takes back more than the last run.
TEST_F (AutoTrimFixture, OnlyTheLastApplicationCanBeUndoneAndOnlyUntilTheNextEdit)
{
    auto first = plan();
    first.proposedOnsets[1] = first.proposedOnsets[2] = first.proposedOnsets[3] = -1;
    first.proposalCount = 1;
    ASSERT_TRUE (processor->applyAutoTrim (first, message, {}));
    const auto afterFirst = fingerprint (*processor);

    ASSERT_TRUE (processor->applyAutoTrim (plan(), message, {}));
    EXPECT_EQ (message, "AUTO TRIM: 3 CELLS. RAW RETAINED.");
    ASSERT_TRUE (processor->undoAutoTrim (message));
    EXPECT_EQ (fingerprint (*processor), afterFirst) << "the first trim stays";

    ASSERT_TRUE (processor->applyAutoTrim (plan(), message, {}));
    processor->toggleCaptureSlotPolarity (0);
    EXPECT_FALSE (processor->canUndoAutoTrim());
    const auto library = fingerprint (*processor);
    EXPECT_FALSE (processor->undoAutoTrim (message));
    EXPECT_EQ (message, "Auto Trim undo unavailable after other sample edits.");
    EXPECT_EQ (fingerprint (*processor), library);
    EXPECT_FALSE (processor->autoTrimUndoEntries.empty()) << "stale entries stay until replaced";
}

// Catches an application that trims part of the library: a stale plan, an edit or a memory
// shortage while staging, an unsafe proposal, or a busy processor. Each leaves the library, the
// generation and both undo states as they were.
TEST_F (AutoTrimFixture, RefusedApplicationsChangeNothing)
{
    // A first run trims take 0 only, so its undo is available and the others still have proposals.
    auto first = plan();
    first.proposedOnsets[1] = first.proposedOnsets[2] = first.proposedOnsets[3] = -1;
    first.proposalCount = 1;
    ASSERT_TRUE (processor->applyAutoTrim (first, message, {}));
    const auto fresh = plan();
    ASSERT_EQ (fresh.proposalCount, 3);

    auto stale = fresh;
    stale.generation -= 1;
    auto unsafe = fresh;
    unsafe.proposedOnsets[3] = rawFrames;
    auto empty = fresh;
    empty.proposalCount = 0;
    const struct
    {
        const char* name;
        Processor::AutoTrimPlan plan;
        Processor::ProgressCallback progress;
        const char* message;
    } rows[] = {
        { "stale plan", stale, {}, "No proposals, or matrix changed. Analyse again." },
        { "no proposals", empty, {}, "No proposals, or matrix changed. Analyse again." },
        { "unsafe proposal", unsafe, {}, "Unsafe trim proposal. Nothing was applied." },
        { "edit while staging", fresh, [this, &fresh] (float, const juce::String&) { processor->sampleEditGeneration = fresh.generation + 1; },
          "Matrix changed. Nothing was applied." },
        { "no memory while staging", fresh, [] (float, const juce::String&) { throw std::bad_alloc(); },
          "Not enough memory to stage Auto Trim. Nothing was applied." },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto before = ProcessorState::of (*processor);
        ASSERT_TRUE (before.canUndoAutoTrim);
        EXPECT_FALSE (processor->applyAutoTrim (row.plan, message, row.progress));
        EXPECT_EQ (message, row.message);
        processor->sampleEditGeneration = fresh.generation; // take back the test's own edit
        EXPECT_TRUE (ProcessorState::of (*processor) == before);
    }

    processor->listening = true;
    EXPECT_FALSE (processor->applyAutoTrim (fresh, message, {}));
    EXPECT_EQ (message, "No proposals, or matrix changed. Analyse again.");
    EXPECT_FALSE (processor->analyseAutoTrim (stale, message, {}));
    EXPECT_EQ (message, "Auto Trim requires recorded samples in an idle matrix.");
    processor->listening = false;
}

// Catches planning on a busy processor or an empty library.
TEST_F (AutoTrimFixture, PlanningNeedsAnIdleLibraryWithSamples)
{
    const auto refuse = [this] (const char* name) {
        SCOPED_TRACE (name);
        Processor::AutoTrimPlan result;
        result.proposalCount = 9;
        EXPECT_FALSE (processor->analyseAutoTrim (result, message, {}));
        EXPECT_EQ (message, "Auto Trim requires recorded samples in an idle matrix.");
        EXPECT_EQ (result.proposalCount, 0) << "the plan is reset first";
    };
    for (auto* flag : { &processor->capturing, &processor->review, &processor->virtualInstrumentRecordingActive, &processor->virtualInstrumentCalibrating,
                        &processor->virtualInstrumentOfflineMode })
    {
        *flag = true;
        refuse ("busy");
        *flag = false;
    }
    processor->clearSamples();
    refuse ("empty library");
}
