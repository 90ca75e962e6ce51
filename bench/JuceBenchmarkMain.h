#pragma once

// The main of a benchmark program that needs JUCE's message manager set up and nothing else.

#include <JuceHeader.h>

#include <benchmark/benchmark.h>

namespace zorvi::bench
{
inline int runBenchmarksWithJuce (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace zorvi::bench

#define ZQ_BENCHMARK_MAIN_WITH_JUCE()                              \
    int main (int argc, char** argv)                               \
    {                                                              \
        return zorvi::bench::runBenchmarksWithJuce (argc, argv);   \
    }
