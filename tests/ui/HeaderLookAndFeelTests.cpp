#include "UiTestSupport.h"
#include "ui/toolkit/HeaderStyling.h"
#include "BinaryData.h"
#include "MainWindowHarness.h"
#include "support/CapturedMenu.h"
#include "ui/project/ProjectRules.h"

using namespace zorvi::ui;
using Editor = ZorviQuendalAudioProcessorEditor;

// Catches icon colours written with lower case, dropped leading zeros or the alpha byte kept.
TEST (HeaderIconRecolouring, WritesSixUpperCaseDigitsForBlackAndHashBlack)
{
    const juce::String artwork = "<path stroke=\"black\"/><path fill=\"#000000\"/>";
    EXPECT_EQ (recolourSvgArtwork (artwork, juce::Colour (0xff00a8c6u)),
               "<path stroke=\"#00A8C6\"/><path fill=\"#00A8C6\"/>");
    EXPECT_EQ (svgColourHex (juce::Colour (0x80000001u)), "000001");
    EXPECT_EQ (svgColourHex (juce::Colour (0xffd9c186u)), "D9C186");
}

// Catches built-in artwork that fails to parse, or an unknown icon name not falling back to the speaker.
TEST (HeaderIconRecolouring, EveryArtworkParsesAndUnknownNamesGiveTheSpeakerPair)
{
    for (auto name : { "zoomIn", "zoomOut", "fit", "audition", "" })
        for (bool on : { false, true })
        {
            const auto text = recolourSvgArtwork (getHeaderIconArtwork (name, on), optionsGold);
            EXPECT_FALSE (text.contains ("black")) << name;
            EXPECT_NE (juce::Drawable::createFromImageData (text.toRawUTF8(), text.getNumBytesAsUTF8()), nullptr) << name;
        }
    EXPECT_TRUE (getHeaderIconArtwork ("zoomIn", false).contains ("M10 6V14"));
    EXPECT_FALSE (getHeaderIconArtwork ("zoomOut", false).contains ("M10 6V14"));
    EXPECT_TRUE (getHeaderIconArtwork ("ZOOMIN", true).contains ("M158.333 191.667L358.333 25V625"));   // speaker
    EXPECT_TRUE (getHeaderIconArtwork ("audition", false).contains ("M458.333 225L658.333 425"));      // crossed
}

// Catches a wrong bracket width rule of the slot-bank selector.
TEST (SlotBankSelectorLayout, BracketsAndTextAt73By13AndBelow12High)
{
    const auto layout = slotBankTextLayout (73, 13);
    EXPECT_EQ (layout.leftBracket, juce::Rectangle<float> (1, 0, 6, 13));
    EXPECT_EQ (layout.text, juce::Rectangle<int> (7, 0, 59, 13));
    EXPECT_EQ (layout.rightBracket, juce::Rectangle<float> (66, 0, 6, 13));

    const auto small = slotBankTextLayout (73, 11);
    EXPECT_EQ (small.leftBracket.getWidth(), 5.0f);
    EXPECT_EQ (small.rightBracket.getWidth(), 5.0f);

    const auto collapsed = slotBankTextLayout (0, 0);
    EXPECT_GE (collapsed.text.getWidth(), 0);
    EXPECT_EQ (collapsed.leftBracket.getWidth(), 0.0f);
}

// Catches a header font outside 11..16 or a missing bold style.
TEST (HeaderButtonFont, HeightIsClampedTo11Through16)
{
    Editor::HeaderControlLookAndFeel lookAndFeel;
    juce::TextButton button;
    const std::pair<int, float> cases[] = { { 0, 11.0f }, { 13, 11.0f }, { 25, 11.0f }, { 30, 12.9f }, { 37, 15.91f }, { 38, 16.0f }, { 200, 16.0f } };
    for (auto [height, expected] : cases)
    {
        const auto font = lookAndFeel.getTextButtonFont (button, height);
        EXPECT_NEAR (font.getHeight(), expected, 0.01f) << height;
        EXPECT_GE (font.getHeight(), 11.0f);
        EXPECT_LE (font.getHeight(), 16.0f);
        EXPECT_TRUE (font.isBold());
    }
}

// Catches two-line button text ("EXCLUDE\nSELECTED" on a 70 x 35 button) whose long word the
// framework breaks inside itself because the font is too wide for the button.
TEST (HeaderButtonFont, LineBrokenTextShrinksUntilItsWidestLineFits)
{
    const juce::Font font (headerTextButtonFontHeight (35), juce::Font::bold);
    const juce::String text ("EXCLUDE\nSELECTED");
    ASSERT_GT (font.getStringWidthFloat ("SELECTED"), 62.0f) << "the case needs a word wider than the button";
    const auto fitted = fitLineBrokenText (font, text, 62);
    EXPECT_LE (fitted.getStringWidthFloat ("SELECTED"), 62.0f);
    EXPECT_LE (fitted.getStringWidthFloat ("EXCLUDE"), 62.0f);
    EXPECT_GT (fitted.getHeight(), 0.8f * 62.0f / font.getStringWidthFloat ("SELECTED") * font.getHeight()) << "not shrunk further than needed";
    EXPECT_TRUE (fitted.isBold());
    EXPECT_EQ (fitLineBrokenText (font, "SELECTED", 62).getHeight(), font.getHeight()) << "one line is squeezed by the drawing instead";
    EXPECT_EQ (fitLineBrokenText (font, text, 200).getHeight(), font.getHeight());
}

namespace
{
// The box around the pixels where a ticked item's picture differs from the unticked one's.
juce::Rectangle<int> differenceBox (const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> box;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });
    return box;
}

// The first column with a drawn pixel, or the width when nothing is drawn.
int firstDrawnColumn (const juce::Image& image)
{
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return x;
    return image.getWidth();
}

juce::Image drawMenuRow (Editor::HeaderControlLookAndFeel& lookAndFeel, int rowHeight, bool ticked)
{
    juce::Image image (juce::Image::ARGB, 6 * rowHeight, rowHeight, true);
    juce::Graphics g (image);
    lookAndFeel.drawPopupMenuItem (g, image.getBounds(), false, true, false, ticked, false, "150%", {}, nullptr, nullptr);
    return image;
}
} // namespace

// Catches menus that draw no tick on the current choice, a tick over the item's text, or one
// that keeps its 100 % size in the rows of 200 %.
TEST (HeaderPopupMenu, TickedItemsDrawATickThatGrowsWithTheRow)
{
    Editor::HeaderControlLookAndFeel lookAndFeel;
    const auto small = differenceBox (drawMenuRow (lookAndFeel, 22, true), drawMenuRow (lookAndFeel, 22, false));
    ASSERT_FALSE (small.isEmpty()) << "no tick drawn";
    EXPECT_GE (small.getHeight(), 6);
    EXPECT_LT (small.getRight(), firstDrawnColumn (drawMenuRow (lookAndFeel, 22, false))) << "the tick runs into the text";

    const auto large = differenceBox (drawMenuRow (lookAndFeel, 44, true), drawMenuRow (lookAndFeel, 44, false));
    EXPECT_NEAR (large.getWidth(), 2 * small.getWidth(), 2);
    EXPECT_NEAR (large.getHeight(), 2 * small.getHeight(), 2);
    EXPECT_NEAR (large.getX(), 2 * small.getX(), 2);
    EXPECT_NEAR (large.getY(), 2 * small.getY(), 2);
}

namespace
{
// Whether the captured menu's item is drawn with a tick: pixels in the place left of its text.
bool drawnWithTick (const zorvi::test::CapturedMenu& captured, Editor& editor, int menuId, int width)
{
    const auto image = captured.drawItem (editor.headerLookAndFeel, menuId, width);
    const auto* item = captured.findItem (menuId);
    if (item == nullptr)
        return false;
    auto unticked = *item;
    unticked.isTicked = false;
    juce::Image plain (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    {
        juce::Graphics g (plain);
        editor.headerLookAndFeel.drawPopupMenuItemWithOptions (g, plain.getBounds(), false, unticked, captured.options);
    }
    const auto tick = differenceBox (image, plain);
    return ! tick.isEmpty() && tick.getRight() < firstDrawnColumn (plain);
}
} // namespace

// Catches the UI-scale menu and the project menu's presets showing nothing of the current scale
// or preset, as the menus draw them at 200 %.
TEST (HeaderPopupMenu, TheCurrentScaleAndPresetShowATick)
{
    zorvi::ui::testing::MainWindowHarness window (true, Editor::uiScale200);
    auto& e = window.editor();
    ASSERT_EQ (e.uiScalePreset, Editor::uiScale200);

    zorvi::test::CapturedMenu scaleMenu;
    e.uiScaleMenuLauncher = scaleMenu.launcher();
    e.showUiScaleMenu();
    ASSERT_EQ (scaleMenu.menuCalls, 1);
    EXPECT_EQ (scaleMenu.options.getStandardItemHeight(), 44);
    EXPECT_FALSE (drawnWithTick (scaleMenu, e, 1, 144));
    EXPECT_FALSE (drawnWithTick (scaleMenu, e, 2, 144));
    EXPECT_TRUE (drawnWithTick (scaleMenu, e, 3, 144)) << "200 % is the current scale";
    zorvi::ui::testing::saveScreenshotIfRequested (scaleMenu.drawItem (e.headerLookAndFeel, 3, 144), "menu-scale-ticked-200pct");

    zorvi::test::CapturedMenu projectMenu;
    e.presetMenuLauncher = projectMenu.launcher();
    e.userPresets.push_back ({ "Snare Room", std::make_unique<juce::XmlElement> ("ZORVI_QUENDAL_STATE"), nullptr });
    const struct
    {
        juce::String current;
        bool modified;
        bool defaultTicked, userTicked;
    } cases[] = { { "DEFAULT", false, true, false }, { "Snare Room", false, false, true }, { "Snare Room", true, false, false } };
    for (const auto& c : cases)
    {
        e.currentPresetName = c.current;
        e.presetDirty = c.modified;
        e.showPresetMenu();
        zorvi::ui::testing::MainWindowHarness::deliverPostedMessages(); // the recent entries are looked at off the window's thread
        EXPECT_EQ (drawnWithTick (projectMenu, e, zorvi::ui::defaultPresetId, 420), c.defaultTicked) << c.current << c.modified;
        EXPECT_EQ (drawnWithTick (projectMenu, e, zorvi::ui::firstUserPresetId, 420), c.userTicked) << c.current << c.modified;
        EXPECT_FALSE (drawnWithTick (projectMenu, e, zorvi::ui::saveProjectId, 420));
    }
}

// Catches a wrong palette entry or constant.
TEST (ToolkitPalette, SlotColoursAndNamedColours)
{
    const juce::uint32 expected[] = { 0xffa83902, 0xffa87102, 0xffa2a802, 0xff00c179, 0xffef71ff,
                                      0xff00a8c6, 0xff4c78ff, 0xff8e63ff, 0xffe04f78, 0xffd45a32 };
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ (getCaptureSlotPaletteColour (slot).getARGB(), expected[slot]) << slot;
    EXPECT_EQ (controlBlue.getARGB(), 0xff0095bfu);
    EXPECT_EQ (optionsGold.getARGB(), 0xffd9c186u);
}

namespace
{
juce::Colour renderedFramePixel (juce::TextButton& button, bool highlighted)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    Editor::HeaderControlLookAndFeel lookAndFeel;
    lookAndFeel.drawButtonBackground (g, button, {}, highlighted, false);
    return image.getPixelAt (button.getWidth() / 2, button.getHeight() / 2);
}
} // namespace

// Catches fills drawn for transparent, icon-only or header-text buttons, and dimming that keeps hover.
TEST (HeaderButtonBackground, PropertiesControlTheFill)
{
    juce::TextButton button ("X");
    button.setSize (40, 20);

    // Default: the resting 0x9e020304 box.
    EXPECT_EQ (renderedFramePixel (button, false).getAlpha(), 0x9e);

    button.getProperties().set (headerProperty::transparentFill, true);
    EXPECT_EQ (renderedFramePixel (button, false).getAlpha(), 0);
    // Hover fill still shows over a transparent button: controlBlue at 0.13.
    EXPECT_EQ (renderedFramePixel (button, true).getAlpha(), juce::roundToInt (255 * 0.13));

    // Toggled on: filled even with transparentFill.
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_GT (renderedFramePixel (button, false).getAlpha(), 0);
    button.setToggleState (false, juce::dontSendNotification);

    // forceDimmed removes the hover fill like a disabled button.
    button.getProperties().set (headerProperty::forceDimmed, true);
    EXPECT_EQ (renderedFramePixel (button, true).getAlpha(), 0);
    button.getProperties().remove (headerProperty::forceDimmed);

    // Any importAnalysisIcon value, even empty, and headerTextOnly draw no background at all.
    button.getProperties().remove (headerProperty::transparentFill);
    button.getProperties().set (headerProperty::importAnalysisIcon, "");
    EXPECT_EQ (renderedFramePixel (button, true).getAlpha(), 0);
    button.getProperties().remove (headerProperty::importAnalysisIcon);
    button.getProperties().set (headerProperty::headerTextOnly, true);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (renderedFramePixel (button, true).getAlpha(), 0);
}

// Catches configureButton setting the wrong preset or look-and-feel.
TEST (HeaderButtonStyling, ConfigureButtonAppliesTheStandardPreset)
{
    zorvi::ui::testing::EditorFixture fixture;
    juce::TextButton button ("RAND");
    fixture.editor.configureButton (button);
    EXPECT_EQ (&button.getLookAndFeel(), &fixture.editor.headerLookAndFeel);
    EXPECT_EQ ((double) button.getProperties()[headerProperty::buttonCornerSize], 3.0);
    EXPECT_TRUE ((bool) button.getProperties()[headerProperty::scaleCornerWithUi]);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff020304u);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId).getARGB(), 0xff86c1d9u);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOnId).getARGB(), 0xffd5bf7au);
    button.setLookAndFeel (nullptr);

    const auto& lf = fixture.editor.headerLookAndFeel;
    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xff050604u);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0x33d9c186u);
}

// Catches an icon-text button whose icon is not fitted into its box at the left.
TEST (HeaderIconTextButton, IconIsFittedIntoTheLeftBox)
{
    Editor::HeaderIconTextButton button ("IMPORT");
    juce::DrawableRectangle icon;
    icon.setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 48, 50)));
    button.setImages (&icon);
    button.setBounds (0, 0, 80, 28);
    const auto* image = button.getCurrentImage();
    ASSERT_NE (image, nullptr);
    const auto placed = image->getDrawableBounds().transformedBy (image->getTransform());
    EXPECT_NEAR (placed.getCentreX(), 12.4f, 0.05f);
    EXPECT_NEAR (placed.getCentreY(), 14.0f, 0.05f);
    EXPECT_LE (placed.getWidth(), 12.81f);
    EXPECT_LE (placed.getHeight(), 13.61f);
}

// Snapshot of the header controls and the embedded artwork; catches controls that draw nothing.
TEST (HeaderControlsSnapshot, ButtonsAndArtworkDraw)
{
    zorvi::ui::testing::EditorFixture fixture;
    auto& editor = fixture.editor;
    juce::Component sheet;
    sheet.setSize (700, 300);

    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    auto add = [&] (const juce::String& text, juce::Rectangle<int> bounds, std::function<void (juce::TextButton&)> style)
    {
        auto button = std::make_unique<juce::TextButton> (text);
        editor.configureButton (*button);
        if (style)
            style (*button);
        button->setBounds (bounds);
        sheet.addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
        return buttons.back().get();
    };

    add ("RESET", { 10, 10, 70, 24 }, {});
    add ("LISTEN", { 90, 10, 70, 24 }, [] (auto& b) { b.setToggleState (true, juce::dontSendNotification); });
    add ("DIMMED", { 170, 10, 70, 24 }, [] (auto& b) { b.getProperties().set (headerProperty::forceDimmed, true); });
    auto* bank = add ("SLOTS 1-5", { 250, 10, 73, 13 }, [] (auto& b)
    {
        b.setComponentID ("slotBankSelector");
        b.setColour (juce::TextButton::textColourOffId, juce::Colour (0x5786c1d9u));
    });
    add ("", { 330, 10, 22, 22 }, [] (auto& b)
    {
        b.setComponentID ("uiScaleButton");
        b.getProperties().set (headerProperty::transparentFill, true);
        b.getProperties().set (headerProperty::borderUsesButtonColour, true);
        for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::textColourOffId }) b.setColour (id, optionsGold);
    });
    add ("?", { 360, 10, 22, 22 }, [] (auto& b)
    {
        b.setComponentID ("helpButton");
        for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::textColourOffId }) b.setColour (id, optionsGold);
    });
    add ("IMPORT", { 390, 10, 60, 22 }, [] (auto& b)
    {
        b.getProperties().set (headerProperty::headerTextOnly, true);
        b.setColour (juce::TextButton::textColourOffId, optionsGold);
    });
    add ("PLAY", { 460, 4, 80, 29 }, [] (auto& b) { b.getProperties().set (headerProperty::secondaryLabel, "RETAKE MODE"); });
    const char* icons[] = { "zoomIn", "zoomOut", "fit", "audition" };
    for (int i = 0; i < 4; ++i)
        add ("", { 550 + i * 36, 8, 30, 26 }, [name = icons[i]] (auto& b)
        {
            b.getProperties().set (headerProperty::importAnalysisIcon, name);
            b.setColour (juce::TextButton::buttonColourId, optionsGold);
        });

    juce::Image image (juce::Image::ARGB, sheet.getWidth(), sheet.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff0b1013u));
        sheet.paintEntireComponent (g, true);

        // The embedded artwork, each fitted into a cell.
        const char* names[] = { "zorviquendal_svg", "iconimport_svg", "iconexport_svg", "iconsettings_svg", "iconphase_svg",
                                "sourcelive_svg", "sourcefile_svg", "sourcevirtual_svg", "sourcearrowleft_svg",
                                "sourcearrowright_svg", "smiley_svg", "tovrinlogo_svg", "zorviflower_svg" };
        for (int i = 0; i < 13; ++i)
        {
            int size = 0;
            const auto* data = BinaryData::getNamedResource (names[i], size);
            auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);
            ASSERT_NE (drawable, nullptr) << names[i];
            if (juce::String (names[i]) == "iconphase_svg" || juce::String (names[i]) == "smiley_svg")
            {
                const auto text = recolourSvgArtwork (juce::String::fromUTF8 (data, size), getCaptureSlotPaletteColour (5));
                drawable = juce::Drawable::createFromImageData (text.toRawUTF8(), text.getNumBytesAsUTF8());
            }
            drawable->drawWithin (g, juce::Rectangle<float> (10.0f + (float) (i % 7) * 98.0f, 60.0f + (float) (i / 7) * 110.0f, 90.0f, 100.0f),
                                  juce::RectanglePlacement::centred, 1.0f);
        }
    }
    zorvi::ui::testing::saveScreenshotIfRequested (image, "header-controls-and-artwork");

    // The slot-bank text is drawn inside its brackets' span, in the dimmed slot-bank colour.
    bool textFound = false;
    for (int x = bank->getX() + 8; x < bank->getRight() - 8 && ! textFound; ++x)
        for (int y = bank->getY(); y < bank->getBottom(); ++y)
            textFound = textFound || image.getPixelAt (x, y).getBlue() > 0x50;
    EXPECT_TRUE (textFound);

    for (auto& button : buttons)
        button->setLookAndFeel (nullptr);
}

// Catches value labels drawn in the font set on the label instead of the look-and-feel's 11.
TEST (HeaderLabels, LabelFontIsAlwaysPlain11)
{
    Editor::HeaderControlLookAndFeel lookAndFeel;
    juce::Label label;
    label.setFont (juce::Font (24.0f, juce::Font::bold));
    const auto font = lookAndFeel.getLabelFont (label);
    EXPECT_EQ (font.getHeight(), 11.0f);
    EXPECT_FALSE (font.isBold());
}

// Catches an icon-text button without an image that fails to draw its label.
TEST (HeaderIconTextButton, WithoutImageStillDrawsItsLabel)
{
    Editor::HeaderIconTextButton button ("EXPORT");
    button.setColour (juce::TextButton::buttonColourId, optionsGold);
    button.setBounds (0, 0, 80, 28);
    juce::Image image (juce::Image::ARGB, 80, 28, true);
    {
        juce::Graphics g (image);
        button.paintEntireComponent (g, true);
    }
    int lit = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 19; x < 80; ++x)
        {
            const auto pixel = image.getPixelAt (x, y); // gold text over the default dark button
            lit += (pixel.getRed() > 150 && pixel.getGreen() > 130 && pixel.getBlue() < 160) ? 1 : 0;
        }
    EXPECT_GT (lit, 20);
}
