#include "support/DrawnText.h"

#include <algorithm>

namespace zorvi::test
{
namespace
{
/** The software renderer, noting the current font's height at every glyph it draws. */
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        const auto placed = stack->transform.getTransformWith (transform);
        glyphs.push_back ({ placed.getTranslationX(), placed.getTranslationY(), getFont().getHeight() });
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    std::vector<DrawnGlyph> glyphs;
};
} // namespace

std::vector<DrawnGlyph> drawnGlyphs (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        component.paintEntireComponent (g, true);
    }
    return recorder.glyphs;
}

std::vector<float> drawnGlyphHeights (juce::Component& component)
{
    std::vector<float> heights;
    for (const auto& glyph : drawnGlyphs (component))
        heights.push_back (glyph.height);
    return heights;
}

float largestDrawnTextHeight (juce::Component& component)
{
    const auto heights = drawnGlyphHeights (component);
    return heights.empty() ? 0.0f : *std::max_element (heights.begin(), heights.end());
}
} // namespace zorvi::test
