// The punch input observer, driven through processBlock at 48 kHz: when it listens, how it tells
// hits apart, what it publishes, and how the message thread drains its ring.

#include "ProcessingTestSupport.h"

#include "support/AllocationCounter.h"
#include "support/ProcessorDriver.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

using namespace zorvi::processingtest;
using zorvi::testing::framesFor;

namespace
{
struct ObserverFixture : ::testing::Test
{
    std::unique_ptr<Processor> processor = makeProcessor();
    std::unique_ptr<zorvi::testing::ProcessorDriver> driver;

    void SetUp() override
    {
        driver = std::make_unique<zorvi::testing::ProcessorDriver> (*processor, 2, rate, 128);
        processor->punchTargetsValid = true; // a target is set: the observer listens
    }

    /** Two input channels of silence with the given hits on `channel`. */
    static juce::AudioBuffer<float> hits (const std::vector<zorvi::testing::SyntheticHit>& list, double lengthMs, int channel = 0)
    {
        auto input = zorvi::testing::makeSilence (2, framesFor (lengthMs, rate));
        zorvi::testing::addDecayingNoiseHits (input, channel, rate, list);
        return input;
    }

    /** Constant-level bursts of `burstMs` every `everyMs`, `count` of them. */
    static juce::AudioBuffer<float> bursts (int count, double everyMs, double burstMs, float level = 0.1f)
    {
        auto input = zorvi::testing::makeSilence (2, framesFor (everyMs * count + 100.0, rate));
        for (int k = 0; k < count; ++k)
        {
            const int start = framesFor (10.0 + everyMs * k, rate);
            juce::FloatVectorOperations::fill (input.getWritePointer (0, start), level, framesFor (burstMs, rate));
        }
        return input;
    }

    std::vector<Processor::PunchHitEvent> drain()
    {
        std::vector<Processor::PunchHitEvent> events;
        processor->drainPunchHitEvents ([&events] (const Processor::PunchHitEvent& hit) { events.push_back (hit); });
        return events;
    }

    int onsets() const { return processor->punchInputObserver.punchInputHitCount.load(); }
};
} // namespace

// Catches an observer that measures without a target or for another source, or keeps state
// from a time it was idle.
TEST_F (ObserverFixture, IdleWithoutATargetOrALiveSource)
{
    processor->punchTargetsValid = false;
    driver->feed (hits ({ { framesFor (10.0, rate), 0.5f, 5.0 } }, 100.0));
    EXPECT_EQ (onsets(), 0);
    EXPECT_TRUE (drain().empty());
    EXPECT_EQ (processor->punchInputObserver.inputBackgroundRms, 0.0f);
    EXPECT_EQ (processor->punchInputObserver.observedLeadSlot, -1);

    processor->punchTargetsValid = true;
    processor->sourceMode = Processor::InputSourceMode::AudioStems;
    driver->feed (hits ({ { framesFor (10.0, rate), 0.5f, 5.0 } }, 100.0));
    EXPECT_EQ (onsets(), 0);
    EXPECT_EQ (processor->getPunchStats().inputHitCount, 0);
}

// Catches a detector that fires more than once on a steady sound, misses a new sound after 80 ms
// of quiet, or lets hits closer than 50 ms count twice.
TEST_F (ObserverFixture, OnsetsNeedQuietOrAReattackAndFiftyMilliseconds)
{
    driver->feed (bursts (2, 400.0, 300.0));
    EXPECT_EQ (onsets(), 2) << "each steady tone is one hit; 100 ms of quiet ends it";

    const struct
    {
        double apartMs;
        int hits;
    } rows[] = { { 30.0, 1 }, { 60.0, 2 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.apartMs);
        driver->feedSilence (framesFor (200.0, rate));
        const int before = onsets();
        driver->feed (hits ({ { framesFor (10.0, rate), 0.5f, 5.0 }, { framesFor (10.0 + row.apartMs, rate), 0.5f, 5.0 } }, 150.0));
        EXPECT_EQ (onsets() - before, row.hits);
    }
}

// Catches a growing hit reported only at its onset, or reported under a new number.
TEST_F (ObserverFixture, AHitThatKeepsRisingIsReportedOncePerBlockUnderOneNumber)
{
    juce::AudioBuffer<float> ramp (2, 128 * 4);
    ramp.clear();
    for (int i = 0; i < ramp.getNumSamples(); ++i)
        ramp.setSample (0, i, 0.01f + 0.5f * (float) i / (float) ramp.getNumSamples());
    juce::AudioBuffer<float> block (2, 128);
    float lastLevel = -200.0f;
    for (int b = 0; b < 4; ++b)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, ramp, c, 128 * b, 128);
        driver->feed (block);
        const auto events = drain();
        ASSERT_FALSE (events.empty()) << b;
        if (b > 0)
        {
            EXPECT_EQ (events.size(), 1u) << b;
        }
        for (const auto& hit : events)
        {
            EXPECT_EQ (hit.hitNumber, 1);
            EXPECT_GT (hit.hitLevelDb, lastLevel);
            lastLevel = hit.hitLevelDb;
        }
    }
    EXPECT_NEAR (lastLevel, 20.0f * std::log10 (0.01f + 0.5f * 511.0f / 512.0f), 0.01f);
    EXPECT_NEAR (processor->getPunchStats().inputLevelDb, lastLevel, 1.0e-6f);
}

// Catches a lead-slot change that keeps the old slot's detector state or restarts the numbering,
// and a stereo lead slot whose missing second input is read as anything but nothing.
TEST_F (ObserverFixture, LeadSlotChangesAndStereoInputs)
{
    driver->feed (hits ({ { framesFor (10.0, rate), 0.5f, 5.0 } }, 100.0));
    ASSERT_EQ (onsets(), 1);
    processor->setCaptureSlotInput (1, 1, false);
    processor->setLeadCaptureSlot (1);
    driver->feedSilence (128);
    EXPECT_EQ (processor->punchInputObserver.observedLeadSlot, 1);
    EXPECT_EQ (processor->punchInputObserver.inputBackgroundRms, 0.0f) << "reset for the new slot";
    driver->feed (hits ({ { framesFor (10.0, rate), 0.5f, 5.0 } }, 100.0, 0));
    EXPECT_EQ (onsets(), 1) << "slot 0's input is not the lead any more";
    driver->feed (hits ({ { framesFor (10.0, rate), 0.5f, 5.0 } }, 100.0, 1));
    EXPECT_EQ (onsets(), 2) << "the numbers go on";

    processor->setLeadCaptureSlot (0);
    processor->setCaptureSlotInput (0, 0, true);
    driver->feed (hits ({ { framesFor (10.0, rate), 0.5f, 5.0 } }, 100.0, 1));
    EXPECT_EQ (onsets(), 3) << "a stereo slot on inputs 0 and 1 hears its second channel";
    processor->setCaptureSlotInput (0, 1, true);
    driver->feed (hits ({ { framesFor (10.0, rate), 0.5f, 5.0 } }, 100.0, 1));
    EXPECT_EQ (onsets(), 4) << "inputs 1 and 2 of a two-input device: the first is heard, the second reads as silence";
}

// Catches a ring that overwrites undrained hits or loses the newest one, and a consumer that takes
// more than 257 hits a call or takes the same pair twice.
TEST_F (ObserverFixture, AFullRingKeepsItsHitsAndTheNewest)
{
    driver->feed (bursts (300, 100.0, 2.0));
    ASSERT_EQ (onsets(), 300);
    const auto events = drain();
    ASSERT_EQ (events.size(), 257u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (events[(size_t) i].hitNumber, i + 1);
    EXPECT_EQ (events.back().hitNumber, 300);
    EXPECT_NEAR (events.back().hitLevelDb, -20.0f, 1.0e-4f);
    EXPECT_TRUE (drain().empty());

    // The newest hit is compared as a pair: the same number with a new level is taken again.
    auto& observer = processor->punchInputObserver;
    observer.lastPunchHit = zorvi::punch::PunchInputObserver::pack ({ 300, -12.0f });
    const auto again = drain();
    ASSERT_EQ (again.size(), 1u);
    EXPECT_EQ (again[0].hitLevelDb, -12.0f);
    EXPECT_TRUE (drain().empty());
}

// Catches an armed observer that allocates on the audio thread.
TEST_F (ObserverFixture, AnArmedObserverDoesNotAllocate)
{
    auto block = hits ({ { 10, 0.5f, 1.0 } }, 128.0 * 1000.0 / rate);
    juce::MidiBuffer midi;
    driver->feedSilence (256);
    const zorvi::test::ScopedAllocationCounter counter;
    processor->processBlock (block, midi);
    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_EQ (onsets(), 1);
}
