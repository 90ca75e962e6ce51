// The program's own VST3 build loaded as a host loads it: the version hosts are told, a new
// instance on a track (its audio, its state through a session's save and reopen), and a hostile
// state from a session file.

#include "project/ReadLimits.h"
#include "support/AllocationCounter.h"
#include "support/HostileXml.h"
#include "support/InstrumentTestSupport.h"
#include "support/PlugInStateBlocks.h"
#include "support/ProcessorFixture.h"
#include "support/SyntheticHits.h"
#include "ui/toolkit/AboutOverlay.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <chrono>
#include <cstring>
#include <limits>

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

using zorvi::test::componentBytesOf;
using zorvi::test::hostStateAround;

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
    const auto savedBytes = zorvi::test::componentBytesOf (saved);
    ASSERT_GT (savedBytes.getSize(), 8u);

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (zorvi::test::componentBytesOf (hostStateOf (*second)) == savedBytes) << "saved again unchanged";

    const auto hostile = hostStateAround (zorvi::test::makeStateBlock (zorvi::test::makeDeeplyNestedStateText (30000)));
    second->setStateInformation (hostile.getData(), (int) hostile.getSize());
    EXPECT_TRUE (zorvi::test::componentBytesOf (hostStateOf (*second)) == savedBytes) << "the hostile state changed nothing";

    second->prepareToPlay (rate, blockSize);
    EXPECT_TRUE (passesThroughUnchanged (*second, 2)) << "the instance still runs";
    second->releaseResources();
}

namespace
{
using zorvi::test::bypassPrivateData;
using zorvi::test::deeplyNestedBypassValue;
using zorvi::test::deeplyNestedPrivateData;
using zorvi::test::ownBlockOf;
using zorvi::test::withFrameworkTrailer;

bool hostBypassOf (juce::AudioPluginInstance& instance)
{
    return instance.getBypassParameter() != nullptr && instance.getBypassParameter()->getValue() >= 0.5f;
}

/** Switches the bypass as a host's bypass button does (the host sends the change with its next
    block, which is processed here). */
void switchBypass (juce::AudioPluginInstance& instance, bool bypassed)
{
    ASSERT_NE (instance.getBypassParameter(), nullptr);
    instance.getBypassParameter()->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    instance.processBlock (block, midi);
}

/** The settings element of the plug-in's block inside the host's state. */
std::unique_ptr<juce::XmlElement> settingsOf (juce::AudioPluginInstance& instance)
{
    const auto own = ownBlockOf (componentBytesOf (hostStateOf (instance)));
    return juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
}
} // namespace

// Catches a bypass that hosts no longer see as the plug-in's bypass switch, or that moved to
// another host ID (a session's automation of the bypass would be lost), and parameters hosts
// would newly list.
TEST (PlugInHost, HostsSeeTheSameBypassAsBefore)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getParameters().size(), 1);
    auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (instance->getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (instance->getParameters()[0], bypass);
    EXPECT_EQ (bypass->getParameterID(), juce::String (0x62797073)) << "the 'byps' ID of the framework's own bypass";
    EXPECT_EQ (bypass->getName (32), "Bypass");
    EXPECT_FALSE (hostBypassOf (*instance)) << "a new instance is not bypassed";
}

// Catches a bypassed instance that changes the track: with the framework's own bypass a mono
// track's right side was silent on a stereo output.
TEST (PlugInHost, ABypassedInstancePassesAMonoTrackToBothSides)
{
    for (const bool byHostBlock : { true, false })
    {
        SCOPED_TRACE (byHostBlock ? "the host bypasses the block" : "the host switches the bypass parameter");
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
        instance->prepareToPlay (rate, blockSize);
        if (! byHostBlock)
            switchBypass (*instance, true);

        auto audio = zorvi::testing::makeSilence (2, blockSize * 20);
        zorvi::testing::addSteadyNoise (audio, 0, 0.02f, 5);
        zorvi::testing::addDecayingNoiseHits (audio, 0, rate, { { blockSize * 7, 0.7f, 30.0 } }, 1);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int differing = 0;
        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            block.clear();
            block.copyFrom (0, 0, audio, 0, start, blockSize);
            if (byHostBlock)
                instance->processBlockBypassed (block, midi);
            else
                instance->processBlock (block, midi);
            for (int side = 0; side < 2; ++side)
                for (int i = 0; i < blockSize; ++i)
                    differing += block.getSample (side, i) != audio.getSample (0, start + i) ? 1 : 0;
        }
        EXPECT_TRUE (hostBypassOf (*instance));
        EXPECT_EQ (differing, 0) << "samples of both sides that differ from the track";
        instance->releaseResources();
    }
}

// Catches a bypass lost on a session's save and reopen, or a saved session that changes when it is
// saved again.
TEST (PlugInHost, TheBypassSurvivesReopeningByteForByte)
{
    auto first = createInstance();
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (rate, blockSize);
    switchBypass (*first, true);
    const auto saved = hostStateOf (*first);
    const auto savedBytes = componentBytesOf (saved);
    const auto settings = settingsOf (*first);
    ASSERT_NE (settings, nullptr);
    ASSERT_TRUE (settings->getBoolAttribute ("bypassed")) << "the plug-in's own block carries the bypass";

    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (hostBypassOf (*second));
    EXPECT_TRUE (componentBytesOf (hostStateOf (*second)) == savedBytes);
    first->releaseResources();
}

// Catches a state the host refuses that still changes the bypass (the framework's wrapper read its
// own data behind the state before the plug-in's check refused the rest), either way.
TEST (PlugInHost, ARefusedStateLeavesTheBypassAsItWas)
{
    const auto refused = zorvi::test::makeStateBlock (zorvi::test::makeDeeplyNestedStateText (30000));
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "not bypassed");
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, blockSize);
        switchBypass (*instance, bypassed);
        const auto before = componentBytesOf (hostStateOf (*instance));

        const auto hostile = hostStateAround (withFrameworkTrailer (refused, bypassPrivateData (! bypassed)));
        instance->setStateInformation (hostile.getData(), (int) hostile.getSize());
        EXPECT_EQ (hostBypassOf (*instance), bypassed);
        EXPECT_TRUE (componentBytesOf (hostStateOf (*instance)) == before) << "the state changed nothing";
        instance->releaseResources();
    }
}

// Catches a host ended or stalled by the framework's own data behind a state from a session file
// (its wrapper parsed it recursively before the plug-in's check ran: 45,000 levels ended the host),
// and a state of an earlier version, which carries that data, that no longer loads.
TEST (PlugInHost, TheFrameworksDataBehindAStateIsNeverRead)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock privateData;
    };
    const Case cases[] = { { "an earlier version's state, bypassed", bypassPrivateData (true) },
                           { "a value tree nested 45,000 levels deep", deeplyNestedPrivateData (45000) },
                           { "a Bypass value of arrays nested 400,000 levels deep", deeplyNestedBypassValue (400000) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        const auto state = hostStateAround (withFrameworkTrailer (
            zorvi::test::makeStateBlock ("<ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"3\" rows=\"7\"/>"), c.privateData));

        const auto started = std::chrono::steady_clock::now();
        instance->setStateInformation (state.getData(), (int) state.getSize());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // Not a speed figure (the benchmark has it): only a bound far above any machine's load
        // against a restore that stalls the host (40,000 levels took the framework 50 s).
        EXPECT_LT (took.count(), 30.0);

        const auto settings = settingsOf (*instance);
        ASSERT_NE (settings, nullptr);
        EXPECT_EQ (settings->getIntAttribute ("columns"), 3) << "the state loaded";
        EXPECT_EQ (settings->getIntAttribute ("rows"), 7);
        EXPECT_FALSE (hostBypassOf (*instance)) << "only the plug-in's own block sets the bypass";
    }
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

// Catches a host ended by a session whose plug-in state claims more text than it holds, with the
// length at the end of the state, which the framework's wrapper trusts, forged to match: the
// plug-in copied the claimed text from beyond the state (over a 4 KB state, 2 GB ended the host and
// 1 MB was read from beyond it and accepted). The state is refused; the instance keeps its own state
// and its audio, and takes a good state afterwards.
TEST (PlugInHost, AForgedTextLengthIsRefusedAndTheHostGoesOn)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    const auto saved = hostStateOf (*instance);
    const auto savedBytes = componentBytesOf (saved);
    // The instance's state with another matrix (about 4 KB): accepted, it would show.
    const auto own = ownBlockOf (savedBytes);
    auto settings = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
    ASSERT_NE (settings, nullptr);
    ASSERT_NE (settings->getIntAttribute ("columns"), 11);
    settings->setAttribute ("columns", 11);
    const auto other = zorvi::test::makeStateBlock (settings->toString (juce::XmlElement::TextFormat().singleLine()));
    ASSERT_GT (other.getSize(), 4000u);
    ASSERT_LT (other.getSize(), 8000u);

    for (const juce::uint32 claimedBytes : { 0x7FFFFFF0u, 1u << 20 })
    {
        SCOPED_TRACE (claimedBytes);
        auto forged = other;
        const auto claimedText = juce::ByteOrder::swapIfBigEndian (claimedBytes - 9);
        forged.copyFrom (&claimedText, 4, sizeof (claimedText));
        const auto hostile = hostStateAround (zorvi::test::withForgedFrameworkTrailer (forged, claimedBytes));
        instance->setStateInformation (hostile.getData(), (int) hostile.getSize());
        EXPECT_TRUE (componentBytesOf (hostStateOf (*instance)) == savedBytes) << "the forged state changed nothing";
    }

    const auto honest = hostStateAround (zorvi::test::withFrameworkTrailer (other, {}));
    instance->setStateInformation (honest.getData(), (int) honest.getSize());
    const auto restored = settingsOf (*instance);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getIntAttribute ("columns"), 11) << "the same state with its own lengths is read";
    instance->prepareToPlay (rate, blockSize);
    EXPECT_TRUE (passesThroughUnchanged (*instance, 2)) << "the instance still runs";
    instance->releaseResources();
}

// Catches a session state with a slot name of 64 MB that the plug-in takes (35 s on the host's
// message thread, and every later save of the session carried the 67 MB): the host stays up, the
// instance keeps its state and runs, and the state it gives back stays under 1 MB.
TEST (PlugInHost, AStateWithA64MegabyteNameLeavesTheInstanceAsItWas)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    const auto savedBytes = componentBytesOf (hostStateOf (*instance));
    ASSERT_GT (savedBytes.getSize(), 8u);

    const auto hostile = hostStateAround (zorvi::test::makeStateBlock (
        "<ZORVI_QUENDAL_STATE schemaVersion=\"5\" columns=\"3\"><SLOTS><SLOT index=\"0\" name=\""
        + juce::String::repeatedString ("k", 64000000) + "\"/></SLOTS></ZORVI_QUENDAL_STATE>"));
    instance->setStateInformation (hostile.getData(), (int) hostile.getSize());

    const auto givenBack = hostStateOf (*instance);
    EXPECT_LT (givenBack.getSize(), (size_t) 1000000);
    EXPECT_TRUE (componentBytesOf (givenBack) == savedBytes) << "the state changed nothing";
    instance->prepareToPlay (rate, blockSize);
    EXPECT_TRUE (passesThroughUnchanged (*instance, 2)) << "the instance still runs";
    instance->releaseResources();
}

namespace
{
/** A host's stream over a block that reports its size, as most hosts' streams do: the framework's
    wrapper then copies the state into a buffer of exactly that size. */
class SizedStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    /** `mostPerRead`: the most bytes one read hands over (a host that reads its file in pieces). */
    explicit SizedStream (const juce::MemoryBlock& block, juce::int64 mostPerRead = std::numeric_limits<juce::int64>::max())
        : bytes (block), piece (mostPerRead)
    {
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        *object = nullptr;
        if (iidEqual (iid, Steinberg::IBStream::iid) || iidEqual (iid, Steinberg::FUnknown::iid))
            *object = static_cast<Steinberg::IBStream*> (this);
        else if (iidEqual (iid, Steinberg::ISizeableStream::iid))
            *object = static_cast<Steinberg::ISizeableStream*> (this);
        else
            return Steinberg::kNoInterface;
        addRef();
        return Steinberg::kResultOk;
    }
    // Lives on the test's stack, however many references the plug-in takes.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto count = (Steinberg::int32) juce::jlimit ((juce::int64) 0, juce::jmin ((juce::int64) numBytes, piece), size() - position);
        std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, (size_t) count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 offset, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? size() : 0;
        position = juce::jlimit ((juce::int64) 0, size(), base + offset);
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* result) override
    {
        *result = position;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& result) override
    {
        result = size();
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kResultFalse; }

private:
    juce::int64 size() const { return (juce::int64) bytes.getSize(); }

    const juce::MemoryBlock& bytes;
    const juce::int64 piece;
    juce::int64 position = 0;
};

/** The instance's VST3 component, as a host holds it. */
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct ComponentOf final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr()); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

/** A component state of the plug-in's block (the text's terminating zero byte taken away, its
    length claiming `handedBytes` - 9 bytes of text) and a trailer of the framework's wrapper that
    holds no zero byte: eight bytes in place of the zeros before the private section, and its size
    forged so that the wrapper, cutting unchecked, hands the plug-in `handedBytes` bytes. */
juce::MemoryBlock withoutItsZeroByte (const juce::MemoryBlock& ownBlock, juce::uint64 handedBytes)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) (handedBytes - 9));
    out.write (static_cast<const char*> (ownBlock.getData()) + 8, ownBlock.getSize() - 9);
    const auto ownBytes = (juce::uint64) out.getDataSize();
    out.writeRepeatedByte ('j', 8);
    out.writeInt64 ((juce::int64) (ownBytes - handedBytes));
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}
} // namespace

// Catches a session state forged without the zero byte that ends its text, with the size in the
// wrapper's trailer forged to claim more than the state holds, read past its end in a host whose
// stream reports its size (the framework's wrapper then copies the state into a buffer of exactly
// that size, and handed the plug-in more than it held: a host whose buffer ended at an unmapped
// page ended, 42 of 42, from a claim one byte beyond). The wrapper's copy is placed against an
// unmapped page here: the state is refused without a read past its end, and the instance keeps
// its own state and takes an honest one through the same stream.
TEST (PlugInHost, AStateWithoutItsZeroByteIsReadNoFurtherThanTheHostsStream)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);
    const auto savedBytes = componentBytesOf (hostStateOf (*instance));

    // The instance's state with another matrix, its text padded so that the forged state fills
    // whole 16-byte steps (the alignment of any allocation).
    auto settings = settingsOf (*instance);
    ASSERT_NE (settings, nullptr);
    settings->setAttribute ("columns", 11);
    auto text = settings->toString (juce::XmlElement::TextFormat().singleLine());
    while ((zorvi::test::makeStateBlock (text).getSize() - 1 + 31) % 16 != 0)
        text << " ";
    const auto own = zorvi::test::makeStateBlock (text);

    const auto stateBytes = (juce::uint64) own.getSize() - 1 + 31;
    for (const auto handedBytes : { stateBytes + 1, stateBytes + 4096, (juce::uint64) zorvi::project::maxPlugInStateBytes })
    {
        SCOPED_TRACE (handedBytes);
        const auto forged = withoutItsZeroByte (own, handedBytes);
        ASSERT_EQ (forged.getSize(), stateBytes);
        for (size_t i = 8; i < forged.getSize(); ++i)
            ASSERT_NE (forged[i], 0) << "a zero byte at " << i << " would end the read inside the state";

        SizedStream stream (forged);
        {
            zorvi::test::ScopedGuardedAllocation guard (forged.getSize());
            component->setState (&stream);
            if (zorvi::test::ScopedGuardedAllocation::isAvailable())
            {
                EXPECT_TRUE (guard.wasPlaced()) << "the wrapper's copy of the state ended at an unmapped page";
            }
        }
        EXPECT_TRUE (componentBytesOf (hostStateOf (*instance)) == savedBytes) << "the forged state changed nothing";
    }

    const auto honest = withFrameworkTrailer (own, {});
    SizedStream stream (honest);
    component->setState (&stream);
    const auto restored = settingsOf (*instance);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getIntAttribute ("columns"), 11) << "the same state with its zero byte and its own trailer is read";
    instance->prepareToPlay (rate, blockSize);
    EXPECT_TRUE (passesThroughUnchanged (*instance, 2)) << "the instance still runs";
    instance->releaseResources();
}

// Catches a host whose stream reports its size but hands the state over a piece at a time (at most
// 1,000 or 4,096 bytes a read, as a host reading its session file in pieces does): the framework's
// wrapper wrote every piece over the start of its block and handed the rest on unset, so a valid
// state was refused while the call reported success. Each piece now follows the last, and the state
// is restored whatever the pieces' size; the whole stream in one read still is.
TEST (PlugInHost, AStateHandedOverInPiecesIsRestoredWhole)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);

    auto settings = settingsOf (*instance);
    ASSERT_NE (settings, nullptr);
    // An attribute no reader takes makes the state take several reads of each size.
    settings->setAttribute ("unread", juce::String::repeatedString ("x", 9000));
    int columns = settings->getIntAttribute ("columns");
    for (const juce::int64 piece : { (juce::int64) 1000, (juce::int64) 4096, (juce::int64) 1, std::numeric_limits<juce::int64>::max() })
    {
        SCOPED_TRACE (piece);
        columns = columns == 11 ? 7 : 11;
        settings->setAttribute ("columns", columns);
        const auto state = withFrameworkTrailer (zorvi::test::makeStateBlock (settings->toString (juce::XmlElement::TextFormat().singleLine())), {});
        ASSERT_GT ((juce::int64) state.getSize(), juce::jmin (piece, (juce::int64) 4096)) << "the state takes more than one read";

        SizedStream stream (state, piece);
        EXPECT_EQ (component->setState (&stream), Steinberg::kResultTrue);
        const auto restored = settingsOf (*instance);
        ASSERT_NE (restored, nullptr);
        EXPECT_EQ (restored->getIntAttribute ("columns"), columns) << "the state read in pieces is the state handed over";
    }
}
