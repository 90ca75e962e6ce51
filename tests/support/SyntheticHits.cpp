/*
 * Adds repeatable noise to what a buffer already holds, as decaying hits or at a constant level.
 * Both noise functions start a fresh sign sequence from their seed, so equal arguments add equal
 * samples.
 */
#include "support/SyntheticHits.h"

#include <cmath>

namespace zorvi::testing
{
namespace
{
/** A small linear congruential generator: the same sequence on every machine. */
struct SignSource
{
    explicit SignSource (juce::uint32 seed) : state (seed * 2654435761u + 1u) {}
    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 31) != 0 ? 1.0f : -1.0f;
    }
    float nextUniform() noexcept
    {
        // Bits 8 to 23 give a factor from 0.5 to 1.0, so scaling never lifts a sample above its
        // envelope.
        state = state * 1664525u + 1013904223u;
        return 0.5f + 0.5f * (float) ((state >> 8) & 0xffff) / 65535.0f;
    }
    juce::uint32 state;
};
} // namespace

void addDecayingNoiseHits (juce::AudioBuffer<float>& buffer, int channel, double sampleRate,
                           const std::vector<SyntheticHit>& hits, juce::uint32 seed)
{
    SignSource source (seed);
    auto* data = buffer.getWritePointer (channel);
    const int frames = buffer.getNumSamples();
    for (const auto& hit : hits)
    {
        // 40 ms at 48000 Hz gives 1920 frames.
        const double samplesPerTimeConstant = hit.decayMs * sampleRate / 1000.0;
        // Long enough to decay 140 dB below the peak.
        const int length = (int) std::ceil (samplesPerTimeConstant * 16.2);
        for (int i = 0; i < length && hit.startFrame + i < frames; ++i)
        {
            const float envelope = hit.peakLevel * (float) std::exp (-(double) i / samplesPerTimeConstant);
            // The first sample stays unscaled to keep the peak exact. Later ones draw twice from
            // one state, so an extra draw would change all the noise after it.
            const float magnitude = i == 0 ? envelope : envelope * source.nextUniform();
            data[hit.startFrame + i] += source.next() * magnitude;
        }
    }
}

void addSteadyNoise (juce::AudioBuffer<float>& buffer, int channel, float rms, juce::uint32 seed)
{
    SignSource source (seed);
    auto* data = buffer.getWritePointer (channel);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        data[i] += source.next() * rms;
}

juce::AudioBuffer<float> makeSilence (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    // A new buffer's samples are undefined until cleared.
    buffer.clear();
    return buffer;
}

int framesFor (double milliseconds, double sampleRate)
{
    // 2.5 ms at 44100 Hz is 110.25, so 110 frames.
    return (int) std::lround (milliseconds * sampleRate / 1000.0);
}
} // namespace zorvi::testing
