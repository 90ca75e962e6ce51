// The VST3 host and the processor's instrument operations, with the test instrument.

#include "instrument/InstrumentLibraryOpen.h"
#include "support/HeldOutsidePaths.h"
#include "support/HostileXml.h"
#include "support/InstrumentTestSupport.h"
#include "support/PlugInStateBlocks.h"
#include "support/ProcessorFixture.h"
#include "support/StoppingFileSystem.h"
#include "support/TestHelpers.h"
#include "ui/toolkit/WaitBounds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using zorvi::VirtualInstrumentHost;
using namespace zorvi::test;

namespace
{
juce::PluginDescription installAndDescribe (const juce::String& name)
{
    return describeTestInstrument (installTestInstrument (name));
}

/** One block of the instrument's output with a note played at its start. */
bool renderNote (VirtualInstrumentHost& host, juce::AudioBuffer<float>& output, int samples, bool offline)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
    return host.renderSlot (0, output, samples, midi, offline);
}

bool channelSounds (const juce::AudioBuffer<float>& buffer, int channel, int samples)
{
    return buffer.getMagnitude (channel, 0, samples) > 1.0e-4f;
}
} // namespace

// Catches a bus list that counts a disabled bus or places channels by bus index: the instrument
// with three stereo buses refuses its second, so buses 0 and 2 are listed at channels 0 and 2 and
// a render fills output channels 0 to 3 only (the others silent, whatever they held); a smaller
// output keeps the first channels.
TEST (VirtualInstrumentHost, BusListOfAnInstrumentThatRefusesABus)
{
    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    const auto result = loadInstrument (host, installAndDescribe ("multibus"));
    ASSERT_TRUE (result.first) << result.second;
    EXPECT_EQ (result.second, "ZQ Test Instrument loaded");

    const auto buses = host.getOutputBuses (0);
    ASSERT_EQ (buses.size(), 2u);
    EXPECT_EQ (buses[0].busIndex, 0);
    EXPECT_EQ (buses[0].firstChannel, 0);
    EXPECT_EQ (buses[0].channelCount, 2);
    EXPECT_EQ (buses[0].name, "MAIN");
    EXPECT_EQ (buses[1].busIndex, 2);
    EXPECT_EQ (buses[1].firstChannel, 2);
    EXPECT_EQ (buses[1].channelCount, 2);
    EXPECT_TRUE (buses[0].enabled && buses[1].enabled);

    juce::AudioBuffer<float> wide (64, 512);
    for (int c = 0; c < 64; ++c)
        juce::FloatVectorOperations::fill (wide.getWritePointer (c), 0.5f, 512);
    ASSERT_TRUE (renderNote (host, wide, 512, false));
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ (channelSounds (wide, c, 512), c < 4) << "channel " << c;

    juce::AudioBuffer<float> narrow (3, 512);
    ASSERT_TRUE (renderNote (host, narrow, 512, false));
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE (channelSounds (narrow, c, 512)) << "channel " << c;
}

// Catches renders that do not refuse what they cannot do, leave stale audio in the output, or wait
// for a slot the message thread holds.
TEST (VirtualInstrumentHost, RenderRefusals)
{
    VirtualInstrumentHost host;
    juce::AudioBuffer<float> output (4, 1024);
    juce::MidiBuffer midi;

    output.clear();
    EXPECT_FALSE (host.renderSlot (0, output, 256, midi, false)) << "nothing loaded";
    host.prepareAllSlots (48000.0, 512);
    ASSERT_TRUE (loadInstrument (host, installAndDescribe ("drum")).first);

    struct Case { const char* name; int slot; int channels; int samples; };
    const Case cases[] = {
        { "more samples than the prepared block", 0, 4, 1024 },
        { "no samples", 0, 4, 0 },
        { "negative samples", 0, 4, -5 },
        { "an output without channels", 0, 0, 256 },
        { "an invalid slot", 1, 4, 256 },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> target (c.channels, 1024);
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill (target.getWritePointer (ch), 0.5f, 1024);
        juce::MidiBuffer noteOn;
        noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
        EXPECT_FALSE (host.renderSlot (c.slot, target, c.samples, noteOn, false)) << c.name;
        for (int ch = 0; ch < c.channels && c.samples > 0; ++ch)
            EXPECT_EQ (target.getMagnitude (ch, 0, juce::jmin (c.samples, 1024)), 0.0f) << c.name << ": output not silenced";
    }

    {
        const std::lock_guard<std::mutex> busy (host.getSlot (0).processMutex);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (renderNote (host, output, 256, false)) << "a real-time render waited or rendered on a held slot";
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 100.0);
    }
    EXPECT_TRUE (renderNote (host, output, 512, false));
}

// Catches loads that fail without their message, or replace the loaded instrument and its routes
// although they failed.
TEST (VirtualInstrumentOperations, FailedLoadsKeepTheInstrumentAndItsRoutes)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    processor->setVirtualInstrumentOutputRoute (3, 1); // ROOM to SL4

    auto notInstrument = installAndDescribe ("drum");
    notInstrument.isInstrument = false;
    auto missing = installAndDescribe ("drum");
    missing.fileOrIdentifier = "/nowhere/gone.vst3";

    struct Case { const char* name; juce::PluginDescription description; int slot; juce::String expected; };
    const Case cases[] = {
        { "no output", installAndDescribe ("noout"), 0, "The selected instrument has no usable audio output" },
        { "not an instrument", notInstrument, 0, "The selected VST3 is not an instrument" },
        { "an invalid slot", installAndDescribe ("drum"), 1, "Invalid instrument slot" },
        { "a file that is gone", missing, 0, "" },
    };
    for (const auto& c : cases)
    {
        bool done = false, ok = true;
        juce::String message;
        processor->loadVirtualInstrumentAsync (c.slot, c.description, [&] (bool success, const juce::String& text) {
            done = true;
            ok = success;
            message = text;
        });
        pumpMessagesUntil ([&] { return done; }, 20000);
        ASSERT_TRUE (done) << c.name;
        EXPECT_FALSE (ok) << c.name;
        if (c.expected.isNotEmpty())
            EXPECT_EQ (message, c.expected) << c.name;
        else
            EXPECT_TRUE (message.isNotEmpty()) << c.name << ": a failure without a message";

        EXPECT_TRUE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0)) << c.name;
        EXPECT_EQ (processor->getVirtualInstrumentHost().getInstrumentDescription (0).fileOrIdentifier,
                   installTestInstrument ("drum").getFullPathName()) << c.name;
        EXPECT_EQ (processor->virtualInstrumentOutputRoute[0].load(), 0) << c.name;
        EXPECT_EQ (processor->virtualInstrumentOutputChannels[0].load(), 2) << c.name;
        EXPECT_EQ (processor->virtualInstrumentOutputRoute[3].load(), 2) << c.name;
        EXPECT_EQ (processor->virtualInstrumentOutputChannels[3].load(), 1) << c.name;
    }
}

// Catches a load that keeps the routes of the previous instrument, routes more than SL1, or keeps an
// old key detection.
TEST (VirtualInstrumentOperations, ALoadRoutesTheFirstUsableBusToSL1Only)
{
    auto processor = makeStandaloneProcessor();
    loadTestInstrument (*processor, "multibus");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    processor->setVirtualInstrumentOutputRoute (5, 2);
    EXPECT_EQ (processor->virtualInstrumentOutputRoute[5].load(), 2);
    {
        const std::lock_guard<std::mutex> lock (processor->keyDetectionMutex);
        processor->keyDetectionState.audibleCount = 9;
        processor->keyDetectionState.keyStatus[40] = 2;
    }
    processor->virtualInstrumentIntervalMs = 900;

    loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    for (int s = 0; s < 10; ++s)
    {
        EXPECT_EQ (processor->virtualInstrumentOutputRoute[(size_t) s].load(), s == 0 ? 0 : -1) << "slot " << s;
        EXPECT_EQ (processor->virtualInstrumentOutputChannels[(size_t) s].load(), s == 0 ? 2 : 0) << "slot " << s;
        EXPECT_EQ (processor->virtualInstrumentOutputBus[(size_t) s].load(), s == 0 ? 0 : -1) << "slot " << s;
    }
    EXPECT_EQ (processor->virtualInstrumentIntervalMs.load(), 0);
    const auto detection = processor->getKeyDetectionState();
    EXPECT_EQ (detection.audibleCount, 0);
    EXPECT_EQ (detection.keyStatus[40], 0);

    // Routing edge cases.
    processor->setVirtualInstrumentOutputRoute (2, 7);
    EXPECT_EQ (processor->virtualInstrumentOutputRoute[2].load(), -1) << "a bus the instrument does not list";
    processor->setVirtualInstrumentOutputRoute (10, 0);
    processor->setVirtualInstrumentOutputRoute (-1, 0);
    processor->setVirtualInstrumentOutputRoute (0, -1);
    EXPECT_EQ (processor->virtualInstrumentOutputRoute[0].load(), -1);
    EXPECT_EQ (processor->virtualInstrumentOutputBus[0].load(), -1);

    processor->setVirtualInstrumentOutputRoute (0, 0);
    processor->unloadVirtualInstrument (0);
    EXPECT_FALSE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0));
    EXPECT_EQ (processor->virtualInstrumentOutputRoute[0].load(), -1);
}

namespace
{
/** What the raw test instrument's reader thread read of the stream it kept: its report as the
    instrument writes it into its state ("ZQRS", then bytes read, their FNV-1a hash and the
    stream's length, little-endian 64-bit each); nothing when the state is not such a report. */
struct KeptStreamReport
{
    juce::uint64 bytes = 0, hash = 0, length = 0;
};

std::optional<KeptStreamReport> readKeptStreamReport (const juce::MemoryBlock& hostState)
{
    const auto bytes = componentBytesOf (hostState);
    if (bytes.getSize() != 28 || std::memcmp (bytes.getData(), "ZQRS", 4) != 0)
        return std::nullopt;
    const auto* data = static_cast<const char*> (bytes.getData());
    return KeptStreamReport { juce::ByteOrder::littleEndianInt64 (data + 4), juce::ByteOrder::littleEndianInt64 (data + 12),
                              juce::ByteOrder::littleEndianInt64 (data + 20) };
}

juce::uint64 fnv1a (const juce::MemoryBlock& bytes)
{
    juce::uint64 hash = 1469598103934665603ull;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ (juce::uint8) bytes[i]) * 1099511628211ull;
    return hash;
}
} // namespace

// Catches a restored state whose bytes an instrument still reads after the call has ended: the
// program handed the decoded bytes over in place and let them go when the call returned, so an
// instrument that keeps the stream (a raw VST3 instrument that reads it on a thread of its own,
// across the call's end) read freed memory, and one that threw after keeping it was not even given
// a copy. The bytes are large enough for the allocator to give them back to the system when they
// are freed, so such a read ends the test program. The stream shares the ownership of the bytes:
// whether the instrument returns or throws, its reader reads every byte handed over, unchanged,
// after the restore's caller let go of the state, and a throw is reported as the project's.
TEST (VirtualInstrumentHost, AKeptStateStreamIsReadWholeAfterTheCallEnds)
{
    // Blocks of 256 KiB and more come from their own mappings and are unmapped when freed.
    mallopt (M_MMAP_THRESHOLD, 256 * 1024);

    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    const auto description = describeTestInstrument (installRawStateInstrument());
    ASSERT_TRUE (description.isInstrument) << "the raw test instrument was not found";
    const auto loaded = loadInstrument (host, description);
    ASSERT_TRUE (loaded.first) << loaded.second;

    struct Case
    {
        const char* name;
        char firstByte;
        const char* error;
    };
    for (const auto& c : { Case { "returns", 'R', "" }, Case { "throws", 'T', "The instrument state could not be restored from the project" } })
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock component (4 * 1024 * 1024 + 123);
        juce::Random random (42);
        for (size_t i = 0; i < component.getSize(); ++i)
            component[i] = (char) random.nextInt (256);
        component[0] = c.firstByte;
        const auto expectedHash = fnv1a (component);

        auto made = zorvi::HostableInstrumentState::make (hostStateAround (component));
        ASSERT_TRUE (made.has_value());
        auto hostable = std::make_shared<const zorvi::HostableInstrumentState> (std::move (*made));
        made.reset();
        ASSERT_NE (hostable->getComponentBytes(), nullptr);
        ASSERT_EQ (hostable->getComponentBytes()->getSize(), component.getSize());

        juce::String error;
        const bool taken = host.setInstrumentState (0, hostable, error, VirtualInstrumentHost::StateRestore::fromProject);
        EXPECT_EQ (taken, c.firstByte != 'T');
        EXPECT_EQ (error, c.error);
        // The restore's caller lets go of what it handed over, as the project's restore does.
        hostable.reset();

        // Asked for its state, the instrument lets its reader read the rest and reports it.
        juce::MemoryBlock state;
        ASSERT_TRUE (host.getInstrumentState (0, state, error)) << error;
        const auto report = readKeptStreamReport (state);
        ASSERT_TRUE (report.has_value()) << "the instrument gave no report";
        EXPECT_EQ (report->length, component.getSize());
        EXPECT_EQ (report->bytes, component.getSize()) << "the reader read the whole stream";
        EXPECT_EQ (report->hash, expectedHash) << "the reader read the bytes handed over";
    }
}

// Catches a state that does not reach the instrument, a hostile state that reaches the framework's
// recursive reader, or an instrument that throws while saving or restoring it taking the program down
// instead of failing with the message.
TEST (VirtualInstrumentHost, InstrumentState)
{
    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    juce::MemoryBlock state;
    juce::String error;
    EXPECT_FALSE (host.getInstrumentState (0, state, error));
    EXPECT_EQ (error, "The virtual instrument is no longer loaded");
    EXPECT_FALSE (host.getInstrumentState (3, state, error));
    EXPECT_EQ (error, "Invalid instrument slot");

    ASSERT_TRUE (loadInstrument (host, installAndDescribe ("drum")).first);
    ASSERT_TRUE (host.getInstrumentState (0, state, error)) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_GT (state.getSize(), 0u);
    // The test instrument's state counts the states applied to it, so applying one changes it.
    ASSERT_TRUE (host.setInstrumentState (0, state, error)) << error;
    juce::MemoryBlock after;
    ASSERT_TRUE (host.getInstrumentState (0, after, error));
    EXPECT_NE (after, state) << "the state was not applied";

    // A hostile project's state in the framework's binary XML form, every malformed-tag family at
    // 100,000 levels inside the instrument's own state: refused before the framework's recursive
    // reader sees it, the instrument untouched.
    const auto stateText = juce::String::fromUTF8 (static_cast<const char*> (after.getData()) + 8,
                                                   (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (after.getData()) + 4));
    ASSERT_TRUE (stateText.contains ("VST3PluginState")) << stateText;
    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        juce::MemoryBlock hostile;
        {
            juce::MemoryOutputStream out (hostile, false);
            const auto text = zorvi::test::withHostileMarkup (stateText, family);
            out.writeInt (0x21324356);
            out.writeInt ((int) text.getNumBytesAsUTF8());
            out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            out.writeByte (0);
        }
        EXPECT_FALSE (host.setInstrumentState (0, hostile, error)) << family.name;
        EXPECT_EQ (error, "Invalid instrument state") << family.name;
        juce::MemoryBlock untouched;
        ASSERT_TRUE (host.getInstrumentState (0, untouched, error));
        EXPECT_EQ (untouched, after) << family.name << ": a refused state reached the instrument";
    }

    ASSERT_TRUE (loadInstrument (host, installAndDescribe ("throwstate")).first);
    EXPECT_FALSE (host.getInstrumentState (0, state, error));
    EXPECT_EQ (error, "The instrument state could not be saved before key detection");
    EXPECT_EQ (state.getSize(), 0u);
    EXPECT_FALSE (host.setInstrumentState (0, after, error));
    EXPECT_EQ (error, "The instrument state could not be restored after key detection");
}

namespace
{
/** What JUCE's VST3 hosting decodes of a state block for one of its parts, as its
    setStateInformation reads it: nothing when it would hand the instrument nothing. Only for
    states whose count is small: the hosting allocates whatever the count asks for. */
std::optional<juce::MemoryBlock> decodedByTheHosting (const juce::MemoryBlock& block, const char* part)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    const auto* element = head != nullptr ? head->getChildByName (part) : nullptr;
    juce::MemoryBlock decoded;
    if (element == nullptr || ! decoded.fromBase64Encoding (element->getAllSubText()))
        return std::nullopt;
    return decoded;
}
} // namespace

// Catches a state handed to the hosting with more than the hosting reads (an attribute of a million
// references took 17.6 s in its parser on the message thread), a text its parser appends character
// by character, or instrument bytes that differ from those the hosting would have decoded from the
// stored state itself.
TEST (HostableInstrumentState, HoldsOnlyWhatTheHostingReadsAndTheSameBytes)
{
    struct Case
    {
        const char* name;
        juce::String text;
        const char* component;  // the text written for each part; null when it is left out
        const char* controller;
    };
    const auto references = juce::String::repeatedString ("&amp;", 100000);
    const auto everyByteText = [] (size_t size) {
        juce::MemoryBlock everyByte (size);
        for (size_t i = 0; i < everyByte.getSize(); ++i)
            everyByte[i] = (char) (i * 7);
        return everyByte.toBase64Encoding();
    };
    const auto padded = everyByteText (257), whole = everyByteText (255), onePast = everyByteText (256);
    const std::vector<Case> cases {
        { "every byte value, a length the last character pads", "<VST3PluginState><IComponent>" + padded + "</IComponent><IEditController>"
              + padded + "</IEditController></VST3PluginState>",
          padded.toRawUTF8(), padded.toRawUTF8() },
        { "every byte value, whole groups of three bytes; one byte past them", "<VST3PluginState><IComponent>" + whole
              + "</IComponent><IEditController>" + onePast + "</IEditController></VST3PluginState>",
          whole.toRawUTF8(), onePast.toRawUTF8() },
        { "as the hosting writes it", "<VST3PluginState><IComponent>5.ABCDEFG</IComponent><IEditController>2.xyz</IEditController></VST3PluginState>",
          "5.ABCDEFG", "2.xyz" },
        { "references in attributes, other elements", "<VST3PluginState a=\"" + references + "\" b=\"x\"><Other>&lt;&gt;" + references
              + "</Other><IComponent c=\"&amp;\">5.ABCDEFG</IComponent><x/></VST3PluginState>",
          "5.ABCDEFG", nullptr },
        { "the first of each name, letter case ignored",
          "<state><IEDITCONTROLLER>1.AB</IEDITCONTROLLER><icomponent>1.CD</icomponent><IComponent>1.EF</IComponent></state>", "1.CD", "1.AB" },
        { "text in pieces", "<VST3PluginState><IComponent> 3<a>.A</a><![CDATA[B<&]]>&#10;C<b/>D&amp;E</IComponent></VST3PluginState>",
          "3.AB.C", nullptr },
        { "characters skipped or read as none, characters past the count", "<VST3PluginState><IComponent>7xyz.=ABC?DE@FG[H]I</IComponent></VST3PluginState>",
          "7..ABC.DE.FG", nullptr },
        { "a count past 32 bits, as the hosting wraps it", "<VST3PluginState><IComponent>4294967297.AAAA</IComponent></VST3PluginState>", "1.AA",
          nullptr },
        { "no count", "<VST3PluginState><IComponent>ABC</IComponent><IEditController/></VST3PluginState>", nullptr, nullptr },
        { "no bytes", "<VST3PluginState><IComponent>0.</IComponent></VST3PluginState>", "0.", nullptr },
        { "nothing the hosting reads", "<VST3PluginState/>", nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        const auto stored = makeStateBlock (c.text);
        const auto hostable = zorvi::HostableInstrumentState::make (stored);
        ASSERT_TRUE (hostable.has_value()) << c.name;
        // Each part decoded as the hosting decodes the stored state, which is what the table's text
        // for it decodes to; absent where the hosting hands the instrument nothing.
        const struct { const char* name; const juce::MemoryBlock* bytes; const char* text; } parts[] {
            { "IComponent", hostable->getComponentBytes(), c.component },
            { "IEditController", hostable->getControllerBytes(), c.controller },
        };
        const auto block = hostable->makeBlock();
        for (const auto& part : parts)
        {
            const auto expected = decodedByTheHosting (stored, part.name);
            ASSERT_EQ (part.bytes != nullptr, part.text != nullptr) << c.name << ", " << part.name;
            ASSERT_EQ (expected.has_value(), part.text != nullptr) << c.name << ", " << part.name;
            if (part.text != nullptr)
            {
                juce::MemoryBlock fromText;
                ASSERT_TRUE (fromText.fromBase64Encoding (part.text));
                EXPECT_TRUE (*part.bytes == *expected) << c.name << ", " << part.name << ": not the bytes the hosting decodes";
                EXPECT_TRUE (*part.bytes == fromText) << c.name << ", " << part.name;
            }
            // The block form, for an instance that takes only a block, holds the same parts.
            EXPECT_EQ (decodedByTheHosting (block, part.name), expected) << c.name << ", " << part.name;
        }
    }

    // A block the hosting would ignore (not in the binary form) is refused, so that a project keeps
    // it rather than the defaults the instrument would be left at; the empty block holds nothing
    // and is handed on as the state with neither part, which the hosting ignores alike.
    EXPECT_FALSE (zorvi::HostableInstrumentState::make (juce::MemoryBlock ("ZQTI\0\0\0\0", 8)).has_value());
    const auto empty = zorvi::HostableInstrumentState::make (juce::MemoryBlock());
    ASSERT_TRUE (empty.has_value());
    EXPECT_EQ (empty->getComponentBytes(), nullptr);
    EXPECT_EQ (empty->getControllerBytes(), nullptr);
    EXPECT_TRUE (empty->makeBlock().isEmpty());
}

namespace
{
/** The bigstate instrument's own bytes: its mark, a count of 5 and `payload` bytes in which every
    byte value comes round (from 256 on), starting at `first`. */
juce::MemoryBlock stateBytesFor (size_t payload, int first)
{
    juce::MemoryBlock bytes (8 + payload);
    std::memcpy (bytes.getData(), "ZQTI", 4);
    const juce::int32 count = 5;
    std::memcpy (static_cast<char*> (bytes.getData()) + 4, &count, sizeof (count));
    for (size_t i = 0; i < payload; ++i)
        bytes[8 + i] = (char) (first + (int) i * 7);
    return bytes;
}

/** The host's side of the bigstate instrument's "State byte" parameter, as the host last learnt it. */
float hostsStateByte (juce::AudioPluginInstance& instance)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == "State byte")
            return parameter->getValue();
    ADD_FAILURE() << "the instrument has no State byte parameter";
    return -1.0f;
}
} // namespace

// Catches a hand-over of the decoded bytes that differs from what the hosting's own path
// (setStateInformation with the state's block) does to the instrument: bytes changed, cut or padded
// at the end of the last group of three, the component's state given without the controller and the
// host's parameters learning it when the call returns (a call left out or made before the
// component's), or a refused state that reaches the instrument.
TEST (VirtualInstrumentHost, DecodedStatesReachTheInstrumentAsTheHostingsOwnPathHandsThem)
{
    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    ASSERT_TRUE (loadInstrument (host, installAndDescribe ("bigstate")).first);
    auto& instance = *host.getSlot (0).instance;
    juce::String error;

    int first = 1;
    for (const size_t payload : { (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 255, (size_t) 256, (size_t) 257, (size_t) 4097, (size_t) 1048577 })
    {
        SCOPED_TRACE (juce::String ((juce::int64) payload) + " bytes after the count");
        first += 37; // each state sets the parameter to another value
        const auto handed = stateBytesFor (payload, first);
        const auto block = hostStateAround (handed);
        const auto expectedByte = (float) (juce::uint8) first / 255.0f;

        // The hosting's own path, for reference: the instrument holds what it was handed after its
        // count, and the host has learnt the parameter the state set.
        instance.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_NEAR (hostsStateByte (instance), expectedByte, 1.0e-6f);
        juce::MemoryBlock byTheBlock;
        ASSERT_TRUE (host.getInstrumentState (0, byTheBlock, error)) << error;
        const auto held = componentBytesOf (byTheBlock);
        ASSERT_GE (held.getSize(), handed.getSize());
        EXPECT_EQ (std::memcmp (static_cast<const char*> (held.getData()) + 8, static_cast<const char*> (handed.getData()) + 8, payload), 0);

        // A state between the two, so that the next one changes the instrument and the parameter.
        const auto between = hostStateAround (stateBytesFor (3, first + 100));
        ASSERT_TRUE (host.setInstrumentState (0, between, error)) << error;
        EXPECT_NEAR (hostsStateByte (instance), (float) (juce::uint8) (first + 100) / 255.0f, 1.0e-6f);

        // The decoded bytes: the same state held and the parameter learnt when the call returns,
        // before any message is dispatched.
        ASSERT_TRUE (host.setInstrumentState (0, block, error)) << error;
        EXPECT_TRUE (error.isEmpty());
        EXPECT_NEAR (hostsStateByte (instance), expectedByte, 1.0e-6f) << "the host did not learn the parameters the state set";
        juce::MemoryBlock byTheBytes;
        ASSERT_TRUE (host.getInstrumentState (0, byTheBytes, error)) << error;
        EXPECT_TRUE (byTheBytes == byTheBlock) << "the instrument holds another state than the hosting's own path gives it";
    }

    // A refused state leaves the instrument and the host's parameters as they were.
    juce::MemoryBlock before;
    ASSERT_TRUE (host.getInstrumentState (0, before, error));
    const auto parameterBefore = hostsStateByte (instance);
    for (const auto* text : { "<s><IComponent>-1.AAAA</IComponent></s>", "<s><IComponent>8.AAAA</IComponent></s>",
                              "<s><IComponent>1.AA</IComponent><IEditController>300000000.A</IEditController></s>" })
    {
        EXPECT_FALSE (host.setInstrumentState (0, makeStateBlock (text), error)) << text;
        EXPECT_EQ (error, "Invalid instrument state") << text;
        juce::MemoryBlock after;
        ASSERT_TRUE (host.getInstrumentState (0, after, error));
        EXPECT_TRUE (after == before) << text << ": a refused state reached the instrument";
        EXPECT_EQ (hostsStateByte (instance), parameterBefore) << text;
    }
}

// Catches a state the hosting cannot hand over whole reaching it: a negative count ends the program
// in its decoder, a count larger than the text carries has it allocate that much (a few bytes ask
// for gigabytes), a count past its int bit position hands the end over as zeros.
TEST (HostableInstrumentState, RefusesWhatTheHostingCannotHandOverWhole)
{
    for (const auto* text : { "<s><IComponent>-1.AAAA</IComponent></s>", "<s><IComponent>8.AAAA</IComponent></s>",
                              "<s><IComponent>2000000000.</IComponent></s>", "<s><IComponent>99999999999.AAAA</IComponent></s>",
                              "<s><IComponent>1.AA</IComponent><IEditController>-5.</IEditController></s>",
                              "<s><IComponent>1.AA</IComponent><IEditController>300000000.A</IEditController></s>" })
        EXPECT_FALSE (zorvi::HostableInstrumentState::make (makeStateBlock (text)).has_value()) << text;
}

// Catches an editor window that is deleted on close, opened twice, or not found again.
TEST (VirtualInstrumentHost, EditorWindowShowHideAndReopen)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display";
    ignoreXErrorsAsTheApplicationDoes();
    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    juce::String error;
    EXPECT_FALSE (host.showInstrumentEditor (0, error));
    EXPECT_EQ (error, "Load an instrument first");

    ASSERT_TRUE (loadInstrument (host, installAndDescribe ("drum")).first);
    ASSERT_TRUE (host.showInstrumentEditor (0, error)) << error;
    auto* window = host.getSlot (0).editorWindow.get();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (host.isInstrumentEditorVisible (0));
    EXPECT_EQ (window->getName(), "ZQ Test Instrument");
    EXPECT_NE (dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent()), nullptr);

    window->userTriedToCloseWindow();
    pumpMessages (20);
    EXPECT_FALSE (host.isInstrumentEditorVisible (0));
    EXPECT_EQ (host.getSlot (0).editorWindow.get(), window) << "closing deleted the window";

    ASSERT_TRUE (host.showInstrumentEditor (0, error));
    EXPECT_EQ (host.getSlot (0).editorWindow.get(), window) << "a second window was opened";
    EXPECT_TRUE (host.isInstrumentEditorVisible (0));
    host.hideInstrumentEditor (0);
    EXPECT_FALSE (host.isInstrumentEditorVisible (0));

    ASSERT_TRUE (loadInstrument (host, installAndDescribe ("drum")).first);
    EXPECT_EQ (host.getSlot (0).editorWindow, nullptr) << "a new instrument kept the old editor";
}

// Catches a load completion that calls back into a destroyed host.
TEST (VirtualInstrumentHost, ALoadCompletionAfterTheHostIsGoneDoesNothing)
{
    const auto description = installAndDescribe ("drum");
    bool called = false;
    {
        auto host = std::make_unique<VirtualInstrumentHost>();
        host->loadInstrumentAsync (0, description, [&called] (bool, const juce::String&) { called = true; });
    }
    pumpMessages (300);
    EXPECT_FALSE (called);
}

// Catches an offline play head that does not follow the rendered samples.
TEST (VirtualInstrumentHost, OfflinePlayHeadFollowsTheRender)
{
    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    ASSERT_TRUE (loadInstrument (host, installAndDescribe ("drum")).first);
    juce::String error;
    ASSERT_TRUE (host.beginOfflineRender (0, error)) << error;
    auto& playHead = host.getSlot (0).playHead;
    EXPECT_EQ (playHead.getPosition()->getTimeInSamples(), 0);
    juce::AudioBuffer<float> output (4, 512);
    juce::MidiBuffer midi;
    ASSERT_TRUE (host.renderSlot (0, output, 512, midi, true));
    ASSERT_TRUE (host.renderSlot (0, output, 300, midi, true));
    const auto position = playHead.getPosition();
    EXPECT_EQ (*position->getTimeInSamples(), 812);
    EXPECT_DOUBLE_EQ (*position->getPpqPosition(), 812.0 / 48000.0 * 2.0);
    EXPECT_TRUE (position->getIsPlaying());

    host.endOfflineRender (0);
    EXPECT_FALSE (host.getSlot (0).offline);
    EXPECT_TRUE (host.getSlot (0).prepared);
}

// Catches an instrument exception that escapes the host (into the audio device or the render), or
// a failed instrument that stays loaded: it is unloaded on the message thread and reported with the
// message of what failed (a render on the audio thread only flags it; the window's timer, whose
// step the test takes, has it unloaded).
TEST (VirtualInstrumentOperations, AnInstrumentThatThrowsIsUnloadedWithItsMessage)
{
    struct Case { const char* name; const char* bundle; bool throwsOnPrepare; juce::String expected; };
    const Case cases[] = {
        { "throws while rendering", "throwprocess", false, "The instrument stopped producing render blocks" },
        { "throws when prepared again", "throwprepare", true, "The instrument could not be prepared for playback" },
    };
    for (const auto& c : cases)
    {
        auto processor = makeStandaloneProcessor();
        loadTestInstrument (*processor, c.bundle);
        ASSERT_FALSE (::testing::Test::HasFatalFailure()) << c.name;
        processor->sourceMode = ZorviQuendalAudioProcessor::InputSourceMode::VirtualInstrument;

        if (c.throwsOnPrepare)
            processor->prepareToPlay (48000.0, 512);
        else
            runBlocksUntil (*processor, 512, 1, [] { return false; });

        pumpMessagesUntil ([&] {
            if (auto& host = processor->getVirtualInstrumentHost(); host.hasUnhandledFailure())
                host.handleInstrumentFailures(); // what the window's timer does
            return ! processor->getVirtualInstrumentHost().isInstrumentLoaded (0);
        }, 5000);
        EXPECT_FALSE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0)) << c.name;
        EXPECT_EQ (processor->getVirtualInstrumentState().renderError, c.expected) << c.name;
        EXPECT_EQ (processor->virtualInstrumentOutputRoute[0].load(), -1) << c.name;
        runBlocksUntil (*processor, 512, 4, [] { return false; }); // silent, no exception
    }

    // The instrument that failed to prepare fails a load the same way; nothing is loaded.
    auto processor = makeStandaloneProcessor();
    const auto result = loadInstrument (*processor, installAndDescribe ("throwprepare"));
    EXPECT_FALSE (result.first);
    EXPECT_EQ (result.second, "The instrument could not be prepared for playback");
    EXPECT_FALSE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0));
}

// Catches the plug-in build hosting instruments.
TEST (VirtualInstrumentOperations, ScanningNeedsTheStandaloneApplication)
{
    ZorviQuendalAudioProcessor processor;
    bool done = false, ok = true;
    juce::String message;
    processor.scanVirtualInstrumentsAsync ([&] (bool success, const juce::String& text) {
        done = true;
        ok = success;
        message = text;
    });
    EXPECT_TRUE (done);
    EXPECT_FALSE (ok);
    EXPECT_EQ (message, "Virtual Instrument hosting is available in Standalone only");
}

// Catches a load that opens a plug-in library replaced by a named pipe since the scan (the bundle
// the cache names now holds a pipe where its library was): the framework opens the library on the
// window's thread, which waited for a writer for as long as none came. The load fails with the
// framework's own words at once, the instrument already loaded stays, and the pipe is left.
TEST (VirtualInstrumentHost, ALibraryReplacedByANamedPipeIsNotOpened)
{
    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    const auto drum = installAndDescribe ("drum");
    ASSERT_TRUE (drum.isInstrument);
    ASSERT_TRUE (loadInstrument (host, drum).first);

    const auto bundle = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/pipelibrary.vst3");
    struct utsname machine {};
    ASSERT_EQ (::uname (&machine), 0);
    const auto library = bundle.getChildFile ("Contents").getChildFile (juce::String (machine.machine) + "-linux/pipelibrary.so");
    ASSERT_TRUE (library.getParentDirectory().createDirectory());
    ASSERT_EQ (::mkfifo (library.getFullPathName().toRawUTF8(), 0600), 0);
    auto description = drum;
    description.fileOrIdentifier = bundle.getFullPathName();

    // Should the load wait on the pipe after all, a writer comes after a generous deadline, so that
    // the test fails rather than hangs.
    std::atomic<bool> finished { false };
    std::thread rescue ([&] {
        for (int waited = 0; waited < 1200 && ! finished.load(); ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (! finished.load())
            if (const int writer = ::open (library.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
                ::close (writer);
    });
    const auto result = loadInstrument (host, description);
    finished = true;
    rescue.join();
    EXPECT_FALSE (result.first);
    EXPECT_EQ (result.second, "Failed to instantiate VST3");
    EXPECT_EQ (host.getInstrumentName (0), drum.name) << "the instrument already loaded stays";
    struct stat status {};
    ASSERT_EQ (::lstat (library.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISFIFO (status.st_mode));
}

// Catches a load that looks at the instrument's library on the window's thread: its plug-in folder is
// the user's, on a drive that may stop answering (here every look at its paths is held, as such a
// drive holds it in the system). The window goes on answering while the load waits, the load fails
// after its bound with words that say why, the instrument already loaded stays, and once the drive
// answers again the same instrument loads.
TEST (VirtualInstrumentHost, ALibraryOnADriveThatStopsAnsweringHoldsNotTheWindow)
{
    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    const auto drum = installAndDescribe ("drum");
    const auto other = installAndDescribe ("kit");
    ASSERT_TRUE (drum.isInstrument);
    ASSERT_TRUE (other.isInstrument);
    ASSERT_TRUE (loadInstrument (host, drum).first);

    std::optional<std::pair<bool, juce::String>> result;
    {
        const zorvi::test::ScopedBound answerWait (zorvi::ui::outsidePathAnswerWait(), 300);
        HeldOutsidePaths stopped (juce::File (other.fileOrIdentifier));
        host.loadInstrumentAsync (0, other, [&result] (bool ok, const juce::String& message) { result.emplace (ok, message); });
        ASSERT_TRUE (pumpMessagesUntil ([&stopped] { return stopped.held() > 0; }, 20000)) << "the load never looked at the library";
        // The window's thread answers a message posted now while the library does not answer.
        bool answered = false;
        juce::MessageManager::callAsync ([&answered] { answered = true; });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return answered; }, 20000));
        EXPECT_FALSE (result.has_value()) << "the load ended before its bound";
        ASSERT_TRUE (pumpMessagesUntil ([&] { return result.has_value(); }, 20000)) << "the load never ended";
        EXPECT_GT (stopped.held(), 0);
    }
    EXPECT_FALSE (result->first);
    EXPECT_EQ (result->second, "Failed to instantiate VST3: its drive did not answer");
    EXPECT_EQ (host.getInstrumentDescription (0).fileOrIdentifier, drum.fileOrIdentifier) << "the instrument already loaded stays";

    const auto again = loadInstrument (host, other);
    EXPECT_TRUE (again.first) << again.second;
    EXPECT_EQ (host.getInstrumentDescription (0).fileOrIdentifier, other.fileOrIdentifier);
}

// Catches a load that leaves a bundle or library that is not there, or not a library, to the
// framework's looks on the window's thread, or tells it in other words than the framework's own:
// each is told from the load's own thread, and the instrument already loaded stays. A bundle
// removed after it was loaded once is told as gone too (the hosting does not look again at a bundle
// opened ahead, so the load's own look must).
TEST (VirtualInstrumentHost, ABundleOrLibraryThatCannotBeOpenedIsToldInTheFrameworksWords)
{
    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    const auto drum = installAndDescribe ("drum");
    ASSERT_TRUE (loadInstrument (host, drum).first);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");

    struct Case
    {
        const char* name;
        std::function<void (const juce::File& bundle, const juce::File& library)> make;
        const char* told;
    };
    const std::vector<Case> cases {
        { "a bundle that is gone", [] (const juce::File&, const juce::File&) {}, "No compatible plug-in format exists for this plug-in" },
        { "a bundle without its library", [] (const juce::File& bundle, const juce::File&) { ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory()); },
          "Unable to load VST-3 plug-in file" },
        { "a library that is no library", [] (const juce::File&, const juce::File& library) {
              ASSERT_TRUE (library.getParentDirectory().createDirectory());
              ASSERT_TRUE (library.replaceWithText ("not a library"));
          },
          "Unable to load VST-3 plug-in file" },
    };
    int number = 0;
    for (const auto& c : cases)
    {
        const auto bundle = home.getChildFile ("unopened" + juce::String (++number) + ".vst3");
        const auto library = zorvi::getVst3LibraryOfBundle (bundle.getFullPathName());
        c.make (bundle, library);
        auto description = drum;
        description.fileOrIdentifier = bundle.getFullPathName();
        const auto result = loadInstrument (host, description);
        EXPECT_FALSE (result.first) << c.name;
        EXPECT_EQ (result.second, c.told) << c.name;
        EXPECT_EQ (host.getInstrumentDescription (0).fileOrIdentifier, drum.fileOrIdentifier) << c.name << ": the instrument already loaded stays";
    }

    // A bundle loaded before (its library opened ahead, and open to the end), then removed: told as
    // gone, not made again from the library still open.
    const auto removed = installAndDescribe ("removed");
    ASSERT_TRUE (loadInstrument (host, removed).first);
    ASSERT_TRUE (loadInstrument (host, drum).first);
    ASSERT_TRUE (juce::File (removed.fileOrIdentifier).deleteRecursively());
    const auto result = loadInstrument (host, removed);
    EXPECT_FALSE (result.first) << "a bundle removed after its load";
    EXPECT_EQ (result.second, "No compatible plug-in format exists for this plug-in");
    EXPECT_EQ (host.getInstrumentDescription (0).fileOrIdentifier, drum.fileOrIdentifier) << "the instrument already loaded stays";
}

namespace
{
/** The drives the tests below put an instrument's library on. Each stays mounted, answering again,
    until the program ends: the framework keeps the library open to the end and runs its code once
    more then. */
std::vector<std::unique_ptr<StoppingFileSystem>>& keptDrives()
{
    static std::vector<std::unique_ptr<StoppingFileSystem>> drives;
    return drives;
}

/** The drive the load's own thread stops once it has opened the library (the hook is a plain
    function). */
std::atomic<StoppingFileSystem*> driveToStopAfterTheOpen { nullptr };

void stopTheDriveAfterTheOpen (const juce::File&)
{
    if (auto* drive = driveToStopAfterTheOpen.load())
        drive->stopAnswering();
}

/** Should the window's thread wait on the stopped drive after all, the drive answers (with errors)
    after a generous deadline, so that the test fails rather than hangs. At the end the drive
    answers again and the hook is taken away, however the test ends. */
class StoppedDriveRescue
{
public:
    explicit StoppedDriveRescue (StoppingFileSystem& d)
        : drive (d), rescue ([this] {
              for (int waited = 0; waited < 300 && ! finished.load(); ++waited)
                  std::this_thread::sleep_for (std::chrono::milliseconds (100));
              if (! finished.load())
              {
                  wasRescued = true;
                  drive.answerAgain();
              }
          })
    {
    }

    ~StoppedDriveRescue()
    {
        finished = true;
        rescue.join();
        zorvi::instrumentLibraryOpenedForTests = nullptr;
        driveToStopAfterTheOpen = nullptr;
        drive.answerAgain();
    }

    /** Whether the deadline passed with something still waiting on the drive. */
    bool rescued() const { return wasRescued.load(); }

private:
    StoppingFileSystem& drive;
    std::atomic<bool> finished { false }, wasRescued { false };
    std::thread rescue;
};

/** Loads `description`, whose library lies on `drive`, with the drive stopped before the load: the
    window goes on answering while the load's own thread waits on the drive, the load fails after
    its bound in the program's words, and the instrument already loaded (`kept`) stays. */
void expectALoadFromAStoppedDriveToFailInTime (VirtualInstrumentHost& host, StoppingFileSystem& drive,
                                               const juce::PluginDescription& description, const juce::PluginDescription& kept)
{
    drive.stopAnswering();
    std::optional<std::pair<bool, juce::String>> result;
    host.loadInstrumentAsync (0, description, [&result] (bool ok, const juce::String& message) { result.emplace (ok, message); });
    ASSERT_TRUE (pumpMessagesUntil ([&drive] { return drive.requestsHeld() > 0; }, 20000)) << "the load never looked at the drive";
    bool answered = false;
    juce::MessageManager::callAsync ([&answered] { answered = true; });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return answered; }, 20000)) << "the window waited on the stopped drive";
    ASSERT_TRUE (pumpMessagesUntil ([&] { return result.has_value(); }, 20000)) << "the load never ended";
    EXPECT_FALSE (result->first);
    EXPECT_EQ (result->second, "Failed to instantiate VST3: its drive did not answer");
    EXPECT_EQ (host.getInstrumentDescription (0).fileOrIdentifier, kept.fileOrIdentifier) << "the instrument already loaded stays";
    drive.answerAgain();
}

/** Loads `description`, whose library lies on `drive`, stopping the drive the moment the load's
    own thread has opened the library: the window's thread creates the instance with no request
    reaching the drive, and the instrument runs and gives its state. */
void expectALoadOpenedAheadToNeedNothingOfTheDrive (VirtualInstrumentHost& host, StoppingFileSystem& drive,
                                                    const StoppedDriveRescue& rescue, const juce::PluginDescription& description)
{
    driveToStopAfterTheOpen = &drive;
    zorvi::instrumentLibraryOpenedForTests = stopTheDriveAfterTheOpen;
    const auto loaded = loadInstrument (host, description);
    EXPECT_FALSE (rescue.rescued()) << "the window's thread waited on the stopped drive";
    EXPECT_EQ (drive.requestsHeld(), 0) << "the window's thread asked the stopped drive";
    ASSERT_TRUE (loaded.first) << loaded.second;
    EXPECT_EQ (host.getInstrumentDescription (0).fileOrIdentifier, description.fileOrIdentifier);
    juce::AudioBuffer<float> output (2, 512);
    EXPECT_TRUE (renderNote (host, output, 512, false)) << "the instrument opened from the stopped drive does not run";
    juce::MemoryBlock state;
    juce::String error;
    EXPECT_TRUE (host.getInstrumentState (0, state, error)) << error;
    EXPECT_EQ (drive.requestsHeld(), 0) << "the instrument's code was read from the stopped drive";
    EXPECT_FALSE (rescue.rescued()) << "the window's thread waited on the stopped drive";
}
} // namespace

// Catches a load whose library the framework opens on the window's thread from the drive: the
// library lies on a drive of the test's own that stops answering. Stopped before the load, the
// window goes on answering, the load fails after its bound with words that say why, and the
// instrument already loaded stays. Stopped the moment after the load's own thread has opened the
// library, the window's thread creates the instance without one request to the drive, and the
// instrument runs. (The raw instrument reads nothing of its bundle by itself; a plug-in whose own
// code reads its files on the window's thread is beyond what the host can take off it.)
TEST (VirtualInstrumentHost, ALibraryOnAStoppedDriveIsOpenedOnlyOffTheWindowsThread)
{
    const auto bundle = juce::File::createTempFile ("far.vst3");
    const auto library = zorvi::getVst3LibraryOfBundle (bundle.getFullPathName());
    ASSERT_TRUE (library.getParentDirectory().createDirectory());
    auto& drive = *keptDrives().emplace_back (std::make_unique<StoppingFileSystem> (library.getParentDirectory()));
    if (! drive.isMounted())
        GTEST_SKIP() << "no file system can be mounted here: " << drive.whyNotMounted();
    const auto installed = installRawStateInstrument();
    juce::MemoryBlock bytes;
    ASSERT_TRUE (zorvi::getVst3LibraryOfBundle (installed.getFullPathName()).loadFileAsData (bytes));
    drive.addFile (library.getFileName(), bytes);

    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    const auto drum = installAndDescribe ("drum");
    ASSERT_TRUE (drum.isInstrument);
    ASSERT_TRUE (loadInstrument (host, drum).first);
    // Described as the raw instrument, without the framework opening the library on the drive.
    auto far = describeTestInstrument (installed);
    ASSERT_TRUE (far.isInstrument);
    far.fileOrIdentifier = bundle.getFullPathName();

    const StoppedDriveRescue rescue (drive);
    expectALoadFromAStoppedDriveToFailInTime (host, drive, far, drum);
    expectALoadOpenedAheadToNeedNothingOfTheDrive (host, drive, rescue, far);
}

// Catches the framework's hosting looking at the bundle on the window's thread once the load's own
// thread has opened its library: its check that the bundle exists (made to find the format, and
// again to create the instance) and its change into the bundle's folder and back. The whole bundle
// lies on the drive, which begins at each place a plug-in folder may meet another drive: the bundle
// itself, the folder that holds it, a folder further up. Stopped the moment after the open ahead,
// the window's thread creates the instance without one request to the drive, it runs and gives its
// state, and another instrument then takes its place without a request either; stopped before the
// load, the load fails after its bound in the program's words and the instrument already loaded
// stays.
TEST (VirtualInstrumentHost, ABundleOnAStoppedDriveIsNotLookedAtOnTheWindowsThreadOnceOpenedAhead)
{
    const auto installed = installRawStateInstrument();
    juce::MemoryBlock bytes;
    ASSERT_TRUE (zorvi::getVst3LibraryOfBundle (installed.getFullPathName()).loadFileAsData (bytes));
    const auto raw = describeTestInstrument (installed);
    ASSERT_TRUE (raw.isInstrument);

    VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    const auto drum = installAndDescribe ("drum");
    ASSERT_TRUE (loadInstrument (host, drum).first);

    struct Layout
    {
        const char* drive;
        const char* bundleOnTheDrive; // empty: the drive is the bundle
    };
    const Layout layouts[] {
        { "the bundle itself", "" },
        { "the folder that holds the bundle", "far.vst3" },
        { "a plug-in folder further up", "Maker/Drums/far.vst3" },
    };
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.drive);
        const juce::String onTheDrive (layout.bundleOnTheDrive);
        const auto mountPoint = juce::File::createTempFile (onTheDrive.isEmpty() ? "far.vst3" : "drive");
        auto& drive = *keptDrives().emplace_back (std::make_unique<StoppingFileSystem> (mountPoint));
        if (! drive.isMounted())
            GTEST_SKIP() << "no file system can be mounted here: " << drive.whyNotMounted();
        const auto bundle = onTheDrive.isEmpty() ? mountPoint : mountPoint.getChildFile (onTheDrive);
        const auto library = zorvi::getVst3LibraryOfBundle (bundle.getFullPathName());
        drive.addFile (library.getRelativePathFrom (mountPoint), bytes);
        auto far = raw;
        far.fileOrIdentifier = bundle.getFullPathName();

        const StoppedDriveRescue rescue (drive);
        expectALoadFromAStoppedDriveToFailInTime (host, drive, far, drum);
        expectALoadOpenedAheadToNeedNothingOfTheDrive (host, drive, rescue, far);
        // The user's next step, with the drive still stopped: another instrument in its place.
        const auto next = loadInstrument (host, drum);
        EXPECT_TRUE (next.first) << next.second;
        EXPECT_EQ (drive.requestsHeld(), 0) << "replacing the instrument asked the stopped drive";
        EXPECT_FALSE (rescue.rescued()) << "replacing the instrument waited on the stopped drive";
    }
}

namespace
{
/** The raw hanging instrument in a host of its own, prepared for 48 kHz and 512 frames. The control
    goes first, releasing whatever it holds, then the host. */
struct HangingInstrumentInHost
{
    HangingInstrumentInHost() { host.prepareAllSlots (48000.0, 512); }

    /** Loads it; false, the failure added, when its library is not found or the load fails. */
    bool load()
    {
        EXPECT_TRUE (control.isValid()) << "the raw hanging instrument's library was not found";
        const auto loaded = control.isValid() ? loadInstrument (host, describeTestInstrument (bundle)) : std::make_pair (false, juce::String());
        EXPECT_TRUE (loaded.first) << loaded.second;
        return loaded.first;
    }

    VirtualInstrumentHost host;
    const juce::File bundle = installRawHangingInstrument();
    HangingInstrumentControl control { bundle };
};
} // namespace

// Catches a call that waits for an instrument whose render never returns (its process() stops, here
// held inside a real-time render on a thread of its own), and one that stops waiting but then
// frees or changes what the render still uses. The instrument is told stopped answering; every
// call that needs its slot returns while the render is held, with "The instrument stopped
// answering" where it reports, and changes nothing: the state, a restore, a reset, offline mode,
// the editor, the slot's preparation and release, an unload (it stays loaded), the load of another
// instrument (the held one stays), an offline render. The state it last gave is kept for a save.
// Once the render returns, the instrument answers again and every call works.
TEST (VirtualInstrumentHost, ARenderThatNeverReturnsIsLeftAndNoCallWaitsForIt)
{
    HangingInstrumentInHost hanging;
    ASSERT_TRUE (hanging.load());
    auto& host = hanging.host;
    auto& control = hanging.control;
    const auto description = host.getInstrumentDescription (0);
    juce::MemoryBlock given;
    juce::String error;
    ASSERT_TRUE (host.getInstrumentState (0, given, error)) << error;
    EXPECT_FALSE (host.hasInstrumentStoppedAnswering (0));

    control.holdNextProcess();
    juce::AudioBuffer<float> output (2, 512);
    std::thread audio ([&host, &output] {
        juce::MidiBuffer midi;
        host.renderSlot (0, output, 512, midi, false);
    });
    ReleaseWatchdog watchdog (control, 60000);
    ASSERT_TRUE (pumpMessagesUntil ([&control] { return control.isHeld(); }, 20000));
    ASSERT_TRUE (pumpMessagesUntil ([&host] { return host.hasInstrumentStoppedAnswering (0); }, 20000));

    const auto stopped = VirtualInstrumentHost::getStoppedAnsweringMessage();
    EXPECT_EQ (stopped, "The instrument stopped answering");
    struct Call
    {
        const char* name;
        std::function<bool (juce::String&)> call;
    };
    const std::vector<Call> calls {
        { "the state", [&host] (juce::String& e) { juce::MemoryBlock s; return host.getInstrumentState (0, s, e); } },
        { "a restore", [&host, &given] (juce::String& e) { return host.setInstrumentState (0, given, e); } },
        { "a project's restore", [&host, &given] (juce::String& e) {
              return host.setInstrumentState (0, std::make_shared<const zorvi::HostableInstrumentState> (*zorvi::HostableInstrumentState::make (given)), e,
                                              VirtualInstrumentHost::StateRestore::fromProject);
          } },
        { "a reset", [&host] (juce::String& e) { return host.resetInstrument (0, e); } },
        { "offline mode", [&host] (juce::String& e) { return host.beginOfflineRender (0, e); } },
        { "the editor", [&host] (juce::String& e) { return host.showInstrumentEditor (0, e); } },
    };
    for (const auto& c : calls)
    {
        error.clear();
        EXPECT_FALSE (c.call (error)) << c.name;
        EXPECT_EQ (error, stopped) << c.name;
    }
    juce::AudioBuffer<float> offline (2, 512);
    juce::MidiBuffer midi;
    EXPECT_FALSE (host.renderSlot (0, offline, 512, midi, true)) << "an offline render";
    host.hideInstrumentEditor (0);
    EXPECT_FALSE (host.isInstrumentEditorVisible (0));
    host.endOfflineRender (0);
    host.releaseAllSlots();
    host.prepareAllSlots (48000.0, 256);
    host.unloadInstrument (0);
    EXPECT_TRUE (host.isInstrumentLoaded (0)) << "the held instrument was unloaded under its render";
    const auto other = loadInstrument (host, installAndDescribe ("drum"));
    EXPECT_FALSE (other.first);
    EXPECT_EQ (other.second, stopped);
    EXPECT_EQ (host.getInstrumentName (0), description.name) << "the held instrument was replaced under its render";

    juce::MemoryBlock kept;
    juce::Time givenAt;
    ASSERT_TRUE (host.getKeptInstrumentState (0, kept, givenAt));
    EXPECT_EQ (kept, given) << "the state kept is not the one the instrument last gave";
    EXPECT_TRUE (control.isHeld()) << "the render returned before the calls were made";

    control.release();
    audio.join();
    watchdog.stop();
    EXPECT_FALSE (watchdog.fired()) << "a call waited for the held render";
    EXPECT_FALSE (host.hasInstrumentStoppedAnswering (0)) << "the instrument does not answer again after its render returned";
    juce::MemoryBlock after;
    ASSERT_TRUE (host.getInstrumentState (0, after, error)) << error;
    EXPECT_NE (after, given) << "the instrument gives a new state after it answers again";
    host.unloadInstrument (0);
    EXPECT_FALSE (host.isInstrumentLoaded (0));
}

// Catches an instrument told stopped answering by the real-time limit while it only renders offline
// or answers another call slowly, and one never told when such a call does not return: a real-time
// render is judged by the device's limit, an offline block, a reset or a state call by the longer
// call limit, each by its own start, whatever was judged before.
TEST (InstrumentRenderWatch, EachCallIsJudgedByItsOwnLimit)
{
    using zorvi::InstrumentRenderWatch;
    const int callLimit = InstrumentRenderWatch::callLimitMs().load();
    ASSERT_GT (callLimit, 2 * InstrumentRenderWatch::stoppedAnsweringMs) << "the call limit is not longer than the real-time one";
    struct Case
    {
        const char* what;
        int ownLimitMs;
        int underWayMs;
        bool stopped;
    };
    const Case cases[] = {
        { "a real-time render, within its limit", 0, 499, false },
        { "a real-time render, at its limit", 0, 500, true },
        { "an offline block of 700 ms", callLimit, 700, false },
        { "an offline block of 1500 ms", callLimit, 1500, false },
        { "a reset of 800 ms", callLimit, 800, false },
        { "a call at the call limit", callLimit, callLimit, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InstrumentRenderWatch watch;
        const juce::uint32 start = 0xfffffe00u; // the millisecond counter wraps during the call
        // A real-time render that ended long before does not count for the call after it.
        watch.begin (start - 100000u, 0);
        watch.end();
        watch.begin (start, c.ownLimitMs);
        EXPECT_EQ (watch.hasStoppedAnswering (start + (juce::uint32) c.underWayMs, InstrumentRenderWatch::stoppedAnsweringMs), c.stopped);
        watch.end();
        EXPECT_FALSE (watch.hasStoppedAnswering (start + (juce::uint32) c.underWayMs + 100000u, InstrumentRenderWatch::stoppedAnsweringMs))
            << "a call that returned still counts";
    }
}

// Catches a slow instrument told as a dead one, with the raw instrument in the host: an offline
// block of 700 or 1500 ms, and a reset of 800 ms (key detection resets the instrument before every
// trial) run while the instrument is watched; it is never told stopped answering meanwhile, a
// caller on the window's thread that finds it busy is told it is busy, and a save's ask for its
// state, made meanwhile, is given the state once the call has ended.
TEST (VirtualInstrumentHost, ASlowCallIsBusyNotStoppedAndTheStateIsGivenAfterIt)
{
    HangingInstrumentInHost hanging;
    ASSERT_TRUE (hanging.load());
    auto& host = hanging.host;
    auto& control = hanging.control;
    juce::String error;
    ASSERT_TRUE (host.beginOfflineRender (0, error)) << error;

    struct Case
    {
        const char* what;
        int slowMs;
        bool offlineBlock;
    };
    for (const auto& c : { Case { "an offline block of 700 ms", 700, true }, Case { "an offline block of 1500 ms", 1500, true },
                           Case { "a reset of 800 ms", 800, false } })
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock before;
        juce::Time givenAt;
        ASSERT_TRUE (host.getKeptInstrumentState (0, before, givenAt));
        if (c.offlineBlock)
            control.slowOfflineProcesses (1, c.slowMs);
        else
            control.slowNextReset (c.slowMs);
        std::atomic<bool> callOk { false };
        std::thread call ([&] {
            juce::AudioBuffer<float> output (2, 512);
            juce::MidiBuffer midi;
            juce::String why;
            callOk = c.offlineBlock ? host.renderSlot (0, output, 512, midi, true) : host.resetInstrument (0, why);
        });
        ASSERT_TRUE (pumpMessagesUntil ([&control] { return control.isSlowNow(); }, 20000));
        EXPECT_EQ (host.describeRefusedLock (0), VirtualInstrumentHost::getBusyMessage());

        // The save's ask, from a thread of its own as the save's job makes it.
        std::atomic<bool> asked { false };
        juce::MemoryBlock state;
        juce::String askError;
        std::thread ask ([&] {
            asked = host.askInstrumentState (0, state, askError, 60000);
        });
        bool toldStopped = false;
        while (control.isSlowNow())
        {
            toldStopped = toldStopped || host.hasInstrumentStoppedAnswering (0);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        call.join();
        ask.join();
        EXPECT_TRUE (callOk.load());
        EXPECT_FALSE (toldStopped) << "the slow call was told as stopped answering";
        EXPECT_TRUE (asked.load()) << askError;
        EXPECT_NE (state, before) << "the state given is not a new one";
        juce::MemoryBlock kept;
        ASSERT_TRUE (host.getKeptInstrumentState (0, kept, givenAt));
        EXPECT_EQ (kept, state) << "the state given is not kept for a later save";
    }
    host.endOfflineRender (0);
    host.unloadInstrument (0);
}

// Catches a state call that holds its caller for as long as the instrument does not return from it
// (the window froze for as long as the instrument's getState hung, on every save): the ask returns
// within the call limit (made short here) with "The instrument stopped answering" while getState is
// still held; the instrument is told stopped answering and a second ask returns at once; the state
// it gave before stays kept for the save. Once getState returns, the state it gives then is kept
// and the instrument answers again.
TEST (VirtualInstrumentHost, AStateCallThatNeverReturnsHoldsNoCaller)
{
    HangingInstrumentInHost hanging;
    ASSERT_TRUE (hanging.load());
    auto& host = hanging.host;
    auto& control = hanging.control;
    juce::MemoryBlock given;
    juce::String error;
    ASSERT_TRUE (host.askInstrumentState (0, given, error, 60000)) << error;

    const ScopedInstrumentCallLimit shortLimit (200);
    control.holdNextGetState();
    ReleaseWatchdog watchdog (control, 60000);
    juce::MemoryBlock state;
    EXPECT_FALSE (host.askInstrumentState (0, state, error, 60000));
    EXPECT_EQ (error, VirtualInstrumentHost::getStoppedAnsweringMessage());
    EXPECT_TRUE (control.isHeld()) << "the ask waited for the held getState";
    EXPECT_TRUE (host.hasInstrumentStoppedAnswering (0));
    EXPECT_FALSE (host.askInstrumentState (0, state, error, 60000));
    EXPECT_EQ (error, VirtualInstrumentHost::getStoppedAnsweringMessage());
    juce::MemoryBlock kept;
    juce::Time givenAt;
    ASSERT_TRUE (host.getKeptInstrumentState (0, kept, givenAt));
    EXPECT_EQ (kept, given);

    control.release();
    watchdog.stop();
    EXPECT_FALSE (watchdog.fired()) << "a call waited for the held getState";
    ASSERT_TRUE (pumpMessagesUntil ([&host] { return ! host.hasInstrumentStoppedAnswering (0) && host.getSlot (0).stateAsks.load() == 0; }, 20000));
    ASSERT_TRUE (host.getKeptInstrumentState (0, kept, givenAt));
    EXPECT_NE (kept, given) << "the state the held call gave at last is not kept";
    EXPECT_TRUE (host.askInstrumentState (0, state, error, 60000)) << error;
    host.unloadInstrument (0);
}

// Catches the processor's instrument operations, and its shutdown's, waiting for an instrument whose
// render never returns: in a real-time render on the audio thread (the processor's own instrument
// lock held with it) and in an offline render's job. While the render is held the processor reports
// the instrument stopped answering; a start, a test note and key detection refuse with the message;
// a cancel, an unload (the instrument stays), the wait for the job (left running) and the
// shutdown's preparation return; once the render returns, the instrument answers again.
TEST (VirtualInstrumentOperations, AnInstrumentThatStopsAnsweringHoldsNoOperation)
{
    // An offline block is judged by the call limit: short here.
    const ScopedInstrumentCallLimit shortLimit (300);
    for (const bool offlineRender : { false, true })
    {
        SCOPED_TRACE (offlineRender ? "an offline render" : "a real-time render");
        auto processor = makeStandaloneProcessor (2, 2, 48000.0, 512);
        const auto bundle = installRawHangingInstrument();
        HangingInstrumentControl control (bundle);
        ASSERT_TRUE (control.isValid());
        ASSERT_TRUE (loadInstrument (*processor, describeTestInstrument (bundle)).first);
        ASSERT_TRUE (processor->setInputSourceMode (ZorviQuendalAudioProcessor::InputSourceMode::VirtualInstrument));

        control.holdNextProcess();
        std::thread audio;
        if (offlineRender)
        {
            juce::String error;
            ASSERT_TRUE (processor->startVirtualInstrumentSampling (makeRun (2, 1, 60, 1, 1), error)) << error;
        }
        else
        {
            audio = std::thread ([&processor] {
                auto block = makeBlock (*processor, 512);
                juce::MidiBuffer midi;
                processor->processBlock (block, midi);
            });
        }
        ReleaseWatchdog watchdog (control, 60000);
        ASSERT_TRUE (pumpMessagesUntil ([&control] { return control.isHeld(); }, 20000));
        ASSERT_TRUE (pumpMessagesUntil ([&processor] { return processor->hasInstrumentStoppedAnswering(); }, 20000));

        const auto stopped = zorvi::VirtualInstrumentHost::getStoppedAnsweringMessage();
        processor->waitForVirtualInstrumentOfflineRender();
        EXPECT_TRUE (processor->hasInstrumentStoppedAnswering()) << "the work left for the instrument is not told";
        juce::String error;
        EXPECT_FALSE (processor->startVirtualInstrumentSampling (makeRun (2, 1, 60, 1, 2), error));
        EXPECT_EQ (error, stopped);
        EXPECT_FALSE (processor->testVirtualInstrument (makeRun (2, 1, 60, 1, 2), error));
        EXPECT_EQ (error, stopped);
        EXPECT_FALSE (processor->startVirtualInstrumentKeyScan (1, error));
        EXPECT_EQ (error, stopped);
        processor->cancelVirtualInstrumentSampling();
        processor->unloadVirtualInstrument (0);
        EXPECT_TRUE (processor->getVirtualInstrumentHost().isInstrumentLoaded (0));
        EXPECT_TRUE (processor->setInputSourceMode (ZorviQuendalAudioProcessor::InputSourceMode::LiveInputs));
        processor->prepareForStandaloneShutdown();
        EXPECT_TRUE (control.isHeld()) << "the render returned before the operations were made";

        control.release();
        if (audio.joinable())
            audio.join();
        watchdog.stop();
        EXPECT_FALSE (watchdog.fired()) << "an operation waited for the held render";
        EXPECT_TRUE (pumpMessagesUntil ([&processor] { return ! processor->hasInstrumentStoppedAnswering(); }, 20000))
            << "the instrument does not answer again after its render returned";
        processor->waitForVirtualInstrumentOfflineRender();
    }
}
