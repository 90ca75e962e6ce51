// The processor as a plug-in host creates it: the factory state from construction, the track's
// audio passed through, and learning and recording on an instance nobody set up.

#include "support/AllocationCounter.h"
#include "support/ProcessorDriver.h"
#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"

#include <gtest/gtest.h>

#include <cstring>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::test::makeBareProcessor;
using zorvi::testing::framesFor;
using zorvi::testing::ProcessorDriver;

namespace
{
/** Sets the buses and prepares the processor as a host does before its first block. */
void prepareAsHost (Processor& p, int inputs, int outputs, double rate, int blockSize)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    ASSERT_TRUE (p.setBusesLayout (layout)) << inputs << " in, " << outputs << " out";
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
}

/** Plays `input` through processBlock in host blocks of `blockSize` (the last one shorter);
    returns what the processor left in its `outputs` output channels. Adds the allocations made
    inside processBlock to `allocations` when it is given. */
juce::AudioBuffer<float> play (Processor& p, const juce::AudioBuffer<float>& input, int outputs, int blockSize,
                               std::size_t* allocations = nullptr)
{
    const int frames = input.getNumSamples();
    juce::AudioBuffer<float> result (juce::jmax (1, outputs), frames);
    result.clear();
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    for (int start = 0; start < frames; start += blockSize)
    {
        const int count = juce::jmin (blockSize, frames - start);
        block.setSize (juce::jmax (input.getNumChannels(), outputs), count, false, false, true);
        block.clear();
        for (int c = 0; c < input.getNumChannels(); ++c)
            block.copyFrom (c, 0, input, c, start, count);
        {
            const zorvi::test::ScopedAllocationCounter counter;
            p.processBlock (block, midi);
            if (allocations != nullptr)
                *allocations += counter.getCount();
        }
        for (int c = 0; c < outputs; ++c)
            result.copyFrom (c, start, block, c, 0, count);
    }
    return result;
}

/** A track's audio: steady noise, different on every channel, with a hit on each. */
juce::AudioBuffer<float> trackAudio (int channels, int frames, double rate)
{
    auto audio = zorvi::testing::makeSilence (channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        zorvi::testing::addSteadyNoise (audio, c, 0.01f * (float) (c + 1), (juce::uint32) (c + 3));
        zorvi::testing::addDecayingNoiseHits (audio, c, rate, { { frames / 3 + 11 * c, 0.6f, 20.0 } }, (juce::uint32) (c + 1));
    }
    return audio;
}
} // namespace

// Catches a plug-in instance that starts with unnamed slots and no input (LEARN and recording
// stay dimmed until a reset), and a standalone or directly built processor that takes the factory
// state at construction instead of leaving it to its shell.
TEST (PluginForm, OnlyAHostedInstanceStartsInTheFactoryState)
{
    auto factory = makeBareProcessor (juce::AudioProcessor::wrapperType_Undefined);
    factory->resetToDefaultPresetState();
    const auto factoryState = factory->createStateXml()->toString();

    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool factoryState;
    };
    for (const auto c : { Case { juce::AudioProcessor::wrapperType_VST3, true },
                          Case { juce::AudioProcessor::wrapperType_Standalone, false },
                          Case { juce::AudioProcessor::wrapperType_Undefined, false } })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (c.wrapper));
        auto p = makeBareProcessor (c.wrapper);
        EXPECT_EQ (p->isPluginForm(), c.factoryState);
        EXPECT_EQ (p->createStateXml()->toString() == factoryState, c.factoryState);
        EXPECT_EQ (p->captureSlots[0].input.load(), c.factoryState ? 0 : -1);
        EXPECT_EQ (p->captureSlots[0].name, c.factoryState ? "SLOT1" : "");
        EXPECT_EQ (p->captureSlots[9].name, c.factoryState ? "SLOT10" : "");
        EXPECT_FLOAT_EQ (p->noiseFloorDb[0].load(), c.factoryState ? -80.0f : 0.0f);
        EXPECT_FALSE (p->noiseFloorLearned[0].load());
    }

    // The host's channels map straight to the inputs: slot 1 hears the track's first channel.
    auto hosted = makeBareProcessor();
    prepareAsHost (*hosted, 1, 1, 48000.0, 256);
    EXPECT_EQ (hosted->getNoiseFloorLearnSlotMask(), 1);
}

// Catches an instance on a track that cannot learn its floor or record a hit without first being
// reset from its own menu.
TEST (PluginForm, ABareInstanceLearnsItsFloorAndRecordsAHit)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    auto p = makeBareProcessor();
    prepareAsHost (*p, 1, 1, rate, blockSize);

    p->startNoiseFloorLearn (0);
    auto room = zorvi::testing::makeSilence (1, framesFor (5300.0, rate));
    zorvi::testing::addSteadyNoise (room, 0, 0.001f);
    play (*p, room, 1, blockSize);
    ASSERT_TRUE (p->noiseFloorLearned[0].load()) << "LEARN finished on slot 1";
    EXPECT_NEAR (p->noiseFloorDb[0].load(), -60.0f, 0.5f);

    p->setListening (true);
    ASSERT_TRUE (p->listening.load()) << "recording starts once the floor is learned";
    auto take = zorvi::testing::makeSilence (1, framesFor (2500.0, rate));
    zorvi::testing::addSteadyNoise (take, 0, 0.001f, 11);
    zorvi::testing::addDecayingNoiseHits (take, 0, rate, { { framesFor (300.0, rate), 0.5f, 15.0 } });
    play (*p, take, 1, blockSize);
    ASSERT_TRUE (p->waitForCaptureFilings());

    EXPECT_EQ (p->getCaptureStats().sampleCount, 1);
    const std::lock_guard<std::mutex> lock (p->samplesMutex);
    ASSERT_EQ (p->samples.size(), 1u);
    EXPECT_NEAR (p->samples[0].peak, 0.5f, 0.01f);
}

// Catches a plug-in that silences (or changes) the track it is inserted on, in any layout a host
// may choose, while idle, recording or bypassed by the host (the framework's own bypass left a mono
// track's right side silent; a bypassed plug-in's own output mute does not count, and it allocates
// nothing); and a standalone form that no longer keeps its live monitor off at start-up, or that a
// bypass could change at all.
TEST (PluginForm, TheTracksAudioPassesThroughUnchanged)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 333; // no power of two: the last block is a short one
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType wrapper;
        int inputs, outputs;
    };
    for (const auto& c : { Case { "mono", juce::AudioProcessor::wrapperType_VST3, 1, 1 },
                           Case { "stereo", juce::AudioProcessor::wrapperType_VST3, 2, 2 },
                           Case { "mono into stereo", juce::AudioProcessor::wrapperType_VST3, 1, 2 },
                           Case { "stereo into mono", juce::AudioProcessor::wrapperType_VST3, 2, 1 },
                           Case { "standalone", juce::AudioProcessor::wrapperType_Standalone, 2, 2 } })
    {
        SCOPED_TRACE (c.what);
        auto p = makeBareProcessor (c.wrapper);
        if (! p->isPluginForm())
            p->resetToDefaultPresetState(); // what the standalone shell does at start-up
        prepareAsHost (*p, c.inputs, c.outputs, rate, blockSize);
        const auto input = trackAudio (c.inputs, framesFor (700.0, rate), rate);

        for (const char* round : { "while idle", "while recording", "bypassed, its output muted" })
        {
            const bool bypassed = std::strcmp (round, "bypassed, its output muted") == 0;
            if (std::strcmp (round, "while recording") == 0)
            {
                ProcessorDriver::markFloorsLearned (*p);
                p->setListening (true);
                ASSERT_TRUE (p->listening.load());
            }
            if (bypassed)
            {
                p->outputMuted = true;
                p->getBypassParameter()->setValueNotifyingHost (1.0f);
                EXPECT_EQ (p->isHostBypassed(), p->isPluginForm());
            }
            std::size_t allocations = 0;
            const auto output = play (*p, input, c.outputs, blockSize, &allocations);
            EXPECT_TRUE (! bypassed || allocations == 0) << allocations << " allocations in processBlock";
            for (int out = 0; out < c.outputs; ++out)
            {
                // A mono input feeds every output; otherwise each output carries its own channel.
                const int source = juce::jmin (out, c.inputs - 1);
                for (int i = 0; i < input.getNumSamples(); ++i)
                {
                    const float expected = p->isPluginForm() ? input.getSample (source, i) : 0.0f;
                    if (output.getSample (out, i) != expected)
                    {
                        ADD_FAILURE() << "output " << out << " frame " << i << " " << round << ": " << output.getSample (out, i)
                                      << " instead of " << expected;
                        break;
                    }
                }
            }
        }
    }
}

// Catches an output mute that the plug-in form ignores: muted means all output is silenced.
TEST (PluginForm, TheOutputMuteSilencesThePlugIn)
{
    auto p = makeBareProcessor();
    prepareAsHost (*p, 2, 2, 48000.0, 128);
    p->outputMuted = true;
    const auto output = play (*p, trackAudio (2, 1000, 48000.0), 2, 128);
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
}

// Catches a take that spans a bypass: the audio of the bypassed blocks never reached the plug-in,
// so a take begun before the bypass and finished after it would be two moments spliced together.
TEST (PluginForm, ATakeCutByTheBypassIsDropped)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    auto p = makeBareProcessor();
    prepareAsHost (*p, 1, 1, rate, blockSize);
    ProcessorDriver::markFloorsLearned (*p, -60.0f); // the room noise below
    p->setListening (true);
    ASSERT_TRUE (p->listening.load());

    const auto hitFor = [rate] (double lengthMs, juce::uint32 seed) {
        auto audio = zorvi::testing::makeSilence (1, framesFor (lengthMs, rate));
        zorvi::testing::addSteadyNoise (audio, 0, 0.001f, seed);
        zorvi::testing::addDecayingNoiseHits (audio, 0, rate, { { framesFor (100.0, rate), 0.5f, 60.0 } }, seed);
        return audio;
    };
    play (*p, hitFor (130.0, 3), 1, blockSize);
    ASSERT_TRUE (p->capturing.load()) << "the take has begun";

    p->getBypassParameter()->setValueNotifyingHost (1.0f);
    play (*p, hitFor (1500.0, 4), 1, blockSize);
    p->getBypassParameter()->setValueNotifyingHost (0.0f);
    auto quiet = zorvi::testing::makeSilence (1, framesFor (1500.0, rate));
    zorvi::testing::addSteadyNoise (quiet, 0, 0.001f, 5);
    play (*p, quiet, 1, blockSize);
    ASSERT_TRUE (p->waitForCaptureFilings());
    EXPECT_EQ (p->getCaptureStats().sampleCount, 0) << "the cut take is not filed";
    EXPECT_TRUE (p->listening.load()) << "listening goes on";

    play (*p, hitFor (2000.0, 6), 1, blockSize);
    ASSERT_TRUE (p->waitForCaptureFilings());
    EXPECT_EQ (p->getCaptureStats().sampleCount, 1) << "the next hit is recorded";
}
