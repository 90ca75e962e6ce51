// The guarded opening of outside audio files on a stereo minute of hits at 48 kHz per format:
// the opening of a stem for an import (a compressed stream is decoded through once), the hit
// preview's opening and 5 s slice from the middle, and one whole read through the guarded reader
// next to the framework's own reader of the same file (MP3: the test fixture, 5.2 s mono at
// 16 kHz, without a framework reader; "mp3 cut": its first half, which holds fewer frames than its
// Info frame says, so the reader leaves the encoder's delay out itself). Files go to a private
// folder under $TMPDIR.

#include "audiofile/OutsideAudioFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace
{
using zorvi::audio::openOutsideAudioFile;
using zorvi::audio::StreamCheck;

const juce::File& folder()
{
    static const juce::File made = [] {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr ? base : "/tmp") + "/zq-bench-audio-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();
        static juce::File f { juce::String (pattern) };
        std::atexit ([] { f.deleteRecursively(); });
        return f;
    }();
    return made;
}

juce::File stemFile (const juce::String& extension)
{
    const auto fixture = juce::File (ZQ_SOURCE_DIR).getChildFile ("tests/support/fixtures/hits.mp3");
    if (extension == "mp3")
        return fixture;
    if (extension == "mp3 cut")
    {
        const auto cut = folder().getChildFile ("cut.mp3");
        if (! cut.existsAsFile())
        {
            juce::MemoryBlock bytes;
            fixture.loadFileAsData (bytes);
            cut.replaceWithData (bytes.getData(), bytes.getSize() / 2);
        }
        return cut;
    }
    const auto file = folder().getChildFile ("stem." + extension);
    if (file.existsAsFile())
        return file;

    const double rate = 48000.0;
    juce::AudioBuffer<float> audio (2, 60 * 48000);
    audio.clear();
    juce::Random random (3);
    for (int hit = 0; hit < 120; ++hit)
        for (int i = 0; i < 12000; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, hit * 24000 + i, (random.nextFloat() * 2.0f - 1.0f) * 0.7f * std::exp (-(float) i / 1500.0f));

    std::unique_ptr<juce::AudioFormat> format;
    if (extension == "flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == "ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 2, extension == "ogg" ? 16 : 24, {},
                                                                              extension == "ogg" ? 5 : 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

const char* const formats[] { "wav", "flac", "ogg", "mp3", "mp3 cut" };

void readWhole (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> block (2, 65536);
    for (juce::int64 p = 0; p < reader.lengthInSamples; p += 65536)
        reader.read (block.getArrayOfWritePointers(), juce::jmin (2, (int) reader.numChannels), p,
                     (int) juce::jmin ((juce::int64) 65536, reader.lengthInSamples - p));
    benchmark::DoNotOptimize (block.getReadPointer (0));
}

void openForImport (benchmark::State& state)
{
    const auto file = stemFile (formats[state.range (0)]);
    state.SetLabel (formats[state.range (0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize (openOutsideAudioFile (file, StreamCheck::wholeStream).reader);
}

void previewSlice (benchmark::State& state)
{
    const auto file = stemFile (formats[state.range (0)]);
    state.SetLabel (formats[state.range (0)]);
    juce::AudioBuffer<float> slice (2, 5 * 48000);
    for (auto _ : state)
    {
        const auto reader = openOutsideAudioFile (file, StreamCheck::asRead).reader;
        const auto middle = reader->lengthInSamples / 2;
        const int frames = (int) juce::jmin ((juce::int64) slice.getNumSamples(), reader->lengthInSamples - middle);
        reader->read (&slice, 0, frames, middle, true, true);
    }
}

void wholeReadGuarded (benchmark::State& state)
{
    const auto file = stemFile (formats[state.range (0)]);
    state.SetLabel (formats[state.range (0)]);
    const auto reader = openOutsideAudioFile (file, StreamCheck::wholeStream).reader;
    for (auto _ : state)
        readWhole (*reader);
}

void wholeReadFramework (benchmark::State& state)
{
    const auto file = stemFile (formats[state.range (0)]);
    state.SetLabel (formats[state.range (0)]);
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    for (auto _ : state)
        readWhole (*reader);
}
} // namespace

BENCHMARK (openForImport)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (previewSlice)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (wholeReadGuarded)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (wholeReadFramework)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
