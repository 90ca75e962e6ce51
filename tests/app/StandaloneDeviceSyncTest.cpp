// The device kept in step with the slots: input masks, the device-state signature, resets on a
// device change and pending device requests.

#include "app/AudioDeviceLossGuard.h"
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "support/FakeAudioDevice.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zorvi::standalone;
using zorvi::test::FakeAudioDeviceType;
using zorvi::test::FakeDeviceManager;
using zorvi::test::FakeDeviceProfile;
using zorvi::test::device;
using DeviceChange = StandaloneDeviceSync::DeviceChange;

namespace
{
juce::String maskText (const juce::BigInteger& mask)
{
    juce::String text;
    for (int i = 0; i < 32; ++i)
        text << (mask[i] ? "1" : "0");
    return text;
}

/** Only the given slots record: (slot, input, stereo). */
void routeSlots (ZorviQuendalAudioProcessor& processor, std::initializer_list<std::tuple<int, int, bool>> routes)
{
    processor.resetToDefaultPresetState();
    processor.setCaptureSlotInput (0, -1, false);
    for (const auto& [slot, input, stereo] : routes)
        processor.setCaptureSlotInput (slot, input, stereo);
}
} // namespace

// Catches masks that skip the channels between used inputs, count a stereo partner the device
// does not have, or open more than 32 inputs.
TEST (StandaloneInputMask, CoversEveryInputUpToTheHighestUsedOne)
{
    ZorviQuendalAudioProcessor processor;
    struct Case { std::initializer_list<std::tuple<int, int, bool>> routes; int deviceInputs; const char* expected; };
    const Case cases[] = {
        { { { 0, 0, false }, { 1, 5, false } }, 32, "11111100000000000000000000000000" },
        { { { 2, 30, true } }, 32, "11111111111111111111111111111111" },
        { { { 2, 30, true } }, 31, "00000000000000000000000000000000" },
        { { { 0, 0, false }, { 2, 30, true } }, 31, "10000000000000000000000000000000" },
        { { { 0, 7, false } }, 8, "11111111000000000000000000000000" },
        { {}, 32, "00000000000000000000000000000000" },
    };
    for (const auto& c : cases)
    {
        routeSlots (processor, c.routes);
        EXPECT_EQ (maskText (makeStandaloneInputMaskForSlots (processor, c.deviceInputs)), c.expected);
    }
}

// Catches a signature that misses a part of the device state, or is formatted differently from
// what was stored before (a spurious device change on every sync).
TEST (DeviceStateSignature, IsExact)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "Interface";
    setup.outputDeviceName = "Speakers";
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    juce::BigInteger inputs;
    inputs.setRange (0, 6, true);
    inputs.setBit (31);
    EXPECT_EQ (makeDeviceStateSignature (setup, inputs), "Interface|Speakers|48000.0|256|11111100000000000000000000000001");

    setup.bufferSize = -1;
    setup.inputDeviceName = {};
    EXPECT_EQ (makeDeviceStateSignature (setup, {}), "|Speakers|48000.0|-1|00000000000000000000000000000000");
}

//==============================================================================
class DeviceSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = zorvi::test::makeFakeDeviceManager (type);
        type->plugInput (device ("Interface", 8, 48000.0));
        type->plugOutput (device ("Interface", 2, 48000.0));
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = "Interface";
        setup.outputDeviceName = "Interface";
        setup.bufferSize = 256;
        manager->initialise (32, 2, nullptr, false, {}, &setup);
        ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
        processor.resetToDefaultPresetState();
    }

    StandaloneDeviceContext context()
    {
        return { *manager, &settings, [this] { ++savedStates; } };
    }

    void markFloorsLearnedAndListening()
    {
        for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
        {
            processor.noiseFloorDb[(size_t) s] = -60.0f;
            processor.noiseFloorLearned[(size_t) s] = true;
        }
        processor.listening = true;
    }

    FakeAudioDeviceType* type = nullptr;
    std::unique_ptr<FakeDeviceManager> manager;
    juce::PropertySet settings;
    ZorviQuendalAudioProcessor processor;
    int savedStates = 0;
};

// Catches slot inputs that never reach the device, or a processor map that does not follow the
// channels the device now delivers.
TEST_F (DeviceSyncTest, SlotInputsAreOpenedOnTheDeviceAndMapped)
{
    processor.setCaptureSlotInput (1, 5, false);
    StandaloneDeviceSync sync (processor);
    EXPECT_EQ (sync.applyCurrentSlotInputsToAudioDevice (context()), "");

    auto* open = manager->getCurrentAudioDevice();
    ASSERT_NE (open, nullptr);
    EXPECT_EQ (maskText (open->getActiveInputChannels()), "11111100000000000000000000000000");
    EXPECT_EQ (maskText (getActiveStandaloneInputChannels (*manager)), "11111100000000000000000000000000");
    EXPECT_EQ (processor.inputChannelMap[5].load(), 5);
    EXPECT_EQ (processor.inputChannelMap[6].load(), -1);
}

// Catches the active-input mask read from the setup's stale mask while no device is open.
TEST (ActiveStandaloneInputs, WithoutADeviceFollowTheSetupsDefaultFlag)
{
    FakeAudioDeviceType* type = nullptr;
    auto manager = zorvi::test::makeFakeDeviceManager (type);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputChannels.setRange (0, 4, true);
    setup.useDefaultInputChannels = true;
    manager->initialise (32, 2, nullptr, false, {}, &setup);
    EXPECT_EQ (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (getActiveStandaloneInputChannels (*manager).isZero());
}

// Catches floors cleared by the first sync after the editor is made (it only records the state),
// and a device change that keeps listening.
TEST_F (DeviceSyncTest, FirstSyncOnlyRecordsAndAChangeStopsListeningOnlyWhenAsked)
{
    StandaloneDeviceSync sync (processor);
    sync.applyCurrentSlotInputsToAudioDevice (context());
    markFloorsLearnedAndListening();

    EXPECT_EQ (sync.syncStandaloneAudioDeviceState (context(), true), DeviceChange::none) << "the first sync reset the floors";
    EXPECT_TRUE (processor.noiseFloorLearned[0].load());
    EXPECT_TRUE (processor.listening.load());
    EXPECT_EQ (sync.syncStandaloneAudioDeviceState (context(), true), DeviceChange::none) << "an unchanged device counted as a change";

    auto setup = manager->getAudioDeviceSetup();
    setup.bufferSize = 512;
    ASSERT_EQ (manager->setAudioDeviceSetup (setup, true), "");
    EXPECT_EQ (sync.syncStandaloneAudioDeviceState (context(), true), DeviceChange::restarted);
    EXPECT_FALSE (processor.listening.load());
    EXPECT_EQ (processor.noiseFloorLearnRequest.load(), -1);

    // Without the reset flag the change is only recorded.
    markFloorsLearnedAndListening();
    setup.bufferSize = 128;
    ASSERT_EQ (manager->setAudioDeviceSetup (setup, true), "");
    EXPECT_EQ (sync.syncStandaloneAudioDeviceState (context(), false), DeviceChange::none);
    EXPECT_TRUE (processor.listening.load());
    EXPECT_EQ (sync.deviceStateSignature, makeDeviceStateSignature (manager->getAudioDeviceSetup(), getActiveStandaloneInputChannels (*manager)));
}

// Catches learned floors lost to a change that leaves what they measured alone (the settings
// window opening every input for its meters and narrowing them again, another buffer size), and
// floors kept across a change that voids them (another input device, another rate, a slot moved
// to another input). The floors are those of slot 1 (input 1) and slot 2 (input 2).
TEST_F (DeviceSyncTest, FloorsAreKeptWhileTheirDeviceRateAndInputStay)
{
    struct Case
    {
        const char* change;
        std::function<void (juce::AudioDeviceManager::AudioDeviceSetup&, ZorviQuendalAudioProcessor&)> apply;
        bool slot1Kept, slot2Kept;
    };
    const Case cases[] = {
        { "every input opened for the meters", [] (auto& s, auto&) { s.inputChannels.setRange (0, 8, true); }, true, true },
        { "another buffer size", [] (auto& s, auto&) { s.bufferSize = 512; }, true, true },
        { "slot 1 moved to input 4", [] (auto& s, auto& p) { p.setCaptureSlotInput (0, 3, false); s.inputChannels.setRange (0, 4, true); }, false, true },
        { "another rate", [] (auto& s, auto&) { s.sampleRate = 96000.0; }, false, false },
        { "another input device", [] (auto& s, auto&) { s.inputDeviceName = "Second"; }, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        SetUp();
        type->plugInput (device ("Second", 8, 48000.0));
        settings.setValue ("followInterfaceSampleRate", false);
        processor.setCaptureSlotInput (1, 1, false);
        StandaloneDeviceSync sync (processor);
        ASSERT_EQ (sync.applyCurrentSlotInputsToAudioDevice (context()), "");
        sync.syncStandaloneAudioDeviceState (context(), false);
        markFloorsLearnedAndListening();

        auto setup = manager->getAudioDeviceSetup();
        c.apply (setup, processor);
        ASSERT_EQ (manager->setAudioDeviceSetup (setup, true), "");
        processor.setStandaloneInputChannelMap (getActiveStandaloneInputChannels (*manager));
        const auto change = sync.syncStandaloneAudioDeviceState (context(), true);

        EXPECT_EQ (change, (c.slot1Kept || c.slot2Kept) ? DeviceChange::restarted : DeviceChange::replaced);
        EXPECT_FALSE (processor.listening.load());
        EXPECT_EQ (processor.noiseFloorLearned[0].load(), c.slot1Kept);
        EXPECT_EQ (processor.noiseFloorDb[0].load(), c.slot1Kept ? -60.0f : -80.0f);
        EXPECT_EQ (processor.noiseFloorLearned[1].load(), c.slot2Kept);
        EXPECT_EQ (processor.noiseFloorDb[1].load(), c.slot2Kept ? -60.0f : -80.0f);
    }
}

// Catches a project's device request that is dropped, or applied without its rate and buffer
// size, when the missing interface is plugged in later.
TEST_F (DeviceSyncTest, PendingDeviceIsAppliedWhenItAppears)
{
    StandaloneDeviceSync sync (processor);
    sync.pendingInputDeviceName = "Studio";
    sync.pendingOutputDeviceName = "Studio";
    sync.pendingSampleRate = 96000.0;
    sync.pendingBufferSize = 128;
    sync.inputDevicePending = true;
    sync.outputDevicePending = true;

    sync.syncStandaloneAudioDeviceState (context(), true);
    EXPECT_TRUE (sync.inputDevicePending);
    EXPECT_TRUE (sync.outputDevicePending);
    EXPECT_EQ (manager->getAudioDeviceSetup().inputDeviceName, "Interface");
    EXPECT_EQ (savedStates, 0);

    type->plugInput (device ("Studio", 4, 96000.0));
    type->plugOutput (device ("Studio", 2, 96000.0));
    sync.syncStandaloneAudioDeviceState (context(), true);

    EXPECT_FALSE (sync.inputDevicePending);
    EXPECT_FALSE (sync.outputDevicePending);
    EXPECT_FALSE (sync.outputChannelsPending);
    const auto setup = manager->getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Studio");
    EXPECT_EQ (setup.outputDeviceName, "Studio");
    ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 128);
    EXPECT_EQ (maskText (manager->getCurrentAudioDevice()->getActiveInputChannels()), "10000000000000000000000000000000");
    EXPECT_EQ (savedStates, 1);
    EXPECT_EQ (processor.inputChannelMap[0].load(), 0);
}

// Catches a pending device forced open at a rate its output cannot run at, or a message shown:
// the request simply stays pending.
TEST_F (DeviceSyncTest, PendingDeviceWithAnIncompatibleRateStaysPendingSilently)
{
    StandaloneDeviceSync sync (processor);
    sync.pendingInputDeviceName = "Studio";
    sync.pendingOutputDeviceName = "Old DAC";
    sync.inputDevicePending = true;
    sync.outputDevicePending = true;
    type->plugInput (device ("Studio", 4, 96000.0));
    type->plugOutput (device ("Old DAC", 2, 44100.0, { 44100.0 }));

    sync.syncStandaloneAudioDeviceState (context(), true);
    EXPECT_TRUE (sync.inputDevicePending);
    EXPECT_TRUE (sync.outputDevicePending);
    EXPECT_EQ (manager->getAudioDeviceSetup().inputDeviceName, "Interface");
    EXPECT_EQ (savedStates, 0);
}

// Catches a pending request applied in the wrong parts: a project's rate and buffer size forced
// while one of its devices is still missing, an output channel choice never applied on its own,
// or the interface rate followed although the user turned that off.
TEST_F (DeviceSyncTest, PendingRequestAppliesOnlyWhatIsPresent)
{
    struct Expected
    {
        const char* input;
        const char* output;
        double rate;
        int bufferSize;
        const char* outputs;
        bool inputPending, outputPending, channelsPending;
        int saves;
    };
    struct Case
    {
        const char* what;
        bool followInterfaceRate;
        std::function<void (StandaloneDeviceSync&)> request;
        Expected expected;
    };
    const Case cases[] = {
        { "input present, output still missing: input only, no project rate or buffer", true,
          [] (StandaloneDeviceSync& s) {
              s.pendingInputDeviceName = "Studio";
              s.pendingOutputDeviceName = "Gone";
              s.pendingSampleRate = 44100.0;
              s.pendingBufferSize = 512;
              s.inputDevicePending = true;
              s.outputDevicePending = true;
          },
          { "Studio", "Interface", 96000.0, 256, "11", false, true, false, 1 } },
        { "only the output channels pending", true,
          [] (StandaloneDeviceSync& s) {
              s.pendingOutputChannels.setBit (1);
              s.pendingUseDefaultOutputChannels = false;
              s.outputChannelsPending = true;
          },
          { "Interface", "Interface", 48000.0, 256, "01", false, false, false, 1 } },
        { "interface rate not followed: the project's rate and buffer size", false,
          [] (StandaloneDeviceSync& s) {
              s.pendingInputDeviceName = "Studio";
              s.pendingOutputDeviceName = "Studio";
              s.pendingSampleRate = 44100.0;
              s.pendingBufferSize = 512;
              s.inputDevicePending = true;
              s.outputDevicePending = true;
          },
          { "Studio", "Studio", 44100.0, 512, "11", false, false, false, 1 } },
    };

    for (const auto& c : cases)
    {
        SetUp();
        savedStates = 0;
        type->plugInput (device ("Studio", 4, 96000.0));
        type->plugOutput (device ("Studio", 2, 96000.0));
        settings.setValue ("followInterfaceSampleRate", c.followInterfaceRate);

        StandaloneDeviceSync sync (processor);
        c.request (sync);
        sync.syncStandaloneAudioDeviceState (context(), true);

        const auto& e = c.expected;
        const auto setup = manager->getAudioDeviceSetup();
        auto* open = manager->getCurrentAudioDevice();
        ASSERT_NE (open, nullptr) << c.what;
        EXPECT_EQ (setup.inputDeviceName, e.input) << c.what;
        EXPECT_EQ (setup.outputDeviceName, e.output) << c.what;
        EXPECT_EQ (open->getCurrentSampleRate(), e.rate) << c.what;
        EXPECT_EQ (open->getCurrentBufferSizeSamples(), e.bufferSize) << c.what;
        EXPECT_EQ (maskText (open->getActiveOutputChannels()).substring (0, 2), juce::String (e.outputs)) << c.what;
        EXPECT_EQ (sync.inputDevicePending, e.inputPending) << c.what;
        EXPECT_EQ (sync.outputDevicePending, e.outputPending) << c.what;
        EXPECT_EQ (sync.outputChannelsPending, e.channelsPending) << c.what;
        EXPECT_EQ (savedStates, e.saves) << c.what;
        EXPECT_EQ (processor.inputChannelMap[0].load(), 0) << c.what;

        manager->closeAudioDevice();
    }
}

// Catches a device that went away told more than once (at every later sync), not at all, or told
// when the program itself restarted or closed it; and a loss from before the window told to it.
TEST_F (DeviceSyncTest, ADeviceThatWentAwayIsToldOnce)
{
    AudioDeviceLossGuard guard (*manager);
    StandaloneDeviceSync sync (processor);
    EXPECT_EQ (sync.takeUnreportedDeviceLoss (*manager).device, "") << "the first call only notes";

    // The program restarts the device with another buffer size: no loss.
    auto setup = manager->getAudioDeviceSetup();
    setup.bufferSize = 512;
    ASSERT_EQ (manager->setAudioDeviceSetup (setup, true), "");
    zorvi::test::pumpMessages (20);
    EXPECT_EQ (sync.takeUnreportedDeviceLoss (*manager).device, "");

    // The interface goes away: its driver closes the device on a thread of its own.
    auto* device = manager->getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    std::thread ([device] { device->close(); }).join();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([this] { return manager->getCurrentAudioDevice() == nullptr; }, 5000));
    const auto loss = sync.takeUnreportedDeviceLoss (*manager);
    EXPECT_EQ (loss.device, "\"Interface\" (Fake)");
    EXPECT_FALSE (loss.notAnswering) << "a device that went away told as one that does not answer";
    EXPECT_EQ (sync.syncStandaloneAudioDeviceState (context(), true), DeviceChange::none);
    EXPECT_EQ (sync.takeUnreportedDeviceLoss (*manager).device, "") << "told again";

    StandaloneDeviceSync later (processor);
    EXPECT_EQ (later.takeUnreportedDeviceLoss (*manager).device, "") << "a loss before it was told to a new window";
}

// Catches a lost device named so that the user cannot tell which it was.
TEST (AudioDeviceDescription, NamesTheDeviceAndItsType)
{
    struct Case { const char* input; const char* output; const char* type; const char* expected; };
    const Case cases[] = {
        { "system", "system", "JACK", "\"system\" (JACK)" },
        { "USB In", "Speakers", "ALSA", "\"USB In / Speakers\" (ALSA)" },
        { "", "Speakers", "ALSA", "\"Speakers\" (ALSA)" },
        { "USB In", "", "ALSA", "\"USB In\" (ALSA)" },
    };
    for (const auto& c : cases)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = c.input;
        setup.outputDeviceName = c.output;
        EXPECT_EQ (describeAudioDevice (setup, c.type), c.expected);
    }
}
