// Cell re-processing: APPLY CELL and APPLY ALL rebuild samples from their raw captures with the
// INFO panel's edits. The trims run without the samples mutex on private copies; the results are
// written back only when no other edit of the library happened meanwhile.

#include "engine/PluginProcessor.h"
#include "processing/SampleRebuild.h"

#include <cmath>

using Processor = ZorviQuendalAudioProcessor;
using zorvi::processing::RebuildRequest;
using zorvi::processing::RebuiltSample;

namespace
{
/** One sample to rebuild, taken under the samples mutex; its raw capture is copied only when its
    turn comes, so at most one copy exists at a time. */
struct WorkItem
{
    int sampleIndex = -1;
    RebuildRequest request;
};

/** The sample's own processing over the applied settings (whose noise floor stays), then the
    edits whose flags are set, clamped where the INFO panel's ranges end. */
Processor::SampleProcessingSettings effectiveSettings (const Processor::SampleProcessingSettings& applied,
                                                      const Processor::CapturedSample& sample,
                                                      const Processor::CellProcessingEdits& edits)
{
    auto settings = applied;
    settings.startOffsetMs = sample.requestedOffsetMs;
    settings.autoEndThresholdDb = sample.requestedAutoEndThresholdDb;
    settings.autoEndPadMs = sample.requestedAutoEndPadMs;
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        auto& tail = settings.slots[i];
        tail.tailManual = sample.requestedManualEnd[i];
        tail.tailEndMs = sample.requestedEndMs[i];
        tail.fadeOutMs = sample.requestedSlotFadeOutMs[i];
        tail.fadeCurve = sample.requestedSlotFadeCurve[i];
        if (edits.updateManual[i])
            tail.tailManual = edits.editManual[i];
        if (edits.updateEnd[i])
            tail.tailEndMs = juce::jlimit (20, 5000, edits.editEnd[i]);
        if (edits.updateFade[i])
            tail.fadeOutMs = juce::jlimit (10, 5000, edits.editFade[i]);
        if (edits.updateCurve[i])
            tail.fadeCurve = edits.editCurve[i];
    }
    if (edits.updateOffset)
        settings.startOffsetMs = juce::jlimit (-50, 20, edits.editOffset);
    return settings;
}

juce::String counted (const juce::String& phase, int item, int count)
{
    return phase + " " + juce::String (item) + "/" + juce::String (count);
}
} // namespace

bool Processor::reapplyCellProcessingSettingsInternal (int column, int row, bool allCells, const CellProcessingEdits& edits,
                                                       juce::String& message, const ProgressCallback& progress)
{
    const auto report = [&progress] (float fraction, const juce::String& text) {
        if (progress)
            progress (fraction, text);
    };
    if (! edits.hasChanges())
    {
        message = "No cell processing changes to apply";
        return false;
    }

    const auto applied = getProcessingSettings (true);
    const int generation = sampleEditGeneration.load();

    std::vector<WorkItem> items;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        std::vector<int> chosen;
        if (allCells)
        {
            for (int i = 0; i < (int) samples.size(); ++i)
                chosen.push_back (i);
        }
        else
        {
            if ((unsigned int) column >= (unsigned int) columns.load() || (unsigned int) row >= (unsigned int) rows.load())
            {
                message = "Selected matrix cell is not available";
                return false;
            }
            const int index = matrixTable[(size_t) (column + row * maxMatrixSize)].sampleIndex;
            if (index < 0 || index >= (int) samples.size())
            {
                message = "Selected matrix cell is empty";
                return false;
            }
            chosen.push_back (index);
        }

        items.reserve (chosen.size());
        for (const int index : chosen)
        {
            const auto& sample = samples[(size_t) index];
            if (sample.raw.getNumSamples() < 1)
            {
                message = "Original source audio is not available for this cell";
                return false;
            }
            WorkItem item;
            item.sampleIndex = index;
            item.request.routing = zorvi::processing::routingOf (sample);
            item.request.settings = effectiveSettings (applied, sample, edits);
            item.request.sampleRate = sample.sampleRate;
            item.request.searchStart = sample.liveSourceStartSearchSample;
            item.request.zeroStartAnchor = sample.sourceZeroStartSample >= 0 ? sample.sourceZeroStartSample : sample.autoTrimZeroStartSample;
            item.request.preserveAutomaticTail = sample.preserveAutomaticTailToBoundary;
            item.request.layerGain = sample.layerNormalizationGain;
            items.push_back (std::move (item));
        }
    }
    if (items.empty())
    {
        message = "There are no matrix cells to process";
        return false;
    }

    stopPreview();
    const juce::String phase = allCells ? "APPLYING TO ALL CELLS" : "APPLYING TO CELL";
    report (0.0f, phase);

    // A library built offline (stems or an instrument render) trims with the floors measured then.
    const bool offline = captureMode.load() == 1;
    std::array<float, numCaptureSlots> offlineFloors {};
    for (int s = 0; s < numCaptureSlots; ++s)
        offlineFloors[(size_t) s] = offlineNoise[(size_t) s] > -100.0f ? std::pow (10.0f, offlineNoise[(size_t) s] / 20.0f) : 0.0f;
    const bool instrumentRender = offline && sourceMode.load() == InputSourceMode::VirtualInstrument;

    const int n = (int) items.size();
    std::vector<RebuiltSample> rebuilt ((size_t) n);
    zorvi::audio::SampleAudio raw;
    const juce::String changedMessage = "The sample library changed while processing";
    for (int i = 0; i < n; ++i)
    {
        auto& item = items[(size_t) i];
        {
            // Once the generation moved the write-back is refused anyway; stop before copying more.
            const std::lock_guard<std::mutex> lock (samplesMutex);
            if (sampleEditGeneration.load() != generation || item.sampleIndex >= (int) samples.size())
            {
                message = changedMessage;
                return false;
            }
            // Shared, not copied: the capture stays as it is while this job reads it.
            raw = samples[(size_t) item.sampleIndex].raw;
        }
        item.request.raw = &raw.get();
        item.request.noiseFloors = offline ? &offlineFloors : nullptr;
        item.request.instrumentRender = instrumentRender;
        auto& result = rebuilt[(size_t) i];
        if (! zorvi::processing::rebuildFromRaw (*this, item.request, result))
        {
            message = "A matrix cell could not be rebuilt";
            return false;
        }
        result.sampleIndex = item.sampleIndex;
        report (juce::jmin (1.0f, (float) (i + 1) * 0.92f / (float) n), counted (phase, i + 1, n));
    }

    report (0.96f, "FINALIZING LIBRARY");
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        bool changed = sampleEditGeneration.load() != generation;
        for (const auto& result : rebuilt)
            changed = changed || result.sampleIndex >= (int) samples.size();
        if (changed)
        {
            message = changedMessage;
            return false;
        }
        for (auto& result : rebuilt)
            zorvi::processing::writeRebuiltSample (samples[(size_t) result.sampleIndex], std::move (result));
    }
    modifiedSinceExport = true;
    ++sampleEditGeneration;

    message = allCells ? "Applied processing changes to " + juce::String (n) + " cells" : juce::String ("Applied processing changes to selected cell");
    report (1.0f, "COMPLETE");
    return true;
}
