// Renders the setup panel's states at 100 % and 200 %: no instrument, scanning, the first visit after
// a first scan that skipped the only bundle, a rescan that skipped two bundles, the RENDER MODE and
// MODE lists, loaded and routed, keys detected (REALTIME) with and without an output routed and
// without an audio device, one key, a mixed selection, ALTERNATE, an error, and the run on the
// processing overlay; and the batch: BATCH mode with its range strip, START BATCH without keys, a
// key's run, the review card with an error line and with a name already used, the pause dialog and
// the alerts of the batch's ends.
// With ZQ_SCREENSHOT_DIR set (scripts/screenshots-setup) the pictures are written for a look by
// eye; in every run each render is checked for its size and for its texts: whole, inside their
// controls and apart (what is on top of the window: the panel, a card or the run's overlay).

#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/ScaledDialogs.h"
#include "support/InstrumentTestSupport.h"
#include "ui/MainWindowHarness.h"

#include <gtest/gtest.h>

using namespace zorvi::ui::testing;
using namespace zorvi::test;

namespace
{
// The drum test instrument, known to the host of this sandbox.
void makeDrumKnown()
{
    const auto bundle = installTestInstrument ("drum");
    juce::KnownPluginList list;
    list.addType (describeTestInstrument (bundle));
    zorvi::saveKnownPluginList (list);
}

// The message of the last action read: the timer's texts show again.
void releaseMessage (zorvi::ui::VirtualInstrumentSetupComponent& panel)
{
    panel.statusHeldSinceMs -= panel.statusHoldMs;
    panel.actedSinceStatus = true;
}

// Opens the panel and loads the instrument its box shows; the panel.
zorvi::ui::VirtualInstrumentSetupComponent& openAndLoad (Editor& editor)
{
    editor.showVirtualInstrumentSetup();
    auto& panel = *editor.virtualInstrumentSetup;
    panel.loadSelectedInstrument (false);
    EXPECT_TRUE (pumpMessagesUntil ([&panel] { return ! panel.instrumentTaskPending; }, 20000.0));
    return panel;
}

void save (Editor& editor, const juce::String& name, int preset)
{
    editor.virtualInstrumentSetup != nullptr ? editor.virtualInstrumentSetup->repaint() : editor.repaint();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getWidth(), preset == 2 ? 1400 : 700) << name;
    saveScreenshotIfRequested (image, name + (preset == 2 ? "-200" : "-100"));
    EXPECT_GT (expectTextsWholeAndApart (frontmostCover (editor), name + (preset == 2 ? "-200" : "-100"), preset == 2 ? 2.0f : 1.0f), 0u) << name;
}

// The open list of a box of the panel, as it stands over the panel.
void saveList (juce::ComboBox& box, const juce::String& name, int preset)
{
    auto* list = openList (box);
    ASSERT_NE (list, nullptr) << name;
    const auto image = list->createComponentSnapshot (list->getLocalBounds(), true, 1.0f);
    EXPECT_GE (image.getHeight(), (preset == 2 ? 32 : 16) * box.getNumItems()) << name;
    saveScreenshotIfRequested (image, name + (preset == 2 ? "-200" : "-100"));
    EXPECT_GT (expectTextsWholeAndApart (*list, name + (preset == 2 ? "-200" : "-100"), preset == 2 ? 2.0f : 1.0f), 0u) << name;
    closeLists();
}

} // namespace

// Catches a panel state that fails to render at either scale, or shows a text cut short, out of its
// control or over another.
TEST (SetupScreenshots, States)
{
    ignoreXErrorsAsTheApplicationDoes();
    for (int preset : { 0, 2 })
    {
        ScopedSettingsSandbox sandbox;
        {
            // No instrument known (the scan's answer is held back: it reports nothing found).
            MainWindowHarness window (true, preset);
            window.editor().showVirtualInstrumentSetup();
            auto& panel = *window.editor().virtualInstrumentSetup;
            pumpMessagesUntil ([&panel] { return ! panel.instrumentTaskPending; }, 10000.0);
            panel.timerCallback();
            save (window.editor(), "setup-empty", preset);
            panel.showStatus ("SCANNING INSTALLED VST3 INSTRUMENTS", false);
            panel.instrumentTaskPending = true;
            panel.updateEnabledState();
            save (window.editor(), "setup-scanning", preset);
            panel.instrumentTaskPending = false;
        }

        {
            // The first visit after the window's first scan skipped the only bundle there: the
            // panel's own scan names it.
            ScopedSettingsSandbox firstStart;
            installTestInstrument ("crash");
            MainWindowHarness window (true, preset, [] (Processor& p) {
                p.getVirtualInstrumentHost().setScanWorkerExecutable (getApplicationExecutable());
            });
            ASSERT_TRUE (pumpMessagesUntil ([&window] { return ! window.processor().getVirtualInstrumentState().scanning; }, 120000.0));
            window.editor().showVirtualInstrumentSetup();
            auto& panel = *window.editor().virtualInstrumentSetup;
            ASSERT_TRUE (pumpMessagesUntil ([&panel] { return ! panel.instrumentTaskPending; }, 120000.0));
            EXPECT_EQ (panel.statusLabel.getText(), "FOUND 0 VST3 INSTRUMENTS  /  SCANNED 1 VST3 FILE  /  SKIPPED 1: crash.vst3");
            save (window.editor(), "setup-first-visit-skipped", preset);
        }

        makeDrumKnown();
        {
            // A project that keeps an instrument it could not restore: nothing is loaded in its
            // place, and the status line says so.
            MainWindowHarness window (true, preset);
            window.processor().projectEditorStateXml.set (
                "<EDITOR><INSTRUMENT identifier=\"VST3-Grand Piano Library XL-1-2\" name=\"Grand Piano Library XL\"/></EDITOR>");
            window.editor().showVirtualInstrumentSetup();
            auto& panel = *window.editor().virtualInstrumentSetup;
            pumpMessagesUntil ([&panel] { return ! panel.instrumentTaskPending; }, 10000.0);
            panel.statusHeld = false;
            panel.timerCallback();
            EXPECT_FALSE (window.processor().getVirtualInstrumentHost().isInstrumentLoaded (0));
            EXPECT_EQ (panel.statusLabel.getText(), "PROJECT KEEPS GRAND PIANO LIBRARY XL  /  CHOOSING AN INSTRUMENT REPLACES IT");
            save (window.editor(), "setup-project-keeps-instrument", preset);
        }

        MainWindowHarness window (true, preset);
        auto& editor = window.editor();
        auto& panel = openAndLoad (editor);
        ASSERT_FALSE (panel.instrumentTaskPending);

        // RESCAN over an empty bundle and one whose library crashes: both named.
        const auto plugIns = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
        ASSERT_TRUE (plugIns.getChildFile ("Broken.vst3").createDirectory());
        replaceTestInstrumentLibrary (installTestInstrument ("Crasher"), "crash");
        window.processor().getVirtualInstrumentHost().setScanWorkerExecutable (getApplicationExecutable());
        panel.startScan (true);
        ASSERT_TRUE (pumpMessagesUntil ([&panel] { return ! panel.instrumentTaskPending; }, 60000.0));
        panel.timerCallback();
        EXPECT_TRUE (panel.statusLabel.getText().contains ("SKIPPED 2: ")) << panel.statusLabel.getText();
        save (editor, "setup-scan-skipped", preset);
        releaseMessage (panel);

        // The RENDER MODE list, rows as tall as the other lists'.
        saveList (panel.renderModeBox, "setup-list-render-mode", preset);
        saveList (panel.modeBox, "setup-list-mode", preset);

        panel.routeBoxes[2].setSelectedId (3, juce::sendNotificationSync);
        panel.timerCallback();
        // Moving meters as a test note leaves them.
        panel.meters[0] = { -4.0f, -2.5f, 20 };
        panel.meters[2] = { -18.0f, -14.0f, 20 };
        save (editor, "setup-loaded-routed", preset);

        juce::String error;
        ASSERT_TRUE (window.processor().startVirtualInstrumentKeyScan (1, error)) << error;
        panel.keyDetectionRequested = true;
        ASSERT_TRUE (pumpMessagesUntil ([&] {
            window.tick();
            panel.timerCallback();
            return ! panel.keyDetectionRequested;
        }, 60000.0));
        panel.workingPlan.keys[30].include = 1;
        panel.workingPlan.keys[40].include = -1;
        panel.workingPlan.keys[50].ownRR = 3;
        panel.renderModeBox.setSelectedId (3, juce::sendNotificationSync); // the inspector follows
        panel.refreshInspector();
        panel.timerCallback();
        save (editor, "setup-detected", preset);

        // Every included key sounds, but no output is routed: START is off, and the inspector says
        // why instead of READY TO SAMPLE. (Box id 1 is NONE; key 30's inclusion as above.)
        const auto setRoutes = [&panel] (int sl1BoxId, int sl3BoxId, int key30Include) {
            panel.workingPlan.keys[30].include = key30Include;
            panel.routeBoxes[0].setSelectedId (sl1BoxId, juce::sendNotificationSync);
            panel.routeBoxes[2].setSelectedId (sl3BoxId, juce::sendNotificationSync);
            panel.refreshInspector();
            panel.timerCallback();
        };
        setRoutes (1, 1, 0);
        EXPECT_EQ (panel.inspectorHintLabel.getText(), "NO OUTPUT ROUTED");
        save (editor, "setup-detected-unrouted", preset);
        setRoutes (2, 3, 1);

        // No audio device runs: START is off, and the inspector says so.
        window.processor().releaseResources();
        panel.timerCallback();
        EXPECT_FALSE (panel.startButton.isEnabled());
        EXPECT_EQ (panel.inspectorHintLabel.getText(), "AUDIO DEVICE IS UNAVAILABLE");
        save (editor, "setup-no-audio-device", preset);
        window.processor().prepareToPlay (48000.0, 480);
        panel.timerCallback();

        panel.handleKeyClick (60, {});
        panel.keyboard->soundingKeys.setBit (60);
        save (editor, "setup-one-key", preset);
        panel.keyboard->soundingKeys.clear();

        panel.handleKeyClick (50, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
        panel.handleKeyClick (62, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
        save (editor, "setup-mixed-selection", preset);

        panel.modeBox.setSelectedId (2, juce::sendNotificationSync);
        save (editor, "setup-alternate", preset);

        panel.modeBox.setSelectedId (1, juce::sendNotificationSync);
        panel.handleKeyClick (40, {});
        panel.startSampling();
        save (editor, "setup-error", preset);

        panel.handleKeyClick (60, {});
        panel.renderModeBox.setSelectedId (3, juce::sendNotificationSync);
        panel.startSampling();
        ASSERT_TRUE (editor.virtualSamplingOverlayActive);
        runBlocksUntil (window.processor(), 480, 400, [] { return false; });
        window.tick (20);
        save (editor, "setup-run-overlay", preset);
        window.processor().cancelVirtualInstrumentSampling();
        window.processor().waitForVirtualInstrumentOfflineRender();
    }
}

// Renders the batch at 100 % and 200 %: the panel in BATCH mode with its range strip, a key's run
// on the overlay, the review card with an error line and the pause dialog; catches any of them
// showing a text cut short, out of its control or over another.
TEST (SetupScreenshots, Batch)
{
    ignoreXErrorsAsTheApplicationDoes();
    for (int preset : { 0, 2 })
    {
        ScopedSettingsSandbox sandbox;
        makeDrumKnown();
        MainWindowHarness window (true, preset);
        auto& editor = window.editor();
        auto& panel = openAndLoad (editor);
        ASSERT_FALSE (panel.instrumentTaskPending);
        panel.stopTimer();
        window.processor().getVirtualInstrumentHost().hideInstrumentEditor (0);

        // Keys 36..84 detected on channel 1, floors at 20.
        {
            const std::lock_guard<std::mutex> lock (window.processor().keyDetectionMutex);
            auto& state = window.processor().keyDetectionState;
            state.channel = 1;
            state.completed = true;
            state.audibleCount = 49;
            for (int n = 36; n <= 84; ++n)
            {
                state.keyStatus[(size_t) n] = zorvi::KeyDetectionState::audible;
                state.velocityFloors[(size_t) n] = 20;
            }
        }
        panel.refreshMidiNoteMap();
        panel.keyboard->subKeyOffset = 0.0f;
        panel.keyboard->setLowestVisibleKey (48);
        panel.keyboard->syncSmoothPosition();
        panel.modeBox.setSelectedId (3, juce::sendNotificationSync);
        panel.batchRangeStart = 55;
        panel.batchRangeEnd = 64;
        panel.batchFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Drums");
        panel.updateBatchControls();
        panel.refreshInspector(); // as the strip does: the inspector counts the range
        releaseMessage (panel);
        panel.timerCallback();
        panel.stopTimer();
        save (editor, "batch-panel", preset);

        // START BATCH over a range without an included key: the error stays to be read.
        panel.batchRangeStart = 0;
        panel.batchRangeEnd = 10;
        panel.startSampling();
        panel.timerCallback();
        EXPECT_EQ (panel.statusLabel.getText(), "NO INCLUDED KEYS IN THE BATCH RANGE");
        save (editor, "batch-no-keys", preset);
        panel.batchRangeStart = 55;

        // A key's real-time run on the overlay.
        panel.renderModeBox.setSelectedId (3, juce::sendNotificationSync);
        panel.batchRangeEnd = 57;
        const auto destination = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Drums");
        ASSERT_TRUE (destination.createDirectory());
        panel.batchFolder = destination;
        panel.startBatchSampling();
        ASSERT_TRUE (editor.batchSession.active) << editor.statusText;
        runBlocksUntil (window.processor(), 480, 400, [] { return false; });
        window.tick (20);
        save (editor, "batch-overlay", preset);

        // The run completes (real time: the test plays the device's blocks); the review card with an
        // error line. The blocks are played a few at a time with a pause between: the run's own
        // workers finish it, and a loaded machine runs them far slower than blocks can be played.
        const auto reviewed = [&window] {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
            while (juce::Time::getMillisecondCounterHiRes() < deadline)
            {
                if (runBlocksUntil (window.processor(), 480, 10, [&window] {
                        window.tick();
                        return window.editor().batchReview != nullptr;
                    }))
                    return true;
                juce::Thread::sleep (5);
            }
            return false;
        };
        ASSERT_TRUE (reviewed()) << editor.statusText;
        window.editor().stopMatrixPlayback();
        auto& card = *editor.batchReview;
        card.updatePlayButtonText();
        card.nameEditor.setText ("Kick", true);
        card.message = "CANNOT CREATE OUTPUT FOLDER";
        card.updateSaveState();
        save (editor, "batch-review", preset);

        // A name already used in the destination.
        ASSERT_TRUE (destination.getChildFile ("Kick").createDirectory());
        card.save();
        // The folder is looked at off the window's thread before the card answers.
        zorvi::test::pumpMessagesUntil ([] { return zorvi::ui::countOutsideWorkWaiting() == 0; }, 20000);
        ASSERT_EQ (editor.batchReview.get(), &card);
        EXPECT_EQ (card.message, "A FOLDER NAMED Kick EXISTS");
        save (editor, "batch-review-clash", preset);

        editor.pauseBatchProcessing();
        save (editor, "batch-paused", preset);

        // The batch's ends, said through the window's alert.
        window.alerts.clear();
        editor.cancelBatchQueue();
        saveAlert (window.alerts, "batch-cancelled-alert", preset);
        editor.batchSession.request.includedKeys = { 55, 56, 57 };
        editor.batchSession.request.destinationFolder = destination.getFullPathName();
        editor.batchSession.active = true;
        editor.batchSession.saved = editor.batchSession.index = 3;
        editor.startCurrentBatchInstrument();
        saveAlert (window.alerts, "batch-complete-alert", preset);
        EXPECT_EQ (window.alerts.size(), 2);
        window.processor().cancelVirtualInstrumentSampling();
    }
}
