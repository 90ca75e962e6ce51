// Context help: with the "?" toggle on, resting the pointer on a control for 1800 ms shows one
// sentence saying what it does. getHelpTextForPosition is a strictly ordered list of tests that
// returns at the first hit: the child component under the pointer answers for itself, then an open
// overlay or dialog answers for the whole window, then the main window's controls and painted
// regions are tested one after another. Message thread only; it runs on every mouse move and UI
// tick while help is on, so it only compares rectangles and reads plain processor fields (the
// Dynamics snapshot is taken only over a Dynamics control).

#include "ui/toolkit/ContextHelp.h"
#include "ui/editor/PluginEditor.h"
#include "ui/settings/TokenNamingEditorComponent.h"
#include "ui/toolkit/HeaderStyling.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace zorvi::ui
{
// Places the tooltip in unscaled editor units: 12 to the right of and below the anchor by default,
// flipped to the other side where it would run out of room, then clamped. The width is fixed at
// 290, so the text height alone decides the box size. It must be the height of a layout made for
// that width, as helpTooltipTextHeight returns it.
juce::Rectangle<int> helpTooltipBox (juce::Point<float> anchor, int textHeight)
{
    const int boxHeight = textHeight + 12;
    int x = juce::roundToInt (anchor.x + 12.0f);
    // Flips the box to the left of the pointer when its left edge would reach 405. An anchor at x
    // = 392 gives 404 and stays on the right; 393 gives 405 and flips to 393 - 290 - 12 = 91.
    if (x >= 405)
        x = juce::roundToInt (anchor.x - 290.0f - 12.0f);
    int y = juce::roundToInt (anchor.y + 12.0f);
    // The same flip for the bottom edge. With a text height of 20 the box is 32 high, so an anchor
    // at y = 524 gives 536 + 32 = 568 and the box moves above the pointer, to 524 - 32 - 12 = 480.
    if (y + boxHeight >= 568)
        y = juce::roundToInt (anchor.y - (float) boxHeight - 12.0f);
    x = juce::jlimit (6, 404, x);
    // The lower limit keeps the bottom edge at 567 or less, since 555 - textHeight plus the box
    // height of textHeight + 12 is 567. The outer jmax is applied last, so for a very tall text
    // the top margin of 6 wins and the box runs past that limit instead.
    y = juce::jmax (6, juce::jmin (y, 555 - textHeight));
    return { x, y, 290, boxHeight };
}

// Wraps one help sentence at word boundaries for the fixed box width. The resulting layout
// supplies the height for helpTooltipTextHeight, which in turn sizes helpTooltipBox, so font or
// width changes here move the box as well.
juce::TextLayout layoutHelpTooltip (const juce::String& text)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centredLeft);
    attributed.append (text, juce::Font (11.0f, juce::Font::bold), juce::Colour (0xf0f6f1e2u));
    attributed.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    // 274 is the 290 box width less 16, which leaves 8 on both sides if the text is centred in the
    // box. Change it together with the width in helpTooltipBox.
    layout.createLayout (attributed, 274.0f);
    return layout;
}

// Rounds up so that a fractional last line is not cut off, with a floor of 20 for short sentences:
// 13.2 becomes 14 and then 20, while 26.4 becomes 27.
int helpTooltipTextHeight (const juce::TextLayout& layout)
{
    return juce::jmax (20, (int) std::ceil (layout.getHeight()));
}

// Keeps the last layout so that repeated paints of the same sentence skip the text shaping. The
// returned reference points at the member, so its content changes on a later call with another
// text or scale.
const juce::TextLayout& KeptHelpTooltipLayout::layoutFor (const juce::String& newText, float newScale)
{
    // The valid flag forces the first build even if the first text equals the empty initial one.
    // The scale is not passed to the layout, but a change of it still causes a rebuild. The cheap
    // comparisons come before the string comparison.
    if (! valid || newScale != scale || newText != text)
    {
        layout = layoutHelpTooltip (newText);
        text = newText;
        scale = newScale;
        valid = true;
        // Counts rebuilds, not calls, so it stays put while the kept layout is being reused.
        ++layouts;
    }
    return layout;
}
} // namespace zorvi::ui

namespace
{
// Built once because the lookup runs on mouse moves: creating an Identifier from text means a
// search in the string pool. It is the last choice in ownHelpOf and the sole property read while
// the settings window is open.
const juce::Identifier settingsHelpText ("settingsHelpText");

// Half-open test: the left and top edges belong to the area, the right and bottom edges do not.
// Two rectangles that share an edge at x = 20 therefore cannot both claim a point there. An area
// without width or height contains nothing.
bool inside (juce::Rectangle<float> area, juce::Point<float> p)
{
    return area.getWidth() > 0.0f && area.getHeight() > 0.0f && p.x >= area.getX() && p.x < area.getRight() && p.y >= area.getY()
           && p.y < area.getBottom();
}

// An element that is not drawn (an empty rectangle) is not found by growing it.
bool insideGrown (juce::Rectangle<float> area, juce::Point<float> p, float grow)
{
    // The empty check has to come before the growth, since expanding a zero-size rectangle by 4
    // would give it an 8 by 8 target. A handle from x = 100 to 108 grown by 4 answers from 96 up
    // to, but not including, 112.
    return ! area.isEmpty() && inside (area.expanded (grow), p);
}

bool inside (juce::Rectangle<int> area, juce::Point<float> p, float grow = 0.0f)
{
    return zorvi::ui::containsGrown (area, p, grow);
}

// A component's own help: its "helpText", its tooltip, then its "settingsHelpText".
juce::String ownHelpOf (juce::Component& component)
{
    // A missing property reads as an empty string, so a component without this key simply falls
    // through to its tooltip.
    if (auto text = component.getProperties()[zorvi::ui::headerProperty::helpText].toString(); text.isNotEmpty())
        return text;
    // Not every component is a TooltipClient, hence the cast; an empty tooltip does not end the
    // search.
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&component))
        if (auto text = client->getTooltip(); text.isNotEmpty())
            return text;
    // May be empty, which tells the caller to go on to the parent component.
    return component.getProperties()[settingsHelpText].toString();
}

// Shared by the arrow zones inside sourceSelector and by the separate left and right buttons, so
// both give the same wording.
const char* const previousAction = "Show the previous action: Live, Instrument, Import or Export.";
const char* const nextAction = "Show the next action: Live, Instrument, Import or Export.";
const char* const matrixSizeElsewhere = "Switch the source to Live Input to change the matrix size.";
} // namespace

// Takes the pointer position in unscaled editor units and returns an empty string when help is off
// or nothing matches. Painted regions are compared with p directly, while child components are
// laid out in scaled pixels and need one of the two conversions below. Since the first hit wins,
// moving a test changes which sentence appears wherever areas overlap.
juce::String Editor::getHelpTextForPosition (juce::Point<float> p) const
{
    using Mode = Processor::InputSourceMode;
    if (! helpMode)
        return {};

    // The lookups of child components are not const in the framework; nothing here changes them.
    auto& self = const_cast<Editor&> (*this);
    const float scale = getUiScaleFactor();
    // Converts to the pixels in which child components are laid out: at scale 1.5 the point (100,
    // 50) becomes (150, 75). The component lookups and getLocalPoint calls use this point.
    const juce::Point<int> physical (juce::roundToInt (p.x * scale), juce::roundToInt (p.y * scale));
    // Goes the other way and divides the component's bounds by the scale, so a button from 150 to
    // 300 pixels at scale 1.5 is tested as 100 to 200. Hidden components do not answer.
    const auto over = [&p, scale] (const juce::Component& component) {
        return component.isVisible() && inside (component.getBounds().toFloat() / scale, p);
    };

    // First the child component under the pointer, then its parents, answer with their own help; the
    // file-name template editor answers for the whole of itself.
    for (auto* component = self.getComponentAt (physical); component != nullptr && component != this;
         component = component->getParentComponent())
    {
        // Tested before ownHelpOf so that the text fields inside the editor cannot answer first.
        // Its result is returned even when empty, so the search does not carry on to the parents.
        if (auto* naming = dynamic_cast<zorvi::ui::TokenNamingEditorComponent*> (component))
            return naming->helpAt (naming->getLocalPoint (this, physical).toFloat());
        // An empty text passes the question to the parent. The loop stops before the editor
        // itself, so its own properties and tooltip are not read.
        if (auto text = ownHelpOf (*component); text.isNotEmpty())
            return text;
    }

    // Else an open overlay or dialog answers for the whole window.
    if (processingOverlay.isVisible())
        return virtualSamplingOverlayActive ? "Sampling is in progress. Use CANCEL to stop; in batch mode this pauses the queue."
                                            : "Processing audio. Wait for this operation to finish.";
    if (textInputDialog != nullptr)
        return "Name this settings preset, then confirm or cancel.";
    // The list holds the addresses of the dialog members, so *dialog is the member itself and is
    // compared with null; the dialogs are neither copied nor moved.
    for (const auto* dialog : { &choiceDialog, &exportDialog, &importDialog, &virtualInstrumentDialog, &batchPauseDialog, &confirmDialog,
                                &replaceProjectDialog, &presetFallbackDialog })
        if (*dialog != nullptr)
            return "Review this message and choose an action below.";
    if (virtualInstrumentSetup != nullptr)
        return "Set up an instrument, MIDI notes and output slots, then start sampling.";
    // This view has regions of its own, so it gets the point in its local coordinates and chooses
    // the sentence itself.
    if (importAnalysis != nullptr)
        return importAnalysis->helpAt (importAnalysis->getLocalPoint (this, physical));
    if (batchReview != nullptr)
        return "Review and name the current instrument before saving and continuing the batch.";
    // Away from the link the empty string still ends the search. Without that return the controls
    // behind the overlay would answer.
    if (aboutOverlay.isVisible())
        return inside (aboutLinkArea, p) ? "Open the support page in your browser." : "";
    if (clearDialog != nullptr)
        return "Confirm the selected reset operation or cancel.";
    if (exportSettings != nullptr)
        return "Choose the output format and whether to export active slots, a protected mix, or both.";
    if (punchDialog != nullptr)
        return "Confirm or cancel overwriting samples inside the selected punch range.";
    // While the settings window is open, three items of the main window are tested first with
    // wording that fits the open window; the rest is answered from the window's contents.
    if (audioSettingsWindow != nullptr)
    {
        if (over (settingsButton))
            return "Close Settings and restore values that have not been confirmed.";
        if (inside (helpToggleArea, p))
            return "Turn hover hints on or off to learn what each control does.";
        if (inside (uiScaleButtonArea, p))
            return "Change interface scale: 100%, 150%, or 200%. Settings remains open.";
        auto* window = audioSettingsWindow.get();
        // Climbs from the deepest component under the pointer to the window. A point outside the
        // window finds no component, so the loop is skipped and the general settings sentence is
        // returned.
        for (auto* component = window->getComponentAt (window->getLocalPoint (this, physical)); component != nullptr;
             component = component->getParentComponent())
        {
            if (auto text = component->getProperties()[settingsHelpText].toString(); text.isNotEmpty())
                return text;
            // Placed after the property test so that the window's own text still counts, and
            // needed so that the climb does not go on into whatever contains the window.
            if (component == window)
                break;
        }
        return "Configure audio routing, playback timing, sample processing, and export file naming.";
    }

    // Else the main window's own controls and painted regions.
    const auto mode = processorRef.sourceMode.load();
    // Keeps the shifts by slot in the noise masks below within the slot range even if selectedSlot
    // is out of bounds.
    const int slot = juce::jlimit (0, numSlots - 1, selectedSlot);

    // The sentence follows the recording state, and the order settles states that overlap: stopped
    // comes before review, and a review ready to be accepted comes before one still running.
    if (over (listenButton))
    {
        if (processorRef.stopped.load())
            return "Reopen recording review, or continue an incomplete set. Existing recordings are preserved.";
        if (liveReviewAcceptReady())
            return "Accept the reviewed recordings and distribute them by level into Velocity / Round Robin.";
        if (processorRef.review.load())
            return "Pause after the current tail, or continue capturing the remaining recordings.";
        // With samples present and no listening in progress, the button resumes, overwrites or
        // plays. A paused recording outranks a chosen start cell, which outranks a clamp range;
        // playback is what remains.
        if (processorRef.hasRecordedSamples() && ! processorRef.listening.load())
        {
            if (recordingPaused)
                return "Resume recording from the paused REC START cell.";
            if (recordStartSet)
                return "Record or overwrite from the selected REC START cell after confirmation.";
            if (isSpecialMatrixClamp())
                return "Record or overwrite the selected clamp range. Recording starts after confirmation.";
            return playbackRunning ? "Stop matrix playback and reset it to the beginning."
                                   : "Play the matrix using the selected RAND, VV, or RR mode.";
        }
        // Reached with no samples yet, or while listening is on.
        return processorRef.areActiveNoiseFloorsLearned()
                   ? "Start or stop recording samples automatically."
                   : "Start or stop automatic sample recording into the matrix. Available after LEARN measures the noise floor (NF).";
    }

    // Widens the target by 3 on the left and right and by 2 above and below: a 60 by 20 button
    // answers over 66 by 24 around the same centre.
    if (inside (learnButtonArea.withSizeKeepingCentre (learnButtonArea.getWidth() + 6, learnButtonArea.getHeight() + 4), p))
    {
        // One bit per slot: slot index 3 is tested with 1 << 3 = 8. Imported stems and instrument
        // outputs keep separate masks, so the mode has to be known before a mask is read.
        if (mode == Mode::AudioStems)
            return (processorRef.noiseMask & (1 << slot)) != 0 ? "Noise floor was measured automatically for this imported audio channel."
                                                               : "AUTO noise floor will be measured when audio is imported.";
        if (mode == Mode::VirtualInstrument)
            return (processorRef.instrumentNoiseMask.load() & (1 << slot)) != 0
                       ? "Noise was measured automatically for this output during instrument warm-up."
                       : "Noise will be measured automatically during instrument warm-up.";
        // Import and instrument modes have returned by now, so the manual override is described
        // for live input alone.
        if (processorRef.manualNoiseFloorEnabled.load())
            return "Manual noise floor overrides LEARN and applies the same threshold to every slot.";
        return processorRef.getNoiseFloorLearnSlotMask() != 0
                   ? "Measure the room noise floor for all active slot inputs for 5 seconds before sampling."
                   : "Configure at least one available input before measuring the noise floor.";
    }

    if (inside (waveformDisplayArea, p))
        return "Live waveform and noise threshold for the selected slot. LEARN measures background noise.";
    if (over (slotBank1Button))
        return "Show microphone/input slots 1 through 5.";
    if (over (slotBank2Button))
        return "Show microphone/input slots 6 through 10.";
    if (over (clearButton))
        return "Open reset options for the current slot or the full recorded matrix.";
    if (over (randButton))
        return "Choose matrix playback: RAND uses a new random RR per velocity, VV steps velocities, RR steps round robins.";

    // The selector is one component with painted arrows, so the arrow zones are worked out here
    // and tested before the text for the middle part.
    if (over (sourceSelector))
    {
        const auto bounds = sourceSelector.getBounds().toFloat() / scale;
        // Turns the horizontal distance into units in which the control is 27 high, so the arrow
        // positions hold at other sizes. At a height of 54, a pointer 92 from the left edge gives
        // 92 * 27 / 54 = 46, the centre of the first arrow. The zones span 31 to 61 and 145 to
        // 175.
        const float u = bounds.getHeight() > 0.0f ? (p.x - bounds.getX()) * 27.0f / bounds.getHeight() : 0.0f;
        if (std::abs (u - 46.0f) <= 15.0f)
            return previousAction;
        if (std::abs (u - 160.0f) <= 15.0f)
            return nextAction;
        // Export is a selection apart from the input source, so it is checked before the mode,
        // which still names a source meanwhile.
        if (sourceSelector.exportSelected)
            return "Choose file format, sample rate and slots to export the current matrix.";
        if (mode == Mode::AudioStems)
            return "Import synchronized recordings and organize detected hits into the matrix.";
        if (mode == Mode::VirtualInstrument)
            return "Set up and sample a hosted virtual instrument.";
        return "Set up live inputs to record an instrument into the matrix.";
    }
    // The wording here follows the index shown in the selector, not the processor's source mode.
    if (over (sourceCentreButton))
    {
        if (sourceSelector.exportSelected)
            return "Export the current matrix";
        if (sourceSelector.sourceIndex == 1)
            return "Import audio stems";
        if (sourceSelector.sourceIndex == 2)
            return "Open Virtual Instrument setup";
        return "Open audio input/output settings";
    }
    if (over (sourceLeftButton))
        return previousAction;
    if (over (sourceRightButton))
        return nextAction;
    if (over (headerImportButton))
        return "Load one or more synchronized audio stems and detect hits offline.";
    if (over (headerExportButton))
        return "Export the recorded library into folders named after active slots.";
    if (over (settingsButton))
        return "Choose audio devices, slot inputs, matrix playback BPM, and 1/16 or 1/32 division.";
    if (over (presetButton))
        return "Create, open or save a project with audio; manage reusable settings presets.";
    if (inside (helpToggleArea, p))
        return "Turn hover hints on or off to learn what each control does.";
    if (inside (uiScaleButtonArea, p))
        return "Change interface scale: 100%, 150%, or 200%.";

    // The cell count can be set in live mode only; in the other modes both steppers point the user
    // back to Live Input.
    if (inside (velocityStepperArea, p))
        return mode == Mode::LiveInputs ? "Set how many velocity columns are recorded in the matrix. Existing cells are preserved."
                                        : matrixSizeElsewhere;
    if (inside (roundRobinStepperArea, p))
        return mode == Mode::LiveInputs ? "Set how many round-robin rows are recorded per velocity. Existing cells are preserved."
                                        : matrixSizeElsewhere;
    if (inside (retriggerStepperArea, p))
    {
        if (mode == Mode::VirtualInstrument)
        {
            const int spacing = processorRef.getVirtualInstrumentState().intervalMs;
            // A spacing below 1 ms counts as not measured yet. The second branch is wrapped in
            // juce::String because the first one is a built-up String and both need a common type.
            return spacing >= 1 ? "Automatic spacing follows the longest instrument output tail (" + juce::String (spacing) + " ms)."
                                : juce::String ("The interval between hits will be measured during instrument warm-up.");
        }
        if (mode == Mode::AudioStems)
        {
            const int longest = processorRef.offlineRetrigger.load();
            // The measured length is quoted only if the capture mode is 1 and a length of at least
            // 1 ms is present; otherwise the text says that the measurement is still to come.
            return processorRef.captureMode.load() == 1 && longest >= 1
                       ? "AUTO uses the longest detected hit in the lead file (" + juce::String (longest) + " ms)."
                       : juce::String ("AUTO retrigger will be measured when audio is imported.");
        }
        return "Set the minimum time before another hit can be detected.";
    }

    // The INFO panel, the Dynamics view and the retake tuner, from the rectangles their drawing caches.
    const auto& info = infoRegions;
    // Read once so that the tab text, the compact Dynamics area and the tuner tests agree within
    // one lookup.
    const bool tunerVisible = isRetakeTunerVisible();
    if (inside (info.autoTrim, p))
        return "Auto Trim matrix samples from the lead slot in Live, Import or Instrument mode; retain raw audio and channel timing.";
    if (inside (info.undoAutoTrim, p))
        return "Undo the last Auto Trim, before other sample edits. Undo history is not saved.";
    if (inside (info.waveformTab, p))
        return tunerVisible ? "Show the target level to guide the replacement take."
                            : "Inspect sample waveforms and adjust start, end and fade.";
    if (inside (info.dynamicsTab, p))
        return "Balance velocity layers and round-robin levels across the selected range.";

    // The compact controls are tested inside their surrounding area, whose general sentence then
    // covers the gaps between them.
    if (! dynamicsTab && tunerVisible && inside (info.compactDynamicsArea, p))
    {
        if (inside (info.compactCurve, p))
            return "Choose the velocity curve shape.";
        if (inside (info.compactAmount, p))
            return "Blend velocity layers toward the curve.";
        if (inside (info.compactTightness, p))
            return "Reduce level differences between round robins.";
        if (inside (info.compactReset, p))
            return "Reset applied Dynamics gains and controls using the existing Reset action.";
        return "Dynamics preview for the Punch tuner. Use the DYNAMICS tab for detailed editing.";
    }

    // Tested before the Dynamics panel, because that block returns for its whole area and would
    // hide the toggle. The margin of 4 makes a small target easier to hit.
    if (insideGrown (info.expandToggle.toFloat(), p, 4.0f))
        return expanded ? "Return to the compact waveform or Dynamics panel." : "Expand the waveform or Dynamics panel for detailed editing.";

    // Once the pointer is inside the panel this block returns in every case, so the tuner,
    // waveform and slot tests below are not reached from there.
    if (dynamicsTab && inside (infoPanelArea, p))
    {
        // The position in this array is the case number in the switch below: 0 is the curve, 4 is
        // Apply and 6, Reset, falls to default. Reordering or adding an entry means changing the
        // switch and the loop limit too.
        const juce::Rectangle<int> controls[] = { info.dynamicsCurve, info.dynamicsPreview, info.dynamicsAmount, info.dynamicsTightness,
                                                  info.dynamicsApply, info.dynamicsCancel, info.dynamicsReset };
        for (int control = 0; control < 7; ++control)
        {
            if (! inside (controls[control], p))
                continue;
            const auto snapshot = processorRef.getDynamicsSnapshot();
            // A locked snapshot gives the same answer for all seven controls, ahead of their
            // individual texts.
            if (snapshot.locked)
                return "Pause recording before changing Dynamics.";
            switch (control)
            {
                case 0: return "Choose the shape of the velocity-level curve: Linear, Log or Exp.";
                case 1:
                    return snapshot.clipping ? "Lower the proposed level or slot gain to remove clipping before previewing."
                                             : "Hear proposed level changes, including overlapping layers. Unfilled means current playback. "
                                               "Clipping blocks preview.";
                case 2: return "Move velocity-layer levels toward the target curve. At 0%, their original centres stay unchanged.";
                case 3:
                    return snapshot.settings.adaptiveRr
                               ? "Reduce level differences between takes in each column. Wide spreads shrink faster; 100% aligns all takes."
                               : "Reduce round-robin level differences evenly. At 100%, every take reaches its column centre.";
                case 4:
                    // A blocking warning is explained before the question of pending changes,
                    // since Apply stays unavailable with overlap or clipping even when the gains
                    // differ.
                    if (snapshot.overlap || snapshot.clipping)
                        return "Resolve the red level warning below the graph to enable Apply.";
                    return snapshot.hasGainChanges
                               ? "Apply the proposed gains to this range across slots. Resolve the red warning first if APPLY is unavailable."
                               : "Apply becomes available when the proposed gains differ from the current gains.";
                case 5:
                    return snapshot.undoAvailable
                               ? "Cancel pending Dynamics changes, or undo the last applied gain and settings when no preview is pending."
                               : "There is no applied Dynamics gain change to undo yet.";
                // Because default returns as well, the loop runs to its end only if none of the
                // seven controls was hit.
                default: return "Remove applied Dynamics gains and restore default Dynamics controls. Source audio stays unchanged.";
            }
        }
        if (inside (info.dynamicsLowHandle, p))
            return "Drag to set the target level of the quietest velocity layer.";
        if (inside (info.dynamicsHighHandle, p))
            return "Drag to set the target level of the loudest velocity layer.";
        return "Points show layer levels; whiskers show round-robin spread. Red marks overlapping layers or another level warning.";
    }

    if (tunerVisible)
    {
        if (inside (info.tunerStop, p))
            return "Stop replacement recording and keep completed takes.";
        if (inside (info.tunerApply, p))
            return "Apply the displayed Dynamics balance and align TARGET to SUGGESTED.";
        // The band's own help over the band, though the TARGET handle reaches into it; the meter
        // around it is no control either.
        const auto matchBand = "Match your hit level to the target band for a consistent replacement take.";
        // The label comes before the band, so where the two overlap the drag hint wins.
        if (inside (info.tunerTargetLabel, p))
            return "Drag to adjust TARGET. Double-click to return it to SUGGESTED.";
        if (inside (info.tunerTargetBand, p))
            return matchBand;
        if (inside (info.tunerTargetHandle, p))
            return "Drag to adjust TARGET. Double-click to return it to SUGGESTED.";
        if (inside (info.tunerScale, p))
            return matchBand;
    }

    // These controls belong to the waveform tab and are left out while a special clamp is set. A
    // visible tuner does not exclude them: a point that missed its regions above arrives here.
    if (! dynamicsTab && ! isSpecialMatrixClamp())
    {
        const int lead = processorRef.effectiveLeadSlot.load();
        // Slot indices start at 0 and labels at 1, so lead index 2 reads "SL3".
        const juce::String leadName = "SL" + juce::String (lead + 1);
        // OFFSET is global but edited from the lead slot, so with another slot selected the text
        // names the slot to go to.
        if (inside (info.offsetValue, p))
            return lead == selectedSlot ? "Click to enter the global OFFSET in milliseconds. Negative values preserve pre-attack audio."
                                        : "OFFSET is edited from the lead slot " + leadName + ".";
        if (inside (info.endValue, p))
            return "Click to enter this slot's END in milliseconds. Entering a value switches END to MANUAL.";
        if (inside (info.fadeValue, p))
            return "Click to enter this slot's Fade Out length in milliseconds.";
        if (inside (info.overlayButton, p))
        {
            // An overlay needs two slots with audio in the shown cell. Lengths of 4800, 0 and 0
            // count as one populated slot and give the unavailable text; 4800, 4700 and 0 count as
            // two.
            int populated = 0;
            for (const int length : info.shownCellSlotLengths)
                populated += length > 0 ? 1 : 0;
            return populated < 2 ? "OVERLAY is unavailable because this cell contains only one populated slot."
                                 : "Overlay the same velocity/RR sample from the other slots for phase comparison.";
        }
        if (inside (info.phaseButton, p))
            return "Reverse this slot's polarity for monitoring, sample playback and export.";
        if (inside (info.preView, p))
            return "Show the applied OFFSET pre-roll and the first 10 ms after time zero.";
        if (inside (info.fadeView, p))
            return "Show the complete Fade Out region with a short lead-in.";
        if (inside (info.fitView, p))
            return "Fit the complete sample and its tail into the waveform display.";
        if (inside (info.endMode, p))
            return "Switch between automatic END and a manual clamp at the current end. Moving the clamp stages an edit; returning to AUTO "
                   "discards the manual end, not Fade edits.";
        if (inside (info.fadeCurve, p))
            return "Cycle this slot's Fade Out curve: Linear, Smooth, or Exponential.";
        if (inside (info.applyToCell, p))
            return "Apply the pending OFFSET and this slot's END/Fade changes only to the selected cell.";
        if (inside (info.applyToAll, p))
            return "Apply only the changed parameters to every occupied matrix cell.";
        if (inside (info.discardEdits, p))
            return "Discard all pending Waveform edits for this cell, across its slots. Applied audio and other cells are unchanged.";
        // The handles come after the buttons, so their added margin cannot take a button's point,
        // and before the waveform area, which would otherwise answer for them. Where handles
        // overlap, the order is offset, end, fade.
        if (insideGrown (info.offsetHandle, p, 4.0f))
            return lead == selectedSlot ? "Drag the lead-slot OFFSET. The same start boundary keeps every slot phase-aligned."
                                        : "OFFSET is controlled by the lead slot " + leadName + ".";
        if (insideGrown (info.endHandle, p, 4.0f))
            return "Drag this slot's END clamp. Dragging switches END to MANUAL.";
        if (insideGrown (info.fadeHandle, p, 4.0f))
            return "Drag to set where the fade-out begins, before the sample end.";
        if (inside (info.waveformArea, p))
            return "Zoom with pinch or vertical scroll. Drag or horizontal scroll to pan; double-click to fit the whole sample.";
    }

    // The slot strip: the gain read-out first, then the lead star, then each card's parts.
    {
        // Only the yes or no of the hit test matters here; the slot number it writes is not used,
        // as the text is the same for all slots.
        int gainSlot = -1;
        if (hitTestSlotGain (p, gainSlot))
            return processorRef.hasRecordedSamples() ? "Drag to change this slot's output level. Double-click to enter an exact dB value."
                                                     : "Output gain becomes available after recording samples.";
    }
    if (hitTestLeadStar (p) >= 0)
        return "Set the lead slot used for hit detection and trimming.";
    for (int j = 0; j < numSlots; ++j)
    {
        // A slot whose card has no size is passed over together with its polarity, solo, mute,
        // name and meter areas, whatever those rectangles still hold.
        const auto card = slotCardAreas[(size_t) j];
        if (card.getWidth() <= 0 || card.getHeight() <= 0)
            continue;
        if (inside (slotPolarityAreas[(size_t) j], p, 2.0f))
        {
            if (! processorRef.hasSamplesForSlot (j))
                return "Phase state becomes available after this slot records or imports audio.";
            return processorRef.captureSlots[(size_t) j].polarityInverted.load()
                       ? "This slot is phase-inverted for preview and export. Use the INFO phase button to change it."
                       : "This slot uses normal phase. Use the INFO phase button to invert it.";
        }
        // The format symbol has no stored rectangle, so its place is derived from the card: for a
        // card at (10, 400) it covers x from 67 up to 86 and y from 401 up to 419. It has to
        // follow the drawing if the symbol moves.
        if (inside (juce::Rectangle<int> (card.getX() + 57, card.getY() + 1, 19, 18), p))
            return "Shows assigned input format: bright linked rings mean stereo.";
        if (inside (slotSoloAreas[(size_t) j], p, 2.0f))
            return "Hear only this slot during playback and Live Monitor. Hold Cmd/Ctrl to solo several slots.";
        if (inside (slotMuteAreas[(size_t) j], p, 2.0f))
            return "Silence this slot during playback and Live Monitor. Recording stays active.";
        if (inside (slotNameAreas[(size_t) j], p, 3.0f))
            return "Double-click the slot name to rename exported files and folders.";
        if (inside (slotMeterAreas[(size_t) j], p))
            return "Input level meter for the selected slot, with peak hold.";
        // The card body is tested after its parts so that they keep their own texts. The selected
        // card is also tested by its drawn path, which lets a shape that differs from the plain
        // rectangle answer. In a margin shared by two cards the lower slot index wins.
        if ((j == selectedSlot && createActiveSlotPath (j, 1.0f).contains (p)) || inside (card, p, 2.0f))
            return processorRef.getCaptureSlotInfo (j).available ? "Select this slot. Double-click to enable or disable it."
                                                                 : "Assign an audio input in Settings before this slot can record.";
    }

    // The record range and the matrix.
    if (hitTestMatrixClampReset (p))
        return "Reset Velocity and Round Robin clamps to the full matrix without changing samples.";
    {
        // The hit test reports which edge was hit: 3 and above mean a row limit, lower values a
        // velocity limit.
        int edge = 0;
        if (hitTestMatrixClampHandle (p, edge))
            return edge >= 3 ? "Drag to set the first or last round-robin row included in the working range."
                             : "Drag to set the first or last velocity column included in the working range.";
    }
    {
        int column = -1, row = -1;
        if (hitTestCell (p, column, row))
        {
            const auto clamp = processorRef.getMatrixClamp();
            // The start of the clamp is included and the end is not: with velocityStart 2 and
            // velocityEnd 5, columns 2, 3 and 4 are inside and column 5 is outside. One axis out
            // of range is enough to exclude the cell.
            const bool outside = column < clamp.velocityStart || column >= clamp.velocityEnd || row < clamp.roundRobinStart
                                 || row >= clamp.roundRobinEnd;
            return outside ? "This cell is outside the clamp and is preserved but excluded from range playback and editing."
                           : "Preview this sample cell. Columns are velocity; rows are round-robin.";
        }
    }
    // Catches points in the matrix that hit neither a cell nor a clamp control, such as gaps
    // between cells.
    if (inside (matrixArea, p))
        return "Sample matrix: velocity layers across columns, round-robin takes across rows.";
    return {};
}

// Turns the sentence under the pointer into a delayed tooltip. It keeps the pending sentence, the
// time its wait began and the sentence on show. A new sentence at 1000 ms is only noted; a call at
// 2800 ms or later that still finds it puts it on show with a delay of 1800 ms. It therefore has
// to be called repeatedly, even with a still pointer.
void Editor::updateHelpTooltip (juce::Point<float> p)
{
    // Stored on every call, so the anchor follows the pointer within a control. Such movement does
    // not restart the wait, because the comparison below looks at the sentence and not at the
    // position.
    hoverHelpAnchor = p;
    // With help off the text is empty, so the next call after switching it off clears a tooltip
    // still on show.
    const auto text = helpMode ? getHelpTextForPosition (p) : juce::String();
    const double now = clock.nowMs();
    // Read before hoverHelpText is cleared below; afterwards it could no longer tell whether a
    // repaint is due.
    const bool wasShown = hoverHelpText.isNotEmpty();

    if (text.isEmpty() || text != hoverHelpPendingText)
    {
        // Nothing here, or another sentence: it waits its delay afresh and the box goes.
        hoverHelpPendingText = text;
        // The 0.0 is a mere placeholder: an empty text returns from this branch, so the time is
        // not used until a real sentence has set it.
        hoverHelpPendingSinceMs = text.isEmpty() ? 0.0 : now;
        hoverHelpText.clear();
        // Repaints only if a box has to disappear, so crossing controls before the delay runs out
        // causes no drawing.
        if (wasShown)
            repaint();
        return;
    }
    // The wasShown test makes this a single step per sentence; later calls with the same text
    // neither set it again nor repaint.
    if (! wasShown && now - hoverHelpPendingSinceMs >= zorvi::ui::hoverHelpDelayMs)
    {
        hoverHelpText = hoverHelpPendingText;
        repaint();
    }
}
