#pragma once

#include <JuceHeader.h>

#include <csignal>
#include <cstdint>
#include <functional>

namespace zorvi::standalone
{
/** Watches the signals that end a desktop program from outside, SIGTERM (a logout, a shutdown, a
    kill without a signal named), SIGHUP (its terminal closed) and SIGINT (Ctrl+C in that terminal,
    which the framework's own handler would turn into a quit that decides nothing and saves on the
    window's thread), for the life of the object, so
    that they end the program as a quit does instead of at once (which leaves a project's staging
    folder, whole projects of audio, in the temporary folder).

    The handler does nothing but write the signal's number to a pipe (write(2) is
    async-signal-safe; errno is kept). The message loop watches the pipe's other end and calls
    onSignal with the number on the message thread; a signal that comes while no loop runs (the
    program's shutdown) waits in the pipe and ends nothing. The first watcher of the process
    installs the handler and makes the pipe, and both stay for the life of the process: once the
    watcher goes a signal is dropped, so that no signal ends the program midway on its way out,
    however late it comes. A signal that is ignored when the first watcher is made (nohup ignores
    SIGHUP) is left ignored. One watcher at a time in a process; a later one drops what came in
    between.

    Threads: made and destroyed on the message thread, once the message loop exists; onSignal runs
    there. Child processes the program starts get the default dispositions (exec resets handled
    signals) and not the pipe (close-on-exec). */
/** What the handler has put in the pipe since the process started, by kind, and what the message
    thread has taken out of it; read from any thread. */
struct QuitSignalCounts
{
    std::uint32_t terms = 0, hangUps = 0, termsTaken = 0, hangUpsTaken = 0, interrupts = 0, interruptsTaken = 0;

    std::uint32_t taken() const noexcept { return termsTaken + hangUpsTaken + interruptsTaken; }
    std::uint32_t termsWaiting() const noexcept { return terms - termsTaken; }
    std::uint32_t hangUpsWaiting() const noexcept { return hangUps - hangUpsTaken; }
    std::uint32_t interruptsWaiting() const noexcept { return interrupts - interruptsTaken; }
    static QuitSignalCounts now() noexcept;
};

class QuitSignalWatcher
{
public:
    explicit QuitSignalWatcher (std::function<void (int signalNumber)> onSignal);
    ~QuitSignalWatcher();

    /** Whether the handlers are installed (false when the pipe could not be made, or another
        watcher exists: the signals then keep their earlier dispositions). */
    bool isWatching() const noexcept { return readEnd >= 0; }
    /** Whether the signal (SIGTERM, SIGHUP or SIGINT) is watched: false for one that was ignored. */
    bool isWatching (int signalNumber) const noexcept
    {
        return readEnd >= 0
            && (signalNumber == SIGTERM ? watchingTerm : signalNumber == SIGHUP ? watchingHangUp : signalNumber == SIGINT && watchingInterrupt);
    }

private:
    void readSignals();

    std::function<void (int)> onSignal;
    int readEnd = -1;
    bool watchingTerm = false, watchingHangUp = false, watchingInterrupt = false;

    JUCE_DECLARE_NON_COPYABLE (QuitSignalWatcher)
};
} // namespace zorvi::standalone
