// Noise-floor learning: the 5 s run of 50 ms windows, the 80th percentile, the limits, refusals,
// restarts, the detection gate, and cancellations that must not leave stale floors behind.

#include "support/ProcessorDriver.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <cmath>

using zorvi::testing::ProcessorDriver;

namespace
{
constexpr double rate = 48000.0;
constexpr int runLength = 240000;
constexpr int window = 2400;

struct NoiseFloorFixture : ::testing::Test
{
    ZorviQuendalAudioProcessor processor;
    std::unique_ptr<ProcessorDriver> driver;

    void SetUp() override
    {
        processor.resetToDefaultPresetState();
        driver = std::make_unique<ProcessorDriver> (processor, 2, rate);
    }

    void feedNoise (float rms, int frames)
    {
        auto input = zorvi::testing::makeSilence (2, frames);
        zorvi::testing::addSteadyNoise (input, 0, rms);
        driver->feed (input);
    }
};
} // namespace

// Catches a wrong window length, percentile or dB limit: steady noise must learn its own level.
TEST_F (NoiseFloorFixture, SteadyNoiseLearnsItsLevelWithinTheLimits)
{
    struct Case { float rms; float expectedDb; };
    for (const auto& c : { Case { 0.001f, -60.0f }, Case { 0.1f, -30.0f }, Case { 1.0e-5f, -96.0f }, Case { 0.0f, -80.0f } })
    {
        SCOPED_TRACE (c.rms);
        processor.noiseFloorLearned[0] = false;
        processor.startNoiseFloorLearn (0);
        EXPECT_EQ (processor.noiseFloorLearnRequest.load(), 0);
        feedNoise (c.rms, runLength + 1024);
        EXPECT_NEAR (processor.noiseFloorDb[0].load(), c.expectedDb, 0.01f);
        EXPECT_TRUE (processor.noiseFloorLearned[0].load()) << "digital silence counts as learned too";
        EXPECT_EQ (processor.noiseFloorLearnMask.load(), 0);
        EXPECT_EQ (processor.noiseFloorLearnRemaining.load(), 0);
        EXPECT_EQ (processor.noiseFloorLearnSlot.load(), 0);
    }
}

// Catches an off-by-one percentile: 100 windows of distinct levels must give sorted index 79.
TEST_F (NoiseFloorFixture, FloorIsTheLevelAtSortedIndex79Of100Windows)
{
    ASSERT_EQ (processor.getNoiseFloorLearnWindow(), window);
    ASSERT_EQ (processor.getNoiseFloorLearnLength(), runLength);

    auto input = zorvi::testing::makeSilence (2, runLength);
    juce::Random order (42);
    std::vector<int> levels (100);
    for (int w = 0; w < 100; ++w)
        levels[(size_t) w] = w + 1;
    for (int w = 99; w > 0; --w)
        std::swap (levels[(size_t) w], levels[(size_t) order.nextInt (w + 1)]);
    for (int w = 0; w < 100; ++w)
        for (int i = 0; i < window; ++i)
            input.setSample (0, w * window + i, (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-4f * (float) levels[(size_t) w]);

    processor.startNoiseFloorLearn (0);
    driver->feed (input);
    EXPECT_NEAR (processor.noiseFloorDb[0].load(), 20.0f * std::log10 (80.0e-4f), 0.01f);
}

// Catches learning that runs where it cannot work.
TEST_F (NoiseFloorFixture, RequestIsRefusedForOtherSourcesAndWithTheManualFloor)
{
    processor.sourceMode = ZorviQuendalAudioProcessor::InputSourceMode::AudioStems;
    processor.startNoiseFloorLearn (0);
    EXPECT_EQ (processor.noiseFloorLearnRequest.load(), -1);

    processor.sourceMode = ZorviQuendalAudioProcessor::InputSourceMode::VirtualInstrument;
    processor.startNoiseFloorLearn (0);
    EXPECT_EQ (processor.noiseFloorLearnRequest.load(), -1);

    processor.sourceMode = ZorviQuendalAudioProcessor::InputSourceMode::LiveInputs;
    processor.manualNoiseFloorEnabled = true;
    processor.startNoiseFloorLearn (0);
    EXPECT_EQ (processor.noiseFloorLearnRequest.load(), -1);

    processor.manualNoiseFloorEnabled = false;
    processor.startNoiseFloorLearn (12);
    EXPECT_EQ (processor.noiseFloorLearnRequest.load(), 9) << "the slot is clamped";
}

// Catches a second request that is ignored or mixes the old run's windows into the new one.
TEST_F (NoiseFloorFixture, ARepeatedRequestRestartsTheRun)
{
    processor.startNoiseFloorLearn (0);
    feedNoise (0.05f, 96000);
    EXPECT_LT (processor.noiseFloorLearnRemaining.load(), runLength);
    processor.startNoiseFloorLearn (0);
    feedNoise (0.001f, 128);
    EXPECT_EQ (processor.noiseFloorLearnRemaining.load(), runLength - 128);
    feedNoise (0.001f, runLength);
    EXPECT_NEAR (processor.noiseFloorDb[0].load(), -60.0f, 0.01f);
}

// Catches a gate that lets detection run with unlearned active slots, or without any.
TEST_F (NoiseFloorFixture, ActiveFloorsLearnedFollowsEveryActiveSlot)
{
    processor.setCaptureSlotInput (1, 1, false);
    processor.noiseFloorLearned[0] = true;
    processor.noiseFloorLearned[1] = false;
    EXPECT_FALSE (processor.areActiveNoiseFloorsLearned());
    processor.noiseFloorLearned[1] = true;
    EXPECT_TRUE (processor.areActiveNoiseFloorsLearned());
    processor.noiseFloorLearned[1] = false;
    processor.manualNoiseFloorEnabled = true;
    EXPECT_TRUE (processor.areActiveNoiseFloorsLearned());

    processor.setCaptureSlotInput (0, -1, false);
    processor.setCaptureSlotInput (1, -1, false);
    EXPECT_FALSE (processor.areActiveNoiseFloorsLearned()) << "no active slot, even with the manual floor";
}

// Catches a cancelled run whose end still writes its floors marked learned.
TEST_F (NoiseFloorFixture, ACancelledRunNeverWritesStaleFloors)
{
    processor.startNoiseFloorLearn (0);
    feedNoise (0.001f, runLength - 256);
    ASSERT_GT (processor.noiseFloorLearnRemaining.load(), 0);

    // The input map changes while the audio thread is inside a block that ends the run: it read
    // the learning mask before the cancellation cleared it, then finishes the run.
    processor.setStandaloneInputChannelMap (juce::BigInteger (0b01));
    processor.noiseFloorLearnMask = 1;
    processor.finishNoiseFloorLearn();
    EXPECT_FALSE (processor.noiseFloorLearned[0].load());
    EXPECT_FLOAT_EQ (processor.noiseFloorDb[0].load(), -80.0f);

    feedNoise (0.001f, 4096);
    EXPECT_FALSE (processor.noiseFloorLearned[0].load());
    EXPECT_EQ (processor.noiseFloorLearnMask.load(), 0);
}

// Catches a cancellation applied a block late that wipes floors restored after it.
TEST_F (NoiseFloorFixture, FloorsRestoredAfterACancellationSurviveTheNextBlock)
{
    processor.setStandaloneInputChannelMap (juce::BigInteger (0b01));
    processor.noiseFloorDb[0] = -55.0f;
    processor.noiseFloorLearned[0] = true;
    feedNoise (0.0f, 256);
    EXPECT_TRUE (processor.noiseFloorLearned[0].load());
    EXPECT_FLOAT_EQ (processor.noiseFloorDb[0].load(), -55.0f);
}

// Catches a learnable mask that measures slots the device cannot deliver (unmapped or disabled
// inputs, a stereo pair whose second input is missing), and a request accepted with nothing to learn.
TEST_F (NoiseFloorFixture, LearnableMaskHoldsOnlySlotsTheDeviceDelivers)
{
    struct Case { const char* name; int slot; int input; bool stereo; bool disable; int expectedBit; };
    const Case cases[] {
        { "mono slot on a delivered input", 1, 1, false, false, 1 },
        { "input beyond the device's channels", 1, 2, false, false, 0 },
        { "stereo pair inside the device", 1, 0, true, false, 1 },
        { "stereo pair whose second input is missing", 1, 1, true, false, 0 },
        { "no input", 1, -1, false, false, 0 },
        { "disabled slot", 1, 1, false, true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.resetToDefaultPresetState();
        processor.setCaptureSlotInput (c.slot, c.input, c.stereo);
        if (c.disable)
            processor.toggleCaptureSlotEnabled (c.slot);
        EXPECT_EQ ((processor.getNoiseFloorLearnSlotMask() >> c.slot) & 1, c.expectedBit);
        EXPECT_EQ (processor.getNoiseFloorLearnSlotMask() & 1, 1) << "slot 0 on input 0 is always learnable here";
    }

    processor.resetToDefaultPresetState();
    processor.setCaptureSlotInput (0, 5, false); // only two device inputs exist
    ASSERT_EQ (processor.getNoiseFloorLearnSlotMask(), 0);
    processor.startNoiseFloorLearn (0);
    EXPECT_EQ (processor.noiseFloorLearnRequest.load(), -1) << "nothing learnable: the request is ignored";
}

// Catches a run that learns only the requested slot, or a stereo slot that measures one channel.
TEST (NoiseFloorLearning, OneRunLearnsEveryLearnableSlotAndStereoSlotsTakeTheLouderChannel)
{
    ZorviQuendalAudioProcessor processor;
    processor.resetToDefaultPresetState();
    processor.setCaptureSlotInput (0, 0, true); // inputs 0 and 1
    processor.setCaptureSlotInput (1, 2, false);
    ProcessorDriver driver (processor, 3, rate);
    ASSERT_EQ (processor.getNoiseFloorLearnSlotMask(), 0b11);

    auto input = zorvi::testing::makeSilence (3, runLength + 512);
    zorvi::testing::addSteadyNoise (input, 0, 0.001f, 1);
    zorvi::testing::addSteadyNoise (input, 1, 0.01f, 2);
    zorvi::testing::addSteadyNoise (input, 2, 0.001f, 3);
    processor.startNoiseFloorLearn (1);
    driver.feed (input);

    EXPECT_EQ (processor.noiseFloorLearnSlot.load(), 1);
    EXPECT_NEAR (processor.noiseFloorDb[0].load(), -40.0f, 0.01f);
    EXPECT_NEAR (processor.noiseFloorDb[1].load(), -60.0f, 0.01f);
    EXPECT_TRUE (processor.noiseFloorLearned[0].load());
    EXPECT_TRUE (processor.noiseFloorLearned[1].load());
    EXPECT_FALSE (processor.noiseFloorLearned[2].load());
}

// Catches a percentile index that is wrong for few windows (one window gives index 0, two give
// index 1), and samples above full scale counted at their own size.
TEST_F (NoiseFloorFixture, FewWindowsAndOverloadedSamples)
{
    const float quiet = 1.0e-3f, loud = 1.0e-2f;
    struct Case { const char* name; std::vector<float> windowLevels; float overload; float expectedDb; };
    const Case cases[] {
        { "one window gives index 0", { loud }, 0.0f, -40.0f },
        { "two windows give index 1 (0.8 rounds up)", { loud, quiet }, 0.0f, -40.0f },
        { "three windows give index 2 (1.6 rounds up)", { quiet, loud, quiet }, 0.0f, -40.0f },
        // One sample of 100 in a silent window: counted as 1.0 the window's RMS is
        // sqrt (1 / 2400), about -33.8 dB; counted as 100 it would reach the -30 dB limit.
        { "a sample above full scale counts as 1.0", { 0.0f }, 100.0f, 20.0f * std::log10 (std::sqrt (1.0f / (float) window)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.noiseFloorLearned[0] = false;
        processor.startNoiseFloorLearn (0);
        const int frames = window * (int) c.windowLevels.size();
        auto input = zorvi::testing::makeSilence (2, frames);
        for (int w = 0; w < (int) c.windowLevels.size(); ++w)
            for (int i = 0; i < window; ++i)
                input.setSample (0, w * window + i, (i % 2 == 0 ? 1.0f : -1.0f) * c.windowLevels[(size_t) w]);
        if (c.overload > 0.0f)
            input.setSample (0, 7, c.overload);
        driver->feed (input);
        ASSERT_GT (processor.noiseFloorLearnRemaining.load(), 0);
        // The run is ended early, as its last sample would end it: no partial window is left.
        processor.finishNoiseFloorLearn();
        EXPECT_NEAR (processor.noiseFloorDb[0].load(), c.expectedDb, 0.01f);
        EXPECT_TRUE (processor.noiseFloorLearned[0].load());
    }
}

// Catches a slot disabled during a run that keeps collecting, or whose collected windows are lost.
TEST (NoiseFloorLearning, ASlotDisabledDuringARunKeepsTheWindowsItCollected)
{
    ZorviQuendalAudioProcessor processor;
    processor.resetToDefaultPresetState();
    processor.setCaptureSlotInput (1, 1, false);
    ProcessorDriver driver (processor, 2, rate);

    processor.startNoiseFloorLearn (0);
    auto quiet = zorvi::testing::makeSilence (2, 10 * window);
    zorvi::testing::addSteadyNoise (quiet, 0, 0.001f, 1);
    zorvi::testing::addSteadyNoise (quiet, 1, 0.001f, 2);
    driver.feed (quiet);
    ASSERT_EQ (processor.getNoiseFloorLearnSlotMask(), 0b11);

    processor.toggleCaptureSlotEnabled (1);
    EXPECT_FALSE (processor.noiseFloorLearned[1].load()) << "disabling forgets the slot's floor at once";
    EXPECT_GT (processor.noiseFloorLearnRemaining.load(), 0) << "and the run goes on";

    // Louder noise after the slot was disabled must not reach its windows.
    auto loud = zorvi::testing::makeSilence (2, runLength);
    zorvi::testing::addSteadyNoise (loud, 0, 0.001f, 3);
    zorvi::testing::addSteadyNoise (loud, 1, 0.02f, 4);
    driver.feed (loud);
    ASSERT_EQ (processor.noiseFloorLearnMask.load(), 0);
    EXPECT_NEAR (processor.noiseFloorDb[1].load(), -60.0f, 0.01f);
    EXPECT_TRUE (processor.noiseFloorLearned[1].load());
    EXPECT_NEAR (processor.noiseFloorDb[0].load(), -60.0f, 0.01f);

    // Enabling it again forgets that floor: the slot must be learned anew.
    processor.toggleCaptureSlotEnabled (1);
    EXPECT_FALSE (processor.noiseFloorLearned[1].load());
    EXPECT_FLOAT_EQ (processor.noiseFloorDb[1].load(), -80.0f);
}
