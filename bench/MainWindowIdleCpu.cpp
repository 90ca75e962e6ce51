// What the main window costs the message thread while it only shows something: the real editor in a
// window of its own on the display (its real 4 ms timer, the window system's repaints), run for 10 s
// of wall time, and the CPU time the message thread used meanwhile (its user and system time from
// getrusage), as a share of one core. Three states, at 100 % and 200 %:
//   - empty: a new session, nothing recorded;
//   - full, waiting for ACCEPT: a live review of a complete 12 x 12 matrix recorded on all ten slots;
//   - listening: ten slots with their noise floors learned, listening, each slot's input rising and
//     falling below its floor (the meters move; nothing is captured), fed by an audio thread of the
//     benchmark's own.
// Each case reports cpu_percent (the message thread), process_cpu_percent (every thread, the audio
// feed's too), the captures that happened (0 expected) and the machine's one-minute load average at
// its start; run it several times (--benchmark_repetitions) on a busy machine.
//
// The window needs a display: scripts/bench runs every benchmark program on an Xvfb display of its
// own (tests/tools/own-display); without a display the cases are skipped. HOME and the XDG folders
// point at a private folder (the editor writes its UI preferences) and the screen is 2560 x 1440 so
// that 200 % can be used.

#include "ListeningProcessor.h"
#include "RecordedMatrix.h"
#include "WindowPaintTiming.h"

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiPreferences.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

namespace juce
{
// JUCE's own message-queue step (Linux): dispatches one message, waiting for one when none is pending
// and returnIfNoPendingMessages is false.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int runMs = 10000;

// Serves the message loop (the timer's ticks, the repaints, the window system's events) for a time.
void runMessageLoopFor (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

double cpuSeconds (int who)
{
    rusage usage {};
    ::getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec * 1.0e-6;
}

// The device's callback as an audio thread would run it: one block every 5.3 ms, each slot's input a
// tone whose level rises and falls between -54 and -36 dBFS over two seconds, each slot at its own
// phase, all below the -30 dB floors, so the meters move and nothing is captured.
class AudioFeed
{
public:
    explicit AudioFeed (Processor& p) : processor (p), thread ([this] { run(); }) {}
    ~AudioFeed()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> block (Processor::numCaptureSlots, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();
        std::int64_t frame = 0;
        while (! stop)
        {
            for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
            {
                auto* out = block.getWritePointer (slot);
                for (int i = 0; i < blockSize; ++i)
                {
                    const double t = (double) (frame + i) / sampleRate;
                    const double db = -45.0 + 9.0 * std::sin (juce::MathConstants<double>::twoPi * (t / 2.0 + 0.1 * slot));
                    out[i] = (float) (std::pow (10.0, db / 20.0) * std::sin (juce::MathConstants<double>::twoPi * (180.0 + 20.0 * slot) * t));
                }
            }
            processor.processBlock (block, midi);
            frame += blockSize;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    Processor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

enum class WindowState
{
    empty,
    fullAwaitingAccept,
    listening
};

void runWindow (benchmark::State& state, WindowState shown)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display: run it on Xvfb (tests/tools/own-display)");
        return;
    }

    const int preset = (int) state.range (0);
    zorvi::ui::updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });

    std::unique_ptr<Processor> processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    if (shown == WindowState::listening)
    {
        processor = zorvi::bench::makeListeningProcessor (sampleRate, blockSize);
        for (auto& floor : processor->noiseFloorDb)
            floor = -30.0f;
    }
    else
    {
        processor = std::make_unique<Processor>();
        processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        processor->resetToDefaultPresetState();
        if (shown == WindowState::fullAwaitingAccept)
        {
            // A live review of the whole matrix, waiting for ACCEPT.
            processor->review = true;
            processor->reviewOpened = true;
            zorvi::bench::recordFullMatrix (*processor, true);
        }
    }
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    std::unique_ptr<AudioFeed> feed;
    if (shown == WindowState::listening)
        feed = std::make_unique<AudioFeed> (*processor);

    auto editor = std::make_unique<Editor> (*processor);
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);
    // The window settles (mapped, first paint, the first plug-in scan's start) before the count.
    runMessageLoopFor (1500);

    const int capturesBefore = processor->nextSourceOrder.load();
    double load = 0.0;
    ::getloadavg (&load, 1);
    double threadCpu = 0.0, processCpu = 0.0, wallSeconds = 0.0;
    for (auto _ : state)
    {
        const double threadStart = cpuSeconds (RUSAGE_THREAD), processStart = cpuSeconds (RUSAGE_SELF);
        const auto wallStart = std::chrono::steady_clock::now();
        runMessageLoopFor (runMs);
        wallSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        threadCpu += cpuSeconds (RUSAGE_THREAD) - threadStart;
        processCpu += cpuSeconds (RUSAGE_SELF) - processStart;
    }

    state.counters["cpu_percent"] = wallSeconds > 0.0 ? 100.0 * threadCpu / wallSeconds : 0.0;
    state.counters["process_cpu_percent"] = wallSeconds > 0.0 ? 100.0 * processCpu / wallSeconds : 0.0;
    state.counters["captures"] = (double) (processor->nextSourceOrder.load() - capturesBefore);
    state.counters["load_1min"] = load;

    editor->removeFromDesktop();
    editor.reset();
    feed.reset();
    processor.reset();
}

void BM_IdleEmptyMatrix (benchmark::State& state) { runWindow (state, WindowState::empty); }
void BM_IdleFullMatrixAwaitingAccept (benchmark::State& state) { runWindow (state, WindowState::fullAwaitingAccept); }
void BM_ListeningWithMovingMeters (benchmark::State& state) { runWindow (state, WindowState::listening); }
} // namespace

BENCHMARK (BM_IdleEmptyMatrix)->Arg (0)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_IdleFullMatrixAwaitingAccept)->Arg (0)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_ListeningWithMovingMeters)->Arg (0)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1);

int main (int argc, char** argv)
{
    // Counted as the JUCE application it is, so that JUCE installs its X error handlers before the
    // first window (a bare Xvfb lacks window-manager atoms the window touches).
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return zorvi::bench::runWindowBenchmarks (argc, argv);
}
