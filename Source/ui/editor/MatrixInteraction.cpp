// Pointer and keyboard input on the matrix: the cell under a point, selection and audition, the
// arrow keys, and the record range edited through the rulers and the reset control.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// Makes the one range that the reset control, the handles and the drag all work from: velocity
// limits become columns, round robin limits become rows, both normalised against the grid size of
// the moment.
zorvi::ui::RecordRange currentRecordRange (const ZorviQuendalAudioProcessor& processor)
{
    const auto clamp = processor.getMatrixClamp();
    return zorvi::ui::normaliseRecordRange (clamp.velocityStart, clamp.velocityEnd, clamp.roundRobinStart, clamp.roundRobinEnd,
                                           processor.columns.load(), processor.rows.load());
}
} // namespace

// Lays the grid out anew in the caller's `area`, so the result agrees with hitTestCell only when
// that area is `matrixArea`.
juce::Rectangle<float> Editor::getCellBounds (juce::Rectangle<int> area, int column, int row) const
{
    return zorvi::ui::makeMatrixGeometry (area, processorRef.columns.load(), processorRef.rows.load()).cell (column, row);
}

bool Editor::hitTestCell (juce::Point<float> p, int& column, int& row) const
{
    const auto geometry = zorvi::ui::makeMatrixGeometry (matrixArea, processorRef.columns.load(), processorRef.rows.load());
    return zorvi::ui::hitTestMatrixCell (geometry, p, column, row);
}

bool Editor::isSpecialMatrixClamp() const
{
    return ! currentRecordRange (processorRef).coversWholeMatrix (processorRef.columns.load(), processorRef.rows.load());
}

// Answers only for a narrowed range with recorded samples, in live input mode and with neither
// listening nor playback running. Unlike the handles, the reset control does not need a complete
// matrix.
bool Editor::hitTestMatrixClampReset (juce::Point<float> p) const
{
    if (processorRef.sourceMode.load() != Processor::InputSourceMode::LiveInputs || processorRef.listening.load() || playbackRunning
        || ! isSpecialMatrixClamp() || ! processorRef.hasRecordedSamples())
        return false;
    return zorvi::ui::hitTestRecordRangeReset (matrixArea, p);
}

bool Editor::hitTestMatrixClampHandle (juce::Point<float> p, int& mode) const
{
    // Zeroed before the checks, so a refused hit also leaves the caller with 0, the value for no
    // handle.
    mode = 0;
    if (processorRef.sourceMode.load() != Processor::InputSourceMode::LiveInputs || processorRef.listening.load() || playbackRunning
        || matrixArea.getWidth() <= 0 || matrixArea.getHeight() <= 0 || ! processorRef.matrixComplete.load()
        || ! processorRef.hasRecordedSamples())
        return false;
    const auto geometry = zorvi::ui::makeMatrixGeometry (matrixArea, processorRef.columns.load(), processorRef.rows.load());
    mode = zorvi::ui::hitTestRecordRangeHandle (geometry, currentRecordRange (processorRef), p);
    return mode != 0;
}

// Each pointer move starts from the range the processor holds now, not from the one at the start
// of the drag; `matrixClampDragMode` says which edge or edges follow the pointer.
void Editor::updateMatrixClampDrag (juce::Point<float> p)
{
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    const auto geometry = zorvi::ui::makeMatrixGeometry (matrixArea, columns, rows);
    const auto range = zorvi::ui::dragRecordRange (geometry, currentRecordRange (processorRef), matrixClampDragMode, p);
    processorRef.setMatrixClamp (range.columnStart, range.columnEnd, range.rowStart, range.rowEnd);

    // Read back rather than taken from `range`, so the decisions below rest on what the processor
    // holds.
    const auto applied = currentRecordRange (processorRef);
    // An edge dragged out to the full matrix is the same as a reset. Returning here matters: the
    // reset sets the record start to -1, and the code below would give it a cell again.
    if (applied.coversWholeMatrix (columns, rows))
    {
        resetMatrixClamp();
        return;
    }
    // A start cell left outside moves to the range's first cell in both directions. With columns
    // from 4 and rows from 0, a start at column 2, row 3 becomes column 4, row 0.
    if (! applied.contains (recordStartColumn, recordStartRow))
    {
        recordStartColumn = applied.columnStart;
        recordStartRow = applied.rowStart;
    }
    if (processorRef.matrixComplete.load())
    {
        processorRef.preparePunchTarget (recordStartColumn, recordStartRow);
        recordStartSet = true;
    }
}

void Editor::resetMatrixClamp()
{
    resetProcessorPunchState();
    // The ends are one past the last column and row.
    processorRef.setMatrixClamp (0, processorRef.columns.load(), 0, processorRef.rows.load());

    // With -1 the start cell fails the bounds test in makeMarkersShown, so its marker goes too.
    recordStartColumn = recordStartRow = -1;
    recordStartSet = recordingPaused = pauseRequested = pausedDuringPunch = leaveRetakeAfterPause = false;
    punchHitAlpha = 0.0f;

    statusText = "FULL RANGE";
    updateControlState();
    // Wider than the matrix, because the glow of a marker in an edge cell reaches outside it.
    repaintLogical (matrixArea.expanded (10));
    repaintLogical (infoPanelArea);
}

bool Editor::isMatrixKeyboardControlAvailable() const
{
    if (processingActive || aboutOverlay.isVisible() || processingOverlay.isVisible())
        return false;
    // A dialog counts as open while its pointer is set, visible or not. A new dialog has to join
    // this list, or the arrow keys would act on the matrix behind it.
    const juce::Component* pages[] = { clearDialog.get(), exportSettings.get(), exportDialog.get(), punchDialog.get(), importDialog.get(),
                                       virtualInstrumentDialog.get(), batchPauseDialog.get(), batchReview.get(), importAnalysis.get(),
                                       virtualInstrumentSetup.get(), confirmDialog.get(), replaceProjectDialog.get(), presetFallbackDialog.get(), choiceDialog.get(),
                                       textInputDialog.get(), audioSettingsWindow.get() };
    for (const auto* page : pages)
        if (page != nullptr)
            return false;
    // -1, 0 and null mean that no slot name, info value or stepper is being edited.
    if (slotNameEditSlot != -1 || infoValueEditField != 0 || editedStepper != nullptr)
        return false;
    return processorRef.columns.load() >= 1 && processorRef.rows.load() >= 1;
}

bool Editor::isMatrixKeyboardAuditionAvailable() const
{
    // The count first: an empty matrix (the 4 ms tick asks while audition focus waits for a take)
    // needs no look at the dialogs.
    if (processorRef.filledCellCount.load() <= 0 || ! isMatrixKeyboardControlAvailable())
        return false;
    // The count serves as a quick no; a positive one is still confirmed by finding a cell that
    // reports a sample.
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (processorRef.getCellInfo (column, row).hasSample)
                return true;
    return false;
}

// Returns true for each cell inside the matrix, even one that is empty or that the processor
// declines to play. With `select` false the cell is auditioned and the selection stays where it
// is.
bool Editor::selectAndPreviewMatrixCell (int column, int row, bool select)
{
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    if (column < 0 || row < 0 || column >= columns || row >= rows)
        return false;

    // One reading of the cell serves the selection, the audition and the status text.
    const auto info = processorRef.getCellInfo (column, row);

    // Selecting the selected cell again skips all this and leaves its pending edits alone.
    if (select && (column != selectedColumn || row != selectedRow))
    {
        if (infoValueEditField != 0)
            closeInfoValueEditorWithoutCommit();
        // Kept aside so that the zoom can carry over to the next cell's waveform.
        const int zoom = infoWaveformZoomMode;
        // This and the storing below must come before the selection changes, while `infoEditState`
        // still belongs to the cell being left; it is emptied further down.
        reconcileInfoCellEdits();
        // The loaded cell's state is stored whether or not edits remain: an edit moved back to the
        // processor's value must not come back from an older draft.
        storeInfoEditStateInDraft();
        selectedColumn = column;
        selectedRow = row;
        infoEditState = {};
        if (info.hasSample)
        {
            loadSelectedCellProcessingSettings (false);
            refreshInfoWaveformSnapshot (true);
            // Mode 3 is not carried over but goes through the reset; other modes return only if
            // the new cell gave a valid waveform.
            if (zoom == 3)
                resetInfoWaveformZoom();
            else if (infoWaveformSnapshot.valid)
                infoWaveformZoomMode = zoom;
        }
        else
        {
            forgetInfoWaveformSnapshot();
            emptyInfoCellColumn = column;
            emptyInfoCellRow = row;
            emptyInfoCellSlot = selectedSlot;
        }
    }

    // Dragging within one cell does not trigger it again.
    if (! select && info.hasSample && column == auditionColumn && row == auditionRow)
        return true;

    pendingAuditionFocus = false;

    // Nothing sounds for an empty cell, while listening or with a pause pending. Forgetting the
    // audition cell lets a later drag over it trigger afresh.
    if (! info.hasSample || processorRef.listening.load() || pauseRequested)
    {
        auditionColumn = auditionRow = -1;
        statusText = "SELECT V" + zorvi::ui::twoDigits (column + 1) + " RR" + zorvi::ui::twoDigits (row + 1);
        updateControlState();
    }
    else
    {
        if (playbackRunning)
            stopMatrixPlayback();
        if (processorRef.requestPreviewCell (column, row, selectedSlot))
        {
            auditionColumn = column;
            auditionRow = row;
            // The stride is `maxMatrixSize`, not the current column count, so a cell keeps its
            // index when the grid is resized.
            cellFlash[(size_t) (row * maxMatrixSize + column)] = 1.0f;
            statusText = processorRef.review.load()
                             ? "PLAY RECORDING #" + juce::String (info.captureNumber)
                             : "PLAY #" + juce::String (info.captureNumber) + " V" + juce::String (column + 1) + " RR" + juce::String (row + 1);
            updateControlState();
        }
        else
        {
            // The request was refused; without this, dragging on within the cell could be taken
            // for a repeat and not try again.
            auditionColumn = auditionRow = -1;
        }
    }
    repaint();
    return true;
}

bool Editor::previewMatrixCellAt (juce::Point<float> p, bool select)
{
    int column = -1, row = -1;
    if (hitTestCell (p, column, row))
        return selectAndPreviewMatrixCell (column, row, select);
    // Once the pointer has left the cells, coming back to the same one plays it again.
    auditionColumn = auditionRow = -1;
    return false;
}

void Editor::navigateSelectedMatrixCell (int columnStep, int rowStep)
{
    // Exactly one step may be non-zero: (0, 0) and diagonals are ignored.
    if ((columnStep != 0) == (rowStep != 0))
        return;

    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    const bool onFilledCell = selectedColumn >= 0 && selectedRow >= 0 && selectedColumn < columns && selectedRow < rows
                              && processorRef.getCellInfo (selectedColumn, selectedRow).hasSample;
    if (onFilledCell)
    {
        // Skips empty cells and stops at the edge without wrapping. With samples in columns 1 and
        // 4, a step right from 1 passes 2 and 3 and selects 4.
        for (int column = selectedColumn + columnStep, row = selectedRow + rowStep;
             column >= 0 && row >= 0 && column < columns && row < rows; column += columnStep, row += rowStep)
        {
            if (processorRef.getCellInfo (column, row).hasSample)
            {
                selectAndPreviewMatrixCell (column, row, true);
                return;
            }
        }
        // With nothing filled further on, the selection stays; falling through would jump to the
        // first filled cell.
        return;
    }

    // Without a filled cell selected, an arrow in whichever direction goes to the first filled
    // cell, searched row by row from the top.
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (processorRef.getCellInfo (column, row).hasSample)
            {
                selectAndPreviewMatrixCell (column, row, true);
                return;
            }
}
