// RECORD RANGE: the confirmation before a complete live matrix is recorded over from its REC START
// cell to the end of the record range, and the record action behind its RECORD button. Every
// check runs again when RECORD is pressed: the state may have changed while the dialog was open.

#include "ui/editor/PunchConfirmation.h"
#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

namespace zorvi::ui
{
juce::Point<int> recordRangeStartCell (const RecordRange& range, int column, int row)
{
    if (range.contains (column, row))
        return { column, row };
    return { range.columnStart, range.rowStart };
}

juce::String recordRangeConfirmationMessage (int column, int row)
{
    return "Recording starts at V" + twoDigits (column + 1) + " / RR" + twoDigits (row + 1)
           + " and overwrites cells in order through the end of the clamp range.";
}
} // namespace zorvi::ui

namespace
{
bool liveSource (const ZorviQuendalAudioProcessor& processor)
{
    return processor.sourceMode.load() == ZorviQuendalAudioProcessor::InputSourceMode::LiveInputs;
}
} // namespace

// Settles the start cell before the dialog opens and keeps it in recordStartColumn and
// recordStartRow. The RECORD callback carries no cell of its own: recordConfirmedRange reads those
// two fields when it is pressed, so they have to go on matching the cell named in the message.
void Editor::showPunchRecordConfirmation()
{
    const auto refuse = [this] (const char* text, const char* message) {
        showRefusalNotice (text, text, message);
        updateControlState();
        repaint();
    };
    if (! liveSource (processorRef))
        return refuse ("SELECT LIVE SOURCE FOR PUNCH IN", zorvi::ui::liveSourceNotice);
    if (! processorRef.matrixComplete.load())
        return refuse ("COMPLETE MATRIX BEFORE RETAKE", zorvi::ui::completeMatrixNotice);
    // An open dialog is only brought forward. Returning before the start cell is worked out again
    // keeps the fields in step with the message already on screen.
    if (punchDialog != nullptr)
    {
        punchDialog->toFront (true);
        return;
    }

    // The range is fitted to the matrix size as it is now, before the start cell is tested against
    // it.
    const auto clamp = processorRef.getMatrixClamp();
    const auto range = zorvi::ui::normaliseRecordRange (clamp.velocityStart, clamp.velocityEnd, clamp.roundRobinStart,
                                                       clamp.roundRobinEnd, processorRef.columns.load(), processorRef.rows.load());
    const auto start = zorvi::ui::recordRangeStartCell (range, recordStartColumn, recordStartRow);
    // The cell is written back because it may have moved: a start of -1, -1 becomes the first cell
    // of the range. CANCEL does not undo this, its callback being empty.
    recordStartColumn = start.x;
    recordStartRow = start.y;
    processorRef.preparePunchTarget (recordStartColumn, recordStartRow);

    showChoiceDialog (punchDialog, "RECORD RANGE", zorvi::ui::recordRangeConfirmationMessage (recordStartColumn, recordStartRow),
                      "RECORD", "CANCEL", [this] { recordConfirmedRange(); }, [] {});
}

// The order matters: the checks that change nothing come first, then playback stops, then the
// punch is armed, and listening starts last, so that the first hit heard already has its target.
void Editor::recordConfirmedRange()
{
    const auto finish = [this] (const char* text) {
        statusText = text;
        updateControlState();
        repaint();
    };
    // A refusal is told in a notice too.
    const auto refuse = [this] (const char* text, const char* title, const char* message) {
        showRefusalNotice (text, title, message);
        updateControlState();
        repaint();
    };
    if (processorRef.dynamicsPending.load())
        return refuse ("APPLY OR CANCEL DYNAMICS CHANGES", "APPLY OR CANCEL DYNAMICS CHANGES",
                       "The Dynamics changes are still pending. Apply or cancel them, then record the range.");
    if (! liveSource (processorRef))
        return refuse ("SELECT LIVE SOURCE FOR PUNCH IN", "SELECT LIVE SOURCE FOR PUNCH IN", zorvi::ui::liveSourceNotice);
    if (! processorRef.matrixComplete.load())
        return refuse ("COMPLETE MATRIX BEFORE RETAKE", "COMPLETE MATRIX BEFORE RETAKE", zorvi::ui::completeMatrixNotice);

    // Reached only once the checks above have passed, so a refusal there leaves matrix playback
    // running.
    stopMatrixPlayback();
    updateControlState();
    repaint();
    // No refusal is shown here, since the call has already told the user what is missing.
    if (! ensureNoiseFloorReadyForRecording())
        return;

    if (! processorRef.beginPunchCapture (recordStartColumn, recordStartRow))
        return refuse ("CHECK NEIGHBOUR RR BOUNDS - PUNCH UNAVAILABLE", "PUNCH UNAVAILABLE", zorvi::ui::neighbourBoundsNotice);

    if (startRangeListening())
    {
        // Clears what an earlier pause or REC START left behind, leaveRetakeAfterPause included;
        // left set, it would make the next pause end the retake.
        recordStartSet = recordingPaused = pauseRequested = leaveRetakeAfterPause = false;
        pausedDuringPunch = true;
        return finish ("RECORDING RANGE");
    }

    // Listening was refused after all: no punch stays armed, but the tuner keeps its target.
    resetProcessorPunchState();
    // Has to follow the reset, which sets the target column and row to -1.
    processorRef.preparePunchTarget (recordStartColumn, recordStartRow);
    learnFlashLevel = 1.0f;
    // Listening can fail for two reasons, and this tells them apart: a noise floor not yet learned
    // is named first, otherwise the input slots are.
    if (! processorRef.areActiveNoiseFloorsLearned())
    {
        showNoiseFloorRequiredHint();
        return finish ("LEARN NOISE FLOOR BEFORE PUNCH");
    }
    refuse ("CHECK ACTIVE INPUT SLOTS", "CHECK ACTIVE INPUT SLOTS", zorvi::ui::activeInputSlotsNotice);
}
