// What the main window costs while it only shows something: the real editor in a window of its own
// on the display (its real 4 ms timer, the window system's repaints), run for 10 s of wall time, and
// the CPU time used meanwhile, as a share of one core: the message thread's, and the whole
// process's (every thread: the message thread, JUCE's timer thread, the capture-filing worker, the
// audio feed). Three states, at 100 % and 200 %:
//   - empty: a new session, nothing recorded;
//   - full, waiting for ACCEPT: a live review of a complete 12 x 12 matrix recorded on all ten slots;
//   - listening: ten slots with their noise floors learned, listening, each slot's input noise
//     rising and falling below its floor (the meters move; nothing is captured), fed by an audio
//     thread of the benchmark's own.
// Beside them, in the same run, a bare 4 ms JUCE timer with an empty callback, without and with an
// empty window: the floor that the editor's 4 ms tick sets for the whole process, whatever the
// window does, and what a JUCE window adds to it.
//
// Each case reports cpu_percent (the message thread, user and system time), process_cpu_percent
// (every thread, user and system), the same two as user time alone (thread_user_percent,
// process_user_percent), the captures that happened (0 expected) and the machine's one-minute load
// average at its start. On a busy machine the figures move with the load: run it several times
// (--benchmark_repetitions) and compare runs made in the same conditions.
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
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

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

// CPU time of the calling thread (RUSAGE_THREAD) or of the whole process (RUSAGE_SELF), in seconds.
struct CpuTime
{
    double user = 0.0, total = 0.0;
};

CpuTime cpuTime (int who)
{
    rusage usage {};
    ::getrusage (who, &usage);
    const double user = (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6;
    return { user, user + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6 };
}

// Serves the message loop for the benchmark's iterations and reports the CPU the message thread and
// the whole process used meanwhile, as shares of one core.
void measureMessageLoop (benchmark::State& state)
{
    CpuTime thread, process;
    double wallSeconds = 0.0;
    for (auto _ : state)
    {
        const auto threadStart = cpuTime (RUSAGE_THREAD), processStart = cpuTime (RUSAGE_SELF);
        const auto wallStart = std::chrono::steady_clock::now();
        runMessageLoopFor (runMs);
        wallSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        const auto threadEnd = cpuTime (RUSAGE_THREAD), processEnd = cpuTime (RUSAGE_SELF);
        thread.user += threadEnd.user - threadStart.user;
        thread.total += threadEnd.total - threadStart.total;
        process.user += processEnd.user - processStart.user;
        process.total += processEnd.total - processStart.total;
    }
    const auto percent = [wallSeconds] (double seconds) { return wallSeconds > 0.0 ? 100.0 * seconds / wallSeconds : 0.0; };
    state.counters["cpu_percent"] = percent (thread.total);
    state.counters["process_cpu_percent"] = percent (process.total);
    state.counters["thread_user_percent"] = percent (thread.user);
    state.counters["process_user_percent"] = percent (process.user);
}

// The device's callback as an audio thread would run it: one block every 5.3 ms, each slot's input
// noise whose level rises and falls between -54 and -36 dBFS over two seconds, each slot at its own
// phase, all below the -30 dB floors, so the meters move and nothing is captured. The noise is made
// before the feed starts and each block only scales it, so that the feed itself costs about what a
// device's callback costs beside the processor.
class AudioFeed
{
public:
    explicit AudioFeed (Processor& p) : processor (p)
    {
        std::minstd_rand random (52);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        for (auto& value : noise)
            value = uniform (random);
        thread = std::thread ([this] { run(); });
    }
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
            const double t = (double) frame / sampleRate;
            for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
            {
                const double db = -45.0 + 9.0 * std::sin (juce::MathConstants<double>::twoPi * (t / 2.0 + 0.1 * slot));
                const auto gain = (float) std::pow (10.0, db / 20.0);
                auto* out = block.getWritePointer (slot);
                const auto start = (size_t) ((frame + 4099 * slot) & (noiseLength - 1));
                for (int i = 0; i < blockSize; ++i)
                    out[i] = gain * noise[(start + (size_t) i) & (noiseLength - 1)];
            }
            processor.processBlock (block, midi);
            frame += blockSize;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    static constexpr size_t noiseLength = 1 << 16;
    Processor& processor;
    std::vector<float> noise = std::vector<float> (noiseLength);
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
    measureMessageLoop (state);
    state.counters["captures"] = (double) (processor->nextSourceOrder.load() - capturesBefore);
    state.counters["load_1min"] = load;

    editor->removeFromDesktop();
    editor.reset();
    feed.reset();
    processor.reset();
}

// The floor: a 4 ms JUCE timer that does nothing, without a window (0) and beside an empty window
// of the editor's size on the display (1). Its cost is JUCE's timer thread waking 250 times a
// second and the message thread woken for each callback; a window adds what JUCE's window itself
// costs (its peer's repaint timer).
void BM_BareTimer4ms (benchmark::State& state)
{
    if (state.range (0) == 1 && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display: run it on Xvfb (tests/tools/own-display)");
        return;
    }
    struct BareTimer : juce::Timer
    {
        void timerCallback() override { ++ticks; }
        int ticks = 0;
    } timer;
    std::unique_ptr<juce::Component> window;
    if (state.range (0) == 1)
    {
        window = std::make_unique<juce::Component>();
        window->setSize (700, 573);
        window->addToDesktop (0);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
    }
    timer.startTimer (4);
    runMessageLoopFor (1500);
    double load = 0.0;
    ::getloadavg (&load, 1);
    measureMessageLoop (state);
    timer.stopTimer();
    state.counters["ticks_per_second"] = (double) timer.ticks / ((1500.0 + runMs * (double) state.iterations()) / 1000.0);
    state.counters["load_1min"] = load;
    if (window != nullptr)
        window->removeFromDesktop();
}

void BM_IdleEmptyMatrix (benchmark::State& state) { runWindow (state, WindowState::empty); }
void BM_IdleFullMatrixAwaitingAccept (benchmark::State& state) { runWindow (state, WindowState::fullAwaitingAccept); }
void BM_ListeningWithMovingMeters (benchmark::State& state) { runWindow (state, WindowState::listening); }
} // namespace

BENCHMARK (BM_BareTimer4ms)->Arg (0)->Arg (1)->Unit (benchmark::kSecond)->Iterations (1);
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
