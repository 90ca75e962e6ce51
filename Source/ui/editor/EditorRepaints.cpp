// What the main window repaints, and when (see ShownState.h). Each view the editor paints itself
// has its area and its shown state: every value its painter reads. The UI tick compares each
// view's state with the one it was last repainted with and repaints only the views that changed;
// an idle window repaints nothing. Input in the window repaints it whole (RepaintOnInput), and code
// may repaint what it changes at once (repaintLogical); the tick catches the rest within 16 ms.
//
// When a painter reads something new, add it to its view's state here: a value the state leaves out
// goes stale on screen when nothing else repaints the view.

#include "ui/editor/MatrixOverlays.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/ContextHelp.h"
#include "ui/toolkit/HeaderStyling.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;
using zorvi::ui::ShownState;

namespace
{
// How far the record-range rulers, their reset control, the listening frame and the selection's
// shadow reach beyond the matrix.
constexpr int matrixOverhang = 9;

ShownState& operator<< (ShownState& shown, const ZorviQuendalAudioProcessor::SlotTailSettings& tail)
{
    return shown << tail.tailManual << tail.tailEndMs << tail.fadeOutMs << tail.fadeCurve;
}

ShownState& operator<< (ShownState& shown, const ZorviQuendalAudioProcessor::CellInfo& cell)
{
    return shown << cell.valid << cell.hasSample << cell.punchRecorded << cell.captureNumber << cell.dynamicsGainDb << cell.peakLinear;
}

// What the tuner and the Dynamics graph beside it draw of the punch statistics (the live input
// level they carry is drawn from the meters instead).
ShownState& operator<< (ShownState& shown, const ZorviQuendalAudioProcessor::PunchStats& s)
{
    shown << s.column << s.row << s.leadSlot << s.corridorValid << s.corridorMissing << s.editable << s.suggested << s.suggestionDb
          << s.targetDb << s.minimumDb << s.maximumDb << s.lowerBoundDb << s.upperBoundDb << s.dynamicsPending << s.previewValid
          << s.previewMovesTarget << s.previewLowerBoundDb << s.previewUpperBoundDb << s.previewTargetDb << s.previewHalfWidthDb;
    return shown;
}

ShownState& operator<< (ShownState& shown, const ZorviQuendalAudioProcessor::WaveformDisplaySnapshot& snapshot)
{
    return shown << snapshot.points << snapshot.lastIndex << snapshot.count << snapshot.slot << snapshot.active << snapshot.fromPreview;
}
} // namespace

//==================================================================================================
void Editor::repaintChangedViews()
{
    const auto repaintArea = [this] (juce::Rectangle<int> area) { repaintLogical (area); };
    for (int view = 0; view < (int) View::count; ++view)
        shownViews.refresh ((View) view, shownStateOf ((View) view), viewArea ((View) view), repaintArea);
}

juce::Rectangle<int> Editor::listenFaceArea() const
{
    return (listenButton.getBounds().toFloat() / getUiScaleFactor()).getSmallestIntegerContainer().expanded (4);
}

juce::Rectangle<int> Editor::playbackPanelArea() const
{
    return (randButton.getBounds().toFloat() / getUiScaleFactor()).toNearestInt();
}

juce::Rectangle<int> Editor::slotStripArea() const
{
    juce::Rectangle<int> strip;
    for (int slot = 0; slot < numSlots; ++slot)
        for (const auto& area : { slotCardAreas[(size_t) slot], slotMeterAreas[(size_t) slot] })
            strip = strip.getUnion (area);
    return strip.isEmpty() ? strip : strip.expanded (3);
}

juce::Rectangle<int> Editor::matrixPaintArea() const
{
    // An edge cell's marker glow reaches furthest.
    return matrixArea.isEmpty() ? matrixArea : zorvi::ui::cellMarkerReach (matrixArea.toFloat());
}

juce::Rectangle<int> Editor::viewArea (View view) const
{
    switch (view)
    {
        case View::recordingView: return waveformDisplayArea;
        case View::steppers:
            return retriggerStepperArea.getUnion (velocityStepperArea).getUnion (roundRobinStepperArea).getUnion (playbackPanelArea());
        case View::listenFace: return listenFaceArea();
        case View::slotCards: return slotStripArea();
        case View::slotMeter: return slotMeterAreas[(size_t) juce::jlimit (0, numSlots - 1, selectedSlot)];
        case View::infoPanel: return infoPanelArea;
        case View::matrix: return matrixArea.isEmpty() ? matrixArea : matrixArea.expanded (matrixOverhang);
        case View::cellFlashes:
        {
            juce::Rectangle<int> flashes;
            const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
            const auto geometry = zorvi::ui::makeMatrixGeometry (matrixArea, columns, rows);
            for (int row = 0; row < rows && row < maxMatrixSize; ++row)
                for (int column = 0; column < columns && column < maxMatrixSize; ++column)
                    if (cellFlash[(size_t) (row * maxMatrixSize + column)] > 0.0f)
                    {
                        const auto cell = geometry.cell (column, row).getSmallestIntegerContainer().expanded (6);
                        flashes = flashes.getUnion (cell);
                    }
            return flashes;
        }
        case View::markers:
        {
            juce::Rectangle<int> markers;
            for (const auto& cell : shownMarkerCells())
                markers = markers.getUnion (zorvi::ui::cellMarkerReach (getCellBounds (matrixArea, cell.x, cell.y)));
            return markers;
        }
        case View::helpBox:
        {
            if (! helpMode || hoverHelpText.isEmpty())
                return {};
            return zorvi::ui::helpTooltipBox (hoverHelpAnchor, zorvi::ui::helpTooltipTextHeight (zorvi::ui::layoutHelpTooltip (hoverHelpText)))
                .expanded (2);
        }
        case View::dropHighlight: return dropHover ? zorvi::ui::dropHighlightBox().getSmallestIntegerContainer().expanded (1) : juce::Rectangle<int>();
        case View::count: break;
    }
    return {};
}

std::vector<juce::Point<int>> Editor::shownMarkerCells() const
{
    // The conditions of drawMatrixOverlays for its three markers.
    std::vector<juce::Point<int>> cells;
    const int columns = juce::jmax (1, processorRef.columns.load()), rows = juce::jmax (1, processorRef.rows.load());
    const auto inMatrix = [columns, rows] (int column, int row) { return column >= 0 && row >= 0 && column < columns && row < rows; };
    const bool listening = processorRef.listening.load();
    const bool shownSlotActive = processorRef.getCaptureSlotInfo (selectedSlot).active;

    const auto clamp = processorRef.getMatrixClamp();
    const auto range = zorvi::ui::normaliseRecordRange (clamp.velocityStart, clamp.velocityEnd, clamp.roundRobinStart, clamp.roundRobinEnd,
                                                        columns, rows);
    const bool setUp = recordingPaused || (processorRef.matrixComplete.load() && (recordStartSet || ! range.coversWholeMatrix (columns, rows)));
    if (! listening && setUp && ! processorRef.review.load() && inMatrix (recordStartColumn, recordStartRow)
        && range.contains (recordStartColumn, recordStartRow))
        cells.push_back ({ recordStartColumn, recordStartRow });
    if (statsReady && listening && shownSlotActive && inMatrix (nextTargetColumn, nextTargetRow))
        cells.push_back ({ nextTargetColumn, nextTargetRow });
    if (capturing && listening && shownSlotActive && inMatrix (capturingColumn, capturingRow))
        cells.push_back ({ capturingColumn, capturingRow });
    return cells;
}

//==================================================================================================
ShownState Editor::shownStateOf (View view)
{
    ShownState shown;
    const int slot = juce::jlimit (0, numSlots - 1, selectedSlot);
    const auto slotIndex = (size_t) slot;
    const bool live = processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    const bool review = processorRef.review.load();
    const bool reviewRunning = review && ! processorRef.stopped.load() && live;
    const bool listening = processorRef.listening.load();

    switch (view)
    {
        case View::recordingView:
        {
            // drawWaveformDisplay: the live levels in the order it draws them (a ring that only
            // moves on over silence shows the same).
            const auto levels = processorRef.getWaveformDisplaySnapshot();
            shown << waveformDisplayArea << learnButtonArea << slot << (levels.lastIndex >= 0) << levels.slot << levels.active << levels.fromPreview;
            if (levels.lastIndex >= 0)
                for (int i = 0; i < Processor::waveformRingSize; ++i)
                    shown << levels.points[(size_t) ((levels.lastIndex + 1 + i) % Processor::waveformRingSize)];
            shown << learningRevealLevel << learningMessageLevel << noiseFloorFlashLevel << learnFlashLevel;
            shown << processorRef.noiseFloorLearnRemaining.load() << processorRef.noiseFloorLearnRequest.load()
                  << processorRef.noiseFloorLearnSlot.load() << processorRef.noiseFloorLearnMask.load() << processorRef.getCurrentSampleRate()
                  << processorRef.getNoiseFloorLearnLength() << processorRef.getNoiseFloorLearnSlotMask();
            shown << processorRef.sourceMode.load() << processorRef.manualNoiseFloorEnabled.load() << processorRef.manualNoiseFloorDb.load()
                  << ((processorRef.noiseMask & (1 << slot)) != 0) << processorRef.offlineNoise[slotIndex]
                  << processorRef.instrumentNoiseGain[slotIndex].load() << processorRef.noiseFloorLearned[slotIndex].load()
                  << processorRef.noiseFloorDb[slotIndex].load();
            break;
        }

        case View::steppers:
        {
            // The three stepper panels and the PLAYBACK panel of paint.
            shown << reviewRunning << live << retriggerStepperArea << velocityStepperArea << roundRobinStepperArea << playbackPanelArea();
            shown << (int) velocityStepper.getValue() << (int) roundRobinStepper.getValue() << (int) retriggerStepper.getValue()
                  << stepperPanelHovered;
            shown << review << playbackRunning << playbackMode << randButton.isOver();
            break;
        }

        case View::listenFace:
        {
            // drawListenFace, and the LISTEN button's own look.
            shown << reviewRunning << listenFaceArea() << listenButton.isVisible() << listenButton.isEnabled()
                  << (bool) listenButton.getProperties()[zorvi::ui::headerProperty::forceDimmed] << listenButton.isOver()
                  << listenButton.isDown();
            const bool transport = playbackRunning
                                   || (! listening && ! recordingPaused && ! pauseRequested && ! recordStartSet && ! processorRef.stopped.load()
                                       && processorRef.matrixComplete.load() && ! isSpecialMatrixClamp() && processorRef.hasRecordedSamples());
            shown << transport << playbackRunning << listening << recordingPaused << rangeIndicatorAlpha;
            // Listening, the pause bars pulse with the clock.
            if (listening && ! transport)
                shown << std::sin (0.01f * (float) std::fmod (clock.nowMs(), 628318.53));
            break;
        }

        case View::slotCards:
        {
            // The slot plates, drawSlotContent and the selection outlines of paint.
            shown << slot << slotBank << slotNameEditSlot << processorRef.hasRecordedSamples();
            for (int s = 0; s < numSlots; ++s)
            {
                const auto index = (size_t) s;
                const auto card = slotCardAreas[index];
                shown << card << slotSelectionFade[index];
                if (card.isEmpty())
                    continue;
                const auto info = processorRef.getCaptureSlotInfo (s);
                shown << info.available << info.active << info.stereo << info.lead << info.solo << info.muted << info.outputGainDb << info.name;
                shown << processorRef.hasSamplesForSlot (s) << processorRef.captureSlots[index].polarityInverted.load();
                shown << slotLeadStarAreas[index] << slotPolarityAreas[index] << slotSoloAreas[index] << slotMuteAreas[index]
                      << slotNameAreas[index] << slotGainAreas[index] << slotMeterAreas[index];
            }
            break;
        }

        case View::slotMeter:
        {
            // drawSelectedSlotMeter: what it draws of the level and the peak hold.
            const float hold = juce::jlimit (-60.0f, 12.0f, slotPeakHoldDb[slotIndex]);
            shown << slot << juce::jlimit (-60.0f, 12.0f, slotMeterDb[slotIndex]) << (hold > -59.9f ? hold : -60.0f);
            break;
        }

        case View::infoPanel:
        {
            // drawInformationPanel and the views it chooses.
            const bool tuner = isRetakeTunerVisible();
            const auto stats = processorRef.getCaptureStats();
            shown << infoPanelArea << expanded << dynamicsTab << tuner << review << slot << selectedColumn << selectedRow << infoToggleHover;
            shown << stats.filledCellCount << stats.capacity << stats.listening << stats.matrixComplete << pauseRequested;
            // The recording line.
            shown << processorRef.capturing.load() << liveReviewAcceptOffered() << isAudioDeviceMissing();
            shown << processorRef.clampVelocityStart.load() << processorRef.clampVelocityEnd.load() << processorRef.clampRoundRobinStart.load()
                  << processorRef.clampRoundRobinEnd.load() << processorRef.columns.load() << processorRef.rows.load();

            // The waveform editor: the snapshot (by its generation and fetch), the working and
            // pending settings, the view, the controls' states and the pointer over them.
            shown << processorRef.sampleEditGeneration.load() << infoWaveformSnapshot.valid;
            shown << infoEditState.valid << infoEditState.settings.offset;
            for (const auto& tail : infoEditState.settings.tail)
                shown << tail;
            const auto& edits = infoEditState.edits;
            shown << edits.updateOffset << edits.editOffset << edits.updateManual << edits.editManual << edits.updateEnd << edits.editEnd
                  << edits.updateFade << edits.editFade << edits.updateCurve << edits.editCurve;
            shown << getInfoPendingTailSettings() << getInfoWorkingOffsetMs() << processorRef.effectiveLeadSlot.load();
            shown << infoWaveformZoomMode << infoViewStartSeconds << infoViewEndSeconds << infoOverlayEnabled << infoValueEditField
                  << infoValueEditor.isVisible() << infoPressedControl << infoDragMode;
            for (int s = 0; s < numSlots; ++s)
                shown << processorRef.captureSlots[(size_t) s].polarityInverted.load() << processorRef.captureSlots[(size_t) s].outputGainDb.load();
            shown << isAutoTrimAvailable() << processorRef.canUndoAutoTrim();
            const auto& r = infoRegions;
            for (const auto& control : { r.overlayButton, r.phaseButton, r.preView, r.fadeView, r.fitView, r.endMode, r.fadeCurve, r.applyToCell,
                                         r.applyToAll, r.discardEdits, r.autoTrim, r.undoAutoTrim })
                shown << zorvi::ui::containsGrown (control, pointerOverWindow, 0.0f);

            // The Dynamics views and the tuner.
            shown << processorRef.isDynamicsEditLocked() << processorRef.dynamicsPreviewActive.load() << dynamicsDragHandle << dynamicsScaleTopDb
                  << dynamicsRrRangeDb;
            if (tuner)
            {
                shown << processorRef.getPunchStats() << tunerNeedle.displayDb << punchHitAlpha << punchHitDb << punchTargetDragActive
                      << recordStartColumn << recordStartRow << listening << processorRef.capturing.load() << dynamicsSnapshot.canApply;
            }
            break;
        }

        case View::matrix:
        {
            // drawMatrix's cells and drawMatrixOverlays but the markers, then drawRecordRangeOverlay.
            const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
            const int previous = juce::jlimit (0, numSlots - 1, previousSelectedSlot);
            const bool crossfading = slotCrossfade < 1.0f && previous != slot;
            shown << matrixArea << columns << rows << slot << previous << crossfading << uiScalePreset;
            if (crossfading)
                shown << slotCrossfade << (clock.nowMs() - slotCrossfadeStartMs);
            for (int s = 0; s < numSlots; ++s)
            {
                const auto info = processorRef.getCaptureSlotInfo (s);
                shown << info.available;
                if (s == slot || s == previous)
                    shown << info.active << info.outputGainDb;
            }
            shown << processorRef.hasRecordedSamples() << processorRef.sampleEditGeneration.load();

            // The Dynamics preview. Its fade moves only as the matrix is painted, by the time since
            // the last paint: while it has not reached the end it heads for, every tick repaints.
            refreshDynamicsSnapshot();
            const bool previewWanted = dynamicsSnapshot.valid && dynamicsSnapshot.hasGainChanges && ! dynamicsSnapshot.locked && ! crossfading;
            shown << dynamicsSnapshot.valid << dynamicsSnapshot.hasGainChanges << dynamicsSnapshot.locked << dynamicsPreviewFade;
            if (dynamicsSnapshot.valid)
                shown << dynamicsSnapshot.gainDb << dynamicsSnapshot.neighbourConflict;
            if (previewWanted != dynamicsPreviewShown || dynamicsPreviewFade != (previewWanted ? 1.0f : 0.0f))
                shown << clock.nowMs();

            for (int row = 0; row < rows && row < maxMatrixSize; ++row)
            {
                for (int column = 0; column < columns && column < maxMatrixSize; ++column)
                {
                    shown << processorRef.getCellInfoForSlot (slot, column, row) << processorRef.getCellInfo (column, row);
                    if (crossfading)
                        shown << processorRef.getCellInfoForSlot (previous, column, row);
                }
            }

            // The overlays.
            shown << review << processorRef.stopped.load() << live << listening << processorRef.retakeStart.load()
                  << processorRef.retakeNext.load() << processorRef.retakeEnd.load() << selectedColumn << selectedRow << retakeFromHere;
            shown << processorRef.clampVelocityStart.load() << processorRef.clampVelocityEnd.load() << processorRef.clampRoundRobinStart.load()
                  << processorRef.clampRoundRobinEnd.load() << processorRef.matrixComplete.load() << columnClampHighlight << rowClampHighlight;
            break;
        }

        case View::cellFlashes:
            // The audition flashes of the cell pass.
            shown << cellFlash;
            break;

        case View::markers:
        {
            // REC START, REC PAUSED, PAUSE PENDING and RECORDING of drawMatrixOverlays.
            for (const auto& cell : shownMarkerCells())
                shown << cell.x << cell.y;
            shown << listening << recordingPaused << pauseRequested << statsReady << capturing << (matrixClampDragMode == 0) << matrixArea;
            if (capturing && listening)
                shown << zorvi::ui::capturePulse (clock.nowMs()) << processorRef.getWaveformDisplaySnapshot() << slot;
            break;
        }

        case View::helpBox:
            shown << helpMode << hoverHelpText << hoverHelpAnchor;
            break;

        case View::dropHighlight:
            shown << dropHover << dropTitle << dropDetail;
            break;

        case View::count:
            break;
    }
    return shown;
}
