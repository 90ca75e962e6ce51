/*
 * Starts a program by fork and exec, then follows it through its pid until it has been reaped. A
 * positive pid means a child that still has to be waited for; whichever call reaps it sets pid
 * back to -1, so that no later call signals or waits for a process id the system may have reused.
 * The status goes to the call that reaps, and later calls get -1.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zorvi::test
{
ScopedChildProcess::~ScopedChildProcess()
{
    stop();
}

bool ScopedChildProcess::start (const juce::StringArray& arguments, const juce::File& logFile, int deathSignal, bool appendToLog)
{
    if (arguments.isEmpty())
        return false;

    // Everything the child needs is made before the fork: between fork and exec a child of a
    // program with threads may only make async-signal-safe calls.
    auto program = arguments[0];
    // execve does not search PATH, so a bare name is resolved here. If no folder has it, the name
    // stays as it is and execve looks in the working directory.
    if (! program.containsChar ('/'))
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {}))
            if (const auto candidate = juce::File (folder).getChildFile (program); candidate.existsAsFile())
            {
                program = candidate.getFullPathName();
                break;
            }
    const auto programPath = program.toStdString();
    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());
    // These pointers refer into storage, which must stay unchanged until the fork.
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);
    const auto logPath = logFile.getFullPathName().toStdString();
    const int logFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (appendToLog ? O_APPEND : O_TRUNC);
    const pid_t parent = ::getpid();
    // A failed exec is reported through a pipe that a successful exec closes.
    int execFailure[2];
    if (::pipe2 (execFailure, O_CLOEXEC) != 0)
        return false;

    pid = ::fork();
    if (pid == 0)
    {
        // The death signal is tied to the parent: a parent that died before it was set is noticed
        // here, and the child ends at once.
        if (::prctl (PR_SET_PDEATHSIG, deathSignal) == 0 && ::getppid() == parent)
        {
            // Both descriptors close on exec, but the copies dup2 makes on 0, 1 and 2 do not, so
            // the program keeps just those.
            const int log = ::open (logPath.c_str(), logFlags, 0600);
            const int input = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
            if (log >= 0 && input >= 0 && ::dup2 (log, 1) >= 0 && ::dup2 (log, 2) >= 0 && ::dup2 (input, 0) >= 0)
                ::execve (programPath.c_str(), argv.data(), environ);
        }
        const int error = errno;
        [[maybe_unused]] const auto written = ::write (execFailure[1], &error, sizeof (error));
        ::_exit (127);
    }

    ::close (execFailure[1]);
    // With the parent's write end closed, read returns 0 once exec closes the child's end, and a
    // positive count when the child wrote its errno.
    int error = 0;
    ssize_t got = -1;
    do
        got = pid > 0 ? ::read (execFailure[0], &error, sizeof (error)) : 0;
    while (got < 0 && errno == EINTR);
    ::close (execFailure[0]);
    if (pid > 0 && got > 0)
    {
        // The child that could not exec has ended or is about to; waiting for it leaves no zombie.
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
    }
    if (pid < 0)
        pid = -1;
    return pid > 0;
}

bool ScopedChildProcess::isRunning()
{
    if (pid <= 0)
        return false;
    int status = 0;
    // WNOHANG gives 0 while the child runs. Once it has ended this call reaps it, and the status
    // is dropped.
    if (::waitpid (pid, &status, WNOHANG) == pid)
    {
        pid = -1;
        return false;
    }
    return true;
}

int ScopedChildProcess::waitForExit (int timeoutMilliseconds)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    // The status is polled before the clock, so a timeout of 0 still checks once.
    do
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return status;
        }
        juce::Thread::sleep (2);
    } while (juce::Time::getMillisecondCounter() < end);
    return -1;
}

int ScopedChildProcess::stop (int graceMilliseconds, int signal)
{
    if (pid <= 0)
        return -1;
    ::kill (pid, signal);
    int status = 0;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) graceMilliseconds;
    // A grace of 0 skips this loop and goes straight to SIGKILL. The value returned is the raw
    // wait status: an exit code of 3 reads as 768.
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return status;
        }
        juce::Thread::sleep (10);
    }
    ::kill (pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    pid = -1;
    return status;
}
} // namespace zorvi::test
