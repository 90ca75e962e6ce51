// What later features fill in. Every entry here is marked SEAM with its feature and gives the empty
// answer, so the main window runs complete without them: the code that calls these is final, only
// the bodies here change when the feature lands.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

//==================================================================================================
// SEAM (INFO panel, Dynamics, punch, Auto Trim): the panel draws nothing and caches no rectangles,
// so every INFO, Dynamics and tuner branch of the mouse dispatch misses.

void Editor::drawInformationPanel (juce::Graphics&) { infoRegions = {}; }
bool Editor::handleInformationPanelClick (juce::Point<float>, int) { return false; }
bool Editor::loadSelectedCellProcessingSettings (bool) { return false; }
void Editor::refreshInfoWaveformSnapshot (bool) { infoWaveformSnapshotValid = false; }
void Editor::resetInfoWaveformZoom() { infoWaveformZoomMode = 0; }
void Editor::reconcileInfoCellEdits() {}
void Editor::commitInfoValueEdit() { closeInfoValueEditorWithoutCommit(); }
void Editor::closeInfoValueEditorWithoutCommit()
{
    infoValueEditField = 0;
    infoValueEditSlot = -1;
    infoValueEditor.setVisible (false);
}
void Editor::updateManualControlHover (juce::Point<float>) {}
void Editor::clearManualControlHover() {}
void Editor::refreshDynamicsSnapshot() { dynamicsSnapshot.valid = false; }
void Editor::beginAutoTrim (bool) { ++autoTrimRequests; }   // SEAM (Auto Trim): the request is counted
void Editor::dragDynamics (juce::Point<float>) {}
bool Editor::zoomInfoWaveformAt (juce::Point<float>, double) { return false; }

//==================================================================================================
// SEAM (projects, presets): their panels' slots stay empty.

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
