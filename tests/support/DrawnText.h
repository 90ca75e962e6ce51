#pragma once
// What a component really draws as text: the heights of the fonts its glyphs are drawn with and
// where the glyphs go, taken from the graphics context while the component and its children paint.
// Used by the tests of the UI scale (a text is at 200 % what it is at 100 % times two) and of text
// that must stay clear of other controls.

#include <JuceHeader.h>

#include <vector>

namespace zorvi::test
{
/** The font height of every glyph the component (with its children) draws, in its own pixels, in
    drawing order. Message thread. */
std::vector<float> drawnGlyphHeights (juce::Component& component);

/** The largest of drawnGlyphHeights, or 0 when the component draws no text. */
float largestDrawnTextHeight (juce::Component& component);

/** One glyph as drawn: its origin (the left end of its baseline) in the component's pixels, and
    its font's height. */
struct DrawnGlyph
{
    float x = 0.0f, y = 0.0f, height = 0.0f;
};

/** Every glyph the component (with its children) draws, in drawing order. Message thread. */
std::vector<DrawnGlyph> drawnGlyphs (juce::Component& component);
} // namespace zorvi::test
