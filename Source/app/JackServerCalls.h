#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The calls into a JACK server that wait for its answer, and how long the program waits for them.
//
// libjack waits for the server's answer with no time limit: opening and closing a client,
// registering a port, activating, deactivating and connecting all do. A server that stops answering
// without going away (a stalled or suspended server process) keeps such a call waiting for as long
// as it hangs, and every other open or close of the process then waits behind it for libjack's own
// lock. So these calls run one after another on a thread of their own, and the message thread waits
// for each one only so long. Calls that read what the server shares (ports, connections, rate,
// buffer size) never wait for it and stay where they are.
//
// A running client's callbacks that stop may also show a server that stopped answering: each cycle
// of the server runs the client's callback, and the callback counts it. But a server on a loaded
// machine can also run no cycle of a client for a while and still answer: so when the callbacks
// have been silent for their limit the program asks the server (a question it answers without
// changing anything), and only a server that does not answer the question within the call limit
// counts as stopped.
namespace zorvi::standalone::jack
{
/** How long the message thread waits for one call into the server before the server counts as not
    answering. A server that answers does so well within that on a loaded machine (an open takes
    under 0.2 s there, a close or an activation less); a window must not wait longer for one that
    does not. */
constexpr int serverCallLimitMs = 1000;

/** How long a running client's callbacks may stop before its server counts as not answering: half a
    second, or ten periods where ten periods take longer. Half a second is JACK's own default
    time-out for a client that does not finish its cycle, 94 periods of 256 frames at 48 kHz, and
    several times the longest pause between two cycles of a server on a loaded machine (0.13 s at a
    load of 27 on eight cores); a server that ran no cycle for that long has stalled. */
constexpr int callbackSilenceLimitMs = 500;
constexpr int callbackSilencePeriods = 10;

/** How long a server whose client's callbacks went silent may leave the question put to it then
    unanswered before it counts as stopped. Nothing waits for that question (the window goes on), so
    the limit is set for the server alone: one that still runs answers it within a few seconds even
    on a machine so loaded that it runs no cycle of the client, and the program's own thread that
    puts the question may be held up as long; one that stopped never does. */
constexpr int stoppedServerLimitMs = 5000;

/** The three limits above as the program's waits read them (serverCallLimitMs, callbackSilenceLimitMs,
    stoppedServerLimitMs): each holds its constant unless a test shortens it, so that a test of a
    server that stops answering never sits out the program's seconds. The program never changes
    them. Read where each wait starts; any thread. */
std::atomic<int>& serverCallLimit();
std::atomic<int>& callbackSilenceLimit();
std::atomic<int>& stoppedServerLimit();

/** The silence limit for a server running periods of bufferSize frames at sampleRate (with
    callbackSilenceLimit as the shortest). */
int findCallbackSilenceLimitMs (int bufferSize, double sampleRate) noexcept;

//==============================================================================
/** Tells from a running client's cycle counters whether its callbacks have stopped for the limit
    (which the server is then asked to answer: silence alone does not tell a stalled server from a
    slow one).

    Silence is counted only while someone looks: a look long after the one before adds at most
    longestLookGapMs, so a program that was held up itself (a paused machine, a busy message thread)
    is not taken for a silent server when it looks again before the audio thread ran. A cycle under
    way (started and not ended) is the program's own callback at work, not a silent server.

    Threads: one thread looks (the message thread); the counters come from the audio thread. */
class CallbackSilenceWatch
{
public:
    static constexpr int longestLookGapMs = 100;

    /** Starts afresh, with no silence counted (a client that starts running). */
    void restart() noexcept;

    /** One look at the counters at nowMs; true once the callbacks have been silent for limitMs. */
    bool look (std::uint32_t cyclesStarted, std::uint32_t cyclesEnded, juce::uint32 nowMs, int limitMs) noexcept;

private:
    bool looked = false;
    std::uint32_t lastStarted = 0;
    juce::uint32 lastLookMs = 0;
    int silentMs = 0;
};

//==============================================================================
/** A thread of its own for the calls that wait for a JACK server's answer, and the bounded wait for
    each.

    A call the caller stops waiting for is left to run to its end, whenever the server answers.
    While a call so left is running, the server counts as not answering: an optional call is then
    refused at once, and a cleanup call is queued behind without a wait. A left call may have made
    something nobody will use (an open's client): its `ifLeft` runs after it, on the same thread.

    Threads: run and leave on the message thread (one caller thread at a time); isNotAnswering on
    any thread; the calls on the object's own thread. Lifetime: the destructor waits for every call
    queued; the program's own object is never destroyed, as a call may still wait for a server
    while the process ends. */
class ServerCalls
{
public:
    enum class Kind
    {
        /** Refused while the server does not answer: opening, registering ports, activating. */
        optional,
        /** Always runs, in its turn: deactivating and closing, which let go of what the server holds. */
        cleanup
    };

    /** callLimitMs: how long run waits for one call. stoppedAnswering, when given, is asked on the
        waiting thread while it waits: once it says the server stopped answering, the wait ends. */
    ServerCalls (int callLimitMs, std::function<bool()> stoppedAnswering);
    /** The same with a limit read at the start of each wait (the program's serverCallLimit), which
        must outlive the object. */
    ServerCalls (const std::atomic<int>& callLimitMs, std::function<bool()> stoppedAnswering);
    ~ServerCalls();

    /** A call on the object's thread; opaque to callers but for the handle ask returns. */
    struct Call
    {
        std::function<void()> call, ifLeft;
        bool ended = false, left = false;
    };

    /** Runs the call on the object's thread and waits for its end, at most the limit. True when it
        ran to its end; false when it was refused, or left running past the wait (ifLeft runs after
        it when it ends). */
    bool run (Kind kind, std::function<void()> call, std::function<void()> ifLeft = {});

    /** Queues an optional call and returns at once, without waiting for it: null when refused (the
        server does not answer). The caller looks whether it ended (hasEnded) and, should it stop
        waiting, stops (stopWaitingFor), from when on it counts as a call the server did not answer. */
    std::shared_ptr<Call> ask (std::function<void()> call);
    bool hasEnded (const std::shared_ptr<Call>& asked) const;
    /** Stops waiting for an asked call: unless it ended meanwhile, it counts as left running.
        Whether it did not end (false for one that ended, or none). */
    bool stopWaitingFor (const std::shared_ptr<Call>& asked);

    /** Queues a cleanup call and leaves it at once, for a server already known not to answer. */
    void leave (std::function<void()> call);

    /** Whether a call nobody waits for any more has not ended yet: the server has not answered it. */
    bool isNotAnswering() const;

    /** Which spell of not answering this is: each starts when a first call is left running and
        ends when every call left has ended (the server answered them); counted from 1, and 0 while
        the server is not known not to answer. */
    std::uint64_t getNotAnsweringSpell() const;

    ServerCalls (const ServerCalls&) = delete;
    ServerCalls& operator= (const ServerCalls&) = delete;

private:
    void queueLocked (std::shared_ptr<Call> call);
    void runCalls();

    /** The limit given as a number, and the one each wait reads (that number, or the one given). */
    const std::atomic<int> ownCallLimitMs;
    const std::atomic<int>& callLimitMs;
    const std::function<bool()> stoppedAnswering;
    mutable std::mutex lock;
    std::condition_variable callQueued, callEnded;
    std::deque<std::shared_ptr<Call>> queue;
    /** The calls left running that have not ended (their ifLeft included). */
    int leftRunning = 0;
    /** Spells of not answering so far: counted when leftRunning leaves 0. */
    std::uint64_t spells = 0;
    /** Counts one more call left running. */
    void leaveOneLocked();
    bool stopping = false;
    std::thread thread;
};

//==============================================================================
/** Tells a server that stopped from one that is slow, once a running client's callbacks have been
    silent for their limit: the server is asked a question (without anyone waiting for it), and only
    one that leaves it unanswered for its limit (stoppedServerLimitMs) counts as stopped. While an earlier call
    that nobody waits for has not ended, the question cannot be put (ServerCalls::ask refuses it):
    it is put again on each look, and the server counts as stopped only if no question could be put
    and answered within the limit. A server that answers, however late within the limit, is never
    let go for its silence.

    Threads: the message thread looks; the question runs on the thread of server calls. */
class StoppedServerWatch
{
public:
    enum class Verdict
    {
        /** Nothing yet: the callbacks run, or the question is out. */
        nothingShown,
        /** The server answered the question (what it answered is the question's own to keep). */
        answered,
        /** The server left the question unanswered for the limit: it stopped. */
        stopped
    };

    /** One look at nowMs: `silent` tells whether the callbacks have been silent for their limit
        (asked only while no question is out). */
    Verdict look (ServerCalls& calls, bool silent, const std::function<void()>& question, juce::uint32 nowMs, int limitMs);

    /** Starts afresh (a client that starts running): a question still out is forgotten, and ends
        on its own. */
    void restart() noexcept
    {
        asking = false;
        out = nullptr;
    }

    /** Whether a question is out (or waits to be put). */
    bool isAsking() const noexcept { return asking; }

private:
    bool asking = false;
    juce::uint32 askedMs = 0;
    std::shared_ptr<ServerCalls::Call> out;
};
} // namespace zorvi::standalone::jack
