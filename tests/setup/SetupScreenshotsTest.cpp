// Renders the setup panel's states at 100 % and 200 %: no instrument, scanning, loaded and routed,
// keys detected, one key, a mixed selection, ALTERNATE, an error, and the run on the processing
// overlay. With ZQ_SCREENSHOT_DIR set (scripts/screenshots-setup) the pictures are written for a
// look by eye; in every run the renders are checked for their size.

#include "support/InstrumentTestSupport.h"
#include "ui/MainWindowHarness.h"

#include <gtest/gtest.h>

using namespace zorvi::ui::testing;
using namespace zorvi::test;

namespace
{
void save (Editor& editor, const juce::String& name, int preset)
{
    editor.virtualInstrumentSetup != nullptr ? editor.virtualInstrumentSetup->repaint() : editor.repaint();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getWidth(), preset == 2 ? 1400 : 700) << name;
    saveScreenshotIfRequested (image, name + (preset == 2 ? "-200" : "-100"));
}
} // namespace

// Catches a panel state that fails to render at either scale.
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

        const auto bundle = installTestInstrument ("drum");
        juce::KnownPluginList list;
        list.addType (describeTestInstrument (bundle));
        zorvi::saveKnownPluginList (list);
        MainWindowHarness window (true, preset);
        auto& editor = window.editor();
        editor.showVirtualInstrumentSetup();
        auto& panel = *editor.virtualInstrumentSetup;
        panel.loadSelectedInstrument (false);
        ASSERT_TRUE (pumpMessagesUntil ([&panel] { return ! panel.instrumentTaskPending; }, 20000.0));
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
        panel.refreshInspector();
        panel.timerCallback();
        save (editor, "setup-detected", preset);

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
