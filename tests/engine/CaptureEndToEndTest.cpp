// End to end: hits at five levels played into two routed slots fill a 5 x 5 matrix through
// processBlock, in capture order during the review and by level once sorted, slots aligned.

#include "support/ProcessorDriver.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

using zorvi::testing::framesFor;
using zorvi::testing::ProcessorDriver;

// Catches takes lost, misfiled, misordered, or slots shifted against each other on the way from
// the inputs to the matrix.
TEST (CaptureEndToEnd, TwentyFiveHitsAtFiveLevelsFillAFiveByFiveMatrixWithBothSlotsAligned)
{
    constexpr double rate = 48000.0;
    constexpr int slotDelay = 7; // the second microphone hears each hit a little later
    ZorviQuendalAudioProcessor processor;
    processor.resetToDefaultPresetState();
    processor.setCaptureSlotInput (1, 1, false);
    ProcessorDriver driver (processor, 2, rate);
    ProcessorDriver::markFloorsLearned (processor);

    const float levels[5] = { 0.04f, 0.08f, 0.16f, 0.32f, 0.64f };
    auto input = zorvi::testing::makeSilence (2, framesFor (25 * 600 + 1000, rate));
    std::vector<int> levelOfCapture;
    for (int i = 0; i < 25; ++i)
    {
        const int level = (i * 3) % 5;
        levelOfCapture.push_back (level);
        const int start = framesFor (200 + 600 * i, rate);
        zorvi::testing::addDecayingNoiseHits (input, 0, rate, { { start, levels[level], 8.0 } }, (juce::uint32) (i + 1));
        zorvi::testing::addDecayingNoiseHits (input, 1, rate, { { start + slotDelay, 0.5f * levels[level], 8.0 } }, (juce::uint32) (i + 1));
    }

    processor.setListening (true);
    ASSERT_TRUE (processor.review.load()) << "listening on an empty library opens a review";
    driver.feed (input);
    ASSERT_TRUE (processor.waitForCaptureFilings());

    const auto stats = processor.getCaptureStats();
    EXPECT_EQ (stats.sampleCount, 25);
    EXPECT_EQ (stats.filledCellCount, 25);
    EXPECT_TRUE (stats.matrixComplete);
    EXPECT_FALSE (stats.listening) << "a complete matrix stops listening";

    // During the review the cells follow capture order, column by column.
    for (int position = 0; position < 25; ++position)
        EXPECT_EQ (processor.getCellInfo (position / 5, position % 5).captureNumber, position + 1);

    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        for (const auto& sample : processor.samples)
        {
            SCOPED_TRACE (sample.sourceOrder);
            ASSERT_EQ (sample.slotChannelCounts[0], 1);
            ASSERT_EQ (sample.slotChannelCounts[1], 1);
            EXPECT_NEAR (sample.peak, levels[levelOfCapture[(size_t) sample.sourceOrder]], 1.0e-6f);
            // The hit's first sample lands at the same place in the sample for both slots, shifted
            // only by the microphones' own distance.
            const int lead = sample.sourceZeroStartSample - (sample.sourceZeroStartSample + sample.appliedOffsetSamples);
            EXPECT_FLOAT_EQ (sample.audio.getSample (1, lead + slotDelay), 0.5f * sample.audio.getSample (0, lead));
            EXPECT_EQ (sample.audio.getSample (1, lead + slotDelay - 1), 0.0f);
        }
    }

    // Closing the review sorts the matrix by level: column c holds the five hits of level c.
    processor.review = false;
    processor.setMatrixDimensions (5, 5);
    for (int column = 0; column < 5; ++column)
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ (levelOfCapture[(size_t) processor.getCellInfo (column, row).captureNumber - 1], column)
                << "column " << column << " row " << row;
}
