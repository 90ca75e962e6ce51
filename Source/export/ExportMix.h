#pragma once

#include <JuceHeader.h>

#include <array>

/** The export's snapshot of one cell, the cell's MIX and the clipping protection shared by every
    MIX of one export. Pure computation on the export job's thread; no locks, allocates only results
    (allocation failure throws std::bad_alloc). */
namespace zorvi::audio
{
/** One filled cell as the export copied it under the samples mutex. */
template <int N>
struct ExportItem
{
    /** The cell's processed audio, every slot's channels side by side, Dynamics gain applied. */
    juce::AudioBuffer<float> audio;
    std::array<int, N> channelStart {};
    /** 0 or less: the slot was not recorded in this cell. */
    std::array<int, N> channelCount {};
    /** Trimmed length per slot; 0 or less, or more than audio holds, means the whole buffer. */
    std::array<int, N> frameCount {};
    /** The slot passes the mute and solo rule. */
    std::array<bool, N> included {};
    /** Output gain as a signed linear factor (negative with inverted polarity). */
    std::array<float, N> gain {};
    double sourceSampleRate = 0.0;
    int column = 0;
    int row = 0;

    /** Whether slot s has channels that lie inside audio. */
    bool isSlotValid (int s) const noexcept
    {
        const auto i = (size_t) s;
        return channelStart[i] >= 0 && channelCount[i] > 0 && channelStart[i] + channelCount[i] <= audio.getNumChannels();
    }

    /** Frames of slot s: frameCount when it lies within 1..frames of audio, else every frame. */
    int getSlotLength (int s) const noexcept
    {
        const int frames = frameCount[(size_t) s];
        return frames >= 1 && frames <= audio.getNumSamples() ? frames : audio.getNumSamples();
    }
};

/** -0.1 dBFS: the float nearest to 10^(-0.1 / 20). The loudest MIX of an export is brought down to
    this, never to full scale. */
inline constexpr float exportMixCeiling = 0.9885531f;

/** Largest absolute sample over all channels; 0 for no channels or a buffer marked clear. */
float measureExportPeak (const juce::AudioBuffer<float>& buffer) noexcept;

/** 20 x log10(peak) in single precision, never below -100; exactly -100 for a peak of 0 or less. */
float exportPeakToDb (float peak) noexcept;

/** The attenuation all MIX files of an export share: exportMixCeiling / exportPeak when the peak
    lies above the ceiling, else 1. */
float computeSharedMixGain (float exportPeak) noexcept;

/** The reported reduction: 0 for a gain of 1 or more, else 20 x log10(gain), never below -100. */
float mixReductionDbForGain (float gain) noexcept;

/** The cell's mix at its source rate, without the shared gain: 2 channels when any qualifying slot
    has two or more, else 1; as long as the longest qualifying slot; each slot added at its signed
    gain (a mono slot into every mix channel, a stereo slot left to left and right to right, only the
    first two channels of a wider one). Empty (no channels, no frames) when no slot qualifies. */
template <int N>
juce::AudioBuffer<float> buildExportMix (const ExportItem<N>& item)
{
    int mixChannels = 0;
    int mixFrames = 0;
    for (int s = 0; s < N; ++s)
    {
        if (! item.included[(size_t) s] || ! item.isSlotValid (s))
            continue;
        mixChannels = juce::jmax (mixChannels, item.channelCount[(size_t) s] >= 2 ? 2 : 1);
        mixFrames = juce::jmax (mixFrames, item.getSlotLength (s));
    }
    if (mixChannels == 0 || mixFrames == 0)
        return {};

    juce::AudioBuffer<float> mix (mixChannels, mixFrames);
    mix.clear();
    if (item.audio.hasBeenCleared())
        return mix;

    for (int s = 0; s < N; ++s)
    {
        const auto i = (size_t) s;
        if (! item.included[i] || ! item.isSlotValid (s))
            continue;
        const int length = item.getSlotLength (s);
        if (length <= 0)
            continue;
        for (int k = 0; k < mixChannels; ++k)
        {
            const int source = item.channelStart[i] + (item.channelCount[i] == 1 ? 0 : juce::jmin (k, item.channelCount[i] - 1));
            juce::FloatVectorOperations::addWithMultiply (mix.getWritePointer (k), item.audio.getReadPointer (source),
                                                          item.gain[i], length);
        }
    }
    return mix;
}
} // namespace zorvi::audio
