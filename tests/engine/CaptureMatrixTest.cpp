// The matrix model: sorting the library into cells, sizes and the record range, resizing,
// clearing, switching the source, the cell and waveform snapshots, and a full library.

#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

using Processor = ZorviQuendalAudioProcessor;

namespace
{
struct MatrixFixture : ::testing::Test
{
    Processor processor;

    void SetUp() override { processor.resetToDefaultPresetState(); }

    /** Files a one-slot sample whose lead peak and RMS give the wanted sort level, the way the
        capture path files a finished take. */
    bool file (float level, int length = 64) { return zorvi::test::fileTake (processor, level, length, 48000.0); }

    /** The capture number shown in a cell, or 0. */
    int shown (int column, int row) { return processor.getCellInfo (column, row).captureNumber; }
};
} // namespace

// Catches a fill that is not column by column, quietest first, with ties in capture order.
TEST_F (MatrixFixture, SamplesAreSortedIntoCellsColumnByColumnQuietestFirst)
{
    processor.setMatrixDimensions (3, 3);
    for (float level : { 0.7f, 0.1f, 0.5f, 0.3f, 0.3f, 0.9f, 0.2f })
        ASSERT_TRUE (file (level));
    // Capture numbers by level: 0.1 -> 2, 0.2 -> 7, 0.3 -> 4 and 5 (capture order), 0.5 -> 3, 0.7 -> 1, 0.9 -> 6.
    const int expected[3][3] = { { 2, 7, 4 }, { 5, 3, 1 }, { 6, 0, 0 } };
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ (shown (c, r), expected[c][r]) << "column " << c << " row " << r;
    EXPECT_EQ (processor.filledCellCount.load(), 7);
}

// Catches a library larger than the matrix pushing quiet samples out instead of loud ones.
TEST_F (MatrixFixture, MoreSamplesThanCellsLeaveTheLoudestOut)
{
    processor.setMatrixDimensions (3, 3);
    for (int i = 12; i >= 1; --i)
        file (0.05f * (float) i);
    EXPECT_EQ (processor.filledCellCount.load(), 9);
    EXPECT_EQ (processor.getCaptureStats().sampleCount, 12);
    EXPECT_NEAR (processor.getCellInfo (2, 2).peakLinear, 0.45f, 1.0e-6f);
    EXPECT_TRUE (processor.matrixComplete.load());
}

// Catches a Dynamics gain of -100 dB or less that is not treated as silence when sorting.
TEST_F (MatrixFixture, ASampleMutedByDynamicsSortsFirst)
{
    processor.setMatrixDimensions (2, 2);
    file (0.2f);
    file (0.5f);
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.samples[1].dynamicsGainDb = -100.0f;
        processor.rebuildMatrixLocked();
    }
    EXPECT_EQ (shown (0, 0), 2);
    EXPECT_EQ (processor.getCellInfo (0, 0).peakLinear, 0.0f);
}

// Catches sizes outside 1..12 and record ranges that do not follow a size change.
TEST_F (MatrixFixture, SizesClampAndTheRecordRangeFollowsThem)
{
    processor.setMatrixDimensions (0, 20);
    EXPECT_EQ (processor.columns.load(), 1);
    EXPECT_EQ (processor.rows.load(), 12);

    struct Case { int start, end, newColumns, expectedStart, expectedEnd; };
    for (const auto& c : { Case { 0, 5, 8, 0, 8 }, Case { 1, 3, 8, 1, 3 }, Case { 1, 3, 2, 1, 2 }, Case { 4, 5, 3, 2, 3 } })
    {
        processor.setMatrixDimensions (5, 5);
        processor.setMatrixClamp (c.start, c.end, 0, 5);
        processor.setMatrixDimensions (c.newColumns, 5);
        const auto clamp = processor.getMatrixClamp();
        EXPECT_EQ (clamp.velocityStart, c.expectedStart);
        EXPECT_EQ (clamp.velocityEnd, c.expectedEnd);
        EXPECT_EQ (clamp.roundRobinEnd, 5);
    }

    processor.setMatrixClamp (-3, -1, 7, 2);
    const auto clamp = processor.getMatrixClamp();
    EXPECT_EQ (clamp.velocityStart, 0);
    EXPECT_EQ (clamp.velocityEnd, 1);
    EXPECT_EQ (clamp.roundRobinStart, 4);
    EXPECT_EQ (clamp.roundRobinEnd, 5);
}

// Catches a resize that silently drops a filled cell, or moves samples when it is allowed.
TEST_F (MatrixFixture, AResizeThatWouldDropAFilledCellIsRefused)
{
    processor.setMatrixDimensions (5, 1);
    for (int i = 1; i <= 5; ++i)
        file (0.1f * (float) i);
    EXPECT_FALSE (processor.resizeMatrixPreservingSamples (4, 1));
    EXPECT_EQ (processor.columns.load(), 5);
    EXPECT_TRUE (processor.resizeMatrixPreservingSamples (5, 3));
    EXPECT_EQ (shown (4, 0), 5) << "every sample keeps its cell";
    EXPECT_FALSE (processor.matrixComplete.load());
    EXPECT_TRUE (processor.preserveAssignments.load());
    EXPECT_EQ (processor.getMatrixClamp().roundRobinEnd, 3);
}

// Catches a clear that leaves parts of the library or its counters behind.
TEST_F (MatrixFixture, ClearingEmptiesTheLibraryButKeepsTheSettings)
{
    processor.setMatrixDimensions (2, 2);
    for (int i = 1; i <= 4; ++i)
        file (0.1f * (float) i);
    processor.droppedCaptures = 3;
    processor.setMatrixClamp (1, 2, 0, 1);
    const int generation = processor.sampleEditGeneration.load();
    processor.clearSamples();
    EXPECT_FALSE (processor.hasRecordedSamples());
    EXPECT_EQ (processor.filledCellCount.load(), 0);
    EXPECT_EQ (processor.droppedCaptures.load(), 0);
    EXPECT_EQ (processor.nextSourceOrder.load(), 0);
    EXPECT_FALSE (processor.matrixComplete.load());
    EXPECT_EQ (processor.getMatrixClamp().velocityStart, 0);
    EXPECT_EQ (processor.columns.load(), 2);
    EXPECT_GT (processor.sampleEditGeneration.load(), generation);
}

// Catches a source switch that throws away a recorded review or blocks the way back.
TEST_F (MatrixFixture, SwitchingTheSourceDuringAReviewWithSamplesIsRefused)
{
    processor.review = true;
    file (0.3f);
    EXPECT_FALSE (processor.setInputSourceMode (Processor::InputSourceMode::AudioStems));
    EXPECT_EQ (processor.sourceMode.load(), Processor::InputSourceMode::LiveInputs);
    EXPECT_FALSE (processor.setInputSourceMode (Processor::InputSourceMode::VirtualInstrument)) << "only the standalone application hosts instruments";

    processor.clearSamples();
    processor.listening = true;
    processor.targetedCaptureMode = 1;
    EXPECT_TRUE (processor.setInputSourceMode (Processor::InputSourceMode::AudioStems));
    EXPECT_FALSE (processor.listening.load());
    EXPECT_EQ (processor.targetedCaptureMode.load(), 0);
    file (0.3f);
    EXPECT_TRUE (processor.setInputSourceMode (Processor::InputSourceMode::LiveInputs));
    EXPECT_TRUE (processor.preserveAssignments.load()) << "samples recorded elsewhere keep their cells";
}

// Catches snapshots that read outside the matrix or ignore gains and slot ends.
TEST_F (MatrixFixture, CellAndWaveformSnapshotsDescribeTheCell)
{
    processor.setMatrixDimensions (2, 2);
    file (0.5f, 480);
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.samples[0].slotAppliedEndSamples[0] = 240;
        processor.samples[0].dynamicsGainDb = -6.0f;
    }
    processor.captureSlots[0].outputGainDb = 6.0f;

    EXPECT_FALSE (processor.getCellInfo (2, 1).valid);
    EXPECT_FALSE (processor.getCellInfo (1, 3).valid);
    EXPECT_FALSE (processor.getCellInfo (1, 3).hasSample);

    const auto info = processor.getCellInfo (0, 0);
    EXPECT_TRUE (info.valid);
    EXPECT_TRUE (info.hasSample);
    EXPECT_EQ (info.captureNumber, 1);
    EXPECT_NEAR (info.peakLinear, 0.5f * std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
    EXPECT_EQ (info.lengthSamples, 480);
    EXPECT_DOUBLE_EQ (info.lengthSeconds, 0.01);

    const auto slot = processor.getCellInfoForSlot (0, 0, 0);
    EXPECT_NEAR (slot.peakLinear, 0.5f, 1.0e-5f) << "output gain +6 dB and Dynamics -6 dB cancel";
    EXPECT_EQ (slot.lengthSamples, 240);
    EXPECT_FALSE (processor.getCellInfoForSlot (1, 0, 0).hasSample);
    EXPECT_TRUE (processor.getCellInfoForSlot (1, 0, 0).valid);

    const auto waveforms = processor.getMatrixWaveformSnapshot (0);
    ASSERT_EQ (waveforms.size(), 144u);
    EXPECT_TRUE (waveforms[0].valid);
    EXPECT_FLOAT_EQ (waveforms[0].maximum[0], 0.5f);
    EXPECT_FALSE (waveforms[1].valid);
    for (const auto& record : processor.getMatrixWaveformSnapshot (10))
        ASSERT_FALSE (record.valid);
}

// Catches a full library that grows past 144 samples or keeps listening.
TEST_F (MatrixFixture, WithAFullLibraryANewTakeIsDroppedAndListeningStops)
{
    processor.setMatrixDimensions (12, 12);
    for (int i = 0; i < 144; ++i)
        ASSERT_TRUE (file (0.001f * (float) (i + 1)));
    processor.matrixComplete = false;
    processor.listening = true;
    EXPECT_FALSE (file (0.5f));
    EXPECT_EQ (processor.droppedCaptures.load(), 1);
    EXPECT_TRUE (processor.matrixComplete.load());
    EXPECT_FALSE (processor.listening.load());
    EXPECT_EQ (processor.getCaptureStats().sampleCount, 144);

    processor.preserveAssignments = true;
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.matrixTable[143].sampleIndex = -1;
    }
    processor.listening = true;
    EXPECT_FALSE (file (0.5f));
    EXPECT_EQ (processor.droppedCaptures.load(), 2);
    EXPECT_FALSE (processor.listening.load());
}

// Catches a review resize that would leave takes without a cell.
TEST_F (MatrixFixture, DuringAReviewAResizeSmallerThanTheLibraryIsRefused)
{
    processor.setMatrixDimensions (4, 3);
    processor.review = true;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (file (0.05f * (float) (i + 1)));
    EXPECT_FALSE (processor.resizeMatrixPreservingSamples (3, 3));
    EXPECT_EQ (processor.columns.load(), 4);
    processor.setMatrixDimensions (2, 5);
    EXPECT_EQ (processor.columns.load(), 2) << "during a review a size change keeps every take and rebuilds in capture order";
    EXPECT_EQ (shown (1, 4), 10);
    EXPECT_TRUE (processor.matrixComplete.load());
}

// Catches a clear that leaves a review, its undo history or a retake behind, or lets earlier
// previews ring on over the emptied library.
TEST_F (MatrixFixture, ClearingEndsAReviewAndSilencesEveryPreview)
{
    processor.setMatrixDimensions (2, 2);
    processor.review = true;
    processor.reviewOpened = true;
    processor.stopped = true;
    processor.preserveAssignments = true;
    for (float level : { 0.2f, 0.4f })
        ASSERT_TRUE (file (level));
    processor.retakeStart = 0;
    processor.retakeNext = 0;
    processor.retakeEnd = 4;
    processor.retakeCell = 0;
    processor.retakeSourceOrder = 0;
    processor.punchTargetColumn = 1;
    processor.targetedCaptureMode = 1;
    ASSERT_TRUE (processor.requestPreviewCell (0, 0, 0));
    ASSERT_TRUE (processor.requestPreviewCell (0, 1, 0));
    ASSERT_GE (processor.getPreviewVoicesSnapshot().overlapPositions[0], 0);

    processor.clearSamples();
    EXPECT_FALSE (processor.review.load());
    EXPECT_FALSE (processor.reviewOpened.load());
    EXPECT_FALSE (processor.stopped.load());
    EXPECT_FALSE (processor.preserveAssignments.load());
    EXPECT_EQ (processor.retakeNext.load(), -1);
    EXPECT_EQ (processor.retakeSourceOrder.load(), -1);
    EXPECT_EQ (processor.lastRecording.load(), 0);
    EXPECT_EQ (processor.targetedCaptureMode.load(), 0);
    EXPECT_EQ (processor.punchTargetColumn.load(), -1);
    EXPECT_FALSE (processor.modifiedSinceExport.load());
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        EXPECT_TRUE (processor.liveReviewUndo.empty());
    }
    const auto voices = processor.getPreviewVoicesSnapshot();
    EXPECT_EQ (voices.mainPosition, -1);
    EXPECT_EQ (voices.mainLength, 0);
    for (const int position : voices.overlapPositions)
        EXPECT_EQ (position, -1);
}

// Catches a return to the ready state that keeps the import's analysis, files or flags, or the
// imported slots, so a later import or recording would inherit them.
TEST_F (MatrixFixture, ResetToReadyStateForgetsTheImportAndTheLibrary)
{
    file (0.3f);
    processor.listening = true;
    processor.captureMode = 1;
    processor.importedSlotMask = 0b101;
    processor.offlineRetrigger = 90;
    {
        const std::lock_guard<std::mutex> lock (processor.importMutex);
        processor.importedSourceFiles.add (juce::File ("/nonexistent/stem.wav"));
        processor.importLeadFileIndex = 0;
        processor.importProcessingValid = true;
        processor.importAnalysisValid = true;
        processor.offlineImportAnalysis.sourceFiles.add (juce::File ("/nonexistent/stem.wav"));
        processor.offlineImportAnalysis.hits.resize (3);
    }

    processor.resetSamplesToReadyState();
    EXPECT_FALSE (processor.listening.load());
    EXPECT_EQ (processor.captureMode.load(), 0);
    EXPECT_EQ (processor.importedSlotMask.load(), 0);
    EXPECT_EQ (processor.offlineRetrigger.load(), 0);
    EXPECT_FALSE (processor.hasRecordedSamples());
    const std::lock_guard<std::mutex> lock (processor.importMutex);
    EXPECT_TRUE (processor.importedSourceFiles.isEmpty());
    EXPECT_EQ (processor.importLeadFileIndex, -1);
    EXPECT_FALSE (processor.importProcessingValid);
    EXPECT_FALSE (processor.importAnalysisValid);
    EXPECT_TRUE (processor.offlineImportAnalysis.sourceFiles.isEmpty());
    EXPECT_TRUE (processor.offlineImportAnalysis.hits.empty());
}

// Catches a review resize while a take may still arrive, or one that strands a take whose kept
// cell lies outside the new size.
TEST_F (MatrixFixture, DuringAReviewAResizeWaitsForRecordingAndKeepsAssignedCells)
{
    processor.setMatrixDimensions (3, 3);
    processor.review = true;
    for (float level : { 0.2f, 0.4f })
        ASSERT_TRUE (file (level));

    struct Case { const char* name; bool listening; bool capturing; int retakeNext; };
    for (const auto& c : { Case { "listening", true, false, -1 }, Case { "capturing", false, true, -1 }, Case { "retake pending", false, false, 0 } })
    {
        SCOPED_TRACE (c.name);
        processor.listening = c.listening;
        processor.capturing = c.capturing;
        processor.retakeNext = c.retakeNext;
        EXPECT_FALSE (processor.resizeMatrixPreservingSamples (4, 4));
        EXPECT_EQ (processor.columns.load(), 3);
    }
    processor.listening = false;
    processor.capturing = false;
    processor.retakeNext = -1;

    processor.preserveAssignments = true;
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        processor.samples[0].assignedCell = 2 + 12 * 1; // column 2, row 1
        processor.samples[1].assignedCell = 0;
        processor.rebuildMatrixLocked();
    }
    EXPECT_FALSE (processor.resizeMatrixPreservingSamples (2, 3)) << "column 2 would be cut";
    EXPECT_FALSE (processor.resizeMatrixPreservingSamples (3, 1)) << "row 1 would be cut";
    EXPECT_TRUE (processor.resizeMatrixPreservingSamples (3, 2));
    EXPECT_EQ (shown (2, 1), 1) << "the take keeps its cell";
    EXPECT_EQ (shown (0, 0), 2);
}

// Catches overviews that read the wrong stretch when the slot is shorter or longer than the 512
// points: each point covers floor (b n / 512) to at least one sample further.
TEST_F (MatrixFixture, OverviewPointsSpreadTheSlotsLengthEvenly)
{
    for (const int n : { 100, 1536 })
    {
        SCOPED_TRACE (n);
        Processor::CapturedSample sample;
        sample.audio.writable().setSize (1, n);
        for (int i = 0; i < n; ++i)
            sample.audio.writable().setSample (0, i, (float) (i + 1) / (float) (2 * n));
        sample.slotChannelStarts[0] = 0;
        sample.slotChannelCounts[0] = 1;
        processor.updateCapturedSampleLevels (sample);
        for (const int b : { 0, 1, 5, 255, 510, 511 })
        {
            const int from = b * n / 512;
            const int to = juce::jmin (n, juce::jmax (from + 1, (b + 1) * n / 512));
            EXPECT_FLOAT_EQ (sample.slotWaveforms->slotWaveformMaximum[0][(size_t) b], (float) to / (float) (2 * n)) << "point " << b;
            EXPECT_FLOAT_EQ (sample.slotWaveforms->slotWaveformMinimum[0][(size_t) b], 0.0f);
        }
        EXPECT_FLOAT_EQ (sample.slotPeaks[0], 0.5f);
    }
}

// Catches a shrink refused although the cells it drops are empty, or one that moves samples.
TEST_F (MatrixFixture, AShrinkThatDropsOnlyEmptyCellsKeepsEverySampleInItsCell)
{
    processor.setMatrixDimensions (5, 1);
    for (int i = 1; i <= 4; ++i)
        file (0.1f * (float) i);
    processor.listening = true;
    ASSERT_TRUE (processor.resizeMatrixPreservingSamples (4, 1));
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ (shown (column, 0), column + 1);
    EXPECT_EQ (processor.filledCellCount.load(), 4);
    EXPECT_TRUE (processor.matrixComplete.load());
    EXPECT_FALSE (processor.listening.load()) << "a resize that completes the matrix stops listening";
    EXPECT_TRUE (processor.modifiedSinceExport.load());
}
