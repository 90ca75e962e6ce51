// Text that follows the UI scale: every control's text at 200 % is its 100 % height times two, as
// the control itself is (font limits are logical pixels, multiplied by the scale where the font is
// chosen). Heights are those of the glyphs the controls really draw.

#include "ui/importreview/ImportReviewHarness.h"
#include "support/DrawnText.h"
#include "ui/export/ExportSettingsComponent.h"
#include "ui/project/ProjectRules.h"

#include <map>

using namespace zorvi::ui::testing;

namespace
{
using Heights = std::map<juce::String, float>;

// The main window at a preset with a finished live review (its buttons shown).
void measureMainWindow (int preset, Heights& heights)
{
    MainWindowHarness window (true, preset);
    window.fill (2, 2, 4, true);
    window.editor().updateControlState();
    window.editor().resized();
    auto& e = window.editor();
    heights["bank selector"] = zorvi::test::largestDrawnTextHeight (e.slotBank1Button);
    heights["RESET"] = zorvi::test::largestDrawnTextHeight (e.clearButton);
    heights["DEFAULT"] = zorvi::test::largestDrawnTextHeight (e.presetButton);
    for (size_t i = 0; i < e.liveReviewButtons.size(); ++i)
        heights["review button " + e.liveReviewButtons[i].getButtonText()] = zorvi::test::largestDrawnTextHeight (e.liveReviewButtons[i]);

    // The name field of the text-input dialog, with the name it opens with.
    e.showTextInputDialog ("SAVE PRESET", "Save current parameters, routing, and audio setup.", "KIT A", [] (juce::String) {}, {});
    ASSERT_NE (e.textInputDialog, nullptr);
    heights["text field"] = zorvi::test::largestDrawnTextHeight (e.textInputDialog->getTextEditor());
    e.textInputDialog.reset();

    // The project menu's item, submenu item and a section header, drawn by the window's look-and-feel
    // in rows of the height the menus are shown with at this preset.
    struct MenuRows : juce::Component
    {
        MenuRows (Editor::HeaderControlLookAndFeel& lookAndFeel, int rowHeight, bool header)
            : lnf (lookAndFeel), row (rowHeight), sectionHeader (header)
        {
            setBounds (0, 0, 10 * rowHeight, 2 * rowHeight);
        }
        void paint (juce::Graphics& g) override
        {
            if (sectionHeader)
                lnf.drawPopupMenuSectionHeaderWithOptions (g, { 0, 0, getWidth(), row + row / 2 }, "CHOOSE LEAD STEM",
                                                           juce::PopupMenu::Options().withStandardItemHeight (row));
            else
                lnf.drawPopupMenuItem (g, { 0, 0, getWidth(), row }, false, true, false, false, true, "RECENT PROJECTS", {}, nullptr, nullptr);
        }
        Editor::HeaderControlLookAndFeel& lnf;
        int row;
        bool sectionHeader;
    };
    const int row = zorvi::ui::projectMenuItemHeight (preset);
    MenuRows item (e.headerLookAndFeel, row, false), header (e.headerLookAndFeel, row, true);
    heights["menu item"] = zorvi::test::largestDrawnTextHeight (item);
    heights["menu section header"] = zorvi::test::largestDrawnTextHeight (header);
    int width = 0, height = 0;
    e.headerLookAndFeel.getIdealPopupMenuItemSizeWithOptions ("OPEN PROJECT...", false, row, width, height, juce::PopupMenu::Options());
    heights["menu item ideal width / 10"] = (float) width / 10.0f;
}

void measureExportCard (int preset, Heights& heights)
{
    const auto size = zorvi::ui::uiScaleEditorSize (preset);
    zorvi::ui::ExportSettingsComponent card ({}, false, [] (Processor::ExportSettings) {}, [] {});
    card.setBounds (0, 0, size.x, size.y);
    for (int row = 0; row < 3; ++row)
        heights["card label " + card.getRowLabel (row).getText()] = zorvi::test::largestDrawnTextHeight (card.getRowLabel (row));
    heights["card rate box"] = zorvi::test::largestDrawnTextHeight (card.getSampleRateBox());
    heights["card bit depth box"] = zorvi::test::largestDrawnTextHeight (card.getBitDepthBox());
    heights["card format box"] = zorvi::test::largestDrawnTextHeight (card.getFormatBox());
    heights["card active slots"] = zorvi::test::largestDrawnTextHeight (card.getActiveSlotsToggle());
    heights["card mix"] = zorvi::test::largestDrawnTextHeight (card.getMixToggle());
    heights["card EXPORT"] = zorvi::test::largestDrawnTextHeight (card.getExportButton());
    heights["card CANCEL"] = zorvi::test::largestDrawnTextHeight (card.getCancelButton());
}

void measureImportReview (int preset, Heights& heights)
{
    ReviewWindow window (false, preset);
    auto& review = window.open (makeSyntheticAnalysis (3, 4, 12));
    for (auto* button : { &review.excludeButton, &review.autoButton, &review.velocityFewerButton, &review.cancelButton, &review.confirmButton })
        heights["review " + button->getButtonText().replace ("\n", " ")] = zorvi::test::largestDrawnTextHeight (*button);
}
} // namespace

// Catches button, label, box and check-box text that keeps its 100 % size while its control grows
// at 200 % (a font limit in logical pixels applied as pixels), and text not drawn at all.
TEST (TextScale, EveryControlsTextAt200PercentIsTwiceItsHeightAt100)
{
    Heights at100, at200;
    for (auto [preset, heights] : { std::pair<int, Heights*> (0, &at100), std::pair<int, Heights*> (2, &at200) })
    {
        measureMainWindow (preset, *heights);
        measureExportCard (preset, *heights);
        measureImportReview (preset, *heights);
    }
    ASSERT_EQ (at100.size(), at200.size());
    for (const auto& [control, height] : at100)
    {
        SCOPED_TRACE (control);
        EXPECT_GT (height, 0.0f) << "draws no text";
        EXPECT_NEAR (at200[control], 2.0f * height, 0.5f);
    }
}
