#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Work that touches a path outside the program's own folders (a project or stem the user named, a
// folder of theirs, the folders of the recent projects) never runs on the window's thread: a drive
// that stops answering (a network share gone, a disk unplugged under a mount) holds a call in the
// system for as long as it pleases, and a window's thread held there neither paints nor acts on a
// quit. Such work runs on a thread of its own, started for it and never joined; the window polls for
// its answer and, after a bound, goes on without it. A call that never comes back leaves its thread
// behind, holding nothing of the window's: only the path and its own answer.
namespace zorvi::ui
{
/** How long the window waits for a path to answer before it tells the user that it did not (an open,
    an import, a save's target): past any local disk or answering network share, well inside the
    few seconds after which a user takes the window for hung. */
constexpr int outsidePathAnswerMs = 3000;

/** How long a chooser waits for its start folder before it starts in the home folder instead. */
constexpr int chooserStartAnswerMs = 1000;

/** Tests only (the program never sets it): called on the work's own thread with the path before the
    work runs; a test holds the work there as a drive that stops answering would. */
extern std::atomic<void (*) (const juce::File&)> outsidePathHeldForTests;

/** Runs `body` on a new thread that nobody joins. False when no thread could be made (the body
    then never runs). Any thread. */
bool startDetachedThread (std::function<void()> body);

/** How many pieces of outside-path work are running now, stuck ones included. Any thread. */
int countOutsidePathWorkRunning();

namespace detail
{
/** Runs the work's body on a thread of its own, counted while it runs, held first by the tests' hook. */
bool startOutsidePathThread (const juce::File& path, std::function<void()> body);
} // namespace detail

/** Runs `work` with the path on a thread of its own that nobody waits for (work whose end nobody
    needs, such as a clean-up). Any thread. */
void runOutsidePathWork (const juce::File& path, std::function<void (const juce::File&)> work);

/** One piece of work on an outside path, run on a thread of its own, and its answer. Shared by the
    thread and whoever waits for the answer; the answer is written once, before answered() turns
    true. */
template <typename Result>
class OutsidePathAnswer : public std::enable_shared_from_this<OutsidePathAnswer<Result>>
{
public:
    /** Starts the work on its thread with the path. A work that could not be started never answers.
        Any thread. */
    static std::shared_ptr<OutsidePathAnswer> start (const juce::File& path, std::function<Result (const juce::File&)> work)
    {
        std::shared_ptr<OutsidePathAnswer> answer (new OutsidePathAnswer());
        detail::startOutsidePathThread (path, [answer, path, work = std::move (work)] {
            answer->result = work (path);
            answer->done.store (true, std::memory_order_release);
        });
        return answer;
    }

    /** Any thread. */
    bool answered() const noexcept { return done.load (std::memory_order_acquire); }
    /** Only once answered() is true. */
    const Result& get() const noexcept { return result; }
    /** When the work was started, on juce::Time::getMillisecondCounter. */
    juce::uint32 startedMs() const noexcept { return started; }

private:
    OutsidePathAnswer() = default;

    std::atomic<bool> done { false };
    Result result {};
    const juce::uint32 started = juce::Time::getMillisecondCounter();
};

/** Message thread: calls `then` on the message thread once `ready` holds (with true) or, failing
    that, once `boundMs` have passed (with false), whichever comes first; never in this call and
    never blocking. `ready` is asked on the message thread, every few milliseconds until then. */
void whenOutsideWorkReady (std::function<bool()> ready, int boundMs, std::function<void (bool inTime)> then);

/** Message thread: runs `work` with the path on a thread of its own and gives `onAnswer` its result
    on the message thread, or nothing when it has not answered within `boundMs` (a later answer is
    dropped). */
template <typename Result>
void askOutsidePath (const juce::File& path, std::function<Result (const juce::File&)> work,
                     std::function<void (std::optional<Result>)> onAnswer, int boundMs = outsidePathAnswerMs)
{
    auto answer = OutsidePathAnswer<Result>::start (path, std::move (work));
    whenOutsideWorkReady ([answer] { return answer->answered(); }, boundMs, [answer, onAnswer = std::move (onAnswer)] (bool inTime) {
        onAnswer (inTime ? std::optional<Result> (answer->get()) : std::nullopt);
    });
}

/** Message thread: how many calls of whenOutsideWorkReady wait for their answer or bound (tests wait
    for none before they look at what the answers did). */
int countOutsideWorkWaiting();
} // namespace zorvi::ui
