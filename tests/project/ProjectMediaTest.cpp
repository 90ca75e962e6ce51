#include "project/ProjectMedia.h"
#include "project/ArchiveBytes.h"
#include "support/CraftedAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>

using namespace zorvi::project;
using namespace zorvi::project::testing;

namespace
{
float fromBits (std::uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

std::uint32_t bitsOf (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

std::string failureOf (const std::function<void()>& action)
{
    try
    {
        action();
        return {};
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

// A WAV header of any format, for the files the reader must refuse.
Bytes wavHeader (int formatTag, int channels, int rate, int bits, std::uint32_t dataBytes)
{
    Bytes b = "RIFF";
    le32 (b, 36 + dataBytes);
    b += "WAVEfmt ";
    le32 (b, 16);
    le16 (b, (std::uint32_t) formatTag);
    le16 (b, (std::uint32_t) channels);
    le32 (b, (std::uint32_t) rate);
    le32 (b, (std::uint32_t) (rate * channels * bits / 8));
    le16 (b, (std::uint32_t) (channels * bits / 8));
    le16 (b, (std::uint32_t) bits);
    b += "data";
    le32 (b, dataBytes);
    return b;
}
} // namespace

// Catches any deviation from the fixed 44-byte layout or the interleaving order.
TEST (ProjectMedia, TwoChannelsThreeFramesIsThe68ByteFile)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> buffer (2, 3);
    for (int frame = 0; frame < 3; ++frame)
    {
        buffer.setSample (0, frame, 0.1f * (float) (frame + 1));
        buffer.setSample (1, frame, -0.1f * (float) (frame + 1));
    }

    const auto file = scratch / "0.wav";
    writeAudio (file, buffer, 48000.0);

    Bytes expected = wavHeader (3, 2, 48000, 32, 24);
    for (int frame = 0; frame < 3; ++frame)
        for (int channel = 0; channel < 2; ++channel)
            le32 (expected, bitsOf (buffer.getSample (channel, frame)));

    ASSERT_EQ (expected.size(), 68u);
    EXPECT_EQ (readBytes (file), expected);
}

// Catches a sample rate truncated, or rounded half away from zero, instead of half to even.
TEST (ProjectMedia, SampleRateRoundsHalfToEven)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> buffer (1, 1);
    buffer.clear();

    for (auto [rate, written] : { std::pair { 44100.5, 44100u }, { 44101.5, 44102u }, { 48000.4, 48000u }, { 95999.6, 96000u } })
    {
        const auto file = scratch / "r.wav";
        writeAudio (file, buffer, rate);
        const auto bytes = readBytes (file);
        std::uint32_t value;
        std::memcpy (&value, bytes.data() + 24, 4);
        EXPECT_EQ (value, written) << rate;
    }
}

// Catches any conversion on the way: negative zero, values beyond +-1 and denormals come back with
// their exact bits; not-a-number payloads (quiet and signalling) and infinities, which a hostile
// project could carry into the library, come back as silence.
TEST (ProjectMedia, EverySampleKeepsItsBits)
{
    ScratchFolder scratch;
    const std::uint32_t patterns[] = { 0x80000000u, 0x00000000u, 0x7FC00000u, 0x7FC12345u, 0xFFC00001u, 0x7FA00001u,
                                       0xFF800001u, 0x7F800000u, 0xFF800000u, 0x00000001u, 0x807FFFFFu, 0x40200000u,
                                       0xC1200000u, 0x7F7FFFFFu, 0x3F800001u, 0xBF800000u };
    constexpr int channels = 3;
    constexpr int frames = 4000; // more than one write block

    juce::AudioBuffer<float> buffer (channels, frames);
    for (int channel = 0; channel < channels; ++channel)
        for (int frame = 0; frame < frames; ++frame)
            buffer.getWritePointer (channel)[frame] = fromBits (patterns[(size_t) (channel * 7 + frame) % std::size (patterns)]);

    const auto file = scratch / "bits.wav";
    writeAudio (file, buffer, 44100.0);
    EXPECT_EQ (file.getSize(), 44 + 4 * channels * frames);

    const auto read = readAudio (file);
    ASSERT_EQ (read.getNumChannels(), channels);
    ASSERT_EQ (read.getNumSamples(), frames);
    for (int channel = 0; channel < channels; ++channel)
        for (int frame = 0; frame < frames; ++frame)
        {
            const auto written = buffer.getReadPointer (channel)[frame];
            ASSERT_EQ (bitsOf (read.getReadPointer (channel)[frame]), std::isfinite (written) ? bitsOf (written) : 0u)
                << "channel " << channel << " frame " << frame;
        }
}

// Catches a stale file being appended to instead of replaced.
TEST (ProjectMedia, ExistingFileIsReplaced)
{
    ScratchFolder scratch;
    const auto file = scratch / "old.wav";
    writeBytes (file, Bytes (1000, 'x'));

    juce::AudioBuffer<float> buffer (1, 2);
    buffer.clear();
    writeAudio (file, buffer, 48000.0);
    EXPECT_EQ (file.getSize(), 52);
    EXPECT_EQ (readAudio (file).getNumSamples(), 2);
}

// Catches files the reader must refuse: no samples, other sample formats, too many channels, a data
// chunk that claims more than the file holds, no file at all.
TEST (ProjectMedia, RefusesFilesOutsideTheProfile)
{
    ScratchFolder scratch;
    const std::string invalid = "Invalid project audio";

    const auto noFrames = scratch / "empty.wav";
    writeAudio (noFrames, juce::AudioBuffer<float> (2, 0), 48000.0);
    EXPECT_EQ (noFrames.getSize(), 44);
    EXPECT_EQ (failureOf ([&] { readAudio (noFrames); }), invalid);

    const auto noChannels = scratch / "nochannels.wav";
    writeAudio (noChannels, juce::AudioBuffer<float> (0, 10), 48000.0);
    EXPECT_EQ (noChannels.getSize(), 44);
    EXPECT_EQ (failureOf ([&] { readAudio (noChannels); }), invalid);

    struct Case { const char* label; Bytes bytes; };
    const Case cases[] = {
        { "16-bit PCM", wavHeader (1, 2, 48000, 16, 8) + Bytes (8, '\1') },
        { "24-bit PCM", wavHeader (1, 2, 48000, 24, 12) + Bytes (12, '\1') },
        { "33 channels", wavHeader (3, 33, 48000, 32, 33 * 4) + Bytes (33 * 4, '\0') },
        { "short data", wavHeader (3, 2, 48000, 32, 8000) + Bytes (80, '\0') },
        { "not a WAV file", Bytes (100, 'x') },
    };

    for (const auto& c : cases)
    {
        const auto file = scratch / "refused.wav";
        writeBytes (file, c.bytes);
        EXPECT_EQ (failureOf ([&] { readAudio (file); }), invalid) << c.label;
    }

    EXPECT_EQ (failureOf ([&] { readAudio (scratch / "missing.wav"); }), invalid);

    // 32 channels is still accepted.
    const auto widest = scratch / "32.wav";
    writeAudio (widest, juce::AudioBuffer<float> (32, 5), 48000.0);
    EXPECT_EQ (readAudio (widest).getNumChannels(), 32);
}

// Catches a hostile project member reaching the framework's reader (a division by zero, reads past
// the end, gigabytes for label chunks) or a pipe that blocks the open: each is refused with the
// reader's own message, while a float WAV with chunks the member layout does not use still reads.
TEST (ProjectMedia, RefusesHostileMembersWithItsOwnMessage)
{
    using namespace zorvi::testing;
    ScratchFolder scratch;
    const std::string invalid = "Invalid project audio";
    juce::AudioBuffer<float> audio (2, 300);
    for (int i = 0; i < 300; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.001f * (float) (i - 150 * c));
    auto floatWav = [&] (std::function<void (WavSpec&)> change) {
        WavSpec shape;
        shape.formatTag = 3;
        shape.channels = 2;
        shape.sampleRate = 48000;
        shape.bitsPerSample = 32;
        shape.samples = interleavedSamples (audio, 32, true, true);
        change (shape);
        return makeWav (shape);
    };
    AudioBytes labels = "adtl";
    while (labels.size() < 1 << 16)
        labels += AudioBytes ("labl\xFF\xFF\xFF\xFF\x01\0\0\0", 12);

    struct Case { const char* label; AudioBytes bytes; };
    const Case refused[] {
        { "128-bit samples at 0xFFFFFFFF Hz", floatWav ([] (WavSpec& s) { s.bitsPerSample = 128; s.sampleRate = 0xFFFFFFFFu; s.byteRate = 0x80000000u; }) },
        { "data size 4 GiB", floatWav ([] (WavSpec& s) { s.claimedDataBytes = 0xFFFFFFFFu; }) },
        { "RF64 data size 2^40", floatWav ([] (WavSpec& s) { s.rf64 = true; s.ds64DataBytes = 1ull << 40; }) },
        { "64-bit floats", floatWav ([&] (WavSpec& s) { s.bitsPerSample = 64; s.samples = interleavedSamples (audio, 64, true, true); }) },
        { "AIFF of 32-bit floats", makeAiff ({ 2, 300, 32, 48000.0, {}, true, "fl32", interleavedSamples (audio, 32, false, true) }) },
    };
    for (const auto& c : refused)
    {
        const auto file = scratch / "hostile.wav";
        writeAudioBytes (file, c.bytes);
        EXPECT_EQ (failureOf ([&] { readAudio (file); }), invalid) << c.label;
    }

    const auto fifo = scratch / "fifo.wav";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (failureOf ([&] { readAudio (fifo); }), invalid);
    EXPECT_EQ (failureOf ([&] { readAudio (scratch.folder); }), invalid);

    const auto labelled = scratch / "labelled.wav";
    writeAudioBytes (labelled, floatWav ([&] (WavSpec& s) { s.chunksBeforeData = riffChunk ("LIST", labels); s.dataBeforeFormat = true; }));
    const auto read = readAudio (labelled);
    ASSERT_EQ (read.getNumSamples(), 300);
    EXPECT_EQ (read.getSample (1, 299), audio.getSample (1, 299));
}

// Catches 32-bit chunk sizes that wrap for huge buffers; the buffer only refers to a few samples,
// so the refusal must come before any sample is touched.
TEST (ProjectMedia, RefusesBuffersTooLargeForTheFormat)
{
    ScratchFolder scratch;
    float samples[4] {};
    float* channelPointers[16384];
    std::fill (std::begin (channelPointers), std::end (channelPointers), static_cast<float*> (samples));

    const auto file = scratch / "large.wav";
    const juce::AudioBuffer<float> tooManySamples (channelPointers, 2, 536870880); // 1,073,741,760 samples
    EXPECT_EQ (failureOf ([&] { writeAudio (file, tooManySamples, 48000.0); }), "Audio object too large");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);

    const juce::AudioBuffer<float> tooManyChannels (channelPointers, 16384, 1);
    EXPECT_EQ (failureOf ([&] { writeAudio (file, tooManyChannels, 48000.0); }), "Audio object too large");
}

// Catches a staging failure reported as success.
TEST (ProjectMedia, UnwritableFileIsReported)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> buffer (1, 1);
    buffer.clear();
    EXPECT_EQ (failureOf ([&] { writeAudio (scratch / "missing-folder/0.wav", buffer, 48000.0); }), "Cannot stage audio");
}
