// What the main window costs while it only shows something: the real editor in a window of its own
// on the display (its real 4 ms timer, the window system's repaints), and the CPU time used
// meanwhile, as a share of one core: the message thread's, and the whole process's (every thread:
// the message thread, JUCE's timer thread, the capture-filing worker, the audio feed). Three
// states, at 100 % and 200 %:
//   - empty: a new session, nothing recorded;
//   - full, waiting for ACCEPT: a live review of a complete 12 x 12 matrix recorded on all ten slots;
//   - listening: ten slots with their noise floors learned, listening, each slot's input noise
//     rising and falling below its floor (the meters move; nothing is captured), fed by an audio
//     thread of the benchmark's own.
//
// Beside each state, in the same period, the floor it is measured against: a bare JUCE
// application with a 4 ms timer whose callback does nothing and an empty window of the editor's
// size, run as a process of its own (this program started again with --bare-timer-app). The two
// take turns, a slice of each in every round, so that both see the same load; the editor's
// message loop waits while the bare application runs. Each case reports, as medians of the slices
// (min and max beside them for the whole process):
//   process_cpu_percent, process_min, process_max: the editor's process, every thread;
//   bare_process_percent, bare_min, bare_max:       the bare application's process;
//   above_bare_points:                              the difference of the two medians;
//   cpu_percent, bare_thread_percent:               the message thread of each;
//   thread_user_percent, bare_thread_user_percent:  the same, user time alone: the thread's own
//                                                   work without the kernel's share of its wake-ups;
//   allocations_per_second, bare_allocations_per_second: allocations made on each message thread;
// with the captures that happened (0 expected) and the machine's one-minute load average at the
// start. On a busy machine the figures move with the load: compare runs made in the same
// conditions, and the difference above rather than either figure alone.
//
// The window needs a display: scripts/bench runs every benchmark program on an Xvfb display of its
// own (tests/tools/own-display); without a display the cases are skipped. HOME and the XDG folders
// point at a private folder (the editor writes its UI preferences) and the screen is 2560 x 1440 so
// that 200 % can be used.

#include "ListeningProcessor.h"
#include "RecordedMatrix.h"
#include "WindowPaintTiming.h"
#include "support/AllocationCounter.h"

#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiPreferences.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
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
constexpr int rounds = 5;
constexpr int sliceMs = 2000;
constexpr int settleAfterTurnMs = 300;

// Serves the message loop (the timer's ticks, the repaints, the window system's events) for a time.
void runMessageLoopFor (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// CPU time of the calling thread (RUSAGE_THREAD) or of the whole process (RUSAGE_SELF), in seconds:
// user and system time together, or user time alone.
double cpuSeconds (int who, bool userOnly = false)
{
    rusage usage {};
    ::getrusage (who, &usage);
    const double user = (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6;
    return userOnly ? user : user + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
}

// One slice: the message loop served for `milliseconds`, and the CPU the message thread and the
// whole process used meanwhile, as shares of one core.
struct Slice
{
    double thread = 0.0, process = 0.0;
    double threadUser = 0.0;           // the message thread's user time alone (its own work, not the wake-ups)
    double allocationsPerSecond = 0.0; // on the message thread (reported by the bare application)
};

Slice measureSlice (int milliseconds)
{
    const double threadStart = cpuSeconds (RUSAGE_THREAD), processStart = cpuSeconds (RUSAGE_SELF);
    const double userStart = cpuSeconds (RUSAGE_THREAD, true);
    const auto wallStart = std::chrono::steady_clock::now();
    runMessageLoopFor (milliseconds);
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    return { 100.0 * (cpuSeconds (RUSAGE_THREAD) - threadStart) / wall, 100.0 * (cpuSeconds (RUSAGE_SELF) - processStart) / wall,
             100.0 * (cpuSeconds (RUSAGE_THREAD, true) - userStart) / wall };
}

// The bare application: this program started again with --bare-timer-app, which shows an empty
// window of the given size beside a 4 ms timer that does nothing, settles, measures one slice and
// prints it. Empty when it could not run.
std::optional<Slice> runBareTimerApp (int width, int height)
{
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto argument = "--bare-timer-app=" + juce::String (sliceMs) + "," + juce::String (width) + "," + juce::String (height);
    if (! child.start (juce::StringArray { self, argument }, juce::ChildProcess::wantStdOut))
        return std::nullopt;
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (10000);
    const auto values = juce::StringArray::fromTokens (output.fromLastOccurrenceOf ("bare:", false, false).trim(), " ", "");
    if (values.size() != 4)
        return std::nullopt;
    return Slice { values[0].getDoubleValue(), values[1].getDoubleValue(), values[2].getDoubleValue(), values[3].getDoubleValue() };
}

int bareTimerAppMain (const char* timerAndSize)
{
    int milliseconds = sliceMs, width = 700, height = 573;
    if (std::sscanf (timerAndSize, "%d,%d,%d", &milliseconds, &width, &height) != 3)
        return 2;
    juce::ScopedJuceInitialiser_GUI juce;
    struct BareTimer : juce::Timer
    {
        void timerCallback() override {}
    } timer;
    juce::Component window;
    window.setSize (width, height);
    window.addToDesktop (0);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    timer.startTimer (4);
    runMessageLoopFor (500);
    Slice slice;
    std::size_t allocations = 0;
    {
        const zorvi::test::ScopedAllocationCounter counter;
        slice = measureSlice (milliseconds);
        allocations = counter.getCount();
    }
    timer.stopTimer();
    window.removeFromDesktop();
    std::printf ("bare: %.4f %.4f %.4f %.1f\n", slice.thread, slice.process, slice.threadUser, 1000.0 * (double) allocations / milliseconds);
    std::fflush (stdout);
    return 0;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// The editor and the bare application in turns, `rounds` slices of each, reported as above.
void measureBesideBareTimer (benchmark::State& state, juce::Component& window)
{
    std::vector<double> thread, process, threadUser, bareThread, bareProcess, bareThreadUser, bareAllocations;
    std::int64_t allocations = 0;
    double measuredSeconds = 0.0;
    for (auto _ : state)
    {
        for (int round = 0; round < rounds; ++round)
        {
            Slice slice;
            {
                const zorvi::test::ScopedAllocationCounter counter;
                slice = measureSlice (sliceMs);
                allocations += (std::int64_t) counter.getCount();
            }
            measuredSeconds += sliceMs / 1000.0;
            thread.push_back (slice.thread);
            process.push_back (slice.process);
            threadUser.push_back (slice.threadUser);

            if (const auto bare = runBareTimerApp (window.getWidth(), window.getHeight()))
            {
                bareThread.push_back (bare->thread);
                bareProcess.push_back (bare->process);
                bareAllocations.push_back (bare->allocationsPerSecond);
                bareThreadUser.push_back (bare->threadUser);
            }
            // What piled up while the editor's loop waited is served before its next slice.
            runMessageLoopFor (settleAfterTurnMs);
        }
    }
    const auto lowest = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element (v.begin(), v.end()); };
    const auto highest = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
    state.counters["cpu_percent"] = median (thread);
    state.counters["process_cpu_percent"] = median (process);
    state.counters["process_min"] = lowest (process);
    state.counters["process_max"] = highest (process);
    state.counters["bare_thread_percent"] = median (bareThread);
    state.counters["thread_user_percent"] = median (threadUser);
    state.counters["bare_thread_user_percent"] = median (bareThreadUser);
    state.counters["bare_process_percent"] = median (bareProcess);
    state.counters["bare_min"] = lowest (bareProcess);
    state.counters["bare_max"] = highest (bareProcess);
    state.counters["above_bare_points"] = median (process) - median (bareProcess);
    state.counters["allocations_per_second"] = measuredSeconds > 0.0 ? (double) allocations / measuredSeconds : 0.0;
    state.counters["bare_allocations_per_second"] = median (bareAllocations);
    if (bareProcess.size() != process.size())
        state.SkipWithError ("the bare timer application did not run");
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
    measureBesideBareTimer (state, *editor);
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
    // The bare application the cases are measured beside (runBareTimerApp).
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--bare-timer-app=", 17) == 0)
        {
            juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
            return bareTimerAppMain (argv[i] + 17);
        }

    // Counted as the JUCE application it is, so that JUCE installs its X error handlers before the
    // first window (a bare Xvfb lacks window-manager atoms the window touches).
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return zorvi::bench::runWindowBenchmarks (argc, argv);
}
