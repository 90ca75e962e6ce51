// Restoring the hosted instrument an opened project names, with the project's test instrument: which
// known instrument is taken, what is applied after the load, and every outcome text.

#include "support/InstrumentTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

using Processor = ZorviQuendalAudioProcessor;
using namespace zorvi::test;

namespace
{
// Bundles of the test instrument, described once and made the host's known instruments.
class ProjectInstrument : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        makeKnown ({ "drum", "silent", "throwstate", "noout" });
        makeDrumStates (describeTestInstrument (installTestInstrument ("drum")));
    }

    static void TearDownTestSuite() { zorvi::saveKnownPluginList (zorvi::KnownPlugins()); }

    // The host's cache of known plug-ins: the named bundles of the test instrument.
    static void makeKnown (std::initializer_list<const char*> names)
    {
        juce::KnownPluginList known;
        for (const auto* name : names)
        {
            auto description = describeTestInstrument (installTestInstrument (name));
            ASSERT_TRUE (description.isInstrument) << name;
            known.addType (description);
        }
        zorvi::saveKnownPluginList (known);
    }

    void SetUp() override
    {
        processor = makeStandaloneProcessor();
        processor->virtualInstrumentHost.loadPluginCache();
        ASSERT_EQ (processor->virtualInstrumentHost.getAvailableInstruments().size(), 4u);
    }

    juce::PluginDescription known (const juce::String& bundle) const
    {
        for (const auto& description : processor->virtualInstrumentHost.getAvailableInstruments())
            if (description.fileOrIdentifier.contains (bundle + ".vst3"))
                return description;
        ADD_FAILURE() << bundle;
        return {};
    }

    // The states of a drum instance in the host's own form: as loaded, and after one state was
    // applied to it (the test instrument counts the states it was given).
    static void makeDrumStates (const juce::PluginDescription& drum)
    {
        zorvi::VirtualInstrumentHost host;
        host.prepareAllSlots (48000.0, 512);
        ASSERT_TRUE (loadInstrument (host, drum).first);
        juce::String error;
        ASSERT_TRUE (host.getInstrumentState (0, freshState, error)) << error;
        ASSERT_TRUE (host.setInstrumentState (0, freshState, error)) << error;
        ASSERT_TRUE (host.getInstrumentState (0, savedState, error)) << error;
        ASSERT_NE (freshState, savedState);
    }

    // An INSTRUMENT element as the save writes it for `description`, with the saved drum state.
    static juce::XmlElement element (const juce::PluginDescription& description, const juce::String& identifier)
    {
        juce::XmlElement instrument ("INSTRUMENT");
        instrument.setAttribute ("identifier", identifier);
        instrument.setAttribute ("name", description.name);
        instrument.setAttribute ("state", savedState.toBase64Encoding());
        instrument.addChildElement (description.createXml().release());
        return instrument;
    }

    juce::MemoryBlock currentState() const
    {
        juce::MemoryBlock state;
        juce::String error;
        processor->virtualInstrumentHost.getInstrumentState (0, state, error);
        return state;
    }

    static inline juce::MemoryBlock freshState, savedState;

    void routeEverySlotInFile()
    {
        for (int s = 0; s < Processor::numCaptureSlots; ++s)
            processor->virtualInstrumentOutputBus[(size_t) s] = s % 2;
    }

    // Runs the restore and waits for its one outcome.
    juce::String restore (const juce::XmlElement& instrument)
    {
        int calls = 0;
        juce::String outcome;
        processor->restoreProjectInstrumentState (instrument, [&] (juce::String text) {
            ++calls;
            outcome = text;
        });
        pumpMessagesUntil ([&] { return calls > 0; }, 20000);
        pumpMessages (20);
        EXPECT_EQ (calls, 1);
        return outcome;
    }

    juce::String loadedBundle() const
    {
        return processor->virtualInstrumentHost.getInstrumentDescription (0).fileOrIdentifier;
    }

    std::unique_ptr<Processor> processor;
};
} // namespace

// Catches a restore that loads a different instrument, does not hand it its state, or leaves the
// saved routes unresolved.
TEST_F (ProjectInstrument, LoadsTheSavedInstrumentWithItsStateAndRoutes)
{
    const auto drum = known ("drum");
    routeEverySlotInFile();
    EXPECT_EQ (restore (element (drum, drum.createIdentifierString())), "");
    EXPECT_TRUE (loadedBundle().contains ("drum.vst3"));
    const auto state = currentState();
    EXPECT_NE (state, freshState) << "the saved state was not applied";
    EXPECT_NE (state, savedState) << "the instance counts one more state than the one saved";
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        EXPECT_EQ (processor->virtualInstrumentOutputBus[(size_t) s].load(), s % 2) << s;
        EXPECT_GT (processor->virtualInstrumentOutputChannels[(size_t) s].load(), 0) << s;
    }
}

// Catches a match rule that needs the exact identifier: the same plug-in found under another
// file still matches by its id, maker and format.
TEST_F (ProjectInstrument, MatchesByIdMakerAndFormatWhenTheIdentifierDiffers)
{
    // Two loadable bundles of the one plug-in, so that both match by id.
    makeKnown ({ "drum", "silent" });
    processor->virtualInstrumentHost.loadPluginCache();
    makeKnown ({ "drum", "silent", "throwstate", "noout" });
    ASSERT_EQ (processor->virtualInstrumentHost.getAvailableInstruments().size(), 2u);

    auto saved = known ("drum");
    saved.fileOrIdentifier = "/elsewhere/drum.vst3";
    EXPECT_EQ (restore (element (saved, saved.createIdentifierString())), "");
    EXPECT_TRUE (processor->virtualInstrumentHost.isInstrumentLoaded (0));
    // Every bundle shares the id: the first known instrument in the host's order is the one.
    EXPECT_EQ (loadedBundle(), processor->virtualInstrumentHost.getAvailableInstruments().front().fileOrIdentifier);
}

// Catches a restore that drops the current instrument's routes or keeps it loaded when the
// project's instrument is not installed, or builds the message without the saved name or with one
// of any length.
TEST_F (ProjectInstrument, AnUnknownInstrumentUnloadsAndKeepsTheRoutes)
{
    loadTestInstrument (*processor, "drum");
    routeEverySlotInFile();
    juce::PluginDescription stranger;
    stranger.name = "Gone Synth";
    stranger.pluginFormatName = "VST3";
    stranger.fileOrIdentifier = "/no/such/Gone.vst3";
    stranger.isInstrument = true;

    EXPECT_EQ (restore (element (stranger, "VST3-Gone Synth-1-2")),
               "Instrument unavailable: Gone Synth. Recorded audio is available; instrument state is retained in the project.");
    EXPECT_FALSE (processor->virtualInstrumentHost.isInstrumentLoaded (0)) << "a plug-in file the host does not know is never loaded";
    EXPECT_EQ (processor->virtualInstrumentOutputBus[1].load(), 1);

    auto nameless = element (stranger, "VST3-Gone Synth-1-2");
    nameless.removeAttribute ("name");
    EXPECT_EQ (restore (nameless), "Instrument unavailable: . Recorded audio is available; instrument state is retained in the project.");

    const auto longName = juce::String::repeatedString ("Gone Synth ", 1000);
    auto named = element (stranger, "VST3-Gone Synth-1-2");
    named.setAttribute ("name", longName);
    EXPECT_EQ (restore (named), "Instrument unavailable: " + longName.substring (0, 128)
                                    + ". Recorded audio is available; instrument state is retained in the project.")
        << "a name is shown at a file name's length at most";
}

// Catches an element without an instrument that leaves the hosted one loaded or its routes set.
TEST_F (ProjectInstrument, NoIdentifierUnloadsAndClearsTheRoutes)
{
    loadTestInstrument (*processor, "drum");
    processor->setVirtualInstrumentOutputRoute (3, 0);
    ASSERT_EQ (processor->virtualInstrumentOutputBus[3].load(), 0);
    EXPECT_EQ (restore (juce::XmlElement ("INSTRUMENT")), "");
    EXPECT_FALSE (processor->virtualInstrumentHost.isInstrumentLoaded (0));
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
        EXPECT_EQ (processor->virtualInstrumentOutputBus[(size_t) s].load(), -1);
}

// Catches routes skipped when the instrument refuses its state, a refusal that is not reported,
// and one reported as a key detection's when the project's state was refused.
TEST_F (ProjectInstrument, ARefusedStateStillGetsTheRoutes)
{
    const auto refusing = known ("throwstate");
    routeEverySlotInFile();
    EXPECT_EQ (restore (element (refusing, refusing.createIdentifierString())), "The instrument state could not be restored from the project");
    EXPECT_TRUE (loadedBundle().contains ("throwstate.vst3"));
    EXPECT_EQ (processor->virtualInstrumentOutputBus[0].load(), 0);
}

// Catches a restore that allocates the size a hostile state declares (2^63 bytes ended the program
// with std::bad_alloc) instead of taking it as an unreadable state, which is applied empty.
TEST_F (ProjectInstrument, AHostileStateSizeIsNeverAllocated)
{
    const auto drum = known ("drum");
    for (const auto* state : { "2305843009213693952.AAAA", "9223372036854775808.AAAA", "9223372036854816768.AAAA",
                               "18446744073709551615.AAAA", "12345678901234567890.AAAA" })
    {
        auto instrument = element (drum, drum.createIdentifierString());
        instrument.setAttribute ("state", state);
        EXPECT_NO_THROW (restore (instrument)) << state;
        EXPECT_TRUE (loadedBundle().contains ("drum.vst3")) << state;
    }
}

// Catches a failed load that applies routes or state anyway, or hides the host's message.
TEST_F (ProjectInstrument, AFailedLoadAppliesNothing)
{
    loadTestInstrument (*processor, "drum");
    processor->setVirtualInstrumentOutputRoute (0, 1);
    routeEverySlotInFile();
    const auto outputless = known ("noout");
    EXPECT_EQ (restore (element (outputless, outputless.createIdentifierString())), "The selected instrument has no usable audio output");
    EXPECT_TRUE (loadedBundle().contains ("drum.vst3")) << "a failed load keeps the instrument already loaded";
    EXPECT_EQ (processor->virtualInstrumentOutputBus[2].load(), 0) << "routes are not resolved for a failed load";
    EXPECT_EQ (processor->virtualInstrumentOutputChannels[2].load(), 0);
}

// Catches a restore that loads the instrument without the state the project stores on its own (a
// later save would keep the instrument's default state in its place), or that says nothing when it
// cannot read it.
TEST_F (ProjectInstrument, AStateStoredOnItsOwnIsAppliedOrItsAbsenceSaid)
{
    namespace zp = zorvi::project;
    const auto drum = known ("drum");
    auto instrument = element (drum, drum.createIdentifierString());
    instrument.removeAttribute ("state");
    instrument.setAttribute ("stateMember", zp::instrumentStateMemberName);

    loadTestInstrument (*processor, "drum");
    routeEverySlotInFile();
    EXPECT_EQ (restore (instrument), "Instrument not restored: " + drum.name
                                         + ". Its state cannot be read. Recorded audio is available; instrument state is retained in the project.");
    EXPECT_FALSE (processor->virtualInstrumentHost.isInstrumentLoaded (0));
    EXPECT_EQ (processor->virtualInstrumentOutputBus[1].load(), 1) << "the project's routes stay for a later restore";

    ScopedTemporaryFolder folder;
    const auto file = folder.get().getChildFile ("instrument.state");
    ASSERT_TRUE (file.replaceWithData (savedState.getData(), savedState.getSize()));
    processor->projectInstrumentState.set (std::make_shared<const zp::StoredInstrumentState> (zp::StoredInstrumentState { nullptr, file }));
    EXPECT_EQ (restore (instrument), "");
    EXPECT_TRUE (loadedBundle().contains ("drum.vst3"));
    EXPECT_NE (currentState(), freshState) << "the stored state was not applied";
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
        EXPECT_EQ (processor->virtualInstrumentOutputBus[(size_t) s].load(), s % 2) << s;
}
