#pragma once
// What a component really draws as text, taken from the graphics context while the component and
// its children paint: the heights of the fonts its glyphs are drawn with (the tests of the UI scale:
// a text is at 200 % what it is at 100 % times two), and the text runs with the ink of their glyphs,
// so a test can tell that no text is cut short, spills out of its control or lies over another.
//
// A painter that knows what it means to draw can say so: while a recording runs, a call of
// declareDrawnText right before it draws a text names the text and the box it belongs in (in the
// painter's own coordinates, the graphics context's current ones). The glyphs that follow, up to
// the next drawing call of another kind or the end of that text, form that declared run. Undeclared
// glyphs are grouped into runs by font, baseline and spacing (a glyph drawn back over the one before
// it starts another text), and belong in the clip region they were drawn into.
//
// Besides the text the recorder notes the outlines drawn round areas (a control's border: a stroked
// closed shape, or the four sides of drawRect), the thin straight lines (a marker, a rule) and the
// filled shapes about as wide as they are high (an icon: a warning triangle, an information disc),
// so that a text drawn on a border, past it, under a line or partly over an icon is reported as
// well.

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

/** An outline drawn round an area, as the pixels have it: the drawn part of its outer edge (inside
    the clip it was drawn into) and its inner edge. A text inside it stays within the inner edge. */
struct DrawnOutline
{
    juce::Rectangle<float> outer, inner;
};

/** One text as it reached the pixels. Rectangles are in the component's pixels (after every
    transform, so at 200 % they are twice the logical ones). */
struct DrawnTextRun
{
    juce::String text;                  // the characters of the drawn glyphs, spaces left out ("?" for a glyph not known)
    bool declared = false;              // the painter named the text and its box
    juce::String declaredText;          // the text it named
    juce::Rectangle<float> ink;         // the union of the glyphs' outlines; empty when nothing was drawn
    juce::Rectangle<float> box;         // where the text belongs: the declared box, else the clip it was drawn into
    bool cutShort = false;              // other glyphs than the declared text's (JUCE's "..." or a curtailed line),
                                        // or, undeclared, a run ending in "..."
    float fontHeight = 0.0f;            // the height of its (first) font in the component's pixels
    std::vector<DrawnOutline> outlines; // the outlines whose drawn part reaches its ink, drawn before or after it
                                        // (not those an opaque fill between them hides)
    std::vector<juce::Rectangle<float>> lines; // the thin lines (at most a third of fontHeight across) drawn over its ink
    std::vector<juce::Rectangle<float>> icons; // the filled shapes about as wide as high (at most twice) that meet its ink,
                                               // drawn before or after it (not those an opaque fill between them hides)
};

/** Paints the component (with its children) into an image through a recorder and returns every
    text run in drawing order. Message thread. */
std::vector<DrawnTextRun> recordDrawnText (juce::Component& component);

/** Called by a painter's text hook right before it draws `text` into `box` (its current
    coordinates): the next glyphs are that text. Does nothing while no recording runs. Message
    thread. */
void declareDrawnText (const juce::String& text, juce::Rectangle<float> box);

/** The layout faults among the runs whose ink touches `within` (the whole recording when empty),
    one readable line each: a run cut short, a run whose ink leaves its box by more than
    `tolerance` pixels, a run whose ink reaches more than `tolerance` pixels into an outline's
    border (a text on a control's border or past it: an outline's inner edge is the box of what
    it frames), a thin line over a run's ink, a run partly over an icon (an icon that meets its ink
    by more than `tolerance` pixels each way without holding all of it: a badge round a text is no
    fault), two runs whose inks overlap by more than `tolerance`
    pixels each way (the same text drawn again on its own ink, as a two-tone readout is, being one
    text), and a declared text with a box that drew nothing. */
std::vector<juce::String> findTextLayoutFaults (const std::vector<DrawnTextRun>& runs, juce::Rectangle<float> within = {},
                                                float tolerance = 0.5f);

/** The component's text layout faults (recordDrawnText, then findTextLayoutFaults). */
std::vector<juce::String> textLayoutFaults (juce::Component& component, juce::Rectangle<float> within = {}, float tolerance = 0.5f);

/** One glyph as drawn: its origin (the left end of its baseline) in the component's pixels, and
    its font's height. */
struct DrawnGlyph
{
    float x = 0.0f, y = 0.0f, height = 0.0f;
};

/** Every glyph the component (with its children) draws, in drawing order. Message thread. */
std::vector<DrawnGlyph> drawnGlyphs (juce::Component& component);
} // namespace zorvi::test
