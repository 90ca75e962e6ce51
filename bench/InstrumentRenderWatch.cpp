// What the watch for a hosted instrument that stops answering adds to a device cycle, and what the
// bounded lock of the instrument's slot costs when nobody holds it.
//
// - RenderSlot: one real-time render of 512 frames of the test instrument ("drum", a note held) by
//   the program's host, the watch's counts included: the cycle the counts are part of.
// - WatchBeginEnd: the watch's own work around one render (the monotonic clock read and the three
//   stores), next to NoWatch, the same loop without it.
// - SlotLockBounded: the lock a call outside a render takes (lockUnlessStoppedAnswering) on a free
//   mutex, next to SlotLockPlain, the plain lock it replaced, and SlotTryLock, the render's own try.
// - CycleCountsPlaced: what the device's cycle counts (CallbackCycles) add to each cycle, a place
//   taken and given back, next to CycleCountsCounted, the two counts alone (as the cycle counted
//   them when every cycle ran on one thread); WaitWithNoCycleUnderWay: a change's wait when no
//   cycle is under way.
//
// Run the rows side by side in turns (--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true);
// on a loaded machine the instruction counts of callgrind are the figures to compare.

#include "HostedTestInstrument.h"
#include "JuceBenchmarkMain.h"

#include "app/CallbackCycles.h"
#include "instrument/InstrumentRenderWatch.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace
{
zorvi::bench::HostedTestInstrument* hostedDrum()
{
    static zorvi::bench::PrivateHome home ("zq-bench-render-watch");
    static std::unique_ptr<zorvi::bench::HostedTestInstrument> drum;
    if (drum == nullptr && home.exists())
        drum = std::make_unique<zorvi::bench::HostedTestInstrument> (home.home(), "drum", juce::File (ZQ_TEST_INSTRUMENT_LIBRARY));
    return drum != nullptr && drum->loaded ? drum.get() : nullptr;
}

void RenderSlot (benchmark::State& state)
{
    auto* drum = hostedDrum();
    if (drum == nullptr)
    {
        state.SkipWithError ("the test instrument did not load");
        return;
    }
    juce::AudioBuffer<float> output (2, 512);
    juce::MidiBuffer noteOn, none;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    drum->host.renderSlot (0, output, 512, noteOn, false);
    for (auto _ : state)
    {
        drum->host.renderSlot (0, output, 512, none, false);
        benchmark::DoNotOptimize (output.getReadPointer (0)[511]);
    }
}

void NoWatch (benchmark::State& state)
{
    int renders = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (++renders);
        benchmark::ClobberMemory();
    }
}

void WatchBeginEnd (benchmark::State& state)
{
    zorvi::InstrumentRenderWatch watch;
    int renders = 0;
    for (auto _ : state)
    {
        watch.begin (juce::Time::getMillisecondCounter());
        benchmark::DoNotOptimize (++renders);
        benchmark::ClobberMemory();
        watch.end();
    }
}

void SlotLockPlain (benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        benchmark::ClobberMemory();
    }
}

void SlotLockBounded (benchmark::State& state)
{
    std::mutex mutex;
    zorvi::InstrumentRenderWatch watch;
    for (auto _ : state)
    {
        std::unique_lock<std::mutex> lock (mutex, std::defer_lock);
        if (! zorvi::lockUnlessStoppedAnswering (lock, watch, 500, 500))
            state.SkipWithError ("the free lock was refused");
        benchmark::ClobberMemory();
    }
}

void SlotTryLock (benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state)
    {
        std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);
        benchmark::DoNotOptimize (lock.owns_lock());
        benchmark::ClobberMemory();
    }
}

void CycleCountsCounted (benchmark::State& state)
{
    std::atomic<std::uint32_t> started { 0 }, ended { 0 };
    for (auto _ : state)
    {
        started.fetch_add (1, std::memory_order_seq_cst);
        benchmark::ClobberMemory();
        ended.fetch_add (1, std::memory_order_seq_cst);
    }
}

void CycleCountsPlaced (benchmark::State& state)
{
    zorvi::standalone::CallbackCycles cycles;
    for (auto _ : state)
    {
        const auto place = cycles.begin();
        benchmark::ClobberMemory();
        cycles.end (place);
    }
}

void WaitWithNoCycleUnderWay (benchmark::State& state)
{
    zorvi::standalone::CallbackCycles cycles;
    cycles.end (cycles.begin());
    for (auto _ : state)
        benchmark::DoNotOptimize (cycles.waitForCyclesUnderWay (500));
}
} // namespace

BENCHMARK (RenderSlot)->Unit (benchmark::kMicrosecond);
BENCHMARK (NoWatch);
BENCHMARK (WatchBeginEnd);
BENCHMARK (SlotLockPlain);
BENCHMARK (SlotLockBounded);
BENCHMARK (SlotTryLock);
BENCHMARK (CycleCountsCounted);
BENCHMARK (CycleCountsPlaced);
BENCHMARK (WaitWithNoCycleUnderWay);

ZQ_BENCHMARK_MAIN_WITH_JUCE()
