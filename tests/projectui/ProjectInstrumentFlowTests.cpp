// The hosted instrument in the project commands, with the project's test instrument: the state a
// save collects (and the refusal when it cannot), the restore after an open that keeps the editor
// busy until it reports, and a project whose instrument is missing keeping its element.

#include "ProjectUiTestSupport.h"
#include "instrument/VirtualInstrumentHost.h"
#include "support/InstrumentTestSupport.h"

using namespace zorvi::projectui;

namespace
{
class ProjectInstrumentFlow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::KnownPluginList known;
        for (const auto* name : { "drum", "throwstate" })
        {
            auto description = zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument (name));
            ASSERT_TRUE (description.isInstrument) << name;
            known.addType (description);
        }
        zorvi::saveKnownPluginList (known);
    }

    static void TearDownTestSuite() { zorvi::saveKnownPluginList ({}); }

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

juce::String phaseOf (Editor& e)
{
    const std::lock_guard<std::mutex> lock (e.processingTextLock);
    return e.processingPhaseText;
}
} // namespace

// Catches a save that goes on without the loaded instrument's state (the project would reopen the
// instrument in its default sound), or that reports the refusal nowhere the user looks.
TEST_F (ProjectInstrumentFlow, AnInstrumentWhoseStateCannotBeReadStopsTheSave)
{
    auto window = makeWindow();
    auto& e = window->editor();
    ProjectSeams seams (e);
    zorvi::test::loadTestInstrument (window->processor(), "throwstate");

    e.saveProject (true, nullptr);
    seams.choose (folder.get().getChildFile ("Throws"));
    EXPECT_EQ (e.statusText, "Cannot collect instrument state");
    EXPECT_EQ (seams.alerts, juce::StringArray ("SAVE FAILED/Cannot collect instrument state"));
    EXPECT_EQ (seams.alertKinds, std::vector<zorvi::ui::AlertKind> { zorvi::ui::AlertKind::failure }) << "a failure shows the warning icon";
    EXPECT_FALSE (e.processingActive) << "a job started";
    EXPECT_FALSE (e.projectSaving);
    EXPECT_FALSE (folder.get().getChildFile ("Throws.zorvi").exists());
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
