// The quit of the standalone program: what it waits for, what it decides, saves and leaves behind.

#include "app/ApplicationQuit.h"

#include "engine/PluginProcessor.h"
#include "project/KeptProjects.h"
#include "project/OwnFileWrites.h"
#include "project/ProjectFileReplace.h"
#include "project/UnreadableFiles.h"
#include "ui/editor/PluginEditor.h"
#include "ui/project/ProjectChangedWords.h"
#include "ui/project/ProjectRules.h"
#include "ui/project/SaveWaits.h"
#include "ui/toolkit/WaitBounds.h"

#include <algorithm>
#include <csignal>
#include <iostream>

namespace zorvi::standalone
{
namespace
{
/** Runs a function on every tick of a timer. */
class CallbackTimer : public juce::Timer
{
public:
    explicit CallbackTimer (std::function<void()> callback) : onTick (std::move (callback)) {}
    void timerCallback() override { onTick(); }

private:
    std::function<void()> onTick;
};

using Editor = ZorviQuendalAudioProcessorEditor;

juce::uint32 millisecondsSince (juce::uint32 start)
{
    return juce::Time::getMillisecondCounter() - start;
}

/** A bound as standard error names it: "10 s", or "0.2 s" for one that is no whole number of seconds. */
juce::String secondsOf (int milliseconds)
{
    if (milliseconds % 1000 == 0)
        return juce::String (milliseconds / 1000) + " s";
    return juce::String (milliseconds / 1000.0, 1) + " s";
}

/** Work kept in a new file (an untitled project's takes in the data folder, changes beside a
    project another copy changed) never replaces another: a name another copy of the program took
    in the same second (both end at a logout) is given up for the next free one, this many times. */
constexpr int keepAttempts = 8;
} // namespace

ApplicationQuit::ApplicationQuit (QuitShell& shellToUse, juce::String name)
    : shell (shellToUse), applicationName (std::move (name))
{
}

ApplicationQuit::~ApplicationQuit()
{
    signalTimer.reset();
    takesTimer.reset();
    usersSaveTimer.reset();
    // Last: the handler stays for the life of the process, so a signal from now on is dropped.
    signals.reset();
}

void ApplicationQuit::watchSignals()
{
    signals = std::make_unique<QuitSignalWatcher> ([this] (int signalNumber) { requestBySignal (signalNumber); });
}

//==============================================================================
// The user's quit

bool ApplicationQuit::isTakeUnderWay (const ZorviQuendalAudioProcessor& processor)
{
    return processor.listening.load() || processor.capturing.load() || processor.countCaptureFilings() > 0;
}

bool ApplicationQuit::waitForTakes (Editor& editor, ZorviQuendalAudioProcessor& processor)
{
    if (! isTakeUnderWay (processor))
    {
        waitingForTakes = false;
        takesTimer.reset();
        return false;
    }
    if (! waitingForTakes)
    {
        waitingForTakes = true;
        takesWaitStartMs = juce::Time::getMillisecondCounter();
        // Listening pauses after the hit it is taking (at once before one); the hit and its tail
        // end, and the take is filed: then it is part of the work the quit decides on.
        editor.requestRecordingPause();
        editor.statusText = zorvi::ui::projectActionPendingText();
        editor.repaint();
        const std::weak_ptr<int> owner = lifetimeToken;
        takesTimer = std::make_unique<CallbackTimer> ([this, owner] {
            if (owner.lock() != nullptr)
                requestByUser();
        });
        takesTimer->startTimer (10);
    }
    // A take that is not filed in time is no reason to keep the user from quitting: the decision
    // comes, and the end files and keeps it if it can (keepWorkNoDecisionCovered).
    if (millisecondsSince (takesWaitStartMs) >= (juce::uint32) takeFilingWait().load())
    {
        waitingForTakes = false;
        takesTimer.reset();
        return false;
    }
    return true;
}

void ApplicationQuit::requestByUser()
{
    // A quit signal's own end (after its save) is the quit; the window's close button or the
    // system's request meanwhile must not cut it short.
    if (quitPromptShowing || signalled || ending || signalSaveStarted)
        return;

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        const std::weak_ptr<int> owner = lifetimeToken;
        juce::Timer::callAfterDelay (100, [this, owner] {
            if (owner.lock() != nullptr)
                requestByUser();
        });
        return;
    }

    auto* editor = shell.getQuitEditor();
    auto* processor = shell.getQuitProcessor();
    if (! quitConfirmed && editor != nullptr && processor != nullptr)
    {
        // What the quit decides on includes every take that has ended: one under way is waited for.
        if (waitForTakes (*editor, *processor))
            return;
        if (editor->hasUnsavedProjectChanges())
        {
            quitPromptShowing = true;
            const std::weak_ptr<int> owner = lifetimeToken;
            editor->showStandaloneUnexportedSamplesDialog (
                [this, owner] {
                    if (owner.lock() == nullptr)
                        return;
                    quitConfirmed = true;
                    requestByUser();
                },
                [this, owner] {
                    if (owner.lock() != nullptr)
                        quitPromptShowing = false;
                });
            watchUsersQuitSave();
            return;
        }
    }

    // The work as the quit leaves it: let go when it is still unsaved (DON'T SAVE), else saved.
    decide (editor != nullptr && editor->hasUnsavedProjectChanges());
    shell.endMessageLoop();
}

void ApplicationQuit::watchUsersQuitSave()
{
    usersSaveRunning = false;
    const std::weak_ptr<int> owner = lifetimeToken;
    usersSaveTimer = std::make_unique<CallbackTimer> ([this, owner] {
        if (owner.lock() == nullptr)
            return;
        auto* editor = shell.getQuitEditor();
        if (editor == nullptr || signalled || signalDone
            || ! (editor->isProjectSaveUnderWay() || editor->confirmDialog != nullptr || editor->pendingProjectAction != nullptr))
        {
            usersSaveTimer->stopTimer();
            return;
        }
        if (! editor->projectSaving)
        {
            usersSaveRunning = false;
            return;
        }
        if (! std::exchange (usersSaveRunning, true))
            usersSaveStartMs = juce::Time::getMillisecondCounter();
        if (millisecondsSince (usersSaveStartMs) < (juce::uint32) quitSaveWaitLimit().load())
            return;
        usersSaveTimer->stopTimer();
        keepAfterLeavingUsersSave();
    });
    usersSaveTimer->startTimer (20);
}

void ApplicationQuit::decide (bool letGo)
{
    if (auto* editor = shell.getQuitEditor())
        decision = Decision { letGo, editor->projectFingerprint() };
    else
        decision = Decision { letGo, {} };
}

//==============================================================================
// A signal's quit

void ApplicationQuit::requestBySignal (int signalNumber)
{
    if (ending || signalDone)
        return;
    // A kind already received asks again; the other kind belongs to the same request (a logout
    // sends SIGTERM and SIGHUP together).
    const bool again = std::find (signalsReceived.begin(), signalsReceived.end(), signalNumber) != signalsReceived.end();
    if (! again)
        signalsReceived.push_back (signalNumber);

    if (! signalled)
    {
        signalled = true;
        quitConfirmed = true;
        signalName = signalNumber == SIGHUP ? "SIGHUP" : signalNumber == SIGINT ? "SIGINT" : "SIGTERM";
        signalStartMs = juce::Time::getMillisecondCounter();
        takesTimer.reset();
        // Menus, choosers and alerts of the framework go; the window's own dialogs and pages stay,
        // and nothing waits for them.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        if (auto* editor = shell.getQuitEditor())
            editor->beginQuitForSignal();
        signalTimer = std::make_unique<CallbackTimer> ([this] { stepSignal(); });
        signalTimer->startTimer (10);
        stepSignal();
        return;
    }
    if (! again)
        return;

    // Asked again: a running save is left behind now (the file it would replace stays whole) and
    // the work kept in the data folder; a keep that runs is left too and the program ends; anything
    // else ends now, and standard error says what is not kept.
    askedAgain = true;
    if (signalSave != SignalSave::none)
    {
        checkSignalSave();
        return;
    }
    if (auto* editor = shell.getQuitEditor(); editor != nullptr && editor->projectSaving)
    {
        keepAfterLeavingUsersSave();
        return;
    }
    if (const auto notKept = describeWorkNotKept(); notKept.isNotEmpty())
        tell (notKept + " (asked again before it could be saved)");
    decide (true);
    endLoop();
}

void ApplicationQuit::stepSignal()
{
    if (signalDone)
        return;
    if (signalSaveStarted)
    {
        checkSignalSave();
        return;
    }
    auto* editor = shell.getQuitEditor();
    auto* processor = shell.getQuitProcessor();
    if (editor == nullptr || processor == nullptr)
    {
        endLoop();
        return;
    }

    if (const auto wait = editor->describeQuitSignalWait(); wait.isNotEmpty())
    {
        // A job or run that started meanwhile is asked to end as well.
        editor->beginQuitForSignal();
        // A job whose result the quit does not need (an open, an import, an export) that has not
        // ended within the few seconds it was given is stuck in the system: it is left behind,
        // and the project as it was before it is saved.
        if (! editor->projectSaving && millisecondsSince (signalStartMs) >= (juce::uint32) zorvi::ui::jobLeaveWait().load()
            && leaveBehind (0, false).leftNow.isNotEmpty())
        {
            stepSignal();
            return;
        }
        // A running save (the user's) is waited for, its end being the only moment its file is
        // complete, for as long as a quit waits for a save: past that it is stuck on its drive.
        if (editor->projectSaving)
        {
            if (askedAgain || millisecondsSince (signalStartMs) >= (juce::uint32) quitSaveWaitLimit().load())
                keepAfterLeavingUsersSave();
            return;
        }
        const int limitMs = signalSaveWaitLimit().load();
        if (! askedAgain && millisecondsSince (signalStartMs) < (juce::uint32) limitMs)
            return;
        // Only a take that is not filed in time is left: what is filed is saved, and the end files
        // the take and keeps it if it can.
        if (wait == Editor::takeBeingFiledWait && ! askedAgain)
        {
            tell ("a take still being filed is not in the save (it was not filed within " + secondsOf (limitMs) + ")");
            takeToldMissing = true;
            saveForSignal (*editor, *processor);
            return;
        }
        if (const auto notKept = describeWorkNotKept(); notKept.isNotEmpty())
            tell (notKept + " (" + wait + " did not end in time)");
        decide (true);
        endLoop();
        return;
    }
    // Asked again while a save of the user's ran: it has ended, and nothing more is started.
    if (askedAgain)
    {
        if (const auto notKept = describeWorkNotKept(); notKept.isNotEmpty())
            tell (notKept + " (asked again before it could be saved)");
        decide (true);
        endLoop();
        return;
    }
    saveForSignal (*editor, *processor);
}

void ApplicationQuit::saveForSignal (Editor& editor, ZorviQuendalAudioProcessor& processor)
{
    if (! editor.hasUnsavedProjectChanges())
    {
        decide (false);
        endLoop();
        return;
    }
    const auto projectFile = processor.currentProjectFile.get();
    const bool untitled = projectFile == juce::File();
    if (untitled && ! processor.hasRecordedSamples())
    {
        tell ("the unsaved changes of the untitled project are not kept");
        decide (true);
        endLoop();
        return;
    }

    signalSaveStarted = true;
    if (untitled)
    {
        keepForSignal (0, {}, false);
        return;
    }
    // Whatever becomes of the save to a path of the user's, the program's own files are written.
    writeOwnFilesBeforeOutsideSave();
    signalSave = SignalSave::toProject;
    saveStartedMs = juce::Time::getMillisecondCounter();
    const int serial = ++saveSerial;
    // The save's completion ends this quit's loop, never that of a later application.
    const std::weak_ptr<int> owner = lifetimeToken;
    // Saved to its file while that is the one this copy opened or saved; changed since by another
    // copy or another program, the file stays and the work is kept beside it.
    editor.saveOpenProjectForQuitSignal ([this, owner, serial, projectFile] (bool ok, const juce::String& message) {
        if (owner.lock() == nullptr || serial != saveSerial)
            return;
        signalSave = SignalSave::none;
        if (! ok)
        {
            // Its drive full, gone or refusing: the work is kept in the data folder instead, as
            // an untitled project's takes are, and offered at the next start. A drive that did not
            // answer is read no more.
            projectDriveStuck = message == zorvi::ui::saveTargetNotAnsweringText (projectFile);
            tell ("the unsaved changes of " + projectFile.getFullPathName() + " could not be saved there: " + message);
            keepForSignal (0, projectFile, projectDriveStuck);
            return;
        }
        // What became of the work (kept beside a changed file), and what it went without.
        for (const auto& line : juce::StringArray::fromLines (message))
            if (line.isNotEmpty())
                tell (line);
        if (auto* processor = shell.getQuitProcessor(); processor != nullptr)
            decision = Decision { false, processor->savedProjectFingerprint };
        else
            decide (true);
        endLoop();
    });
}

juce::String ApplicationQuit::describeKeptWork (const juce::File& projectFile)
{
    return projectFile != juce::File() ? "the unsaved changes of " + projectFile.getFullPathName()
                                       : juce::String ("the recorded takes of the untitled project");
}

void ApplicationQuit::keepForSignal (int attempt, const juce::File& projectFile, bool withoutPreviousFile)
{
    auto* editor = shell.getQuitEditor();
    if (editor == nullptr)
    {
        endLoop();
        return;
    }
    const auto target = zorvi::project::makeKeptProjectFile (juce::Time::getCurrentTime(), projectFile.getFileNameWithoutExtension());
    target.getParentDirectory().createDirectory();
    if (attempt == 0)
    {
        signalSave = SignalSave::keeping;
        keptFor = projectFile;
        saveStartedMs = juce::Time::getMillisecondCounter();
    }
    const int serial = ++saveSerial;
    const std::weak_ptr<int> owner = lifetimeToken;
    editor->saveForQuitSignal (
        target, zorvi::project::SaveTargetRule::newFileOnly(),
        [this, owner, serial, target, attempt, projectFile, withoutPreviousFile] (bool ok, const juce::String& message) {
            if (owner.lock() == nullptr || serial != saveSerial)
                return;
            if (! ok && attempt + 1 < keepAttempts && message == zorvi::project::targetCreatedMeanwhileMessage (target))
            {
                keepForSignal (attempt + 1, projectFile, withoutPreviousFile);
                return;
            }
            signalSave = SignalSave::none;
            if (ok)
            {
                zorvi::project::recordKeptProject (target);
                tell (describeKeptWork (projectFile) + " were kept in " + target.getFullPathName());
                if (message.isNotEmpty())
                    tell (message);
                if (auto* processor = shell.getQuitProcessor())
                    decision = Decision { false, processor->savedProjectFingerprint };
            }
            else
            {
                tell (describeKeptWork (projectFile) + " are not kept: " + message);
                decide (true);
            }
            endLoop();
        },
        withoutPreviousFile);
}

void ApplicationQuit::checkSignalSave()
{
    if (signalDone || signalSave == SignalSave::none)
        return;
    const int limitMs = quitSaveWaitLimit().load();
    if (! askedAgain && millisecondsSince (saveStartedMs) < (juce::uint32) limitMs)
        return;
    auto* editor = shell.getQuitEditor();
    if (editor == nullptr)
    {
        endLoop();
        return;
    }
    // A save that ended this moment is heard through its completion.
    const bool running = editor->projectSaving;
    if (running && editor->leaveProjectSave (0).isEmpty())
        return;
    editor->takeUntoldLeftProcessingJobs();
    ++saveSerial;
    const auto why = askedAgain ? juce::String ("was given up when the signal came again")
                                : "did not end within " + secondsOf (limitMs);
    if (signalSave == SignalSave::keeping)
    {
        signalSave = SignalSave::none;
        tell (describeKeptWork (keptFor) + " are not kept: the save in the program's data folder " + why + " (it is left behind)");
        decide (true);
        endLoop();
        return;
    }
    signalSave = SignalSave::none;
    projectDriveStuck = true;
    const auto projectFile = shell.getQuitProcessor() != nullptr ? shell.getQuitProcessor()->currentProjectFile.get() : juce::File();
    tell ("the save to " + projectFile.getFullPathName() + " " + why + ": it is left behind, and the file there stays as it was");
    keepForSignal (0, projectFile, true);
}

void ApplicationQuit::keepAfterLeavingUsersSave()
{
    auto* editor = shell.getQuitEditor();
    auto* processor = shell.getQuitProcessor();
    if (editor == nullptr || processor == nullptr)
    {
        endLoop();
        return;
    }
    if (editor->leaveProjectSave (0).isEmpty())
        return; // it ended this moment: its completion comes, then the quit's own save
    editor->takeUntoldLeftProcessingJobs();
    projectDriveStuck = true;
    signalSaveStarted = true;
    // The keep is watched as a signal's save is (the user's quit has no watch of its own).
    if (signalTimer == nullptr)
    {
        signalTimer = std::make_unique<CallbackTimer> ([this] { stepSignal(); });
        signalTimer->startTimer (10);
    }
    const auto projectFile = processor->currentProjectFile.get();
    tell (juce::String ("the save that was running ")
          + (askedAgain ? "was given up when the signal came again" : "did not end within " + secondsOf (quitSaveWaitLimit().load()))
          + ": it is left behind, and the file it was writing stays as it was");
    if (! editor->hasUnsavedProjectChanges() || (projectFile == juce::File() && ! processor->hasRecordedSamples()))
    {
        if (const auto notKept = describeWorkNotKept(); notKept.isNotEmpty())
            tell (notKept);
        decide (true);
        endLoop();
        return;
    }
    keepForSignal (0, projectFile, true);
}

void ApplicationQuit::writeOwnFilesBeforeOutsideSave()
{
    shell.saveOwnSettings (! displayGone);
    zorvi::project::retryWaitingOwnFileChanges (true);
}

void ApplicationQuit::endLoop()
{
    if (signalDone)
        return;
    signalDone = true;
    if (signalTimer != nullptr)
        signalTimer->stopTimer();
    shell.endMessageLoop();
}

juce::String ApplicationQuit::describeWorkNotKept()
{
    auto* editor = shell.getQuitEditor();
    auto* processor = shell.getQuitProcessor();
    if (editor == nullptr || processor == nullptr || ! editor->hasUnsavedProjectChanges())
        return {};
    const auto file = processor->currentProjectFile.get();
    if (file != juce::File())
        return "the unsaved changes of " + file.getFullPathName() + " are not kept";
    return processor->hasRecordedSamples() ? "the recorded takes of the untitled project are not kept"
                                           : "the unsaved changes of the untitled project are not kept";
}

void ApplicationQuit::tell (const juce::String& text)
{
    shell.writeStandardErrorLine (applicationName + ": " + (signalName.isNotEmpty() ? signalName + ": " : juce::String()) + text);
}

std::atomic<int>& ApplicationQuit::signalSaveWaitLimit()
{
    static std::atomic<int> limitMs { signalSaveWaitLimitMs };
    return limitMs;
}

std::atomic<int>& ApplicationQuit::quitSaveWaitLimit()
{
    static std::atomic<int> limitMs { quitSaveWaitLimitMs };
    return limitMs;
}

std::atomic<int>& ApplicationQuit::ownFilesWait()
{
    static std::atomic<int> waitMs { ownFilesWaitMs };
    return waitMs;
}

std::atomic<int>& ApplicationQuit::takeFilingWait()
{
    static std::atomic<int> limitMs { takeFilingWaitMs };
    return limitMs;
}

juce::String ApplicationQuit::describeJobLeftBehind (const juce::String& title)
{
    return title + " did not end when asked (it is stuck reading or writing a file): it is left behind and its result is not kept";
}

//==============================================================================
// What the quit leaves behind

ApplicationQuit::LeftBehind ApplicationQuit::leaveBehind (int waitMs, bool anyButASave)
{
    LeftBehind left;
    auto* editor = shell.getQuitEditor();
    if (editor == nullptr)
        return left;
    // A job still running is asked to stop and given `waitMs`; one stuck in the system (a read on
    // a hung network file system) is left behind, and with it everything it may touch.
    left.leftNow = editor->leaveProcessingJob (waitMs, anyButASave);
    for (const auto& title : editor->takeUntoldLeftProcessingJobs())
        tell (describeJobLeftBehind (title));
    left.jobs = editor->describeLeftProcessingJobs();
    return left;
}

//==============================================================================
// The program's end

void ApplicationQuit::end()
{
    if (ending)
        return;
    // The signal watcher stays to the end: a signal now waits in its pipe instead of ending the
    // program while the processor goes, the staging folder is removed and the settings written.
    ending = true;
    signalTimer.reset();
    takesTimer.reset();
    usersSaveTimer.reset();
    lifetimeToken.reset();

    // A save still running gets the quit's bound for a save, then is left behind (its work is kept
    // below); what else does not end when asked is left behind.
    if (auto* editor = shell.getQuitEditor(); editor != nullptr && ! editor->leaveProjectSave (quitSaveWaitLimit().load()).isEmpty())
    {
        editor->takeUntoldLeftProcessingJobs();
        projectDriveStuck = true;
        tell ("the save that was running did not end within " + secondsOf (quitSaveWaitLimit().load())
              + ": it is left behind, and the file it was writing stays as it was");
    }
    const auto left = leaveBehind (zorvi::ui::jobLeaveWait().load(), true);

    // The takes that ended are filed, and the work no decision covered is kept (not when
    // a second signal asked for the end at once).
    auto* editor = shell.getQuitEditor();
    auto* processor = shell.getQuitProcessor();
    if (editor != nullptr && processor != nullptr && ! askedAgain)
    {
        fileTakesAtEnd (*editor, *processor);
        keepWorkNoDecisionCovered (*editor, *processor);
    }

    // The window, the device and the processor go (the processor kept when something left
    // behind may touch it, a hosted instrument that stopped answering included).
    const bool processorKept = shell.closeWindowAndProcessor (left.keepsProcessor() || leftASave());

    // The files several copies write: one bounded wait for every change that still waits.
    writeOwnFilesAtEnd();

    // Every save is done. What was left behind may still wake up and touch the kept processor,
    // the framework's objects or the program's statics: the process ends here, destroying nothing.
    if (processorKept)
        shell.endProcessLeavingBehind();
}

bool ApplicationQuit::leftASave() const
{
    auto* editor = shell.getQuitEditor();
    return editor != nullptr && (editor->saveLeftAtEnd || ! editor->describeLeftProcessingJobs().isEmpty());
}

void ApplicationQuit::endWithoutDisplay()
{
    // Nothing from here on may need the display: no window is taken down, nothing waits for the
    // message loop, and the own files are written before any save to the user's path.
    displayGone = true;
    if (signalName.isEmpty())
        signalName = "display lost";
    if (ending)
    {
        // The end runs (its keep is behind it): the own files are written, and the process ends.
        tell ("the display went away while the program was ending");
        shell.saveOwnSettings (false);
        for (const auto& unwritten : zorvi::project::writeWaitingOwnFileChanges (ownFilesWait().load()))
            tell (zorvi::project::describeUnwrittenAtQuit (unwritten));
        shell.endProcessWithoutDisplay (1);
        return;
    }
    ending = true;
    signalDone = true;
    signalTimer.reset();
    takesTimer.reset();
    usersSaveTimer.reset();
    lifetimeToken.reset();
    tell ("the display went away: the work is kept and the program ends");

    shell.saveOwnSettings (false);
    for (const auto& unwritten : zorvi::project::writeWaitingOwnFileChanges (ownFilesWait().load()))
        tell (zorvi::project::describeUnwrittenAtQuit (unwritten));

    auto* editor = shell.getQuitEditor();
    auto* processor = shell.getQuitProcessor();
    if (editor != nullptr && ! editor->leaveProjectSave (quitSaveWaitLimit().load()).isEmpty())
    {
        editor->takeUntoldLeftProcessingJobs();
        projectDriveStuck = true;
        tell ("the save that was running did not end within " + secondsOf (quitSaveWaitLimit().load())
              + ": it is left behind, and the file it was writing stays as it was");
    }
    // A signal's save given up (asked again) keeps nothing more.
    if (editor != nullptr && processor != nullptr)
    {
        leaveBehind (zorvi::ui::jobLeaveWait().load(), true);
        if (! askedAgain)
        {
            fileTakesAtEnd (*editor, *processor);
            keepWorkNoDecisionCovered (*editor, *processor);
        }
        // The open project's extracted copy (whole projects of audio) goes, unless a job left
        // behind still reads from it (it holds its own share).
        processor->projectStagingDirectory.set (nullptr);
    }
    if (const auto notices = zorvi::project::storeUntoldUnreadableFileNotices(); ! notices.empty())
        std::cerr << zorvi::project::titleOfFileNotices (notices) << ": " << zorvi::project::describeUnreadableFiles (notices) << std::endl;
    shell.endProcessWithoutDisplay (1);
}

void ApplicationQuit::fileTakesAtEnd (Editor& editor, ZorviQuendalAudioProcessor& processor)
{
    // No new take begins; a hit being taken ends with its tail (the device still runs), and every
    // take that ended is filed, within one bound.
    // Listening itself is waited for too: the audio thread stops it at its next block (after the
    // hit under way), and a save refuses to start while it listens.
    const auto start = juce::Time::getMillisecondCounter();
    const int limitMs = takeFilingWait().load();
    if (processor.listening.load())
        editor.requestRecordingPause();
    while (isTakeUnderWay (processor) && millisecondsSince (start) < (juce::uint32) limitMs)
        juce::Thread::sleep (2);
    if (processor.capturing.load() || processor.countCaptureFilings() > 0)
        tell ("a take still being recorded or filed when the program ended is not kept (it was not filed within " + secondsOf (limitMs) + ")");
    else if (processor.listening.load())
        processor.setListening (false); // no audio came to end it, and no hit was being taken
}

void ApplicationQuit::keepWorkNoDecisionCovered (Editor& editor, ZorviQuendalAudioProcessor& processor)
{
    if (! editor.hasUnsavedProjectChanges())
        return;
    if (decision.has_value() && editor.projectFingerprint() == decision->fingerprint)
        return; // the quit decided on this work: saved, kept, let go or told

    // Work no decision covered: a take filed after the decision, or an end that nobody decided
    // on. A project's file gets it unless the user let the work go or its drive stopped answering
    // in this quit; otherwise the recorded takes are kept in the data folder, and what cannot be
    // kept without a name is told. Every save runs on a thread of its own, waited for with the
    // quit's bound for a save.
    const auto file = processor.currentProjectFile.get();
    const bool letGo = decision.has_value() && decision->letGo;
    const int limitMs = quitSaveWaitLimit().load();
    juce::String message;
    const bool savedToItsFile = file != juce::File() && ! letGo;
    const auto notSavedThere = [this, &file] (const juce::String& why) {
        tell ("the unsaved changes of " + file.getFullPathName() + " could not be saved there: " + why);
    };
    if (savedToItsFile && projectDriveStuck)
    {
        notSavedThere ("its drive did not answer earlier in this quit");
    }
    else if (savedToItsFile)
    {
        // The program's own files first: a save to the user's drive may never come back.
        writeOwnFilesBeforeOutsideSave();
        // Its file while that is the one this copy opened or saved; changed since by another copy
        // or another program, the file stays and the work is kept beside it.
        const auto saved = editor.saveProjectAtEnd (file, editor.ruleForSavingOpenProject(), message, limitMs, true, false);
        if (saved == Editor::EndSave::saved)
        {
            // Standard error said the signal's save went without it.
            if (takeToldMissing)
                tell ("the take filed after the save is saved to " + file.getFullPathName());
            if (message.isNotEmpty())
                tell (message);
            return;
        }
        if (saved != Editor::EndSave::failed)
        {
            projectDriveStuck = true;
            notSavedThere (saved == Editor::EndSave::leftBehind ? message + " (it is left behind, and the file there stays as it was)" : message);
        }
        else if (message != zorvi::project::targetChangedSinceMessage (file))
        {
            notSavedThere (message);
        }
        else
        {
            for (int attempt = 0; attempt < keepAttempts; ++attempt)
            {
                const auto beside = zorvi::project::makeChangesKeptFile (file, juce::Time::getCurrentTime());
                const auto besideSaved = editor.saveProjectAtEnd (beside, zorvi::project::SaveTargetRule::newFileOnly(), message, limitMs, true, false);
                if (besideSaved == Editor::EndSave::saved)
                {
                    tell (zorvi::ui::changesKeptBesideText (file, beside));
                    if (message.isNotEmpty())
                        tell (message);
                    return;
                }
                if (besideSaved != Editor::EndSave::failed)
                    projectDriveStuck = true;
                if (besideSaved != Editor::EndSave::failed || message != zorvi::project::targetCreatedMeanwhileMessage (beside))
                    break;
            }
            notSavedThere (zorvi::ui::changesNotKeptBesideText (file, message));
        }
        // Its drive full, gone or refusing: the work is kept in the data folder instead, as an
        // untitled project's takes are, and offered at the next start.
    }
    else if (! processor.hasRecordedSamples())
    {
        tell ("the unsaved changes of the untitled project are not kept");
        return;
    }
    keepInDataFolderAtEnd (editor, file, savedToItsFile);
}

bool ApplicationQuit::keepInDataFolderAtEnd (Editor& editor, const juce::File& file, bool wasToBeSavedThere)
{
    juce::String message;
    for (int attempt = 0; attempt < keepAttempts; ++attempt)
    {
        const auto target = zorvi::project::makeKeptProjectFile (juce::Time::getCurrentTime(), file.getFileNameWithoutExtension());
        target.getParentDirectory().createDirectory();
        const auto kept = editor.saveProjectAtEnd (target, zorvi::project::SaveTargetRule::newFileOnly(), message,
                                                   quitSaveWaitLimit().load(), false, projectDriveStuck);
        if (kept == Editor::EndSave::saved)
        {
            zorvi::project::recordKeptProject (target);
            tell (describeWorkKeptAtEnd (file, wasToBeSavedThere) + " were kept in " + target.getFullPathName());
            if (message.isNotEmpty())
                tell (message);
            return true;
        }
        if (kept != Editor::EndSave::failed || message != zorvi::project::targetCreatedMeanwhileMessage (target))
            break;
    }
    tell (describeWorkKeptAtEnd (file, wasToBeSavedThere) + " are not kept: " + message);
    return false;
}

juce::String ApplicationQuit::describeWorkKeptAtEnd (const juce::File& projectFile, bool wasToBeSavedThere)
{
    if (wasToBeSavedThere)
        return describeKeptWork (projectFile);
    return projectFile != juce::File() ? "the recorded takes filed after the quit's decision about " + projectFile.getFullPathName()
                                       : juce::String ("the recorded takes of the untitled project");
}

void ApplicationQuit::writeOwnFilesAtEnd()
{
    // The settings' last changes (the window's place, the device's setup) join what waits.
    shell.saveOwnSettings (false);
    for (const auto& unwritten : zorvi::project::writeWaitingOwnFileChanges (ownFilesWait().load()))
        tell (zorvi::project::describeUnwrittenAtQuit (unwritten));

    // A file kept aside after the window went (the settings file that became unreadable while the
    // program ran, written again for the window's position) has no window left to be told in: the
    // next start tells it, and standard error now.
    if (const auto notices = zorvi::project::storeUntoldUnreadableFileNotices(); ! notices.empty())
        std::cerr << zorvi::project::titleOfFileNotices (notices) << ": " << zorvi::project::describeUnreadableFiles (notices) << std::endl;
}
} // namespace zorvi::standalone
