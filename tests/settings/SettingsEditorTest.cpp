// The editor's side of the settings window: opening with the selected slot, the About panel, the
// posted deletion, the pending device requests, the layout, and RELOAD AND APPLY through the
// editor's job runner, and the slot-input menus that close over the main window.

#include "SettingsTestSupport.h"

#include "ui/editor/PluginEditor.h"
#include "support/DrawnText.h"
#include "ui/ScreenMirror.h"
#include "ui/UiTestSupport.h"
#include "ui/settings/InputChannelPopupItem.h"
#include "ui/settings/SettingsChoices.h"
#include "import/StemAnalysis.h"
#include "support/CraftedAudioFiles.h"
#include "support/ProcessorFixture.h"

using zorvi::test::pumpMessagesUntil;
using zorvi::test::SettingsAppHarness;

namespace
{
using Editor = ZorviQuendalAudioProcessorEditor;

/** Runs the editor's timer (stopped by the harness) until the condition holds. */
bool runEditorUntil (Editor& editor, const std::function<bool()>& condition)
{
    return pumpMessagesUntil ([&]
    {
        editor.timerCallback();
        return condition();
    }, 10000);
}

/** A live take without its raw capture: a rebuild of it fails ("Original live capture is not
    available"). */
void addTakeWithoutItsCapture (ZorviQuendalAudioProcessor& processor)
{
    ZorviQuendalAudioProcessor::CapturedSample sample;
    sample.audio.writable().setSize (1, 480);
    sample.audio.writable().clear();
    sample.sampleRate = 48000.0;
    sample.slotChannelCounts[0] = 1;
    sample.slotChannelStarts[0] = 0;
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    processor.samples.push_back (std::move (sample));
    processor.rebuildMatrixLocked();
}

/** "room.wav" in the folder: twelve hits, one sample of them at 119 dB over full scale. */
juce::File writeStemOverFullScale (const juce::File& folder)
{
    using namespace zorvi::testing;
    auto hits = makeTwelveHits (1, 16000.0);
    hits.setSample (0, hits.getNumSamples() - 100, 890247.0f);
    WavSpec shape;
    shape.formatTag = 3;
    shape.bitsPerSample = 32;
    shape.samples = interleavedSamples (hits, 32, true, true);
    const auto stem = folder.getChildFile ("room.wav");
    writeAudioBytes (stem, makeWav (shape));
    return stem;
}
} // namespace

// Catches a window opened at another slot than the main window's, the About panel left over it,
// or a window that is not the editor's front child at its full size.
TEST (SettingsEditor, OpensAtTheSelectedSlotOverEverything)
{
    SettingsAppHarness app;
    auto& editor = app.editor();
    editor.selectedSlot = 6;
    editor.aboutOpen = true;
    editor.aboutAlpha = 1.0f;
    editor.aboutOverlay.setVisible (true);

    editor.showStandaloneAudioSettings();
    auto* window = app.settingsWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->tailSlotButton.getButtonText(), "SL7 SLOT7");
    EXPECT_FALSE (editor.aboutOpen);
    EXPECT_FALSE (editor.aboutOverlay.isVisible());
    EXPECT_EQ (editor.aboutAlpha, 0.0f);
    EXPECT_EQ (window->getBounds(), editor.getLocalBounds());
    EXPECT_EQ (editor.getChildComponent (editor.getNumChildComponents() - 1), window);

    // Opening again only brings the same window forward.
    editor.showStandaloneAudioSettings();
    EXPECT_EQ (app.settingsWindow(), window);

    // The editor's layout keeps it at its full size and above a dialog opened later.
    editor.showChoiceDialog (editor.confirmDialog, "TITLE", "Message", "YES", "NO", [] {}, [] {});
    editor.resized();
    EXPECT_EQ (editor.getChildComponent (editor.getNumChildComponents() - 1), window);
    editor.setSize (800, 655);
    EXPECT_EQ (window->getBounds(), editor.getLocalBounds());
}

// Catches the noise-floor hint's bubble drawn over the settings window (it stayed on top of it for
// the seconds it shows): it lies under the window, as LEARN does, and is drawn before it.
TEST (SettingsEditor, TheNoiseFloorHintLiesUnderTheWindow)
{
    SettingsAppHarness app;
    auto& editor = app.editor();
    editor.showNoiseFloorRequiredHint();
    ASSERT_TRUE (runEditorUntil (editor, [&editor] { return editor.noiseFloorHintAlpha >= 0.99f; }));
    ASSERT_TRUE (editor.noiseFloorHintBubble.isVisible());

    app.click (editor.settingsButton);
    auto* window = app.settingsWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_LT (editor.getIndexOfChildComponent (&editor.noiseFloorHintBubble), editor.getIndexOfChildComponent (window));
    const auto runs = zorvi::test::recordDrawnText (editor);
    const auto indexOf = [&runs] (const juce::String& text) {
        for (size_t i = 0; i < runs.size(); ++i)
            if (runs[i].text == text)
                return (int) i;
        return -1;
    };
    const int bubble = indexOf ("NOISEFLOORREQUIRED"), title = indexOf ("SETTINGS");
    ASSERT_GE (bubble, 0) << "the bubble is not drawn at all";
    ASSERT_GE (title, 0);
    EXPECT_LT (bubble, title) << "the bubble is drawn over the settings window";
    zorvi::ui::testing::saveScreenshotIfRequested (editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f),
                                                   "settings-over-noise-floor-hint-100");
}

// Catches a window deleted inside its own button handler (its members would be used after being
// freed), or one that outlives the posted close.
TEST (SettingsEditor, TheWindowIsDeletedByThePostedCall)
{
    SettingsAppHarness app;
    auto& editor = app.editor();
    editor.showStandaloneAudioSettings();
    juce::Component::SafePointer<MinimalAudioSettingsComponent> window (app.settingsWindow());

    zorvi::test::click (window->cancelButton);
    ASSERT_NE (window.getComponent(), nullptr) << "deleted inside its handler";
    EXPECT_TRUE (window->isClosing());
    EXPECT_EQ (app.settingsWindow(), window.getComponent());

    app.settle();
    EXPECT_EQ (window.getComponent(), nullptr);
    EXPECT_EQ (app.settingsWindow(), nullptr);
}

// Catches a device that a preset or project asked for still replacing the user's confirmed choice
// after OK, or the requests dropped by CANCEL.
TEST (SettingsEditor, OkDropsPendingDeviceRequestsCancelKeepsThem)
{
    for (const bool ok : { true, false })
    {
        SettingsAppHarness app;
        auto& editor = app.editor();
        editor.deviceSync.inputDevicePending = true;
        editor.deviceSync.outputDevicePending = true;
        editor.deviceSync.outputChannelsPending = true;
        editor.showStandaloneAudioSettings();
        zorvi::test::click (ok ? app.settingsWindow()->okButton : app.settingsWindow()->cancelButton);
        app.settle();
        EXPECT_EQ (app.settingsWindow(), nullptr);
        EXPECT_EQ (editor.deviceSync.inputDevicePending, ! ok);
        EXPECT_EQ (editor.deviceSync.outputDevicePending, ! ok);
        EXPECT_EQ (editor.deviceSync.outputChannelsPending, ! ok);
    }
}

// Catches SETTINGS doing anything outside the standalone application (no holder to own a device).
TEST (SettingsEditor, WithoutTheStandaloneHolderSettingsDoesNothing)
{
    ZorviQuendalAudioProcessor processor;
    Editor editor (processor);
    editor.stopTimer();
    editor.showStandaloneAudioSettings();
    EXPECT_EQ (editor.audioSettingsWindow, nullptr);
}

// Catches RELOAD AND APPLY that does not rebuild through the editor's job, does not move the
// window's snapshot on success (CANCEL would then undo applied values), or reports a failure
// nowhere or twice (the window's alert and the main window's).
TEST (SettingsEditor, ReloadAndApplyRunsTheEditorsJob)
{
    {
        SettingsAppHarness app;
        auto& editor = app.editor();
        auto& processor = app.processor();
        processor.setMatrixDimensions (7, 3);
        editor.showStandaloneAudioSettings();
        auto* window = app.settingsWindow();
        zorvi::test::click (window->startOffsetStepper.getPlusButton());
        zorvi::test::click (window->reloadApplyButton);
        ASSERT_TRUE (app.alerts.answer (1));
        EXPECT_TRUE (editor.processingActive) << "the job did not start";

        ASSERT_TRUE (runEditorUntil (editor, [&] { return ! editor.processingActive; }));
        EXPECT_EQ (editor.statusText, "PROCESSING APPLIED");
        EXPECT_EQ (processor.appliedSampleStartOffsetMs.load(), -4);
        EXPECT_FALSE (window->reloadApplyButton.isEnabled());
        EXPECT_EQ ((int) editor.velocityStepper.getValue(), 7) << "the editor was not brought in step";
        EXPECT_EQ ((int) editor.roundRobinStepper.getValue(), 3);

        zorvi::test::click (window->cancelButton);
        app.settle();
        EXPECT_EQ (processor.sampleStartOffsetMs.load(), -4) << "CANCEL undid the applied offset";
    }
    {
        SettingsAppHarness app;
        auto& editor = app.editor();
        auto& processor = app.processor();
        // A live take without its raw capture cannot be rebuilt.
        addTakeWithoutItsCapture (processor);
        juce::StringArray mainWindowAlerts;
        editor.importAlertLauncher = [&mainWindowAlerts] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& message) { mainWindowAlerts.add (title + "/" + message); };
        editor.showStandaloneAudioSettings();
        auto* window = app.settingsWindow();
        zorvi::test::click (window->endPadStepper.getPlusButton());
        zorvi::test::click (window->reloadApplyButton);
        EXPECT_TRUE (app.alerts.confirmations[0].contains ("Recorded samples will be rebuilt from their retained live captures."));
        ASSERT_TRUE (app.alerts.answer (1));
        ASSERT_TRUE (runEditorUntil (editor, [&] { return ! editor.processingActive; }));
        EXPECT_EQ (editor.statusText, "ORIGINAL LIVE CAPTURE IS NOT AVAILABLE");
        EXPECT_EQ (app.alerts.messages, juce::StringArray ("SAMPLE SETTINGS/Original live capture is not available"));
        EXPECT_TRUE (mainWindowAlerts.isEmpty()) << mainWindowAlerts.joinIntoString ("\n");
        EXPECT_TRUE (window->reloadApplyButton.isEnabled());
        EXPECT_EQ (processor.autoEndPadMs.load(), 190);
    }
}

// Catches what a rebuild from the stems has to tell left on the status line, which nothing draws:
// a library built from a stem far over full scale, rebuilt by RELOAD AND APPLY, names the stem in
// the settings window's alert where APPLY was pressed, or in the main window's once that window
// is closing or has closed; once each, never in both.
TEST (SettingsEditor, ReloadAndApplyTellsTheStemsOverFullScale)
{
    enum class Window { open, closing, closed };
    for (const auto moment : { Window::open, Window::closing, Window::closed })
    {
        SCOPED_TRACE (moment == Window::open ? "settings window open" : moment == Window::closing ? "settings window closing" : "settings window closed");
        zorvi::test::ScopedTemporaryFolder folder;
        const auto stem = writeStemOverFullScale (folder.get());

        SettingsAppHarness app;
        auto& editor = app.editor();
        auto& processor = app.processor();
        juce::String message;
        ASSERT_TRUE (processor.processAudioStems ({ stem }, 0, message, nullptr, nullptr, nullptr)) << message;
        juce::StringArray mainWindowAlerts;
        editor.importAlertLauncher = [&mainWindowAlerts] (zorvi::ui::AlertKind, const juce::String& title, const juce::String& text) {
            mainWindowAlerts.add (title + "/" + text);
        };
        editor.showStandaloneAudioSettings();
        auto* window = app.settingsWindow();
        zorvi::test::click (window->startOffsetStepper.getPlusButton());
        zorvi::test::click (window->reloadApplyButton);
        ASSERT_TRUE (app.alerts.answer (1));
        // The job's result waits for the window's tick, which the harness has stopped.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.processingResultReady; }, 10000));
        if (moment != Window::open)
        {
            zorvi::test::click (window->cancelButton);
            if (moment == Window::closed)
                app.settle();
            else
                ASSERT_TRUE (app.settingsWindow() != nullptr && app.settingsWindow()->isClosing());
        }
        editor.timerCallback();
        ASSERT_TRUE (runEditorUntil (editor, [&] { return ! editor.processingActive; }));
        EXPECT_EQ (editor.statusText.upToFirstOccurrenceOf ("; ", false, false), "PROCESSING APPLIED");

        const auto words = "SAMPLE SETTINGS/" + zorvi::stemImport::overFullScaleBuildText ("room.wav peaks 119.0 dB over full scale");
        const auto told = app.alerts.messages.joinIntoString ("\n") + mainWindowAlerts.joinIntoString ("\n");
        EXPECT_EQ (told, words);
        EXPECT_EQ (mainWindowAlerts.isEmpty(), moment == Window::open);
    }
}

namespace
{
// The alert windows on the screen now, by title.
juce::StringArray shownAlertTitles()
{
    juce::StringArray titles;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<zorvi::ui::ScaledAlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isVisible())
            titles.add (alert->getName());
    return titles;
}

zorvi::ui::ScaledAlertWindow* shownAlert (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<zorvi::ui::ScaledAlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->getName() == title)
            return alert;
    return nullptr;
}

void closeShownAlerts (SettingsAppHarness& app)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<zorvi::ui::ScaledAlertWindow*> (desktop.getComponent (i)))
            delete alert;
    app.settle();
}

// RELOAD AND APPLY asked for a changed start offset and answered APPLY in its own alert window;
// the job runs then (the harness has stopped the window's tick, so its result waits for it).
void applyThroughTheRealQuestion (SettingsAppHarness& app)
{
    auto& window = *app.settingsWindow();
    zorvi::test::click (window.startOffsetStepper.getPlusButton());
    zorvi::test::click (window.reloadApplyButton);
    auto* question = shownAlert ("RELOAD AND APPLY");
    ASSERT_NE (question, nullptr);
    question->triggerButtonClick ("APPLY");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return app.editor().processingActive; }, 10000)) << "APPLY started no rebuild";
}

// The question of unsaved work a project change may ask, answered DON'T SAVE (OPEN PROJECT: OPEN).
void letTheChangeThrough (Editor& editor)
{
    if (editor.confirmDialog == nullptr)
        return;
    auto& question = *editor.confirmDialog;
    (question.getTitle() == "UNSAVED PROJECT" ? question.getSecondaryButton() : question.getPrimaryButton()).triggerClick();
}

struct ProjectChange
{
    const char* name;
    std::function<void (SettingsAppHarness&, const juce::File& folder)> run;
};

std::vector<ProjectChange> projectChanges()
{
    return {
        // A second copy hands its file over: it comes in whatever the windows show.
        { "an open from a second copy", [] (SettingsAppHarness& app, const juce::File& folder) {
             const auto kit = folder.getChildFile ("Kit.zorvi");
             {
                 auto other = zorvi::test::makePreparedProcessor();
                 juce::String error;
                 ASSERT_TRUE (other->saveProjectFile (kit, juce::XmlElement ("EDITOR"), error)) << error;
             }
             app.application().anotherInstanceStarted (kit.getFullPathName().quoted());
             ASSERT_TRUE (runEditorUntil (app.editor(), [&] {
                 letTheChangeThrough (app.editor());
                 return app.processor().currentProjectFile.get() == kit && ! app.editor().processingActive;
             })) << app.editor().statusText;
         } },
        { "New", [] (SettingsAppHarness& app, const juce::File&) {
             app.editor().newProject();
             ASSERT_TRUE (runEditorUntil (app.editor(), [&] {
                 letTheChangeThrough (app.editor());
                 return app.editor().confirmDialog == nullptr && app.editor().pendingProjectAction == nullptr;
             }));
         } },
        { "RESET ALL", [] (SettingsAppHarness& app, const juce::File&) { app.editor().resetAllToDefaults(); } },
        { "NEW SESSION", [] (SettingsAppHarness& app, const juce::File&) { app.editor().startNewSessionAfterExport(); } },
    };
}

// Devices that keep their own buffer size and refuse 96 kHz: the window's program-wide alerts.
zorvi::test::SettingsDeviceScript devicesThatSayNo()
{
    zorvi::test::SettingsDeviceScript script;
    for (auto* list : { &script.inputs, &script.outputs })
        for (auto& profile : *list)
        {
            profile.bufferSizes = { 256 };
            profile.refusedRates = { 96000.0 };
        }
    return script;
}
} // namespace

// Catches an alert of the settings window about the old project left over the project that
// replaced it (RELOAD AND APPLY's question, whose APPLY would then rebuild the new project; a
// rebuild's failure or its notes), and a device's alert, which stays true whatever the project,
// closed with it: every alert the window raises, raised where its flow raises it in the
// framework's own windows, over every project change; afterwards the window asks again.
TEST (SettingsEditor, AProjectChangeClosesTheWindowsAlertsAboutTheOldProjectAndKeepsThePrograms)
{
    struct Raised
    {
        const char* name;
        const char* title;
        std::function<void (SettingsAppHarness&, const juce::File& folder)> raise;
        bool ofTheProject;
    };
    const Raised family[] = {
        { "RELOAD AND APPLY's question", "RELOAD AND APPLY", [] (SettingsAppHarness& app, const juce::File&) {
             zorvi::test::click (app.settingsWindow()->startOffsetStepper.getPlusButton());
             zorvi::test::click (app.settingsWindow()->reloadApplyButton);
         }, true },
        { "a rebuild's failure", "SAMPLE SETTINGS", [] (SettingsAppHarness& app, const juce::File&) {
             addTakeWithoutItsCapture (app.processor());
             applyThroughTheRealQuestion (app);
             ASSERT_TRUE (runEditorUntil (app.editor(), [&] { return ! app.editor().processingActive; }));
         }, true },
        { "a rebuild's notes", "SAMPLE SETTINGS", [] (SettingsAppHarness& app, const juce::File& folder) {
             juce::String message;
             ASSERT_TRUE (app.processor().processAudioStems ({ writeStemOverFullScale (folder) }, 0, message, nullptr, nullptr, nullptr)) << message;
             applyThroughTheRealQuestion (app);
             ASSERT_TRUE (runEditorUntil (app.editor(), [&] { return ! app.editor().processingActive; }));
         }, true },
        { "a buffer size the device kept", "Audio Settings", [] (SettingsAppHarness& app, const juce::File&) {
             app.settingsWindow()->bufferSizeBox.setSelectedId (512, juce::sendNotificationSync);
         }, false },
        { "a rate the device refused", "Audio Settings", [] (SettingsAppHarness& app, const juce::File&) {
             app.settingsWindow()->sampleRateBox.setSelectedId (96000, juce::sendNotificationSync);
         }, false },
    };
    for (const auto& change : projectChanges())
        for (const auto& raised : family)
        {
            SCOPED_TRACE (juce::String (raised.name) + " over " + change.name);
            zorvi::test::ScopedTemporaryFolder folder;
            SettingsAppHarness app (devicesThatSayNo());
            zorvi::ui::getSettingsAlerts() = zorvi::ui::SettingsAlerts::makeDefault(); // the framework's windows, as the program shows them
            app.editor().importAlertLauncher = nullptr;
            app.editor().showStandaloneAudioSettings();
            ASSERT_NE (app.settingsWindow(), nullptr);

            raised.raise (app, folder.get());
            app.settle();
            ASSERT_EQ (shownAlertTitles(), juce::StringArray (raised.title)) << "raised where its flow raises it";
            change.run (app, folder.get());
            app.settle();
            ASSERT_NE (app.settingsWindow(), nullptr);
            if (raised.ofTheProject)
            {
                EXPECT_TRUE (shownAlertTitles().isEmpty()) << "outlived the project";
                EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "the window does not answer";
                EXPECT_FALSE (app.editor().processingActive) << "the old project's question started a rebuild of the new one";
            }
            else
            {
                EXPECT_EQ (shownAlertTitles(), juce::StringArray (raised.title)) << "the program's alert went with the project";
            }
            closeShownAlerts (app);

            // The user's next step: RELOAD AND APPLY in the new project asks again.
            zorvi::test::click (app.settingsWindow()->startOffsetStepper.getPlusButton());
            zorvi::test::click (app.settingsWindow()->reloadApplyButton);
            app.settle();
            EXPECT_EQ (shownAlertTitles(), juce::StringArray ("RELOAD AND APPLY"));
            closeShownAlerts (app);
            EXPECT_FALSE (app.editor().processingActive);
        }
}

// Catches a rebuild of the old project that ends after another project came in and then tells
// its failure or its notes over the new one, in the settings window's alert or (that window
// closed) in the main window's. The changes that do not wait for a job to end come in between
// the rebuild's end and the window taking its result.
TEST (SettingsEditor, ARebuildThatEndsAfterAProjectChangeTellsNothingOverTheNewOne)
{
    struct Rebuild
    {
        const char* name;
        std::function<void (SettingsAppHarness&, const juce::File& folder)> prepare;
    };
    const Rebuild rebuilds[] = {
        { "failing", [] (SettingsAppHarness& app, const juce::File&) { addTakeWithoutItsCapture (app.processor()); } },
        { "with notes", [] (SettingsAppHarness& app, const juce::File& folder) {
             juce::String message;
             ASSERT_TRUE (app.processor().processAudioStems ({ writeStemOverFullScale (folder) }, 0, message, nullptr, nullptr, nullptr)) << message;
         } },
    };
    const auto changes = projectChanges();
    for (const auto& rebuild : rebuilds)
        for (const bool settingsOpen : { true, false })
            for (const auto* change : { &changes[2], &changes[3] })
            {
                SCOPED_TRACE (juce::String (rebuild.name) + (settingsOpen ? ", settings open, " : ", settings closed, ") + change->name);
                zorvi::test::ScopedTemporaryFolder folder;
                SettingsAppHarness app;
                zorvi::ui::getSettingsAlerts() = zorvi::ui::SettingsAlerts::makeDefault();
                auto& editor = app.editor();
                editor.importAlertLauncher = nullptr;
                rebuild.prepare (app, folder.get());
                editor.showStandaloneAudioSettings();
                applyThroughTheRealQuestion (app);
                ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.processingResultReady; }, 10000));
                if (! settingsOpen)
                {
                    zorvi::test::click (app.settingsWindow()->cancelButton);
                    app.settle();
                    ASSERT_EQ (app.settingsWindow(), nullptr);
                }
                change->run (app, folder.get());
                ASSERT_TRUE (runEditorUntil (editor, [&] { return ! editor.processingActive; }));
                app.settle();
                EXPECT_TRUE (shownAlertTitles().isEmpty()) << "told over the new project";
                closeShownAlerts (app);
            }
}

// Catches learned noise floors lost to the settings window itself: opening it opens every input
// for its meters, and that change of the active inputs alone must keep them, through the editor's
// device syncs, CANCEL and an OK that changes nothing; a slot moved to another input on OK
// forgets that slot's floor only.
TEST (SettingsEditor, OpeningTheWindowKeepsTheLearnedFloors)
{
    struct Case { const char* name; bool ok; int slot1Input; bool slot1Kept; };
    const Case cases[] = {
        { "open, CANCEL", false, 0, true },
        { "open, OK", true, 0, true },
        { "open, slot 1 moved to input 3, OK", true, 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SettingsAppHarness app;
        auto& editor = app.editor();
        auto& processor = app.processor();
        processor.setCaptureSlotInput (1, 1, false);
        editor.applyCurrentSlotInputsToAudioDevice();
        editor.syncStandaloneAudioDeviceState (true);
        for (int slot : { 0, 1 })
        {
            processor.noiseFloorDb[(size_t) slot] = -71.0f;
            processor.noiseFloorLearned[(size_t) slot] = true;
        }

        app.click (editor.settingsButton);
        auto* window = app.settingsWindow();
        ASSERT_NE (window, nullptr);
        ASSERT_EQ (zorvi::standalone::getActiveStandaloneInputChannels (app.application().getPluginHolder()->deviceManager).countNumberOfSetBits(), 8)
            << "the window did not open every input for its meters";
        editor.syncStandaloneAudioDeviceState (true); // the timer's sync while the window is open
        EXPECT_TRUE (processor.noiseFloorLearned[0].load()) << "opening the window forgot the floor";

        if (c.slot1Input != 0)
            window->slotInputBoxes[0].setSelectedId (zorvi::ui::getSlotInputItemId (c.slot1Input, false), juce::sendNotificationSync);
        if (c.ok)
            zorvi::test::click (window->okButton);
        else
            app.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
        app.settle();
        ASSERT_EQ (app.settingsWindow(), nullptr);
        editor.syncStandaloneAudioDeviceState (true);

        EXPECT_EQ (processor.noiseFloorLearned[0].load(), c.slot1Kept);
        EXPECT_EQ (processor.noiseFloorDb[0].load(), c.slot1Kept ? -71.0f : -80.0f);
        EXPECT_TRUE (processor.noiseFloorLearned[1].load()) << "the floor of a slot that kept its input was forgotten";
        EXPECT_EQ (processor.noiseFloorDb[1].load(), -71.0f);
    }
}

// Catches the project marked unsaved by the settings window's metering alone (it opens every
// input while it is open), so that a user who only looked is asked about unsaved work on quit;
// and a slot input confirmed with OK that leaves no mark.
TEST (SettingsEditor, OnlyWhatOkAppliesMarksTheProject)
{
    SettingsAppHarness app;
    auto& editor = app.editor();
    editor.markProjectSaved();
    ASSERT_FALSE (editor.hasUnsavedProjectChanges());

    editor.showStandaloneAudioSettings();
    ASSERT_NE (app.settingsWindow(), nullptr);
    EXPECT_FALSE (editor.hasUnsavedProjectChanges()) << "marked by opening the window";
    editor.refreshPresetButtonText();
    EXPECT_FALSE (editor.presetButton.getButtonText().contains ("*"));
    zorvi::test::click (app.settingsWindow()->cancelButton);
    app.settle();
    ASSERT_EQ (app.settingsWindow(), nullptr);
    EXPECT_FALSE (editor.hasUnsavedProjectChanges()) << "marked by CANCEL";

    editor.showStandaloneAudioSettings();
    app.settingsWindow()->slotInputBoxes[4].setSelectedId (1003, juce::sendNotificationSync);
    zorvi::test::click (app.settingsWindow()->okButton);
    app.settle();
    ASSERT_EQ (app.settingsWindow(), nullptr);
    EXPECT_TRUE (editor.hasUnsavedProjectChanges()) << "a slot input confirmed with OK is no change";
    editor.refreshPresetButtonText();
    EXPECT_TRUE (editor.presetButton.getButtonText().contains ("*"));
}

// Catches a closed slot-input menu left painted over the settings window when SL2 to SL10 get their
// inputs one after another (the window system need not ask for the area a closed menu covered): the
// main window repaints what each menu covered once it has gone.
TEST (SettingsEditor, InputMenusClosedOneAfterAnotherLeaveNothingOfThemselves)
{
    SettingsAppHarness app;
    auto& editor = app.editor();
    editor.showStandaloneAudioSettings();
    auto* window = app.settingsWindow();
    ASSERT_NE (window, nullptr);
    app.settle();
    zorvi::ui::testing::ScreenMirror mirror (editor);
    const auto ticks = [&editor, &mirror] {
        for (int i = 0; i < 12; ++i)
        {
            editor.timerCallback();
            if (i % 4 == 3)
                mirror.present();
        }
    };
    ticks();

    for (int slot = 1; slot < 10; ++slot)
    {
        SCOPED_TRACE ("SL" + juce::String (slot + 1));
        auto& box = window->slotInputBoxes[(size_t) slot];
        ASSERT_TRUE (box.isEnabled());
        box.showPopup();
        ASSERT_TRUE (pumpMessagesUntil ([&box] { return ! zorvi::test::getPopupRows (box).empty()
                                                        && zorvi::test::getPopupRows (box)[0]->getParentComponent() != nullptr; },
                                        2000));
        auto* menu = zorvi::test::getPopupRows (box)[0]->getTopLevelComponent();
        ASSERT_NE (menu, nullptr);
        ASSERT_TRUE (menu->getScreenBounds().intersects (editor.getScreenBounds()));
        ticks();
        mirror.showCovering (*menu);

        // The choice: the menu goes, then the slot takes its input.
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (pumpMessagesUntil ([&box] { return zorvi::test::getPopupRows (box).empty()
                                                        || zorvi::test::getPopupRows (box)[0]->getParentComponent() == nullptr; },
                                        2000));
        box.setSelectedId (zorvi::ui::getSlotInputItemId (slot % 8, false), juce::sendNotificationSync);
        app.settle();
        ticks();
        const auto stale = mirror.staleAgainstWholePaint();
        EXPECT_EQ (stale.pixels, 0) << "stale at " << stale.bounds.toString();
    }
}
