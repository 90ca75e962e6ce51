// libFuzzer target for the guarded opening of outside audio files, built by scripts/fuzz-audio
// (never by the normal build). Every input is opened twice, decoded through to its end and for one
// short read only, and read in a few places; the run aborts when a read hands out a value that is
// not finite, when a reader claims an impossible length, or when the two openings disagree about
// the audio they both read.
//
// Built with -DZQ_FUZZ_SEED_MAKER it is instead a small program that writes the seed corpus: valid
// files of every format and width, one folder per format family, into the folder given.

#include "audiofile/OutsideAudioFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using zorvi::audio::openOutsideAudioFile;
using zorvi::audio::StreamCheck;

// A private working folder under TMPDIR, removed at exit.
const juce::File& workFolder()
{
    static const juce::File folder = []
    {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr ? base : "/tmp") + "/zq-audio-fuzz-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();
        static juce::File made { juce::String (pattern) };
        std::atexit ([] { made.deleteRecursively(); });
        return made;
    }();
    return folder;
}

void checkFinite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)))
                std::abort();
}

/** Reads up to `frames` frames of the first two channels from `start`. */
juce::AudioBuffer<float> readSome (zorvi::audio::OutsideAudioReader& reader, juce::int64 start, int frames)
{
    const int channels = juce::jmin (2, (int) reader.numChannels);
    juce::AudioBuffer<float> audio (channels, frames);
    reader.read (audio.getArrayOfWritePointers(), channels, start, frames);
    checkFinite (audio);
    return audio;
}
} // namespace

#ifndef ZQ_FUZZ_SEED_MAKER

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto input = workFolder().getChildFile ("input");
    input.deleteFile();
    {
        juce::FileOutputStream out (input);
        out.write (data, size);
    }

    auto whole = openOutsideAudioFile (input, StreamCheck::wholeStream);
    auto once = openOutsideAudioFile (input, StreamCheck::asRead);
    if (whole.reader == nullptr)
        return 0;
    auto& reader = *whole.reader;
    if (reader.lengthInSamples < 0 || reader.numChannels < 1 || ! (reader.sampleRate >= 8000.0 && reader.sampleRate <= 768000.0))
        std::abort();

    const int frames = (int) juce::jmin ((juce::int64) 4096, reader.lengthInSamples);
    const auto start = readSome (reader, 0, frames);
    readSome (reader, reader.lengthInSamples / 2, frames);
    readSome (reader, juce::jmax ((juce::int64) 0, reader.lengthInSamples - frames), frames + 16);
    const auto again = readSome (reader, 0, frames);

    // Read again after seeking, the start must be the same audio; so must a reader that decodes
    // only what it reads. libmpg123 is exact to within float rounding after a seek.
    const float tolerance = reader.getFormatName() == "MP3" ? 1.0e-5f : 0.0f;
    const auto agree = [tolerance] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (! (std::abs (a.getSample (c, i) - b.getSample (c, i)) <= tolerance * juce::jmax (1.0f, std::abs (a.getSample (c, i)))))
                    return false;
        return true;
    };
    if (! reader.hasFailed() && ! agree (start, again))
        std::abort();
    if (once.reader != nullptr && ! reader.hasFailed())
    {
        const auto first = readSome (*once.reader, 0, frames);
        if (! once.reader->hasFailed() && ! agree (start, first))
            std::abort();
    }
    return 0;
}

#else

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const juce::File seeds { juce::String (juce::CharPointer_UTF8 (argv[1])) };
    const juce::File mp3Fixture { juce::String (juce::CharPointer_UTF8 (argv[2])) };

    // Two short hits in two channels.
    const double rate = 16000.0;
    juce::AudioBuffer<float> audio (2, 3000);
    audio.clear();
    juce::Random random (7);
    for (int hit : { 200, 1700 })
        for (int i = 0; i < 900; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, hit + i, (random.nextFloat() * 2.0f - 1.0f) * 0.6f * std::exp (-(float) i / 150.0f));

    auto write = [&] (juce::AudioFormat& format, const juce::String& family, const juce::String& name, int channels, int bits) {
        const auto folder = seeds.getChildFile (family);
        folder.createDirectory();
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
        if (writer == nullptr)
            std::abort();
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    };

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    for (int bits : { 8, 16, 24, 32 })
        for (int channels : { 1, 2 })
            write (wav, "wav", juce::String (bits) + "-" + juce::String (channels) + ".wav", channels, bits);
    for (int bits : { 8, 16, 24 })
        write (aiff, "aiff", juce::String (bits) + ".aiff", 2, bits);
    for (int bits : { 16, 24 })
        write (flac, "flac", juce::String (bits) + ".flac", 2, bits);
    write (ogg, "ogg", "2.ogg", 2, 16);
    write (ogg, "ogg", "1.ogg", 1, 16);

    // An RF64 seed: the 32-bit float WAV with its header rewritten around a ds64 chunk.
    {
        juce::MemoryBlock bytes;
        seeds.getChildFile ("wav/32-2.wav").loadFileAsData (bytes);
        juce::MemoryOutputStream rf64;
        rf64.write ("RF64", 4);
        rf64.writeInt (-1);
        rf64.write ("WAVEds64", 8);
        rf64.writeInt (28);
        rf64.writeInt64 ((juce::int64) bytes.getSize());
        rf64.writeInt64 (3000 * 8);
        rf64.writeInt64 (3000);
        rf64.writeInt (0);
        rf64.write (static_cast<const char*> (bytes.getData()) + 12, bytes.getSize() - 12);
        seeds.getChildFile ("wav/rf64.wav").replaceWithData (rf64.getData(), rf64.getDataSize());
    }

    seeds.getChildFile ("mp3").createDirectory();
    if (! mp3Fixture.copyFileTo (seeds.getChildFile ("mp3/hits.mp3")))
        std::abort();
    return 0;
}

#endif
