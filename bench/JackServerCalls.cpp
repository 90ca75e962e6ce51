// What running the calls into a JACK server on a thread of their own costs the message thread:
//   in place          the call made where it is asked for, as before the thread existed
//   on its thread     handed to the thread of server calls and waited for (every open, port
//                     registration, activation, connection and close of the program's JACK clients)
//   refused           an optional call asked while an earlier call waits for a server that does not
//                     answer: refused at once, as a scan or an open is then
//   watch, quiet      the message thread's look at a running client whose callbacks run
//   watch, asking     its look while the question put to a silent server is out (up to five
//                     seconds of the device's timer for a server that stopped)
//   watch, refused    its look while an earlier call is unanswered: the question is put again
// The calls do nothing themselves; a real open takes tens of milliseconds, a close a few.

#include "app/JackServerCalls.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{
namespace jack = zorvi::standalone::jack;

std::atomic<int> calls { 0 };

void inPlace (benchmark::State& state)
{
    const std::function<void()> call = [] { ++calls; };
    for (auto _ : state)
        call();
    benchmark::DoNotOptimize (calls.load());
}
BENCHMARK (inPlace);

void onItsThread (benchmark::State& state)
{
    jack::ServerCalls serverCalls (jack::serverCallLimitMs, {});
    for (auto _ : state)
        if (! serverCalls.run (jack::ServerCalls::Kind::optional, [] { ++calls; }))
            state.SkipWithError ("a call was left");
}
BENCHMARK (onItsThread)->UseRealTime();

void refused (benchmark::State& state)
{
    jack::ServerCalls serverCalls (0, {});
    std::mutex lock;
    std::condition_variable answered;
    bool answer = false;
    // A call that waits until the end, left at once: the server counts as not answering.
    serverCalls.run (jack::ServerCalls::Kind::cleanup, [&] {
        std::unique_lock<std::mutex> guard (lock);
        answered.wait (guard, [&] { return answer; });
    });
    if (! serverCalls.isNotAnswering())
        state.SkipWithError ("the call was not left");
    for (auto _ : state)
        if (serverCalls.run (jack::ServerCalls::Kind::optional, [] { ++calls; }))
            state.SkipWithError ("a call ran");
    {
        const std::lock_guard<std::mutex> guard (lock);
        answer = true;
    }
    answered.notify_all();
}
BENCHMARK (refused)->UseRealTime();

void watchQuiet (benchmark::State& state)
{
    jack::ServerCalls serverCalls (jack::serverCallLimitMs, {});
    jack::StoppedServerWatch watch;
    const std::function<void()> question = [] { ++calls; };
    juce::uint32 nowMs = 0;
    for (auto _ : state)
        if (watch.look (serverCalls, false, question, ++nowMs, jack::stoppedServerLimitMs) != jack::StoppedServerWatch::Verdict::nothingShown)
            state.SkipWithError ("a verdict without silence");
}
BENCHMARK (watchQuiet);

/** Looks while the question (or, with `earlierCallLeft`, an earlier call) waits for a server that
    answers only at the end; the looks' clock stays within the limit. */
void watchWhileTheServerIsSilent (benchmark::State& state, bool earlierCallLeft)
{
    jack::ServerCalls serverCalls (0, {});
    std::mutex lock;
    std::condition_variable answered;
    bool answer = false;
    const std::function<void()> waitForTheEnd = [&] {
        std::unique_lock<std::mutex> guard (lock);
        answered.wait (guard, [&] { return answer; });
    };
    if (earlierCallLeft)
        serverCalls.run (jack::ServerCalls::Kind::cleanup, waitForTheEnd);
    jack::StoppedServerWatch watch;
    for (auto _ : state)
        if (watch.look (serverCalls, true, waitForTheEnd, 1000, jack::stoppedServerLimitMs) != jack::StoppedServerWatch::Verdict::nothingShown)
            state.SkipWithError ("a verdict before the limit");
    {
        const std::lock_guard<std::mutex> guard (lock);
        answer = true;
    }
    answered.notify_all();
}

void watchAsking (benchmark::State& state) { watchWhileTheServerIsSilent (state, false); }
BENCHMARK (watchAsking);

void watchRefused (benchmark::State& state) { watchWhileTheServerIsSilent (state, true); }
BENCHMARK (watchRefused);
} // namespace

BENCHMARK_MAIN();
