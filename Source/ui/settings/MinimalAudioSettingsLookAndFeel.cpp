/*
 * Paints the buttons, tick boxes, combo boxes and popup items in translucent black and gold, with
 * text in bold at one shared height. setUiScale stores that height and the scale, and the font
 * getters and drawing methods read them when the framework calls them, so a change shows at the
 * next paint. A combo box's text takes a longer path: positionComboBoxText places its label and
 * hands it the font, then drawLabel paints a chosen item and drawComboBoxTextWhenNothingSelected
 * paints the placeholder in the same spot.
 */
#include "ui/settings/MinimalAudioSettingsLookAndFeel.h"
#include "ui/toolkit/ToolkitColours.h"

namespace
{
// Turns an opacity into the byte that Colour::withAlpha takes, clamping before the cast because a
// value outside 0..255 would not survive it. For example 0.54 gives 138, and the same opacity
// dimmed by 0.34 gives 47.
juce::uint8 alphaByte (float alpha)
{
    if (alpha <= 0.0f)
        return 0;
    if (alpha >= 1.0f)
        return 0xff;
    return (juce::uint8) juce::roundToInt (alpha * 255.0f);
}

// The half-pixel inset puts the centre of a one-pixel outline on pixel centres, so it stays crisp
// and inside the component: 100 x 30 gives a frame from 0.5 to 99.5 across. A component without
// size yields an empty frame, not a negative one.
juce::Rectangle<float> insetFrame (const juce::Component& c)
{
    return { 0.5f, 0.5f, (float) juce::jmax (c.getWidth() - 1, 0), (float) juce::jmax (c.getHeight() - 1, 0) };
}
} // namespace

// The floor of 11 also keeps the lower limit in setUiScale from exceeding the upper one, which
// jlimit requires.
MinimalAudioSettingsLookAndFeel::MinimalAudioSettingsLookAndFeel (float maximumFontHeight)
    : maxFontHeight (juce::jmax (11.0f, maximumFontHeight))
{
    // LookAndFeel_V4 looks these colours up when it paints popup items, so drawPopupMenuItem can
    // leave the painting to it.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff11130f));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xfff6f1e2));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0x38));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xfff6f1e2));
}

MinimalAudioSettingsLookAndFeel::~MinimalAudioSettingsLookAndFeel() = default;

void MinimalAudioSettingsLookAndFeel::setUiScale (float scale, float preferredFontHeight)
{
    uiScale = juce::jmax (scale, 1.0f);
    // Both limits grow with the scale: with a maximum of 22 and a scale of 1.5 the range is 16.5
    // to 33, so a preferred height of 40 becomes 33. Combo box labels hold a copy of the font,
    // which is renewed when positionComboBoxText runs again.
    fontHeight = juce::jlimit (11.0f * uiScale, maxFontHeight * uiScale, preferredFontHeight);
}

void MinimalAudioSettingsLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                            bool highlighted, bool down)
{
    const auto frame = insetFrame (button);
    // The cast to uint8 selects the byte overload of withAlpha; a plain int would be ambiguous
    // between that one and the float one.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x85));
    g.fillRoundedRectangle (frame, 3.0f);
    if (down || highlighted)
    {
        // A pressed button is usually highlighted too, so down is tested first and gets the
        // stronger tint.
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) (down ? 0x33 : 0x21)));
        g.fillRoundedRectangle (frame, 3.0f);
    }
    g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) (button.isEnabled() ? 0xeb : 0x52)));
    g.drawRoundedRectangle (frame, 3.0f, 1.0f);
}

juce::Font MinimalAudioSettingsLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (fontHeight, juce::Font::bold);
}

void MinimalAudioSettingsLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    g.setColour (button.findColour (colourId).withAlpha ((juce::uint8) (button.isEnabled() ? 0xff : 0x57)));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // One line, squeezed to no less than 78 % of its width before it is shortened with an
    // ellipsis.
    g.drawFittedText (button.getButtonText(),
                      { 5, 1, juce::jmax (button.getWidth() - 10, 0), juce::jmax (button.getHeight() - 2, 0) },
                      juce::Justification::centred, 1, 0.78f);
}

void MinimalAudioSettingsLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const float box = 16.0f * uiScale;
    // The box sits at the left edge, centred vertically. At a scale of 1.5 it is 24 pixels wide
    // and the text starts at 36, so the gap grows with the scale as well.
    drawTickBox (g, button, 0.0f, ((float) button.getHeight() - box) * 0.5f, box, box, button.getToggleState(),
                 button.isEnabled(), highlighted, down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (juce::Font (fontHeight, juce::Font::bold));
    const int textX = juce::roundToInt (24.0f * uiScale);
    g.drawFittedText (button.getButtonText(), { textX, 0, juce::jmax (button.getWidth() - textX, 0), button.getHeight() },
                      juce::Justification::centredLeft, 1, 0.82f);
}

void MinimalAudioSettingsLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                                   bool ticked, bool isEnabled, bool highlighted, bool)
{
    // Multiplies each opacity below, so a disabled box fades as a whole and keeps the contrast
    // between its parts.
    const float e = isEnabled ? 1.0f : 0.34f;
    // The box's corner, frame and inset keep their proportions at every size (16 x 16 at 100 %).
    const float k = juce::jmax (juce::jmin (w, h), 1.0f) / 16.0f;
    const juce::Rectangle<float> box (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));

    g.setColour (juce::Colours::black.withAlpha (alphaByte (0.54f * e)));
    g.fillRoundedRectangle (box, 3.0f * k);
    if (highlighted)
    {
        g.setColour (zorvi::ui::optionsGold.withAlpha (alphaByte (0.12f * e)));
        g.fillRoundedRectangle (box, 3.0f * k);
    }
    g.setColour (zorvi::ui::optionsGold.withAlpha (alphaByte ((ticked ? 0.92f : 0.46f) * e)));
    g.drawRoundedRectangle (box, 3.0f * k, 1.2f * k);

    if (ticked)
    {
        auto tick = getTickShape (0.72f);
        const auto area = box.reduced (4.5f * k);
        // A very small box has nothing left inside the inset, and scaling the tick to an empty
        // area would collapse it. At 16 x 16 the tick gets 6 x 6 pixels.
        if (! area.isEmpty())
        {
            tick.applyTransform (tick.getTransformToScaleToFit (area, false));
            g.setColour (zorvi::ui::optionsGold.withAlpha (alphaByte (0.96f * e)));
            g.fillPath (tick);
        }
    }
}

void MinimalAudioSettingsLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                                         bool isActive, bool isHighlighted, bool, bool hasSubMenu,
                                                         const juce::String& text, const juce::String& shortcutKeyText,
                                                         const juce::Drawable* icon, const juce::Colour* textColour)
{
    // Passes false for the ticked state, so the current choice carries no tick mark in the list.
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, false, hasSubMenu, text,
                                       shortcutKeyText, icon, textColour);
}

juce::Font MinimalAudioSettingsLookAndFeel::getPopupMenuFont()
{
    return juce::Font (fontHeight, juce::Font::bold);
}

void MinimalAudioSettingsLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                                    juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    const juce::Rectangle<float> frame (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (enabled ? 0x94 : 0x47)));
    g.fillRoundedRectangle (frame, 3.0f);
    if (isButtonDown)
    {
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (frame, 3.0f);
    }
    // The argument true counts focus held by a child, such as the box's own label, as focus of the
    // box.
    g.setColour (box.hasKeyboardFocus (true) ? zorvi::ui::optionsGold : zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0xc2));
    g.drawRoundedRectangle (frame, 3.0f, 1.2f);

    // The chevron keeps its pixel size at every UI scale.
    const float w = (float) width;
    const float middle = (float) height * 0.5f;
    juce::Path arrow;
    arrow.startNewSubPath (w - 20.5f, middle - 1.5f);
    arrow.lineTo (w - 17.0f, middle + 2.0f);
    arrow.lineTo (w - 13.5f, middle - 1.5f);
    g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) (enabled ? 0xf2 : 0x47)));
    g.strokePath (arrow, juce::PathStrokeType (1.2f));
}

juce::Font MinimalAudioSettingsLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (fontHeight, juce::Font::bold);
}

// Reserves room at both ends in proportion to the height: a box of 200 x 40 gives a label starting
// at 13 and 129 wide, leaving 58 pixels for the chevron. The left margin never drops below 8.
// Boxes whose "centreText" property is true centre their text within this label area, not within
// the whole box.
void MinimalAudioSettingsLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const int height = box.getHeight();
    const int left = juce::jmax (juce::roundToInt (0.33f * (float) height), 8);
    label.setBounds (left, 0, box.getWidth() - left - juce::roundToInt (1.45f * (float) height), height);
    label.setFont (getComboBoxFont (box));
    const bool centred = (bool) box.getProperties().getWithDefault ("centreText", false);
    label.setJustificationType (centred ? juce::Justification::centred : juce::Justification::centredLeft);
}

void MinimalAudioSettingsLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setColour (box.findColour (juce::ComboBox::textColourId).withMultipliedAlpha (0.5f));
    const auto font = label.getLookAndFeel().getLabelFont (label);
    g.setFont (font);
    // The graphics context here belongs to the box, so the label's bounds in its parent are
    // needed; drawLabel paints in the label's own context and uses local bounds.
    const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getBounds());
    g.drawFittedText (box.getTextWhenNothingSelected(), textArea, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
}

void MinimalAudioSettingsLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent());
    const auto text = label.getText();
    const int colon = text.indexOf (": ");
    const int chosen = box != nullptr ? box->getSelectedId() : 0;
    const auto font = getLabelFont (label);
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()).toFloat();
    // The test for a chosen item comes first because it also guards the pointer: chosen stays 0
    // when the label's parent is not a combo box.
    const bool unavailable = chosen != 0 && ! box->isItemEnabled (chosen) && colon > 0 && ! label.isBeingEdited();
    if (! unavailable || font.getStringWidthFloat (text) <= area.getWidth())
    {
        juce::LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    // Each line gets half the height and the font shrinks to match: an area 36 high limits a font
    // of 22 to 18.
    const float lineHeight = area.getHeight() * 0.5f;
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    g.setFont (font.withHeight (juce::jmin (font.getHeight(), lineHeight)));
    const auto horizontal = label.getJustificationType().getOnlyHorizontalFlags() | juce::Justification::verticallyCentred;
    const auto firstLine = area.withHeight (lineHeight).getSmallestIntegerContainer();
    // The colon stays on the first line and the space after it is dropped. In "Unavailable: Stereo
    // 2-3" the colon is at index 11, so the lines are "Unavailable:" and "Stereo 2-3".
    g.drawFittedText (text.substring (0, colon + 1), firstLine, horizontal, 1, 0.72f);
    g.drawFittedText (text.substring (colon + 2), firstLine.translated (0, juce::roundToInt (lineHeight)), horizontal, 1, 0.72f);
}
