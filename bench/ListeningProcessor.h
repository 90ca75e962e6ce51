#pragma once

// A processor as the audio-callback benchmarks measure it: ten mono slots routed to the first ten
// device inputs with learned floors, the live monitor on, listening.

#include "engine/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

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

// Listening as the window starts it in a new session: a live review opens with it, and the window
// shows STOP and PAUSE where LISTEN's face stood (the face, with its pulsing bars, is not shown).
inline void openLiveReviewAsListeningDoes (ZorviQuendalAudioProcessor& p)
{
    p.review = true;
    p.reviewOpened = true;
}

// The input a listening window is shown with: each slot's noise, whose level rises and falls
// between -54 and -36 dBFS over two seconds, each slot at its own phase, all below -30 dB floors, so
// the meters and the live waveform move and nothing is captured. The noise is made once; each block
// only scales it, so that making a block costs about what a device's callback costs beside the
// processor.
class ListeningInput
{
public:
    explicit ListeningInput (double sampleRate) : rate (sampleRate)
    {
        std::minstd_rand random (52);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        for (auto& value : noise)
            value = uniform (random);
    }

    // The next block of every slot's input, one slot a channel, `frame` counting on.
    void fill (juce::AudioBuffer<float>& block)
    {
        const int length = block.getNumSamples();
        const double t = (double) frame / rate;
        for (int slot = 0; slot < ZorviQuendalAudioProcessor::numCaptureSlots && slot < block.getNumChannels(); ++slot)
        {
            const double db = -45.0 + 9.0 * std::sin (juce::MathConstants<double>::twoPi * (t / 2.0 + 0.1 * slot));
            const auto gain = (float) std::pow (10.0, db / 20.0);
            auto* out = block.getWritePointer (slot);
            const auto start = (size_t) ((frame + 4099 * slot) & (noiseLength - 1));
            for (int i = 0; i < length; ++i)
                out[i] = gain * noise[(start + (size_t) i) & (noiseLength - 1)];
        }
        frame += length;
    }

private:
    static constexpr size_t noiseLength = 1 << 16;
    double rate;
    std::int64_t frame = 0;
    std::vector<float> noise = std::vector<float> (noiseLength);
};
} // namespace zorvi::bench
