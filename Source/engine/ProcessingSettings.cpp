// The two sets of processing settings (pending and applied) as records.

#include "engine/PluginProcessor.h"

namespace
{
// Reads one slot's four tail settings from the applied or the pending arrays, for both getters
// below. The index is not checked here, so callers must pass 0 to numCaptureSlots - 1: a negative
// s would turn into a huge size_t.
template <typename Processor>
ZorviQuendalAudioProcessor::SlotTailSettings readSlotTail (const Processor& p, int s, bool applied)
{
    ZorviQuendalAudioProcessor::SlotTailSettings tail;
    const auto i = (size_t) s;
    tail.tailManual = applied ? p.appliedTailManual[i].load() : p.tailManual[i].load();
    // Clamped on reading, as the stored value may lie outside the range: the constructor's 0 reads
    // as 20 ms here and as 10 ms for the fade below.
    tail.tailEndMs = juce::jlimit (20, 5000, applied ? p.appliedTailEndMs[i].load() : p.tailEndMs[i].load());
    tail.fadeOutMs = juce::jlimit (10, 5000, applied ? p.appliedFadeOutMs[i].load() : p.fadeOutMs[i].load());
    // Any number other than 1 or 2 reads as Linear, so a stray 7 still gives a valid curve.
    tail.fadeCurve = ZorviQuendalAudioProcessor::fadeCurveFromInt (applied ? p.appliedFadeCurve[i].load() : p.fadeCurve[i].load());
    return tail;
}
} // namespace

// Each field is loaded on its own, so a write from another thread during the call can leave old
// and new values in one record.
ZorviQuendalAudioProcessor::SampleProcessingSettings ZorviQuendalAudioProcessor::getProcessingSettings (bool applied) const
{
    SampleProcessingSettings settings;
    settings.startOffsetMs = applied ? appliedSampleStartOffsetMs.load() : sampleStartOffsetMs.load();
    settings.manualNoiseFloor = applied ? appliedManualNoiseFloorEnabled.load() : manualNoiseFloorEnabled.load();
    settings.manualNoiseFloorDb = applied ? appliedManualNoiseFloorDb.load() : manualNoiseFloorDb.load();
    settings.autoEndThresholdDb = applied ? appliedAutoEndThresholdDb.load() : autoEndThresholdDb.load();
    settings.autoEndPadMs = applied ? appliedAutoEndPadMs.load() : autoEndPadMs.load();
    for (int s = 0; s < numCaptureSlots; ++s)
        settings.slots[(size_t) s] = readSlotTail (*this, s, applied);
    return settings;
}

ZorviQuendalAudioProcessor::SlotTailSettings ZorviQuendalAudioProcessor::getSlotTailSettings (int slot, bool applied) const
{
    // An out-of-range slot reads the nearest one: -1 gives slot 0.
    return readSlotTail (*this, juce::jlimit (0, numCaptureSlots - 1, slot), applied);
}

// Copies pending over applied and leaves pending as it was. Only the tail values are limited on
// the way; the five shared settings go across unchanged.
void ZorviQuendalAudioProcessor::promotePendingProcessingSettings()
{
    appliedSampleStartOffsetMs = sampleStartOffsetMs.load();
    appliedManualNoiseFloorEnabled = manualNoiseFloorEnabled.load();
    appliedManualNoiseFloorDb = manualNoiseFloorDb.load();
    appliedAutoEndThresholdDb = autoEndThresholdDb.load();
    appliedAutoEndPadMs = autoEndPadMs.load();
    for (size_t s = 0; s < (size_t) numCaptureSlots; ++s)
    {
        appliedTailManual[s] = tailManual[s].load();
        appliedTailEndMs[s] = juce::jlimit (20, 5000, tailEndMs[s].load());
        appliedFadeOutMs[s] = juce::jlimit (10, 5000, fadeOutMs[s].load());
        appliedFadeCurve[s] = (int) fadeCurveFromInt (fadeCurve[s].load());
    }
}

// Sets the applied values from a record without touching the pending ones, so the two sets may
// differ afterwards.
void ZorviQuendalAudioProcessor::writeAppliedProcessingSettings (const SampleProcessingSettings& settings)
{
    appliedSampleStartOffsetMs = settings.startOffsetMs;
    appliedManualNoiseFloorEnabled = settings.manualNoiseFloor;
    appliedManualNoiseFloorDb = settings.manualNoiseFloorDb;
    appliedAutoEndThresholdDb = settings.autoEndThresholdDb;
    appliedAutoEndPadMs = settings.autoEndPadMs;
    for (size_t s = 0; s < (size_t) numCaptureSlots; ++s)
    {
        const auto& tail = settings.slots[s];
        appliedTailManual[s] = tail.tailManual;
        // Limited again, since a record need not come from readSlotTail.
        appliedTailEndMs[s] = juce::jlimit (20, 5000, tail.tailEndMs);
        appliedFadeOutMs[s] = juce::jlimit (10, 5000, tail.fadeOutMs);
        appliedFadeCurve[s] = (int) tail.fadeCurve;
    }
}

void ZorviQuendalAudioProcessor::requestDetectorReset()
{
    // Posted as a request, where prepareToPlay can call resetDetectorState directly because no
    // callback runs then.
    requestAudioReset (resetDetectorRequest);
}
