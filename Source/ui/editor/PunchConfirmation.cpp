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

void Editor::showPunchRecordConfirmation()
{
    const auto refuse = [this] (const char* text) {
        statusText = text;
        updateControlState();
        repaint();
    };
    if (! liveSource (processorRef))
        return refuse ("SELECT LIVE SOURCE FOR PUNCH IN");
    if (! processorRef.matrixComplete.load())
        return refuse ("COMPLETE MATRIX BEFORE RETAKE");
    if (punchDialog != nullptr)
    {
        punchDialog->toFront (true);
        return;
    }

    const auto clamp = processorRef.getMatrixClamp();
    const auto range = zorvi::ui::normaliseRecordRange (clamp.velocityStart, clamp.velocityEnd, clamp.roundRobinStart,
                                                       clamp.roundRobinEnd, processorRef.columns.load(), processorRef.rows.load());
    const auto start = zorvi::ui::recordRangeStartCell (range, recordStartColumn, recordStartRow);
    recordStartColumn = start.x;
    recordStartRow = start.y;
    processorRef.preparePunchTarget (recordStartColumn, recordStartRow);

    showChoiceDialog (punchDialog, "RECORD RANGE", zorvi::ui::recordRangeConfirmationMessage (recordStartColumn, recordStartRow),
                      "RECORD", "CANCEL", [this] { recordConfirmedRange(); }, [] {});
}

void Editor::recordConfirmedRange()
{
    const auto finish = [this] (const char* text) {
        statusText = text;
        updateControlState();
        repaint();
    };
    if (processorRef.dynamicsPending.load())
        return finish ("APPLY OR CANCEL DYNAMICS CHANGES");
    if (! liveSource (processorRef))
        return finish ("SELECT LIVE SOURCE FOR PUNCH IN");
    if (! processorRef.matrixComplete.load())
        return finish ("COMPLETE MATRIX BEFORE RETAKE");

    stopMatrixPlayback();
    updateControlState();
    repaint();
    if (! ensureNoiseFloorReadyForRecording())
        return;

    if (! processorRef.beginPunchCapture (recordStartColumn, recordStartRow))
        return finish ("CHECK NEIGHBOUR RR BOUNDS - PUNCH UNAVAILABLE");

    if (startRangeListening())
    {
        recordStartSet = recordingPaused = pauseRequested = leaveRetakeAfterPause = false;
        pausedDuringPunch = true;
        return finish ("RECORDING RANGE");
    }

    // Listening was refused after all: no punch stays armed, but the tuner keeps its target.
    resetProcessorPunchState();
    processorRef.preparePunchTarget (recordStartColumn, recordStartRow);
    learnFlashLevel = 1.0f;
    if (! processorRef.areActiveNoiseFloorsLearned())
    {
        showNoiseFloorRequiredHint();
        return finish ("LEARN NOISE FLOOR BEFORE PUNCH");
    }
    finish ("CHECK ACTIVE INPUT SLOTS");
}
