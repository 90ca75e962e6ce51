#pragma once
// A child process started with an argument list, for the tests and for the checks in bench/ that
// run servers of their own. No test framework here, so that both can use it.

#include <JuceHeader.h>

#include <csignal>
#include <sys/types.h>

namespace zorvi::test
{
/** A child process started with an argument list (no shell), ended with SIGTERM (then SIGKILL
    after a grace period) when the object goes. Its output goes to the given log file.

    The child also ends when the program that started it ends in any other way (a crash, an abort,
    a kill by a time-out): the kernel sends it deathSignal once the thread that started it is gone.
    Servers are given SIGTERM, on which they remove their sockets and shared memory; a child that
    must stop at once, SIGKILL. Start children from a thread that lives as long as they should (the
    program's main thread). */
class ScopedChildProcess
{
public:
    ScopedChildProcess() = default;
    ~ScopedChildProcess();

    /** appendToLog keeps what earlier runs wrote to the log file (a server started again after a
        stop adds its lines), else the file is started afresh. */
    bool start (const juce::StringArray& arguments, const juce::File& logFile, int deathSignal = SIGKILL, bool appendToLog = false);
    bool isRunning();
    /** The signal (SIGTERM, or SIGKILL to end it at once), a wait of up to graceMilliseconds, then
        SIGKILL; returns the exit status or -1. */
    int stop (int graceMilliseconds = 3000, int signal = SIGTERM);
    pid_t getPid() const noexcept { return pid; }
    /** Waits up to timeoutMilliseconds for the child to end by itself; its wait status (as
        waitpid gives it), or -1 when it is still running (it is left running) or was not started. */
    int waitForExit (int timeoutMilliseconds);

private:
    pid_t pid = -1;
};
} // namespace zorvi::test
