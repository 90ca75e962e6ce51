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

/** Called by the allocation interposers (support/AllocationCounter.cpp) for every allocation and
    every free of a non-null block: records it when the calling thread is marked. */
void noteRealtimeHeapCall (const char* call) noexcept;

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
    /** What a hosted plug-in that throws costs the audio thread by its own doing: the heap calls
        of its exception (made, and freed after the catch) and the framework's locks of the
        instance's processing. For checks of a throwing plug-in only: there, anything else (a lock,
        a wait, a file or socket call: a message posted) is the program's. */
    bool isAPlugInsOwnThrow() const;
    /** True when a frame of the stack names the function (a prefix of its demangled name). */
    bool passesThrough (const std::string& functionPrefix) const;
    /** The call, how often, and the stack, one frame a line. */
    std::string describe() const;
};

/** The forbidden calls recorded since the last call, one entry per call and stack; clears the
    record. Call it from an unmarked thread while no marked thread runs. The stacks are symbolised
    here (with addr2line for functions the program does not export), so it costs a moment when
    there is something to report, and nothing when there is not; without `symbolise` the stacks
    are left empty. */
std::vector<RealtimeViolation> takeRealtimeViolations (bool symbolise = true);
} // namespace zorvi::test
