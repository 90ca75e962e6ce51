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

/** A prepared processor (makePreparedProcessor) recording one slot from the first input into a
    4 x 4 matrix, its floors learned and listening: the next hit played into the first input is a
    take. */
std::unique_ptr<ZorviQuendalAudioProcessor> makeListeningProcessor (double sampleRate, int blockSize);

/** A processor created as a plug-in host's wrapper creates it (the wrapper type set for the
    construction, then the plug-in's factory function), and nothing else: not prepared, no factory
    reset or input map from the fixture. */
std::unique_ptr<ZorviQuendalAudioProcessor> makeBareProcessor (juce::AudioProcessor::WrapperType wrapperType = juce::AudioProcessor::wrapperType_VST3);

/** A block in the plug-in state's binary XML form (magic, length, UTF-8 text, NUL) around the
    given text, written by hand so that it can hold what the processor would never write. */
juce::MemoryBlock makeStateBlock (const juce::String& text);

/** State text setting three columns, with an element nested `levels` deep inside its SLOTS: the
    hostile state of a session file (30,000 levels make about 210 KB). */
juce::String makeDeeplyNestedStateText (int levels);

/** What a device leaves the capture workers between two blocks: a take handed over in the block
    before is taken off the hand-over before the next block runs. Tests run blocks far faster than
    a device does; without this a test that plays many hits in a row would see takes lost for want
    of a free place in the hand-over, which on a device takes a worker held off for whole takes.
    The drivers below call it after every block. */
void letTheCaptureWorkersRun (ZorviQuendalAudioProcessor& processor);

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
