#include "support/TestHelpers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace juce
{
// JUCE's Linux message queue step (what its own dispatch loop calls).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zorvi::test
{
void pumpMessages (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}

bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);
    for (;;)
    {
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
    : name (variableName)
{
    if (const char* old = std::getenv (variableName))
    {
        hadPrevious = true;
        previous = old;
    }
    ::setenv (variableName, value.toRawUTF8(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (hadPrevious)
        ::setenv (name.toRawUTF8(), previous.toRawUTF8(), 1);
    else
        ::unsetenv (name.toRawUTF8());
}

ScopedTemporaryFolder::ScopedTemporaryFolder()
{
    const char* base = std::getenv ("TMPDIR");
    juce::String pattern = juce::String (base != nullptr && *base != 0 ? base : "/tmp") + "/zq-test-XXXXXX";
    std::vector<char> buffer (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);
    if (::mkdtemp (buffer.data()) != nullptr)
        folder = juce::File (juce::String::fromUTF8 (buffer.data()));
}

ScopedTemporaryFolder::~ScopedTemporaryFolder()
{
    if (folder != juce::File())
        folder.deleteRecursively();
}

bool makeOld (const juce::File& entry)
{
    return entry.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1));
}

ScopedSettingsSandbox::ScopedSettingsSandbox()
    : home ("HOME", temporary.get().getChildFile ("home").getFullPathName()),
      config ("XDG_CONFIG_HOME", temporary.get().getChildFile ("config").getFullPathName()),
      data ("XDG_DATA_HOME", temporary.get().getChildFile ("data").getFullPathName())
{
    temporary.get().getChildFile ("home").createDirectory();
    temporary.get().getChildFile ("config").createDirectory();
    temporary.get().getChildFile ("data").createDirectory();
}

//==============================================================================
ScopedChildProcess::~ScopedChildProcess()
{
    stop();
}

bool ScopedChildProcess::start (const juce::StringArray& arguments, const juce::File& logFile, int deathSignal)
{
    if (arguments.isEmpty())
        return false;

    // Everything the child needs is made before the fork: between fork and exec a child of a
    // program with threads may only make async-signal-safe calls.
    auto program = arguments[0];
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
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);
    const auto logPath = logFile.getFullPathName().toStdString();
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
            const int log = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int input = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
            if (log >= 0 && input >= 0 && ::dup2 (log, 1) >= 0 && ::dup2 (log, 2) >= 0 && ::dup2 (input, 0) >= 0)
                ::execve (programPath.c_str(), argv.data(), environ);
        }
        const int error = errno;
        [[maybe_unused]] const auto written = ::write (execFailure[1], &error, sizeof (error));
        ::_exit (127);
    }

    ::close (execFailure[1]);
    int error = 0;
    ssize_t got = -1;
    do
        got = pid > 0 ? ::read (execFailure[0], &error, sizeof (error)) : 0;
    while (got < 0 && errno == EINTR);
    ::close (execFailure[0]);
    if (pid > 0 && got > 0)
    {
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
    if (::waitpid (pid, &status, WNOHANG) == pid)
    {
        pid = -1;
        return false;
    }
    return true;
}

int ScopedChildProcess::stop (int graceMilliseconds)
{
    if (pid <= 0)
        return -1;
    ::kill (pid, SIGTERM);
    int status = 0;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) graceMilliseconds;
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

juce::String runAndCapture (const juce::StringArray& arguments, int& exitCode, int timeoutMilliseconds, int streams)
{
    juce::ChildProcess child;
    exitCode = -1;
    if (! child.start (arguments, streams))
        return {};

    // The output is read on a helper thread so that the timeout holds even when the program stops
    // writing without ending: JACK clients can hang for good inside jack_client_close after they
    // printed everything. Killing the program closes the pipe, which ends the read.
    juce::String output;
    std::thread reader ([&child, &output] { output = child.readAllProcessOutput(); });
    if (child.waitForProcessToFinish (timeoutMilliseconds))
    {
        exitCode = (int) child.getExitCode();
    }
    else
    {
        child.kill();
        child.waitForProcessToFinish (2000); // reaped, not left behind as a zombie
    }
    reader.join();
    return output;
}
} // namespace zorvi::test
