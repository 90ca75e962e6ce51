/*
 * Cuts a long input into blocks no longer than the fixed size, runs each through processBlock and
 * gives the capture workers their turn before the next one. The constructor prepares the processor
 * for the chosen inputs and two outputs, so feeding can start at once.
 */
#include "support/ProcessorDriver.h"

#include "support/ProcessorFixture.h"

namespace zorvi::testing
{
ProcessorDriver::ProcessorDriver (ZorviQuendalAudioProcessor& p, int inputs, double rate, int size)
    : processor (p), numInputs (inputs), sampleRate (rate), blockSize (size)
{
    processor.setPlayConfigDetails (numInputs, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    block.setSize (juce::jmax (numInputs, 2), blockSize);
}

void ProcessorDriver::feed (const juce::AudioBuffer<float>& input)
{
    const int frames = input.getNumSamples();
    for (int start = 0; start < frames; start += blockSize)
    {
        const int count = juce::jmin (blockSize, frames - start);
        // The last block may be short: 300 frames at a block size of 128 run as 128, 128 and 44.
        // At least two channels are kept because processBlock writes its stereo output into this
        // same buffer.
        block.setSize (juce::jmax (numInputs, 2), count, false, false, true);
        block.clear();
        for (int c = 0; c < juce::jmin (numInputs, input.getNumChannels()); ++c)
            block.copyFrom (c, 0, input, c, start, count);
        processor.processBlock (block, midi);
        zorvi::test::letTheCaptureWorkersRun (processor);
    }
}

void ProcessorDriver::feedSilence (int frames)
{
    juce::AudioBuffer<float> silence (juce::jmax (1, numInputs), frames);
    silence.clear();
    feed (silence);
}

// Marks all slots, whether enabled or not.
void ProcessorDriver::markFloorsLearned (ZorviQuendalAudioProcessor& processor, float floorDb)
{
    for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
    {
        processor.noiseFloorDb[(size_t) s] = floorDb;
        processor.noiseFloorLearned[(size_t) s] = true;
    }
}
} // namespace zorvi::testing
