#pragma once
// A take held in the filing worker (the moment "being filed") until a test lets it go: set
// ZorviQuendalAudioProcessor::beforeFilingCapture to HeldFiling::hold after HeldFiling::begin().

#include <JuceHeader.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zorvi::test
{
/** The moments of a live take at which something from outside can happen to it: before the hit
    (its pre-roll), during the hit, in its tail, just ended (handed over, not yet taken by the
    filing worker) and being filed (held in the filing worker, HeldFiling). */
enum class TakeMoment
{
    preRoll,
    inTheHit,
    inTheTail,
    justEnded,
    beingFiled
};

struct HeldFiling
{
    static inline std::atomic<bool> held { false };
    static inline std::atomic<bool> reached { false };

    /** The next take to be filed is held. */
    static void begin()
    {
        reached = false;
        held = true;
    }

    /** The filing worker's stop before a take: waits while held. The processor going asks its
        worker to end: a take never let go is filed then, as a slow one would be. */
    static void hold()
    {
        reached = true;
        while (held.load() && ! juce::Thread::currentThreadShouldExit())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    static void letGo() { held = false; }
};
} // namespace zorvi::test
