// The setup panel's handlers: START, OK, TEST NOTE, DETECT KEYS, the mode, note and channel
// controls, the VV and RR steppers, EVEN, CUSTOM, RAISE POINTS, the routes, the inspector's actions
// and the keyboard's and rail's callbacks.

#include "ui/setup/VirtualInstrumentSetupComponent.h"

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

// Each mode has its own gate before anything is saved or started. Mode 1 refuses a current note
// whose include is below zero, mode 2 checks its whole selection, and mode 3 hands over to
// startBatchSampling, which saves the preferences itself later. The remaining path saves the
// settings and passes the same copy to onStart.
void Panel::startSampling()
{
    writePlanFrame (workingPlan);
    const int mode = currentMode();
    // Only a negative include blocks the start. Zero, which leaves the key to the detection, and 1
    // both pass.
    if (mode == 1 && workingPlan.keys[(size_t) juce::jlimit (0, 127, currentNote())].include < 0)
    {
        showStatus ("CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE", true);
        return;
    }
    if (mode == 2)
    {
        // The exclusion check runs before the count check, so a selection of 13 notes with one
        // excluded key reports the excluded key first.
        for (int n = 0; n < 128; ++n)
            if (selectedNotes[n] && workingPlan.keys[(size_t) n].include < 0)
            {
                showStatus ("ALTERNATE SELECTION CONTAINS EXCLUDED KEYS", true);
                return;
            }
        const int count = selectedNotes.countNumberOfSetBits();
        if (count < 2 || count > 12)
        {
            showStatus ("ALTERNATE: SELECT 2 TO 12 NOTES", true);
            return;
        }
    }
    if (mode == 3)
    {
        startBatchSampling();
        return;
    }
    const auto settings = readSettings();
    savePreferences (settings);
    if (onStart)
        onStart (settings);
}

// Closes the panel only after a successful save, unlike startSampling, which goes on whatever
// savePreferences returns.
void Panel::keepSettings()
{
    // The panel stays open when the preferences could not be written, so the error is seen.
    if (! savePreferences (readSettings()))
        return;
    if (onClose)
        onClose();
}

// Plays one note per press and walks through the notes in the settings. With three notes, presses
// use index 0, 1, 2 and then 0 again. The counter advances even when the test fails, so a failing
// note does not hold up the next press.
void Panel::playTestNote()
{
    auto settings = readSettings();
    // jmax keeps the divisor at 1 or more, so a note count of zero does not cause a division by
    // zero.
    const int note = settings.midiNotes[(size_t) (testNoteCounter % juce::jmax (1, settings.midiNoteCount))];
    ++testNoteCounter;
    // The settings copy is cut down to this single note, so the processor is not handed the rest
    // of the selection. The panel's own selection is untouched.
    settings.midiNote = note;
    settings.midiNotes = {};
    settings.midiNotes[0] = note;
    settings.midiNoteCount = 1;
    juce::String error;
    if (processor.testVirtualInstrument (settings, error))
        showStatus ("TEST NOTE  " + noteLabel (note) + "  VEL " + juce::String (settings.maximumVelocity), false);
    else
        showStatus (error.toUpperCase(), true);
}

// One button both starts and stops. While a detection runs, a press only asks for cancellation and
// returns; the running state is not changed here.
void Panel::toggleKeyDetection()
{
    if (detectionCopy().running)
    {
        if (processor.keyDetectionActive.load())
            processor.virtualInstrumentCancelRequested = true;
        showProgress ("STOPPING KEY DETECTION");
        return;
    }
    juce::String error;
    if (processor.startVirtualInstrumentKeyScan (currentChannel(), error))
    {
        // Set only once the processor has accepted the scan, so a refused start leaves the flag as
        // it was and shows the error instead.
        keyDetectionRequested = true;
        showProgress ("DETECTING KEYS  /  MONITOR MUTED");
        updateEnabledState();
    }
    else
    {
        showStatus (error.toUpperCase(), true);
    }
}

void Panel::handleModeChange()
{
    // Alternating uses the global VV, RR and channel, so the inspector leaves the selection scope
    // before it is refreshed.
    if (currentMode() == 2)
        inspectorEditsSelection = false;
    refreshInspector();
    updateBatchControls();
    applyMatrixDimensionsFromControls();
}

void Panel::handleNoteSliderChange()
{
    // handleKeyClick raises updatingNoteSelection while it moves the slider. Without this test, a
    // slider callback at that moment would collapse a multiple selection to one note.
    if (! updatingNoteSelection)
    {
        // The next test note starts again from the first note of the new selection.
        testNoteCounter = 0;
        selectedNotes.clear();
        selectedNotes.setBit (currentNote());
    }
    refreshSelectedNotePresentation();
}

void Panel::handleChannelBoxChange()
{
    // Ignores changes made while the inspector is being refreshed; they are not user choices, and
    // handling them would start another refresh.
    if (refreshingInspector)
        return;
    // A box with nothing selected reports id 0, which the clamp turns into channel 1.
    workingPlan.settings.midiChannel = juce::jlimit (1, 16, channelBox.getSelectedId());
    channelSlider.setValue (workingPlan.settings.midiChannel, juce::dontSendNotification);
    refreshMidiNoteMap();
    refreshInspector();
    updateBatchControls();
}

// Only the sign of delta counts, and each call moves one step from the displayed value. In
// selection scope every selected key gets that same result, so differing counts are levelled.
void Panel::stepRoundRobins (int delta)
{
    const int r = displayedSettings().repetitions;
    // The limits are built into the step: down from 5 gives 4 and down from 1 stays at 1, while up
    // from 11 gives 12 and up from 12 stays at 12.
    const int value = delta < 0 ? juce::jmax (r, 2) - 1 : juce::jmin (r, 11) + 1;
    if (inspectorEditsSelection)
        forEachSelectedNote ([value] (MidiSamplingPlan::KeyEntry& entry) { entry.ownRR = value; });
    else
        workingPlan.settings.repetitions = value;
    refreshInspector();
    applyMatrixDimensionsFromControls();
}

void Panel::chooseEvenPoints()
{
    if (velocityMap == nullptr)
        return;
    // Points that are already even are left alone and onChange is not called; only the two buttons
    // are set again.
    if (velocityMap->custom)
    {
        // The even spacing is worked out on a scratch map with the current points and layer count,
        // then copied back before onChange reports it.
        VelocityMap map;
        map.custom = true;
        map.layerCount = velocityMap->layerCount;
        map.points = velocityMap->points;
        makeEven (map);
        velocityMap->custom = false;
        velocityMap->velocityMin = map.velocityMin;
        velocityMap->velocityMax = map.velocityMax;
        velocityMap->points = map.points;
        velocityMap->repaint();
        if (velocityMap->onChange)
            velocityMap->onChange (false, map.velocityMin, map.velocityMax, map.layerCount, map.points);
    }
    evenButton.setToggleState (true, juce::dontSendNotification);
    customButton.setToggleState (false, juce::dontSendNotification);
}

void Panel::chooseCustomPoints()
{
    if (velocityMap == nullptr)
        return;
    // Switching to custom keeps the present points and range, so editing begins from the layout
    // already on screen.
    if (! velocityMap->custom)
    {
        velocityMap->custom = true;
        velocityMap->repaint();
        if (velocityMap->onChange)
            velocityMap->onChange (true, velocityMap->velocityMin, velocityMap->velocityMax, velocityMap->layerCount, velocityMap->points);
    }
    evenButton.setToggleState (false, juce::dontSendNotification);
    customButton.setToggleState (true, juce::dontSendNotification);
}

// Returns the highest detected floor among the selected notes, or 0 when none applies. Floors of
// 20 and 35 give 35.
int Panel::selectedFloorMaximum (const KeyDetectionState& detection) const
{
    int floor = 0;
    for (int n = selectedNotes.findNextSetBit (0); n >= 0; n = selectedNotes.findNextSetBit (n + 1))
        if (effectiveSettings (workingPlan, n).midiChannel == detection.channel)
            floor = juce::jmax (floor, detection.velocityFloors[(size_t) n]);
    return floor;
}

// Lifts the displayed points using the highest floor in the selection, with 1 as the least value
// passed on. The result becomes a custom map, since the raised points need not be evenly spaced.
void Panel::raiseVelocityPoints()
{
    const auto displayed = displayedSettings();
    const auto map = raisePoints (displayed, juce::jmax (1, selectedFloorMaximum (detectionCopy())));
    velocityMap->custom = true;
    velocityMap->layerCount = map.layerCount;
    velocityMap->points = map.points;
    velocityMap->velocityMin = map.velocityMin;
    velocityMap->velocityMax = map.velocityMax;
    // The points have just been replaced, so an index kept from an earlier drag must not be
    // applied to them.
    velocityMap->draggedIndex = -1;
    velocityMap->repaint();
    // The fields were written directly and onChange was not called, so the edit has to be stored
    // here.
    storeVelocityEdit();
    refreshInspector();
}

// Keeps the trigger interval at least 10 above the note length. A length of 500 lifts an interval
// of 400 to 510, while an interval of 800 stays; shortening the note never pulls the interval
// back.
void Panel::handleNoteLengthChange()
{
    const double minimum = noteLengthSlider.getValue() + 10.0;
    if (triggerIntervalSlider.getValue() < minimum)
        triggerIntervalSlider.setValue (minimum, juce::dontSendNotification);
}

void Panel::routeSlot (int slot)
{
    const int id = routeBoxes[(size_t) slot].getSelectedId();
    // Box ids from 2 upwards map to outputBuses from index 0, so id 3 is the second entry. Lower
    // ids and ids past the end of the list give bus -1.
    const int entry = id - 2;
    const int bus = entry >= 0 && entry < (int) outputBuses.size() ? outputBuses[(size_t) entry].busIndex : -1;
    processor.setVirtualInstrumentOutputRoute (slot, bus);
    updateEnabledState();
}

//==================================================================================================
// Inspector actions

void Panel::forEachSelectedNote (const std::function<void (MidiSamplingPlan::KeyEntry&)>& change)
{
    // The upper bound keeps a stray bit at 128 or above from indexing past the plan's keys. An
    // empty selection makes no call.
    for (int n = selectedNotes.findNextSetBit (0); n >= 0 && n < 128; n = selectedNotes.findNextSetBit (n + 1))
        change (workingPlan.keys[(size_t) n]);
}

void Panel::setSelectedInclusion (int include)
{
    forEachSelectedNote ([include] (MidiSamplingPlan::KeyEntry& entry) { entry.include = include; });
    refreshInspector();
    updateBatchControls();
}

void Panel::handleInspectorInclusionBox()
{
    if (refreshingInspector || ! inspectorEditsSelection)
        return;
    // Id 1 includes the keys and every other id excludes them, so this box never writes the 0 that
    // follows the detection.
    setSelectedInclusion (inspectorInclusionBox.getSelectedId() == 1 ? 1 : -1);
}

// Clears only the flag. The velocity values stay in the entry, and the key's own RR and channel
// are kept.
void Panel::useGlobalVelocity()
{
    forEachSelectedNote ([] (MidiSamplingPlan::KeyEntry& entry) { entry.ownVelocity = false; });
    refreshInspector();
    applyMatrixDimensionsFromControls();
}

// Drops the velocity, channel and RR overrides together, but leaves each key's inclusion as it is.
void Panel::resetSelectedSettings()
{
    forEachSelectedNote ([] (MidiSamplingPlan::KeyEntry& entry) {
        entry.ownVelocity = false;
        entry.ownChannel = 0;
        entry.ownRR = 0;
    });
    refreshInspector();
    applyMatrixDimensionsFromControls();
}

// Works in two steps. If a selected key has its own velocity or RR, the first call removes those
// overrides and stays in selection scope; a call that finds none switches to global scope. Channel
// overrides are neither counted nor removed.
void Panel::setGlobalScope()
{
    if (inspectorEditsSelection)
    {
        bool overrides = false;
        forEachSelectedNote ([&overrides] (MidiSamplingPlan::KeyEntry& entry) { overrides = overrides || entry.ownVelocity || entry.ownRR > 0; });
        if (overrides)
            forEachSelectedNote ([] (MidiSamplingPlan::KeyEntry& entry) {
                entry.ownVelocity = false;
                entry.ownRR = 0;
            });
        else
            inspectorEditsSelection = false;
    }
    refreshInspector();
    applyMatrixDimensionsFromControls();
}

void Panel::copySelectedSettings()
{
    copiedNoteSettings = displayedSettings();
    hasCopiedNoteSettings = true;
    refreshInspector();
}

// Turns the copied velocity map and RR into overrides on each selected key. The channel is not
// pasted.
void Panel::pasteSettings()
{
    if (! hasCopiedNoteSettings)
        return;
    const auto copy = copiedNoteSettings;
    forEachSelectedNote ([&copy] (MidiSamplingPlan::KeyEntry& entry) {
        entry.ownVelocity = true;
        entry.settings.minimumVelocity = copy.minimumVelocity;
        entry.settings.maximumVelocity = copy.maximumVelocity;
        entry.settings.velocityLayers = copy.velocityLayers;
        entry.settings.customVelocityMap = copy.customVelocityMap;
        entry.settings.velocityPoints = copy.velocityPoints;
        entry.ownRR = copy.repetitions;
    });
    // Moves the inspector to the selection, so the refresh shows the keys that were just changed.
    inspectorEditsSelection = true;
    refreshInspector();
    applyMatrixDimensionsFromControls();
}

void Panel::handleInspectorChannelBox()
{
    if (refreshingInspector)
        return;
    const int id = inspectorChannelBox.getSelectedId();
    // In selection scope id 100 stands for no override and is stored as 0. In global scope an
    // empty box, id 0, changes nothing.
    if (inspectorEditsSelection)
        forEachSelectedNote ([id] (MidiSamplingPlan::KeyEntry& entry) { entry.ownChannel = id == 100 ? 0 : id; });
    else if (id >= 1)
        workingPlan.settings.midiChannel = juce::jlimit (1, 16, id);
    channelSlider.setValue (workingPlan.settings.midiChannel, juce::dontSendNotification);
    refreshMidiNoteMap();
    refreshInspector();
}

void Panel::handleInspectorRoundRobinBox()
{
    if (refreshingInspector)
        return;
    const int id = inspectorRoundRobinBox.getSelectedId();
    // The same id rule as for the channel: 100 is stored as 0, which removes the key's own RR.
    if (inspectorEditsSelection)
        forEachSelectedNote ([id] (MidiSamplingPlan::KeyEntry& entry) { entry.ownRR = id == 100 ? 0 : id; });
    else if (id >= 1)
        workingPlan.settings.repetitions = juce::jlimit (1, 12, id);
    refreshInspector();
    applyMatrixDimensionsFromControls();
}

//==================================================================================================
// Widget callbacks

void Panel::handleKeyClick (int note, const juce::ModifierKeys& modifiers)
{
    // Shift replaces the selection with the range from the anchor to this key, both ends included.
    // The anchor does not move, so another shift-click measures from the same key.
    if (modifiers.isShiftDown())
    {
        inspectorEditsSelection = true;
        selectedNotes.clear();
        const int n = juce::jlimit (0, 127, note);
        // With the anchor at 60 and a click on 55, the range starts at 55 and is 6 long, giving 55
        // to 60.
        selectedNotes.setRange (juce::jmin (rangeAnchorNote, n), std::abs (rangeAnchorNote - n) + 1, true);
        {
            const juce::ScopedValueSetter<bool> guard (updatingNoteSelection, true);
            noteSlider.setValue (n, juce::dontSendNotification);
        }
        refreshSelectedNotePresentation();
        refreshInspector();
        return;
    }
    rangeAnchorNote = note;
    const int n = juce::jlimit (0, 127, note);
    inspectorEditsSelection = true;
    testNoteCounter = 0;
    if (modifiers.isCommandDown() || modifiers.isCtrlDown())
    {
        if (! selectedNotes[n])
            selectedNotes.setBit (n);
        else if (selectedNotes.countNumberOfSetBits() > 1)
            selectedNotes.clearBit (n);
    }
    else
    {
        selectedNotes.clear();
        selectedNotes.setBit (n);
    }
    {
        const juce::ScopedValueSetter<bool> guard (updatingNoteSelection, true);
        noteSlider.setValue (n, juce::dontSendNotification);
    }
    refreshSelectedNotePresentation();
    refreshInspector();
    updateBatchControls();
}

// Plays one key at exactly the given velocity: one layer, equal minimum and maximum, and every
// point filled with that value. The changes are made to a copy, so the plan keeps its own map.
// Only a failure shows a status.
void Panel::auditionNote (int note, int velocity)
{
    auto settings = effectiveSettings (workingPlan, note);
    settings.noteLengthMs = juce::roundToInt (noteLengthSlider.getValue());
    settings.customVelocityMap = true;
    settings.velocityLayers = 1;
    settings.minimumVelocity = velocity;
    settings.maximumVelocity = velocity;
    settings.velocityPoints.fill (velocity);
    juce::String error;
    if (! processor.testVirtualInstrument (settings, error))
        showStatus (error.toUpperCase(), true);
}

// Copies the source's effective values, so what the source takes from the global settings becomes
// the target's own and no longer follows later global changes. The target's channel and inclusion
// are not touched.
void Panel::copyKeySettings (int sourceNote, int targetNote)
{
    const auto source = effectiveSettings (workingPlan, sourceNote);
    auto& entry = workingPlan.keys[(size_t) juce::jlimit (0, 127, targetNote)];
    entry.ownVelocity = true;
    entry.settings.minimumVelocity = source.minimumVelocity;
    entry.settings.maximumVelocity = source.maximumVelocity;
    entry.settings.velocityLayers = source.velocityLayers;
    entry.settings.customVelocityMap = source.customVelocityMap;
    entry.settings.velocityPoints = source.velocityPoints;
    entry.ownRR = source.repetitions;
    showStatus ("COPIED VV / RR TO " + noteName (targetNote), false);
    refreshInspector();
    applyMatrixDimensionsFromControls();
}

void Panel::handleVelocityMapChange (bool custom, int velocityMin, int velocityMax, int layerCount)
{
    // The guard stays up until this method returns, so a change reported back by the controls or
    // by the calls below is dropped instead of being stored twice.
    if (updatingVelocityControls)
        return;
    const juce::ScopedValueSetter<bool> guard (updatingVelocityControls, true);
    velocityMinSlider.setValue (velocityMin, juce::dontSendNotification);
    velocityMaxSlider.setValue (velocityMax, juce::dontSendNotification);
    velocityPointCountSlider.setValue (layerCount, juce::dontSendNotification);
    evenButton.setToggleState (! custom, juce::dontSendNotification);
    customButton.setToggleState (custom, juce::dontSendNotification);
    storeVelocityEdit();
    applyMatrixDimensionsFromControls();
}
} // namespace zorvi::ui
