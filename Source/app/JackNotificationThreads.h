#pragma once

#include <sys/types.h>

#include <atomic>
#include <vector>

// libjack's notification threads, as the program's JACK clients find and wait for them.
//
// Each client has a thread of libjack's that reads the server's notifications. For a client that
// appeared on or left the server, that thread takes a lock of libjack's own, shared by the whole
// process. jack_client_close cancels the closing client's notification thread at once (an
// asynchronous cancellation), wherever it is: cancelled while it holds that lock, it leaves the
// lock held for good, and the program's next jack_client_open or jack_client_close waits for it
// forever. A client just opened is told of every client already on the server, so a client closed
// soon after it opened (a scan, a rate probe) runs that risk on every close.
//
// So a client is closed only while its notification thread waits for the server's next message
// (asleep reading its socket: it holds no lock and has no message left to read), or once it has
// ended. The thread is found when the client opens: the new thread of the process that goes to
// sleep reading a socket. What a thread sleeps in is read from /proc (its system call number and
// first argument), so the search works only where /proc shows it; elsewhere it is not tried and
// a close goes ahead at once, as libjack's own does.
//
// Threads: any thread; the waits block the caller (the message thread, for the device's clients).
namespace zorvi::standalone::jack
{
/** How long an open waits for the new client's notification thread to be found, and a close for
    that thread to be idle; past that the close goes ahead (without the wait, as libjack does). */
constexpr int notificationThreadWaitMs = 3000;

/** notificationThreadWaitMs as the waits below read it: the constant unless a test shortens it (a
    test never sits out the program's seconds); the program never changes it. Any thread. */
std::atomic<int>& notificationThreadWait();

/** The ids of the process's threads now; empty without /proc. */
std::vector<pid_t> listThreadIds();

enum class ThreadActivity
{
    gone,
    waitingOnSocket,
    busy
};

/** Whether /proc shows what the process's threads sleep in, with the platform's number of the read
    call (checked once, on the calling thread's own read of its entry). */
bool canSeeThreadActivity();

/** What one of the process's threads does now: ended, asleep reading a socket, or anything else
    (running, or asleep in another call). */
ThreadActivity findThreadActivity (pid_t threadId);

/** Waits until one of the threads started since `threadsBefore` sleeps reading a socket (a new
    client's notification thread, done with what the server told it on opening); its id, or 0 when
    none did within the time. 0 at once when the activity of threads cannot be seen. */
pid_t waitForNotificationThread (const std::vector<pid_t>& threadsBefore);

/** Waits until a client's notification thread is idle or has ended, at most the time above; at
    once for 0 (a thread that was not found). */
void waitUntilNotificationThreadIdle (pid_t threadId);
} // namespace zorvi::standalone::jack
