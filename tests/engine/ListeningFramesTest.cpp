// The listening path frame by frame, whatever the block size: where a take begins and what it
// holds, and the points of the live waveform. Listening goes through a chunk's quiet frames
// together and through the rest one by one; block sizes that are not a multiple of the chunk, and
// blocks of several chunks, put triggers, pre-roll wraps and waveform steps everywhere in a chunk.

#include "support/ProcessorDriver.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::testing::framesFor;
using zorvi::testing::ProcessorDriver;
using zorvi::testing::SyntheticHit;

namespace
{
constexpr double rate = 44100.0;
const int blockSizes[] = { 37, 64, 100, 128, 512, 1000 };

/** A processor listening with learned floors on SL1 (input 0, the lead) and, with the room pair,
    on SL2 (inputs 1 and 2, stereo), fed in blocks of the given size. */
struct Rig
{
    Processor processor;
    std::unique_ptr<ProcessorDriver> driver;

    Rig (bool roomPair, int blockSize)
    {
        processor.resetToDefaultPresetState();
        processor.setMatrixDimensions (12, 12);
        if (roomPair)
            processor.setCaptureSlotInput (1, 1, true);
        driver = std::make_unique<ProcessorDriver> (processor, roomPair ? 3 : 1, rate, blockSize);
        ProcessorDriver::markFloorsLearned (processor, -72.0f);
        processor.setListening (true);
    }
};

/** The frame where an armed detector triggers on the lead (input 0) from `from` on: the first whose
    magnitude reaches the trigger level. */
int triggerFrame (const juce::AudioBuffer<float>& input, int from)
{
    for (int i = from; i < input.getNumSamples(); ++i)
        if (std::abs (input.getSample (0, i)) >= 0.02f)
            return i;
    return -1;
}
} // namespace

// Catches a take that depends on how the frames fall into blocks and chunks: a trigger taken a
// frame early or late, or a pre-roll ring written at the wrong place, with the wrong channel or a
// stale frame. Each take holds exactly the input from one pre-roll before its trigger frame on,
// the first take (its pre-roll all quiet frames) and the second (its pre-roll begun by the first
// take's last frames) alike.
TEST (ListeningFrames, ATakeIsTheInputFromOnePreRollBeforeItsTriggerAtEveryBlockSize)
{
    for (const bool roomPair : { false, true })
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (juce::String (roomPair ? "lead + room pair" : "lead alone") + ", blocks of " + juce::String (blockSize));
            Rig rig (roomPair, blockSize);
            const int channels = roomPair ? 3 : 1;
            auto input = zorvi::testing::makeSilence (channels, framesFor (1400, rate));
            for (int c = 0; c < channels; ++c)
                zorvi::testing::addSteadyNoise (input, c, 1.0e-4f, (juce::uint32) (5 + c));
            const std::vector<SyntheticHit> hits { { framesFor (150, rate) + blockSize / 3, 0.5f, 10.0 }, { framesFor (800, rate) + 7, 0.3f, 12.0 } };
            zorvi::testing::addDecayingNoiseHits (input, 0, rate, hits, 3);
            if (roomPair)
                for (int c = 1; c < 3; ++c)
                    zorvi::testing::addDecayingNoiseHits (input, c, rate, { { hits[0].startFrame + 20 * c, 0.2f, 20.0 }, { hits[1].startFrame + 20 * c, 0.1f, 20.0 } },
                                                          (juce::uint32) (9 + c));
            rig.driver->feed (input);
            ASSERT_TRUE (rig.processor.waitForCaptureFilings());

            std::vector<const Processor::CapturedSample*> takes;
            for (const auto& sample : rig.processor.samples)
                takes.push_back (&sample);
            std::sort (takes.begin(), takes.end(), [] (auto* a, auto* b) { return a->sourceOrder < b->sourceOrder; });
            ASSERT_EQ (takes.size(), hits.size());

            const int preRoll = rig.processor.getPreRollSamples();
            for (size_t k = 0; k < takes.size(); ++k)
            {
                SCOPED_TRACE ("take " + juce::String ((int) k));
                const auto& raw = takes[k]->raw;
                const int start = triggerFrame (input, hits[k].startFrame) - preRoll;
                ASSERT_EQ (raw.getNumChannels(), channels);
                ASSERT_LE (start + raw.getNumSamples(), input.getNumSamples());
                for (int c = 0; c < channels; ++c)
                {
                    int mismatches = 0, first = -1;
                    for (int i = 0; i < raw.getNumSamples(); ++i)
                        if (raw.getSample (c, i) != input.getSample (c, start + i) && mismatches++ == 0)
                            first = i;
                    EXPECT_EQ (mismatches, 0) << "channel " << c << ", first at frame " << first << " of the take";
                }
            }
        }
}

// Catches waveform points and slot meters that depend on how the frames fall into blocks and
// chunks (a step that ends a frame early or late, a frame lost or counted twice, a level not
// capped at 1, the wrong slot's level), and a NaN sample that is not read as silence. Every point
// is the largest magnitude of the shown slot's channels over its step's frames (capped at 1), and
// each slot's meter the largest over all frames, while the lead rises above the arm level now and
// then (so chunks are not all quiet and the hold starts again) without reaching the trigger.
TEST (ListeningFrames, TheLiveWaveformAndTheSlotMetersAreTheSlotsPeaksAtEveryBlockSize)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool withNaNs : { false, true })
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (juce::String (withNaNs ? "NaN samples among the input" : "ordinary input") + ", blocks of " + juce::String (blockSize));
            Rig rig (true, blockSize);
            rig.processor.waveformDisplaySlot = 1;
            const int step = rig.processor.getWaveformStepSamples();

            const int frames = 250 * step + step / 2;
            juce::AudioBuffer<float> input (3, frames);
            juce::Random random (17);
            for (int i = 0; i < frames; ++i)
            {
                const float swell = 0.5f + 0.5f * std::sin ((float) i * 0.0007f);
                input.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * 0.0195f * swell); // below the trigger level
                for (int c = 1; c < 3; ++c)
                    input.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * (i % 5000 < 300 ? 1.6f : 0.05f) * swell);
                if (withNaNs && i % 7 == 3)
                    input.setSample (0, i, nan);
                if (withNaNs && i % 5 != 0 && (i / 500) % 3 == 1)
                    input.setSample (1 + (i / 1500) % 2, i, nan); // one side, then the other, then neither
            }
            // A NaN sample reads as silence: the peak of a frame is the largest of 0 and the magnitudes of its other samples.
            const auto peak = [&input] (std::initializer_list<int> channels, int i) {
                float value = 0.0f;
                for (const int c : channels)
                    if (const float magnitude = std::abs (input.getSample (c, i)); magnitude > value)
                        value = magnitude;
                return value;
            };
            rig.driver->feed (input);
            ASSERT_EQ (rig.processor.nextSourceOrder.load(), 0) << "nothing triggered";

            float leadLargest = 0.0f, roomLargest = 0.0f;
            for (int i = 0; i < frames; ++i)
            {
                leadLargest = juce::jmax (leadLargest, peak ({ 0 }, i));
                roomLargest = juce::jmax (roomLargest, peak ({ 1, 2 }, i));
            }
            EXPECT_EQ (rig.processor.takeSlotPeak (0), leadLargest);
            EXPECT_EQ (rig.processor.takeSlotPeak (1), roomLargest);

            const auto snapshot = rig.processor.getWaveformDisplaySnapshot();
            const int points = frames / step;
            ASSERT_EQ (snapshot.count, Processor::waveformRingSize);
            EXPECT_EQ (snapshot.slot, 1);
            int mismatches = 0, first = -1;
            for (int back = 0; back < Processor::waveformRingSize; ++back)
            {
                const int point = points - 1 - back;
                float expected = 0.0f;
                for (int i = point * step; i < (point + 1) * step; ++i)
                    expected = juce::jmax (expected, peak ({ 1, 2 }, i));
                expected = juce::jmin (1.0f, expected);
                const auto index = (size_t) ((snapshot.lastIndex - back + Processor::waveformRingSize) % Processor::waveformRingSize);
                if (snapshot.points[index] != expected && mismatches++ == 0)
                    first = point;
            }
            EXPECT_EQ (mismatches, 0) << "first at point " << first;
        }
}
