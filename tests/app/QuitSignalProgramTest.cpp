// The built program and the signals a desktop sends it: a signal ignored when it was started stays
// ignored (nohup), and signals that keep coming while it shuts down never end it midway.

#include "support/ChildProcess.h"
#include "support/JackTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** The signal masks /proc gives for a process ("SigIgn", "SigCgt"), 0 when it cannot be read. */
juce::uint64 signalMask (pid_t pid, const char* name)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith (juce::String (name) + ":"))
            return (juce::uint64) line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64();
    return 0;
}

constexpr juce::uint64 bitOf (int signalNumber) { return (juce::uint64) 1 << (signalNumber - 1); }

/** Whether the program's main thread waits in its message loop: asleep in a poll of two or more
    descriptors (the loop's own queue and the display's; a wait for the display's answer alone,
    during the start, polls one), as /proc tells. */
bool waitsInItsMessageLoop (pid_t pid)
{
    const auto task = juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (pid));
    const auto state = task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trimStart();
    const auto call = juce::StringArray::fromTokens (task.getChildFile ("syscall").loadFileAsString(), " ", {});
    return state.startsWithChar ('S') && call.size() > 2 && call[0] == juce::String (SYS_poll) && call[2].getHexValue64() >= 2;
}

class QuitSignalProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = zorvi::test::jack::buildFolder().getChildFile ("ZorviQuendal_artefacts/Release/Standalone/Zorvi Quendal");
        if (! app.existsAsFile())
            GTEST_SKIP() << "the application is not built: " << app.getFullPathName();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";
    }

    /** Starts the program (through `wrapper` when given) and waits until it watches SIGTERM, the
        sign that its start-up has reached the message loop's set-up. */
    ::testing::AssertionResult start (zorvi::test::ScopedChildProcess& program, const juce::String& wrapper = {})
    {
        juce::StringArray arguments;
        if (wrapper.isNotEmpty())
            arguments.add (wrapper);
        arguments.add (app.getFullPathName());
        log = sandbox.root().getChildFile ("program.log");
        if (! program.start (arguments, log))
            return ::testing::AssertionFailure() << "the program did not start";
        const auto pid = program.getPid();
        if (! zorvi::test::pumpMessagesUntil ([&] { return (signalMask (pid, "SigCgt") & bitOf (SIGTERM)) != 0 || ! program.isRunning(); }, 60000)
            || ! program.isRunning())
            return ::testing::AssertionFailure() << "the program never watched SIGTERM: " << log.loadFileAsString();
        return ::testing::AssertionSuccess();
    }

    zorvi::test::ScopedSettingsSandbox sandbox;
    juce::File app, log;
};
} // namespace

// Catches a SIGHUP handler installed over the disposition the program was started with: under
// nohup (which ignores SIGHUP so that a closed terminal leaves the program running) a SIGHUP quit
// the program. Started plainly, SIGHUP is watched and quits it as a quit does.
TEST_F (QuitSignalProgram, AnIgnoredSignalStaysIgnored)
{
    for (const bool underNohup : { true, false })
    {
        SCOPED_TRACE (underNohup ? "under nohup" : "started plainly");
        zorvi::test::ScopedChildProcess program;
        ASSERT_TRUE (start (program, underNohup ? "nohup" : ""));
        const auto pid = program.getPid();
        EXPECT_EQ ((signalMask (pid, "SigIgn") & bitOf (SIGHUP)) != 0, underNohup);
        EXPECT_EQ ((signalMask (pid, "SigCgt") & bitOf (SIGHUP)) != 0, ! underNohup);

        ::kill (pid, SIGHUP);
        if (underNohup)
        {
            // Discarded when sent; the program still answers the quit signal it watches.
            EXPECT_EQ (program.waitForExit (0), -1) << "SIGHUP ended the program under nohup";
            ::kill (pid, SIGTERM);
        }
        const int status = program.waitForExit (60000);
        ASSERT_NE (status, -1) << "the program did not end: " << log.loadFileAsString();
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << (WIFSIGNALED (status) ? "ended by signal " + juce::String (WTERMSIG (status)) : "exit " + juce::String (WEXITSTATUS (status)))
            << "\n" << log.loadFileAsString();
    }
}

// Catches a shutdown that gives SIGTERM and SIGHUP their default action back before it is done (the
// processor going, the staging folder removed, the settings written): a SIGHUP 44 or 419 ms after
// SIGTERM ended the program by the signal in 2 of 8 runs. Signals sent without pause from the first
// SIGTERM until the program is gone never end it by a signal.
TEST_F (QuitSignalProgram, SignalsDuringShutdownNeverEndTheProgramMidway)
{
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run + 1));
        zorvi::test::ScopedChildProcess program;
        ASSERT_TRUE (start (program));
        const auto pid = program.getPid();
        // The signals come once the program answers them: a start that has not reached its
        // message loop yet would rightly take a second SIGTERM a second later as the end.
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([pid] { return waitsInItsMessageLoop (pid); }, 60000)) << log.loadFileAsString();
        ::kill (pid, SIGTERM);
        int status = -1, sent = 0;
        const auto end = juce::Time::getMillisecondCounter() + 60000;
        while ((status = program.waitForExit (0)) == -1 && juce::Time::getMillisecondCounter() < end)
            ::kill (pid, (++sent % 2) != 0 ? SIGHUP : SIGTERM);
        ASSERT_NE (status, -1) << "the program did not end: " << log.loadFileAsString();
        EXPECT_GT (sent, 0);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << (WIFSIGNALED (status) ? "ended by signal " + juce::String (WTERMSIG (status)) : "exit " + juce::String (WEXITSTATUS (status)))
            << " after " << sent << " more signals\n" << log.loadFileAsString();
    }
}

// Catches a program that ends without a word: a signal whose default action ends the process (a
// fault, an abort, an interrupt) ended it with nothing on standard error, and a write to a socket
// the JACK server had closed (SIGPIPE) ended it the same way. A fatal signal is now named on
// standard error and still ends the program by that signal (its status, its core dump); SIGPIPE
// never ends it, and is named once.
TEST_F (QuitSignalProgram, WhateverEndsTheProgramSaysSoAndABrokenPipeEndsNothing)
{
    {
        SCOPED_TRACE ("SIGPIPE");
        zorvi::test::ScopedChildProcess program;
        ASSERT_TRUE (start (program));
        const auto pid = program.getPid();
        // The main thread's mask can hold every signal for a moment while a library starts a
        // thread of its own (the new thread inherits the mask); what matters is that the signal is
        // handled and not held off for good, so the look waits, bounded, for a moment it is let through.
        zorvi::test::pumpMessagesUntil ([pid] { return (signalMask (pid, "SigCgt") & bitOf (SIGPIPE)) != 0
                                                       && (signalMask (pid, "SigBlk") & bitOf (SIGPIPE)) == 0; }, 10000);
        EXPECT_NE (signalMask (pid, "SigCgt") & bitOf (SIGPIPE), 0u) << "SIGPIPE is not handled";
        EXPECT_EQ (signalMask (pid, "SigBlk") & bitOf (SIGPIPE), 0u) << "SIGPIPE is held off: a handler would never hear of it";
        for (int i = 0; i < 3; ++i)
            ::kill (pid, SIGPIPE);
        EXPECT_EQ (program.waitForExit (1500), -1) << "a broken pipe ended the program: " << log.loadFileAsString();
        EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([this] { return log.loadFileAsString().contains ("(SIGPIPE)"); }, 10000))
            << log.loadFileAsString();
        EXPECT_EQ (log.loadFileAsString().indexOf ("(SIGPIPE)"), log.loadFileAsString().lastIndexOf ("(SIGPIPE)")) << "told more than once";
        ::kill (pid, SIGTERM);
        const int status = program.waitForExit (60000);
        EXPECT_TRUE (status != -1 && WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the quit after it: " << status;
    }
    // (SIGINT is a quit signal of the program's: it quits the program as SIGTERM does.)
    for (const int signalNumber : { SIGSEGV, SIGABRT, SIGUSR1, SIGALRM })
    {
        SCOPED_TRACE (juce::String ("signal ") + juce::String (signalNumber));
        zorvi::test::ScopedChildProcess program;
        ASSERT_TRUE (start (program));
        ::kill (program.getPid(), signalNumber);
        const int status = program.waitForExit (60000);
        ASSERT_NE (status, -1) << "the program did not end";
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber)
            << (WIFSIGNALED (status) ? "ended by signal " + juce::String (WTERMSIG (status)) : "exit " + juce::String (WEXITSTATUS (status)));
        EXPECT_TRUE (log.loadFileAsString().contains ("Zorvi Quendal: ended by signal " + juce::String (signalNumber) + " ("))
            << "nothing said on standard error: " << log.loadFileAsString();
    }
}
