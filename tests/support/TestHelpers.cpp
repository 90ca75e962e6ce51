#include "support/TestHelpers.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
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

bool ScopedChildProcess::start (const juce::StringArray& arguments, const juce::File& logFile)
{
    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto logPath = logFile.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    const int result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (result != 0)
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

juce::String runAndCapture (const juce::StringArray& arguments, int& exitCode, int timeoutMilliseconds)
{
    juce::ChildProcess child;
    exitCode = -1;
    if (! child.start (arguments, juce::ChildProcess::wantStdOut))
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
