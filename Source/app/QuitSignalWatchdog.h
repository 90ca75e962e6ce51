#pragma once

#include "app/QuitSignals.h"

#include <JuceHeader.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zorvi::standalone
{
/** Watches, from a thread of its own, that the quit signals the handler receives are taken by the
    message thread. Nothing the window's thread does should wait on a path outside the program (a
    drive that stops answering holds a call in the system without limit); should it wait anyway,
    the quit a signal asks for cannot start, since it runs there, and a desktop session that kills
    after its usual wait would end the program without a word.

    A signal still waiting after `boundMs` is told once through `tell`: the window does not answer,
    its quit (which saves) starts when it does, and a second signal of the same kind ends the
    program without saving. That second signal, while the window still does not answer, is told and
    `end` is called with its number (the program's default ends the process at once with status 128
    plus the number: nothing the held thread owns can be saved from here). A window that answers
    meanwhile takes the signals and quits as a signal's quit does; the watchdog starts over.

    standDown() ends the watch for good: from the moment the message loop is asked to stop, a signal
    waits in the pipe unread by design (the shutdown's saves run) and must end nothing.

    Threads: made, stood down and destroyed on the message thread; tell and end run on the watch's
    own thread. The destructor stops that thread within one poll (it waits for nothing else). */
class QuitSignalWatchdog
{
public:
    struct Actions
    {
        std::function<void (const juce::String& line)> tell;
        std::function<void (int signalNumber)> end;
    };

    static constexpr int defaultBoundMs = 1000;

    QuitSignalWatchdog (juce::String programName, int boundMs, Actions actions);
    ~QuitSignalWatchdog();

    void standDown();

    /** The line told when a signal has waited past the bound, and the one told when a second
        signal ends the program. */
    static juce::String describeHeld (const juce::String& programName, int signalNumber, int boundMs);
    static juce::String describeEnded (const juce::String& programName, int signalNumber);

private:
    void watch();

    const juce::String programName;
    const int boundMs;
    const Actions actions;
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (QuitSignalWatchdog)
};
} // namespace zorvi::standalone
