#pragma once
// The JACK fixture of the end-to-end tests: a JACK server of the test's own (dummy backend, 32
// capture ports) and the helpers that play synthetic hits into the application's inputs with the
// project's own JACK player. Used by the end-to-end tests of the shell, the main window and the
// settings window.

#include "support/JackServer.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvi::test::jack
{
constexpr double serverRate = 48000.0;

/** The build folder (ZQ_BINARY_DIR, or the test program's grandparent when run by hand). */
juce::File buildFolder();

/** What the test's clients and the program's add to their names while a JackServerFixture runs
    (ZQ_JACK_CLIENT_SUFFIX): libjack names a client's notification socket after the client alone, not
    its server, so same-named clients of the servers of test programs running side by side would take
    each other's socket. Empty outside a test server. */
juce::String clientSuffix();
/** The name of a client of the test's own ("zq_patchbay"), with the suffix. */
juce::String testClientName (const juce::String& baseName);
/** The program's device client ("Zorvi Quendal" with the suffix), and one of its ports ("in_1"). */
juce::String programClient();
juce::String programPort (const juce::String& port);
/** The test player's output port ("zq_test_player:out" with the suffix). */
juce::String playerPort();

/** The JACK ports and their connections as jack_lsp -c lists them (the listing is made by the
    test-only port tool, under a name of its own). */
juce::StringArray listPortsWithConnections();

/** Connects (or disconnects) two ports with the test-only port tool: a client of its own, in a
    process of its own. True when the tool did it. */
bool runPortTool (bool connect, const juce::String& source, const juce::String& destination);

/** Inputs of a client and the ports connected to them, "in_1<-system:capture_1". */
juce::StringArray connectionsInto (const juce::String& clientName);

/** A 48 kHz mono 16-bit WAV: hits of rising level, each a decaying 180 Hz burst, spaced widely
    enough for every capture to end before the next hit, over a faint noise bed. */
juce::File writeHitsFile (const juce::File& file, int hitCount);
/** The same with the given peak level of each hit, in order. */
juce::File writeHitsFile (const juce::File& file, const std::vector<float>& levels);

/** Writes a 48 kHz mono 16-bit WAV of the buffer's first channel (what the test player plays). */
juce::File writeMonoWav (const juce::File& file, const juce::AudioBuffer<float>& audio);

/** The test-only player's command line for a file and a port (for a player run alongside). */
juce::StringArray makePlayerCommand (const juce::File& wav, const juce::String& port);

/** Plays a WAV file into the given port with the test-only player and waits for it to end. */
int play (const juce::File& wav, const juce::String& port, int timeoutMilliseconds);

/** How many test JACK servers run at once on the machine, whichever test programs and test runs
    they belong to. JACK's registry has room for eight servers on a machine: the rest are left for a
    developer's own servers and the stress scripts'. */
constexpr int testServerSlots = 4;

/** Held while a test runs its JACK server: one of the machine's testServerSlots slots, whichever
    test program it belongs to (ctest runs the test files side by side, and other runs of the tests
    may go on at once). Servers share JACK's registry and the shared-memory folder (each server takes
    tens of megabytes of it). Each slot is a file lock, so a test program that dies lets go of it. */
class JackServerLock
{
public:
    /** Waits up to timeoutMilliseconds; isHeld() says whether it got the lock. */
    explicit JackServerLock (int timeoutMilliseconds);
    ~JackServerLock();
    JackServerLock (const JackServerLock&) = delete;
    JackServerLock& operator= (const JackServerLock&) = delete;

    bool isHeld() const noexcept { return held; }

private:
    int file = -1;
    bool held = false;
};

/** A JACK server suspended (SIGSTOP) for the life of the object, as a stalled server that does not
    go away: its socket stays and libjack's calls wait for its answer. Resumed (SIGCONT) by resume,
    when the object goes, or by its watchdog after watchdogMs: a program that waits on the server
    without a bound then goes on, and the test learns it from watchdogFired instead of hanging.

    While it is suspended the program's bounds on its waits for the server are short (a call's
    limit, and how long a question about a silent client may go unanswered): a server stopped by
    the test never answers, so a wait for it ends at its bound however long that is, and the test
    need not sit out the program's seconds. Each bound has its program value again once the server
    is resumed (by resume or when the object goes): the server then answers as a running one. */
class SuspendedServer
{
public:
    SuspendedServer (pid_t serverPid, int watchdogMs);
    ~SuspendedServer();
    SuspendedServer (const SuspendedServer&) = delete;
    SuspendedServer& operator= (const SuspendedServer&) = delete;

    void resume();
    /** Whether the watchdog had to resume the server. */
    bool watchdogFired() const noexcept { return fired.load(); }

private:
    pid_t pid;
    std::mutex lock;
    std::condition_variable resumed;
    bool resumeAsked = false;
    std::atomic<bool> fired { false };
    std::thread watchdog;
    /** The short bounds, for as long as the server is suspended (the test's thread sets and ends them). */
    std::unique_ptr<ScopedBound> callLimit, stoppedLimit;
};

/** Set to a test program's process id by a test that holds the server lock for that program
    started as its child. */
constexpr const char* lockHeldByParentVariable = "ZQ_JACK_LOCK_HELD_BY_PARENT";

/** A JACK server of the test's own, on a name no other run shares; clients of this process and of
    the programs it starts find it through JACK_DEFAULT_SERVER. Skips the test without jackd. The
    server ends with the test program, however the program ends. */
class JackServerFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Set before SetUp by tests that check every sample a test client plays into the program:
        the server then runs synchronously and waits (up to 10 s) for a client that a loaded machine
        schedules late, where a server of the usual kind goes on without it and that client loses
        the audio of the cycles it missed. */
    bool lossless = false;
    /** How long a lossless server waits for a client before it gives up on it. */
    int losslessTimeoutMs = 10000;

    /** Starts the server (again, after server.stop(), as a user restarts it) at the given rate and
        waits for its ports; false when it did not come up. */
    bool startServer (double rate);

    /** What a failed test needs to tell a server that went away from a client that never reached it. */
    juce::String describeServer();

    std::unique_ptr<JackServerLock> serverLock;
    zorvi::test::ScopedSettingsSandbox sandbox;
    juce::String serverName;
    std::unique_ptr<ScopedEnvironmentVariable> serverVariable, noAutostart, clientSuffixVariable;
    /** The program's limit on a call into the server, ten times its own for the test's life: a server
        that answers may take longer than a second on a machine loaded with the other tests, and
        would be told as not answering. A test that stops its server shortens it again while the
        server is suspended (SuspendedServer). */
    std::unique_ptr<ScopedBound> ampleServerCalls;
    ScopedChildProcess server;
};

/** The same server, run lossless. */
class LosslessJackServerFixture : public JackServerFixture
{
protected:
    LosslessJackServerFixture() { lossless = true; }
};
} // namespace zorvi::test::jack
