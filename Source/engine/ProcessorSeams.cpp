// SEAM (hosted instrument): the processor operations the main window calls before the instrument
// engine (state, scan, cancel) exists. Each gives the empty answer; the engine replaces them.

#include "engine/PluginProcessor.h"

ZorviQuendalAudioProcessor::VirtualInstrumentState ZorviQuendalAudioProcessor::getVirtualInstrumentState() const
{
    return {}; // idle: no scan, no sampling
}

void ZorviQuendalAudioProcessor::scanVirtualInstrumentsAsync (std::function<void (bool, const juce::String&)>)
{
}

void ZorviQuendalAudioProcessor::cancelVirtualInstrumentSampling()
{
}
