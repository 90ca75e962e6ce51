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
        {
            // A live take without its raw capture cannot be rebuilt.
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
    using namespace zorvi::testing;
    enum class Window { open, closing, closed };
    for (const auto moment : { Window::open, Window::closing, Window::closed })
    {
        SCOPED_TRACE (moment == Window::open ? "settings window open" : moment == Window::closing ? "settings window closing" : "settings window closed");
        zorvi::test::ScopedTemporaryFolder folder;
        auto hits = makeTwelveHits (1, 16000.0);
        hits.setSample (0, hits.getNumSamples() - 100, 890247.0f);
        WavSpec shape;
        shape.formatTag = 3;
        shape.bitsPerSample = 32;
        shape.samples = interleavedSamples (hits, 32, true, true);
        const auto stem = folder.get().getChildFile ("room.wav");
        writeAudioBytes (stem, makeWav (shape));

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
