// Start-up device opening: the interface rate, stored-setup repairs, failures and the processor
// state left afterwards.

#include "app/AudioDeviceStartup.h"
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
