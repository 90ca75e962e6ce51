// Rebuilding one sample from its raw capture, shared by cell and library re-processing.

#include "processing/SampleRebuild.h"

#include <cmath>

namespace zorvi::processing
{
// Copies the slot layout out of the sample, so the result stays usable after the sample itself
// changes; a later trim gets the layout from this copy.
Processor::CaptureRouting routingOf (const Processor::CapturedSample& sample)
{
    Processor::CaptureRouting routing;
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        routing.channelStart[i] = sample.slotChannelStarts[i];
        routing.channelCount[i] = sample.slotChannelCounts[i];
        routing.slotName[i] = sample.slotNames[i];
    }
    routing.totalChannels = sample.raw.getNumChannels();
    // The lead slot indexes both channel arrays below without a clamp, so it must lie within 0 to
    // numCaptureSlots - 1.
    routing.leadSlot = sample.getLeadSlot();
    routing.leadChannelStart = sample.slotChannelStarts[(size_t) routing.leadSlot];
    routing.leadChannelCount = sample.slotChannelCounts[(size_t) routing.leadSlot];
    return routing;
}

// request.raw must point to a buffer, as it is dereferenced unchecked. The trim writes straight
// into `out`, so after a false return `out` is partly filled and must not be written back.
// out.sampleIndex is left to the caller.
bool rebuildFromRaw (const Processor& processor, const RebuildRequest& request, RebuiltSample& out)
{
    const auto& raw = *request.raw;
    auto& measured = out.measured;
    float trimPeak = 0.0f, trimRms = 0.0f; // measured again below, after the layer gain
    measured.audio = processor.trimCapture (raw, raw.getNumSamples(), request.searchStart, request.routing, request.sampleRate, trimPeak,
                                            trimRms, request.settings, request.noiseFloors, &out.appliedOffset, &measured.slotAppliedEndSamples,
                                            &measured.slotAppliedFadeOutSamples, request.preserveAutomaticTail, &out.zeroStart,
                                            &measured.slotDetectedEndSamples, request.instrumentRender, request.zeroStartAnchor);
    if (measured.audio.getNumSamples() <= 0 || measured.audio.getNumChannels() <= 0)
        return false;
    // A buffer flagged as cleared holds only zeros, so a gain would change nothing. Otherwise the
    // gain comes before the measuring below: a trimmed peak of 0.8 with a layer gain of 0.5 counts
    // as 0.4.
    if (! measured.audio.hasBeenCleared())
        measured.audio.writable().applyGain (request.layerGain);
    out.settings = request.settings;

    // The measuring call is handed only `measured`, so the slot layout has to be in place before
    // it.
    measured.slotChannelStarts = request.routing.channelStart;
    measured.slotChannelCounts = request.routing.channelCount;
    measured.sourceLeadSlot = request.routing.leadSlot;
    processor.updateCapturedSampleLevels (measured);
    return true;
}

void writeRebuiltSample (Processor::CapturedSample& sample, RebuiltSample&& rebuilt)
{
    const auto& used = rebuilt.settings;
    auto& measured = rebuilt.measured;
    sample.audio = std::move (measured.audio);
    sample.peak = measured.peak;
    sample.rms = measured.rms;
    sample.appliedOffsetSamples = rebuilt.appliedOffset;
    sample.sourceZeroStartSample = rebuilt.zeroStart;
    // The counts come from the measured copy, where a slot that fell silent is already removed;
    // the sample keeps its own channel starts.
    sample.slotChannelCounts = measured.slotChannelCounts;
    sample.slotAppliedEndSamples = measured.slotAppliedEndSamples;
    sample.slotDetectedEndSamples = measured.slotDetectedEndSamples;
    sample.slotAppliedFadeOutSamples = measured.slotAppliedFadeOutSamples;
    sample.slotPeaks = measured.slotPeaks;
    sample.slotRms = measured.slotRms;
    sample.slotWaveforms = std::move (measured.slotWaveforms);
    // The sample's own lead slot picks the fade, clamped into the array: a value of -1 reads slot
    // 0.
    sample.appliedFadeOutSamples = measured.slotAppliedFadeOutSamples[(size_t) juce::jlimit (0, Processor::numCaptureSlots - 1, sample.sourceLeadSlot)];
    sample.requestedOffsetMs = used.startOffsetMs;
    sample.requestedAutoEndThresholdDb = used.autoEndThresholdDb;
    sample.requestedAutoEndPadMs = used.autoEndPadMs;
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        sample.requestedManualEnd[i] = used.slots[i].tailManual;
        sample.requestedEndMs[i] = used.slots[i].tailEndMs;
        sample.requestedSlotFadeOutMs[i] = used.slots[i].fadeOutMs;
        sample.requestedSlotFadeCurve[i] = used.slots[i].fadeCurve;
    }
    // The single fade values mirror slot 0, not the lead slot, so they are set after the loop has
    // filled the slot arrays.
    sample.requestedFadeOutMs = sample.requestedSlotFadeOutMs[0];
    sample.requestedFadeCurve = sample.requestedSlotFadeCurve[0];
}
} // namespace zorvi::processing
