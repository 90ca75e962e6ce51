// Throughput of the whole instrument-file export through the processor's export entry, on the library
// the writer's own benchmark uses as a ready-made source: 12 x 12 cells, 4 stereo slots, 2 s per cell
// at 48 kHz (331.8 MB of 24-bit PCM in the QLM file).
//   qlm_original_rate  snapshot, render pass (each cell assembled once for its length and peak),
//                      then the write, which assembles every cell again and converts it to 24 bits
//   qli_original_rate  the same with every cell's stereo MIX (110.6 MB of PCM)
//   qlm_to_96kHz       the QLM export resampled, so each cell is converted twice
// Each reports MB/s of PCM bytes stored; compare with zq_bench_InstrumentFileWriter's write figure
// for the writer alone. Settings, key file and output live in a private folder under $TMPDIR (or /tmp)
// that is removed afterwards; the real configuration folder is never touched.

#include "SyntheticLibrary.h"
#include "engine/PluginProcessor.h"
#include "export/qli/QliKeyFile.h"
#include "ui/toolkit/UiPreferences.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int libraryColumns = 12;
constexpr int libraryRows = 12;
constexpr int librarySlots = 4;
constexpr int slotChannels = 2;
constexpr double libraryRate = 48000.0;
constexpr int cellFrames = 2 * 48000;

juce::File& benchFolder()
{
    static juce::File folder = [] {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/zq-bench-instrument-XXXXXX";
        return juce::File (juce::String (mkdtemp (pattern.data())));
    }();
    return folder;
}

/** Points the configuration folder at the private folder and writes a random wrapping key there. */
bool prepareKeyFile()
{
    const auto config = benchFolder().getChildFile ("config");
    config.createDirectory();
    ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    std::uint8_t key[32] {};
    if (::getentropy (key, sizeof (key)) != 0)
        return false;
    key[0] |= 1; // never the all-zero key
    juce::String text ("0000002a ");
    for (auto byte : key)
        text += juce::String::toHexString ((int) byte).paddedLeft ('0', 2);
    text += "\n";

    const auto path = benchFolder().getChildFile ("wrap.hex").getFullPathName();
    const int descriptor = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const bool written = ::write (descriptor, text.toRawUTF8(), (size_t) text.length()) == (ssize_t) text.length();
    ::close (descriptor);
    zorvi::ui::updateUiPreferences ([&path] (juce::PropertySet& p) { p.setValue (tovrin::qli::wrappingKeyFileSetting, path); });
    return written;
}

ZorviQuendalAudioProcessor& library()
{
    static const auto processor = zorvi::bench::makeSyntheticLibrary ({ libraryColumns, libraryRows, librarySlots, slotChannels, cellFrames, libraryRate, 0.05f, 0.001f, 11 });
    return *processor;
}

void exportInstrument (benchmark::State& state, int format, double targetRate)
{
    auto& processor = library();
    ZorviQuendalAudioProcessor::ExportSettings settings;
    settings.format = format;
    settings.sampleRate = targetRate;

    const int storedChannels = format == 3 ? librarySlots * slotChannels : 2;
    const double rate = targetRate > 0.0 ? targetRate : libraryRate;
    const double pcmBytesPerExport = 3.0 * storedChannels * std::round (cellFrames * rate / libraryRate) * libraryColumns * libraryRows;

    double bytes = 0.0;
    for (auto _ : state)
    {
        const auto target = benchFolder().getChildFile ("export");
        juce::String message;
        ZorviQuendalAudioProcessor::ExportSummary summary;
        const bool ok = processor.exportSamplesToFolder (target, "Bench", settings, message, &summary, {}, {});
        state.PauseTiming();
        if (! ok)
            state.SkipWithError (message.toRawUTF8());
        bytes += pcmBytesPerExport;
        target.deleteRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed ((std::int64_t) bytes);
    state.counters["MB_per_s"] = benchmark::Counter (bytes / 1.0e6, benchmark::Counter::kIsRate);
}
} // namespace

// The machine is shared: the original-rate cases are repeated and reported as mean and median.
BENCHMARK_CAPTURE (exportInstrument, qlm_original_rate, 3, 0.0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK_CAPTURE (exportInstrument, qli_original_rate, 2, 0.0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK_CAPTURE (exportInstrument, qlm_to_96kHz, 3, 96000.0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (! prepareKeyFile())
        return 1;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchFolder().deleteRecursively();
    return 0;
}
