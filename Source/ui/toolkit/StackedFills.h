#pragma once
#include <JuceHeader.h>

#include <initializer_list>

namespace zorvi::ui
{
// One flat fill of a stack: a rectangle (rounded by `corner`, square when 0) in one colour.
struct StackedFill
{
    juce::Rectangle<float> area;
    float corner = 0.0f;
    juce::Colour colour;
};

// Translucent panels are drawn as fills one over another (a backdrop, a card, its tint). Drawn one by
// one, every layer blends every pixel of its area again; this draws the same picture with each pixel
// blended about once. A stack's core is the block of whole pixels that every one of its fills covers
// wholly (and that lies inside `within`); there the stack's colours composed over one another are
// drawn once, elsewhere each fill is drawn as it stands. A stack drawn later inside this one (a card
// on a panel) passes its own core as a hole: the hole is left as it is and the inner stack draws the
// outer colours with its own, given as `under`.
class FillStack
{
public:
    FillStack (std::initializer_list<StackedFill> fills, juce::Rectangle<int> within);

    // The whole pixels every fill covers wholly, within the bounds given.
    juce::Rectangle<int> getCore() const noexcept { return core; }
    // The stack's colours composed over `under`, as the core shows them.
    juce::Colour composedOver (juce::Colour under) const noexcept;

    // Draws the stack: the fills as they stand outside the core, the composed colour inside it except
    // in `holes`. `under` is what an outer stack left undrawn here (transparent when nothing was).
    void draw (juce::Graphics& g, const juce::RectangleList<int>& holes = {}, juce::Colour under = {}) const;

private:
    juce::Array<StackedFill> fills;
    juce::Rectangle<int> core;
};
} // namespace zorvi::ui
