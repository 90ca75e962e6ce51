// What later features fill in. Every entry here is marked SEAM with its feature and gives the empty
// answer, so the main window runs complete without them: the code that calls these is final, only
// the bodies here change when the feature lands.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

//==================================================================================================
// SEAM (main window II): matrix markers, record-range confirmation, RESET dialog, slot banks,
// context help, About and the source carousel.

void Editor::drawMatrixOverlays (juce::Graphics&, juce::Rectangle<int>) {}   // SEAM (main window II): the overlay pass

void Editor::showPunchRecordConfirmation() {}                                   // SEAM (main window II): RECORD RANGE dialog

void Editor::showClearDialog() {}                                               // SEAM (main window II): RESET dialog

void Editor::setVisibleSlotBank (int)                                           // SEAM (main window II): bank switch
{
    slotBank1Button.setToggleState (slotBank == 0, juce::dontSendNotification);
    slotBank2Button.setToggleState (slotBank == 1, juce::dontSendNotification);
}

void Editor::toggleHelpMode()                                                   // SEAM (main window II): help on and off
{
    helpButton.setToggleState (helpMode, juce::dontSendNotification);
}

void Editor::updateHelpTooltip (juce::Point<float>) {}                          // SEAM (main window II): no help texts yet

void Editor::openAboutOverlay() {}                                              // SEAM (main window II): the logo press

void Editor::updateAboutFade() {}                                               // SEAM (main window II): About stays hidden

void Editor::stepInputSource (int) {}                                           // SEAM (source carousel): the step action

void Editor::runSourceCentreAction() {}                                         // SEAM (source carousel): the centre action

Editor::AboutOverlayComponent::AboutOverlayComponent (ZorviQuendalAudioProcessorEditor& ownerEditor)   // SEAM (About)
    : owner (ownerEditor)
{
    setInterceptsMouseClicks (true, true);
}

void Editor::SourceSelectorComponent::mouseMove (const juce::MouseEvent&) {}    // SEAM (source carousel): hover zones
void Editor::SourceSelectorComponent::mouseExit (const juce::MouseEvent&) {}
void Editor::SourceSelectorComponent::mouseDown (const juce::MouseEvent&) {}
void Editor::SourceSelectorComponent::mouseUp (const juce::MouseEvent&) {}
void Editor::SourceSelectorComponent::enablementChanged() {}
void Editor::SourceSelectorComponent::paint (juce::Graphics&) {}                // SEAM (source carousel): its drawing
int Editor::SourceSelectorComponent::zoneAt (juce::Point<float>) const { return 0; }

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
// SEAM (import, instrument, projects): their panels' slots stay empty.

void Editor::beginImportAudioStems (const juce::Array<juce::File>&, bool) {}   // SEAM (stem import)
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
