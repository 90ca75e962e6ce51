// The header and footer actions on the whole working state: RESET with its three choices, the two
// slot banks, the "?" help toggle and SETTINGS. Message thread only; the dialog's callbacks reach
// the editor through showChoiceDialog's safe wrapper and do nothing once it is gone.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

void Editor::showClearDialog()
{
    stopMatrixPlayback();
    updateControlState();
    repaint();
    if (clearDialog != nullptr)
    {
        clearDialog->toFront (true);
        return;
    }

    showChoiceDialog (clearDialog, "RESET",
                      "CLEAR MATRIX removes samples only and preserves dimensions, slot names, and settings.\n"
                      "RESET ALL restores the working state to defaults while preserving UI SCALE.",
                      "RESET ALL", "CLEAR MATRIX", [this] { resetAllToDefaults(); }, [this] { clearMatrixKeepingSettings(); },
                      "CANCEL", [] {});
}

void Editor::clearMatrixKeepingSettings()
{
    processorRef.resetSamplesToReadyState();
    clearSelectedMatrixCell();
    statusText = "MATRIX CLEARED";
    updateControlState();
    repaint();
}

void Editor::resetAllToDefaults()
{
    // The cards of the work that was there go with it.
    closeProjectDialogs();
    if (isStandalone())
        applyDefaultPreset();
    else
        processorRef.resetToDefaultPresetState();

    selectFirstSlotOfFirstBank();
    clearSelectedMatrixCell();

    // An open name editor stays on its slot and shows the restored name; a slot of the bank that
    // is no longer shown has no card to edit on.
    if (slotNameEditSlot >= 0)
    {
        const int slot = slotNameEditSlot;
        if (slot / 5 == slotBank)
        {
            beginSlotNameEdit (slot);
            if (auto* editor = slotNameEditor.get())
                editor->setText (processorRef.getCaptureSlotInfo (slot).name, false);
        }
        else
        {
            slotNameEditSlot = -1;
            slotNameEditor.close();
        }
    }

    // The record's defaults: the source rate, 24 bit, WAV, the active slots, no mix.
    lastExportSettings = Processor::ExportSettings();

    // The work belongs to no project now and counts as saved, as it is after all the resets.
    if (isStandalone())
        detachFromProjectAfterReset();

    statusText = "DEFAULTS RESTORED";
    resized();
    updateControlState();
    repaint();
}

void Editor::setVisibleSlotBank (int bank)
{
    const int wanted = bank >= 1 ? 1 : 0;
    const auto syncToggles = [this] {
        slotBank1Button.setToggleState (slotBank == 0, juce::dontSendNotification);
        slotBank2Button.setToggleState (slotBank == 1, juce::dontSendNotification);
    };
    if (wanted == slotBank)
        return syncToggles();

    if (selectedSlot / 5 == slotBank)
        bankSelectedSlot[(size_t) slotBank] = selectedSlot;
    slotNameEditSlot = -1;
    slotNameEditor.close();
    repaint();
    slotBank = wanted;
    syncToggles();
    // The slot last chosen in the bank, even when it has no input yet.
    selectCaptureSlot (bankSelectedSlot[(size_t) wanted], true);
    resized();
    repaint();
}

void Editor::toggleHelpMode()
{
    helpMode = helpButton.getToggleState();
    if (! helpMode)
    {
        hoverHelpText.clear();
        hoverHelpPendingText.clear();
        hoverHelpPendingSinceMs = 0.0;
    }
    repaint();
}

void Editor::handleSettingsButtonClick()
{
    if (audioSettingsWindow == nullptr)
    {
        hideAboutOverlayAtOnce();
        showStandaloneAudioSettings();
    }
    else
    {
        audioSettingsWindow->cancelAndClose();
    }
}
