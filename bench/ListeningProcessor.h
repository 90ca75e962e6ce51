#pragma once

// A processor as the audio-callback benchmarks measure it: ten mono slots routed to the first ten
// device inputs with learned floors, the live monitor on, listening.

#include "engine/PluginProcessor.h"

#include <memory>

namespace zorvi::bench
{
inline std::unique_ptr<ZorviQuendalAudioProcessor> makeListeningProcessor (double sampleRate, int blockSize)
{
    auto p = std::make_unique<ZorviQuendalAudioProcessor>();
    p->setPlayConfigDetails (10, 2, sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    p->resetToDefaultPresetState();
    juce::BigInteger inputs;
    inputs.setRange (0, 10, true);
    p->setStandaloneInputChannelMap (inputs);
    for (int s = 0; s < 10; ++s)
    {
        p->captureSlots[(size_t) s].enabled = true;
        p->setCaptureSlotInput (s, s, false);
        p->noiseFloorDb[(size_t) s] = -70.0f;
        p->noiseFloorLearned[(size_t) s] = true;
    }
    p->liveMonitorEnabled = true;
    p->listening = true;
    return p;
}
} // namespace zorvi::bench
