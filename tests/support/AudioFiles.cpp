/*
 * Encodes a float buffer to disk through one of JUCE's format writers, chosen by the file's
 * extension, and reports failure as false at each step.
 */
#include "support/AudioFiles.h"

namespace zorvi::testing
{
bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    // A FileOutputStream opens an existing file at its end, so old content would stay in front of
    // the new audio.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".aif" || extension == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(),
                                                                              bits, {}, extension == ".ogg" ? 5 : 0));
    if (writer == nullptr)
        return false;
    // The writer now owns the stream; without this release it would be deleted twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace zorvi::testing
