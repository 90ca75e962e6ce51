// Recording pause, resume, REC START, retake exit and the live-review selection: the editor's
// controller for the transitions of a live recording. Every refusal is told in a notice (and the
// status text).

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// Cells count from 0 and the text from 1: "REC START" with column 0, row 2 gives "REC START V01
// RR03".
juce::String cellText (const juce::String& prefix, int column, int row)
{
    return prefix + " V" + zorvi::ui::twoDigits (column + 1) + " RR" + zorvi::ui::twoDigits (row + 1);
}
} // namespace

// Disarms a punch on the processor's side only; the editor's own flags and start cell stay as they
// are. The validity flag drops first, before the mode and target that go with it are rewritten.
void Editor::resetProcessorPunchState()
{
    processorRef.punchTargetsValid.exchange (false);
    processorRef.activeCorridorValid = false;
    processorRef.targetedCaptureMode = 0;
    processorRef.punchIndex = 0;
    processorRef.punchTargetColumn = -1;
    processorRef.punchTargetRow = -1;
    processorRef.lastTakeVerdict = 0;
}

// Begins a pause in two stages. The editor's pauseRequested stays set until
// completePendingRecordingPause finds that listening and capturing have both ended, which may be
// well after this returns, since a hit under way is finished first.
void Editor::requestRecordingPause()
{
    // A second request while one is pending changes nothing, so pausedDuringPunch keeps the value
    // taken at the first.
    if (! processorRef.listening.load() || pauseRequested)
        return;

    // Noted now because the completion needs it to choose where the paused cell comes from: the
    // punch's target or the count of filled cells.
    pausedDuringPunch = processorRef.targetedCaptureMode.load() == 1;
    recordingPaused = false;
    pauseRequested = true;
    statusText = processorRef.capturing.load() ? "PAUSE PENDING - FINISHING CURRENT HIT" : "PAUSE PENDING";

    // The audio thread stops listening as soon as no hit is being captured; with no audio
    // callback running there is none, and the pause completes here.
    if (processorRef.listening.load())
        processorRef.pauseRequested = true;
    processorRef.finishStopsWithoutAudioCallback();
    // Completes at once only when no callback is prepared and listening has really ended.
    // Otherwise the pause stays pending.
    if (! processorRef.isAudioCallbackPrepared() && ! processorRef.listening.load())
    {
        completePendingRecordingPause();
        return;
    }

    updateControlState();
    repaint();
}

// Turns a pending pause into its outcome: review, a paused cell to resume from, the end of the
// retake, or a finished recording. While a hit is still being captured it returns with nothing
// changed, so it can be called again until the processor is idle.
void Editor::completePendingRecordingPause()
{
    const auto stats = processorRef.getCaptureStatsKeepingPeakHold();
    if (stats.listening || stats.capturing)
        return;

    // Review comes before any paused cell; endRecordingRunInReview clears pauseRequested itself.
    if (processorRef.review.load())
    {
        endRecordingRunInReview (stats.matrixComplete);
        return;
    }

    int column = -1, row = -1;
    if (pausedDuringPunch)
    {
        const auto punch = processorRef.getPunchStats();
        column = punch.column;
        row = punch.row;
    }
    else if (stats.rows >= 1 && stats.filledCellCount < stats.capacity)
    {
        // Cells fill row by row within a column. With 4 rows and 10 cells filled, the next is
        // column 10 / 4 = 2, row 10 % 4 = 2, shown as V03 RR03. A full matrix skips this and
        // leaves -1, which ends the recording below.
        column = stats.filledCellCount / stats.rows;
        row = stats.filledCellCount % stats.rows;
    }

    pauseRequested = false;
    // A cell is inside the matrix only with both coordinates in 0..size - 1: a punch without a
    // target reports -1, which must end the recording rather than name a cell "V00 RR00".
    if (column >= 0 && row >= 0 && column < stats.columns && row < stats.rows)
    {
        recordStartColumn = column;
        recordStartRow = row;
        // Set by stopPunchIn: the user asked to stop, not to pause, so the retake ends here and
        // the start cell just stored is cleared again.
        if (leaveRetakeAfterPause)
        {
            exitRecordingRetakeMode();
            return;
        }
        // The cell is kept but not marked as a chosen REC START, so resuming carries on with the
        // capture as it stands instead of arming a new punch.
        recordStartSet = false;
        recordingPaused = true;
        statusText = cellText ("REC PAUSED", column, row);
        updateControlState();
        repaint();
        return;
    }

    recordStartSet = false;
    recordingPaused = false;
    leaveRetakeAfterPause = false;
    statusText = "RECORDING COMPLETE";
    updateControlState();
    repaint();
}

void Editor::resumePausedRecording()
{
    // The noise-floor check stands last because it can show a hint and change the status text; the
    // tests before it must fail silently.
    if (! recordingPaused || pauseRequested || processorRef.listening.load() || ! ensureNoiseFloorReadyForRecording())
        return;

    stopMatrixPlayback();

    // Only a REC START chosen during the pause arms a punch, and it must do so before listening
    // begins.
    if (recordStartSet)
    {
        if (! processorRef.beginPunchCapture (recordStartColumn, recordStartRow))
        {
            showRefusalNotice ("CHECK NEIGHBOUR RR BOUNDS - REC UNAVAILABLE", "REC UNAVAILABLE", zorvi::ui::neighbourBoundsNotice);
            updateControlState();
            repaint();
            return;
        }
        pausedDuringPunch = true;
    }

    syncStandaloneAudioDeviceState (true);
    processorRef.setListening (true);
    // Listening can be refused, so the flag is read back. On a refusal the pause flags stay as
    // they were, and the user can try again from the same cell.
    if (processorRef.listening.load())
    {
        pauseRequested = false;
        recordStartSet = false;
        recordingPaused = false;
        statusText = processorRef.targetedCaptureMode.load() == 1 ? "RECORDING RANGE" : "RECORDING";
    }
    else
    {
        showRefusalNotice ("CHECK ACTIVE INPUT SLOTS", "CHECK ACTIVE INPUT SLOTS", zorvi::ui::activeInputSlotsNotice);
    }
    updateControlState();
    repaint();
}

// Makes the selected cell the REC START, or ends the retake when that cell already is the start.
// It only prepares the target; the punch is armed later, in resumePausedRecording or
// recordConfirmedRange.
void Editor::setRecordingStartFromSelection()
{
    const auto finish = [this] {
        updateControlState();
        repaintLogical (matrixArea.expanded (8));
    };

    if (processorRef.sourceMode.load() != Processor::InputSourceMode::LiveInputs)
    {
        showRefusalNotice ("SELECT LIVE SOURCE FOR PUNCH IN", "SELECT LIVE SOURCE FOR PUNCH IN", zorvi::ui::liveSourceNotice);
        return finish();
    }
    if (processorRef.listening.load() || pauseRequested)
    {
        showRefusalNotice ("PAUSE RECORDING BEFORE SETTING REC START", "PAUSE RECORDING FIRST",
                           "REC START is set while the recording is paused. Pause it, then choose the cell to record from.");
        return finish();
    }
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    // No selection (-1) is outside the matrix as much as a cell beyond its size.
    if (selectedColumn < 0 || selectedRow < 0 || selectedColumn >= columns || selectedRow >= rows)
    {
        showRefusalNotice ("SELECT A CELL FOR REC START", "SELECT A CELL FOR REC START",
                           "Select the matrix cell to record from, then press Return.");
        updateControlState();
        return;
    }
    if (! processorRef.matrixComplete.load())
    {
        showRefusalNotice ("COMPLETE MATRIX BEFORE RETAKE", "COMPLETE MATRIX BEFORE RETAKE", zorvi::ui::completeMatrixNotice);
        return finish();
    }
    const auto clamp = processorRef.getMatrixClamp();
    // The ends of the range are exclusive: a velocity range of 2 to 5 accepts columns 2, 3 and 4.
    if (selectedColumn < clamp.velocityStart || selectedColumn >= clamp.velocityEnd
        || selectedRow < clamp.roundRobinStart || selectedRow >= clamp.roundRobinEnd)
    {
        showRefusalNotice ("OUTSIDE RECORD RANGE", "OUTSIDE RECORD RANGE",
                           "The selected cell lies outside the record range. Select a cell inside it, or widen the range.");
        return finish();
    }
    // Choosing the same cell again acts as a toggle. It also ends a retake that is paused at this
    // cell, even if no REC START was chosen.
    if (selectedColumn == recordStartColumn && selectedRow == recordStartRow && (recordStartSet || recordingPaused))
    {
        exitRecordingRetakeMode();
        return;
    }

    // An earlier punch is cleared before the new target is prepared; the other way round, the
    // reset would wipe the new target.
    if (processorRef.targetedCaptureMode.load() == 1)
        resetProcessorPunchState();
    recordStartColumn = selectedColumn;
    recordStartRow = selectedRow;
    processorRef.preparePunchTarget (selectedColumn, selectedRow);
    recordStartSet = true;
    pausedDuringPunch = true;
    statusText = cellText ("REC START", selectedColumn, selectedRow);
    finish();
}

void Editor::stopPunchIn()
{
    // Without an audio callback this may complete the pause before returning. pauseRequested is
    // then false again, and the retake ends in the else branch below.
    if (processorRef.listening.load())
        requestRecordingPause();
    // Tests capturing as well, because a hit can still be under way when listening has already
    // ended.
    if (pauseRequested || processorRef.capturing.load())
    {
        pauseRequested = true;
        pausedDuringPunch = true;
        // Left for completePendingRecordingPause, which ends the retake once the hit is finished.
        leaveRetakeAfterPause = true;
        statusText = "STOPPING - FINISHING HIT";
    }
    else
    {
        exitRecordingRetakeMode();
    }
    repaint();
}

// Makes the cell at the recording position a pause and resume control. Returns true only when the
// click was used, so that the caller can treat any other click in its own way.
bool Editor::handleRecordingCursorClick (juce::Point<float> p)
{
    if (processorRef.sourceMode.load() != Processor::InputSourceMode::LiveInputs)
        return false;

    const bool listening = processorRef.listening.load();
    int column = -1, row = -1;
    if (listening)
    {
        // During a hit the cell being captured takes the click; between hits it is the next
        // target.
        if (capturing && capturingColumn >= 0 && capturingRow >= 0)
        {
            column = capturingColumn;
            row = capturingRow;
        }
        else
        {
            column = nextTargetColumn;
            row = nextTargetRow;
        }
    }
    else
    {
        if (! recordingPaused && ! recordStartSet && ! isSpecialMatrixClamp())
            return false;
        column = recordStartColumn;
        row = recordStartRow;
    }

    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    // Also turns away a position of -1, which stands for no cell, before its bounds are asked for.
    if (column < 0 || row < 0 || column >= columns || row >= rows)
        return false;
    const auto cell = getCellBounds (matrixArea, column, row);
    // The left and top edges belong to the cell, the right and bottom ones do not, so a point on
    // an edge shared by two cells counts for one of them.
    if (! (p.x >= cell.getX() && p.x < cell.getRight() && p.y >= cell.getY() && p.y < cell.getBottom()))
        return false;

    if (listening)
    {
        requestRecordingPause();
        return true;
    }
    if (recordingPaused)
    {
        resumePausedRecording();
        return true;
    }
    return false;
}

void Editor::exitRecordingRetakeMode()
{
    // Does nothing while a hit or listening is still running. stopPunchIn covers that case by
    // pausing first.
    if (processorRef.listening.load() || processorRef.capturing.load())
        return;

    resetProcessorPunchState();
    const int columns = juce::jlimit (1, maxMatrixSize, processorRef.columns.load());
    const int rows = juce::jlimit (1, maxMatrixSize, processorRef.rows.load());
    // Opens the record range to the whole matrix again, since the range belonged to the retake.
    // The ends are exclusive, so the sizes themselves are passed.
    processorRef.setMatrixClamp (0, columns, 0, rows);

    leaveRetakeAfterPause = recordStartSet = recordingPaused = pauseRequested = pausedDuringPunch = false;
    recordStartColumn = recordStartRow = -1;
    statusText = "RETAKE FINISHED";
    updateControlState();
    repaint();
}

// Selects the cell to show after a run: the newest recording in review, otherwise none. Drafts of
// the INFO cells are dropped first, as they belong to the previous selection.
void Editor::refreshLiveReviewSelection()
{
    infoCellDrafts.fill ({});
    infoEditState = {};
    selectedColumn = selectedRow = -1;

    const auto stats = processorRef.getCaptureStatsKeepingPeakHold();
    const bool review = processorRef.review.load();
    if (review && stats.filledCellCount > 0 && stats.rows > 0)
    {
        // The last filled cell is the starting guess: with 4 rows and 10 cells filled, index 9
        // gives column 2, row 1.
        const int last = stats.filledCellCount - 1;
        selectedColumn = last / stats.rows;
        selectedRow = last % stats.rows;
        const int newest = processorRef.lastRecording.load();
        for (int row = 0; row < stats.rows; ++row)
        {
            for (int column = 0; column < stats.columns; ++column)
            {
                const auto info = processorRef.getCellInfo (column, row);
                // After a retake the newest recording may lie anywhere in the matrix, so its
                // capture number overrides the guess. If no cell carries that number, the guess
                // stands.
                if (info.hasSample && info.captureNumber == newest)
                {
                    selectedColumn = column;
                    selectedRow = row;
                }
            }
        }
        loadSelectedCellProcessingSettings (true);
    }
    // Comes after the selection is settled, and runs without one too, so the waveform of the old
    // cell does not stay.
    refreshInfoWaveformSnapshot (true);
    statusText = review ? "REVIEW " + juce::String (stats.filledCellCount) + " / " + juce::String (stats.capacity) : juce::String ("MATRIX READY");
}

void Editor::endRecordingRunInReview (bool matrixComplete)
{
    pauseRequested = false;
    // A run that is neither complete nor stopped stays paused, so it can be resumed from review.
    recordingPaused = ! matrixComplete && ! processorRef.stopped.load();
    recordStartSet = false;
    refreshLiveReviewSelection();
    updateControlState();
    resized();
    repaint();
}

// Stricter than liveReviewAcceptOffered by one condition: after a stop, accepting may still be
// offered but is not ready.
bool Editor::liveReviewAcceptReady() const
{
    return liveReviewAcceptOffered() && ! processorRef.stopped.load();
}

bool Editor::liveReviewAcceptOffered() const
{
    return processorRef.review.load() && processorRef.matrixComplete.load() && processorRef.retakeNext.load() < 0
           && processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs && ! processorRef.listening.load()
           && ! processorRef.capturing.load();
}
