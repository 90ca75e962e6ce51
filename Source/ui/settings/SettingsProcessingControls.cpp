// The settings window's SAMPLE PLAYBACK and SAMPLE TRIM controls: the per-slot tail fields, the
// apply state, RESET DEFAULTS and RELOAD AND APPLY, and the window's alerts about the project.

#include "ui/settings/MinimalAudioSettingsComponent.h"
#include "import/StemAnalysis.h"

#include "ui/settings/SettingsAlerts.h"
#include "ui/settings/SettingsChoices.h"

#include <algorithm>
#include <utility>

// Connects the playback and trim controls to the processor. Edits are written to the processor at
// once, and updateApplyState then asks it whether there is something to apply; recorded or
// imported samples are rebuilt only after the user confirms RELOAD AND APPLY. Each handler ignores
// calls while updatingControls is set, so code can fill the controls without writing back. The
// tail, fade and curve controls act on selectedTailSlot. projectSerial ties questions and late
// answers to the project they were asked in, and closeProjectAlerts moves it on.
void MinimalAudioSettingsComponent::attachProcessingHandlers()
{
    // Tempo and division are only for the preview, so these two handlers leave the apply state
    // alone.
    bpmStepper.onValueChange = [this] (int value)
    {
        if (! updatingControls)
            processor.previewBpm = juce::jlimit (40, 300, value);
    };
    divisionButton.onClick = [this]
    {
        if (updatingControls)
            return;
        // Anything other than 32 becomes 32, so the button always ends on one of its two values.
        processor.previewDivision = processor.previewDivision.load() == 32 ? 16 : 32;
        setButtonText (divisionButton, processor.previewDivision.load() == 32 ? "1/32" : "1/16");
    };
    startOffsetStepper.onValueChange = [this] (int value)
    {
        if (updatingControls)
            return;
        processor.sampleStartOffsetMs = juce::jlimit (-50, 20, value);
        updateApplyState();
    };
    tailSlotButton.onClick = [this]
    {
        if (updatingControls)
            return;
        // Wraps from the tenth slot to the first. No setting changes here; the slot's fields have
        // to be refreshed to show the newly chosen slot.
        selectedTailSlot = (selectedTailSlot + 1) % 10;
        updateSampleProcessingCycleFields();
        updateApplyState();
    };
    tailModeButton.onClick = [this]
    {
        if (updatingControls)
            return;
        // Back to AUTO only the flag is cleared. Towards MAN the tail starts from the sample's own
        // end, so that the switch begins near what is there rather than at an unrelated length.
        stepSelectedSlotTail ([this] (SlotTailSettings& tail)
        {
            if (tail.tailManual)
            {
                tail.tailManual = false;
                return;
            }
            const auto snapshot = processor.getInfoWaveformSnapshot (selectedTailSlot, -1, -1);
            // Without a usable sample the slot's stored tail is kept, limited to 20..5000.
            tail.tailEndMs = zorvi::ui::deriveManualTailMs (snapshot.valid, snapshot.endSamples, snapshot.appliedOffsetSamples,
                                                             snapshot.sampleRate, processor.tailEndMs[(size_t) selectedTailSlot].load());
            tail.tailManual = true;
        });
    };
    tailEndStepper.onValueChange = [this] (int value)
    {
        if (updatingControls)
            return;
        // Setting a length also makes the tail manual, as the length is the user's own from then
        // on.
        stepSelectedSlotTail ([value] (SlotTailSettings& tail)
        {
            tail.tailEndMs = juce::jlimit (20, 5000, value);
            tail.tailManual = true;
        });
    };
    noiseFloorModeButton.onClick = [this]
    {
        if (updatingControls)
            return;
        processor.manualNoiseFloorEnabled = ! processor.manualNoiseFloorEnabled.load();
        // The detector is asked to start over because the way its noise floor is found has just
        // changed.
        processor.requestDetectorReset();
        // Renames the mode button; updateApplyState then enables or disables the noise floor
        // stepper to match.
        updateSampleProcessingCycleFields();
        updateApplyState();
    };
    noiseFloorStepper.onValueChange = [this] (int value)
    {
        if (updatingControls)
            return;
        // The stepper counts in tenths of a decibel: -605 is stored as -60.5 dB.
        processor.manualNoiseFloorDb = juce::jlimit (-96.0f, -10.0f, (float) value * 0.1f);
        updateApplyState();
    };
    endThresholdStepper.onValueChange = [this] (int value)
    {
        if (updatingControls)
            return;
        processor.autoEndThresholdDb = juce::jlimit (0, 36, value);
        updateApplyState();
    };
    endPadStepper.onValueChange = [this] (int value)
    {
        if (updatingControls)
            return;
        processor.autoEndPadMs = juce::jlimit (0, 1000, value);
        updateApplyState();
    };
    fadeOutStepper.onValueChange = [this] (int value)
    {
        if (updatingControls)
            return;
        const auto slot = (size_t) selectedTailSlot;
        // Only the fade is stored, without going through stepSelectedSlotTail. The slot's own tail
        // caps it while that tail is manual, so the fade cannot be longer than the sound it ends.
        processor.fadeOutMs[slot] = zorvi::ui::limitFadeOutMs (value, processor.tailManual[slot].load(), processor.tailEndMs[slot].load());
        updateApplyState();
    };
    curveButton.onClick = [this]
    {
        if (updatingControls)
            return;
        stepSelectedSlotTail ([] (SlotTailSettings& tail)
        {
            // Steps through the three curves by their integer values; the remainder takes the last
            // one back to the first.
            tail.fadeCurve = ZorviQuendalAudioProcessor::fadeCurveFromInt (((int) tail.fadeCurve + 1) % 3);
        });
    };
    reloadApplyButton.onClick = [this]
    {
        if (! updatingControls)
            confirmAndApplySampleProcessing();
    };
    resetDefaultsButton.onClick = [this]
    {
        if (! updatingControls)
            resetProcessingDefaults();
    };
}

// Shows the processor's values for the selected slot and the noise floor mode, so call it after
// the processor has been written. It sets the steppers without notification, which keeps the
// refresh from being taken for an edit.
void MinimalAudioSettingsComponent::updateSampleProcessingCycleFields()
{
    setButtonText (noiseFloorModeButton, processor.manualNoiseFloorEnabled.load() ? "MANUAL" : "AUTO");

    const auto tail = processor.getSlotTailSettings (selectedTailSlot, false);
    setButtonText (tailSlotButton, "SL" + juce::String (selectedTailSlot + 1) + " " + processor.getCaptureSlotInfo (selectedTailSlot).name);
    setButtonText (tailModeButton, tail.tailManual ? "MAN" : "AUTO");
    tailEndStepper.setValue (tail.tailEndMs, juce::dontSendNotification);
    // In AUTO the length is shown but cannot be edited.
    tailEndStepper.setEnabled (tail.tailManual);
    fadeOutStepper.setValue (tail.fadeOutMs, juce::dontSendNotification);
    const auto curve = tail.fadeCurve;
    // Any curve that is neither Smooth nor Exponential is shown as LINEAR.
    setButtonText (curveButton, curve == ZorviQuendalAudioProcessor::SampleFadeCurve::Smooth        ? "SMOOTH"
                                : curve == ZorviQuendalAudioProcessor::SampleFadeCurve::Exponential ? "EXPONENTIAL"
                                                                                                     : "LINEAR");
}

// Call this after each change to a setting that needs a rebuild; otherwise RELOAD AND APPLY keeps
// its old state. The button follows the processor's answer, not a flag of the window.
void MinimalAudioSettingsComponent::updateApplyState()
{
    noiseFloorStepper.setEnabled (processor.manualNoiseFloorEnabled.load());
    reloadApplyButton.setEnabled (processor.haveCurrentProcessingSettingsChanged());
}

// Reads the slot's settings, lets `change` edit a local copy and writes the whole copy back.
// `change` runs before this returns, and fields it leaves alone keep the values just read.
void MinimalAudioSettingsComponent::stepSelectedSlotTail (const std::function<void (SlotTailSettings&)>& change)
{
    auto tail = processor.getSlotTailSettings (selectedTailSlot, false);
    change (tail);
    writeSlotTail (selectedTailSlot, tail);
    // Must follow the write, since the fields are read back from the processor.
    updateSampleProcessingCycleFields();
    updateApplyState();
}

// Resets the trim settings of all ten slots, not just the selected one, and leaves tempo and
// division as they are. No samples are rebuilt here; that still takes RELOAD AND APPLY.
void MinimalAudioSettingsComponent::resetProcessingDefaults()
{
    processor.sampleStartOffsetMs = -5;
    for (int slot = 0; slot < 10; ++slot)
        writeSlotTail (slot, SlotTailSettings {});
    processor.manualNoiseFloorEnabled = false;
    processor.manualNoiseFloorDb = -60.0f;
    processor.requestDetectorReset();
    processor.autoEndThresholdDb = 6;
    processor.autoEndPadMs = 180;

    {
        // Silences the handlers while the steppers are set, and puts the flag's former value back
        // at the closing brace, even on an early exit.
        const juce::ScopedValueSetter<bool> guard (updatingControls, true);
        startOffsetStepper.setValue (-5, juce::dontSendNotification);
        fadeOutStepper.setValue (150, juce::dontSendNotification);
        // In tenths of a decibel, so this is the -60.0 dB stored above.
        noiseFloorStepper.setValue (-600, juce::dontSendNotification);
        endThresholdStepper.setValue (6, juce::dontSendNotification);
        endPadStepper.setValue (180, juce::dontSendNotification);
    }
    // Reads the tail, fade, curve and mode back from the processor, so the selected slot shows
    // what was really stored.
    updateSampleProcessingCycleFields();
    updateApplyState();
}

void MinimalAudioSettingsComponent::confirmAndApplySampleProcessing()
{
    // Checked again here, so nothing is asked when there is nothing to apply.
    if (! processor.haveCurrentProcessingSettingsChanged())
        return;

    // The mode only picks the wording: with stem import the user has to know that punch edits are
    // lost.
    const bool fromStemImport = processor.captureMode.load() == 1;
    const juce::String message = fromStemImport
                                     ? "Source files will be reloaded and every imported sample will be rebuilt. Current punch edits will be replaced."
                                     : "Recorded samples will be rebuilt from their retained live captures.";

    auto& alerts = zorvi::ui::getSettingsAlerts();
    // Without a way to ask, nothing is rebuilt: the confirmation is never skipped.
    if (! alerts.showOkCancel)
        return;
    // The question is the project's: a project that replaces it closes it, and an answer given
    // after that (or a rebuild that ends after it) acts on and tells nothing of the new one.
    juce::Component::SafePointer<MinimalAudioSettingsComponent> window (this);
    // Copied into the callbacks, so they compare the project of the question with the one current
    // when the answer arrives.
    const auto asked = projectSerial;
    keepProjectAlert (alerts.showOkCancel ("RELOAD AND APPLY", message, "APPLY", "CANCEL", this, [window, asked] (int result)
    {
        // The window is tested first because the other conditions read through it; the safe
        // pointer is null once the component is deleted. A result of 0 is CANCEL.
        if (window == nullptr || result == 0 || window->projectSerial != asked || ! window->requestReprocess)
            return;
        // The serial is passed on because the project may also change between this answer and the
        // end of the rebuild.
        window->requestReprocess ([window, asked] (bool ok, const juce::String& outcome, const zorvi::stemImport::RebuildNotes& notes)
        {
            // A completion that arrives after the window closed is dropped.
            if (window != nullptr)
                window->handleReprocessCompleted (ok, outcome, notes, asked);
        });
    }));
}

// Ends a rebuild started by confirmAndApplySampleProcessing. Success moves the window's starting
// values to the present ones; failure leaves them alone, so the settings still count as
// unconfirmed edits there.
void MinimalAudioSettingsComponent::handleReprocessCompleted (bool ok, const juce::String& message,
                                                              const zorvi::stemImport::RebuildNotes& notes, juce::uint64 askedInProject)
{
    if (! ok)
    {
        // The edits stay in the processor after a failure, and the apply button is set again from
        // its answer so the user can retry if changes remain.
        showProjectMessage (askedInProject, "SAMPLE SETTINGS", message);
        updateApplyState();
        return;
    }

    // What was applied is the new starting point: a later CANCEL keeps it.
    initialStartOffsetMs = processor.sampleStartOffsetMs.load();
    // Takes all ten slots, as edits may have been made to more than the one now selected.
    for (int slot = 0; slot < 10; ++slot)
        initialSlotTails[(size_t) slot] = processor.getSlotTailSettings (slot, false);
    initialManualNoiseFloor = processor.manualNoiseFloorEnabled.load();
    initialNoiseFloorDb = processor.manualNoiseFloorDb.load();
    initialEndThresholdDb = processor.autoEndThresholdDb.load();
    initialEndPadMs = processor.autoEndPadMs.load();

    // Refreshes the controls only after the starting values have been taken over.
    updateControls();
    if (onEditorRefresh)
        onEditorRefresh();
    repaint();

    // Stems over full scale, or the Dynamics work gone with the hits it was set up on, are told
    // here, where APPLY was pressed.
    if (const auto notice = zorvi::stemImport::rebuildNoticeText (notes); notice.isNotEmpty())
        showProjectMessage (askedInProject, "SAMPLE SETTINGS", notice);
}

// Drops a message whose project is no longer the current one. A message that is shown goes into
// the same list as the questions, so that closeProjectAlerts can take it down too.
void MinimalAudioSettingsComponent::showProjectMessage (juce::uint64 askedInProject, const juce::String& title, const juce::String& message)
{
    if (askedInProject != projectSerial)
        return;
    // The alert function may be unset; the message is then dropped silently.
    if (auto& alerts = zorvi::ui::getSettingsAlerts(); alerts.showMessage)
        keepProjectAlert (alerts.showMessage (title, message, this));
}

void MinimalAudioSettingsComponent::keepProjectAlert (juce::Component* shown)
{
    // The dismissed ones (deleted by themselves) are forgotten here.
    projectAlertWindows.erase (std::remove_if (projectAlertWindows.begin(), projectAlertWindows.end(), [] (const auto& kept) { return kept == nullptr; }),
                               projectAlertWindows.end());
    // A null result means there is no window to keep track of. The list holds safe pointers, which
    // turn null when an alert deletes itself.
    if (shown != nullptr)
        projectAlertWindows.emplace_back (shown);
}

// Call this when the project is replaced. The serial must move on before the alerts are deleted,
// so that an answer given during the deletion already counts as out of date.
void MinimalAudioSettingsComponent::closeProjectAlerts()
{
    // std::exchange empties the member before the loop, so a callback that reaches the list while
    // an alert is being deleted cannot disturb the iteration. Alerts already gone give null, which
    // delete accepts.
    ++projectSerial;
    // Deleting a question dismisses it as CANCEL would; its answer is dropped by the serial anyway.
    for (auto& alert : std::exchange (projectAlertWindows, {}))
        delete alert.getComponent();
}
