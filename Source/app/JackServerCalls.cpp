// The calls that wait for a JACK server's answer, on a thread of their own (see the header).

#include "app/JackServerCalls.h"

#include <chrono>
#include <cmath>

namespace zorvi::standalone::jack
{
// The reference is to one value shared by the whole process, so a store through it reaches a
// ServerCalls built on this atomic at its next wait.
std::atomic<int>& serverCallLimit()
{
    static std::atomic<int> limitMs { serverCallLimitMs };
    return limitMs;
}

std::atomic<int>& callbackSilenceLimit()
{
    static std::atomic<int> limitMs { callbackSilenceLimitMs };
    return limitMs;
}

std::atomic<int>& stoppedServerLimit()
{
    static std::atomic<int> limitMs { stoppedServerLimitMs };
    return limitMs;
}

// Ten periods of 256 frames at 48 kHz last about 53 ms, so the shortest limit of 500 wins; ten of
// 4096 at 44.1 kHz last 928.8 ms and give 929. The cap of 60000 comes before the cast, so the
// value always fits an int.
int findCallbackSilenceLimitMs (int bufferSize, double sampleRate) noexcept
{
    const int shortestMs = callbackSilenceLimit().load();
    if (bufferSize <= 0 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return shortestMs;
    const double periodsMs = 1000.0 * callbackSilencePeriods * bufferSize / sampleRate;
    return juce::jmax (shortestMs, (int) std::ceil (juce::jmin (periodsMs, 60000.0)));
}

//==============================================================================
void CallbackSilenceWatch::restart() noexcept
{
    // The last count and time may stay stale: with looked false, the next look ignores both and
    // only records new ones.
    looked = false;
    silentMs = 0;
}

bool CallbackSilenceWatch::look (std::uint32_t cyclesStarted, std::uint32_t cyclesEnded, juce::uint32 nowMs, int limitMs) noexcept
{
    // The first look, a cycle under way or a changed start count each put the silence back to 0.
    // Otherwise the time since the last look is added, in unsigned arithmetic that survives the
    // counter's wrap. Looks at 0, 40 and 400 ms with unchanged counters count 0, 40 and then 140,
    // as the gap of 360 adds only 100.
    const bool cycleUnderWay = cyclesStarted != cyclesEnded;
    if (! looked || cycleUnderWay || cyclesStarted != lastStarted)
        silentMs = 0;
    else
        silentMs = juce::jmin (silentMs + (int) juce::jmin<juce::uint32> (nowMs - lastLookMs, (juce::uint32) longestLookGapMs), limitMs);
    looked = true;
    lastStarted = cyclesStarted;
    lastLookMs = nowMs;
    return silentMs >= limitMs;
}

//==============================================================================
StoppedServerWatch::Verdict StoppedServerWatch::look (ServerCalls& calls, bool silent, const std::function<void()>& question,
                                                      juce::uint32 nowMs, int limitMs)
{
    if (! asking)
    {
        // Silence matters only here: once a question is due, callbacks that resume do not withdraw
        // it.
        if (! silent)
            return Verdict::nothingShown;
        asking = true;
        askedMs = nowMs;
    }
    // A refused question leaves askedMs as it was, so the time spent being refused counts towards
    // the limit.
    if (out == nullptr)
        out = calls.ask (question); // refused while an earlier call nobody waits for has not ended: put again on the next look
    if (out != nullptr && calls.hasEnded (out))
    {
        asking = false;
        out = nullptr;
        return Verdict::answered;
    }
    if (nowMs - askedMs < (juce::uint32) limitMs)
        return Verdict::nothingShown;
    // A question answered at this very moment still counts as answered.
    const bool answered = out != nullptr && ! calls.stopWaitingFor (out);
    asking = false;
    out = nullptr;
    // With no question ever accepted, out is null and the verdict is stopped.
    return answered ? Verdict::answered : Verdict::stopped;
}

//==============================================================================
ServerCalls::ServerCalls (int limitMs, std::function<bool()> stopped)
    : ownCallLimitMs (limitMs),
      callLimitMs (ownCallLimitMs),
      stoppedAnswering (std::move (stopped)),
      thread ([this] { runCalls(); })
{
}

// The reference member is bound to the caller's atomic here, and the object's own limit stays
// unused. The thread member is declared last, so runCalls starts only once the lock, the queue and
// the counters exist.
ServerCalls::ServerCalls (const std::atomic<int>& limitMs, std::function<bool()> stopped)
    : ownCallLimitMs (0),
      callLimitMs (limitMs),
      stoppedAnswering (std::move (stopped)),
      thread ([this] { runCalls(); })
{
}

ServerCalls::~ServerCalls()
{
    {
        // Set under the lock, so that the thread cannot miss the notification between testing its
        // condition and going to sleep.
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    callQueued.notify_all();
    thread.join();
}

// The caller holds the lock, and has already set left on a call that nobody will wait for.
void ServerCalls::queueLocked (std::shared_ptr<Call> call)
{
    queue.push_back (std::move (call));
    callQueued.notify_one();
}

bool ServerCalls::run (Kind kind, std::function<void()> function, std::function<void()> ifLeft)
{
    auto call = std::make_shared<Call>();
    call->call = std::move (function);
    call->ifLeft = std::move (ifLeft);

    std::unique_lock<std::mutex> guard (lock);
    if (leftRunning > 0)
    {
        // The server has not answered an earlier call: nothing more waits for it.
        if (kind == Kind::optional)
            return false;
        call->left = true;
        leaveOneLocked();
        queueLocked (std::move (call));
        return false;
    }

    // The queue gets a copy of the pointer, as the loop below still reads the call. The limit runs
    // from here, so time spent behind an earlier asked call counts too.
    queueLocked (call);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (callLimitMs.load());
    while (! call->ended)
    {
        bool stopped = false;
        if (stoppedAnswering)
        {
            // Asked without the lock: it reads the clients' states, which the calls also touch.
            guard.unlock();
            stopped = stoppedAnswering();
            guard.lock();
            if (call->ended)
                break;
        }
        if (stopped || std::chrono::steady_clock::now() >= end)
        {
            // Still under the lock, with ended false: the thread will see left and run ifLeft. The
            // function may run on after this return, so it must not refer to the caller's locals.
            call->left = true;
            leaveOneLocked();
            return false;
        }
        // Short waits let stoppedAnswering be asked again about every 5 ms; the end of a call
        // wakes it sooner.
        callEnded.wait_for (guard, std::chrono::milliseconds (5));
    }
    return true;
}

std::shared_ptr<ServerCalls::Call> ServerCalls::ask (std::function<void()> function)
{
    auto call = std::make_shared<Call>();
    call->call = std::move (function);
    const std::lock_guard<std::mutex> guard (lock);
    // An asked call is not counted as left while its caller still looks for its end, so other
    // calls can queue behind it.
    if (leftRunning > 0)
        return nullptr;
    queueLocked (call);
    return call;
}

bool ServerCalls::hasEnded (const std::shared_ptr<Call>& asked) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return asked == nullptr || asked->ended;
}

bool ServerCalls::stopWaitingFor (const std::shared_ptr<Call>& asked)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (asked == nullptr || asked->ended)
        return false;
    // Counted once however often this is called, because runCalls takes only one off for each left
    // call.
    if (! asked->left)
    {
        asked->left = true;
        leaveOneLocked();
    }
    return true;
}

void ServerCalls::leave (std::function<void()> function)
{
    auto call = std::make_shared<Call>();
    call->call = std::move (function);
    call->left = true;
    const std::lock_guard<std::mutex> guard (lock);
    leaveOneLocked();
    queueLocked (std::move (call));
}

// The caller holds the lock. Two calls left in a row raise leftRunning to 2 but start one spell;
// the next spell starts only after both have ended.
void ServerCalls::leaveOneLocked()
{
    if (leftRunning++ == 0)
        ++spells;
}

bool ServerCalls::isNotAnswering() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return leftRunning > 0;
}

std::uint64_t ServerCalls::getNotAnsweringSpell() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return leftRunning > 0 ? spells : 0;
}

void ServerCalls::runCalls()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        callQueued.wait (guard, [this] { return stopping || ! queue.empty(); });
        // Empty here means stopping: calls still queued are run before the thread ends.
        if (queue.empty())
            return;
        // The thread now holds the call itself, so it survives even when the caller has dropped
        // its handle.
        auto call = std::move (queue.front());
        queue.pop_front();

        // Run without the lock, so that callers can queue, look and give up meanwhile. The
        // function must not throw, as an exception leaving this thread would end the program.
        guard.unlock();
        call->call();
        guard.lock();

        // Whether the caller still waits is settled here, under the lock, once and for all.
        call->ended = true;
        if (call->left)
        {
            if (call->ifLeft)
            {
                // leftRunning still counts this call, so optional calls stay refused until its
                // cleanup is done.
                guard.unlock();
                call->ifLeft();
                guard.lock();
            }
            --leftRunning;
        }
        callEnded.notify_all();
    }
}
} // namespace zorvi::standalone::jack
