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
// Each iteration takes a copy of its own (made while the timing is paused). Run the rows in turns
// (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true).

#include "JuceBenchmarkMain.h"
#include "PrivateHome.h"

#include "instrument/InstrumentLibraryOpen.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

namespace
{
zorvi::bench::PrivateHome& home()
{
    static zorvi::bench::PrivateHome made ("zq-bench-library-open");
    return made;
}

/** A fresh bundle holding a copy of the test instrument's library; its description. */
juce::PluginDescription freshBundle()
{
    static int made = 0;
    const auto bundle = home().home().getChildFile (".vst3").getChildFile ("copy" + juce::String (++made) + ".vst3");
    const auto library = zorvi::getVst3LibraryOfBundle (bundle.getFullPathName());
    library.getParentDirectory().createDirectory();
    juce::File (ZQ_TEST_INSTRUMENT_LIBRARY).copyFileTo (library);
    juce::PluginDescription description;
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = bundle.getFullPathName();
    return description;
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
} // namespace

BENCHMARK (FrameworkOpen)->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (OpenedAhead)->Unit (benchmark::kMicrosecond)->Iterations (20);
BENCHMARK (FrameworkOpenAfterAhead)->Unit (benchmark::kMicrosecond)->Iterations (20);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
