// A live take into which the audio device dropped cycles (an xrun: periods whose input never reached
// the processor) is filed as any other and carries the count, so that the window can mark it to be
// taken again; a take the drop did not touch carries nothing.

#include "support/ProcessorFixture.h"
#include "support/ProcessorDriver.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::testing::framesFor;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

/** Every take's dropped cycles, by capture number (1 on), as the matrix reports them. */
std::map<int, int> droppedCyclesByTake (Processor& processor)
{
    std::map<int, int> found;
    for (int column = 0; column < processor.columns.load(); ++column)
        for (int row = 0; row < processor.rows.load(); ++row)
            if (const auto info = processor.getCellInfo (column, row); info.hasSample)
                found[info.captureNumber] = info.droppedDeviceCycles;
    return found;
}
} // namespace

// Catches a drop that is not marked on the take it hit (its pre-roll included), one marked on a
// take it did not hit (before the pre-roll, or after the take), a count that is not the drop's, and
// a take that is not filed because of it.
TEST (DamagedTake, OnlyTheTakeADropHitCarriesItsCount)
{
    // Three hits 600 ms apart from 100 ms in; the drop of three cycles lands just before the block
    // that starts `dropAtMs` in.
    struct Case
    {
        const char* name;
        double dropAtMs;
        int damagedTake;
    };
    const Case cases[] = {
        { "before the second take's pre-roll", 600.0, 0 },
        { "inside the second take's pre-roll", 690.0, 2 },
        { "inside the second take", 760.0, 2 },
        { "after the third take", 1900.0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = zorvi::test::makeListeningProcessor (rate, blockSize);
        ASSERT_TRUE (processor->listening.load());

        auto input = zorvi::testing::makeSilence (2, framesFor (2600.0, rate));
        zorvi::testing::addDecayingNoiseHits (input, 0, rate,
                                              { { framesFor (100.0, rate), 0.5f, 3.0 }, { framesFor (700.0, rate), 0.5f, 3.0 },
                                                { framesFor (1300.0, rate), 0.5f, 3.0 } });
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const int dropFrame = framesFor (c.dropAtMs, rate);
        bool dropped = false;
        for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
        {
            if (! dropped && start + blockSize > dropFrame)
            {
                processor->noteDroppedDeviceCycles (3);
                dropped = true;
            }
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, start, blockSize);
            processor->processBlock (block, midi);
            zorvi::test::letTheCaptureWorkersRun (*processor);
        }
        ASSERT_TRUE (processor->waitForCaptureFilings());
        const auto takes = droppedCyclesByTake (*processor);
        ASSERT_EQ (takes.size(), 3u) << "a take was not filed";
        for (const auto& [take, cycles] : takes)
            EXPECT_EQ (cycles, take == c.damagedTake ? 3 : 0) << "take #" << take;
        EXPECT_EQ (processor->damagedTakesFiled.load(), c.damagedTake != 0 ? 1 : 0);
        if (c.damagedTake != 0)
        {
            EXPECT_EQ (processor->damagedTakeNumbers[0].load(), c.damagedTake);
        }
    }
}
