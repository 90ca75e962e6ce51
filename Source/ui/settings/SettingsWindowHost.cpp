// The settings window over the main window: opening it, its three callbacks and its deletion.

#include "ui/editor/PluginEditor.h"

#include "app/StandaloneApp.h"

using Editor = ZorviQuendalAudioProcessorEditor;

void Editor::showStandaloneAudioSettings()
{
    if (audioSettingsWindow != nullptr)
    {
        audioSettingsWindow->toFront (true);
        return;
    }

    auto* holder = zorvi::standalone::getCurrentPluginHolder();
    if (holder == nullptr)
        return;

    hideAboutOverlayAtOnce();

    // Every callback holds a safe pointer: it does nothing once the editor is gone.
    juce::Component::SafePointer<Editor> editor (this);
    auto requestReprocess = [editor] (MinimalAudioSettingsComponent::ReprocessCompletion completion)
    {
        if (editor != nullptr)
            editor->beginApplySampleProcessing (std::move (completion));
    };
    auto refreshEditor = [editor]
    {
        if (editor == nullptr)
            return;
        auto& e = *editor;
        e.velocityStepper.setValue (e.processorRef.columns.load(), juce::dontSendNotification);
        e.roundRobinStepper.setValue (e.processorRef.rows.load(), juce::dontSendNotification);
        e.selectedSlot = juce::jlimit (0, numSlots - 1, e.selectedSlot);
        e.processorRef.waveformDisplaySlot = e.selectedSlot;
        if (e.slotNameEditSlot >= 0)
            e.beginSlotNameEdit (e.slotNameEditSlot);
        e.slotCrossfade = 1.0f;
        e.updateControlState();
        e.repaint();
    };
    auto closed = [editor] (bool confirmed)
    {
        if (editor == nullptr)
            return;
        // A device a preset or project asked for no longer replaces the one the user confirmed.
        if (confirmed)
            editor->deviceSync.clearPendingDeviceFlags();
        juce::MessageManager::callAsync ([editor]
        {
            if (editor != nullptr)
                editor->closeStandaloneAudioSettings();
        });
    };

    audioSettingsWindow = std::make_unique<MinimalAudioSettingsComponent> (*holder, processorRef, selectedSlot, std::move (requestReprocess),
                                                                           std::move (refreshEditor), std::move (closed));
    addAndMakeVisible (*audioSettingsWindow);
    audioSettingsWindow->setBounds (getLocalBounds());
    audioSettingsWindow->toFront (true);
    audioSettingsWindow->grabKeyboardFocus();
    repaint();
}

void Editor::closeStandaloneAudioSettings()
{
    audioSettingsWindow.reset();
    repaint();
}
