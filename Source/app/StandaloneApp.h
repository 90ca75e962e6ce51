#pragma once

#include <JuceHeader.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "app/ApplicationQuit.h"
#include "app/ApplicationSettings.h"
#include "app/QuitSignalWatchdog.h"
#include "app/WindowPlace.h"
#include "app/StandaloneDeviceSync.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ZorviQuendalAudioProcessor;
class ZorviQuendalAudioProcessorEditor;

namespace zorvi::standalone
{
/** The command-line switch that starts the process as a VST3 scan worker. */
constexpr const char* scanWorkerFlag = "--zorvi-vst3-scan-worker";

/** True only when one of the command line's arguments is exactly the scan-worker switch; a
    project path that merely contains it is not the switch. */
bool isScanWorkerCommandLine (const juce::String& commandLine);

/** The project file named by a command line or an open-document request: the unquoted, trimmed
    text as a path (relative to the working folder when not absolute), when it is an existing file
    with the extension "zorvi" in any letter case. Otherwise an empty File. */
juce::File getProjectFileFromCommandLine (const juce::String& commandLine);

/** Why a command line names nothing that can be opened: "" when it names a project file (or is
    blank), else "Project file not found: " or "Not a project file: " (a folder, another
    extension) followed by the full path. */
juce::String describeUnopenableProject (const juce::String& commandLine);

/** The same words for a file, whatever route named it (the command line, another copy, a drop, a
    chooser, the recent projects): "" for a project file. Looks at the path, which is the user's on
    any drive: never on the window's thread. Any other thread. */
juce::String describeUnopenableProjectFile (const juce::File& file);

/** Why the program's own command line (its arguments after the program's name, as the system gave
    them) names nothing that can be opened because an argument is not UTF-8 text: the framework
    reads it as UTF-8 and so names another file. "Project file name is not UTF-8 text: " with the
    argument as far as it reads (each byte that is no part of a UTF-8 character shown as "?", as a
    folder's listing shows it) and " (rename the file to open it)"; "" when every argument is
    UTF-8. */
juce::String describeArgumentsNotUtf8 (int argumentCount, const char* const* arguments);

/** The holder of the running application (the main window's, else the headless one), or null
    outside the standalone application. Message thread. */
juce::StandalonePluginHolder* getCurrentPluginHolder();

/** The current holder's device manager, settings and device-state save, or nothing without a
    holder. Message thread. */
std::optional<StandaloneDeviceContext> getCurrentDeviceContext();

/** Builds the device context of one holder. */
StandaloneDeviceContext makeDeviceContext (juce::StandalonePluginHolder& holder);

/** The window manager's frame around a window's content, when the window system has told it (a
    window that is not shown yet, or one without a window manager, has none). The main window reads
    it through this, which tests replace with a fake frame; the default asks the window's peer.
    Message thread. */
using WindowFrameReader = std::function<std::optional<juce::BorderSize<int>> (const juce::Component& window)>;
WindowFrameReader& windowFrameReader();

/** The main window's position as stored in "windowX"/"windowY": the top-left corner of the whole
    window, frame included, from its content's position and its known frame. */
juce::Point<int> storedWindowPosition (juce::Point<int> contentPosition, std::optional<juce::BorderSize<int>> frame);

/** Where the content goes so that the whole window lands at the stored position. With a known
    frame, inside it; with none, the window manager puts its frame at the asked position when it
    first shows the window (the content then inside it), so the content is asked there. */
juce::Point<int> contentPositionForStoredWindow (juce::Point<int> storedPosition, std::optional<juce::BorderSize<int>> frame);

/** Whether the program has a display to show windows on: DISPLAY names one and it opens. Message
    thread. */
bool hasDisplay();

/** The line the program prints on standard error when it is started without a display, before it
    ends with a failure status: "No display: Zorvi Quendal needs a graphical session". */
juce::String getNoDisplayMessage();

/** The work of the scan-worker mode, posted to the message loop when the switch is given: the VST3
    scan worker, whose exit code becomes the application's return value. It ends the message loop
    itself. */
std::function<void()>& scanWorkerEntry();
} // namespace zorvi::standalone

//==============================================================================
/** The main window: shows the processor's editor in a native window and owns the plug-in holder
    (which owns the processor, the device manager and the player).

    JUCE 7's StandaloneFilterWindow always builds a holder of its own before it shows the editor,
    which would open a device and make a processor before the program's own device opening runs.
    This window takes the ready holder instead and keeps the parts of JUCE's window the program
    uses: minimise and close buttons, the editor as content following its size, the position from
    "windowX"/"windowY" (centred on the main display when absent) stored again on destruction, the
    whole window's both times (the window manager's frame included). It
    has no "Options" button (JUCE's audio settings menu): devices are chosen in the program's own
    settings window.

    Message thread only. Destruction order: the position is stored, the player stops, the editor
    goes (its destructor waits for a running job that the quit did not leave behind), then the
    holder and the processor (kept, not destroyed, when a job was left behind). */
class NativeStandaloneWindow : public juce::DocumentWindow
{
public:
    NativeStandaloneWindow (const juce::String& title, juce::Colour backgroundColour,
                            std::unique_ptr<juce::StandalonePluginHolder> holder);
    ~NativeStandaloneWindow() override;

    juce::StandalonePluginHolder* getPluginHolder() noexcept { return pluginHolder.get(); }
    juce::AudioProcessor* getAudioProcessor() const noexcept;
    juce::AudioProcessorEditor* getActiveEditor() const noexcept;

    bool keyPressed (const juce::KeyPress& key) override;
    /** Follows the window's place: a move the window system reports, or one the program makes. */
    void moved() override;
    void activeWindowStatusChanged() override;
    /** Asks the application to quit (the quit guard runs); never closes the window directly. */
    void closeButtonPressed() override;
    /** Stores the whole window's place in the settings ("windowX"/"windowY"), as the destructor
        does (the quit writes the settings before a save that may never come back). */
    void storePlace();

private:
    class EditorHost;

    /** Gives the editor keyboard focus later, unless it or a child already has it; with
        onlyWhileActive, only if the window is still the active window then. */
    void postFocusRequest (bool onlyWhileActive);

    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    /** Where the whole window stands, stored again on destruction. */
    zorvi::standalone::WindowPlace place;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeStandaloneWindow)
};

//==============================================================================
/** The application object: owns the application settings file, has the processor and the audio
    device created through a plug-in holder, shows the main window, hands project files from the
    command line and open-document requests to the editor's project commands, and hands every quit
    to its quit (ApplicationQuit), which says in order what a quit waits for, saves and leaves.

    Modes, fixed in initialise: scan worker (nothing but the worker runs, with or without a
    display), headless (no display: holder and device, no window; its start-up messages and
    getNoDisplayMessage() go to standard error, then the program ends with status 1 and leaves the
    stored audio setup as it found it), windowed.

    Everything here runs on the message thread. */
class StandaloneApp : public juce::JUCEApplication,
                      private zorvi::standalone::QuitShell
{
public:
    StandaloneApp();
    ~StandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    /** The program's end (ApplicationQuit::end): what does not end when asked is left behind, the
        takes that ended are filed and the work no decision covered kept, the window, the device
        and the processor go, and the files several copies write are written within one bounded
        wait. Without anything left behind the process then ends as it always did. */
    void shutdown() override;
    /** Opens the project file the command line names through the editor's openProject; a path
        that names none (missing, a folder, another extension) is reported with showAlert
        ("OPEN FAILED"). Also the open-document requests of the system. */
    void anotherInstanceStarted (const juce::String& commandLine) override;
    /** The user's quit (ApplicationQuit::requestByUser); also the main window's close button. */
    void systemRequestedQuit() override;

    /** SIGTERM or SIGHUP (ApplicationQuit::requestBySignal), handed over by the signal watcher. */
    void handleQuitSignal (int signalNumber);
    static constexpr int signalSaveWaitLimitMs = zorvi::standalone::ApplicationQuit::signalSaveWaitLimitMs;
    /** Whether the signal (SIGTERM or SIGHUP) reaches handleQuitSignal: false before initialise,
        in scan-worker mode, and for a signal that was ignored at the start. */
    bool isWatchingQuitSignal (int signalNumber) const noexcept { return quit != nullptr && quit->isWatchingSignal (signalNumber); }
    /** Whether a quit signal has been taken (the program is on its way out). */
    bool hasQuitSignal() const noexcept { return quit != nullptr && quit->hasSignal(); }
    /** Standard error's stream for the quit's lines; tests replace it. */
    std::function<void (const juce::String& line)> tellOnStandardError;
    /** How long a quit signal may wait for the window's thread before the watchdog tells it, and
        what the watchdog does (QuitSignalWatchdog): standard error's line, and a second signal
        ends the process at once with status 128 plus its number. Tests replace them before
        initialise. */
    int quitSignalWatchdogBoundMs = zorvi::standalone::QuitSignalWatchdog::defaultBoundMs;
    zorvi::standalone::QuitSignalWatchdog::Actions quitSignalWatchdogActions;

    /** Creates the holder on a copy of the settings whose device setup opens nothing, gives its
        device manager the program's device types (JACK is the program's own), then opens the
        device itself from the stored setup with its repairs; on failure shows "Audio interface
        unavailable" and remembers the start-up setup for shutdown. Whatever happened, the
        processor is at its factory defaults with the input map set. Never null. */
    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder();

    /** The application settings file (created on first use). */
    zorvi::standalone::SharedPropertiesFile& getUserSettings();

    juce::StandalonePluginHolder* getPluginHolder() const noexcept;
    ZorviQuendalAudioProcessor* getProcessor() const noexcept;
    NativeStandaloneWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    bool isScanWorkerMode() const noexcept { return scanWorkerMode; }

    /** The processor's editor while one is shown (the main window's), else null. */
    ZorviQuendalAudioProcessorEditor* getActiveEditor() const noexcept;

    /** Ends the process at the end of shutdown when a job was left behind (stuck in the system,
        it did not end when the quit asked it to) or the hosted instrument stopped answering (its
        render on the audio thread or a job's never returned): after every last save, without
        destructors or static destructors, which could free what the job or the render still
        touches. Status 0, for the quit asked for is complete. Replaced by tests, which go on with
        the processor kept. */
    std::function<void()> endProcessWithJobsLeft;
    /** Ends the process after the display went away (ApplicationQuit::endWithoutDisplay), with the
        status given (1), destroying nothing. Tests replace it to see the status; the process
        ends all the same. */
    std::function<void (int status)> endProcessAfterDisplayLoss;
    /** The line standard error gets for a job left behind (after the program's name). */
    static juce::String describeJobLeftBehind (const juce::String& title) { return zorvi::standalone::ApplicationQuit::describeJobLeftBehind (title); }
    /** The line standard error gets for an instrument that stopped answering, left behind with the
        processor it runs in (after the program's name). */
    static juce::String describeInstrumentLeftBehind();

    /** Ends the message loop (JUCE's quit); replaced by tests that run no loop of their own. */
    std::function<void()> stopDispatchLoop;
    /** Shows a failure of the shell (no audio interface at start-up, a file it cannot open);
        replaced by tests. Defaults to an asynchronous message box with the warning icon, or to a
        line on standard error where there is no display. */
    std::function<void (const juce::String& title, const juce::String& message)> showAlert;
    /** Called on the holder's device manager before the device is opened; tests add their own
        device types here. */
    std::function<void (juce::AudioDeviceManager&)> prepareDeviceManager;

    juce::String startupAudioSetupXml;
    juce::String failedOpenAudioStateXml;

private:
    std::unique_ptr<zorvi::standalone::SharedPropertiesFile> appProperties;
    std::unique_ptr<NativeStandaloneWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    /** Headless mode: the stored "audioSetup" text at start (none when it was not stored). */
    std::optional<juce::String> headlessStoredAudioSetup;
    bool headless = false;
    /** The program's X I/O error handler is installed (watchDisplayLoss). */
    bool watchingDisplay = false;
    /** Held until shutdown: a delayed call meant for this application (the open of the file named
        at the start, the end without a display) checks it, so that it never reaches a later
        instance. */
    std::shared_ptr<int> lifetimeToken = std::make_shared<int> (0);
    /** The quit, from initialise until this object goes (last, for its signal watcher). */
    std::unique_ptr<zorvi::standalone::ApplicationQuit> quit;

    // What the quit needs of the application.
    ZorviQuendalAudioProcessorEditor* getQuitEditor() override { return getActiveEditor(); }
    ZorviQuendalAudioProcessor* getQuitProcessor() override { return getProcessor(); }
    void endMessageLoop() override;
    void writeStandardErrorLine (const juce::String& line) override;
    bool closeWindowAndProcessor (bool keepProcessor) override;
    void saveOwnSettings (bool withWindowPlace) override;
    void endProcessWithoutDisplay (int status) override;
    void endProcessLeavingBehind() override;
    /** Tells a quit signal the window's thread does not take (see quitSignalWatchdogBoundMs). */
    std::unique_ptr<zorvi::standalone::QuitSignalWatchdog> quitSignalWatchdog;

    bool scanWorkerMode = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneApp)
};
