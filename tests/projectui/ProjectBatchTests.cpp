// The instrument batch in a project: the BATCH element written from the editor's run and read back
// with the limits a hand-edited file needs, New ending the run, the idle gate pausing a batch whose
// save is running before a parked command runs, and RESUME BATCH… going on where the run stopped.

#include "ProjectUiTestSupport.h"
#include "project/Fields.h"
#include "project/XmlLists.h"
#include "support/InstrumentTestSupport.h"
#include "support/ProcessorFixture.h"
#include "ui/PeerInput.h"
#include "ui/project/ProjectBatchState.h"
#include "ui/setup/BatchRules.h"

using namespace zorvi::projectui;

namespace
{
const juce::String resumeBatchItem = "14:RESUME BATCH" + juce::String::fromUTF8 ("\xe2\x80\xa6");

VirtualInstrumentBatchRequest makeRequest (std::vector<int> keys, int floor, const juce::File& destination)
{
    return zorvi::test::makeBatchRequest (std::move (keys), floor, destination.getFullPathName());
}

// The BATCH element of a session, as a project stores it.
std::unique_ptr<juce::XmlElement> batchElementOf (const VirtualInstrumentBatchSession& session)
{
    auto batch = std::make_unique<juce::XmlElement> ("BATCH");
    zorvi::ui::writeBatchState (*batch, session);
    return batch;
}

// The main window over a processor whose host knows the test instrument.
class ProjectBatch : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::KnownPluginList known;
        known.addType (zorvi::test::describeTestInstrument (zorvi::test::installTestInstrument ("drum")));
        zorvi::saveKnownPluginList (known);
    }

    static void TearDownTestSuite() { zorvi::saveKnownPluginList (zorvi::KnownPlugins()); }

    void SetUp() override
    {
        ASSERT_TRUE (destination.createDirectory());
        window = std::make_unique<MainWindowHarness>();
        window->processor().virtualInstrumentHost.loadPluginCache();
        // No device in these tests: a slot without an input passes the open's input check.
        window->processor().setCaptureSlotInput (0, -1, false);
        window->processor().savedProjectFingerprint = e().projectFingerprint();
        seams = std::make_unique<ProjectSeams> (e());
    }

    void TearDown() override
    {
        seams.reset();
        window.reset();
    }

    Editor& e() { return window->editor(); }
    VirtualInstrumentBatchSession& session() { return e().batchSession; }

    bool settle (const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return zorvi::ui::testing::pumpMessagesUntil ([&] {
            window->tick();
            return condition();
        }, timeoutMs);
    }

    bool untilReview() { return settle ([this] { return e().batchReview != nullptr && e().batchReview->isVisible(); }); }

    // Starts a batch with the test instrument loaded and waits for the first key's review.
    void startBatchToReview (std::vector<int> keys)
    {
        zorvi::test::loadTestInstrument (window->processor(), "drum");
        e().beginVirtualInstrumentBatch (makeRequest (std::move (keys), 20, destination), true);
        ASSERT_TRUE (session().active);
        ASSERT_TRUE (untilReview()) << e().statusText;
    }

    // Names the instrument on the card and clicks its SAVE button: the save job starts.
    void saveOnCard (const juce::String& name)
    {
        auto* card = e().batchReview.get();
        ASSERT_NE (card, nullptr);
        card->nameEditor.setText (name, true);
        zorvi::ui::testing::PeerInput::deliverPendingMessages();
        window->clickOn (card->saveButton);
        ASSERT_TRUE (e().processingActive) << "the card's save did not start";
    }

    // The project menu as it would open now (a card or dialog may cover the button).
    juce::StringArray menuNow()
    {
        const int before = seams->menuCalls;
        e().showPresetMenu();
        MainWindowHarness::deliverPostedMessages(); // the recent entries are looked at off the window's thread
        EXPECT_EQ (seams->menuCalls, before + 1);
        return describeMenu (seams->menu);
    }

    zorvi::test::ScopedTemporaryFolder folder;
    juce::File destination = folder.get().getChildFile ("Batch out");
    std::unique_ptr<MainWindowHarness> window;
    std::unique_ptr<ProjectSeams> seams;
};
} // namespace

//==================================================================================================
// The element without a window

// Catches a run that does not come back as it was stored (a field lost, keys reordered, the
// request's settings or plan replaced by the processor's), or a restored run that does not wait.
TEST (ProjectBatchState, ARunComesBackAsStoredAndPaused)
{
    VirtualInstrumentBatchSession stored;
    stored.request = makeRequest ({ 60, 61, 64 }, 30, juce::File ("/tmp/zq batch"));
    stored.request.velocityFloors[61] = 44;
    stored.request.noteNames[60] = "C4";
    stored.request.plan.settings.repetitions = 3;
    stored.request.settings.noteLengthMs = 730;
    stored.active = true;
    stored.reviewing = true;
    stored.pauseQueued = true;
    stored.index = 2;
    stored.saved = 2;
    stored.retry = 1;
    stored.name = "Snare";

    const auto batch = batchElementOf (stored);
    EXPECT_EQ (batch->getStringAttribute ("destination"), "/tmp/zq batch");
    EXPECT_EQ (batch->getIntAttribute ("floors_61"), 44);
    EXPECT_EQ (batch->getIntAttribute ("midi_noteLengthMs"), 730);
    EXPECT_FALSE (batch->hasAttribute ("paused"));

    zorvi::MidiSamplingSettings processorSettings;
    processorSettings.noteLengthMs = 90;
    const auto back = zorvi::ui::readBatchState (batch.get(), processorSettings);
    EXPECT_TRUE (back.active);
    EXPECT_TRUE (back.paused) << "a restored run must wait for RESUME BATCH";
    EXPECT_FALSE (back.pauseQueued);
    EXPECT_TRUE (back.reviewing);
    EXPECT_EQ (back.index, 2);
    EXPECT_EQ (back.saved, 2);
    EXPECT_EQ (back.retry, 1);
    EXPECT_EQ (back.name, "Snare");
    EXPECT_EQ (back.request.includedKeys, (std::vector<int> { 60, 61, 64 }));
    EXPECT_EQ (back.request.velocityFloors, stored.request.velocityFloors);
    EXPECT_EQ (back.request.noteNames, stored.request.noteNames);
    EXPECT_EQ (back.request.destinationFolder, "/tmp/zq batch");
    EXPECT_EQ (back.request.settings.noteLengthMs, 730);
    EXPECT_TRUE (back.request.plan.valid);
    EXPECT_EQ (back.request.plan.settings.repetitions, 3);
    // The key is sampled as it would have been before the save.
    EXPECT_EQ (zorvi::ui::batch::keySettings (back.request, 61, back.retry).minimumVelocity,
               zorvi::ui::batch::keySettings (stored.request, 61, stored.retry).minimumVelocity);

    // No element: no run.
    EXPECT_FALSE (zorvi::ui::readBatchState (nullptr, processorSettings).active);
}

// Catches the per-key lists leaving the binder's form for arrays (names_0 .. names_127, then
// floors_0 .., right after name, each once), which every project written so far holds.
TEST (ProjectBatchState, PerKeyListsAreWrittenInTheBindersArrayForm)
{
    VirtualInstrumentBatchSession stored;
    stored.request = makeRequest ({ 60 }, 30, juce::File ("/tmp/zq batch"));
    stored.request.noteNames[0] = juce::String::fromUTF8 ("Kick \"in\" & <\xc3\xa9>");
    stored.request.noteNames[127] = "G9";
    stored.request.velocityFloors[0] = 127;
    stored.request.velocityFloors[100] = 1;
    stored.name = "Snare";
    const auto batch = batchElementOf (stored);

    juce::XmlElement expected ("BATCH");
    auto names = stored.request.noteNames;
    auto floors = stored.request.velocityFloors;
    {
        zorvi::project::Fields fields (expected, false);
        fields.field ("names", names);
        fields.field ("floors", floors);
    }
    ASSERT_EQ (batch->getAttributeName (5), "name");
    int index = 6;
    zorvi::project::forEachAttribute (expected, [&] (const juce::Identifier& name, const juce::String& value) {
        EXPECT_EQ (batch->getAttributeName (index), name.toString());
        EXPECT_EQ (batch->getAttributeValue (index), value) << name.toString();
        ++index;
    });
    EXPECT_EQ (index, 6 + 256);
    EXPECT_EQ (batch->getAttributeName (index), "destination");
}

// Catches hand-edited or hostile BATCH values that reach the run unchecked: a position outside the
// key list, a count below zero, a floor that overflows the floor arithmetic, a key outside MIDI, a
// review without a key to show, a destination read against the working or home folder, and a
// number the binder refuses that throws out of the restore.
TEST (ProjectBatchState, HostileValuesAreHeldToWhatTheRunCanUse)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> edit;
        std::function<bool (const VirtualInstrumentBatchSession&)> holds;
    };
    const auto note = [] (juce::XmlElement& b, const juce::String& value) { b.createNewChildElement ("NOTE")->setAttribute ("value", value); };
    const Case cases[] = {
        { "index beyond the keys", [] (auto& b) { b.setAttribute ("index", 200); }, [] (auto& s) { return s.index == 3; } },
        { "index below zero", [] (auto& b) { b.setAttribute ("index", -4); }, [] (auto& s) { return s.index == 0; } },
        { "index beyond 64 bits", [] (auto& b) { b.setAttribute ("index", "99999999999999999999999"); }, [] (auto& s) { return s.index == 0; } },
        { "saved below zero", [] (auto& b) { b.setAttribute ("saved", -7); }, [] (auto& s) { return s.saved == 0; } },
        { "saved beyond the keys", [] (auto& b) { b.setAttribute ("saved", 40); }, [] (auto& s) { return s.saved == 3; } },
        { "retry beyond three", [] (auto& b) { b.setAttribute ("retry", 9); }, [] (auto& s) { return s.retry == 3; } },
        { "retry below zero", [] (auto& b) { b.setAttribute ("retry", -2); }, [] (auto& s) { return s.retry == 0; } },
        { "floor at the int limit", [] (auto& b) { b.setAttribute ("floors_61", "2147483647"); },
          [] (auto& s) { return s.request.velocityFloors[61] == 127 && zorvi::ui::batch::keySettings (s.request, 61, 3).minimumVelocity == 127; } },
        { "floor below zero", [] (auto& b) { b.setAttribute ("floors_61", -9); }, [] (auto& s) { return s.request.velocityFloors[61] == 0; } },
        { "floor beyond int", [] (auto& b) { b.setAttribute ("floors_61", "9999999999"); },
          [] (auto& s) { return s.request.velocityFloors[61] == 0 && s.request.velocityFloors[60] == 30; } },
        { "key beyond MIDI", [note] (auto& b) { note (b, "300"); }, [] (auto& s) { return s.request.includedKeys.back() == 127; } },
        { "key below MIDI", [note] (auto& b) { note (b, "-5"); }, [] (auto& s) { return s.request.includedKeys.back() == 0; } },
        { "key beyond 64 bits", [note] (auto& b) { note (b, "99999999999999999999999"); }, [] (auto& s) { return s.request.includedKeys.size() == 3; } },
        { "130 keys", [note] (auto& b) { for (int i = 0; i < 127; ++i) note (b, "70"); }, [] (auto& s) { return s.request.includedKeys.size() == 128; } },
        { "review past the last key", [] (auto& b) { b.setAttribute ("index", 3); }, [] (auto& s) { return ! s.reviewing && s.paused; } },
        { "review of no run", [] (auto& b) { b.setAttribute ("active", 0); }, [] (auto& s) { return ! s.reviewing && ! s.paused; } },
        { "relative destination", [] (auto& b) { b.setAttribute ("destination", "out/batch"); }, [] (auto& s) { return s.request.destinationFolder.isEmpty(); } },
        { "home destination", [] (auto& b) { b.setAttribute ("destination", "~/batch"); }, [] (auto& s) { return s.request.destinationFolder.isEmpty(); } },
        { "settings beyond int", [] (auto& b) { b.setAttribute ("midi_noteLengthMs", "99999999999"); },
          [] (auto& s) { return s.request.settings.noteLengthMs == 90; } },
        { "no SAMPLING_PLAN", [] (auto& b) { b.deleteAllChildElementsWithTagName ("SAMPLING_PLAN"); },
          [] (auto& s) { return ! s.request.plan.valid && s.request.includedKeys.size() == 3; } },
    };

    VirtualInstrumentBatchSession stored;
    stored.request = makeRequest ({ 60, 61, 64 }, 30, juce::File ("/tmp/zq batch"));
    stored.active = true;
    stored.reviewing = true;
    stored.index = 1;
    stored.saved = 1;
    zorvi::MidiSamplingSettings processorSettings;
    processorSettings.noteLengthMs = 90;
    for (const auto& c : cases)
    {
        auto batch = batchElementOf (stored);
        c.edit (*batch);
        const auto back = zorvi::ui::readBatchState (batch.get(), processorSettings);
        EXPECT_TRUE (c.holds (back)) << c.name;
        // Whatever was read, what the run stores is in range as it is stored (a key's settings
        // are sanitised on their way to the engine, so they cannot tell): keys and floors are MIDI
        // values, the positions lie within the keys, the retry within its three.
        const int keys = (int) back.request.includedKeys.size();
        EXPECT_TRUE (back.index >= 0 && back.index <= keys && back.saved >= 0 && back.saved <= keys) << c.name;
        EXPECT_TRUE (back.retry >= 0 && back.retry <= 3) << c.name;
        for (const int key : back.request.includedKeys)
            EXPECT_TRUE (key >= 0 && key <= 127) << c.name;
        for (const int floor : back.request.velocityFloors)
            EXPECT_TRUE (floor >= 0 && floor <= 127) << c.name;
    }
}

//==================================================================================================
// In the main window

// Catches a project action that runs in the middle of the batch's save or lets the batch go on to
// its next key, New that leaves the run (or its pause dialog) behind, and a run that does not come
// back from its project paused at the key where it stopped, or that RESUME BATCH… does not continue
// there.
TEST_F (ProjectBatch, AProjectSavedDuringTheBatchResumesAtItsKey)
{
    startBatchToReview ({ 60, 62 });
    EXPECT_TRUE (seams->chooserCalls.empty());
    EXPECT_FALSE (menuNow().contains (resumeBatchItem)) << "offered while the batch runs";

    // Save As while the card's save runs: parked; the batch pauses when its save ends.
    saveOnCard ("Kick");
    e().saveProject (true, nullptr);
    EXPECT_EQ (e().statusText, zorvi::ui::projectActionPendingText());
    EXPECT_TRUE (session().pauseQueued);
    ASSERT_TRUE (finishJob (*window)) << e().statusText;
    EXPECT_TRUE (session().paused);
    EXPECT_EQ (session().index, 1);
    EXPECT_FALSE (e().virtualSamplingOverlayActive) << "the batch went on to its next key";
    ASSERT_NE (e().batchPauseDialog, nullptr);
    EXPECT_TRUE (destination.getChildFile ("Kick").isDirectory());

    // The parked save runs on the next idle tick.
    window->tick();
    MainWindowHarness::deliverPostedMessages(); // the chooser's start is looked at off the window's thread
    ASSERT_EQ (seams->chooserCalls.size(), 1u);
    EXPECT_EQ (seams->chooserCalls[0].title, "Save Zorvi project");
    const auto project = folder.get().getChildFile ("Batch.zorvi");
    seams->choose (project);
    ASSERT_TRUE (finishJob (*window)) << e().statusText;
    ASSERT_EQ (e().statusText, "PROJECT SAVED");
    EXPECT_TRUE (menuNow().contains (resumeBatchItem)) << "not offered while the batch waits";

    // New ends the run and closes its pause dialog.
    e().newProject();
    EXPECT_FALSE (session().active);
    EXPECT_EQ (session().request.includedKeys.size(), 0u);
    EXPECT_EQ (e().batchPauseDialog, nullptr);
    EXPECT_FALSE (menuNow().contains (resumeBatchItem));

    // Open: the run waits, with no dialog and no card, until RESUME BATCH….
    e().openProject (project);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    ASSERT_TRUE (settle ([this] { return ! e().processingActive; })) << e().statusText;
    ASSERT_TRUE (window->processor().virtualInstrumentHost.isInstrumentLoaded (0)) << e().statusText;
    EXPECT_TRUE (session().active);
    EXPECT_TRUE (session().paused);
    EXPECT_EQ (session().index, 1);
    EXPECT_EQ (session().saved, 1);
    EXPECT_EQ (session().request.includedKeys, (std::vector<int> { 60, 62 }));
    EXPECT_EQ (e().batchPauseDialog, nullptr);
    EXPECT_EQ (e().batchReview, nullptr);
    EXPECT_FALSE (e().hasUnsavedProjectChanges());
    ASSERT_TRUE (menuNow().contains (resumeBatchItem));

    seams->pick (zorvi::ui::resumeBatchId);
    MainWindowHarness::deliverPostedMessages(); // the batch folder is looked at off the window's thread
    EXPECT_EQ (seams->chooserCalls.size(), 1u) << "asked for a folder that exists";
    EXPECT_FALSE (session().paused);
    EXPECT_TRUE (e().virtualSamplingOverlayActive);
    EXPECT_EQ (e().statusText, "BATCH 2 / 2  /  MIDI 62  /  MIN VEL 22");
    ASSERT_TRUE (untilReview()) << e().statusText;
    EXPECT_EQ (e().batchReview->midiNote, 62);
    EXPECT_EQ (e().batchReview->keyIndex, 1);
}

// Catches RESUME BATCH… that empties without a question a matrix the user recorded into after the
// project came back, a CANCEL that resumes the batch or changes the matrix, and a REPLACE that does
// not go on at the batch's key.
TEST_F (ProjectBatch, ResumeAsksBeforeReplacingSamplesTheBatchDidNotMake)
{
    startBatchToReview ({ 60, 62 });
    saveOnCard ("Kick");
    e().saveProject (true, nullptr);
    ASSERT_TRUE (finishJob (*window)) << e().statusText;
    ASSERT_TRUE (session().paused);
    window->tick();
    const auto project = folder.get().getChildFile ("Batch.zorvi");
    seams->choose (project);
    ASSERT_TRUE (finishJob (*window)) << e().statusText;
    ASSERT_EQ (e().statusText, "PROJECT SAVED");
    e().newProject();
    e().openProject (project);
    MainWindowHarness::deliverPostedMessages(); // the file is looked at off the window's thread first
    ASSERT_TRUE (settle ([this] { return ! e().processingActive; })) << e().statusText;
    ASSERT_TRUE (session().paused);

    // A take filed into the matrix as the capture path files it.
    auto& processor = window->processor();
    ASSERT_TRUE (zorvi::test::fileTake (processor, 0.25f, 64, 48000.0));
    const auto samplesNow = [&] {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        return (int) processor.samples.size();
    };
    const int withTake = samplesNow();

    // CANCEL: the batch waits on, the matrix stays.
    ASSERT_TRUE (menuNow().contains (resumeBatchItem));
    seams->pick (zorvi::ui::resumeBatchId);
    MainWindowHarness::deliverPostedMessages(); // the batch folder is looked at off the window's thread
    ASSERT_NE (e().batchPauseDialog, nullptr) << "the matrix was replaced unasked";
    EXPECT_EQ (e().batchPauseDialog->getTitle(), "REPLACE CURRENT MATRIX");
    EXPECT_EQ (e().batchPauseDialog->getMessage(), "The current matrix contains " + juce::String (withTake)
                                                       + " unexported samples.\nResuming the batch will replace the entire matrix.");
    EXPECT_TRUE (session().paused);
    EXPECT_FALSE (e().virtualSamplingOverlayActive);
    clickDialogButton (*window, e().batchPauseDialog->getSecondaryButton());
    EXPECT_EQ (e().batchPauseDialog, nullptr);
    EXPECT_TRUE (session().paused);
    EXPECT_FALSE (e().virtualSamplingOverlayActive);
    EXPECT_EQ (samplesNow(), withTake);
    EXPECT_TRUE (menuNow().contains (resumeBatchItem));

    // REPLACE: the batch goes on at its key over an emptied matrix.
    seams->pick (zorvi::ui::resumeBatchId);
    MainWindowHarness::deliverPostedMessages(); // the batch folder is looked at off the window's thread
    ASSERT_NE (e().batchPauseDialog, nullptr);
    clickDialogButton (*window, e().batchPauseDialog->getPrimaryButton());
    EXPECT_FALSE (session().paused);
    EXPECT_TRUE (e().virtualSamplingOverlayActive);
    EXPECT_EQ (e().statusText, "BATCH 2 / 2  /  MIDI 62  /  MIN VEL 22");
    ASSERT_TRUE (untilReview()) << e().statusText;
    EXPECT_EQ (e().batchReview->midiNote, 62);
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (const auto& sample : processor.samples)
        EXPECT_NE (sample.peak, 0.25f) << "the recorded take survived the replace";
}

// Catches New parked behind the batch's save that runs before the batch has paused (or never runs),
// and New that keeps the run, its card or its samples.
TEST_F (ProjectBatch, NewWaitsForTheBatchToPauseThenEndsIt)
{
    startBatchToReview ({ 60, 62 });
    saveOnCard ("Kick");
    e().newProject();
    EXPECT_TRUE ((bool) e().pendingProjectAction);
    EXPECT_TRUE (session().active) << "New ran during the save";
    ASSERT_TRUE (finishJob (*window)) << e().statusText;
    ASSERT_TRUE (session().paused);

    // The batch's work is unsaved project work: New asks first.
    window->tick();
    EXPECT_FALSE ((bool) e().pendingProjectAction);
    ASSERT_NE (e().confirmDialog, nullptr);
    EXPECT_EQ (e().confirmDialog->getTitle(), "UNSAVED PROJECT");
    clickDialogButton (*window, e().confirmDialog->getSecondaryButton());
    EXPECT_FALSE (session().active);
    EXPECT_FALSE (session().paused);
    EXPECT_EQ (e().batchPauseDialog, nullptr);
    EXPECT_EQ (e().batchReview, nullptr);
    EXPECT_FALSE (window->processor().hasRecordedSamples());
    EXPECT_TRUE (destination.getChildFile ("Kick").isDirectory()) << "a saved instrument was removed";
}

// Catches RESUME BATCH… that fails (or saves elsewhere) when the stored folder has gone, a
// cancelled or unusable choice that resumes anyway, and a restored review that does not come back
// with its card over the project's matrix.
TEST_F (ProjectBatch, ResumeAsksForAFolderWhenTheStoredOneHasGone)
{
    window->fill (2, 1, 2, false);
    VirtualInstrumentBatchSession stored;
    stored.request = makeRequest ({ 36, 38 }, 0, folder.get().getChildFile ("gone"));
    stored.active = true;
    stored.reviewing = true;
    stored.name = "Tom";
    juce::XmlElement state ("EDITOR");
    state.addChildElement (batchElementOf (stored).release());
    restoreEditorState (e(), state);
    ASSERT_TRUE (session().paused);
    EXPECT_EQ (e().batchReview, nullptr);

    ASSERT_TRUE (menuNow().contains (resumeBatchItem));
    seams->pick (zorvi::ui::resumeBatchId);
    MainWindowHarness::deliverPostedMessages(); // the batch folder is looked at off the window's thread
    ASSERT_EQ (seams->chooserCalls.size(), 1u);
    EXPECT_EQ (seams->chooserCalls[0].title, "Choose batch export folder");
    EXPECT_NE (seams->chooserCalls[0].flags & juce::FileBrowserComponent::canSelectDirectories, 0);

    // Dismissed, or a file: the batch stays paused.
    seams->choose ({});
    EXPECT_TRUE (session().paused);
    const auto aFile = folder.get().getChildFile ("a-file");
    ASSERT_TRUE (aFile.replaceWithText ("x"));
    menuNow();
    seams->pick (zorvi::ui::resumeBatchId);
    MainWindowHarness::deliverPostedMessages(); // the batch folder is looked at off the window's thread
    seams->choose (aFile);
    EXPECT_TRUE (session().paused);
    EXPECT_EQ (e().batchReview, nullptr);

    // A folder: the review comes back with its name, and saves into that folder.
    menuNow();
    seams->pick (zorvi::ui::resumeBatchId);
    MainWindowHarness::deliverPostedMessages(); // the batch folder is looked at off the window's thread
    seams->choose (destination);
    EXPECT_FALSE (session().paused);
    EXPECT_EQ (session().request.destinationFolder, destination.getFullPathName());
    ASSERT_NE (e().batchReview, nullptr);
    EXPECT_TRUE (e().batchReview->isVisible());
    EXPECT_EQ (e().batchReview->midiNote, 36);
    EXPECT_EQ (e().batchReview->nameEditor.getText(), "Tom");
    EXPECT_FALSE (menuNow().contains (resumeBatchItem));
}

// Catches a project without a run that leaves the editor's run (and its pause dialog) in place.
TEST_F (ProjectBatch, AProjectWithoutARunEndsTheEditorsRun)
{
    session().request = makeRequest ({ 60 }, 0, destination);
    session().active = true;
    e().pauseBatchProcessing();
    ASSERT_NE (e().batchPauseDialog, nullptr);
    restoreEditorState (e(), juce::XmlElement ("EDITOR"));
    EXPECT_FALSE (session().active);
    EXPECT_TRUE (session().request.includedKeys.empty());
    EXPECT_EQ (e().batchPauseDialog, nullptr);
}
