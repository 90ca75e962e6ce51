#pragma once
#include <JuceHeader.h>

// Timing and placement of the hover-help box, as plain functions, in the main window's logical units.
namespace zorvi::ui
{
// How long the same sentence must be found under the pointer before it shows.
constexpr double hoverHelpDelayMs = 1800.0;

// The help box (290 wide) for a text of the given laid-out height placed from the anchor: right of
// and below the pointer, flipped to the left near the right edge and above it near the bottom,
// then kept in x 6..404 and y 6..(555 - text height).
juce::Rectangle<int> helpTooltipBox (juce::Point<float> anchor, int textHeight);

// The text height of a help sentence: its layout in bold 11 wrapped at 274 units, at least 20.
int helpTooltipTextHeight (const juce::TextLayout& layout);

// The sentence laid out as the box draws it.
juce::TextLayout layoutHelpTooltip (const juce::String& text);

/** The help sentence laid out once for its text and the window's scale, and kept while neither
    changes: the box asks for its layout on every UI tick (for its area) and on every paint while it
    shows, and laying a sentence out again each time would cost the message thread for nothing.
    Message thread only. */
class KeptHelpTooltipLayout
{
public:
    const juce::TextLayout& layoutFor (const juce::String& text, float scale);
    int textHeightFor (const juce::String& text, float scale) { return helpTooltipTextHeight (layoutFor (text, scale)); }

    /** How many times a sentence has been laid out (for tests). */
    int layoutCount() const noexcept { return layouts; }

private:
    juce::String text;
    float scale = 0.0f;
    bool valid = false;
    juce::TextLayout layout;
    int layouts = 0;
};
} // namespace zorvi::ui
