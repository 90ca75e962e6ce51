#pragma once

namespace zorvi::test
{
/** Gives the X server's keyboard focus to no window at all, over a connection of the caller's own
    (through the X library the framework loads), and waits until the server has done it; the
    window `lastInput` (a native handle, or 0) is first marked as having had its last user input long
    before, so that the window system turns down a request of the window's to take the keyboard
    back timed by that input. The program's windows then hold no keyboard as the window system sees
    it, whatever the framework's own focus says. False where there is no X display. */
bool focusNoWindow (unsigned long lastInput = 0);

/** Makes the window system send the window (a native handle) one more event, a change of a
    property of the test's own, over a connection of the caller's own, and waits until the server
    has done it. The framework reads its connection only when something arrives there: an event the
    X library already took off it while it waited for a reply (the focus-in that follows the
    window's first taking of the keyboard, say) stays unhandled until then. After this, what the
    window system sent the window before is handled by the next dispatch of messages. False where
    there is no X display. */
bool sendWindowOneMoreEvent (unsigned long window);
} // namespace zorvi::test
