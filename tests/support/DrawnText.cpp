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
        heights.push_back (getFont().getHeight());
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    std::vector<float> heights;
};
} // namespace

std::vector<float> drawnGlyphHeights (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        component.paintEntireComponent (g, true);
    }
    return recorder.heights;
}

float largestDrawnTextHeight (juce::Component& component)
{
    const auto heights = drawnGlyphHeights (component);
    return heights.empty() ? 0.0f : *std::max_element (heights.begin(), heights.end());
}
} // namespace zorvi::test
