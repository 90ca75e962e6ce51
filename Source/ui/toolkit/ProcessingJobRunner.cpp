#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/WaitBounds.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// The shortest time the processing overlay stays up, so that a quick job is seen to run.
constexpr int minimumOverlayMs = 320;
constexpr float progressEasing = 0.2f;
constexpr float progressSnap = 0.002f;
constexpr float finishedDisplayedProgress = 0.995f;
} // namespace

void Editor::startProcessingOperation (const juce::String& title, ProcessingJob job, ProcessingDone onDone,
                                       bool keepCapture, std::shared_ptr<std::atomic<bool>> cancel, JobLeaving leaving)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (processingActive)
        return;

    if (processingFuture.valid())
        processingFuture.wait();

    stopMatrixPlayback();
    if (! keepCapture)
        processorRef.setListening (false);
    listenButton.setToggleState (false, juce::dontSendNotification);
    closeInfoValueEditorWithoutCommit();

    // The job's own state, shared with its worker: a job left behind writes only into this.
    auto state = std::make_shared<zorvi::ui::ProcessingJobState>();
    state->title = title;
    state->leavable = leaving == JobLeaving::leavable;
    state->phaseText = title;
    processingJob = state;

    processingCancelFlag = std::move (cancel);
    processingActive = true;
    processingResultReady = false;
    processingSucceeded = false;
    processingResultMessage = {};
    processingOnDone = std::move (onDone);
    processingDisplayedProgress = 0.0f;
    processingStartMs = clock.nowMs();

    showProcessingOverlay();

    auto work = [safeThis = juce::Component::SafePointer<Editor> (this), state, job = std::move (job)]
    {
        // Called by the job on its own thread, one call at a time; writes only into the job's state.
        const ProcessingProgress progress = [state] (float fraction, const juce::String& text)
        {
            if (! std::isnan (fraction))
            {
                const float clamped = juce::jlimit (0.0f, 1.0f, fraction);
                if (clamped > state->progress.load (std::memory_order_relaxed))
                    state->progress.store (clamped, std::memory_order_relaxed);
            }
            if (text.isNotEmpty())
            {
                const std::lock_guard<std::mutex> lock (state->textLock);
                state->phaseText = text.toUpperCase();
            }
        };

        juce::String error;
        bool ok = false;
        {
            // What the job commits to the processor goes through its gate, closed once it is left.
            const zorvi::JobCommitGate::ScopedCurrent currentGate (&state->gate);
            try
            {
                ok = job (progress, error); // an empty job throws std::bad_function_call
            }
            catch (const std::exception& e)
            {
                ok = false;
                error = "Processing failed: " + juce::String (e.what());
            }
            catch (...)
            {
                ok = false;
                error = "Processing failed";
            }
        }

        progress (1.0f, ok ? "COMPLETE" : "PROCESSING FAILED");
        state->markEnded();

        // A job left behind (no longer the editor's) ends unheard.
        juce::MessageManager::callAsync ([safeThis, state, ok, error]
        {
            if (safeThis == nullptr || safeThis->processingJob != state || state->gate.isLeft())
                return;
            safeThis->processingSucceeded = ok;
            safeThis->processingResultMessage = error;
            safeThis->processingResultReady = true;
            safeThis->processingOverlay.repaint();
        });
    };

    try
    {
        processingFuture = processingWorkerLauncher (std::move (work));
    }
    catch (const std::exception& e)
    {
        // No worker could be started (no thread available): nothing will ever finish this job, so the
        // runner goes back to idle at once and the caller hears of the failure on a later message.
        const juce::String message = "Processing failed: " + juce::String (e.what());
        processingActive = false;
        processingCancelFlag.reset();
        processingOverlay.setVisible (false);
        processingJob = std::make_shared<zorvi::ui::ProcessingJobState>();
        processingJob->phaseText = "PROCESSING FAILED";
        processingDisplayedProgress = 0.0f;
        auto callback = std::move (processingOnDone);
        processingOnDone = nullptr;
        juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<Editor> (this), callback, message]
        {
            if (safeThis != nullptr && callback)
                callback (false, message);
        });
    }
}

std::atomic<int>& zorvi::ui::processingOverlayMinimumWait()
{
    static std::atomic<int> waitMs { minimumOverlayMs };
    return waitMs;
}

std::atomic<int>& zorvi::ui::jobLeaveWait()
{
    static std::atomic<int> waitMs { Editor::jobLeaveWaitMs };
    return waitMs;
}

juce::String Editor::leaveProcessingJob (int waitMs, bool anyButASave)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto state = processingJob;
    if (! processingActive || ! processingFuture.valid())
        return {};
    if (processingCancelFlag != nullptr)
        processingCancelFlag->store (true);
    if (projectSaving || ! (anyButASave || state->leavable))
    {
        if (anyButASave)
            processingFuture.wait();
        return {};
    }
    if (state->waitForEnd (waitMs))
    {
        processingFuture.wait();
        return {};
    }
    return leaveRunningJob();
}

juce::String Editor::leaveProjectSave (int waitMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto state = processingJob;
    if (! processingActive || ! processingFuture.valid() || ! projectSaving)
        return {};
    if (state->waitForEnd (waitMs))
    {
        processingFuture.wait();
        return {};
    }
    // Neither its completion nor its failure will come: the project counts as not being saved,
    // and its work as unsaved.
    projectSaving = false;
    refreshPresetButtonText();
    return leaveRunningJob();
}

juce::String Editor::leaveRunningJob()
{
    const auto state = processingJob;
    // Still running: its gate closes (a commit in progress, in memory, ends first), the runner
    // forgets it and is idle again. Its completion, when it comes, finds another state here.
    state->gate.leave();
    leftProcessingJobs.push_back ({ state, std::move (processingFuture) });
    processingFuture = {};
    processingActive = false;
    processingResultReady = false;
    processingCancelFlag.reset();
    processingOnDone = nullptr;
    processingResultMessage = {};
    processingDisplayedProgress = 0.0f;
    processingJob = std::make_shared<zorvi::ui::ProcessingJobState>();
    processingOverlay.setVisible (false);
    return state->title;
}

juce::StringArray Editor::takeUntoldLeftProcessingJobs()
{
    juce::StringArray titles;
    for (auto& left : leftProcessingJobs)
        if (! std::exchange (left.told, true))
            titles.add (left.state->title);
    return titles;
}

juce::StringArray Editor::describeLeftProcessingJobs()
{
    // A job has left its worker only once its future is ready: its completion is posted then.
    juce::StringArray titles;
    for (const auto& left : leftProcessingJobs)
        if (! left.state->hasEnded()
            || (left.future.valid() && left.future.wait_for (std::chrono::seconds (0)) != std::future_status::ready))
            titles.add (left.state->title);
    return titles;
}

void Editor::showProcessingOverlay()
{
    processingOverlay.setVisible (true);
    processingOverlay.toFront (false);
    processingOverlay.repaint();
    keepKeyboardFocusInFront();
}

bool Editor::updateProcessingOperation()
{
    if (! processingActive)
        return false;

    const float target = processingJob->progress.load (std::memory_order_relaxed);
    const float displayed = processingDisplayedProgress;
    const float eased = displayed + (target - displayed) * progressEasing;
    processingDisplayedProgress = std::abs (target - eased) < progressSnap ? target : eased;
    processingOverlay.repaint();

    if (! processingResultReady)
        return true;
    if (clock.nowMs() < processingStartMs + zorvi::ui::processingOverlayMinimumWait().load()
        || processingDisplayedProgress < finishedDisplayedProgress)
        return true;

    finishProcessingOperation();
    return true;
}

void Editor::finishProcessingOperation()
{
    processingActive = false;
    processingCancelFlag.reset();
    processingResultReady = false;
    processingOverlay.setVisible (false);
    if (processingFuture.valid())
        processingFuture.wait();

    auto callback = std::move (processingOnDone);
    processingOnDone = nullptr;
    const bool ok = processingSucceeded;
    const auto message = processingResultMessage;
    processingResultMessage = {};
    processingJob->progress.store (0.0f, std::memory_order_relaxed);
    processingDisplayedProgress = 0.0f;

    if (callback)
        callback (ok, message);
}
