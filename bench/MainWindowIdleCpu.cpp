// What the main window costs while it only shows something: the real editor in a window of its own
// on the display (its real 4 ms timer, the window system's repaints), and the CPU time used
// meanwhile, as a share of one core: the message thread's, and the whole process's (every thread:
// the message thread, JUCE's timer thread, the capture-filing worker, the audio feed). Four
// states, and a floor beside them, at 100 % and 200 %:
//   - empty: a new session, nothing recorded;
//   - full, waiting for ACCEPT: a live review of a complete 12 x 12 matrix recorded on all ten slots;
//   - listening: ten slots with their noise floors learned, listening in the live review that
//     listening opens (STOP and PAUSE where LISTEN's face stood), each slot's input noise rising
//     and falling below its floor (the meters move; nothing is captured), fed by an audio thread of
//     the benchmark's own;
//   - listening on one slot: the same with only the first slot on (what the window shows is the
//     same: the selected slot's meter and live waveform);
//   - the repainting floor: not the editor but the least a JUCE window that shows moving meters
//     costs at the interface's rate: a window of the editor's size whose 4 ms timer, on every fourth
//     tick, asks for the two areas a listening frame asks for (the live traces' band, 217 x 25 at
//     100 %, and a meter's strip, 10 x 58) and paints them with one plain fill of a colour that moves
//     from frame to frame. What it costs above the bare application is the window system's and the
//     framework's share of a frame (the timer, the peer's image, put and completion check), which no
//     drawing code of the editor's can take out.
//
// Beside each state, in the same period, the floor it is measured against: a bare JUCE
// application with a 4 ms timer whose callback does nothing and an empty window of the editor's
// size, run as a process of its own (this program started again with --bare-timer-app) that lives
// as long as the case. The two take turns of half a second, alternately, so that both see the same
// load; each one's message loop waits while the other measures. A round sums a number of turns of
// each; each case reports, as medians of the rounds (min and max beside them for the whole process):
//   process_cpu_percent, process_min, process_max: the editor's process, every thread;
//   bare_process_percent, bare_min, bare_max:       the bare application's process;
//   above_bare_points:                              the difference of the two medians;
//   above_bare_round_median, _min, _max:            the editor's round minus the bare application's
//                                                   round, the same turns: the median and spread;
//   cpu_percent, bare_thread_percent:               the message thread of each;
//   message_above_bare_points:                      the difference of those two medians, and
//   message_above_bare_round_median, _min, _max:    each round's difference of the two message
//                                                   threads: the editor's own excess, without JUCE's
//                                                   timer thread, whose share (the same code in both
//                                                   processes) moves the whole process's difference
//                                                   from run to run by up to half a point;
//   thread_user_percent, bare_thread_user_percent:  the same, user time alone: the thread's own
//                                                   work without the kernel's share of its wake-ups;
//   t_<thread>, bare_t_<thread>:                    each thread's share, by the thread's name (the
//                                                   message thread is "message"), so that the
//                                                   difference shows where it is spent;
//   t_<thread>_runs, bare_t_<thread>_runs:          the times per second each was given a processor;
//   allocations_per_second, bare_allocations_per_second: allocations made on each message thread,
//                                                   over all the turns;
//   page_faults_per_second, bare_page_faults_per_second: the page faults each whole process took;
//   display_round_trips_per_second, bare_display_round_trips_per_second: the times per second each
//                                                   message thread waited for the display server's
//                                                   answer to a request, counted after the rounds
//                                                   by strace attached to each in turn (-1 without
//                                                   strace): Xlib, through xcb, polls the
//                                                   connection alone for input with no time limit
//                                                   before it reads each reply (a poll that also
//                                                   waits to write is its flush), and nothing else
//                                                   does;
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
#include <optional>
#include <random>
#include <string>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Editor = ZorviQuendalAudioProcessorEditor;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
// Each round gives each of the two one period of the editor's slowest regular check (every 240 UI
// ticks of 16 ms: whether the controls still match the preset, and the project's unsaved changes), so
// that every round holds one of them on average, in short turns taken alternately, so that the two
// see the same load: the load of the shared machine moves within seconds.
constexpr int rounds = 8;
constexpr int turnsPerRound = 8;
constexpr int turnMs = 480;
// What piles up while a message loop waits for its turn is served before the turn is measured.
constexpr int settleAfterTurnMs = 20;

using zorvi::bench::runMessageLoopFor;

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

// What a process used while its message loop was served for a time (one turn, or the sum of several):
// seconds of CPU and counts, turned into shares of one core and rates by the wall time they add up.
struct Usage
{
    struct ThreadUse
    {
        double seconds = 0.0, runs = 0.0;
    };

    double wall = 0.0;
    double thread = 0.0, process = 0.0; // the message thread's CPU seconds, the whole process's
    double threadUser = 0.0;            // the message thread's user time alone (its own work, not the wake-ups)
    double allocations = 0.0;           // on the message thread
    double pageFaults = 0.0;            // the whole process's
    std::map<std::string, ThreadUse> threads; // by name: CPU seconds and the times given a processor

    void add (const Usage& other)
    {
        wall += other.wall;
        thread += other.thread;
        process += other.process;
        threadUser += other.threadUser;
        allocations += other.allocations;
        pageFaults += other.pageFaults;
        for (const auto& [name, use] : other.threads)
        {
            threads[name].seconds += use.seconds;
            threads[name].runs += use.runs;
        }
    }

    // A share of one core, in percent, or a rate per second, over the wall time.
    double percent (double seconds) const { return wall > 0.0 ? 100.0 * seconds / wall : 0.0; }
    double perSecond (double count) const { return wall > 0.0 ? count / wall : 0.0; }
};

// One turn: the message loop served for `milliseconds`, and what this process used meanwhile. A
// thread that ended during the turn is left out of the threads (not out of the process); one that
// began counts from nothing.
Usage measureTurn (int milliseconds)
{
    const auto threadsStart = ThreadTimes::read();
    const double threadStart = cpuSeconds (RUSAGE_THREAD), processStart = cpuSeconds (RUSAGE_SELF);
    const double userStart = cpuSeconds (RUSAGE_THREAD, true);
    const double faultsStart = pageFaults();
    const auto wallStart = std::chrono::steady_clock::now();
    Usage usage;
    {
        // Only the loop's own allocations: the readings of the threads' times around it allocate too.
        const zorvi::test::ScopedAllocationCounter counter;
        runMessageLoopFor (milliseconds);
        usage.allocations = (double) counter.getCount();
    }
    usage.wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    usage.pageFaults = pageFaults() - faultsStart;
    usage.thread = cpuSeconds (RUSAGE_THREAD) - threadStart;
    usage.process = cpuSeconds (RUSAGE_SELF) - processStart;
    usage.threadUser = cpuSeconds (RUSAGE_THREAD, true) - userStart;
    const auto threadsEnd = ThreadTimes::read();
    for (const auto& [id, entry] : threadsEnd.threads)
    {
        const auto before = threadsStart.threads.find (id);
        const bool known = before != threadsStart.threads.end();
        auto& use = usage.threads[entry.name];
        use.seconds += entry.seconds - (known ? before->second.seconds : 0.0);
        use.runs += entry.runs - (known ? before->second.runs : 0.0);
    }
    return usage;
}

// A turn's usage as one line of text, fields apart by tabs: the six figures, then each group of
// threads' name, seconds and runs.
std::string formatUsage (const Usage& usage)
{
    char figures[200];
    std::snprintf (figures, sizeof (figures), "%.9f\t%.9f\t%.9f\t%.9f\t%.0f\t%.0f", usage.wall, usage.thread, usage.process, usage.threadUser,
                   usage.allocations, usage.pageFaults);
    std::string line = figures;
    for (const auto& [name, use] : usage.threads)
    {
        std::snprintf (figures, sizeof (figures), "\t%.9f\t%.0f", use.seconds, use.runs);
        line += "\t" + name + figures;
    }
    return line;
}

std::optional<Usage> parseUsage (const std::string& line)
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
    if (fields.size() < 6 || (fields.size() - 6) % 3 != 0)
        return std::nullopt;
    const auto number = [&fields] (std::size_t i) { return std::atof (fields[i].c_str()); };
    Usage usage;
    usage.wall = number (0);
    usage.thread = number (1);
    usage.process = number (2);
    usage.threadUser = number (3);
    usage.allocations = number (4);
    usage.pageFaults = number (5);
    for (std::size_t i = 6; i + 2 < fields.size(); i += 3)
        usage.threads[fields[i]] = { number (i + 1), number (i + 2) };
    return usage;
}

// The bare application: this program started again with --bare-timer-app, which shows an empty
// window of the given size beside a 4 ms timer that does nothing. It lives as long as a case, as the
// editor does, and measures a turn each time it is asked; while it waits for the question its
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
        const auto argument = "--bare-timer-app=" + std::to_string (turnMs) + "," + std::to_string (width) + "," + std::to_string (height);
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
        answers = fromChild[0];
        // A question to a bare application that has ended fails instead of ending the benchmark.
        std::signal (SIGPIPE, SIG_IGN);
    }

    ~BareTimerApp()
    {
        if (question >= 0)
            ::close (question); // the end of its questions ends it
        if (answers >= 0)
            ::close (answers);
        if (child <= 0)
            return;
        // One that does not end within a few seconds (a window system that stopped answering it) is
        // ended.
        for (int waited = 0; waited < 500; ++waited)
        {
            if (::waitpid (child, nullptr, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }

    // One turn of the bare application; empty when it does not answer within a few seconds (a turn
    // takes half of one).
    std::optional<Usage> measure()
    {
        if (question < 0 || answers < 0 || ::write (question, "turn\n", 5) != 5)
            return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (;;)
        {
            // Whole lines first: its answer, or something else it printed.
            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                auto text = pending.substr (0, end);
                pending.erase (0, end + 1);
                if (text.rfind ("bare:\t", 0) != 0)
                    continue;
                if (! text.empty() && text.back() == '\r')
                    text.pop_back();
                return parseUsage (text.substr (6));
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            pollfd readable { answers, POLLIN, 0 };
            const int ready = left > 0 ? ::poll (&readable, 1, (int) left) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char buffer[4096];
            const auto got = ::read (answers, buffer, sizeof (buffer));
            if (got <= 0)
                return std::nullopt;
            pending.append (buffer, (size_t) got);
        }
    }

    pid_t processId() const noexcept { return child; }

private:
    pid_t child = -1;
    int question = -1, answers = -1;
    std::string pending; // what it printed after the last answer read
};

int bareTimerAppMain (const char* timerAndSize)
{
    int milliseconds = turnMs, width = 700, height = 573;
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
        // What piled up while the loop waited for the question is served before the turn.
        runMessageLoopFor (settleAfterTurnMs);
        const auto usage = measureTurn (milliseconds);
        std::printf ("bare:\t%s\n", formatUsage (usage).c_str());
        std::fflush (stdout);
    }
    timer.stopTimer();
    window.removeFromDesktop();
    return 0;
}

// The display server's round trips of one thread: strace attached to it (the message thread of a
// process is the one whose id is the process's), counting the calls with which Xlib waits for a
// reply. The count holds what the thread did between start() and stop().
class DisplayRoundTripCount
{
public:
    explicit DisplayRoundTripCount (pid_t threadToWatch) : thread (threadToWatch)
    {
        char pattern[] = "/tmp/zq-round-trips-XXXXXX";
        const int file = ::mkstemp (pattern);
        if (file < 0)
            return;
        ::close (file);
        output = pattern;
        const auto id = std::to_string ((long) thread);
        tracer = ::fork();
        if (tracer == 0)
        {
            const int quiet = ::open ("/dev/null", O_WRONLY);
            ::dup2 (quiet, STDOUT_FILENO);
            ::dup2 (quiet, STDERR_FILENO);
            const char* arguments[] = { "strace", "-qq", "-e", "trace=poll", "-e", "signal=none", "-o", output.c_str(), "-p", id.c_str(), nullptr };
            ::execvp ("strace", const_cast<char* const*> (arguments));
            ::_exit (127);
        }
    }

    ~DisplayRoundTripCount()
    {
        end();
        if (! output.empty())
            std::remove (output.c_str());
    }

    // Waits (a few seconds at most) until the tracer holds the thread; false when it never does
    // (no strace, or it may not attach).
    bool waitUntilAttached()
    {
        if (tracer <= 0)
            return false;
        const auto path = "/proc/" + std::to_string ((long) thread) + "/status";
        for (int waited = 0; waited < 500; ++waited)
        {
            if (::waitpid (tracer, nullptr, WNOHANG) != 0)
            {
                tracer = -1;
                return false;
            }
            std::ifstream status (path);
            for (std::string line; std::getline (status, line);)
                if (line.rfind ("TracerPid:", 0) == 0 && std::atol (line.c_str() + 10) == (long) tracer)
                    return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }

    // Detaches the tracer and counts; -1 when it did not run.
    double stop()
    {
        if (! end())
            return -1.0;
        std::ifstream traced (output);
        double count = 0.0;
        for (std::string line; std::getline (traced, line);)
            if (line.rfind ("poll([{fd=", 0) == 0 && line.find (", events=POLLIN}], 1, -1") != std::string::npos)
                ++count;
        return count;
    }

private:
    bool end()
    {
        if (tracer <= 0)
            return false;
        ::kill (tracer, SIGINT);
        int status = 0;
        ::waitpid (tracer, &status, 0);
        tracer = -1;
        return WIFEXITED (status) || WIFSIGNALED (status);
    }

    pid_t thread;
    pid_t tracer = -1;
    std::string output;
};

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// Counter names made of letters, digits and underscores: "JUCE Timer" -> "JUCE_Timer".
std::string counterName (const std::string& name)
{
    std::string result;
    for (const char c : name)
        result += std::isalnum ((unsigned char) c) ? c : '_';
    return result;
}

// The editor and the bare application in turns, `turnsPerRound` turns of each in every round (the
// editor first in even turns, the bare application first in odd ones, so that a drift of the load
// weighs on both alike), `rounds` rounds, reported as the head of this file says.
void measureBesideBareTimer (benchmark::State& state, juce::Component& window)
{
    std::vector<double> thread, process, threadUser, bareThread, bareProcess, bareThreadUser, differences, threadDifferences;
    std::map<std::string, std::vector<double>> threadCounters;
    Usage editorTotal, bareTotal;
    bool bareAnswered = true;
    BareTimerApp bareApp (window.getWidth(), window.getHeight());
    const auto keepThreads = [&threadCounters] (const Usage& usage, const std::string& prefix, int round) {
        for (const auto& [name, use] : usage.threads)
        {
            for (const auto& [suffix, value] :
                 { std::pair<std::string, double> { "", usage.percent (use.seconds) }, { "_runs", usage.perSecond (use.runs) } })
            {
                auto& values = threadCounters[prefix + counterName (name) + suffix];
                values.resize ((std::size_t) round, 0.0); // a thread missing from earlier rounds used nothing in them
                values.push_back (value);
            }
        }
    };
    for (auto _ : state)
    {
        for (int round = 0; round < rounds && bareAnswered; ++round)
        {
            Usage editor, bare;
            for (int turn = 0; turn < turnsPerRound && bareAnswered; ++turn)
            {
                const auto measureEditor = [&] {
                    // What piled up while the editor's loop waited is served before its turn.
                    runMessageLoopFor (settleAfterTurnMs);
                    editor.add (measureTurn (turnMs));
                };
                const auto measureBare = [&] {
                    if (const auto usage = bareApp.measure())
                        bare.add (*usage);
                    else
                        bareAnswered = false;
                };
                if (turn % 2 == 0)
                {
                    measureEditor();
                    measureBare();
                }
                else
                {
                    measureBare();
                    measureEditor();
                }
            }
            if (! bareAnswered)
                break;
            thread.push_back (editor.percent (editor.thread));
            process.push_back (editor.percent (editor.process));
            threadUser.push_back (editor.percent (editor.threadUser));
            bareThread.push_back (bare.percent (bare.thread));
            bareProcess.push_back (bare.percent (bare.process));
            bareThreadUser.push_back (bare.percent (bare.threadUser));
            differences.push_back (process.back() - bareProcess.back());
            threadDifferences.push_back (thread.back() - bareThread.back());
            keepThreads (editor, "t_", round);
            keepThreads (bare, "bare_t_", round);
            editorTotal.add (editor);
            bareTotal.add (bare);
        }
    }
    if (! bareAnswered)
    {
        state.SkipWithError ("the bare timer application did not run");
        return;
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
    state.counters["message_above_bare_points"] = median (thread) - median (bareThread);
    state.counters["message_above_bare_round_median"] = median (threadDifferences);
    state.counters["message_above_bare_round_min"] = lowest (threadDifferences);
    state.counters["message_above_bare_round_max"] = highest (threadDifferences);
    for (auto& [name, values] : threadCounters)
    {
        values.resize ((std::size_t) rounds, 0.0);
        state.counters[name] = median (values);
    }
    // Over all the turns: work done every few seconds falls in some rounds only.
    state.counters["allocations_per_second"] = editorTotal.perSecond (editorTotal.allocations);
    state.counters["bare_allocations_per_second"] = bareTotal.perSecond (bareTotal.allocations);
    state.counters["page_faults_per_second"] = editorTotal.perSecond (editorTotal.pageFaults);
    state.counters["bare_page_faults_per_second"] = bareTotal.perSecond (bareTotal.pageFaults);

    // The display round trips, after the rounds (the tracer slows what it watches): the editor's
    // message loop for a few turns, then the bare application's for as many.
    constexpr int countedTurns = 4;
    double roundTrips = -1.0, bareRoundTrips = -1.0;
    {
        DisplayRoundTripCount count (::getpid());
        if (count.waitUntilAttached())
        {
            runMessageLoopFor (countedTurns * (turnMs + settleAfterTurnMs));
            roundTrips = count.stop() / (countedTurns * (turnMs + settleAfterTurnMs) * 1.0e-3);
        }
    }
    if (bareApp.processId() > 0)
    {
        DisplayRoundTripCount count (bareApp.processId());
        if (count.waitUntilAttached())
        {
            bool answered = true;
            for (int turn = 0; turn < countedTurns && answered; ++turn)
                answered = bareApp.measure().has_value();
            const double counted = count.stop();
            if (answered)
                bareRoundTrips = counted / (countedTurns * (turnMs + settleAfterTurnMs) * 1.0e-3);
        }
    }
    state.counters["display_round_trips_per_second"] = roundTrips;
    state.counters["bare_display_round_trips_per_second"] = bareRoundTrips;
}

// The device's callback as an audio thread would run it: one block every 5.3 ms of the slots'
// noise (ListeningInput: the meters move; nothing is captured).
class AudioFeed
{
public:
    explicit AudioFeed (Processor& p) : processor (p), input (sampleRate)
    {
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
        while (! stop)
        {
            input.fill (block);
            processor.processBlock (block, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    Processor& processor;
    zorvi::bench::ListeningInput input;
    std::atomic<bool> stop { false };
    std::thread thread;
};

enum class WindowState
{
    empty,
    fullAwaitingAccept,
    listening,
    listeningOneSlot,
    repaintingFloor
};

// The repainting floor's window (see the head of this file): a 4 ms timer as the editor's, and on
// every fourth tick the two areas of a listening frame repainted with a plain fill.
class RepaintingFloorWindow : public juce::Component, private juce::Timer
{
public:
    RepaintingFloorWindow (int width, int height, float scale)
        : band (juce::Rectangle<float> (40.0f, 120.0f, 217.0f, 25.0f) * scale),
          meter (juce::Rectangle<float> (300.0f, 100.0f, 10.0f, 58.0f) * scale)
    {
        setOpaque (true);
        setSize (width, height);
        startTimer (4);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff101418));
        g.setColour (juce::Colour::fromHSV ((float) (frame % 64) / 64.0f, 0.6f, 0.8f, 1.0f));
        g.fillRect (band.getSmallestIntegerContainer());
        g.fillRect (meter.getSmallestIntegerContainer());
    }

private:
    void timerCallback() override
    {
        if (++tick % 4 != 0)
            return;
        ++frame;
        repaint (band.getSmallestIntegerContainer());
        repaint (meter.getSmallestIntegerContainer());
    }

    const juce::Rectangle<float> band, meter;
    int tick = 0, frame = 0;
};

// Shows a window at the screen's corner, lets it settle (mapped, first paint, for the editor the first
// plug-in scan's start), measures it beside the bare application with the load at the start, and
// takes it off the screen.
void showAndMeasure (benchmark::State& state, juce::Component& window)
{
    window.addToDesktop (0);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    runMessageLoopFor (1500);
    double load = 0.0;
    ::getloadavg (&load, 1);
    measureBesideBareTimer (state, window);
    state.counters["load_1min"] = load;
    window.removeFromDesktop();
}

void runWindow (benchmark::State& state, WindowState shown)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display: run it on Xvfb (tests/tools/own-display)");
        return;
    }

    const int preset = (int) state.range (0);
    zorvi::ui::updateUiPreferences ([preset] (juce::PropertySet& file) { file.setValue ("uiScalePreset", preset); });

    if (shown == WindowState::repaintingFloor)
    {
        // The editor of an empty session gives the window's size at this scale, then makes way.
        int width = 0, height = 0;
        float scale = 1.0f;
        {
            Processor sizing;
            Editor editor (sizing);
            width = editor.getWidth();
            height = editor.getHeight();
            scale = editor.getUiScaleFactor();
        }
        RepaintingFloorWindow window (width, height, scale);
        showAndMeasure (state, window);
        return;
    }

    std::unique_ptr<Processor> processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    const bool listening = shown == WindowState::listening || shown == WindowState::listeningOneSlot;
    if (listening)
    {
        processor = zorvi::bench::makeListeningProcessor (sampleRate, blockSize);
        zorvi::bench::openLiveReviewAsListeningDoes (*processor);
        for (auto& floor : processor->noiseFloorDb)
            floor = -30.0f;
        if (shown == WindowState::listeningOneSlot)
            for (int slot = 1; slot < Processor::numCaptureSlots; ++slot)
                processor->captureSlots[(size_t) slot].enabled = false;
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
    if (listening)
        feed = std::make_unique<AudioFeed> (*processor);

    auto editor = std::make_unique<Editor> (*processor);
    const int capturesBefore = processor->nextSourceOrder.load();
    showAndMeasure (state, *editor);
    state.counters["captures"] = (double) (processor->nextSourceOrder.load() - capturesBefore);
    editor.reset();
    feed.reset();
    processor.reset();
}

void BM_IdleEmptyMatrix (benchmark::State& state) { runWindow (state, WindowState::empty); }
void BM_IdleFullMatrixAwaitingAccept (benchmark::State& state) { runWindow (state, WindowState::fullAwaitingAccept); }
void BM_ListeningWithMovingMeters (benchmark::State& state) { runWindow (state, WindowState::listening); }
void BM_ListeningOnOneSlot (benchmark::State& state) { runWindow (state, WindowState::listeningOneSlot); }
void BM_RepaintingFloor (benchmark::State& state) { runWindow (state, WindowState::repaintingFloor); }
} // namespace

BENCHMARK (BM_IdleEmptyMatrix)->Arg (0)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_IdleFullMatrixAwaitingAccept)->Arg (0)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_ListeningWithMovingMeters)->Arg (0)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_ListeningOnOneSlot)->Arg (0)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_RepaintingFloor)->Arg (0)->Arg (2)->Unit (benchmark::kSecond)->Iterations (1);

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
