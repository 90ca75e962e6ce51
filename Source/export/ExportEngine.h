#pragma once

#include "engine/PluginProcessor.h"
#include "export/ExportMix.h"

#include <array>
#include <atomic>
#include <functional>
#include <vector>

/** Shared between the export engine and its instrument-file branch; export job thread only. */
namespace zorvi::exporting
{
using Item = zorvi::audio::ExportItem<ZorviQuendalAudioProcessor::numCaptureSlots>;

/** One slot's state as the export copied it under the samples mutex; used for the whole export, so
    later changes of the live slots do not affect a running export. */
struct ExportSlotSnapshot
{
    bool enabled = false;
    bool solo = false;
    bool muted = false;
    float outputGainDb = 0.0f;
    bool polarityInverted = false;
    juce::String name;
};

using SlotSnapshots = std::array<ExportSlotSnapshot, ZorviQuendalAudioProcessor::numCaptureSlots>;

/** audio converted with zorvi::audio::convertSampleRate from sourceRate to targetRate; when the
    converter would return an exact copy (both rates usable and less than 0.5 Hz apart) the buffer is
    handed back as it is instead of being copied. Empty when a rate is unusable. */
juce::AudioBuffer<float> convertToTargetRate (juce::AudioBuffer<float> audio, double sourceRate, double targetRate);

/** Runs work on the calling thread and on up to seven more (never more threads than the machine
    has cores or than there are jobs) and returns when every call has ended. Each call takes its jobs
    from a counter the caller shares with it and returns once the jobs are used up or `stop` is set;
    a worker that cannot be started leaves its share to the others.

    The first exception thrown by any call sets `stop` and is rethrown on the calling thread after
    every worker has been joined, so a memory exhaustion on a worker leaves the export as an
    exception (which the job runner reports) instead of ending the process. */
void runOnWorkers (const std::function<void (const std::atomic<bool>& stop)>& work, size_t jobs);

/** The instrument-file continuation of an export (formats 2 and 3), called after the snapshot and
    after the folder was made, without any lock. Fills `message` and, on success, the summary;
    returns the export's result. */
bool exportInstrumentFile (ZorviQuendalAudioProcessor& processor, const juce::File& folder, const juce::String& name,
                           const ZorviQuendalAudioProcessor::ExportSettings& settings, std::vector<Item>& items,
                           const SlotSnapshots& slots, int columns, int rows, juce::String& message,
                           ZorviQuendalAudioProcessor::ExportSummary* summary, const std::function<bool()>& shouldCancel);
} // namespace zorvi::exporting
