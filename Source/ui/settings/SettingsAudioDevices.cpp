// The settings window's device block: output and input devices, output channels, sample rate,
// buffer size and the refresh of every control from what the device manager really runs.

#include "ui/settings/MinimalAudioSettingsComponent.h"

#include "app/AudioDeviceLossGuard.h"
#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "ui/settings/SettingsAlerts.h"
#include "ui/settings/SettingsChoices.h"

#include <algorithm>

namespace itemId = zorvi::ui::settingsItemId;

bool MinimalAudioSettingsComponent::followsInterfaceSampleRate() const
{
    return zorvi::standalone::shouldFollowInterfaceSampleRate (holder.settings.get());
}

juce::AudioIODeviceType* MinimalAudioSettingsComponent::findCurrentDeviceType (bool full)
{
    // A scan opens a driver client: a device that was lost must be let go before (see the guard).
    zorvi::standalone::releaseLostAudioDevice (deviceManager);
    if (! full)
        return deviceManager.getCurrentDeviceTypeObject();

    const auto& types = deviceManager.getAvailableDeviceTypes();
    juce::AudioIODeviceType* found = types.getFirst();
    for (auto* type : types)
        if (type->getTypeName() == deviceManager.getCurrentAudioDeviceType())
            found = type;
    // Devices connected since the last scan appear in the lists.
    if (found != nullptr)
        found->scanForDevices();
    return found;
}

juce::String MinimalAudioSettingsComponent::applyDeviceSetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                                              juce::AudioIODeviceType* type)
{
    const bool wasOpen = zorvi::standalone::isAudioDeviceOpen (deviceManager);
    const auto previous = deviceManager.getAudioDeviceSetup();
    auto* previousType = findCurrentDeviceType (false);
    const auto isJack = [] (const juce::AudioIODeviceType* t) { return t != nullptr && zorvi::standalone::isProgramJackType (*t); };
    lastDeviceStepReachedJack = isJack (type) || isJack (previousType);

    auto error = zorvi::standalone::applyAudioDeviceSetup (deviceManager, type != nullptr ? type : previousType,
                                                           followsInterfaceSampleRate(), setup);
    // The device manager calls a setup that opens nothing a success; asked for a device, the
    // user would be left with no audio and no word about it.
    if (error.isEmpty() && (setup.inputDeviceName.isNotEmpty() || setup.outputDeviceName.isNotEmpty())
        && ! zorvi::standalone::isAudioDeviceOpen (deviceManager))
        error = zorvi::standalone::getNoAudioDeviceMessage();

    // A device that refuses to open is closed by the device manager: the one that ran before is
    // opened again, on its own type, so that a refused choice costs nothing but the message.
    if (error.isNotEmpty() && wasOpen && ! zorvi::standalone::isAudioDeviceOpen (deviceManager))
        zorvi::standalone::applyAudioDeviceSetup (deviceManager, previousType, false, previous);
    return error;
}

bool MinimalAudioSettingsComponent::lastDeviceStepMetJackNotAnswering() const
{
    return lastDeviceStepReachedJack && zorvi::standalone::isJackServerNotAnswering();
}

void MinimalAudioSettingsComponent::showDeviceError (const juce::String& deviceError)
{
    // A JACK server that stopped answering is one event, whatever the change met first (a rate it
    // could not read, a device it could not open): said in its own words, and said once, the loss
    // of the device that runs on it adding no second alert. A change that never reached the JACK
    // type (a sound card refusing) is said in its own words, whatever the server does meanwhile.
    auto error = deviceError;
    const bool serversOwnError = deviceError == zorvi::standalone::getJackServerNotAnsweringError();
    if (serversOwnError ? zorvi::standalone::isJackServerNotAnswering() : lastDeviceStepMetJackNotAnswering())
    {
        zorvi::standalone::claimJackServerNotAnsweringAlert();
        error = zorvi::standalone::makeServerNotAnsweringSettingsMessage();
    }

    const auto say = [] (MinimalAudioSettingsComponent& window, const juce::String& text)
    {
        auto& alerts = zorvi::ui::getSettingsAlerts();
        if (! alerts.showMessage)
            return;
        if (text == zorvi::standalone::getNoAudioDeviceMessage())
            alerts.showMessage (zorvi::standalone::getAudioInterfaceUnavailableTitle(),
                                zorvi::standalone::makeAudioInterfaceUnavailableMessage (text), &window);
        else
            alerts.showMessage ("Audio Settings", text, &window);
    };

    // The alert takes the window's UI scale, which the window has once the editor laid it out: an
    // error of the window's own construction is said after that.
    if (getWidth() > 0)
    {
        say (*this, error);
        return;
    }
    juce::Component::SafePointer<MinimalAudioSettingsComponent> window (this);
    juce::MessageManager::callAsync ([window, error, say] {
        if (window != nullptr)
            say (*window, error);
    });
}

void MinimalAudioSettingsComponent::refreshProcessorInputMap()
{
    processor.setStandaloneInputChannelMap (zorvi::standalone::getActiveStandaloneInputChannels (deviceManager));
}

//==============================================================================
void MinimalAudioSettingsComponent::attachDeviceHandlers()
{
    liveMonitorToggle.onClick = [this]
    {
        if (! updatingControls)
            processor.liveMonitorEnabled = liveMonitorToggle.getToggleState();
    };
    muteOutputToggle.onClick = [this]
    {
        if (! updatingControls)
            processor.outputMuted = muteOutputToggle.getToggleState();
    };
    outputDeviceBox.onChange = [this] { changeAudioDevice (false); };
    inputDeviceBox.onChange = [this] { changeAudioDevice (true); };
    outputChannelsBox.onChange = [this]
    {
        if (updatingControls)
            return;
        const int id = outputChannelsBox.getSelectedId();
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.outputChannels.clear();
        setup.useDefaultOutputChannels = id == itemId::defaultOutput;
        if (id >= itemId::stereoOutput)
            setup.outputChannels.setRange (id - itemId::stereoOutput, 2, true);
        else if (id >= itemId::monoOutput)
            setup.outputChannels.setBit (id - itemId::monoOutput);
        applySetup (setup);
    };
    sampleRateBox.onChange = [this]
    {
        if (updatingControls)
            return;
        const int id = sampleRateBox.getSelectedId();
        if (id < 1)
            return;
        // The apply reads the mode, so it is stored first; a refused rate puts the old mode back.
        const bool wasFollowing = followsInterfaceSampleRate();
        auto* settings = holder.settings.get();
        if (settings != nullptr)
            settings->setValue ("followInterfaceSampleRate", id == itemId::followInterface);
        auto setup = deviceManager.getAudioDeviceSetup();
        if (id != itemId::followInterface)
            setup.sampleRate = (double) id;
        if (! applySetup (setup))
        {
            if (settings != nullptr)
                settings->setValue ("followInterfaceSampleRate", wasFollowing);
        }
        else if (id != itemId::followInterface)
        {
            sayWhatTheDeviceKept (0, (double) id);
        }
        updateControls();
    };
    bufferSizeBox.onChange = [this]
    {
        if (updatingControls)
            return;
        const int id = bufferSizeBox.getSelectedId();
        if (id < 1)
            return;
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.bufferSize = id;
        if (applySetup (setup))
            sayWhatTheDeviceKept (id, 0.0);
    };
}

void MinimalAudioSettingsComponent::sayWhatTheDeviceKept (int requestedBufferSize, double requestedRate)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    auto& alerts = zorvi::ui::getSettingsAlerts();
    if (device == nullptr || ! alerts.showMessage)
        return;
    const auto kept = zorvi::ui::describeKeptDeviceChoice (requestedBufferSize, device->getCurrentBufferSizeSamples(),
                                                           requestedRate, device->getCurrentSampleRate());
    if (kept.isNotEmpty())
        alerts.showMessage ("Audio Settings", kept, this);
}

void MinimalAudioSettingsComponent::updateControls()
{
    const juce::ScopedValueSetter<bool> guard (updatingControls, true);

    auto* type = findCurrentDeviceType (true);
    // The boxes offer every type's devices: the other types are scanned here, once for both boxes
    // (a JACK scan opens a client of the server), so that a server started since shows up.
    for (auto* other : deviceManager.getAvailableDeviceTypes())
        if (other != type)
            other->scanForDevices();
    updateDeviceBox (outputDeviceBox, type, false);
    updateDeviceBox (inputDeviceBox, type, true);

    auto* device = deviceManager.getCurrentAudioDevice();

    outputChannelsBox.clear (juce::dontSendNotification);
    const auto outputNames = device != nullptr ? device->getOutputChannelNames() : juce::StringArray();
    if (outputNames.isEmpty())
    {
        outputChannelsBox.addItem ("Default Output", itemId::defaultOutput);
        outputChannelsBox.setSelectedId (itemId::defaultOutput, juce::dontSendNotification);
        outputChannelsBox.setEnabled (false);
    }
    else
    {
        for (const auto& item : zorvi::ui::makeOutputChannelItems (outputNames))
            outputChannelsBox.addItem (item.text, item.id);
        const int chosen = zorvi::ui::chooseOutputChannelsItemId (device->getActiveOutputChannels());
        outputChannelsBox.setSelectedId (chosen, juce::dontSendNotification);
        if (outputChannelsBox.getSelectedId() != chosen)
            outputChannelsBox.setSelectedId (itemId::monoOutput, juce::dontSendNotification);
        outputChannelsBox.setEnabled (true);
    }

    updateSlotInputBoxes();

    sampleRateBox.clear (juce::dontSendNotification);
    sampleRateBox.addItem ("FOLLOW INTERFACE", itemId::followInterface);
    const bool manualRate = holder.settings != nullptr && ! followsInterfaceSampleRate();
    if (device != nullptr)
    {
        for (const auto rate : device->getAvailableSampleRates())
        {
            const int id = juce::roundToInt (rate);
            if (id > itemId::followInterface && sampleRateBox.indexOfItemId (id) < 0)
                sampleRateBox.addItem (juce::String (id) + " Hz", id);
        }
        const double currentRate = device->getCurrentSampleRate();
        if (manualRate)
        {
            // Shows the rate that runs even when the device does not list it.
            const int current = juce::roundToInt (currentRate);
            sampleRateBox.setSelectedId (current, juce::dontSendNotification);
            sampleRateBox.setText (juce::String (current) + " Hz", juce::dontSendNotification);
        }
        else
        {
            sampleRateBox.setSelectedId (itemId::followInterface, juce::dontSendNotification);
            sampleRateBox.setText (zorvi::ui::makeFollowInterfaceRateText (currentRate), juce::dontSendNotification);
        }
    }
    else
    {
        sampleRateBox.setText (manualRate ? "Unavailable" : juce::String::fromUTF8 ("AUTO \xe2\x80\x94 unavailable"),
                               juce::dontSendNotification);
    }
    sampleRateBox.setEnabled (device != nullptr);

    bufferSizeBox.clear (juce::dontSendNotification);
    if (device != nullptr)
    {
        for (const int size : zorvi::ui::getSettingsBufferSizes())
            bufferSizeBox.addItem (juce::String (size) + " Samples", size);
        const int current = device->getCurrentBufferSizeSamples();
        if (bufferSizeBox.indexOfItemId (current) >= 0)
            bufferSizeBox.setSelectedId (current, juce::dontSendNotification);
    }
    bufferSizeBox.setEnabled (device != nullptr);

    liveMonitorToggle.setToggleState (processor.liveMonitorEnabled.load(), juce::dontSendNotification);
    muteOutputToggle.setToggleState (processor.outputMuted.load(), juce::dontSendNotification);

    bpmStepper.setValue (processor.previewBpm.load(), juce::dontSendNotification);
    setButtonText (divisionButton, processor.previewDivision.load() == 32 ? "1/32" : "1/16");
    startOffsetStepper.setValue (processor.sampleStartOffsetMs.load(), juce::dontSendNotification);
    noiseFloorStepper.setValue (juce::roundToInt (processor.manualNoiseFloorDb.load() * 10.0f), juce::dontSendNotification);
    endThresholdStepper.setValue (processor.autoEndThresholdDb.load(), juce::dontSendNotification);
    endPadStepper.setValue (processor.autoEndPadMs.load(), juce::dontSendNotification);
    updateSampleProcessingCycleFields();
    updateApplyState();
}

void MinimalAudioSettingsComponent::updateDeviceBox (juce::ComboBox& box, juce::AudioIODeviceType* type, bool isInput)
{
    auto& entries = isInput ? inputDeviceEntries : outputDeviceEntries;
    auto& shownUnapplied = isInput ? inputDeviceShownUnapplied : outputDeviceShownUnapplied;
    entries.clear();
    shownUnapplied = {};
    box.clear (juce::dontSendNotification);
    box.setTextWhenNothingSelected ({});
    const auto showSystemDefault = [&box] (const juce::String& text)
    {
        box.addItem (text, itemId::systemDefault);
        box.setSelectedId (itemId::systemDefault, juce::dontSendNotification);
        box.setEnabled (false);
    };
    if (type == nullptr)
    {
        showSystemDefault ("System Default");
        return;
    }

    // With several device types (ALSA and JACK) every type's devices are offered, each under its
    // type's name; a choice of another type switches the type. A type that opens one combined
    // device offers no separate input choice. The current type comes first, so that its devices
    // keep the identifiers 1, 2, ...
    std::vector<zorvi::ui::DeviceTypeListing> listings;
    listings.push_back ({ type->getTypeName(), type->getDeviceNames (isInput) });
    for (auto* other : deviceManager.getAvailableDeviceTypes())
        if (other != type && (! isInput || other->hasSeparateInputsAndOutputs()))
            listings.push_back ({ other->getTypeName(), other->getDeviceNames (isInput) });
    entries = zorvi::ui::makeDeviceBoxEntries (listings);

    // A device chosen on a type that lists no device any more (its server went away or does not
    // answer) is named with what became of it, where the box would otherwise say "System Default".
    const auto setup = deviceManager.getAudioDeviceSetup();
    const auto& chosen = isInput ? setup.inputDeviceName : setup.outputDeviceName;
    const auto& currentNames = listings[0].deviceNames;
    const auto noDeviceText = chosen.isNotEmpty() && currentNames.isEmpty()
                                  ? zorvi::ui::describeMissingDevice (chosen, zorvi::standalone::isServerNotAnswering (*type))
                                  : juce::String ("System Default");
    if (entries.empty())
    {
        showSystemDefault (noDeviceText);
        return;
    }

    box.setEnabled (! isInput || type->hasSeparateInputsAndOutputs());
    for (const auto& entry : entries)
    {
        if (entry.heading)
            box.addSectionHeading (entry.text);
        else
            box.addItem (entry.text, entry.id);
    }

    if (const auto* entry = zorvi::ui::findDeviceBoxEntry (entries, type->getTypeName(), chosen))
    {
        box.setSelectedId (entry->id, juce::dontSendNotification);
        return;
    }
    // A device that has gone, or none chosen, shows the first one of its type; a type that lists no
    // device at all, with none chosen (a start while the JACK server was not yet running), shows
    // the first device of another type. It is applied when the user picks it or presses OK. It is
    // shown, not selected: a box reports no choice of the item it already selects, so picking the
    // device shown would otherwise do nothing. A type whose chosen device is gone with all the
    // others (a JACK server that stopped) shows that no device of it is in use.
    if (! currentNames.isEmpty())
    {
        if (const auto* first = zorvi::ui::findDeviceBoxEntry (entries, type->getTypeName(), currentNames[0]))
            shownUnapplied = *first;
    }
    else if (chosen.isEmpty() && type->getDeviceNames (! isInput).isEmpty())
    {
        const auto device = std::find_if (entries.begin(), entries.end(), [] (const auto& entry) { return ! entry.heading; });
        if (device != entries.end())
            shownUnapplied = *device;
    }
    box.setTextWhenNothingSelected (shownUnapplied.text.isEmpty() ? noDeviceText : shownUnapplied.text);
}

juce::AudioIODeviceType* MinimalAudioSettingsComponent::takeShownDevices (juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // The output box leads: a device of another type switches the type, as a choice in it would.
    const auto& lead = outputDeviceShownUnapplied.text.isNotEmpty() ? outputDeviceShownUnapplied : inputDeviceShownUnapplied;
    if (lead.text.isEmpty())
        return nullptr;
    const bool leadIsInput = &lead == &inputDeviceShownUnapplied;
    auto* current = deviceManager.getCurrentDeviceTypeObject();
    if (current == nullptr || lead.typeName != current->getTypeName())
    {
        auto* other = zorvi::standalone::findDeviceTypeNamed (deviceManager, lead.typeName);
        if (other == nullptr)
            return nullptr;
        nameDeviceOfAnotherType (setup, *other, leadIsInput, lead.text);
        const auto& follower = leadIsInput ? outputDeviceShownUnapplied : inputDeviceShownUnapplied;
        if (follower.text.isNotEmpty() && follower.typeName == lead.typeName)
            (leadIsInput ? setup.outputDeviceName : setup.inputDeviceName) = follower.text;
        return other;
    }

    if (outputDeviceShownUnapplied.text.isNotEmpty())
    {
        setup.outputDeviceName = outputDeviceShownUnapplied.text;
        setup.useDefaultOutputChannels = true;
    }
    if (inputDeviceShownUnapplied.text.isNotEmpty())
        setup.inputDeviceName = inputDeviceShownUnapplied.text;
    // A type that opens one combined device takes its input from the output, as a choice does.
    if (! current->hasSeparateInputsAndOutputs())
        setup.inputDeviceName = setup.outputDeviceName;
    return nullptr;
}

void MinimalAudioSettingsComponent::nameDeviceOfAnotherType (juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                                             juce::AudioIODeviceType& type, bool isInput,
                                                             const juce::String& deviceName)
{
    // The names of the old type mean nothing to the new one.
    type.scanForDevices();
    const auto otherSide = [&type, &deviceName] (bool otherIsInput)
    {
        const auto names = type.getDeviceNames (otherIsInput);
        return names.contains (deviceName) ? deviceName : names[type.getDefaultDeviceIndex (otherIsInput)];
    };
    setup.inputDeviceName = isInput ? deviceName : otherSide (true);
    setup.outputDeviceName = isInput ? otherSide (false) : deviceName;
    setup.useDefaultOutputChannels = true;
}

void MinimalAudioSettingsComponent::changeAudioDevice (bool isInput)
{
    if (updatingControls)
        return;
    auto* type = findCurrentDeviceType (true);
    if (type == nullptr)
        return;

    auto& box = isInput ? inputDeviceBox : outputDeviceBox;
    const auto* entry = zorvi::ui::findDeviceBoxEntry (isInput ? inputDeviceEntries : outputDeviceEntries, box.getSelectedId());
    auto* chosenType = entry != nullptr ? zorvi::standalone::findDeviceTypeNamed (deviceManager, entry->typeName) : type;
    if (chosenType == nullptr)
        chosenType = type;
    const auto chosenName = entry != nullptr ? entry->text : box.getText();

    auto setup = deviceManager.getAudioDeviceSetup();
    if (chosenType != type)
    {
        nameDeviceOfAnotherType (setup, *chosenType, isInput, chosenName);
        assignSelectedInputChannelsToSetup (setup);
        applySetup (setup, chosenType);
        return;
    }

    if (isInput)
    {
        setup.inputDeviceName = chosenName;
        assignSelectedInputChannelsToSetup (setup);
        applySetup (setup);
        return;
    }

    setup.outputDeviceName = chosenName;
    setup.useDefaultOutputChannels = true;
    if (! type->hasSeparateInputsAndOutputs())
    {
        setup.inputDeviceName = setup.outputDeviceName;
        assignSelectedInputChannelsToSetup (setup);
    }
    applySetup (setup);
}

bool MinimalAudioSettingsComponent::applySetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                               juce::AudioIODeviceType* type)
{
    auto error = applyDeviceSetup (setup, type);
    if (error.isEmpty())
    {
        // Every input of the new device is opened, so that all can be metered and offered; OK
        // narrows them to what the slots use.
        auto opened = deviceManager.getAudioDeviceSetup();
        openAllInputs (opened);
        error = applyDeviceSetup (opened);
    }

    refreshProcessorInputMap();
    if (error.isNotEmpty())
        showDeviceError (error);
    updateControls();
    return error.isEmpty();
}

void MinimalAudioSettingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshProcessorInputMap();
    updateControls();
}
