// The application object, the main window and the scan-worker switch.

#include "app/StandaloneApp.h"

#include "app/AudioDeviceLossGuard.h"
#include "app/AudioDeviceStartup.h"
#include "app/DisplayLoss.h"
#include "app/FatalSignals.h"
#include "app/JackAudioDevice.h"
#include "app/ProcessorAudioPath.h"
#include "engine/PluginProcessor.h"
#include "instrument/VirtualInstrumentHost.h"
#include "project/CheckedXml.h"
#include "project/KeptProjects.h"
#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFileReplace.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "project/UnreadableFiles.h"
#include "ui/editor/PluginEditor.h"
#include "ui/project/ProjectRules.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"
#include "ui/toolkit/UiPreferences.h"
#include "ui/toolkit/UiScale.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>

namespace juce
{
// The arguments as the system gave them to main, kept by the framework (juce_core).
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace zorvi::standalone
{
namespace
{
juce::StandalonePluginHolder* currentHolder = nullptr;
}

bool isScanWorkerCommandLine (const juce::String& commandLine)
{
    juce::StringArray arguments;
    arguments.addTokens (commandLine, true);
    for (const auto& argument : arguments)
        if (argument == scanWorkerFlag)
            return true;
    return false;
}

namespace
{
juce::File commandLineFile (const juce::String& commandLine)
{
    const auto path = commandLine.unquoted().trim();
    if (path.isEmpty())
        return {};
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::String describeUnopenableFile (const juce::File& file)
{
    if (file == juce::File() || zorvi::project::isProjectFile (file))
        return {};
    if (! file.exists())
        return "Project file not found: " + file.getFullPathName();
    return "Not a project file: " + file.getFullPathName();
}
} // namespace

juce::File getProjectFileFromCommandLine (const juce::String& commandLine)
{
    const auto file = commandLineFile (commandLine);
    return zorvi::project::isProjectFile (file) ? file : juce::File();
}

juce::String describeUnopenableProject (const juce::String& commandLine)
{
    return describeUnopenableFile (commandLineFile (commandLine));
}

juce::String describeUnopenableProjectFile (const juce::File& file)
{
    return describeUnopenableFile (file);
}

juce::String describeArgumentsNotUtf8 (int argumentCount, const char* const* arguments)
{
    for (int i = 1; i < argumentCount && arguments != nullptr; ++i)
        if (const auto shown = zorvi::ui::nameShownIfNotUtf8 (arguments[i]))
            return zorvi::ui::projectNameNotUtf8Text (*shown);
    return {};
}

juce::StandalonePluginHolder* getCurrentPluginHolder()
{
    return currentHolder;
}

StandaloneDeviceContext makeDeviceContext (juce::StandalonePluginHolder& holder)
{
    return { holder.deviceManager, holder.settings.get(), [&holder] { holder.saveAudioDeviceState(); },
             [&holder] { holder.shouldMuteInput.setValue (false); } };
}

std::optional<StandaloneDeviceContext> getCurrentDeviceContext()
{
    if (currentHolder == nullptr)
        return std::nullopt;
    return makeDeviceContext (*currentHolder);
}

WindowFrameReader& windowFrameReader()
{
    static WindowFrameReader reader = [] (const juce::Component& window) -> std::optional<juce::BorderSize<int>> {
        if (auto* peer = window.getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                return *frame;
        return std::nullopt;
    };
    return reader;
}

juce::Point<int> storedWindowPosition (juce::Point<int> contentPosition, std::optional<juce::BorderSize<int>> frame)
{
    const auto border = frame.value_or (juce::BorderSize<int>());
    return contentPosition - juce::Point<int> (border.getLeft(), border.getTop());
}

juce::Point<int> contentPositionForStoredWindow (juce::Point<int> storedPosition, std::optional<juce::BorderSize<int>> frame)
{
    const auto border = frame.value_or (juce::BorderSize<int>());
    return storedPosition + juce::Point<int> (border.getLeft(), border.getTop());
}

bool hasDisplay()
{
    // The variable is looked at first: without it the framework would try the display ":0", which
    // may be another user's session.
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()
        && ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

juce::String getNoDisplayMessage()
{
    return "No display: Zorvi Quendal needs a graphical session";
}

std::function<void()>& scanWorkerEntry()
{
    static std::function<void()> entry = [] {
        const int exitCode = zorvi::runVst3ScanWorker();
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->setApplicationReturnValue (exitCode);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    };
    return entry;
}
} // namespace zorvi::standalone

namespace
{
/** JUCE's holder with the guard that lets go of a device that disappears while the program runs,
    and with the program's own road from the device to the processor in place of the framework's
    player (see ProcessorAudioPath.h): the player is left with no processor and no MIDI input, and
    the path plays the processor. Both are members, so they leave the device manager before the
    holder's own teardown. */
class GuardedPluginHolder : public juce::StandalonePluginHolder
{
public:
    GuardedPluginHolder (juce::PropertySet* settingsToUse, bool takeOwnershipOfSettings, const juce::String& preferredDefaultDeviceName,
                         const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions, const juce::Array<PluginInOuts>& channels,
                         bool shouldAutoOpenMidiDevices)
        : juce::StandalonePluginHolder (settingsToUse, takeOwnershipOfSettings, preferredDefaultDeviceName, preferredSetupOptions, channels,
                                        shouldAutoOpenMidiDevices)
    {
        stopPlaying();
        deviceManager.removeMidiInputDeviceCallback ({}, &player);
        processorPath->setProcessor (processor.get());
    }

    /** Message thread: the processor is no longer played (the device goes on, silent). */
    void stopPlayingProcessor() { processorPath->setProcessor (nullptr); }

    /** Message thread: the processor is not destroyed with this holder, for a job left behind may
        still touch it; the program then ends without destroying it. */
    void keepProcessorWhenDeleted() { keepProcessor = true; }

    // Before the framework's holder deletes the processor (its destructor calls its own
    // deletePlugin, never an override). A device cycle the path stopped waiting for (a hosted
    // instrument whose render never returned) still runs in the processor and in the path: both
    // are kept then, never destroyed, whatever else the holder's teardown does.
    ~GuardedPluginHolder() override
    {
        processorPath->setProcessor (nullptr);
        if (processorPath->isLeftInCycle())
        {
            keepProcessor = true;
            [[maybe_unused]] auto* keptPath = processorPath.release();
        }
        else
        {
            // The device stops while the path is still what its cycles call: once the path left
            // it, they would run through the framework's player (the manager's lock, the player's,
            // its MIDI collector's, and an allocation) until the framework's own teardown took the
            // player away. The setup stays as the settings store it.
            deviceManager.closeAudioDevice();
        }
        if (! keepProcessor)
            return;
        stopPlaying();
        [[maybe_unused]] auto* kept = processor.release();
    }

private:
    zorvi::standalone::AudioDeviceLossGuard lossGuard { deviceManager };
    std::unique_ptr<zorvi::standalone::ProcessorAudioPath> processorPath =
        std::make_unique<zorvi::standalone::ProcessorAudioPath> (deviceManager, muteInput);
    bool keepProcessor = false;
};
} // namespace

//==============================================================================
/** The window's content: the processor's editor, with the content following the editor's size. */
class NativeStandaloneWindow::EditorHost : public juce::Component,
                                           private juce::ComponentListener
{
public:
    explicit EditorHost (juce::AudioProcessor& processorToShow)
        : processor (processorToShow)
    {
        editor.reset (processor.hasEditor() ? processor.createEditorIfNeeded()
                                            : new juce::GenericAudioProcessorEditor (processor));
        if (editor != nullptr)
        {
            editor->addComponentListener (this);
            addAndMakeVisible (*editor);
            setSize (editor->getWidth(), editor->getHeight());
        }
    }

    ~EditorHost() override
    {
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            processor.editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    void resized() override
    {
        if (editor != nullptr && ! followingEditor)
            editor->setBounds (getLocalBounds());
    }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (! wasResized || editor == nullptr)
            return;
        const juce::ScopedValueSetter<bool> following (followingEditor, true);
        setSize (editor->getWidth(), editor->getHeight());
    }

    juce::AudioProcessor& processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool followingEditor = false;
};

NativeStandaloneWindow::NativeStandaloneWindow (const juce::String& title, juce::Colour backgroundColour,
                                                std::unique_ptr<juce::StandalonePluginHolder> holder)
    : juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      pluginHolder (std::move (holder))
{
    jassert (pluginHolder != nullptr);
    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);

    if (auto* processor = getAudioProcessor())
        setContentOwned (new EditorHost (*processor), true);

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const int width = getWidth(), height = getHeight();
    juce::Rectangle<int> placed;
    constexpr int noStoredPosition = -100;
    auto* props = pluginHolder->settings.get();
    const int x = props != nullptr ? props->getIntValue ("windowX", noStoredPosition) : noStoredPosition;
    const int y = props != nullptr ? props->getIntValue ("windowY", noStoredPosition) : noStoredPosition;
    const bool hasStoredPosition = x != noStoredPosition && y != noStoredPosition;
    if (hasStoredPosition)
    {
        placed = { x, y, width, height }; // kept inside the screen below, once the window has its final size
    }
    else if (auto* primary = displays.getPrimaryDisplay())
    {
        placed = { primary->userArea.getCentreX() - width / 2, primary->userArea.getCentreY() - height / 2, width, height };
    }
    else
    {
        placed = { 0, 0, width, height };
    }
    setBoundsConstrained (placed);

    if (auto* editor = getActiveEditor())
        setResizable (editor->isResizable(), false);

    setWantsKeyboardFocus (true);

    // Under the native title bar the content keeps its size: the window grows by the new border.
    int contentWidth = 0, contentHeight = 0;
    if (auto* content = getContentComponent())
    {
        contentWidth = content->getWidth();
        contentHeight = content->getHeight();
    }
    setUsingNativeTitleBar (true);
    if (contentWidth > 0 && contentHeight > 0)
    {
        const auto border = getContentComponentBorder();
        setBounds (getX(), getY(), contentWidth + border.getLeftAndRight(), contentHeight + border.getTopAndBottom());
    }

    // The stored position is the whole window's, frame included, as the destructor stores it; the
    // whole window is kept inside the screen's user area. Without a stored one, the window manager
    // frames the window at the centred place asked for its content.
    if (hasStoredPosition)
    {
        const auto frame = zorvi::standalone::windowFrameReader() (*this);
        const auto border = frame.value_or (juce::BorderSize<int>());
        const juce::Rectangle<int> whole (x, y, getWidth() + border.getLeftAndRight(), getHeight() + border.getTopAndBottom());
        const auto position = zorvi::ui::windowPositionInsideUserArea (whole, displays.getDisplayForRect (whole)->userArea);
        setTopLeftPosition (zorvi::standalone::contentPositionForStoredWindow (position, frame));
        place.asked (position, getPosition());
    }
    else
    {
        place.asked (getPosition(), getPosition());
    }

    postFocusRequest (false);
}

NativeStandaloneWindow::~NativeStandaloneWindow()
{
    storePlace();
    if (auto* guarded = dynamic_cast<GuardedPluginHolder*> (pluginHolder.get()))
        guarded->stopPlayingProcessor();
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder = nullptr;
}

void NativeStandaloneWindow::storePlace()
{
    if (auto* props = pluginHolder->settings.get())
    {
        // The whole window's place (this component is its content under the native title bar).
        place.reported (getPosition(), zorvi::standalone::windowFrameReader() (*this));
        props->setValue ("windowX", place.whole().x);
        props->setValue ("windowY", place.whole().y);
    }
}

juce::AudioProcessor* NativeStandaloneWindow::getAudioProcessor() const noexcept
{
    return pluginHolder != nullptr ? pluginHolder->processor.get() : nullptr;
}

juce::AudioProcessorEditor* NativeStandaloneWindow::getActiveEditor() const noexcept
{
    if (auto* processor = getAudioProcessor())
        return processor->getActiveEditor();
    return nullptr;
}

bool NativeStandaloneWindow::keyPressed (const juce::KeyPress& key)
{
    // Keys that reach the window (the editor lost the focus to it) are the editor's to answer; a key
    // the focused editor already declined is not offered to it twice.
    if (auto* editor = dynamic_cast<ZorviQuendalAudioProcessorEditor*> (getActiveEditor()))
        if (! editor->hasKeyboardFocus (false))
            return editor->keyPressed (key);
    return false;
}

void NativeStandaloneWindow::moved()
{
    juce::DocumentWindow::moved();
    place.reported (getPosition(), zorvi::standalone::windowFrameReader() (*this));
}

void NativeStandaloneWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    if (isActiveWindow())
        postFocusRequest (true);
}

void NativeStandaloneWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void NativeStandaloneWindow::postFocusRequest (bool onlyWhileActive)
{
    juce::Component::SafePointer<NativeStandaloneWindow> window (this);
    juce::MessageManager::callAsync ([window, onlyWhileActive] {
        if (window == nullptr || (onlyWhileActive && ! window->isActiveWindow()))
            return;
        if (auto* editor = window->getActiveEditor())
            if (! editor->hasKeyboardFocus (true))
                editor->grabKeyboardFocus();
    });
}

//==============================================================================
StandaloneApp::StandaloneApp()
    : quit (std::make_unique<zorvi::standalone::ApplicationQuit> (static_cast<zorvi::standalone::QuitShell&> (*this), "Zorvi Quendal"))
{
    stopDispatchLoop = [] { juce::MessageManager::getInstance()->stopDispatchLoop(); };
    tellOnStandardError = [] (const juce::String& line) { std::cerr << line << std::endl; };
    quitSignalWatchdogActions.tell = [] (const juce::String& line) { std::cerr << line << std::endl; };
    // Nothing the held window's thread owns can be saved from the watchdog's thread.
    quitSignalWatchdogActions.end = [] (int signalNumber) { std::_Exit (128 + signalNumber); };
    endProcessWithJobsLeft = [] {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit (0);
    };
    endProcessAfterDisplayLoss = [] (int status) {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit (status);
    };
    showAlert = [this] (const juce::String& title, const juce::String& message) {
        // An alert window needs a display; without one the message goes to standard error.
        if (! zorvi::standalone::hasDisplay())
        {
            std::cerr << title << ": " << message << std::endl;
            return;
        }
        // At the main window's UI scale, as the window's own dialogs. Every alert of the shell
        // tells a failure (no audio interface, a file that cannot be opened).
        const auto* editor = getActiveEditor();
        zorvi::ui::showScaledAlert (zorvi::ui::AlertKind::failure, title, message, {},
                                    editor != nullptr ? editor->getUiScaleFactor() : 1.0f);
    };
}

StandaloneApp::~StandaloneApp()
{
    if (watchingDisplay)
        zorvi::standalone::stopWatchingDisplayLoss();
    zorvi::standalone::currentHolder = nullptr;
    headlessHolder.reset();
    mainWindow.reset();
    appProperties.reset();
    // Last, with its signal watcher (the watchdog first): the handler stays for the life of the
    // process, so a signal from now on is dropped.
    quitSignalWatchdog.reset();
    quit.reset();
}

const juce::String StandaloneApp::getApplicationName() { return "Zorvi Quendal"; }
const juce::String StandaloneApp::getApplicationVersion() { return JucePlugin_VersionString; }
bool StandaloneApp::moreThanOneInstanceAllowed() { return true; }

zorvi::standalone::SharedPropertiesFile& StandaloneApp::getUserSettings()
{
    if (appProperties == nullptr)
    {
        appProperties = std::make_unique<zorvi::standalone::SharedPropertiesFile> (zorvi::standalone::getApplicationSettingsOptions());
        // A file that cannot be read would first be written, and kept aside, when the program
        // quits and no window is left to say so: it is kept aside and started afresh now (unless
        // another process holds the file's lock: the window does not wait for it).
        if (! appProperties->isValidFile())
            appProperties->saveMerged (zorvi::ui::SettingsLockWait::once);
    }
    return *appProperties;
}

juce::StandalonePluginHolder* StandaloneApp::getPluginHolder() const noexcept
{
    if (mainWindow != nullptr)
        return mainWindow->getPluginHolder();
    return headlessHolder.get();
}

ZorviQuendalAudioProcessor* StandaloneApp::getProcessor() const noexcept
{
    if (auto* holder = getPluginHolder())
        return dynamic_cast<ZorviQuendalAudioProcessor*> (holder->processor.get());
    return nullptr;
}

std::unique_ptr<juce::StandalonePluginHolder> StandaloneApp::createPluginHolder()
{
    using namespace zorvi::standalone;
    auto& settings = getUserSettings();

    // Nothing of the previous run's processor state is restored.
    settings.removeValue ("filterState");
    const auto savedSetup = zorvi::project::parseCheckedXml (settings.getValue ("audioSetup"));

    // JUCE's holder opens the device of its settings while it is constructed; it is given a copy
    // whose setup opens nothing, so that the device is opened here, with the program's repairs.
    juce::PropertySet startupCopy (false);
    startupCopy.addAllPropertiesFrom (settings);
    startupCopy.setValue ("audioSetup", makeEmptyAudioSetupXml().get());

    juce::Array<juce::StandalonePluginHolder::PluginInOuts> channels;
    channels.add ({ (short) standaloneInputChannels, (short) standaloneOutputChannels });
    auto holder = std::make_unique<GuardedPluginHolder> (&startupCopy, false, juce::String(), nullptr, channels, false);
    holder->settings.setNonOwned (&settings);
    addProgramAudioDeviceTypes (holder->deviceManager);

    if (prepareDeviceManager)
        prepareDeviceManager (holder->deviceManager);

    const auto result = openStartupAudioDevice (holder->deviceManager, savedSetup.get(),
                                                settings.getBoolValue ("followInterfaceSampleRate", true));
    if (result.error.isNotEmpty())
    {
        startupAudioSetupXml = result.startupAudioSetupXml;
        failedOpenAudioStateXml = result.failedOpenAudioStateXml;
        auto alert = showAlert;
        const auto message = makeAudioInterfaceUnavailableMessage (result.error);
        juce::MessageManager::callAsync ([alert, message] {
            if (alert)
                alert (getAudioInterfaceUnavailableTitle(), message);
        });
    }

    if (auto* processor = dynamic_cast<ZorviQuendalAudioProcessor*> (holder->processor.get()))
        applyStartupProcessorState (*processor, holder->deviceManager);

    return holder;
}

void StandaloneApp::initialise (const juce::String& commandLine)
{
    // Whatever ends the program from now on says so on standard error.
    zorvi::standalone::reportFatalEnds (JucePlugin_Name);

    if (zorvi::standalone::isScanWorkerCommandLine (commandLine))
    {
        scanWorkerMode = true;
        juce::MessageManager::callAsync ([] {
            if (auto& entry = zorvi::standalone::scanWorkerEntry())
                entry();
        });
        return;
    }

    // A file of its own kept aside at an earlier quit, with no window left to say so, is told now.
    zorvi::project::queueStoredUnreadableFileNotices ({ zorvi::standalone::getApplicationSettingsFile(), zorvi::ui::getUiPreferencesFile(),
                                                        zorvi::project::getUserPresetsFile(), zorvi::project::getRecentProjectsFile() });

    // A logout ends the program as a quit does, not in the middle of what it holds.
    quit->watchSignals();
    // Should this thread wait anyway on something outside the program, a signal it cannot take is
    // told within a second, and a second one ends the program.
    if (quit->isWatchingSignal (SIGTERM) || quit->isWatchingSignal (SIGHUP))
        quitSignalWatchdog = std::make_unique<zorvi::standalone::QuitSignalWatchdog> (getApplicationName(), quitSignalWatchdogBoundMs,
                                                                                      quitSignalWatchdogActions);

    // Staging folders of earlier runs that were killed (or crashed) hold whole projects.
    zorvi::project::removeAbandonedStagingFolders();
    // So do the temporary files of killed saves, beside the projects last used. Those folders are
    // the user's, on any drive: each is cleaned on a thread of its own that nothing waits for, so a
    // drive that stops answering holds neither the start nor a quit.
    for (const auto& folder : zorvi::project::foldersOfProjects (zorvi::project::readRecentProjects (zorvi::project::getRecentProjectsFile())))
        zorvi::ui::runOutsidePathWork (folder, [] (const juce::File& projectFolder) {
            zorvi::project::removeStaleProjectReplacementFilesIn (projectFolder);
        });
    // So do their offline bounce folders: a whole render of every routed output.
    ZorviQuendalAudioProcessor::removeAbandonedOfflineBounceFolders();

    if (! zorvi::standalone::hasDisplay())
    {
        // No window can be made: the start-up runs as far as the device (its messages go to
        // standard error), then the program ends with the reason and a failure status. No editor
        // exists without a display, so nothing else touches the device.
        auto& settings = getUserSettings();
        headlessStoredAudioSetup.reset();
        if (settings.containsKey ("audioSetup"))
            headlessStoredAudioSetup = settings.getValue ("audioSetup");
        headless = true;
        headlessHolder = createPluginHolder();
        zorvi::standalone::currentHolder = headlessHolder.get();
        // Ends this application only, never a later instance (the message outlives a shutdown).
        juce::MessageManager::callAsync ([this, owner = std::weak_ptr<int> (lifetimeToken)] {
            if (owner.lock() == nullptr)
                return;
            std::cerr << zorvi::standalone::getNoDisplayMessage() << std::endl;
            setApplicationReturnValue (1);
            endMessageLoop();
        });
        return;
    }

    // The editor, built inside the window's constructor, brings the device in step with the slots
    // through the current holder: it is set before the window exists.
    auto holder = createPluginHolder();
    zorvi::standalone::currentHolder = holder.get();
    mainWindow.reset();
    mainWindow = std::make_unique<NativeStandaloneWindow> (getApplicationName(),
                                                           juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                           std::move (holder));
    mainWindow->setVisible (true);

    // The display going away ends the program as a quit signal does: the work is saved or kept,
    // with nothing that needs the display.
    watchingDisplay = zorvi::standalone::watchDisplayLoss ([this] {
        if (quit != nullptr)
            quit->endWithoutDisplay();
        endProcessWithoutDisplay (1);
    });

    // Takes an earlier run kept at its quit are offered, once the window is up (at every start,
    // until the user opens them or says not to offer them again).
    if (auto kept = zorvi::project::readRecordedKeptProjects(); ! kept.empty())
    {
        juce::MessageManager::callAsync ([this, owner = std::weak_ptr<int> (lifetimeToken), kept = std::move (kept)] {
            if (owner.lock() != nullptr)
                if (auto* editor = getActiveEditor())
                    editor->offerKeptProjects (kept);
        });
    }

    // The file named at the start is opened by this application only, never by a later instance
    // (the message outlives a shutdown). A name that is not UTF-8 text reaches the command line
    // altered (the framework reads it as UTF-8) and would name another file: it is said as such.
    const auto notUtf8 = zorvi::standalone::describeArgumentsNotUtf8 (juce::juce_argc, juce::juce_argv);
    if (notUtf8.isNotEmpty())
    {
        juce::MessageManager::callAsync ([this, owner = std::weak_ptr<int> (lifetimeToken), notUtf8] {
            if (owner.lock() != nullptr && showAlert)
                showAlert ("OPEN FAILED", notUtf8);
        });
    }
    else if (commandLine.trim().isNotEmpty())
    {
        juce::MessageManager::callAsync ([this, owner = std::weak_ptr<int> (lifetimeToken), commandLine] {
            if (owner.lock() != nullptr)
                anotherInstanceStarted (commandLine);
        });
    }
}

ZorviQuendalAudioProcessorEditor* StandaloneApp::getActiveEditor() const noexcept
{
    if (auto* processor = getProcessor())
        return dynamic_cast<ZorviQuendalAudioProcessorEditor*> (processor->getActiveEditor());
    return nullptr;
}

void StandaloneApp::anotherInstanceStarted (const juce::String& commandLine)
{
    // The path is the user's, on any drive that may stop answering: the window's open looks at it
    // off this thread and tells what it refuses in the words of describeUnopenableProjectFile.
    const auto file = zorvi::standalone::commandLineFile (commandLine);
    if (file == juce::File())
        return;
    if (auto* editor = getActiveEditor())
    {
        editor->openProject (file);
        return;
    }
    // No window: only what is refused is told.
    zorvi::ui::askOutsidePath<juce::String> (
        file, zorvi::standalone::describeUnopenableProjectFile,
        [this, owner = std::weak_ptr<int> (lifetimeToken), file] (std::optional<juce::String> problem) {
            const auto words = problem.value_or (zorvi::ui::projectNotAnsweringText (file));
            if (owner.lock() != nullptr && words.isNotEmpty() && showAlert)
                showAlert ("OPEN FAILED", words);
        },
        zorvi::ui::outsidePathAnswerWait().load());
}

void StandaloneApp::systemRequestedQuit()
{
    quit->requestByUser();
}

void StandaloneApp::handleQuitSignal (int signalNumber)
{
    quit->requestBySignal (signalNumber);
}

void StandaloneApp::shutdown()
{
    if (scanWorkerMode)
        return;
    // From here a signal waits in its pipe unread, by design (the quit's end runs its saves): the
    // watchdog must not take that wait for a window that does not answer.
    if (quitSignalWatchdog != nullptr)
        quitSignalWatchdog->standDown();
    lifetimeToken.reset();
    quit->end();
}

void StandaloneApp::endMessageLoop()
{
    // From here a signal waits in its pipe unread, by design: the watchdog must not take that wait
    // for a window that does not answer.
    if (quitSignalWatchdog != nullptr)
        quitSignalWatchdog->standDown();
    if (stopDispatchLoop)
        stopDispatchLoop();
}

void StandaloneApp::writeStandardErrorLine (const juce::String& line)
{
    if (tellOnStandardError)
        tellOnStandardError (line);
}

bool StandaloneApp::closeWindowAndProcessor (bool keepProcessor)
{
    auto* holder = getPluginHolder();
    if (keepProcessor)
    {
        if (auto* guarded = dynamic_cast<GuardedPluginHolder*> (holder))
            guarded->keepProcessorWhenDeleted();
        // The project's extracted copy goes now, as the processor's end would remove it; a job
        // that still reads from it holds its own share.
        if (auto* processor = getProcessor())
            processor->projectStagingDirectory.set (nullptr);
    }
    if (auto* processor = getProcessor())
        processor->prepareForStandaloneShutdown();

    // A hosted instrument that stopped answering (its render never returned) is left behind as a
    // stuck job is: the processor it runs in is kept, and the program ends after its saves.
    const bool instrumentLeft = getProcessor() != nullptr && getProcessor()->hasInstrumentStoppedAnswering();
    if (instrumentLeft)
    {
        if (auto* guarded = dynamic_cast<GuardedPluginHolder*> (holder))
            guarded->keepProcessorWhenDeleted();
        writeStandardErrorLine (getApplicationName() + ": " + describeInstrumentLeftBehind());
    }

    // When the start-up open failed and nobody changed the device since, the stored setup is put
    // back as it was, instead of the adjusted setup of the failed attempt.
    bool restoreStartupSetup = false;
    if (holder != nullptr && startupAudioSetupXml.isNotEmpty())
        if (auto state = holder->deviceManager.createStateXml())
            restoreStartupSetup = zorvi::standalone::toStoredXmlText (*state) == failedOpenAudioStateXml;

    zorvi::standalone::currentHolder = nullptr;
    headlessHolder.reset();
    mainWindow.reset();

    if (restoreStartupSetup)
        getUserSettings().setValue ("audioSetup", startupAudioSetupXml);
    // A device opened without a window is nobody's choice: the stored setup stays as it was.
    if (headless)
    {
        if (headlessStoredAudioSetup.has_value())
            getUserSettings().setValue ("audioSetup", *headlessStoredAudioSetup);
        else
            getUserSettings().removeValue ("audioSetup");
    }
    return keepProcessor || instrumentLeft;
}

void StandaloneApp::saveOwnSettings (bool withWindowPlace)
{
    if (withWindowPlace && mainWindow != nullptr)
        mainWindow->storePlace();
    // Only what changed is written; what meets another copy's lock waits with the program's
    // own-file writes, for the quit's one bounded wait. The settings object's destructor does not
    // wait again.
    getUserSettings().saveMergedIfNeeded (zorvi::ui::SettingsLockWait::once);
    zorvi::ui::flushUiPreferences (zorvi::ui::SettingsLockWait::once);
}

void StandaloneApp::endProcessLeavingBehind()
{
    if (endProcessWithJobsLeft)
        endProcessWithJobsLeft();
}

void StandaloneApp::endProcessWithoutDisplay (int status)
{
    if (endProcessAfterDisplayLoss)
        endProcessAfterDisplayLoss (status);
    std::_Exit (status);
}

juce::String StandaloneApp::describeInstrumentLeftBehind()
{
    return "the instrument stopped answering (its audio did not return): it is left behind";
}

//==============================================================================
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
