// Translucent fills drawn one over another with each pixel blended about once. Message thread.

#include "ui/toolkit/StackedFills.h"

#include <cmath>

namespace zorvi::ui
{
namespace
{
// The whole pixels a (rounded) rectangle covers wholly: the rectangle less its corner's depth at 45
// degrees and one pixel for the antialiased edge, rounded inwards.
juce::Rectangle<int> wholePixelsInside (const StackedFill& fill)
{
    const auto inner = fill.area.reduced (0.3f * juce::jmax (0.0f, fill.corner) + 1.0f);
    if (inner.isEmpty())
        return {};
    const int left = (int) std::ceil (inner.getX()), top = (int) std::ceil (inner.getY());
    const int right = (int) std::floor (inner.getRight()), bottom = (int) std::floor (inner.getBottom());
    return right > left && bottom > top ? juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom) : juce::Rectangle<int>();
}

void drawFill (juce::Graphics& g, const StackedFill& fill)
{
    g.setColour (fill.colour);
    if (fill.corner > 0.0f)
        g.fillRoundedRectangle (fill.area, fill.corner);
    else
        g.fillRect (fill.area);
}

// Clip edges fall on whole device pixels only under a whole-number scale; elsewhere a hole's edge
// would be antialiased on both sides and show as a seam, so the fills are drawn as they stand.
bool clipsOnWholePixels (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    return scale >= 1.0f && std::abs (scale - std::round (scale)) < 1.0e-4f;
}
} // namespace

FillStack::FillStack (std::initializer_list<StackedFill> stack, juce::Rectangle<int> within)
    : core (within)
{
    for (const auto& fill : stack)
    {
        fills.add (fill);
        core = core.getIntersection (wholePixelsInside (fill));
    }
}

juce::Colour FillStack::composedOver (juce::Colour under) const noexcept
{
    // Composed in floating point and rounded once, so that what shows through (the window under a
    // backdrop) keeps its share rather than losing it to each step's rounding.
    float alpha = under.getFloatAlpha();
    float red = under.getFloatRed() * alpha, green = under.getFloatGreen() * alpha, blue = under.getFloatBlue() * alpha;
    for (const auto& fill : fills)
    {
        const float a = fill.colour.getFloatAlpha();
        red = fill.colour.getFloatRed() * a + red * (1.0f - a);
        green = fill.colour.getFloatGreen() * a + green * (1.0f - a);
        blue = fill.colour.getFloatBlue() * a + blue * (1.0f - a);
        alpha = a + alpha * (1.0f - a);
    }
    if (alpha <= 0.0f)
        return juce::Colours::transparentBlack;
    return juce::Colour::fromFloatRGBA (red / alpha, green / alpha, blue / alpha, alpha);
}

void FillStack::draw (juce::Graphics& g, const juce::RectangleList<int>& holes, juce::Colour under) const
{
    if (core.isEmpty() || ! clipsOnWholePixels (g))
    {
        for (const auto& fill : fills)
            drawFill (g, fill);
        return;
    }

    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (core);
        for (const auto& fill : fills)
            drawFill (g, fill);
    }
    const juce::Graphics::ScopedSaveState saved (g);
    if (! g.reduceClipRegion (core))
        return;
    for (const auto& hole : holes)
        g.excludeClipRegion (hole);
    g.setColour (composedOver (under));
    g.fillRect (core);
}
} // namespace zorvi::ui
