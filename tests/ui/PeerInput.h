#pragma once
#include "UiTestSupport.h"

namespace zorvi::ui::testing
{
// Synthesised input through a desktop window's peer, the way the windowing system delivers it:
// JUCE finds the component under the pointer, counts multiple clicks and routes keys to the focused
// component. Positions are in the coordinates of the peer's own component. Every event is 40 ms
// after the previous one (a press and its second click stay within the double-click time).
class PeerInput
{
public:
    explicit PeerInput (juce::Component& windowComponent) : window (windowComponent) {}

    juce::ComponentPeer& peer() const
    {
        auto* p = window.getPeer();
        jassert (p != nullptr); // the component must be on the desktop
        return *p;
    }

    void move (juce::Point<float> p) { send (p, {}); }
    void press (juce::Point<float> p) { send (p, juce::ModifierKeys::leftButtonModifier); }
    void drag (juce::Point<float> p) { send (p, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Point<float> p) { send (p, {}); }
    void click (juce::Point<float> p)
    {
        press (p);
        release (p);
    }
    void doubleClick (juce::Point<float> p)
    {
        click (p);
        click (p);
    }
    // Press at `from`, move in steps to `to` with the button held, release there.
    void dragAndRelease (juce::Point<float> from, juce::Point<float> to, int steps = 6)
    {
        press (from);
        for (int i = 1; i <= steps; ++i)
            drag (from + (to - from) * ((float) i / (float) steps));
        release (to);
    }

    // A key for the focused component; then the messages it posted (a text field reports Return and
    // Escape asynchronously) are delivered.
    bool key (const juce::KeyPress& k)
    {
        const bool used = peer().handleKeyPress (k);
        deliverPendingMessages();
        return used;
    }

    static void deliverPendingMessages()
    {
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }
    void type (const juce::String& text)
    {
        for (auto c : text)
            key (juce::KeyPress ((int) c, {}, c));
    }

    // Moves the clock past the double-click time, so the next press counts as a single click.
    void pause() { time += 1000; }

private:
    void send (juce::Point<float> p, juce::ModifierKeys modifiers)
    {
        time += 40;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, modifiers,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& window;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace zorvi::ui::testing
