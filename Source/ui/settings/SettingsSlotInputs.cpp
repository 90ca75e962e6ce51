// The settings window's slot inputs: the ten boxes with metered rows, the staged choices, and the
// device opened with all its inputs while the window is open.

#include "ui/settings/MinimalAudioSettingsComponent.h"

#include "app/JackAudioDevice.h"

#include "ui/settings/InputChannelPopupItem.h"
#include "ui/settings/SettingsAlerts.h"
#include "ui/settings/SettingsChoices.h"
#include "ui/toolkit/ToolkitColours.h"

namespace itemId = zorvi::ui::settingsItemId;

// Fills the ten slot boxes from the staged choices and the current device, and takes picks back
// into those choices. A pick is decoded into slotInputSelections, then the device is set up again
// with its inputs open so that the rows can be metered, and the controls are refreshed. The staged
// choices do not narrow that metering setup; assignSelectedInputChannelsToSetup() is where they
// become the input mask.
void MinimalAudioSettingsComponent::updateSlotInputBoxes()
{
    // resized() compares its scale with this stored one, so storing it here keeps the boxes from
    // being rebuilt until the scale changes again.
    uiScale = zorvi::ui::getSettingsWindowScale (getWidth());
    const auto setup = deviceManager.getAudioDeviceSetup();
    for (auto& box : slotInputBoxes)
        box.clear (juce::dontSendNotification);

    auto* device = deviceManager.getCurrentAudioDevice();
    const auto inputNames = device != nullptr ? device->getInputChannelNames() : juce::StringArray();
    // Rows need an open device, a named input device and at least one input channel in the holder.
    // If one is missing, the boxes are disabled but still show their staged choice.
    const bool offerRows = device != nullptr && setup.inputDeviceName.isNotEmpty() && holder.getNumInputChannels() > 0;
    const auto rows = offerRows ? zorvi::ui::makeSlotInputItems (inputNames) : std::vector<zorvi::ui::SettingsBoxItem>();

    for (int slot = 0; slot < 10; ++slot)
    {
        auto& box = slotInputBoxes[(size_t) slot];
        const auto& selection = slotInputSelections[(size_t) slot];
        const int chosen = zorvi::ui::getSlotInputItemId (selection.inputChannel, selection.stereo);

        if (! offerRows)
        {
            box.addItem ("None", itemId::noInput);
            if (selection.inputChannel >= 0)
            {
                box.addItem (zorvi::ui::makeUnavailableSlotInputText (selection.inputChannel, selection.stereo), chosen);
                // A disabled row cannot be picked by the user, yet setSelectedId() can still show
                // it.
                box.setItemEnabled (chosen, false);
            }
            box.setSelectedId (chosen, juce::dontSendNotification);
            box.setEnabled (false);
            continue;
        }

        box.setEnabled (true);
        auto* menu = box.getRootMenu();
        const auto colour = zorvi::ui::getCaptureSlotPaletteColour (slot);
        for (const auto& row : rows)
        {
            juce::PopupMenu::Item item (row.text);
            item.itemID = row.id;
            item.isEnabled = row.enabled;
            // The menu item holds its custom component by reference count, so this plain new has
            // no matching delete. Rows go into the root menu because the box's own addItem() takes
            // only a text and an id.
            item.customComponent = new InputChannelPopupItem (row.text, processor, row.channel, row.secondChannel, uiScale, colour);
            menu->addItem (std::move (item));
        }

        // A choice the device does not offer stays as it is and shows as unavailable.
        box.setSelectedId (chosen, juce::dontSendNotification);
        // An id that no row carries does not become the selected one, so reading it back tells
        // whether the device offers the choice.
        if (box.getSelectedId() != chosen)
        {
            box.addItem (zorvi::ui::makeUnavailableSlotInputText (selection.inputChannel, selection.stereo), chosen);
            box.setItemEnabled (chosen, false);
            box.setSelectedId (chosen, juce::dontSendNotification);
        }
    }
}

void MinimalAudioSettingsComponent::handleSlotInputChosen (int slot)
{
    // Set while code refills the controls, so that only a pick by the user is staged.
    if (updatingControls)
        return;
    const int id = slotInputBoxes[(size_t) slot].getSelectedId();
    // A combo box reports 0 when nothing is selected, which must not overwrite the staged choice.
    if (id == 0)
        return;

    slotInputEdited[(size_t) slot] = true;
    auto& selection = slotInputSelections[(size_t) slot];
    // The stereo range is tested before the mono one, and the offset within the range is the
    // channel: stereoInput + 2 gives channel 2 with stereo on.
    if (id >= itemId::stereoInput)
        selection = { id - itemId::stereoInput, true };
    else if (id >= itemId::monoInput)
        selection = { id - itemId::monoInput, false };
    else
        selection = {};
    applyMeteringInputChannels();
}

void MinimalAudioSettingsComponent::applyMeteringInputChannels (bool opening)
{
    auto setup = deviceManager.getAudioDeviceSetup();
    openAllInputs (setup);
    const auto error = applyDeviceSetup (setup);
    // Refreshed whether or not the setup succeeded, and before an error is shown.
    refreshProcessorInputMap();
    // After a pick, every error is shown. While opening, one is shown only if the device was open
    // at the start and the last step did not find JACK silent.
    if (error.isNotEmpty() && ! (opening && (! initialDeviceOpen || lastDeviceStepMetJackNotAnswering())))
        showDeviceError (error);
    updateControls();
}

void MinimalAudioSettingsComponent::openAllInputs (juce::AudioDeviceManager::AudioDeviceSetup& setup) const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || setup.inputDeviceName.isEmpty())
        return;
    const int count = device->getInputChannelNames().size();
    if (count <= 0)
        return;
    // Only inputs the processor can record from are opened; rows of higher inputs stay unmetered.
    setup.inputChannels.clear();
    // A device with 4 inputs gets bits 0 to 3, provided selectableInputChannels is at least 4.
    setup.inputChannels.setRange (0, juce::jmin (count, zorvi::ui::selectableInputChannels), true);
    // With the default flag left on, the device manager would replace this mask with its own
    // default channels.
    setup.useDefaultInputChannels = false;
}

void MinimalAudioSettingsComponent::assignSelectedInputChannelsToSetup (juce::AudioDeviceManager::AudioDeviceSetup& setup) const
{
    // The running device's inputs bound the mask, unless the setup names another input device (OK
    // opening a device shown but not running): that one is bounded by its own inputs as it opens.
    auto* device = deviceManager.getCurrentAudioDevice();
    const bool forRunningInput = device != nullptr
                                 && (setup.inputDeviceName.isEmpty() || setup.inputDeviceName == deviceManager.getAudioDeviceSetup().inputDeviceName);
    const int count = forRunningInput ? device->getInputChannelNames().size() : zorvi::ui::selectableInputChannels;
    setup.inputChannels = zorvi::standalone::makeStandaloneInputMask ({ slotInputSelections.begin(), slotInputSelections.end() }, count);
    setup.useDefaultInputChannels = false;
}
