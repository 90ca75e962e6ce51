// The settings window driven as a user drives it: the application started under Xvfb, and
// synthesized mouse and key events delivered by its main window's X window, through the
// framework's own hit-testing and popup menus.

#include "SettingsTestSupport.h"

#include "ui/editor/PluginEditor.h"
#include "ui/settings/InputChannelPopupItem.h"

using zorvi::test::getPopupRows;
using zorvi::test::pumpMessages;
using zorvi::test::pumpMessagesUntil;
using zorvi::test::SettingsAppHarness;

namespace
{
/** The open popup menu's window, found through one of its rows. */
juce::Component* findOpenPopup (juce::ComboBox& box)
{
    for (auto* row : getPopupRows (box))
        if (row->getParentComponent() != nullptr)
            return row->getTopLevelComponent();
    return nullptr;
}

bool pressKeyOn (juce::Component& topLevel, const juce::KeyPress& key)
{
    auto* peer = topLevel.getPeer();
    return peer != nullptr && peer->handleKeyPress (key);
}
} // namespace

// Catches a window that cannot be worked with the mouse and keys as the user does: SETTINGS opens
// it; steppers, cycling buttons and a choice in a slot's popup act; OK keeps; a second window is
// cancelled by Esc, a third by SETTINGS pressed again through the window.
TEST (SettingsInteraction, MouseAndKeysOnTheRealWindowOverTheEditor)
{
    SettingsAppHarness app;
    auto& processor = app.processor();
    auto& editor = app.editor();

    app.click (editor.settingsButton);
    ASSERT_NE (app.settingsWindow(), nullptr) << "SETTINGS did not open the window";
    auto* window = app.settingsWindow();
    EXPECT_EQ (window->getBounds(), editor.getLocalBounds());

    app.click (window->bpmStepper.getPlusButton());
    EXPECT_EQ (processor.previewBpm.load(), 130);
    app.click (window->curveButton);
    app.click (window->curveButton);
    EXPECT_EQ (window->curveButton.getButtonText(), "EXPONENTIAL");
    EXPECT_EQ (processor.fadeCurve[0].load(), 2);

    // SL2's popup: the box opens it, the keys move to "Mono 3" and choose it.
    auto& box = window->slotInputBoxes[1];
    // The X server's answers to the window's own raising and focusing come first: a window event
    // that reaches the main window while the popup is modal dismisses the popup.
    pumpMessages (200);
    app.click (box);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findOpenPopup (box) != nullptr; }, 3000)) << "the popup did not open";
    auto* popup = findOpenPopup (box);
    EXPECT_TRUE (getPopupRows (box)[1]->isMeterRunning()) << "the rows of an open popup do not meter";
    for (int step = 0; step < 3; ++step)
        EXPECT_TRUE (pressKeyOn (*popup, juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (pressKeyOn (*popup, juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return findOpenPopup (box) == nullptr; }, 3000)) << "the popup stayed open";
    EXPECT_EQ (box.getSelectedId(), 1002);
    EXPECT_EQ (window->getSlotInputSelections()[1].inputChannel, 2);
    for (auto* row : getPopupRows (box))
        EXPECT_FALSE (row->isMeterRunning()) << "a row kept metering after its popup closed";

    app.click (window->okButton);
    app.settle();
    EXPECT_EQ (app.settingsWindow(), nullptr) << "OK did not close the window";
    EXPECT_EQ (processor.getCaptureSlotInfo (1).inputChannel, 2);

    // A second window: a change, then Esc brings it back.
    app.click (editor.settingsButton);
    ASSERT_NE (app.settingsWindow(), nullptr);
    app.click (app.settingsWindow()->endPadStepper.getPlusButton());
    EXPECT_EQ (processor.autoEndPadMs.load(), 190);
    app.settingsWindow()->grabKeyboardFocus();
    EXPECT_TRUE (app.pressKey (juce::KeyPress (juce::KeyPress::escapeKey)));
    app.settle();
    EXPECT_EQ (app.settingsWindow(), nullptr) << "Esc did not close the window";
    EXPECT_EQ (processor.autoEndPadMs.load(), 180);
    EXPECT_EQ (processor.previewBpm.load(), 130) << "the first window's OK was undone";

    // A third: SETTINGS, pressed again through the window's pass-through, cancels it.
    app.click (editor.settingsButton);
    ASSERT_NE (app.settingsWindow(), nullptr);
    app.click (app.settingsWindow()->divisionButton);
    EXPECT_EQ (processor.previewDivision.load(), 32);
    app.click (editor.settingsButton);
    app.settle();
    EXPECT_EQ (app.settingsWindow(), nullptr) << "SETTINGS again did not close the window";
    EXPECT_EQ (processor.previewDivision.load(), 16);
}
