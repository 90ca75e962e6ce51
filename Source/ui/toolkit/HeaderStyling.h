#pragma once
#include <JuceHeader.h>

// Pure geometry and colour rules of the header look-and-feel, kept apart from the drawing so that
// they can be checked without a window.
namespace zorvi::ui
{
// The component properties the header look-and-feel reads on every paint.
namespace headerProperty
{
    extern const juce::Identifier uiScale, scaleCornerWithUi, buttonCornerSize, activeFillAlpha,
        transparentFill, borderUsesButtonColour, hoverFillAlpha, pressedFillAlpha, borderAlpha,
        forceDimmed, headerTextOnly, carouselSideAction, secondaryLabel, importAnalysisIcon, helpText;
}

// The colour's RGB as six upper-case hexadecimal digits, alpha dropped ("00A8C6").
juce::String svgColourHex (juce::Colour colour);

// The artwork with every "black", then every "#000000", replaced by "#" + the colour's hex digits.
juce::String recolourSvgArtwork (const juce::String& svgText, juce::Colour colour);

// The built-in icon artwork for an "importAnalysisIcon" value: "zoomIn", "zoomOut" and "fit" by
// exact name; any other value gives the speaker (toggled on) or the crossed speaker (off).
juce::String getHeaderIconArtwork (const juce::String& iconName, bool toggledOn);

// Height of the bold header button font for a button of the given height (pixels): 0.43 of it,
// within 11..16 logical pixels, that is 11 x uiScale .. 16 x uiScale pixels, so that the text at
// the larger scales (150 %, 200 %) is its 100 % size times the scale, as the button is.
float headerTextButtonFontHeight (int buttonHeight, float uiScale = 1.0f);

// The font for text drawn into `width`: unchanged for one line; for text with line breaks (which the
// framework lays out without squeezing, breaking a long word inside itself) made smaller until its
// widest line fits. The fit is worked out in logical pixels (font and width over uiScale), so that
// the text at 150 % and 200 % is its 100 % size times the scale: glyph widths do not follow the
// height exactly, and a fit in pixels would stop at another step at each scale.
juce::Font fitLineBrokenText (const juce::Font& font, const juce::String& text, int width, float uiScale = 1.0f);

// Where the slot-bank selector draws "[", its text and "]".
struct SlotBankTextLayout
{
    juce::Rectangle<float> leftBracket;
    juce::Rectangle<int> text;
    juce::Rectangle<float> rightBracket;
};
SlotBankTextLayout slotBankTextLayout (int width, int height);

// The area an icon button's artwork is fitted into, and its opacity.
juce::Rectangle<float> headerIconTargetArea (int width, int height);
float headerIconOpacity (bool active, bool highlighted, bool down);
} // namespace zorvi::ui
