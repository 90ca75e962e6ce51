#pragma once

#include <JuceHeader.h>

namespace zorvi::testing
{
/** Writes `audio` as an audio file (replacing any file there); the format follows the extension
    (.aif/.aiff, .flac, .ogg, otherwise WAV). False when the file cannot be written. */
bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits);
} // namespace zorvi::testing
