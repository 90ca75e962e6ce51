// processBlock cost while the message thread starts and stops previews as fast as it can: a second
// thread requests previews of 2 s takes, eight at a time (all but the newest ring on in the overlap
// voices), then stops them all, over and over, so that buffers are installed, displaced and
// released all the time (a released take is a large block that goes back to the system). The audio
// side plays 256-sample blocks at 48 kHz, one every 0.5 ms (ten times real time, so that the other
// thread gets the processor in between as it would), at real-time priority as an audio device's
// thread runs when the system grants it (realtime = 1; on a loaded machine without it the worst
// figures are mostly other programs taking the processor). Reports the mean, the 99.9th percentile
// and the worst time per block, the worst as a percentage of the block's real-time period, the
// blocks that took over 1 ms, and how many previews the other thread started.

#include "engine/PluginProcessor.h"

#include "JuceBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int takeLength = 96000; // 2 s

std::unique_ptr<Processor> makeProcessorWithTakes()
{
    auto p = std::make_unique<Processor>();
    p->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    p->resetToDefaultPresetState();
    juce::BigInteger inputs;
    inputs.setRange (0, 2, true);
    p->setStandaloneInputChannelMap (inputs);
    p->setMatrixDimensions (4, 1);

    const std::lock_guard<std::mutex> lock (p->samplesMutex);
    for (int n = 0; n < 4; ++n)
    {
        Processor::CapturedSample sample;
        sample.audio.writable().setSize (1, takeLength);
        for (int i = 0; i < takeLength; ++i)
            sample.audio.writable().setSample (0, i, 0.25f * std::sin ((float) i * 0.05f * (float) (n + 1)));
        sample.sampleRate = sampleRate;
        sample.slotChannelStarts[0] = 0;
        sample.slotChannelCounts[0] = 1;
        sample.peak = 0.25f;
        sample.rms = 0.18f;
        sample.sourceOrder = p->nextSourceOrder++;
        p->samples.push_back (std::move (sample));
    }
    p->rebuildMatrixLocked();
    return p;
}

void processBlockWhilePreviewsStartAndStop (benchmark::State& state)
{
    auto processor = makeProcessorWithTakes();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    std::atomic<bool> running { true };
    std::atomic<std::int64_t> previews { 0 };
    // The message thread's part: a preview, a few more on top of it (they move into the overlap
    // voices), then everything stopped, over and over.
    std::thread messageThread ([&] {
        int cell = 0;
        while (running.load())
        {
            for (int k = 0; k < 8 && running.load(); ++k)
            {
                if (processor->requestPreviewCell (cell, 0, 0))
                    previews.fetch_add (1);
                cell = (cell + 1) % 4;
            }
            processor->stopPreview();
        }
    });

    // The calling thread plays the audio thread's part: real-time priority when granted, set back
    // afterwards.
    int policyBefore = 0;
    sched_param paramBefore {};
    pthread_getschedparam (pthread_self(), &policyBefore, &paramBefore);
    sched_param realtime {};
    realtime.sched_priority = 70;
    const bool isRealtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &realtime) == 0;

    std::vector<double> times;
    times.reserve ((size_t) state.max_iterations);
    auto nextBlock = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        nextBlock += std::chrono::microseconds (500);
        std::this_thread::sleep_until (nextBlock);
        buffer.clear();
        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        if (times.size() < times.capacity())
            times.push_back (seconds);
        // A block that ran late starts the next period from now.
        nextBlock = std::max (nextBlock, std::chrono::steady_clock::now() - std::chrono::microseconds (500));
    }
    if (isRealtime)
        pthread_setschedparam (pthread_self(), policyBefore, &paramBefore);
    running = false;
    messageThread.join();

    if (times.empty() || previews.load() == 0)
    {
        state.SkipWithError ("no preview was started during the run");
        return;
    }
    std::sort (times.begin(), times.end());
    double total = 0.0;
    for (const double t : times)
        total += t;
    const double period = blockSize / sampleRate;
    const double worst = times.back();
    state.counters["mean_us"] = total / (double) times.size() * 1.0e6;
    state.counters["p999_us"] = times[std::min (times.size() - 1, (size_t) ((double) times.size() * 0.999))] * 1.0e6;
    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["worst_pct_of_period"] = 100.0 * worst / period;
    state.counters["blocks_over_1ms"] = (double) (times.end() - std::upper_bound (times.begin(), times.end(), 1.0e-3));
    state.counters["previews_started"] = (double) previews.load();
    state.counters["realtime"] = isRealtime ? 1.0 : 0.0;
}
} // namespace

BENCHMARK (processBlockWhilePreviewsStartAndStop)->Iterations (20000)->Repetitions (3)->Unit (benchmark::kMicrosecond);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
