// SIGTERM and SIGHUP handed to the message thread through a pipe.

#include "app/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zorvi::standalone
{
namespace
{
/** The pipe's end the handler writes to, -1 while no watcher exists. A lock-free atomic, so that
    the handler may read it. */
std::atomic<int> signalPipe { -1 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads the pipe's end without a lock");

/** The handler: async-signal-safe calls only. A full pipe drops the byte: a signal already waits
    to be read. */
extern "C" void forwardSignalToPipe (int signalNumber)
{
    const int savedErrno = errno;
    const int fd = signalPipe.load();
    if (fd >= 0)
    {
        const auto byte = (unsigned char) signalNumber;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

QuitSignalWatcher::QuitSignalWatcher (std::function<void (int)> callback)
    : onSignal (std::move (callback))
{
    if (signalPipe.load() >= 0)
        return;
    int ends[2] { -1, -1 };
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
    signalPipe = writeEnd;

    struct sigaction action {};
    action.sa_handler = forwardSignalToPipe;
    sigemptyset (&action.sa_mask);
    // A call the signal interrupts goes on where it can.
    action.sa_flags = SA_RESTART;
    // A signal ignored when the program started stays ignored: that is what whoever started it
    // asked for (nohup ignores SIGHUP, so that a closed terminal leaves the program running).
    const auto watch = [&action] (int signalNumber, struct sigaction& previous) {
        if (::sigaction (signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            return false;
        return ::sigaction (signalNumber, &action, &previous) == 0;
    };
    watchingTerm = watch (SIGTERM, previousTerm);
    watchingHangUp = watch (SIGHUP, previousHangUp);

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { readSignals(); });
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (readEnd < 0)
        return;
    if (watchingTerm)
        ::sigaction (SIGTERM, &previousTerm, nullptr);
    if (watchingHangUp)
        ::sigaction (SIGHUP, &previousHangUp, nullptr);
    signalPipe = -1;
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (readEnd);
    ::close (writeEnd);
}

void QuitSignalWatcher::readSignals()
{
    unsigned char received[16];
    for (;;)
    {
        const auto count = ::read (readEnd, received, sizeof (received));
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            if (onSignal)
                onSignal ((int) received[i]);
    }
}
} // namespace zorvi::standalone
