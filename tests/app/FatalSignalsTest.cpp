// The last word of a program that a fault ends: a stack overflow, on the main thread or on any
// thread the program, the framework or a library makes, is named on standard error as every other
// fatal signal is; every thread starts with a signal stack of its own, and gives it back when it ends.

#include "app/FatalSignals.h"
#include "support/JackTestSupport.h"
#include "support/TestHelpers.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <future>
#include <jack/jack.h>
#include <string>
#include <sys/resource.h>
#include <thread>

using zorvi::test::jack::JackServerFixture;

namespace
{
volatile int recursionLimit = INT_MAX;

/** Uses up the stack a kilobyte a call (the frame is written, and read after the call returns, so
    that the compiler neither drops it nor makes the call a jump). */
[[gnu::noinline]] int recurse (volatile char* previous, int depth)
{
    volatile char frame[1024];
    frame[0] = (char) depth;
    frame[1023] = previous != nullptr ? previous[0] : 0;
    if (depth >= recursionLimit)
        return frame[0];
    return recurse (frame, depth + 1) + frame[1023];
}

/** In the child process of a death test: the program's start (the test program's own handler for
    faults put back to the default first), then a recursion without end where `run` puts it. */
void overflowTheStack (const std::function<void (std::function<void()>)>& run)
{
    // The main thread's stack grows up to its limit: a bounded one, whatever the shell allows.
    const rlimit stackLimit { 8 << 20, 8 << 20 };
    ::setrlimit (RLIMIT_STACK, &stackLimit);
    std::signal (SIGSEGV, SIG_DFL);
    zorvi::standalone::reportFatalEnds ("zq_overflow");
    run ([] { recurse (nullptr, 0); });
}

/** A juce::Thread that runs one function. */
class FunctionThread final : public juce::Thread
{
public:
    explicit FunctionThread (std::function<void()> body) : juce::Thread ("function"), work (std::move (body)) {}
    ~FunctionThread() override { stopThread (-1); }
    void run() override { work(); }

private:
    std::function<void()> work;
};

struct ThreadKind
{
    const char* name;
    /** Runs the function on a thread of that kind and waits for it. */
    std::function<void (std::function<void()>)> run;
};

const ThreadKind threadKinds[] = {
    { "the main thread", [] (std::function<void()> body) { body(); } },
    // libstdc++ makes the thread: a library's call of the C library's thread creation.
    { "a std::thread", [] (std::function<void()> body) { std::thread (body).join(); } },
    { "std::async", [] (std::function<void()> body) { std::async (std::launch::async, body).get(); } },
    { "a juce::Thread", [] (std::function<void()> body) {
         FunctionThread thread (body);
         thread.startThread();
         while (thread.isThreadRunning())
             juce::Thread::sleep (5);
     } },
    { "a juce::ThreadPool's", [] (std::function<void()> body) {
         juce::ThreadPool pool (1);
         pool.addJob (body);
         while (pool.getNumJobs() > 0)
             juce::Thread::sleep (5);
     } },
};

/** The mappings of the process now: one line each in /proc/self/maps. */
int countMappings()
{
    std::ifstream maps ("/proc/self/maps");
    int lines = 0;
    for (std::string line; std::getline (maps, line);)
        ++lines;
    return lines;
}
} // namespace

// Catches a stack overflow that ends the program without a word (the handler, without a stack of
// its own, could not run on the used-up stack: 3 of 3 overflows said nothing): on the main thread
// and on every kind of thread the program makes, the overflow is named on standard error and ends
// the process by SIGSEGV, as any fault does.
TEST (FatalSignals, AStackOverflowOnAnyThreadIsNamed)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const auto& kind : threadKinds)
    {
        SCOPED_TRACE (kind.name);
        EXPECT_EXIT (overflowTheStack (kind.run), ::testing::KilledBySignal (SIGSEGV),
                     "zq_overflow: ended by signal 11 \\(SIGSEGV, a memory access fault\\)");
    }
}

// Catches a thread that starts without a signal stack (the framework's, the C++ library's, a pool's:
// an overflow there would end the program silently), a thread creation that libraries of the
// process do not go through (libjack's threads, which run the audio callback, and a hosted
// plug-in's are made by their libraries), and stacks never given back (a process that makes
// threads all session long would grow by 68 KiB a thread).
TEST (FatalSignals, EveryThreadStartsWithASignalStackAndGivesItBack)
{
    for (const auto& kind : threadKinds)
    {
        if (std::string (kind.name) == "the main thread")
            continue;
        SCOPED_TRACE (kind.name);
        std::atomic<bool> had { false };
        kind.run ([&had] { had = zorvi::standalone::hasSignalStack(); });
        EXPECT_TRUE (had.load()) << "the thread had no signal stack";
    }

    // Every library's call of the C library's thread creation finds the program's.
    auto* systemLibrary = ::dlopen ("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (systemLibrary, nullptr);
    EXPECT_NE (::dlsym (RTLD_DEFAULT, "pthread_create"), ::dlsym (systemLibrary, "pthread_create"))
        << "a library's thread creation passes by the program's";
    ::dlclose (systemLibrary);

    const int before = countMappings();
    for (int i = 0; i < 200; ++i)
        std::thread ([] { EXPECT_TRUE (zorvi::standalone::hasSignalStack()); }).join();
    EXPECT_LT (countMappings() - before, 20) << "the threads' signal stacks stay mapped after they ended";
}

// Catches libjack's process thread, which runs the program's audio callback (and so a hosted
// instrument's render), left without a signal stack: a client of a running server is called in
// every cycle on a thread that has one.
TEST_F (JackServerFixture, LibjacksProcessThreadHasASignalStack)
{
    struct Seen
    {
        std::atomic<int> cycles { 0 };
        std::atomic<bool> withoutStack { false };
    } seen;
    jack_status_t status {};
    auto* client = ::jack_client_open (zorvi::test::jack::testClientName ("zq_signal_stacks").toRawUTF8(), JackNoStartServer, &status);
    ASSERT_NE (client, nullptr) << "status " << (int) status;
    ::jack_set_process_callback (
        client,
        [] (jack_nframes_t, void* argument) {
            auto& s = *static_cast<Seen*> (argument);
            if (! zorvi::standalone::hasSignalStack())
                s.withoutStack = true;
            ++s.cycles;
            return 0;
        },
        &seen);
    ASSERT_EQ (::jack_activate (client), 0);
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&seen] { return seen.cycles.load() > 4; }, 20000)) << "the server ran no cycle";
    ::jack_deactivate (client);
    ::jack_client_close (client);
    EXPECT_FALSE (seen.withoutStack.load()) << "a cycle ran on a thread without a signal stack";
}
