// What opening an instrument's library off the window's thread costs, and what it takes off the
// window's thread, on fresh copies of the test instrument's library (7 MB) in bundles of their own:
//
// - FrameworkOpen: the library opened as the framework's hosting opens it (dlopen of the bundle's
//   library, nothing more): what the window's thread did before.
// - OpenedAhead: openInstrumentLibraryAhead, as the load's own thread runs it: the looks at the
//   bundle and the library, a read of the whole file, the open, and a read of every page of it.
// - FrameworkOpenAfterAhead: the framework's open of a library opened ahead, as the window's thread
//   now makes it: the system's loader finds it by name.
//
// The load's time on the window's thread, as the program's host spends it there (its format
// manager's createPluginInstance on the message thread, as the host calls it once the open ahead
// has answered; the instance is freed with the timing paused):
// - WindowThreadCreation: a bundle not opened ahead: the framework's looks at the bundle, its change
//   into the bundle's folder and back, the library's open and the instrument's own start-up.
// - WindowThreadCreationAfterAhead: a bundle opened ahead (with the timing paused): the library is
//   found by name, the bundle is not looked at, the folder not changed; the instrument's own
//   start-up is what is left.
//   Each with the framework-built test instrument (raw:0) and the raw one (raw:1), whose own
//   start-up is next to nothing, so that the hosting's part shows.
// And the hosting's look at the bundle alone, the one its format search and its creation each make
// (fileMightContainThisPluginType): HostingLookAtTheBundle for a bundle not opened ahead (a look at
// the drive), HostingLookOpenedAhead for one opened ahead (none).
//
// Each iteration takes a copy of its own (made while the timing is paused). Run the rows in turns
// (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true).

#include "JuceBenchmarkMain.h"
#include "PrivateHome.h"

#include "instrument/InstrumentLibraryOpen.h"

#include <benchmark/benchmark.h>

#include <map>

#include <dlfcn.h>

namespace
{
zorvi::bench::PrivateHome& home()
{
    static zorvi::bench::PrivateHome made ("zq-bench-library-open");
    return made;
}

/** The instruments the window's thread rows create: the framework-built test instrument (whose own
    start-up reads its library file and starts the framework inside it), and the raw one, whose
    start-up is next to nothing. */
enum Instrument
{
    frameworkBuilt = 0,
    raw = 1
};

juce::File libraryOf (int instrument)
{
#ifdef ZQ_RAW_STATE_INSTRUMENT_LIBRARY
    if (instrument == raw)
        return juce::File (ZQ_RAW_STATE_INSTRUMENT_LIBRARY);
#endif
    return instrument == frameworkBuilt ? juce::File (ZQ_TEST_INSTRUMENT_LIBRARY) : juce::File();
}

/** The instrument's description (its name and ids), read once from a bundle of its own. */
juce::PluginDescription describe (int instrument)
{
    static std::map<int, juce::PluginDescription> described;
    if (described.count (instrument) == 0 && libraryOf (instrument).existsAsFile())
        if (const auto found = zorvi::bench::installTestInstrument (home().home(), "described" + juce::String (instrument), libraryOf (instrument)))
            described[instrument] = *found;
    return described.count (instrument) > 0 ? described[instrument] : juce::PluginDescription();
}

/** A fresh bundle holding a copy of the instrument's library; its description. */
juce::PluginDescription freshBundle (int instrument = frameworkBuilt)
{
    static int made = 0;
    const auto bundle = home().home().getChildFile (".vst3").getChildFile ("copy" + juce::String (++made) + ".vst3");
    const auto library = zorvi::getVst3LibraryOfBundle (bundle.getFullPathName());
    library.getParentDirectory().createDirectory();
    libraryOf (instrument).copyFileTo (library);
    auto description = describe (instrument);
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = bundle.getFullPathName();
    return description;
}

/** The program's host's format manager: the framework's VST3 format alone. */
juce::AudioPluginFormatManager& formats()
{
    static juce::AudioPluginFormatManager made;
    if (made.getNumFormats() == 0)
        made.addFormat (new juce::VST3PluginFormat());
    return made;
}

/** Creates the instance on the message thread as the program's host does, timed; frees it untimed. */
void createOnTheWindowsThread (benchmark::State& state, const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = formats().createPluginInstance (description, 48000.0, 512, error);
    state.PauseTiming();
    if (instance == nullptr)
        state.SkipWithError (("not created: " + error).toRawUTF8());
    instance = nullptr;
    state.ResumeTiming();
}

void FrameworkOpen (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto path = zorvi::getVst3LibraryOfBundle (freshBundle().fileOrIdentifier).getFullPathName();
        state.ResumeTiming();
        benchmark::DoNotOptimize (::dlopen (path.toRawUTF8(), RTLD_LOCAL | RTLD_NOW));
    }
}

void OpenedAhead (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto description = freshBundle();
        state.ResumeTiming();
        const auto error = zorvi::openInstrumentLibraryAhead (description);
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
    }
}

void FrameworkOpenAfterAhead (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto description = freshBundle();
        if (zorvi::openInstrumentLibraryAhead (description).isNotEmpty())
            state.SkipWithError ("not opened ahead");
        const auto path = zorvi::getVst3LibraryOfBundle (description.fileOrIdentifier).getFullPathName();
        state.ResumeTiming();
        benchmark::DoNotOptimize (::dlopen (path.toRawUTF8(), RTLD_LOCAL | RTLD_NOW));
    }
}

/** Creates the instance from a fresh bundle each iteration, its library opened ahead (untimed) or
    not. */
void createFromFreshBundles (benchmark::State& state, bool openedAhead)
{
    if (describe ((int) state.range (0)).name.isEmpty())
        return state.SkipWithError ("the instrument is not built");
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto description = freshBundle ((int) state.range (0));
        if (openedAhead && zorvi::openInstrumentLibraryAhead (description).isNotEmpty())
            state.SkipWithError ("not opened ahead");
        state.ResumeTiming();
        createOnTheWindowsThread (state, description);
    }
}

void WindowThreadCreation (benchmark::State& state) { createFromFreshBundles (state, false); }
void WindowThreadCreationAfterAhead (benchmark::State& state) { createFromFreshBundles (state, true); }

/** The hosting's look at one bundle, again and again (its library opened ahead or not). */
void lookAtTheBundle (benchmark::State& state, bool openedAhead)
{
    const auto description = freshBundle();
    if (openedAhead && zorvi::openInstrumentLibraryAhead (description).isNotEmpty())
        state.SkipWithError ("not opened ahead");
    auto* format = formats().getFormat (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (format->fileMightContainThisPluginType (description.fileOrIdentifier));
}

void HostingLookAtTheBundle (benchmark::State& state) { lookAtTheBundle (state, false); }
void HostingLookOpenedAhead (benchmark::State& state) { lookAtTheBundle (state, true); }
} // namespace

BENCHMARK (FrameworkOpen)->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (OpenedAhead)->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (FrameworkOpenAfterAhead)->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (WindowThreadCreation)->ArgName ("raw")->Arg (frameworkBuilt)->Arg (raw)->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (WindowThreadCreationAfterAhead)->ArgName ("raw")->Arg (frameworkBuilt)->Arg (raw)->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (HostingLookAtTheBundle)->Unit (benchmark::kNanosecond)->Iterations (20000);
BENCHMARK (HostingLookOpenedAhead)->Unit (benchmark::kNanosecond)->Iterations (20000);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
