// Start-up device opening: the interface rate, stored-setup repairs, failures and the processor
// state left afterwards.

#include "app/AudioDeviceStartup.h"
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "support/FakeAudioDevice.h"

#include <gtest/gtest.h>

using namespace zorvi::standalone;
using zorvi::test::FakeAudioDeviceType;
using zorvi::test::FakeDeviceManager;
using zorvi::test::FakeDeviceProfile;
using zorvi::test::device;

namespace
{
std::unique_ptr<juce::XmlElement> setupXml (const juce::String& attributes)
{
    return juce::parseXML ("<DEVICESETUP deviceType=\"Fake\" " + attributes + "/>");
}

const juce::String incompatibleRateMessage = "The selected input and output cannot run at the interface rate (96000.0 Hz). Choose a compatible output device.";
} // namespace

//==============================================================================
// useInterfaceRate

// Catches a wrong or missing message for each way reading the interface rate can fail, and a
// setup changed on failure.
TEST (UseInterfaceRate, ReportsEachFailureWithItsTextAndLeavesTheSetup)
{
    FakeAudioDeviceType type;
    type.plugInput (device ("Interface", 8, 96000.0));
    type.plugOutput (device ("Headphones", 2, 48000.0, { 44100.0, 48000.0 }));
    auto silent = device ("Silent", 2, 0.0);
    silent.rateOnlyWhenOpen = true;
    silent.openError = "busy";
    type.plugInput (silent);

    struct Case { juce::AudioIODeviceType* type; juce::String input, output, expected; };
    const Case cases[] = {
        { nullptr, "Interface", "Headphones", "Audio device type is unavailable." },
        { &type, "Gone", "Headphones", "Cannot read the interface sample rate. Check that the audio interface is available." },
        { &type, "Silent", "", "The interface did not report a valid sample rate. Release it from other audio applications and try again." },
        { &type, "Interface", "Headphones", incompatibleRateMessage },
    };
    for (const auto& c : cases)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = c.input;
        setup.outputDeviceName = c.output;
        setup.sampleRate = 22050.0;
        EXPECT_EQ (useInterfaceRate (c.type, setup), c.expected) << c.input;
        EXPECT_EQ (setup.sampleRate, 22050.0);
    }
    EXPECT_EQ (type.log->devicesOpenNow, 0);
}

// Catches a rate taken from the output, or from the device manager's default, instead of the
// input interface's own rate.
TEST (UseInterfaceRate, TakesTheInputInterfacesRateWhenBothSidesSupportIt)
{
    FakeAudioDeviceType type;
    type.plugInput (device ("Interface", 8, 96000.0));
    type.plugOutput (device ("Monitors", 2, 44100.0));

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "Interface";
    setup.outputDeviceName = "Monitors";
    EXPECT_EQ (useInterfaceRate (&type, setup), "");
    EXPECT_EQ (setup.sampleRate, 96000.0);

    juce::AudioDeviceManager::AudioDeviceSetup outputOnly;
    outputOnly.outputDeviceName = "Monitors";
    EXPECT_EQ (useInterfaceRate (&type, outputOnly), "");
    EXPECT_EQ (outputOnly.sampleRate, 44100.0);

    juce::AudioDeviceManager::AudioDeviceSetup none;
    none.sampleRate = 1.0;
    EXPECT_EQ (useInterfaceRate (&type, none), "");
    EXPECT_EQ (none.sampleRate, 1.0);
}

// Catches a default start that fails on ALSA, whose devices report no rate until opened: the
// probe is opened briefly and closed again.
TEST (UseInterfaceRate, OpensADeviceThatReportsItsRateOnlyWhenOpenBrieflyAndClosesIt)
{
    FakeAudioDeviceType type;
    auto alsaLike = device ("hw:0", 2, 48000.0);
    alsaLike.rateOnlyWhenOpen = true;
    type.plugInput (alsaLike);
    type.plugOutput (alsaLike);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "hw:0";
    setup.outputDeviceName = "hw:0";
    EXPECT_EQ (useInterfaceRate (&type, setup), "");
    EXPECT_EQ (setup.sampleRate, 48000.0);
    EXPECT_EQ (type.log->opens, 1);
    EXPECT_EQ (type.log->devicesOpenNow, 0);
}

//==============================================================================
// openStartupAudioDevice

class StartupDeviceOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = zorvi::test::makeFakeDeviceManager (type);
        type->plugInput (device ("Built-in Mic", 2, 44100.0));
        type->plugInput (device ("Interface", 8, 96000.0));
        type->plugOutput (device ("Speakers", 2, 44100.0));
        type->plugOutput (device ("Interface", 8, 96000.0));
        type->setDefaultIndices (1, 1);
    }

    juce::AudioIODevice* open() { return manager->getCurrentAudioDevice(); }

    FakeAudioDeviceType* type = nullptr;
    std::unique_ptr<FakeDeviceManager> manager;
};

// Catches a first start that opens something other than the type's default devices at the
// interface's own rate.
TEST_F (StartupDeviceOpen, FirstStartOpensTheDefaultDevicesAtTheInterfaceRate)
{
    const auto result = openStartupAudioDevice (*manager, nullptr, true);
    EXPECT_EQ (result.error, "");
    EXPECT_EQ (result.startupAudioSetupXml, "");
    ASSERT_NE (open(), nullptr);
    const auto setup = manager->getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Interface");
    EXPECT_EQ (setup.outputDeviceName, "Interface");
    EXPECT_EQ (open()->getCurrentSampleRate(), 96000.0);
}

// Catches the stored-setup repairs: each row is a stored setup and the devices it must open.
TEST_F (StartupDeviceOpen, RepairsTheStoredSetup)
{
    struct Case { const char* attributes; const char* input; const char* output; };
    const Case cases[] = {
        // An input that is no longer connected gives way to the default input, silently.
        { "audioInputDeviceName=\"Unplugged\" audioOutputDeviceName=\"Interface\"", "Interface", "Interface" },
        // A side stored empty keeps no device.
        { "audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"\"", "Interface", "" },
        { "audioInputDeviceName=\"\" audioOutputDeviceName=\"Interface\"", "", "Interface" },
        // The older single name opens that device on both sides.
        { "audioDeviceName=\"Interface\"", "Interface", "Interface" },
        // An unknown device type falls back to the manager's type.
        { "deviceType=\"Gone\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"", "Interface", "Interface" },
    };
    for (const auto& c : cases)
    {
        SetUp();
        auto saved = juce::parseXML (juce::String ("<DEVICESETUP ") + (juce::String (c.attributes).contains ("deviceType") ? "" : "deviceType=\"Fake\" ") + c.attributes + "/>");
        ASSERT_NE (saved, nullptr);
        const auto result = openStartupAudioDevice (*manager, saved.get(), true);
        EXPECT_EQ (result.error, "") << c.attributes;
        const auto setup = manager->getAudioDeviceSetup();
        EXPECT_EQ (setup.inputDeviceName, c.input) << c.attributes;
        EXPECT_EQ (setup.outputDeviceName, c.output) << c.attributes;
        ASSERT_NE (open(), nullptr) << c.attributes;
        EXPECT_EQ (open()->getCurrentSampleRate(), 96000.0) << c.attributes;

        auto state = manager->createStateXml();
        ASSERT_NE (state, nullptr);
        EXPECT_FALSE (state->hasAttribute ("audioDeviceName")) << "the older form survived the next save";
        EXPECT_EQ (state->getStringAttribute ("deviceType"), "Fake");
    }
}

// Catches the stored rate being ignored (or the interface read anyway) when the user chose not
// to follow the interface's rate.
TEST_F (StartupDeviceOpen, StoredRateIsUsedWhenNotFollowingTheInterface)
{
    auto saved = setupXml ("audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\" audioDeviceRate=\"44100\"");
    const auto result = openStartupAudioDevice (*manager, saved.get(), false);
    EXPECT_EQ (result.error, "");
    ASSERT_NE (open(), nullptr);
    EXPECT_EQ (open()->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ (type->log->opens, 1) << "the interface was probed although its rate is not followed";
}

// Catches a device opened at some other rate (or the defaults chosen silently) when the input
// and output cannot share the interface rate; the failure keeps the start-up texts for shutdown.
TEST_F (StartupDeviceOpen, IncompatibleRateOpensNothingAndKeepsTheStoredSetupText)
{
    type->plugOutput (device ("Old DAC", 2, 44100.0, { 44100.0, 48000.0 }));
    auto saved = setupXml ("audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Old DAC\"");
    const auto result = openStartupAudioDevice (*manager, saved.get(), true);
    EXPECT_EQ (result.error, incompatibleRateMessage);
    EXPECT_EQ (open(), nullptr);
    EXPECT_EQ (type->log->devicesOpenNow, 0);
    EXPECT_EQ (result.startupAudioSetupXml, saved->toString());
    EXPECT_EQ (makeAudioInterfaceUnavailableMessage (result.error), incompatibleRateMessage + "\nOpen Settings to select an audio device.");
    EXPECT_EQ (getAudioInterfaceUnavailableTitle(), "Audio interface unavailable");
}

// Catches a silent fallback to other devices when the device itself refuses to open.
TEST_F (StartupDeviceOpen, OpenErrorIsReportedAndRecorded)
{
    auto broken = device ("Broken", 2, 48000.0);
    broken.openError = "Device is in use";
    type->plugInput (broken);
    type->plugOutput (broken);
    auto saved = setupXml ("audioInputDeviceName=\"Broken\" audioOutputDeviceName=\"Broken\"");
    const auto result = openStartupAudioDevice (*manager, saved.get(), true);
    EXPECT_EQ (result.error, "Device is in use");
    EXPECT_EQ (open(), nullptr);
    ASSERT_NE (result.failedOpenAudioStateXml, "");
    auto state = juce::parseXML (result.failedOpenAudioStateXml);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("audioInputDeviceName"), "Broken");
}

// Catches a crash or a fake success when the machine has no device type at all.
TEST (StartupDeviceOpenWithoutTypes, ReportsThatNoTypeExists)
{
    FakeDeviceManager manager;
    const auto result = openStartupAudioDevice (manager, nullptr, true);
    EXPECT_EQ (result.error, "No audio device type is available.");
    EXPECT_NE (result.startupAudioSetupXml, "");
}

//==============================================================================
// The processor after the open

// Catches a processor that keeps state from before the open, or an input map that does not match
// what the device delivers, whether the open worked or not.
TEST_F (StartupDeviceOpen, ProcessorIsAtFactoryDefaultsWithTheInputMapSetAfterAnyOutcome)
{
    for (const bool fail : { false, true })
    {
        SetUp();
        ZorviQuendalAudioProcessor processor;
        processor.setCaptureSlotInput (3, 7, true);
        processor.setCaptureSlotName (0, "KICK");

        if (fail)
            type->plugOutput (device ("Old DAC", 2, 44100.0, { 44100.0 }));
        auto saved = setupXml (fail ? "audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Old DAC\" audioDeviceInChans=\"111\""
                                    : "audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\" audioDeviceInChans=\"111\"");
        const auto result = openStartupAudioDevice (*manager, saved.get(), true);
        EXPECT_EQ (result.error.isNotEmpty(), fail);
        applyStartupProcessorState (processor, *manager);

        EXPECT_EQ (processor.getCaptureSlotInfo (0).inputChannel, 0);
        EXPECT_EQ (processor.getCaptureSlotInfo (0).name, "SLOT1");
        EXPECT_EQ (processor.getCaptureSlotInfo (3).inputChannel, -1);
        EXPECT_FALSE (processor.getCaptureSlotInfo (3).stereo);
        for (int input = 0; input < 32; ++input)
        {
            const int expected = (! fail && input < 3) ? input : -1;
            EXPECT_EQ (processor.inputChannelMap[(size_t) input].load(), expected) << "input " << input << (fail ? " after a failed open" : "");
        }
    }
}

// Catches rates written without their decimal part or rounded in messages and signatures.
TEST (SampleRateText, IsTheShortestRoundTripWithADecimalPoint)
{
    EXPECT_EQ (formatSampleRate (48000.0), "48000.0");
    EXPECT_EQ (formatSampleRate (44100.0), "44100.0");
    EXPECT_EQ (formatSampleRate (44099.5), "44099.5");
    EXPECT_EQ (formatSampleRate (0.0), "0.0");
}

// Catches a default start that fails on a device type reporting no rate before it is opened
// (ALSA): the interface is opened briefly to read its rate, then the device opens at that rate.
TEST (StartupDeviceOpenOnAlsaLikeDevices, FirstStartReadsTheRateByOpeningBriefly)
{
    FakeAudioDeviceType* type = nullptr;
    auto manager = zorvi::test::makeFakeDeviceManager (type);
    auto card = device ("hw:0", 2, 48000.0);
    card.rateOnlyWhenOpen = true;
    type->plugInput (card);
    type->plugOutput (card);

    const auto result = openStartupAudioDevice (*manager, nullptr, true);
    EXPECT_EQ (result.error, "");
    ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (type->log->devicesOpenNow, 1) << "the probe stayed open beside the device";
}

// Catches a first start that fails, or invents an output name, on a type without any output
// device: the default index lies outside the empty list, so that side stays without a device.
TEST (StartupDeviceOpenWithoutOutputs, FirstStartOpensTheDefaultInputAlone)
{
    FakeAudioDeviceType* type = nullptr;
    auto manager = zorvi::test::makeFakeDeviceManager (type);
    type->plugInput (device ("Mic", 2, 48000.0));

    const auto result = openStartupAudioDevice (*manager, nullptr, true);
    EXPECT_EQ (result.error, "");
    const auto setup = manager->getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Mic");
    EXPECT_EQ (setup.outputDeviceName, "");
    ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
}

// Catches a start that opens no device at all reported as a success: no audio callback would run
// and nothing would say so (a machine without a sound card, or a stored setup with both sides
// empty). The failure keeps the start-up texts, like every other failed open.
TEST (StartupDeviceOpenWithoutDevices, OpeningNoDeviceIsAFailure)
{
    struct Case { const char* name; bool withDevices; const char* stored; };
    const Case cases[] = {
        { "type without devices, first start", false, nullptr },
        { "type without devices, stored setup", false, "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"hw:0\" audioOutputDeviceName=\"hw:0\"/>" },
        { "both sides stored empty", true, "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"\" audioOutputDeviceName=\"\"/>" },
    };
    for (const auto& c : cases)
    {
        FakeAudioDeviceType* type = nullptr;
        auto manager = zorvi::test::makeFakeDeviceManager (type);
        if (c.withDevices)
        {
            type->plugInput (device ("Interface", 2, 48000.0));
            type->plugOutput (device ("Interface", 2, 48000.0));
        }
        auto saved = c.stored != nullptr ? juce::parseXML (c.stored) : nullptr;
        const auto result = openStartupAudioDevice (*manager, saved.get(), true);
        EXPECT_EQ (result.error, "No audio input or output device is available.") << c.name;
        EXPECT_EQ (makeAudioInterfaceUnavailableMessage (result.error),
                   "No audio input or output device is available.\nOpen Settings to select an audio device.");
        EXPECT_NE (result.startupAudioSetupXml, "") << c.name;
        EXPECT_FALSE (isAudioDeviceOpen (*manager)) << c.name;
    }
}

//==============================================================================
// Several device types

namespace
{
/** What one fake type of a two-type machine offers: no device, one that opens, or one that fails. */
enum class Offer { nothing, device, brokenDevice };

struct TwoTypeMachine
{
    TwoTypeMachine (const juce::String& firstName, Offer first, const juce::String& secondName, Offer second)
    {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> list;
        for (const auto& [name, offer] : { std::pair (firstName, first), std::pair (secondName, second) })
        {
            auto type = std::make_unique<FakeAudioDeviceType> (name);
            if (offer != Offer::nothing)
            {
                auto profile = device (name == "JACK" ? "system" : "hw:0", 2, 48000.0);
                if (offer == Offer::brokenDevice)
                    profile.openError = "Device is in use";
                type->plugInput (profile);
                type->plugOutput (profile);
            }
            types.push_back (type.get());
            list.push_back (std::move (type));
        }
        manager = std::make_unique<FakeDeviceManager> (std::move (list));
    }

    std::vector<FakeAudioDeviceType*> types;
    std::unique_ptr<FakeDeviceManager> manager;
};
} // namespace

// Catches a start that gives up on the first type (leaving a running JACK server unused and every
// device box disabled) or opens the sound card's type while a JACK server answers; and a type that
// opened but is not stored with the setup.
TEST (StartupDeviceOpenOnSeveralTypes, TriesTheOtherTypesAndStoresTheOneThatOpened)
{
    struct Case
    {
        const char* name;
        Offer alsa, jack;
        const char* stored; // deviceType and names, or null for a first start
        const char* expectedType;
        const char* expectedError;
    };
    const Case cases[] = {
        { "first type empty", Offer::nothing, Offer::device, nullptr, "JACK", "" },
        { "JACK answers, first start", Offer::device, Offer::device, nullptr, "JACK", "" },
        { "no JACK server", Offer::device, Offer::nothing, nullptr, "ALSA", "" },
        { "stored type first", Offer::device, Offer::device, "deviceType=\"ALSA\" audioInputDeviceName=\"hw:0\" audioOutputDeviceName=\"hw:0\"", "ALSA", "" },
        { "stored type fails", Offer::brokenDevice, Offer::device, "deviceType=\"ALSA\" audioInputDeviceName=\"hw:0\" audioOutputDeviceName=\"hw:0\"", "JACK", "" },
        { "stored JACK gone", Offer::device, Offer::nothing, "deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"", "ALSA", "" },
        { "nothing opens", Offer::brokenDevice, Offer::nothing, nullptr, "", "Device is in use" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TwoTypeMachine machine ("ALSA", c.alsa, "JACK", c.jack);
        auto& manager = *machine.manager;
        auto saved = c.stored != nullptr ? juce::parseXML (juce::String ("<DEVICESETUP ") + c.stored + "/>") : nullptr;
        const auto result = openStartupAudioDevice (manager, saved.get(), true);
        EXPECT_EQ (result.error, c.expectedError);
        if (juce::String (c.expectedType).isEmpty())
        {
            EXPECT_FALSE (isAudioDeviceOpen (manager));
            EXPECT_NE (result.startupAudioSetupXml, "");
            continue;
        }
        ASSERT_TRUE (isAudioDeviceOpen (manager));
        EXPECT_EQ (manager.getCurrentAudioDeviceType(), c.expectedType);
        EXPECT_EQ (manager.getCurrentAudioDevice()->getTypeName(), c.expectedType);
        auto state = manager.createStateXml();
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getStringAttribute ("deviceType"), c.expectedType) << "the type that opened is not stored";
        EXPECT_EQ (state->getStringAttribute ("audioInputDeviceName"), manager.getAudioDeviceSetup().inputDeviceName);
    }
}

// Catches a switch to another type that leaves the old type current (the manager would create
// the new type's devices from the old type's list) or that opens the type's default devices
// before the chosen ones.
TEST (ApplyAudioDeviceSetupOnAnotherType, SwitchesTheTypeAndOpensOnlyTheChosenDevices)
{
    TwoTypeMachine machine ("ALSA", Offer::device, "JACK", Offer::device);
    machine.types[1]->plugInput (device ("other", 4, 48000.0));
    auto& manager = *machine.manager;
    auto saved = juce::parseXML ("<DEVICESETUP deviceType=\"ALSA\" audioInputDeviceName=\"hw:0\" audioOutputDeviceName=\"hw:0\"/>");
    ASSERT_EQ (openStartupAudioDevice (manager, saved.get(), true).error, "");
    ASSERT_EQ (manager.getCurrentAudioDeviceType(), "ALSA");

    juce::AudioDeviceManager::AudioDeviceSetup setup = manager.getAudioDeviceSetup();
    setup.inputDeviceName = "other";
    setup.outputDeviceName = "system";
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setRange (0, 2, true);
    EXPECT_EQ (applyAudioDeviceSetup (manager, machine.types[1], true, setup), "");
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ (manager.getAudioDeviceSetup().inputDeviceName, "other");
    EXPECT_EQ (manager.getCurrentAudioDevice()->getActiveInputChannels().toString (2), "11");
    EXPECT_EQ (machine.types[1]->log->opens, 1) << "the type's default devices were opened before the chosen ones";
}

// Catches an apply that reopens a device its driver closed (a JACK device whose server stopped
// keeps a dead client: reopened it only answers "No JACK client running") instead of making a
// new one.
TEST (ApplyAudioDeviceSetupAfterALoss, MakesANewDeviceInPlaceOfOneThatIsNoLongerOpen)
{
    FakeAudioDeviceType* type = nullptr;
    auto manager = zorvi::test::makeFakeDeviceManager (type);
    type->plugInput (device ("Interface", 2, 48000.0));
    type->plugOutput (device ("Interface", 2, 48000.0));
    ASSERT_EQ (openStartupAudioDevice (*manager, nullptr, true).error, "");
    auto* lost = manager->getCurrentAudioDevice();
    lost->close();
    const int created = type->log->devicesCreated;

    EXPECT_EQ (applyAudioDeviceSetup (*manager, type, false, manager->getAudioDeviceSetup()), "");
    ASSERT_TRUE (isAudioDeviceOpen (*manager));
    EXPECT_GT (type->log->devicesCreated, created) << "the closed device was reopened";
}

//==============================================================================
// Devices made at start-up: on a JACK server each is a client of the server

namespace
{
/** A JACK server's devices, as the fake type offers them: "system" on both sides at the server's
    rate alone. `serverGone` makes every device fail to be made (its client finds no server) while
    the list of the last scan still names them. */
struct FakeServerType final : public FakeAudioDeviceType
{
    FakeServerType() : FakeAudioDeviceType ("JACK")
    {
        plugInput (device ("system", 8, 48000.0, { 48000.0 }));
        plugOutput (device ("system", 2, 48000.0, { 48000.0 }));
    }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        return serverGone ? nullptr : FakeAudioDeviceType::createDevice (outputName, inputName);
    }

    bool serverGone = false;
};

struct ServerMachine
{
    ServerMachine()
    {
        auto owned = std::make_unique<FakeServerType>();
        type = owned.get();
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> list;
        list.push_back (std::move (owned));
        manager = std::make_unique<FakeDeviceManager> (std::move (list));
    }

    FakeServerType* type = nullptr;
    std::unique_ptr<FakeDeviceManager> manager;
};
} // namespace

// Catches devices made only to read a rate (each a client the start waits for the server to open):
// the rate check makes one device where its probe would be the pair device itself, or where every
// device of the type is a client of one server; two where the pair can differ from the probe.
TEST (UseInterfaceRate, MakesOneDeviceWhereTheProbeCanBeThePair)
{
    struct Case { const char* name; bool server; bool separate; const char* input; const char* output; int devices; double rate; };
    const Case cases[] = {
        { "server, both sides", true, true, "system", "system", 1, 48000.0 },
        { "server, input only", true, true, "system", "", 1, 48000.0 },
        { "card, output only", false, true, "", "Monitors", 1, 44100.0 },
        { "card without separate sides", false, false, "Interface", "Interface", 1, 96000.0 },
        { "card, two devices", false, true, "Interface", "Monitors", 2, 96000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeServerType server;
        FakeAudioDeviceType card;
        card.separateInputsAndOutputs = c.separate;
        card.plugInput (device ("Interface", 8, 96000.0));
        card.plugOutput (device ("Interface", 8, 96000.0));
        card.plugOutput (device ("Monitors", 2, 44100.0));
        FakeAudioDeviceType& type = c.server ? server : card;

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = c.input;
        setup.outputDeviceName = c.output;
        EXPECT_EQ (useInterfaceRate (&type, setup), "");
        EXPECT_EQ (setup.sampleRate, c.rate);
        EXPECT_EQ (type.log->devicesCreated, c.devices);
        EXPECT_EQ (type.log->devicesOpenNow, 0);
    }
}

// Catches a start on a JACK server that opens more clients of it than the device it keeps: rate
// probes before the open, a second scan, or the slots' inputs applied through new probes or a
// new device, whether the rate follows the interface or not and whether the stored inputs are
// already the slots' (then the device is not even restarted).
TEST (StartupOnAJackServer, MakesOnlyTheDeviceItKeeps)
{
    struct Case { const char* name; const char* stored; bool follow; int opens; };
    const Case cases[] = {
        { "stored setup, following", "deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\" audioDeviceRate=\"44100\"", true, 2 },
        { "stored setup, own rate", "deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"", false, 2 },
        { "nothing stored", nullptr, true, 2 },
        { "stored with the slots' inputs", "deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\" audioDeviceInChans=\"1\"", true, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ServerMachine machine;
        auto& manager = *machine.manager;
        auto saved = c.stored != nullptr ? juce::parseXML (juce::String ("<DEVICESETUP ") + c.stored + "/>") : nullptr;
        ASSERT_EQ (openStartupAudioDevice (manager, saved.get(), c.follow).error, "");
        ZorviQuendalAudioProcessor processor;
        applyStartupProcessorState (processor, manager);

        // What the window does with the device when it is made.
        juce::PropertySet settings;
        settings.setValue ("followInterfaceSampleRate", c.follow);
        StandaloneDeviceSync sync (processor);
        const StandaloneDeviceContext context { manager, &settings, {} };
        EXPECT_EQ (sync.applyCurrentSlotInputsToAudioDevice (context), "");
        sync.syncStandaloneAudioDeviceState (context, false);

        EXPECT_EQ (machine.type->log->devicesCreated, 1) << "a device was made beside the one that runs";
        EXPECT_EQ (machine.type->log->opens, c.opens);
        ASSERT_TRUE (isAudioDeviceOpen (manager));
        EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (manager.getCurrentAudioDevice()->getActiveInputChannels().toString (2), "1");
        EXPECT_EQ (processor.inputChannelMap[0].load(), 0);
        EXPECT_EQ (processor.inputChannelMap[1].load(), -1);
    }
}

// Catches a server that went away between the scan and the open told in the device manager's words
// instead of the rate check's, as it was told when the rate was read before the open.
TEST (StartupOnAJackServer, AServerGoneBeforeTheOpenIsToldByTheRateCheck)
{
    ServerMachine machine;
    machine.type->serverGone = true;
    auto saved = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
    const auto result = openStartupAudioDevice (*machine.manager, saved.get(), true);
    EXPECT_EQ (result.error, "Cannot read the interface sample rate. Check that the audio interface is available.");
    EXPECT_FALSE (isAudioDeviceOpen (*machine.manager));
    EXPECT_EQ (result.startupAudioSetupXml, saved->toString());
}
