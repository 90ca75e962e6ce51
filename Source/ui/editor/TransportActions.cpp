// The transport controls: LISTEN, the playback-mode control and the six live-review buttons.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

void Editor::refreshAfterAction()
{
    updateControlState();
    resized();
    repaint();
}

// The processor's atomics and the editor's flags are copied into a plain ListenState first, and
// decideListenAction picks one action from that copy. Every case that starts recording directly
// asks ensureNoiseFloorReadyForRecording before it touches the processor's listening state.
void Editor::handleListenClick()
{
    using zorvi::ui::ListenAction;

    // Read once for the whole click, so the decision and the resume case below work from the same
    // matrixComplete.
    const auto stats = processorRef.getCaptureStatsKeepingPeakHold();
    zorvi::ui::ListenState state;
    state.sourceMode = (int) processorRef.sourceMode.load();
    state.instrumentWorkInProgress = state.sourceMode == 2 && processorRef.getVirtualInstrumentState().sampling;
    state.playbackRunning = playbackRunning;
    state.hasRecordedSamples = processorRef.hasRecordedSamples();
    state.reviewActive = processorRef.review.load();
    state.reviewStopped = processorRef.stopped.load();
    state.matrixComplete = stats.matrixComplete;
    // A negative retakeNext means no retake is waiting; 0 already counts as one.
    state.retakePending = processorRef.retakeNext.load() >= 0;
    state.listening = processorRef.listening.load();
    state.capturing = processorRef.capturing.load();
    state.recordingPaused = recordingPaused;
    state.samplesPresent = stats.sampleCount > 0 || stats.filledCellCount > 0;
    state.partialRecordRange = isSpecialMatrixClamp();
    state.recordStartSet = recordStartSet;

    switch (zorvi::ui::decideListenAction (state))
    {
        case ListenAction::cancelVirtualSampling:
            processorRef.cancelVirtualInstrumentSampling();
            statusText = "VIRTUAL SAMPLING CANCELLED";
            updateControlState();
            repaint();
            break;

        case ListenAction::stopPlaybackKeepingPreview:
            stopMatrixPlaybackKeepingPreview(); // "PLAYBACK STOPPED", a sounding preview rings out
            break;

        case ListenAction::startPlayback:
            startMatrixPlayback();
            break;

        case ListenAction::importStems:
            beginImportAudioStems ({}, false);
            break;

        case ListenAction::showInstrumentSetup:
            showVirtualInstrumentSetup();
            break;

        // The review is reopened first, whatever follows. Listening starts only when cells are
        // still missing and the noise floor is ready, so the latch is read back from the processor
        // instead of being set to true: a full matrix reopens without a new request to listen.
        case ListenAction::resumeStoppedReview:
            processorRef.stopped.exchange (false);
            if (! stats.matrixComplete && ensureNoiseFloorReadyForRecording())
                processorRef.setListening (true);
            listenLatched = processorRef.listening.load();
            recordingPaused = false;
            refreshAfterAction();
            break;

        case ListenAction::acceptReview:
            // ACCEPT clears every cell's INFO draft: unapplied edits are asked about first.
            if (askAboutPendingInfoEdits (PendingInfoEditsAction::acceptReview))
                break;
            stopMatrixPlayback();
            // A refused accept leaves recordStartSet and recordingPaused as they were and starts
            // no trim; only the display is refreshed.
            if (! processorRef.acceptLiveReview())
            {
                refreshAfterAction();
                break;
            }
            recordStartSet = false;
            recordingPaused = false;
            refreshLiveReviewSelection();
            statusText = "MATRIX READY";
            beginAutoTrim (false, true);
            refreshAfterAction();
            break;

        // The noise floor is asked about before anything else, so a refusal leaves playback and
        // the recording flags untouched.
        case ListenAction::continueReview:
            if (ensureNoiseFloorReadyForRecording())
            {
                stopMatrixPlayback();
                recordStartSet = false;
                recordingPaused = false;
                processorRef.setListening (true);
                updateControlState();
            }
            break;

        case ListenAction::requestPause:
            requestRecordingPause();
            break;

        case ListenAction::resumePaused:
            resumePausedRecording();
            break;

        case ListenAction::confirmRecordRange:
            if (ensureNoiseFloorReadyForRecording())
                showPunchRecordConfirmation();
            break;

        case ListenAction::startFreshRecording:
            if (ensureNoiseFloorReadyForRecording())
            {
                // A fresh recording covers the whole matrix, so a narrower range from before must
                // be widened before listening starts. With 8 columns and 4 rows the call is
                // setMatrixClamp (0, 8, 0, 4).
                processorRef.setMatrixClamp (0, processorRef.columns.load(), 0, processorRef.rows.load());
                syncStandaloneAudioDeviceState (true);
                processorRef.setListening (true);
                updateControlState();
            }
            break;
    }
}

// One control with two jobs: during a review it starts or stops playback and leaves the mode
// alone; otherwise it steps to the next mode.
void Editor::handlePlaybackModeClick()
{
    if (processorRef.review.load())
    {
        if (! playbackRunning)
            startMatrixPlayback();
        else
            stopMatrixPlayback();
        return;
    }

    // Steps 0, 1, 2 and back to 0, which also keeps the value a valid index into the names below.
    playbackMode = (playbackMode + 1) % 3;
    if (playbackRunning)
    {
        // The cell being heard is noted before the rebuild, because its position in the new order
        // can differ. Playback then goes on with the cell after it: in a sequence of 6, a cell
        // found at 2 gives 3, and one found at 5 gives 6, which wraps to 0. A cell that is no
        // longer in the sequence, or an empty sequence, also gives 0.
        const juce::Point<int> heard (auditionColumn, auditionRow);
        rebuildMatrixPlaybackSequence();
        const auto found = std::find (playbackSequence.begin(), playbackSequence.end(), heard);
        playbackIndex = found == playbackSequence.end() ? 0 : (int) (found - playbackSequence.begin()) + 1;
        if (playbackIndex >= (int) playbackSequence.size())
            playbackIndex = 0;
    }
    const char* names[] = { "RAND", "VV", "RR" };
    statusText = "PLAYBACK " + juce::String (names[playbackMode]);
    updateControlState();
    repaint();
}

// Stop is handled first, since it must work while a take is running. After that, continue acts as
// pause while listening, and the other buttons do nothing until listening and capturing have
// ended. What remains goes through the switch, and the code after it updates the editor's flags
// only if the processor did what was asked.
void Editor::handleLiveReviewButton (int index)
{
    enum { continueButton = 0, retakeButton = 1, scopeButton = 2, deleteButton = 3, undoButton = 4, stopButton = 5 };

    // A stopped review keeps only ACCEPT, and only while its matrix is full.
    const bool reviewOpen = processorRef.review.load() && ! processorRef.stopped.load()
                            && processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    // Once the review is closed or stopped, only index 0 can get through, and only while accept is
    // offered. A running processing job blocks every button, stop included.
    const bool acceptAfterStop = ! reviewOpen && index == continueButton && liveReviewAcceptOffered();
    if ((! reviewOpen && ! acceptAfterStop) || processingActive)
        return;

    if (index == stopButton)
    {
        stopMatrixPlayback();
        updateControlState();
        repaint();
        processorRef.stopLiveReview();
        // Read after stopLiveReview: if the processor is still listening or capturing, the stop
        // counts as a requested pause and the latch stays on; otherwise both flags are cleared.
        const bool stillWorking = processorRef.listening.load() || processorRef.capturing.load();
        pauseRequested = stillWorking;
        recordStartSet = false;
        recordingPaused = false;
        listenLatched = stillWorking;
        refreshAfterAction();
        return;
    }

    const bool listening = processorRef.listening.load();
    if (index == continueButton && listening)
    {
        requestRecordingPause();
        return;
    }
    if (listening || processorRef.capturing.load())
        return;
    // ACCEPT clears every cell's INFO draft: unapplied edits are asked about first.
    if (index == continueButton && liveReviewAcceptOffered() && askAboutPendingInfoEdits (PendingInfoEditsAction::acceptReview))
        return;

    // Playback ends before cells are deleted, restored or retaken. This also applies to the scope
    // button and to a retake that the noise floor check then turns down.
    stopMatrixPlayback();

    bool ok = false;
    bool accepted = false;
    switch (index)
    {
        // Only flips the flag that the next retake passes on; nothing in the processor changes, so
        // the shared ending is skipped.
        case scopeButton:
            retakeFromHere = ! retakeFromHere;
            updateLiveReviewControls();
            repaint();
            return;
        case undoButton:
            ok = processorRef.undoLiveReviewDelete();
            break;
        case deleteButton:
            ok = processorRef.deleteLiveReviewCell (selectedColumn, selectedRow);
            break;
        case retakeButton:
            if (! ensureNoiseFloorReadyForRecording())
                return;
            ok = processorRef.retakeLiveReviewCell (selectedColumn, selectedRow, retakeFromHere);
            break;
        case continueButton:
            if (liveReviewAcceptOffered())
            {
                ok = processorRef.acceptLiveReview();
                accepted = ok;
            }
            else
            {
                if (! ensureNoiseFloorReadyForRecording())
                    return;
                // Success is what the processor reports afterwards, not the fact that listening
                // was requested.
                processorRef.setListening (true);
                ok = processorRef.listening.load();
            }
            break;
        default:
            return;
    }

    if (! ok)
    {
        refreshAfterAction();
        return;
    }
    listenLatched = processorRef.listening.load();
    recordStartSet = recordingPaused = pauseRequested = false;
    refreshLiveReviewSelection();
    refreshAfterAction();
    // Trimming starts only after a successful accept, once the flags and the selection have been
    // brought up to date.
    if (accepted)
        beginAutoTrim (false, true);
}
