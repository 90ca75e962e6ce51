#pragma once

// What the interface benchmarks share: the timing of one paint or tick against the 16 ms of a frame,
// and a program main that keeps the benchmarks' settings out of the real home folder and gives them a
// screen large enough for 200 %.

#include "ui/toolkit/UiScale.h"

#include <benchmark/benchmark.h>

#include <JuceHeader.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace juce
{
// JUCE's own message-queue step (Linux): dispatches one message, waiting for one when none is pending
// and returnIfNoPendingMessages is false.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zorvi::bench
{
constexpr double frameMs = 16.0;

// Serves the message loop (the timers' ticks, the repaints, the window system's events) for a time.
inline void runMessageLoopFor (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// Times each iteration and reports the mean and the worst in milliseconds, and the mean's share of
// the 16 ms frame.
template <typename Work>
void measureAgainstFrame (benchmark::State& state, Work&& work)
{
    double worst = 0.0, total = 0.0;
    std::int64_t count = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        worst = std::max (worst, ms);
        total += ms;
        ++count;
    }
    const double mean = count > 0 ? total / (double) count : 0.0;
    state.counters["mean_ms"] = mean;
    state.counters["worst_ms"] = worst;
    state.counters["share_of_16ms"] = mean / frameMs;
}

// The image a benchmark paints into, as the window's own paint buffer is when a view paints: the
// window keeps that buffer between paints and clears it before each one, so its memory has been
// written before. A freshly allocated image is not: its first paint would also pay the system's
// first touch of every page (20-28 ms for the 6.4 MB of a 1400 x 1146 window on a virtual
// machine), which no paint of a view in the window pays. That first touch is timed apart, and
// reported by the caller as new_buffer_ms: what the window system pays once when it makes a larger
// buffer.
struct PaintBuffer
{
    PaintBuffer (int width, int height)
        : image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true)
    {
        const auto start = std::chrono::steady_clock::now();
        image.clear (image.getBounds(), juce::Colours::black);
        image.clear (image.getBounds());
        firstTouchMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    }

    juce::Image image;
    double firstTouchMs = 0.0;
};

// Runs the registered benchmarks with HOME and the XDG folders in a private folder of their own (the
// editor writes its UI preferences there) and a 2560 x 1440 screen.
inline int runWindowBenchmarks (int argc, char** argv)
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/zq-bench-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return 1;
    const juce::File sandbox (pattern);
    for (const char* variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        ::setenv (variable, sandbox.getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        zorvi::ui::displayUserAreaSource() = [] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> {
            return juce::Rectangle<int> (0, 0, 2560, 1440);
        };
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        zorvi::ui::displayUserAreaSource() = nullptr;
    }
    sandbox.deleteRecursively();
    return 0;
}
} // namespace zorvi::bench
