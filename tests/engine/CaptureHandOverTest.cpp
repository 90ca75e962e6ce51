// The hand-over of finished takes off the audio thread: what an abandoned take leaves in the
// capture buffer is never cleared on the audio thread and never reaches the next take; a take whose
// copy finds no memory is lost and counted, never the program; the queue of takes waiting to be
// filed is bounded by the memory available; a take whose cell is looked for later keeps the rules
// it was played under; the workers' thread names are the system's whole names.

#include "support/AllocationCounter.h"
#include "support/ProcessorDriver.h"
#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::testing::framesFor;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

/** A processor on two inputs, floors learned, a 12 x 12 matrix, listening. */
std::unique_ptr<Processor> makeListeningProcessor()
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, blockSize);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    processor->setMatrixDimensions (12, 12);
    processor->setListening (true);
    return processor;
}

/** Plays the input through processBlock block by block, as fast as the processor runs (nothing
    waits for the workers, which the caller may hold). */
void play (Processor& processor, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int count = juce::jmin (blockSize, input.getNumSamples() - start);
        block.setSize (2, count, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, count);
        processor.processBlock (block, midi);
    }
}

/** `count` hits of the given level on input 0, 600 ms apart from 100 ms in, then 800 ms quiet. */
juce::AudioBuffer<float> makeHits (int count, float level, juce::uint32 seed = 1)
{
    auto input = zorvi::testing::makeSilence (2, framesFor (100.0 + 600.0 * count + 800.0, rate));
    std::vector<zorvi::testing::SyntheticHit> hits;
    for (int i = 0; i < count; ++i)
        hits.push_back ({ framesFor (100.0 + 600.0 * i, rate), level, 3.0 });
    zorvi::testing::addDecayingNoiseHits (input, 0, rate, hits, seed);
    return input;
}

/** The largest magnitude of a buffer's channels. */
float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return peak;
}
} // namespace

// Catches the audio thread clearing a long take's buffer itself (a STOP while both spare buffers
// are out cleared 19 MB in one block, 3-14 ms at a 2.7 ms period), and frames of an abandoned take
// reaching the next take once nothing clears them there.
TEST (CaptureHandOver, AnAbandonedTakesFramesAreLeftToTheWorkerAndNeverReachTheNextTake)
{
    auto processor = makeListeningProcessor();
    const int longTakeFrames = framesFor (1500.0, rate);
    {
        // The hand-over worker stops at its first take: two takes take both spare buffers.
        const std::lock_guard<std::mutex> heldWorker (processor->captureQueueMutex);
        play (*processor, makeHits (2, 0.5f));
        ASSERT_EQ (processor->lostCaptures.load(), 0);

        // A long loud take, stopped in the middle (what STOP posts to the audio thread).
        auto loud = zorvi::testing::makeSilence (2, longTakeFrames);
        zorvi::testing::addSteadyNoise (loud, 0, 0.9f, 5);
        play (*processor, loud);
        ASSERT_TRUE (processor->capturing.load()) << "the long take should still run";
        processor->requestDetectorReset();
        play (*processor, zorvi::testing::makeSilence (2, blockSize));
        EXPECT_FALSE (processor->capturing.load());
        EXPECT_GE (processor->getCaptureBufferDirtyFrames(), longTakeFrames - framesFor (100.0, rate))
            << "the audio thread cleared the abandoned take's frames itself";
    }
    ASSERT_TRUE (processor->waitForCaptureFilings());
    ASSERT_EQ (processor->getCaptureStats().sampleCount, 2);

    // The next take, quiet, into the buffer the loud one left: it holds only its own frames.
    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());
    play (*processor, makeHits (1, 0.2f, 9));
    ASSERT_TRUE (processor->waitForCaptureFilings());
    const std::lock_guard<std::mutex> lock (processor->samplesMutex);
    ASSERT_EQ (processor->samples.size(), 3u);
    const auto& take = processor->samples.back();
    EXPECT_GT (take.raw.getNumSamples(), framesFor (100.0, rate));
    EXPECT_LT (peakOf (take.raw), 0.3f) << "the abandoned take's frames reached the next take";
    EXPECT_NEAR (take.peak, 0.2f, 0.02f);
}

// Catches a hand-over worker that ends the program when a take's copy finds no memory (the
// allocation threw in the thread's run with no catch), or loses the take without counting it, or
// leaves the hand-over stuck so that the next take is lost too.
TEST (CaptureHandOver, ATakeWhoseCopyFindsNoMemoryIsLostAndCountedAndTheNextIsFiled)
{
    if (! zorvi::test::ScopedFailedAllocation::isAvailable())
        GTEST_SKIP() << "allocations cannot be made to fail in this build (a sanitizer owns malloc)";

    // The size of the take's copy: the same hit played once and filed.
    auto processor = makeListeningProcessor();
    const auto hit = makeHits (1, 0.5f, 3);
    play (*processor, hit);
    ASSERT_TRUE (processor->waitForCaptureFilings());
    int channels = 0, frames = 0;
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        ASSERT_EQ (processor->samples.size(), 1u);
        channels = processor->samples[0].raw.getNumChannels();
        frames = processor->samples[0].raw.getNumSamples();
    }
    // What a juce::AudioBuffer of that size asks malloc for.
    const auto perChannel = ((std::size_t) frames + 3) & ~(std::size_t) 3;
    const auto channelList = (((std::size_t) channels + 1) * sizeof (float*) + 15) & ~(std::size_t) 15;
    const auto bytes = (std::size_t) channels * perChannel * sizeof (float) + channelList + 32;

    processor->clearSamples();
    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());
    {
        const zorvi::test::ScopedFailedAllocation noMemory (bytes);
        play (*processor, hit);
        ASSERT_TRUE (processor->waitForCaptureFilings());
        ASSERT_TRUE (noMemory.wasMade()) << "the copy was not made with the size expected (" << bytes << " bytes)";
    }
    EXPECT_EQ (processor->lostCaptures.load(), 1);
    EXPECT_EQ (processor->droppedCaptures.load(), 1);
    EXPECT_EQ (processor->getCaptureStats().sampleCount, 0);

    // The player plays it again: filed.
    play (*processor, makeHits (1, 0.4f, 4));
    ASSERT_TRUE (processor->waitForCaptureFilings());
    EXPECT_EQ (processor->getCaptureStats().sampleCount, 1);
    EXPECT_EQ (processor->lostCaptures.load(), 1);
}

// Catches a queue bounded by a count of takes whatever their size (32 five-second takes are 614 MB
// at 48 kHz, 2.4 GB at 192 kHz while the library is held), or one that refuses the first take.
TEST (CaptureHandOver, TheQueueHoldsAQuarterOfTheMemoryAvailableAndAlwaysOneTake)
{
    constexpr std::size_t megabyte = 1 << 20;
    struct Case
    {
        std::size_t queued, take, available;
        bool room;
    };
    const Case cases[] = {
        { 0, 500 * megabyte, 0, true },                       // the first take always goes in
        { 20 * megabyte, 20 * megabyte, 140 * megabyte, true }, // 40 of 160
        { 20 * megabyte, 21 * megabyte, 140 * megabyte, false },
        { 600 * megabyte, 20 * megabyte, 4000 * megabyte, true },
        { 20 * megabyte, 20 * megabyte, 0, false },            // nothing available: one take only
    };
    for (const auto& c : cases)
        EXPECT_EQ (Processor::isRoomInCaptureQueue (c.queued, c.take, c.available), c.room)
            << c.queued / megabyte << " MB queued, a take of " << c.take / megabyte << " MB, " << c.available / megabyte << " MB available";

    EXPECT_GT (Processor::readSystemAvailableMemoryBytes(), (std::size_t) 0) << "the system's available memory was not read";
}

// Catches a take lost without a count when the queue is full for want of memory: with the library
// held and no memory to spare, every hit is either filed once the library is let go or counted
// lost, and the takes filed keep their order.
TEST (CaptureHandOver, WithNoMemoryToSpareEveryTakeIsFiledOrCountedLost)
{
    auto processor = makeListeningProcessor();
    processor->readAvailableMemoryBytes = +[]() noexcept -> std::size_t { return 0; };
    constexpr int hits = 8;
    {
        const std::lock_guard<std::mutex> heldLibrary (processor->samplesMutex);
        play (*processor, makeHits (hits, 0.5f));
    }
    ASSERT_TRUE (processor->waitForCaptureFilings());
    const auto stats = processor->getCaptureStats();
    EXPECT_GT (processor->lostCaptures.load(), 0) << "the queue took more than the memory allows";
    EXPECT_EQ (stats.sampleCount + processor->lostCaptures.load(), hits);
    const std::lock_guard<std::mutex> lock (processor->samplesMutex);
    for (size_t i = 1; i < processor->samples.size(); ++i)
        EXPECT_LT (processor->samples[i - 1].sourceOrder, processor->samples[i].sourceOrder);
}

// Catches a take whose cell is looked for later (the library was busy when it began) given the
// cell the state names when it is filed: the retake range moved on in between, and the take went
// to the range's cell instead of the first empty cell it was played for.
TEST (CaptureHandOver, ATakeWhoseCellIsChosenLaterKeepsTheRulesItWasPlayedUnder)
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, rate, blockSize);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    processor->setMatrixDimensions (2, 2);
    processor->setListening (true); // an empty library: a live review opens
    ASSERT_TRUE (processor->review.load());
    // One take at a time, each filed before the next: played faster than real time, four takes
    // in a row can outrun the hand-over, which then rightly counts one lost.
    for (juce::uint32 take = 1; take <= 4; ++take)
    {
        play (*processor, makeHits (1, 0.5f, take));
        ASSERT_TRUE (processor->waitForCaptureFilings());
    }
    processor->setListening (false);
    ASSERT_EQ (processor->getCaptureStats().sampleCount, 4) << "lost " << processor->lostCaptures.load();
    ASSERT_TRUE (processor->acceptLiveReview());
    ASSERT_TRUE (processor->resizeMatrixPreservingSamples (3, 2));
    ASSERT_TRUE (processor->preserveAssignments.load());
    processor->setListening (true); // the library holds takes: a live review of it opens
    ASSERT_TRUE (processor->review.load());
    processor->setListening (false);
    ASSERT_TRUE (processor->deleteLiveReviewCell (0, 0)); // the first empty cell, before the cells in order
    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());
    {
        const std::lock_guard<std::mutex> heldLibrary (processor->samplesMutex);
        play (*processor, makeHits (1, 0.6f));
        // Before the take is filed, the state names another cell for the next take.
        processor->retakeCell = 2 + 1 * Processor::maxMatrixSize;
        processor->retakeNext = 5;
    }
    ASSERT_TRUE (processor->waitForCaptureFilings());
    const std::lock_guard<std::mutex> lock (processor->samplesMutex);
    ASSERT_EQ (processor->samples.size(), 4u);
    EXPECT_EQ (processor->samples.back().assignedCell, 0) << "the take did not go to the first empty cell it was played for";
}

// Catches a worker thread whose name the system cuts (more than 15 characters): it then shows as
// the program's own name in the system's tools.
TEST (CaptureHandOver, TheWorkersThreadNamesAreWhole)
{
    auto processor = makeListeningProcessor();
    const auto threadNames = [] {
        std::vector<std::string> names;
        if (DIR* tasks = ::opendir ("/proc/self/task"))
        {
            while (const auto* entry = ::readdir (tasks))
            {
                std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                if (std::getline (comm, name))
                    names.push_back (name);
            }
            ::closedir (tasks);
        }
        return names;
    };
    const auto named = [&threadNames] (const std::string& name) {
        const auto names = threadNames();
        return std::find (names.begin(), names.end(), name) != names.end();
    };
    for (const std::string expected : { "Take hand-over", "Take filing" })
    {
        EXPECT_LE (expected.size(), 15u);
        // A thread names itself as it starts.
        EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return named (expected); }, 10000)) << expected << " is not among the threads";
    }
}
