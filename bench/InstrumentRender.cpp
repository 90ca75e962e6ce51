// The offline render of a full 12 x 12 plan with the test instrument ("drum": 32 partials per
// voice) at 48 kHz in blocks of 512, next to a bare loop that calls the same instance's
// processBlock for the same blocks with the same MIDI. Prints the render loop's time, the bare
// loop's, their ratio (target: the render loop at least 90 % of the bare loop's speed), and the time
// of the analysis and build that follow the render. Settings, data and the bounce folder go to a
// private folder that is deleted afterwards.

#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

struct Figures
{
    double bestRenderSeconds = 1.0e9;
    double bestBareSeconds = 1.0e9;
    double bestBuildSeconds = 1.0e9;
    juce::int64 renderedSamples = 0;
    int intervalMs = 0;
};

Figures& figures()
{
    static Figures f;
    return f;
}

juce::File makePrivateFolder()
{
    const char* base = std::getenv ("TMPDIR");
    juce::String pattern = juce::String (base != nullptr && *base != 0 ? base : "/tmp") + "/zq-instrument-bench-XXXXXX";
    std::vector<char> buffer (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);
    if (mkdtemp (buffer.data()) == nullptr)
        return {};
    return juce::File (juce::String (buffer.data()));
}

/** The processor as the standalone application runs it, with the instrument loaded on SL1 (its
    stereo bus) and SL2 (its mono bus). */
std::unique_ptr<Processor> makeProcessorWithDrum (const juce::File& home)
{
    const auto bundle = home.getChildFile (".vst3/drum.vst3");
    const auto library = bundle.getChildFile ("Contents/x86_64-linux/drum.so");
    library.getParentDirectory().createDirectory();
    juce::File (ZQ_TEST_INSTRUMENT_LIBRARY).copyFileTo (library);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        return nullptr;

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<Processor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->setPlayConfigDetails (2, 2, rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    processor->resetToDefaultPresetState();

    bool done = false, ok = false;
    processor->loadVirtualInstrumentAsync (0, *found[0], [&] (bool success, const juce::String&) {
        done = true;
        ok = success;
    });
    while (! done)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    if (! ok)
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

/** The whole offline run; the render loop ends when the notice turns to the analysis. */
void BM_OfflineRenderOfAFullPlan (benchmark::State& state)
{
    auto& processor = processorUnderTest();
    if (processor == nullptr)
    {
        state.SkipWithError ("the test instrument could not be loaded");
        return;
    }
    for (auto _ : state)
    {
        juce::String error;
        if (! processor->startVirtualInstrumentSampling (fullPlan(), error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        // The render loop is timed from the notice that it begins to the notice of the analysis.
        auto renderBegan = Clock::now(), renderEnded = renderBegan;
        bool rendering = false, analysing = false;
        while (! processor->offlineWorkFinished.load())
        {
            juce::String notice;
            {
                const std::lock_guard<std::mutex> lock (processor->virtualInstrumentRenderTextMutex);
                notice = processor->virtualInstrumentRenderNotice;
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
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        const auto ended = Clock::now();
        processor->waitForVirtualInstrumentOfflineRender();
        const auto result = processor->getVirtualInstrumentState();
        if (! result.complete || processor->filledCellCount.load() != 144)
        {
            state.SkipWithError (("the run did not fill the matrix: " + result.renderError).toRawUTF8());
            return;
        }
        auto& f = figures();
        f.bestRenderSeconds = std::min (f.bestRenderSeconds, std::chrono::duration<double> (renderEnded - renderBegan).count());
        f.bestBuildSeconds = std::min (f.bestBuildSeconds, std::chrono::duration<double> (ended - renderEnded).count());
        f.renderedSamples = processor->getVirtualInstrumentHost().getSlot (0).playHead.samplePosition.load();
        f.intervalMs = processor->virtualInstrumentIntervalMs.load();
    }
}

/** The same instance's processBlock for the same blocks and the same MIDI, and nothing else. */
void BM_BareProcessBlockLoop (benchmark::State& state)
{
    auto& processor = processorUnderTest();
    const auto rendered = figures().renderedSamples;
    if (processor == nullptr || rendered <= 0)
    {
        state.SkipWithError ("no render to compare with");
        return;
    }
    auto& host = processor->getVirtualInstrumentHost();
    juce::String error;
    host.beginOfflineRender (0, error);
    auto& instance = *host.getSlot (0).instance;
    juce::AudioBuffer<float> buffer (host.getSlot (0).renderBuffer.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);

    for (auto _ : state)
    {
        zorvi::MidiSamplingSequence sequence;
        {
            const juce::SpinLock::ScopedLockType lock (sequence.busy);
            sequence.setSampleRate (rate);
            sequence.applyCalibrationSetup (fullPlan());
        }
        const auto began = Clock::now();
        for (juce::int64 done = 0; done < rendered; done += blockSize)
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
        figures().bestBareSeconds = std::min (figures().bestBareSeconds, std::chrono::duration<double> (Clock::now() - began).count());
    }
    host.endOfflineRender (0);
}

BENCHMARK (BM_OfflineRenderOfAFullPlan)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (7)->UseRealTime();
BENCHMARK (BM_BareProcessBlockLoop)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (7)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    const auto folder = makePrivateFolder();
    for (const char* name : { "home", "config", "data", "tmp" })
        folder.getChildFile (name).createDirectory();
    ::setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", folder.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", folder.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        processorUnderTest() = makeProcessorWithDrum (folder.getChildFile ("home"));
        benchmark::RunSpecifiedBenchmarks();
        const auto& f = figures();
        if (f.bestRenderSeconds < 1.0e8 && f.bestBareSeconds < 1.0e8)
        {
            std::printf ("rendered %.1f s of audio (recording interval %d ms)\n", (double) f.renderedSamples / rate, f.intervalMs);
            std::printf ("render loop %.3f s, bare processBlock loop %.3f s: the render runs at %.0f %% of the bare loop's speed\n",
                         f.bestRenderSeconds, f.bestBareSeconds, 100.0 * f.bestBareSeconds / f.bestRenderSeconds);
            std::printf ("analysis and build %.3f s (best of each)\n", f.bestBuildSeconds);
        }
        processorUnderTest() = nullptr;
        benchmark::Shutdown();
    }
    folder.deleteRecursively();
    return 0;
}
