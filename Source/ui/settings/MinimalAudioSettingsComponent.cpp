// The settings window: construction, the opening snapshot, OK, CANCEL and keys.

#include "ui/settings/MinimalAudioSettingsComponent.h"

#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "ui/settings/NamingTemplateStorage.h"
#include "ui/settings/SettingsAlerts.h"
#include "ui/settings/SettingsChoices.h"
#include "ui/settings/SettingsStyling.h"
#include "ui/toolkit/ToolkitColours.h"

namespace
{
// Key under which setHelp files a sentence in a component's properties; code that shows the help
// has to look it up by this same name.
const juce::Identifier settingsHelpText { "settingsHelpText" };

void setHelp (juce::Component& component, const juce::String& text)
{
    component.getProperties().set (settingsHelpText, text);
}
} // namespace

// Takes the opening state first, then builds the controls, and touches the device last. The device
// setup, type name and open state are copied in the initialiser list, ahead of anything in the
// body that could change them, because cancelAndClose returns to exactly these copies. The holder
// and the processor are kept by reference and must outlive the window.
MinimalAudioSettingsComponent::MinimalAudioSettingsComponent (juce::StandalonePluginHolder& holderToUse,
                                                              ZorviQuendalAudioProcessor& processorToUse, int initialSlot,
                                                              std::function<void (ReprocessCompletion)> reprocess,
                                                              std::function<void()> editorRefresh,
                                                              std::function<void (bool)> closed)
    : holder (holderToUse),
      processor (processorToUse),
      deviceManager (holderToUse.deviceManager),
      initialAudioSetup (holderToUse.deviceManager.getAudioDeviceSetup()),
      initialDeviceTypeName (holderToUse.deviceManager.getCurrentAudioDeviceType()),
      initialDeviceOpen (zorvi::standalone::isAudioDeviceOpen (holderToUse.deviceManager))
{
    // The opening snapshot (the slot selections start empty and unedited from their declarations).
    initialFollowInterfaceSampleRate = followsInterfaceSampleRate();
    initialOutputMuted = processor.outputMuted.load();
    initialLiveMonitor = processor.liveMonitorEnabled.load();
    initialPreviewBpm = processor.previewBpm.load();
    // Two values are allowed: 32 stays 32 and anything else, such as 8, counts as 16.
    // cancelAndClose applies the same rule when it writes the value back.
    initialPreviewDivision = processor.previewDivision.load() == 32 ? 32 : 16;
    initialStartOffsetMs = processor.sampleStartOffsetMs.load();
    initialManualNoiseFloor = processor.manualNoiseFloorEnabled.load();
    initialNoiseFloorDb = processor.manualNoiseFloorDb.load();
    initialEndThresholdDb = processor.autoEndThresholdDb.load();
    initialEndPadMs = processor.autoEndPadMs.load();
    // The naming template comes from saved storage and not from the processor, so CANCEL has to
    // save this copy again to undo edits.
    initialNamingTemplate = zorvi::ui::loadSavedExportNamingTemplate();
    initialNamingLayout = zorvi::ui::loadSavedExportNamingLayout();
    requestReprocess = std::move (reprocess);
    onEditorRefresh = std::move (editorRefresh);
    onClose = std::move (closed);

    // Every edit of the naming template is stored at once.
    namingEditor = std::make_unique<TokenNamingEditorComponent> (initialNamingTemplate, initialNamingLayout,
                                                                 [] (const juce::String& namingTemplate, const juce::String& layoutXml)
                                                                 { zorvi::ui::saveExportNamingTemplate (namingTemplate, layoutXml); });

    // Slots are numbered from zero here and from one in the labels. An initial slot of -1 selects
    // slot 0, shown as SL1, and 12 selects slot 9, shown as SL10.
    selectedTailSlot = juce::jlimit (0, 9, initialSlot);
    const auto infos = processor.getCaptureSlotInfos();
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto& info = infos[(size_t) slot];
        // Stereo counts only together with an input: a slot with channel -1 is held as not stereo
        // even if its info says stereo. confirmAndClose normalises the processor's info in the
        // same way, so the two can be compared directly.
        slotInputSelections[(size_t) slot] = { info.inputChannel, info.inputChannel >= 0 && info.stereo };
        initialSlotTails[(size_t) slot] = processor.getSlotTailSettings (slot, false);
        slotInputLabels[(size_t) slot].setText ("SL" + juce::String (slot + 1), juce::dontSendNotification);
    }

    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    // Needed for keyPressed to receive Escape when the window itself has the focus.
    setWantsKeyboardFocus (true);
    // The children inherit this look. It is a member of the window, so the destructor has to
    // detach it before it is destroyed.
    setLookAndFeel (&lookAndFeel);

    for (auto* label : { &outputDeviceLabel, &outputChannelsLabel, &inputDeviceLabel, &sampleRateLabel, &bufferSizeLabel,
                         &bpmLabel, &divisionLabel, &startOffsetLabel, &tailSlotLabel, &noiseFloorLabel, &endThresholdLabel,
                         &endPadLabel, &fadeOutLabel, &curveLabel })
        zorvi::ui::configureLabel (*label);
    for (auto& label : slotInputLabels)
        zorvi::ui::configureLabel (label);
    for (auto* box : { &outputDeviceBox, &outputChannelsBox, &inputDeviceBox, &sampleRateBox, &bufferSizeBox })
        zorvi::ui::configureComboBox (*box);
    for (auto& box : slotInputBoxes)
        zorvi::ui::configureComboBox (box);

    for (auto* toggle : { &liveMonitorToggle, &muteOutputToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, juce::Colour (0xf0f6f1e2u));
        toggle->setColour (juce::ToggleButton::tickColourId, zorvi::ui::optionsGold);
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0x57));
    }
    for (auto* button : { &divisionButton, &tailSlotButton, &tailModeButton, &noiseFloorModeButton, &curveButton,
                          &okButton, &cancelButton, &reloadApplyButton, &resetDefaultsButton })
    {
        // On and off states get the same colours, so a button's toggle state makes no difference
        // to them.
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::textColourOffId, zorvi::ui::optionsGold);
        button->setColour (juce::TextButton::textColourOnId, zorvi::ui::optionsGold);
    }

    // Hover help: a control and its label carry the same sentence.
    setHelp (*this, "Configure audio routing, playback timing, sample processing, and export file naming.");
    // The table holds plain pointers to the window's children. namingEditor must already have been
    // created at this point, because the loop below dereferences each pointer without a null
    // check.
    const std::vector<std::pair<std::vector<juce::Component*>, const char*>> helpTexts {
        { { &liveMonitorToggle }, "Hear live inputs through the selected outputs. Slot gain, mute, solo and polarity apply. Off at app startup." },
        { { &muteOutputToggle }, "Mute all output: Live Monitor, sample preview and Virtual Instrument. Input metering and recording remain active." },
        { { &outputDeviceLabel, &outputDeviceBox }, "Choose the audio device used for monitoring and standalone output." },
        { { &outputChannelsLabel, &outputChannelsBox }, "Choose the mono or stereo hardware output channels used by the plugin." },
        { { &inputDeviceLabel, &inputDeviceBox }, "Choose the audio device that supplies live recording inputs." },
        { { &sampleRateLabel, &sampleRateBox }, "FOLLOW INTERFACE uses the hardware rate. Choose a number to request a rate manually. Export rate is independent." },
        { { &bufferSizeLabel, &bufferSizeBox }, "Set the audio buffer size. Lower values reduce latency; higher values improve stability." },
        { { &bpmLabel, &bpmStepper }, "Set the tempo used for timed matrix preview playback, from 40 to 300 BPM." },
        { { &divisionLabel, &divisionButton }, "Click to cycle matrix preview timing between 1/16 and 1/32 notes." },
        { { &tailSlotLabel, &tailSlotButton }, "Choose which slot receives the END, Fade Out, and Curve settings." },
        { { &tailModeButton }, "Switch this slot between automatic and manually clamped tail end." },
        { { &tailEndStepper }, "Set the manual end position for the selected slot, measured from zero onset." },
        { { &startOffsetLabel, &startOffsetStepper }, "Shift the detected sample start. Negative values keep pre-hit audio; positive values trim later." },
        { { &noiseFloorLabel }, "Choose automatic per-slot noise analysis or one shared manual threshold for every slot." },
        { { &noiseFloorModeButton }, "Click to switch between automatic per-slot noise analysis and a shared manual threshold." },
        { { &noiseFloorStepper }, "Set the shared manual noise-floor threshold. This field is disabled while AUTO is selected." },
        { { &endThresholdLabel, &endThresholdStepper }, "Set how far above the noise floor AUTO END must fall before the tail is considered finished." },
        { { &endPadLabel, &endPadStepper }, "Keep this much real source audio after the automatically detected end, up to 1000 ms." },
        { { &fadeOutLabel, &fadeOutStepper }, "Set the fade-out time applied to the end of newly processed samples." },
        { { &curveLabel, &curveButton }, "Click to cycle the fade shape between LINEAR, SMOOTH, and EXPONENTIAL." },
        { { &reloadApplyButton }, "Reload source files and rebuild current imported samples with these processing settings." },
        { { &resetDefaultsButton }, "Restore the default Start Offset, Noise Floor, Fade Out, and Curve values." },
        { { namingEditor.get() }, "Drag tokens to build filenames. Reorder or remove tokens; double-click custom text to edit. Preview shows the result." },
        { { &okButton }, "Save the current settings and close this window without rebuilding existing samples." },
        { { &cancelButton }, "Restore the settings that were active before this window opened." },
    };
    for (const auto& [components, text] : helpTexts)
        for (auto* component : components)
            setHelp (*component, text);
    // These sentences are built separately because each names its own slot; index 0 gives SL1.
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto text = "Assign a mono or stereo input channel to SL" + juce::String (slot + 1) + ". Live mini meters show the incoming level.";
        setHelp (slotInputLabels[(size_t) slot], text);
        setHelp (slotInputBoxes[(size_t) slot], text);
    }

    // Live inputs reach the processor and the meters while the window is open.
    holder.getMuteInputValue().setValue (false);

    liveMonitorToggle.setClickingTogglesState (true);
    muteOutputToggle.setClickingTogglesState (true);
    // The opening states are set without notification and before the handlers are attached, so
    // showing them does not count as a user's choice.
    liveMonitorToggle.setToggleState (initialLiveMonitor, juce::dontSendNotification);
    muteOutputToggle.setToggleState (initialOutputMuted, juce::dontSendNotification);

    attachDeviceHandlers();
    // The slot index is captured by value, so each box keeps reporting its own slot after the loop
    // has ended.
    for (int slot = 0; slot < 10; ++slot)
        slotInputBoxes[(size_t) slot].onChange = [this, slot] { handleSlotInputChosen (slot); };

    attachProcessingHandlers();
    // The updatingControls check sits in the two button handlers and not in the methods they call.
    // Escape calls cancelAndClose directly and so does not pass through it.
    okButton.onClick = [this]
    {
        if (! updatingControls)
            confirmAndClose();
    };
    cancelButton.onClick = [this]
    {
        if (! updatingControls)
            cancelAndClose();
    };

    // addAndMakeVisible takes no ownership: the children remain members of the window, and the
    // naming editor stays with its unique_ptr.
    for (auto* component : std::initializer_list<juce::Component*> {
             &liveMonitorToggle, &muteOutputToggle, &outputDeviceLabel, &outputDeviceBox, &outputChannelsLabel,
             &outputChannelsBox, &inputDeviceLabel, &inputDeviceBox })
        addAndMakeVisible (component);
    for (int slot = 0; slot < 10; ++slot)
    {
        addAndMakeVisible (slotInputLabels[(size_t) slot]);
        addAndMakeVisible (slotInputBoxes[(size_t) slot]);
    }
    for (auto* component : std::initializer_list<juce::Component*> {
             &sampleRateLabel, &sampleRateBox, &bufferSizeLabel, &bufferSizeBox, &bpmLabel, &bpmStepper, &divisionLabel,
             &divisionButton, &startOffsetLabel, &startOffsetStepper, &tailSlotLabel, &tailSlotButton, &tailModeButton,
             &tailEndStepper, &noiseFloorLabel, &noiseFloorModeButton, &noiseFloorStepper, &endThresholdLabel,
             &endThresholdStepper, &endPadLabel, &endPadStepper, &fadeOutLabel, &fadeOutStepper, &curveLabel, &curveButton,
             namingEditor.get(), &okButton, &cancelButton, &reloadApplyButton, &resetDefaultsButton })
        addAndMakeVisible (component);

    // Registered once the controls exist and before the device is applied below, so a device
    // change caused by that call is reported to this window as well.
    deviceManager.addChangeListener (this);
    // Opened while no device runs (it went away, its server stopped answering, or none opened at
    // start-up), the window still tries the chosen one, so that a device that came back opens; that
    // it cannot is not said in a second alert (the loss or the start-up already said it): the device
    // boxes show it.
    applyMeteringInputChannels (true);
}

MinimalAudioSettingsComponent::~MinimalAudioSettingsComponent()
{
    // Comes first so that no device change is delivered while the window is being taken apart.
    deviceManager.removeChangeListener (this);
    // JUCE requires that no component still uses a LookAndFeel when it is destroyed, and
    // lookAndFeel goes away with this object's members.
    setLookAndFeel (nullptr);
}

//==============================================================================
void MinimalAudioSettingsComponent::confirmAndClose()
{
    // A second OK, or an OK after CANCEL, before the window is deleted changes nothing.
    if (closing)
        return;

    // No device in use, none chosen and none shown (the program started before its audio server
    // did, or while it did not answer): the boxes were filled when nothing answered, so they are
    // filled again, and a server started since is what they show and what OK opens.
    const auto namesNoDevice = [] (const juce::AudioDeviceManager::AudioDeviceSetup& s) {
        // Takes the setup as a parameter because it is asked twice: of the manager's current
        // setup, and later of the one that was just applied. A single device name, input or
        // output, is enough to make it false.
        return s.inputDeviceName.isEmpty() && s.outputDeviceName.isEmpty();
    };
    // All four conditions must hold. One device that is named or merely shown skips the refill, so
    // a choice already visible in the boxes is not replaced.
    if (! zorvi::standalone::isAudioDeviceOpen (deviceManager) && namesNoDevice (deviceManager.getAudioDeviceSetup())
        && outputDeviceShownUnapplied.text.isEmpty() && inputDeviceShownUnapplied.text.isEmpty())
        updateControls();

    // The devices as the boxes show them (one shown but not in use is opened now), with the inputs
    // the slots need.
    auto setup = deviceManager.getAudioDeviceSetup();
    // setup is a copy of the manager's setup. It is filled with the shown devices and then with
    // the slots' input channels, and goes to applyDeviceSetup in one piece together with the
    // device type.
    auto* shownType = takeShownDevices (setup);
    assignSelectedInputChannelsToSetup (setup);
    // A failure returns before any slot input is written, any state is saved or closing is set, so
    // the window stays usable and OK can be pressed again.
    if (const auto error = applyDeviceSetup (setup, shownType); error.isNotEmpty())
    {
        showDeviceError (error);
        return;
    }
    // Still none to open. A server that does not answer is said, and the window stays, for OK to be
    // pressed again once it answers; with no device at all the rest of the window's choices are kept
    // and the window closes (nothing in it can be chosen), saying why no device runs.
    juce::String noDevice;
    if (namesNoDevice (setup) && ! zorvi::standalone::isAudioDeviceOpen (deviceManager))
    {
        if (zorvi::standalone::isJackServerNotAnswering())
        {
            showDeviceError (zorvi::standalone::getJackServerNotAnsweringError());
            return;
        }
        // Only kept for now; the message is shown after the slots and the device state have been
        // stored.
        noDevice = zorvi::standalone::getNoAudioDeviceMessage();
    }

    for (int slot = 0; slot < 10; ++slot)
    {
        // Slots not edited in this window are left alone, so an input that was changed elsewhere
        // in the meantime is not overwritten with the value from opening.
        if (! slotInputEdited[(size_t) slot])
            continue;
        const auto& selection = slotInputSelections[(size_t) slot];
        // Compares with what the processor holds now, not with the opening state. If the selection
        // is channel 2 mono and the slot is on channel 2 stereo, the input is set; if the slot is
        // already on channel 2 mono, the call is skipped.
        const auto info = processor.getCaptureSlotInfo (slot);
        const bool currentStereo = info.inputChannel >= 0 && info.stereo;
        if (selection.inputChannel != info.inputChannel || selection.stereo != currentStereo)
            processor.setCaptureSlotInput (slot, selection.inputChannel, selection.stereo);
    }

    // Called after both the device and the slot inputs have been changed, so that it works from
    // the new state of both.
    refreshProcessorInputMap();
    holder.saveAudioDeviceState();
    if (noDevice.isNotEmpty())
        showDeviceError (noDevice);
    // Set before the callback, so a second OK or CANCEL that arrives during or after it returns at
    // once.
    closing = true;
    // Passes true for OK, where cancelAndClose passes false. It is the last statement, so no
    // member is touched after the owner has been told to close.
    if (onClose)
        onClose (true);
}

// Undoes by writing the opening snapshot back: processor values first, then the naming template,
// the sample rate preference and the device. Slot inputs are not among the values written, since
// confirmAndClose is where edited selections are passed to the processor. Unlike OK, it closes
// even when the device cannot be restored.
void MinimalAudioSettingsComponent::cancelAndClose()
{
    if (closing)
        return;

    processor.outputMuted = initialOutputMuted;
    processor.liveMonitorEnabled = initialLiveMonitor;
    // The snapshot is clamped on its way back, so a value that was out of range at opening is not
    // restored exactly: 320 BPM returns as 300. The same holds for the other limited values below.
    processor.previewBpm = juce::jlimit (40, 300, initialPreviewBpm);
    processor.previewDivision = initialPreviewDivision == 32 ? 32 : 16;
    processor.sampleStartOffsetMs = juce::jlimit (-50, 20, initialStartOffsetMs);
    for (int slot = 0; slot < 10; ++slot)
        writeSlotTail (slot, initialSlotTails[(size_t) slot]);
    // The threshold is written before the flag that switches manual mode, so whoever sees the mode
    // turned on finds the restored threshold already in place.
    processor.manualNoiseFloorDb = juce::jlimit (-96.0f, -10.0f, initialNoiseFloorDb);
    processor.manualNoiseFloorEnabled = initialManualNoiseFloor;
    // Requested after both noise floor values are back, so that the reset does not start from the
    // edited ones.
    processor.requestDetectorReset();
    processor.autoEndThresholdDb = juce::jlimit (0, 36, initialEndThresholdDb);
    processor.autoEndPadMs = juce::jlimit (0, 1000, initialEndPadMs);

    // Edits were saved as they were made, so closing without this call would keep them.
    zorvi::ui::saveExportNamingTemplate (initialNamingTemplate, initialNamingLayout);

    holder.getMuteInputValue().setValue (false);
    // The holder may have no settings object, in which case the preference is not written. It is
    // stored ahead of applyDeviceSetup, so the device is restored with the opening preference
    // already in place.
    if (auto* settings = holder.settings.get())
        settings->setValue ("followInterfaceSampleRate", initialFollowInterfaceSampleRate);

    // A device setup holds device names but not the type they belong to, so the type is looked up
    // again by the name saved at opening.
    auto* initialType = zorvi::standalone::findDeviceTypeNamed (deviceManager, initialDeviceTypeName);
    const auto error = applyDeviceSetup (initialAudioSetup, initialType);
    refreshProcessorInputMap();
    // An error is shown if a device was open at opening or one is open now. If none was open
    // before and none is now, CANCEL has lost nothing and stays silent.
    if (error.isNotEmpty() && (initialDeviceOpen || zorvi::standalone::isAudioDeviceOpen (deviceManager)))
        showDeviceError (error);

    // Saved after the restore, so that the stored state follows the restored device and not one
    // tried out in the window.
    holder.saveAudioDeviceState();
    closing = true;
    if (onClose)
        onClose (false);
}

// Writes one slot's tail values with their limits. The slot must be 0 to 9, as it indexes the
// arrays unchecked. The end position has to be written before the fade-out, which is limited
// against it.
void MinimalAudioSettingsComponent::writeSlotTail (int slot, const SlotTailSettings& tail)
{
    const auto s = (size_t) slot;
    processor.tailManual[s] = tail.tailManual;
    processor.tailEndMs[s] = juce::jlimit (20, 5000, tail.tailEndMs);
    // Reads back the stored end position and not the one passed in: an end of 10 ms is stored as
    // 20, and the fade is then limited against 20.
    processor.fadeOutMs[s] = zorvi::ui::limitFadeOutMs (tail.fadeOutMs, tail.tailManual, processor.tailEndMs[s].load());
    // Goes through fadeCurveFromInt and back to int, so the stored number is one that this
    // conversion yields.
    processor.fadeCurve[s] = (int) ZorviQuendalAudioProcessor::fadeCurveFromInt ((int) tail.fadeCurve);
}

// Only Escape without modifiers cancels and is reported as used. Other keys, and Escape with
// Shift, Ctrl, Alt or Command, return false so that JUCE can offer them to the parent components.
bool MinimalAudioSettingsComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()))
    {
        cancelAndClose();
        return true;
    }
    return false;
}

void MinimalAudioSettingsComponent::setButtonText (juce::Button& button, const juce::String& text)
{
    // Skips an unchanged text, so refreshing the controls repeatedly causes no needless repaints.
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}
