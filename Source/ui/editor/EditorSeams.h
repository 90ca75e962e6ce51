#pragma once
#include <JuceHeader.h>
#include <functional>

// SEAM (instrument): the full-window panels that later features build.
// The editor owns each through a std::unique_ptr slot that stays empty until its feature opens it;
// these empty types only give the slots a type. Each feature replaces its type with the real panel.
namespace zorvi::ui
{
// SEAM (instrument batch): the per-instrument batch review panel.
class BatchReviewComponent : public juce::Component {};
} // namespace zorvi::ui
