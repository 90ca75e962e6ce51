#pragma once
#include <JuceHeader.h>

#include <vector>

namespace zorvi::ui
{
// The glyphs of a text drawn again and again over what moves (the read-outs under the band of the
// live traces), filled as the software renderer fills them: each glyph's edge table as the renderer
// places it (the glyph cache's table, translated, its levels raised for a bright colour, cut to the
// clip), kept for the context's transform, the colour and the clip within the text's reach, so that
// a frame that meets the text fills its kept tables instead of copying, placing and cutting every
// glyph's table anew. Message thread only (the paint's).
class KeptGlyphFills
{
public:
    // Fills the arrangement's glyphs in the context's colour and returns true; false, drawing
    // nothing, where the renderer would draw otherwise than through its glyph cache (another
    // renderer or fill, a rotation): draw through the framework then.
    bool draw (juce::Graphics&, const juce::GlyphArrangement&);

    // Forgets the tables: the arrangement changed.
    void clear() { entries.clear(); }

    // Sets of tables made since the start (for tests): a text filled again from what is kept adds none.
    int tablesMade() const noexcept { return made; }

private:
    struct Entry
    {
        juce::AffineTransform transform;
        juce::Colour colour;
        juce::Rectangle<int> reach;    // every pixel a glyph can cover, and one round
        juce::RectangleList<int> clip; // the clip's parts within the reach
        std::vector<juce::EdgeTable> tables;
    };
    std::vector<Entry> entries; // the newest last
    int made = 0;
};
} // namespace zorvi::ui
