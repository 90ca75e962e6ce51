#pragma once
#include <JuceHeader.h>

namespace zorvi::ui
{
// Whether a rectangle (the context's units) touches the region a paint may draw into: the answer of
// juce::Graphics::clipRegionIntersects, without its cost in the software renderer, where the region
// is a list of rectangles and the framework makes a list of the one rectangle (an allocation) to
// compare it with. Views and parts of views that lie outside the region are passed over with it on
// every frame. Message thread (the paint's).
bool clipRegionIntersects (const juce::Graphics&, juce::Rectangle<int> area);
} // namespace zorvi::ui
