#pragma once

#include <cstddef>
#include <functional>

namespace zorvi::project
{
/** Runs job (0 .. count-1) on the calling thread and up to seven more; returns when every job has
    ended, rethrowing the first exception on the calling thread (the other jobs stop early). Job
    thread of a save or an open; the helper threads touch only what the job hands them. */
void runInParallel (size_t count, const std::function<void (size_t)>& job);
} // namespace zorvi::project
