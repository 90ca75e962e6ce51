// The hosted instrument's real-time render on the audio thread: for every channel count an
// instrument may have (32 and more included) and every block length up to the prepared one,
// nothing is allocated; a real VST3 instrument (the test instrument) renders every amount of MIDI
// the program's road lets through without a lock, an allocation or a wait of the hosting; an
// instrument that throws is only flagged there (no message is posted from the audio thread), and
// the window's timer has it unloaded.

#include "engine/LiveMidiLimits.h"
#include "instrument/VirtualInstrumentHost.h"
#include "support/AllocationCounter.h"
#include "support/InstrumentTestSupport.h"
#include "support/PlainTestProcessor.h"
#include "support/RealtimeCheck.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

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

// Catches a lock, an allocation or a wait on the audio thread in the hosting of a real VST3
// instrument, for blocks with no MIDI, one note, 40 notes, as many short messages as the program's
// road lets through in one block, and the longest SysEx it lets through: the framework's hosting
// took a lock for each call of its MIDI event lists (five a block with no MIDI, three more per
// note) and grew a list for a block with more events than any before.
TEST (InstrumentRealtimeRender, ARealVst3InstrumentRendersAnyMidiWithoutALockOrAnAllocation)
{
    constexpr int block = 256;
    VirtualInstrumentHost host;
    const auto description = zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument ("drum"));
    ASSERT_TRUE (description.isInstrument) << "the test instrument was not found";
    const auto [loaded, message] = zorvi::test::loadInstrument (host, description);
    ASSERT_TRUE (loaded) << message;
    host.prepareAllSlots (48000.0, block);

    juce::AudioBuffer<float> output (8, block);
    juce::MidiBuffer midi;
    midi.ensureSize ((size_t) zorvi::liveMidiBufferBytes);
    const auto render = [&] (const std::function<void (juce::MidiBuffer&)>& fill) {
        midi.clear();
        fill (midi);
        output.clear();
        bool rendered = false;
        {
            const zorvi::test::ScopedAudioThread audioThread;
            rendered = host.renderSlot (0, output, block, midi, false);
        }
        return rendered;
    };
    const auto notes = [] (int count) {
        return [count] (juce::MidiBuffer& m) {
            for (int i = 0; i < count; ++i)
                m.addEvent (juce::MidiMessage::noteOn (1, 36 + i % 60, (juce::uint8) 100), i % block);
        };
    };
    // A first block of each kind outside the check: the instrument's own first-time work (its
    // voices' first pages) is not what is checked.
    render (notes (40));
    render ([] (juce::MidiBuffer&) {});

    struct Case
    {
        const char* name;
        std::function<void (juce::MidiBuffer&)> fill;
    };
    // The most short messages one block can bring through the road: a full ring of three-byte
    // messages (each with its ring header); the longest SysEx: a full ring of one message.
    const int shortMessages = zorvi::liveMidiRingBytes / (16 + 3);
    std::vector<juce::uint8> sysex ((size_t) (zorvi::liveMidiRingBytes - 16 - 2), 0x11);
    const Case cases[] = {
        { "no MIDI", [] (juce::MidiBuffer&) {} },
        { "one note", notes (1) },
        { "40 notes", notes (40) },
        { "a full ring of short messages", notes (shortMessages) },
        { "the longest SysEx", [&sysex] (juce::MidiBuffer& m) { m.addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), 0); } },
        { "no MIDI after them", [] (juce::MidiBuffer&) {} },
    };
    zorvi::test::takeRealtimeViolations();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (render (c.fill));
        for (const auto& violation : zorvi::test::takeRealtimeViolations())
            if (! violation.isTheHostedPlugInsOwn())
                ADD_FAILURE() << violation.describe();
    }
    EXPECT_TRUE (render (notes (1)));
    float peak = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        render ([] (juce::MidiBuffer&) {});
        peak = juce::jmax (peak, output.getMagnitude (0, 0, block));
    }
    EXPECT_GT (peak, 0.0f) << "the notes did not reach the instrument";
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
