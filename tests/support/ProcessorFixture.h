#pragma once

#include "engine/PluginProcessor.h"

#include <memory>

namespace zorvi::test
{
/** A processor as the shell leaves it after start-up: constructed, prepared for a device with the
    given inputs and outputs, reset to the factory state and given the input map of a device whose
    first numInputs inputs are open. No device and no window exist; tests drive processBlock. */
std::unique_ptr<ZorviQuendalAudioProcessor> makePreparedProcessor (int numInputs = 2, int numOutputs = 2,
                                                                   double sampleRate = 48000.0, int blockSize = 512);

/** Runs one block through processBlock; the buffer's first numInputs channels carry the input. */
void runBlock (ZorviQuendalAudioProcessor& processor, juce::AudioBuffer<float>& buffer);
void runBlock (ZorviQuendalAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

/** A silent buffer with as many channels as the processor's larger bus and numSamples frames. */
juce::AudioBuffer<float> makeBlock (const ZorviQuendalAudioProcessor& processor, int numSamples);

/** Files a one-slot mono take of `length` frames whose first frame is `level` (the rest silent)
    through appendCapturedSample, as the capture path files a finished take, with the pending
    settings. The result is appendCapturedSample's. */
bool fileTake (ZorviQuendalAudioProcessor& processor, float level, int length, double sampleRate);
} // namespace zorvi::test
