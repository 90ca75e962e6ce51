// One line on standard error for whatever ends the program (see the header).

#include "app/FatalSignals.h"

#include <JuceHeader.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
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

    for (const auto& ending : endingSignals)
    {
        if (ending.number <= 0 || ending.number >= NSIG)
            continue;
        const int length = std::snprintf (endLines[ending.number], lineBytes, "%s: ended by signal %d (%s, %s)\n", programName,
                                          ending.number, ending.name, ending.meaning);
        endLineLengths[ending.number] = juce::jlimit (0, lineBytes - 1, length);
        // On the thread the signal hit (a fault's own), with the signal held off meanwhile.
        installUnlessTaken (ending.number, tellAndEnd, SA_RESTART);
    }

    brokenPipeLineLength = juce::jlimit (0, lineBytes - 1,
                                         std::snprintf (brokenPipeLine, lineBytes,
                                                        "%s: a write to a closed pipe or socket (SIGPIPE) failed; the program goes on\n",
                                                        programName));
    installUnlessTaken (SIGPIPE, tellBrokenPipe, SA_RESTART);
}
} // namespace zorvi::standalone
