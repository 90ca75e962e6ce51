/*
 * Paints the editor's header buttons, labels and popup menus, and prepares the buttons that use
 * this look. Style travels as named component properties and colours: configureButton and
 * configureIconButton store them, and the drawing methods read them back at paint time, with a
 * fallback where a property is missing. For a text button, drawButtonBackground lays down fill and
 * frame, then drawButtonText chooses one of several faces by property or component ID. The popup
 * menu methods derive their sizes from the row height, so that what is measured and what is drawn
 * stay in step.
 */
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/HeaderStyling.h"

using Editor = ZorviQuendalAudioProcessorEditor;
namespace property = zorvi::ui::headerProperty;

namespace
{
// The alpha of 0x9e, about 62 percent, lets whatever lies behind the button show through.
const juce::Colour restingFill { 0x9e020304u };

// The fallback stands in for a missing property alone. A stored 0 comes back as 0, which is how a
// fill or a border can be switched off.
double readDouble (const juce::Component& c, const juce::Identifier& key, double fallback)
{
    return (double) c.getProperties().getWithDefault (key, fallback);
}

bool readBool (const juce::Component& c, const juce::Identifier& key, bool fallback = false)
{
    return (bool) c.getProperties().getWithDefault (key, fallback);
}

// A missing property gives an empty string, so callers can treat "not empty" as "set".
juce::String readString (const juce::Component& c, const juce::Identifier& key)
{
    return c.getProperties().getWithDefault (key, juce::var()).toString();
}

// Active means enabled (with every parent) and not forced to look disabled.
bool isActive (const juce::Component& c)
{
    return c.isEnabled() && ! readBool (c, property::forceDimmed);
}

juce::Rectangle<float> localFrame (const juce::Component& c)
{
    // The half-pixel inset puts a one-pixel line, centred on this edge, onto whole pixels: a width
    // of 100 runs from 0.5 to 99.5, and the line covers columns 0 and 99. The clamp keeps a
    // component of no size from giving a negative extent.
    return { 0.5f, 0.5f, (float) juce::jmax (0, c.getWidth() - 1), (float) juce::jmax (0, c.getHeight() - 1) };
}
} // namespace

// Paints in layers: the on or resting fill, then the hover or press tint, then the frame on top so
// that no fill covers it. The colour JUCE passes in is ignored; colours come from the button
// itself and from controlBlue.
void Editor::HeaderControlLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                             bool highlighted, bool down)
{
    // Icon artwork and text-only buttons have no fill or frame; drawButtonText paints their whole
    // face.
    if (button.getProperties().contains (property::importAnalysisIcon))
        return;
    if (readBool (button, property::headerTextOnly))
        return;

    const double uiScale = readDouble (button, property::uiScale, 1.0);
    // A corner of 3 becomes 6 at a scale of 2 when scaleCornerWithUi is set, and stays 3
    // otherwise.
    const float corner = (float) (readDouble (button, property::buttonCornerSize, 3.0)
                                  * (readBool (button, property::scaleCornerWithUi) ? uiScale : 1.0));
    const float activeFillAlpha = (float) readDouble (button, property::activeFillAlpha, 0.14);
    const bool transparentFill = readBool (button, property::transparentFill);
    const float hoverFillAlpha = (float) readDouble (button, property::hoverFillAlpha, 0.13);
    const float pressedFillAlpha = (float) readDouble (button, property::pressedFillAlpha, 0.22);
    const float borderAlpha = (float) readDouble (button, property::borderAlpha, 0.88);
    const bool active = isActive (button);

    // The accent colours both the frame of a button that is off and the hover tint, whatever the
    // toggle state.
    const auto accent = readBool (button, property::borderUsesButtonColour) ? button.findColour (juce::TextButton::buttonColourId)
                                                                            : zorvi::ui::controlBlue;
    const auto frameArea = localFrame (button);
    juce::Colour frame;

    if (button.getToggleState())
    {
        // The on state replaces the resting fill and ignores borderAlpha and the active flag, so a
        // button that is on keeps its frame strength when disabled. Both alphas multiply the
        // colour's own alpha.
        const auto onColour = button.findColour (juce::TextButton::buttonOnColourId);
        frame = onColour.withMultipliedAlpha (0.92f);
        g.setColour (onColour.withMultipliedAlpha (activeFillAlpha));
        g.fillRoundedRectangle (frameArea, corner);
    }
    else
    {
        // An inactive button takes 0.32 in place of its borderAlpha.
        frame = accent.withMultipliedAlpha (active ? borderAlpha : 0.32f);
        if (! transparentFill)
        {
            g.setColour (restingFill);
            g.fillRoundedRectangle (frameArea, corner);
        }
    }

    // The tint goes over whichever fill is there, and a press wins over a hover. An alpha of 0
    // skips the fill altogether.
    if (active && (highlighted || down))
    {
        const float f = down ? pressedFillAlpha : hoverFillAlpha;
        if (f > 0.0f)
        {
            g.setColour (accent.withMultipliedAlpha (f));
            g.fillRoundedRectangle (frameArea, corner);
        }
    }

    // A frame of no alpha (LISTEN's: its face draws its own) leaves every pixel as it was; filling
    // it would still build its edge table on every repaint of the pulsing face.
    if (frame.isTransparent())
        return;
    g.setColour (frame);
    zorvi::ui::drawRoundedRectangleKept (g, frameArea, corner, 1.0f);
}

// Gives the bold font shared by the plain, menu-mark and bracketed faces of drawButtonText.
juce::Font Editor::HeaderControlLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // The limits are logical pixels: the button's own "uiScale" turns them into its pixels.
    const auto uiScale = (float) readDouble (button, property::uiScale, 1.0);
    return juce::Font (zorvi::ui::headerTextButtonFontHeight (buttonHeight, uiScale), juce::Font::bold);
}

// The first matching face is drawn and the method returns, so the order of the tests is the
// priority: secondary label, icon, text-only, component ID, then plain text. A button with a
// secondary label therefore shows its two lines even if it also names an icon.
void Editor::HeaderControlLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const bool active = isActive (button);
    const bool on = button.getToggleState();
    // This dimming serves the faces drawn below with textColour; the icon and text-only faces work
    // out their own strength from the active flag.
    const auto textColour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                                .withMultipliedAlpha (active ? 1.0f : 0.42f);
    const int w = button.getWidth();
    const int h = button.getHeight();

    const auto secondaryLabel = readString (button, property::secondaryLabel);
    if (secondaryLabel.isNotEmpty())
    {
        // The two-line layout is laid out for a height of 29 px and scaled from there. At 29 px
        // the small label takes rows 4 to 11 and the main text 11 to 26; at 58 px the factor is 2
        // and both bands double.
        const float s = (float) h / 29.0f;
        g.setFont (juce::Font (11.0f * s));
        g.setColour (textColour.withMultipliedAlpha (0.72f));
        g.drawFittedText (secondaryLabel, 0, juce::roundToInt (4.0f * s), w, juce::jmax (0, juce::roundToInt (7.0f * s)),
                          juce::Justification::centred, 1, 0.72f);
        // Back to full strength: the secondary label was drawn at 72 percent of the same colour,
        // in the same font.
        g.setColour (textColour);
        const int side = juce::roundToInt (3.0f * s);
        g.drawFittedText (button.getButtonText(), side, juce::roundToInt (11.0f * s), juce::jmax (0, w - 2 * side),
                          juce::jmax (0, juce::roundToInt (15.0f * s)), juce::Justification::centred, 1, 0.72f);
        return;
    }

    const auto iconName = readString (button, property::importAnalysisIcon);
    if (iconName.isNotEmpty())
    {
        drawIconArtwork (g, button, iconName, highlighted, down, active);
        return;
    }

    if (readBool (button, property::headerTextOnly))
    {
        drawHeaderTextItem (g, button, highlighted, active);
        return;
    }

    const auto componentId = button.getComponentID();
    if (componentId == "slotBankSelector")
    {
        // The brackets have rectangles of their own, so a long name is squeezed between them
        // without moving them.
        const auto layout = zorvi::ui::slotBankTextLayout (w, h);
        g.setFont (getTextButtonFont (button, h));
        g.setColour (textColour);
        g.drawText ("[", layout.leftBracket, juce::Justification::centredLeft, false);
        g.drawFittedText (button.getButtonText(), layout.text, juce::Justification::centred, 1, 0.78f);
        g.drawText ("]", layout.rightBracket, juce::Justification::centredRight, false);
        return;
    }

    if (componentId == "uiScaleButton")
    {
        drawUiScaleMagnifier (g, button, textColour);
        return;
    }

    if (componentId == "helpButton")
    {
        // The padding is two sevenths of the height: 28 px gives 8 px on each side and leaves an
        // area 12 px high. The font is then 12 * 1.35 = 16.2 px, and never below 11 logical
        // pixels.
        const float p = juce::jmax (1.0f, (float) h * 0.2857143f);
        const auto area = juce::Rectangle<float> (p, p, juce::jmax (0.0f, (float) w - 2.0f * p),
                                                  juce::jmax (0.0f, (float) h - 2.0f * p))
                              .toNearestInt();
        const auto uiScale = (float) readDouble (button, property::uiScale, 1.0);
        g.setFont (juce::Font (juce::jmax (11.0f * uiScale, (float) area.getHeight() * 1.35f), juce::Font::bold));
        g.setColour (textColour);
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.5f);
        return;
    }

    // The text's insets are logical pixels, like its font limits: at 200 % the text has the room
    // it has at 100 %, twice as large.
    const auto uiScale = (float) readDouble (button, property::uiScale, 1.0);
    const int insetX = juce::roundToInt (4.0f * uiScale), insetY = juce::roundToInt (2.0f * uiScale);
    const int innerWidth = juce::jmax (0, w - 2 * insetX);
    const int innerHeight = juce::jmax (0, h - 2 * insetY);
    // Upper case is applied to the plain and menu-mark faces; the faces above draw the button's
    // text as it is.
    auto text = button.getButtonText().toUpperCase();
    g.setColour (textColour);

    // The project button's menu mark " ▾": Inter has no glyph for it, so it is drawn after the
    // text, the two centred together.
    const auto menuMark = juce::String::fromUTF8 (" \xe2\x96\xbe");
    if (text.endsWith (menuMark))
    {
        // The mark's leading space goes with it, since the gap below takes its place.
        text = text.dropLastCharacters (menuMark.length());
        const auto font = getTextButtonFont (button, h);
        // Mark and gap follow the font: at 12 px the mark is 6 px wide and the gap 4.2 px.
        const float markWidth = font.getHeight() * 0.5f, gap = font.getHeight() * 0.35f;
        // The text gives way first: its width is capped so that gap and mark still fit, and
        // drawFittedText squeezes it into what is left.
        const float textWidth = juce::jmin (font.getStringWidthFloat (text), juce::jmax (0.0f, (float) innerWidth - markWidth - gap));
        // Centres text, gap and mark as one group. With an inset of 4, an inner width of 92, text
        // of 50 and a 12 px font, the 31.8 px left over is halved and the group starts at 19.9.
        const float left = (float) insetX + ((float) innerWidth - textWidth - gap - markWidth) * 0.5f;
        g.setFont (font);
        g.drawFittedText (text, juce::Rectangle<float> (left, (float) insetY, textWidth, (float) innerHeight).getSmallestIntegerContainer(),
                          juce::Justification::centred, 1, 0.75f);
        const float centreY = (float) insetY + (float) innerHeight * 0.5f, markHeight = markWidth * 0.6f;
        juce::Path mark;
        // The flat side is on top and the tip below, centred on the text's middle line.
        mark.addTriangle (left + textWidth + gap, centreY - markHeight * 0.5f, left + textWidth + gap + markWidth, centreY - markHeight * 0.5f,
                          left + textWidth + gap + markWidth * 0.5f, centreY + markHeight * 0.5f);
        g.fillPath (mark);
        return;
    }

    // Text with a line break gets a font small enough for its widest line and may use two lines.
    // Single-line text keeps its font and relies on the horizontal squeeze, down to 0.75.
    g.setFont (zorvi::ui::fitLineBrokenText (getTextButtonFont (button, h), text, innerWidth, uiScale));
    g.drawFittedText (text, insetX, insetY, innerWidth, innerHeight, juce::Justification::centred,
                      text.containsChar ('\n') ? 2 : 1, 0.75f);
}

// Draws a button that is text alone. Hovering brightens the colour, adds a faint halo and raises
// the opacity; an inactive button shows none of these.
void Editor::HeaderControlLookAndFeel::drawHeaderTextItem (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool active)
{
    const float u = (float) readDouble (button, property::uiScale, 1.0);
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    const bool side = readBool (button, property::carouselSideAction);
    const bool hot = highlighted && active;
    if (hot)
        colour = colour.brighter (0.16f);

    g.setFont (juce::Font (11.0f * u));
    const auto bounds = button.getLocalBounds();
    const auto text = button.getButtonText();

    if (hot)
    {
        // The halo is the same text drawn four times, shifted by the UI scale in whole pixels and
        // at least 1 px. It comes before the real text so that the sharp copy lies on top.
        const int r = juce::jmax (1, juce::roundToInt (u));
        g.setColour (colour.withAlpha ((juce::uint8) 0x14));
        for (auto offset : { juce::Point<int> (-r, 0), juce::Point<int> (r, 0), juce::Point<int> (0, -r), juce::Point<int> (0, r) })
            g.drawText (text, bounds.translated (offset.x, offset.y), juce::Justification::centred, false);
    }

    // Inactive is tested first, so hovering cannot lift a disabled item. A carousel side action
    // rests at the same faint 0x42 as a disabled item and rises to 0xfa under the mouse. withAlpha
    // replaces the colour's own alpha instead of multiplying it.
    const juce::uint8 alpha = ! active ? 0x42 : (highlighted ? 0xfa : (side ? 0x42 : 0xad));
    g.setColour (colour.withAlpha (alpha));
    g.drawText (text, bounds, juce::Justification::centred, false);
}

// Builds the icon from SVG text at each paint: the artwork is chosen by name and toggle state,
// recoloured, parsed and fitted into the button. Nothing is cached, so a colour or toggle change
// needs no more than a repaint.
void Editor::HeaderControlLookAndFeel::drawIconArtwork (juce::Graphics& g, juce::TextButton& button, const juce::String& iconName,
                                                        bool highlighted, bool down, bool active)
{
    auto colour = button.findColour (juce::TextButton::buttonColourId);
    if (highlighted && active)
        colour = colour.brighter (0.18f);

    const auto artwork = zorvi::ui::recolourSvgArtwork (zorvi::ui::getHeaderIconArtwork (iconName, button.getToggleState()), colour);
    // The byte count leaves out the string's terminating zero, so the parser gets the SVG text
    // alone.
    const juce::MemoryBlock bytes (artwork.toRawUTF8(), artwork.getNumBytesAsUTF8());
    const auto drawable = juce::Drawable::createFromImageData (bytes.getData(), bytes.getSize());
    // Artwork that cannot be parsed leaves the button blank.
    if (drawable == nullptr)
        return;

    drawable->drawWithin (g, zorvi::ui::headerIconTargetArea (button.getWidth(), button.getHeight()),
                          juce::RectanglePlacement::centred, zorvi::ui::headerIconOpacity (active, highlighted, down));
}

// Draws a lens and its handle as one path, so both share a single stroke. The padding is the help
// button's, which gives the two symbols the same room at equal height.
void Editor::HeaderControlLookAndFeel::drawUiScaleMagnifier (juce::Graphics& g, juce::TextButton& button, juce::Colour colour)
{
    const float w = (float) button.getWidth();
    const float h = (float) button.getHeight();
    const float p = juce::jmax (1.0f, h * 0.2857143f);
    const float aw = juce::jmax (0.0f, w - 2.0f * p);
    const float ah = juce::jmax (0.0f, h - 2.0f * p);

    const juce::Rectangle<float> lens (p + 0.13f * aw, p + 0.13f * ah, 0.58f * aw, 0.58f * ah);
    juce::Path path;
    path.addEllipse (lens);
    // On the diagonal the circle's edge lies at about 0.854 of the lens box, so a handle starting
    // at 0.84 begins within the outline's stroke and joins it without a gap.
    path.startNewSubPath (lens.getX() + 0.84f * lens.getWidth(), lens.getY() + 0.84f * lens.getHeight());
    path.lineTo (p + 0.92f * aw, p + 0.92f * ah);

    g.setColour (colour);
    // The stroke thickens with the symbol but stays at least 1 px: a 28 px button has a 12 px
    // symbol and a line of 1.56 px.
    g.strokePath (path, juce::PathStrokeType (juce::jmax (1.0f, 0.13f * ah), juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));
}

// The menus' text follows their row height, which the caller sets from the UI scale (22, 33 or 44
// px): at 22 px it is the framework's own picture, and at 150 % and 200 % that picture grows with the
// rows instead of keeping its 100 % size.
namespace
{
constexpr float baseMenuRowHeight = 22.0f;

float menuRowHeight (int standardItemHeight)
{
    // Zero or less means that the menu has no row height set; the 22 px base then applies.
    return standardItemHeight > 0 ? (float) standardItemHeight : baseMenuRowHeight;
}
} // namespace

float Editor::HeaderControlLookAndFeel::popupMenuTextHeight (float rowHeight)
{
    // Drawing and measuring both use this ratio. If they differed, rows would be sized for text of
    // another height. A 22 px row gives 15.4 px, a 44 px row 30.8 px.
    return 0.7f * rowHeight;
}

// Lays a row out by cutting strips off one rectangle: the side inset, the icon place, the submenu
// arrow, then a right margin. The text gets what remains, so the order of the cuts matters.
void Editor::HeaderControlLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                                          bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                                          const juce::String& text, const juce::String& shortcutKeyText,
                                                          const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        // Separators keep the framework's drawing, with tick and submenu arrow switched off.
        LookAndFeel_V4::drawPopupMenuItem (g, area, true, isActive, isHighlighted, false, false, text, shortcutKeyText, icon, textColour);
        return;
    }

    const float scale = (float) area.getHeight() / baseMenuRowHeight;
    auto r = area.reduced (1);
    // A disabled row under the mouse gets no highlight and stays at half strength. A highlighted
    // row ignores the item's own text colour.
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        const auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
        g.setColour (colour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    // The inset is 5 px at the base height, but at most a twentieth of the row's width, so narrow
    // menus keep room for their text.
    r.reduce (juce::jmin (juce::roundToInt (5.0f * scale), area.getWidth() / 20), 0);
    const auto font = getPopupMenuFont().withHeight (popupMenuTextHeight ((float) area.getHeight()));
    g.setFont (font);
    // The icon place is cut off even when the row has neither icon nor tick, so plain and ticked
    // rows start their text at the same x.
    const auto iconArea = r.removeFromLeft (juce::roundToInt (font.getHeight())).toFloat();
    if (icon != nullptr)
    {
        // A small icon keeps its size and a large one is shrunk. An icon takes the tick's place: a
        // ticked row with an icon shows no tick.
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (font.getHeight() * 0.5f));
    }
    else if (isTicked)
    {
        // The current choice (the preset in use, the UI scale): the tick fills the icon place,
        // which follows the row's height, in the text's colour.
        const auto tick = getTickShape (1.0f);
        // A fifth is trimmed from each side, 3 px of a 15 px place, and the tick keeps its
        // proportions in the rest.
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5.0f, 0.0f), true));
    }

    if (hasSubMenu)
    {
        const float arrowH = 0.6f * font.getAscent();
        // Cutting the arrow's strip off the right keeps the text from running under it.
        const auto x = (float) r.removeFromRight ((int) arrowH).getX();
        const auto halfH = (float) r.getCentreY();
        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);
        g.strokePath (path, juce::PathStrokeType (2.0f * scale));
    }

    r.removeFromRight (juce::roundToInt (3.0f * scale));
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is set at three quarters of the text height, against the right edge of the
        // same rectangle as the text.
        g.setFont (font.withHeight (font.getHeight() * 0.75f).withHorizontalScale (0.95f));
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void Editor::HeaderControlLookAndFeel::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator,
                                                                             int standardMenuItemHeight, int& idealWidth,
                                                                             int& idealHeight, const juce::PopupMenu::Options& options)
{
    // A section header asks with no row height of its own: it takes the menu's.
    const float row = menuRowHeight (standardMenuItemHeight > 0 ? standardMenuItemHeight : options.getStandardItemHeight());
    if (isSeparator)
    {
        // A 22 px row gives a separator 50 px wide and 2 px high, a 44 px row 100 by 4. The height
        // never falls below 1 px.
        idealWidth = juce::roundToInt (50.0f * row / baseMenuRowHeight);
        idealHeight = juce::jmax (1, juce::roundToInt (row / 10.0f));
        return;
    }
    const auto font = getPopupMenuFont().withHeight (popupMenuTextHeight (row));
    idealHeight = juce::roundToInt (row);
    // Two row heights are added for what drawPopupMenuItem takes from the width. At 22 px that is
    // 44 px, against about 30 px for the border, insets, icon place and right margin of a plain
    // row.
    idealWidth = font.getStringWidth (text) + idealHeight * 2;
}

void Editor::HeaderControlLookAndFeel::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                                              const juce::String& sectionName,
                                                                              const juce::PopupMenu::Options& options)
{
    // The scale comes from the menu's row height and not from the header's own area, so headers
    // grow together with the rows. At 44 px the title is 34 px high and starts 24 px in.
    const float scale = menuRowHeight (options.getStandardItemHeight()) / baseMenuRowHeight;
    g.setFont (getPopupMenuFont().boldened().withHeight (17.0f * scale));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    g.drawFittedText (sectionName, area.getX() + juce::roundToInt (12.0f * scale), area.getY(),
                      area.getWidth() - juce::roundToInt (16.0f * scale), (int) ((float) area.getHeight() * 0.8f),
                      juce::Justification::bottomLeft, 1);
}

// Draws the text alone, with no background or outline, and dims it to 42 percent when the label is
// disabled. The 3 px side margins are fixed.
void Editor::HeaderControlLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.setFont (getLabelFont (label));
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.42f));
    g.drawFittedText (label.getText(), 3, 0, juce::jmax (0, label.getWidth() - 6), juce::jmax (0, label.getHeight()),
                      label.getJustificationType(), 1, 0.78f);
}

juce::Font Editor::HeaderControlLookAndFeel::getLabelFont (juce::Label&)
{
    // The label's own font is not consulted: text drawn by drawLabel is 11 px high whatever the
    // label was given.
    return juce::Font (11.0f);
}

//==================================================================================================
Editor::HeaderIconTextButton::HeaderIconTextButton (const juce::String& buttonName)
    : juce::DrawableButton (buttonName, juce::DrawableButton::ImageOnButtonBackground),
      labelText (buttonName)
{
}

// Places the icon at the left of the button. The base class lays the image out first and the
// transform set at the end replaces its placement, so the base call has to stay ahead of it.
void Editor::HeaderIconTextButton::resized()
{
    DrawableButton::resized();
    auto* image = getCurrentImage();
    if (image == nullptr)
        return;

    // The measures are for a 28 px button: there the icon box is 12.8 by 13.6 px and spans x 6.0
    // to 18.8.
    const float s = (float) getHeight() / 28.0f;
    const float boxWidth = 12.8f * s;
    const float boxHeight = 13.6f * s;
    if (! (boxWidth > 0.0f) || ! (boxHeight > 0.0f))
        return;

    const auto box = juce::Rectangle<float> (boxWidth, boxHeight).withCentre ({ 12.4f * s, (float) getHeight() / 2.0f });
    const auto drawableBounds = image->getDrawableBounds();
    juce::AffineTransform transform;
    if (drawableBounds.getWidth() > 0.0f && drawableBounds.getHeight() > 0.0f)
    {
        // The smaller ratio keeps the proportions: a 24 by 24 drawable scales by 12.8 / 24 = 0.533
        // and leaves 0.4 px above and below. The translation also takes out the drawable's own
        // origin, which need not be at 0. Empty drawables keep the identity transform.
        const float k = juce::jmin (boxWidth / drawableBounds.getWidth(), boxHeight / drawableBounds.getHeight());
        transform = juce::AffineTransform::scale (k).translated (box.getX() + (boxWidth - drawableBounds.getWidth() * k) / 2.0f - k * drawableBounds.getX(),
                                                                 box.getY() + (boxHeight - drawableBounds.getHeight() * k) / 2.0f - k * drawableBounds.getY());
    }
    image->setTransform (transform);
}

// The base call paints the background through the look-and-feel, so the label has to follow it.
void Editor::HeaderIconTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    DrawableButton::paintButton (g, highlighted, down);

    const float s = (float) getHeight() / 28.0f;
    g.setColour (findColour (juce::TextButton::buttonColourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.4f));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    const int x = juce::roundToInt (18.3f * s);
    // The label runs from x 18 to 3 px before the right edge at 28 px height: a 90 px wide button
    // leaves it 69 px. The clamps turn a button that is too narrow into a width of 0.
    const int width = juce::jmax (0, juce::jmax (0, getWidth() - x) - juce::roundToInt (3.0f * s));
    g.drawFittedText (labelText, x, 0, width, getHeight(), juce::Justification::centred, 1, 0.78f);
}

//==================================================================================================
void Editor::configureButton (juce::TextButton& button)
{
    // JUCE does not take ownership of a look-and-feel, so headerLookAndFeel must outlive the
    // button or be detached from it first.
    button.setLookAndFeel (&headerLookAndFeel);
    auto& properties = button.getProperties();
    properties.set (property::buttonCornerSize, 3.0);
    properties.set (property::scaleCornerWithUi, true);
    properties.set (property::activeFillAlpha, 0.14);
    // drawButtonBackground uses this colour when borderUsesButtonColour is set, which is not done
    // here; otherwise the frame is controlBlue.
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff020304u));
    button.setColour (juce::TextButton::buttonOnColourId, zorvi::ui::lightGold);
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff86c1d9u));
    button.setColour (juce::TextButton::textColourOnId, zorvi::ui::lightGold);
}

void Editor::configureIconButton (juce::DrawableButton& button, const juce::Drawable* image)
{
    // A null image leaves the button's present images in place, so the style can be applied again
    // without them.
    if (image != nullptr)
        button.setImages (image);
    if (button.getStyle() != juce::DrawableButton::ImageOnButtonBackground)
        button.setButtonStyle (juce::DrawableButton::ImageOnButtonBackground);
    button.setEdgeIndent (3);
    button.repaint();
    // The bounds have not changed, so the layout is run by hand to place the new image. In a
    // HeaderIconTextButton this also renews the icon's transform.
    button.resized();
    button.setLookAndFeel (&headerLookAndFeel);
    auto& properties = button.getProperties();
    properties.set (property::transparentFill, true);
    properties.set (property::borderUsesButtonColour, true);
    // Without scaleCornerWithUi this corner stays 7 px at any UI scale.
    properties.set (property::buttonCornerSize, 7.0);
    properties.set (property::hoverFillAlpha, 0.1);
    properties.set (property::pressedFillAlpha, 0.18);
    properties.set (property::borderAlpha, 0.92);
    // On and off share one gold, and borderAlpha equals the on state's 0.92, so toggling an active
    // button adds a fill but leaves its frame unchanged.
    button.setColour (juce::TextButton::buttonColourId, zorvi::ui::optionsGold);
    button.setColour (juce::TextButton::buttonOnColourId, zorvi::ui::optionsGold);
}
