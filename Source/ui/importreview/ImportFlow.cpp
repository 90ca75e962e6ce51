// The stem import in the editor: from the request (IMPORT, LISTEN on the file source, the carousel, a
// drop) through the replace question, the file chooser and the lead menu to the analysis job, the
// review overlay and the build job that fills the matrix with the approved hits.

#include "import/StemAnalysis.h"
#include "ui/editor/PluginEditor.h"
#include "ui/importreview/ImportReviewRules.h"
#include "ui/importreview/LeadStemPopupItem.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"
#include "ui/toolkit/WaitBounds.h"

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
const char* const lastImportFolderKey = "lastImportFolder";
const char* const stemPatterns = "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a";
constexpr int maximumStems = 10;

juce::File readLastImportFolder()
{
    juce::String path;
    zorvi::ui::readUiPreferences ([&path] (juce::PropertySet& file) { path = file.getValue (lastImportFolderKey); });
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

void Editor::beginImportAudioStems (const juce::Array<juce::File>& files, bool confirmed)
{
    if (files.isEmpty())
    {
        continueImportAudioStems (files, confirmed);
        return;
    }

    // Files named by a drop or the chooser are checked before anything changes, so that a refusal
    // leaves the project as it was (the source mode is part of it).
    if (files.size() > maximumStems)
    {
        const juce::String title ("TOO MANY AUDIO FILES");
        const auto message = "Choose no more than " + juce::String (maximumStems) + " mono or stereo audio files.";
        showInformationAlert (projectAlert(), title, message);
        return;
    }

    // Every file must be an existing audio file of an accepted kind. The files are the user's, on
    // any drive: they are looked at off this thread, and the import goes on once they answered.
    const auto safeThis = juce::Component::SafePointer<Editor> (this);
    checkStemsBeforeImport (files, [safeThis, files, confirmed] {
        if (safeThis != nullptr)
            safeThis->continueImportAudioStems (files, confirmed);
    });
}

void Editor::continueImportAudioStems (const juce::Array<juce::File>& files, bool confirmed)
{
    // The file source first: a processor that cannot switch to it refuses the import before
    // anything else is closed.
    if (! processorRef.setInputSourceMode (Processor::InputSourceMode::AudioStems))
    {
        showRefusalNotice ("SOURCE IMPORT UNAVAILABLE", "SOURCE IMPORT UNAVAILABLE",
                           "Stems cannot be imported while the recorded takes wait for review. Accept or clear them first.");
        updateControlState();
        repaint();
        return;
    }

    // Whatever else was open or armed goes; no stepper stays lit.
    clearManualControlHover();
    sourceSelector.exportSelected = false;
    sourceSelector.repaint();
    closeVirtualInstrumentSetup (false);
    punchDialog.reset();
    repaint();
    exitRecordingRetakeMode();
    statusText = "SOURCE STEMS / IMPORT";
    updateControlState();
    repaint();

    // Recorded samples are replaced only after a REPLACE (asked once per request); the files are
    // looked at again then, as they are when the import goes on.
    if (! confirmed && processorRef.hasRecordedSamples())
    {
        const auto safeThis = juce::Component::SafePointer<Editor> (this);
        askToReplaceMatrix (importDialog, "Loading new audio will replace the entire matrix.", [safeThis, files] {
            if (safeThis != nullptr)
                safeThis->beginImportAudioStems (files, true);
        }, false);
        return;
    }

    // The steps that lead to the lead menu stop playback and listening first. Stopping listening
    // goes through the processor's own stop, which hands the discard of a capture in progress to
    // the audio thread (its detector is the audio thread's while a callback runs).
    const auto stopPlaybackAndListening = [this] {
        stopMatrixPlayback();
        updateControlState();
        repaint();
        processorRef.setListening (false);
        listenButton.setToggleState (false, juce::dontSendNotification);
    };

    // No files yet: the chooser, in the last import folder, else the music folder, else (no such
    // folder) the home folder.
    if (files.isEmpty())
    {
        stopPlaybackAndListening();
        const auto safeThis = juce::Component::SafePointer<Editor> (this);
        zorvi::ui::findChooserStart ({ zorvi::ui::ChooserStart::inFolder (readLastImportFolder()),
                                       zorvi::ui::ChooserStart::inFolder (juce::File::getSpecialLocation (juce::File::userMusicDirectory)) },
                                     [safeThis, asked = projectSerial] (const juce::File& start) {
                                         // Not over a project that replaced the one it was asked in.
                                         if (safeThis != nullptr && safeThis->projectSerial == asked)
                                             safeThis->launchImportChooser (start);
                                     });
        return;
    }

    // The files were checked: remember their folder (that of a regular file), stop what runs, ask
    // for the lead.
    const auto folder = files.getReference (0).getParentDirectory();
    zorvi::ui::updateUiPreferences ([&folder] (juce::PropertySet& file) { file.setValue (lastImportFolderKey, folder.getFullPathName()); });
    stopPlaybackAndListening();
    chooseLeadAudioStem (files);
}

void Editor::checkStemsBeforeImport (const juce::Array<juce::File>& files, std::function<void()> import)
{
    // One check per file, each on a thread of its own, so that a file that does not answer is
    // named as such (and holds only its own thread).
    using Check = zorvi::ui::OutsidePathAnswer<zorvi::ui::importReview::StemRefusal>;
    std::vector<std::shared_ptr<Check>> checks;
    for (const auto& file : files)
        checks.push_back (Check::start (file, zorvi::ui::importReview::refuseUnsupportedStem));

    const auto safeThis = juce::Component::SafePointer<Editor> (this);
    zorvi::ui::whenOutsideWorkReady (
        [checks] { return std::all_of (checks.begin(), checks.end(), [] (const auto& check) { return check->answered(); }); },
        zorvi::ui::outsidePathAnswerWait().load(), [safeThis, checks, files, import = std::move (import), about = projectAlert()] (bool) {
            // An import asked for in a project that has since been replaced (a project opened from
            // a second copy while the files were looked at) neither imports into the new one,
            // whose samples were never asked about, nor tells it of the old one's files.
            if (safeThis == nullptr || about.project != safeThis->projectSerial)
                return;
            // The first file in order that is refused or did not answer is told, under a title
            // that says which of the two.
            for (size_t i = 0; i < checks.size(); ++i)
            {
                const auto& file = files.getReference ((int) i);
                const auto refusal = checks[i]->answered() ? checks[i]->get() : zorvi::ui::importReview::refuseStemNotAnswering (file);
                if (refusal.words.isNotEmpty())
                {
                    // A failure is said on the status line in its own words, as a failed job's is.
                    safeThis->statusText = refusal.title.endsWith ("FAILED") ? refusal.words.toUpperCase() : refusal.title;
                    safeThis->updateControlState();
                    safeThis->repaint();
                    safeThis->showFailureAlert (about, refusal.title, refusal.words);
                    return;
                }
            }
            import();
        });
}

void Editor::launchImportChooser (const juce::File& start)
{
    auto onChosen = [safeThis = juce::Component::SafePointer<Editor> (this)] (const juce::Array<juce::File>& chosen) {
        if (safeThis != nullptr && ! chosen.isEmpty())
            safeThis->beginImportAudioStems (chosen, true);
    };
    if (importChooserLauncher)
    {
        importChooserLauncher ("Load audio stems", start, stemPatterns, std::move (onChosen));
        return;
    }
    importChooser = std::make_unique<zorvi::ui::ScaledFileChooser> ("Load audio stems", start, stemPatterns,
                                                                    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                                                        | juce::FileBrowserComponent::canSelectMultipleItems,
                                                                    getUiScaleFactor());
    importChooser->launchAsync (std::move (onChosen));
}

void Editor::chooseLeadAudioStem (const juce::Array<juce::File>& files)
{
    if (files.size() == 1)
    {
        importSelectedAudioStems (files, 0);
        return;
    }

    const float scale = zorvi::ui::uiScaleFactor ((int) uiScalePreset);
    juce::PopupMenu menu;
    menu.setLookAndFeel (&headerLookAndFeel);
    menu.addSectionHeader ("CHOOSE LEAD STEM");
    for (int i = 0; i < files.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<zorvi::ui::LeadStemPopupItem> (files.getReference (i).getFileNameWithoutExtension(), scale),
                            nullptr, files.getReference (i).getFileNameWithoutExtension());

    const int step = (int) uiScalePreset;
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (sourceCentreButton.isVisible() ? static_cast<juce::Component*> (&sourceCentreButton)
                                                                                  : static_cast<juce::Component*> (&headerImportButton))
                             .withStandardItemHeight (22 + 11 * step)
                             .withMinimumWidth (190 + 95 * step)
                             .withDeletionCheck (*this); // the menu closes with the window it serves
    auto onResult = [safeThis = juce::Component::SafePointer<Editor> (this), files] (int result) {
        if (safeThis != nullptr && result > 0 && result <= files.size())
            safeThis->importSelectedAudioStems (files, result - 1);
    };
    if (leadMenuLauncher)
        leadMenuLauncher (menu, options, std::move (onResult));
    else
        menu.showMenuAsync (options, std::move (onResult));
}

void Editor::importSelectedAudioStems (const juce::Array<juce::File>& files, int leadIndex)
{
    // Shared by the job and its completion; whichever finishes last frees it.
    auto analysis = std::make_shared<Processor::OfflineImportAnalysis>();
    auto notice = std::make_shared<juce::String>();
    auto* processor = &processorRef;
    startProcessingOperation (
        "ANALYZING FILES",
        [processor, analysis, notice, files, leadIndex] (const ProcessingProgress& progress, juce::String& error) {
            *analysis = {};
            return processor->processAudioStems (files, leadIndex, error, progress, analysis.get(), nullptr, nullptr, notice.get());
        },
        [this, analysis, notice] (bool ok, const juce::String& message) {
            statusText = message.toUpperCase();
            if (ok)
            {
                showImportAnalysis (std::move (*analysis));
                // A stem far above full scale is told in the review as well as on the status line.
                if (importAnalysis != nullptr)
                    importAnalysis->getProperties().set (zorvi::stemImport::overFullScaleNoticeProperty, *notice);
            }
            updateControlState();
            repaint();
            reportJobEnd ("IMPORT FAILED", ok, message);
        },
        false, nullptr, JobLeaving::leavable);
}

void Editor::showImportAnalysis (Processor::OfflineImportAnalysis analysis)
{
    importAnalysis.reset();
    repaint();
    importAnalysis = std::make_unique<ImportAnalysisComponent> (*this, std::move (analysis));
    importAnalysis->setVisible (true);
    addAndMakeVisible (*importAnalysis);
    importAnalysis->setBounds (0, 0, getWidth(), getHeight());
    importAnalysis->toFront (true);
    importAnalysis->grabKeyboardFocus();
    repaint();
}

void Editor::auditionImportHit (const Processor::OfflineImportAnalysis& analysis, int hitIndex)
{
    if (hitIndex < 0 || (size_t) hitIndex >= analysis.hits.size() || analysis.leadFileIndex < 0
        || analysis.leadFileIndex >= analysis.sourceFiles.size())
        return;

    // The stem is the user's, on any drive: its slice is read off this thread and played when it
    // comes, unless another audition was asked for meanwhile or the review has gone. A stem that
    // does not answer plays nothing, as one that cannot be read.
    const auto audition = ++importAuditionsAsked;
    const auto sourceSample = analysis.hits[(size_t) hitIndex].sourceSample;
    const auto hitSamples = Processor::offlineImportHitSamples (analysis);
    const juce::Component::SafePointer<Editor> safeThis (this);
    zorvi::ui::askOutsidePath<Processor::ImportHitSlice> (
        analysis.sourceFiles.getReference (analysis.leadFileIndex),
        [sourceSample, hitSamples] (const juce::File& stem) { return Processor::readOfflineImportHitSlice (stem, sourceSample, hitSamples); },
        [safeThis, audition, hitIndex] (std::optional<Processor::ImportHitSlice> slice) {
            if (safeThis == nullptr || audition != safeThis->importAuditionsAsked || ! slice.has_value() || safeThis->importAnalysis == nullptr)
                return;
            safeThis->processorRef.playOfflineImportHitSlice (safeThis->importAnalysis->getAnalysis(), hitIndex, std::move (*slice));
        },
        zorvi::ui::outsidePathAnswerWait().load());
}

void Editor::confirmImportAnalysis()
{
    // A running job would refuse the build, and the review would be gone with it.
    if (importAnalysis == nullptr || processingActive)
        return;

    auto reviewed = std::make_shared<const Processor::OfflineImportAnalysis> (importAnalysis->getAnalysis());
    importAnalysis.reset();
    repaint();

    auto* processor = &processorRef;
    auto notice = std::make_shared<juce::String>();
    startProcessingOperation (
        "IMPORTING APPROVED HITS",
        [processor, reviewed, notice] (const ProcessingProgress& progress, juce::String& error) {
            return processor->processAudioStems (reviewed->sourceFiles, reviewed->leadFileIndex, error, progress, nullptr, reviewed.get(),
                                                 nullptr, notice.get());
        },
        [this, notice, about = projectAlert()] (bool ok, const juce::String& message) {
            statusText = message.toUpperCase();
            if (ok)
            {
                clearSelectedMatrixCell();
                velocityStepper.setValue (processorRef.columns.load(), juce::dontSendNotification);
                roundRobinStepper.setValue (processorRef.rows.load(), juce::dontSendNotification);

                // Slot 1 on the first page, shown at once.
                selectFirstSlotOfFirstBank();
                slotCrossfade = 1.0f;
                resized();
                if (slotNameEditSlot >= 0)
                    beginSlotNameEdit (slotNameEditSlot);

                refreshInfoWaveformSnapshot (true);
                resetInfoWaveformZoom();
                focusMatrixKeyboardAudition();
            }
            updateControlState();
            repaint();
            reportJobEnd ("IMPORT FAILED", ok, message);
            // A stem far above full scale built into the library is told where the user looks
            // once the build is done: its samples keep the overs the matrix's levels cannot show.
            if (ok && notice->isNotEmpty())
                showInformationAlert (about, "STEMS OVER FULL SCALE", zorvi::stemImport::overFullScaleBuildText (*notice));
        },
        false, nullptr, JobLeaving::leavable);
}

void Editor::reportJobEnd (const juce::String& failureTitle, bool ok, const juce::String& message, bool cancelled)
{
    // A job holds project changes back until it ends, and one left behind ends unheard: its
    // failure is the open project's.
    if (! ok && ! cancelled && message.isNotEmpty())
        showFailureAlert (projectAlert(), failureTitle, message);
}

void Editor::showInformationAlert (AlertOwner owner, const juce::String& title, const juce::String& message)
{
    showAlert (owner, zorvi::ui::AlertKind::information, title, message);
}

void Editor::showFailureAlert (AlertOwner owner, const juce::String& title, const juce::String& message)
{
    showAlert (owner, zorvi::ui::AlertKind::failure, title, message);
}

void Editor::showAlert (AlertOwner owner, zorvi::ui::AlertKind kind, const juce::String& title, const juce::String& message)
{
    // Work of a project that has since been replaced says nothing over the new one.
    if (! owner.ofProgram && owner.project != projectSerial)
        return;
    if (importAlertLauncher)
    {
        importAlertLauncher (kind, title, message);
        return;
    }
    auto* window = zorvi::ui::showScaledAlert (kind, title, message, "OK", getUiScaleFactor(), this);
    if (owner.ofProgram || window == nullptr)
        return;
    // Kept so that a project change can close it; the closed ones are forgotten here.
    projectAlertWindows.erase (std::remove_if (projectAlertWindows.begin(), projectAlertWindows.end(), [] (const auto& shown) { return shown == nullptr; }),
                               projectAlertWindows.end());
    projectAlertWindows.emplace_back (window);
}

void Editor::askToReplaceMatrix (std::unique_ptr<ChoiceDialogComponent>& slot, const juce::String& consequence,
                                 std::function<void()> replaceAction, bool orangeTheme)
{
    if (slot != nullptr)
    {
        slot->toFront (true);
        return;
    }
    const auto stats = processorRef.getCaptureStatsKeepingPeakHold();
    const int count = juce::jmax (stats.sampleCount, stats.filledCellCount);
    const auto message = zorvi::ui::replaceMatrixMessage (count, processorRef.modifiedSinceExport.load(), consequence);
    showChoiceDialog (slot, "REPLACE CURRENT MATRIX", message, "REPLACE", "CANCEL", std::move (replaceAction), {}, {}, {}, orangeTheme);
}
