#pragma once

#include <JuceHeader.h>
#include "support/ChildProcess.h"

#include <atomic>
#include <functional>

namespace zorvi::test
{
/** Dispatches the message thread's pending messages for the given time (tests run no message loop
    of their own; JUCE's modal loops are switched off in this build), and then those still pending. */
void pumpMessages (int milliseconds);

/** Pumps messages until the condition holds or the time runs out (and the messages pending then
    are delivered); returns the condition. */
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

/** A click at the centre of `component` through the peer of the window it lies in (`window`, which
    has one), as a press and a release of the left button; `eventTime` moves on 40 ms a move. Then
    30 ms of messages: the button's posted action, then its posted effect. */
void clickThroughPeer (juce::Component& window, juce::Component& component, juce::int64& eventTime);

/** The kernel's id of the calling thread (for threadWaitsInTheKernel). */
int currentThreadId();

/** Waits until the thread of this process with the kernel id `threadId` sleeps in the kernel inside
    the system call `systemCall` (SYS_futex for a lock, a semaphore or a condition variable it waits
    for, SYS_clock_nanosleep for a sleep; below 0, any call), as /proc tells; false when it did not
    within the timeout. For a test that needs the other side to have begun its wait, in place of a
    sleep that guesses it has. */
bool threadWaitsInTheKernel (int threadId, long systemCall, int timeoutMilliseconds);

/** Sets a bound the program reads from one of its settable waits (such as ownFileRetryInterval() or
    Editor::jobLeaveWait(), which tests shorten so that none waits out the program's own value) for
    the life of the object, and restores it afterwards. */
class ScopedBound
{
public:
    ScopedBound (std::atomic<int>& boundToSet, int milliseconds) : bound (boundToSet), previous (boundToSet.exchange (milliseconds)) {}
    ~ScopedBound() { bound.store (previous); }
    ScopedBound (const ScopedBound&) = delete;
    ScopedBound& operator= (const ScopedBound&) = delete;

private:
    std::atomic<int>& bound;
    const int previous;
};

/** Sets an environment variable for the life of the object and restores it afterwards. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* name, const juce::String& value);
    ~ScopedEnvironmentVariable();

private:
    juce::String name, previous;
    bool hadPrevious = false;
};

/** A private temporary folder, deleted with the object. */
class ScopedTemporaryFolder
{
public:
    ScopedTemporaryFolder();
    ~ScopedTemporaryFolder();
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

/** Sets an entry's modification time a minute back, as if it had been left there by a program that
    ended: the clean-ups leave younger entries alone. False when the time cannot be set. */
bool makeOld (const juce::File& entry);

/** Limits the address space of the whole process to what it takes now and `headroomBytes` more,
    for the life of the object, so that an allocation past that fails as it would with the memory
    used up (other threads' allocations too, while it lives). `holds()` is false when the limit is
    not enforced here (a larger allocation still succeeds) or under a sanitizer, which reserves
    address space of its own: a test then has nothing to check. */
class ScopedAddressSpaceLimit
{
public:
    explicit ScopedAddressSpaceLimit (size_t headroomBytes);
    ~ScopedAddressSpaceLimit();
    bool holds() const noexcept { return enforced; }

private:
    juce::uint64 previousLimit = 0;
    bool applied = false, enforced = false;
};

/** Points XDG_CONFIG_HOME, XDG_DATA_HOME and HOME at a private folder for one test. */
class ScopedSettingsSandbox
{
public:
    /** Changes to the program's own files that an earlier sandbox left waiting (another copy held a
        lock) are forgotten at both ends: they would be written into a folder that is gone. */
    ScopedSettingsSandbox();
    ~ScopedSettingsSandbox();
    const juce::File& root() const noexcept { return temporary.get(); }

private:
    ScopedTemporaryFolder temporary;
    ScopedEnvironmentVariable home, config, data;
};

/** Runs a program to its end (no shell) and returns its standard output (with standard error too
    when streams says so); exitCode receives its status. A program still running after the timeout
    is killed (exitCode -1) and what it wrote until then is returned. */
juce::String runAndCapture (const juce::StringArray& arguments, int& exitCode, int timeoutMilliseconds = 10000,
                            int streams = juce::ChildProcess::wantStdOut);
} // namespace zorvi::test
