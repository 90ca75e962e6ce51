// The audio setup that projects and presets carry: what the element records, how applying it
// falls back when a wanted device is missing, what it remembers for later, and what it leaves
// alone without a standalone holder.

#include "ui/settings/NamingTemplateStorage.h"
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "support/FakeAudioDevice.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace zorvi::standalone;
using zorvi::test::device;
using zorvi::test::FakeAudioDeviceType;
using zorvi::test::FakeDeviceManager;

namespace
{
juce::String channelsOf (const juce::XmlElement& parent)
{
    juce::StringArray indices;
    for (auto* channel : parent.getChildWithTagNameIterator ("CHANNEL"))
        indices.add (channel->getStringAttribute ("index"));
    return indices.joinIntoString (",");
}

class AudioSetupState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = zorvi::test::makeFakeDeviceManager (type);
        type->plugInput (device ("Interface", 8, 48000.0));
        type->plugInput (device ("Mic", 2, 44100.0));
        type->plugOutput (device ("Interface", 4, 48000.0));
        type->plugOutput (device ("Speakers", 2, 44100.0));
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = "Interface";
        setup.outputDeviceName = "Interface";
        setup.bufferSize = 256;
        manager->initialise (32, 4, nullptr, false, {}, &setup);
        ASSERT_NE (manager->getCurrentAudioDevice(), nullptr);
        processor.resetToDefaultPresetState();
        settings.setValue ("followInterfaceSampleRate", false);
    }

    StandaloneDeviceContext context()
    {
        return { *manager, &settings, [this] { ++savedStates; }, [this] { ++inputMutingSwitchedOff; } };
    }

    juce::StringArray apply (const juce::String& xml)
    {
        const auto element = juce::parseXML (xml);
        EXPECT_NE (element, nullptr) << xml;
        juce::StringArray messages;
        const auto ctx = context();
        sync.applyAudioSetupXml (&ctx, element.get(), messages);
        return messages;
    }

    std::unique_ptr<juce::XmlElement> written()
    {
        const auto ctx = context();
        return sync.createCurrentAudioSetupXml (&ctx);
    }

    zorvi::test::ScopedSettingsSandbox sandbox;
    FakeAudioDeviceType* type = nullptr;
    std::unique_ptr<FakeDeviceManager> manager;
    juce::PropertySet settings;
    ZorviQuendalAudioProcessor processor;
    StandaloneDeviceSync sync { processor };
    int savedStates = 0;
    int inputMutingSwitchedOff = 0;
};
} // namespace

// Catches a writer that records another attribute order, a mute flag other than "0", the layout
// written when empty, or output channels not taken from the open device.
TEST_F (AudioSetupState, RecordsTheOpenDevice)
{
    processor.outputMuted = true;
    auto setup = manager->getAudioDeviceSetup();
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.clear();
    setup.outputChannels.setBit (2);
    setup.outputChannels.setBit (3);
    setup.inputChannels.setRange (0, 3, true);
    setup.useDefaultInputChannels = false;
    ASSERT_EQ (manager->setAudioDeviceSetup (setup, true), "");

    const auto element = written();
    const juce::StringArray order { "inputDevice", "outputDevice", "sampleRate", "bufferSize", "muteInput", "outputMuted", "namingTemplate" };
    ASSERT_EQ (element->getNumAttributes(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (element->getAttributeName (i), order[i]);
    EXPECT_EQ (element->getStringAttribute ("inputDevice"), "Interface");
    EXPECT_EQ (element->getDoubleAttribute ("sampleRate"), 48000.0);
    EXPECT_EQ (element->getIntAttribute ("bufferSize"), 256);
    EXPECT_EQ (element->getStringAttribute ("muteInput"), "0");
    EXPECT_EQ (element->getStringAttribute ("outputMuted"), "1");
    EXPECT_EQ (element->getStringAttribute ("namingTemplate"), "{instrument}_{slot_name}_{velocity:02}_{rr:02}");
    juce::StringArray inputs;
    const auto current = manager->getAudioDeviceSetup().inputChannels;
    for (int bit = 0; bit < 32; ++bit)
        if (current[bit])
            inputs.add (juce::String (bit));
    EXPECT_FALSE (inputs.isEmpty());
    EXPECT_EQ (channelsOf (*element->getChildByName ("INPUT_CHANNELS")), inputs.joinIntoString (","));
    EXPECT_EQ (element->getChildByName ("OUTPUT_CHANNELS")->getStringAttribute ("useDefault"), "0");
    EXPECT_EQ (channelsOf (*element->getChildByName ("OUTPUT_CHANNELS")), "2,3");

    zorvi::ui::saveExportNamingTemplate ("{rr}", "<NAMING_LAYOUT version=\"1\"/>");
    EXPECT_EQ (written()->getStringAttribute ("namingLayoutV1"), "<NAMING_LAYOUT version=\"1\"/>");
}

// Catches an element without devices that changes the devices, or a template that is not stored.
TEST_F (AudioSetupState, AnElementWithOnlyATemplateKeepsTheDevices)
{
    const auto messages = apply ("<AUDIO_SETUP namingTemplate=\"{instrument}-{rr}\"/>");
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("|");
    const auto setup = manager->getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Interface");
    EXPECT_EQ (setup.outputDeviceName, "Interface");
    EXPECT_EQ (setup.bufferSize, 256);
    EXPECT_TRUE (setup.useDefaultOutputChannels);
    EXPECT_EQ (zorvi::ui::loadSavedExportNamingTemplate(), "{instrument}-{rr}");
    EXPECT_EQ (savedStates, 1);
    EXPECT_EQ (inputMutingSwitchedOff, 1);
}

// Catches a missing output device that is not reported, not remembered, or leaves the device on
// no output; and an element written meanwhile that forgets what was wanted.
TEST_F (AudioSetupState, AMissingOutputFallsBackAndIsRemembered)
{
    const auto messages = apply ("<AUDIO_SETUP inputDevice=\"Mic\" outputDevice=\"Studio DAC\" sampleRate=\"96000\" bufferSize=\"64\">"
                                 "<OUTPUT_CHANNELS useDefault=\"0\"><CHANNEL index=\"1\"/></OUTPUT_CHANNELS></AUDIO_SETUP>");
    EXPECT_EQ (messages, juce::StringArray ({ "Output device unavailable: Studio DAC" }));
    const auto setup = manager->getAudioDeviceSetup();
    EXPECT_EQ (setup.outputDeviceName, "Interface") << "the current output is listed and stays";
    EXPECT_EQ (setup.inputDeviceName, "Mic");
    EXPECT_TRUE (setup.useDefaultOutputChannels);
    EXPECT_NE (setup.bufferSize, 64);
    EXPECT_TRUE (sync.outputDevicePending);
    EXPECT_TRUE (sync.outputChannelsPending);
    EXPECT_FALSE (sync.inputDevicePending);

    const auto element = written();
    EXPECT_EQ (element->getStringAttribute ("outputDevice"), "Studio DAC");
    EXPECT_EQ (element->getDoubleAttribute ("sampleRate"), 96000.0);
    EXPECT_EQ (element->getIntAttribute ("bufferSize"), 64);
    EXPECT_EQ (element->getChildByName ("OUTPUT_CHANNELS")->getStringAttribute ("useDefault"), "0");
    EXPECT_EQ (channelsOf (*element->getChildByName ("OUTPUT_CHANNELS")), "1");

    sync.clearPendingDeviceFlags();
    EXPECT_EQ (written()->getStringAttribute ("outputDevice"), "Interface");
}

// Catches a wanted device name kept at any length (it is shown in the fallback dialog and the
// status line, and written into the next save), and a naming template taken at any length into the
// preferences (the naming editor made a chip of every piece of it): a device name is cut to 1,024
// characters, longer than any a device type here reports, the template to a file name's 128.
TEST_F (AudioSetupState, NamesAreCutOnTheWayIn)
{
    const auto longName = juce::String::repeatedString ("Studio DAC ", 1000);
    const auto messages = apply ("<AUDIO_SETUP outputDevice=\"" + longName + "\" namingTemplate=\"" + longName + "\"/>");
    EXPECT_EQ (messages, juce::StringArray ({ "Output device unavailable: " + longName.substring (0, 1024) }));
    EXPECT_EQ (written()->getStringAttribute ("outputDevice"), longName.substring (0, 1024));
    EXPECT_EQ (zorvi::ui::loadSavedExportNamingTemplate(), longName.substring (0, 128).trim());
}

// Catches a fallback that keeps an unlisted current device instead of the first listed one.
TEST_F (AudioSetupState, AMissingOutputWithTheCurrentOneGoneTakesTheFirstListed)
{
    type->unplug ("Interface");
    type->plugInput (device ("Interface", 8, 48000.0));
    EXPECT_EQ (apply ("<AUDIO_SETUP outputDevice=\"Studio DAC\"/>"), juce::StringArray ({ "Output device unavailable: Studio DAC" }));
    EXPECT_EQ (manager->getAudioDeviceSetup().outputDeviceName, "Speakers");
}

// Catches a missing input that is not reported or that takes the wanted rate anyway.
TEST_F (AudioSetupState, AMissingInputKeepsTheCurrentRate)
{
    const auto messages = apply ("<AUDIO_SETUP inputDevice=\"Rack\" outputDevice=\"Interface\" sampleRate=\"96000\" bufferSize=\"128\"/>");
    EXPECT_EQ (messages, juce::StringArray ({ "Input device unavailable: Rack" }));
    EXPECT_TRUE (sync.inputDevicePending);
    EXPECT_FALSE (sync.outputDevicePending);
    EXPECT_EQ (manager->getAudioDeviceSetup().inputDeviceName, "Interface");
    EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (written()->getStringAttribute ("inputDevice"), "Rack");
}

// Catches a wanted rate that overrides the interface's own rate while the settings follow it,
// or that is ignored when they do not.
TEST_F (AudioSetupState, TheWrittenRateCountsOnlyWhenTheInterfaceRateIsNotFollowed)
{
    const auto xml = juce::String ("<AUDIO_SETUP inputDevice=\"Interface\" outputDevice=\"Interface\" sampleRate=\"96000\" bufferSize=\"512\"/>");
    settings.setValue ("followInterfaceSampleRate", true);
    EXPECT_TRUE (apply (xml).isEmpty());
    EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);

    settings.setValue ("followInterfaceSampleRate", false);
    EXPECT_TRUE (apply (xml).isEmpty());
    EXPECT_EQ (manager->getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);
}

// Catches negative output channels that are set, a large index that grows the channel set
// without bound, or the first "index" of a channel not being the one that counts.
TEST_F (AudioSetupState, OutputChannelIndicesAreBounded)
{
    apply ("<AUDIO_SETUP><output_channels useDefault=\"0\"><CHANNEL index=\"-3\"/><CHANNEL index=\"1\"/>"
           "<CHANNEL index=\"40\"/><channel index=\"1023\"/><CHANNEL index=\"1024\"/><CHANNEL index=\"2000000000\"/>"
           "<OTHER index=\"5\"/></output_channels></AUDIO_SETUP>");
    EXPECT_FALSE (sync.pendingUseDefaultOutputChannels);
    EXPECT_EQ (sync.pendingOutputChannels.countNumberOfSetBits(), 3);
    EXPECT_TRUE (sync.pendingOutputChannels[1]);
    EXPECT_TRUE (sync.pendingOutputChannels[40]);
    EXPECT_TRUE (sync.pendingOutputChannels[1023]);
    EXPECT_LT (sync.pendingOutputChannels.getHighestBit(), 1024);
}

// Catches an output mute not taken from the older attribute, or the holder's input muting left on.
TEST_F (AudioSetupState, OutputMuteFollowsTheOlderAttribute)
{
    apply ("<AUDIO_SETUP muteInput=\"1\"/>");
    EXPECT_TRUE (processor.outputMuted.load());
    apply ("<AUDIO_SETUP muteInput=\"1\" outputMuted=\"0\"/>");
    EXPECT_FALSE (processor.outputMuted.load());
    EXPECT_EQ (inputMutingSwitchedOff, 2);
}

// Catches audio-setup work done without a standalone holder: nothing may change, not even what
// was last requested, and the element is empty.
TEST_F (AudioSetupState, WithoutAHolderNothingHappens)
{
    sync.pendingInputDeviceName = "Before";
    const auto element = juce::parseXML ("<AUDIO_SETUP inputDevice=\"Mic\" muteInput=\"1\"/>");
    juce::StringArray messages;
    sync.applyAudioSetupXml (nullptr, element.get(), messages);
    EXPECT_EQ (sync.pendingInputDeviceName, "Before");
    EXPECT_FALSE (processor.outputMuted.load());
    EXPECT_TRUE (messages.isEmpty());

    const auto empty = sync.createCurrentAudioSetupXml (nullptr);
    EXPECT_EQ (empty->getTagName(), "AUDIO_SETUP");
    EXPECT_EQ (empty->getNumAttributes(), 0);
    EXPECT_EQ (empty->getNumChildElements(), 0);

    // The plug-in build has no holder either.
    EXPECT_EQ (sync.createCurrentAudioSetupXml()->getNumAttributes(), 0);
}
