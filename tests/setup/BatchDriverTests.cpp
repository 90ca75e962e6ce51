// The editor's batch in the real window under Xvfb over a processor with a test instrument: the
// start, each key's run on the processing overlay with its velocity floor and retries, pause,
// resume and cancel, the review card and the save into the destination.

#include "setup/SetupPanelFixture.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "ui/setup/BatchRules.h"
#include "ui/toolkit/OutsidePathWork.h"

namespace
{
class BatchDriver : public SetupPanel
{
protected:
    void SetUp() override
    {
        SetupPanel::SetUp();
        ASSERT_TRUE (destination.createDirectory());
    }

    // Loads the instrument through the panel, then closes it: the batch runs from the editor.
    void loadInstrument()
    {
        auto& panel = open();
        loadDrum (panel);
        editor().closeVirtualInstrumentSetup (false);
    }

    // A batch of short runs (2 layers, 1 round robin) over the keys, each with the floor; offline
    // unless asked for real time (which here advances only when the test plays blocks).
    VirtualInstrumentBatchRequest makeRequest (std::vector<int> keys, int floor, int renderMode = 1)
    {
        return zorvi::test::makeBatchRequest (std::move (keys), floor, destination.getFullPathName(), renderMode);
    }

    // A card's save starts once its folder has been looked at off the window's thread: both waits
    // come after that look has answered.
    bool untilReview()
    {
        return settle ([this] { return pathsAnswered() && editor().batchReview != nullptr && editor().batchReview->isVisible(); }, 60000);
    }
    bool untilJobDone() { return settle ([this] { return pathsAnswered() && ! editor().processingActive; }, 60000); }
    static bool pathsAnswered() { return zorvi::ui::countOutsideWorkWaiting() == 0; }
    int minimumVelocityOfTheRun()
    {
        const std::lock_guard<std::mutex> lock (processor().samplingPlanMutex);
        return processor().samplingSettings.minimumVelocity;
    }

    // The overlay's PAUSE / CANCEL button.
    void clickOverlayButton()
    {
        const auto button = zorvi::ui::processingOverlayButton (zorvi::ui::processingOverlayCard (true, true));
        window->click ({ button.getCentreX(), 334.5f });
    }

    // Types a name into the review card's field, which has the focus once the card is shown.
    void typeName (const juce::String& name)
    {
        PeerInput::deliverPendingMessages();
        ASSERT_TRUE (editor().batchReview->nameEditor.hasKeyboardFocus (true));
        input->type (name);
    }

    VirtualInstrumentBatchSession& session() { return editor().batchSession; }

    // The destination, alone in a folder of its own, so that anything written beside it shows.
    juce::File destinationParent = juce::File::createTempFile ("batch");
    juce::File destination = destinationParent.getChildFile ("Destination");
};

// A test instrument on which key 61 gives no usable sample below velocity 28.
class QuietBatchDriver : public BatchDriver
{
protected:
    QuietBatchDriver() { bundleName = "quiet"; }
};
} // namespace

// Catches a batch that starts over recorded samples unasked, a run not paused by PAUSE or not
// cleared, a resume that does not sample the key again, a review hidden for good by Escape or
// shown again without its name field's focus, a pause during a save that is lost or acts at once,
// and a cancel that loses the count, leaves a matrix behind or is not said.
TEST_F (BatchDriver, PauseResumeSaveAndCancel)
{
    loadInstrument();
    window->fill (2, 2, 4, false);
    editor().beginVirtualInstrumentBatch (makeRequest ({ 60, 62, 64 }, 20), false);
    ASSERT_NE (editor().virtualInstrumentDialog, nullptr);
    EXPECT_EQ (editor().virtualInstrumentDialog->getTitle(), "REPLACE CURRENT MATRIX");
    EXPECT_EQ (editor().virtualInstrumentDialog->getMessage(),
               "Batch processing replaces the matrix for each detected MIDI key.\nExisting unexported samples will be lost.");
    EXPECT_FALSE (session().active);
    window->clickOn (editor().virtualInstrumentDialog->getPrimaryButton());
    ASSERT_TRUE (session().active);
    ASSERT_TRUE (editor().virtualSamplingOverlayActive);
    EXPECT_EQ (editor().statusText, "BATCH 1 / 3  /  MIDI 60  /  MIN VEL 22");
    EXPECT_EQ (minimumVelocityOfTheRun(), 22);
    EXPECT_EQ (zorvi::ui::processingOverlayTitle (true, editor().batchOverlayPosition()), "BATCH SAMPLING   1 / 3");

    // PAUSE during the run: the run and its samples go; the pause dialog names the key.
    clickOverlayButton();
    EXPECT_TRUE (session().paused);
    EXPECT_FALSE (editor().virtualSamplingOverlayActive);
    EXPECT_FALSE (processor().hasRecordedSamples());
    ASSERT_NE (editor().batchPauseDialog, nullptr);
    EXPECT_EQ (editor().batchPauseDialog->getTitle(), "BATCH PROCESSING PAUSED");
    EXPECT_EQ (editor().batchPauseDialog->getMessage(), "0 instruments saved.\nResume from MIDI 60 or cancel the remaining queue.");
    EXPECT_TRUE (window->pressKey (juce::KeyPress ('a', {}, 'a'))) << "a key passed the pause dialog";

    // RESUME PROCESSING samples the key again from the start.
    window->clickOn (editor().batchPauseDialog->getPrimaryButton());
    EXPECT_FALSE (session().paused);
    EXPECT_TRUE (editor().virtualSamplingOverlayActive);
    EXPECT_EQ (editor().statusText, "BATCH 1 / 3  /  MIDI 60  /  MIN VEL 22");

    // The run ends in the review with its audition.
    ASSERT_TRUE (untilReview()) << editor().statusText;
    auto* card = editor().batchReview.get();
    EXPECT_TRUE (session().reviewing);
    EXPECT_EQ (card->keyIndex, 0);
    EXPECT_EQ (card->keyCount, 3);
    EXPECT_EQ (card->midiNote, 60);
    EXPECT_EQ (card->saveButton.getButtonText(), "SAVE & NEXT");
    EXPECT_TRUE (editor().playbackRunning);
    EXPECT_EQ (card->playButton.getButtonText(), "STOP");
    EXPECT_TRUE (processor().hasRecordedSamples());

    // Escape in the name field pauses and hides the card; RESUME shows the same card.
    typeName ("Kick");
    input->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (session().paused);
    ASSERT_EQ (editor().batchReview.get(), card);
    EXPECT_FALSE (card->isVisible());
    EXPECT_FALSE (editor().playbackRunning);
    window->clickOn (editor().batchPauseDialog->getPrimaryButton());
    EXPECT_TRUE (card->isVisible());
    EXPECT_EQ (card->nameEditor.getText(), "Kick");
    EXPECT_TRUE (editor().playbackRunning);
    PeerInput::deliverPendingMessages();
    EXPECT_TRUE (card->nameEditor.hasKeyboardFocus (true)) << "typing after RESUME goes nowhere";

    // SAVE & NEXT, and a pause asked for while it saves: queued, taken after the save.
    window->clickOn (card->saveButton);
    ASSERT_TRUE (editor().processingActive);
    EXPECT_EQ (editor().batchReview, nullptr);
    editor().pauseBatchProcessing();
    EXPECT_FALSE (session().paused);
    EXPECT_TRUE (session().pauseQueued);
    EXPECT_EQ (editor().statusText, "BATCH WILL PAUSE AFTER CURRENT SAVE");
    {
        const std::lock_guard<std::mutex> lock (editor().processingJob->textLock);
        EXPECT_EQ (editor().processingJob->phaseText, "SAVING CURRENT INSTRUMENT  /  PAUSE QUEUED");
    }
    ASSERT_TRUE (untilJobDone());
    EXPECT_TRUE (session().paused);
    EXPECT_FALSE (session().pauseQueued);
    EXPECT_EQ (session().saved, 1);
    EXPECT_EQ (session().index, 1);
    ASSERT_NE (editor().batchPauseDialog, nullptr);
    EXPECT_EQ (editor().batchPauseDialog->getMessage(), "1 instrument saved.\nResume from MIDI 62 or cancel the remaining queue.");
    EXPECT_TRUE (destination.getChildFile ("Kick").isDirectory());

    // The next key, saved; the third cancelled from its pause.
    window->clickOn (editor().batchPauseDialog->getPrimaryButton());
    EXPECT_EQ (editor().statusText, "BATCH 2 / 3  /  MIDI 62  /  MIN VEL 22");
    ASSERT_TRUE (untilReview());
    typeName ("Snare");
    input->key (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (untilJobDone());
    EXPECT_EQ (session().saved, 2);
    EXPECT_TRUE (editor().virtualSamplingOverlayActive);
    EXPECT_EQ (editor().statusText, "BATCH 3 / 3  /  MIDI 64  /  MIN VEL 22");
    ASSERT_TRUE (untilReview());
    EXPECT_EQ (editor().batchReview->saveButton.getButtonText(), "SAVE & FINISH");
    window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_NE (editor().batchPauseDialog, nullptr);
    ASSERT_TRUE (window->alerts.isEmpty()) << window->alerts.joinIntoString ("\n");
    window->clickOn (editor().batchPauseDialog->getSecondaryButton());
    EXPECT_EQ (editor().statusText, "BATCH CANCELLED  /  2 INSTRUMENTS SAVED");
    EXPECT_EQ (window->alerts, juce::StringArray ("BATCH CANCELLED/2 instruments saved in:\n" + destination.getFullPathName()));
    EXPECT_FALSE (session().active);
    EXPECT_FALSE (processor().hasRecordedSamples());
    EXPECT_EQ (editor().batchReview, nullptr);
    EXPECT_EQ (editor().batchPauseDialog, nullptr);
    EXPECT_TRUE (destination.getChildFile ("Snare").isDirectory());
}

// Catches a batch paused while its key's matrix is being built that finds the cancelled run's
// samples filed after the pause had emptied the matrix: RESUME PROCESSING then asked to replace
// them and the batch stayed paused, and CANCEL left the cancelled run's samples behind.
TEST_F (BatchDriver, APauseWhileTheKeyIsBuiltLeavesNoSamplesBehind)
{
    loadInstrument();
    for (const bool resume : { true, false })
    {
        SCOPED_TRACE (resume ? "RESUME PROCESSING" : "CANCEL");
        zorvi::test::HeldOfflineBuild build (processor());
        editor().beginVirtualInstrumentBatch (makeRequest ({ 60, 62 }, 20), true);
        ASSERT_TRUE (editor().virtualSamplingOverlayActive);
        ASSERT_TRUE (settle ([&build] { return build.reached(); }, 60000)) << editor().statusText;

        // PAUSE while the build waits; the build goes on once the pause is done.
        clickOverlayButton();
        ASSERT_TRUE (session().paused);
        build.release();
        processor().waitForVirtualInstrumentOfflineRender();
        window->tick (4);
        EXPECT_TRUE (session().paused);
        EXPECT_FALSE (processor().hasRecordedSamples()) << "the cancelled run's samples were filed after the pause";
        ASSERT_NE (editor().batchPauseDialog, nullptr);
        EXPECT_EQ (editor().batchPauseDialog->getTitle(), "BATCH PROCESSING PAUSED");

        if (resume)
        {
            window->clickOn (editor().batchPauseDialog->getPrimaryButton());
            EXPECT_FALSE (session().paused) << "RESUME asked to replace the cancelled run's samples";
            EXPECT_TRUE (editor().virtualSamplingOverlayActive);
            EXPECT_EQ (editor().statusText, "BATCH 1 / 2  /  MIDI 60  /  MIN VEL 22");
            ASSERT_TRUE (untilReview()) << editor().statusText;
            EXPECT_EQ (editor().batchReview->midiNote, 60);
            window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
            ASSERT_NE (editor().batchPauseDialog, nullptr);
        }
        window->clickOn (editor().batchPauseDialog->getSecondaryButton());
        EXPECT_EQ (editor().statusText, "BATCH CANCELLED  /  0 INSTRUMENTS SAVED");
        EXPECT_FALSE (session().active);
        EXPECT_FALSE (processor().hasRecordedSamples());
    }
}

// Catches the stuck batch: a key's run that stops short without an error left the batch active
// but unpaused, out of reach of Escape, the overlay and RESUME, and turned a later single run into
// a batch review.
TEST_F (BatchDriver, ARunThatStopsShortPausesTheBatch)
{
    loadInstrument();
    // Real time, so that the run cannot complete before it is stopped.
    editor().beginVirtualInstrumentBatch (makeRequest ({ 60, 62 }, 20, 2), false);
    ASSERT_TRUE (editor().virtualSamplingOverlayActive);
    processor().cancelVirtualInstrumentSampling();
    processor().waitForVirtualInstrumentOfflineRender();
    window->tick (4);
    EXPECT_EQ (editor().statusText, "VIRTUAL SAMPLING STOPPED");
    EXPECT_TRUE (session().active);
    EXPECT_TRUE (session().paused);
    ASSERT_NE (editor().batchPauseDialog, nullptr);
    EXPECT_FALSE (editor().virtualSamplingOverlayActive);

    // RESUME samples the key again.
    window->clickOn (editor().batchPauseDialog->getPrimaryButton());
    EXPECT_TRUE (editor().virtualSamplingOverlayActive);
    EXPECT_EQ (editor().statusText, "BATCH 1 / 2  /  MIDI 60  /  MIN VEL 22");

    // Stopped again, CANCEL ends the queue.
    processor().cancelVirtualInstrumentSampling();
    processor().waitForVirtualInstrumentOfflineRender();
    window->tick (4);
    ASSERT_NE (editor().batchPauseDialog, nullptr);
    window->clickOn (editor().batchPauseDialog->getSecondaryButton());
    EXPECT_FALSE (session().active);
    EXPECT_EQ (editor().statusText, "BATCH CANCELLED  /  0 INSTRUMENTS SAVED");
    EXPECT_EQ (window->alerts, juce::StringArray ("BATCH CANCELLED/0 instruments saved in:\n" + destination.getFullPathName()));

    // A single run afterwards ends as a single run.
    editor().beginVirtualInstrumentSampling (zorvi::test::makeRun (2, 1, 60, 30, 1), true);
    ASSERT_TRUE (settle ([this] { return ! editor().virtualSamplingOverlayActive; }, 60000));
    EXPECT_EQ (editor().statusText, "VIRTUAL SAMPLING COMPLETE");
    EXPECT_EQ (editor().batchReview, nullptr);
}

// Catches a paused batch (as a project restores it) taking over a single run: its cancel must
// cancel, its end must not open a review, and the overlay must not read PAUSE.
TEST_F (BatchDriver, APausedBatchLeavesASingleRunAlone)
{
    loadInstrument();
    session().request = makeRequest ({ 60 }, 20);
    session().active = session().paused = true;
    editor().beginVirtualInstrumentSampling (zorvi::test::makeRun (2, 1, 60, 30, 1), true);
    ASSERT_TRUE (editor().virtualSamplingOverlayActive);
    EXPECT_FALSE (editor().batchOverlayPosition().active);
    EXPECT_EQ (zorvi::ui::processingOverlayButtonLabel (true, editor().batchOverlayPosition().active, {}), "CANCEL");
    clickOverlayButton();
    EXPECT_EQ (editor().statusText, "VIRTUAL SAMPLING CANCELLED");
    EXPECT_EQ (editor().batchPauseDialog, nullptr);

    editor().beginVirtualInstrumentSampling (zorvi::test::makeRun (2, 1, 60, 30, 1), true);
    ASSERT_TRUE (settle ([this] { return ! editor().virtualSamplingOverlayActive; }, 60000));
    EXPECT_EQ (editor().statusText, "VIRTUAL SAMPLING COMPLETE");
    EXPECT_EQ (editor().batchReview, nullptr);
    EXPECT_TRUE (session().paused);
}

// Catches a key that cannot start leaving the batch active or hiding its error, and a request
// without keys or folder that starts anything.
TEST_F (BatchDriver, AKeyThatCannotStartEndsTheBatch)
{
    auto& panel = open();
    editor().beginVirtualInstrumentBatch (makeRequest ({}, 20), false);
    EXPECT_EQ (panel.statusLabel.getText(), "BATCH PROCESSING REQUIRES DETECTED KEYS AND A DESTINATION FOLDER");
    EXPECT_FALSE (session().active);

    // No instrument is loaded: the first key cannot start.
    editor().beginVirtualInstrumentBatch (makeRequest ({ 60 }, 20), false);
    EXPECT_FALSE (session().active);
    EXPECT_FALSE (editor().virtualSamplingOverlayActive);
    ASSERT_NE (editor().virtualInstrumentSetup, nullptr) << "the panel did not reopen";
    EXPECT_TRUE (editor().statusText.isNotEmpty());
    EXPECT_EQ (editor().virtualInstrumentSetup->statusLabel.getText(), editor().statusText);
    EXPECT_TRUE (editor().virtualInstrumentSetup->statusIsError);
}

// Catches retries that do not raise the floor by its steps, stop early or go on past three, a
// retry for a custom map, and a retry whose status does not say so.
TEST_F (QuietBatchDriver, AKeyWithoutUsableAudioIsRetriedWithAHigherFloor)
{
    loadInstrument();
    editor().beginVirtualInstrumentBatch (makeRequest ({ 61 }, 20), false);
    EXPECT_EQ (minimumVelocityOfTheRun(), 22);
    std::vector<int> attempts { 22 };
    bool retryShown = false;
    ASSERT_TRUE (settle ([&] {
        if (editor().virtualSamplingOverlayActive && attempts.back() != minimumVelocityOfTheRun())
            attempts.push_back (minimumVelocityOfTheRun());
        retryShown = retryShown || editor().statusText == "RETRYING MIDI 61 WITH A HIGHER VELOCITY FLOOR";
        return editor().batchReview != nullptr;
    }, 60000)) << editor().statusText;
    EXPECT_EQ (attempts, (std::vector<int> { 22, 26, 30 }));
    EXPECT_TRUE (retryShown);
    EXPECT_EQ (session().retry, 2);
    window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    window->clickOn (editor().batchPauseDialog->getSecondaryButton());

    // A floor so low that every attempt fails: three retries, then the error stays on the overlay.
    editor().beginVirtualInstrumentBatch (makeRequest ({ 61 }, 1), false);
    ASSERT_TRUE (settle ([this] { return session().retry == 3 && processor().getVirtualInstrumentState().renderError.isNotEmpty(); }, 60000));
    window->tick (50);
    EXPECT_EQ (session().retry, 3);
    EXPECT_EQ (minimumVelocityOfTheRun(), 15);
    EXPECT_TRUE (editor().virtualSamplingOverlayActive) << "the failed key left the overlay";
    clickOverlayButton();
    ASSERT_NE (editor().batchPauseDialog, nullptr);
    window->clickOn (editor().batchPauseDialog->getSecondaryButton());

    // A custom map: never retried.
    auto custom = makeRequest ({ 61 }, 20);
    custom.plan.settings.customVelocityMap = true;
    custom.plan.settings.velocityPoints = { 22, 127 };
    editor().beginVirtualInstrumentBatch (custom, false);
    ASSERT_TRUE (settle ([this] { return processor().getVirtualInstrumentState().renderError.isNotEmpty(); }, 60000));
    window->tick (50);
    EXPECT_EQ (session().retry, 0);
    EXPECT_TRUE (editor().virtualSamplingOverlayActive);
    EXPECT_EQ (minimumVelocityOfTheRun(), 22);
}

// Catches a card with the wrong position, key or button text, a blank name that saves, an overview
// from another cell, a save without the instrument's name in its files, and a failed save that
// loses the card or its message (or skips a queued pause).
TEST_F (BatchDriver, TheReviewCard)
{
    window->fill (3, 2, 6, false);
    auto request = makeRequest ({ 40, 41, 36, 43, 44, 45, 46, 47 }, 0);
    session().request = request;
    session().active = true;
    session().index = 2;
    editor().showBatchReview();
    auto* card = editor().batchReview.get();
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->keyIndex, 2);
    EXPECT_EQ (card->keyCount, 8);
    EXPECT_EQ (zorvi::ui::batch::reviewKeyLine (card->midiNote), "MIDI 36  /  C2");
    EXPECT_EQ (card->saveButton.getButtonText(), "SAVE & NEXT");
    EXPECT_EQ (card->getBounds(), editor().getLocalBounds());

    // The overview: the loudest layer's first round robin of slot 1.
    const auto cells = processor().getMatrixWaveformSnapshot (0);
    ASSERT_TRUE (cells[2].valid);
    ASSERT_EQ (card->overviewMax.size(), 512u);
    EXPECT_FLOAT_EQ (card->overviewMax[0], cells[2].maximum[0]);
    EXPECT_FLOAT_EQ (card->overviewMin[3], cells[2].minimum[3]);

    // A blank name: SAVE disabled, Return does nothing.
    EXPECT_FALSE (card->saveButton.isEnabled());
    typeName ("   ");
    EXPECT_FALSE (card->saveButton.isEnabled());
    input->key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (editor().processingActive);
    EXPECT_EQ (editor().batchReview.get(), card);

    // A template without the instrument gets it in front.
    zorvi::ui::saveExportNamingTemplate ("{slot_name}_{velocity:02}_{rr:02}", {});
    card->nameEditor.setText ("Tom", true);
    PeerInput::deliverPendingMessages(); // the field reports its change as a posted message
    EXPECT_TRUE (card->saveButton.isEnabled());
    window->clickOn (card->saveButton);
    ASSERT_TRUE (untilJobDone());
    const auto files = destination.getChildFile ("Tom").findChildFiles (juce::File::findFiles, true, "*.wav");
    ASSERT_EQ (files.size(), 6);
    for (const auto& file : files)
        EXPECT_TRUE (file.getFileName().startsWith ("Tom_")) << file.getFullPathName();

    // A failed export (the destination cannot hold a folder): the card returns with the message,
    // then the queued pause. (The next key could not start without an instrument: its matrix is
    // filled again.)
    editor().closeVirtualInstrumentSetup (false);
    window->fill (3, 2, 6, false);
    session() = {};
    session().request = request;
    session().request.destinationFolder = destination.getChildFile ("a-file").getFullPathName();
    ASSERT_TRUE (destination.getChildFile ("a-file").replaceWithText ("not a folder"));
    session().active = true;
    session().index = 7;
    editor().showBatchReview();
    EXPECT_EQ (editor().batchReview->saveButton.getButtonText(), "SAVE & FINISH");
    editor().batchReview->nameEditor.setText ("Crash", true);
    editor().batchReview->save();
    ASSERT_TRUE (pumpMessagesUntil (pathsAnswered, 20000)); // the folder is looked at before the save starts
    ASSERT_TRUE (editor().processingActive);
    editor().pauseBatchProcessing();
    ASSERT_TRUE (untilJobDone());
    ASSERT_NE (editor().batchReview, nullptr);
    EXPECT_EQ (editor().batchReview->message, "CANNOT CREATE OUTPUT FOLDER");
    EXPECT_EQ (editor().batchReview->nameEditor.getText(), "Crash");
    EXPECT_TRUE (session().reviewing);
    EXPECT_EQ (session().saved, 0);
    EXPECT_TRUE (session().paused);
    ASSERT_NE (editor().batchPauseDialog, nullptr);
    EXPECT_FALSE (editor().batchReview->isVisible());
}

// Catches a card drawn in other colours or not scaled with the window: the card's fill and the
// overview's fill at 100 % and 200 %.
TEST (BatchReviewCard, PixelProbes)
{
    ignoreXErrorsAsTheApplicationDoes();
    for (int preset : { 0, 2 })
    {
        ScopedSettingsSandbox sandbox;
        MainWindowHarness window (true, preset);
        auto& editor = window.editor();
        window.fill (2, 1, 2, false);
        editor.batchSession.request.includedKeys = { 36 };
        editor.batchSession.active = true;
        editor.showBatchReview();
        auto& card = *editor.batchReview;
        card.message = "CANNOT CREATE OUTPUT FOLDER";

        const float s = editor.getUiScaleFactor();
        juce::Image image (juce::Image::ARGB, card.getWidth(), card.getHeight(), true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            card.paint (g);
        }
        const auto near = [] (juce::Colour actual, juce::Colour expected) {
            return std::abs (actual.getRed() - expected.getRed()) <= 3 && std::abs (actual.getGreen() - expected.getGreen()) <= 3
                   && std::abs (actual.getBlue() - expected.getBlue()) <= 3;
        };
        const auto at = [&] (float x, float y) { return image.getPixelAt ((int) (x * s), (int) (y * s)); };
        const auto backdrop = juce::Colours::white.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));
        const auto cardColour = backdrop.overlaidWith (juce::Colour (0xf7000000)).overlaidWith (juce::Colour (0x14c44b08));
        EXPECT_TRUE (near (at (60.0f, 100.0f), backdrop)) << preset << " " << at (60.0f, 100.0f).toDisplayString (true);
        EXPECT_TRUE (near (at (140.0f, 330.0f), cardColour)) << preset << " " << at (140.0f, 330.0f).toDisplayString (true);
        // Inside the overview box, just above its centre line where the shape is filled.
        ASSERT_GT (card.overviewMax[10], 0.1f);
        const auto overview = cardColour.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0xb8)).overlaidWith (juce::Colour (0xa8ca5e22));
        EXPECT_TRUE (near (at (160.0f, 275.0f), overview)) << preset << " " << at (160.0f, 275.0f).toDisplayString (true);
        // The controls double with the window.
        EXPECT_EQ (card.saveButton.getBounds(), juce::Rectangle<int> ((int) (437 * s), (int) (321 * s), (int) (116 * s), (int) (24 * s)));
        EXPECT_NEAR (card.nameEditor.getFont().getHeight(), 11.0f * s, 0.5f);
    }
}

// Catches names that leave the destination, reach the home folder or make a hidden folder: the
// legal form of "..", ".", "...", "/" is blank (SAVE disabled, Return inert); "~", "~root" and
// "a/../b" are folders inside the destination, "../evil" and ".hidden" lose their leading dots; a
// name already used there is refused on the card (nothing mixed into the other instrument's
// folder); the batch's end is said with the count and the folder; a key whose note name is ".."
// opens with SAVE disabled.
TEST_F (BatchDriver, NamesStayInsideTheDestination)
{
    window->fill (1, 1, 1, false);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto homeBefore = home.findChildFiles (juce::File::findFilesAndDirectories, false).size();

    struct Case
    {
        juce::String typed, folder; // folder empty: nothing may be saved
        juce::String refusal;       // the card's error line when the name is refused
    };
    const Case cases[] = { { "..", {}, {} },           { ".", {}, {} },          { "...", {}, {} },         { "/", {}, {} },
                           { ". .", {}, {} },          { "~", "~", {} },         { "~root", "~root", {} },  { "a/../b", "a..b", {} },
                           { "../evil", "evil", {} },  { ".hidden", "hidden", {} },
                           { "Pluck C4", "Pluck C4", {} }, { "Pluck C4", {}, "A FOLDER NAMED Pluck C4 EXISTS" },
                           { "hidden", {}, "A FOLDER NAMED hidden EXISTS" } };
    int saved = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        window->alerts.clear();
        session() = {};
        session().request = makeRequest ({ 36 }, 0);
        session().active = true;
        editor().showBatchReview();
        auto* card = editor().batchReview.get();
        ASSERT_NE (card, nullptr);
        typeName (c.typed);
        EXPECT_EQ (card->saveButton.isEnabled(), c.folder.isNotEmpty() || c.refusal.isNotEmpty());
        const auto before = destination.findChildFiles (juce::File::findFilesAndDirectories, true).size();
        input->key (juce::KeyPress (juce::KeyPress::returnKey));
        if (c.folder.isEmpty())
        {
            ASSERT_TRUE (settle (pathsAnswered));
            EXPECT_FALSE (editor().processingActive);
            EXPECT_EQ (session().saved, 0);
            EXPECT_EQ (editor().batchReview.get(), card) << "the card did not stay";
            EXPECT_TRUE (session().reviewing);
            EXPECT_EQ (card->message, c.refusal);
            EXPECT_EQ (destination.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before) << "something was written";
            editor().batchReview.reset();
            continue;
        }
        ASSERT_TRUE (untilJobDone());
        ++saved;
        EXPECT_EQ (session().saved, 1);
        EXPECT_TRUE (destination.getChildFile (c.folder).isDirectory());
        EXPECT_EQ (editor().statusText, "BATCH PROCESSING COMPLETE  /  1 INSTRUMENT SAVED");
        EXPECT_EQ (window->alerts, juce::StringArray ("BATCH COMPLETE/1 instrument saved in:\n" + destination.getFullPathName()));
    }

    // A key whose note name is "..": the card opens with it and SAVE disabled.
    session() = {};
    session().request = makeRequest ({ 36 }, 0);
    session().request.noteNames[36] = "..";
    session().active = true;
    editor().showBatchReview();
    EXPECT_EQ (editor().batchReview->nameEditor.getText(), "..");
    EXPECT_FALSE (editor().batchReview->saveButton.isEnabled());
    editor().saveCurrentBatchInstrument ("..");
    EXPECT_FALSE (editor().processingActive);

    EXPECT_EQ (home.findChildFiles (juce::File::findFilesAndDirectories, false).size(), homeBefore) << "something appeared in the home folder";
    EXPECT_EQ (destinationParent.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1) << "something appeared beside the destination";
    EXPECT_EQ (destination.findChildFiles (juce::File::findDirectories, false).size(), saved);
    EXPECT_TRUE (destination.findChildFiles (juce::File::findDirectories, false, ".*").isEmpty()) << "a hidden folder was made";
}

// Catches a batch whose saves wrote peaks above full scale clipped without a word at its end (or
// at its cancel), in the status and the end alert, or that says so when the saves were 32-bit float
// files, which keep the peaks.
TEST_F (BatchDriver, TheEndSaysWhenSavesClipped)
{
    const float plus2Db = std::pow (10.0f, 2.0f / 20.0f);
    const juce::String clipped = "1 file clipped above full scale; choose 32 BIT to keep the peaks.";
    for (const int bits : { 24, 32 })
    {
        SCOPED_TRACE (bits);
        processor().clearSamples();
        window->fill (1, 1, 1, false);
        {
            const std::lock_guard<std::mutex> lock (processor().samplesMutex);
            processor().samples[0].audio.writable().setSample (0, 100, plus2Db);
        }
        editor().lastExportSettings.bitDepth = bits;
        session() = {};
        session().request = makeRequest ({ 36 }, 0);
        session().active = true;
        editor().showBatchReview();
        typeName ("Loud" + juce::String (bits));
        window->alerts.clear();
        input->key (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (untilJobDone());
        EXPECT_EQ (session().saved, 1);
        EXPECT_EQ (editor().statusText, bits == 24 ? "BATCH PROCESSING COMPLETE  /  1 INSTRUMENT SAVED  /  " + clipped
                                                   : juce::String ("BATCH PROCESSING COMPLETE  /  1 INSTRUMENT SAVED"));
        const auto folder = destination.getFullPathName();
        const juce::String ended = "BATCH COMPLETE/1 instrument saved in:\n" + folder;
        EXPECT_EQ (window->alerts, juce::StringArray (bits == 24 ? ended + "\n" + clipped : ended));
    }

    // A cancelled batch says it of what it saved.
    session() = {};
    session().request = makeRequest ({ 36, 38 }, 0);
    session().active = true;
    session().saved = 1;
    session().clippedFiles = 1;
    window->alerts.clear();
    editor().cancelBatchQueue();
    EXPECT_EQ (editor().statusText, "BATCH CANCELLED  /  1 INSTRUMENT SAVED  /  " + clipped);
    EXPECT_EQ (window->alerts,
               juce::StringArray ("BATCH CANCELLED/1 instrument saved in:\n" + destination.getFullPathName() + "\n" + clipped));
}
