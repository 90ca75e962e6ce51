// The header and footer actions: RESET with CLEAR MATRIX and RESET ALL, the slot banks, the "?"
// toggle and SETTINGS, clicked through the window's peer.

#include "MainWindowHarness.h"

using namespace zorvi::ui::testing;

namespace
{
int openDialogs (Editor& editor)
{
    int count = 0;
    for (auto* child : editor.getChildren())
        count += dynamic_cast<Editor::ChoiceDialogComponent*> (child) != nullptr ? 1 : 0;
    return count;
}

// A button pressed from the keyboard: its click, and what that posts, without a mouse.
void activate (juce::Button& button)
{
    button.triggerClick();
    MainWindowHarness::deliverPostedMessages();
}
} // namespace

// Catches RESET that opens its dialog over a running playback, or a second dialog on a second click.
TEST (HeaderReset, StopsPlaybackThenShowsOneDialog)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (2, 2, 4, false);
    e.startMatrixPlayback();
    ASSERT_TRUE (e.playbackRunning);

    window.clickOn (e.clearButton);
    EXPECT_FALSE (e.playbackRunning);
    EXPECT_EQ (e.statusText, "PLAYBACK STOPPED");
    ASSERT_NE (e.clearDialog, nullptr);
    EXPECT_EQ (e.clearDialog->getTitle(), "RESET");
    EXPECT_EQ (e.clearDialog->getMessage(), "CLEAR MATRIX removes samples only and preserves dimensions, slot names, and settings.\n"
                                            "RESET ALL restores the working state to defaults while preserving UI SCALE.");
    EXPECT_EQ (e.clearDialog->getPrimaryButton().getButtonText(), "RESET ALL");
    EXPECT_EQ (e.clearDialog->getSecondaryButton().getButtonText(), "CLEAR MATRIX");
    EXPECT_EQ (e.clearDialog->getTertiaryButton().getButtonText(), "CANCEL");

    auto* first = e.clearDialog.get();
    for (int i = 0; i < 3; ++i)
        activate (e.clearButton);
    EXPECT_EQ (e.clearDialog.get(), first);
    EXPECT_EQ (openDialogs (e), 1);

    window.clickOn (e.clearDialog->getTertiaryButton());
    EXPECT_EQ (e.clearDialog, nullptr);
    EXPECT_EQ (openDialogs (e), 0);
    EXPECT_TRUE (window.processor().hasRecordedSamples()) << "CANCEL cleared something";
}

// Catches CLEAR MATRIX that loses the matrix size, slot names or settings, or keeps a selection.
TEST (HeaderReset, ClearMatrixKeepsSizeNamesAndSettings)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto& p = window.processor();
    window.fill (3, 4, 12, false);
    p.setCaptureSlotName (0, "KICK IN");
    p.sampleStartOffsetMs = -9;
    p.retriggerMs = 120;
    e.selectAndPreviewMatrixCell (1, 1, true);
    ASSERT_EQ (e.selectedColumn, 1);

    window.clickOn (e.clearButton);
    ASSERT_NE (e.clearDialog, nullptr);
    window.clickOn (e.clearDialog->getSecondaryButton());
    EXPECT_EQ (e.clearDialog, nullptr);
    EXPECT_FALSE (p.hasRecordedSamples());
    EXPECT_EQ (p.columns.load(), 3);
    EXPECT_EQ (p.rows.load(), 4);
    EXPECT_EQ (p.getCaptureSlotInfo (0).name, "KICK IN");
    EXPECT_EQ (p.sampleStartOffsetMs.load(), -9);
    EXPECT_EQ (p.retriggerMs.load(), 120);
    EXPECT_EQ (e.selectedColumn, -1);
    EXPECT_EQ (e.selectedRow, -1);
    EXPECT_EQ (e.statusText, "MATRIX CLEARED");
}

// Catches RESET ALL that forgets part of the working state, touches the UI scale, or leaves an
// open name editor showing a name that no longer exists.
TEST (HeaderReset, ResetAllRestoresDefaults)
{
    MainWindowHarness window (true, 1);
    auto& e = window.editor();
    auto& p = window.processor();
    window.fill (3, 4, 12, false);
    p.setCaptureSlotName (1, "SNARE");
    e.setVisibleSlotBank (1);
    e.selectCaptureSlot (7, true);
    e.setVisibleSlotBank (0);
    e.selectCaptureSlot (1, true);
    e.selectAndPreviewMatrixCell (2, 2, true);
    e.lastExportSettings = { 44100.0, 16, 1, false, true };

    window.clickOn (e.clearButton);
    ASSERT_NE (e.clearDialog, nullptr);
    e.beginSlotNameEdit (1);
    ASSERT_EQ (e.slotNameEditor.getText(), "SNARE");
    // From the keyboard: a mouse click would take the focus and commit the typed name first.
    activate (e.clearDialog->getPrimaryButton());

    EXPECT_EQ (e.clearDialog, nullptr);
    EXPECT_EQ (e.statusText, "DEFAULTS RESTORED");
    EXPECT_FALSE (p.hasRecordedSamples());
    EXPECT_EQ (p.columns.load(), 5);
    EXPECT_EQ (p.rows.load(), 5);
    EXPECT_EQ ((int) e.velocityStepper.getValue(), 5);
    EXPECT_EQ (e.selectedSlot, 0);
    EXPECT_EQ (e.slotBank, 0);
    EXPECT_EQ (e.bankSelectedSlot[0], 0);
    EXPECT_EQ (e.bankSelectedSlot[1], 5);
    EXPECT_TRUE (e.slotBank1Button.getToggleState());
    EXPECT_FALSE (e.slotBank2Button.getToggleState());
    EXPECT_EQ (e.selectedColumn, -1);
    EXPECT_EQ (e.lastExportSettings.sampleRate, 0.0);
    EXPECT_EQ (e.lastExportSettings.bitDepth, 24);
    EXPECT_EQ (e.lastExportSettings.format, 0);
    EXPECT_TRUE (e.lastExportSettings.activeSlots);
    EXPECT_FALSE (e.lastExportSettings.mix);
    EXPECT_EQ (e.uiScalePreset, Editor::uiScale150);
    EXPECT_EQ (e.getWidth(), 1050);
    EXPECT_EQ (e.slotNameEditSlot, 1);
    EXPECT_TRUE (e.slotNameEditor.isOpen());
    EXPECT_EQ (e.slotNameEditor.getText(), "SLOT2");
}

// Catches a bank switch that selects the wrong slot or forgets the slot of the bank it left.
TEST (HeaderSlotBanks, EachBankRemembersItsSlot)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.selectCaptureSlot (1, true);

    window.clickOn (e.slotBank2Button);
    EXPECT_EQ (e.slotBank, 1);
    EXPECT_EQ (e.selectedSlot, 5) << "the first switch selects slot 6";
    EXPECT_TRUE (e.slotBank2Button.getToggleState());
    EXPECT_FALSE (e.slotBank1Button.getToggleState());
    EXPECT_TRUE (e.slotCardAreas[0].isEmpty());
    EXPECT_FALSE (e.slotCardAreas[5].isEmpty());

    e.selectCaptureSlot (8, true);
    window.clickOn (e.slotBank1Button);
    EXPECT_EQ (e.selectedSlot, 1) << "back to the slot chosen in SLOTS 1-5";
    window.clickOn (e.slotBank1Button);
    EXPECT_EQ (e.selectedSlot, 1);
    EXPECT_EQ (e.slotBank, 0);
    window.clickOn (e.slotBank2Button);
    EXPECT_EQ (e.selectedSlot, 8);
}

// Catches a help toggle that leaves a help box on screen when turned off.
TEST (HeaderHelpToggle, TurningHelpOffRemovesTheBox)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.clickOn (e.helpButton);
    ASSERT_TRUE (e.helpMode);
    window.move (window.centreOf (e.listenButton));
    for (int i = 0; i < 120; ++i)
        window.uiTick();
    ASSERT_TRUE (e.hoverHelpText.isNotEmpty());

    activate (e.helpButton);
    EXPECT_FALSE (e.helpMode);
    EXPECT_TRUE (e.hoverHelpText.isEmpty());
    EXPECT_TRUE (e.hoverHelpPendingText.isEmpty());
    EXPECT_EQ (e.hoverHelpPendingSinceMs, 0.0);
    window.uiTick();
    EXPECT_TRUE (e.hoverHelpText.isEmpty());
}

// Catches SETTINGS that does not cancel and close an open settings window, and an About panel left
// over the settings window.
TEST (HeaderSettings, OpensAndCancels)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.click (e.logoArea.toFloat().getCentre());
    window.uiTick();
    ASSERT_TRUE (e.aboutOverlay.isVisible());
    activate (e.settingsButton);
    EXPECT_FALSE (e.aboutOpen);
    EXPECT_EQ (e.aboutAlpha, 0.0f);
    EXPECT_FALSE (e.aboutOverlay.isVisible()) << "hidden at once, without a fade";

    fillSettingsWindowSlot (e);
    int closes = 0;
    bool confirmed = true;
    e.audioSettingsWindow->onClose = [&] (bool ok) {
        ++closes;
        confirmed = ok;
    };
    window.clickOn (e.settingsButton);
    EXPECT_EQ (closes, 1);
    EXPECT_FALSE (confirmed) << "a second SETTINGS click cancels";
}
