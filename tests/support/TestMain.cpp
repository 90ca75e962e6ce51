#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "project/KeptProjects.h"
#include "project/UnreadableFiles.h"
#include "support/TestHelpers.h"
#include "ui/toolkit/UiScale.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
/** A test program that aborts (an assertion of a library, std::terminate) or crashes (a bad
    access, also in the program's end after every test ran) prints the stack of the thread that the
    signal hit before it ends, so that a failure seen once on a loaded machine says where. Only
    calls that are safe in a signal handler once the stack walker is loaded. */
void printStackAndEnd (int signalNumber)
{
    constexpr char heading[] = "\n*** the test program ended by a signal (abort or crash); the stack of the thread it hit:\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, heading, sizeof (heading) - 1);
    void* frames[64];
    const int count = ::backtrace (frames, 64);
    ::backtrace_symbols_fd (frames, count, STDERR_FILENO);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void printTheStackOnAbortOrCrash()
{
    // The first walk loads the unwinder, which must not happen inside the handler.
    void* frames[4];
    ::backtrace (frames, 4);
    // A handler already there (a sanitizer's, which reports more) is kept.
    for (const int signalNumber : { SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL })
    {
        struct sigaction current {};
        if (::sigaction (signalNumber, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0
            && current.sa_handler == SIG_DFL)
            std::signal (signalNumber, printStackAndEnd);
    }
}

/** A test that leaves a file of the program's own unreadable makes the next write keep it aside
    with a notice for the window; the notices of one test never reach the next test's window. */
class UnreadableFileNoticesPerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override { zorvi::project::takeUnreadableFileNotices(); }
};

/** With ZQ_TEST_TIMES naming a file, each test's wall time and the CPU time of this process's
    threads during it (children not counted) are added to it, a line "<suite>.<test>\t<wall ms>\t
    <cpu ms>" each: a test whose wall time is far above its CPU time sits out a wait. */
class TestTimes : public ::testing::EmptyTestEventListener
{
public:
    explicit TestTimes (std::string file) : path (std::move (file)) {}

private:
    static double cpuMs()
    {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }
    void OnTestStart (const ::testing::TestInfo&) override
    {
        startWall = juce::Time::getMillisecondCounterHiRes();
        startCpu = cpuMs();
    }
    void OnTestEnd (const ::testing::TestInfo& test) override
    {
        if (auto* file = std::fopen (path.c_str(), "a"))
        {
            std::fprintf (file, "%s.%s\t%.0f\t%.0f\n", test.test_suite_name(), test.name(),
                          juce::Time::getMillisecondCounterHiRes() - startWall, cpuMs() - startCpu);
            std::fclose (file);
        }
    }
    std::string path;
    double startWall = 0.0, startCpu = 0.0;
};

/** A test that ends the program with recorded takes no quit decided on (its shutdown called
    directly) has them kept in the data folder, and every later start offers them; the takes one
    test kept are never offered to the next test's window. */
class KeptProjectsPerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        const auto record = zorvi::project::getKeptProjectsRecord();
        record.deleteFile();
        record.getSiblingFile (record.getFileName() + ".taken").deleteFile();
    }
};
} // namespace

// Every test program starts JUCE once: the message manager exists for the whole run, so code that
// posts to the message thread or builds components can be driven from the tests.
//
// Before any test runs, the program points HOME and the XDG folders at a private folder of its own
// (removed at the end), so that a test program run alone, by ctest or by hand, never reads or writes
// the real home folder. A child program started by a test inherits the folder and keeps it.
// It also fixes the screen the interface sees at 1280 x 800, whatever screen it runs on.
int main (int argc, char** argv)
{
    // A test program mistaken for the application by a scanning host answers like a worker that
    // could not read its request, instead of running every test again.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--zorvi-vst3-scan-worker") == 0)
            return 3;

    ::testing::InitGoogleTest (&argc, argv);
    printTheStackOnAbortOrCrash();
    ::testing::UnitTest::GetInstance()->listeners().Append (new UnreadableFileNoticesPerTest());
    if (const char* times = std::getenv ("ZQ_TEST_TIMES"); times != nullptr && *times != 0)
        ::testing::UnitTest::GetInstance()->listeners().Append (new TestTimes (times));

    std::unique_ptr<zorvi::test::ScopedSettingsSandbox> privateSettings;
    if (std::getenv ("ZQ_TEST_PRIVATE_HOME") == nullptr)
    {
        // Only the program a test run starts clears the record before each test: a child a test
        // starts (another copy, another lock holder) shares that test's folders, and clearing it
        // at its own start would remove the lines the test wrote there.
        ::testing::UnitTest::GetInstance()->listeners().Append (new KeptProjectsPerTest());
        privateSettings = std::make_unique<zorvi::test::ScopedSettingsSandbox>();
        ::setenv ("ZQ_TEST_PRIVATE_HOME", privateSettings->root().getFullPathName().toRawUTF8(), 1);
        // The temporary folder too: test programs run side by side, and one program's project
        // staging folders (counted, or cleaned up at an application's start) are not another's.
        const auto temporary = privateSettings->root().getChildFile ("tmp");
        if (temporary.createDirectory())
            ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    zorvi::ui::displayUserAreaSource() = [] (juce::Rectangle<int>) -> std::optional<juce::Rectangle<int>> {
        return juce::Rectangle<int> (0, 0, 1280, 800);
    };

    const int result = RUN_ALL_TESTS();
    zorvi::ui::displayUserAreaSource() = nullptr;
    return result;
}
