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
} // namespace zorvi::test
