// processBlock cost: ten mono slots routed, live monitor on, listening with no hit, 48 kHz; and the
// hosted test instrument (a real VST3 instrument) monitored through processBlock with live MIDI (a
// note every tenth block, 40 notes every hundredth). Reports the median, the mean and the worst time
// per block, and each as a percentage of the block's real-time period; and what processBlock
// allocated, freed, and did else that an audio thread must not (a blocking lock, a wait, a sleep, a
// file call, any system call), counted by the tests' allocation counter and real-time check; for the
// instrument, the instrument's own processing lock (taken by the framework's plug-in client inside
// the plug-in) apart.

#include "HostedTestInstrument.h"
#include "ListeningProcessor.h"
#include "PrivateHome.h"
#include "support/AllocationCounter.h"
#include "support/RealtimeCheck.h"

#include "JuceBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

/** processBlock's time for each block and what each block allocated and freed. Every block's time
    is kept for the median; room is made before the run so that keeping them costs nothing inside
    it (blocks past the room count in the mean and the worst only). */
class BlockTimes
{
public:
    BlockTimes() { seconds.reserve (1 << 21); }

    void run (ZorviQuendalAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        const zorvi::test::ScopedAllocationCounter counter;
        double elapsed = 0.0;
        {
            // Only processBlock is timed, not the check's own bookkeeping around it.
            const zorvi::test::ScopedAudioThread audioThread;
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }
        if (seconds.size() < seconds.capacity())
            seconds.push_back (elapsed);
        allocations += counter.getCount();
        frees += counter.getFreeCount();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        worstSeconds = std::max (worstSeconds, elapsed);
        totalSeconds += elapsed;
        ++blocks;
    }

    /** The median, mean and worst time per block, in microseconds and as a percentage of the
        block's real-time period; the totals of allocations and frees over every block (each should
        be 0: they are among the forbidden calls too) and the blocks run. */
    void report (benchmark::State& state, int blockSize)
    {
        const double period = blockSize / sampleRate;
        const double mean = blocks > 0 ? totalSeconds / (double) blocks : 0.0;
        double median = 0.0;
        if (! seconds.empty())
        {
            auto middle = seconds.begin() + (std::ptrdiff_t) (seconds.size() / 2);
            std::nth_element (seconds.begin(), middle, seconds.end());
            median = *middle;
        }
        state.counters["median_us"] = median * 1.0e6;
        state.counters["median_pct_of_period"] = 100.0 * median / period;
        state.counters["mean_us"] = mean * 1.0e6;
        state.counters["worst_us"] = worstSeconds * 1.0e6;
        state.counters["mean_pct_of_period"] = 100.0 * mean / period;
        state.counters["worst_pct_of_period"] = 100.0 * worstSeconds / period;
        state.counters["allocations"] = (double) allocations;
        state.counters["frees"] = (double) frees;
        state.counters["blocks"] = (double) blocks;
    }

    std::int64_t blocks = 0;

private:
    std::vector<double> seconds;
    double worstSeconds = 0.0, totalSeconds = 0.0;
    std::size_t allocations = 0, frees = 0;
};

void processBlockListening (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto processor = zorvi::bench::makeListeningProcessor (sampleRate, blockSize);
    juce::AudioBuffer<float> input (10, blockSize), buffer (10, blockSize);
    juce::Random random (42);
    for (int c = 0; c < 10; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, (random.nextFloat() - 0.5f) * 0.002f); // about -60 dBFS: armed, never triggered
    juce::MidiBuffer midi;

    BlockTimes times;
    std::size_t forbiddenCalls = 0;
    zorvi::test::takeRealtimeViolations (false);
    for (auto _ : state)
    {
        for (int c = 0; c < 10; ++c)
            buffer.copyFrom (c, 0, input, c, 0, blockSize);
        const std::size_t forbiddenBefore = zorvi::test::countRealtimeViolations();
        times.run (*processor, buffer, midi);
        forbiddenCalls += zorvi::test::countRealtimeViolations() - forbiddenBefore;
    }

    if (! processor->listening.load())
        state.SkipWithError ("listening stopped during the run");
    if (processor->nextSourceOrder.load() > 0 || processor->capturing.load())
        state.SkipWithError ("the noise triggered a capture: the figures are not those of listening without a hit");

    times.report (state, blockSize);
    state.counters["forbidden_calls"] = (double) forbiddenCalls;
}
} // namespace

BENCHMARK (processBlockListening)->Arg (64)->Arg (128)->Arg (512)->Unit (benchmark::kMicrosecond);

#ifdef ZQ_TEST_INSTRUMENT_LIBRARY
namespace juce
{
// JUCE's Linux message queue step (what its own dispatch loop calls).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** The processor as the standalone application runs it in the instrument source, the test
    instrument loaded and monitored on SL1; null when it did not load. */
std::unique_ptr<ZorviQuendalAudioProcessor> makeMonitoringProcessor (const juce::File& home, int blockSize)
{
    auto processor = zorvi::bench::makeProcessorWithTestInstrument (home, juce::File (ZQ_TEST_INSTRUMENT_LIBRARY), sampleRate, blockSize);
    if (processor == nullptr)
        return nullptr;
    processor->setVirtualInstrumentOutputRoute (0, 0);
    if (! processor->setInputSourceMode (ZorviQuendalAudioProcessor::InputSourceMode::VirtualInstrument))
        return nullptr;
    processor->virtualInstrumentMonitor = true;
    return processor;
}

void processBlockMonitoringTheTestInstrument (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const zorvi::bench::PrivateHome home ("zq-process-block");
    auto processor = makeMonitoringProcessor (home.home(), blockSize);
    if (processor == nullptr)
    {
        state.SkipWithError ("the test instrument did not load");
        return;
    }
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi, oneNote, manyNotes;
    midi.ensureSize (4096);
    oneNote.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    for (int i = 0; i < 40; ++i)
        manyNotes.addEvent (juce::MidiMessage::noteOn (1, 36 + i, (juce::uint8) 90), i % blockSize);

    BlockTimes times;
    zorvi::test::takeRealtimeViolations (false);
    for (auto _ : state)
    {
        buffer.clear();
        midi.clear();
        if (times.blocks % 100 == 0)
            midi.addEvents (manyNotes, 0, blockSize, 0);
        else if (times.blocks % 10 == 0)
            midi.addEvents (oneNote, 0, blockSize, 0);
        times.run (*processor, buffer, midi);
    }
    double forbiddenCalls = 0.0, pluginsOwnLocks = 0.0;
    for (const auto& violation : zorvi::test::takeRealtimeViolations())
        (violation.isTheHostedPlugInsOwn() ? pluginsOwnLocks : forbiddenCalls) += violation.times;

    times.report (state, blockSize);
    state.counters["forbidden_calls"] = forbiddenCalls;
    state.counters["plugins_own_locks_per_block"] = times.blocks > 0 ? pluginsOwnLocks / (double) times.blocks : 0.0;
}
} // namespace

BENCHMARK (processBlockMonitoringTheTestInstrument)->Arg (64)->Arg (256)->Unit (benchmark::kMicrosecond);
#endif

ZQ_BENCHMARK_MAIN_WITH_JUCE()
