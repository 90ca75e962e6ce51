// A thread that tells when a quit signal is not taken by a window's thread that does not answer.

#include "app/QuitSignalWatchdog.h"

#include <chrono>
#include <csignal>
#include <optional>

namespace zorvi::standalone
{
namespace
{
juce::String signalName (int signalNumber)
{
    return signalNumber == SIGHUP ? "SIGHUP" : signalNumber == SIGINT ? "SIGINT" : "SIGTERM";
}

/** How often the counts are read: a tenth of the bound, at most 100 ms. */
std::chrono::milliseconds pollFor (int boundMs) { return std::chrono::milliseconds (juce::jlimit (5, 100, boundMs / 10)); }
} // namespace

QuitSignalWatchdog::QuitSignalWatchdog (juce::String name, int bound, Actions toDo)
    : programName (std::move (name)), boundMs (bound), actions (std::move (toDo))
{
    thread = std::thread ([this] { watch(); });
}

QuitSignalWatchdog::~QuitSignalWatchdog()
{
    standDown();
    thread.join();
}

void QuitSignalWatchdog::standDown()
{
    const std::lock_guard<std::mutex> held (lock);
    stopped = true;
    changed.notify_all();
}

juce::String QuitSignalWatchdog::describeHeld (const juce::String& name, int signalNumber, int bound)
{
    return name + ": " + signalName (signalNumber) + ": the window has not answered for " + juce::String (bound / 1000.0, 1)
         + " s (it waits on something outside the program): the quit saves once it answers; a second " + signalName (signalNumber)
         + " ends the program without saving";
}

juce::String QuitSignalWatchdog::describeEnded (const juce::String& name, int signalNumber)
{
    return name + ": " + signalName (signalNumber) + ": asked again while the window does not answer: the program ends now, and its unsaved changes are not kept";
}

void QuitSignalWatchdog::watch()
{
    using Clock = std::chrono::steady_clock;
    // A hold: signals wait untaken and the window has taken none since the hold began. Told once.
    auto lastTaken = QuitSignalCounts::now().taken();
    std::optional<Clock::time_point> heldSince;
    bool told = false;
    std::unique_lock<std::mutex> held (lock);
    while (! stopped)
    {
        changed.wait_for (held, pollFor (boundMs));
        if (stopped)
            return;
        const auto counts = QuitSignalCounts::now();
        const auto terms = counts.termsWaiting(), hangUps = counts.hangUpsWaiting(), interrupts = counts.interruptsWaiting();
        if (counts.taken() != lastTaken || terms + hangUps + interrupts == 0)
        {
            // The window took a signal (or has none to take): it answers.
            lastTaken = counts.taken();
            heldSince.reset();
            told = false;
            if (terms + hangUps + interrupts == 0)
                continue;
        }
        if (! heldSince.has_value())
            heldSince = Clock::now();
        if (! told && Clock::now() - *heldSince >= std::chrono::milliseconds (boundMs))
        {
            told = true;
            if (actions.tell)
                actions.tell (describeHeld (programName, terms > 0 ? SIGTERM : interrupts > 0 ? SIGINT : SIGHUP, boundMs));
        }
        // A kind that waits twice asks again (a logout sends SIGTERM and SIGHUP together: one
        // request).
        if (told && (terms >= 2 || hangUps >= 2 || interrupts >= 2))
        {
            const int again = terms >= 2 ? SIGTERM : interrupts >= 2 ? SIGINT : SIGHUP;
            if (actions.tell)
                actions.tell (describeEnded (programName, again));
            stopped = true;
            held.unlock();
            if (actions.end)
                actions.end (again);
            return;
        }
    }
}
} // namespace zorvi::standalone
