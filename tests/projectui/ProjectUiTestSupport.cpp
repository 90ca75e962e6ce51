/*
 * Lets tests drive the editor's project menu, choosers and jobs with nobody at the screen.
 * Launchers on the editor are swapped for lambdas that record each call, and the test supplies the
 * answer later. Work that finishes later is waited for by pumping messages until a condition holds
 * or a time limit passes. Projects to open are written by a real processor filled with generated
 * takes, and a harness starts the whole application on a fake audio device.
 */
#include "ProjectUiTestSupport.h"

namespace zorvi::projectui
{
// The launchers capture this and nothing puts the old ones back, so the object must stay at its
// address for as long as the editor may call them.
ProjectSeams::ProjectSeams (Editor& editor)
{
    editor.projectChooserLauncher = [this] (const juce::String& title, const juce::File& start, int flags,
                                            std::function<void (const juce::File&)> onChosen) {
        chooserCalls.push_back ({ title, start, flags });
        // A second chooser opened before the first is answered replaces the waiting callback,
        // though both calls stay recorded.
        answer = std::move (onChosen);
    };
    editor.importAlertLauncher = [this] (zorvi::ui::AlertKind kind, const juce::String& title, const juce::String& message) {
        alerts.add (title + "/" + message);
        alertKinds.push_back (kind);
    };
    editor.presetMenuLauncher = launcher();
}

bool openProjectMenu (Editor& editor, zorvi::test::CapturedMenu& menu)
{
    // Read before the menu is asked for, so a menu that arrives inside showPresetMenu counts and
    // one captured earlier does not.
    const int before = menu.menuCalls;
    editor.showPresetMenu();
    return zorvi::ui::testing::pumpMessagesUntil ([&] { return menu.menuCalls > before; }, 20000.0);
}

void ProjectSeams::choose (const juce::File& file)
{
    // The chooser opens once its start folder has been looked at, and the chosen path is looked at
    // too, each off the window's thread: both are waited for.
    MainWindowHarness::deliverPostedMessages();
    zorvi::ui::testing::pumpMessagesUntil ([this] { return answer != nullptr; }, 20000.0);
    ASSERT_TRUE (answer != nullptr) << "no chooser is open";
    // The callback is taken out and the member cleared before the call, because the callback may
    // open another chooser; clearing afterwards would drop that chooser's answer.
    auto onChosen = std::move (answer);
    answer = nullptr;
    onChosen (file);
    MainWindowHarness::deliverPostedMessages();
}

namespace
{
void describeInto (const juce::PopupMenu& menu, juce::StringArray& lines)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            lines.add ("---");
            continue;
        }
        // Both marks can apply: a disabled, ticked item 7 named Save reads "-+7:Save".
        const auto flags = juce::String (item.isEnabled ? "" : "-") + (item.isTicked ? "+" : "");
        if (item.subMenu != nullptr)
        {
            lines.add (flags + "[" + item.text + "]");
            describeInto (*item.subMenu, lines);
            lines.add ("[/]");
            continue;
        }
        lines.add (flags + juce::String (item.itemID) + ":" + item.text
                   + (item.shortcutKeyDescription.isNotEmpty() ? " (" + item.shortcutKeyDescription + ")" : juce::String()));
    }
}
} // namespace

juce::StringArray describeMenu (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    describeInto (menu, lines);
    return lines;
}

juce::StringArray attributeNames (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));
    return names;
}

void restoreEditorState (Editor& editor, const juce::XmlElement& state)
{
    editor.processorRef.projectEditorStateXml.set (state.toString());
    editor.restoreProjectEditorState();
}

juce::Array<juce::Component*> desktopWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    juce::Array<juce::Component*> windows;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        windows.add (desktop.getComponent (i));
    return windows;
}

juce::Component* waitForNewWindow (const juce::Array<juce::Component*>& before)
{
    juce::Component* found = nullptr;
    zorvi::ui::testing::pumpMessagesUntil ([&] {
        // The pointers in the earlier list are only compared, never followed, so windows closed
        // since then do no harm. If several new windows show, the last in desktop order wins.
        for (auto* window : desktopWindows())
            if (! before.contains (window) && window->isShowing())
                found = window;
        return found != nullptr;
    });
    return found;
}

bool finishJob (MainWindowHarness& window)
{
    auto& e = window.editor();
    // A job that starts once the files it names have answered (an open, an import) is waited for.
    MainWindowHarness::deliverPostedMessages();
    // With no job active this passes at once and the function returns true.
    if (! zorvi::ui::testing::pumpMessagesUntil ([&e] { return e.processingResultReady || ! e.processingActive; }, 60000.0))
        return false;
    // The ticks run the completion on this thread; the bound turns a completion that never ends
    // into false instead of a hang.
    for (int i = 0; i < 3000 && e.processingActive && e.processingResultReady; ++i)
        window.tick();
    MainWindowHarness::deliverPostedMessages();
    return ! e.processingActive;
}

void clickDialogButton (MainWindowHarness& window, juce::Button& button)
{
    window.clickOn (button);
    // The dialog posts its button's action; it runs once the posted messages are delivered.
    MainWindowHarness::deliverPostedMessages();
}

void writeProject (const juce::File& target, int columns, int rows, int takes, const juce::XmlElement* editorState,
                   const std::function<void (Processor&)>& prepare, zorvi::project::LargeInstrumentState* largeState)
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, 48000.0, 480);
    processor->setMatrixDimensions (columns, rows);
    // Runs before the takes are added and outside the lock, so it may lock samplesMutex itself.
    if (prepare)
        prepare (*processor);
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        // Four takes give 0.1, 0.3, 0.5 and 0.7, so each take differs from the others.
        for (int n = 0; n < takes; ++n)
            processor->samples.push_back (zorvi::ui::testing::makeTestSample (0.1f + 0.8f * (float) n / (float) juce::jmax (1, takes), n));
        // The takes use 0 to takes - 1, so the counter continues at the first free number.
        processor->nextSourceOrder = takes;
        processor->rebuildMatrixLocked();
    }
    juce::String error;
    const juce::XmlElement empty ("EDITOR");
    zorvi::project::LargeInstrumentState none;
    ASSERT_TRUE (processor->saveProjectFile (target, editorState != nullptr ? *editorState : empty, largeState != nullptr ? *largeState : none, error))
        << error;
}

//==================================================================================================
ProjectAppHarness::ProjectAppHarness (int deviceInputs, const std::function<void()>& beforeStart)
{
    if (beforeStart)
        beforeStart();
    {
        // The block closes this settings object before the application is created.
        zorvi::standalone::SharedPropertiesFile settings (zorvi::standalone::getApplicationSettingsOptions());
        // The device name has to match the devices plugged in below.
        settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\" audioInputDeviceName=\"Interface\" audioOutputDeviceName=\"Interface\"/>");
        settings.saveMerged();
    }
    app = std::make_unique<StandaloneApp>();
    // The hooks are set before initialise so that they already apply during startup.
    app->prepareDeviceManager = [deviceInputs] (juce::AudioDeviceManager& manager) {
        auto type = std::make_unique<zorvi::test::FakeAudioDeviceType>();
        type->plugInput (zorvi::test::device ("Interface", deviceInputs, 48000.0));
        type->plugOutput (zorvi::test::device ("Interface", 2, 48000.0));
        manager.addAudioDeviceType (std::move (type));
    };
    app->showAlert = [this] (const juce::String& title, const juce::String& message) { shellAlerts.add (title + "/" + message); };
    // A quit is only counted, leaving the message loop running for the test.
    app->stopDispatchLoop = [this] { ++quits; };
    app->initialise ({});
    // Without a window the seams stay null, so seams() must not be called.
    if (hasWindow())
    {
        projectSeams = std::make_unique<ProjectSeams> (editor());
        // The timer's periodic work (device sync, scale fit) runs on its own; the tests pump.
    }
    zorvi::test::pumpMessages (30);
}

ProjectAppHarness::~ProjectAppHarness()
{
    zorvi::test::pumpMessages (30);
    // The application goes while the seams, the alert list and the settings sandbox still exist,
    // since members are destroyed only after this body; its lambdas refer to them until then.
    app->shutdown();
    app.reset();
}
} // namespace zorvi::projectui
