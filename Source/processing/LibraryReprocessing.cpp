// Library re-processing: after the library-wide settings changed, every sample is rebuilt from its
// source with the pending settings (a stem library by importing its stems again, a live library
// from its raw captures), and the pending settings become the applied ones.

#include "engine/PluginProcessor.h"
#include "processing/SampleRebuild.h"
#include "import/StemAnalysis.h"

#include <algorithm>
#include <exception>

using Processor = ZorviQuendalAudioProcessor;

namespace
{
/** The Dynamics work of a stem library, kept across the import that replaces its samples. */
struct SavedDynamicsState
{
    Processor::DynamicsSettings pending;
    Processor::DynamicsSettings applied;
    bool pendingFlag = false;
    /** (sourceOrder, dynamicsGainDb) per sample, in library order. */
    std::vector<std::pair<int, float>> gains;
};
} // namespace

bool Processor::reapplyCurrentProcessingSettings (juce::String& message, const ProgressCallback& progress,
                                                  zorvi::stemImport::RebuildNotes* notes)
{
    // What the rebuild tells is what this run found: nothing of an earlier one, nothing on failure.
    zorvi::stemImport::RebuildNotes found;
    if (notes != nullptr)
        *notes = {};
    const auto report = [&progress] (float fraction, const juce::String& text) {
        if (progress)
            progress (fraction, text);
    };

    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        if (samples.empty() && countFilledCellsLocked() == 0)
        {
            report (0.0f, "APPLYING SETTINGS");
            promotePendingProcessingSettings();
            message = "Processing settings applied";
            ++sampleEditGeneration;
            report (1.0f, "COMPLETE");
            return true;
        }
    }

    if (captureMode.load() != 1)
    {
        //======================================================================
        // Live path: the whole rebuild under the samples mutex, straight from the raw captures.
        stopPreview();
        report (0.0f, "REBUILDING LIVE SAMPLES");
        const auto pending = getProcessingSettings (false);
        int n = 0;
        {
            const std::lock_guard<std::mutex> lock (samplesMutex);
            n = (int) samples.size();
            std::vector<zorvi::processing::RebuiltSample> rebuilt ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const auto& sample = samples[(size_t) i];
                if (sample.raw.getNumSamples() < 1)
                {
                    message = "Original live capture is not available";
                    return false;
                }
                zorvi::processing::RebuildRequest request;
                request.raw = &sample.raw.get();
                request.routing = zorvi::processing::routingOf (sample);
                request.sampleRate = sample.sampleRate;
                request.searchStart = sample.liveSourceStartSearchSample;
                request.settings = pending;
                // A start Auto Trim set stays; any other start is searched again.
                request.zeroStartAnchor = sample.autoTrimZeroStartSample;
                if (! zorvi::processing::rebuildFromRaw (*this, request, rebuilt[(size_t) i]))
                {
                    message = "Live sample could not be rebuilt";
                    return false;
                }
                report (juce::jmin (1.0f, (float) (i + 1) * 0.92f / (float) n),
                        "REBUILDING LIVE SAMPLES " + juce::String (i + 1) + "/" + juce::String (n));
            }
            report (0.96f, "FINALIZING LIBRARY");
            for (int i = 0; i < n; ++i)
                zorvi::processing::writeRebuiltSample (samples[(size_t) i], std::move (rebuilt[(size_t) i]));
        }
        promotePendingProcessingSettings();
        modifiedSinceExport = true;
        ++sampleEditGeneration;
        message = "Rebuilt " + juce::String (n) + " live samples";
        report (1.0f, "COMPLETE");
        return true;
    }

    //==========================================================================
    // Stem path: the import runs again on the files the library came from.
    juce::Array<juce::File> sourceFiles;
    int leadIndex = -1;
    std::unique_ptr<OfflineImportAnalysis> analysis;
    {
        const std::lock_guard<std::mutex> lock (importMutex);
        sourceFiles = importedSourceFiles;
        leadIndex = importLeadFileIndex;
        if (importAnalysisValid)
            analysis = std::make_unique<OfflineImportAnalysis> (offlineImportAnalysis);
    }
    if (sourceFiles.isEmpty() || (unsigned int) leadIndex >= (unsigned int) sourceFiles.size())
    {
        message = "Original source files are not available";
        return false;
    }
    for (const auto& file : sourceFiles)
    {
        if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        {
            message = "Source file is missing: " + file.getFileName();
            return false;
        }
    }

    SavedDynamicsState saved;
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        saved.pending = pendingDynamicsSettings;
        saved.applied = appliedDynamicsSettings;
        saved.pendingFlag = dynamicsPending.load();
        for (const auto& sample : samples)
            saved.gains.emplace_back (sample.sourceOrder, sample.dynamicsGainDb);
    }

    // The import replaces the library only once it has built the new one completely, so a
    // failure (or an exception before that point) leaves library, matrix, Dynamics, import record
    // and settings as they were. Its build also resets the Dynamics state, which is restored
    // below whenever the build went through, even when an exception follows it.
    const int generationBefore = sampleEditGeneration.load();
    const auto restoreDynamics = [this, &saved, &message, &found] {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        bool sameHits = samples.size() == saved.gains.size();
        for (size_t i = 0; i < samples.size() && sameHits; ++i)
            sameHits = std::any_of (saved.gains.begin(), saved.gains.end(),
                                    [&] (const auto& pair) { return pair.first == samples[i].sourceOrder; });
        if (sameHits)
        {
            pendingDynamicsSettings = saved.pending;
            appliedDynamicsSettings = saved.applied;
            dynamicsPending = saved.pendingFlag;
            for (auto& sample : samples)
                for (const auto& pair : saved.gains)
                    if (pair.first == sample.sourceOrder)
                    {
                        sample.dynamicsGainDb = pair.second;
                        break;
                    }
            ++sampleEditGeneration;
        }
        else if (saved.pending.initialised)
        {
            message << "; " << zorvi::stemImport::dynamicsResetNote;
            found.dynamicsReset = true;
        }
    };

    bool imported = false;
    reprocessBusy = true;
    try
    {
        if (analysis != nullptr)
            imported = processAudioStems (analysis->sourceFiles, analysis->leadFileIndex, message, progress, nullptr, analysis.get(),
                                          nullptr, &found.overFullScale);
        else
            imported = processAudioStems (sourceFiles, leadIndex, message, progress, nullptr, nullptr, nullptr, &found.overFullScale);
    }
    catch (...)
    {
        reprocessBusy = false;
        if (sampleEditGeneration.load() != generationBefore)
            restoreDynamics();
        throw;
    }
    reprocessBusy = false;
    if (! imported)
        return false;

    restoreDynamics();
    promotePendingProcessingSettings();
    {
        const auto applied = getProcessingSettings (true);
        const std::lock_guard<std::mutex> lock (importMutex);
        importProcessingSnapshot.startOffsetMs = applied.startOffsetMs;
        importProcessingSnapshot.fadeOutMs = applied.slots[0].fadeOutMs;
        importProcessingSnapshot.fadeCurve = (int) applied.slots[0].fadeCurve;
        importProcessingSnapshot.manualNoiseFloor = applied.manualNoiseFloor;
        importProcessingSnapshot.manualNoiseFloorDb = applied.manualNoiseFloorDb;
    }
    if (notes != nullptr)
        *notes = std::move (found);
    return true;
}
