// AUTO TRIM and its UNDO from the editor: refused silently while anything else runs, a question
// when unapplied INFO edits would be invalidated (it leads to the cell concerned; ACCEPT of a live
// review asks it too), otherwise one background job. When it ends the per-cell drafts are rebuilt,
// so that pending tail, fade and curve edits survive the trim with manual tails moved by their
// cell's shift. Message thread, except the jobs, which see only the plan, their own copy of the
// drafts and the processor.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;
using Processor = ZorviQuendalAudioProcessor;

bool Editor::isAnyChoiceDialogOpen() const
{
    for (const auto* dialog : { clearDialog.get(), exportDialog.get(), punchDialog.get(), importDialog.get(), virtualInstrumentDialog.get(),
                                batchPauseDialog.get(), confirmDialog.get(), replaceProjectDialog.get(), presetFallbackDialog.get(),
                                choiceDialog.get(), noticeDialog.get() })
        if (dialog != nullptr)
            return true;
    return textInputDialog != nullptr;
}

bool Editor::isAutoTrimAvailable() const
{
    if (processingActive || processorRef.listening.load() || processorRef.capturing.load() || processorRef.review.load())
        return false;
    const auto instrument = processorRef.getVirtualInstrumentState();
    if (instrument.scanning || instrument.sampling || instrument.calibrating || instrument.offlineRendering
        || processorRef.keyDetectionActive.load())
        return false;
    return processorRef.hasRecordedSamples();
}

void Editor::beginAutoTrim (bool undo, bool afterAccept)
{
    // Busy, or nothing to trim: nothing happens.
    if (isAnyChoiceDialogOpen() || ! isAutoTrimAvailable())
        return;

    // The shown cell's edits join the drafts first, so the check and the job's copy see them.
    if (askAboutPendingInfoEdits (undo ? PendingInfoEditsAction::undoAutoTrim : PendingInfoEditsAction::autoTrim))
        return;

    // The job, with its own plan and its own copy of the drafts.
    auto plan = std::make_shared<Processor::AutoTrimPlan>();
    auto drafts = std::make_shared<std::array<InfoCellProcessingDraft, cellCount>> (infoCellDrafts);
    auto& processor = processorRef;
    ProcessingJob job;
    if (undo)
    {
        job = [&processor] (const ProcessingProgress&, juce::String& message) { return processor.undoAutoTrim (message); };
    }
    else
    {
        job = [&processor, plan, drafts] (const ProcessingProgress& progress, juce::String& message) {
            const auto half = [&progress] (float offset) {
                return [&progress, offset] (float fraction, const juce::String& text) {
                    if (progress)
                        progress (offset + fraction * 0.5f, text);
                };
            };
            if (! processor.analyseAutoTrim (*plan, message, half (0.0f)))
                return false;
            if (plan->proposalCount == 0)
            {
                message = plan->report.upToFirstOccurrenceOf ("\n", false, false);
                return true;
            }
            // A pending manual tail must stay a valid tail after its cell's start moves.
            for (int i = 0; i < cellCount; ++i)
            {
                const auto& draft = (*drafts)[(size_t) i];
                const double shift = plan->cellShiftMs[(size_t) i];
                if (! draft.valid || shift == 0.0)
                    continue;
                for (const auto& tail : draft.settings.tail)
                {
                    if (! tail.tailManual)
                        continue;
                    const double moved = tail.tailEndMs + shift;
                    if (moved < 20.0 || moved > 5000.0 || moved <= (double) tail.fadeOutMs)
                    {
                        message = "AUTO TRIM WOULD CROSS A PENDING TAIL/FADE. ADJUST THE TAIL FIRST. NOTHING CHANGED.";
                        return false;
                    }
                }
            }
            if (! processor.applyAutoTrim (*plan, message, half (0.5f)))
                return false;
            if (plan->reviewTakes.isNotEmpty())
                message << " REVIEW TAKES: " << plan->reviewTakes;
            return true;
        };
    }

    auto done = [this, undo, afterAccept, plan, drafts] (bool ok, const juce::String& message) {
        completeAutoTrim (ok, message, undo, afterAccept, *plan, *drafts);
    };
    startProcessingOperation (undo ? "UNDO AUTO TRIM" : "AUTO TRIM", std::move (job), std::move (done), false, nullptr);
}

void Editor::completeAutoTrim (bool ok, const juce::String& message, bool undo, bool afterAccept, const Processor::AutoTrimPlan& plan,
                               const std::array<InfoCellProcessingDraft, cellCount>& draftsBefore)
{
    statusText = message;
    reportJobEnd ("PROCESSING FAILED", ok, message);
    if (ok)
    {
        infoCellDrafts.fill ({});
        if (! undo)
        {
            for (int i = 0; i < cellCount; ++i)
            {
                const auto& old = draftsBefore[(size_t) i];
                auto& draft = infoCellDrafts[(size_t) i];
                if (! old.valid || ! processorRef.getCellProcessingSettings (i % maxMatrixSize, i / maxMatrixSize, draft.settings))
                    continue;
                draft.valid = true;
                draft.edits = old.edits;
                draft.edits.updateOffset = false;
                draft.edits.editOffset = draft.settings.offset;
                for (int s = 0; s < numSlots; ++s)
                {
                    const auto si = (size_t) s;
                    const auto& before = old.settings.tail[si];
                    auto& tail = draft.settings.tail[si];
                    if (before.tailManual)
                    {
                        tail.tailManual = true;
                        tail.tailEndMs = zorvi::ui::info::roundHalfEven (before.tailEndMs + plan.cellShiftMs[(size_t) i]);
                        draft.edits.editEnd[si] = tail.tailEndMs;
                    }
                    else if (old.edits.updateManual[si])
                    {
                        tail.tailManual = false;
                    }
                    if (old.edits.updateFade[si])
                        tail.fadeOutMs = old.edits.editFade[si];
                    if (old.edits.updateCurve[si])
                        tail.fadeCurve = old.edits.editCurve[si];
                }
            }
        }
        infoEditState = {};
        loadSelectedCellProcessingSettings (false);
        reconcileInfoCellEdits();
        refreshInfoWaveformSnapshot (true);
        resetInfoWaveformZoom();
    }
    updateControlState();
    repaint();

    // The report, through the window's one alert path: a manual run always says what it did; the
    // run after ACCEPT speaks only when a start moved (UNDO can take it back) or a take needs a
    // look by hand. A failure has had its own alert above.
    if (ok && ! undo)
    {
        const bool startsMoved = plan.proposalCount > 0;
        if (! afterAccept || zorvi::ui::info::autoTrimHasNews (plan, startsMoved))
            showInformationAlert (projectAlert(), "AUTO TRIM", zorvi::ui::info::autoTrimReport (plan, startsMoved, message));
    }
}

bool Editor::askAboutPendingInfoEdits (PendingInfoEditsAction action)
{
    reconcileInfoCellEdits();
    storeInfoEditStateInDraft();

    // A pending start offset blocks Auto Trim (tails move with the trim); any pending edit blocks
    // its undo and ACCEPT.
    const bool offsetOnly = action == PendingInfoEditsAction::autoTrim;
    const auto blocks = [offsetOnly] (const Processor::CellProcessingEdits& edits) { return offsetOnly ? edits.updateOffset : edits.hasChanges(); };
    int blocking = -1;
    const int selectedIndex = selectedRow * maxMatrixSize + selectedColumn;
    if (infoEditState.valid && selectedColumn >= 0 && selectedRow >= 0 && selectedIndex < cellCount && blocks (infoEditState.edits))
        blocking = selectedIndex;
    for (int i = 0; i < cellCount && blocking < 0; ++i)
        if (infoCellDrafts[(size_t) i].valid && blocks (infoCellDrafts[(size_t) i].edits))
            blocking = i;
    if (blocking < 0)
        return false;

    // The question names the cell and changes nothing itself.
    const juce::String cell = "V" + juce::String (blocking % maxMatrixSize + 1) + " / RR" + juce::String (blocking / maxMatrixSize + 1);
    const juce::String why = action == PendingInfoEditsAction::autoTrim
                                 ? " has an unapplied START OFFSET. Apply or cancel it before Auto Trim. Tail-only edits do not block Auto Trim."
                                 : (action == PendingInfoEditsAction::undoAutoTrim ? " has unapplied edits. Apply or cancel them before Undo Auto Trim."
                                                                                   : " has unapplied edits. Apply or cancel them before ACCEPT & DISTRIBUTE.");
    showChoiceDialog (choiceDialog, offsetOnly ? "PENDING START OFFSET" : "PENDING WAVEFORM EDITS",
                      cell + why + " Use APPLY CELL / APPLY ALL to keep edits, or CANCEL in Waveform to discard this cell's edits. No edits have been changed.",
                      "REVIEW EDITS", "BACK", [this, blocking] { reviewPendingInfoEditsCell (blocking); }, [] {});
    return true;
}

void Editor::reviewPendingInfoEditsCell (int cellIndex)
{
    if (infoValueEditField != 0)
        closeInfoValueEditorWithoutCommit();
    reconcileInfoCellEdits();
    storeInfoEditStateInDraft();
    selectedColumn = cellIndex % maxMatrixSize;
    selectedRow = cellIndex / maxMatrixSize;
    infoEditState = {};
    loadSelectedCellProcessingSettings (false);
    refreshInfoWaveformSnapshot (true);
    resetInfoWaveformZoom();
    repaint();
}
