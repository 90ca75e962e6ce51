// The real-time check along the real road: a JACK server's cycles, the program's JACK device, its
// path to the processor and processBlock, with the interface's 32 inputs open, marked as the audio
// thread from the program's callback entry (support/RealtimeCheck.h). Meanwhile the message thread
// changes what the cycles use (the processor, the device's channels) and a thread of its own sends
// MIDI, as the MIDI input does. A planted processor that allocates and sleeps on the same road
// shows that the check sees through it.

#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "app/ProcessorAudioPath.h"
#include "engine/PluginProcessor.h"
#include "support/InstrumentTestSupport.h"
#include "support/JackTestSupport.h"
#include "support/PlainTestProcessor.h"
#include "support/ProcessorDriver.h"
#include "support/RealtimeCheck.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zorvi::standalone;
using namespace zorvi::test::jack;
using zorvi::test::ScopedJackCycleCheck;

namespace
{
/** A processor that does on the audio thread what it must never do: allocates and sleeps. */
class PlantedProcessor final : public zorvi::test::PlainTestProcessor<>
{
public:
    PlantedProcessor()
        : PlainTestProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo()).withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    const juce::String getName() const override { return "Planted"; }
    __attribute__ ((noinline)) void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        {
            std::vector<float> copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
            juce::ignoreUnused (copy);
        }
        ::usleep (10);
        buffer.clear();
        ++blocks;
    }

    std::atomic<int> blocks { 0 };
};

/** Waits, pumping messages, until `count` more cycles ran marked. */
bool waitForCheckedCycles (long count)
{
    const long target = ScopedJackCycleCheck::countCheckedCycles() + count;
    return zorvi::test::pumpMessagesUntil ([target] { return ScopedJackCycleCheck::countCheckedCycles() >= target; }, 30000);
}

void expectNothingForbidden (const char* state)
{
    for (const auto& violation : zorvi::test::takeRealtimeViolations())
        if (! violation.isTheHostedPlugInsOwn())
            ADD_FAILURE() << "while " << state << ": " << violation.describe();
}

/** Opens every input of the current device (and both outputs); empty on success. */
juce::String openEveryInput (juce::AudioDeviceManager& manager, int inputs)
{
    auto setup = manager.getAudioDeviceSetup();
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setRange (0, inputs, true);
    setup.outputChannels.clear();
    setup.outputChannels.setRange (0, 2, true);
    return manager.setAudioDeviceSetup (setup, true);
}

/** The standalone program's processor on the JACK server's "system" device, opened as the program
    opens it at its start; `error` says why the device did not open. */
std::unique_ptr<ZorviQuendalAudioProcessor> startOnJackSystem (juce::AudioDeviceManager& manager, juce::String& error)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<ZorviQuendalAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    addProgramAudioDeviceTypes (manager);
    const auto saved = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
    error = openStartupAudioDevice (manager, saved.get(), true).error;
    if (error.isEmpty())
        applyStartupProcessorState (*processor, manager);
    return processor;
}
} // namespace

// Catches a wait, a lock or an allocation anywhere from the JACK device's callback to processBlock
// (the device's lock, the device manager's, the framework player's and its MIDI collector's, the
// processor's callback lock, the player's buffer allocated at 32 channels) while recording, the
// preview, monitoring with MIDI and changes made by the message thread; and a check that does not
// reach the real road (the planted processor's calls must be seen, through the path).
TEST_F (JackServerFixture, NothingForbiddenFromTheJackCallbackToProcessBlockWithThirtyTwoInputs)
{
    const auto player = buildFolder().getChildFile ("tests/zq_jack_player");
    if (! player.existsAsFile())
        GTEST_SKIP() << "the test player is not built: " << player.getFullPathName();

    // The processor outlives the device manager, whose end stops the device's cycles.
    std::unique_ptr<ZorviQuendalAudioProcessor> processor;
    juce::AudioDeviceManager manager;
    juce::String openError;
    processor = startOnJackSystem (manager, openError);
    ASSERT_EQ (openError, "");
    ASSERT_EQ (openEveryInput (manager, 32), "");
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 32);

    std::atomic<bool> muteInput { false };
    auto path = std::make_unique<ProcessorAudioPath> (manager, muteInput);
    path->setProcessor (processor.get());
    EXPECT_TRUE (path->isCalledDirectly()) << "the JACK device's cycles go through the device manager";
    ASSERT_EQ (processor->getTotalNumInputChannels(), 32);
    processor->setStandaloneInputChannelMap (device->getActiveInputChannels());

    // Ten stereo slots on the top twenty inputs, floors learned.
    for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
    {
        processor->captureSlots[(size_t) s].enabled = true;
        processor->setCaptureSlotInput (s, 12 + 2 * s, true);
    }
    zorvi::testing::ProcessorDriver::markFloorsLearned (*processor);
    processor->setMatrixDimensions (12, 12);

    const ScopedJackCycleCheck check;
    zorvi::test::takeRealtimeViolations();
    ASSERT_TRUE (waitForCheckedCycles (40)) << "no cycle ran marked";
    expectNothingForbidden ("idle at 32 inputs");

    // Recording: hits played into the lead slot's input (input 13).
    processor->setListening (true);
    ASSERT_TRUE (processor->listening.load());
    const auto hits = writeHitsFile (sandbox.root().getChildFile ("hits.wav"), 3);
    ASSERT_EQ (play (hits, programPort ("in_13"), 60000), 0);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor->getCaptureStats().sampleCount >= 3; }, 20000))
        << processor->getCaptureStats().sampleCount << " takes filed, " << processor->lostCaptures.load() << " lost";
    expectNothingForbidden ("recording at 32 inputs");

    // The preview of a cell and the monitor, with MIDI from a thread of its own meanwhile.
    processor->setListening (false);
    processor->liveMonitorEnabled = true;
    std::atomic<bool> sending { true };
    std::thread midi ([&] {
        for (int i = 0; sending.load() && i < 2000; ++i)
        {
            path->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 90));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    processor->requestPreviewCell (0, 0, 0);
    ASSERT_TRUE (waitForCheckedCycles (60));
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor->isMidiNoteHeld (61); }, 10000)) << "the MIDI did not reach the processor";
    sending = false;
    midi.join();
    processor->stopPreview();
    expectNothingForbidden ("the preview and the monitor with MIDI");

    // The message thread changes what the cycles use while they run: the processor taken away and
    // given back, and the device's channels (the device closes and opens again).
    for (int i = 0; i < 8; ++i)
    {
        path->setProcessor (nullptr);
        ASSERT_TRUE (waitForCheckedCycles (2));
        path->setProcessor (processor.get());
        ASSERT_TRUE (waitForCheckedCycles (2));
    }
    ASSERT_EQ (openEveryInput (manager, 31), "");
    ASSERT_TRUE (waitForCheckedCycles (10));
    ASSERT_EQ (openEveryInput (manager, 32), "");
    ASSERT_TRUE (waitForCheckedCycles (10));
    EXPECT_TRUE (path->isCalledDirectly());
    EXPECT_EQ (processor->getTotalNumInputChannels(), 32);
    expectNothingForbidden ("changes made while the cycles run");

    // The positive control: the same road to a processor that allocates and sleeps.
    PlantedProcessor planted;
    path->setProcessor (&planted);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return planted.blocks.load() >= 5; }, 20000));
    path->setProcessor (processor.get());
    bool allocationSeen = false, sleepSeen = false;
    for (const auto& violation : zorvi::test::takeRealtimeViolations())
    {
        const bool throughThePath = violation.passesThrough ("zorvi::standalone::ProcessorAudioPath::audioDeviceIOCallbackWithContext");
        allocationSeen = allocationSeen || (violation.call.find ("an allocation") != std::string::npos && throughThePath);
        sleepSeen = sleepSeen || (violation.call.find ("a sleep") != std::string::npos && throughThePath);
        // The sleep is also seen as the cycle giving up the processor, where the cycle ends.
        if (violation.call.find ("a voluntary context switch") == std::string::npos)
        {
            EXPECT_TRUE (violation.passesThrough ("(anonymous namespace)::PlantedProcessor::processBlock")) << violation.describe();
        }
    }
    EXPECT_TRUE (allocationSeen) << "the check did not see the planted allocation on the device's thread";
    EXPECT_TRUE (sleepSeen) << "the check did not see the planted sleep on the device's thread";

    path = nullptr;
}

// Catches a lock, an allocation, a wait or a system call anywhere from the JACK device's callback
// through the path, the processor and the hosting to a real VST3 instrument (the test instrument):
// monitoring it with no MIDI, with a note, with 40 notes a cycle and with as much MIDI as the road
// lets through in one cycle (short messages and the longest SysEx), sent by a thread of its own as
// the MIDI input does; the framework's hosting took a lock for each call of its event lists, and the
// instrument's MIDI buffer grew on the audio thread for more than about 680 messages.
TEST_F (JackServerFixture, NothingForbiddenFromTheJackCallbackThroughARealVst3Instrument)
{
    // The processor outlives the device manager, whose end stops the device's cycles.
    std::unique_ptr<ZorviQuendalAudioProcessor> processor;
    juce::AudioDeviceManager manager;
    juce::String openError;
    processor = startOnJackSystem (manager, openError);
    ASSERT_EQ (openError, "");
    std::atomic<bool> muteInput { false };
    auto path = std::make_unique<ProcessorAudioPath> (manager, muteInput);
    path->setProcessor (processor.get());
    ASSERT_TRUE (path->isCalledDirectly());

    zorvi::test::loadTestInstrument (*processor, "drum");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    processor->virtualInstrumentOutputRoute[0] = 0;
    processor->virtualInstrumentOutputChannels[0] = 2;
    ASSERT_TRUE (processor->setInputSourceMode (ZorviQuendalAudioProcessor::InputSourceMode::VirtualInstrument));
    processor->virtualInstrumentMonitor = true;

    const ScopedJackCycleCheck check;
    ASSERT_TRUE (waitForCheckedCycles (20)) << "no cycle ran marked";
    zorvi::test::takeRealtimeViolations();
    ASSERT_TRUE (waitForCheckedCycles (40));
    expectNothingForbidden ("monitoring the instrument with no MIDI");

    const auto sendAndPlay = [&] (const std::function<void()>& send, int rounds) {
        for (int round = 0; round < rounds; ++round)
        {
            std::thread midi (send);
            midi.join();
            ASSERT_TRUE (waitForCheckedCycles (2));
        }
    };
    sendAndPlay ([&] { path->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)); }, 4);
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor->isMidiNoteHeld (60); }, 10000)) << "the MIDI did not reach the instrument";
    expectNothingForbidden ("monitoring the instrument with a note");
    sendAndPlay ([&] {
        for (int i = 0; i < 40; ++i)
            path->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 36 + i, (juce::uint8) 90));
    }, 4);
    expectNothingForbidden ("40 notes a cycle");
    sendAndPlay ([&] {
        for (int i = 0; i < 2000; ++i)
            path->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 36 + i % 60));
    }, 4);
    expectNothingForbidden ("as many short messages as the road lets through in a cycle");
    std::vector<juce::uint8> sysex ((size_t) (zorvi::liveMidiRingBytes - 64), 0x22);
    sendAndPlay ([&] { path->handleIncomingMidiMessage (nullptr, juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size())); }, 4);
    expectNothingForbidden ("the longest SysEx the road lets through");

    path = nullptr;
}
