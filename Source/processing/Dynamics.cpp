// The processor's Dynamics state: the inputs of the model, the pending and applied settings, and
// the operations that edit, apply, undo and reset the per-sample gains. Message thread; each
// operation holds the samples mutex for its whole work.

#include "engine/PluginProcessor.h"

#include <cmath>

using Processor = ZorviQuendalAudioProcessor;

namespace
{
/** A slot's peak in dB (floor -100; silence for 0 or less); a peak that is not finite stays not
    finite, so the model can refuse it. */
float peakLevelDb (float peak) noexcept
{
    if (! std::isfinite (peak))
        return peak;
    return peak > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (peak)) : -100.0f;
}

bool sameSettings (const Processor::DynamicsSettings& a, const Processor::DynamicsSettings& b) noexcept
{
    return a.adaptiveRr == b.adaptiveRr && a.curve == b.curve && std::abs (a.low - b.low) <= 0.0001f && std::abs (a.high - b.high) <= 0.0001f
           && std::abs (a.amount - b.amount) <= 1.0e-5f && std::abs (a.tightness - b.tightness) <= 1.0e-5f;
}

/** Every field the same, exactly: the stored record did not change. */
bool identicalSettings (const Processor::DynamicsSettings& a, const Processor::DynamicsSettings& b) noexcept
{
    return a.initialised == b.initialised && a.adaptiveRr == b.adaptiveRr && a.curve == b.curve && a.low == b.low && a.high == b.high
           && a.amount == b.amount && a.tightness == b.tightness;
}

/** The newest gain record still describes the library exactly (a NaN gain never matches). */
bool newestGainRecordMatches (const std::vector<std::vector<Processor::DynamicsUndoGain>>& stack,
                              const std::vector<Processor::CapturedSample>& samples)
{
    if (stack.empty() || stack.back().size() != samples.size())
        return false;
    const auto& record = stack.back();
    for (size_t i = 0; i < samples.size(); ++i)
        if (record[i].captureNumber != samples[i].sourceOrder + 1 || ! (record[i].newGainDb == samples[i].dynamicsGainDb))
            return false;
    return true;
}
/** Valid punch corridors follow the new gains; the active corridor is reloaded from them. */
void refreshPunchTargetsLocked (Processor& processor)
{
    if (! processor.punchTargetsValid.load())
        return;
    processor.capturePunchDynamicTargetSnapshotLocked();
    processor.reloadActivePunchCorridorLocked();
}
} // namespace

Processor::DynamicsSnapshot Processor::getDynamicsSnapshotLocked (const DynamicsSettings* settings) const
{
    zorvi::dynamics::DynamicsModelInput input;
    input.settings = settings != nullptr ? *settings : pendingDynamicsSettings;
    input.columns = columns.load();
    input.rows = rows.load();
    CaptureRouting routing;
    fillRoutingSnapshot (routing, false);
    input.leadSlot = juce::jlimit (0, numCaptureSlots - 1, routing.leadSlot);
    input.listening = listening.load();
    input.locked = isDynamicsEditLocked();
    input.pending = dynamicsPending.load();
    input.undoAvailable = newestGainRecordMatches (dynamicsGainUndoStack, samples);

    std::array<float, numCaptureSlots> outputGainDb {};
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        outputGainDb[(size_t) s] = captureSlots[(size_t) s].outputGainDb.load();
        input.slotNames[(size_t) s] = captureSlots[(size_t) s].name;
    }

    const auto lead = (size_t) input.leadSlot;
    for (int c = 0; c < juce::jmin (input.columns, maxMatrixSize); ++c)
    {
        for (int r = 0; r < juce::jmin (input.rows, maxMatrixSize); ++r)
        {
            const auto cellIndex = (size_t) (c + r * maxMatrixSize);
            const int index = matrixTable[cellIndex].sampleIndex;
            if (index < 0 || index >= (int) samples.size())
                continue;
            const auto& sample = samples[(size_t) index];
            auto& cell = input.cells[cellIndex];
            // An infinite or NaN lead peak is no measurement, whatever it compares to.
            const float leadPeak = sample.slotPeaks[lead];
            cell.measured = sample.slotChannelCounts[lead] > 0 && std::isfinite (leadPeak) && leadPeak > 1.0e-9f;
            cell.levelDb = peakLevelDb (leadPeak) + outputGainDb[lead];
            cell.storedGainDb = sample.dynamicsGainDb;
            for (int s = 0; s < numCaptureSlots; ++s)
            {
                cell.slotPresent[(size_t) s] = sample.slotChannelCounts[(size_t) s] > 0;
                cell.slotLevelDb[(size_t) s] = peakLevelDb (sample.slotPeaks[(size_t) s]) + outputGainDb[(size_t) s];
            }
        }
    }
    return zorvi::dynamics::computeDynamicsSnapshot (input);
}

Processor::DynamicsSnapshot Processor::getDynamicsSnapshot() const
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    return getDynamicsSnapshotLocked (nullptr);
}

bool Processor::isDynamicsEditLocked() const noexcept
{
    // A targeted capture (a punch) listens without locking: the tuner edits Dynamics beside it.
    return (listening.load() && targetedCaptureMode.load() != 1) || capturing.load() || review.load() || reprocessBusy.load();
}

void Processor::setDynamicsSettings (DynamicsSettings settings)
{
    if (! std::isfinite (settings.low) || ! std::isfinite (settings.high) || ! std::isfinite (settings.amount)
        || ! std::isfinite (settings.tightness))
        return;

    const std::lock_guard<std::mutex> lock (samplesMutex);
    if (const auto model = getDynamicsSnapshotLocked (nullptr); ! model.valid || model.locked)
        return;

    settings.curve = juce::jlimit (0, 2, settings.curve);
    settings.low = juce::jlimit (-60.0f, 23.9f, settings.low);
    settings.high = juce::jmax (juce::jmin (settings.high, 24.0f), settings.low + 0.1f);
    settings.amount = juce::jlimit (0.0f, 1.0f, settings.amount);
    settings.tightness = juce::jlimit (0.0f, 1.0f, settings.tightness);
    settings.initialised = true;

    const auto pendingBefore = pendingDynamicsSettings;
    const bool wasPending = dynamicsPending.load();
    const auto effectiveApplied = getDynamicsSnapshotLocked (&appliedDynamicsSettings).settings;
    if (! sameSettings (settings, effectiveApplied))
    {
        dynamicsPending.exchange (true);
        pendingDynamicsSettings = settings;
        if (listening.load())
            pauseRequested = true; // the recording pauses after the current hit
    }
    else
    {
        dynamicsPending.exchange (false);
        pendingDynamicsSettings = appliedDynamicsSettings;
    }
    // A press that leaves the stored settings as they were (a slider pressed at its value, or at
    // the applied value while nothing is pending) changes nothing the library holds: an export
    // made before stays current.
    if (wasPending != dynamicsPending.load() || ! identicalSettings (pendingBefore, pendingDynamicsSettings))
        modifiedSinceExport = true;
    ++sampleEditGeneration;
}

void Processor::cancelDynamics()
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    if (! dynamicsPending.load() || capturing.load() || reprocessBusy.load())
        return;
    pendingDynamicsSettings = appliedDynamicsSettings;
    dynamicsPending.exchange (false);
    dynamicsPreviewActive.exchange (false);
    ++sampleEditGeneration;
}

void Processor::applyDynamics()
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    const auto model = getDynamicsSnapshotLocked (nullptr);
    if (! model.canApply)
        return;

    std::vector<DynamicsUndoGain> record;
    record.reserve (samples.size());
    for (const auto& sample : samples)
        record.push_back ({ sample.sourceOrder + 1, sample.dynamicsGainDb, sample.dynamicsGainDb });
    for (int c = 0; c < model.columns; ++c)
    {
        for (int r = 0; r < model.rows; ++r)
        {
            const auto cellIndex = (size_t) (c + r * maxMatrixSize);
            const int index = matrixTable[cellIndex].sampleIndex;
            samples[(size_t) index].dynamicsGainDb = model.gainDb[cellIndex]; // a valid model means every cell holds a sample
            record[(size_t) index].newGainDb = model.gainDb[cellIndex];
        }
    }
    dynamicsGainUndoStack.push_back (std::move (record));
    dynamicsSettingsUndoStack.push_back (appliedDynamicsSettings);
    appliedDynamicsSettings = pendingDynamicsSettings;
    dynamicsPending.exchange (false);
    dynamicsPreviewActive.exchange (false);

    refreshPunchTargetsLocked (*this);
    modifiedSinceExport = true;
    ++sampleEditGeneration;
}

void Processor::undoDynamics()
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    if (listening.load() || capturing.load() || review.load() || reprocessBusy.load()
        || ! newestGainRecordMatches (dynamicsGainUndoStack, samples))
        return;

    const auto& record = dynamicsGainUndoStack.back();
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i].dynamicsGainDb = record[i].oldGainDb;
    dynamicsGainUndoStack.pop_back();
    if (! dynamicsSettingsUndoStack.empty())
    {
        appliedDynamicsSettings = dynamicsSettingsUndoStack.back();
        dynamicsSettingsUndoStack.pop_back();
    }
    pendingDynamicsSettings = appliedDynamicsSettings;
    dynamicsPending.exchange (false);
    dynamicsPreviewActive.exchange (false);

    refreshPunchTargetsLocked (*this);
    modifiedSinceExport = true;
    ++sampleEditGeneration;
}

void Processor::resetDynamics()
{
    const std::lock_guard<std::mutex> lock (samplesMutex);
    if (const auto model = getDynamicsSnapshotLocked (nullptr); ! model.valid || model.locked)
        return;

    std::vector<DynamicsUndoGain> record;
    record.reserve (samples.size());
    bool changed = false;
    for (auto& sample : samples)
    {
        record.push_back ({ sample.sourceOrder + 1, sample.dynamicsGainDb, 0.0f });
        changed = changed || ! (sample.dynamicsGainDb == 0.0f);
        sample.dynamicsGainDb = 0.0f;
    }
    if (changed)
    {
        dynamicsGainUndoStack.push_back (std::move (record));
        dynamicsSettingsUndoStack.push_back (appliedDynamicsSettings);
    }
    // A reset of what is already at its defaults changes nothing the library holds.
    const DynamicsSettings defaults;
    const bool settingsChanged = dynamicsPending.load() || ! identicalSettings (pendingDynamicsSettings, defaults)
                                 || ! identicalSettings (appliedDynamicsSettings, defaults);
    pendingDynamicsSettings = defaults;
    appliedDynamicsSettings = defaults;
    dynamicsPending.exchange (false);
    dynamicsPreviewActive.exchange (false);

    refreshPunchTargetsLocked (*this);
    if (changed || settingsChanged)
        modifiedSinceExport = true;
    ++sampleEditGeneration;
}
