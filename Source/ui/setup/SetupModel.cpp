// The setup panel's model: the settings a run is composed from, which keys are included, handing the
// plan to the processor with the preferences, the status line, enablement, CANCEL and the matrix size.

#include "ui/editor/EditorRules.h"
#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/UiPreferences.h"

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

// Gathers the live controls into a RunControls and lets composeRunSettings combine them with
// workingPlan. The sliders hold doubles, so the two times are rounded to whole milliseconds here.
// applyMatrixDimensionsFromControls takes its matrix size from this result, so a change to the
// composition also changes the grid.
MidiSamplingSettings Panel::readSettings() const
{
    RunControls controls;
    controls.mode = currentMode();
    controls.currentNote = currentNote();
    controls.selected = selectedNotes;
    controls.noteLengthMs = juce::roundToInt (noteLengthSlider.getValue());
    controls.triggerIntervalMs = juce::roundToInt (triggerIntervalSlider.getValue());
    // This is the combo box id, counted from 1, because JUCE uses 0 for "nothing selected".
    // composeRunSettings turns it into the zero-based render mode.
    controls.renderModeId = renderModeBox.getSelectedId();
    return composeRunSettings (workingPlan, controls);
}

// Shows either the plan-wide settings or those of a single note, depending on
// inspectorEditsSelection. With several notes selected, the lowest one supplies the values.
MidiSamplingSettings Panel::displayedSettings() const
{
    return composeDisplayedSettings (workingPlan, selectedNotes, inspectorEditsSelection);
}

bool Panel::isNoteIncluded (int note) const
{
    // The setup:: prefix is needed: inside the class the plain name finds this member, which hides
    // the free function with the same name.
    return setup::isNoteIncluded (workingPlan, detectionCopy(), note);
}

// Looks at slot 0 alone. The slot count is tested first, so the slot is not queried while the host
// has none.
bool Panel::isInstrumentLoaded() const
{
    auto& host = processor.getVirtualInstrumentHost();
    return host.getNumSlots() > 0 && host.isInstrumentLoaded (0);
}

// Overwrites the parts of a plan that live in panel controls and members: selection, current note,
// mode, batch range, times and render mode. The per-key entries and the velocity settings keep
// whatever the passed plan already holds.
void Panel::writePlanFrame (MidiSamplingPlan& plan) const
{
    plan.valid = true;
    plan.selection = selectedNotes;
    plan.current = currentNote();
    plan.mode = currentMode();
    plan.start = batchRangeStart;
    plan.end = batchRangeEnd;
    plan.settings.noteLengthMs = juce::roundToInt (noteLengthSlider.getValue());
    plan.settings.triggerIntervalMs = juce::roundToInt (triggerIntervalSlider.getValue());
    // Combo ids are one above the stored mode, so id 3 becomes mode 2. savePreferences adds the
    // one back when it writes its settings argument to the preferences.
    plan.settings.renderMode = renderModeBox.getSelectedId() - 1;
}

// Publishes the plan first and writes the preferences second, so the processor has the new plan
// even when the write fails. It works on a copy, which leaves workingPlan without the frame
// values. The result reports the preferences write alone.
bool Panel::savePreferences (const MidiSamplingSettings& settings)
{
    auto plan = workingPlan;
    writePlanFrame (plan);
    {
        // The inner braces release the mutex before the lists are built and the preferences
        // written, so another thread that needs the plan does not wait for the file.
        const std::lock_guard<std::mutex> lock (processor.samplingPlanMutex);
        processor.samplingPlan = plan;
    }

    juce::StringArray notes, points;
    for (int i = 0; i < juce::jmin (settings.midiNoteCount, 12); ++i)
        notes.add (juce::String (settings.midiNotes[(size_t) i]));
    for (int i = 0; i < juce::jlimit (0, 12, settings.velocityLayers); ++i)
        points.add (juce::String (settings.velocityPoints[(size_t) i]));
    // The id is the list index plus one: id 1 means availableInstruments[0]. No selection, or an
    // id beyond the present list, gives an empty identifier, which the write below skips.
    const int selectedId = instrumentBox.getSelectedId();
    const juce::String plugin = selectedId >= 1 && selectedId <= (int) availableInstruments.size()
                                    ? availableInstruments[(size_t) selectedId - 1].createIdentifierString()
                                    : juce::String();
    const int mode = juce::jlimit (1, 3, currentMode());
    const auto folder = batchFolder.getFullPathName();
    const int start = batchRangeStart, end = batchRangeEnd;

    const bool saved = updateUiPreferences ([&] (juce::PropertySet& file) {
        file.setValue ("virtualInstrumentMidiNote", settings.midiNote);
        file.setValue ("virtualInstrumentMidiNotes", notes.joinIntoString (","));
        file.setValue ("virtualInstrumentMidiChannel", settings.midiChannel);
        file.setValue ("virtualInstrumentVelocityMin", settings.minimumVelocity);
        file.setValue ("virtualInstrumentVelocityMax", settings.maximumVelocity);
        file.setValue ("virtualInstrumentVelocityCustom", settings.customVelocityMap);
        file.setValue ("virtualInstrumentVelocityPoints", points.joinIntoString (","));
        file.setValue ("virtualInstrumentNoteLengthMs", settings.noteLengthMs);
        file.setValue ("virtualInstrumentTriggerIntervalMs", settings.triggerIntervalMs);
        // Stored counting from 1, the form renderModeIdFor accepts: mode 0 is written as 1 and
        // mode 2 as 3.
        file.setValue ("virtualInstrumentRenderMode", settings.renderMode + 1);
        file.setValue ("virtualInstrumentBatchMode", mode);
        file.setValue ("virtualInstrumentBatchRangeStart", start);
        file.setValue ("virtualInstrumentBatchRangeEnd", end);
        // An empty folder or plugin is left out instead of written, so a save made while nothing
        // is chosen keeps the earlier stored choice.
        if (folder.isNotEmpty())
            file.setValue ("virtualInstrumentBatchFolder", folder);
        if (plugin.isNotEmpty())
            file.setValue ("virtualInstrumentSelectedPlugin", plugin);
    });
    // A failed write must not pass for success: the user would lose these choices at the next
    // start without knowing. The run or the close goes ahead; the caller decides.
    if (! saved)
        showStatus ("COULD NOT SAVE PREFERENCES", true);
    return saved;
}

// The shared last step of showStatus, showProgress and tellMissingAudioDevice. It changes text,
// font and colour and records whether the line is an error, but leaves the hold untouched; whether
// the message must stay is decided by the caller.
void Panel::setStatusLine (const juce::String& text, bool isError)
{
    statusIsError = isError;
    statusLabel.setText (text, juce::dontSendNotification);
    // The size follows uiScale: 10.5 at scale 1 and 21 at scale 2. The comparison limits setFont
    // to the calls where the font really differs.
    const juce::Font font (10.5f * uiScale, juce::Font::plain);
    if (statusLabel.getFont() != font)
        statusLabel.setFont (font);
    statusLabel.setColour (juce::Label::textColourId, isError ? brightOrange : cyan);
}

// Shows a message and starts its hold. Clearing actedSinceStatus matters for errors: a user action
// from before this message must not count as having seen it.
void Panel::showStatus (const juce::String& text, bool isError)
{
    setStatusLine (text, isError);
    statusHeld = true;
    actedSinceStatus = false;
    statusHeldSinceMs = juce::Time::getMillisecondCounterHiRes();
}

// Replaces the line at once and ends any hold, so the next update may overwrite it. It does not
// ask isStatusHeld, so a caller that wants to respect a held message has to ask first.
void Panel::showProgress (const juce::String& text)
{
    setStatusLine (text, false);
    statusHeld = false;
}

// An ordinary message is held for statusHoldMs. An error is held until that time has passed and
// the user has acted, so acting straight away does not cut the minimum time short.
bool Panel::isStatusHeld() const
{
    if (! statusHeld)
        return false;
    // Long enough to be read, whatever the timer would show meanwhile; an error waits for the user.
    return juce::Time::getMillisecondCounterHiRes() - statusHeldSinceMs < statusHoldMs || (statusIsError && ! actedSinceStatus);
}

// Works out the state of the controls from a few facts read once at the top, so the controls agree
// with each other within one pass. The keyboard and the velocity map are dereferenced without a
// check, so both must exist before the first call.
void Panel::updateEnabledState()
{
    const bool loaded = isInstrumentLoaded();
    const bool scanning = processor.getVirtualInstrumentState().scanning;
    const auto detection = detectionCopy();
    const bool detecting = detection.running;
    const bool busy = instrumentTaskPending || scanning || detecting;
    const bool ready = loaded && ! busy;
    // A detection and a test note play through the audio device, as every run does.
    const bool deviceRunning = processor.isAudioCallbackPrepared();
    // Needs no loaded instrument, unlike ready: velocity layers can be planned beforehand.
    // Selected notes with differing maps lock the editing, since the controls can show just one
    // map.
    const bool velocityEditable = ! busy && ! selectedVelocityMapsDiffer;
    const int layers = juce::roundToInt (velocityPointCountSlider.getValue());

    instrumentBox.setEnabled (! busy && ! availableInstruments.empty());
    for (auto* c : std::initializer_list<juce::Component*> { &rescanButton, &okButton, &renderModeBox, &modeBox, &channelBox,
                                                             &setGlobalButton, &inspectorChannelBox, &inspectorRoundRobinBox })
        c->setEnabled (! busy);
    cancelButton.setEnabled (true);
    for (auto* c : std::initializer_list<juce::Component*> { &velocityPointCountSlider, &roundRobinCountSlider, &layerCountLabel,
                                                             &roundRobinLabel, &velocityLabel, &evenButton, &customButton, velocityMap.get() })
        c->setEnabled (velocityEditable);
    velocityPointMinusButton.setEnabled (velocityEditable && layers > 1);
    velocityPointPlusButton.setEnabled (velocityEditable && layers < 12);
    for (auto* c : std::initializer_list<juce::Component*> { &pluginUiButton, &noteSlider, &channelSlider, keyboard.get(),
                                                             &noteLengthSlider, &triggerIntervalSlider })
        c->setEnabled (ready);
    testNoteButton.setEnabled (ready && deviceRunning);

    const juce::String detectText = detecting ? "STOP" : "DETECT KEYS";
    // This button doubles as STOP, so it must stay enabled during a detection. That is why it does
    // not use ready, which is false as soon as detecting is true.
    detectKeysButton.setEnabled (detecting || (loaded && ! scanning && ! instrumentTaskPending && deviceRunning));
    if (detectKeysButton.getButtonText() != detectText)
    {
        detectKeysButton.setButtonText (detectText);
        detectKeysButton.repaint();
    }

    for (auto* c : std::initializer_list<juce::Component*> { &inspectorInclusionBox, &useDetectedButton, &resetSettingsButton, &useGlobalButton })
        c->setEnabled (! busy && inspectorEditsSelection);
    // Pasting is also blocked in mode 2, the alternate mode, where several selected notes form one
    // run.
    pasteButton.setEnabled (! busy && hasCopiedNoteSettings && currentMode() != 2);
    for (auto& box : routeBoxes)
        box.setEnabled (ready && ! outputBuses.empty());
    const auto startReason = whyStartCannotStart();
    startButton.setEnabled (startReason.isEmpty());
    // The inspector says READY TO SAMPLE only while START can start, and otherwise why not.
    if (startReason != inspectorStartReason && workingPlan.valid && ! refreshingInspector)
        refreshInspector();
    updateBatchControls();
}

// Returns true when the device is missing, so a caller can stop on it. The message goes through
// setStatusLine and starts no hold of its own.
bool Panel::tellMissingAudioDevice()
{
    if (processor.isAudioCallbackPrepared())
        return false;
    setStatusLine (noAudioDeviceText(), true);
    return true;
}

// Returns the first obstacle found, or an empty string when a run can start; updateEnabledState
// enables START on exactly that. The order decides which message the user sees: with no instrument
// and no route, the missing instrument is named.
juce::String Panel::whyStartCannotStart() const
{
    if (! isInstrumentLoaded())
        return "NO INSTRUMENT LOADED";
    const auto detection = detectionCopy();
    if (instrumentTaskPending || processor.getVirtualInstrumentHost().isScanRunning() || detection.running)
        return "INSTRUMENT BUSY";
    // Every run, and the key detection a batch may start with, plays through the audio device.
    if (! processor.isAudioCallbackPrepared())
        return noAudioDeviceText();
    // A negative bus means no output. One routed entry is enough, so the check fails only when
    // each of them is negative.
    bool routed = false;
    for (const auto& bus : processor.virtualInstrumentOutputBus)
        routed = routed || bus.load() >= 0;
    if (! routed)
        return "NO OUTPUT ROUTED";

    setup::StartKeys keys;
    keys.mode = currentMode();
    keys.currentNote = currentNote();
    keys.selected = selectedNotes;
    keys.batchRangeStart = batchRangeStart;
    keys.batchRangeEnd = batchRangeEnd;
    // A result counts as current only if it finished and was made on the channel now chosen.
    // Otherwise batch keys that follow detection are treated as still open, not as silent.
    keys.detectionIsCurrent = detection.completed && detection.channel == currentChannel();
    return setup::whyStartFindsNoKey (workingPlan, detection, keys);
}

// Stops running work first, then puts back the routes and the matrix size, and closes last, so
// nothing here touches the panel after onClose has run.
void Panel::cancelAndRestoreSettings()
{
    if (processor.keyDetectionActive.load())
        processor.virtualInstrumentCancelRequested = true;
    processor.cancelVirtualInstrumentSampling();
    // Only the routes changed here go back: setting one again resolves it against the loaded
    // instrument's buses, which would turn the routes a project keeps for an instrument that is not
    // loaded into none.
    for (int i = 0; i < 10; ++i)
        if (processor.virtualInstrumentOutputBus[(size_t) i].load() != savedOutputRoutes[(size_t) i])
            processor.setVirtualInstrumentOutputRoute (i, savedOutputRoutes[(size_t) i]);
    // Recorded samples block the restore, just as they block the change in
    // applyMatrixDimensionsFromControls. The callback receives the size read back from the
    // processor, not the saved numbers, so it reports what is really in force.
    if (! processor.hasRecordedSamples()
        && (processor.columns.load() != savedMatrixColumns || processor.rows.load() != savedMatrixRows))
    {
        processor.setMatrixDimensions (savedMatrixColumns, savedMatrixRows);
        if (onMatrixDimensionsChanged)
            onMatrixDimensionsChanged (processor.columns.load(), processor.rows.load());
    }
    if (onClose)
        onClose();
}

// Makes the matrix follow the controls: velocity layers become columns and repetitions become
// rows, so 4 layers with 3 repetitions ask for 4 by 3. It does nothing while the inspector is
// being refreshed, before a valid plan exists, or when samples are recorded.
void Panel::applyMatrixDimensionsFromControls()
{
    if (applyingMatrixDimensions || refreshingInspector || ! workingPlan.valid)
        return;
    // Blocks a nested call if the callback below changes a control that leads back here. The
    // setter restores the flag on each way out, including the early returns.
    const juce::ScopedValueSetter<bool> guard (applyingMatrixDimensions, true);
    if (processor.hasRecordedSamples())
        return;
    const auto settings = readSettings();
    // The same size again changes nothing; setting it would still count as an edit of the library
    // (the project's unsaved mark).
    if (settings.velocityLayers == processor.columns.load() && settings.repetitions == processor.rows.load())
        return;
    processor.setMatrixDimensions (settings.velocityLayers, settings.repetitions);
    if (onMatrixDimensionsChanged)
        onMatrixDimensionsChanged (processor.columns.load(), processor.rows.load());
}
} // namespace zorvi::ui
