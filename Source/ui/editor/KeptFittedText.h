#pragma once
#include <JuceHeader.h>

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
        if (text.isEmpty() || area.isEmpty() || ! g.clipRegionIntersects (area))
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
        }
        arrangement.draw (g);
    }

private:
    juce::GlyphArrangement arrangement;
    juce::Font keptFont;
    juce::String keptText;
    juce::Rectangle<int> keptArea;
    juce::Justification keptJustification { 0 };
    int keptMaximumLines = 0;
    float keptMinimumHorizontalScale = 0.0f;
    bool made = false;
};
} // namespace zorvi::ui
