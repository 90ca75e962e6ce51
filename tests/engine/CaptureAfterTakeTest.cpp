// Live capture right after a take ends: the next take's pre-roll is the sound just before its
// trigger, a tail still ringing when a take ends never starts a take of its own, and hits played
// in quiet give the same takes they always gave.

#include "support/AllocationCounter.h"
#include "support/ProcessorDriver.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <cmath>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::testing::framesFor;
using zorvi::testing::ProcessorDriver;
using zorvi::testing::SyntheticHit;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 128;
constexpr float noiseFloorDb = -72.0f;
constexpr float backgroundNoise = 1.0e-4f; // -80 dBFS on every input, under the learned floor

/** How the kit is miked: the lead alone, or the lead with a stereo room pair on inputs 1 and 2
    that hears every hit later and softer. */
enum class Miking
{
    monoLead,
    leadAndStereoRoom
};

int inputsFor (Miking miking) { return miking == Miking::monoLead ? 1 : 3; }

const char* nameOf (Miking miking) { return miking == Miking::monoLead ? "mono lead" : "lead + stereo room"; }

/** A processor listening on the given miking with learned floors, fed in 128-frame blocks. */
struct Rig
{
    Processor processor;
    std::unique_ptr<ProcessorDriver> driver;

    explicit Rig (Miking miking)
    {
        processor.resetToDefaultPresetState();
        processor.setMatrixDimensions (12, 12);
        if (miking == Miking::leadAndStereoRoom)
            processor.setCaptureSlotInput (1, 1, true);
        driver = std::make_unique<ProcessorDriver> (processor, inputsFor (miking), rate, blockSize);
        ProcessorDriver::markFloorsLearned (processor, noiseFloorDb);
        processor.setListening (true);
    }

    std::vector<const Processor::CapturedSample*> takesInOrder()
    {
        EXPECT_TRUE (processor.waitForCaptureFilings());
        std::vector<const Processor::CapturedSample*> takes;
        for (const auto& sample : processor.samples)
            takes.push_back (&sample);
        std::sort (takes.begin(), takes.end(), [] (auto* a, auto* b) { return a->sourceOrder < b->sourceOrder; });
        return takes;
    }
};

/** Quiet input with the background noise on every channel, and the given hits on the lead; the
    room pair hears each hit 31 and 38 frames later at 0.3 and 0.25 of its level. */
juce::AudioBuffer<float> kitInput (Miking miking, int frames, const std::vector<SyntheticHit>& hits)
{
    const int channels = inputsFor (miking);
    auto input = zorvi::testing::makeSilence (channels, frames);
    for (int c = 0; c < channels; ++c)
        zorvi::testing::addSteadyNoise (input, c, backgroundNoise, (juce::uint32) (11 + c));
    zorvi::testing::addDecayingNoiseHits (input, 0, rate, hits, 5);
    if (miking == Miking::leadAndStereoRoom)
    {
        const std::pair<int, float> roomEars[2] = { { 31, 0.3f }, { 38, 0.25f } };
        for (int c = 0; c < 2; ++c)
        {
            std::vector<SyntheticHit> heard;
            for (auto hit : hits)
                heard.push_back ({ hit.startFrame + roomEars[c].first, hit.peakLevel * roomEars[c].second, hit.decayMs * 2.0 });
            zorvi::testing::addDecayingNoiseHits (input, 1 + c, rate, heard, (juce::uint32) (21 + c));
        }
    }
    return input;
}

/** A low tone that rings on past the capture's 5 s, like a floor tom left to ring: a sine with an
    exponential decay starting at the given frame, on the lead only. */
void addRingingTone (juce::AudioBuffer<float>& input, int startFrame, double frequencyHz, float peak, double decaySeconds)
{
    auto* lead = input.getWritePointer (0);
    for (int i = startFrame; i < input.getNumSamples(); ++i)
    {
        const double t = (i - startFrame) / rate;
        lead[i] += (float) (peak * std::exp (-t / decaySeconds) * std::sin (juce::MathConstants<double>::twoPi * frequencyHz * t));
    }
}
} // namespace

// Catches a pre-roll ring left stale by a capture: a hit soon after a take ended got frames from
// before the previous take (and, on real drums, the attack of another hit) as its first 50 ms.
TEST (CaptureAfterTake, TheNextTakesPreRollIsTheInputJustBeforeItsTrigger)
{
    const SyntheticHit first { framesFor (200, rate), 0.5f, 12.0 };
    for (const auto miking : { Miking::monoLead, Miking::leadAndStereoRoom })
    {
        // The first take alone tells where it ends: its raw recording starts one pre-roll before
        // its trigger frame, which is the hit's first frame.
        int lastCapturedFrame = 0;
        {
            Rig rig (miking);
            rig.driver->feed (kitInput (miking, framesFor (2000, rate), { first }));
            const auto takes = rig.takesInOrder();
            ASSERT_EQ (takes.size(), 1u) << nameOf (miking);
            lastCapturedFrame = first.startFrame - rig.processor.getPreRollSamples() + takes[0]->raw.getNumSamples() - 1;
        }

        for (const double gapMs : { 10.0, 30.0, 60.0 })
        {
            SCOPED_TRACE (juce::String (nameOf (miking)) + ", hit " + juce::String (gapMs) + " ms after the take ended");
            Rig rig (miking);
            const int preRoll = rig.processor.getPreRollSamples();
            const int trigger = lastCapturedFrame + 1 + framesFor (gapMs, rate);
            const auto input = kitInput (miking, trigger + framesFor (1500, rate), { first, { trigger, 0.4f, 12.0 } });
            rig.driver->feed (input);

            const auto takes = rig.takesInOrder();
            ASSERT_EQ (takes.size(), 2u);
            ASSERT_EQ (takes[0]->raw.getNumSamples(), lastCapturedFrame + 1 - (first.startFrame - preRoll)) << "the first take ends where it did alone";
            const auto& raw = takes[1]->raw;
            ASSERT_EQ (takes[1]->liveSourceStartSearchSample, preRoll) << "the trigger frame follows the pre-roll";
            ASSERT_EQ (raw.getNumChannels(), input.getNumChannels());
            for (int c = 0; c < raw.getNumChannels(); ++c)
            {
                int mismatches = 0;
                for (int i = 0; i < preRoll; ++i)
                    mismatches += raw.getSample (c, i) != input.getSample (c, trigger - preRoll + i) ? 1 : 0;
                EXPECT_EQ (mismatches, 0) << "channel " << c;
            }
        }
    }
}

// Catches a detector that arms on a zero crossing of a ringing tail: after a capture ends at its
// 5 s capacity the tone still swings above the trigger level, and every dip armed a take with no
// hit in it. A real hit once the ringing has died away is still taken.
TEST (CaptureAfterTake, ATailStillRingingWhenTheCaptureEndsStartsNoTake)
{
    struct Tone { double frequencyHz; float peak; double decaySeconds; };
    // At the end of the capture the tones still swing to about 0.06 and 0.04, well above the 0.02
    // trigger level; 45 Hz has the longest dips a drum's fundamental gives (about 4.5 ms).
    for (const auto& tone : { Tone { 80.0, 0.3f, 3.0 }, Tone { 45.0, 0.3f, 2.5 } })
    {
        SCOPED_TRACE (juce::String (tone.frequencyHz) + " Hz");
        Rig rig (Miking::monoLead);
        const int toneStart = framesFor (100, rate);
        const int laterHit = framesFor (12500, rate);
        // The tone's last whisper keeps the later hit's capture open to its capacity.
        auto input = kitInput (Miking::monoLead, laterHit + framesFor (5500, rate), { { laterHit, 0.5f, 10.0 } });
        addRingingTone (input, toneStart, tone.frequencyHz, tone.peak, tone.decaySeconds);

        rig.driver->feed (input);
        const auto takes = rig.takesInOrder();
        ASSERT_EQ (takes.size(), 2u) << "the tone and the later hit, nothing from the tail in between";
        EXPECT_EQ (takes[0]->raw.getNumSamples(), rig.processor.getCaptureLengthSamples()) << "the tone fills the capture";
        EXPECT_NEAR (takes[1]->peak, 0.5f, 0.01f) << "the second take is the later hit";
    }
}

// Catches the arming and pre-roll mends changing anything for hits played in quiet: the takes,
// their cells, onsets and trims are those the detector gave before them.
TEST (CaptureAfterTake, HitsSpacedInQuietGiveTheSameTakesAsBefore)
{
    struct Expected
    {
        int rawLength, onset, appliedOffset, leadEnd, roomEnd;
        float peak;
    };
    struct Case
    {
        Miking miking;
        std::vector<Expected> takes;
    };
    const std::vector<SyntheticHit> hits { { framesFor (150, rate), 0.8f, 25.0 }, { framesFor (900, rate), 0.05f, 8.0 },
                                           { framesFor (1500, rate), 0.3f, 60.0 }, { framesFor (2600, rate), 0.021f, 4.0 },
                                           { framesFor (3200, rate), 0.6f, 15.0 }, { framesFor (3800, rate), 0.12f, 30.0 } };
    // Figures of the detector as it was before the arming hold and the pre-roll refresh.
    const std::vector<Case> cases {
        { Miking::monoLead,
          { { 24310, 2205, -220, 15522, 0, 0.8001f }, { 18288, 2205, -220, 9400, 0, 0.0499f }, { 29834, 2205, -220, 23831, 0, 0.2999f },
            { 16236, 2205, -220, 8569, 0, 0.0211f }, { 22932, 2205, -220, 12272, 0, 0.6001f }, { 21854, 2205, -220, 14552, 0, 0.1201f } } },
        { Miking::leadAndStereoRoom,
          { { 26685, 2205, -220, 15522, 20466, 0.8001f }, { 18321, 2205, -220, 9400, 9931, 0.0499f },
            { 39011, 2205, -220, 23831, 33211, 0.2999f }, { 16253, 2205, -220, 8569, 8662, 0.0211f },
            { 23139, 2205, -220, 12272, 15023, 0.6001f }, { 24058, 2205, -220, 14552, 18009, 0.1201f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (nameOf (c.miking));
        Rig rig (c.miking);
        rig.driver->feed (kitInput (c.miking, framesFor (5000, rate), hits));
        const auto takes = rig.takesInOrder();
        ASSERT_EQ (takes.size(), c.takes.size());
        for (size_t k = 0; k < takes.size(); ++k)
        {
            SCOPED_TRACE ("take " + juce::String ((int) k));
            const auto& take = *takes[k];
            const auto& expected = c.takes[k];
            EXPECT_EQ (rig.processor.getCellInfo ((int) k / 12, (int) k % 12).captureNumber, (int) k + 1) << "cells in capture order";
            EXPECT_EQ (take.raw.getNumSamples(), expected.rawLength);
            EXPECT_EQ (take.liveSourceStartSearchSample, rig.processor.getPreRollSamples());
            EXPECT_EQ (take.sourceZeroStartSample, expected.onset);
            EXPECT_EQ (take.appliedOffsetSamples, expected.appliedOffset);
            EXPECT_EQ (take.slotAppliedEndSamples[0], expected.leadEnd);
            EXPECT_EQ (take.slotAppliedEndSamples[1], expected.roomEnd);
            EXPECT_NEAR (take.peak, expected.peak, 1.0e-6f);
        }
    }
}

// Catches an allocation on the audio thread while takes begin, end and refresh the pre-roll ring.
TEST (CaptureAfterTake, ProcessBlockAllocatesNothingWhileTakesComeAndGo)
{
    Rig rig (Miking::leadAndStereoRoom);
    const std::vector<SyntheticHit> hits { { framesFor (100, rate), 0.5f, 10.0 }, { framesFor (700, rate), 0.3f, 20.0 },
                                           { framesFor (1400, rate), 0.2f, 10.0 } };
    const auto input = kitInput (Miking::leadAndStereoRoom, framesFor (2000, rate), hits);
    juce::AudioBuffer<float> block (3, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
    {
        for (int c = 0; c < 3; ++c)
            block.copyFrom (c, 0, input, c, start, blockSize);
        {
            const zorvi::test::ScopedAllocationCounter counter;
            rig.processor.processBlock (block, midi);
            ASSERT_EQ (counter.getCount(), 0u) << "block at frame " << start;
        }
        // Fed faster than real time: give the filing worker the time a drummer gives it between
        // takes to hand back its spare buffer.
        ASSERT_TRUE (rig.processor.waitForCaptureFilings());
    }
    EXPECT_EQ (rig.takesInOrder().size(), hits.size());
}
