#pragma once

#include <JuceHeader.h>

#include "app/QuitSignals.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ZorviQuendalAudioProcessor;
class ZorviQuendalAudioProcessorEditor;

namespace zorvi::standalone
{
/** What a quit needs of the application it ends. The application object gives it (StandaloneApp).
    Message thread. */
class QuitShell
{
public:
    virtual ~QuitShell() = default;

    /** The main window's editor and the processor, or null (headless, or already gone). */
    virtual ZorviQuendalAudioProcessorEditor* getQuitEditor() = 0;
    virtual ZorviQuendalAudioProcessor* getQuitProcessor() = 0;
    /** Ends the message loop (JUCE's quit), after which the framework calls the shutdown. */
    virtual void endMessageLoop() = 0;
    /** One line on standard error. */
    virtual void writeStandardErrorLine (const juce::String& line) = 0;
    /** The window goes, then the holder with the device (which stores its last setup in the
        settings) and the processor, which is kept alive, not destroyed, with `keepProcessor`
        (something left behind may still touch it). True when the processor was kept: asked for, or
        the hosted instrument stopped answering (its render never returned), which is told on
        standard error and left behind with the processor it runs in. */
    virtual bool closeWindowAndProcessor (bool keepProcessor) = 0;
    /** Hands what the settings files hold unwritten to the own-file writes (a try that does not
        wait; what meets a lock waits there), with the main window's place first when
        `withWindowPlace` (while the window is still there and its display answers). */
    virtual void saveOwnSettings (bool withWindowPlace) = 0;
    /** Ends the process at once, destroying nothing (something was left behind). */
    virtual void endProcessLeavingBehind() = 0;
    /** Ends the process at once with `status`, destroying nothing and touching no display (the
        display went away: no window can be taken down). */
    virtual void endProcessWithoutDisplay (int status) = 0;
};

//==============================================================================
/** The quit of the standalone program, in one place: what a quit waits for, what it decides, what
    it saves, and what it leaves behind, in that order, whichever way it comes.

    Three ways a quit comes:
    - the user asks (the window's close button, the system's quit command): requestByUser. Open
      menus, choosers and alerts of the framework are dismissed (asked again 100 ms later); a take
      under way is waited for (listening pauses after the current hit; a hit, its tail and a take
      handed over to be filed end and are filed), at most takeFilingWaitMs; then the unsaved work
      is decided on by the user (the editor's quit guard: its question comes when the window is
      idle, SAVE or DON'T SAVE lets the program go), or the program ends when nothing is unsaved.
      A save its SAVE started that does not end within quitSaveWaitLimitMs (stuck on its drive)
      is left behind, the work kept in the data folder as a signal's quit keeps it, and the
      program ends.
    - a signal (SIGTERM at a logout or a shutdown, SIGHUP when the terminal closes, SIGINT from
      Ctrl+C in it): requestBySignal. Nobody answers a question, so nothing is asked: whatever
      dialog, page, menu or job is open, what keeps the save from starting is asked to end and
      waited for, a take under way included (at most signalSaveWaitLimitMs); then the work is kept
      as it stands: a project with a file is saved to it (its path looked at first, with the usual
      bound), an untitled project's recorded takes are saved as a new project file in the
      program's data folder (offered at the next start), and what cannot be kept without a name is
      told on standard error. The program's own files are written before a save to a path outside
      its folders. A save (the quit's, or the user's that was running) that does not end within
      quitSaveWaitLimitMs is left behind, stuck on its drive: the work is kept in the data folder
      instead, without reading anything of that drive, within the same bound again; standard error
      says each. A job whose result the quit does not need that did not end within the editor's
      jobLeaveWaitMs is left behind (see leaveBehind). See requestBySignal for a signal that comes
      again.
    - the program's end (the framework's shutdown after the loop ended, whatever ended it: one of
      the two above, or the framework's own quit): end. In order: a save still running is waited
      for at most quitSaveWaitLimitMs and then left behind, and what else does not end when asked
      is left behind; no new take begins, and the takes that ended are filed (at most
      takeFilingWaitMs); work that no decision above covered (a take filed after it, or no
      decision at all) is saved or kept as a signal's quit keeps it, on a thread of its own waited
      for with the same bound, the program's own files written before a save to the user's path,
      except that work the user let go is never written over a project's file (a take filed after
      DON'T SAVE is kept in the data folder); the window, the device and the processor go; every
      change to a file that several copies of the program write that still waits is written within
      one bounded wait (ownFilesWaitMs), and what could not be written is told on standard error;
      what was left behind ends the process without destroying what it may touch.
    - the display going away (the X server ended at a logout, crashed, a remote display dropped):
      endWithoutDisplay, from the program's X I/O error handler. As the end, with nothing that
      needs the display: the own files are written first, a running save and jobs are left behind
      after their bounds, the takes filed, the work saved or kept as a signal's quit keeps it,
      standard error says what happened, the open project's temporary folder is removed, and the
      process ends with status 1 without taking the window down.

    Message thread only. */
class ApplicationQuit
{
public:
    ApplicationQuit (QuitShell& shell, juce::String applicationName);
    ~ApplicationQuit();

    /** Watches SIGTERM and SIGHUP from now until this object goes (QuitSignalWatcher); a signal
        ignored at the start (nohup) stays ignored. */
    void watchSignals();
    /** Whether the signal (SIGTERM or SIGHUP) reaches requestBySignal. */
    bool isWatchingSignal (int signalNumber) const noexcept { return signals != nullptr && signals->isWatching (signalNumber); }

    /** The user asks to quit (the close button, the system's quit command); see the class. Ignored
        while the guard's call runs, while a take is waited for, and once a signal came (its own
        end follows its save). */
    void requestByUser();

    /** SIGTERM or SIGHUP; see the class. One request: SIGTERM and SIGHUP arriving together (a
        logout sends both) count as one, and any number of the other kind changes nothing. Asked
        again (a signal of a kind already received): a save that has not started is given up
        (standard error says what was not kept) and the program ends at once; a save that runs is
        left behind now (the file it replaces stays whole: a save replaces its target only
        once it is complete) and the work kept in the data folder within the save's bound; asked
        again while that keep runs, the keep is left too and the program ends. Ignored once the
        end began. */
    void requestBySignal (int signalNumber);

    /** The program's end; see the class. Called once, by the application's shutdown. */
    void end();

    /** The display went away; see the class. Message thread (the X call that failed). Ends the
        process through the shell (endProcessWithoutDisplay). Called during the end, it writes the
        own files and ends the process. */
    void endWithoutDisplay();

    /** Whether a quit signal has been taken (the program is on its way out). */
    bool hasSignal() const noexcept { return signalled; }

    /** How long a signal's quit waits for what keeps its save from starting. */
    static constexpr int signalSaveWaitLimitMs = 10000;
    /** How long a quit waits for a take under way to end and be filed before it decides. */
    static constexpr int takeFilingWaitMs = 10000;
    /** The one wait, at the end, for the files several copies write (another copy's lock). */
    static constexpr int ownFilesWaitMs = 4000;
    /** How long a quit waits for a save to end before it leaves it behind (stuck on a drive that
        stopped answering) and keeps the work in the data folder; the same again for that keep.
        Past what a local disk or a working network share takes for a large project. */
    static constexpr int quitSaveWaitLimitMs = 10000;
    /** quitSaveWaitLimitMs unless a test shortens it. Any thread. */
    static std::atomic<int>& quitSaveWaitLimit();
    /** ownFilesWaitMs as the quit waits it (tests shorten it; the program never does). */
    static std::atomic<int>& ownFilesWait();

    /** The two waits for takes as the quit reads them: signalSaveWaitLimitMs and takeFilingWaitMs
        unless a test shortens them. Any thread. */
    static std::atomic<int>& signalSaveWaitLimit();
    static std::atomic<int>& takeFilingWait();

    /** The line standard error gets for a job left behind (after the program's name). */
    static juce::String describeJobLeftBehind (const juce::String& title);

private:
    /** What the quit leaves behind and what it decided, the one place where either is settled. */
    struct LeftBehind
    {
        /** The titles of the jobs that did not end when asked (stuck in the system), and the one
            this call left ("" when none). */
        juce::StringArray jobs;
        juce::String leftNow;
        /** Whatever is left may still touch the processor: it is kept, and the process ends
            without destroying anything. */
        bool keepsProcessor() const { return ! jobs.isEmpty(); }
    };
    /** What a quit decided about the unsaved work, and the work it decided on. */
    struct Decision
    {
        /** The user let the work go (DON'T SAVE), or it could not be kept (told): later work is
            kept in the data folder, never written over the project's file. */
        bool letGo = false;
        juce::String fingerprint;
    };

    /** The one place where what the quit leaves behind is decided: a job still running after
        `waitMs` (the editor's leaveProcessingJob: with `anyButASave` every job but a save, else
        only a leavable one). Each is told once on standard error. */
    LeftBehind leaveBehind (int waitMs, bool anyButASave);

    /** A take under way that the user's quit waits for before it decides: true while it waits
        (the quit is asked again when the take is filed, or the wait's limit passed). */
    bool waitForTakes (ZorviQuendalAudioProcessorEditor& editor, ZorviQuendalAudioProcessor& processor);
    static bool isTakeUnderWay (const ZorviQuendalAudioProcessor& processor);

    void stepSignal();
    void saveForSignal (ZorviQuendalAudioProcessorEditor& editor, ZorviQuendalAudioProcessor& processor);
    /** The work kept as a new file of the data folder, `attempt` of a few: the untitled project's
        takes, or a titled project's changes its own file could not take (`projectFile`). With
        `withoutPreviousFile` nothing of the file last saved or opened is read (its drive stopped
        answering). */
    void keepForSignal (int attempt, const juce::File& projectFile, bool withoutPreviousFile);
    /** A signal's save that runs past quitSaveWaitLimit (or is asked again) is left behind: one to
        the project's file gives way to a keep in the data folder, a keep to the end. */
    void checkSignalSave();
    /** A save of the user's that a signal found running, left behind: its work is kept. */
    void keepAfterLeavingUsersSave();
    /** The user's quit after its question: the save its SAVE started is watched, and past
        quitSaveWaitLimit left behind (keepAfterLeavingUsersSave). The watch ends once no save is
        under way and no question is open (CANCEL, a failed save: the user decides again). */
    void watchUsersQuitSave();
    /** The own files as they stand, before a save to a path outside the program's folders: the
        settings (the window's place included) and every change that waits, tried once (no wait). */
    void writeOwnFilesBeforeOutsideSave();
    /** Whose work a file kept in the data folder holds, in standard error's words. */
    static juce::String describeKeptWork (const juce::File& projectFile);
    static juce::String describeWorkKeptAtEnd (const juce::File& projectFile, bool wasToBeSavedThere);
    void endLoop();
    void decide (bool letGo);

    /** The end's steps: the takes filed, and the work no decision covered saved or kept. */
    void fileTakesAtEnd (ZorviQuendalAudioProcessorEditor& editor, ZorviQuendalAudioProcessor& processor);
    void keepWorkNoDecisionCovered (ZorviQuendalAudioProcessorEditor& editor, ZorviQuendalAudioProcessor& processor);
    /** The work kept in the data folder at the end (`projectFile` the titled project's, or none);
        whether it was. */
    bool keepInDataFolderAtEnd (ZorviQuendalAudioProcessorEditor& editor, const juce::File& projectFile, bool wasToBeSavedThere);
    void writeOwnFilesAtEnd();
    /** Whether the program's own quit steps leave something behind that may touch the processor
        (a save stuck on its drive). */
    bool leftASave() const;

    /** What is not kept when the program ends now: "" when nothing unsaved would go. */
    juce::String describeWorkNotKept();
    /** The line standard error gets: "<program>: " (with the signal's name after a signal) and
        the text. */
    void tell (const juce::String& text);

    QuitShell& shell;
    const juce::String applicationName;

    bool quitConfirmed = false;
    bool quitPromptShowing = false;
    bool waitingForTakes = false;
    juce::uint32 takesWaitStartMs = 0;
    std::optional<Decision> decision;

    bool signalled = false;
    bool signalDone = false;
    std::vector<int> signalsReceived;
    juce::String signalName;
    bool askedAgain = false;
    bool signalSaveStarted = false;
    juce::uint32 signalStartMs = 0;
    /** The signal's save under way: to the project's file, or the keep in the data folder (whose
        project's file, if any, in keptFor), since saveStartedMs. */
    enum class SignalSave { none, toProject, keeping };
    SignalSave signalSave = SignalSave::none;
    juce::uint32 saveStartedMs = 0;
    juce::File keptFor;
    /** A save of this quit was left behind on the project's drive, or its path did not answer:
        nothing more is read or written there. */
    bool projectDriveStuck = false;
    /** Tells which signal's save the completions belong to: a save given up is no longer heard. */
    int saveSerial = 0;
    /** The display went away: nothing may touch it. */
    bool displayGone = false;

    bool ending = false;
    /** A signal's save went ahead without a take that was still being filed (told): the end says
        where that take went once it is filed. */
    bool takeToldMissing = false;
    /** Polls: the signal's wait until its save can start, or the user's wait for a take, or the
        save the user's quit asked for. */
    std::unique_ptr<juce::Timer> signalTimer, takesTimer, usersSaveTimer;
    juce::uint32 usersSaveStartMs = 0;
    bool usersSaveRunning = false;
    /** Held until the end: a delayed call meant for this quit checks it. */
    std::shared_ptr<int> lifetimeToken = std::make_shared<int> (0);
    std::unique_ptr<QuitSignalWatcher> signals;

    JUCE_DECLARE_NON_COPYABLE (ApplicationQuit)
};
} // namespace zorvi::standalone
