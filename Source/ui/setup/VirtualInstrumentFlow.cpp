// The editor's side of the hosted instrument: opening and closing the setup overlay over the main
// window, starting a SINGLE or ALTERNATE run (asking before recorded samples are replaced) and
// showing it on the processing overlay (the batch's keys start the same way, BatchFlow.cpp). The overlay's progress and end are the timer's
// (runVirtualSamplingOverlayStep), its cancel cancelVirtualInstrumentSamplingOverlay.

#include "ui/editor/PluginEditor.h"

#include <algorithm>

using Editor = ZorviQuendalAudioProcessorEditor;

void Editor::showVirtualInstrumentSetup()
{
    if (! isStandalone())
        return;
    if (virtualInstrumentSetup != nullptr)
    {
        virtualInstrumentSetup->toFront (true);
        return;
    }
    const auto safeThis = juce::Component::SafePointer<Editor> (this);
    virtualInstrumentSetup = std::make_unique<VirtualInstrumentSetupComponent> (
        processorRef,
        [safeThis] (const zorvi::MidiSamplingSettings& settings) {
            if (safeThis != nullptr)
                safeThis->beginVirtualInstrumentSampling (settings, false);
        },
        [safeThis] (const VirtualInstrumentBatchRequest& request) {
            if (safeThis != nullptr)
                safeThis->beginVirtualInstrumentBatch (request, false);
        },
        [safeThis] {
            if (safeThis != nullptr)
                safeThis->closeVirtualInstrumentSetup (false);
        },
        [safeThis] (int columns, int rows) {
            if (safeThis == nullptr)
                return;
            safeThis->velocityStepper.setValue (columns, juce::dontSendNotification);
            safeThis->roundRobinStepper.setValue (rows, juce::dontSendNotification);
            safeThis->updateControlState();
            safeThis->repaint();
        });
    virtualInstrumentSetup->folderChooserLauncher = batchFolderChooserLauncher;
    // The panel's own load of an instrument leaves an unchanged project unchanged, and nothing
    // more: what else the user changed while it loaded (the panel left, the window in use) stays
    // unsaved work. The project without its instrument is taken when the load starts and compared
    // when it ends.
    auto withoutInstrumentAtStart = std::make_shared<juce::String>();
    virtualInstrumentSetup->isProjectUnchanged = [safeThis, withoutInstrumentAtStart] {
        if (safeThis == nullptr || safeThis->hasUnsavedProjectChanges())
            return false;
        *withoutInstrumentAtStart = safeThis->projectFingerprint (false);
        return true;
    };
    virtualInstrumentSetup->keepProjectUnchanged = [safeThis, withoutInstrumentAtStart] {
        if (safeThis != nullptr && safeThis->processorRef.savedProjectFingerprint.isNotEmpty()
            && safeThis->projectFingerprint (false) == *withoutInstrumentAtStart)
            safeThis->markProjectSaved();
    };
    virtualInstrumentSetup->setVisible (true);
    addChildComponent (*virtualInstrumentSetup);
    virtualInstrumentSetup->setBounds (getLocalBounds());
    virtualInstrumentSetup->toFront (true);
    virtualInstrumentSetup->grabKeyboardFocus();
    repaint();
}

void Editor::closeVirtualInstrumentSetup (bool)
{
    // OK, CANCEL and START close the panel from inside their own click.
    if (virtualInstrumentSetup != nullptr)
    {
        virtualInstrumentSetup->stopTimer();
        closeChildAfterCurrentEvent (std::move (virtualInstrumentSetup));
    }
    velocityStepper.setValue (processorRef.columns.load(), juce::dontSendNotification);
    roundRobinStepper.setValue (processorRef.rows.load(), juce::dontSendNotification);
    updateControlState();
    repaint();
}

void Editor::beginVirtualInstrumentSampling (const zorvi::MidiSamplingSettings& settings, bool confirmed)
{
    if (! confirmed && processorRef.hasRecordedSamples())
    {
        const auto safeThis = juce::Component::SafePointer<Editor> (this);
        askToReplaceMatrix (virtualInstrumentDialog, "Starting Virtual Instrument sampling will replace the entire matrix.", [safeThis, settings] {
            juce::MessageManager::callAsync ([safeThis, settings] {
                if (safeThis != nullptr)
                    safeThis->beginVirtualInstrumentSampling (settings, true);
            });
        }, true);
        return;
    }

    prepareForInstrumentRun();
    juce::String error;
    if (processorRef.startVirtualInstrumentSampling (settings, error))
    {
        closeVirtualInstrumentSetup (false);
        statusText = "VIRTUAL SAMPLING 0 / " + juce::String (settings.velocityLayers * settings.repetitions);
        showInstrumentRunOverlay (settings);
    }
    else if (virtualInstrumentSetup != nullptr)
    {
        virtualInstrumentSetup->showStatus (error.toUpperCase(), true);
    }
    else
    {
        // No setup panel to say it: the window's alert does.
        statusText = error.toUpperCase();
        showFailureAlert (projectAlert(), "VIRTUAL SAMPLING FAILED", error);
    }
    updateControlState();
    repaint();
}

void Editor::prepareForInstrumentRun()
{
    // Playback, preview, the cell selection and live detection stop first. The selection is
    // cleared before the run starts, not after: clearing it resets the processor's targeted
    // capture, which a real-time run has just armed to file each take in its trigger's cell.
    clearSelectedMatrixCell();
    stopMatrixPlayback();
    processorRef.listening = false;
    processorRef.pauseRequested = false;
    processorRef.detectorArmed = false;
    processorRef.retakeStart.exchange (-1);
    processorRef.retakeNext.exchange (-1);
    processorRef.retakeEnd.exchange (-1);
    processorRef.retakeCell.exchange (-1);
    processorRef.resetDetectorState();
}

void Editor::showInstrumentRunOverlay (const zorvi::MidiSamplingSettings& settings)
{
    velocityStepper.setValue (settings.velocityLayers, juce::dontSendNotification);
    roundRobinStepper.setValue (settings.repetitions, juce::dontSendNotification);
    selectFirstSlotOfFirstBank();
    virtualSamplingOverlayActive = true;
    processingDisplayedProgress = 0.0f;
    showProcessingOverlay();
    resized();
}

void Editor::closeChildAfterCurrentEvent (std::unique_ptr<juce::Component> child)
{
    if (child == nullptr)
        return;
    child->setVisible (false);
    removeChildComponent (child.get());
    // The editor keeps it: a message that outlived the editor would otherwise delete the panel
    // after the processor it points to.
    const juce::Component* closing = child.get();
    closingChildren.push_back (std::move (child));
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<Editor> (this), closing] {
        if (safeThis == nullptr)
            return;
        auto& children = safeThis->closingChildren;
        children.erase (std::remove_if (children.begin(), children.end(), [closing] (const auto& c) { return c.get() == closing; }),
                        children.end());
    });
}

void Editor::hideInstrumentRunOverlay()
{
    virtualSamplingOverlayActive = false;
    processingOverlay.setVisible (false);
    processingDisplayedProgress = 0.0f;
}
