#pragma once

#include <mutex>

namespace zorvi
{
/** The point where a background job starts changing what the program holds (the library, the
    matrix, the project), and the answer to whether it still may: a job that the quit left behind
    (it did not end when asked, e.g. a read stuck in the system) must never change the project
    that the quit then saves, nor half-change it.

    The job holds the gate through its commit (in memory only: short, never waiting for the
    message thread); leave() waits for a commit in progress to end, and no commit begins after
    it. The job runner makes the gate of the job that runs on a thread that thread's current gate
    (ScopedCurrent); code that commits asks for it through enterForCallingThread, so that the
    readers and builders need no gate of their own in their signatures. Off a job's thread (a
    test, a host's call) there is no gate and every commit may go on.

    Threads: enter on the job's thread; leave and isLeft on any thread. */
class JobCommitGate
{
public:
    /** Job's thread: true when the job may commit, with `hold` then owning the gate until it is
        released or destroyed (empty when the calling thread runs no job); false once left. */
    static bool enterForCallingThread (std::unique_lock<std::mutex>& hold);

    /** Any thread: no commit of this job begins from now on; one in progress is waited for. */
    void leave();
    bool isLeft() const;

    /** Makes `gate` the calling thread's current gate for the life of the object. */
    class ScopedCurrent
    {
    public:
        explicit ScopedCurrent (JobCommitGate* gate);
        ~ScopedCurrent();
        ScopedCurrent (const ScopedCurrent&) = delete;
        ScopedCurrent& operator= (const ScopedCurrent&) = delete;

    private:
        JobCommitGate* previous;
    };

private:
    mutable std::mutex lock;
    bool left = false;
};
} // namespace zorvi
