// The window's 4 ms tick asks the display server nothing: every question there (whether the window
// is minimised, which window has the keyboard, where the pointer is) waits for the server's answer,
// on every tick, however busy the server is.

#include "DisplayRequests.h"
#include "MainWindowHarness.h"

using namespace zorvi::ui::testing;

// Catches a tick that sends the display server a request: the keyboard-focus check asked whether the
// window was showing (a property read from the server) on every tick while any control had the
// focus. Seventy UI ticks: longer than the slowest regular check (the scale's fit, every 60).
TEST (WindowTick, AsksTheDisplayServerNothing)
{
    enum class State { idle, controlFocused, controlFocusedThenCovered, listening };
    for (const auto state : { State::idle, State::controlFocused, State::controlFocusedThenCovered, State::listening })
    {
        SCOPED_TRACE ((int) state);
        MainWindowHarness window;
        window.fill (4, 4, 6, false);
        auto& editor = window.editor();
        if (state == State::controlFocused || state == State::controlFocusedThenCovered)
        {
            editor.clearButton.grabKeyboardFocus();
            ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor.clearButton);
        }
        if (state == State::controlFocusedThenCovered)
        {
            editor.showClearDialog();
            ASSERT_NE (editor.clearDialog, nullptr);
        }
        if (state == State::listening)
        {
            window.learnFloors();
            window.processor().setListening (true);
        }
        // What a change asks for is done on the first ticks (a focus moved to the front).
        window.uiTick();
        MainWindowHarness::deliverPostedMessages();
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && state == State::controlFocusedThenCovered)
        {
            EXPECT_FALSE (editor.isBehindFrontCover (*focused));
        }

        const auto before = displayRequestsSent();
        ASSERT_GT (before, 0u) << "no display connection";
        window.tick (4 * 70);
        EXPECT_EQ (displayRequestsSent() - before, 0u);
    }
}
