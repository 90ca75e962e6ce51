#pragma once
#include <JuceHeader.h>
#include <functional>

namespace zorvi::ui
{
/** The one clock of the main window: every time the editor's rules read (animations, playback steps,
    double clicks, hints) comes from here, in milliseconds of the high-resolution counter. Tests
    freeze it and step it, so that no test depends on how fast the machine runs.
    Message thread only. */
class EditorClock
{
public:
    double nowMs() const { return frozen ? frozenMs : juce::Time::getMillisecondCounterHiRes(); }

    // Stops the clock at the given time; advance moves it on.
    void freezeAt (double ms) noexcept
    {
        frozen = true;
        frozenMs = ms;
    }
    void advance (double ms) noexcept { frozenMs += ms; }
    bool isFrozen() const noexcept { return frozen; }

private:
    bool frozen = false;
    double frozenMs = 0.0;
};

/** What the editor asks of the keyboard and mouse outside an event: whether a key is held (Space,
    for the once-per-press rule), whether the left mouse button is down (stepper repeat) and where
    the pointer is on the screen (hover help between mouse moves). Tests replace the functions.
    Message thread only. */
struct InputStateProbe
{
    std::function<bool (int keyCode)> isKeyDown = [] (int keyCode) { return juce::KeyPress::isKeyCurrentlyDown (keyCode); };
    std::function<bool()> isLeftButtonDown = [] { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); };
    std::function<juce::Point<float>()> pointerScreenPosition = [] {
        return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    };
};
} // namespace zorvi::ui
