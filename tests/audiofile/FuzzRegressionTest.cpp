#include "audiofile/OutsideAudioFile.h"
#include "support/CraftedAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>

using zorvi::audio::openOutsideAudioFile;
using zorvi::audio::StreamCheck;

// Replays every input the audio fuzzer (scripts/fuzz-audio) ever flagged, and the seeds kept beside
// them: each is refused or opened with a usable layout, reads only finite values in every place,
// and reads the same through a reader that decodes only what it reads. Catches a reintroduced
// crash, hang or out-of-bounds read (the sanitizer build), or a reader that disagrees with itself.
TEST (AudioFileFuzzRegressions, EveryKeptInputIsRefusedOrReadSafely)
{
    const auto folder = zorvi::testing::audioFuzzRegressionFolder();
    const auto inputs = folder.findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_GT (inputs.size(), 1) << folder.getFullPathName();

    for (const auto& input : inputs)
    {
        if (input.getFileName() == "README.md")
            continue;
        SCOPED_TRACE (input.getFileName().toStdString());
        const auto whole = openOutsideAudioFile (input, StreamCheck::wholeStream);
        const auto once = openOutsideAudioFile (input, StreamCheck::asRead);
        if (whole.reader == nullptr)
            continue;
        auto& reader = *whole.reader;
        EXPECT_GE (reader.lengthInSamples, 0);
        EXPECT_GE (reader.sampleRate, 8000.0);
        EXPECT_LE (reader.sampleRate, 768000.0);

        const int channels = juce::jmin (2, (int) reader.numChannels);
        const int frames = (int) juce::jmin ((juce::int64) 4096, reader.lengthInSamples);
        for (const auto start : { (juce::int64) 0, reader.lengthInSamples / 2, reader.lengthInSamples - frames })
        {
            juce::AudioBuffer<float> audio (channels, frames);
            reader.read (audio.getArrayOfWritePointers(), channels, start, frames);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (c, i)));
        }
        if (once.reader != nullptr && ! reader.hasFailed())
        {
            juce::AudioBuffer<float> a (channels, frames), b (channels, frames);
            reader.read (a.getArrayOfWritePointers(), channels, 0, frames);
            once.reader->read (b.getArrayOfWritePointers(), channels, 0, frames);
            const float tolerance = reader.getFormatName() == "MP3" ? 1.0e-5f : 0.0f;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), tolerance);
        }
    }
}
