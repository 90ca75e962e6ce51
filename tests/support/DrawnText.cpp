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
        heights.push_back (getFont().getHeight() * (screenPixels ? getPhysicalPixelScaleFactor() : 1.0f));
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    std::vector<float> heights;
    bool screenPixels = false;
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

std::vector<float> drawnGlyphScreenHeights (juce::Component& window)
{
    const float scale = window.getDesktopScaleFactor();
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) window.getWidth() * scale)),
                       juce::jmax (1, juce::roundToInt ((float) window.getHeight() * scale)), true);
    GlyphRecorder recorder (image);
    recorder.screenPixels = true;
    {
        juce::Graphics g (recorder);
        g.addTransform (juce::AffineTransform::scale (scale));
        window.paintEntireComponent (g, true);
    }
    return recorder.heights;
}

float largestDrawnTextHeight (juce::Component& component)
{
    const auto heights = drawnGlyphHeights (component);
    return heights.empty() ? 0.0f : *std::max_element (heights.begin(), heights.end());
}
} // namespace zorvi::test
