// The program's own VST3 build loaded as a host loads it: the version hosts are told, a new
// instance on a track (its audio, its state through a session's save and reopen), and a hostile
// state from a session file.

#include "support/HostileXml.h"
#include "support/InstrumentTestSupport.h"
#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"
#include "ui/toolkit/AboutOverlay.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

juce::PluginDescription describePlugIn()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, zorvi::test::getPlugInBundle().getFullPathName());
    return found.size() == 1 ? *found[0] : juce::PluginDescription();
}

std::unique_ptr<juce::AudioPluginInstance> createInstance()
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (describePlugIn(), rate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::MemoryBlock hostStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

/** The plug-in's own bytes inside the host's state block (the host keeps them as base64 text). */
juce::MemoryBlock componentBytesOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* component = head->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());
    return bytes;
}

/** A host state block that hands the plug-in the given bytes, as a session file would. */
juce::MemoryBlock hostStateAround (const juce::MemoryBlock& componentBytes)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (componentBytes.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (head, block);
    return block;
}

/** Plays the audio through the instance in host blocks; true when every output sample equals the
    input sample of its channel. */
bool passesThroughUnchanged (juce::AudioPluginInstance& instance, int channels)
{
    auto audio = zorvi::testing::makeSilence (channels, blockSize * 20);
    for (int c = 0; c < channels; ++c)
    {
        zorvi::testing::addSteadyNoise (audio, c, 0.02f, (juce::uint32) (c + 5));
        zorvi::testing::addDecayingNoiseHits (audio, c, rate, { { blockSize * 7 + c, 0.7f, 30.0 } }, (juce::uint32) (c + 1));
    }
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, audio, c, start, blockSize);
        instance.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (block.getSample (c, i) != audio.getSample (c, start + i))
                    return false;
    }
    return true;
}
} // namespace

// Catches hosts told another version than the one the About panel and the application show.
TEST (PlugInHost, HostsAreToldTheAboutPanelsVersion)
{
    const auto description = describePlugIn();
    ASSERT_EQ (description.name, "Zorvi Quendal") << zorvi::test::getPlugInBundle().getFullPathName();
    EXPECT_EQ (description.version, juce::String (zorvi::ui::aboutVersionText));
    EXPECT_EQ (description.version, "0.3.5");
}

// Catches a plug-in that silences or changes the track it is inserted on, in mono or stereo.
TEST (PlugInHost, ANewInstancePassesTheTracksAudioThrough)
{
    for (const auto& layout : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        SCOPED_TRACE (layout.getDescription());
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->setBusesLayout ({ { layout }, { layout } }));
        instance->prepareToPlay (rate, blockSize);
        EXPECT_TRUE (passesThroughUnchanged (*instance, layout.size()));
        instance->releaseResources();
    }
}

// Catches a session that changes on its first save and reopen, and a hostile state in a session
// file that crashes the host (the framework's parser would recurse once per nesting level) or
// changes the instance.
TEST (PlugInHost, AStateSurvivesReopeningAndAHostileOneIsRefused)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    const auto saved = hostStateOf (*first);
    const auto savedBytes = componentBytesOf (saved);
    ASSERT_GT (savedBytes.getSize(), 8u);

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (componentBytesOf (hostStateOf (*second)) == savedBytes) << "saved again unchanged";

    const auto hostile = hostStateAround (zorvi::test::makeStateBlock (zorvi::test::makeDeeplyNestedStateText (30000)));
    second->setStateInformation (hostile.getData(), (int) hostile.getSize());
    EXPECT_TRUE (componentBytesOf (hostStateOf (*second)) == savedBytes) << "the hostile state changed nothing";

    second->prepareToPlay (rate, blockSize);
    EXPECT_TRUE (passesThroughUnchanged (*second, 2)) << "the instance still runs";
    second->releaseResources();
}

// Catches a session state that ends the host because the plug-in's check read its tags differently
// from its parser: a stray quote (double or single) in a tag before 100,000 nested tags, inside the
// plug-in's own state. The instance keeps its state and its audio.
TEST (PlugInHost, AStrayQuoteStateLeavesTheHostRunning)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    const auto savedBytes = componentBytesOf (hostStateOf (*instance));
    ASSERT_GT (savedBytes.getSize(), 8u);
    const auto stateText = juce::String::fromUTF8 (static_cast<const char*> (savedBytes.getData()) + 8,
                                                   (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (savedBytes.getData()) + 4));

    for (const auto& family : zorvi::test::hostileXmlFamilies())
    {
        if (! juce::String (family.name).startsWith ("a stray"))
            continue;
        const auto hostile = hostStateAround (zorvi::test::makeStateBlock (zorvi::test::withHostileMarkup (stateText, family)));
        instance->setStateInformation (hostile.getData(), (int) hostile.getSize());
        EXPECT_TRUE (componentBytesOf (hostStateOf (*instance)) == savedBytes) << family.name;
    }

    instance->prepareToPlay (rate, blockSize);
    EXPECT_TRUE (passesThroughUnchanged (*instance, 2)) << "the instance still runs";
    instance->releaseResources();
}
