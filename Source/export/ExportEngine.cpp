// The library export: the shared snapshot of the slots and the filled cells, then the sample-folder
// branch (one folder per slot, one "MIX" folder, one file per cell). Runs on the editor's background
// job thread; the samples mutex is held only while the snapshot is copied, and the files of the
// sample-folder branch are written by a few workers, cell by cell.

#include "export/ExportEngine.h"

#include "engine/SampleRateConverter.h"
#include "export/ExportAudioFile.h"
#include "export/ExportNaming.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zorvi::exporting
{
namespace
{
constexpr double instrumentSnapshotLimitBytes = 1073741824.0;

float linearOutputGain (const ExportSlotSnapshot& slot) noexcept
{
    const float gain = ZorviQuendalAudioProcessor::dbToGain (slot.outputGainDb);
    return slot.polarityInverted ? -gain : gain;
}

double targetRateFor (const ZorviQuendalAudioProcessor::ExportSettings& settings, const Item& item) noexcept
{
    return settings.sampleRate > 0.0 ? settings.sampleRate : item.sourceSampleRate;
}

/** True when zorvi::audio::convertSampleRate would return an exact copy (both rates usable and
    less than 0.5 Hz apart): the copy is skipped, which is most of the cost of an export at the
    original rate. */
bool conversionIsCopy (double sourceRate, double targetRate) noexcept
{
    const auto usable = [] (double rate) { return std::isfinite (rate) && rate >= 8000.0 && rate <= 768000.0; };
    return usable (sourceRate) && usable (targetRate) && std::abs (sourceRate - targetRate) < 0.5;
}

/** The cell's mix at the export's target rate, without the shared gain; empty when no slot
    qualifies or the conversion fails. */
juce::AudioBuffer<float> renderMixAtTargetRate (const ZorviQuendalAudioProcessor::ExportSettings& settings, const Item& item)
{
    auto mix = zorvi::audio::buildExportMix (item);
    if (mix.getNumSamples() == 0)
        return {};
    return convertToTargetRate (std::move (mix), item.sourceSampleRate, targetRateFor (settings, item));
}

/** One slot's channels and trimmed length with its signed output gain, at a target rate that needs
    no resampling. At unity gain the result refers to the item's own audio instead of copying it,
    so it must not outlive the item and must not be changed. */
juce::AudioBuffer<float> slotAudioAtTargetRate (Item& item, int slot, double targetRate)
{
    const auto s = (size_t) slot;
    const int channels = item.channelCount[s];
    const int length = item.getSlotLength (slot);

    std::array<float*, ZorviQuendalAudioProcessor::maxCaptureChannels> pointers {};
    if (item.gain[s] == 1.0f && channels <= (int) pointers.size() && ! item.audio.hasBeenCleared()
        && conversionIsCopy (item.sourceSampleRate, targetRate))
    {
        for (int k = 0; k < channels; ++k)
            pointers[(size_t) k] = item.audio.getWritePointer (item.channelStart[s] + k);
        return juce::AudioBuffer<float> (pointers.data(), channels, length);
    }

    juce::AudioBuffer<float> audio (channels, length);
    if (item.audio.hasBeenCleared())
    {
        audio.clear();
    }
    else
    {
        for (int k = 0; k < channels; ++k)
            audio.copyFrom (k, 0, item.audio, item.channelStart[s] + k, 0, length);
        audio.applyGain (item.gain[s]);
    }
    return convertToTargetRate (std::move (audio), item.sourceSampleRate, targetRate);
}

using SlotBuffers = std::array<juce::AudioBuffer<float>, ZorviQuendalAudioProcessor::numCaptureSlots>;

/** Every included slot of a cell at a target rate that needs resampling, with its signed gain.
    Slots of equal length are converted in one call: the converter treats channels independently
    with one kernel, so the samples are those of one call per slot, while its kernel table (a few
    milliseconds to build) is built once per cell and length instead of once per file. A failed
    conversion leaves the slot's buffer empty, and its file then fails. */
SlotBuffers resampleIncludedSlots (const Item& item, double targetRate)
{
    constexpr int numSlots = ZorviQuendalAudioProcessor::numCaptureSlots;
    SlotBuffers result;
    std::array<bool, numSlots> done {};
    for (int first = 0; first < numSlots; ++first)
    {
        if (done[(size_t) first] || ! item.included[(size_t) first] || ! item.isSlotValid (first))
            continue;
        const int length = item.getSlotLength (first);

        std::vector<int> group;
        int channels = 0;
        for (int s = first; s < numSlots; ++s)
        {
            if (! done[(size_t) s] && item.included[(size_t) s] && item.isSlotValid (s) && item.getSlotLength (s) == length)
            {
                group.push_back (s);
                done[(size_t) s] = true;
                channels += item.channelCount[(size_t) s];
            }
        }

        juce::AudioBuffer<float> together (channels, length);
        together.clear();
        if (! item.audio.hasBeenCleared())
        {
            int channel = 0;
            for (int s : group)
            {
                for (int k = 0; k < item.channelCount[(size_t) s]; ++k, ++channel)
                {
                    together.copyFrom (channel, 0, item.audio, item.channelStart[(size_t) s] + k, 0, length);
                    together.applyGain (channel, 0, length, item.gain[(size_t) s]);
                }
            }
        }

        const auto converted = zorvi::audio::convertSampleRate (together, item.sourceSampleRate, targetRate);
        if (converted.getNumChannels() != channels)
            continue;
        int channel = 0;
        for (int s : group)
        {
            auto& slotAudio = result[(size_t) s];
            slotAudio.setSize (item.channelCount[(size_t) s], converted.getNumSamples());
            for (int k = 0; k < item.channelCount[(size_t) s]; ++k, ++channel)
                slotAudio.copyFrom (k, 0, converted, channel, 0, converted.getNumSamples());
        }
    }
    return result;
}

/** Why a folder could not be made, in the system's words. JUCE tries to turn a plain file in the
    way into a folder and reports "File exists"; the system's word for a path through a file is
    "Not a directory". */
juce::String folderFailureReason (const juce::File& folder, const juce::Result& made)
{
    for (auto ancestor = folder.getParentDirectory();; ancestor = ancestor.getParentDirectory())
    {
        if (ancestor.existsAsFile())
            return std::error_code (ENOTDIR, std::generic_category()).message();
        if (ancestor.getParentDirectory() == ancestor)
            break;
    }
    return made.getErrorMessage();
}

/** The folder for one kind of file, created when missing. A default File when it cannot be made or
    would not lie directly inside the export folder; `reason` then holds the system's reason, when
    the system refused it. */
juce::File prepareSubFolder (const juce::File& exportFolder, const juce::String& folderName, juce::String& reason)
{
    const auto subFolder = childInsideFolder (exportFolder, folderName);
    if (subFolder == juce::File() || ! subFolder.isAChildOf (exportFolder))
        return {};
    const auto made = subFolder.createDirectory();
    if (made.failed() && reason.isEmpty())
        reason = folderFailureReason (subFolder, made);
    return made.wasOk() ? subFolder : juce::File();
}

/** A file handed out by the namer is used only when it lies directly in its sub-folder. */
bool liesInside (const juce::File& file, const juce::File& subFolder, const juce::File& exportFolder)
{
    return file != juce::File() && file.getParentDirectory() == subFolder && subFolder.isAChildOf (exportFolder);
}
} // namespace

void runOnWorkers (const std::function<void (const std::atomic<bool>& stop)>& work, size_t jobs)
{
    const int workerCount = (int) juce::jlimit<size_t> (1, 8, juce::jmin<size_t> ((size_t) juce::SystemStats::getNumCpus(), jobs));

    std::atomic<bool> stop { false };
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto guardedWork = [&] {
        try
        {
            work (stop);
        }
        catch (...)
        {
            stop = true;
            const std::lock_guard<std::mutex> lock (failureMutex);
            if (failure == nullptr)
                failure = std::current_exception();
        }
    };

    std::vector<std::thread> workers;
    workers.reserve ((size_t) workerCount);
    for (int w = 1; w < workerCount; ++w)
    {
        try
        {
            workers.emplace_back (guardedWork);
        }
        catch (const std::exception&)
        {
            break; // a worker that cannot be started leaves its share to the others
        }
    }
    guardedWork();
    for (auto& worker : workers)
        worker.join();

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

juce::AudioBuffer<float> convertToTargetRate (juce::AudioBuffer<float> audio, double sourceRate, double targetRate)
{
    if (audio.getNumChannels() > 0 && audio.getNumSamples() > 0 && conversionIsCopy (sourceRate, targetRate))
        return audio;
    return zorvi::audio::convertSampleRate (audio, sourceRate, targetRate);
}
} // namespace zorvi::exporting

bool ZorviQuendalAudioProcessor::exportSamplesToFolder (const juce::File& folder, const juce::String& name,
                                                        const ExportSettings& settings, juce::String& message,
                                                        ExportSummary* summary, const juce::String& namingTemplate,
                                                        const std::function<bool()>& shouldCancel)
{
    using namespace zorvi::exporting;

    if (summary != nullptr)
        *summary = {};

    if (review.load())
    {
        message = "Accept and distribute the live recordings before exporting.";
        return false;
    }

    const bool instrumentFormat = settings.format == 2 || settings.format == 3;
    const auto cancelled = [&] { return instrumentFormat && shouldCancel && shouldCancel(); };
    if (cancelled())
    {
        message = "QLI export cancelled.";
        return false;
    }
    if (! instrumentFormat && ! settings.activeSlots && ! settings.mix)
    {
        message = "Select Active Slots or Mix";
        return false;
    }

    // Snapshot: the slot states and a copy of every filled cell, column-major.
    SlotSnapshots slots;
    std::vector<Item> items;
    // The capture number of each item's take when it is missing audio, else 0.
    std::vector<int> damagedTakeOfItem;
    int columnCount = 1;
    int rowCount = 1;
    {
        std::unique_lock<std::mutex> lock (samplesMutex);

        for (int s = 0; s < numCaptureSlots; ++s)
        {
            const auto& live = captureSlots[(size_t) s];
            auto& copy = slots[(size_t) s];
            copy.enabled = live.enabled.load();
            copy.solo = live.solo.load();
            copy.muted = live.muted.load();
            copy.outputGainDb = live.outputGainDb.load();
            copy.polarityInverted = live.polarityInverted.load();
            copy.name = live.name;
        }
        columnCount = juce::jmax (1, columns.load());
        rowCount = juce::jmax (1, rows.load());

        const int slotsWithAudio = slotsWithAudioLocked ((1 << numCaptureSlots) - 1, false);
        bool soloActive = false;
        for (int s = 0; s < numCaptureSlots; ++s)
            soloActive = soloActive || (((slotsWithAudio >> s) & 1) != 0 && slots[(size_t) s].solo);

        const double processorRate = getCurrentSampleRate();
        const int usedColumns = juce::jmin (columnCount, (int) maxMatrixSize);
        const int usedRows = juce::jmin (rowCount, (int) maxMatrixSize);

        items.reserve ((size_t) (usedColumns * usedRows));
        damagedTakeOfItem.reserve ((size_t) (usedColumns * usedRows));
        std::vector<const CapturedSample*> sources;
        sources.reserve ((size_t) (usedColumns * usedRows));

        double snapshotBytes = 0.0;

        for (int c = 0; c < usedColumns; ++c)
        {
            for (int r = 0; r < usedRows; ++r)
            {
                if (cancelled())
                {
                    message = "QLI export cancelled.";
                    return false;
                }

                const int index = matrixTable[(size_t) (c + r * maxMatrixSize)].sampleIndex;
                if (index < 0 || index >= (int) samples.size())
                    continue;
                const auto& sample = samples[(size_t) index];

                if (instrumentFormat)
                {
                    const double cellBytes = (double) sample.audio.getNumChannels() * (double) sample.audio.getNumSamples() * 4.0;
                    snapshotBytes += cellBytes;
                    if (cellBytes > instrumentSnapshotLimitBytes || snapshotBytes > instrumentSnapshotLimitBytes)
                    {
                        message = "QLI render snapshot exceeds the supported memory limit.";
                        return false;
                    }
                }

                Item item;
                sources.push_back (&sample); // the audio is copied below, still under the lock
                // A take missing audio is named in the export's report, with the files made from it.
                damagedTakeOfItem.push_back (sample.droppedDeviceCycles > 0 ? sample.sourceOrder + 1 : 0);

                for (int s = 0; s < numCaptureSlots; ++s)
                {
                    const auto i = (size_t) s;
                    item.channelStart[i] = sample.slotChannelStarts[i];
                    item.channelCount[i] = sample.slotChannelCounts[i];
                    item.frameCount[i] = sample.slotAppliedEndSamples[i];
                    // A muted slot stays out even when it is soloed; `enabled` plays no part here.
                    item.included[i] = item.channelCount[i] > 0 && ! slots[i].muted && (! soloActive || slots[i].solo);
                    item.gain[i] = linearOutputGain (slots[i]);
                }
                item.sourceSampleRate = sample.sampleRate > 0.0 ? sample.sampleRate : processorRate;
                item.column = c;
                item.row = r;
                items.push_back (std::move (item));
            }
        }

        // Copying the cells' audio is most of an export's cost at the original rate (the fresh
        // memory is faulted in page by page), so a few workers share it while the lock is held.
        std::atomic<size_t> nextCopy { 0 };
        const auto copyCells = [&] (const std::atomic<bool>& stop) {
            for (size_t k = nextCopy++; k < items.size() && ! stop; k = nextCopy++)
            {
                const auto& sample = *sources[k];
                auto& audio = items[k].audio;
                audio.makeCopyOf (sample.audio.get());
                // -100 dB or below is the Dynamics model's "silent": the cell's files are still written.
                const float dynamicsGain = dbToGain (sample.dynamicsGainDb);
                if (audio.getNumChannels() > 0 && ! audio.hasBeenCleared())
                    audio.applyGain (dynamicsGain);
            }
        };
        runOnWorkers (copyCells, items.size());
    }

    if (items.empty())
    {
        message = "No samples to export";
        return false;
    }

    if (const auto made = folder.createDirectory(); made.failed())
    {
        message = "Cannot create output folder";
        if (summary != nullptr)
            summary->failureReason = folderFailureReason (folder, made);
        return false;
    }

    // The damaged takes in the export, in the items' order; their files are added as written.
    std::vector<ExportSummary::DamagedTakeExport> damagedTakes;
    std::vector<int> damagedTakeIndexOfItem (items.size(), -1);
    for (size_t k = 0; k < items.size(); ++k)
    {
        if (damagedTakeOfItem[k] <= 0)
            continue;
        damagedTakeIndexOfItem[k] = (int) damagedTakes.size();
        damagedTakes.push_back ({ damagedTakeOfItem[k], items[k].column, items[k].row, {} });
    }

    if (instrumentFormat)
    {
        const bool exported = exportInstrumentFile (*this, folder, name, settings, items, slots, columnCount, rowCount, message, summary,
                                                    shouldCancel);
        if (exported && summary != nullptr)
            summary->damagedTakes = std::move (damagedTakes);
        return exported;
    }

    // Sample folders.
    const bool aiff = settings.format == 1;
    const int bitsPerSample = exportBitsPerSample (aiff, settings.bitDepth);

    NamingContext naming;
    naming.namingTemplate = resolveNamingTemplate (namingTemplate);
    naming.baseName = makeExportBaseName (name);
    naming.dateText = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    naming.modeText = captureMode.load() == 1 ? "OFFLINE" : "LIVE";
    naming.columnCount = columnCount;
    const int leadSlotForNames = effectiveLeadSlot.load();

    std::array<juce::String, numCaptureSlots> slotNames;
    for (int s = 0; s < numCaptureSlots; ++s)
        slotNames[(size_t) s] = slots[(size_t) s].name;
    const auto slotFolderName = makeSlotFolderNames (slotNames);
    ExportFileNamer namer (aiff ? ".aiff" : ".wav");

    // A file's peak only feeds its name. The token can reach the name through the template or
    // through the texts the earlier tokens insert (the base name, a slot folder name); when it
    // can't, the scan over every file's audio is skipped.
    juce::String textsThatReachNames = naming.namingTemplate + naming.baseName;
    for (const auto& folderName : slotFolderName)
        textsThatReachNames += folderName;
    const bool namesUsePeak = textsThatReachNames.contains ("{peak}");
    const auto peakDbForName = [namesUsePeak] (const juce::AudioBuffer<float>& audio) {
        return namesUsePeak ? zorvi::audio::exportPeakToDb (zorvi::audio::measureExportPeak (audio)) : -100.0f;
    };

    // Every MIX of the export shares one gain that brings the loudest one down to the ceiling.
    float sharedMixGain = 1.0f;
    if (settings.mix)
    {
        float exportPeak = 0.0f;
        for (const auto& item : items)
            exportPeak = juce::jmax (exportPeak, zorvi::audio::measureExportPeak (renderMixAtTargetRate (settings, item)));
        sharedMixGain = zorvi::audio::computeSharedMixGain (exportPeak);
    }
    const float mixReductionDb = zorvi::audio::mixReductionDbForGain (sharedMixGain);

    // Names are handed out in one pass, in the order the files are counted (cell by cell, slots
    // before the cell's MIX), so the index token and the unique-name suffixes never depend on how
    // the writing below is scheduled. A file whose folder could not be made keeps a default File.
    struct FileTask
    {
        int slot = -1; // -1: the cell's MIX
        juce::File file;
        bool written = false; // by the one worker that writes the task's cell
    };
    std::vector<std::vector<FileTask>> tasksPerItem (items.size());
    int attempted = 0;
    juce::String subFolderFailure;

    for (size_t itemIndex = 0; itemIndex < items.size(); ++itemIndex)
    {
        auto& item = items[itemIndex];
        const double targetRate = targetRateFor (settings, item);
        auto& tasks = tasksPerItem[itemIndex];

        if (settings.activeSlots)
        {
            // The audio is needed here only when a file's peak reaches its name.
            const bool resampling = namesUsePeak && ! conversionIsCopy (item.sourceSampleRate, targetRate);
            SlotBuffers resampled;
            if (resampling)
                resampled = resampleIncludedSlots (item, targetRate);

            for (int s = 0; s < numCaptureSlots; ++s)
            {
                if (! item.included[(size_t) s] || ! item.isSlotValid (s))
                    continue;
                const auto subFolder = prepareSubFolder (folder, slotFolderName[(size_t) s], subFolderFailure);
                ++attempted;
                if (subFolder == juce::File())
                {
                    tasks.push_back ({ s, {} });
                    continue;
                }

                FileNamingInputs inputs;
                inputs.column = item.column;
                inputs.row = item.row;
                inputs.slotName = slotFolderName[(size_t) s];
                inputs.slotToken = "SL" + juce::String (s + 1);
                inputs.isLead = s == leadSlotForNames;
                inputs.channelFormat = item.channelCount[(size_t) s] >= 2 ? "STEREO" : "MONO";
                inputs.peakDb = namesUsePeak ? peakDbForName (resampling ? resampled[(size_t) s] : slotAudioAtTargetRate (item, s, targetRate))
                                             : -100.0f;
                inputs.index = attempted;
                inputs.targetRate = targetRate;

                auto file = namer.makeUniqueExportFile (subFolder, slotFolderName[(size_t) s], expandNamingTemplate (naming, inputs));
                tasks.push_back ({ s, liesInside (file, subFolder, folder) ? file : juce::File() });
            }
        }

        if (settings.mix)
        {
            auto mix = zorvi::audio::buildExportMix (item);
            if (mix.getNumSamples() == 0)
                continue;

            FileNamingInputs inputs;
            inputs.column = item.column;
            inputs.row = item.row;
            inputs.slotName = "MIX";
            inputs.slotToken = "MIX";
            inputs.isLead = false;
            inputs.channelFormat = mix.getNumChannels() >= 2 ? "STEREO" : "MONO";
            if (namesUsePeak)
            {
                mix = convertToTargetRate (std::move (mix), item.sourceSampleRate, targetRate);
                if (mix.getNumChannels() > 0 && ! mix.hasBeenCleared())
                    mix.applyGain (sharedMixGain);
                inputs.peakDb = peakDbForName (mix);
            }

            const auto subFolder = prepareSubFolder (folder, "MIX", subFolderFailure);
            ++attempted;
            if (subFolder == juce::File())
            {
                tasks.push_back ({ -1, {} });
                continue;
            }
            inputs.index = attempted;
            inputs.targetRate = targetRate;

            auto file = namer.makeUniqueExportFile (subFolder, "MIX", expandNamingTemplate (naming, inputs));
            tasks.push_back ({ -1, liesInside (file, subFolder, folder) ? file : juce::File() });
        }
    }

    // Writing: cells are independent (each worker renders and writes whole cells), so a few
    // workers share them. The names are fixed, so the files are the same whatever the order.
    std::atomic<int> written { 0 };
    std::atomic<int> activeSlotFiles { 0 };
    std::atomic<int> mixFiles { 0 };
    std::atomic<int> clippedFiles { 0 };
    std::atomic<int> firstSystemError { 0 };
    std::atomic<size_t> nextItem { 0 };
    const auto wrote = [&] (const ExportFileResult& result) {
        if (result.clipped)
            ++clippedFiles;
        int none = 0;
        if (! result.written && result.systemError != 0)
            firstSystemError.compare_exchange_strong (none, result.systemError);
        return result.written;
    };

    const auto writeCells = [&] (const std::atomic<bool>& stop) {
        juce::WavAudioFormat ownWav;
        juce::AiffAudioFormat ownAiff;
        juce::AudioFormat& ownFormat = aiff ? static_cast<juce::AudioFormat&> (ownAiff) : ownWav;

        for (size_t itemIndex = nextItem++; itemIndex < items.size() && ! stop; itemIndex = nextItem++)
        {
            auto& item = items[itemIndex];
            auto& tasks = tasksPerItem[itemIndex];
            const double targetRate = targetRateFor (settings, item);

            const bool resampling = settings.activeSlots && ! conversionIsCopy (item.sourceSampleRate, targetRate);
            SlotBuffers resampled;
            if (resampling)
                resampled = resampleIncludedSlots (item, targetRate);

            for (auto& task : tasks)
            {
                if (task.file == juce::File())
                    continue;

                if (task.slot >= 0)
                {
                    const auto audio = resampling ? std::move (resampled[(size_t) task.slot]) : slotAudioAtTargetRate (item, task.slot, targetRate);
                    if (wrote (writeExportAudioFile (task.file, audio, targetRate, ownFormat, bitsPerSample)))
                    {
                        task.written = true;
                        ++written;
                        ++activeSlotFiles;
                    }
                    continue;
                }

                auto mix = zorvi::audio::buildExportMix (item);
                mix = convertToTargetRate (std::move (mix), item.sourceSampleRate, targetRate);
                if (mix.getNumChannels() > 0 && ! mix.hasBeenCleared())
                    mix.applyGain (sharedMixGain);
                if (wrote (writeExportAudioFile (task.file, mix, targetRate, ownFormat, bitsPerSample)))
                {
                    task.written = true;
                    ++written;
                    ++mixFiles;
                }
            }
            // The cell's copy is no longer needed: freeing it here spreads the unmapping of the
            // whole snapshot over the workers instead of leaving it to the caller at the end.
            item.audio = {};
        }
    };

    runOnWorkers (writeCells, items.size());

    const bool success = attempted > 0 && written.load() == attempted;
    if (summary != nullptr)
    {
        summary->filesWritten = written.load();
        summary->filesAttempted = attempted;
        summary->cellsExported = (int) items.size();
        summary->activeSlotFiles = activeSlotFiles.load();
        summary->mixFiles = mixFiles.load();
        summary->mixReductionDb = mixReductionDb;
        summary->numberedForExistingFiles = namer.getNamesNumberedForExistingFiles();
        summary->clippedFiles = clippedFiles.load();
        for (size_t k = 0; k < items.size(); ++k)
            if (const int taken = damagedTakeIndexOfItem[k]; taken >= 0)
                for (const auto& task : tasksPerItem[k])
                    if (task.written)
                        damagedTakes[(size_t) taken].files.add (task.file.getRelativePathFrom (folder));
        // A damaged take none of whose files was written is not in the export.
        damagedTakes.erase (std::remove_if (damagedTakes.begin(), damagedTakes.end(), [] (const auto& take) { return take.files.isEmpty(); }),
                            damagedTakes.end());
        summary->damagedTakes = std::move (damagedTakes);
        // A folder the system refused comes first: it happened before any file was written.
        if (subFolderFailure.isNotEmpty())
            summary->failureReason = subFolderFailure;
        else if (firstSystemError.load() != 0)
            summary->failureReason = std::error_code (firstSystemError.load(), std::generic_category()).message();
    }
    if (success)
        modifiedSinceExport = false;

    message = attempted > 0 ? "Exported " + juce::String (written.load()) + " / " + juce::String (attempted) + " "
                                  + (aiff ? "AIFF" : "WAV") + " files"
                            : juce::String ("No active slots to export");
    return success;
}
