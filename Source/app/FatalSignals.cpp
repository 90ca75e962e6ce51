// One line on standard error for whatever ends the program (see the header).

#include "app/FatalSignals.h"

#include <JuceHeader.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zorvi::standalone
{
namespace
{
/** The signals whose default action ends the process, with what each is. */
struct EndingSignal
{
    int number;
    const char* name;
    const char* meaning;
};

const EndingSignal endingSignals[] = {
    { SIGSEGV, "SIGSEGV", "a memory access fault" },
    { SIGBUS, "SIGBUS", "a bus error" },
    { SIGILL, "SIGILL", "an illegal instruction" },
    { SIGFPE, "SIGFPE", "an arithmetic fault" },
    { SIGSYS, "SIGSYS", "a bad system call" },
    { SIGTRAP, "SIGTRAP", "a trap" },
    { SIGABRT, "SIGABRT", "an abort" },
    { SIGINT, "SIGINT", "an interrupt" },
    { SIGQUIT, "SIGQUIT", "a quit from the keyboard" },
    { SIGALRM, "SIGALRM", "a timer" },
    { SIGVTALRM, "SIGVTALRM", "a virtual timer" },
    { SIGPROF, "SIGPROF", "a profiling timer" },
    { SIGUSR1, "SIGUSR1", "a user signal" },
    { SIGUSR2, "SIGUSR2", "a user signal" },
    { SIGXCPU, "SIGXCPU", "the processor time limit" },
    { SIGXFSZ, "SIGXFSZ", "the file size limit" },
    { SIGIO, "SIGIO", "an input or output event" },
    { SIGPWR, "SIGPWR", "a power failure" },
#ifdef SIGSTKFLT
    { SIGSTKFLT, "SIGSTKFLT", "a stack fault" },
#endif
};

constexpr int lineBytes = 192;
/** Each signal's line, written once at start-up; the handler only writes it. */
char endLines[NSIG][lineBytes] {};
int endLineLengths[NSIG] {};
char brokenPipeLine[lineBytes] {};
int brokenPipeLineLength = 0;
std::atomic<bool> brokenPipeTold { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the handlers read it without a lock");

void writeAll (const char* text, int length) noexcept
{
    while (length > 0)
    {
        const auto written = ::write (STDERR_FILENO, text, (size_t) length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= (int) written;
    }
}

/** Async-signal-safe: the line, the default action back, the signal again. A fault raised by an
    instruction comes again when the handler returns, and ends the program then. */
extern "C" void tellAndEnd (int signalNumber)
{
    const int savedErrno = errno;
    if (signalNumber > 0 && signalNumber < NSIG)
        writeAll (endLines[signalNumber], endLineLengths[signalNumber]);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    ::sigaction (signalNumber, &fallback, nullptr);
    ::raise (signalNumber);
    errno = savedErrno;
}

/** Async-signal-safe: the first broken pipe is told; the write that raised it fails with EPIPE. */
extern "C" void tellBrokenPipe (int)
{
    const int savedErrno = errno;
    if (! brokenPipeTold.exchange (true))
        writeAll (brokenPipeLine, brokenPipeLineLength);
    errno = savedErrno;
}

//==================================================================================================
// The signal stacks. A stack overflow faults on a stack that has no room left for the handler's
// frame: without a stack of its own the kernel cannot run the handler and ends the program
// silently. Every thread therefore gets one, the main thread at start-up and every other thread as
// it starts (below), and the handlers run on it (SA_ONSTACK).

/** Room for the handler (a few hundred bytes) and the kernel's signal frame (a few KiB with the
    widest vector registers), many times over; a guard page below it. */
std::size_t signalStackBytes() noexcept
{
    const long least = ::sysconf (_SC_MINSIGSTKSZ);
    return (std::size_t) std::max<long> (64 * 1024, least > 0 ? 4 * least : 0);
}

std::size_t pageBytes() noexcept
{
    const long page = ::sysconf (_SC_PAGESIZE);
    return page > 0 ? (std::size_t) page : 4096;
}

/** One thread's signal stack: where it was mapped, guard page included, and where it starts. */
struct SignalStack
{
    void* mapped = nullptr;
    std::size_t mappedBytes = 0;
    void* start = nullptr;
};

pthread_key_t signalStackKey;
pthread_once_t signalStackKeyOnce = PTHREAD_ONCE_INIT;

/** Runs as the thread ends (however it ends): the stack is taken out of use (unless something
    else put one of its own in its place meanwhile), then unmapped. */
extern "C" void releaseSignalStack (void* value)
{
    auto* stack = static_cast<SignalStack*> (value);
    stack_t current {};
    if (::sigaltstack (nullptr, &current) == 0 && current.ss_sp == stack->start)
    {
        stack_t none {};
        none.ss_flags = SS_DISABLE;
        ::sigaltstack (&none, nullptr);
    }
    ::munmap (stack->mapped, stack->mappedBytes);
    std::free (stack);
}

extern "C" void makeSignalStackKey()
{
    ::pthread_key_create (&signalStackKey, releaseSignalStack);
}

/** Maps a signal stack and makes it the calling thread's (see giveThreadASignalStack).
    `releasedAtEnd`: unmapped when the thread ends; the main thread's lives as long as the process. */
void giveSignalStack (bool releasedAtEnd) noexcept
{
    stack_t current {};
    if (::sigaltstack (nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0)
        return;
    const auto guard = pageBytes();
    const auto usable = (signalStackBytes() + guard - 1) / guard * guard;
    auto* mapped = ::mmap (nullptr, usable + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    ::mprotect (mapped, guard, PROT_NONE); // a handler that overran it faults instead of writing below
    stack_t stack {};
    stack.ss_sp = static_cast<char*> (mapped) + guard;
    stack.ss_size = usable;
    if (::sigaltstack (&stack, nullptr) != 0)
    {
        ::munmap (mapped, usable + guard);
        return;
    }
    if (! releasedAtEnd)
        return;
    auto* kept = static_cast<SignalStack*> (std::malloc (sizeof (SignalStack)));
    if (kept != nullptr && ::pthread_once (&signalStackKeyOnce, makeSignalStackKey) == 0)
    {
        *kept = { mapped, usable + guard, stack.ss_sp };
        if (::pthread_setspecific (signalStackKey, kept) == 0)
            return;
    }
    // Nothing would release it: the thread goes on without.
    std::free (kept);
    stack_t none {};
    none.ss_flags = SS_DISABLE;
    ::sigaltstack (&none, nullptr);
    ::munmap (mapped, usable + guard);
}

/** Installs `handler` for the signal unless the signal is ignored, or handled by another part of
    the program, already; and lets the signal through the calling thread's mask (which the threads
    made later inherit): a fault signal that is blocked when it is raised ends the program at once,
    without its handler, and a mask is often inherited by accident from whatever started the
    program. */
bool installUnlessTaken (int signalNumber, void (*handler) (int), int flags)
{
    struct sigaction found {};
    if (::sigaction (signalNumber, nullptr, &found) != 0)
        return false;
    const bool taken = (found.sa_flags & SA_SIGINFO) != 0 ? found.sa_sigaction != nullptr
                                                         : (found.sa_handler != SIG_DFL);
    if (taken)
        return false;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    action.sa_flags = flags;
    if (::sigaction (signalNumber, &action, nullptr) != 0)
        return false;
    sigset_t letThrough;
    sigemptyset (&letThrough);
    sigaddset (&letThrough, signalNumber);
    ::pthread_sigmask (SIG_UNBLOCK, &letThrough, nullptr);
    return true;
}
} // namespace

void reportFatalEnds (const char* programName)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    giveSignalStack (false);

    for (const auto& ending : endingSignals)
    {
        if (ending.number <= 0 || ending.number >= NSIG)
            continue;
        const int length = std::snprintf (endLines[ending.number], lineBytes, "%s: ended by signal %d (%s, %s)\n", programName,
                                          ending.number, ending.name, ending.meaning);
        endLineLengths[ending.number] = juce::jlimit (0, lineBytes - 1, length);
        // On the thread the signal hit (a fault's own), on its signal stack, with the signal held
        // off meanwhile.
        installUnlessTaken (ending.number, tellAndEnd, SA_RESTART | SA_ONSTACK);
    }

    brokenPipeLineLength = juce::jlimit (0, lineBytes - 1,
                                         std::snprintf (brokenPipeLine, lineBytes,
                                                        "%s: a write to a closed pipe or socket (SIGPIPE) failed; the program goes on\n",
                                                        programName));
    installUnlessTaken (SIGPIPE, tellBrokenPipe, SA_RESTART);
}

void giveThreadASignalStack() noexcept
{
    giveSignalStack (true);
}

bool hasSignalStack() noexcept
{
    stack_t current {};
    return ::sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= signalStackBytes();
}
} // namespace zorvi::standalone
