// What the punch input observer adds to the audio callback: two listening processors (ten mono
// slots, 48 kHz, the same low-level noise), one with a punch target set, fed alternately block by
// block. Reports each one's mean and worst time per block as a percentage of the block's period
// and the extra of the armed one. Target: under 0.5 % extra at 64 frames.

#include "ListeningProcessor.h"

#include "JuceBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
constexpr double sampleRate = 48000.0;

struct BlockTimes
{
    double total = 0.0;
    double worst = 0.0;

    void add (double seconds)
    {
        total += seconds;
        worst = std::max (worst, seconds);
    }
};

double timeOneBlock (ZorviQuendalAudioProcessor& processor, const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& buffer,
                     juce::MidiBuffer& midi)
{
    for (int c = 0; c < input.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    const auto start = std::chrono::steady_clock::now();
    processor.processBlock (buffer, midi);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize (buffer.getReadPointer (0));
    return seconds;
}

void processBlockWithPunchTarget (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto idle = zorvi::bench::makeListeningProcessor (sampleRate, blockSize);
    auto armed = zorvi::bench::makeListeningProcessor (sampleRate, blockSize);
    armed->punchTargetsValid = true;

    juce::AudioBuffer<float> input (10, blockSize), buffer (10, blockSize);
    juce::Random random (42);
    for (int c = 0; c < 10; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, (random.nextFloat() - 0.5f) * 0.002f); // about -60 dBFS: never a capture
    juce::MidiBuffer midi;

    BlockTimes idleTimes, armedTimes;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        idleTimes.add (timeOneBlock (*idle, input, buffer, midi));
        armedTimes.add (timeOneBlock (*armed, input, buffer, midi));
        ++blocks;
    }

    if (idle->nextSourceOrder.load() > 0 || armed->nextSourceOrder.load() > 0 || ! armed->listening.load())
        state.SkipWithError ("a capture began: the figures are not those of listening without a hit");

    const double period = blockSize / sampleRate;
    const auto percent = [period] (double seconds) { return 100.0 * seconds / period; };
    const double idleMean = blocks > 0 ? idleTimes.total / (double) blocks : 0.0;
    const double armedMean = blocks > 0 ? armedTimes.total / (double) blocks : 0.0;
    state.counters["idle_mean_pct"] = percent (idleMean);
    state.counters["armed_mean_pct"] = percent (armedMean);
    state.counters["extra_mean_pct"] = percent (armedMean - idleMean);
    state.counters["idle_worst_pct"] = percent (idleTimes.worst);
    state.counters["armed_worst_pct"] = percent (armedTimes.worst);
    state.counters["extra_worst_pct"] = percent (armedTimes.worst - idleTimes.worst);
}
} // namespace

BENCHMARK (processBlockWithPunchTarget)->Arg (64)->Arg (128)->Arg (512)->Unit (benchmark::kMicrosecond);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
