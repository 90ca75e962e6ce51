#pragma once

#include "engine/PluginProcessor.h"

namespace zorvi::testing
{
/** Drives a processor the way the audio device does: a chosen number of device inputs, a fixed
    block size, and a long multichannel input fed block by block through processBlock. */
class ProcessorDriver
{
public:
    ProcessorDriver (ZorviQuendalAudioProcessor& processor, int numInputs, double sampleRate = 48000.0, int blockSize = 128);

    /** Feeds `input` (one channel per device input) through processBlock, block by block. */
    void feed (const juce::AudioBuffer<float>& input);
    /** Feeds the given number of silent frames. */
    void feedSilence (int frames);

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumInputs() const noexcept { return numInputs; }

    /** Gives every enabled slot with an input a learned floor, so detection may run. */
    static void markFloorsLearned (ZorviQuendalAudioProcessor& processor, float floorDb = -80.0f);

private:
    ZorviQuendalAudioProcessor& processor;
    int numInputs;
    double sampleRate;
    int blockSize;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};
} // namespace zorvi::testing
