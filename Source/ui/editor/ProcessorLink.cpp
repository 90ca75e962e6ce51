#include "ui/editor/ProcessorLink.h"
#include "engine/PluginProcessor.h"

namespace zorvi::ui
{
namespace
{
// The processor's members as the toolkit uses them. The hosted-instrument sampling snapshot is
// empty until the instrument engine provides it.
class DirectProcessorLink final : public ProcessorLink
{
public:
    explicit DirectProcessorLink (ZorviQuendalAudioProcessor& p) : processor (p) {}

    int getUiScalePreset() const override { return processor.uiScalePreset.load(); }
    void setUiScalePreset (int preset) override { processor.uiScalePreset = juce::jlimit (0, 2, preset); }
    void setListening (bool shouldListen) override { processor.setListening (shouldListen); }
    void stopPreview() override { processor.stopPreview(); }
    VirtualSamplingStatus getVirtualInstrumentState() const override { return {}; }

private:
    ZorviQuendalAudioProcessor& processor;
};
} // namespace

std::unique_ptr<ProcessorLink> makeProcessorLink (ZorviQuendalAudioProcessor& processor)
{
    return std::make_unique<DirectProcessorLink> (processor);
}
} // namespace zorvi::ui
