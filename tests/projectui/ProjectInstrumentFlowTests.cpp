// The hosted instrument in the project commands, with the project's test instrument: the state a
// save collects (and the refusal when it cannot), the restore after an open that keeps the editor
// busy until it reports, and a project whose instrument is missing keeping its element.

#include "ProjectUiTestSupport.h"
#include "ui/UiTestSupport.h"
#include "instrument/VirtualInstrumentHost.h"
#include "project/CheckedXml.h"
#include "project/ProjectInstrumentState.h"
#include "support/InstrumentTestSupport.h"
#include "ui/project/ProjectRules.h"
#include "support/PlugInStateBlocks.h"
#include "support/ProcessorFixture.h"
#include "ui/toolkit/UiPreferences.h"

#include <atomic>
#include <cstring>
#include <optional>

using namespace zorvi::projectui;

namespace
{
class ProjectInstrumentFlow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::KnownPluginList known;
        for (const auto* name : { "drum", "throwstate", "bigstate" })
        {
            auto description = zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument (name));
            ASSERT_TRUE (description.isInstrument) << name;
            known.addType (description);
        }
        zorvi::saveKnownPluginList (known);
    }

    static void TearDownTestSuite() { zorvi::saveKnownPluginList (zorvi::KnownPlugins()); }

    // A window whose host knows the test instruments.
    std::unique_ptr<MainWindowHarness> makeWindow()
    {
        auto window = std::make_unique<MainWindowHarness>();
        window->processor().virtualInstrumentHost.loadPluginCache();
        window->processor().setCaptureSlotInput (0, -1, false);
        window->processor().savedProjectFingerprint = window->editor().projectFingerprint();
        return window;
    }

    zorvi::test::ScopedTemporaryFolder folder;
};

// Ticks the job of an open to its completion (which may start the instrument restore).
void finishOpenJob (MainWindowHarness& window)
{
    auto& e = window.editor();
    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&e] { return e.processingResultReady; }, 60000.0));
    // The tick that ends the job runs its completion; the instrument's load reports later, on a
    // message not delivered here.
    for (int i = 0; i < 3000 && e.processingResultReady; ++i)
        window.tick();
}

// Opens the project through the command, its job and the instrument restore after it.
void openAndRestore (MainWindowHarness& window, const juce::File& project, double timeoutMs = 60000.0)
{
    auto& e = window.editor();
    e.openProject (project);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    finishOpenJob (window);
    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&e] { return ! e.processingActive; }, timeoutMs));
}

juce::String phaseOf (Editor& e)
{
    const std::lock_guard<std::mutex> lock (e.processingJob->textLock);
    return e.processingJob->phaseText;
}

// The recorded audio of a processor, as one number.
juce::uint64 audioChecksum (Processor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    juce::uint64 sum = processor.samples.size();
    for (const auto& sample : processor.samples)
        for (int c = 0; c < sample.audio.getNumChannels(); ++c)
            for (int i = 0; i < sample.audio.getNumSamples(); ++i)
            {
                juce::uint32 bits;
                const float value = sample.audio.getSample (c, i);
                std::memcpy (&bits, &value, sizeof (bits));
                sum = sum * 1099511628211ull + bits;
            }
    return sum;
}
} // namespace

// Catches a project whose instrument keeps a large state (a sampler's 60 MiB, handed over by the
// host) that saves as "PROJECT SAVED" but never opens again, with all its recorded audio; and a
// state that does not come back whole.
TEST_F (ProjectInstrumentFlow, ASixtyMebibyteStateSavesAndOpensAgain)
{
    // Making and wrapping a 60 MiB state takes seconds on a loaded machine: the round trip is what
    // is checked here, not the watch that tells an instrument that takes too long.
    const zorvi::test::ScopedInstrumentCallLimit roomForTheBigState (120000);
    const auto project = folder.get().getChildFile ("Sampler.zorvi");
    juce::MemoryBlock saved;
    juce::uint64 audio = 0;
    {
        auto window = makeWindow();
        ProjectSeams seams (window->editor());
        zorvi::test::loadTestInstrument (window->processor(), "bigstate");
        window->fill (2, 2, 4, false);
        audio = audioChecksum (window->processor());
        juce::String error;
        ASSERT_TRUE (window->processor().virtualInstrumentHost.getInstrumentState (0, saved, error)) << error;
        ASSERT_GT (zorvi::test::componentBytesOf (saved).getSize(), (size_t) 60 * 1024 * 1024);

        window->editor().saveProject (true, nullptr);
        seams.choose (project);
        ASSERT_TRUE (finishJob (*window)) << window->editor().statusText;
        EXPECT_EQ (window->editor().statusText, "PROJECT SAVED");
        EXPECT_TRUE (seams.alerts.isEmpty()) << seams.alerts.joinIntoString ("\n");
    }

    auto window = makeWindow();
    auto& e = window->editor();
    ProjectSeams seams (e);
    openAndRestore (*window, project, 120000.0);
    EXPECT_EQ (e.statusText, "PROJECT OPENED");
    EXPECT_TRUE (seams.alerts.isEmpty()) << seams.alerts.joinIntoString ("\n");
    EXPECT_EQ (window->processor().filledCellCount.load(), 4);
    EXPECT_EQ (audioChecksum (window->processor()), audio) << "the recorded audio did not come back";

    // The instance took the saved state whole: the same bytes after its count, which it raised by
    // one when it was given the state.
    ASSERT_TRUE (window->processor().virtualInstrumentHost.isInstrumentLoaded (0));
    juce::MemoryBlock restored;
    juce::String error;
    ASSERT_TRUE (window->processor().virtualInstrumentHost.getInstrumentState (0, restored, error)) << error;
    const auto before = zorvi::test::componentBytesOf (saved), after = zorvi::test::componentBytesOf (restored);
    ASSERT_EQ (after.getSize(), before.getSize());
    juce::int32 countBefore = 0, countAfter = 0;
    std::memcpy (&countBefore, static_cast<const char*> (before.getData()) + 4, sizeof (countBefore));
    std::memcpy (&countAfter, static_cast<const char*> (after.getData()) + 4, sizeof (countAfter));
    EXPECT_EQ (countAfter, countBefore + 1);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (before.getData()) + 8, static_cast<const char*> (after.getData()) + 8, before.getSize() - 8), 0);
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
}

// The INSTRUMENT element a saved project holds.
std::unique_ptr<juce::XmlElement> savedInstrumentElement (const juce::File& project)
{
    auto reopened = zorvi::test::makePreparedProcessor();
    juce::String error;
    EXPECT_TRUE (reopened->openProjectFile (project, error, {})) << error;
    const auto held = juce::parseXML (reopened->projectEditorStateXml.get());
    if (held == nullptr || held->getChildByName ("INSTRUMENT") == nullptr)
        return nullptr;
    return std::make_unique<juce::XmlElement> (*held->getChildByName ("INSTRUMENT"));
}

// Catches a save that fails whole because the loaded instrument gives no state (every unsaved change
// was lost: "SAVE FAILED ... gave no state to save", and a quit by a signal kept nothing), and one
// that waits for the instrument on the window's thread: an instrument that throws in its getState
// and never gave one, and an instrument restored from a project saved elsewhere (its stored
// identifier differs, the bundle's path being part of it) whose getState then hangs, the project
// holding its state or none. The save stores the last state there is (the project's, for the same
// plug-in), else the project names the instrument without a state, and says which; while the
// getState hangs the window goes on answering, and the save ends within the call limit (short
// here).
TEST_F (ProjectInstrumentFlow, AnInstrumentThatGivesNoStateNeverFailsTheSave)
{
    const auto hangingBundle = zorvi::test::installRawHangingInstrument();
    const auto hanging = zorvi::test::describeTestInstrument (hangingBundle);
    {
        juce::KnownPluginList known;
        for (const auto* name : { "drum", "throwstate", "bigstate" })
            known.addType (zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument (name)));
        known.addType (hanging);
        zorvi::saveKnownPluginList (known);
    }
    zorvi::test::HangingInstrumentControl control (hangingBundle);
    ASSERT_TRUE (control.isValid()) << "the raw hanging instrument's library was not found";
    const zorvi::test::ScopedInstrumentCallLimit shortLimit (1500);

    // A state of the hanging instrument, as a project stores it.
    juce::MemoryBlock hangingState;
    {
        auto window = makeWindow();
        ASSERT_TRUE (zorvi::test::loadInstrument (window->processor(), hanging).first);
        juce::String error;
        ASSERT_TRUE (window->processor().virtualInstrumentHost.getInstrumentState (0, hangingState, error)) << error;
    }

    struct Case
    {
        const char* what;
        bool throwsInGetState, projectHoldsState;
        juce::String status, alert;
    };
    const juce::String none = "PROJECT SAVED WITHOUT INSTRUMENT STATE", last = "PROJECT SAVED WITH THE INSTRUMENT'S LAST STATE";
    const Case cases[] = {
        { "an instrument that throws in its getState", true, false, none,
          "PROJECT SAVED/The instrument gave no state and had given no state the program could keep: the project was saved without the "
          "instrument's state." },
        { "a hanging getState, restored from a project saved elsewhere", false, true, last,
          "PROJECT SAVED/" + zorvi::ui::savedWithLastInstrumentStateText (std::nullopt) },
        { "a hanging getState, restored from a project saved elsewhere without a state", false, false, none,
          "PROJECT SAVED/The instrument stopped answering and had given no state the program could keep: the project was saved without "
          "the instrument's state." },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto project = folder.get().getChildFile ("No state " + juce::String (n++) + ".zorvi");
        auto window = makeWindow();
        auto& e = window->editor();
        ProjectSeams seams (e);
        juce::String identifier;
        if (c.throwsInGetState)
        {
            zorvi::test::loadTestInstrument (window->processor(), "throwstate");
            identifier = window->processor().virtualInstrumentHost.getInstrumentDescription (0).createIdentifierString();
            e.saveProject (true, nullptr);
            seams.choose (project);
        }
        else
        {
            // The project as saved on another machine: the same plug-in under another bundle path.
            auto elsewhere = hanging;
            elsewhere.fileOrIdentifier = "/elsewhere/.vst3/ZqRawHang.vst3";
            juce::XmlElement state ("EDITOR");
            auto* element = state.createNewChildElement ("INSTRUMENT");
            element->setAttribute ("identifier", elsewhere.createIdentifierString());
            element->setAttribute ("name", elsewhere.name);
            element->addChildElement (elsewhere.createXml().release());
            if (c.projectHoldsState)
                element->setAttribute ("state", hangingState.toBase64Encoding());
            writeProject (project, 2, 2, 2, &state, [] (Processor& p) { p.setCaptureSlotInput (0, -1, false); });
            openAndRestore (*window, project);
            ASSERT_EQ (e.statusText, "PROJECT OPENED");
            ASSERT_TRUE (window->processor().virtualInstrumentHost.isInstrumentLoaded (0));
            identifier = window->processor().virtualInstrumentHost.getInstrumentDescription (0).createIdentifierString();
            ASSERT_NE (identifier, elsewhere.createIdentifierString());

            // Unsaved work, then Ctrl+S while the instrument's getState hangs: the window answers.
            window->processor().setMatrixDimensions (3, 3);
            control.holdNextGetState();
            e.saveProject (false, nullptr);
            MainWindowHarness::deliverPostedMessages();
            ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&control] { return control.isHeld(); }, 20000.0));
            std::atomic<bool> answered { false };
            juce::MessageManager::callAsync ([&answered] { answered = true; });
            EXPECT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&answered] { return answered.load(); }, 500.0));
            EXPECT_TRUE (control.isHeld()) << "the window answered only once the getState returned";
        }
        ASSERT_TRUE (finishJob (*window)) << e.statusText;
        EXPECT_EQ (e.statusText, c.status);
        // The save says which state it stored; a getState that hangs is also told as an
        // instrument that stopped answering.
        juce::StringArray expected (c.alert);
        if (! c.throwsInGetState)
            expected.insert (0, "INSTRUMENT STOPPED ANSWERING/" + zorvi::ui::instrumentStoppedAnsweringText (hanging.name));
        EXPECT_EQ (seams.alerts.joinIntoString ("\n"), expected.joinIntoString ("\n"));
        EXPECT_FALSE (e.hasUnsavedProjectChanges());
        control.release();

        const auto saved = savedInstrumentElement (project);
        ASSERT_NE (saved, nullptr) << "the project names no instrument";
        EXPECT_EQ (saved->getStringAttribute ("identifier"), identifier);
        if (c.projectHoldsState)
        {
            EXPECT_EQ (saved->getStringAttribute ("state"), hangingState.toBase64Encoding()) << "the project's state was not kept";
        }
        else
        {
            EXPECT_FALSE (saved->hasAttribute ("state") || saved->hasAttribute ("stateMember")) << saved->toString();
        }
        ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil (
            [&window] { return window->processor().virtualInstrumentHost.getSlot (0).stateAsks.load() == 0; }, 20000.0));
    }
    zorvi::saveKnownPluginList (zorvi::KnownPlugins());
    SetUpTestSuite();
}

// Catches an open whose instrument restore lets project actions run before it has reported, a
// baseline taken before the restored instrument's state (the project would show unsaved at once),
// and a saved project without the instrument's identity and state.
TEST_F (ProjectInstrumentFlow, TheRestoreKeepsTheEditorBusyUntilItReports)
{
    const auto project = folder.get().getChildFile ("Drum.zorvi");
    {
        auto window = makeWindow();
        ProjectSeams seams (window->editor());
        zorvi::test::loadTestInstrument (window->processor(), "drum");
        window->fill (2, 2, 4, false);
        window->editor().saveProject (true, nullptr);
        seams.choose (project);
        ASSERT_TRUE (finishJob (*window)) << window->editor().statusText;
        const auto held = juce::parseXML (window->processor().projectEditorStateXml.get());
        ASSERT_NE (held, nullptr);
        const auto* instrument = held->getChildByName ("INSTRUMENT");
        ASSERT_NE (instrument, nullptr);
        const auto loaded = window->processor().virtualInstrumentHost.getInstrumentDescription (0);
        EXPECT_EQ (instrument->getStringAttribute ("identifier"), loaded.createIdentifierString());
        EXPECT_EQ (instrument->getStringAttribute ("name"), loaded.name);
        EXPECT_TRUE (instrument->getStringAttribute ("state").isNotEmpty());
        EXPECT_NE (instrument->getChildByName ("PLUGIN"), nullptr);
    }

    auto window = makeWindow();
    auto& e = window->editor();
    ProjectSeams seams (e);
    e.openProject (project);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    finishOpenJob (*window);
    ASSERT_TRUE (e.processingActive) << e.statusText;
    EXPECT_EQ (phaseOf (e), "RESTORING INSTRUMENT");
    EXPECT_TRUE (e.processingOverlay.isVisible());

    e.newProject();
    EXPECT_TRUE ((bool) e.pendingProjectAction) << "a project action ran during the restore";
    window->tick (5);
    EXPECT_TRUE ((bool) e.pendingProjectAction);

    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&e] { return ! e.processingActive; }, 20000.0));
    EXPECT_TRUE (window->processor().virtualInstrumentHost.isInstrumentLoaded (0));
    EXPECT_FALSE (e.processingOverlay.isVisible());
    EXPECT_EQ (window->processor().savedProjectFingerprint, e.projectFingerprint());
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
    EXPECT_TRUE (seams.alerts.isEmpty()) << seams.alerts.joinIntoString ("\n");

    window->tick();
    EXPECT_FALSE ((bool) e.pendingProjectAction);
    EXPECT_FALSE (window->processor().virtualInstrumentHost.isInstrumentLoaded (0)) << "New unloads the instrument";
    EXPECT_EQ (window->processor().currentProjectFile.get(), juce::File());
}

// Catches a project whose instrument could not be restored losing its INSTRUMENT element at the
// next save (the instrument and its state would be gone for good), and the restore's message seen
// nowhere.
TEST_F (ProjectInstrumentFlow, AnUnrestoredInstrumentIsSavedAgain)
{
    juce::XmlElement state ("EDITOR");
    auto* ghost = state.createNewChildElement ("INSTRUMENT");
    ghost->setAttribute ("identifier", "VST3-Ghost-1234abcd-5678");
    ghost->setAttribute ("name", "Ghost");
    ghost->setAttribute ("state", juce::MemoryBlock ("ghost state", 11).toBase64Encoding());
    const auto project = folder.get().getChildFile ("Ghost.zorvi");
    writeProject (project, 2, 2, 2, &state, [] (Processor& p) { p.setCaptureSlotInput (0, -1, false); });

    auto window = makeWindow();
    auto& e = window->editor();
    ProjectSeams seams (e);
    e.openProject (project);
    ASSERT_TRUE (finishJob (*window)) << e.statusText;
    const juce::String message = "Instrument unavailable: Ghost. Recorded audio is available; instrument state is retained in the project.";
    EXPECT_EQ (e.statusText, message);
    EXPECT_EQ (seams.alerts, juce::StringArray ("INSTRUMENT NOT RESTORED/" + message));
    EXPECT_EQ (seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";
    EXPECT_FALSE (e.hasUnsavedProjectChanges());

    const auto copy = folder.get().getChildFile ("Copy.zorvi");
    e.saveProject (true, nullptr);
    seams.choose (copy);
    ASSERT_TRUE (finishJob (*window)) << e.statusText;
    auto reopened = zorvi::test::makePreparedProcessor();
    juce::String error;
    ASSERT_TRUE (reopened->openProjectFile (copy, error, {})) << error;
    const auto held = juce::parseXML (reopened->projectEditorStateXml.get());
    ASSERT_NE (held, nullptr);
    const auto* saved = held->getChildByName ("INSTRUMENT");
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->isEquivalentTo (ghost, false)) << saved->toString();
}

// Catches a project whose instrument is not installed losing its large state at the next save (the
// state lives in the opened project's folder, not in the document) or once that folder's file went
// (the project file last saved still holds it), and a save that drops a state no longer at hand
// anywhere without a word.
TEST_F (ProjectInstrumentFlow, AnUnrestoredInstrumentKeepsItsLargeStateOrTheSaveSaysSo)
{
    namespace zp = zorvi::project;
    juce::XmlElement state ("EDITOR");
    auto* ghost = state.createNewChildElement ("INSTRUMENT");
    ghost->setAttribute ("identifier", "VST3-Ghost-1234abcd-5678");
    ghost->setAttribute ("name", "Ghost");
    juce::MemoryBlock bytes (zp::maxInlineInstrumentStateBytes + 3);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) (i * 7 + i / 4096);
    zp::LargeInstrumentState large;
    zp::setInstrumentState (*ghost, juce::MemoryBlock (bytes), large);
    const auto project = folder.get().getChildFile ("Ghost.zorvi");
    writeProject (project, 2, 2, 2, &state, [] (Processor& p) { p.setCaptureSlotInput (0, -1, false); }, &large);

    auto window = makeWindow();
    auto& e = window->editor();
    ProjectSeams seams (e);
    e.openProject (project);
    ASSERT_TRUE (finishJob (*window)) << e.statusText;
    EXPECT_EQ (e.statusText, "Instrument unavailable: Ghost. Recorded audio is available; instrument state is retained in the project.");

    const auto reopenedState = [] (const juce::File& file) {
        auto reopened = zorvi::test::makePreparedProcessor();
        juce::String error;
        EXPECT_TRUE (reopened->openProjectFile (file, error, {})) << error;
        juce::MemoryBlock held;
        if (const auto stored = reopened->projectInstrumentState.get())
            stored->file.loadFileAsData (held);
        return held;
    };

    const auto copy = folder.get().getChildFile ("Copy.zorvi");
    e.saveProject (true, nullptr);
    seams.choose (copy);
    ASSERT_TRUE (finishJob (*window)) << e.statusText;
    EXPECT_EQ (e.statusText, "PROJECT SAVED");
    EXPECT_TRUE (reopenedState (copy) == bytes) << "the saved copy lost the instrument's state";

    // The stored state gone (a system's clean-up of the temporary folder, say): it comes from the
    // project file last saved, while that file is unchanged.
    ASSERT_NE (window->processor().projectInstrumentState.get(), nullptr);
    ASSERT_TRUE (window->processor().projectInstrumentState.get()->file.deleteFile());
    const auto kept = folder.get().getChildFile ("Kept.zorvi");
    e.saveProject (true, nullptr);
    seams.choose (kept);
    ASSERT_TRUE (finishJob (*window)) << e.statusText;
    EXPECT_EQ (e.statusText, "PROJECT SAVED");
    EXPECT_TRUE (reopenedState (kept) == bytes) << "the state the last saved file holds was lost";

    // Gone from there as well (that file deleted): the project is saved without it, and the save
    // says so.
    ASSERT_TRUE (kept.deleteFile());
    const auto without = folder.get().getChildFile ("Without.zorvi");
    e.saveProject (true, nullptr);
    seams.choose (without);
    ASSERT_TRUE (finishJob (*window)) << e.statusText;
    EXPECT_EQ (e.statusText, "PROJECT SAVED WITHOUT INSTRUMENT STATE");
    EXPECT_EQ (seams.alerts[seams.alerts.size() - 1], "PROJECT SAVED/The instrument state was no longer at hand: the project was saved without it.");
    EXPECT_EQ (seams.alertKinds.back(), zorvi::ui::AlertKind::failure) << "what the save left out is said with the warning icon";
    EXPECT_TRUE (reopenedState (without).isEmpty());
    const auto held = juce::parseXML (window->processor().projectEditorStateXml.get());
    ASSERT_NE (held, nullptr);
    ASSERT_NE (held->getChildByName ("INSTRUMENT"), nullptr);
    EXPECT_FALSE (held->getChildByName ("INSTRUMENT")->hasAttribute ("stateMember"));
}

// Catches a project that ends the program when its instrument is restored (3 crashes in 3): the
// instrument's state is well-formed XML whose element with children follows text, which the
// reader accepts, and the restore wrote it anew with the framework's one-line writer, which writes
// a null line end there. The restore reports, and the project saves and opens again.
TEST_F (ProjectInstrumentFlow, AStateWithTextBeforeAnElementIsRestoredAndTheProgramGoesOn)
{
    const auto drum = zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument ("drum"));
    juce::XmlElement editorState ("EDITOR");
    auto* instrument = editorState.createNewChildElement ("INSTRUMENT");
    instrument->setAttribute ("identifier", drum.createIdentifierString());
    instrument->setAttribute ("name", drum.name);
    instrument->setAttribute ("state", zorvi::test::makeStateBlock ("<VST3PluginState>x<IComponent><a/></IComponent></VST3PluginState>")
                                           .toBase64Encoding());
    instrument->addChildElement (drum.createXml().release());
    const auto project = folder.get().getChildFile ("Text.zorvi");
    writeProject (project, 2, 2, 2, &editorState, [] (Processor& p) { p.setCaptureSlotInput (0, -1, false); });

    auto window = makeWindow();
    auto& e = window->editor();
    ProjectSeams seams (e);
    e.openProject (project);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    finishOpenJob (*window);
    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&e] { return ! e.processingActive; }, 60000.0));
    EXPECT_EQ (e.statusText, "PROJECT OPENED");
    EXPECT_TRUE (seams.alerts.isEmpty()) << seams.alerts.joinIntoString ("\n");
    EXPECT_TRUE (window->processor().virtualInstrumentHost.isInstrumentLoaded (0));
    EXPECT_EQ (window->processor().filledCellCount.load(), 2);

    const auto copy = folder.get().getChildFile ("Copy.zorvi");
    e.saveProject (true, nullptr);
    seams.choose (copy);
    ASSERT_TRUE (finishJob (*window)) << e.statusText;
    EXPECT_EQ (e.statusText, "PROJECT SAVED");

    auto again = makeWindow();
    auto& reopened = again->editor();
    ProjectSeams reopenedSeams (reopened);
    reopened.openProject (copy);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    finishOpenJob (*again);
    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&reopened] { return ! reopened.processingActive; }, 60000.0));
    EXPECT_EQ (reopened.statusText, "PROJECT OPENED");
    EXPECT_TRUE (again->processor().virtualInstrumentHost.isInstrumentLoaded (0));
    EXPECT_EQ (again->processor().filledCellCount.load(), 2);
}

namespace
{
// The drum instrument's state as the host hands it over, its text, and the state with its text
// changed as `change` says.
juce::MemoryBlock drumState()
{
    zorvi::VirtualInstrumentHost host;
    host.prepareAllSlots (48000.0, 512);
    const auto loaded = zorvi::test::loadInstrument (host, zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument ("drum")));
    EXPECT_TRUE (loaded.first) << loaded.second;
    juce::MemoryBlock state;
    juce::String error;
    EXPECT_TRUE (host.getInstrumentState (0, state, error)) << error;
    return state;
}

juce::String stateTextOf (const juce::MemoryBlock& state)
{
    return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9);
}

// The state's text with `markup` put just inside its root element.
juce::MemoryBlock withInsideRoot (const juce::MemoryBlock& state, const juce::String& markup)
{
    auto text = stateTextOf (state);
    const auto rootEnd = text.indexOf ("<VST3PluginState") + text.substring (text.indexOf ("<VST3PluginState")).indexOfChar ('>') + 1;
    return zorvi::test::makeStateBlock (text.substring (0, rootEnd) + markup + text.substring (rootEnd));
}

// The state's text with the root's attributes followed by `attributes`.
juce::MemoryBlock withRootAttributes (const juce::MemoryBlock& state, const juce::String& attributes)
{
    return zorvi::test::makeStateBlock (stateTextOf (state).replaceFirstOccurrenceOf ("<VST3PluginState", "<VST3PluginState " + attributes));
}

// The state with its component text replaced.
juce::MemoryBlock withComponentText (const juce::MemoryBlock& state, const juce::String& componentText)
{
    const auto text = stateTextOf (state);
    const auto start = text.indexOf ("<IComponent>") + 12, end = text.indexOf ("</IComponent>");
    return zorvi::test::makeStateBlock (text.substring (0, start) + componentText + text.substring (end));
}

// Bytes that are no state in the framework's binary XML form (which the hosting would ignore and
// leave the instrument at its defaults): text the size given.
juce::MemoryBlock notBinaryXml (size_t size)
{
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) ('a' + (int) (i % 26));
    return bytes;
}

// The instrument's own bytes in a host state, with `padding` zero bytes after them (the drum reads
// only its count).
juce::MemoryBlock withPaddedComponent (const juce::MemoryBlock& state, size_t padding)
{
    auto component = zorvi::test::componentBytesOf (state);
    component.setSize (component.getSize() + padding, true);
    return zorvi::test::hostStateAround (component);
}

// The bigstate instrument's own bytes: its mark, a count of 3 and `payload` bytes of every value.
juce::MemoryBlock bigStateComponent (size_t payload)
{
    juce::MemoryBlock bytes (8 + payload);
    std::memcpy (bytes.getData(), "ZQTI", 4);
    const juce::int32 count = 3;
    std::memcpy (static_cast<char*> (bytes.getData()) + 4, &count, sizeof (count));
    for (size_t i = 0; i < payload; ++i)
        bytes[8 + i] = (char) ((i * 2654435761u) >> 11);
    return bytes;
}

// Writes a project of two recorded cells whose INSTRUMENT element names `instrument` with `state`,
// kept as the save keeps it (in the element, or as a member of its own when large).
void writeProjectWithState (const juce::File& project, const juce::PluginDescription& instrument, const juce::MemoryBlock& state)
{
    namespace zp = zorvi::project;
    juce::XmlElement editorState ("EDITOR");
    auto* element = editorState.createNewChildElement ("INSTRUMENT");
    element->setAttribute ("identifier", instrument.createIdentifierString());
    element->setAttribute ("name", instrument.name);
    element->addChildElement (instrument.createXml().release());
    zp::LargeInstrumentState stored;
    zp::setInstrumentState (*element, juce::MemoryBlock (state), stored);
    writeProject (project, 2, 2, 2, &editorState, [] (Processor& p) { p.setCaptureSlotInput (0, -1, false); }, &stored);
}

// The state the project that `file` is holds for its instrument: the element's own, or the one it
// stores as a member of its own.
juce::MemoryBlock storedStateOf (const juce::File& file)
{
    auto processor = zorvi::test::makePreparedProcessor();
    juce::String error;
    EXPECT_TRUE (processor->openProjectFile (file, error, {})) << error;
    juce::MemoryBlock state;
    const auto held = juce::parseXML (processor->projectEditorStateXml.get());
    const auto* instrument = held != nullptr ? held->getChildByName ("INSTRUMENT") : nullptr;
    if (instrument == nullptr)
    {
        ADD_FAILURE() << "the project lost its INSTRUMENT element";
        return state;
    }
    if (const auto stored = processor->projectInstrumentState.get())
        stored->file.loadFileAsData (state);
    else
        state.fromBase64Encoding (instrument->getStringAttribute ("state"));
    return state;
}

juce::int32 restoreCountOf (const juce::MemoryBlock& hostState)
{
    const auto component = zorvi::test::componentBytesOf (hostState);
    juce::int32 count = -1;
    if (component.getSize() >= 8)
        std::memcpy (&count, static_cast<const char*> (component.getData()) + 4, sizeof (count));
    return count;
}
} // namespace

// Catches a stored instrument state the program refuses, or cannot take into the memory available,
// that leaves the instrument loaded with its default state (the next save stored that default and
// the user's state was gone), an alert that does not say the state is kept, a kept state that a
// save does not write back byte for byte (a state not in the binary XML form was taken for an
// empty one: defaults loaded, no word, and the first save replaced it), a state the user replaced by loading an instrument that
// is still saved, a limit that leaves a copy out, and a state whose root holds many references that
// does not reach the instrument.
TEST_F (ProjectInstrumentFlow, AStoredStateIsRestoredOrKeptAsItWasUntilTheInstrumentIsReplaced)
{
    namespace zp = zorvi::project;
    const auto fresh = drumState();
    ASSERT_TRUE (stateTextOf (fresh).contains ("<IComponent>")) << stateTextOf (fresh);

    juce::String wide;
    for (int i = 0; i <= zp::maxXmlAttributeNames; ++i)
        wide << "a" << i << "=\"\" ";
    const auto large = withPaddedComponent (fresh, 5 * 1024 * 1024);
    const auto largeBytes = (juce::int64) large.getSize();
    const juce::String cannotBeRead ("Its state cannot be read.");

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        juce::String reason; // empty: the state is restored
        juce::int64 availableMemory = -1; // -1: the system's figure
        const char* bundle = "drum"; // "bigstate" keeps every byte it is handed after its count
    };
    const std::vector<Case> cases {
        { "references in an attribute", withRootAttributes (fresh, "a=\"" + juce::String::repeatedString ("&amp;", 200000) + "\""), {} },
        { "too deep", withInsideRoot (fresh, juce::String::repeatedString ("<a>", zp::maxXmlNestingDepth) + juce::String::repeatedString ("</a>", zp::maxXmlNestingDepth)),
          cannotBeRead },
        { "too wide", withRootAttributes (fresh, wide), cannotBeRead },
        { "a name the reader refuses", withInsideRoot (fresh, juce::String::fromUTF8 ("<\xc3\xa9t\xc3\xa9/>")), cannotBeRead },
        { "not well-formed", withInsideRoot (fresh, "<a></b>"), cannotBeRead },
        { "small elements that grow tenfold as a tree", withInsideRoot (fresh, juce::String::repeatedString ("<e/>", 400000)), cannotBeRead },
        { "a negative count", withComponentText (fresh, "-1.AAAA"), cannotBeRead },
        { "a count its text does not carry", withComponentText (fresh, "999999.AAAA"), cannotBeRead },
        { "not in the binary XML form", notBinaryXml (240), cannotBeRead },
        { "stored on its own, not in the binary XML form", notBinaryXml (5 * 1024 * 1024 + 7), cannotBeRead },
        { "stored on its own, too deep", withInsideRoot (large, juce::String::repeatedString ("<a>", 40) + juce::String::repeatedString ("</a>", 40)),
          cannotBeRead },
        { "stored on its own, within the memory available", large, {}, largeBytes * zp::instrumentStateRestorePeakMultiple },
        { "stored on its own, past the memory available", large,
          "Its state of " + juce::String ((largeBytes + 500000) / 1000000) + " MB needs more memory than is available now.",
          largeBytes * zp::instrumentStateRestorePeakMultiple - 1 },
        { "every byte value, in the document", zorvi::test::hostStateAround (bigStateComponent (300001)), {}, -1, "bigstate" },
        { "every byte value, stored on its own", zorvi::test::hostStateAround (bigStateComponent (5 * 1024 * 1024 + 2)), {}, -1, "bigstate" },
        // The instrument's bytes are decoded three at a time: lengths with one and two bytes past that.
        { "every byte value, in the document, two bytes past whole groups", zorvi::test::hostStateAround (bigStateComponent (300000)), {}, -1, "bigstate" },
        { "every byte value, stored on its own, one byte past whole groups", zorvi::test::hostStateAround (bigStateComponent (5 * 1024 * 1024 + 3)), {}, -1,
          "bigstate" },
    };

    for (size_t n = 0; n < cases.size(); ++n)
    {
        const auto& c = cases[n];
        SCOPED_TRACE (c.name);
        const auto instrument = zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument (c.bundle));
        const auto project = folder.get().getChildFile ("Stored " + juce::String ((int) n) + ".zorvi");
        writeProjectWithState (project, instrument, c.state);

        auto window = makeWindow();
        auto& e = window->editor();
        ProjectSeams seams (e);
        {
            std::optional<zp::ScopedAvailableMemoryOverride> memory;
            if (c.availableMemory >= 0)
                memory.emplace (c.availableMemory);
            e.openProject (project);
            MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
            finishOpenJob (*window);
            ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&e] { return ! e.processingActive; }, 60000.0));
        }
        EXPECT_EQ (window->processor().filledCellCount.load(), 2) << "the recorded audio did not come back";
        auto& host = window->processor().virtualInstrumentHost;
        const auto copy = folder.get().getChildFile ("Copy " + juce::String ((int) n) + ".zorvi");
        if (c.reason.isEmpty())
        {
            EXPECT_TRUE (seams.alerts.isEmpty()) << seams.alerts.joinIntoString ("\n");
            ASSERT_TRUE (host.isInstrumentLoaded (0));
            juce::MemoryBlock restored;
            juce::String error;
            ASSERT_TRUE (host.getInstrumentState (0, restored, error)) << error;
            EXPECT_EQ (restoreCountOf (restored), restoreCountOf (c.state) + 1) << "the stored state did not reach the instrument";
            if (std::strcmp (c.bundle, "bigstate") == 0)
            {
                // After its count the instrument holds what it was handed, then the framework's
                // own data.
                const auto handed = zorvi::test::componentBytesOf (c.state), held = zorvi::test::componentBytesOf (restored);
                ASSERT_GE (held.getSize(), handed.getSize());
                EXPECT_EQ (std::memcmp (static_cast<const char*> (held.getData()) + 8, static_cast<const char*> (handed.getData()) + 8, handed.getSize() - 8), 0)
                    << "the instrument was not handed the stored bytes";
            }

            // Saved after the restore: the instrument's bytes as it holds them.
            e.saveProject (true, nullptr);
            seams.choose (copy);
            ASSERT_TRUE (finishJob (*window)) << e.statusText;
            EXPECT_EQ (e.statusText, "PROJECT SAVED");
            EXPECT_TRUE (storedStateOf (copy) == restored) << "the save did not store the restored instrument's state";
            continue;
        }

        const auto message = "Instrument not restored: " + instrument.name + ". " + c.reason
                             + " Recorded audio is available; instrument state is retained in the project.";
        EXPECT_EQ (seams.alerts, juce::StringArray ("INSTRUMENT NOT RESTORED/" + message));
        EXPECT_EQ (e.statusText, message);
        EXPECT_FALSE (host.isInstrumentLoaded (0)) << "the instrument was left with its default state, which a save would store";

        // Saved again as it was, byte for byte.
        e.saveProject (true, nullptr);
        seams.choose (copy);
        ASSERT_TRUE (finishJob (*window)) << e.statusText;
        EXPECT_EQ (e.statusText, "PROJECT SAVED");
        EXPECT_TRUE (storedStateOf (copy) == c.state) << "the saved copy lost the stored state";

        // The user's next step: another instrument loaded in its place, whose state the next save
        // stores.
        zorvi::test::loadTestInstrument (window->processor(), "drum");
        const auto replacedCopy = folder.get().getChildFile ("Replaced " + juce::String ((int) n) + ".zorvi");
        e.saveProject (true, nullptr);
        seams.choose (replacedCopy);
        ASSERT_TRUE (finishJob (*window)) << e.statusText;
        const auto replaced = storedStateOf (replacedCopy);
        EXPECT_FALSE (replaced == c.state);
        EXPECT_EQ (restoreCountOf (replaced), restoreCountOf (fresh)) << "not the loaded instrument's state";
    }
}

// Catches a restore that reads and checks a stored state on the window's thread after the open (an
// 89 MB state held the window 3.4-5 s): the open's job reads it, so a member gone once the job has
// ended no longer matters, and the window only hands the instrument what the job made.
TEST_F (ProjectInstrumentFlow, TheOpensJobReadsTheStoredStateAndTheWindowOnlyHandsItOver)
{
    namespace zp = zorvi::project;
    const auto instrument = zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument ("bigstate"));
    const auto state = zorvi::test::hostStateAround (bigStateComponent (5 * 1024 * 1024));
    ASSERT_GT (state.getSize(), zp::maxInlineInstrumentStateBytes) << "the state is not stored on its own";
    const auto project = folder.get().getChildFile ("Prepared.zorvi");
    writeProjectWithState (project, instrument, state);

    auto window = makeWindow();
    auto& e = window->editor();
    ProjectSeams seams (e);
    e.openProject (project);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&e] { return e.processingResultReady; }, 60000.0));
    const auto member = window->processor().projectInstrumentState.get();
    ASSERT_NE (member, nullptr);
    ASSERT_TRUE (member->file.deleteFile());
    for (int i = 0; i < 3000 && e.processingResultReady; ++i)
        window->tick();
    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&e] { return ! e.processingActive; }, 60000.0));

    EXPECT_TRUE (seams.alerts.isEmpty()) << seams.alerts.joinIntoString ("\n");
    auto& host = window->processor().virtualInstrumentHost;
    ASSERT_TRUE (host.isInstrumentLoaded (0));
    juce::MemoryBlock restored;
    juce::String error;
    ASSERT_TRUE (host.getInstrumentState (0, restored, error)) << error;
    EXPECT_EQ (restoreCountOf (restored), restoreCountOf (state) + 1) << "the stored state did not reach the instrument";
}

namespace
{
// The INSTRUMENT element the project file holds: the element as saved, and the state it stores.
struct SavedInstrument
{
    juce::String identifier, name;
    juce::MemoryBlock state;
};

SavedInstrument savedInstrumentOf (const juce::File& project)
{
    SavedInstrument saved;
    auto processor = zorvi::test::makePreparedProcessor();
    juce::String error;
    EXPECT_TRUE (processor->openProjectFile (project, error, {})) << error;
    const auto held = juce::parseXML (processor->projectEditorStateXml.get());
    if (const auto* instrument = held != nullptr ? held->getChildByName ("INSTRUMENT") : nullptr)
    {
        saved.identifier = instrument->getStringAttribute ("identifier");
        saved.name = instrument->getStringAttribute ("name");
    }
    saved.state = storedStateOf (project);
    return saved;
}
} // namespace

// Catches INSTR's setup panel loading an instrument nobody chose in place of the one a project
// keeps (its instrument missing, or its stored state refused): the remembered or the first
// instrument was loaded when the panel opened, so the next save stored that instrument's default
// state and identifier in place of the kept ones. Every way through the panel that chooses no
// instrument (Escape, CANCEL, OK, a rescan, a second visit) leaves the kept state, identifier and
// routes as they were, and the project without unsaved changes; the user's own choice of an
// instrument replaces them.
TEST_F (ProjectInstrumentFlow, ThePanelReplacesAKeptInstrumentOnlyByTheUsersChoice)
{
    const auto drum = zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument ("drum"));
    auto missing = drum;
    missing.name = "Missing Piano";
    missing.fileOrIdentifier = "/nowhere/Missing Piano.vst3";
    missing.uniqueId = 0x12345;
    const struct
    {
        const char* name;
        juce::PluginDescription instrument;
        juce::MemoryBlock state;
    } kinds[] {
        { "its stored state refused", drum, notBinaryXml (240) },
        { "its instrument missing", missing, drumState() },
    };

    using Exit = std::function<void (MainWindowHarness&, zorvi::ui::VirtualInstrumentSetupComponent&)>;
    const struct
    {
        const char* name;
        Exit leave;
    } exits[] {
        { "Escape", [] (MainWindowHarness& w, auto&) { w.pressKey (juce::KeyPress (juce::KeyPress::escapeKey)); } },
        { "CANCEL", [] (MainWindowHarness& w, auto& panel) { w.clickOn (panel.cancelButton); } },
        { "OK", [] (MainWindowHarness& w, auto& panel) { w.clickOn (panel.okButton); } },
        { "a rescan, then CANCEL", [] (MainWindowHarness& w, auto& panel) {
              // Scanned by the program's own scan worker, which finds the same instruments again.
              w.processor().getVirtualInstrumentHost().setScanWorkerExecutable (zorvi::test::getApplicationExecutable());
              w.clickOn (panel.rescanButton);
              ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&panel] { return ! panel.instrumentTaskPending; }, 120000.0));
              ASSERT_FALSE (panel.availableInstruments.empty()) << panel.statusLabel.getText();
              w.clickOn (panel.cancelButton);
          } },
    };

    int n = 0;
    for (const auto& kind : kinds)
        for (const auto& exit : exits)
        {
            SCOPED_TRACE (juce::String (kind.name) + ", " + exit.name);
            const auto project = folder.get().getChildFile ("Kept " + juce::String (n++) + ".zorvi");
            writeProjectWithState (project, kind.instrument, kind.state);
            const auto before = savedInstrumentOf (project);
            ASSERT_EQ (before.identifier, kind.instrument.createIdentifierString());

            auto window = makeWindow();
            auto& e = window->editor();
            ProjectSeams seams (e);
            // The instrument a user chose in an earlier session is remembered: the panel would load it.
            zorvi::ui::updateUiPreferences ([&drum] (juce::PropertySet& file) { file.setValue ("virtualInstrumentSelectedPlugin", drum.createIdentifierString()); });
            openAndRestore (*window, project);
            ASSERT_EQ (seams.alerts.size(), 1) << "the open did not say the state is retained";
            EXPECT_TRUE (seams.alerts[0].contains ("instrument state is retained in the project")) << seams.alerts[0];
            auto& processor = window->processor();
            std::array<int, 10> routes {};
            for (size_t s = 0; s < routes.size(); ++s)
                routes[s] = processor.virtualInstrumentOutputBus[s].load();
            ASSERT_FALSE (e.hasUnsavedProjectChanges());

            for (int visit = 0; visit < 2; ++visit)
            {
                e.showVirtualInstrumentSetup();
                auto* panel = e.virtualInstrumentSetup.get();
                ASSERT_NE (panel, nullptr);
                // What the panel decided when it opened: nothing to load, the project's instrument named.
                EXPECT_FALSE (panel->instrumentAutoLoadPosted) << "the panel would load an instrument in place of the kept one";
                window->deliverPostedMessages();
                panel->statusHeld = false;
                panel->timerCallback();
                EXPECT_EQ (panel->statusLabel.getText(), zorvi::ui::setup::keptInstrumentStatus (kind.instrument.name));
                // A known kept instrument is the entry the box shows.
                if (kind.instrument.fileOrIdentifier == drum.fileOrIdentifier)
                {
                    const int shown = panel->instrumentBox.getSelectedId() - 1;
                    ASSERT_TRUE (shown >= 0 && shown < (int) panel->availableInstruments.size());
                    EXPECT_EQ (panel->availableInstruments[(size_t) shown].createIdentifierString(), drum.createIdentifierString());
                }
                exit.leave (*window, *panel);
                window->deliverPostedMessages();
                EXPECT_EQ (e.virtualInstrumentSetup, nullptr) << "the panel did not close";
                EXPECT_FALSE (processor.virtualInstrumentHost.isInstrumentLoaded (0)) << "an instrument nobody chose was loaded";
                for (size_t s = 0; s < routes.size(); ++s)
                    EXPECT_EQ (processor.virtualInstrumentOutputBus[s].load(), routes[s]) << "the route of SL" << (s + 1);
                if (std::strcmp (exit.name, "OK") != 0)
                {
                    EXPECT_FALSE (e.hasUnsavedProjectChanges()) << "a panel left without a change marked the project changed";
                }
            }

            // Saved to its file: the kept identifier and state, byte for byte.
            e.saveProject (false, nullptr);
            ASSERT_TRUE (finishJob (*window)) << e.statusText;
            EXPECT_EQ (e.statusText, "PROJECT SAVED");
            const auto after = savedInstrumentOf (project);
            EXPECT_EQ (after.identifier, before.identifier);
            EXPECT_EQ (after.name, before.name);
            EXPECT_TRUE (after.state == before.state) << "the kept state was replaced";
        }

    // The user's own choice of an instrument in the panel replaces the kept one.
    const auto project = folder.get().getChildFile ("Chosen.zorvi");
    writeProjectWithState (project, missing, drumState());
    auto window = makeWindow();
    auto& e = window->editor();
    ProjectSeams seams (e);
    openAndRestore (*window, project);
    e.showVirtualInstrumentSetup();
    auto& panel = *e.virtualInstrumentSetup;
    // The entry the box shows, chosen in its list.
    auto* list = zorvi::ui::testing::openList (panel.instrumentBox);
    ASSERT_NE (list, nullptr);
    list->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    zorvi::ui::testing::closeLists();
    auto& host = window->processor().virtualInstrumentHost;
    ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&] { return host.isInstrumentLoaded (0) && ! panel.instrumentTaskPending; }, 60000.0))
        << panel.statusLabel.getText();
    host.hideInstrumentEditor (0);
    EXPECT_TRUE (e.hasUnsavedProjectChanges()) << "the user's choice of an instrument is a change";
    window->clickOn (panel.okButton);
    e.saveProject (false, nullptr);
    ASSERT_TRUE (finishJob (*window)) << e.statusText;
    EXPECT_EQ (savedInstrumentOf (project).identifier, host.getInstrumentDescription (0).createIdentifierString());
}

// Catches INSTR's setup panel opened and left on an untouched project marking it changed ("UNTITLED
// *", and the quit asking about unsaved work): the instrument the panel loads by itself (the one
// the box shows, when none is loaded) is no change of the user's, on an untitled project and on a
// saved one, whichever way the panel is left; a change the user made stays marked.
TEST_F (ProjectInstrumentFlow, APanelOpenedAndLeftOnAnUntouchedProjectLeavesItUnchanged)
{
    enum class Leave
    {
        escapeOnceLoaded,
        cancelOnceLoaded,
        escapeWhileLoading,
        editWhileLoading
    };
    int n = 0;
    for (const bool titled : { false, true })
        for (const auto leave : { Leave::escapeOnceLoaded, Leave::cancelOnceLoaded, Leave::escapeWhileLoading, Leave::editWhileLoading })
        {
            SCOPED_TRACE (juce::String (titled ? "a saved project" : "untitled")
                          + (leave == Leave::escapeOnceLoaded    ? ", Escape"
                             : leave == Leave::cancelOnceLoaded  ? ", CANCEL"
                             : leave == Leave::escapeWhileLoading ? ", Escape while loading"
                                                                  : ", Escape and an edit while loading"));
            auto window = makeWindow();
            auto& e = window->editor();
            ProjectSeams seams (e);
            if (titled)
            {
                e.saveProject (true, nullptr);
                seams.choose (folder.get().getChildFile ("Untouched " + juce::String (n++) + ".zorvi"));
                ASSERT_TRUE (finishJob (*window)) << e.statusText;
            }
            ASSERT_FALSE (e.hasUnsavedProjectChanges());

            e.showVirtualInstrumentSetup();
            auto& panel = *e.virtualInstrumentSetup;
            auto& host = window->processor().virtualInstrumentHost;
            if (leave == Leave::escapeWhileLoading || leave == Leave::editWhileLoading)
            {
                // The panel's automatic load, started here as its posted message starts it (the
                // framework runs every queued message in one go, the load's end among them), and
                // the panel left before the load reports.
                ASSERT_TRUE (panel.instrumentAutoLoadPosted);
                panel.loadSelectedInstrument (false);
                ASSERT_TRUE (panel.instrumentTaskPending) << "the load ended before the panel could be left";
                // A change of the user's, made before the load reports, stays unsaved work.
                if (leave == Leave::editWhileLoading)
                    window->processor().setMatrixDimensions (7, 3);
                window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
                ASSERT_EQ (e.virtualInstrumentSetup, nullptr);
            }
            ASSERT_TRUE (zorvi::ui::testing::pumpMessagesUntil ([&] { return host.isInstrumentLoaded (0) && (e.virtualInstrumentSetup == nullptr || ! panel.instrumentTaskPending); },
                                                                60000.0))
                << "the panel did not load the instrument the box shows";
            if (leave == Leave::escapeOnceLoaded)
                window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
            else if (leave == Leave::cancelOnceLoaded)
                window->clickOn (panel.cancelButton);
            ASSERT_EQ (e.virtualInstrumentSetup, nullptr);
            e.refreshPresetButtonText();
            if (leave == Leave::editWhileLoading)
            {
                EXPECT_TRUE (e.hasUnsavedProjectChanges()) << "the panel's own load marked the user's change saved";
                EXPECT_TRUE (e.presetButton.getButtonText().contains ("*")) << e.presetButton.getButtonText();
                continue;
            }
            EXPECT_FALSE (e.hasUnsavedProjectChanges()) << "the panel's own load marked the project changed";
            EXPECT_FALSE (e.presetButton.getButtonText().contains ("*")) << e.presetButton.getButtonText();

            // A change of the user's is still one.
            window->processor().setMatrixDimensions (7, 3);
            EXPECT_TRUE (e.hasUnsavedProjectChanges());
        }
}
