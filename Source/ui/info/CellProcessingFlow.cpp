// APPLY CELL and APPLY ALL of the INFO panel: the pending edits of the selected cell rebuild that
// cell's sample, or every sample, from the raw captures as one background job; the panel shows the
// rebuilt sample when it ends.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

void Editor::applySelectedCellProcessing (bool allCells)
{
    reconcileInfoCellEdits();
    if (! infoEditState.valid || ! infoEditState.edits.hasChanges() || processingActive)
        return;

    // The job works on copies: the editor's edit state may change while it runs.
    const auto edits = infoEditState.edits;
    const int column = allCells ? -1 : selectedColumn;
    const int row = allCells ? -1 : selectedRow;
    auto& processor = processorRef;
    auto job = [&processor, edits, column, row, allCells] (const ProcessingProgress& progress, juce::String& message) {
        return processor.reapplyCellProcessingSettingsInternal (column, row, allCells, edits, message, progress);
    };

    auto done = [this, allCells] (bool ok, const juce::String& message) {
        if (ok)
            statusText = allCells ? "PROCESSING APPLIED TO ALL CELLS" : "PROCESSING APPLIED TO CELL";
        else
            statusText = message.isNotEmpty() ? message.toUpperCase() : juce::String ("PROCESSING FAILED");
        reportJobEnd ("PROCESSING FAILED", ok, message);

        // A failure keeps every edit and draft, so the user can try again.
        if (ok)
        {
            if (allCells)
                infoCellDrafts.fill ({});
            loadSelectedCellProcessingSettings (true);
            refreshInfoWaveformSnapshot (true);
            resetInfoWaveformZoom();
            cellFlash.fill (1.0f);
        }
        updateControlState();
        repaint();
    };

    startProcessingOperation (allCells ? "APPLYING TO ALL CELLS" : "APPLYING TO CELL", std::move (job), std::move (done), false, nullptr);
}
