#include "UiTestSupport.h"

#include <stdexcept>
#include <system_error>

using namespace zorvi::ui::testing;
using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
struct JobFixture : EditorFixture
{
    int doneCalls = 0;
    bool doneOk = true;
    juce::String doneMessage;
    double doneAtMs = -1.0;

    Editor::ProcessingDone recordDone()
    {
        return [this] (bool ok, const juce::String& message)
        {
            ++doneCalls;
            doneOk = ok;
            doneMessage = message;
            doneAtMs = juce::Time::getMillisecondCounterHiRes();
        };
    }

    bool waitForDone (double timeoutMs = 5000.0)
    {
        return pumpMessagesUntil ([this] { return doneCalls > 0; }, timeoutMs);
    }

    juce::String phaseText()
    {
        const std::lock_guard<std::mutex> lock (editor.processingJob->textLock);
        return editor.processingJob->phaseText;
    }
};
} // namespace

// Catches an overlay that flashes by for a quick job, or onDone called inside the start.
TEST (ProcessingJobRunner, QuickJobKeepsTheOverlayAtLeast320MsAndFinishesOnALaterTick)
{
    JobFixture fixture;
    auto& editor = fixture.editor;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    editor.startProcessingOperation ("SAVING PROJECT", [] (const auto&, juce::String& error) { error = "saved"; return true; },
                                     fixture.recordDone(), false, nullptr);
    EXPECT_EQ (fixture.doneCalls, 0);
    EXPECT_TRUE (editor.processingActive);
    EXPECT_TRUE (editor.processingOverlay.isVisible());

    ASSERT_TRUE (fixture.waitForDone());
    EXPECT_GE (fixture.doneAtMs - startMs, 320.0);
    EXPECT_TRUE (fixture.doneOk);
    EXPECT_EQ (fixture.doneMessage, "saved");
    EXPECT_FALSE (editor.processingActive);
    EXPECT_FALSE (editor.processingOverlay.isVisible());
    EXPECT_EQ (editor.processingDisplayedProgress, 0.0f);
    EXPECT_EQ (fixture.doneCalls, 1);
}

// Catches a second job started over a running one, or its onDone called.
TEST (ProcessingJobRunner, SecondStartWhileRunningIsRefused)
{
    JobFixture fixture;
    auto& editor = fixture.editor;
    std::atomic<bool> release { false };
    editor.startProcessingOperation ("FIRST", [&release] (const auto&, juce::String&)
    {
        while (! release.load())
            juce::Thread::sleep (1);
        return true;
    }, fixture.recordDone(), false, nullptr);

    bool secondRan = false;
    int secondDone = 0;
    editor.startProcessingOperation ("SECOND", [&secondRan] (const auto&, juce::String&) { secondRan = true; return true; },
                                     [&secondDone] (bool, const juce::String&) { ++secondDone; }, false, nullptr);
    EXPECT_EQ (fixture.phaseText(), "FIRST");
    release = true;
    ASSERT_TRUE (fixture.waitForDone());
    pumpMessagesFor (50);
    EXPECT_FALSE (secondRan);
    EXPECT_EQ (secondDone, 0);
    EXPECT_EQ (fixture.doneCalls, 1);
}

// Catches progress that goes backwards, exceeds 1, takes NaN, or phase texts not upper-cased.
TEST (ProcessingJobRunner, ProgressNeverDecreasesAndPhasesAreUpperCase)
{
    JobFixture fixture;
    auto& editor = fixture.editor;
    std::atomic<bool> titleSeen { false };
    std::atomic<int> step { 0 };
    std::atomic<int> seen { 0 };
    std::vector<float> progressSeen;
    std::vector<juce::String> phasesSeen;

    editor.startProcessingOperation ("Start", [&] (const Editor::ProcessingProgress& progress, juce::String&)
    {
        // The first report would replace the title: it waits until the test has read it.
        while (! titleSeen.load())
            juce::Thread::sleep (1);
        auto report = [&] (float fraction, const juce::String& text)
        {
            progress (fraction, text);
            ++step;
            while (seen.load() < step.load())
                juce::Thread::sleep (1);
        };
        report (0.5f, "building matrix");
        report (0.3f, {});
        report (std::numeric_limits<float>::quiet_NaN(), {});
        report (1.7f, "Normalising");
        return true;
    }, fixture.recordDone(), false, nullptr);

    EXPECT_EQ (fixture.phaseText(), "Start"); // the title is shown as given
    titleSeen = true;
    for (int i = 1; i <= 4; ++i)
    {
        ASSERT_TRUE (pumpMessagesUntil ([&] { return step.load() >= i; }));
        progressSeen.push_back (editor.processingJob->progress.load());
        phasesSeen.push_back (fixture.phaseText());
        seen = i;
    }
    EXPECT_EQ (progressSeen, (std::vector<float> { 0.5f, 0.5f, 0.5f, 1.0f }));
    EXPECT_EQ (phasesSeen, (std::vector<juce::String> { "BUILDING MATRIX", "BUILDING MATRIX", "BUILDING MATRIX", "NORMALISING" }));

    ASSERT_TRUE (fixture.waitForDone());
    EXPECT_TRUE (fixture.doneOk);
}

// Catches exceptions escaping the worker or reported without the "Processing failed" wording.
TEST (ProcessingJobRunner, ThrowingJobsEndAsProcessingFailed)
{
    {
        JobFixture fixture;
        fixture.editor.startProcessingOperation ("IMPORT", [] (const auto&, juce::String&) -> bool { throw std::runtime_error ("stem unreadable"); },
                                                 fixture.recordDone(), false, nullptr);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return fixture.editor.processingResultReady; }));
        EXPECT_EQ (fixture.phaseText(), "PROCESSING FAILED");
        ASSERT_TRUE (fixture.waitForDone());
        EXPECT_FALSE (fixture.doneOk);
        EXPECT_EQ (fixture.doneMessage, "Processing failed: stem unreadable");
    }
    {
        JobFixture fixture;
        fixture.editor.startProcessingOperation ("IMPORT", [] (const auto&, juce::String&) -> bool { throw 42; }, fixture.recordDone(), false, nullptr);
        ASSERT_TRUE (fixture.waitForDone());
        EXPECT_FALSE (fixture.doneOk);
        EXPECT_EQ (fixture.doneMessage, "Processing failed");
    }
    {
        JobFixture fixture;
        fixture.editor.startProcessingOperation ("IMPORT", {}, fixture.recordDone(), false, nullptr);
        ASSERT_TRUE (fixture.waitForDone());
        EXPECT_FALSE (fixture.doneOk);
        EXPECT_TRUE (fixture.doneMessage.startsWith ("Processing failed: "));
    }
    {
        JobFixture fixture;
        fixture.editor.startProcessingOperation ("EXPORT", [] (const auto&, juce::String& e) { e = "Folder is read-only"; return false; },
                                                 fixture.recordDone(), false, nullptr);
        ASSERT_TRUE (fixture.waitForDone());
        EXPECT_FALSE (fixture.doneOk);
        EXPECT_EQ (fixture.doneMessage, "Folder is read-only");
    }
}

// Catches a runner left busy with its overlay up when no worker thread can be started.
TEST (ProcessingJobRunner, WorkerThatCannotStartReportsFailureAndFreesTheRunner)
{
    JobFixture fixture;
    auto& editor = fixture.editor;
    auto original = editor.processingWorkerLauncher;
    editor.processingWorkerLauncher = [] (std::function<void()>) -> std::future<void>
    {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again), "no thread");
    };
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    editor.startProcessingOperation ("EXPORT", [] (const auto&, juce::String&) { return true; }, fixture.recordDone(), false, cancel);

    EXPECT_EQ (fixture.doneCalls, 0); // reported later, never inside the start
    EXPECT_FALSE (editor.processingActive);
    EXPECT_FALSE (editor.processingOverlay.isVisible());
    EXPECT_EQ (editor.processingCancelFlag, nullptr);
    ASSERT_TRUE (fixture.waitForDone());
    EXPECT_FALSE (fixture.doneOk);
    EXPECT_TRUE (fixture.doneMessage.startsWith ("Processing failed: ")) << fixture.doneMessage;

    // The runner accepts the next job.
    editor.processingWorkerLauncher = original;
    fixture.doneCalls = 0;
    editor.startProcessingOperation ("EXPORT", [] (const auto&, juce::String&) { return true; }, fixture.recordDone(), false, nullptr);
    ASSERT_TRUE (fixture.waitForDone());
    EXPECT_TRUE (fixture.doneOk);
}

// Catches jobs that leave live listening on, or stop it when the caller asked to keep capturing.
TEST (ProcessingJobRunner, StopsListeningAndPlaybackUnlessKeepCapture)
{
    JobFixture fixture;
    auto& editor = fixture.editor;
    fixture.processor.listening = true;
    editor.playbackRunning = true;
    editor.startProcessingOperation ("SAVING", [] (const auto&, juce::String&) { return true; }, fixture.recordDone(), true, nullptr);
    EXPECT_TRUE (fixture.processor.listening.load());
    EXPECT_FALSE (editor.listenButton.getToggleState());
    EXPECT_FALSE (editor.playbackRunning);
    EXPECT_EQ (editor.statusText, "PLAYBACK STOPPED");
    ASSERT_TRUE (fixture.waitForDone());

    fixture.doneCalls = 0;
    editor.startProcessingOperation ("APPLYING", [] (const auto&, juce::String&) { return true; }, fixture.recordDone(), false, nullptr);
    EXPECT_FALSE (fixture.processor.listening.load());
    ASSERT_TRUE (fixture.waitForDone());
}

// Catches an editor destroyed under a running job without cancelling and waiting, or calling onDone.
TEST (ProcessingJobRunner, ClosingTheEditorCancelsAndWaitsForTheJob)
{
    int doneCalls = 0;
    std::atomic<bool> jobReturned { false };
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    {
        EditorFixture fixture;
        fixture.editor.startProcessingOperation ("EXPORTING", [&jobReturned, cancel] (const auto&, juce::String&)
        {
            while (! cancel->load())
                juce::Thread::sleep (1);
            jobReturned = true;
            return false;
        }, [&doneCalls] (bool, const juce::String&) { ++doneCalls; }, false, cancel);
        pumpMessagesFor (20);
    }
    EXPECT_TRUE (cancel->load());
    EXPECT_TRUE (jobReturned.load());
    pumpMessagesFor (30);
    EXPECT_EQ (doneCalls, 0);
}

// Catches a job left behind that still reaches the editor (its progress, its phase, its
// completion), a runner left busy by it, a commit it may still make once left, and a save or a
// job that is not leavable left by a quit that saves next: for each kind of job and each kind of
// quit, what is left and what is waited for, and the next job runs as ever.
TEST (ProcessingJobRunner, AJobLeftBehindTouchesNothingOfTheEditorAndCommitsNothing)
{
    struct Row
    {
        const char* name;
        Editor::JobLeaving leaving;
        bool anyButASave;   // the program's last quit; else a quit that saves next
        bool left;
    };
    const Row rows[] = {
        { "leavable, a quit that saves next", Editor::JobLeaving::leavable, false, true },
        { "leavable, the last quit", Editor::JobLeaving::leavable, true, true },
        { "not leavable, a quit that saves next", Editor::JobLeaving::waitedFor, false, false },
        { "not leavable, the last quit", Editor::JobLeaving::waitedFor, true, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        JobFixture fixture;
        auto& editor = fixture.editor;
        std::atomic<bool> stuck { true }, committed { false }, commitRefused { false };
        editor.startProcessingOperation ("OPENING PROJECT", [&] (const Editor::ProcessingProgress& progress, juce::String&)
        {
            while (stuck.load())
                juce::Thread::sleep (1);
            progress (0.9f, "restoring matrix");
            std::unique_lock<std::mutex> hold;
            if (! zorvi::JobCommitGate::enterForCallingThread (hold))
            {
                commitRefused = true;
                return false;
            }
            committed = true;
            return true;
        }, fixture.recordDone(), false, nullptr, row.leaving);
        const auto state = editor.processingJob;

        const auto title = editor.leaveProcessingJob (row.anyButASave ? 50 : 0, row.anyButASave);
        if (! row.left)
        {
            // Neither waited for nor left: the job runs on, and ends as ever.
            EXPECT_EQ (title, "");
            EXPECT_TRUE (editor.processingActive);
            stuck = false;
            ASSERT_TRUE (fixture.waitForDone());
            EXPECT_TRUE (committed.load());
            continue;
        }
        EXPECT_EQ (title, "OPENING PROJECT");
        EXPECT_FALSE (editor.processingActive);
        EXPECT_FALSE (editor.processingOverlay.isVisible());
        EXPECT_EQ (editor.describeLeftProcessingJobs(), juce::StringArray ("OPENING PROJECT"));
        EXPECT_EQ (editor.takeUntoldLeftProcessingJobs(), juce::StringArray ("OPENING PROJECT"));
        EXPECT_TRUE (editor.takeUntoldLeftProcessingJobs().isEmpty()) << "told twice";

        // The next job runs while the left one is still stuck.
        bool nextDone = false;
        editor.startProcessingOperation ("EXPORTING AUDIO", [] (const auto&, juce::String&) { return true; },
                                         [&nextDone] (bool ok, const juce::String&) { nextDone = ok; }, false, nullptr);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return nextDone; }));

        // The left job comes back: its progress stays its own, its commit is refused, its
        // completion is dropped.
        stuck = false;
        ASSERT_TRUE (state->waitForEnd (10000));
        EXPECT_TRUE (commitRefused.load());
        EXPECT_FALSE (committed.load());
        EXPECT_NE (editor.processingJob, state);
        {
            const std::lock_guard<std::mutex> lock (editor.processingJob->textLock);
            EXPECT_NE (editor.processingJob->phaseText, "RESTORING MATRIX");
        }
        pumpMessagesFor (50);
        EXPECT_EQ (fixture.doneCalls, 0);
        EXPECT_FALSE (editor.processingActive);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.describeLeftProcessingJobs().isEmpty(); }));
    }
}

// Catches a save left behind by a quit: a save is waited for by the last quit and neither waited
// for nor left by a quit that saves next (which waits for its end itself).
TEST (ProcessingJobRunner, ASaveIsNeverLeftBehind)
{
    for (const bool anyButASave : { false, true })
    {
        SCOPED_TRACE (anyButASave ? "the last quit" : "a quit that saves next");
        JobFixture fixture;
        auto& editor = fixture.editor;
        std::atomic<bool> written { false };
        editor.projectSaving = true;
        editor.startProcessingOperation ("SAVING PROJECT", [&written] (const auto&, juce::String&)
        {
            juce::Thread::sleep (100);
            written = true;
            return true;
        }, fixture.recordDone(), true, nullptr, Editor::JobLeaving::leavable);
        EXPECT_EQ (editor.leaveProcessingJob (0, anyButASave), "");
        EXPECT_EQ (written.load(), anyButASave) << "the last quit waits for the save";
        EXPECT_TRUE (editor.describeLeftProcessingJobs().isEmpty());
        ASSERT_TRUE (fixture.waitForDone());
        EXPECT_TRUE (written.load());
        editor.projectSaving = false;
    }
}
