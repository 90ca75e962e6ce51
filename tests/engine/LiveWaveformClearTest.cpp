#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using zorvi::test::makeBlock;
using zorvi::test::makePreparedProcessor;
using zorvi::test::runBlock;

namespace
{
// Fills the live waveform ring with input peaks of 0.5.
void fillWaveformRing (ZorviQuendalAudioProcessor& processor)
{
    auto loud = makeBlock (processor, 512);
    juce::FloatVectorOperations::fill (loud.getWritePointer (0), 0.5f, loud.getNumSamples());
    const int blocks = ZorviQuendalAudioProcessor::waveformRingSize * processor.getWaveformStepSamples() / 512 + 2;
    for (int i = 0; i < blocks; ++i)
    {
        auto block = loud;
        runBlock (processor, block);
    }
}

bool isEmpty (const ZorviQuendalAudioProcessor::WaveformDisplaySnapshot& waveform)
{
    for (auto point : waveform.points)
        if (point != 0.0f)
            return false;
    return true;
}
} // namespace

// Catches a clear that the message thread does on the ring while the audio thread writes it (or
// that never reaches the ring): with callbacks running, the history is empty within two blocks.
TEST (LiveWaveformHistory, ClearWhileCallbacksRun)
{
    auto processor = makePreparedProcessor (2, 2, 48000.0, 512);
    fillWaveformRing (*processor);
    ASSERT_FALSE (isEmpty (processor->getWaveformDisplaySnapshot()));

    // The audio thread runs freely, but never past blockLimit: however this thread is scheduled, at
    // most a handful of silent blocks follow the clear, far too few to refill the ring with zeros
    // and hide a clear that never reached it.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, blockLimit { std::numeric_limits<int>::max() };
    std::thread audio ([&]
    {
        auto silence = makeBlock (*processor, 512);
        while (running.load())
        {
            if (blocks.load() >= blockLimit.load())
            {
                std::this_thread::yield();
                continue;
            }
            auto block = silence;
            runBlock (*processor, block);
            ++blocks;
        }
    });

    while (blocks.load() < 2)
        std::this_thread::yield();
    blockLimit = blocks.load() + 4;
    processor->clearLiveWaveformHistory();
    // Two blocks that begin after the request: the clear must have landed by their end.
    blockLimit = blockLimit.load() + 2;
    while (blocks.load() < blockLimit.load())
        std::this_thread::yield();
    running = false;
    audio.join();

    // Silent blocks since the clear add at most a few zero points; none of the old peaks is left.
    const auto waveform = processor->getWaveformDisplaySnapshot();
    EXPECT_TRUE (isEmpty (waveform));
    EXPECT_LT (waveform.count, ZorviQuendalAudioProcessor::waveformRingSize);
    EXPECT_FALSE (waveform.fromPreview);
}

// Catches a clear that waits for a callback that will never come.
TEST (LiveWaveformHistory, ClearAtOnceWithoutCallbacks)
{
    auto processor = makePreparedProcessor (2, 2, 48000.0, 512);
    fillWaveformRing (*processor);
    processor->releaseResources();
    processor->clearLiveWaveformHistory();
    const auto waveform = processor->getWaveformDisplaySnapshot();
    EXPECT_TRUE (isEmpty (waveform));
    EXPECT_EQ (waveform.lastIndex, -1);
    EXPECT_EQ (waveform.count, 0);
}
