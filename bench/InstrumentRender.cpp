// The offline render of a full 12 x 12 plan with the test instrument ("drum": 32 partials per
// voice) at 48 kHz in blocks of 512, next to a bare loop that calls the same instance's
// processBlock, switched to offline processing the same way, for the same blocks with the same
// MIDI. Each repetition runs both, one right after the other and in turns, so that both see the
// same load from the rest of the machine. Prints the best and the median time of each loop, the
// speed ratio of the pairs (median and spread) and of the best times (target: the render loop at
// least 90 % of the bare loop's speed), and the time of the analysis and build that follow the
// render. On a shared machine the best times are the figures to compare: the slower runs mostly
// measure the other programs. Settings, data and the bounce folder go to a private folder that is
// deleted afterwards.

#include "HostedTestInstrument.h"
#include "PrivateHome.h"

#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's Linux message queue step (what its own dispatch loop calls).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Clock = std::chrono::steady_clock;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** One pair of runs: the offline render and, right next to it, the bare loop over the same blocks. */
struct Pair
{
    double renderSeconds = 0.0;
    double bareSeconds = 0.0;
    double buildSeconds = 0.0;
};

struct Figures
{
    std::vector<Pair> pairs;
    juce::int64 renderedSamples = 0;
    int intervalMs = 0;
};

Figures& figures()
{
    static Figures f;
    return f;
}

/** The processor as the standalone application runs it, with the instrument loaded on SL1 (its
    stereo bus) and SL2 (its mono bus). */
std::unique_ptr<Processor> makeProcessorWithDrum (const juce::File& home)
{
    auto processor = zorvi::bench::makeProcessorWithTestInstrument (home, juce::File (ZQ_TEST_INSTRUMENT_LIBRARY), rate, blockSize);
    if (processor == nullptr)
        return nullptr;
    processor->setVirtualInstrumentOutputRoute (1, 1);
    return processor;
}

zorvi::MidiSamplingSettings fullPlan()
{
    zorvi::MidiSamplingSettings s;
    s.midiNotes[0] = 60;
    s.midiNoteCount = 1;
    s.velocityLayers = 12;
    s.repetitions = 12;
    s.minimumVelocity = 24;
    s.noteLengthMs = 100;
    s.triggerIntervalMs = 300;
    s.renderMode = 1;
    return zorvi::MidiSamplingSequence::sanitise (s);
}

std::unique_ptr<Processor>& processorUnderTest()
{
    static std::unique_ptr<Processor> processor;
    return processor;
}

/** The whole offline run. The render loop is timed from the notice that it begins to the notice of
    the analysis, so it includes the writing of the bounce files up to their closing. False with
    the error when the run did not fill the matrix. */
bool runOfflineRender (Processor& processor, Pair& pair, juce::String& error)
{
    if (! processor.startVirtualInstrumentSampling (fullPlan(), error))
        return false;
    auto renderBegan = Clock::now(), renderEnded = renderBegan;
    bool rendering = false, analysing = false;
    while (! processor.offlineWorkFinished.load())
    {
        juce::String notice;
        {
            const std::lock_guard<std::mutex> lock (processor.virtualInstrumentRenderTextMutex);
            notice = processor.virtualInstrumentRenderNotice;
        }
        if (! rendering && notice == "OFFLINE RENDER")
        {
            rendering = true;
            renderBegan = Clock::now();
        }
        if (rendering && ! analysing && notice != "OFFLINE RENDER")
        {
            analysing = true;
            renderEnded = Clock::now();
        }
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    const auto ended = Clock::now();
    processor.waitForVirtualInstrumentOfflineRender();
    const auto result = processor.getVirtualInstrumentState();
    if (! result.complete || processor.filledCellCount.load() != 144)
    {
        error = "the run did not fill the matrix: " + result.renderError;
        return false;
    }
    pair.renderSeconds = std::chrono::duration<double> (renderEnded - renderBegan).count();
    pair.buildSeconds = std::chrono::duration<double> (ended - renderEnded).count();
    auto& f = figures();
    f.renderedSamples = processor.getVirtualInstrumentHost().getSlot (0).playHead.samplePosition.load();
    f.intervalMs = processor.virtualInstrumentIntervalMs.load();
    return true;
}

/** The same instance's processBlock, switched to offline processing as the render has it, for the
    same blocks with the same MIDI (a fresh sequence: calibration, then the recording at the
    render's interval), and nothing else. */
void runBareLoop (Processor& processor, Pair& pair)
{
    auto& host = processor.getVirtualInstrumentHost();
    juce::String error;
    host.beginOfflineRender (0, error);
    auto& instance = *host.getSlot (0).instance;
    juce::AudioBuffer<float> buffer (host.getSlot (0).renderBuffer.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);

    zorvi::MidiSamplingSequence sequence;
    {
        const juce::SpinLock::ScopedLockType lock (sequence.busy);
        sequence.setSampleRate (rate);
        sequence.applyCalibrationSetup (fullPlan());
    }
    const auto began = Clock::now();
    for (juce::int64 done = 0; done < figures().renderedSamples; done += blockSize)
    {
        midi.clear();
        const auto events = sequence.processBlock (blockSize, true, midi);
        if (events.calibrationFinished)
        {
            auto recording = fullPlan();
            recording.triggerIntervalMs = figures().intervalMs;
            const juce::SpinLock::ScopedLockType lock (sequence.busy);
            sequence.applyRecordingSetup (recording);
        }
        buffer.clear();
        instance.processBlock (buffer, midi);
    }
    pair.bareSeconds = std::chrono::duration<double> (Clock::now() - began).count();
    host.endOfflineRender (0);
}

/** Each repetition runs the render and the bare loop one right after the other, in turns
    (render first, then bare first), so that both see the same load from the rest of the machine.
    The reported time is the render loop's. */
void BM_OfflineRenderAgainstBareLoop (benchmark::State& state)
{
    auto& processor = processorUnderTest();
    if (processor == nullptr)
    {
        state.SkipWithError ("the test instrument could not be loaded");
        return;
    }
    for (auto _ : state)
    {
        Pair pair;
        juce::String error;
        const bool bareFirst = figures().renderedSamples > 0 && figures().pairs.size() % 2 == 1;
        if (bareFirst)
            runBareLoop (*processor, pair);
        if (! runOfflineRender (*processor, pair, error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        if (! bareFirst)
            runBareLoop (*processor, pair);
        state.SetIterationTime (pair.renderSeconds);
        figures().pairs.push_back (pair);
    }
}

BENCHMARK (BM_OfflineRenderAgainstBareLoop)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (21)->UseManualTime();

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

/** The figures of all pairs: the speed ratio (bare loop time / render loop time) of each pair, its
    median and spread, and the best of each loop. */
void printFigures()
{
    const auto& f = figures();
    if (f.pairs.empty())
        return;
    std::vector<double> ratios, renders, bares, builds;
    for (const auto& pair : f.pairs)
    {
        ratios.push_back (100.0 * pair.bareSeconds / pair.renderSeconds);
        renders.push_back (pair.renderSeconds);
        bares.push_back (pair.bareSeconds);
        builds.push_back (pair.buildSeconds);
    }
    std::printf ("rendered %.1f s of audio (recording interval %d ms), %d pairs of runs\n", (double) f.renderedSamples / rate, f.intervalMs,
                 (int) f.pairs.size());
    std::printf ("render loop: best %.3f s, median %.3f s; bare processBlock loop: best %.3f s, median %.3f s\n",
                 *std::min_element (renders.begin(), renders.end()), median (renders), *std::min_element (bares.begin(), bares.end()),
                 median (bares));
    std::printf ("the render runs at %.0f %% of the bare loop's speed (median of the pairs; pairs %.0f .. %.0f %%; best against best %.0f %%)\n",
                 median (ratios), *std::min_element (ratios.begin(), ratios.end()), *std::max_element (ratios.begin(), ratios.end()),
                 100.0 * *std::min_element (bares.begin(), bares.end()) / *std::min_element (renders.begin(), renders.end()));
    std::printf ("analysis and build: best %.3f s, median %.3f s\n", *std::min_element (builds.begin(), builds.end()), median (builds));
}
} // namespace

int main (int argc, char** argv)
{
    const zorvi::bench::PrivateHome home ("zq-instrument-bench");
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        processorUnderTest() = makeProcessorWithDrum (home.home());
        benchmark::RunSpecifiedBenchmarks();
        printFigures();
        processorUnderTest() = nullptr;
        benchmark::Shutdown();
    }
    return 0;
}
