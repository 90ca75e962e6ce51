// The offline bounce's writing thread: the files it writes, the peaks it measures while copying,
// and a write that fails.

#include "instrument/BounceWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double rate = 48000.0;
constexpr int maximumBlock = 500;

/** A WAV writer (24 bit integer unless asked otherwise, the canonical layout) into memory. */
std::unique_ptr<juce::AudioFormatWriter> makeWriter (juce::MemoryBlock& destination, int channels, int bits = 24)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::MemoryOutputStream> (destination, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, (unsigned int) bits, {}, 0));
    if (writer != nullptr)
        stream.release();
    return writer;
}

/** A sample as an instrument may deliver it: mostly ordinary audio, now and then full scale, beyond
    it, a denormal, an infinity or a NaN. */
float anySample (juce::Random& random)
{
    switch (random.nextInt (40))
    {
        case 0: return 1.0f;
        case 1: return -1.0f;
        case 2: return 1.5f;
        case 3: return -3.0f;
        case 4: return std::numeric_limits<float>::denorm_min();
        case 5: return -std::numeric_limits<float>::infinity();
        case 6: return std::numeric_limits<float>::quiet_NaN();
        default: return random.nextFloat() * 2.0f - 1.0f;
    }
}

/** An output stream that refuses every write. */
struct RefusingStream final : juce::OutputStream
{
    void flush() override {}
    bool setPosition (juce::int64) override { return true; }
    juce::int64 getPosition() override { return 0; }
    bool write (const void*, size_t) override { return false; }
};
} // namespace

// Catches frames lost, repeated or reordered where the ring wraps, a silent channel written as
// anything but silence, and a conversion that differs from the writer's own (rounding, clipping,
// NaN) in any byte of a stereo and a mono file; for the 24-bit integer files and for the 32-bit
// float files the offline render writes (whose samples beyond full scale must survive).
class BounceWriterFormats : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P (BounceWriter, BounceWriterFormats, ::testing::Values (24, 32));

TEST_P (BounceWriterFormats, FilesHoldExactlyWhatTheWriterWouldWrite)
{
    const int bits = GetParam();
    juce::MemoryBlock stereoBytes, monoBytes, expectedStereoBytes, expectedMonoBytes;
    auto stereo = makeWriter (stereoBytes, 2, bits);
    auto mono = makeWriter (monoBytes, 1, bits);
    auto expectedStereo = makeWriter (expectedStereoBytes, 2, bits);
    auto expectedMono = makeWriter (expectedMonoBytes, 1, bits);
    ASSERT_TRUE (stereo != nullptr && mono != nullptr && expectedStereo != nullptr && expectedMono != nullptr);

    juce::Random random (1234);
    juce::AudioBuffer<float> block (3, maximumBlock);
    std::vector<float> silence (maximumBlock, 0.0f);
    juce::int64 frames = 0;
    {
        zorvi::BounceWriter bounce ({ { stereo.get(), 2 }, { mono.get(), 1 } }, maximumBlock);
        // Well past the ring's capacity, in blocks of every length up to the largest.
        for (int b = 0; frames < 400000; ++b)
        {
            const int length = b % 7 == 0 ? maximumBlock : 1 + random.nextInt (maximumBlock);
            std::array<const float*, 3> sources {};
            for (int c = 0; c < 3; ++c)
            {
                for (int i = 0; i < length; ++i)
                    block.setSample (c, i, anySample (random));
                sources[(size_t) c] = random.nextInt (10) == 0 ? nullptr : block.getReadPointer (c);
            }
            ASSERT_TRUE (bounce.add (sources.data(), length));

            std::array<const float*, 3> reference {};
            for (int c = 0; c < 3; ++c)
                reference[(size_t) c] = sources[(size_t) c] != nullptr ? sources[(size_t) c] : silence.data();
            ASSERT_TRUE (expectedStereo->writeFromFloatArrays (reference.data(), 2, length));
            ASSERT_TRUE (expectedMono->writeFromFloatArrays (reference.data() + 2, 1, length));
            frames += length;
        }
        EXPECT_TRUE (bounce.finish());
    }
    stereo = nullptr;
    mono = nullptr;
    expectedStereo = nullptr;
    expectedMono = nullptr;

    EXPECT_EQ (stereoBytes.getSize(), expectedStereoBytes.getSize());
    EXPECT_TRUE (stereoBytes == expectedStereoBytes);
    EXPECT_EQ (monoBytes.getSize(), expectedMonoBytes.getSize());
    EXPECT_TRUE (monoBytes == expectedMonoBytes);
    EXPECT_GT (monoBytes.getSize(), (size_t) frames * 3);
}

// Catches a peak taken from the wrong channel, missing the block's last samples or the part that
// wraps around the ring, or left over from an earlier block on a silent channel.
TEST (BounceWriter, PeaksAreEachChannelsLargestMagnitude)
{
    juce::MemoryBlock bytes;
    auto writer = makeWriter (bytes, 2);
    ASSERT_TRUE (writer != nullptr);
    zorvi::BounceWriter bounce ({ { writer.get(), 2 } }, maximumBlock);

    juce::Random random (99);
    juce::AudioBuffer<float> block (2, maximumBlock);
    for (int b = 0; b < 2000; ++b)
    {
        const int length = 1 + random.nextInt (maximumBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                block.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
        // The loudest sample at a place that moves through the block, the end included.
        block.setSample (0, b % length, -0.75f);
        const bool secondSilent = b % 5 == 0;
        const std::array<const float*, 2> sources { block.getReadPointer (0), secondSilent ? nullptr : block.getReadPointer (1) };
        std::array<float, 2> peaks { -1.0f, -1.0f };
        ASSERT_TRUE (bounce.add (sources.data(), length, peaks.data()));
        EXPECT_EQ (peaks[0], 0.75f) << "block " << b;
        EXPECT_EQ (peaks[1], secondSilent ? 0.0f : block.getMagnitude (1, 0, length)) << "block " << b;
    }
    EXPECT_TRUE (bounce.finish());
}

// Catches a failed disk write that the render never hears of, or a render left waiting for a
// writer that has given up.
TEST (BounceWriter, FailedWriteEndsTheBounce)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<RefusingStream>();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
    ASSERT_TRUE (writer != nullptr);
    stream.release();

    zorvi::BounceWriter bounce ({ { writer.get(), 1 } }, maximumBlock);
    std::vector<float> samples (maximumBlock, 0.25f);
    const float* sources[] = { samples.data() };
    bool accepted = true;
    // Once the ring is full the render waits for the writer, which has failed by then.
    for (int b = 0; b < 100000 && accepted; ++b)
        accepted = bounce.add (sources, maximumBlock);
    EXPECT_FALSE (accepted);
    EXPECT_FALSE (bounce.finish());
}
