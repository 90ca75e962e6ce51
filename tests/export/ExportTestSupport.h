#pragma once

#include "engine/PluginProcessor.h"
#include "support/FileSizeLimit.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <vector>

namespace zorvi::test
{
/** A private folder under $TMPDIR, removed with everything in it when the object goes. */
struct TemporaryFolder
{
    TemporaryFolder()
    {
        const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory);
        folder = parent.getNonexistentChildFile ("zq-export-test", "", false);
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

/** The value of channel `channel`, frame `frame` of a fixture slot whose peak is `peak`: frame 0
    holds +peak exactly and every other frame a smaller wave, so each slot's peak is known and its
    samples differ from channel to channel. */
inline float fixtureSampleValue (float peak, int channel, int frame)
{
    if (frame == 0)
        return peak;
    return peak * 0.5f * std::sin (0.013f * (float) frame * (float) (channel + 1) + 0.3f * (float) channel);
}

/** One library sample: `slotChannels` lists the channel count of each recorded slot (0 = absent),
    laid out side by side; every slot peaks at `peak`. */
inline ZorviQuendalAudioProcessor::CapturedSample makeFixtureSample (const std::vector<int>& slotChannels, int frames,
                                                                     float peak, double sampleRate)
{
    ZorviQuendalAudioProcessor::CapturedSample sample;
    int total = 0;
    for (size_t s = 0; s < slotChannels.size(); ++s)
    {
        if (slotChannels[s] <= 0)
            continue;
        sample.slotChannelStarts[s] = total;
        sample.slotChannelCounts[s] = slotChannels[s];
        sample.slotPeaks[s] = peak;
        total += slotChannels[s];
    }
    sample.audio.writable().setSize (total, frames);
    for (int channel = 0; channel < total; ++channel)
        for (int frame = 0; frame < frames; ++frame)
            sample.audio.writable().setSample (channel, frame, fixtureSampleValue (peak, channel, frame));
    sample.peak = peak;
    sample.sampleRate = sampleRate;
    return sample;
}

/** A prepared processor whose library the test fills cell by cell. */
struct ExportFixture
{
    ExportFixture() : processor (makePreparedProcessor (2, 2, 48000.0, 512)) {}

    void setMatrixSize (int columns, int rows)
    {
        processor->columns = columns;
        processor->rows = rows;
    }

    /** Files a sample into (column, row) of the matrix table. */
    void addCell (int column, int row, ZorviQuendalAudioProcessor::CapturedSample sample)
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        sample.sourceOrder = (int) processor->samples.size();
        processor->samples.push_back (std::move (sample));
        processor->matrixTable[(size_t) (column + row * ZorviQuendalAudioProcessor::maxMatrixSize)].sampleIndex
            = (int) processor->samples.size() - 1;
    }

    /** Fills every cell of columns x rows with the same layout; the peak rises with the cell. */
    void fillMatrix (int columns, int rows, const std::vector<int>& slotChannels, int frames, double sampleRate = 48000.0)
    {
        setMatrixSize (columns, rows);
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r)
                addCell (c, r, makeFixtureSample (slotChannels, frames, 0.05f + 0.005f * (float) (c * rows + r), sampleRate));
    }

    void nameSlot (int slot, const juce::String& name) { processor->captureSlots[(size_t) slot].name = name; }

    bool runExport (const ZorviQuendalAudioProcessor::ExportSettings& settings, const juce::String& namingTemplate = {},
                    const juce::String& name = "Snare", std::function<bool()> shouldCancel = {})
    {
        return runExportInto (output.folder, settings, namingTemplate, name, std::move (shouldCancel));
    }

    bool runExportInto (const juce::File& folder, const ZorviQuendalAudioProcessor::ExportSettings& settings,
                        const juce::String& namingTemplate = {}, const juce::String& name = "Snare",
                        std::function<bool()> shouldCancel = {})
    {
        return processor->exportSamplesToFolder (folder, name, settings, message, &summary, namingTemplate, shouldCancel);
    }

    std::unique_ptr<ZorviQuendalAudioProcessor> processor;
    TemporaryFolder output;
    juce::String message;
    ZorviQuendalAudioProcessor::ExportSummary summary;
};

/** What sox's soxi says about one file. */
struct SoxiInfo
{
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;
    bool floatingPoint = false;
    juce::int64 samples = -1;
};

/** Runs soxi once over all files (argument list, no shell) and parses its report per file. */
inline std::map<juce::String, SoxiInfo> readWithSoxi (const juce::Array<juce::File>& files)
{
    std::map<juce::String, SoxiInfo> result;
    if (files.isEmpty())
        return result;

    juce::StringArray command { "soxi" };
    for (const auto& file : files)
        command.add (file.getFullPathName());
    juce::ChildProcess process;
    if (! process.start (command))
    {
        ADD_FAILURE() << "soxi could not be started (scripts/setup installs sox)";
        return result;
    }
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);

    juce::String current;
    for (const auto& rawLine : juce::StringArray::fromLines (output))
    {
        const auto key = rawLine.upToFirstOccurrenceOf (":", false, false).trim();
        const auto value = rawLine.fromFirstOccurrenceOf (":", false, false).trim();
        if (key == "Input File")
        {
            current = value.unquoted();
            result[current] = {};
        }
        else if (current.isEmpty())
        {
            continue;
        }
        else if (key == "Channels")
        {
            result[current].channels = value.getIntValue();
        }
        else if (key == "Sample Rate")
        {
            result[current].sampleRate = value.getDoubleValue();
        }
        else if (key == "Sample Encoding")
        {
            result[current].bits = value.getIntValue();
            result[current].floatingPoint = value.containsIgnoreCase ("Floating Point");
        }
        else if (key == "Duration")
        {
            result[current].samples = value.fromFirstOccurrenceOf ("=", false, false).trim().getLargeIntValue();
        }
    }
    return result;
}

/** Every regular file below a folder, sorted by path. */
inline juce::Array<juce::File> listFilesBelow (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, true, "*");
    files.sort();
    return files;
}

/** The whole file as float channels, read with JUCE's own readers. */
inline juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* sampleRate = nullptr)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    return buffer;
}
} // namespace zorvi::test
