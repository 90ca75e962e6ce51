// The thread of calls into a JACK server and the watch on a running client's callbacks, without a
// server: calls that block stand for a server that does not answer.

#include "app/JackServerCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jack = zorvi::standalone::jack;

namespace
{
/** A server that answers only when told: calls into it wait at a gate. */
class Gate
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> guard (lock);
        ++waiting;
        changed.notify_all();
        changed.wait (guard, [this] { return open; });
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            open = true;
        }
        changed.notify_all();
    }

    /** Waits until a call is at the gate (at most ten seconds). */
    bool waitForCaller()
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (10), [this] { return waiting > 0; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
};

/** The calls that ran, in their order, from any thread. */
struct Trace
{
    void add (const std::string& step)
    {
        const std::lock_guard<std::mutex> guard (lock);
        steps.push_back (step);
    }

    std::vector<std::string> get()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return steps;
    }

    std::mutex lock;
    std::vector<std::string> steps;
};

/** Polls until the condition holds, at most ten seconds; whether it held. */
template <typename Condition>
bool eventually (Condition&& condition)
{
    for (int i = 0; i < 5000 && ! condition(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    return condition();
}
} // namespace

// Catches a call that the caller cannot leave (the window would wait for a server that does not
// answer), a call refused or lost while the server answers, and calls that run out of their order.
TEST (JackServerCalls, CallsThatEndInTimeRunInOrderAndTheirCallerSeesThem)
{
    Trace trace;
    jack::ServerCalls calls (10000, {});
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (calls.run (jack::ServerCalls::Kind::optional, [&trace, i] { trace.add ("open " + std::to_string (i)); }));
        EXPECT_TRUE (calls.run (jack::ServerCalls::Kind::cleanup, [&trace, i] { trace.add ("close " + std::to_string (i)); }));
    }
    EXPECT_EQ (trace.get(), (std::vector<std::string> { "open 0", "close 0", "open 1", "close 1", "open 2", "close 2" }));
    EXPECT_FALSE (calls.isNotAnswering());
}

// Catches a caller held for as long as the server does not answer, calls queued behind a call that
// waits for good (each would hold its caller for the whole limit again), an open that a server
// answering late leaves open, and a close dropped while the server does not answer: the first call
// is left after the limit, later optional calls are refused at once and never run, closes run in
// their turn once the server answers, and the left open is undone after it.
TEST (JackServerCalls, ACallThatDoesNotEndIsLeftAndWhatFollowsDoesNotWaitForIt)
{
    Trace trace;
    Gate server;
    jack::ServerCalls calls (200, {});

    EXPECT_FALSE (calls.run (
        jack::ServerCalls::Kind::optional, [&] { server.wait(); trace.add ("open"); }, [&] { trace.add ("close what the open made"); }))
        << "the caller waited for a call that did not end";
    EXPECT_TRUE (calls.isNotAnswering());

    std::atomic<bool> refusedRan { false };
    EXPECT_FALSE (calls.run (jack::ServerCalls::Kind::optional, [&] { refusedRan = true; }));
    EXPECT_FALSE (calls.run (jack::ServerCalls::Kind::cleanup, [&] { trace.add ("close"); }));
    calls.leave ([&] { trace.add ("close of a silent client"); });
    EXPECT_TRUE (calls.isNotAnswering());

    server.release();
    ASSERT_TRUE (eventually ([&] { return ! calls.isNotAnswering(); })) << "the server answered, and the calls did not end";
    EXPECT_FALSE (refusedRan.load()) << "a refused call ran";
    EXPECT_EQ (trace.get(), (std::vector<std::string> { "open", "close what the open made", "close", "close of a silent client" }));
    EXPECT_TRUE (calls.run (jack::ServerCalls::Kind::optional, [&] { trace.add ("open again"); })) << "the server answers again";
}

// Catches a wait that goes on to its limit although the server is already known to have stopped
// answering (a running client's callbacks stopped): the window would wait the whole limit each time.
TEST (JackServerCalls, AWaitEndsAsSoonAsTheServerIsKnownNotToAnswer)
{
    Gate server;
    std::atomic<bool> silent { false }, ended { false }, returned { false };
    // A limit far beyond the test's time: only the sign of silence can end the wait. Should the
    // wait ignore it, the server answers after twenty seconds and the wait sees the call end.
    jack::ServerCalls calls (600000, [&silent] { return silent.load(); });
    std::thread sign ([&] {
        if (server.waitForCaller())
            silent = true;
        for (int i = 0; i < 2000 && ! returned.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        server.release();
    });
    EXPECT_FALSE (calls.run (jack::ServerCalls::Kind::cleanup, [&] {
        server.wait();
        ended = true;
    })) << "the wait lasted until the call ended";
    returned = true;
    sign.join();
    ASSERT_TRUE (eventually ([&] { return ! calls.isNotAnswering(); }));
    EXPECT_TRUE (ended.load());
}

// Catches callbacks taken for silent while they run (a server that answers flagged as not
// answering: the device would be let go in the middle of a recording), a callback busy in a long
// block taken for a silent server, a look after the program itself was held up taken for a long
// silence, and callbacks that stopped never taken for silent.
TEST (JackServerCalls, CallbackSilenceIsTheTimeWatchedWithoutANewCycle)
{
    struct Look
    {
        std::uint32_t started, ended;
        juce::uint32 atMs;
    };
    struct Case
    {
        const char* name;
        std::vector<Look> looks;
        bool silent;
    };
    const Case cases[] = {
        { "cycles go on", { { 1, 1, 0 }, { 5, 5, 200 }, { 9, 9, 400 }, { 14, 14, 600 }, { 18, 18, 800 } }, false },
        { "cycles stop for the limit", { { 1, 1, 0 }, { 2, 2, 20 }, { 2, 2, 120 }, { 2, 2, 220 }, { 2, 2, 320 }, { 2, 2, 420 }, { 2, 2, 520 } }, true },
        { "cycles stop for less than the limit", { { 2, 2, 0 }, { 2, 2, 100 }, { 2, 2, 200 }, { 2, 2, 300 }, { 2, 2, 400 } }, false },
        { "a block under way for long", { { 3, 2, 0 }, { 3, 2, 100 }, { 3, 2, 200 }, { 3, 2, 300 }, { 3, 2, 400 }, { 3, 2, 500 }, { 3, 2, 600 } }, false },
        { "one look after a long hold-up", { { 2, 2, 0 }, { 2, 2, 5000 } }, false },
        { "a cycle just before the limit", { { 2, 2, 0 }, { 2, 2, 100 }, { 2, 2, 200 }, { 2, 2, 300 }, { 3, 3, 400 }, { 3, 3, 500 }, { 3, 3, 600 } }, false },
        { "the counters wrap", { { 0xffffffffu, 0xffffffffu, 0 }, { 0, 0, 100 }, { 0, 0, 200 } }, false },
    };
    for (const auto& c : cases)
    {
        jack::CallbackSilenceWatch watch;
        bool silent = false;
        for (const auto& look : c.looks)
            silent = watch.look (look.started, look.ended, look.atMs, 500);
        EXPECT_EQ (silent, c.silent) << c.name;
    }

    // A restart (the client starts running again) counts from nothing.
    jack::CallbackSilenceWatch watch;
    for (juce::uint32 at = 0; at <= 600; at += 50)
        watch.look (4, 4, at, 500);
    ASSERT_TRUE (watch.look (4, 4, 650, 500));
    watch.restart();
    EXPECT_FALSE (watch.look (4, 4, 700, 500));
    EXPECT_FALSE (watch.look (4, 4, 750, 500));
}

// Catches a silence limit shorter than a few periods of a server with long periods (every period
// would count as a silent server), or one that is not the stated half second for the usual ones.
TEST (JackServerCalls, TheSilenceLimitIsHalfASecondOrTenPeriods)
{
    struct Case
    {
        int bufferSize;
        double sampleRate;
        int limitMs;
    };
    const Case cases[] = {
        { 256, 48000.0, 500 }, { 1024, 44100.0, 500 }, { 4096, 48000.0, 854 }, { 8192, 22050.0, 3716 },
        { 0, 48000.0, 500 }, { 256, 0.0, 500 }, { 256, std::numeric_limits<double>::quiet_NaN(), 500 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (jack::findCallbackSilenceLimitMs (c.bufferSize, c.sampleRate), c.limitMs) << c.bufferSize << " at " << c.sampleRate;
}

// Catches a slow server let go for its silence (one that answers the question put to it later
// than a call may wait: the device, and the recording, would be dropped on a loaded machine), a
// stopped server kept for ever, and a question that could not be put (an earlier call still
// unanswered) taken at once for a stopped server. The question is a stand-in that answers when the
// test lets it; the looks' clock is the test's.
TEST (JackServerCalls, OnlyAServerThatLeavesItsQuestionUnansweredIsStopped)
{
    using Verdict = jack::StoppedServerWatch::Verdict;
    constexpr int callLimitMs = 50;
    constexpr int limitMs = 20 * callLimitMs;
    struct Case
    {
        const char* what;
        /** When the server answers, in the looks' time (ms after the first silent look); -1: never. */
        int answersAtMs;
        /** An earlier call, left unanswered, refuses the question until the server answers. */
        bool earlierCallLeft;
        Verdict expected;
    };
    const Case cases[] = {
        { "a server that answers at once", 10, false, Verdict::answered },
        { "a slow server: it answers long after a call's limit, within the stopped limit", 15 * callLimitMs, false, Verdict::answered },
        { "a slow server that answers an earlier call late, then the question", 15 * callLimitMs, true, Verdict::answered },
        { "a stopped server", -1, false, Verdict::stopped },
        { "a stopped server that never answered an earlier call", -1, true, Verdict::stopped },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Gate server;
        jack::ServerCalls calls (callLimitMs, {});
        if (c.earlierCallLeft)
        {
            EXPECT_FALSE (calls.run (jack::ServerCalls::Kind::optional, [&] { server.wait(); }));
        }
        std::atomic<int> answers { 0 };
        const auto question = [&] {
            server.wait();
            ++answers;
        };

        jack::StoppedServerWatch watch;
        EXPECT_EQ (watch.look (calls, false, question, 1000, limitMs), Verdict::nothingShown) << "asked while the callbacks run";
        EXPECT_FALSE (watch.isAsking());
        auto verdict = Verdict::nothingShown;
        for (int nowMs = 0; nowMs <= 2 * limitMs && verdict == Verdict::nothingShown; nowMs += 10)
        {
            if (c.answersAtMs >= 0 && nowMs == c.answersAtMs)
            {
                server.release();
                // The answer reaches the thread of calls: the look that follows sees it.
                ASSERT_TRUE (eventually ([&] { return ! calls.isNotAnswering() && (c.earlierCallLeft || answers.load() > 0); }));
                // Once the earlier call ended, the next look puts the question; the one after sees it answered.
                if (c.earlierCallLeft && watch.look (calls, true, question, 10000 + (juce::uint32) nowMs, limitMs) == Verdict::answered)
                {
                    verdict = Verdict::answered;
                    break;
                }
                ASSERT_TRUE (eventually ([&] { return answers.load() > 0; }));
            }
            verdict = watch.look (calls, true, question, 10000 + (juce::uint32) nowMs, limitMs);
            if (verdict == Verdict::stopped)
            {
                EXPECT_GE (nowMs, limitMs) << "let go before the limit";
            }
        }
        EXPECT_EQ (verdict, c.expected);
        EXPECT_FALSE (watch.isAsking());
        EXPECT_EQ (calls.isNotAnswering(), c.expected == Verdict::stopped) << "a question left unanswered counts as the server's not answering";
        server.release();
        ASSERT_TRUE (eventually ([&] { return ! calls.isNotAnswering(); }));
    }
}
