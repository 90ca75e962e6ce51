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
// size, run as a process of its own (this program started again with --bare-timer-app) that lives
// as long as the case. The two take turns, a slice of each in every round, so that both see the
// same load; each one's message loop waits while the other measures. Each case reports, as medians
// of the slices (min and max beside them for the whole process):
//   process_cpu_percent, process_min, process_max: the editor's process, every thread;
//   bare_process_percent, bare_min, bare_max:       the bare application's process;
//   above_bare_points:                              the difference of the two medians;
//   above_bare_round_median, _min, _max:            the editor's slice minus the bare application's
//                                                   slice of the same round: the median and spread;
//   cpu_percent, bare_thread_percent:               the message thread of each;
//   thread_user_percent, bare_thread_user_percent:  the same, user time alone: the thread's own
//                                                   work without the kernel's share of its wake-ups;
//   t_<thread>, bare_t_<thread>:                    each thread's share, by the thread's name (the
//                                                   message thread is "message"), so that the
//                                                   difference shows where it is spent;
//   t_<thread>_runs, bare_t_<thread>_runs:          the times per second each was given a processor;
//   allocations_per_second, bare_allocations_per_second: allocations made on each message thread,
//                                                   over all the slices;
//   page_faults_per_second, bare_page_faults_per_second: the page faults each whole process took;
// with the captures that happened (0 expected) and the machine's one-minute load average at the
// start. On a busy machine the figures move with the load: compare runs made in the same
// conditions, and the differences above rather than either figure alone.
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
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
constexpr int rounds = 8;
// A slice is one period of the editor's slowest regular check (every 240 UI ticks of 16 ms: whether
// the controls still match the preset, and the project's unsaved changes), so that every slice holds
// one of them: with shorter slices some would hold it and some not, and the median would move with
// where the checks fell.
constexpr int sliceMs = 3840;
constexpr int settleAfterTurnMs = 300;

// Serves the message loop (the timer's ticks, the repaints, the window system's events) for a time.
void runMessageLoopFor (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// The page faults the whole process took so far (the system's first touch of a page, or of one it took
// back: each one costs a trip through the kernel).
double pageFaults()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) (usage.ru_minflt + usage.ru_majflt);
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

// The CPU time and the number of times it was given a processor, of every thread of this process, read
// from /proc/self/task/*/schedstat (nanoseconds, exact, unlike the tick-sampled split of getrusage).
// Threads are named by their name as the system shows it; the thread that runs the message loop (this
// program's first) is "message".
struct ThreadTimes
{
    struct Entry
    {
        std::string name;
        double seconds = 0.0;
        double runs = 0.0;
    };
    std::map<long, Entry> threads; // by thread id

    static ThreadTimes read()
    {
        ThreadTimes times;
        const long self = (long) ::getpid();
        for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
        {
            const long id = std::strtol (task.path().filename().c_str(), nullptr, 10);
            std::ifstream schedstat (task.path() / "schedstat");
            unsigned long long runNs = 0, waitNs = 0, runs = 0;
            if (! (schedstat >> runNs >> waitNs >> runs))
                continue;
            std::string name;
            if (id == self)
                name = "message";
            else
                std::getline (std::ifstream (task.path() / "comm"), name);
            times.threads[id] = { name, (double) runNs * 1.0e-9, (double) runs };
        }
        return times;
    }
};

// What each named group of threads used between two readings: a share of one core, and the times per
// second it was given a processor (its wake-ups, near enough). A thread that ended between them is
// left out; one that began counts from nothing.
struct ThreadShare
{
    double percent = 0.0, runsPerSecond = 0.0;
};
using ThreadShares = std::map<std::string, ThreadShare>;

ThreadShares sharesBetween (const ThreadTimes& start, const ThreadTimes& end, double wallSeconds)
{
    ThreadShares shares;
    for (const auto& [id, entry] : end.threads)
    {
        const auto before = start.threads.find (id);
        const double seconds = entry.seconds - (before != start.threads.end() ? before->second.seconds : 0.0);
        const double runs = entry.runs - (before != start.threads.end() ? before->second.runs : 0.0);
        auto& share = shares[entry.name];
        share.percent += 100.0 * seconds / wallSeconds;
        share.runsPerSecond += runs / wallSeconds;
    }
    return shares;
}

// One slice: the message loop served for `milliseconds`, and the CPU the message thread and the
// whole process used meanwhile, as shares of one core.
struct Slice
{
    double thread = 0.0, process = 0.0;
    double threadUser = 0.0;           // the message thread's user time alone (its own work, not the wake-ups)
    double allocationsPerSecond = 0.0; // on the message thread
    double pageFaultsPerSecond = 0.0;  // the whole process's
    ThreadShares threads;
};

Slice measureSlice (int milliseconds)
{
    const auto threadsStart = ThreadTimes::read();
    const double threadStart = cpuSeconds (RUSAGE_THREAD), processStart = cpuSeconds (RUSAGE_SELF);
    const double userStart = cpuSeconds (RUSAGE_THREAD, true);
    const double faultsStart = pageFaults();
    const auto wallStart = std::chrono::steady_clock::now();
    std::size_t allocations = 0;
    {
        // Only the loop's own allocations: the readings of the threads' times around it allocate too.
        const zorvi::test::ScopedAllocationCounter counter;
        runMessageLoopFor (milliseconds);
        allocations = counter.getCount();
    }
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    const double faults = pageFaults() - faultsStart;
    Slice slice { 100.0 * (cpuSeconds (RUSAGE_THREAD) - threadStart) / wall, 100.0 * (cpuSeconds (RUSAGE_SELF) - processStart) / wall,
                  100.0 * (cpuSeconds (RUSAGE_THREAD, true) - userStart) / wall, (double) allocations / wall, faults / wall, {} };
    slice.threads = sharesBetween (threadsStart, ThreadTimes::read(), wall);
    return slice;
}

// A slice as one line of text, fields apart by tabs: the five figures, then each group of threads'
// name, share and runs per second.
std::string formatSlice (const Slice& slice)
{
    char figures[160];
    std::snprintf (figures, sizeof (figures), "%.4f\t%.4f\t%.4f\t%.1f\t%.1f", slice.thread, slice.process, slice.threadUser, slice.allocationsPerSecond,
                   slice.pageFaultsPerSecond);
    std::string line = figures;
    for (const auto& [name, share] : slice.threads)
    {
        std::snprintf (figures, sizeof (figures), "\t%.4f\t%.1f", share.percent, share.runsPerSecond);
        line += "\t" + name + figures;
    }
    return line;
}

std::optional<Slice> parseSlice (const std::string& line)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;)
    {
        const auto tab = line.find ('\t', start);
        fields.push_back (line.substr (start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() < 5 || (fields.size() - 5) % 3 != 0)
        return std::nullopt;
    Slice slice { std::atof (fields[0].c_str()), std::atof (fields[1].c_str()), std::atof (fields[2].c_str()), std::atof (fields[3].c_str()),
                  std::atof (fields[4].c_str()), {} };
    for (std::size_t i = 5; i + 2 < fields.size(); i += 3)
        slice.threads[fields[i]] = { std::atof (fields[i + 1].c_str()), std::atof (fields[i + 2].c_str()) };
    return slice;
}

// The bare application: this program started again with --bare-timer-app, which shows an empty
// window of the given size beside a 4 ms timer that does nothing. It lives as long as a case, as the
// editor does, and measures a slice each time it is asked; while it waits for the question its
// message loop waits too, as the editor's does while the bare application measures.
class BareTimerApp
{
public:
    BareTimerApp (int width, int height)
    {
        int toChild[2] = { -1, -1 }, fromChild[2] = { -1, -1 };
        if (::pipe2 (toChild, O_CLOEXEC) != 0)
            return;
        if (::pipe2 (fromChild, O_CLOEXEC) != 0)
        {
            ::close (toChild[0]);
            ::close (toChild[1]);
            return;
        }
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        const auto argument = "--bare-timer-app=" + std::to_string (sliceMs) + "," + std::to_string (width) + "," + std::to_string (height);
        child = ::fork();
        if (child == 0)
        {
            ::dup2 (toChild[0], STDIN_FILENO);
            ::dup2 (fromChild[1], STDOUT_FILENO);
            char* const arguments[] = { const_cast<char*> (self.c_str()), const_cast<char*> (argument.c_str()), nullptr };
            ::execv (self.c_str(), arguments);
            ::_exit (127);
        }
        ::close (toChild[0]);
        ::close (fromChild[1]);
        if (child < 0)
        {
            ::close (toChild[1]);
            ::close (fromChild[0]);
            return;
        }
        question = toChild[1];
        answers = ::fdopen (fromChild[0], "r");
    }

    ~BareTimerApp()
    {
        if (question >= 0)
            ::close (question); // the end of its questions ends it
        if (answers != nullptr)
            std::fclose (answers);
        if (child > 0)
            ::waitpid (child, nullptr, 0);
    }

    // One slice of the bare application; empty when it does not answer.
    std::optional<Slice> measure()
    {
        if (question < 0 || answers == nullptr || ::write (question, "slice\n", 6) != 6)
            return std::nullopt;
        char line[4096];
        while (std::fgets (line, sizeof (line), answers) != nullptr)
        {
            std::string text (line);
            if (text.rfind ("bare:\t", 0) != 0)
                continue;
            while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            return parseSlice (text.substr (6));
        }
        return std::nullopt;
    }

private:
    pid_t child = -1;
    int question = -1;
    FILE* answers = nullptr;
};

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
    runMessageLoopFor (1500);
    char question[64];
    while (std::fgets (question, sizeof (question), stdin) != nullptr)
    {
        // What piled up while the loop waited for the question is served before the slice.
        runMessageLoopFor (settleAfterTurnMs);
        const auto slice = measureSlice (milliseconds);
        std::printf ("bare:\t%s\n", formatSlice (slice).c_str());
        std::fflush (stdout);
    }
    timer.stopTimer();
    window.removeFromDesktop();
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

// Counter names made of letters, digits and underscores: "Timer thread" -> "Timer_thread".
std::string counterName (const std::string& name)
{
    std::string result;
    for (const char c : name)
        result += std::isalnum ((unsigned char) c) ? c : '_';
    return result;
}

// The editor and the bare application in turns, `rounds` slices of each (the editor first in even
// rounds, the bare application first in odd ones, so that a drift of the load weighs on both
// alike), reported as the head of this file says.
void measureBesideBareTimer (benchmark::State& state, juce::Component& window)
{
    std::vector<double> thread, process, threadUser, bareThread, bareProcess, bareThreadUser, bareAllocations, differences;
    std::map<std::string, std::vector<double>> threadCounters;
    std::vector<double> allocations, faults, bareFaults;
    BareTimerApp bareApp (window.getWidth(), window.getHeight());
    const auto keepThreads = [&threadCounters] (const ThreadShares& shares, const std::string& prefix, int round) {
        for (const auto& [name, share] : shares)
        {
            for (const auto& [suffix, value] : { std::pair<std::string, double> { "", share.percent }, { "_runs", share.runsPerSecond } })
            {
                auto& values = threadCounters[prefix + counterName (name) + suffix];
                values.resize ((std::size_t) round, 0.0); // a thread missing from earlier rounds used nothing in them
                values.push_back (value);
            }
        }
    };
    for (auto _ : state)
    {
        for (int round = 0; round < rounds; ++round)
        {
            const auto measureEditor = [&] {
                // What piled up while the editor's loop waited is served before its slice.
                runMessageLoopFor (settleAfterTurnMs);
                const auto slice = measureSlice (sliceMs);
                allocations.push_back (slice.allocationsPerSecond);
                faults.push_back (slice.pageFaultsPerSecond);
                thread.push_back (slice.thread);
                process.push_back (slice.process);
                threadUser.push_back (slice.threadUser);
                keepThreads (slice.threads, "t_", round);
            };
            const auto measureBare = [&] {
                const auto bare = bareApp.measure();
                if (! bare)
                    return;
                bareThread.push_back (bare->thread);
                bareProcess.push_back (bare->process);
                bareAllocations.push_back (bare->allocationsPerSecond);
                bareFaults.push_back (bare->pageFaultsPerSecond);
                bareThreadUser.push_back (bare->threadUser);
                keepThreads (bare->threads, "bare_t_", round);
            };
            if (round % 2 == 0)
            {
                measureEditor();
                measureBare();
            }
            else
            {
                measureBare();
                measureEditor();
            }
            if (bareProcess.size() == process.size())
                differences.push_back (process.back() - bareProcess.back());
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
    state.counters["above_bare_round_median"] = median (differences);
    state.counters["above_bare_round_min"] = lowest (differences);
    state.counters["above_bare_round_max"] = highest (differences);
    for (auto& [name, values] : threadCounters)
    {
        values.resize ((std::size_t) rounds, 0.0);
        state.counters[name] = median (values);
    }
    // A mean, not a median: work done every few seconds falls in some slices only.
    const auto mean = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : std::accumulate (v.begin(), v.end(), 0.0) / (double) v.size(); };
    state.counters["allocations_per_second"] = mean (allocations);
    state.counters["bare_allocations_per_second"] = mean (bareAllocations);
    state.counters["page_faults_per_second"] = mean (faults);
    state.counters["bare_page_faults_per_second"] = mean (bareFaults);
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
    // The bare application the cases are measured beside (BareTimerApp).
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
