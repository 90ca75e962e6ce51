#include "ui/editor/ProcessorLink.h"
#include "engine/PluginProcessor.h"

namespace zorvi::ui
{
namespace
{
// SEAM: stands in for the processor until its members exist. Maps to, when wired:
// getUiScalePreset / setUiScalePreset -> processor.uiScalePreset; setListening -> processor.setListening;
// stopPreview -> processor.stopPreview; getVirtualInstrumentState -> processor.getVirtualInstrumentState.
class PlaceholderProcessorLink final : public ProcessorLink
{
public:
    explicit PlaceholderProcessorLink (ZorviQuendalAudioProcessor& p) : processor (p) {}

    int getUiScalePreset() const override { return uiScalePreset; }
    void setUiScalePreset (int preset) override { uiScalePreset = preset; }
    void setListening (bool) override {}
    void stopPreview() override {}
    VirtualSamplingStatus getVirtualInstrumentState() const override { return {}; }

private:
    [[maybe_unused]] ZorviQuendalAudioProcessor& processor;
    int uiScalePreset = 0;
};
} // namespace

std::unique_ptr<ProcessorLink> makeProcessorLink (ZorviQuendalAudioProcessor& processor)
{
    return std::make_unique<PlaceholderProcessorLink> (processor);
}
} // namespace zorvi::ui
