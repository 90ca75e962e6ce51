// The hosted instrument's real-time render on the audio thread: for every channel count an
// instrument may have (32 and more included) and every block length up to the prepared one,
// nothing is allocated; an instrument that throws is only flagged there (no message is posted from
// the audio thread), and the window's timer has it unloaded.

#include "instrument/VirtualInstrumentHost.h"
#include "support/AllocationCounter.h"
#include "support/PlainTestProcessor.h"
#include "support/RealtimeCheck.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

using zorvi::VirtualInstrumentHost;

namespace
{
/** An instrument of the test's own with one output bus of `channels` discrete channels: each block
    fills channel c with 0.1 + c / 1000, or throws when asked to. */
class ManyChannelInstrument final : public zorvi::test::PlainTestProcessor<juce::AudioPluginInstance>
{
public:
    ManyChannelInstrument (int channels, bool throwsWhileRendering)
        : PlainTestProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::discreteChannels (channels))),
          throws (throwsWhileRendering)
    {
    }

    void fillInPluginDescription (juce::PluginDescription& description) const override { description.name = "Many channels"; }
    const juce::String getName() const override { return "Many channels"; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (throws)
            throw std::runtime_error ("the instrument failed");
        lastChannels = buffer.getNumChannels();
        lastSamples = buffer.getNumSamples();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f + (float) c / 1000.0f, buffer.getNumSamples());
    }

    bool throws;
    int lastChannels = 0, lastSamples = 0;
};

/** Puts the instrument into the host's slot as a load leaves it: prepared for `block` samples. */
void placeInstrument (VirtualInstrumentHost& host, std::unique_ptr<ManyChannelInstrument> instrument, int block)
{
    auto& slot = host.getSlot (0);
    const std::lock_guard<std::mutex> lock (slot.processMutex);
    instrument->setRateAndBufferSizeDetails (48000.0, block);
    instrument->prepareToPlay (48000.0, block);
    slot.renderBuffer.setSize (juce::jmax (2, instrument->getTotalNumOutputChannels()), block);
    slot.renderBlockSize = block;
    slot.instance = std::move (instrument);
    slot.prepared = true;
    slot.loaded = true;
}
} // namespace

// Catches a render that allocates for an instrument of 32 channels or more (a buffer referring to
// the render buffer's channels allocates its channel list from 32 on), or for a block shorter than
// the prepared one, or that gives the instrument the wrong length or the outputs the wrong channels.
TEST (InstrumentRealtimeRender, EveryChannelCountAndBlockLengthRendersWithoutAllocating)
{
    constexpr int block = 256;
    for (const int channels : { 2, 31, 32, 33, 64 })
    {
        SCOPED_TRACE (juce::String (channels) + " channels");
        VirtualInstrumentHost host;
        auto instrument = std::make_unique<ManyChannelInstrument> (channels, false);
        auto* played = instrument.get();
        placeInstrument (host, std::move (instrument), block);

        juce::AudioBuffer<float> output (64, block);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        for (const int length : { block, 100, 1, block, 255 })
        {
            output.clear();
            std::size_t allocations = 0, frees = 0;
            {
                const zorvi::test::ScopedAllocationCounter counter;
                ASSERT_TRUE (host.renderSlot (0, output, length, midi, false)) << length << " samples";
                allocations = counter.getCount();
                frees = counter.getFreeCount();
            }
            EXPECT_EQ (allocations, 0u) << length << " samples";
            EXPECT_EQ (frees, 0u) << length << " samples";
            EXPECT_EQ (played->lastSamples, length);
            EXPECT_EQ (played->lastChannels, channels);
            EXPECT_FLOAT_EQ (output.getSample (juce::jmin (channels, 64) - 1, length - 1), 0.1f + (float) (juce::jmin (channels, 64) - 1) / 1000.0f);
        }
        juce::AudioBuffer<float> longer (64, 2 * block);
        EXPECT_FALSE (host.renderSlot (0, longer, block + 1, midi, false)) << "a block longer than prepared must stay silent";
        EXPECT_EQ (longer.getMagnitude (0, block + 1), 0.0f);
    }
}

// Catches a message posted from the audio thread (a lock and a write) when an instrument throws
// while it renders in real time, or a failure the window's timer then does not have unloaded.
TEST (InstrumentRealtimeRender, AThrowingInstrumentIsOnlyFlaggedOnTheAudioThread)
{
    VirtualInstrumentHost host;
    juce::String told;
    host.onInstrumentFailure = [&told] (int, const juce::String& message) { told = message; };
    placeInstrument (host, std::make_unique<ManyChannelInstrument> (2, true), 128);

    juce::AudioBuffer<float> output (4, 128);
    juce::MidiBuffer midi;
    zorvi::test::takeRealtimeViolations();
    {
        const zorvi::test::ScopedAudioThread audioThread;
        EXPECT_FALSE (host.renderSlot (0, output, 128, midi, false));
    }
    // The exception's own heap calls are the plug-in's; a lock or a write (a message posted) is not.
    for (const auto& violation : zorvi::test::takeRealtimeViolations())
        if (! violation.isAPlugInsOwnThrow())
            ADD_FAILURE() << "the audio thread did more than flag the failure: " << violation.describe();
    EXPECT_TRUE (host.hasUnhandledFailure());

    // Nothing was posted: the instrument stays loaded until the window's timer looks.
    zorvi::test::pumpMessages (100);
    EXPECT_TRUE (host.isInstrumentLoaded (0)) << "a message was posted from the audio thread";
    host.handleInstrumentFailures();
    EXPECT_FALSE (host.isInstrumentLoaded (0));
    EXPECT_FALSE (host.hasUnhandledFailure());
    EXPECT_EQ (told, "The instrument stopped producing render blocks");
}
