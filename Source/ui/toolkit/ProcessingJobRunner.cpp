#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
constexpr double minimumOverlayMs = 320.0;
constexpr float progressEasing = 0.2f;
constexpr float progressSnap = 0.002f;
constexpr float finishedDisplayedProgress = 0.995f;
} // namespace

void Editor::startProcessingOperation (const juce::String& title, ProcessingJob job, ProcessingDone onDone,
                                       bool keepCapture, std::shared_ptr<std::atomic<bool>> cancel)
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

    processingCancelFlag = std::move (cancel);
    processingActive = true;
    processingResultReady = false;
    processingSucceeded = false;
    processingResultMessage = {};
    processingOnDone = std::move (onDone);
    processingProgress.store (0.0f, std::memory_order_relaxed);
    processingDisplayedProgress = 0.0f;
    processingStartMs = clock.nowMs();
    {
        const std::lock_guard<std::mutex> lock (processingTextLock);
        processingPhaseText = title;
    }

    processingOverlay.setVisible (true);
    processingOverlay.toFront (false);
    processingOverlay.repaint();

    auto work = [safeThis = juce::Component::SafePointer<Editor> (this), editor = this, job = std::move (job)]
    {
        // Called by the job on its own thread, one call at a time. The plain pointer is safe: the
        // editor's destructor waits for this thread before any member goes away.
        const ProcessingProgress progress = [editor] (float fraction, const juce::String& text)
        {
            if (! std::isnan (fraction))
            {
                const float clamped = juce::jlimit (0.0f, 1.0f, fraction);
                if (clamped > editor->processingProgress.load (std::memory_order_relaxed))
                    editor->processingProgress.store (clamped, std::memory_order_relaxed);
            }
            if (text.isNotEmpty())
            {
                const std::lock_guard<std::mutex> lock (editor->processingTextLock);
                editor->processingPhaseText = text.toUpperCase();
            }
        };

        juce::String error;
        bool ok = false;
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

        progress (1.0f, ok ? "COMPLETE" : "PROCESSING FAILED");

        juce::MessageManager::callAsync ([safeThis, ok, error]
        {
            if (safeThis == nullptr)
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
        processingProgress.store (0.0f, std::memory_order_relaxed);
        processingDisplayedProgress = 0.0f;
        {
            const std::lock_guard<std::mutex> lock (processingTextLock);
            processingPhaseText = "PROCESSING FAILED";
        }
        auto callback = std::move (processingOnDone);
        processingOnDone = nullptr;
        juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<Editor> (this), callback, message]
        {
            if (safeThis != nullptr && callback)
                callback (false, message);
        });
    }
}

bool Editor::updateProcessingOperation()
{
    if (! processingActive)
        return false;

    const float target = processingProgress.load (std::memory_order_relaxed);
    const float displayed = processingDisplayedProgress;
    const float eased = displayed + (target - displayed) * progressEasing;
    processingDisplayedProgress = std::abs (target - eased) < progressSnap ? target : eased;
    processingOverlay.repaint();

    if (! processingResultReady)
        return true;
    if (clock.nowMs() < processingStartMs + minimumOverlayMs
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
    processingProgress.store (0.0f, std::memory_order_relaxed);
    processingDisplayedProgress = 0.0f;

    if (callback)
        callback (ok, message);
}
