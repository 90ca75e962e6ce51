#pragma once
#include <JuceHeader.h>

#include "ui/editor/ClipRegion.h"
#include "ui/editor/KeptGlyphFills.h"

#include <typeinfo>

namespace zorvi::ui
{
// A text fitted into a box as juce::Graphics::drawFittedText fits and draws it, its arrangement kept
// while the font, the text, the box and the fitting stay the same. For texts drawn on every frame
// (the recording view's, while the live waveform scrolls), where the framework's shared cache of
// arrangements costs more to search than the glyphs cost to draw. Message thread only.
class KeptFittedText
{
public:
    void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification, int maximumLines,
               float minimumHorizontalScale)
    {
        if (text.isEmpty() || area.isEmpty() || ! clipRegionIntersects (g, area))
            return;
        const auto font = g.getCurrentFont();
        if (! made || font != keptFont || text != keptText || area != keptArea || justification != keptJustification
            || maximumLines != keptMaximumLines || minimumHorizontalScale != keptMinimumHorizontalScale)
        {
            arrangement.clear();
            const auto box = area.toFloat();
            arrangement.addFittedText (font, text, box.getX(), box.getY(), box.getWidth(), box.getHeight(), justification, maximumLines,
                                       minimumHorizontalScale);
            keptFont = font;
            keptText = text;
            keptArea = area;
            keptJustification = justification;
            keptMaximumLines = maximumLines;
            keptMinimumHorizontalScale = minimumHorizontalScale;
            made = true;
            glyphFills.clear();
        }
        drawGlyphsInRegion (g);
    }

private:
    // What GlyphArrangement::draw draws, without the glyphs that lie outside the region being
    // painted (they would colour no pixel): the software renderer copies a glyph's outline for every
    // glyph it is given, wherever the clip leaves it, and a frame of the live waveform repaints only
    // a band across the texts. A glyph's ink may reach past its advance: it is taken half its
    // height wider on each side.
    void drawGlyphsInRegion (juce::Graphics& g)
    {
        // Only into the stock software renderer: a context built on it (one that records what is
        // drawn, say) is given every glyph, as the framework gives it.
        if (keptFont.isUnderlined() || typeid (g.getInternalContext()) != typeid (juce::LowLevelGraphicsSoftwareRenderer))
        {
            arrangement.draw (g); // the underline is the framework's to draw
            return;
        }
        // The glyphs' tables as the renderer places and cuts them, kept for the transform, colour and
        // clip: a frame of the live waveform repaints the read-outs many times a second.
        if (glyphFills.draw (g, arrangement))
            return;
        // A glyph sets its own font on the context (a squeezed text's is narrower); the context's
        // font is given back afterwards, as the framework's draw gives it back.
        auto& context = g.getInternalContext();
        const auto fontBefore = context.getFont();
        bool drawn = false;
        for (int i = 0; i < arrangement.getNumGlyphs(); ++i)
        {
            const auto& glyph = arrangement.getGlyph (i);
            if (glyph.isWhitespace())
                continue;
            const auto bounds = glyph.getBounds();
            if (! clipRegionIntersects (g, bounds.expanded (0.5f * bounds.getHeight() + 1.0f, 1.0f).getSmallestIntegerContainer()))
                continue;
            glyph.draw (g);
            drawn = true;
        }
        if (drawn && context.getFont() != fontBefore)
            context.setFont (fontBefore);
    }

    juce::GlyphArrangement arrangement;
    KeptGlyphFills glyphFills;
    juce::Font keptFont;
    juce::String keptText;
    juce::Rectangle<int> keptArea;
    juce::Justification keptJustification { 0 };
    int keptMaximumLines = 0;
    float keptMinimumHorizontalScale = 0.0f;
    bool made = false;
};
} // namespace zorvi::ui
