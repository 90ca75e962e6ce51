// The instrument batch: one instrument per key of a request from the setup panel. Each key is
// sampled on the processing overlay, reviewed and named on the review card and exported into its
// own folder before the next key starts. The run's end and its retries are the timer's
// (runVirtualSamplingOverlayStep).

#include "ui/export/ExportReport.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"
#include "ui/setup/BatchRules.h"
#include "ui/settings/NamingTemplateStorage.h"

using Editor = ZorviQuendalAudioProcessorEditor;

zorvi::ui::BatchOverlayPosition Editor::batchOverlayPosition() const { return zorvi::ui::batch::overlayPosition (batchSession); }

// Checks the request, asks before recorded samples are lost, then starts the first key. The
// dialog's answer calls this again with confirmed set, so the request is checked a second time but
// the question isn't repeated.
void Editor::beginVirtualInstrumentBatch (const VirtualInstrumentBatchRequest& request, bool confirmed)
{
    if (request.includedKeys.empty() || request.destinationFolder.isEmpty())
    {
        if (virtualInstrumentSetup != nullptr)
            virtualInstrumentSetup->showStatus (juce::String ("Batch processing requires detected keys and a destination folder").toUpperCase(), true);
        return;
    }

    if (! confirmed && processorRef.hasRecordedSamples())
    {
        // A dialog that is already open is brought forward instead of being replaced by a second
        // one.
        if (virtualInstrumentDialog != nullptr)
        {
            virtualInstrumentDialog->toFront (true);
            return;
        }
        // The answer comes after this method has returned. The pointer turns null if the editor is
        // gone by then, and the lambda holds its own copy of the request because the reference may
        // no longer be valid.
        const juce::Component::SafePointer<Editor> self (this);
        showChoiceDialog (
            virtualInstrumentDialog, "REPLACE CURRENT MATRIX",
            "Batch processing replaces the matrix for each detected MIDI key.\nExisting unexported samples will be lost.", "START BATCH",
            "CANCEL",
            [self, request] {
                if (auto* editor = self.getComponent())
                    editor->beginVirtualInstrumentBatch (request, true);
            },
            {}, {}, {}, true);
        return;
    }

    // A fresh session puts the index and the counts of an earlier batch back to their defaults.
    // active has to be set before the start below, which takes an inactive session as ended.
    batchSession = {};
    batchSession.request = request;
    batchSession.active = true;
    closeVirtualInstrumentSetup (false);
    startCurrentBatchInstrument();
}

// Starts the key at session.index, or ends the batch when no key is left. After the save of the
// last of three keys the index is 3, which equals the key count and leads to the end branch.
void Editor::startCurrentBatchInstrument()
{
    auto& session = batchSession;
    const auto& keys = session.request.includedKeys;

    // The end of the batch, said in an alert.
    if (! session.active || session.index < 0 || session.index >= (int) keys.size())
    {
        // Read before the flag is cleared, so a call on a session that had already ended updates
        // the status but shows no alert.
        const bool ending = session.active;
        session.active = false;
        statusText = zorvi::ui::batch::completeStatus (session.saved);
        if (session.clippedFiles > 0)
            statusText << "  /  " << zorvi::ui::clippedFilesLine (session.clippedFiles);
        updateControlState();
        repaint();
        if (ending)
        {
            auto message = zorvi::ui::batch::endMessage (session.saved, session.request.destinationFolder);
            if (session.clippedFiles > 0)
                message << "\n" << zorvi::ui::clippedFilesLine (session.clippedFiles);
            showInformationAlert (projectAlert(), "BATCH COMPLETE", message);
        }
        return;
    }

    const int storedKey = keys[(size_t) session.index];
    // The retry count goes into the settings, so another attempt at the same key can differ from
    // the first.
    const auto settings = zorvi::ui::batch::keySettings (session.request, storedKey, session.retry);

    // The matrix is emptied for the key.
    prepareForInstrumentRun();
    // This comes before the start below, since clearing later would drop what the new run samples.
    processorRef.clearSamples();

    juce::String error;
    if (processorRef.startVirtualInstrumentSampling (settings, error))
    {
        dropBatchWindows();
        session.paused = false;
        session.reviewing = false;
        // An empty name makes showBatchReview suggest this key's note name instead of the previous
        // instrument's name.
        session.name.clear();
        statusText = zorvi::ui::batch::startStatus (session.index, (int) keys.size(), storedKey, settings.minimumVelocity);
        showInstrumentRunOverlay (settings);
        updateControlState();
        repaint();
        return;
    }

    // The batch ends; the panel shows why.
    session.active = false;
    statusText = error.toUpperCase();
    showVirtualInstrumentSetup();
    // The panel may not have been created, so the pointer is checked before the reason is shown on
    // it.
    if (virtualInstrumentSetup != nullptr)
        virtualInstrumentSetup->showStatus (statusText, true);
    updateControlState();
    repaint();
}

// What a pause does depends on the phase: a save is left to finish and the pause is queued, a
// sampling run is cancelled and its samples dropped, and a review keeps its matrix while its card
// is hidden. session.index stays put in each case.
void Editor::pauseBatchProcessing()
{
    auto& session = batchSession;
    if (! session.active || session.paused)
        return;

    // A save finishes first.
    if (processingActive)
    {
        // The save's completion in saveBatchInstrumentInto picks this up and calls this method
        // again.
        session.pauseQueued = true;
        statusText = "BATCH WILL PAUSE AFTER CURRENT SAVE";
        {
            // The phase text is shared with the running job, so it is written under the job's
            // lock.
            const std::lock_guard<std::mutex> lock (processingJob->textLock);
            processingJob->phaseText = "SAVING CURRENT INSTRUMENT  /  PAUSE QUEUED";
        }
        processingOverlay.repaint();
        repaint();
        return;
    }

    // A run is dropped with what it sampled so far.
    if (virtualSamplingOverlayActive)
    {
        // The run is cancelled before the matrix is emptied; the other way round it could still
        // add samples to the cleared matrix.
        processorRef.cancelVirtualInstrumentSampling();
        hideInstrumentRunOverlay();
        processorRef.clearSamples();
    }

    stopMatrixPlayback();
    session.paused = true;
    // Taken after the clearing above, so that the pause's own change doesn't count.
    // resumeBatchProcessing compares against it to notice edits made while the batch waited.
    session.matrixGeneration = processorRef.sampleEditGeneration.load();
    if (batchReview != nullptr)
        hideCardForItsFlow (*batchReview);

    const auto& keys = session.request.includedKeys;
    // A pause queued during the last save arrives with the index equal to the key count, so it is
    // clamped to stay inside the list. An empty list has no valid position and gives 0.
    const int resumeKey = keys.empty() ? 0 : keys[(size_t) juce::jlimit (0, (int) keys.size() - 1, session.index)];
    const juce::Component::SafePointer<Editor> self (this);
    showChoiceDialog (
        batchPauseDialog, "BATCH PROCESSING PAUSED", zorvi::ui::batch::pauseMessage (session.saved, resumeKey), "RESUME PROCESSING", "CANCEL",
        [self] {
            if (auto* editor = self.getComponent())
                editor->resumeBatchProcessing();
        },
        [self] {
            if (auto* editor = self.getComponent())
                editor->cancelBatchQueue();
        },
        {}, {}, true);
}

// Goes back to the review if one was open, otherwise samples the key at session.index from its
// beginning. confirmed skips only the question about replacing the matrix; the session still has
// to be active and paused.
void Editor::resumeBatchProcessing (bool confirmed)
{
    auto& session = batchSession;
    if (! session.active || ! session.paused)
        return;

    // Sampling the key again empties the matrix; samples recorded or imported into it while the
    // batch waited are not the batch's to drop.
    if (! confirmed && ! session.reviewing && processorRef.hasRecordedSamples()
        && processorRef.sampleEditGeneration.load() != session.matrixGeneration)
    {
        // The batch stays paused while this question is open, because paused is cleared only
        // further down.
        const juce::Component::SafePointer<Editor> self (this);
        askToReplaceMatrix (batchPauseDialog, "Resuming the batch will replace the entire matrix.", [self] {
            if (auto* editor = self.getComponent())
                editor->resumeBatchProcessing (true);
        }, true);
        return;
    }
    batchPauseDialog.reset();
    repaint();
    session.paused = false;

    // A review restored with a project has no card yet: it is built again from the matrix, which
    // holds the key's run.
    if (session.reviewing && batchReview == nullptr)
    {
        showBatchReview();
        return;
    }
    if (session.reviewing)
    {
        // The pause only hid the card, so the same one returns.
        batchReview->setVisible (true);
        batchReview->toFront (true);
        startMatrixPlayback();
        // Follows the start of playback so that the button shows the state playback is in now.
        batchReview->updatePlayButtonText();
        batchReview->focusNameOnceShown();
        return;
    }
    // Without a review nothing of this key was kept: either its run was dropped by the pause, or a
    // save had already moved the index on to it.
    startCurrentBatchInstrument();
}

// Ends the batch for good and leaves the matrix empty. Nothing here touches the folders of keys
// already exported, and the closing message still gives their count.
void Editor::cancelBatchQueue()
{
    // These are copied because the session is reset before the closing message is built.
    const int saved = batchSession.saved;
    const int clipped = batchSession.clippedFiles;
    const auto destination = batchSession.request.destinationFolder;
    // Sampling and playback both stop before the samples they work on are cleared.
    processorRef.cancelVirtualInstrumentSampling();
    stopMatrixPlayback();
    hideInstrumentRunOverlay();
    dropBatchWindows();
    processorRef.clearSamples();
    batchSession = {};
    statusText = zorvi::ui::batch::cancelledStatus (saved);
    if (clipped > 0)
        statusText << "  /  " << zorvi::ui::clippedFilesLine (clipped);
    updateControlState();
    repaint();
    auto message = zorvi::ui::batch::endMessage (saved, destination);
    if (clipped > 0)
        message << "\n" << zorvi::ui::clippedFilesLine (clipped);
    showInformationAlert (projectAlert(), "BATCH CANCELLED", message);
}

// Builds a new card for the key at session.index and starts playing its matrix. It serves a
// finished run, a failed save and a review restored with a project, so it relies on the matrix
// still holding that key's samples.
void Editor::showBatchReview()
{
    auto& session = batchSession;
    const auto& keys = session.request.includedKeys;
    if (! session.active || session.index < 0 || session.index >= (int) keys.size())
        return;

    session.reviewing = true;
    const int key = keys[(size_t) session.index];
    // A name left by a failed save is offered again; otherwise the key's note name is suggested.
    // The clamp keeps the lookup within the MIDI range 0 to 127.
    const auto name = session.name.isNotEmpty() ? session.name : session.request.noteNames[(size_t) juce::jlimit (0, 127, key)];

    batchReview = std::make_unique<BatchReviewComponent> (*this);
    // addChildComponent leaves visibility as it is, so the flag set here still holds once the card
    // is added.
    batchReview->setVisible (true);
    addChildComponent (*batchReview);
    batchReview->setBounds (getLocalBounds());
    batchReview->prepare (key, session.index, (int) keys.size(), name);
    startMatrixPlayback();
    batchReview->updatePlayButtonText();
    batchReview->toFront (true);
    repaint();
}

// Cleans the name, works out the folder and asks whether it exists; the save itself starts in the
// answer. Outside a review, or while a save runs, the call does nothing.
void Editor::saveCurrentBatchInstrument (const juce::String& name)
{
    auto& session = batchSession;
    if (! session.active || ! session.reviewing || processingActive)
        return;
    // The cleaned name is used for the folder and the export alike. If nothing usable remains, the
    // card simply stays open.
    const auto legal = zorvi::ui::batch::instrumentName (name);
    if (legal.isEmpty())
        return;
    // The folder is made inside the destination or not at all.
    const auto folder = zorvi::ui::batch::instrumentFolder (session.request.destinationFolder, legal);
    // This captures the editor itself, so the callback below may use it only after its pointer
    // check has passed.
    const auto tell = [this] (const juce::String& message) {
        if (batchReview != nullptr)
        {
            batchReview->message = message;
            batchReview->repaint();
        }
    };
    // A default File means that no folder could be formed from this destination and name.
    if (folder == juce::File())
    {
        tell ("CANNOT CREATE OUTPUT FOLDER");
        return;
    }

    // The destination is the user's, on any drive: whether the folder is there is asked off this
    // thread, and the save goes on once it answered.
    const juce::Component::SafePointer<Editor> self (this);
    zorvi::ui::askOutsidePath<bool> (folder, [] (const juce::File& candidate) { return candidate.exists(); },
                                     [self, folder, legal, tell] (std::optional<bool> exists) {
        // The state is checked again because the batch may have been cancelled, or a save started,
        // while the answer was pending.
        auto* editor = self.getComponent();
        if (editor == nullptr || ! editor->batchSession.active || ! editor->batchSession.reviewing || editor->processingActive)
            return;
        // No value means that no answer came, which differs from a folder that doesn't exist. For
        // an existing folder the session name decides: after a failed save as "Kick", trying
        // "Kick" again goes ahead, while an existing "Snare" folder is refused.
        if (! exists.has_value())
            tell ("THE DESTINATION DID NOT ANSWER");
        // A folder of another instrument is not written into: the card asks for another name. One
        // left by this key's own failed save may be tried again.
        else if (*exists && legal != editor->batchSession.name)
            tell (zorvi::ui::batch::folderExistsMessage (legal));
        else
            editor->saveBatchInstrumentInto (folder, legal);
    }, zorvi::ui::outsidePathAnswerWait().load());
}

// Leaves the review, closes the card and exports in a job. The completion either moves on to the
// next key or opens the review again. The name stays in the session until the save succeeds, which
// is what lets a failed one be repeated into its own folder.
void Editor::saveBatchInstrumentInto (const juce::File& folder, const juce::String& legal)
{
    auto& session = batchSession;
    // Nothing of the card is used after this: save() may be its caller.
    session.name = legal;
    // From here a second request to save is turned away by saveCurrentBatchInstrument.
    session.reviewing = false;
    stopMatrixPlayback();
    if (batchReview != nullptr)
    {
        // Its buttons let go of the editor's look-and-feel now: the editor may be gone first.
        batchReview->playButton.setLookAndFeel (nullptr);
        batchReview->saveButton.setLookAndFeel (nullptr);
        closeChildAfterCurrentEvent (std::move (batchReview));
    }

    // Settings and template are fixed before the job starts, so changing them during the export
    // doesn't affect this instrument.
    const auto settings = lastExportSettings;
    const auto namingTemplate = zorvi::ui::batch::namingTemplate (zorvi::ui::loadSavedExportNamingTemplate());
    const auto cancel = makeExportCancelFlag (settings);
    // Shared by the work, which fills it, and the completion, which reads it after this method has
    // returned.
    const auto summary = std::make_shared<ZorviQuendalAudioProcessor::ExportSummary>();

    // The work uses the processor and its own copies, not the editor, which may close while the
    // export runs. Only the completion goes back to the editor, through the checked pointer.
    auto& processor = processorRef;
    const juce::Component::SafePointer<Editor> self (this);
    startProcessingOperation (
        "SAVING " + legal.toUpperCase(),
        [&processor, folder, legal, settings, namingTemplate, cancel, summary] (const ProcessingProgress& progress, juce::String& error) {
            progress (0.1f, "EXPORTING " + legal.toUpperCase());
            // The export polls the flag through this function; without a flag it is never told to
            // stop.
            const bool ok = processor.exportSamplesToFolder (folder, legal, settings, error, summary.get(), namingTemplate,
                                                             [cancel] { return cancel != nullptr && cancel->load(); });
            progress (0.96f, "FINALIZING " + legal.toUpperCase());
            return ok;
        },
        [self, summary] (bool ok, const juce::String& message) {
            auto* editor = self.getComponent();
            // If the batch was cancelled in the meantime, the result is dropped and nothing is
            // counted.
            if (editor == nullptr || ! editor->batchSession.active)
                return;
            auto& batch = editor->batchSession;
            if (ok)
            {
                // Added only on success, so a save that fails and is repeated doesn't count its
                // clipped files twice.
                batch.clippedFiles += summary->clippedFiles;
                ++batch.saved;
                // The index moves on before the pause or the next start, so both refer to the
                // following key. A new key also begins with no retries and no name.
                ++batch.index;
                batch.retry = 0;
                batch.name.clear();
                if (batch.pauseQueued)
                {
                    // Cleared before the call, so this request isn't carried into a later save.
                    batch.pauseQueued = false;
                    editor->pauseBatchProcessing();
                }
                else
                {
                    editor->startCurrentBatchInstrument();
                }
                return;
            }
            // The index and the matrix are unchanged, so the new card shows the same key with the
            // name that was tried, and the export's message is put on it.
            editor->showBatchReview();
            if (editor->batchReview != nullptr)
            {
                editor->batchReview->message = message.toUpperCase();
                editor->batchReview->repaint();
            }
            // The card is built before the pause hides it. resumeBatchProcessing then shows that
            // same card, with the message still on it.
            if (batch.pauseQueued)
            {
                batch.pauseQueued = false;
                editor->pauseBatchProcessing();
            }
        },
        false, cancel, JobLeaving::leavable);
}
