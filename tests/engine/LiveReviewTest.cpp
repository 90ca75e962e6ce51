#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using zorvi::test::makeBlock;
using zorvi::test::makePreparedProcessor;
using zorvi::test::runBlock;

/** A one-slot sample whose level (peak) identifies it. */
Processor::CapturedSample makeSample (float peak, int sourceOrder)
{
    Processor::CapturedSample sample;
    sample.audio.writable().setSize (1, 64);
    juce::FloatVectorOperations::fill (sample.audio.writable().getWritePointer (0), peak, 64);
    sample.sampleRate = 48000.0;
    sample.slotChannelStarts[0] = 0;
    sample.slotChannelCounts[0] = 1;
    sample.peak = peak;
    sample.rms = peak;
    sample.sourceOrder = sourceOrder;
    return sample;
}

/** A processor with an open live review of a columns x rows matrix holding `count` takes in
    capture order (capture number n has level 0.9 - 0.1 n, so later takes are quieter), slot 0
    routed and its noise floor learned, as the review is left after listening has stopped. */
std::unique_ptr<Processor> makeReview (int columns, int rows, int count)
{
    auto processor = makePreparedProcessor (2, 2, 48000.0, 480);
    processor->setMatrixDimensions (columns, rows);
    processor->noiseFloorLearned[0] = true;
    processor->review = true;
    processor->reviewOpened = true;
    processor->preserveAssignments = false;
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        for (int n = 0; n < count; ++n)
        {
            processor->samples.push_back (makeSample (0.9f - 0.1f * (float) n, n));
            processor->liveReviewUndo.push_back ({ n, nullptr });
        }
        processor->nextSourceOrder = count;
        processor->rebuildMatrixLocked();
    }
    processor->matrixComplete = count >= columns * rows;
    return processor;
}

/** Capture number shown in a cell, -1 when it is empty. */
int captureNumberAt (Processor& processor, int column, int row)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    const int index = processor.matrixTable[(size_t) (column + row * Processor::maxMatrixSize)].sampleIndex;
    return index >= 0 ? processor.samples[(size_t) index].sourceOrder : -1;
}

float peakAt (Processor& processor, int column, int row)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    const int index = processor.matrixTable[(size_t) (column + row * Processor::maxMatrixSize)].sampleIndex;
    return index >= 0 ? processor.samples[(size_t) index].peak : -1.0f;
}

size_t librarySize (Processor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    return processor.samples.size();
}

size_t undoDepth (Processor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    return processor.liveReviewUndo.size();
}

void expectNoRetake (const Processor& processor)
{
    EXPECT_EQ (processor.retakeStart.load(), -1);
    EXPECT_EQ (processor.retakeNext.load(), -1);
    EXPECT_EQ (processor.retakeEnd.load(), -1);
    EXPECT_EQ (processor.retakeSourceOrder.load(), -1);
}

/** Plays one hit into input 0 through the audio callback: silence to arm the detector, a short
    loud burst, then a second of silence for the tail to end and the take to be stored. */
void playHit (Processor& processor)
{
    for (int block = 0; block < 5; ++block)
    {
        auto silence = makeBlock (processor, 480);
        runBlock (processor, silence);
    }
    auto hit = makeBlock (processor, 480);
    for (int i = 0; i < 240; ++i)
        hit.setSample (0, i, 0.6f * std::exp (-(float) i / 60.0f) * (i % 2 == 0 ? 1.0f : -1.0f));
    runBlock (processor, hit);
    for (int block = 0; block < 100; ++block)
    {
        auto silence = makeBlock (processor, 480);
        runBlock (processor, silence);
    }
    ASSERT_TRUE (processor.waitForCaptureFilings()); // the take is filed by the filing worker
}
} // namespace

// Catches a delete that cannot be undone, or an undo that files the sample in another cell.
TEST (LiveReview, DeleteAndUndoInAFullMatrixRestoreTheSampleToItsCell)
{
    auto processor = makeReview (2, 2, 4);
    ASSERT_EQ (captureNumberAt (*processor, 1, 0), 2);
    const int generation = processor->sampleEditGeneration.load();

    ASSERT_TRUE (processor->deleteLiveReviewCell (1, 0));
    EXPECT_EQ (librarySize (*processor), 3u);
    EXPECT_FALSE (processor->matrixComplete.load());
    EXPECT_TRUE (processor->modifiedSinceExport.load());
    EXPECT_GT (processor->sampleEditGeneration.load(), generation);
    // Capture order closes the gap: take 3 moves up into the freed cell.
    EXPECT_EQ (captureNumberAt (*processor, 1, 0), 3);
    EXPECT_EQ (captureNumberAt (*processor, 1, 1), -1);

    ASSERT_TRUE (processor->undoLiveReviewDelete());
    EXPECT_EQ (librarySize (*processor), 4u);
    EXPECT_EQ (captureNumberAt (*processor, 1, 0), 2);
    EXPECT_FLOAT_EQ (peakAt (*processor, 1, 0), 0.7f);
    EXPECT_EQ (captureNumberAt (*processor, 1, 1), 3);
    EXPECT_EQ (processor->lastRecording.load(), 3);
    EXPECT_TRUE (processor->matrixComplete.load());
}

// Catches an undo of an added take that leaves the take in the library.
TEST (LiveReview, UndoRemovesAnAddedTake)
{
    auto processor = makeReview (2, 2, 3);
    {
        // A take stored during the review: appended, with an undo entry that holds no sample.
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->samples.push_back (makeSample (0.2f, 3));
        processor->liveReviewUndo.push_back ({ 3, nullptr });
        processor->rebuildMatrixLocked();
    }
    processor->matrixComplete = true;
    ASSERT_EQ (captureNumberAt (*processor, 1, 1), 3);

    ASSERT_TRUE (processor->undoLiveReviewDelete());
    EXPECT_EQ (librarySize (*processor), 3u);
    EXPECT_EQ (captureNumberAt (*processor, 1, 1), -1);
    EXPECT_FALSE (processor->matrixComplete.load());
    EXPECT_EQ (undoDepth (*processor), 3u);
}

// Catches an undo that replaces a retaken sample elsewhere than in place.
TEST (LiveReview, UndoOfARetakeTakePutsTheOldSampleBackInPlace)
{
    auto processor = makeReview (2, 2, 4);
    {
        // A retake take replaced capture 1 in place; its old sample waits on the undo stack.
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->liveReviewUndo.push_back ({ 1, std::make_unique<Processor::CapturedSample> (processor->samples[1]) });
        processor->samples[1] = makeSample (0.05f, 1);
        processor->rebuildMatrixLocked();
    }
    ASSERT_FLOAT_EQ (peakAt (*processor, 0, 1), 0.05f);

    ASSERT_TRUE (processor->undoLiveReviewDelete());
    EXPECT_EQ (librarySize (*processor), 4u);
    EXPECT_FLOAT_EQ (peakAt (*processor, 0, 1), 0.8f);
    EXPECT_EQ (processor->lastRecording.load(), 2);
}

// Catches undo running at a bad moment, or restoring a sample into a full matrix where it has no place.
TEST (LiveReview, UndoIsRefusedWhenItCannotApply)
{
    auto processor = makeReview (2, 2, 4);
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->liveReviewUndo.push_back ({ 7, std::make_unique<Processor::CapturedSample> (makeSample (0.1f, 7)) });
    }
    EXPECT_FALSE (processor->undoLiveReviewDelete());
    EXPECT_EQ (undoDepth (*processor), 5u);
    EXPECT_EQ (librarySize (*processor), 4u);

    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->liveReviewUndo.pop_back();
    }
    processor->listening = true;
    EXPECT_FALSE (processor->undoLiveReviewDelete());
    processor->listening = false;
    processor->capturing = true;
    EXPECT_FALSE (processor->undoLiveReviewDelete());
    processor->capturing = false;
    processor->review = false;
    EXPECT_FALSE (processor->undoLiveReviewDelete());
    EXPECT_EQ (undoDepth (*processor), 4u);
    EXPECT_EQ (librarySize (*processor), 4u);

    processor->review = true;
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->liveReviewUndo.clear();
    }
    EXPECT_FALSE (processor->undoLiveReviewDelete());
}

// Catches deletes outside the matrix, of empty cells, or while a take may be stored.
TEST (LiveReview, DeleteIsRefusedOutsideTheMatrixOrWhileRecording)
{
    auto processor = makeReview (2, 2, 3);
    const std::pair<int, int> refused[] { { 2, 0 }, { 0, 2 }, { -1, 0 }, { 0, -1 }, { 1, 1 } };
    for (const auto& [column, row] : refused)
        EXPECT_FALSE (processor->deleteLiveReviewCell (column, row)) << column << ", " << row;

    processor->listening = true;
    EXPECT_FALSE (processor->deleteLiveReviewCell (0, 0));
    processor->listening = false;
    processor->capturing = true;
    EXPECT_FALSE (processor->deleteLiveReviewCell (0, 0));
    processor->capturing = false;
    processor->review = false;
    EXPECT_FALSE (processor->deleteLiveReviewCell (0, 0));
    EXPECT_EQ (librarySize (*processor), 3u);
}

// Catches a delete that leaves a retake pending (the next take would replace the wrong sample).
TEST (LiveReview, DeleteClearsAPendingRetake)
{
    auto processor = makeReview (2, 2, 4);
    processor->retakeStart = 1;
    processor->retakeNext = 1;
    processor->retakeEnd = 2;
    processor->retakeSourceOrder = 1;
    ASSERT_TRUE (processor->deleteLiveReviewCell (0, 0));
    expectNoRetake (*processor);
}

// Catches wrong retake positions (capture order is column by column).
TEST (LiveReview, RetakePositionsFollowCaptureOrder)
{
    struct Case { int column; int row; bool toEnd; int start; int end; int cell; int captureNumber; };
    const Case cases[] {
        { 1, 0, true, 2, 4, 1, 2 },
        { 1, 0, false, 2, 3, 1, 2 },
        { 0, 1, true, 1, 4, 12, 1 },
        { 1, 1, false, 3, 4, 13, 3 },
    };
    for (const auto& c : cases)
    {
        auto processor = makeReview (2, 2, 4);
        const bool listening = processor->retakeLiveReviewCell (c.column, c.row, c.toEnd);
        EXPECT_EQ (listening, processor->listening.load());
        EXPECT_EQ (processor->retakeStart.load(), c.start);
        EXPECT_EQ (processor->retakeNext.load(), c.start);
        EXPECT_EQ (processor->retakeEnd.load(), c.end);
        EXPECT_EQ (processor->retakeCell.load(), c.cell);
        EXPECT_EQ (processor->retakeSourceOrder.load(), c.captureNumber);
    }
}

// Catches a retake of a cell that has nothing to replace, or outside the matrix or the review.
TEST (LiveReview, RetakeOfAnEmptyOrInvalidCellIsRefused)
{
    auto processor = makeReview (2, 2, 3);
    const std::pair<int, int> refused[] { { 1, 1 }, { 2, 0 }, { 0, 2 }, { -1, 0 }, { 0, -1 }, { 12, 0 } };
    for (const auto& [column, row] : refused)
    {
        EXPECT_FALSE (processor->retakeLiveReviewCell (column, row, true)) << column << ", " << row;
        expectNoRetake (*processor);
        EXPECT_FALSE (processor->listening.load());
    }
    processor->capturing = true;
    EXPECT_FALSE (processor->retakeLiveReviewCell (0, 0, false));
    processor->capturing = false;
    processor->review = false;
    EXPECT_FALSE (processor->retakeLiveReviewCell (0, 0, false));
    expectNoRetake (*processor);
}

// Catches a review accepted before the matrix is full, or an accept that keeps capture order.
TEST (LiveReview, AcceptNeedsAFullMatrixThenSortsByLevelAndResetsTheRange)
{
    auto processor = makeReview (2, 2, 3);
    EXPECT_FALSE (processor->acceptLiveReview());
    EXPECT_TRUE (processor->review.load());

    processor = makeReview (2, 2, 4);
    processor->setMatrixClamp (1, 2, 0, 1);
    processor->punchTargetsValid = true;
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->samples[2].assignedCell = 1;
    }
    const int generation = processor->sampleEditGeneration.load();

    ASSERT_TRUE (processor->acceptLiveReview());
    EXPECT_FALSE (processor->review.load());
    EXPECT_FALSE (processor->reviewOpened.load());
    EXPECT_FALSE (processor->stopped.load());
    EXPECT_TRUE (processor->preserveAssignments.load());
    EXPECT_TRUE (processor->modifiedSinceExport.load());
    EXPECT_GT (processor->sampleEditGeneration.load(), generation);
    EXPECT_EQ (undoDepth (*processor), 0u);
    expectNoRetake (*processor);
    // Quietest first, column by column: the last take (the quietest) now opens the matrix.
    EXPECT_EQ (captureNumberAt (*processor, 0, 0), 3);
    EXPECT_EQ (captureNumberAt (*processor, 0, 1), 2);
    EXPECT_EQ (captureNumberAt (*processor, 1, 0), 1);
    EXPECT_EQ (captureNumberAt (*processor, 1, 1), 0);
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        for (const auto& sample : processor->samples)
            EXPECT_EQ (sample.assignedCell, -1);
    }
    const auto clamp = processor->getMatrixClamp();
    EXPECT_EQ (clamp.velocityStart, 0);
    EXPECT_EQ (clamp.velocityEnd, 2);
    EXPECT_EQ (clamp.roundRobinStart, 0);
    EXPECT_EQ (clamp.roundRobinEnd, 2);
    EXPECT_FALSE (processor->punchTargetsValid.load());
}

// Catches an accept while a take may still arrive (listening, capturing or a retake pending).
TEST (LiveReview, AcceptIsRefusedWhileRecordingOrRetaking)
{
    auto processor = makeReview (2, 2, 4);
    processor->listening = true;
    EXPECT_FALSE (processor->acceptLiveReview());
    processor->listening = false;
    processor->capturing = true;
    EXPECT_FALSE (processor->acceptLiveReview());
    processor->capturing = false;
    processor->retakeNext = 2;
    EXPECT_FALSE (processor->acceptLiveReview());
    processor->retakeNext = -1;
    processor->review = false;
    EXPECT_FALSE (processor->acceptLiveReview());
    EXPECT_EQ (undoDepth (*processor), 4u);
}

// Catches a stop that does not finish at once when nothing is being recorded.
TEST (LiveReview, StopWhileIdleFinishesAtOnce)
{
    auto processor = makeReview (2, 2, 4);
    processor->retakeStart = 1;
    processor->retakeNext = 1;
    processor->retakeEnd = 4;
    processor->retakeSourceOrder = 1;
    processor->stopLiveReview();
    EXPECT_TRUE (processor->stopped.load());
    EXPECT_FALSE (processor->reviewStopRequested.load());
    EXPECT_FALSE (processor->pauseRequested.load());
    expectNoRetake (*processor);

    auto noReview = makeReview (2, 2, 4);
    noReview->review = false;
    noReview->stopLiveReview();
    EXPECT_FALSE (noReview->stopped.load());
    EXPECT_FALSE (noReview->reviewStopRequested.load());
}

// Catches a stop that cuts listening off mid-block instead of letting the audio thread finish it.
TEST (LiveReview, StopWhileListeningIsFinishedByTheAudioThread)
{
    auto processor = makeReview (2, 2, 4);
    processor->listening = true;
    processor->retakeNext = 2;
    processor->stopLiveReview();
    EXPECT_FALSE (processor->stopped.load());
    EXPECT_TRUE (processor->pauseRequested.load());
    EXPECT_TRUE (processor->reviewStopRequested.load());
    EXPECT_TRUE (processor->listening.load());

    auto block = makeBlock (*processor, 480);
    runBlock (*processor, block);
    EXPECT_FALSE (processor->listening.load());
    EXPECT_TRUE (processor->stopped.load());
    EXPECT_FALSE (processor->reviewStopRequested.load());
    expectNoRetake (*processor);
}

// Catches a stop that finishes while a hit is still being recorded.
TEST (LiveReview, StopWhileCapturingWaitsForTheHit)
{
    auto processor = makeReview (2, 2, 4);
    processor->capturing = true;
    processor->stopLiveReview();
    EXPECT_FALSE (processor->stopped.load());
    EXPECT_TRUE (processor->reviewStopRequested.load());
}

// Catches a stop requested during a take that never finishes, or finishes before the take is stored.
TEST (LiveReview, StopDuringACaptureFinishesWhenTheHitEnds)
{
    // Listening with a pending retake of cell (0, 0); a hit starts, the stop is requested while it
    // is recorded, and the stop completes only once the take has been stored.
    auto processor = makeReview (2, 2, 4);
    ASSERT_TRUE (processor->retakeLiveReviewCell (0, 0, false));
    for (int block = 0; block < 5; ++block)
    {
        auto silence = makeBlock (*processor, 480);
        runBlock (*processor, silence);
    }
    auto hit = makeBlock (*processor, 480);
    for (int i = 0; i < 240; ++i)
        hit.setSample (0, i, 0.6f * (i % 2 == 0 ? 1.0f : -1.0f));
    runBlock (*processor, hit);
    ASSERT_TRUE (processor->capturing.load());

    processor->stopLiveReview();
    EXPECT_FALSE (processor->stopped.load());
    for (int block = 0; block < 100; ++block)
    {
        auto silence = makeBlock (*processor, 480);
        runBlock (*processor, silence);
    }
    ASSERT_TRUE (processor->waitForCaptureFilings());
    EXPECT_FALSE (processor->capturing.load());
    EXPECT_FALSE (processor->listening.load());
    EXPECT_TRUE (processor->stopped.load());
    expectNoRetake (*processor);
}

// Catches a retake to the end that does not walk on through the positions, or keeps listening after.
TEST (LiveReview, RetakeToTheEndStopsListeningAfterTwoTakes)
{
    auto processor = makeReview (2, 2, 4);
    ASSERT_TRUE (processor->retakeLiveReviewCell (1, 0, true));
    EXPECT_TRUE (processor->listening.load());

    playHit (*processor);
    EXPECT_TRUE (processor->listening.load());
    EXPECT_EQ (processor->retakeNext.load(), 3);
    EXPECT_EQ (processor->retakeSourceOrder.load(), 3);

    playHit (*processor);
    EXPECT_FALSE (processor->listening.load());
    expectNoRetake (*processor);
    EXPECT_EQ (librarySize (*processor), 4u);
    // The takes kept the capture numbers (and cells) of the samples they replaced.
    EXPECT_EQ (captureNumberAt (*processor, 1, 0), 2);
    EXPECT_EQ (captureNumberAt (*processor, 1, 1), 3);
    EXPECT_EQ (undoDepth (*processor), 6u);
}

// Catches a retake that reports listening when it cannot record, or leaves positions behind that
// the next take would follow although listening never started for them.
TEST (LiveReview, ARetakeThatCannotListenReturnsFalse)
{
    auto unlearned = makeReview (2, 2, 4);
    unlearned->noiseFloorLearned[0] = false;
    EXPECT_FALSE (unlearned->retakeLiveReviewCell (1, 0, true));
    EXPECT_FALSE (unlearned->listening.load());
    expectNoRetake (*unlearned); // listening stopped for a cause it checks itself: positions cleared

    auto dynamicsPending = makeReview (2, 2, 4);
    dynamicsPending->dynamicsPending = true;
    EXPECT_FALSE (dynamicsPending->retakeLiveReviewCell (1, 0, true));
    EXPECT_FALSE (dynamicsPending->listening.load());
    EXPECT_EQ (dynamicsPending->retakeStart.load(), 2) << "refused before listening was touched: the positions stay";
    EXPECT_EQ (dynamicsPending->retakeSourceOrder.load(), 2);
    ASSERT_TRUE (dynamicsPending->deleteLiveReviewCell (0, 0));
    expectNoRetake (*dynamicsPending);
}

// Catches listening on a preserved matrix that moves its samples, files new takes elsewhere than
// the empty cells in capture order, or cannot undo them.
TEST (LiveReview, ListeningOnAPreservedMatrixOpensAReviewThatKeepsEveryCell)
{
    auto processor = makePreparedProcessor (2, 2, 48000.0, 480);
    processor->noiseFloorLearned[0] = true;
    processor->setMatrixDimensions (2, 1);
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->samples.push_back (makeSample (0.9f, 0));
        processor->samples.push_back (makeSample (0.3f, 1));
        processor->nextSourceOrder = 2;
        processor->liveReviewUndo.push_back ({ 7, nullptr });
        processor->rebuildMatrixLocked();
    }
    ASSERT_EQ (captureNumberAt (*processor, 0, 0), 1) << "sorted by level outside a review";
    ASSERT_TRUE (processor->resizeMatrixPreservingSamples (2, 2));
    ASSERT_TRUE (processor->preserveAssignments.load());

    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());
    EXPECT_TRUE (processor->review.load());
    EXPECT_TRUE (processor->reviewOpened.load());
    EXPECT_EQ (undoDepth (*processor), 0u) << "a review opened on a kept matrix starts a fresh undo history";
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        EXPECT_EQ (processor->samples[0].assignedCell, 1);
        EXPECT_EQ (processor->samples[1].assignedCell, 0);
    }
    auto stats = processor->getCaptureStats();
    EXPECT_EQ (stats.nextColumn, 0);
    EXPECT_EQ (stats.nextRow, 1);

    playHit (*processor);
    EXPECT_EQ (captureNumberAt (*processor, 0, 1), 2);
    EXPECT_EQ (captureNumberAt (*processor, 0, 0), 1);
    EXPECT_EQ (captureNumberAt (*processor, 1, 0), 0);
    EXPECT_TRUE (processor->listening.load());

    playHit (*processor);
    EXPECT_EQ (captureNumberAt (*processor, 1, 1), 3);
    EXPECT_FALSE (processor->listening.load()) << "the matrix is complete";
    EXPECT_TRUE (processor->matrixComplete.load());

    ASSERT_TRUE (processor->undoLiveReviewDelete());
    EXPECT_EQ (captureNumberAt (*processor, 1, 1), -1) << "undo removes the last take";
    EXPECT_EQ (captureNumberAt (*processor, 0, 1), 2);
    EXPECT_EQ (captureNumberAt (*processor, 1, 0), 0);
    EXPECT_FALSE (processor->matrixComplete.load());
}
