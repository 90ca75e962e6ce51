#pragma once

#include <atomic>

// The bounds of a save's waits that a quit or the user meets, in one place.
namespace zorvi::ui
{
/** How long a save (a plain Save, a quit's save, the end's) waits for its target's path to answer
    before it starts: outsidePathAnswerMs (the usual bound for a path outside the program's own
    folders), unless a test shortens it. Any thread. */
std::atomic<int>& saveTargetAnswerWait();
} // namespace zorvi::ui
