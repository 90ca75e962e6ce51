// Writing one exported file: bit depths, exclusive creation, no truncated file after a failure.

#include "export/ExportAudioFile.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>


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
        ASSERT_TRUE (writeExportAudioFile (file, makeRamp (c.channels, 1001), c.rate, *c.format, c.bits)) << c.name;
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
    EXPECT_FALSE (writeExportAudioFile (existing, makeRamp (1, 100), 48000.0, wav, 24));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");

    const auto target = temp.folder.getChildFile ("target.wav");
    target.replaceWithText ("outside");
    const auto link = temp.folder.getChildFile ("link.wav");
    target.createSymbolicLink (link, true);
    EXPECT_FALSE (writeExportAudioFile (link, makeRamp (1, 100), 48000.0, wav, 24));
    EXPECT_EQ (target.loadFileAsString(), "outside");

    EXPECT_FALSE (writeExportAudioFile (temp.folder.getChildFile ("none.wav"), juce::AudioBuffer<float>(), 48000.0, wav, 24));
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
        EXPECT_FALSE (writeExportAudioFile (wavFile, makeRamp (2, 48000), 48000.0, wav, 24));
        EXPECT_FALSE (writeExportAudioFile (aiffFile, makeRamp (2, 48000), 48000.0, aiff, 24));
    }
    EXPECT_FALSE (wavFile.exists());
    EXPECT_FALSE (aiffFile.exists());

    // The same writes succeed without the limit.
    EXPECT_TRUE (writeExportAudioFile (wavFile, makeRamp (2, 48000), 48000.0, wav, 24));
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
            ASSERT_TRUE (writeExportAudioFile (file, buffer, 48000.0, *format, bits));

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
