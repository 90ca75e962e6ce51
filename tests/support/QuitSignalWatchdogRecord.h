#pragma once

// What a quit signal's watchdog told and ended, for the tests that hold the window's thread.

#include "app/QuitSignalWatchdog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zorvi::test
{
/** What the watchdog told and ended, written from its thread; the test's thread, which stands for
    the window's, waits on it without running its message loop (as a thread held in the system). */
struct WatchdogRecord
{
    std::mutex lock;
    std::condition_variable changed;
    juce::StringArray lines;
    std::vector<int> ends;

    std::vector<int> ended()
    {
        const std::lock_guard<std::mutex> held (lock);
        return ends;
    }

    zorvi::standalone::QuitSignalWatchdog::Actions actions()
    {
        return { [this] (const juce::String& line) {
                    const std::lock_guard<std::mutex> held (lock);
                    lines.add (line);
                    changed.notify_all();
                },
                 [this] (int signalNumber) {
                     const std::lock_guard<std::mutex> held (lock);
                     ends.push_back (signalNumber);
                     changed.notify_all();
                 } };
    }

    /** Holds the calling thread until `count` lines were told (at most 20 s); whether they were. */
    bool holdUntilLines (int count)
    {
        std::unique_lock<std::mutex> held (lock);
        return changed.wait_for (held, std::chrono::seconds (20), [&] { return lines.size() >= count; });
    }
    bool holdUntilEnded()
    {
        std::unique_lock<std::mutex> held (lock);
        return changed.wait_for (held, std::chrono::seconds (20), [&] { return ! ends.empty(); });
    }
    /** Holds the calling thread for `milliseconds` without its message loop; what was told then. */
    juce::StringArray holdFor (int milliseconds)
    {
        std::unique_lock<std::mutex> held (lock);
        changed.wait_for (held, std::chrono::milliseconds (milliseconds), [] { return false; });
        return lines;
    }
    juce::StringArray told()
    {
        const std::lock_guard<std::mutex> held (lock);
        return lines;
    }
};
} // namespace zorvi::test
