// Sample-folder export throughput: a 12 x 12 library of ten mono slots, 1.5 s per cell at 48 kHz,
// exported as 24-bit WAV files per slot (1440 files) at the original rate and at 96 kHz. Each
// figure is MB/s of WAV bytes written, next to a plain copy of the same number of bytes on the same
// disk (one large file, and the export's own files one by one). Everything goes to a private folder
// under $TMPDIR (or /tmp) that is removed afterwards. Target: the export at the original rate runs at
// least half as fast as the plain copy.

#include "SyntheticLibrary.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int libraryColumns = 12;
constexpr int libraryRows = 12;
constexpr int librarySlots = 10;
constexpr double libraryRate = 48000.0;
constexpr int cellFrames = 72000; // 1.5 s

juce::File& benchFolder()
{
    static juce::File folder = [] {
        const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory);
        const auto path = parent.getFullPathName() + "/zq-bench-export-XXXXXX";
        std::vector<char> buffer (path.toRawUTF8(), path.toRawUTF8() + path.getNumBytesAsUTF8() + 1);
        return juce::File (juce::String (mkdtemp (buffer.data())));
    }();
    return folder;
}

ZorviQuendalAudioProcessor& library()
{
    static const auto processor = zorvi::bench::makeSyntheticLibrary ({ libraryColumns, libraryRows, librarySlots, 1, cellFrames, libraryRate, 0.2f, 0.005f, 7 });
    return *processor;
}

juce::int64 sizeOfFilesBelow (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*"))
        total += file.getSize();
    return total;
}

/** Copies one file with plain read and write calls through a 1 MiB buffer. */
bool plainCopy (const juce::File& from, const juce::File& to, std::vector<char>& buffer)
{
    const int in = ::open (from.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    const int out = ::open (to.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    while (ok)
    {
        const auto got = ::read (in, buffer.data(), buffer.size());
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        ok = ::write (out, buffer.data(), (size_t) got) == got;
    }
    if (in >= 0)
        ::close (in);
    if (out >= 0)
        ok = ::close (out) == 0 && ok;
    return ok;
}

void exportLibrary (benchmark::State& state, double targetRate)
{
    auto& processor = library();
    ZorviQuendalAudioProcessor::ExportSettings settings;
    settings.sampleRate = targetRate;
    settings.bitDepth = 24;
    settings.format = 0;
    settings.activeSlots = true;
    settings.mix = false;

    juce::int64 bytes = 0;
    for (auto _ : state)
    {
        const auto target = benchFolder().getChildFile ("export");
        juce::String message;
        ZorviQuendalAudioProcessor::ExportSummary summary;
        const bool ok = processor.exportSamplesToFolder (target, "Bench", settings, message, &summary, {}, {});
        state.PauseTiming();
        if (! ok || summary.filesWritten != libraryColumns * libraryRows * librarySlots)
            state.SkipWithError (message.toRawUTF8());
        bytes += sizeOfFilesBelow (target);
        target.deleteRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed (bytes);
    state.counters["MB_per_s"] = benchmark::Counter ((double) bytes / 1.0e6, benchmark::Counter::kIsRate);
}

/** The same number of bytes as the export at the original rate, as one file. */
void plainCopyOneFile (benchmark::State& state)
{
    const auto source = benchFolder().getChildFile ("source.bin");
    const juce::int64 total = (juce::int64) libraryColumns * libraryRows * librarySlots * cellFrames * 3;
    if (source.getSize() != total)
    {
        juce::MemoryBlock block ((size_t) total, false);
        juce::Random (3).fillBitsRandomly (block.getData(), block.getSize());
        source.replaceWithData (block.getData(), block.getSize());
    }
    std::vector<char> buffer (1 << 20);
    juce::int64 bytes = 0;
    for (auto _ : state)
    {
        const auto copy = benchFolder().getChildFile ("copy.bin");
        if (! plainCopy (source, copy, buffer))
            state.SkipWithError ("copy failed");
        state.PauseTiming();
        bytes += copy.getSize();
        copy.deleteFile();
        state.ResumeTiming();
    }
    state.SetBytesProcessed (bytes);
    state.counters["MB_per_s"] = benchmark::Counter ((double) bytes / 1.0e6, benchmark::Counter::kIsRate);
}

/** The export's own 1440 files copied one by one into fresh folders. */
void plainCopyExportFiles (benchmark::State& state)
{
    auto& processor = library();
    const auto sourceFolder = benchFolder().getChildFile ("copy-source");
    if (! sourceFolder.isDirectory())
    {
        juce::String message;
        processor.exportSamplesToFolder (sourceFolder, "Bench", {}, message, nullptr, {}, {});
    }
    auto files = sourceFolder.findChildFiles (juce::File::findFiles, true, "*");
    std::vector<char> buffer (1 << 20);
    juce::int64 bytes = 0;
    for (auto _ : state)
    {
        const auto target = benchFolder().getChildFile ("copy-target");
        for (int s = 0; s < librarySlots; ++s)
            target.getChildFile ("SLOT" + juce::String (s + 1)).createDirectory();
        for (const auto& file : files)
            if (! plainCopy (file, target.getChildFile (file.getParentDirectory().getFileName()).getChildFile (file.getFileName()), buffer))
                state.SkipWithError ("copy failed");
        state.PauseTiming();
        bytes += sizeOfFilesBelow (target);
        target.deleteRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed (bytes);
    state.counters["MB_per_s"] = benchmark::Counter ((double) bytes / 1.0e6, benchmark::Counter::kIsRate);
}
} // namespace

// The machine is shared, so the original-rate export and the copies are repeated and reported as
// mean and median.
BENCHMARK_CAPTURE (exportLibrary, original_rate_24bit, 0.0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK_CAPTURE (exportLibrary, to_96kHz_24bit, 96000.0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (plainCopyOneFile)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK (plainCopyExportFiles)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (5)->Repetitions (3)->ReportAggregatesOnly (true);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchFolder().deleteRecursively();
    return 0;
}
