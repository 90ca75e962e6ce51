// The program's own road from the audio device to processBlock: for every channel count a device
// can have, its cycles reach the processor with the device's inputs and give back its outputs,
// allocating nothing and taking no lock; MIDI from the input thread arrives without a lock; a
// processor changed while cycles run is released only once no cycle uses it.

#include "app/ProcessorAudioPath.h"
#include "engine/DroppedDeviceCycles.h"
#include "engine/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/HoldingProcessor.h"
#include "support/InstrumentTestSupport.h"
#include "support/PlainTestProcessor.h"
#include "support/ProcessorDriver.h"
#include "support/RealtimeCheck.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <vector>

using zorvi::standalone::CallbackCycles;
using zorvi::standalone::ProcessorAudioPath;

namespace
{
/** A stopped device that only describes itself: the path is told of its start by the test, and
    its cycles are run by the test. */
class DescribedDevice final : public juce::AudioIODevice
{
public:
    DescribedDevice (int inputs, int outputs, int blockSize, double rate = 48000.0)
        : juce::AudioIODevice ("Described", "Test"), block (blockSize), sampleRate (rate)
    {
        activeInputs.setRange (0, inputs, true);
        activeOutputs.setRange (0, outputs, true);
    }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { block }; }
    int getDefaultBufferSize() override { return block; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    int block;
    double sampleRate;
    juce::BigInteger activeInputs, activeOutputs;
};

/** A processor that takes any layout and records what each block brought: channel counts, the
    first sample of each input, the MIDI events; its outputs carry 0.5 + the channel's index / 100.
    Keeps everything in fixed storage, so that it allocates nothing itself. */
class RecordingProcessor final : public zorvi::test::PlainTestProcessor<>
{
public:
    RecordingProcessor()
        : PlainTestProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo()).withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    const juce::String getName() const override { return "Recording"; }
    void prepareToPlay (double, int) override { ++prepares; }
    void releaseResources() override
    {
        EXPECT_FALSE (inside.load()) << "released while a cycle was in processBlock";
        ++releases;
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        inside = true;
        ++blocks;
        lastSamples = buffer.getNumSamples();
        lastChannels = buffer.getNumChannels();
        for (int c = 0; c < getTotalNumInputChannels() && c < (int) firstInput.size(); ++c)
            firstInput[(size_t) c] = buffer.getSample (c, 0);
        for (const auto metadata : midi)
            if (midiEvents < (int) lastMidi.size())
                lastMidi[(size_t) midiEvents++] = metadata.data[0];
        for (int c = 0; c < getTotalNumOutputChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f + (float) c / 100.0f, buffer.getNumSamples());
        inside = false;
    }

    std::atomic<bool> inside { false };
    std::atomic<int> prepares { 0 }, releases { 0 }, blocks { 0 };
    int lastSamples = 0, lastChannels = 0, midiEvents = 0;
    std::array<float, 64> firstInput {};
    std::array<int, 256> lastMidi {};
};

using zorvi::test::HoldingProcessor;

/** The device's side of a cycle: inputs carrying 0.01 x (channel + 1), outputs to be written. */
struct DeviceBuffers
{
    DeviceBuffers (int inputs, int outputs, int frames) : in (juce::jmax (1, inputs), frames), out (juce::jmax (1, outputs), frames)
    {
        for (int c = 0; c < inputs; ++c)
            juce::FloatVectorOperations::fill (in.getWritePointer (c), 0.01f * (float) (c + 1), frames);
        for (int c = 0; c < inputs; ++c)
            inputs_[(size_t) c] = in.getReadPointer (c);
        for (int c = 0; c < outputs; ++c)
            outputs_[(size_t) c] = out.getWritePointer (c);
        numIns = inputs;
        numOuts = outputs;
    }

    void cycle (ProcessorAudioPath& path, int frames)
    {
        out.clear();
        path.audioDeviceIOCallbackWithContext (inputs_.data(), numIns, outputs_.data(), numOuts, frames, {});
    }

    juce::AudioBuffer<float> in, out;
    std::array<const float*, 64> inputs_ {};
    std::array<float*, 64> outputs_ {};
    int numIns = 0, numOuts = 0;
};

/** A path playing a processor on a described device that has started; the device stops when the
    fixture goes. */
template <typename PlayedProcessor>
struct PathOnDevice
{
    PathOnDevice (int inputs, int outputs, int block) : device (inputs, outputs, block)
    {
        path.setProcessor (&processor);
        path.audioDeviceAboutToStart (&device);
    }

    ~PathOnDevice() { path.audioDeviceStopped(); }

    juce::AudioDeviceManager manager;
    std::atomic<bool> muted { false };
    PlayedProcessor processor;
    ProcessorAudioPath path { manager, muted };
    DescribedDevice device;
};

/** Fails with every forbidden call the marked cycles made. */
void expectNothingForbidden (const juce::String& what)
{
    for (const auto& violation : zorvi::test::takeRealtimeViolations())
        ADD_FAILURE() << what << ": " << violation.describe();
}
} // namespace

// Catches a road from the device to the processor that allocates or takes a lock in a cycle for
// some channel count (the framework's player allocated on every block from 32 channels on, and
// took four locks), that gives the processor other inputs than the device's, or that does not give
// back its outputs (a device channel beyond the processor's is silent).
TEST (ProcessorAudioPath, EveryChannelCountReachesTheProcessorWithoutAllocatingOrLocking)
{
    struct Case
    {
        int inputs, outputs;
    };
    const Case cases[] = { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 10, 2 }, { 20, 1 }, { 31, 2 }, { 32, 2 }, { 33, 2 }, { 40, 4 } };
    constexpr int block = 64;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.inputs) + " inputs, " + juce::String (c.outputs) + " outputs");
        PathOnDevice<RecordingProcessor> played (c.inputs, c.outputs, block);
        auto& processor = played.processor;
        auto& path = played.path;
        ASSERT_EQ (processor.prepares.load(), 1);
        EXPECT_FALSE (path.isCalledDirectly()) << "only the program's JACK device calls the path directly";

        DeviceBuffers buffers (c.inputs, c.outputs, block);
        zorvi::test::takeRealtimeViolations();
        {
            const zorvi::test::ScopedAllocationCounter counter;
            for (int i = 0; i < 20; ++i)
            {
                const zorvi::test::ScopedAudioThread audioThread;
                buffers.cycle (path, block);
            }
            EXPECT_EQ (counter.getCount(), 0u);
            EXPECT_EQ (counter.getFreeCount(), 0u);
        }
        expectNothingForbidden ("a cycle");
        ASSERT_EQ (processor.blocks.load(), 20);
        EXPECT_EQ (processor.getTotalNumInputChannels(), c.inputs) << "the device's own layout, which the processor takes";
        for (int ch = 0; ch < juce::jmin (c.inputs, 64); ++ch)
            EXPECT_FLOAT_EQ (processor.firstInput[(size_t) ch], 0.01f * (float) (ch + 1)) << "input " << ch;
        if (c.inputs == 0)
        {
            EXPECT_FLOAT_EQ (processor.firstInput[0], 0.0f);
        }
        for (int ch = 0; ch < c.outputs; ++ch)
        {
            const float expected = ch < processor.getTotalNumOutputChannels() ? 0.5f + (float) ch / 100.0f : 0.0f;
            EXPECT_FLOAT_EQ (buffers.out.getSample (ch, block - 1), expected) << "output " << ch;
        }
        path.audioDeviceStopped();
        EXPECT_EQ (processor.releases.load(), 1);
    }
}

// Catches a device block longer than the one prepared reaching the processor whole (past the
// buffers it sized), a shorter one not being honoured, or muted inputs that still sound.
TEST (ProcessorAudioPath, BlocksOfAnyLengthAreHonouredAndMutedInputsAreSilent)
{
    PathOnDevice<RecordingProcessor> played (32, 2, 128);
    auto& processor = played.processor;
    auto& path = played.path;
    auto& muted = played.muted;
    DeviceBuffers buffers (32, 2, 300);

    const zorvi::test::ScopedAllocationCounter counter;
    buffers.cycle (path, 300);
    EXPECT_EQ (processor.blocks.load(), 3) << "300 frames in parts of at most 128";
    EXPECT_EQ (processor.lastSamples, 300 - 256);
    EXPECT_FLOAT_EQ (buffers.out.getSample (1, 299), 0.51f);
    buffers.cycle (path, 50);
    EXPECT_EQ (processor.lastSamples, 50);
    EXPECT_FLOAT_EQ (processor.firstInput[31], 0.32f);
    muted = true;
    buffers.cycle (path, 128);
    EXPECT_FLOAT_EQ (processor.firstInput[31], 0.0f) << "a muted input reached the processor";
    EXPECT_EQ (counter.getCount(), 0u);
}

// Catches MIDI from the input thread that waits for the audio thread or makes it wait (the
// framework's collector takes a lock on both sides), that is lost or arrives twice, or a full ring
// that blocks instead of dropping.
TEST (ProcessorAudioPath, MidiFromTheInputThreadArrivesInTheNextCycleWithoutALock)
{
    PathOnDevice<RecordingProcessor> played (2, 2, 64);
    auto& processor = played.processor;
    auto& path = played.path;
    DeviceBuffers buffers (2, 2, 64);

    std::thread midiThread ([&path] {
        path.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        const juce::uint8 sysex[] = { 0x01, 0x02, 0x03 };
        path.handleIncomingMidiMessage (nullptr, juce::MidiMessage::createSysExMessage (sysex, 3));
        path.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 60));
    });
    midiThread.join();
    zorvi::test::takeRealtimeViolations();
    {
        const zorvi::test::ScopedAudioThread audioThread;
        buffers.cycle (path, 64);
    }
    expectNothingForbidden ("a cycle with MIDI");
    ASSERT_EQ (processor.midiEvents, 3);
    EXPECT_EQ (processor.lastMidi[0], 0x90);
    EXPECT_EQ (processor.lastMidi[1], 0xf0);
    EXPECT_EQ (processor.lastMidi[2], 0x80);
    buffers.cycle (path, 64);
    EXPECT_EQ (processor.midiEvents, 3) << "MIDI arrived twice";

    // More than the ring holds: the rest is dropped, nothing waits, and what fits arrives.
    processor.midiEvents = 0;
    for (int i = 0; i < 2000; ++i)
        path.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    buffers.cycle (path, 64);
    EXPECT_GT (processor.midiEvents, 100);
}

namespace
{
/** A processor that keeps the bytes of the last MIDI event of each block, in fixed storage. */
class MessageKeepingProcessor final : public zorvi::test::PlainTestProcessor<>
{
public:
    MessageKeepingProcessor()
        : PlainTestProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo()).withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }
    const juce::String getName() const override { return "Message keeping"; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        buffer.clear();
        for (const auto metadata : midi)
        {
            ++events;
            lastSize = std::min (metadata.numBytes, (int) lastBytes.size());
            std::memcpy (lastBytes.data(), metadata.data, (size_t) lastSize);
        }
    }

    int events = 0, lastSize = 0;
    std::array<juce::uint8, ProcessorAudioPath::midiRingBytes> lastBytes {};
};

/** A SysEx of `size` bytes in all (its F0 and F7 included, at least 2), its data counting up. */
juce::MidiMessage sysexOfSize (int size)
{
    std::vector<juce::uint8> data ((size_t) std::max (0, size - 2));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (juce::uint8) (i % 127);
    return juce::MidiMessage::createSysExMessage (data.data(), (int) data.size());
}
} // namespace

// Catches a message dropped though the ring had room for it (a SysEx longer than 256 bytes whose
// bytes wrapped round the ring's end was dropped: 300 bytes 5 times in 300), one that arrives with
// its bytes out of order or cut, a cycle that allocates to put one together, and a drop that is
// neither counted nor told: every size up to the longest the ring carries, with its record placed
// so that its header, its first byte, its middle or its last byte lies across the end, or it ends
// exactly at the end, arrives whole in the next cycle; one byte longer is dropped, counted and told.
TEST (ProcessorAudioPath, EveryMessageTheRingHasRoomForArrivesWholeWhereverItWraps)
{
    constexpr int ring = ProcessorAudioPath::midiRingBytes;
    constexpr int header = zorvi::liveMidiRecordHeaderBytes;
    constexpr int longest = ProcessorAudioPath::longestMidiMessageBytes;
    static_assert (longest == 16367);
    // How far before the ring's end each record starts, for a message of `size` bytes: none (it
    // starts at the beginning), within its header, before its first byte, its middle or its last,
    // and as far as it reaches (it ends exactly at the end).
    const auto placesFor = [] (int size) {
        return std::vector<int> { 0, header / 2, header + 1, header + size / 2, header + size - 1, header + size };
    };
    for (const int size : { 3, 200, 256, 257, 300, 1000, 4000, 8191, longest, longest + 1 })
        for (const int beforeEnd : placesFor (size))
        {
            SCOPED_TRACE ("a message of " + juce::String (size) + " bytes, its record " + juce::String (beforeEnd) + " bytes before the ring's end");
            PathOnDevice<MessageKeepingProcessor> played (2, 2, 64);
            auto& path = played.path;
            auto& processor = played.processor;
            juce::StringArray told;
            path.tellDroppedMidi = [&told] (const juce::String& line) { told.add (line); };
            DeviceBuffers buffers (2, 2, 64);

            // Whole records taken by cycles move the ring's place to the one asked for.
            int place = 0;
            const int wanted = (ring - beforeEnd) % ring;
            while (place != wanted)
            {
                const int distance = (wanted - place + ring) % ring;
                const int step = distance < header + 2 ? distance + ring / 2 : std::min (distance, ring / 2);
                path.handleIncomingMidiMessage (nullptr, sysexOfSize (step - header));
                buffers.cycle (path, 64);
                place = (place + step) % ring;
            }
            processor.events = 0;
            ASSERT_EQ (path.countDroppedMidiMessages(), 0u);

            const auto message = size == 3 ? juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) : sysexOfSize (size);
            ASSERT_EQ (message.getRawDataSize(), size);
            std::thread midiInput ([&path, &message] { path.handleIncomingMidiMessage (nullptr, message); });
            midiInput.join();
            zorvi::test::takeRealtimeViolations();
            {
                const zorvi::test::ScopedAllocationCounter counter;
                {
                    const zorvi::test::ScopedAudioThread audioThread;
                    buffers.cycle (path, 64);
                }
                EXPECT_EQ (counter.getCount(), 0u) << "the cycle allocated";
            }
            expectNothingForbidden ("the cycle that takes the message");

            if (size <= longest)
            {
                ASSERT_EQ (processor.events, 1) << "the message did not arrive";
                ASSERT_EQ (processor.lastSize, size);
                EXPECT_EQ (std::memcmp (processor.lastBytes.data(), message.getRawData(), (size_t) size), 0) << "its bytes changed on the way";
                EXPECT_EQ (path.countDroppedMidiMessages(), 0u);
                EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
            }
            else
            {
                EXPECT_EQ (processor.events, 0);
                EXPECT_EQ (path.countDroppedMidiMessages(), 1u);
                ASSERT_EQ (told.size(), 1);
                EXPECT_TRUE (told[0].contains ("live MIDI: 1 message dropped (a message longer than 16367 bytes")) << told[0];
            }
        }
}

// Catches drops on a full ring that are not counted, or told once per message (a line for each of
// thousands of notes): every message the ring had no room for is counted, the first drop is told at
// once, and those that follow it within the second are not told line by line.
TEST (ProcessorAudioPath, MessagesAFullRingDropsAreCountedAndToldInOneLine)
{
    PathOnDevice<MessageKeepingProcessor> played (2, 2, 64);
    auto& path = played.path;
    juce::StringArray told;
    path.tellDroppedMidi = [&told] (const juce::String& line) { told.add (line); };
    DeviceBuffers buffers (2, 2, 64);

    const int room = (ProcessorAudioPath::midiRingBytes - 1) / (zorvi::liveMidiRecordHeaderBytes + 3);
    const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    for (int i = 0; i < room + 500; ++i)
        path.handleIncomingMidiMessage (nullptr, note);
    EXPECT_EQ (path.countDroppedMidiMessages(), 500u);
    ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n");
    EXPECT_TRUE (told[0].contains ("live MIDI: 1 message dropped")) << told[0];

    buffers.cycle (path, 64);
    EXPECT_EQ (played.processor.events, room);
}

// Catches a processor released (or replaced) while a cycle still runs in it, or a change that
// makes the audio thread wait: cycles run on a thread of their own while the message thread takes
// the processor away and gives it back.
TEST (ProcessorAudioPath, AProcessorTakenAwayWhileCyclesRunIsReleasedOnlyAfterItsCycle)
{
    PathOnDevice<RecordingProcessor> played (32, 2, 64);
    auto& processor = played.processor;
    auto& path = played.path;

    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        DeviceBuffers buffers (32, 2, 64);
        while (! stop.load())
        {
            const zorvi::test::ScopedAudioThread audioThread;
            buffers.cycle (path, 64);
        }
    });
    zorvi::test::takeRealtimeViolations();
    for (int i = 0; i < 50; ++i)
    {
        const int before = processor.blocks.load();
        while (processor.blocks.load() == before && processor.blocks.load() < 1000000)
            std::this_thread::yield();
        path.setProcessor (nullptr);
        path.setProcessor (&processor);
    }
    stop = true;
    audio.join();
    expectNothingForbidden ("cycles while the processor changed");
    EXPECT_EQ (processor.releases.load(), 50);
    EXPECT_EQ (processor.prepares.load(), 51);
}

// Catches the program's processor allocating or locking behind the road at 32 inputs: the
// processor listening on ten stereo slots over the top twenty of 32 device inputs, through the
// path as the device calls it.
TEST (ProcessorAudioPath, TheProgramsProcessorAtThirtyTwoInputsAllocatesNothing)
{
    PathOnDevice<ZorviQuendalAudioProcessor> played (32, 2, 128);
    auto& processor = played.processor;
    auto& path = played.path;
    ASSERT_EQ (processor.getTotalNumInputChannels(), 32);
    processor.resetToDefaultPresetState();
    juce::BigInteger inputs;
    inputs.setRange (0, 32, true);
    processor.setStandaloneInputChannelMap (inputs);
    for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
    {
        processor.captureSlots[(size_t) s].enabled = true;
        processor.setCaptureSlotInput (s, 12 + 2 * s, true);
    }
    zorvi::testing::ProcessorDriver::markFloorsLearned (processor);
    processor.liveMonitorEnabled = true;
    processor.setListening (true);
    ASSERT_TRUE (processor.listening.load());

    DeviceBuffers buffers (32, 2, 128);
    for (int c = 0; c < 32; ++c)
        juce::FloatVectorOperations::fill (buffers.in.getWritePointer (c), 0.001f, 128);
    zorvi::test::takeRealtimeViolations();
    for (int i = 0; i < 200; ++i)
    {
        const zorvi::test::ScopedAudioThread audioThread;
        buffers.cycle (path, 128);
    }
    expectNothingForbidden ("listening at 32 inputs");
    EXPECT_GT (processor.getInputLevelDb (31), -100.0f) << "the 32nd input did not reach the processor";
}

namespace
{
/** Makes the next processor the standalone's (the only form that hosts an instrument). */
struct NextProcessorStandalone
{
    NextProcessorStandalone() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone); }
};

/** The program's processor as its standalone form makes it. */
class StandaloneProgramProcessor final : private NextProcessorStandalone,
                                         public ZorviQuendalAudioProcessor
{
public:
    StandaloneProgramProcessor() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
};
} // namespace

// Catches an instrument monitor whose MIDI buffer holds less than the road lets through in one
// cycle (it grew on the audio thread past about 680 short messages or a SysEx over 6,146 bytes), or
// one that drops what does not fit: a full ring of short messages, and the longest SysEx the ring
// carries beside one note, sent by a thread of their own as the MIDI input does, reach the test
// instrument in one cycle (the note that ends each is held), with nothing forbidden on the cycle's
// thread but the instrument's own.
TEST (ProcessorAudioPath, AsMuchMidiAsTheRoadLetsThroughReachesTheInstrumentMonitorWithoutAllocating)
{
    constexpr int block = 256;
    PathOnDevice<StandaloneProgramProcessor> played (2, 2, block);
    auto& processor = played.processor;
    auto& path = played.path;
    zorvi::test::loadTestInstrument (processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    processor.virtualInstrumentOutputRoute[0] = 0;
    processor.virtualInstrumentOutputChannels[0] = 2;
    ASSERT_TRUE (processor.setInputSourceMode (ZorviQuendalAudioProcessor::InputSourceMode::VirtualInstrument));
    processor.virtualInstrumentMonitor = true;

    DeviceBuffers buffers (2, 2, block);
    const auto cycle = [&] {
        const zorvi::test::ScopedAudioThread audioThread;
        buffers.cycle (path, block);
    };
    // The instrument's own first-time work is not what is checked.
    for (int i = 0; i < 4; ++i)
        cycle();

    // A message takes its bytes and a record header of 16 in the ring, which keeps one byte free.
    constexpr int recordHeaderBytes = 16;
    constexpr int ringRoom = ProcessorAudioPath::midiRingBytes - 1;
    static_assert (ProcessorAudioPath::midiBufferBytes == zorvi::liveMidiBufferBytes, "one limit for the road and the monitor");
    const int shortMessages = ringRoom / (recordHeaderBytes + 3);
    std::vector<juce::uint8> sysex ((size_t) (ringRoom - 2 * recordHeaderBytes - 3 - 2), 0x33);
    struct Case
    {
        const char* name;
        int lastNote;
        std::function<void()> send;
    };
    const Case cases[] = {
        { "a full ring of short messages", 41, [&] {
             for (int i = 0; i < shortMessages - 1; ++i)
                 path.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 40));
             path.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 41, (juce::uint8) 100));
         } },
        { "the longest SysEx and a note", 42, [&] {
             path.handleIncomingMidiMessage (nullptr, juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()));
             path.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 42, (juce::uint8) 100));
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (processor.isMidiNoteHeld (c.lastNote));
        std::thread midiInput (c.send);
        midiInput.join();
        zorvi::test::takeRealtimeViolations();
        cycle();
        for (const auto& violation : zorvi::test::takeRealtimeViolations())
            if (! violation.isTheHostedPlugInsOwn())
                ADD_FAILURE() << violation.describe();
        EXPECT_TRUE (processor.isMidiNoteHeld (c.lastNote)) << "the last message did not reach the instrument in the cycle";
    }
}

namespace
{
/** A processor that counts the device's dropped cycles it is told of. */
class DropCountingProcessor final : public zorvi::test::PlainTestProcessor<>,
                                    public zorvi::DroppedDeviceCyclesListener
{
public:
    DropCountingProcessor()
        : PlainTestProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo()).withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }
    const juce::String getName() const override { return "Drop counting"; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.clear(); }
    void noteDroppedDeviceCycles (int cycles) noexcept override
    {
        dropped += cycles;
        ++tellings;
    }

    int dropped = 0, tellings = 0;
};
} // namespace

// Catches device cycles dropped under load (an xrun: the device ran periods without calling the
// path, so their input never reached the processor) that the processor is not told of, or ones it is
// told of that were not dropped: a cycle that starts a period or more after the one before ended
// (by the device's times of its cycles) follows a gap of that many cycles; the jitter of a loaded
// machine (under half a period) is none, nor is the pause while no processor played, nor a device
// that gives no times.
TEST (ProcessorAudioPath, CyclesTheDeviceDroppedAreToldToTheProcessor)
{
    PathOnDevice<DropCountingProcessor> played (2, 2, 256);
    auto& processor = played.processor;
    auto& path = played.path;
    DeviceBuffers buffers (2, 2, 256);
    const std::uint64_t periodNs = 256 * 1000000000ull / 48000;
    std::uint64_t nowNs = 1000000000ull;
    const auto cycleAt = [&] (std::uint64_t startNs) {
        const juce::AudioIODeviceCallbackContext context { &startNs };
        const zorvi::test::ScopedAudioThread audioThread;
        path.audioDeviceIOCallbackWithContext (buffers.inputs_.data(), 2, buffers.outputs_.data(), 2, 256, context);
    };
    zorvi::test::takeRealtimeViolations();

    struct Step
    {
        const char* name;
        double periodsLater;
        int toldDropped;
    };
    const Step steps[] = {
        { "the first cycle", 0.0, 0 },
        { "the next cycle", 1.0, 0 },
        { "a late one (0.4 periods)", 1.4, 0 },
        { "an early one", 0.7, 0 },
        { "after three dropped cycles", 4.0, 3 },
        { "the next cycle", 1.0, 0 },
        { "after one dropped and some jitter", 2.3, 1 },
    };
    int expected = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        nowNs += (std::uint64_t) (step.periodsLater * (double) periodNs);
        cycleAt (nowNs);
        expected += step.toldDropped;
        EXPECT_EQ (processor.dropped, expected);
    }
    expectNothingForbidden ("cycles with the device's times");

    // A device that gives no times tells nothing, and neither does the pause while no processor
    // played (the next cycle with a time starts afresh).
    const int tellings = processor.tellings;
    buffers.cycle (path, 256);
    path.setProcessor (nullptr);
    cycleAt (nowNs += 10 * periodNs);
    path.setProcessor (&processor);
    cycleAt (nowNs += 10 * periodNs);
    cycleAt (nowNs += periodNs);
    EXPECT_EQ (processor.tellings, tellings);
}

// Catches a wait for the cycle under way that never gives up on a cycle that does not end (a cycle
// runs a hosted instrument's code), one that gives up on a cycle that ends in time, and one that
// waits again, for its limit, on the cycle given up on before: a cycle ended by another thread is
// waited for; one held past the limit is given up on and reported left; a second wait gives up at
// once (a watchdog ends the cycle later, so a wait that waited for it would return true); once it
// ended, the cycles after it are waited for as before.
TEST (CallbackCycles, AWaitGivesUpOnACycleThatDoesNotEndAndNeverWaitsForItAgain)
{
    CallbackCycles cycles;
    EXPECT_TRUE (cycles.waitForCyclesUnderWay (0)) << "no cycle under way";

    const auto first = cycles.begin();
    // The cycle ends once the wait for it has begun (it sleeps between its looks).
    std::thread ender ([&cycles, first, waiter = zorvi::test::currentThreadId()] {
        zorvi::test::threadWaitsInTheKernel (waiter, SYS_clock_nanosleep, 20000);
        cycles.end (first);
    });
    EXPECT_TRUE (cycles.waitForCyclesUnderWay (600000)) << "a cycle that ends is waited for";
    ender.join();
    EXPECT_FALSE (cycles.isCycleLeftUnderWay());

    const auto held = cycles.begin();
    EXPECT_FALSE (cycles.waitForCyclesUnderWay (50));
    EXPECT_TRUE (cycles.isCycleLeftUnderWay());

    std::mutex mutex;
    std::condition_variable secondWaitDone;
    bool done = false;
    std::thread watchdog ([&] {
        std::unique_lock<std::mutex> lock (mutex);
        secondWaitDone.wait_for (lock, std::chrono::seconds (30), [&done] { return done; });
        cycles.end (held);
    });
    EXPECT_FALSE (cycles.waitForCyclesUnderWay (600000)) << "the cycle given up on was waited for again";
    {
        const std::lock_guard<std::mutex> lock (mutex);
        done = true;
    }
    secondWaitDone.notify_all();
    watchdog.join();

    EXPECT_FALSE (cycles.isCycleLeftUnderWay()) << "the cycle ended";
    EXPECT_TRUE (cycles.waitForCyclesUnderWay (0));
    cycles.end (cycles.begin());
    EXPECT_TRUE (cycles.waitForCyclesUnderWay (0));
}

// Catches a device stop or a processor change that waits for ever on a cycle held inside the
// processor (a hosted instrument whose render never returns), and one that stops waiting but then
// releases, prepares or plays what the held cycle still uses: the stop and the change return while
// the cycle is held, nothing is released or prepared (not even for a device that starts again) and
// the path reports itself left; once the cycle ends, the next stop releases the processor it held
// and the next start prepares and plays again.
// Catches a count of cycles that mistakes another device's cycles for the end of one left under
// way: a device left in a cycle that does not end stays open while the next device calls the same
// callback on its own thread, whose cycles begin and end meanwhile. A wait must neither end when
// as many cycles ended as began before it, nor forget the cycle given up on, and the next device's
// own cycles must still be waited for; more cycles at once than there are places are still counted.
TEST (CallbackCycles, ACycleLeftUnderWayStaysLeftWhileAnotherThreadsCyclesComeAndGo)
{
    for (const int heldAtOnce : { 1, CallbackCycles::maxPlaces + 2 })
    {
        CallbackCycles cycles;
        std::vector<CallbackCycles::Place> held;
        for (int i = 0; i < heldAtOnce; ++i)
            held.push_back (cycles.begin());

        std::atomic<bool> stop { false };
        std::atomic<int> otherCycles { 0 };
        std::thread otherDevice ([&] {
            while (! stop.load())
            {
                cycles.end (cycles.begin());
                ++otherCycles;
                std::this_thread::yield();
            }
        });
        while (otherCycles.load() < 100)
            std::this_thread::yield();

        EXPECT_FALSE (cycles.waitForCyclesUnderWay (50)) << heldAtOnce << " held: the other thread's cycles ended the wait";
        const int before = otherCycles.load();
        while (otherCycles.load() < before + 100)
            std::this_thread::yield();
        EXPECT_TRUE (cycles.isCycleLeftUnderWay()) << heldAtOnce << " held: the other thread's cycles ended the one left";
        EXPECT_FALSE (cycles.waitForCyclesUnderWay (600000)) << heldAtOnce << " held: the cycle given up on was waited for again";
        stop = true;
        otherDevice.join();

        for (const auto place : held)
            cycles.end (place);
        EXPECT_FALSE (cycles.isCycleLeftUnderWay()) << heldAtOnce << " held: the cycles ended";

        // The next device's own cycle is waited for again.
        const auto next = cycles.begin();
        std::thread ender ([&cycles, next, waiter = zorvi::test::currentThreadId()] {
            zorvi::test::threadWaitsInTheKernel (waiter, SYS_clock_nanosleep, 20000);
            cycles.end (next);
        });
        EXPECT_TRUE (cycles.waitForCyclesUnderWay (600000)) << heldAtOnce << " held: a cycle that ends was not waited for";
        ender.join();
    }
}

TEST (ProcessorAudioPath, ACycleThatNeverEndsIsLeftWithAllItUses)
{
    PathOnDevice<HoldingProcessor> played (2, 2, 64);
    auto& held = played.processor;
    auto& path = played.path;
    ASSERT_EQ (held.prepares.load(), 1);

    held.hold.holdNext();
    std::thread audio ([&] {
        DeviceBuffers buffers (2, 2, 64);
        buffers.cycle (path, 64);
    });
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&held] { return held.hold.isHeld(); }, 20000));

    path.audioDeviceStopped();
    EXPECT_TRUE (held.hold.isHeld()) << "the stop waited for the held cycle";
    EXPECT_TRUE (path.isLeftInCycle());
    EXPECT_EQ (held.releases.load(), 0);

    HoldingProcessor other;
    path.setProcessor (&other);
    path.audioDeviceAboutToStart (&played.device);
    EXPECT_EQ (other.prepares.load(), 0) << "a processor was prepared while the held cycle uses the path's buffers";
    path.audioDeviceStopped();
    EXPECT_TRUE (held.hold.isHeld());

    held.hold.release();
    audio.join();
    EXPECT_FALSE (path.isLeftInCycle());
    path.audioDeviceAboutToStart (&played.device);
    EXPECT_EQ (held.releases.load(), 1) << "the processor the held cycle used was not released once it ended";
    EXPECT_EQ (other.prepares.load(), 1);
    DeviceBuffers buffers (2, 2, 64);
    buffers.cycle (path, 64);
    EXPECT_EQ (other.blocks.load(), 1);
    path.audioDeviceStopped();
    path.setProcessor (nullptr);
}

// Catches a path that takes the cycles of the next device, called on a thread of its own while the
// device left in a held cycle stays open, for the end of the held one: the path would then release
// and prepare the processor, and resize the buffers, that the held cycle still uses, and could be
// destroyed under it. The next device's cycles play silence meanwhile; once the held cycle ends,
// the processor it held is released and the next device plays.
TEST (ProcessorAudioPath, ACycleLeftUnderWayIsKeptWhileTheNextDevicesCyclesRun)
{
    PathOnDevice<HoldingProcessor> played (2, 2, 64);
    auto& held = played.processor;
    auto& path = played.path;

    held.hold.holdNext();
    std::thread heldDevice ([&] {
        DeviceBuffers buffers (2, 2, 64);
        buffers.cycle (path, 64);
    });
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&held] { return held.hold.isHeld(); }, 20000));
    path.audioDeviceStopped();
    ASSERT_TRUE (path.isLeftInCycle());

    DescribedDevice nextDevice (2, 2, 128);
    path.audioDeviceAboutToStart (&nextDevice);
    std::atomic<bool> stop { false };
    std::atomic<int> nextCycles { 0 };
    std::atomic<float> loudest { 0.0f };
    std::thread nextDeviceThread ([&] {
        DeviceBuffers buffers (2, 2, 128);
        while (! stop.load())
        {
            buffers.cycle (path, 128);
            loudest = std::max (loudest.load(), buffers.out.getMagnitude (0, 128));
            ++nextCycles;
            std::this_thread::yield();
        }
    });
    const auto waitForNextCycles = [&nextCycles] (int count) {
        const int target = nextCycles.load() + count;
        return zorvi::test::pumpMessagesUntil ([&] { return nextCycles.load() >= target; }, 20000);
    };

    for (int change = 0; change < 3; ++change)
    {
        ASSERT_TRUE (waitForNextCycles (50));
        EXPECT_TRUE (path.isLeftInCycle()) << "the next device's cycles ended the held one";
        path.setProcessor (nullptr);
        path.setProcessor (&held);
        path.audioDeviceStopped();
        path.audioDeviceAboutToStart (&nextDevice);
        EXPECT_TRUE (held.hold.isHeld());
        EXPECT_EQ (held.releases.load(), 0) << "released under the held cycle";
        EXPECT_EQ (held.prepares.load(), 1) << "prepared again under the held cycle";
    }
    EXPECT_EQ (held.blocks.load(), 1) << "the next device played the processor the held cycle is in";

    held.hold.release();
    heldDevice.join();
    ASSERT_TRUE (waitForNextCycles (10));
    EXPECT_FALSE (path.isLeftInCycle());
    path.audioDeviceStopped();
    path.audioDeviceAboutToStart (&nextDevice);
    EXPECT_EQ (held.releases.load(), 1);
    EXPECT_EQ (held.prepares.load(), 2);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&held] { return held.blocks.load() > 1; }, 20000))
        << "the next device did not play once the held cycle ended";
    stop = true;
    nextDeviceThread.join();
    EXPECT_EQ (loudest.load(), 0.0f);
}
