// The processing one cell was built with, whether the library-wide settings have unapplied
// changes, and the INFO waveform snapshot of one slot of one cell.

#include "engine/PluginProcessor.h"

#include <cmath>

using Processor = ZorviQuendalAudioProcessor;

// Reports on processing settings without changing the library: whether an edit carries any set
// flag, what a cell's sample was requested with, whether pending settings differ from applied
// ones, and what the waveform view needs. Cell lookups go through matrixTable to an index into
// samples, and samplesMutex is held from the lookup until the values are copied out. An edit
// counts as a change by its flags alone, even if its value equals the stored one.
bool Processor::CellProcessingEdits::hasChanges() const noexcept
{
    if (updateOffset)
        return true;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        if (updateManual[i] || updateEnd[i] || updateFade[i] || updateCurve[i])
            return true;
    }
    return false;
}

bool Processor::getCellProcessingSettings (int column, int row, CellProcessingSettings& out) const
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    // The unsigned casts fold the negative check into the upper bound: -1 becomes a huge value and
    // fails. On each false return, out is left untouched.
    if ((unsigned int) column >= (unsigned int) columns.load() || (unsigned int) row >= (unsigned int) rows.load())
        return false;
    // The row stride is maxMatrixSize, not the current column count, so a cell keeps its table
    // position when the matrix is resized.
    const int index = matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex;
    if (index < 0 || index >= (int) samples.size())
        return false;

    const auto& sample = samples[(size_t) index];
    out.offset = sample.requestedOffsetMs;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        out.tail[i] = { sample.requestedManualEnd[i], sample.requestedEndMs[i], sample.requestedSlotFadeOutMs[i],
                        sample.requestedSlotFadeCurve[i] };
    }
    return true;
}

bool Processor::haveCurrentProcessingSettingsChanged() const
{
    // The records come with END lengths, fade lengths and curves already read as re-processing
    // reads them (20..5000 ms, 10..5000 ms, unknown curves as LINEAR).
    const auto pending = getProcessingSettings (false);
    const auto applied = getProcessingSettings (true);
    // The noise floor level is compared even while the manual floor is off in both records; its
    // 0.001 dB tolerance absorbs float rounding, while the other values must match exactly.
    if (pending.startOffsetMs != applied.startOffsetMs || pending.manualNoiseFloor != applied.manualNoiseFloor
        || std::abs (pending.manualNoiseFloorDb - applied.manualNoiseFloorDb) > 0.001f
        || pending.autoEndThresholdDb != applied.autoEndThresholdDb || pending.autoEndPadMs != applied.autoEndPadMs)
        return true;

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto& p = pending.slots[(size_t) s];
        const auto& a = applied.slots[(size_t) s];
        // An end length matters only under a manual tail: 300 ms against 500 ms is no change while
        // both tails are automatic. Fade length and curve count in either mode.
        if (p.tailManual != a.tailManual || (p.tailManual && p.tailEndMs != a.tailEndMs) || p.fadeOutMs != a.fadeOutMs
            || p.fadeCurve != a.fadeCurve)
            return true;
    }
    return false;
}

Processor::InfoWaveformSnapshot Processor::getInfoWaveformSnapshot (int slot, int column, int row) const
{
    InfoWaveformSnapshot snapshot;
    const auto s = (size_t) juce::jlimit (0, numCaptureSlots - 1, slot);

    const std::lock_guard<std::mutex> lock (samplesMutex);
    const int cols = columns.load();
    const int rowCount = rows.load();
    // Returns null for an empty cell, an index outside samples, or a sample with no channels for
    // this slot. The pointer leads into samples, so it may be used only while the lock is held.
    const auto sampleWithSlot = [&] (int c, int r) -> const CapturedSample* {
        const int index = matrixTable[(size_t) (c + r * maxMatrixSize)].sampleIndex;
        if (index < 0 || index >= (int) samples.size() || samples[(size_t) index].slotChannelCounts[s] <= 0)
            return nullptr;
        return &samples[(size_t) index];
    };

    const CapturedSample* chosen = nullptr;
    if ((unsigned int) column < (unsigned int) cols && (unsigned int) row < (unsigned int) rowCount)
    {
        // A cell inside the matrix that lacks audio for the slot leaves chosen null and gives the
        // default snapshot; the search below runs only for coordinates outside the matrix.
        chosen = sampleWithSlot (column, row);
    }
    else
    {
        // No cell given: the first filled cell of the last column that has audio for the slot.
        for (int c = juce::jmin (cols, maxMatrixSize) - 1; c >= 0 && chosen == nullptr; --c)
            for (int r = 0; r < juce::jmin (rowCount, maxMatrixSize) && chosen == nullptr; ++r)
                if ((chosen = sampleWithSlot (c, r)) != nullptr)
                {
                    // The parameters are overwritten so that the snapshot names the cell actually
                    // found, not the invalid one passed in.
                    column = c;
                    row = r;
                }
    }
    if (chosen == nullptr)
        return snapshot;
    const auto& sample = *chosen;

    // This choice also decides below whether the layer gain must be added and how the display
    // start is worked out.
    snapshot.showsRawAudio = sample.raw.getNumSamples() >= 1;
    snapshot.audio = snapshot.showsRawAudio ? sample.raw : sample.audio;
    if (snapshot.showsRawAudio && std::abs (sample.layerNormalizationGain - 1.0f) > 1.0e-6f)
        snapshot.audio.applyGain (sample.layerNormalizationGain); // the processed audio holds it already

    snapshot.slotChannelStarts = sample.slotChannelStarts;
    snapshot.slotChannelCounts = sample.slotChannelCounts;
    snapshot.valid = snapshot.audio.getNumSamples() >= 1;
    snapshot.column = column;
    snapshot.row = row;
    snapshot.sampleRate = sample.sampleRate;
    snapshot.sourceFormat = sample.sourceFormat;

    if (! snapshot.showsRawAudio)
    {
        snapshot.displayStartSamples = sample.appliedOffsetSamples;
    }
    else
    {
        int zero = sample.sourceZeroStartSample;
        // Without a stored zero start, one is searched for in the raw capture. The search uses the
        // lead slot's channels and noise floor, whichever slot is displayed, so all slots of a
        // sample share one time origin.
        if (zero < 0)
        {
            const int lead = sample.getLeadSlot();
            auto routing = CaptureRouting::singleSlot (1);
            routing.leadChannelStart = sample.slotChannelStarts[(size_t) lead];
            routing.leadChannelCount = sample.slotChannelCounts[(size_t) lead];
            const float floorDb = offlineNoise[(size_t) lead];
            // Turns dB into linear amplitude, so -60 dB becomes 0.001; -100 dB or below becomes
            // exactly 0.
            const float floor = floorDb > -100.0f ? std::pow (10.0f, floorDb / 20.0f) : 0.0f;
            zero = findCaptureZeroStart (sample.raw, sample.raw.getNumSamples(), sample.liveSourceStartSearchSample, routing,
                                         sample.sampleRate, floor, false);
        }
        // Negated because the raw audio begins before its zero start: with zero at 1200, the first
        // raw sample lies at -1200. If the search also found nothing, the display starts at 0.
        snapshot.displayStartSamples = zero >= 0 ? -zero : 0;
    }

    snapshot.appliedOffsetSamples = sample.appliedOffsetSamples;
    snapshot.slotAppliedEndSamples = sample.slotAppliedEndSamples;
    snapshot.slotDetectedEndSamples = sample.slotDetectedEndSamples;
    snapshot.slotAppliedFadeOutSamples = sample.slotAppliedFadeOutSamples;
    snapshot.requestedSlotFadeCurve = sample.requestedSlotFadeCurve;
    // An applied end of 0 or less means the whole processed sample.
    snapshot.endSamples = sample.slotAppliedEndSamples[s] > 0 ? sample.slotAppliedEndSamples[s] : sample.audio.getNumSamples();
    // Depends on endSamples being set first. With no applied or detected end and 48000 processed
    // samples, both become 48000; with an applied end of 24000 and none detected, both become
    // 24000.
    snapshot.detectedEndSamples = sample.slotDetectedEndSamples[s] > 0 ? sample.slotDetectedEndSamples[s] : snapshot.endSamples;
    snapshot.fadeOutSamples = sample.slotAppliedFadeOutSamples[s];

    // From here on come the requested values, kept beside the applied sample counts above because
    // the two can differ.
    snapshot.requestedOffsetMs = sample.requestedOffsetMs;
    snapshot.requestedAutoEndThresholdDb = sample.requestedAutoEndThresholdDb;
    snapshot.requestedAutoEndPadMs = sample.requestedAutoEndPadMs;
    snapshot.requestedManualEnd = sample.requestedManualEnd[s];
    snapshot.requestedEndMs = sample.requestedEndMs[s];
    snapshot.requestedFadeOutMs = sample.requestedSlotFadeOutMs[s];
    snapshot.requestedFadeCurve = sample.requestedSlotFadeCurve[s];

    // The level the cell plays at: the stored Dynamics gain, silence at -100 dB or below.
    if (! snapshot.audio.hasBeenCleared())
        snapshot.audio.applyGain (dbToGain (sample.dynamicsGainDb));
    return snapshot;
}
