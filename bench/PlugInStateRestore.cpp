// A host restoring the program's VST3 build from a session (JUCE's VST3 hosting calling
// setStateInformation, on the message thread as hosts do) when the plug-in's state block is
// followed by the framework wrapper's private data: the data earlier versions wrote (a value tree
// holding the host's bypass, 29 bytes; depth 0 below) and value trees nested 10,000, 30,000 and
// 45,000 levels deep (5 bytes a level; 45,000 levels make 225 KB). The state block itself is a
// fresh instance's. Real time per restore; the host's thread waits all of it.
//
// The plug-in that has a bypass of its own is never handed that data. An earlier build's bundle can
// be measured with --bundle=<path to the .vst3 folder>: its wrapper parses the data recursively, so
// leave the 45,000-level case out (--benchmark_filter='/(0|10000|30000)/'); it ends the process.
// Settings and data go to a private folder that is deleted afterwards.

#include "PrivateHome.h"
#include "support/PlugInStateBlocks.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::File& bundleUnderTest()
{
    static juce::File bundle = juce::File (ZQ_PLUGIN_LIBRARY).getParentDirectory().getParentDirectory().getParentDirectory();
    return bundle;
}

std::unique_ptr<juce::AudioPluginInstance>& instanceUnderTest()
{
    static std::unique_ptr<juce::AudioPluginInstance> instance;
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundleUnderTest().getFullPathName());
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*found[0], rate, blockSize, error);
}

/** The plug-in's own block as a fresh instance saves it. */
juce::MemoryBlock freshOwnBlock (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    return zorvi::test::ownBlockOf (zorvi::test::componentBytesOf (hostState));
}

void BM_RestoreWithPrivateData (benchmark::State& state)
{
    auto& instance = instanceUnderTest();
    if (instance == nullptr)
    {
        state.SkipWithError ("the plug-in bundle does not load");
        return;
    }
    const auto levels = (int) state.range (0);
    const auto data = levels == 0 ? zorvi::test::bypassPrivateData (true) : zorvi::test::deeplyNestedPrivateData (levels);
    const auto hostState = zorvi::test::hostStateAround (zorvi::test::withFrameworkTrailer (freshOwnBlock (*instance), data));
    for (auto _ : state)
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    state.counters["private_data_bytes"] = (double) data.getSize();
}
} // namespace

BENCHMARK (BM_RestoreWithPrivateData)->Arg (0)->Arg (10000)->Arg (30000)->Arg (45000)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--bundle=", 9) == 0)
            bundleUnderTest() = juce::File (juce::String (argv[i] + 9));

    const zorvi::bench::PrivateHome home ("zq-state-bench");
    if (! home.exists())
        return 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        std::printf ("bundle: %s\n", bundleUnderTest().getFullPathName().toRawUTF8());
        instanceUnderTest() = createInstance();
        benchmark::RunSpecifiedBenchmarks();
        instanceUnderTest() = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
