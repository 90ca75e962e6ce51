#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorvi::test
{
/** Marks the calling thread as an audio thread while alive. Whatever a marked thread does that a
    real-time thread must never do is recorded with its stack: an allocation or a free, a blocking
    lock (a try-lock is fine), a wait on a condition, a semaphore or a futex, a yield, a sleep, or a
    file, socket or library-loading call. The program's C library entry points for those are
    interposed by this module (forwarding to the real ones), so the check sees JUCE's and the
    standard library's calls as well as the program's own. Nesting is allowed. */
class ScopedAudioThread
{
public:
    ScopedAudioThread() noexcept;
    ~ScopedAudioThread();

    ScopedAudioThread (const ScopedAudioThread&) = delete;
    ScopedAudioThread& operator= (const ScopedAudioThread&) = delete;

private:
    bool wasMarked;
    /** The thread's voluntary context switches and page faults when it was marked: a marked scope
        in which the thread gave up the processor without a page fault waited, whatever call it
        made for that, also one the check does not name (a system call made inline, say). Such a
        wait is recorded when the scope ends. */
    long switchesAtMark = 0, faultsAtMark = 0;
};

/** True while the calling thread is marked. */
bool isMarkedAudioThread() noexcept;

/** Whether this build interposes the C library's calls (locks, waits, sleeps, files, sockets,
    standard output, memory mappings, process and signal waits) and its allocation functions. Under
    the address or thread sanitizer, which intercept the same functions themselves, it does not:
    only the C++ allocation operators and the waits seen as context switches reach the check. */
bool areCLibraryCallsChecked() noexcept;

/** While alive, every process cycle of the program's JACK clients (the function the program gives
    libjack's jack_set_process_callback, which this module interposes) runs on a marked thread, from
    the program's callback entry to its return: the device, the path to the processor, the
    processor. libjack's own work between cycles is not the program's and is not marked. */
class ScopedJackCycleCheck
{
public:
    ScopedJackCycleCheck() noexcept;
    ~ScopedJackCycleCheck();

    ScopedJackCycleCheck (const ScopedJackCycleCheck&) = delete;
    ScopedJackCycleCheck& operator= (const ScopedJackCycleCheck&) = delete;

    /** Process cycles run marked since the first check began. */
    static long countCheckedCycles() noexcept;
};

/** Whether this build sees every system call of a marked thread, however it is made (a system
    call written inline, one the C library makes inside a call it was not asked for through the
    program's entry points): the kernel's syscall user dispatch (Linux 5.11 and later, x86-64), armed
    for each marked thread. Not under the sanitizers, whose runtimes make system calls of their own
    on every thread. Where it is not, a wait still shows as the thread's voluntary context switch
    (in a scope without a page fault). */
bool areSystemCallsChecked() noexcept;

/** Called by the allocation interposers (support/AllocationCounter.cpp) for every allocation and
    every free of a non-null block: records it when the calling thread is marked. */
void noteRealtimeHeapCall (const char* call) noexcept;

/** Held by an interposer around the forwarding of a call it has just recorded by its name (an
    allocation): the system calls the call makes are its own, not recorded again. */
class ScopedRecordedCall
{
public:
    ScopedRecordedCall() noexcept;
    ~ScopedRecordedCall();
    ScopedRecordedCall (const ScopedRecordedCall&) = delete;
    ScopedRecordedCall& operator= (const ScopedRecordedCall&) = delete;

private:
    const char saved;
};

/** How many forbidden calls marked threads have made since the last takeRealtimeViolations. Any
    thread may ask; it is safe to poll while a marked thread runs. */
std::size_t countRealtimeViolations() noexcept;

/** One forbidden call, from one place, and how often it was made there. */
struct RealtimeViolation
{
    /** The C library function and what it is ("pthread_mutex_lock (a blocking lock)"). */
    std::string call;
    int times = 0;
    /** The calling functions, innermost first, demangled, down to the test's own frame. Empty for
        the entry that counts the calls the record had no room for. */
    std::vector<std::string> stack;

    bool isBlockingLock() const;
    /** A blocking lock that another thread held when the marked thread came to it: the thread
        waited. (A marked thread's pthread_mutex_lock is tried first; one taken at once is recorded
        apart.) No lock exempted by name is exempted when contended. */
    bool isContendedLock() const;
    /** A wake-up of a thread that waits (a futex wake). It never waits itself. */
    bool isAWake() const;
    /** A wake named as allowed on the audio thread: the capture workers' wake-up when a take (or
        an abandoned recording) is handed over (a semaphore's post from CaptureWorkerWake::post,
        which makes its system call only while the worker waits for it), and the release of a lock
        the thread holds (taken with a try-lock) while another thread waits for it. */
    bool isAnAllowedWake() const;
    /** What a hosted plug-in that throws costs the audio thread by its own doing: the heap calls
        of its exception (made, and freed after the catch) and the framework's locks of the
        instance's processing. For checks of a throwing plug-in only: there, anything else (a lock,
        a wait, a file or socket call: a message posted) is the program's. */
    bool isAPlugInsOwnThrow() const;
    /** What a hosted VST3 plug-in built with the framework does inside its own processing, which
        the program cannot change: its processing (callback) lock, which the framework's plug-in
        client holds around the plug-in's processBlock (JuceVST3Component::processAudio), and which
        only the plug-in's own threads take too (its message thread, when it changes its state);
        and the heap calls of that client's copy of the block's MIDI into a buffer of its own
        (JuceVST3Component::process: a buffer of 2048 bytes, grown for more, and a SysEx message
        made on the heap). Every other call on the way, the hosting's included, is the program's.
        The processing lock is exempted only while it is taken at once: held by another thread
        when the audio thread comes to it (the thread waited), it is not. */
    bool isTheHostedPlugInsOwn() const;
    /** True when a frame of the stack names the function (a prefix of its demangled name). */
    bool passesThrough (const std::string& functionPrefix) const;
    /** The call, how often, and the stack, one frame a line. */
    std::string describe() const;
};

/** The forbidden calls recorded since the last call, one entry per call and stack, with the
    wake-ups that are not allowed ones (isAnAllowedWake); clears both records. Call it from an
    unmarked thread while no marked thread runs. The stacks are symbolised here (with addr2line for
    functions the program does not export), so it costs a moment when there is something to
    report, and nothing when there is not; without `symbolise` the stacks are left empty, and every
    wake is given. */
std::vector<RealtimeViolation> takeRealtimeViolations (bool symbolise = true);

/** The wake-ups of waiting threads recorded since the last call (allowed or not), symbolised;
    clears that record. countRealtimeViolations counts none of them. */
std::vector<RealtimeViolation> takeRealtimeWakes();
} // namespace zorvi::test
