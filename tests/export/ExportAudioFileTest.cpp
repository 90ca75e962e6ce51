// Writing one exported file: bit depths, exclusive creation, no truncated file after a failure.

#include "export/ExportAudioFile.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>


using namespace zorvi::exporting;

namespace
{
juce::AudioBuffer<float> makeRamp (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float) i + (float) c));
    return buffer;
}

} // namespace

// Catches AIFF written with 32 bits (JUCE's AIFF writer has none) or an odd depth passed through.
TEST (ExportAudioFile, BitsPerSampleTable)
{
    const struct
    {
        bool aiff;
        int requested;
        int written;
    } cases[] = { { false, 16, 16 }, { false, 24, 24 }, { false, 32, 32 }, { false, 20, 24 }, { false, 0, 24 },
                  { true, 16, 16 },  { true, 24, 24 },  { true, 32, 24 },  { true, 8, 24 } };
    for (const auto& c : cases)
        EXPECT_EQ (exportBitsPerSample (c.aiff, c.requested), c.written) << c.aiff << " " << c.requested;
}

// Catches a file that soxi does not read as written (rate, depth, float encoding, channels, length).
TEST (ExportAudioFile, IndependentReaderSeesWhatWasWritten)
{
    zorvi::test::TemporaryFolder temp;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const struct
    {
        const char* name;
        juce::AudioFormat* format;
        int bits;
        int channels;
        double rate;
    } cases[] = { { "a.wav", &wav, 16, 1, 44100.0 }, { "b.wav", &wav, 24, 2, 48000.0 }, { "c.wav", &wav, 32, 1, 96000.0 },
                  { "d.aiff", &aiff, 16, 2, 22050.0 }, { "e.aiff", &aiff, 24, 1, 48000.0 } };

    juce::Array<juce::File> files;
    for (const auto& c : cases)
    {
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (writeExportAudioFile (file, makeRamp (c.channels, 1001), c.rate, *c.format, c.bits).written) << c.name;
        files.add (file);
    }
    auto info = zorvi::test::readWithSoxi (files);
    for (const auto& c : cases)
    {
        const auto& i = info[temp.folder.getChildFile (c.name).getFullPathName()];
        EXPECT_EQ (i.bits, c.bits) << c.name;
        EXPECT_EQ (i.floatingPoint, c.bits == 32) << c.name;
        EXPECT_EQ (i.channels, c.channels) << c.name;
        EXPECT_EQ (i.sampleRate, c.rate) << c.name;
        EXPECT_EQ (i.samples, 1001) << c.name;
    }

    // The samples come back as written, within the 24-bit step.
    const auto back = zorvi::test::readAudioFile (temp.folder.getChildFile ("b.wav"));
    const auto original = makeRamp (2, 1001);
    ASSERT_EQ (back.getNumSamples(), 1001);
    for (int i = 0; i < 1001; i += 97)
        EXPECT_NEAR (back.getSample (1, i), original.getSample (1, i), 1e-6f);
}

// Catches a writer that appends to, or replaces, whatever already lies at the path.
TEST (ExportAudioFile, NeverOpensAnExistingPath)
{
    zorvi::test::TemporaryFolder temp;
    juce::WavAudioFormat wav;
    const auto existing = temp.folder.getChildFile ("taken.wav");
    existing.replaceWithText ("keep me");
    const auto refused = writeExportAudioFile (existing, makeRamp (1, 100), 48000.0, wav, 24);
    EXPECT_FALSE (refused.written);
    EXPECT_EQ (refused.systemError, EEXIST) << "the reason the system gave";
    EXPECT_EQ (existing.loadFileAsString(), "keep me");

    const auto target = temp.folder.getChildFile ("target.wav");
    target.replaceWithText ("outside");
    const auto link = temp.folder.getChildFile ("link.wav");
    target.createSymbolicLink (link, true);
    EXPECT_FALSE (writeExportAudioFile (link, makeRamp (1, 100), 48000.0, wav, 24).written);
    EXPECT_EQ (target.loadFileAsString(), "outside");

    const auto empty = writeExportAudioFile (temp.folder.getChildFile ("none.wav"), juce::AudioBuffer<float>(), 48000.0, wav, 24);
    EXPECT_FALSE (empty.written);
    EXPECT_EQ (empty.systemError, 0) << "no system call failed";
    EXPECT_FALSE (temp.folder.getChildFile ("none.wav").exists());
}

// Catches a truncated file left under its final name after the disk refused the data.
TEST (ExportAudioFile, FailedWriteLeavesNoPartialFile)
{
    zorvi::test::TemporaryFolder temp;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const auto wavFile = temp.folder.getChildFile ("big.wav");
    const auto aiffFile = temp.folder.getChildFile ("big.aiff");
    {
        zorvi::test::FileSizeLimit limit (40000);
        for (const auto& result : { writeExportAudioFile (wavFile, makeRamp (2, 48000), 48000.0, wav, 24),
                                    writeExportAudioFile (aiffFile, makeRamp (2, 48000), 48000.0, aiff, 24) })
        {
            EXPECT_FALSE (result.written);
            EXPECT_EQ (result.systemError, EFBIG) << "the failing write's errno is the reason";
        }
    }
    EXPECT_FALSE (wavFile.exists());
    EXPECT_FALSE (aiffFile.exists());

    // The same writes succeed without the limit.
    EXPECT_TRUE (writeExportAudioFile (wavFile, makeRamp (2, 48000), 48000.0, wav, 24).written);
    EXPECT_GT (wavFile.getSize(), 2 * 48000 * 3);
    EXPECT_LT (wavFile.getSize(), 2 * 48000 * 3 + 200);
}

// Catches a sample conversion that differs from JUCE's own float-to-integer rules (clipping at
// full scale, rounding of halves) by even one bit in the written file.
TEST (ExportAudioFile, IntegerSamplesMatchJuceWriterBitForBit)
{
    zorvi::test::TemporaryFolder temp;
    juce::AudioBuffer<float> buffer (2, 4099); // not a multiple of any block size
    juce::Random random (11);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 1.3f);
    const float specials[] = { -1.0f, 1.0f, -1.5f, 1.5f, 0.0f, -0.0f, 1.0e-9f, -1.0e-9f, 0.99999994f, -0.99999994f,
                               0.5f / 2147483647.0f, 1.5f / 2147483647.0f, 2.5f / 8388607.0f };
    for (int i = 0; i < (int) std::size (specials); ++i)
        buffer.setSample (i % 2, 10 + i, specials[i]);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    for (auto* format : { static_cast<juce::AudioFormat*> (&wav), static_cast<juce::AudioFormat*> (&aiff) })
    {
        for (int bits : { 16, 24 })
        {
            const auto file = temp.folder.getChildFile (format->getFormatName() + juce::String (bits));
            ASSERT_TRUE (writeExportAudioFile (file, buffer, 48000.0, *format, bits).written);

            juce::MemoryBlock reference;
            {
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    format->createWriterFor (new juce::MemoryOutputStream (reference, false), 48000.0, 2, bits, {}, 0));
                ASSERT_NE (writer, nullptr);
                ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
            }
            juce::MemoryBlock written;
            ASSERT_TRUE (file.loadFileAsData (written));
            EXPECT_TRUE (written == reference) << format->getFormatName() << " " << bits;
        }
    }
}

// Catches samples beyond full scale written clipped without a word, a clip reported where nothing
// was cut (exactly full scale, or a float file that keeps the peak), or an over missed because it
// sits in the converter's scalar tail or beside a NaN.
TEST (ExportAudioFile, ClippingIsReportedForIntegerFilesOnly)
{
    zorvi::test::TemporaryFolder temp;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const float plus2Db = std::pow (10.0f, 2.0f / 20.0f);
    const struct
    {
        const char* name;
        juce::AudioFormat* format;
        int bits;
        int frames;
        int overAt; // -1: none
        float over;
        bool clipped;
    } cases[] = {
        { "24-bit WAV at +2 dBFS", &wav, 24, 1001, 500, plus2Db, true },
        { "16-bit WAV at +2 dBFS", &wav, 16, 1001, 500, -plus2Db, true },
        { "24-bit AIFF at +2 dBFS", &aiff, 24, 1001, 500, plus2Db, true },
        { "over in the last, unpaired frames", &wav, 24, 1003, 1002, 1.0001f, true },
        { "32-bit float WAV keeps the peak", &wav, 32, 1001, 500, plus2Db, false },
        { "exactly full scale is no clip", &wav, 24, 1001, 500, 1.0f, false },
        { "minus full scale is no clip", &wav, 24, 1001, 500, -1.0f, false },
        { "nothing loud", &wav, 24, 1001, -1, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        auto buffer = makeRamp (2, c.frames);
        if (c.overAt >= 0)
            buffer.setSample (1, c.overAt, c.over);
        const auto file = temp.folder.getChildFile (juce::String (c.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789")
                                                    + c.format->getFileExtensions()[0]);
        const auto result = writeExportAudioFile (file, buffer, 48000.0, *c.format, c.bits);
        ASSERT_TRUE (result.written) << c.name;
        EXPECT_EQ (result.clipped, c.clipped) << c.name;
        if (c.bits == 32)
        {
            const auto back = zorvi::test::readAudioFile (file);
            EXPECT_EQ (back.getSample (1, c.overAt), c.over) << c.name;
        }
    }

    // The converter itself: an over beside a NaN (which takes the per-sample path) still counts.
    float source[8] = { 0.1f, std::numeric_limits<float>::quiet_NaN(), -1.5f, 0.2f, 1.0f, -1.0f, 0.0f, 0.5f };
    int ints[8] {};
    EXPECT_TRUE (convertFloatsToInts (ints, source, 8));
    EXPECT_FALSE (convertFloatsToInts (ints, source + 4, 4));
    EXPECT_EQ (ints[0], INT_MAX);
    EXPECT_EQ (ints[1], INT_MIN);
}
