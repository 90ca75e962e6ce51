/*
 * Carries the toolkit's calls over to the plugin processor through one adapter, which keeps no
 * state beyond a reference. makeProcessorLink gives the caller ownership of the adapter but not of
 * the processor, so the processor must outlive the link.
 */
#include "ui/editor/ProcessorLink.h"
#include "engine/PluginProcessor.h"

namespace zorvi::ui
{
namespace
{
// The processor's members as the toolkit uses them.
class DirectProcessorLink final : public ProcessorLink
{
public:
    explicit DirectProcessorLink (ZorviQuendalAudioProcessor& p) : processor (p) {}

    int getUiScalePreset() const override { return processor.uiScalePreset.load(); }
    // Limited on the way in, so 7 is stored as 2 and -1 as 0; the getter returns the stored value
    // as it is.
    void setUiScalePreset (int preset) override { processor.uiScalePreset = juce::jlimit (0, 2, preset); }
    void setListening (bool shouldListen) override { processor.setListening (shouldListen); }
    void stopPreview() override { processor.stopPreview(); }
    VirtualSamplingStatus getVirtualInstrumentState() const override
    {
        // Read once, so that all the fields below come from the same snapshot. Several change
        // their names on the way: triggersDone becomes doneCount, and soundLengthMs becomes
        // tailMs.
        const auto state = processor.getVirtualInstrumentState();
        VirtualSamplingStatus status;
        status.calibrating = state.calibrating;
        status.offlineRender = state.offlineRendering;
        status.doneCount = state.triggersDone;
        status.totalCount = state.triggersTotal;
        status.velocity = state.currentVelocity;
        status.roundRobin = state.currentRoundRobin;
        status.retriggerMs = state.intervalMs;
        status.tailMs = state.soundLengthMs;
        status.leadLevelDb = state.leadNoiseDb;
        status.silentSlotMask = (juce::uint32) state.silentSlotMask;
        status.silentSlotNames = state.silentSlots;
        status.errorText = state.renderError;
        status.noticeText = state.renderNotice;
        return status;
    }

private:
    ZorviQuendalAudioProcessor& processor;
};
} // namespace

std::unique_ptr<ProcessorLink> makeProcessorLink (ZorviQuendalAudioProcessor& processor)
{
    return std::make_unique<DirectProcessorLink> (processor);
}
} // namespace zorvi::ui
