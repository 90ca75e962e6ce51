#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/WaitBounds.h"

#include <system_error>
#include <thread>
#include <vector>

namespace zorvi::ui
{
std::atomic<void (*) (const juce::File&)> outsidePathHeldForTests { nullptr };

std::atomic<int>& outsidePathAnswerWait()
{
    static std::atomic<int> waitMs { outsidePathAnswerMs };
    return waitMs;
}

std::atomic<int>& chooserStartAnswerWait()
{
    static std::atomic<int> waitMs { chooserStartAnswerMs };
    return waitMs;
}

bool startDetachedThread (std::function<void()> body)
{
    try
    {
        std::thread (std::move (body)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

namespace
{
std::atomic<int> outsidePathWorkRunning { 0 };
}

int countOutsidePathWorkRunning()
{
    return outsidePathWorkRunning.load();
}

bool detail::startOutsidePathThread (const juce::File& path, std::function<void()> body)
{
    ++outsidePathWorkRunning;
    const bool started = startDetachedThread ([path, body = std::move (body)] {
        if (auto* hold = outsidePathHeldForTests.load())
            hold (path);
        body();
        --outsidePathWorkRunning;
    });
    if (! started)
        --outsidePathWorkRunning;
    return started;
}

void runOutsidePathWork (const juce::File& path, std::function<void (const juce::File&)> work)
{
    detail::startOutsidePathThread (path, [path, work = std::move (work)] { work (path); });
}

namespace
{
/** The waits of whenOutsideWorkReady, polled by one timer of the message thread that runs only while
    one waits. Deleted with the framework's other singletons at its shutdown: waits still pending
    then are dropped (the program ends). */
class OutsideWorkWaits final : private juce::Timer,
                               private juce::DeletedAtShutdown
{
public:
    ~OutsideWorkWaits() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void add (std::function<bool()> ready, int boundMs, std::function<void (bool)> then)
    {
        waits.push_back ({ std::move (ready), juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, boundMs), std::move (then) });
        if (! isTimerRunning())
            startTimer (pollMs);
    }

    int count() const noexcept { return (int) waits.size(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (OutsideWorkWaits)

private:
    // Short against a menu's or a drop's moment, long against the work of a poll (a few atomic loads).
    static constexpr int pollMs = 4;

    struct Wait
    {
        std::function<bool()> ready;
        juce::uint32 deadlineMs;
        std::function<void (bool)> then;
    };

    void timerCallback() override
    {
        // The answers are taken out first: an answer may start new work, or end the program.
        const auto now = juce::Time::getMillisecondCounter();
        std::vector<std::pair<std::function<void (bool)>, bool>> due;
        for (auto it = waits.begin(); it != waits.end();)
        {
            const bool inTime = it->ready();
            if (inTime || (juce::int32) (now - it->deadlineMs) >= 0)
            {
                due.emplace_back (std::move (it->then), inTime);
                it = waits.erase (it);
            }
            else
            {
                ++it;
            }
        }
        if (waits.empty())
            stopTimer();
        for (auto& [then, inTime] : due)
            then (inTime);
    }

    std::vector<Wait> waits;
};

JUCE_IMPLEMENT_SINGLETON (OutsideWorkWaits)
} // namespace

void whenOutsideWorkReady (std::function<bool()> ready, int boundMs, std::function<void (bool inTime)> then)
{
    JUCE_ASSERT_MESSAGE_THREAD
    OutsideWorkWaits::getInstance()->add (std::move (ready), boundMs, std::move (then));
}

int countOutsideWorkWaiting()
{
    auto* waits = OutsideWorkWaits::getInstanceWithoutCreating();
    return waits != nullptr ? waits->count() : 0;
}
} // namespace zorvi::ui
