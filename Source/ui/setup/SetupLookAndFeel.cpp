// The setup panel's look-and-feel: every text button, combo box (with its list), label and slider
// text box inside the overlay.

#include "ui/setup/VirtualInstrumentSetupComponent.h"

namespace zorvi::ui
{
using namespace setup;
using LookAndFeel = VirtualInstrumentSetupComponent::SetupLookAndFeel;

LookAndFeel::SetupLookAndFeel()
{
    // Only the popup list needs colour ids, because the base class paints it; the buttons and
    // combo boxes get their colours in the drawing methods below.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff080302));
    setColour (juce::PopupMenu::textColourId, textColour);
    setColour (juce::PopupMenu::headerTextColourId, orange);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, atAlpha (orange, 0x57));
    setColour (juce::PopupMenu::highlightedTextColourId, cyan);
}

LookAndFeel::~SetupLookAndFeel() = default;

namespace
{
// Both helpers expect a height already multiplied by textScale.
juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }
juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }
} // namespace

// Draws either a bare arrow button or a framed one. All measures are multiplied by textScale, so
// the shapes grow with the panel.
void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const float t = textScale;
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    // A button carrying this property has no frame: it shows a disc only while hovered or pressed,
    // and returns before the frame is drawn.
    if ((bool) button.getProperties().getWithDefault ("axisArrow", false))
    {
        if (! highlighted && ! down)
            return;
        g.setColour (atAlpha (orange, down ? 0x3d : 0x1f));
        // The lower limit of 0 keeps a button smaller than its margins from giving a negative
        // size.
        g.fillEllipse (2.0f * t, 2.0f * t, juce::jmax (0.0f, w - 4.0f * t), juce::jmax (0.0f, h - 4.0f * t));
        return;
    }
    // An outline is stroked centred on its edge, so the rectangle moves in by half the line width
    // to keep the whole line inside the button. At a scale of 2 the line is 2 pixels wide and the
    // rectangle starts at 1.
    const float half = 0.5f * t;
    const juce::Rectangle<float> r (half, half, juce::jmax (0.0f, w - 2.0f * half), juce::jmax (0.0f, h - 2.0f * half));
    // The cast picks the 0 to 255 overload of withAlpha; a plain int would be ambiguous between
    // that one and the float one.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x94));
    g.fillRoundedRectangle (r, 4.0f * t);
    const bool on = button.getToggleState();
    if (on || highlighted || down)
    {
        // The toggled state outranks pressed, and pressed outranks hovered, so a button that is on
        // keeps its fill under the mouse.
        g.setColour (atAlpha (orange, on ? 0x40 : (down ? 0x3d : 0x21)));
        g.fillRoundedRectangle (r, 4.0f * t);
    }
    g.setColour (atAlpha (on ? brightOrange : orange, button.isEnabled() ? 0xeb : 0x47));
    g.drawRoundedRectangle (r, 4.0f * t, t);
}

// Must match the font drawButtonText sets, since widths fitted to the text are measured with this
// one.
juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int) { return boldFont (10.5f * textScale); }

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (boldFont (10.5f * textScale));
    g.setColour (atAlpha (button.getToggleState() ? juce::Colours::white : brightOrange, button.isEnabled() ? 0xf0 : 0x47));
    const int inset = juce::roundToInt (4.0f * textScale);
    // The text stays on one line and may be squeezed to 72 percent of its width before it is cut
    // short.
    g.drawFittedText (button.getButtonText(), inset, 1, juce::jmax (0, button.getWidth() - 2 * inset), juce::jmax (0, button.getHeight() - 2),
                      juce::Justification::centred, 1, 0.72f);
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const float t = textScale;
    // One factor dims the outline, tick and text together when the button is disabled.
    const float e = button.isEnabled() ? 1.0f : 0.28f;
    const float h = (float) button.getHeight();
    // The box side is 14 units but leaves 2 above and below in a low row: at scale 1 a height of
    // 24 gives 14, a height of 16 gives 12.
    const float b = juce::jmin (14.0f * t, h - 4.0f * t);
    const float y0 = (h - b) / 2.0f;
    const float x0 = 2.0f * t;
    const juce::Rectangle<float> box (x0, y0, b, b);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xb8));
    g.fillRoundedRectangle (box, 3.0f * t);
    g.setColour (atFraction (orange, (highlighted || down ? 0.95f : 0.68f) * e));
    g.drawRoundedRectangle (box, 3.0f * t, t);
    if (button.getToggleState())
    {
        juce::Path tick;
        // The tick's points are fractions of the box side, so it keeps its shape when the box
        // shrinks.
        tick.startNewSubPath (x0 + 0.24f * b, y0 + 0.5f * b);
        tick.lineTo (x0 + 0.43f * b, y0 + 0.75f * b);
        tick.lineTo (x0 + 0.80f * b, y0 + 0.25f * b);
        g.setColour (atFraction (brightOrange, e));
        g.strokePath (tick, juce::PathStrokeType (1.5f * t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    g.setFont (plainFont (10.5f * textScale));
    g.setColour (atFraction (textColour, 0.92f * e));
    // The box ends at b + 2 units, which leaves a gap of 7 before the text: at scale 1 with b = 14
    // the box ends at 16 and the text starts at 23.
    const int x = juce::roundToInt (b + 9.0f * t);
    g.drawFittedText (button.getButtonText(), x, 0, juce::jmax (0, button.getWidth() - x), button.getHeight(),
                      juce::Justification::centredLeft, 1, 0.8f);
}

juce::Font LookAndFeel::getPopupMenuFont() { return boldFont (10.5f * textScale); }

juce::PopupMenu::Options LookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // The framework takes the row height from the box's text, which the compact rows of the
    // TIMING card make too low for the list's font.
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label).withStandardItemHeight (popupItemHeight());
}

// The button rectangle passed in is ignored; the arrow is placed from the right edge instead, and
// positionComboBoxText reserves the room for it.
void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    const float t = textScale;
    const float half = 0.5f * t;
    const juce::Rectangle<float> r (half, half, juce::jmax (0.0f, (float) width - 2.0f * half), juce::jmax (0.0f, (float) height - 2.0f * half));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xbd));
    g.fillRoundedRectangle (r, 4.0f * t);
    // Disabled outranks pressed, and the same shade serves the outline and the arrow.
    const float f = ! box.isEnabled() ? 0.28f : (isButtonDown ? 1.0f : 0.82f);
    const auto colour = atFraction (orange, f);
    g.setColour (colour);
    g.drawRoundedRectangle (r, 4.0f * t, t);
    const float x0 = (float) width - 13.0f * t, yc = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (x0 - 4.0f * t, yc - 2.0f * t);
    arrow.lineTo (x0, yc + 2.0f * t);
    arrow.lineTo (x0 + 4.0f * t, yc - 2.0f * t);
    g.strokePath (arrow, juce::PathStrokeType (1.5f * t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&) { return boldFont (10.5f * textScale); }

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const int left = juce::roundToInt (5.0f * textScale);
    // The text stops 19 units before the right edge, while the arrow's points begin at 17. At
    // scale 1 a box 100 wide has its text from 5 to 81 and its arrow from 83.
    label.setBounds (left, 1, box.getWidth() - left - juce::roundToInt (19.0f * textScale), box.getHeight() - 2);
    const auto font = getComboBoxFont (box);
    if (label.getFont() != font)
        label.setFont (font);
}

// Each label keeps the font it was given, which is what lets the fonts set for combo boxes and
// slider text boxes take effect.
juce::Font LookAndFeel::getLabelFont (juce::Label& label) { return label.getFont(); }

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    // The size is fixed with the textScale of this moment; a later change of scale reaches the
    // text box only when the slider creates a new one.
    label->setFont (plainFont (10.5f * textScale));
    return label;
}
} // namespace zorvi::ui
