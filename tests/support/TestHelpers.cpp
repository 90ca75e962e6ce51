#include "support/TestHelpers.h"
#include "project/OwnFileWrites.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace juce
{
// JUCE's Linux message queue step (what its own dispatch loop calls).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zorvi::test
{
void clickThroughPeer (juce::Component& window, juce::Component& component, juce::int64& eventTime)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    const auto at = peer->getComponent().getLocalPoint (&component, component.getLocalBounds().getCentre()).toFloat();
    for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, eventTime += 40);
    pumpMessages (30);
}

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
        {
            // The time is up only once what was posted before it has been delivered: a loaded
            // machine can hold this thread past the deadline before it dispatched a thing (a
            // click's posted action, a window's answer). Bounded, for a queue that never empties.
            for (int i = 0; i < 10000 && ! condition() && juce::dispatchNextMessageOnSystemQueue (true); ++i)
            {
            }
            return condition();
        }
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}

int currentThreadId()
{
    return (int) ::syscall (SYS_gettid);
}

bool threadWaitsInTheKernel (int threadId, long systemCall, int timeoutMilliseconds)
{
    const auto task = juce::File ("/proc/self/task").getChildFile (juce::String (threadId));
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);
    for (;;)
    {
        // "stat": the state follows the name in parentheses (S: asleep); "syscall": the number of
        // the call the thread is blocked in, or "running".
        const auto state = task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trimStart();
        const auto call = task.getChildFile ("syscall").loadFileAsString();
        const auto number = call.upToFirstOccurrenceOf (" ", false, false).trim();
        if (state.startsWithChar ('S') && number.containsOnly ("0123456789") && number.isNotEmpty()
            && (systemCall < 0 || number == juce::String (systemCall)))
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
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

ScopedAddressSpaceLimit::ScopedAddressSpaceLimit (size_t headroomBytes)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    juce::ignoreUnused (headroomBytes);
#else
    long pages = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }
    rlimit limit {};
    if (pages <= 0 || ::getrlimit (RLIMIT_AS, &limit) != 0)
        return;
    previousLimit = (juce::uint64) limit.rlim_cur;
    limit.rlim_cur = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + (rlim_t) headroomBytes;
    applied = ::setrlimit (RLIMIT_AS, &limit) == 0;

    // Only when the limit really holds: otherwise a test's allocations would take real memory.
    void* probe = applied ? std::malloc (headroomBytes + (64u << 20)) : nullptr;
    enforced = applied && probe == nullptr;
    std::free (probe);
#endif
}

ScopedAddressSpaceLimit::~ScopedAddressSpaceLimit()
{
    if (! applied)
        return;
    rlimit limit {};
    ::getrlimit (RLIMIT_AS, &limit);
    limit.rlim_cur = (rlim_t) previousLimit;
    ::setrlimit (RLIMIT_AS, &limit);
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
    zorvi::project::forgetAllOwnFileChanges();
}

ScopedSettingsSandbox::~ScopedSettingsSandbox()
{
    zorvi::project::forgetAllOwnFileChanges();
}

//==============================================================================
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
