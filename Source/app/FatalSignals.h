#pragma once

namespace zorvi::standalone
{
/** Makes sure the program never ends without a word on standard error.

    - A signal whose default action ends the process (a fault: SIGSEGV, SIGBUS, SIGILL, SIGFPE,
      SIGSYS; SIGABRT, which an uncaught exception raises; SIGINT, SIGQUIT, SIGALRM, SIGUSR1 and
      the rest) is caught by a handler that writes one line naming it to standard error, then
      ends the program by the same signal, as it would have ended (its status, its core dump).
      The handler makes async-signal-safe calls only: the lines are written before, at start-up,
      and it only write(2)s one of them, restores the default action and raises the signal again.
      SIGTERM and SIGHUP are the quit's (QuitSignals.h); a signal that was ignored when the program
      started stays ignored; one another part of the program handles is left to it.
    - A stack overflow is named too: the handlers run on a signal stack of the thread's own (a
      thread whose stack is used up has no room left for them). The calling thread gets one here,
      every other thread as it starts (giveThreadASignalStack).
    - SIGPIPE, which a write to a pipe or socket whose reader went away raises (libjack writes to
      the JACK server's socket, which the server may close when it drops the program's client),
      never ends the program: its handler notes the first one on standard error and the write fails
      with EPIPE, which the writer sees. Child processes the program starts get the default action
      back (exec resets a handled signal).
    - An exception nothing caught is named by the C++ runtime before it aborts (told above).

    Call once, first thing at start-up, on the message thread. Idempotent. */
void reportFatalEnds (const char* programName);

/** Gives the calling thread a signal stack of its own (64 KiB behind a guard page), released when
    the thread ends, however it ends; a thread that has one (given by a library, or earlier) keeps
    it. Without memory for it the thread goes on without one. Called first thing in every thread
    the program makes: the standalone program makes every thread, its own, the framework's and the
    libraries', through ThreadSignalStacks.cpp, which calls it. Any thread; not async-signal-safe. */
void giveThreadASignalStack() noexcept;

/** Whether the calling thread has a signal stack at least as large as giveThreadASignalStack
    gives. Any thread. */
bool hasSignalStack() noexcept;
} // namespace zorvi::standalone
