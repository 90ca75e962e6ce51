/*
 * Scans buffers for their largest absolute sample, derives from that peak an attenuation that
 * never boosts, and expresses both as decibels with a floor of -100.
 */
#include "export/ExportMix.h"

#include <cmath>

namespace zorvi::audio
{
float measureExportPeak (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0 || buffer.hasBeenCleared())
        return 0.0f;
    float peak = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        peak = juce::jmax (peak, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));
    return peak;
}

float exportPeakToDb (float peak) noexcept
{
    // Negated so that a NaN peak also returns here instead of reaching log10.
    if (! (peak > 0.0f))
        return -100.0f;
    return juce::jmax (-100.0f, 20.0f * std::log10 (peak));
}

float computeSharedMixGain (float exportPeak) noexcept
{
    // A peak of 2.0 gives about 0.494.
    return exportPeak > exportMixCeiling ? exportMixCeiling / exportPeak : 1.0f;
}

float mixReductionDbForGain (float gain) noexcept
{
    if (gain >= 1.0f)
        return 0.0f;
    if (! (gain > 0.0f))
        return -100.0f;
    return juce::jmax (-100.0f, 20.0f * std::log10 (gain));
}
} // namespace zorvi::audio
