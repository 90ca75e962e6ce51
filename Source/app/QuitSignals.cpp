// SIGTERM and SIGHUP handed to the message thread through a pipe.

#include "app/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zorvi::standalone
{
namespace
{
/** The pipe's end the handler writes to, -1 until the first watcher made it. A lock-free atomic,
    so that the handler may read it. The pipe is the process's for its whole life: no descriptor the
    handler may be writing to is ever closed (and its number taken by another file). */
std::atomic<int> signalPipe { -1 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads the pipe's end without a lock");

/** Signals the handler put in the pipe, by kind (SIGTERM, SIGHUP), and those the message thread
    took out of it (read or drained), for the watchdog that tells when they wait. */
std::atomic<std::uint32_t> termsArrived { 0 }, hangUpsArrived { 0 }, termsTaken { 0 }, hangUpsTaken { 0 },
    interruptsArrived { 0 }, interruptsTaken { 0 };

void countTaken (const unsigned char* received, ssize_t count)
{
    for (ssize_t i = 0; i < count; ++i)
        (received[i] == SIGHUP ? hangUpsTaken : received[i] == SIGINT ? interruptsTaken : termsTaken).fetch_add (1);
}
static_assert (std::atomic<std::uint32_t>::is_always_lock_free, "the signal handler counts without a lock");

/** The pipe's other end, and which signals the handler was installed for; made once, on the
    message thread, by the first watcher. */
int pipeReadEnd = -1;
bool handlersDecided = false, termHandled = false, hangUpHandled = false, interruptHandled = false;
/** A watcher exists (one at a time). */
bool watcherExists = false;

/** The handler: async-signal-safe calls only. A full pipe drops the byte: a signal already waits
    to be read. */
extern "C" void forwardSignalToPipe (int signalNumber)
{
    const int savedErrno = errno;
    const int fd = signalPipe.load();
    if (fd >= 0)
    {
        const auto byte = (unsigned char) signalNumber;
        if (::write (fd, &byte, 1) == 1)
            (signalNumber == SIGHUP ? hangUpsArrived : signalNumber == SIGINT ? interruptsArrived : termsArrived).fetch_add (1);
    }
    errno = savedErrno;
}

/** Makes the pipe and installs the handler, once in the life of the process; whether the pipe
    exists. A signal ignored when the program started stays ignored: that is what whoever started
    it asked for (nohup ignores SIGHUP, so that a closed terminal leaves the program running). */
bool prepareSignalPipe()
{
    if (handlersDecided)
        return pipeReadEnd >= 0;
    handlersDecided = true;
    int ends[2] { -1, -1 };
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    pipeReadEnd = ends[0];
    signalPipe = ends[1];

    struct sigaction action {};
    action.sa_handler = forwardSignalToPipe;
    sigemptyset (&action.sa_mask);
    // A call the signal interrupts goes on where it can.
    action.sa_flags = SA_RESTART;
    const auto install = [&action] (int signalNumber) {
        struct sigaction found {};
        if (::sigaction (signalNumber, nullptr, &found) != 0 || found.sa_handler == SIG_IGN)
            return false;
        return ::sigaction (signalNumber, &action, nullptr) == 0;
    };
    termHandled = install (SIGTERM);
    hangUpHandled = install (SIGHUP);
    // In place of the framework's, which would end the message loop with nothing decided.
    interruptHandled = install (SIGINT);
    return true;
}

/** Empties the pipe: what came while no watcher existed is not this watcher's to answer. */
void drain (int readEnd)
{
    unsigned char received[64];
    for (ssize_t count; (count = ::read (readEnd, received, sizeof (received))) > 0;)
        countTaken (received, count);
}
} // namespace

QuitSignalWatcher::QuitSignalWatcher (std::function<void (int)> callback)
    : onSignal (std::move (callback))
{
    if (watcherExists || ! prepareSignalPipe())
        return;
    watcherExists = true;
    readEnd = pipeReadEnd;
    drain (readEnd);
    watchingTerm = termHandled;
    watchingHangUp = hangUpHandled;
    watchingInterrupt = interruptHandled;
    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { readSignals(); });
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (readEnd < 0)
        return;
    // The handler and the pipe stay: a signal from now on waits in the pipe unread, and ends
    // nothing (the program is on its way out).
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    watcherExists = false;
}

void QuitSignalWatcher::readSignals()
{
    unsigned char received[16];
    for (;;)
    {
        const auto count = ::read (readEnd, received, sizeof (received));
        if (count <= 0)
            return;
        countTaken (received, count);
        for (ssize_t i = 0; i < count; ++i)
            if (onSignal)
                onSignal ((int) received[i]);
    }
}

QuitSignalCounts QuitSignalCounts::now() noexcept
{
    // Taken first: a signal is never seen taken before it is seen arrived.
    const auto termsOut = zorvi::standalone::termsTaken.load(), hangUpsOut = zorvi::standalone::hangUpsTaken.load(),
               interruptsOut = zorvi::standalone::interruptsTaken.load();
    return { termsArrived.load(), hangUpsArrived.load(), termsOut, hangUpsOut, interruptsArrived.load(), interruptsOut };
}
} // namespace zorvi::standalone
