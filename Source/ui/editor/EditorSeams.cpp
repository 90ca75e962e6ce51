// What later features fill in. Every entry here is marked SEAM with its feature and gives the empty
// answer, so the main window runs complete without them: the code that calls these is final, only
// the bodies here change when the feature lands.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

//==================================================================================================
// SEAM (instrument, projects): their panels' slots stay empty.

void Editor::showVirtualInstrumentSetup() {}                                    // SEAM (instrument setup)
void Editor::closeVirtualInstrumentSetup (bool) { virtualInstrumentSetup.reset(); }
void Editor::pauseBatchProcessing() {}                                          // SEAM (instrument batch)
void Editor::startCurrentBatchInstrument() {}                                   // SEAM (instrument batch)
void Editor::showBatchReview() {}                                               // SEAM (instrument batch)
void Editor::newProject() {}                                                    // SEAM (projects)
void Editor::openProject (const juce::File&) {}                                 // SEAM (projects)
void Editor::saveProject (bool, std::function<void()>) {}                       // SEAM (projects)
juce::String Editor::createCurrentPresetSnapshotXml() const { return {}; }      // SEAM (presets)
void Editor::refreshPresetButtonText() {}                                       // SEAM (presets): keeps "DEFAULT"
void Editor::restoreProjectEditorStateIfHeld() {}                               // SEAM (projects): no editor state is held
void Editor::takeUnsavedChangesBaseline() {}                                    // SEAM (projects): no fingerprint exists
juce::String Editor::projectFingerprint() const { return {}; }                  // SEAM (projects)
void Editor::showPresetMenu() {}                                                // SEAM (projects and presets)
void Editor::detachFromProjectAfterReset() {}                                   // SEAM (projects): no project is held

// SEAM (presets): until presets exist the DEFAULT preset is the processor's factory state.
void Editor::applyDefaultPreset()
{
    processorRef.resetToDefaultPresetState();
    applyCurrentSlotInputsToAudioDevice();
    velocityStepper.setValue (processorRef.columns.load(), juce::dontSendNotification);
    roundRobinStepper.setValue (processorRef.rows.load(), juce::dontSendNotification);
    retriggerStepper.setValue (processorRef.retriggerMs.load(), juce::dontSendNotification);
}
