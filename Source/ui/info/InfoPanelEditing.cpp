// The INFO panel's editing of one cell: loading its settings and drafts, the waveform snapshot and
// the view range, zoom and pan, the press dispatch over the painted rectangles, the marker drags,
// typed values, reconciling with the processor and CANCEL. Message thread only.

#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;
using Processor = ZorviQuendalAudioProcessor;
namespace info = zorvi::ui::info;

namespace
{
bool inArea (juce::Rectangle<int> area, juce::Point<float> p)
{
    return zorvi::ui::containsGrown (area, p, 0.0f);
}

// A marker handle is hit within 4 units round it; a handle that is not drawn is never hit.
bool onHandle (juce::Rectangle<float> handle, juce::Point<float> p)
{
    return info::onHandle (handle, p, 4.0f);
}

// After EXPONENTIAL comes LINEAR again; so it does after a stored curve out of range, which counts
// as LINEAR but is not one until it is stepped.
Processor::SampleFadeCurve nextCurve (Processor::SampleFadeCurve curve)
{
    // Clamping before the step gives 0 to 3: LINEAR 0 becomes 1, EXPONENTIAL 2 becomes 3, a stored
    // 7 is cut to 2 and becomes 3, and a stored -5 becomes 0. The wrap rests on fadeCurveFromInt
    // turning 3 into LINEAR.
    return Processor::fadeCurveFromInt (juce::jlimit (-1, 2, (int) curve) + 1);
}
} // namespace

//==================================================================================================
// Working values

int Editor::infoLeadSlot() const
{
    // Clamped to a real slot so that it can be compared with selectedSlot. The sample offset can
    // be dragged or typed only while the two are equal.
    return juce::jlimit (0, numSlots - 1, processorRef.effectiveLeadSlot.load());
}

// The selected slot's tail as edited so far. Without a loaded edit state, or with a slot out of
// range, it falls back to what the processor holds, so callers get a tail in either case.
Processor::SlotTailSettings Editor::getInfoPendingTailSettings() const
{
    if (infoEditState.valid && selectedSlot >= 0 && selectedSlot < numSlots)
        return infoEditState.settings.tail[(size_t) selectedSlot];
    return processorRef.getSlotTailSettings (selectedSlot, true);
}

// The offset is one value for the whole cell, unlike the tail, which is kept per slot.
int Editor::getInfoWorkingOffsetMs() const
{
    return infoEditState.valid ? infoEditState.settings.offset : processorRef.appliedSampleStartOffsetMs.load();
}

// Built from the working values and not the applied ones, so the limits of zoom, pan and fit
// follow edits that have not been applied yet.
info::InfoWaveformTimes Editor::getInfoWaveformTimes() const
{
    return info::makeInfoWaveformTimes (infoWaveformSnapshot, getInfoWorkingOffsetMs(), getInfoPendingTailSettings());
}

//==================================================================================================
// Loading and drafts

bool Editor::loadSelectedCellProcessingSettings (bool force)
{
    // A valid state is kept without asking which cell it came from. Code that changes the
    // selection must store the draft and clear valid first, or the old cell's edits would be taken
    // for the new cell's.
    if (! force && infoEditState.valid)
        return true;
    if (selectedColumn < 0 || selectedRow < 0)
        return false;

    // The stride is the largest matrix width and not the current one, so a cell keeps its draft
    // index when the column count changes. storeInfoEditStateInDraft must use the same formula.
    const int index = selectedColumn + selectedRow * maxMatrixSize;
    const bool inTable = index < cellCount;
    // A draft is only worth restoring while it holds edits: one without them may describe a take
    // that has since been recorded again, and would show its old settings as edits nobody made.
    if (! force && inTable && infoCellDrafts[(size_t) index].valid && infoCellDrafts[(size_t) index].edits.hasChanges())
    {
        infoEditState = infoCellDrafts[(size_t) index];
        return true;
    }

    Processor::CellProcessingSettings settings;
    if (! processorRef.getCellProcessingSettings (selectedColumn, selectedRow, settings))
    {
        // From here on the getters above fall back to the processor's values.
        infoEditState.valid = false;
        return false;
    }
    // Fresh settings start with no edits. They also overwrite the cell's draft below, so after a
    // forced load the discarded edits cannot come back from there.
    infoEditState = { true, settings, {} };
    if (inTable)
        infoCellDrafts[(size_t) index] = infoEditState;
    return true;
}

// Must run while selectedColumn and selectedRow still name the cell being edited. An invalid state
// leaves the earlier draft untouched.
void Editor::storeInfoEditStateInDraft()
{
    const int index = selectedRow * maxMatrixSize + selectedColumn;
    if (infoEditState.valid && selectedColumn >= 0 && selectedRow >= 0 && index < cellCount)
    {
        infoCellDrafts[(size_t) index] = infoEditState;
        infoCellDrafts[(size_t) index].valid = true;
    }
}

// Works out the edits from scratch by comparing the working settings with the processor's, so a
// value moved away and back, such as an offset from -5 to -8 to -5, no longer counts as an edit.
// It has to follow each change to infoEditState.settings, since CANCEL and APPLY respond only
// while edits has changes.
void Editor::reconcileInfoCellEdits()
{
    Processor::CellProcessingSettings current;
    if (! infoEditState.valid || ! processorRef.getCellProcessingSettings (selectedColumn, selectedRow, current))
        return;

    const auto& working = infoEditState.settings;
    Processor::CellProcessingEdits edits;
    edits.editOffset = working.offset;
    edits.updateOffset = working.offset != current.offset;
    const auto& cached = infoWaveformSnapshot;
    // The generation is compared as well as the cell: the same cell may hold other audio since the
    // snapshot was taken, and its automatic end would then be a different one.
    const bool cachedIsCurrent = cached.valid && cached.sampleRate > 0.0 && cached.column == selectedColumn && cached.row == selectedRow
                                 && processorRef.sampleEditGeneration.load() == infoSnapshotGeneration;
    for (int s = 0; s < numSlots; ++s)
    {
        const auto i = (size_t) s;
        const auto& tail = working.tail[i];
        const auto& now = current.tail[i];
        // The values are copied whether or not they differ; the update flags below say which of
        // them count as changes.
        edits.editManual[i] = tail.tailManual;
        edits.editEnd[i] = tail.tailEndMs;
        edits.editFade[i] = tail.fadeOutMs;
        edits.editCurve[i] = tail.fadeCurve;

        // A slot switched to manual exactly at its automatic end has not changed. The cached
        // snapshot of the cell holds every slot's end, so while it is current no audio is copied
        // (a drag reconciles on every step); another slot without an end of its own needs its
        // own snapshot.
        bool sameAsAutomatic = false;
        // Example: the automatic end is 420 ms and END mode is pressed, which makes the tail
        // manual at 420. Neither the mode nor the end is flagged. Moving the end to 400 flags
        // both.
        if (tail.tailManual && ! now.tailManual)
        {
            int automaticEndMs = -1;
            if (cachedIsCurrent)
                automaticEndMs = s == infoSnapshotSlot ? info::currentEndPositionMs (cached) : info::slotEndPositionMs (cached, s);
            // Still negative means that the cached snapshot is out of date or has no end for this
            // slot. If the fetch fails too, -1 stays, and it cannot equal a dragged or typed end,
            // as those are at least 20.
            if (automaticEndMs < 0)
            {
                const auto snapshot = processorRef.getInfoWaveformSnapshot (s, selectedColumn, selectedRow);
                if (snapshot.valid && snapshot.sampleRate > 0.0)
                    automaticEndMs = info::currentEndPositionMs (snapshot);
            }
            sameAsAutomatic = automaticEndMs == tail.tailEndMs;
        }
        // Going back to automatic flags the mode alone. Going to manual flags the mode and the end
        // together, and moving an end that was already manual flags just the end.
        edits.updateManual[i] = ! sameAsAutomatic && tail.tailManual != now.tailManual;
        edits.updateEnd[i] = tail.tailManual && ! sameAsAutomatic && (! now.tailManual || tail.tailEndMs != now.tailEndMs);
        edits.updateFade[i] = tail.fadeOutMs != now.fadeOutMs;
        edits.updateCurve[i] = tail.fadeCurve != now.fadeCurve;
    }
    infoEditState.edits = edits;
}

// Drops the selected cell's unapplied edits, in the state and in its draft, by reading the
// processor's settings again. It does nothing while processing is active.
void Editor::cancelInfoCellEdits()
{
    if (processingActive)
        return;
    // The open editor goes first and without a commit, otherwise its text could still be written
    // into the settings loaded below.
    if (infoValueEditField != 0)
        closeInfoValueEditorWithoutCommit();
    repaintLogical (infoPanelArea);
    loadSelectedCellProcessingSettings (true);
    // Comes after the load because the fitted range depends on the working offset and tail.
    resetInfoWaveformZoom();
    statusText = "CURRENT CELL WAVEFORM EDITS CANCELLED";
    repaint();
}

//==================================================================================================
// Snapshot and view

void Editor::refreshInfoWaveformSnapshot (bool force)
{
    // Read before the snapshot is fetched. Should the audio change during the fetch, the older
    // number is stored and the next call fetches again.
    const int generation = processorRef.sampleEditGeneration.load();
    if (! force && generation == infoSnapshotGeneration && selectedSlot == infoSnapshotSlot && selectedColumn == infoSnapshotColumn
        && selectedRow == infoSnapshotRow)
        return;

    // With no cell selected the panel shows none: the processor's stand-in cell (the first filled
    // cell of the last column) would describe a take that nothing in the matrix marks.
    const bool wasValid = infoWaveformSnapshot.valid;
    infoWaveformSnapshot = selectedColumn >= 0 && selectedRow >= 0 ? processorRef.getInfoWaveformSnapshot (selectedSlot, selectedColumn, selectedRow)
                                                                   : Processor::InfoWaveformSnapshot {};
    // Counts replacements, including those by an empty snapshot. The panel's shown state carries
    // the count, so a new snapshot makes it differ even where the other values are equal.
    ++infoSnapshotFetches;
    infoSnapshotGeneration = generation;
    infoSnapshotSlot = selectedSlot;
    infoSnapshotColumn = selectedColumn;
    infoSnapshotRow = selectedRow;

    // An overlay needs at least two slots with audio to compare.
    if (info::slotsWithAudio (infoWaveformSnapshot) < 2)
        infoOverlayEnabled = false;
    if (! infoWaveformSnapshot.valid)
    {
        infoWaveformZoomMode = 0;
        infoViewStartSeconds = infoViewEndSeconds = 0.0;
    }
    else if (! wasValid)
    {
        // The view is fitted only when a snapshot follows none. From one valid snapshot to the
        // next the zoom and range are kept.
        resetInfoWaveformZoom();
    }
}

void Editor::forgetInfoWaveformSnapshot()
{
    infoWaveformSnapshot = {};
    // A number that the generation counter is not expected to hold, so the next refresh fetches
    // even for the same cell and slot. As the snapshot is now invalid, that refresh also fits the
    // view again.
    infoSnapshotGeneration = -1;
    ++infoSnapshotFetches;
}

// Mode 0 is the fitted view, from the lowest to the highest time of the snapshot with the working
// edits. Without usable audio the range is left empty at 0.
void Editor::resetInfoWaveformZoom()
{
    infoWaveformZoomMode = 0;
    if (! infoWaveformSnapshot.valid || ! (infoWaveformSnapshot.sampleRate > 0.0))
    {
        infoViewStartSeconds = infoViewEndSeconds = 0.0;
        return;
    }
    const auto times = getInfoWaveformTimes();
    infoViewStartSeconds = times.lo;
    infoViewEndSeconds = times.hi;
}

bool Editor::zoomInfoWaveformAt (juce::Point<float> p, double factor)
{
    const auto area = infoRegions.waveformArea;
    // The view is tested as well as the area: for DYNAMICS the panel's paint returns before the
    // step that empties the waveform rectangles.
    if (isRetakeTunerVisible() || dynamicsTab || ! inArea (area, p))
        return false;
    refreshInfoWaveformSnapshot (false);
    if (! infoWaveformSnapshot.valid || ! (infoWaveformSnapshot.sampleRate > 0.0))
        return false;

    const auto times = getInfoWaveformTimes();
    const double width = area.getWidth() < 2 ? 1.0 : (double) area.getWidth();
    // The pointer is passed as a fraction of the width: 75 units into an area 300 wide gives 0.25.
    // The mode comes back with the range and must be stored with it, since the next paint works
    // out the visible range from both.
    const auto zoomed = info::zoomInfoRange (infoWaveformZoomMode, { infoViewStartSeconds, infoViewEndSeconds }, times.lo, times.hi,
                                             ((double) p.x - area.getX()) / width, factor);
    infoViewStartSeconds = zoomed.range.start;
    infoViewEndSeconds = zoomed.range.end;
    infoWaveformZoomMode = zoomed.mode;
    repaintLogical (infoPanelArea);
    return true;
}

void Editor::panInfoWaveformByWheel (float deltaX)
{
    if (std::abs (deltaX) <= 0.00001f)
        return;
    refreshInfoWaveformSnapshot (false);
    if (! infoWaveformSnapshot.valid || ! (infoWaveformSnapshot.sampleRate > 0.0))
        return;
    const auto times = getInfoWaveformTimes();
    const double span = infoViewEndSeconds - infoViewStartSeconds;
    // Wheel movement scales with the visible span, so panning feels alike at each zoom: with 2 s
    // shown, a delta of 0.5 moves the start 0.7 s earlier.
    const auto panned = info::panInfoRange ({ infoViewStartSeconds, infoViewEndSeconds },
                                            infoViewStartSeconds + (double) deltaX * span * -0.7, times.lo, times.hi);
    infoViewStartSeconds = panned.range.start;
    infoViewEndSeconds = panned.range.end;
    infoWaveformZoomMode = panned.mode;
    repaintLogical (infoPanelArea);
}

//==================================================================================================
// Presses

bool Editor::handleInformationPanelClick (juce::Point<float> p, int clicks)
{
    // Outside the panel; the layout grip.
    if (! inArea (infoPanelArea, p))
        return false;
    // The panel test above comes first, so the 4 units of margin count only inwards from the
    // corner. The hover highlight uses the same margin.
    if (zorvi::ui::containsGrown (infoRegions.expandToggle, p, 4.0f))
    {
        expanded = ! expanded;
        resized();
        repaint();
        return true;
    }

    // The tuner's APPLY, the Dynamics block beside it and the DYNAMICS view.
    const bool tunerVisible = isRetakeTunerVisible();
    // Tested before the compact block, because in the split layout the row for the tuner's
    // controls is handed out by the block's own drawing and may lie within its area.
    if (tunerVisible && inArea (infoRegions.tunerApply, p))
    {
        processorRef.applyDynamics();
        repaintLogical (infoPanelArea);
        return true;
    }
    if (! dynamicsTab && tunerVisible && inArea (infoRegions.compactDynamicsArea, p))
    {
        handleDynamicsPress (p, true);
        return true;
    }
    if (dynamicsTab)
    {
        handleDynamicsPress (p, false);
        return true;
    }

    // The tuner's own controls are served by mouseDown; nothing else of the panel is shown.
    if (tunerVisible)
        return true;

    // Brought up to date before anything below reads it: END mode and the END handle take the
    // automatic end from this snapshot.
    refreshInfoWaveformSnapshot (false);
    if (! infoWaveformSnapshot.valid)
        return false;

    auto& regions = infoRegions;
    const auto repaintPanel = [this] { repaintLogical (infoPanelArea); };

    // Typed values.
    const juce::Rectangle<int> valueBoxes[] = { regions.offsetValue, regions.endValue, regions.fadeValue };
    // The field numbers are those of beginInfoValueEdit: 1 offset, 2 end, 3 fade. The press is
    // taken even when the edit is refused, as for the offset of a slot that is not the lead.
    for (int field = 1; field <= 3; ++field)
    {
        if (inArea (valueBoxes[field - 1], p))
        {
            beginInfoValueEdit (field);
            return true;
        }
    }

    // AUTO TRIM and its UNDO.
    if (inArea (regions.autoTrim, p))
    {
        beginAutoTrim (false);
        return true;
    }
    if (inArea (regions.undoAutoTrim, p))
    {
        if (processorRef.canUndoAutoTrim())
            beginAutoTrim (true);
        return true;
    }

    // CANCEL, APPLY CELL, APPLY ALL: only with edits.
    const bool changes = infoEditState.edits.hasChanges();
    if (changes && inArea (regions.discardEdits, p))
    {
        cancelInfoCellEdits();
        return true;
    }
    if (changes && (inArea (regions.applyToCell, p) || inArea (regions.applyToAll, p)))
    {
        const bool all = inArea (regions.applyToAll, p);
        // 1 stands for APPLY CELL and 2 for APPLY ALL. Set before the work begins, so that the
        // panel state already names the pressed button.
        infoPressedControl = all ? 2 : 1;
        repaintPanel();
        applySelectedCellProcessing (all);
        return true;
    }

    // OVERLAY.
    if (inArea (regions.overlayButton, p))
    {
        infoOverlayEnabled = info::slotsWithAudio (infoWaveformSnapshot) >= 2 && ! infoOverlayEnabled;
        repaintPanel();
        return true;
    }

    // Polarity.
    if (inArea (regions.phaseButton, p))
    {
        // Polarity goes straight to the processor and is no part of the cell's edits, so CANCEL
        // does not bring it back. The status text reads the flag again after the toggle.
        processorRef.toggleCaptureSlotPolarity (selectedSlot);
        const bool inverted = selectedSlot >= 0 && selectedSlot < numSlots
                              && processorRef.captureSlots[(size_t) selectedSlot].polarityInverted.load();
        statusText = inverted ? "POLARITY INVERTED" : "POLARITY NORMAL";
        repaint();
        return true;
    }

    // The view presets.
    if (inArea (regions.preView, p) || inArea (regions.fadeView, p))
    {
        // Only the mode is set. The range follows when the panel's state is next made, where
        // visibleInfoRange works it out and writes it back to the view fields.
        infoWaveformZoomMode = inArea (regions.preView, p) ? 1 : 2;
        repaintPanel();
        return true;
    }
    if (inArea (regions.fitView, p))
    {
        resetInfoWaveformZoom();
        repaintPanel();
        return true;
    }

    // A double click in the waveform fits it.
    if (clicks >= 2 && inArea (regions.waveformArea, p))
    {
        resetInfoWaveformZoom();
        repaintPanel();
        return true;
    }

    // END mode: an automatic END becomes manual where it is now.
    if (inArea (regions.endMode, p))
    {
        if (loadSelectedCellProcessingSettings (false) && selectedSlot >= 0 && selectedSlot < numSlots)
        {
            const auto i = (size_t) selectedSlot;
            auto& tail = infoEditState.settings.tail[i];
            if (! tail.tailManual)
                tail.tailEndMs = info::currentEndPositionMs (infoWaveformSnapshot);
            // Toggled after the test above, which needs the old mode. On the way back to automatic
            // the end value stays in the working tail, but reconciling does not flag it.
            tail.tailManual = ! tail.tailManual;
            reconcileInfoCellEdits();
            repaintPanel();
        }
        return true;
    }

    // The fade curve steps LINEAR, SMOOTH, EXPONENTIAL.
    if (inArea (regions.fadeCurve, p))
    {
        if (loadSelectedCellProcessingSettings (false) && selectedSlot >= 0 && selectedSlot < numSlots)
        {
            const auto i = (size_t) selectedSlot;
            auto& tail = infoEditState.settings.tail[i];
            tail.fadeCurve = nextCurve (tail.fadeCurve);
            reconcileInfoCellEdits();
            repaintPanel();
        }
        return true;
    }

    // The waveform: the handles, else a pan.
    if (! inArea (regions.waveformArea, p))
        return false;
    // Where handles overlap, the first test wins: offset, then END, then fade.
    if (onHandle (regions.offsetHandle, p))
    {
        // On another slot the press is still taken, so that it does not turn into a pan.
        if (selectedSlot == infoLeadSlot())
            infoDragMode = 2;
        return true;
    }
    if (onHandle (regions.endHandle, p))
    {
        if (loadSelectedCellProcessingSettings (false) && selectedSlot >= 0 && selectedSlot < numSlots)
        {
            const auto i = (size_t) selectedSlot;
            auto& tail = infoEditState.settings.tail[i];
            // The drag starts from where the automatic END is drawn. Until the marker moves,
            // reconciling finds it equal to the automatic end, so a mere press makes no edit.
            if (! tail.tailManual)
            {
                tail.tailManual = true;
                tail.tailEndMs = info::currentEndPositionMs (infoWaveformSnapshot);
            }
            infoDragMode = 3;
            reconcileInfoCellEdits();
        }
        return true;
    }
    if (onHandle (regions.fadeHandle, p))
    {
        infoDragMode = 4;
        return true;
    }
    // The range at the press is kept, and each drag step is worked out from it rather than from
    // the step before, so rounding and limits do not add up.
    infoDragMode = 1;
    infoDragStartX = p.x;
    infoDragStartViewStart = infoViewStartSeconds;
    infoDragStartViewEnd = infoViewEndSeconds;
    return true;
}

// Serves the mode set by the press: 1 pans, 2 moves the offset, 3 the END and 4 the fade. Panning
// returns early because it touches the view and no settings.
void Editor::dragInfoWaveform (juce::Point<float> p)
{
    const auto area = infoRegions.waveformArea;
    if (! infoWaveformSnapshot.valid || ! (infoWaveformSnapshot.sampleRate > 0.0) || area.getWidth() <= 0)
        return;
    const double width = (double) area.getWidth();
    const auto times = getInfoWaveformTimes();

    if (infoDragMode == 1)
    {
        const double span = infoDragStartViewEnd - infoDragStartViewStart;
        // Dragging right shows earlier audio: with a width of 400 and a span of 2 s, 100 units to
        // the right move the start back by 0.5 s.
        const auto panned = info::panInfoRange ({ infoDragStartViewStart, infoDragStartViewEnd },
                                                infoDragStartViewStart - span * ((double) p.x - infoDragStartX) / width, times.lo, times.hi);
        infoViewStartSeconds = panned.range.start;
        infoViewEndSeconds = panned.range.end;
        infoWaveformZoomMode = panned.mode;
        return;
    }

    // The pointer may leave the area during a drag, so it is held to the visible range. With 0.1
    // to 0.5 s in view, a quarter of the way across gives 200 ms.
    const double u = juce::jlimit (0.0, 1.0, ((double) p.x - area.getX()) / width);
    const int t = info::roundHalfEven (1000.0 * (infoViewStartSeconds + (infoViewEndSeconds - infoViewStartSeconds) * u));
    if (! loadSelectedCellProcessingSettings (false) || selectedSlot < 0 || selectedSlot >= numSlots)
        return;
    const auto i = (size_t) selectedSlot;
    auto& settings = infoEditState.settings;
    auto& tail = settings.tail[i];

    if (infoDragMode == 2)
    {
        // Asked again on each step, since the processor's lead slot can change while the button is
        // held.
        if (selectedSlot != infoLeadSlot())
            return;
        settings.offset = juce::jlimit (-50, 20, t);
    }
    else if (infoDragMode == 3)
    {
        tail.tailManual = true;
        tail.tailEndMs = juce::jlimit (20, 5000, t);
        // The fade never reaches past the start of the sample's tail.
        if (tail.fadeOutMs > tail.tailEndMs)
            tail.fadeOutMs = tail.tailEndMs;
    }
    else if (infoDragMode == 4)
    {
        // The fade is a length counted back from the END: with the END at 900 ms and the pointer
        // at 700 it is 200 ms. A pointer to the right of the END gives a negative length, which
        // becomes 10.
        const int end = tail.tailManual ? tail.tailEndMs : info::currentEndPositionMs (infoWaveformSnapshot);
        tail.fadeOutMs = juce::jlimit (10, 5000, end - t);
    }
    reconcileInfoCellEdits();
}

//==================================================================================================
// Typed values

void Editor::beginInfoValueEdit (int field)
{
    if (! infoWaveformSnapshot.valid || (field == 1 && selectedSlot != infoLeadSlot()) || ! loadSelectedCellProcessingSettings (false))
        return;
    const auto box = field == 1 ? infoRegions.offsetValue : (field == 2 ? infoRegions.endValue : infoRegions.fadeValue);
    // An empty box was not drawn, so there is nowhere to place the editor.
    if (box.getWidth() < 1 || box.getHeight() < 1 || field < 1 || field > 3)
        return;

    infoValueEditField = field;
    // The slot is remembered so that the value goes to the slot it was typed for, even if another
    // one is selected before the commit.
    infoValueEditSlot = selectedSlot;
    const auto tail = getInfoPendingTailSettings();
    const int value = field == 1 ? getInfoWorkingOffsetMs()
                                 : (field == 2 ? (tail.tailManual ? tail.tailEndMs : info::currentEndPositionMs (infoWaveformSnapshot)) : tail.fadeOutMs);

    const float scale = getUiScaleFactor();
    const auto colour = infoSlotColour();
    auto& editor = infoValueEditor.open();
    editor.setInputRestrictions (6, field == 1 ? "-0123456789" : "0123456789");
    editor.setColour (juce::TextEditor::outlineColourId, colour.withAlpha ((juce::uint8) 0xb8));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, colour.withAlpha ((juce::uint8) 0xff));
    const juce::Font font (10.0f * scale, juce::Font::bold);
    editor.setFont (font);
    // The box is in logical units and the editor in scaled ones. Rounding outwards keeps the box
    // covered: at scale 1.5, x from 33 to 61 becomes 49 to 92.
    const int left = (int) std::floor ((float) box.getX() * scale), top = (int) std::floor ((float) (box.getY() - 1) * scale);
    const int right = (int) std::ceil ((float) box.getRight() * scale), bottom = (int) std::ceil ((float) (box.getBottom() + 1) * scale);
    editor.setBounds (left, top, right - left, bottom - top);
    editor.setText (juce::String (value), false);
    editor.applyFontToAllText (font);
    editor.setVisible (true);
    editor.toFront (false);
    editor.grabKeyboardFocus();
    editor.selectAll();
}

void Editor::commitInfoValueEdit()
{
    if (infoValueEditField == 0)
        return;
    const auto text = infoValueEditor.getText().trim();
    const int field = infoValueEditField;
    const int slot = infoValueEditSlot;
    // Cleared before the editor closes, so a commit that arrives during the closing ends at the
    // first test and does not apply the text twice.
    infoValueEditField = 0;
    infoValueEditSlot = -1;
    infoValueEditor.close();

    // Empty text or a lone minus sign leaves the value as it was, instead of being read as 0.
    if (text.isNotEmpty() && text != "-" && loadSelectedCellProcessingSettings (false))
    {
        const int value = text.getIntValue();
        auto& settings = infoEditState.settings;
        if (field == 1)
        {
            settings.offset = juce::jlimit (-50, 20, value);
        }
        else if (slot >= 0 && slot < numSlots)
        {
            const auto i = (size_t) slot;
            auto& tail = settings.tail[i];
            if (field == 2)
            {
                // The same limits as in the drag, so a typed 5 becomes 20. Typing an end also
                // makes it manual, even when it was automatic.
                tail.tailEndMs = juce::jlimit (20, 5000, value);
                tail.tailManual = true;
            }
            else
            {
                tail.fadeOutMs = juce::jlimit (10, 5000, value);
            }
        }
        reconcileInfoCellEdits();
        // A new offset or tail can move the outer times, so the view is fitted to them again.
        resetInfoWaveformZoom();
    }
    repaintLogical (infoPanelArea);
}

void Editor::closeInfoValueEditorWithoutCommit()
{
    // Noted before the fields are cleared, so that a call with nothing open causes no repaint.
    const bool wasOpen = infoValueEditField != 0 || infoValueEditor.isOpen();
    infoValueEditField = 0;
    infoValueEditSlot = -1;
    infoValueEditor.close();
    if (wasOpen)
        repaintLogical (infoPanelArea);
}
