#pragma once
// What a component really draws as text: the heights of the fonts its glyphs are drawn with, taken
// from the graphics context while the component and its children paint. Used by the tests of the
// UI scale: a text is at 200 % what it is at 100 % times two.

#include <JuceHeader.h>

#include <vector>

namespace zorvi::test
{
/** The font height of every glyph the component (with its children) draws, in its own pixels, in
    drawing order. Message thread. */
std::vector<float> drawnGlyphHeights (juce::Component& component);

/** The largest of drawnGlyphHeights, or 0 when the component draws no text. */
float largestDrawnTextHeight (juce::Component& component);

/** The font height of every glyph a window draws, in screen pixels: the window painted as its
    peer paints it, at its desktop scale (a window at 200 % draws its 100 % text twice as high). */
std::vector<float> drawnGlyphScreenHeights (juce::Component& window);
} // namespace zorvi::test
