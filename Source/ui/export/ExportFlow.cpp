#include "ui/editor/PluginEditor.h"
#include "ui/export/ExportReport.h"
#include "ui/settings/NamingTemplateStorage.h"

// The editor's side of an export: the settings card, the destination chooser, the background job
// and the result dialog with NEW SESSION (only when every file was written) and CLOSE. Message
// thread, except the job itself.

using Editor = ZorviQuendalAudioProcessorEditor;
using Processor = ZorviQuendalAudioProcessor;

void Editor::beginSave()
{
    stopMatrixPlayback(); // "PLAYBACK STOPPED" when it was running; refreshes the controls and repaints
    showExportSettings();
}

bool Editor::hasUnappliedExportEdits() const
{
    // In this order, true at the first hit: library-wide settings, pending Dynamics gains, the
    // Dynamics preview, the INFO panel's unapplied edits of the loaded cell.
    return processorRef.haveCurrentProcessingSettingsChanged() || processorRef.getDynamicsSnapshot().hasGainChanges
           || processorRef.dynamicsPreviewActive.load() || infoEditsPending();
}

void Editor::showExportSettings()
{
    if (exportSettings != nullptr)
    {
        exportSettings->toFront (true);
        return;
    }

    const juce::Component::SafePointer<Editor> self (this);
    exportSettings = std::make_unique<ExportSettingsComponent> (
        lastExportSettings, hasUnappliedExportEdits(),
        [self] (Processor::ExportSettings chosen)
        {
            // The card owns this callback and is destroyed below: from here on only locals are used.
            const auto editorPointer = self;
            const auto settings = chosen;
            auto* editor = editorPointer.getComponent();
            if (editor == nullptr)
                return;
            editor->lastExportSettings = settings;
            editor->exportSettings.reset();
            editor->showOnlyFrontCard();
            editor->repaint();
            editor->beginSave (settings);
        },
        [self]
        {
            const auto editorPointer = self;
            if (auto* editor = editorPointer.getComponent())
            {
                editor->exportSettings.reset();
                editor->showOnlyFrontCard();
                editor->repaint();
            }
        });
    addAndMakeVisible (*exportSettings);
    exportSettings->setBounds (getLocalBounds());
    exportSettings->toFront (true);
    showOnlyFrontCard();
    repaint();
}

void Editor::beginSave (const Processor::ExportSettings& settings)
{
    stopMatrixPlayback();

    const juce::Component::SafePointer<Editor> self (this);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    zorvi::ui::findChooserStart ({ zorvi::ui::ChooserStart::named (documents, "autosample_library"),
                                   zorvi::ui::ChooserStart::named (home, "autosample_library") },
                                 [self, settings, asked = projectSerial] (const juce::File& start)
    {
        auto* editor = self.getComponent();
        // Not over a project that replaced the one whose export was asked for.
        if (editor == nullptr || editor->projectSerial != asked)
            return;
        // No overwrite question: an export never writes over a file (a name already in the folder
        // takes a number), and the result dialog says when that happened.
        const int flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories;
        editor->exportChooserLauncher ("Export library as", start, flags, [self, settings] (const juce::File& chosen)
        {
            if (auto* current = self.getComponent(); current != nullptr && chosen != juce::File())
                current->startExportJob (chosen, settings);
        });
    });
}

void Editor::launchExportChooser (const juce::String& title, const juce::File& start, int flags,
                                  std::function<void (const juce::File&)> onChosen)
{
    exportChooser = std::make_unique<zorvi::ui::ScaledFileChooser> (title, start, juce::String(), flags, getUiScaleFactor());
    exportChooser->launchAsync ([onChosen = std::move (onChosen)] (const juce::Array<juce::File>& chosen)
    {
        onChosen (chosen.isEmpty() ? juce::File() : chosen.getFirst());
    });
}

std::shared_ptr<std::atomic<bool>> Editor::makeExportCancelFlag (const Processor::ExportSettings& settings)
{
    return settings.format == 2 || settings.format == 3 ? std::make_shared<std::atomic<bool>> (false) : nullptr;
}

void Editor::startExportJob (const juce::File& folder, const Processor::ExportSettings& settings)
{
    const auto name = folder.getFileName();
    const auto namingTemplate = zorvi::ui::loadSavedExportNamingTemplate();
    const auto summary = std::make_shared<Processor::ExportSummary>();
    const auto cancel = makeExportCancelFlag (settings);

    auto& processor = processorRef;
    const juce::Component::SafePointer<Editor> self (this);
    startProcessingOperation (
        "EXPORTING AUDIO",
        [&processor, folder, name, settings, namingTemplate, summary, cancel] (const ProcessingProgress& progress, juce::String& error)
        {
            progress (0.08f, settings.mix ? "ANALYZING MIX" : "EXPORTING ACTIVE SLOTS");
            const bool ok = processor.exportSamplesToFolder (folder, name, settings, error, summary.get(), namingTemplate,
                                                             [cancel] { return cancel != nullptr && cancel->load(); });
            progress (0.96f, "FINALIZING EXPORT");
            return ok;
        },
        [self, folder, settings, summary, cancel] (bool ok, const juce::String& message)
        {
            auto* editor = self.getComponent();
            if (editor == nullptr)
                return;
            editor->statusText = message.toUpperCase();
            editor->updateControlState();
            // Files attempted: the result dialog tells. A refusal before any file: the alert.
            if (summary->filesAttempted > 0)
                editor->showExportCompleteDialog (*summary, folder, settings, ok);
            else
                editor->reportJobEnd ("EXPORT FAILED", ok, zorvi::ui::exportRefusalText (message, *summary, folder),
                                      cancel != nullptr && cancel->load());
            editor->repaint();
        },
        false, cancel, JobLeaving::leavable);
}

void Editor::showExportCompleteDialog (const Processor::ExportSummary& summary, const juce::File& folder,
                                       const Processor::ExportSettings& settings, bool ok)
{
    exportDialog.reset();
    repaint();
    const auto title = zorvi::ui::exportResultTitle (summary, ok);
    const auto text = zorvi::ui::buildExportResultText (summary, folder, settings, ok);
    // NEW SESSION clears the library: offered only when all of it reached the files.
    if (! ok)
    {
        showChoiceDialog (exportDialog, title, text, "CLOSE", {}, [] {}, {});
        return;
    }
    const juce::Component::SafePointer<Editor> self (this);
    showChoiceDialog (exportDialog, title, text, "NEW SESSION", "CLOSE",
                      [self] { if (auto* editor = self.getComponent()) editor->startNewSessionAfterExport(); },
                      [] {});
}

void Editor::startNewSessionAfterExport()
{
    // The cards of the session that was there go with it.
    closeProjectDialogs();
    processorRef.resetSamplesToReadyState();
    for (int slot = 0; slot < numSlots; ++slot)
        processorRef.setCaptureSlotName (slot, Processor::getDefaultCaptureSlotName (slot));
    processorRef.clearLiveWaveformHistory();

    selectFirstSlotOfFirstBank();
    resized();

    // An open name editor stays open on its slot and shows the slot's new name (not what was typed
    // before); on the second page its card is no longer shown, so it closes.
    if (slotNameEditSlot >= 5)
        cancelSlotNameEdit();
    if (slotNameEditSlot >= 0)
    {
        const int slot = slotNameEditSlot;
        beginSlotNameEdit (slot);
        if (auto* editor = slotNameEditor.get())
        {
            editor->setText (processorRef.getCaptureSlotInfo (slot).name, false);
            editor->selectAll();
        }
    }

    // A new session is a new, untitled project (its settings stay): the earlier project's file
    // keeps what was saved in it, and the next save asks for a name instead of writing over it.
    if (isStandalone())
        detachFromProjectAfterReset();

    statusText = "NEW SESSION";
    repaint();
    updateControlState();
    repaint();
}
