#pragma once

#include <JuceHeader.h>

#include <vector>

namespace zorvi::testing
{
/** One synthetic drum hit: noise with random signs whose envelope starts at `peakLevel` and
    decays exponentially with the time constant `decayMs`. The first sample of the hit has the
    full peak, so the hit's peak is known exactly. */
struct SyntheticHit
{
    int startFrame = 0;
    float peakLevel = 0.5f;
    double decayMs = 40.0;
};

/** Adds decaying-noise hits to one channel. Deterministic for a given seed. */
void addDecayingNoiseHits (juce::AudioBuffer<float>& buffer, int channel, double sampleRate,
                           const std::vector<SyntheticHit>& hits, juce::uint32 seed = 1);

/** Adds steady noise whose every sample has magnitude `rms` with a random sign, so every window
    of it has exactly that RMS. */
void addSteadyNoise (juce::AudioBuffer<float>& buffer, int channel, float rms, juce::uint32 seed = 7);

/** A silent buffer of the given size, ready for hits. */
juce::AudioBuffer<float> makeSilence (int channels, int frames);

/** Frames per millisecond duration, rounded. */
int framesFor (double milliseconds, double sampleRate);
} // namespace zorvi::testing
