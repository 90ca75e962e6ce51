// The window's work on paths outside the program's own folders: run on threads of their own, their
// answers handed to the window's thread, a bound told when a drive does not answer.

#include "UiTestSupport.h"
#include "support/HeldOutsidePaths.h"
#include "support/TestHelpers.h"
#include "ui/toolkit/OutsidePathWork.h"
#include "ui/toolkit/ScaledDialogs.h"
#include "ui/toolkit/WaitBounds.h"

#include <gtest/gtest.h>

#include <thread>

using zorvi::test::pumpMessagesUntil;

// Catches work on an outside path run on the window's thread, or answered on the worker's thread
// (where nothing of the window may be touched), or in the call itself (before the caller could
// look at its own state again).
TEST (OutsidePathWork, AnswersComeLaterOnTheWindowsThread)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto file = folder.get().getChildFile ("a.txt");
    ASSERT_TRUE (file.replaceWithText ("a"));

    std::optional<std::optional<bool>> got;
    std::thread::id workThread;
    bool answeredOnWindowThread = false;
    zorvi::ui::askOutsidePath<bool> (
        file,
        [&workThread] (const juce::File& path) {
            workThread = std::this_thread::get_id();
            return path.existsAsFile();
        },
        [&] (std::optional<bool> answer) {
            got = answer;
            answeredOnWindowThread = juce::MessageManager::existsAndIsCurrentThread();
        });
    EXPECT_FALSE (got.has_value()) << "answered in the call";
    EXPECT_EQ (zorvi::ui::countOutsideWorkWaiting(), 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return got.has_value(); }, 20000));
    EXPECT_EQ (*got, std::optional<bool> (true));
    EXPECT_TRUE (answeredOnWindowThread);
    EXPECT_NE (workThread, std::this_thread::get_id()) << "the path was looked at on the window's thread";
    EXPECT_EQ (zorvi::ui::countOutsideWorkWaiting(), 0);
}

// Catches a wait for a path that does not answer that holds the window's thread or has no end,
// and an answer that comes after the bound was told and is acted on a second time: the window
// goes on, the bound is told once (as no answer), the work's thread is left behind, and its late
// answer is dropped.
TEST (OutsidePathWork, APathThatDoesNotAnswerIsToldAtTheBoundAndItsLateAnswerDropped)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto file = folder.get().getChildFile ("a.txt");
    ASSERT_TRUE (file.replaceWithText ("a"));
    const int runningBefore = zorvi::ui::countOutsidePathWorkRunning();
    constexpr int boundMs = 300;

    int answers = 0;
    std::optional<std::optional<bool>> got;
    juce::uint32 answeredAfterMs = 0;
    {
        zorvi::test::HeldOutsidePaths stopped (folder.get());
        const auto start = juce::Time::getMillisecondCounter();
        zorvi::ui::askOutsidePath<bool> (
            file, [] (const juce::File& path) { return path.existsAsFile(); },
            [&] (std::optional<bool> answer) {
                ++answers;
                got = answer;
                answeredAfterMs = juce::Time::getMillisecondCounter() - start;
            },
            boundMs);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return stopped.held() == 1; }, 20000));

        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return delivered; }, 20000)) << "the window's thread waited";
        ASSERT_TRUE (pumpMessagesUntil ([&] { return got.has_value(); }, 20000));
        EXPECT_EQ (*got, std::nullopt);
        EXPECT_GE (answeredAfterMs, (juce::uint32) boundMs);
        EXPECT_EQ (zorvi::ui::countOutsidePathWorkRunning(), runningBefore + 1) << "the work's thread was not left waiting";
    }
    ASSERT_TRUE (pumpMessagesUntil ([&] { return zorvi::ui::countOutsidePathWorkRunning() == runningBefore; }, 20000));
    zorvi::test::pumpMessages (50);
    EXPECT_EQ (answers, 1) << "the late answer was acted on";
}

// Catches a chooser started in a folder that did not answer (the framework's chooser looks at its
// start and lists it on the window's thread) or in one that is not there: the first candidate that
// answers as a folder, else the home folder.
TEST (OutsidePathWork, AChooserStartsAtTheFirstFolderThatAnswers)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stopped = folder.get().getChildFile ("stopped");
    const auto present = folder.get().getChildFile ("present");
    ASSERT_TRUE (stopped.createDirectory());
    ASSERT_TRUE (present.createDirectory());
    const auto missing = folder.get().getChildFile ("missing");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    using zorvi::ui::ChooserStart;

    const zorvi::test::ScopedBound startWait (zorvi::ui::chooserStartAnswerWait(), 300);
    zorvi::test::HeldOutsidePaths held (stopped);
    struct Case
    {
        const char* name;
        juce::Array<ChooserStart> candidates;
        juce::File expected;
    };
    const Case cases[] = {
        { "a folder", { ChooserStart::inFolder (present) }, present },
        { "a name in a folder", { ChooserStart::named (present, "Kit.zorvi") }, present.getChildFile ("Kit.zorvi") },
        { "a file of the user's", { ChooserStart::at (present.getChildFile ("Kit.zorvi")) }, present.getChildFile ("Kit.zorvi") },
        { "a missing folder first", { ChooserStart::inFolder (missing), ChooserStart::inFolder (present) }, present },
        { "a folder that does not answer first", { ChooserStart::inFolder (stopped), ChooserStart::named (present, "x") }, present.getChildFile ("x") },
        { "none answers", { ChooserStart::at (stopped.getChildFile ("Kit.zorvi")) }, home },
        { "none", {}, home },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<juce::File> start;
        zorvi::ui::findChooserStart (c.candidates, [&start] (const juce::File& chosen) { start = chosen; });
        EXPECT_FALSE (start.has_value());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return start.has_value(); }, 20000));
        EXPECT_EQ (*start, c.expected);
    }
}
