#include "project/OwnFileWrites.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace zorvi::project
{
namespace
{
struct WaitingChange
{
    juce::File file;
    juce::String what;
    std::shared_ptr<OwnFileChangeWrite> write;
    /** Raised at every keep: a try that ran on an older write forgets nothing. */
    juce::uint64 generation = 0;
    /** When it was first kept, for the order of the quit's lines. */
    juce::uint64 order = 0;
    OwnFileWriteFailure why = OwnFileWriteFailure::locked;
    juce::int64 lastTryMs = 0;
    /** Since when another holder keeps the lock (0: the last try did not meet it). */
    juce::int64 busySinceMs = 0;
    bool busyTold = false;
};

struct WaitingChanges
{
    std::mutex mutex;
    std::map<juce::String, WaitingChange> changes;
    juce::uint64 nextGeneration = 1;
    juce::uint64 nextOrder = 1;
};

WaitingChanges& waiting()
{
    static WaitingChanges instance;
    return instance;
}

juce::int64 nowMs()
{
    return (juce::int64) juce::Time::getMillisecondCounterHiRes();
}

/** The message thread's tries: a timer that runs while anything waits. */
class RetryTimer : public juce::Timer,
                   public juce::DeletedAtShutdown
{
public:
    ~RetryTimer() override { clearSingletonInstance(); }

    void timerCallback() override
    {
        if (getTimerInterval() != ownFileRetryInterval().load())
            startTimer (ownFileRetryInterval().load());
        retryWaitingOwnFileChanges (false);
        if (countWaitingOwnFileChanges() == 0)
            stopTimer();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RetryTimer)
};

JUCE_IMPLEMENT_SINGLETON (RetryTimer)

void startRetries()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr)
        return; // no message loop (a process without one): the quit's flush is the only try
    const auto start = [] {
        if (auto* timer = RetryTimer::getInstance(); ! timer->isTimerRunning())
            timer->startTimer (ownFileRetryInterval().load());
    };
    if (messages->isThisTheMessageThread())
        start();
    else
        juce::MessageManager::callAsync (start);
}

/** One try of one change, outside the registry's lock; then its record is brought up to date. */
std::optional<OwnFileWriteFailure> tryChange (const juce::String& key, zorvi::ui::SettingsLockWait wait)
{
    std::shared_ptr<OwnFileChangeWrite> write;
    juce::uint64 generation = 0;
    juce::File file;
    {
        auto& all = waiting();
        const std::lock_guard<std::mutex> lock (all.mutex);
        const auto found = all.changes.find (key);
        if (found == all.changes.end())
            return std::nullopt;
        write = found->second.write;
        generation = found->second.generation;
        file = found->second.file;
        found->second.lastTryMs = nowMs();
    }
    const auto failure = write != nullptr && *write ? (*write) (wait) : std::nullopt;

    bool tellBusy = false, tellFailure = false;
    {
        auto& all = waiting();
        const std::lock_guard<std::mutex> lock (all.mutex);
        const auto found = all.changes.find (key);
        if (found == all.changes.end())
            return failure;
        auto& change = found->second;
        if (! failure.has_value())
        {
            // Written. A write kept meanwhile holds the same writer's state, which was written with
            // it or is written by its own next try.
            if (change.generation == generation)
                all.changes.erase (found);
        }
        else if (*failure == OwnFileWriteFailure::locked)
        {
            change.why = *failure;
            if (change.busySinceMs == 0)
                change.busySinceMs = nowMs();
            tellBusy = ! change.busyTold && nowMs() - change.busySinceMs >= ownFileBusyToldAfterMs().load();
            change.busyTold = change.busyTold || tellBusy;
        }
        else
        {
            change.why = *failure;
            change.busySinceMs = 0;
            change.busyTold = false;
            tellFailure = true;
        }
    }
    if (! failure.has_value())
        noteOwnFileWritten (file);
    else if (tellBusy)
        tellOwnFileStillBusy (file);
    else if (tellFailure)
        tellOwnFileNotWritten (file, *failure);
    return failure;
}

bool isFolderGone (const juce::File& file)
{
    return file != juce::File() && ! file.getParentDirectory().isDirectory();
}

/** Whether the folder of the change's file went away since the change was made (removed by the
    user or a cleaner): no try makes it again. */
bool isFolderGone (const juce::String& key)
{
    auto& changes = waiting();
    const std::lock_guard<std::mutex> lock (changes.mutex);
    const auto found = changes.changes.find (key);
    return found != changes.changes.end() && isFolderGone (found->second.file);
}

bool isWaitingForLock (const juce::String& key)
{
    auto& changes = waiting();
    const std::lock_guard<std::mutex> lock (changes.mutex);
    const auto found = changes.changes.find (key);
    return found != changes.changes.end() && found->second.why == OwnFileWriteFailure::locked;
}

juce::StringArray waitingKeys (bool all)
{
    auto& changes = waiting();
    const std::lock_guard<std::mutex> lock (changes.mutex);
    std::vector<std::pair<juce::uint64, juce::String>> ordered;
    const auto now = nowMs();
    for (const auto& [key, change] : changes.changes)
    {
        const int retryMs = ownFileRetryInterval().load();
        const int interval = change.why == OwnFileWriteFailure::locked ? retryMs : ownFileFailedRetryInterval().load();
        // A try made by its writer or an earlier round a moment ago is not repeated at once.
        if (all || now - change.lastTryMs >= interval - retryMs / 4)
            ordered.emplace_back (change.order, key);
    }
    std::sort (ordered.begin(), ordered.end());
    juce::StringArray keys;
    for (const auto& entry : ordered)
        keys.add (entry.second);
    return keys;
}
} // namespace

std::atomic<void (*)()> ownFileQuitWaitBeganForTests { nullptr };

std::atomic<int>& ownFileRetryInterval()
{
    static std::atomic<int> value { ownFileRetryIntervalMs };
    return value;
}

std::atomic<int>& ownFileFailedRetryInterval()
{
    static std::atomic<int> value { ownFileFailedRetryIntervalMs };
    return value;
}

std::atomic<int>& ownFileBusyToldAfterMs()
{
    static std::atomic<int> value { 10000 };
    return value;
}

void keepOwnFileChange (const juce::String& key, const juce::File& file, const juce::String& what, OwnFileChangeWrite write,
                        OwnFileWriteFailure why)
{
    {
        auto& all = waiting();
        const std::lock_guard<std::mutex> lock (all.mutex);
        auto& change = all.changes[key];
        if (change.order == 0)
        {
            change.order = all.nextOrder++;
            change.lastTryMs = nowMs(); // its writer has just tried
        }
        change.file = file;
        change.what = what;
        change.write = std::make_shared<OwnFileChangeWrite> (std::move (write));
        change.generation = all.nextGeneration++;
        change.why = why;
        if (why != OwnFileWriteFailure::locked)
            change.busySinceMs = 0;
        else if (change.busySinceMs == 0)
            change.busySinceMs = nowMs();
    }
    startRetries();
}

void forgetOwnFileChange (const juce::String& key)
{
    auto& all = waiting();
    const std::lock_guard<std::mutex> lock (all.mutex);
    all.changes.erase (key);
}

bool isOwnFileChangeWaiting (const juce::String& key)
{
    auto& all = waiting();
    const std::lock_guard<std::mutex> lock (all.mutex);
    return all.changes.find (key) != all.changes.end();
}

int countWaitingOwnFileChanges()
{
    auto& all = waiting();
    const std::lock_guard<std::mutex> lock (all.mutex);
    return (int) all.changes.size();
}

void retryWaitingOwnFileChanges (bool all)
{
    for (const auto& key : waitingKeys (all))
    {
        // A folder that went away since the change was made (removed by the user or a cleaner) is
        // not made again by a try in the background; the quit says what it could not write.
        if (isFolderGone (key))
            continue;
        tryChange (key, zorvi::ui::SettingsLockWait::once);
    }
}

std::vector<UnwrittenOwnFileChange> writeWaitingOwnFileChanges (int waitMs)
{
    const auto giveUpAt = nowMs() + juce::jmax (0, waitMs);
    for (bool first = true;; first = false)
    {
        for (const auto& key : waitingKeys (true))
        {
            if (isFolderGone (key))
                continue;
            // After the first round, only what waits for a lock is tried again.
            if (! first && ! isWaitingForLock (key))
                continue;
            tryChange (key, zorvi::ui::SettingsLockWait::once);
        }
        if (countWaitingOwnFileChanges() == 0 || nowMs() >= giveUpAt)
            break;
        if (first)
            if (auto* began = ownFileQuitWaitBeganForTests.load())
                began();
        // Only a lock another holder keeps is waited out: a file that cannot be written, or whose
        // folder is gone, does not change by waiting.
        {
            auto& changes = waiting();
            const std::lock_guard<std::mutex> lock (changes.mutex);
            const bool anyLocked = std::any_of (changes.changes.begin(), changes.changes.end(), [] (const auto& entry) {
                const auto& change = entry.second;
                return change.why == OwnFileWriteFailure::locked && ! isFolderGone (change.file);
            });
            if (! anyLocked)
                break;
        }
        juce::Thread::sleep (5);
    }

    std::vector<std::pair<juce::uint64, UnwrittenOwnFileChange>> left;
    {
        auto& changes = waiting();
        const std::lock_guard<std::mutex> lock (changes.mutex);
        for (const auto& [key, change] : changes.changes)
        {
            left.push_back ({ change.order, { change.file, change.what, isFolderGone (change.file) ? OwnFileWriteFailure::notWritten : change.why } });
        }
        changes.changes.clear();
    }
    std::sort (left.begin(), left.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<UnwrittenOwnFileChange> unwritten;
    for (auto& entry : left)
        unwritten.push_back (std::move (entry.second));
    return unwritten;
}

juce::String describeUnwrittenAtQuit (const UnwrittenOwnFileChange& change)
{
    juce::String why;
    switch (change.why)
    {
        case OwnFileWriteFailure::locked: why = "another program kept the file's lock until the end of the quit's wait"; break;
        case OwnFileWriteFailure::notAFile: why = "it is not a file"; break;
        case OwnFileWriteFailure::notKeptAside: why = "it cannot be read and could not be kept aside"; break;
        case OwnFileWriteFailure::notWritten:
            why = change.file.getParentDirectory().isDirectory() ? "the file system refused the write"
                                                                  : "its folder " + change.file.getParentDirectory().getFullPathName() + " is gone";
            break;
        case OwnFileWriteFailure::tooLarge: why = "it would be larger than the file keeps"; break;
    }
    return "not written to " + change.file.getFullPathName() + " (" + why + "): " + change.what;
}

void forgetAllOwnFileChanges()
{
    auto& all = waiting();
    const std::lock_guard<std::mutex> lock (all.mutex);
    all.changes.clear();
}
} // namespace zorvi::project
