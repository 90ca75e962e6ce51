// The key map on the keyboard, the selection line, the key inspector (GLOBAL or the selected keys)
// and storing the rail's edits into the plan.

#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/CountText.h"

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

namespace
{
// What the key inspector counts over a set of keys: its GLOBAL lines over the keys a run samples
// from, its selection lines over the selected keys.
struct KeyCounts
{
    // Apart from planned, which sums triggers, these are numbers of keys, and they overlap: a
    // manually included key with detected audio counts as included, detected and manual at once.
    int included = 0, detected = 0, manual = 0, excluded = 0, custom = 0, planned = 0, undetected = 0;

    // The caller resolves the key first: effective must hold the settings that apply to this key,
    // and isIncluded must already combine its include mark with detection. The entry itself is
    // read only for its marks and overrides.
    void add (const zorvi::MidiSamplingPlan::KeyEntry& entry, const zorvi::MidiSamplingSettings& effective, bool isDetected, bool isIncluded)
    {
        included += isIncluded ? 1 : 0;
        detected += isDetected ? 1 : 0;
        manual += entry.include > 0 ? 1 : 0;
        excluded += entry.include < 0 ? 1 : 0;
        // An own round robin or channel of 0 means the key follows the GLOBAL value. A key with
        // several overrides still counts once.
        custom += entry.ownVelocity || entry.ownRR > 0 || entry.ownChannel > 0 ? 1 : 0;
        // A key with 4 velocity layers and 3 repetitions adds 12 triggers. A key that is not
        // included adds none, whatever its grid.
        planned += isIncluded ? effective.velocityLayers * effective.repetitions : 0;
        undetected += isIncluded && ! isDetected ? 1 : 0;
    }
};

// Written as UTF-8 bytes and decoded explicitly, because a juce::String built from a plain char
// literal expects ASCII.
const juce::String enDash = juce::String::fromUTF8 ("\xe2\x80\x93");

juce::String noDetectedAudioText (int keys)
{
    // Both wordings carry their verb, so the sentence agrees with the number.
    return countText (keys, "INCLUDED KEY HAS", "INCLUDED KEYS HAVE") + " NO DETECTED AUDIO";
}

// A negative id stands for keys that disagree; any other id is selected as it is. Neither path
// notifies listeners, so filling a box is not taken for a user's edit.
void selectOrMixed (juce::ComboBox& box, int id)
{
    if (id < 0)
    {
        // Id 0 deselects the item and empties the text, so MIXED has to be written after it.
        box.setSelectedId (0, juce::dontSendNotification);
        box.setText ("MIXED", juce::dontSendNotification);
    }
    else
    {
        box.setSelectedId (id, juce::dontSendNotification);
    }
}
} // namespace

// Reads the note names of the instrument in slot 0 for the current channel and hands them to the
// keyboard together with the detection states. It has to run again after a load or a change of
// channel, since both depend on them.
void Panel::refreshMidiNoteMap()
{
    const int channel = currentChannel();
    std::array<juce::String, 128> names;
    auto& host = processor.getVirtualInstrumentHost();
    if (host.getNumSlots() > 0)
        host.getMidiNoteNames (0, channel, names);
    // A name made only of blanks becomes empty here.
    for (auto& name : names)
        name = name.trim();
    // Kept in the panel as well, because the selection line needs the names even when there is no
    // keyboard.
    noteNames = names;
    if (keyboard != nullptr)
    {
        keyboard->noteNames = noteNames;
        const auto detection = detectionCopy();
        // A detection result holds for the one channel it was made on. With detection done on
        // channel 1 and the panel on channel 2, the keyboard gets 128 zeros instead of states from
        // the wrong channel.
        keyboard->detectionStates = detection.channel == channel ? detection.keyStatus : std::array<std::uint8_t, 128> {};
        keyboard->repaint();
    }
    // Comes last because the selection line is built from the names stored above.
    refreshSelectedNotePresentation();
}

// Passes the selection to the keyboard, keeps the note slider inside it and describes its lowest
// key in the hint line.
void Panel::refreshSelectedNotePresentation()
{
    if (keyboard != nullptr)
    {
        keyboard->selectedKeys = selectedNotes;
        keyboard->repaint();
    }
    // An empty selection leaves the slider and the hint as they were. Past this point
    // findNextSetBit (0) cannot return -1, so its result can index the per-key arrays.
    if (selectedNotes.isZero())
        return;
    // The slider moves only when its note is not selected: with 60 and 64 selected, 62 jumps to 60
    // while 64 stays.
    if (! selectedNotes[currentNote()])
    {
        const juce::ScopedValueSetter<bool> guard (updatingNoteSelection, true);
        noteSlider.setValue (selectedNotes.findNextSetBit (0), juce::dontSendNotification);
    }
    // The hint takes its detection data from the lowest selected key, even when the slider stands
    // on another one.
    const int k = selectedNotes.findNextSetBit (0);
    const auto detection = detectionCopy();
    // The key's effective channel is compared, not the panel's, so a key with its own channel
    // counts as detected only if the detection ran on that channel.
    const bool detected = detection.channel == effectiveSettings (workingPlan, k).midiChannel && detection.keyStatus[(size_t) k] == KeyDetectionState::audible;
    keyboardHintLabel.setText (selectionText (selectedNotes, noteNames, detected, detection.velocityFloors[(size_t) k]), juce::dontSendNotification);
}

// Called after the plan has been changed, by refreshInspector and storeVelocityEdit alike, so that
// the keys are drawn from the same plan and selection the inspector shows.
void Panel::copyPlanIntoKeyboard()
{
    if (keyboard == nullptr)
        return;
    keyboard->selectedKeys = selectedNotes;
    keyboard->plan = workingPlan;
    keyboard->repaint();
}

// Rebuilds the whole inspector from workingPlan in one pass: it settles the scope, reduces the
// selected keys to common values or "mixed", fills the controls, counts the keys, composes the
// four text lines and finally updates the keyboard. An invalid plan leaves everything as it
// stands.
void Panel::refreshInspector()
{
    if (! workingPlan.valid)
        return;
    // While this flag is up storeVelocityEdit returns at once, so values being put into the
    // controls are not written back into the plan as edits.
    const juce::ScopedValueSetter<bool> guard (refreshingInspector, true);
    const auto dontNotify = juce::dontSendNotification;

    // ALTERNATE always edits the GLOBAL grid, with a round robin per selected key at least.
    if (currentMode() == 2)
    {
        inspectorEditsSelection = false;
        // This raises the plan's own value and never lowers it: with 3 repetitions, 5 selected
        // keys give 5 and 20 selected keys give 12, while a plan already at 8 keeps 8 for 5 keys.
        workingPlan.settings.repetitions = juce::jmax (workingPlan.settings.repetitions, juce::jmin (selectedNotes.countNumberOfSetBits(), 12));
    }

    // The displayed settings and what the selected keys have in common.
    const bool noteScope = inspectorEditsSelection;
    const int s = selectedNotes.countNumberOfSetBits();
    // With nothing selected findNextSetBit gives -1; key 0 then stands in, so the lookups below
    // stay in range.
    const int inspected = juce::jmax (0, selectedNotes.findNextSetBit (0));
    const auto d = displayedSettings();
    const auto detection = detectionCopy();
    selectedVelocityMapsDiffer = false;
    // The next three values start from the lowest selected key, and the loop turns each to -1 as
    // soon as another key differs. For the channel and round robin 0 means "follows GLOBAL"; for
    // the inclusion 1 is included and 2 is excluded.
    int channelOverride = workingPlan.keys[(size_t) inspected].ownChannel;
    int roundRobinOverride = workingPlan.keys[(size_t) inspected].ownRR;
    int inclusion = setup::isNoteIncluded (workingPlan, detection, inspected) ? 1 : 2;
    bool ownVelocity = false;
    if (noteScope)
        for (int k = selectedNotes.findNextSetBit (0); k >= 0 && k < 128; k = selectedNotes.findNextSetBit (k + 1))
        {
            const auto e = effectiveSettings (workingPlan, k);
            // Each key is compared with the displayed settings after its overrides are resolved,
            // so a key with its own velocity map that equals the displayed one does not make the
            // selection mixed.
            bool differs = e.customVelocityMap != d.customVelocityMap || e.velocityLayers != d.velocityLayers || e.repetitions != d.repetitions;
            // All twelve stored points take part, not just the first velocityLayers of them.
            for (int i = 0; i < 12; ++i)
                differs = differs || e.velocityPoints[(size_t) i] != d.velocityPoints[(size_t) i];
            selectedVelocityMapsDiffer = selectedVelocityMapsDiffer || differs;
            const auto& entry = workingPlan.keys[(size_t) k];
            if ((setup::isNoteIncluded (workingPlan, detection, k) ? 1 : 2) != inclusion)
                inclusion = -1;
            ownVelocity = ownVelocity || entry.ownVelocity;
            // The test for >= 0 makes -1 final: own channels 0, 3, 0 give -1 at the second key,
            // and the third cannot bring the 0 back.
            if (channelOverride >= 0 && entry.ownChannel != channelOverride)
                channelOverride = -1;
            if (roundRobinOverride >= 0 && entry.ownRR != roundRobinOverride)
                roundRobinOverride = -1;
        }
    const bool m = selectedVelocityMapsDiffer;

    // Controls.
    setGlobalButton.setToggleState (! noteScope, dontNotify);
    selectedButton.setToggleState (noteScope, dontNotify);
    channelBox.setSelectedId (workingPlan.settings.midiChannel, dontNotify);
    channelSlider.setValue (workingPlan.settings.midiChannel, dontNotify);
    // Item 100 is the "follow GLOBAL" entry, needed because id 0 means no selection in a combo
    // box. An override of 0 therefore shows item 100, 3 shows channel 3 and -1 shows MIXED.
    selectOrMixed (inspectorChannelBox, noteScope ? (channelOverride == 0 ? 100 : channelOverride) : d.midiChannel);
    selectOrMixed (inspectorRoundRobinBox, noteScope ? (roundRobinOverride == 0 ? 100 : roundRobinOverride) : d.repetitions);
    // The GLOBAL scope has nothing above it to follow, so the entry is offered only for selected
    // keys.
    inspectorChannelBox.setItemEnabled (100, noteScope);
    inspectorRoundRobinBox.setItemEnabled (100, noteScope);
    selectOrMixed (inspectorInclusionBox, inclusion);
    inspectorInclusionBox.setEnabled (noteScope);
    useDetectedButton.setEnabled (noteScope);
    resetSettingsButton.setEnabled (noteScope);
    // Copying needs a single source, hence exactly one key, whereas pasting may go to several.
    copyButton.setEnabled (noteScope && s == 1 && ! m);
    pasteButton.setEnabled (noteScope && s >= 1 && hasCopiedNoteSettings);
    includeButton.setEnabled (noteScope && s >= 1);
    excludeButton.setEnabled (noteScope && s >= 1);
    useGlobalButton.setEnabled (noteScope && (ownVelocity || m));
    inspectorScopeLabel.setText (noteScope ? (s == 1 ? noteLabel (inspected) : juce::String (s) + " NOTES") : juce::String ("GLOBAL  /  DEFAULTS"), dontNotify);

    velocityPointCountSlider.setValue (d.velocityLayers, dontNotify);
    roundRobinCountSlider.setValue (d.repetitions, dontNotify);
    velocityMinSlider.setValue (d.minimumVelocity, dontNotify);
    velocityMaxSlider.setValue (d.maximumVelocity, dontNotify);
    layerCountLabel.setText (m ? juce::String ("--") : juce::String (d.velocityLayers), dontNotify);
    evenButton.setToggleState (! d.customVelocityMap && ! m, dontNotify);
    customButton.setToggleState (d.customVelocityMap && ! m, dontNotify);
    velocityMap->setModel (d.customVelocityMap, d.minimumVelocity, d.maximumVelocity, d.velocityLayers, d.velocityPoints);
    velocityMap->roundRobinCount = d.repetitions > 0 ? juce::jlimit (1, 12, d.repetitions) : 1;
    velocityMap->repaint();
    velocityMap->mixed = m;
    velocityMap->repaint();
    // With differing maps the velocity controls are off, since storeVelocityEdit writes one map to
    // the whole selection and would level the differences.
    velocityMap->setEnabled (! m);
    evenButton.setEnabled (! m);
    customButton.setEnabled (! m);
    // The buttons keep the layers within 2 to 12 and the repetitions within 1 to 12: at 3 layers
    // minus still works, at 2 it is off.
    velocityPointMinusButton.setEnabled (! m && d.velocityLayers >= 3);
    velocityPointPlusButton.setEnabled (! m && d.velocityLayers < 12);
    roundRobinMinusButton.setEnabled (! m && d.repetitions >= 2);
    roundRobinPlusButton.setEnabled (! m && d.repetitions < 12);
    roundRobinCountLabel.setText (m ? juce::String ("--") : juce::String (d.repetitions), dontNotify);

    // Floors and flags.
    const int floor = selectedFloorMaximum (detection);
    // Only a custom map is checked against the audible floor; an even one raises no warning here.
    const bool belowFloor = ! m && d.customVelocityMap && d.minimumVelocity < floor;
    // A value of -1 counts too: if the keys disagree, at least one of them has an override.
    const bool overrides = noteScope && (roundRobinOverride != 0 || ownVelocity || channelOverride != 0);

    // Counts: the GLOBAL ones over the keys a run of the mode samples from (in BATCH mode the
    // batch range), the selection's over the selected keys.
    const auto counted = setup::inspectorCountedKeys (currentMode(), batchRangeStart, batchRangeEnd);
    KeyCounts global, chosen;
    int first = -1, last = -1;
    for (int k = 0; k < 128; ++k)
    {
        const auto& entry = workingPlan.keys[(size_t) k];
        const auto e = effectiveSettings (workingPlan, k);
        const bool isDetected = detection.channel == e.midiChannel && detection.keyStatus[(size_t) k] == KeyDetectionState::audible;
        // A manual mark outranks detection in both directions: a positive one includes a silent
        // key, a negative one excludes a key with audio, and 0 follows the detection.
        const bool isIncluded = entry.include > 0 || (entry.include == 0 && isDetected);
        if (counted.contains (k))
        {
            global.add (entry, e, isDetected, isIncluded);
            if (isIncluded)
            {
                // Keys are visited upwards, so the first hit stays and the last is overwritten.
                // Included keys 40, 45 and 60 give the range 40 to 60, gaps and all.
                first = first < 0 ? k : first;
                last = k;
            }
        }
        // The selection is counted over all its keys, including those outside the range counted
        // for GLOBAL.
        if (noteScope && selectedNotes[k])
            chosen.add (entry, e, isDetected, isIncluded);
    }

    // Texts. The keys are ready to sample only when START can start them.
    const auto startUnavailable = whyStartCannotStart();
    inspectorStartReason = startUnavailable;
    const int ch = workingPlan.settings.midiChannel;
    inspectorNoteLabel.setText (m ? juce::String ("MIXED") : (belowFloor ? "VV BELOW " + juce::String (floor) : juce::String (overrides ? "CUSTOM" : "GLOBAL")), dontNotify);
    setGlobalButton.setTooltip (overrides ? "Reset the selected notes to the global VV/RR grid." : "Show and edit the global VV/RR grid.");
    juce::String line1, line2, line3, line4;
    if (! noteScope)
    {
        line1 = juce::String (global.included) + " INCLUDED  /  " + juce::String (global.detected) + " DETECTED  /  " + juce::String (global.manual) + " MANUAL  /  "
                + juce::String (global.excluded) + " EXCLUDED";
        // Without included keys first and last are still -1, so no range may be built from them.
        line2 = global.included == 0 ? "NO INCLUDED KEYS  /  CH " + juce::String (ch)
                                     : "RANGE " + noteName (first) + enDash + noteName (last) + "  /  " + countText (global.custom, "CUSTOM KEY", "CUSTOM KEYS") + "  /  CH " + juce::String (ch);
        // The render mode as the box shows it now: it is written into the plan only when a run,
        // OK or the batch composes the settings.
        line3 = plannedTriggersLine (global.planned, d.velocityLayers, d.repetitions, renderModeBox.getSelectedId() - 1);
        // The first matching case wins, so the order ranks the messages. Without an instrument the
        // reason START is unavailable is passed over here and appears only further down, once
        // detection has completed and the included keys all have audio.
        if (detection.running)
            line4 = "DETECT KEYS IN PROGRESS";
        else if (startUnavailable.isNotEmpty() && isInstrumentLoaded())
            line4 = startUnavailable; // what to mend before anything below matters
        else if (! detection.completed)
            line4 = "RUN DETECT KEYS OR INCLUDE NOTES MANUALLY";
        else if (global.undetected > 0)
            line4 = noDetectedAudioText (global.undetected);
        else if (global.included > 0)
            line4 = startUnavailable.isEmpty() ? juce::String ("READY TO SAMPLE") : startUnavailable;
        else
            line4 = "NO KEYS WILL BE SAMPLED";
    }
    else if (s == 1)
    {
        const auto& entry = workingPlan.keys[(size_t) inspected];
        const auto e = effectiveSettings (workingPlan, inspected);
        const bool isDetected = detection.channel == e.midiChannel && detection.keyStatus[(size_t) inspected] == KeyDetectionState::audible;
        const bool isIncluded = setup::isNoteIncluded (workingPlan, detection, inspected);
        juce::String inclusionText = inclusion < 0 ? "MIXED STATUS" : (inclusion == 1 ? "INCLUDED" : "EXCLUDED");
        // The include mark tells a manual decision from a detected one; only with a mark of 0 does
        // the text become INCLUDED BY DETECT or EXCLUDED BY DETECT.
        if (entry.include > 0)
            inclusionText = "MANUALLY INCLUDED";
        else if (entry.include < 0)
            inclusionText = "EXCLUDED";
        else
            inclusionText << " BY DETECT";
        line1 = inclusionText + "  /  " + (m ? "MIXED VV / RR" : (overrides ? "CUSTOM VV / RR" : "GLOBAL VV / RR"));
        line2 = juce::String (isDetected ? "AUDIO DETECTED" : "NO AUDIO DETECTED") + (floor > 0 ? "  /  MIN AUDIBLE VEL " + juce::String (floor) : juce::String());
        // The planned number comes from the count and the grid from the settings, so an excluded
        // key with 4 layers and 3 repetitions shows 0 triggers beside VV 4 × RR 3.
        line3 = countText (chosen.planned, "PLANNED TRIGGER", "PLANNED TRIGGERS") + "  /  VV " + juce::String (e.velocityLayers) + juce::String::fromUTF8 (" \xc3\x97 RR ")
                + juce::String (e.repetitions) + "  /  CH " + juce::String (e.midiChannel);
        if (isIncluded && isDetected)
            line4 = belowFloor ? "VV POINTS BELOW MIN AUDIBLE VELOCITY " + juce::String (floor)
                               : (overrides ? "CUSTOM OVERRIDE / SET GLOBAL TO RESET" : "USING GLOBAL DEFAULTS");
        else if (isIncluded)
            line4 = "MANUALLY INCLUDED WITHOUT DETECTED AUDIO";
        else
            line4 = "EXCLUDED FROM SAMPLING";
    }
    else
    {
        const int firstSelected = selectedNotes.findNextSetBit (0);
        const int lastSelected = selectedNotes.getHighestBit();
        line1 = juce::String (chosen.included) + " INCLUDED  /  " + juce::String (chosen.manual) + " MANUAL  /  " + juce::String (chosen.excluded) + " EXCLUDED";
        line2 = juce::String (chosen.detected) + " DETECTED  /  " + juce::String (chosen.custom) + " CUSTOM  /  RANGE " + noteName (firstSelected) + enDash + noteName (lastSelected);
        // The sum uses each key's own grid: included keys with 4 × 2 and 3 × 1 plan 11 triggers,
        // although the grid itself reads as mixed. The channel shown is the GLOBAL one.
        line3 = countText (chosen.planned, "PLANNED TRIGGER", "PLANNED TRIGGERS") + "  /  "
                + (m ? juce::String ("VV/RR MIXED") : "VV " + juce::String (d.velocityLayers) + juce::String::fromUTF8 (" \xc3\x97 RR ") + juce::String (d.repetitions))
                + "  /  CH " + juce::String (ch);
        if (chosen.undetected > 0)
            line4 = noDetectedAudioText (chosen.undetected);
        else if (m)
            line4 = "MULTIPLE CUSTOM VV/RR MAPS SELECTED";
        else if (chosen.custom > 0)
            line4 = "SELECTION CONTAINS CUSTOM OVERRIDES";
        else
            line4 = "SELECTION USES GLOBAL DEFAULTS";
    }
    inspectorStatusLabel.setText (line1, dontNotify);
    keyMapStatusLabel.setText (line2, dontNotify);
    includedKeysLabel.setText (line3, dontNotify);
    matrixSizeLabel.setText (m ? juce::String ("VV: MIXED") : pointsText (d.velocityPoints, d.velocityLayers), dontNotify);
    inspectorHintLabel.setText (line4, dontNotify);
    placeInspectorLastLine();
    // Needed here as well as after edits, because the ALTERNATE rule above may have changed the
    // plan.
    copyPlanIntoKeyboard();
}

// Writes the velocity map's state into the plan, either to each selected key or to the GLOBAL
// settings, and then updates only the labels and buttons that depend on it, without a full
// refreshInspector.
void Panel::storeVelocityEdit()
{
    if (refreshingInspector || ! workingPlan.valid)
        return;
    const bool custom = velocityMap->custom;
    const auto points = velocityMap->points;
    // The number of layers comes from the slider, not from the map; the limits keep the index of
    // the last point valid.
    const int n = juce::jlimit (1, 12, juce::roundToInt (velocityPointCountSlider.getValue()));
    // The velocity range is not edited separately but read from the ends of the points in use: 20,
    // 50, 90, 127 with n = 4 gives 20 to 127.
    const int low = points[0], high = points[(size_t) n - 1];
    const auto write = [&] (MidiSamplingSettings& s) {
        s.minimumVelocity = low;
        s.maximumVelocity = high;
        s.velocityLayers = n;
        s.customVelocityMap = custom;
        s.velocityPoints = points;
    };
    if (inspectorEditsSelection)
        forEachSelectedNote ([&write] (MidiSamplingPlan::KeyEntry& entry) {
            // This mark makes the key count as custom and lets refreshInspector enable the return
            // to GLOBAL. The key's own channel and round robin are left alone.
            entry.ownVelocity = true;
            write (entry.settings);
        });
    else
        write (workingPlan.settings);

    layerCountLabel.setText (juce::String (n), juce::dontSendNotification);
    copyPlanIntoKeyboard();
    useGlobalButton.setEnabled (inspectorEditsSelection);
    velocityPointMinusButton.setEnabled (n > 2);
    velocityPointPlusButton.setEnabled (n < 12);
    const int floor = selectedFloorMaximum (detectionCopy());
    const bool below = custom && low < floor;
    inspectorNoteLabel.setText (below ? "VEL < " + juce::String (floor) : (inspectorEditsSelection ? "VV: LOCAL" : "VELOCITY"), juce::dontSendNotification);
    // The layers need n different velocities from the floor up to 127. With n = 4 a floor of 124
    // just fits (124 to 127), while 125 does not.
    raisePointsButton.setEnabled (128 - n >= floor);
    inspectorStatusLabel.setText (inspectorEditsSelection ? "CUSTOM VV / RR" : "GLOBAL VV / RR", juce::dontSendNotification);
    const auto d = displayedSettings();
    matrixSizeLabel.setText ("VV " + juce::String (n) + "  /  RR " + juce::String (d.repetitions) + "  /  CH " + juce::String (workingPlan.settings.midiChannel),
                             juce::dontSendNotification);
    inspectorHintLabel.setText (below ? "MIN AUDIBLE VEL " + juce::String (floor) : pointsText (points, n), juce::dontSendNotification);
    // Follows the change of the hint text, in the same order as in refreshInspector.
    placeInspectorLastLine();
}
} // namespace zorvi::ui
