#pragma once
#include <JuceHeader.h>
#include <functional>

// SEAM (import, instrument): the full-window panels that later features build.
// The editor owns each through a std::unique_ptr slot that stays empty until its feature opens it;
// these empty types only give the slots a type. Each feature replaces its type with the real panel.
namespace zorvi::ui
{
// SEAM (instrument batch): the per-instrument batch review panel.
class BatchReviewComponent : public juce::Component {};
// SEAM (stem import): the import review overlay; its hover help for a point in its own coordinates.
class ImportAnalysisComponent : public juce::Component
{
public:
    juce::String helpAt (juce::Point<int>) const { return {}; }
};
// SEAM (instrument setup): the virtual-instrument setup overlay; it answers keys while open.
class VirtualInstrumentSetupComponent : public juce::Component {};
} // namespace zorvi::ui
