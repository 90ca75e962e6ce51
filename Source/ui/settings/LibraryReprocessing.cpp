// The editor's side of library re-processing: the job the settings window's RELOAD AND APPLY asks
// for, and what the main window shows when it ends.

#include "ui/editor/PluginEditor.h"
#include "ui/settings/MinimalAudioSettingsComponent.h"
#include "import/StemAnalysis.h"

using Editor = ZorviQuendalAudioProcessorEditor;

void Editor::beginApplySampleProcessing (MinimalAudioSettingsComponent::ReprocessCompletion onFinished)
{
    // The job touches only the processor, which outlives the editor (whose destructor waits for it).
    // What the rebuild has to tell comes back beside its summary, as the job found it.
    auto& processor = processorRef;
    auto notes = std::make_shared<zorvi::stemImport::RebuildNotes>();
    auto job = [&processor, notes] (const ProcessingProgress& progress, juce::String& message)
    {
        return processor.reapplyCurrentProcessingSettings (message, progress, notes.get());
    };

    // The rebuild is the project's that is open now: one that ends after another project came in
    // tells nothing over it.
    auto done = [this, onFinished = std::move (onFinished), notes, owner = projectAlert()] (bool ok, const juce::String& message)
    {
        if (ok)
            statusText = "PROCESSING APPLIED";
        else
            statusText = message.isNotEmpty() ? message.toUpperCase() : juce::String ("PROCESSING FAILED");

        if (ok)
        {
            // A rebuilt library starts without a selection; a stem rebuild may change the matrix size.
            clearSelectedMatrixCell();
            velocityStepper.setValue (processorRef.columns.load(), juce::dontSendNotification);
            roundRobinStepper.setValue (processorRef.rows.load(), juce::dontSendNotification);
            refreshInfoWaveformSnapshot (true);
            resetInfoWaveformZoom();
            if (slotNameEditSlot >= 0)
                beginSlotNameEdit (slotNameEditSlot);
            cellFlash.fill (1.0f);
        }
        updateControlState();
        repaint();
        // The settings window that asked says a failure, or what a rebuild from the stems has to
        // tell, in its own alert; when it is gone (or nothing asked), the main window's alert does,
        // so that each is said exactly once.
        const bool askerShowsIt = onFinished != nullptr && audioSettingsWindow != nullptr && ! audioSettingsWindow->isClosing();
        if (onFinished)
            onFinished (ok, message, *notes);
        if (! askerShowsIt)
        {
            if (! ok && message.isNotEmpty())
                showFailureAlert (owner, "PROCESSING FAILED", message);
            // A rebuild from the stems may have more to tell than its status line shows.
            if (const auto notice = zorvi::stemImport::rebuildNoticeText (*notes); ok && notice.isNotEmpty())
                showInformationAlert (owner, "SAMPLE SETTINGS", notice);
        }
    };

    startProcessingOperation ("APPLYING SETTINGS", std::move (job), std::move (done), false, nullptr);
}
