// The editor's part of a project: the EDITOR element (selection, INFO panel, playback order, the
// preset's name, the last export choices, the recording cursor, the audio setup, the cell drafts
// and the batch run) and its restore; the fingerprint of the work and the project button's label.
// Message thread only.

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"
#include "instrument/MidiSamplingPlan.h"
#include "project/CheckedXml.h"
#include "project/Fields.h"
#include "project/ProjectFieldSets.h"
#include "project/ProjectFingerprint.h"
#include "project/ReadLimits.h"
#include "project/XmlLists.h"
#include "ui/project/ProjectBatchState.h"
#include "ui/project/ProjectInfoDrafts.h"
#include "ui/project/ProjectRules.h"
#include "ui/toolkit/HeaderStyling.h"

#include <stdexcept>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// Attributes 1 to 18 of EDITOR, in their order, bound one way or the other. Reading keeps the
// editor's value for an attribute the binder refuses (a hand-edited "inf" or a number beyond its
// type), so one bad value does not cost the rest of the restore.
struct EditorStateFields
{
    int selectedColumn = -1, selectedRow = -1, selectedSlot = 0, slotBank = 0;
    bool fromHere = false, expanded = false, dynamicsTab = false, overlay = false;
    int view = 0;
    double viewStart = 0.0, viewEnd = 0.0;
    int playbackMode = 0;
    juce::String preset;
    double exportRate = 0.0;
    int exportBits = 24, exportFormat = 0;
    bool exportSlots = true, exportMix = false;

    // The editor's current values.
    static EditorStateFields of (const ZorviQuendalAudioProcessorEditor& e)
    {
        EditorStateFields f;
        f.selectedColumn = e.selectedColumn;
        f.selectedRow = e.selectedRow;
        f.selectedSlot = e.selectedSlot;
        f.slotBank = e.slotBank;
        f.fromHere = e.retakeFromHere;
        f.expanded = e.expanded;
        f.dynamicsTab = e.dynamicsTab;
        f.overlay = e.infoOverlayEnabled;
        f.view = e.infoWaveformZoomMode;
        f.viewStart = e.infoViewStartSeconds;
        f.viewEnd = e.infoViewEndSeconds;
        f.playbackMode = e.playbackMode;
        f.preset = e.currentPresetName;
        f.exportRate = e.lastExportSettings.sampleRate;
        f.exportBits = e.lastExportSettings.bitDepth;
        f.exportFormat = e.lastExportSettings.format;
        f.exportSlots = e.lastExportSettings.activeSlots;
        f.exportMix = e.lastExportSettings.mix;
        return f;
    }

    void bind (juce::XmlElement& element, bool reading)
    {
        zorvi::project::Fields fields (element, reading);
        const auto field = [&fields] (const char* name, auto& value) { zorvi::project::fieldOrKeep (fields, name, value); };
        field ("selectedColumn", selectedColumn);
        field ("selectedRow", selectedRow);
        field ("selectedSlot", selectedSlot);
        field ("slotBank", slotBank);
        field ("fromHere", fromHere);
        field ("expanded", expanded);
        field ("dynamicsTab", dynamicsTab);
        field ("overlay", overlay);
        field ("view", view);
        field ("viewStart", viewStart);
        field ("viewEnd", viewEnd);
        field ("playbackMode", playbackMode);
        field ("preset", preset);
        field ("exportRate", exportRate);
        field ("exportBits", exportBits);
        field ("exportFormat", exportFormat);
        field ("exportSlots", exportSlots);
        field ("exportMix", exportMix);
    }
};
} // namespace

//==================================================================================================
std::unique_ptr<juce::XmlElement> Editor::createProjectEditorState()
{
    return createProjectEditorState (createCurrentAudioSetupXml(), false);
}

std::unique_ptr<juce::XmlElement> Editor::createProjectEditorState (std::unique_ptr<juce::XmlElement> audioSetup, bool draftsWithEditsOnly)
{
    // The selected cell's draft takes the panel's current edits first (the audio setup does not
    // depend on them).
    reconcileInfoCellEdits();
    storeInfoEditStateInDraft();

    auto element = std::make_unique<juce::XmlElement> ("EDITOR");
    auto fields = EditorStateFields::of (*this);
    fields.bind (*element, false);

    // A pause inside a live review is the review's, not a recording cursor to come back to.
    element->setAttribute ("punchPaused", recordingPaused && ! processorRef.review.load() ? 1 : 0);
    element->setAttribute ("punchColumn", recordStartColumn);
    element->setAttribute ("punchRow", recordStartRow);

    if (audioSetup != nullptr)
        element->addChildElement (audioSetup.release());
    appendInfoCellDrafts (*element, draftsWithEditsOnly);
    appendBatchState (*element);

    zorvi::MidiSamplingSettings settings;
    {
        const std::lock_guard<std::mutex> lock (processorRef.samplingPlanMutex);
        settings = processorRef.samplingSettings;
    }
    zorvi::project::projectMidiFields (*element, settings, false, zorvi::project::editorMidiFieldPrefix);
    return element;
}

std::unique_ptr<juce::XmlElement> Editor::restoreProjectEditorState()
{
    const auto text = processorRef.projectEditorStateXml.get();
    if (text.isEmpty())
    {
        // A new project's view, not the previous project's: no selection; the preset's name and
        // the last export choices are the user's, not the project's, and stay.
        juce::XmlElement fresh ("EDITOR");
        auto fields = EditorStateFields::of (*this);
        fields.selectedColumn = fields.selectedRow = -1;
        fields.selectedSlot = fields.slotBank = 0;
        fields.fromHere = fields.expanded = fields.dynamicsTab = fields.overlay = false;
        fields.view = fields.playbackMode = 0;
        fields.viewStart = fields.viewEnd = 0.0;
        fields.bind (fresh, false);
        restoreProjectEditorState (fresh);
        return nullptr;
    }

    auto root = zorvi::project::parseCheckedXml (text);
    if (root != nullptr)
        restoreProjectEditorState (*root);
    return root;
}

void Editor::restoreProjectEditorState (juce::XmlElement& editorState)
{
    auto* root = &editorState;
    syncEditorControlsFromProcessor();

    auto fields = EditorStateFields::of (*this);
    fields.bind (*root, true);

    selectedColumn = juce::jlimit (-1, processorRef.columns.load() - 1, fields.selectedColumn);
    selectedRow = juce::jlimit (-1, processorRef.rows.load() - 1, fields.selectedRow);
    selectedSlot = juce::jlimit (0, numSlots - 1, fields.selectedSlot);
    slotBank = fields.slotBank > 0 ? 1 : 0;
    retakeFromHere = fields.fromHere;
    expanded = fields.expanded;
    dynamicsTab = fields.dynamicsTab;
    infoOverlayEnabled = fields.overlay;
    infoWaveformZoomMode = fields.view;
    infoViewStartSeconds = fields.viewStart;
    infoViewEndSeconds = fields.viewEnd;
    // Only the three orders exist: a stored -2 would have the playback-mode control read outside
    // its names.
    playbackMode = zorvi::ui::limitPlaybackMode (fields.playbackMode);
    currentPresetName = zorvi::project::limitNameLength (fields.preset);
    lastExportSettings.sampleRate = fields.exportRate;
    lastExportSettings.bitDepth = fields.exportBits;
    lastExportSettings.format = fields.exportFormat;
    lastExportSettings.activeSlots = fields.exportSlots;
    lastExportSettings.mix = fields.exportMix;
    bankSelectedSlot[(size_t) (selectedSlot / 5)] = selectedSlot;
    previousSelectedSlot = selectedSlot;

    restoreInfoCellDrafts (*root);

    // The recording cursor; an active punch target decides it.
    recordingPaused = root->getIntAttribute ("punchPaused", 0) != 0;
    pauseRequested = false;
    recordStartSet = false;
    recordStartColumn = root->getIntAttribute ("punchColumn", -1);
    recordStartRow = root->getIntAttribute ("punchRow", -1);
    pausedDuringPunch = recordingPaused;
    const auto punch = processorRef.getPunchStats();
    if (punch.column >= 0 && (punch.corridorValid || punch.corridorMissing))
    {
        recordStartColumn = punch.column;
        recordStartRow = punch.row;
        recordingPaused = punch.active;
        recordStartSet = ! punch.active;
        pausedDuringPunch = true;
    }

    restoreBatchState (zorvi::project::findChildIgnoringCase (*root, "BATCH"));

    processorRef.waveformDisplaySlot = selectedSlot;
    slotBank1Button.setToggleState (slotBank == 0, juce::dontSendNotification);
    slotBank2Button.setToggleState (slotBank == 1, juce::dontSendNotification);

    loadSelectedCellProcessingSettings (false);
    refreshInfoWaveformSnapshot (true);
    // A first snapshot opens at FIT; the restored cell's view is the one that was saved.
    if (infoWaveformSnapshot.valid)
    {
        infoWaveformZoomMode = fields.view;
        infoViewStartSeconds = fields.viewStart;
        infoViewEndSeconds = fields.viewEnd;
    }
    updateControlState();
    resized();
    repaint();
}

void Editor::syncEditorControlsFromProcessor()
{
    velocityStepper.setValue (processorRef.columns.load(), juce::dontSendNotification);
    roundRobinStepper.setValue (processorRef.rows.load(), juce::dontSendNotification);
    retriggerStepper.setValue (processorRef.retriggerMs.load(), juce::dontSendNotification);
    listenButton.setToggleState (processorRef.listening.load(), juce::dontSendNotification);
    applyUiScaleFit();
    updateSelectedSlotNameEditorText();
}

void Editor::takeUnsavedChangesBaseline()
{
    // A later editor of the same processor keeps the first one's baseline: unsaved work stays
    // marked across closing and opening the window.
    if (processorRef.savedProjectFingerprint.isEmpty())
        processorRef.savedProjectFingerprint = projectFingerprint();
}

//==================================================================================================
juce::String Editor::projectFingerprint (bool withInstrument)
{
    // The processor's state may be made before the editor's element: bringing the selected cell's
    // draft up to date changes nothing of the processor's.
    const auto state = processorRef.createStateXml();
    return projectFingerprint (*state, createCurrentAudioSetupXml(), withInstrument);
}

juce::String Editor::projectFingerprint (juce::XmlElement& processorState, std::unique_ptr<juce::XmlElement> audioSetup, bool withInstrument)
{
    // The drafts the fingerprint would drop (those without an edit) are not written at all: a
    // window that has shown every cell holds a draft for each.
    auto element = createProjectEditorState (std::move (audioSetup), true);
    return zorvi::project::projectFingerprintInPlace (*element, processorState, processorRef,
                                                      [this] (int cell) { return infoCellDraftHasPendingEdit (cell); }, withInstrument);
}

void Editor::refreshPresetButtonText()
{
    showProjectButtonLabel (! projectSaving && hasUnsavedProjectChanges());
}

void Editor::markProjectSaved()
{
    processorRef.savedProjectFingerprint = projectFingerprint();
    showProjectButtonLabel (false);
}

void Editor::showProjectButtonLabel (bool unsaved)
{
    const auto label = zorvi::project::makeProjectButtonLabel (processorRef.currentProjectFile.get(), projectSaving, unsaved);
    if (presetButton.getButtonText() != label)
    {
        presetButton.setButtonText (label);
        presetButton.repaint();
    }
    presetButton.setTooltip (zorvi::project::projectButtonTooltip);
    // Hover help asks a control's own help before its tooltip: the longer sentence stays.
    presetButton.getProperties().set (zorvi::ui::headerProperty::helpText,
                                      "Create, open or save a project with audio; manage reusable settings presets.");
}

//==================================================================================================
// The INFO panel's cell drafts: every cell the panel has loaded keeps its settings copy and its
// unapplied edits, saved with the project and shown again after an open.

void Editor::appendInfoCellDrafts (juce::XmlElement& editorState, bool withEditsOnly)
{
    zorvi::project::ChildAppender children (editorState);
    for (int cell = 0; cell < cellCount; ++cell)
    {
        if (! infoCellDrafts[(size_t) cell].valid || (withEditsOnly && ! infoCellDraftHasPendingEdit (cell)))
            continue;
        auto draft = infoCellDrafts[(size_t) cell];
        auto* child = children.createNew ("DRAFT");
        child->setAttribute ("cell", cell);
        zorvi::ui::infoCellDraftFields (*child, draft.valid, draft.settings, draft.edits, false);
    }
}

void Editor::restoreInfoCellDrafts (const juce::XmlElement& editorState)
{
    infoCellDrafts.fill ({});
    infoEditState = {};

    // The editor writes one DRAFT per cell: more than there are cells come from no save of it, and
    // the ones after the first cellCount are not read.
    int drafts = 0;
    for (auto* child : editorState.getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("DRAFT"))
            continue;
        if (++drafts > cellCount)
            break;
        if (! child->hasAttribute ("cell"))
            continue;
        // A hand-edited number the binder refuses costs that draft only, never the restore.
        try
        {
            const auto cell = zorvi::project::readInteger64 (child->getStringAttribute ("cell"));
            if (cell < 0 || cell >= cellCount)
                continue;
            InfoCellProcessingDraft draft;
            juce::XmlElement copy (*child);
            zorvi::ui::infoCellDraftFields (copy, draft.valid, draft.settings, draft.edits, true);
            infoCellDrafts[(size_t) cell] = draft;
        }
        catch (const std::runtime_error&)
        {
        }
    }
}

bool Editor::infoCellDraftHasPendingEdit (int cellIndex) const
{
    return cellIndex >= 0 && cellIndex < cellCount && infoCellDrafts[(size_t) cellIndex].edits.hasChanges();
}

void Editor::reseedInfoCellDraftsFromPendingSettings()
{
    const auto pending = processorRef.getProcessingSettings (false);
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    for (int row = 0; row < rows; ++row)
    {
        for (int column = 0; column < columns; ++column)
        {
            const int index = row * maxMatrixSize + column;
            if (index < 0 || index >= cellCount)
                continue;
            auto& draft = infoCellDrafts[(size_t) index];
            if (! processorRef.getCellProcessingSettings (column, row, draft.settings))
                continue;
            const auto current = draft.settings;
            draft.valid = true;
            zorvi::ui::reseedInfoCellDraft (current, pending, draft.settings, draft.edits);
        }
    }
    // The panel loads the selected cell again, from its new draft.
    infoEditState = {};
}

//==================================================================================================
// The instrument batch in a project: the run is stored as it stands and comes back paused, to go on
// from the menu's RESUME BATCH… at the key where it stopped.

void Editor::appendBatchState (juce::XmlElement& editorState) const
{
    zorvi::ui::writeBatchState (*editorState.createNewChildElement ("BATCH"), batchSession);
}

void Editor::restoreBatchState (const juce::XmlElement* batch)
{
    // What was on screen of the run before belongs to no batch any more.
    dropBatchWindows();

    zorvi::MidiSamplingSettings current;
    {
        const std::lock_guard<std::mutex> lock (processorRef.samplingPlanMutex);
        current = processorRef.samplingSettings;
    }
    batchSession = zorvi::ui::readBatchState (batch, current);
}

void Editor::resetBatchForNewProject()
{
    dropBatchWindows();
    batchSession = {};
}

void Editor::dropBatchWindows()
{
    batchReview.reset();
    batchPauseDialog.reset();
}

void Editor::requestBatchPauseForProjectAction()
{
    // Only the batch's own save runs as a job while the batch neither reviews nor waits; it pauses
    // when that save ends, and the parked action runs on the next idle tick.
    if (batchSession.active && ! batchSession.paused && ! batchSession.reviewing && processingActive)
        pauseBatchProcessing();
}

bool Editor::isBatchPausedForResume() const { return batchSession.active && batchSession.paused; }

void Editor::resumeBatchFromMenu()
{
    if (! isBatchPausedForResume())
        return;
    // The destination is the user's folder, on any drive: it is looked at off this thread, and one
    // that has gone, was never a usable path or does not answer makes the batch go on into another.
    const juce::Component::SafePointer<Editor> safeThis (this);
    const auto destination = batchSession.request.destinationFolder;
    zorvi::ui::askOutsidePath<bool> (
        juce::File::isAbsolutePath (destination) ? juce::File (destination) : juce::File(),
        [destination] (const juce::File&) { return zorvi::ui::batchDestinationUsable (destination); },
        [safeThis] (std::optional<bool> usable) {
            if (safeThis == nullptr || ! safeThis->isBatchPausedForResume())
                return;
            if (usable.value_or (false))
                safeThis->resumeBatchProcessing();
            else
                safeThis->chooseFolderToResumeBatch();
        },
        zorvi::ui::outsidePathAnswerWait().load());
}

void Editor::chooseFolderToResumeBatch()
{
    const juce::Component::SafePointer<Editor> safeThis (this);
    launchProjectChooser ("Choose batch export folder", {}, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [safeThis] (const juce::File& chosen) {
                              if (safeThis == nullptr || ! safeThis->isBatchPausedForResume() || chosen.getFullPathName().isEmpty())
                                  return;
                              // The chosen folder, too, is looked at off this thread.
                              zorvi::ui::askOutsidePath<bool> (chosen, [] (const juce::File& folder) { return folder.isDirectory(); },
                                                               [safeThis, chosen] (std::optional<bool> isFolder) {
                                                                   if (safeThis == nullptr || ! safeThis->isBatchPausedForResume()
                                                                       || ! isFolder.value_or (false))
                                                                       return;
                                                                   safeThis->batchSession.request.destinationFolder = chosen.getFullPathName();
                                                                   safeThis->resumeBatchProcessing();
                                                               },
                                                               zorvi::ui::outsidePathAnswerWait().load());
                          },
                          {});
}
