#pragma once

#include <JuceHeader.h>

#include "engine/JobCommitGate.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zorvi::ui
{
/** What a background job and the window share about it: the phase shown, the progress, its end
    and its commit gate (its cancel flag is shared apart, by the job and the editor). Held by the
    job's worker and by the editor, each through a shared pointer, so that a job the window no
    longer waits for (a quit left it, stuck in the system) writes only into this, never into the
    editor, which may be gone.

    `leavable`: a quit that saves the project next may leave the job behind: its result is not
    needed and whatever it changes in the processor goes through the commit gate (an open, a stem
    analysis or build, an export). Other jobs (a save, Auto Trim, library re-processing, applying
    a cell's edits) are waited for by such a quit; the program's last quit, which saves no project
    after it, may leave any job but a save.

    Threads: `progress` and `phaseText` (under `textLock`) are written by the worker and by the
    message thread, read by the message thread; `markEnded` on the worker, `waitForEnd` and
    `hasEnded` on any thread; the rest is set before the worker starts. */
struct ProcessingJobState
{
    juce::String title;
    bool leavable = false;

    std::atomic<float> progress { 0.0f };
    std::mutex textLock;
    juce::String phaseText { "PREPARING" };

    JobCommitGate gate;

    /** Worker: the job has returned (or thrown); nothing of it runs any more but its completion
        message. */
    void markEnded()
    {
        {
            const std::lock_guard<std::mutex> guard (endLock);
            ended = true;
        }
        endSignal.notify_all();
    }
    /** Waits at most `milliseconds` for the end; true when the job has ended. */
    bool waitForEnd (int milliseconds)
    {
        std::unique_lock<std::mutex> guard (endLock);
        return endSignal.wait_for (guard, std::chrono::milliseconds (juce::jmax (0, milliseconds)), [this] { return ended; });
    }
    bool hasEnded()
    {
        const std::lock_guard<std::mutex> guard (endLock);
        return ended;
    }

private:
    std::mutex endLock;
    std::condition_variable endSignal;
    bool ended = false;
};
} // namespace zorvi::ui
