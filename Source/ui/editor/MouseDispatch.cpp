// The mouse over the painted regions: one ordered dispatch per press; drags and releases serve the
// gesture the press started. Child components (buttons, editors, overlays) get their own events.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
bool inArea (juce::Rectangle<int> area, juce::Point<float> p)
{
    return zorvi::ui::containsGrown (area, p, 0.0f);
}
} // namespace

void Editor::mouseDown (const juce::MouseEvent& e)
{
    const auto p = toLogical (e.position);
    const int clicks = e.getNumberOfClicks();
    clearManualControlHover();

    // The INFO panel's expand toggle comes first: its grown edge overlaps the tabs.
    if (inArea (infoPanelArea, p) && zorvi::ui::containsGrown (infoRegions.expandToggle, p, 4.0f))
    {
        handleInformationPanelClick (p, clicks);
        return;
    }
    // The tuner's apply control.
    if (inArea (infoRegions.tunerApply, p))
    {
        handleInformationPanelClick (p, clicks);
        repaintLogical (infoPanelArea);
        return;
    }

    // INFO view tabs and the Dynamics views (skipped on the grown toggle's edge).
    if (! zorvi::ui::containsGrown (infoRegions.expandToggle, p, 4.0f))
    {
        if (inArea (infoRegions.waveformTab, p) || inArea (infoRegions.dynamicsTab, p))
        {
            dynamicsTab = inArea (infoRegions.dynamicsTab, p);
            processorRef.dynamicsPreviewActive.exchange (false);
            dynamicsDragHandle = 0;
            if (infoValueEditField != 0)
                closeInfoValueEditorWithoutCommit();
            infoDragMode = 0;
            repaint();
            return;
        }
        if (! dynamicsTab && isRetakeTunerVisible() && inArea (infoRegions.compactDynamicsArea, p))
        {
            handleInformationPanelClick (p, clicks);
            repaintLogical (infoPanelArea);
            return;
        }
        if (dynamicsTab && inArea (infoPanelArea, p))
        {
            handleInformationPanelClick (p, clicks);
            repaint();
            return;
        }
    }

    // The retake tuner.
    if (isRetakeTunerVisible())
    {
        if (inArea (infoRegions.tunerStop, p))
        {
            stopPunchIn();
            repaint();
            return;
        }
        // Only the TARGET handle and its label take a press: the meter shows levels and is no
        // control, so a press or a double click on it elsewhere leaves TARGET where it is.
        if (inArea (infoRegions.tunerTargetHandle, p) || inArea (infoRegions.tunerTargetLabel, p))
        {
            handleTunerTargetPress (p, clicks);
            return;
        }
    }

    // The logo opens About.
    if (logoDrawable != nullptr && inArea (logoArea, p))
    {
        if (! aboutOverlay.isVisible())
            openAboutOverlay();
        return;
    }

    // LEARN.
    if (inArea (learnButtonArea.withSizeKeepingCentre (learnButtonArea.getWidth() + 6, learnButtonArea.getHeight() + 4), p))
    {
        const auto learnable = [this] {
            return processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs && ! processorRef.manualNoiseFloorEnabled.load();
        };
        if (! learnable())
            return;
        if (isStandalone())
        {
            syncStandaloneAudioDeviceState (true);
            if (! learnable())
                return;
            // A learning run is counted by the audio thread: without a device it would never end.
            if (isAudioDeviceMissing())
            {
                refuseWithoutAudioDevice();
                return;
            }
        }
        if (processorRef.getNoiseFloorLearnSlotMask() == 0)
            return;
        noiseFloorHintVisible = false;
        repaintLogical (zorvi::ui::noiseFloorHintArea (learnButtonArea));
        processorRef.startNoiseFloorLearn (selectedSlot);
        repaintLogical (waveformDisplayArea);
        return;
    }

    // The INFO panel's own controls.
    if (handleInformationPanelClick (p, clicks))
        return;

    // Solo, mute, the gain read-out and the lead star sit on a slot card: they come before the
    // card itself.
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool solo = pass == 0;
        for (int slot = 0; slot < numSlots; ++slot)
        {
            const auto box = solo ? slotSoloAreas[(size_t) slot] : slotMuteAreas[(size_t) slot];
            if (box.isEmpty() || ! zorvi::ui::containsGrown (box, p, 2.0f))
                continue;
            if (! processorRef.getCaptureSlotInfo (slot).available)
                return;
            if (slotHasSomethingToPlay (slot))
            {
                auto& state = processorRef.captureSlots[(size_t) slot];
                if (solo)
                {
                    const bool wasSoloed = state.solo.load();
                    if (! e.mods.isCommandDown())
                        for (auto& other : processorRef.captureSlots)
                            other.solo = false;
                    state.solo = ! wasSoloed;
                }
                else
                {
                    state.muted = ! state.muted.load();
                }
            }
            auditionColumn = auditionRow = -1;
            repaintLogical (slotCardAreas[(size_t) slot].expanded (4));
            return;
        }
    }

    // The gain read-out: select, then drag or (double click) type.
    {
        int slot = -1;
        if (hitTestSlotGain (p, slot))
        {
            if (! processorRef.getCaptureSlotInfo (slot).available)
                return;
            selectCaptureSlot (slot, false);
            if (! processorRef.hasRecordedSamples())
                return;
            if (clicks >= 2)
            {
                beginSlotGainValueEdit (slot);
                lastCardClickSlot = -1;
            }
            else
            {
                slotGainDragSlot = slot;
                slotGainDragStartDb = processorRef.getCaptureSlotInfo (slot).outputGainDb;
                slotGainDragStartX = p.x;
                lastCardClickSlot = slot;
                lastCardClickMs = clock.nowMs();
            }
            return;
        }
    }

    // The lead star.
    if (const int slot = hitTestLeadStar (p); slot >= 0)
    {
        if (! processorRef.getCaptureSlotInfo (slot).available)
            return;
        const auto stats = processorRef.getCaptureStatsKeepingPeakHold();
        if (stats.sampleCount > 0 || stats.filledCellCount > 0)
            showRefusalNotice ("CLEAR TO CHANGE LEAD", "CLEAR TO CHANGE LEAD",
                               "The lead slot changes only while the matrix holds no samples. Clear it first: RESET, then CLEAR MATRIX.");
        else
            processorRef.setLeadCaptureSlot (slot);
        repaint();
        return;
    }

    // A card: select; a second press within 360 ms renames (on the name) or toggles the slot.
    {
        int hit = -1;
        if (selectedSlot >= 0 && selectedSlot < numSlots && ! slotCardAreas[(size_t) selectedSlot].isEmpty()
            && createActiveSlotPath (selectedSlot, 1.0f).contains (p))
            hit = selectedSlot;
        for (int slot = 0; slot < numSlots && hit < 0; ++slot)
        {
            const auto card = slotCardAreas[(size_t) slot];
            if (! card.isEmpty() && p.x >= (float) card.getX() && p.x < (float) (card.getX() + juce::jmax (card.getWidth(), 2) - 2)
                && p.y >= (float) card.getY() && p.y < (float) card.getBottom())
                hit = slot;
        }
        if (hit >= 0)
        {
            if (! processorRef.getCaptureSlotInfo (hit).available)
                return;
            const double now = clock.nowMs();
            if (lastCardClickSlot == hit && now - lastCardClickMs <= 360.0)
            {
                selectCaptureSlot (hit, false);
                if (zorvi::ui::containsGrown (slotNameAreas[(size_t) hit], p, 3.0f))
                    beginSlotNameEdit (hit);
                else
                    processorRef.toggleCaptureSlotEnabled (hit);
                lastCardClickSlot = -1;
            }
            else
            {
                selectCaptureSlot (hit, false);
                lastCardClickSlot = hit;
                lastCardClickMs = now;
            }
            repaint();
            return;
        }
    }

    // The record range's reset and handles (not during a live review).
    const bool review = processorRef.review.load();
    if (! review)
    {
        if (hitTestMatrixClampReset (p))
        {
            resetMatrixClamp();
            return;
        }
        int mode = 0;
        if (hitTestMatrixClampHandle (p, mode))
        {
            matrixClampDragMode = mode;
            updateMatrixClampDrag (p);
            repaintLogical (matrixArea.expanded (8));
            return;
        }
    }

    // Steppers.
    if (handleStepperClick (p, velocityStepperArea, velocityStepper, clicks)
        || handleStepperClick (p, roundRobinStepperArea, roundRobinStepper, clicks)
        || handleStepperClick (p, retriggerStepperArea, retriggerStepper, clicks))
        return;

    // The recording cursor (not during a live review), before the cell it marks.
    if (! review && handleRecordingCursorClick (p))
    {
        focusMatrixKeyboardAudition();
        return;
    }

    // A matrix cell, last: anything drawn over the matrix has had its turn.
    if (previewMatrixCellAt (p, true))
        focusMatrixKeyboardAudition();
}

void Editor::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = toLogical (e.position);

    // A Dynamics handle or the tuner's target being dragged takes the whole gesture.
    if (dynamicsDragHandle != 0)
    {
        dragDynamics (p);
        return;
    }
    if (punchTargetDragActive)
    {
        processorRef.setPunchTargetDb (punchTargetDragStartDb + (p.x - punchTargetDragStartX) * punchTargetDbPerUnit);
        repaint();
        return;
    }

    // Help follows the pointer over the painted window (the hover flags follow it in followPointer).
    updateHelpTooltip (p);

    // An INFO waveform drag: pan, OFFSET, END or fade start.
    if (infoDragMode != 0)
    {
        dragInfoWaveform (p);
        repaintLogical (infoPanelArea);
        return;
    }

    // The record range, or audition while dragging across the cells.
    if (slotGainDragSlot < 0)
    {
        if (matrixClampDragMode != 0)
        {
            updateMatrixClampDrag (p);
            repaintLogical (matrixArea.expanded (8));
        }
        else if (e.mods.isLeftButtonDown())
        {
            if (! (isSpecialMatrixClamp() && processorRef.hasRecordedSamples()))
                previewMatrixCellAt (p, false);
        }
        return;
    }

    // A gain drag: one read-out width spans the whole -68..+6 dB.
    if (slotGainDragSlot < numSlots && processorRef.hasRecordedSamples())
    {
        const int slot = slotGainDragSlot;
        const float width = (float) juce::jmax (1, slotGainAreas[(size_t) slot].getWidth());
        const float gain = juce::jlimit (-68.0f, 6.0f, slotGainDragStartDb + (p.x - slotGainDragStartX) / width * 74.0f);
        storeSlotOutputGain (slot, gain);
        repaintLogical (slotCardAreas[(size_t) slot].expanded (4));
    }
}

void Editor::mouseUp (const juce::MouseEvent& e)
{
    dynamicsDragHandle = 0;
    punchTargetDragActive = false;
    releaseStepperHold();
    if (infoPressedControl != 0)
    {
        infoPressedControl = 0;
        repaintLogical (infoPanelArea);
    }
    infoDragMode = 0;
    matrixClampDragMode = 0;
    updateClampHover (toLogical (e.position));
    slotGainDragSlot = -1;
    slotGainDragStartDb = 0.0f;
    slotGainDragStartX = 0.0f;
    auditionColumn = auditionRow = -1;
}

void Editor::mouseMove (const juce::MouseEvent& e)
{
    // Help follows the pointer over the painted window (the hover flags follow it in followPointer).
    updateHelpTooltip (toLogical (e.position));
}

void Editor::followPointer()
{
    // A Dynamics handle or the tuner's target being dragged takes the whole gesture.
    if (dynamicsDragHandle != 0 || punchTargetDragActive)
        return;
    const auto p = pointerOverWindow().value_or (juce::Point<float> (-1.0f, -1.0f));
    updateClampHover (p);
    updateManualControlHover (p);
}

void Editor::updateClampHover (juce::Point<float> p)
{
    int mode = 0;
    hitTestMatrixClampHandle (p, mode);
    columnClampHover = mode == 1 || mode == 2;
    rowClampHover = mode == 3 || mode == 4;
}

void Editor::mouseExit (const juce::MouseEvent&)
{
    releaseStepperHold();
    infoPressedControl = 0;
    columnClampHover = rowClampHover = false;
    clearManualControlHover();
    hoverHelpText.clear();
    repaint();
}

void Editor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A wheel over a card or an overlay comes here from it: the waveform lies behind the cover.
    const auto p = toLogical (e.position);
    if (frontCover() != nullptr || isRetakeTunerVisible() || dynamicsTab || ! inArea (infoRegions.waveformArea, p))
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }
    if (std::abs (wheel.deltaY) > 0.00001f && ! wheel.isInertial)
    {
        const float m = (wheel.isReversed ? -wheel.deltaY : wheel.deltaY) * (wheel.isSmooth ? 10.0f : 2.5f);
        zoomInfoWaveformAt (p, std::pow (2.0, (double) juce::jlimit (-0.5f, 0.5f, -m)));
    }
    else
    {
        // A horizontal pan; the event is taken even when it changes nothing.
        panInfoWaveformByWheel (wheel.isReversed ? -wheel.deltaX : wheel.deltaX);
    }
}

void Editor::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    if (frontCover() != nullptr || ! zoomInfoWaveformAt (toLogical (e.position), 1.0 / (double) juce::jlimit (0.1f, 10.0f, scaleFactor)))
        juce::Component::mouseMagnify (e, scaleFactor);
}
