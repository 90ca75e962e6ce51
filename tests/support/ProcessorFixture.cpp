/*
 * Builds processors in set states for tests, makes the audio and state data they are given, and
 * runs blocks through them. The listening processor starts from the prepared one and adds its
 * slot, floor and matrix settings before it turns listening on. Both runBlock forms finish with
 * the capture workers' turn, so a caller can play blocks back to back.
 */
#include "support/ProcessorFixture.h"
#include "support/ProcessorDriver.h"

// The plug-in's factory function, which every wrapper calls (ProcessorState.cpp).
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace zorvi::test
{
std::unique_ptr<ZorviQuendalAudioProcessor> makePreparedProcessor (int numInputs, int numOutputs, double sampleRate, int blockSize)
{
    auto processor = std::make_unique<ZorviQuendalAudioProcessor>();
    processor->setPlayConfigDetails (numInputs, numOutputs, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->resetToDefaultPresetState();
    juce::BigInteger active;
    // Sets bits 0 to numInputs - 1: two inputs give channels 0 and 1, and no inputs leave the map
    // empty.
    active.setRange (0, numInputs, true);
    processor->setStandaloneInputChannelMap (active);

    // The device would now be running: one silent block applies the resets the start-up posted.
    juce::AudioBuffer<float> silence (juce::jmax (1, numInputs, numOutputs), blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    processor->processBlock (silence, midi);
    return processor;
}

std::unique_ptr<ZorviQuendalAudioProcessor> makeListeningProcessor (double sampleRate, int blockSize)
{
    auto processor = makePreparedProcessor (2, 2, sampleRate, blockSize);
    processor->captureSlots[0].enabled = true;
    processor->setCaptureSlotInput (0, 0, false);
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    processor->setMatrixDimensions (4, 4);
    processor->setListening (true);
    return processor;
}

std::unique_ptr<ZorviQuendalAudioProcessor> makeBareProcessor (juce::AudioProcessor::WrapperType wrapperType)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapperType);
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    // The type set above stays in force until it is changed, so it is put back; otherwise a
    // processor constructed directly afterwards would take it on too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // The cast is not checked at run time and relies on the factory making this class. release()
    // passes the ownership on, so the processor is deleted once.
    return std::unique_ptr<ZorviQuendalAudioProcessor> (static_cast<ZorviQuendalAudioProcessor*> (created.release()));
}

juce::MemoryBlock makeStateBlock (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) 0x21324356);
    // The length leaves out the closing NUL: for the text abc it is 3, and the whole block is 4 +
    // 4 + 3 + 1 = 12 bytes.
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    // Trims the block to the bytes written. The stream may have grown it beyond them, and it is
    // still alive when the block is returned.
    out.flush();
    return block;
}

juce::String makeDeeplyNestedStateText (int levels)
{
    juce::String text ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"3\"><SLOTS>");
    // All opening tags come before all closing ones, so the text stays well formed at 7 characters
    // a level.
    text << juce::String::repeatedString ("<a>", levels) << juce::String::repeatedString ("</a>", levels)
         << "</SLOTS></ZORVI_QUENDAL_STATE>";
    return text;
}

juce::AudioBuffer<float> makeBlock (const ZorviQuendalAudioProcessor& processor, int numSamples)
{
    // processBlock works in place, so the buffer must hold the larger bus: 2 inputs and 8 outputs
    // need 8 channels.
    juce::AudioBuffer<float> buffer (juce::jmax (1, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), numSamples);
    buffer.clear();
    return buffer;
}

void letTheCaptureWorkersRun (ZorviQuendalAudioProcessor& processor)
{
    processor.waitForCaptureHandOver();
}

void runBlock (ZorviQuendalAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    letTheCaptureWorkersRun (processor);
}

void runBlock (ZorviQuendalAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processor.processBlock (buffer, midi);
    letTheCaptureWorkersRun (processor);
}
// Slot 0 takes the only channel and the other slots' ends and fades stay zero. The length must be
// at least 1, because frame 0 is written.
bool fileTake (ZorviQuendalAudioProcessor& processor, float level, int length, double sampleRate)
{
    ZorviQuendalAudioProcessor::CaptureRouting routing;
    routing.channelStart[0] = 0;
    routing.channelCount[0] = 1;
    routing.totalChannels = 1;
    juce::AudioBuffer<float> audio (1, length);
    audio.clear();
    audio.setSample (0, 0, level);
    std::array<int, ZorviQuendalAudioProcessor::numCaptureSlots> ends {}, fades {};
    ends[0] = length;
    fades[0] = 1;
    return processor.appendCapturedSample (std::move (audio), level, level, sampleRate, routing, 0, ends, ends, fades,
                                           processor.getProcessingSettings (false), nullptr, 0, 0);
}
} // namespace zorvi::test
