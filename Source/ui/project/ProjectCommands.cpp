// The project commands New, Open, Save and Save As, as the menu, the keys, a drop, the command line
// and the quit guard reach them. Every command passes the idle gate (it waits while a job,
// listening, a capture or instrument sampling runs) and the question about unsaved work; the file
// work runs as a job of the job runner, and the completions keep the processor's project members,
// the recent projects and the status line up to date.
//
// Message thread only; the two job bodies run on the runner's thread and touch the processor
// alone (its own operations take its locks). Every late step holds a safe pointer to the editor.

#include "ui/editor/PluginEditor.h"
#include "app/StandaloneApp.h"
#include "project/CheckedXml.h"
#include "project/KeptProjects.h"
#include "project/ProjectFileReplace.h"
#include "project/RecentProjects.h"
#include "project/SaveParts.h"
#include "project/StoredMedia.h"
#include "ui/project/ProjectChangedWords.h"
#include "ui/project/ProjectInstrumentSave.h"
#include "ui/project/ProjectOpenWords.h"
#include "ui/project/ProjectRules.h"
#include "ui/project/SaveWaits.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

using Editor = ZorviQuendalAudioProcessorEditor;

using zorvi::project::findChildIgnoringCase;

std::atomic<int>& zorvi::ui::saveTargetAnswerWait()
{
    static std::atomic<int> waitMs { outsidePathAnswerMs };
    return waitMs;
}

//==================================================================================================
// The gates

void Editor::whenProjectIdle (std::function<void()> action)
{
    if (pendingProjectAction || projectSaving)
        return;

    commitVisibleInlineEditors();
    stopMatrixPlayback();
    updateControlState();
    repaint();
    if (processorRef.listening.load())
        requestRecordingPause();

    switch (zorvi::ui::decideProjectGate (currentProjectActivity()))
    {
        case zorvi::ui::ProjectGateDecision::runNow:
            action();
            return;
        case zorvi::ui::ProjectGateDecision::parkAndPauseBatch:
            requestBatchPauseForProjectAction();
            break;
        case zorvi::ui::ProjectGateDecision::park:
            break;
    }
    pendingProjectAction = std::move (action);
    statusText = zorvi::ui::projectActionPendingText();
    repaint();
}

namespace
{
// A question whose answer acts on the work (Auto Trim's, RESET, RECORD RANGE, a matrix replace,
// REPLACE PROJECT, a preset's name): a project question waits for its answer instead of opening
// over it. The batch's pause notice (which a project action itself raises), the result and
// information notices and the project question's own dialog do not hold the gate.
bool isAnotherQuestionOpen (const Editor& e)
{
    for (const auto* dialog : { e.clearDialog.get(), e.punchDialog.get(), e.importDialog.get(), e.virtualInstrumentDialog.get(),
                                e.replaceProjectDialog.get(), e.choiceDialog.get() })
        if (dialog != nullptr)
            return true;
    return e.textInputDialog != nullptr;
}
} // namespace

zorvi::ui::ProjectActivity Editor::currentProjectActivity() const
{
    zorvi::ui::ProjectActivity activity;
    activity.jobRunning = processingActive;
    activity.batchActive = batchSession.active;
    activity.listening = processorRef.listening.load();
    activity.capturing = processorRef.capturing.load();
    activity.instrumentSampling = virtualSamplingOverlayActive;
    activity.questionOpen = isAnotherQuestionOpen (*this);
    return activity;
}

void Editor::confirmProjectChange (std::function<void()> action, bool opening)
{
    const auto question = zorvi::ui::decideProjectQuestion (hasUnsavedProjectChanges(), opening,
                                                            processorRef.currentProjectFile.get() != juce::File(),
                                                            processorRef.hasRecordedSamples());
    if (question == zorvi::ui::ProjectQuestion::none)
    {
        action();
        return;
    }
    if (confirmDialog != nullptr)
        return;

    const juce::Component::SafePointer<Editor> safeThis (this);
    if (question == zorvi::ui::ProjectQuestion::unsaved)
    {
        showChoiceDialog (
            confirmDialog, "UNSAVED PROJECT", "Save changes before leaving this project?", "SAVE", "DON'T SAVE",
            [safeThis, action] {
                if (safeThis != nullptr)
                    safeThis->saveProject (false, action);
            },
            action, "CANCEL", [] {});
    }
    else
    {
        showChoiceDialog (confirmDialog, "OPEN PROJECT", "Replace the current project with the selected one?", "OPEN", "CANCEL",
                          action, [] {});
    }
}

void Editor::commitVisibleInlineEditors()
{
    if (infoValueEditor.isOpen())
        commitInfoValueEdit();
    if (slotNameEditor.isOpen())
        commitSlotNameEdit();
}

void Editor::launchProjectChooser (const juce::String& title, const juce::Array<zorvi::ui::ChooserStart>& starts, int flags,
                                   std::function<void (const juce::File&)> onChosen, const juce::String& filePatterns)
{
    const juce::Component::SafePointer<Editor> safeThis (this);
    zorvi::ui::findChooserStart (starts, [safeThis, title, flags, onChosen = std::move (onChosen), filePatterns,
                                          asked = projectSerial] (const juce::File& start) {
        auto* editor = safeThis.getComponent();
        // Asked for in a project that has since been replaced: a name chosen there would go to
        // the new one (its Save As), so the chooser does not open.
        if (editor == nullptr || editor->projectSerial != asked)
            return;
        if (editor->projectChooserLauncher)
        {
            editor->projectChooserLauncher (title, start, flags, std::move (onChosen));
            return;
        }
        editor->projectChooser = std::make_unique<zorvi::ui::ScaledFileChooser> (title, start, filePatterns, flags, editor->getUiScaleFactor());
        editor->projectChooser->launchAsync ([onChosen = std::move (onChosen)] (const juce::Array<juce::File>& chosen) {
            onChosen (chosen.isEmpty() ? juce::File() : chosen.getFirst());
        });
    });
}

//==================================================================================================
// Open

void Editor::openProject (const juce::File& file)
{
    const juce::Component::SafePointer<Editor> safeThis (this);
    if (file.getFullPathName().isNotEmpty())
    {
        checkProjectBeforeOpen (file, [safeThis, file] {
            if (safeThis != nullptr)
                safeThis->whenProjectIdle ([safeThis, file] {
                    if (safeThis != nullptr)
                        safeThis->confirmAndOpenProject (file);
                });
        });
        return;
    }
    whenProjectIdle ([safeThis] {
        if (safeThis == nullptr)
            return;
        const auto current = safeThis->processorRef.currentProjectFile.get();
        juce::Array<zorvi::ui::ChooserStart> starts;
        if (current != juce::File())
            starts.add (zorvi::ui::ChooserStart::at (current));
        safeThis->launchProjectChooser ("Open Zorvi project", starts,
                                        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                        [safeThis] (const juce::File& chosen) {
                                            if (safeThis != nullptr && chosen.getFullPathName().isNotEmpty())
                                                safeThis->checkProjectBeforeOpen (chosen, [safeThis, chosen] {
                                                    if (safeThis != nullptr)
                                                        safeThis->confirmAndOpenProject (chosen);
                                                });
                                        });
    });
}

void Editor::checkProjectBeforeOpen (const juce::File& file, std::function<void()> open)
{
    // Whatever route named the file, it is looked at off this thread (its drive may not answer),
    // and what is refused is told in the command line's words.
    const juce::Component::SafePointer<Editor> safeThis (this);
    zorvi::ui::askOutsidePath<juce::String> (file, zorvi::standalone::describeUnopenableProjectFile,
                                             [safeThis, file, open = std::move (open)] (std::optional<juce::String> problem) {
                                                 if (safeThis == nullptr)
                                                     return;
                                                 const auto words = problem.value_or (zorvi::ui::projectNotAnsweringText (file));
                                                 if (words.isEmpty())
                                                 {
                                                     open();
                                                     return;
                                                 }
                                                 safeThis->statusText = "OPEN FAILED: " + words;
                                                 safeThis->repaint();
                                                 safeThis->showFailureAlert (programAlert(), "OPEN FAILED", words);
                                             },
                                             zorvi::ui::outsidePathAnswerWait().load());
}

void Editor::confirmAndOpenProject (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;
    const juce::Component::SafePointer<Editor> safeThis (this);
    confirmProjectChange ([safeThis, file] {
        if (safeThis != nullptr)
            safeThis->startProjectOpen (file);
    }, true);
}

void Editor::startProjectOpen (const juce::File& file)
{
    // The editor's destructor waits for the job, so the processor outlives it.
    auto& processor = processorRef;
    const juce::Component::SafePointer<Editor> safeThis (this);
    // The refusal's kind travels beside its message, from the job to the window's words.
    auto failureKind = std::make_shared<zorvi::project::ProjectFailureKind> (zorvi::project::ProjectFailureKind::other);
    startProcessingOperation (
        "OPENING PROJECT",
        [&processor, file, failureKind] (const ProcessingProgress& progress, juce::String& error) {
            if (! processor.openProjectFile (file, error, progress, failureKind.get()))
                return false;
            // The instrument's stored state is read and checked here, off the window's thread: the
            // restore after the open only hands it over.
            processor.prepareProjectInstrumentRestore();
            return true;
        },
        [safeThis, file, failureKind] (bool ok, const juce::String& message) {
            if (safeThis != nullptr)
                safeThis->finishProjectOpen (file, ok, message, *failureKind);
        },
        true, nullptr, JobLeaving::leavable);
}

void Editor::finishProjectOpen (const juce::File& file, bool ok, const juce::String& message,
                                zorvi::project::ProjectFailureKind failureKind)
{
    if (! ok)
    {
        const auto words = zorvi::ui::projectOpenFailureText (file, failureKind, message);
        statusText = "OPEN FAILED: " + words;
        repaint();
        showFailureAlert (programAlert(), "OPEN FAILED", words);
        return;
    }

    // What the project that was there had open goes with it, before the opened one shows its own.
    closeProjectDialogs();
    const auto root = restoreProjectEditorState();
    // A batch the project brought back left the matrix as the project holds it.
    batchSession.matrixGeneration = processorRef.sampleEditGeneration.load();
    rememberProject (file);
    statusText = "PROJECT OPENED";

    juce::StringArray notes;
    if (root != nullptr)
    {
        applyAudioSetupXml (findChildIgnoringCase (*root, "AUDIO_SETUP"), notes);
        notes.addArray (listUnavailableSavedInputs());
        if (! notes.isEmpty())
        {
            // The floors were learned on inputs that are not there: they are learned again.
            for (auto& learned : processorRef.noiseFloorLearned)
                learned = false;
            statusText = notes.joinIntoString ("; ");
        }
        else
        {
            applyCurrentSlotInputsToAudioDevice();
        }

        if (const auto* instrument = findChildIgnoringCase (*root, "INSTRUMENT"))
        {
            // A job of the editor's own without a worker: the overlay shows the phase and every
            // project action waits until the restore has reported back.
            processingActive = true;
            processingResultReady = false;
            {
                const std::lock_guard<std::mutex> lock (processingJob->textLock);
                processingJob->phaseText = "RESTORING INSTRUMENT";
            }
            showProcessingOverlay();
            const juce::Component::SafePointer<Editor> safeThis (this);
            processorRef.restoreProjectInstrumentState (*instrument, [safeThis] (juce::String outcome) {
                if (safeThis != nullptr)
                    safeThis->finishProjectInstrumentRestore (outcome);
            });
        }
    }

    markProjectSaved();
    if (! notes.isEmpty())
        showPresetFallbackDialog (notes);
    updateControlState();
    resized();
    repaint();
}

void Editor::finishProjectInstrumentRestore (const juce::String& message)
{
    processingActive = false;
    processingOverlay.setVisible (false);
    // The restored instrument (its state, its revision counter) belongs to the opened project.
    markProjectSaved();
    if (message.isNotEmpty())
    {
        statusText = message;
        showFailureAlert (projectAlert(), "INSTRUMENT NOT RESTORED", message);
    }
    updateControlState();
    repaint();
}

juce::StringArray Editor::listUnavailableSavedInputs() const
{
    // No holder or no open device offers no input at all.
    int inputs = 0;
    if (auto* holder = zorvi::standalone::getCurrentPluginHolder())
        if (auto* device = holder->deviceManager.getCurrentAudioDevice())
            inputs = device->getInputChannelNames().size();

    std::vector<zorvi::ui::SavedSlotInput> slots;
    const auto infos = processorRef.getCaptureSlotInfos();
    for (const auto& info : infos)
    {
        slots.push_back ({ info.name, info.inputChannel, info.stereo });
    }
    return zorvi::ui::listUnavailableSavedInputs (slots, inputs);
}

//==================================================================================================
// Save

void Editor::saveProject (bool saveAs, std::function<void()> onSaved)
{
    // A plain Save that meets a waiting action is dropped like any command; one that something
    // waits for is not.
    if (onSaved && refuseSaveThatCannotWait())
        return;

    const juce::Component::SafePointer<Editor> safeThis (this);
    whenProjectIdle ([safeThis, saveAs, onSaved] {
        if (safeThis == nullptr)
            return;
        const auto current = safeThis->processorRef.currentProjectFile.get();
        if (! saveAs && current != juce::File())
        {
            // The project's file is the user's, on any drive: it is looked at first, as a chosen
            // target is, so that a drive that stopped answering fails the save in words instead of
            // holding it at its first step.
            safeThis->lookThenStartProjectSave (current, onSaved, safeThis->ruleForSavingOpenProject());
            return;
        }
        // An untitled project starts in the documents folder, or in the home folder where there is
        // none (a chooser on a missing folder could only fail the save). No overwrite warning from
        // the chooser: it would concern the name as typed, not the file the save writes (".zorvi"
        // is put on), and the platforms' dialogs differ in it.
        const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        safeThis->projectSaveChoosing = true;
        safeThis->launchProjectChooser ("Save Zorvi project",
                                        { zorvi::ui::ChooserStart::at (zorvi::ui::projectSaveChooserStart (current, documents)),
                                          zorvi::ui::ChooserStart::named (home, zorvi::ui::projectSaveChooserStart (current, home).getFileName()) },
                                        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                        [safeThis, onSaved] (const juce::File& chosen) {
                                            if (safeThis == nullptr)
                                                return;
                                            safeThis->projectSaveChoosing = false;
                                            safeThis->confirmProjectSaveTarget (chosen, onSaved);
                                        });
    });
}

void Editor::confirmProjectSaveTarget (const juce::File& chosen, std::function<void()> onSaved)
{
    if (chosen.getFullPathName().isEmpty())
        return;
    // A name that is free makes a new file, which never replaces one another program makes there
    // while the save runs; an existing file is replaced only after REPLACE PROJECT, and only while
    // it is the file the question was about.
    const auto target = zorvi::ui::projectSaveTarget (chosen);
    // The target is the user's, on any drive: what bears its name is asked off this thread.
    const juce::Component::SafePointer<Editor> safeThis (this);
    using Entry = std::optional<zorvi::project::EntryIdentity>;
    projectSaveLooking = true;
    zorvi::ui::askOutsidePath<Entry> (
        target, zorvi::project::identifyEntry,
        [safeThis, target, onSaved] (std::optional<Entry> existing) {
            if (safeThis == nullptr)
                return;
            safeThis->projectSaveLooking = false;
            if (existing.has_value())
                safeThis->confirmProjectSaveTarget (target, *existing, onSaved);
            else
                safeThis->reportProjectSaveFailure (zorvi::ui::saveTargetNotAnsweringText (target));
        },
        zorvi::ui::saveTargetAnswerWait().load());
}

void Editor::lookThenStartProjectSave (const juce::File& target, std::function<void()> onSaved, const zorvi::project::SaveTargetRule& rule,
                                       SaveFinished onFinished, bool withoutPreviousFile)
{
    const juce::Component::SafePointer<Editor> safeThis (this);
    using Entry = std::optional<zorvi::project::EntryIdentity>;
    projectSaveLooking = true;
    zorvi::ui::askOutsidePath<Entry> (
        target, zorvi::project::identifyEntry,
        [safeThis, target, onSaved, rule, onFinished, withoutPreviousFile] (std::optional<Entry> existing) {
            if (safeThis != nullptr)
                safeThis->projectSaveLooking = false;
            if (existing.has_value())
            {
                if (safeThis != nullptr)
                    safeThis->startProjectSave (target, onSaved, rule, onFinished, withoutPreviousFile);
                else if (onFinished)
                    onFinished (false, "The window went before the save could start");
                return;
            }
            const auto words = zorvi::ui::saveTargetNotAnsweringText (target);
            // A caller told of the end (the quit) says it in its own way.
            if (safeThis != nullptr && ! onFinished)
                safeThis->reportProjectSaveFailure (words);
            if (onFinished)
                onFinished (false, words);
        },
        zorvi::ui::saveTargetAnswerWait().load());
}

void Editor::confirmProjectSaveTarget (const juce::File& target, const std::optional<zorvi::project::EntryIdentity>& existing,
                                       std::function<void()> onSaved)
{
    if (! existing.has_value())
    {
        startProjectSave (target, std::move (onSaved), zorvi::project::SaveTargetRule::newFileOnly());
        return;
    }
    if (replaceProjectDialog != nullptr)
    {
        replaceProjectDialog->toFront (true);
        return;
    }
    const juce::Component::SafePointer<Editor> safeThis (this);
    const auto rule = zorvi::project::SaveTargetRule::confirmedFile (*existing);
    showChoiceDialog (replaceProjectDialog, "REPLACE PROJECT", target.getFileName() + " already exists. Replace it?", "REPLACE", "CANCEL",
                      [safeThis, target, onSaved, rule] {
                          if (safeThis != nullptr)
                              safeThis->startProjectSave (target, onSaved, rule);
                      },
                      [] {});
}

void Editor::startProjectSave (const juce::File& target, std::function<void()> onSaved, const zorvi::project::SaveTargetRule& rule,
                               SaveFinished onFinished, bool withoutPreviousFile)
{
    // A job started while the chooser or the question was open: the save waits for it like any
    // other project command, rather than being refused by the runner.
    if (processingActive)
    {
        if (refuseSaveThatCannotWait())
        {
            if (onFinished)
                onFinished (false, zorvi::ui::projectSaveBlockedReason (pendingProjectAction != nullptr, projectSaving));
            return;
        }
        const juce::Component::SafePointer<Editor> safeThis (this);
        whenProjectIdle ([safeThis, target, onSaved, rule, onFinished, withoutPreviousFile] {
            if (safeThis != nullptr)
                safeThis->startProjectSave (target, onSaved, rule, onFinished, withoutPreviousFile);
        });
        return;
    }

    commitVisibleInlineEditors();
    std::shared_ptr<juce::XmlElement> editorState = createProjectEditorState();
    auto largeState = std::make_shared<zorvi::project::LargeInstrumentState>();
    try
    {
        editorState->addChildElement (createProjectInstrumentElement (*largeState).release());
    }
    catch (const std::exception& e)
    {
        statusText = e.what();
        repaint();
        showFailureAlert (projectAlert(), "SAVE FAILED", e.what());
        if (onFinished)
            onFinished (false, juce::String::fromUTF8 (e.what()));
        return;
    }

    // The baseline the save sets: the work as the save takes it. A take the capture files while
    // the save runs is not in the file and must stay unsaved work.
    const auto savedFingerprint = projectFingerprint();

    projectSaving = true;
    refreshPresetButtonText();

    auto& processor = processorRef;
    const juce::Component::SafePointer<Editor> safeThis (this);
    // What the save found at the open project's file when it had changed since; the job writes it
    // before its completion reads it.
    auto changed = std::make_shared<zorvi::project::ChangedSaveTarget>();
    // What the save may read, and the sources it went without.
    auto parts = std::make_shared<zorvi::project::SaveParts>();
    parts->withoutPreviousFile = withoutPreviousFile;
    startProcessingOperation (
        "SAVING PROJECT",
        [&processor, target, editorState, largeState, rule, changed, parts] (const ProcessingProgress&, juce::String& error) {
            // The instrument's state is asked here, off the window's thread.
            zorvi::ui::completeProjectInstrumentState (processor.virtualInstrumentHost, *editorState, *largeState,
                                                       zorvi::ui::projectInstrumentStateWaitMs());
            return processor.saveProjectFile (target, *editorState, *largeState, rule, error, nullptr, changed.get(), parts.get());
        },
        [safeThis, target, editorState, largeState, savedFingerprint, onSaved, onFinished, changed, parts] (bool ok, const juce::String& message) {
            const auto leftOut = ok ? zorvi::project::describeSourcesLeftOut (*parts) : juce::String();
            if (safeThis != nullptr)
            {
                // The project's file changed elsewhere: the user chooses what becomes of the work (a
                // caller told of the end, the quit, chooses itself).
                if (! ok && changed->found.has_value())
                    safeThis->finishChangedProjectSave (target, *changed->found, message, onSaved, ! onFinished);
                else
                    safeThis->finishProjectSave (target, *editorState, *largeState, savedFingerprint, onSaved, ok, message);
                if (leftOut.isNotEmpty())
                    safeThis->tellSourcesLeftOut (leftOut);
            }
            // The quit tells what the save went without on standard error.
            if (onFinished)
                onFinished (ok, ok ? leftOut : message);
        },
        true, nullptr);
}

void Editor::tellSourcesLeftOut (const juce::String& words)
{
    statusText = "PROJECT SAVED WITHOUT A MISSING SOURCE";
    showFailureAlert (projectAlert(), "PROJECT SAVED", words);
    repaint();
}

zorvi::project::SaveTargetRule Editor::ruleForSavingOpenProject() const
{
    return zorvi::project::ruleForSavingOver (processorRef.projectStoredMedia.get().get(), processorRef.currentProjectFile.get());
}

void Editor::finishChangedProjectSave (const juce::File& target, const zorvi::project::FileIdentity& found, const juce::String& message,
                                       std::function<void()> onSaved, bool ask)
{
    projectSaving = false;
    statusText = "SAVE FAILED: " + message;
    refreshPresetButtonText();
    repaint();
    if (! ask)
        return;

    // SAVE AS… keeps the other file and asks for a name; REPLACE replaces exactly the file found
    // (changed once more meanwhile, it is asked about again); CANCEL leaves both as they are.
    const juce::Component::SafePointer<Editor> safeThis (this);
    const auto rule = zorvi::project::SaveTargetRule::unchangedFile (found);
    showChoiceDialog (
        replaceProjectDialog, zorvi::ui::projectChangedTitle, zorvi::ui::projectChangedQuestion (target),
        juce::String::fromUTF8 ("SAVE AS\xe2\x80\xa6"), "REPLACE",
        [safeThis, onSaved] {
            if (safeThis != nullptr)
                safeThis->saveProject (true, onSaved);
        },
        [safeThis, target, onSaved, rule] {
            if (safeThis != nullptr)
                safeThis->startProjectSave (target, onSaved, rule);
        },
        "CANCEL", [] {});
}

void Editor::saveOpenProjectForQuitSignal (SaveFinished onFinished)
{
    const auto project = processorRef.currentProjectFile.get();
    const juce::Component::SafePointer<Editor> safeThis (this);
    if (pauseRequested)
        completePendingRecordingPause();
    // Its file is looked at first: a drive that stopped answering fails the save within the bound,
    // and the quit keeps the work in the data folder instead.
    lookThenStartProjectSave (project, nullptr, ruleForSavingOpenProject(), [safeThis, project, onFinished] (bool ok, const juce::String& message) {
        if (ok || safeThis == nullptr || message != zorvi::project::targetChangedSinceMessage (project))
        {
            onFinished (ok, message);
            return;
        }
        // Another copy or another program wrote the file since: it stays, and the work goes to a
        // new file beside it, under a name another copy may take in the same second (both end at
        // a logout): the next one is tried then.
        auto keep = std::make_shared<std::function<void (int)>>();
        *keep = [safeThis, project, onFinished, weakKeep = std::weak_ptr<std::function<void (int)>> (keep)] (int attempt) {
            const auto self = weakKeep.lock();
            if (safeThis == nullptr || self == nullptr)
            {
                onFinished (false, zorvi::project::targetChangedSinceMessage (project));
                return;
            }
            const auto beside = zorvi::project::makeChangesKeptFile (project, juce::Time::getCurrentTime());
            safeThis->startProjectSave (beside, nullptr, zorvi::project::SaveTargetRule::newFileOnly(),
                                        [project, beside, attempt, self, onFinished] (bool keptOk, const juce::String& keptMessage) {
                                            constexpr int keepAttempts = 8;
                                            if (! keptOk && attempt + 1 < keepAttempts
                                                && keptMessage == zorvi::project::targetCreatedMeanwhileMessage (beside))
                                            {
                                                (*self) (attempt + 1);
                                                return;
                                            }
                                            if (keptOk)
                                                onFinished (true, zorvi::ui::changesKeptBesideText (project, beside)
                                                                      + (keptMessage.isNotEmpty() ? "\n" + keptMessage : juce::String()));
                                            else
                                                onFinished (false, zorvi::ui::changesNotKeptBesideText (project, keptMessage));
                                        });
        };
        (*keep) (0);
    });
}

void Editor::finishProjectSave (const juce::File& target, const juce::XmlElement& editorState,
                                const zorvi::project::LargeInstrumentState& largeState, const juce::String& savedFingerprint,
                                std::function<void()> onSaved, bool ok, const juce::String& message)
{
    projectSaving = false;
    if (! ok)
    {
        reportProjectSaveFailure (message);
        return;
    }

    processorRef.currentProjectFile.set (target);
    // What the project now holds: the element as saved, with the state stored on its own where
    // the save kept it.
    if (largeState.leftOut)
    {
        juce::XmlElement saved (editorState);
        if (auto* instrument = zorvi::project::findChildIgnoringCase (saved, "INSTRUMENT"))
            instrument->removeAttribute ("stateMember");
        processorRef.projectEditorStateXml.set (saved.toString());
    }
    else
    {
        processorRef.projectEditorStateXml.set (editorState.toString());
    }
    processorRef.projectInstrumentState.set (largeState.stored);
    processorRef.savedProjectFingerprint = savedFingerprint;
    refreshPresetButtonText();
    rememberProject (target);
    statusText = largeState.leftOut ? "PROJECT SAVED WITHOUT INSTRUMENT STATE" : "PROJECT SAVED";
    if (largeState.leftOut)
        showFailureAlert (projectAlert(), "PROJECT SAVED", zorvi::ui::savedWithoutInstrumentStateText());
    else if (const auto words = zorvi::ui::describeInstrumentStateSaved (largeState))
    {
        statusText = words->status;
        showFailureAlert (projectAlert(), "PROJECT SAVED", words->alert);
    }
    repaint();

    if (onSaved)
        onSaved();
}

bool Editor::refuseSaveThatCannotWait()
{
    const auto reason = zorvi::ui::projectSaveBlockedReason (pendingProjectAction != nullptr, projectSaving);
    if (reason.isEmpty())
        return false;
    reportProjectSaveFailure (reason);
    return true;
}

void Editor::reportProjectSaveFailure (const juce::String& message)
{
    statusText = "SAVE FAILED: " + message;
    refreshPresetButtonText();
    repaint();
    showFailureAlert (projectAlert(), "SAVE FAILED", message);
}

std::unique_ptr<juce::XmlElement> Editor::createProjectInstrumentElement (zorvi::project::LargeInstrumentState& largeState) const
{
    // The INSTRUMENT element the open project holds, with its state stored on its own, as it was
    // opened or last saved.
    const auto held = zorvi::project::parseCheckedXml (processorRef.projectEditorStateXml.get());
    const auto* stored = held != nullptr ? findChildIgnoringCase (*held, "INSTRUMENT") : nullptr;

    auto element = std::make_unique<juce::XmlElement> ("INSTRUMENT");
    auto& host = processorRef.virtualInstrumentHost;
    if (host.getNumSlots() > 0 && host.isInstrumentLoaded (0))
    {
        const auto description = host.getInstrumentDescription (0);
        const auto identifier = description.createIdentifierString();
        element->setAttribute ("identifier", identifier);
        element->setAttribute ("name", description.name);
        for (const auto& known : host.getAvailableInstruments())
            if (known.createIdentifierString() == identifier)
                element->addChildElement (known.createXml().release());

        // The state is asked of the instrument by the save's job, off this thread
        // (completeProjectInstrumentState). Should it give none, the project keeps the state it
        // holds for this instrument: the element of the same identifier, or of the same plug-in
        // found under another file (a project saved elsewhere, where the bundle's path differs).
        largeState.stateToAsk = true;
        if (stored != nullptr && (stored->hasAttribute ("state") || stored->hasAttribute ("stateMember"))
            && zorvi::ui::namesSameInstrument (*stored, identifier, description))
        {
            largeState.heldElement = std::make_shared<const juce::XmlElement> (*stored);
            if (stored->hasAttribute ("stateMember"))
                largeState.heldStored = processorRef.projectInstrumentState.get();
        }
        return element;
    }

    // No instrument loaded: a project whose instrument could not be restored keeps its element,
    // and its state stored on its own.
    if (stored != nullptr)
    {
        if (stored->hasAttribute ("stateMember"))
            largeState.stored = processorRef.projectInstrumentState.get();
        return std::make_unique<juce::XmlElement> (*stored);
    }
    return element;
}

//==================================================================================================
// New

void Editor::newProject()
{
    const juce::Component::SafePointer<Editor> safeThis (this);
    whenProjectIdle ([safeThis] {
        if (safeThis != nullptr)
            safeThis->confirmProjectChange ([safeThis] {
                if (safeThis != nullptr)
                    safeThis->resetToNewProject();
            }, false);
    });
}

void Editor::resetToNewProject()
{
    closeProjectDialogs();
    resetBatchForNewProject();
    processorRef.unloadVirtualInstrument (0);
    applyDefaultPreset();
    clearSelectedMatrixCell();
    retakeFromHere = false;
    detachFromProjectAfterReset();
    resized();
    repaint();
}

void Editor::closeProjectDialogs()
{
    // A new project from here on: work of the old one that ends later tells nothing over it.
    ++projectSerial;
    // The old project's own alerts go with it (a result of its import, its AUTO TRIM report);
    // the program's (a take lost, a device gone) stay.
    for (auto& alert : std::exchange (projectAlertWindows, {}))
        delete alert.getComponent();
    if (audioSettingsWindow != nullptr)
        audioSettingsWindow->closeProjectAlerts();
    for (auto* slot : { &confirmDialog, &replaceProjectDialog, &presetFallbackDialog, &exportDialog, &clearDialog, &punchDialog,
                        &importDialog, &virtualInstrumentDialog, &choiceDialog, &noticeDialog })
        slot->reset();
    textInputDialog.reset();
    exportSettings.reset();
    importAnalysis.reset();
    // The choosers of the old work too, as if cancelled: a project opened from a second copy comes
    // in while one waits, and stems, a folder or a name chosen there would act on the work that
    // replaced it (an import into it, its export, its Save As).
    exportChooser.reset();
    importChooser.reset();
    projectChooser.reset();
    if (virtualInstrumentSetup != nullptr)
        closeVirtualInstrumentSetup (false);
    showOnlyFrontCard();
    repaint();
}

void Editor::detachFromProjectAfterReset()
{
    processorRef.currentProjectFile.set ({});
    processorRef.projectEditorStateXml.set ({});
    processorRef.projectStagingDirectory.set ({});
    processorRef.projectInstrumentState.set ({});
    markProjectSaved();
}

//==================================================================================================
// Quit

void Editor::showStandaloneUnexportedSamplesDialog (std::function<void()> onDiscard, std::function<void()> onCancel)
{
    if (onCancel)
        onCancel();
    const juce::Component::SafePointer<Editor> safeThis (this);
    const bool parkedBefore = pendingProjectAction != nullptr;
    whenProjectIdle ([safeThis, onDiscard] {
        if (safeThis != nullptr)
            safeThis->confirmProjectChange (onDiscard, false);
    });
    // Parked behind a job: the job is asked to stop, and one stuck in the system is left behind
    // after a few seconds (EditorTimer.cpp), so that the question comes.
    if (! parkedBefore && pendingProjectAction != nullptr && processingActive)
    {
        quitQuestionParkedMs = clock.nowMs();
        if (processingCancelFlag != nullptr)
            processingCancelFlag->store (true);
    }
}

void Editor::beginQuitForSignal()
{
    // What is being typed (a value in the INFO panel, a slot's name) is the user's work: it is
    // committed, as the window's own quit commits it, so that it counts and is saved.
    commitVisibleInlineEditors();
    // A parked Open, New or preset would run into a question nobody answers.
    pendingProjectAction = nullptr;
    quitQuestionParkedMs = -1.0;
    if (processorRef.listening.load())
        requestRecordingPause();
    if (virtualSamplingOverlayActive && ! (batchSession.active && batchSession.paused))
        cancelVirtualInstrumentSamplingOverlay();
    if (processorRef.keyDetectionActive.load())
        processorRef.virtualInstrumentCancelRequested = true;
    // A save or an open has no cancel flag: a save is waited for; an open (or an import) still
    // running a few seconds on is left behind by the shell (StandaloneApp::stepSignalQuit).
    if (processingActive && processingCancelFlag != nullptr)
        processingCancelFlag->store (true);
}

juce::String Editor::describeQuitSignalWait() const
{
    if (processingActive || projectSaving)
        return projectSaving ? "a save" : "a job";
    if (processorRef.listening.load() || processorRef.capturing.load())
        return "a recording";
    if (virtualSamplingOverlayActive)
        return "instrument sampling";
    if (processorRef.countCaptureFilings() > 0)
        return takeBeingFiledWait;
    return {};
}

void Editor::saveForQuitSignal (const juce::File& target, const zorvi::project::SaveTargetRule& rule, SaveFinished onFinished,
                                bool withoutPreviousFile)
{
    if (pauseRequested)
        completePendingRecordingPause();
    startProjectSave (target, nullptr, rule, std::move (onFinished), withoutPreviousFile);
}

namespace
{
/** One piece of the end's work on a thread of its own, and its answer: shared by the thread and the
    end, which waits for it with a bound and, past it, leaves it running. */
struct EndWork
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool ok = false;
    juce::String message;

    void finish (bool succeeded, juce::String words)
    {
        const std::lock_guard<std::mutex> hold (lock);
        ok = succeeded;
        message = std::move (words);
        done = true;
        changed.notify_all();
    }

    /** Whether it answered within `waitMs`. */
    bool waitFor (int waitMs)
    {
        std::unique_lock<std::mutex> hold (lock);
        return changed.wait_for (hold, std::chrono::milliseconds (std::max (0, waitMs)), [this] { return done; });
    }
};
} // namespace

Editor::EndSave Editor::saveProjectAtEnd (const juce::File& target, const zorvi::project::SaveTargetRule& rule, juce::String& message,
                                          int waitMs, bool outsideOwnFolders, bool withoutPreviousFile)
{
    commitVisibleInlineEditors();
    if (pauseRequested)
        completePendingRecordingPause();
    const auto startedAt = juce::Time::getMillisecondCounter();

    // A path of the user's is looked at first, off this thread, with the usual bound.
    if (outsideOwnFolders)
    {
        auto look = std::make_shared<EndWork>();
        const bool started = zorvi::ui::startDetachedThread ([look, target] {
            [[maybe_unused]] const auto entry = zorvi::project::identifyEntry (target);
            look->finish (true, {});
        });
        if (! started || ! look->waitFor (std::min (waitMs, zorvi::ui::saveTargetAnswerWait().load())))
        {
            message = zorvi::ui::saveTargetNotAnsweringText (target);
            return EndSave::notAnswering;
        }
    }

    std::shared_ptr<juce::XmlElement> editorState = createProjectEditorState();
    auto largeState = std::make_shared<zorvi::project::LargeInstrumentState>();
    try
    {
        editorState->addChildElement (createProjectInstrumentElement (*largeState).release());
    }
    catch (const std::exception& e)
    {
        message = juce::String::fromUTF8 (e.what());
        return EndSave::failed;
    }
    const auto savedFingerprint = projectFingerprint();

    // The save runs on a thread of its own: one stuck on its target's drive is left there, and the
    // processor with it (the process then ends without destroying it).
    auto work = std::make_shared<EndWork>();
    auto parts = std::make_shared<zorvi::project::SaveParts>();
    parts->withoutPreviousFile = withoutPreviousFile;
    auto& processor = processorRef;
    const bool started = zorvi::ui::startDetachedThread ([work, parts, editorState, largeState, &processor, target, rule] {
        // At the program's end nobody waits on the window, but its end does: a short bound for the
        // instrument's state, within the save's own.
        zorvi::ui::completeProjectInstrumentState (processor.virtualInstrumentHost, *editorState, *largeState,
                                                   processor.virtualInstrumentHost.getStoppedAnsweringLimitMs());
        juce::String error;
        const bool ok = processor.saveProjectFile (target, *editorState, *largeState, rule, error, nullptr, nullptr, parts.get());
        work->finish (ok, ok ? zorvi::project::describeSourcesLeftOut (*parts) : error);
    });
    if (! started)
    {
        message = "No thread could be started for the save";
        return EndSave::failed;
    }
    const auto spentMs = (int) (juce::Time::getMillisecondCounter() - startedAt);
    if (! work->waitFor (waitMs - spentMs))
    {
        saveLeftAtEnd = true;
        message = "the save to " + target.getFullPathName() + " did not end within "
                  + (waitMs % 1000 == 0 ? juce::String (waitMs / 1000) : juce::String (waitMs / 1000.0, 1)) + " s";
        return EndSave::leftBehind;
    }
    message = work->message;
    if (! work->ok)
        return EndSave::failed;
    processorRef.currentProjectFile.set (target);
    processorRef.projectInstrumentState.set (largeState->stored);
    processorRef.savedProjectFingerprint = savedFingerprint;
    rememberProject (target);
    return EndSave::saved;
}

void Editor::offerKeptProjects (const std::vector<juce::File>& keptProjects)
{
    if (keptProjects.empty())
        return;
    // Offered at every start until the user opens one (it is offered no more) or says not to offer
    // them again; LATER changes nothing.
    const auto newest = keptProjects.back();
    const juce::Component::SafePointer<Editor> safeThis (this);
    showChoiceDialog (
        keptProjectsDialog, zorvi::project::keptProjectsTitle, zorvi::project::describeKeptProjects (keptProjects), "OPEN", "LATER",
        [safeThis, newest] {
            zorvi::project::forgetKeptProjects ({ newest });
            if (safeThis != nullptr)
                safeThis->openProject (newest);
        },
        [] {}, "DON'T ASK", [keptProjects] { zorvi::project::forgetKeptProjects (keptProjects); });
}

bool Editor::hasUnsavedProjectChanges()
{
    const auto baseline = processorRef.savedProjectFingerprint;
    return baseline.isNotEmpty() && projectFingerprint() != baseline;
}
