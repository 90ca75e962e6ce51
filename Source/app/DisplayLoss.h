#pragma once

#include <functional>

namespace zorvi::standalone
{
/** The display going away (the X server ended at a logout, crashed, or a remote display dropped)
    ends the program as a quit signal does, instead of as the framework and Xlib end it (the
    framework's handler only asks the message loop to stop, and Xlib then calls exit(1) at once:
    nothing saved, nothing kept, nothing said).

    watchDisplayLoss installs the program's own X I/O error handler over the framework's (call it
    once the display is open). On the message thread the handler runs `onLost`, which must end the
    process and must not need the display; the handler never returns to Xlib (should `onLost`
    return, the process ends with status 1). An X call that fails on another thread holds that
    thread: the message thread meets the loss at its own next call. An X call made while `onLost`
    runs (the connection is gone) fails without ending the process: Xlib's exit after a returning
    handler is replaced by one that does nothing, and the handler returns at once then.

    stopWatchingDisplayLoss puts the framework's handler back (the application object goes).
    Message thread. */
bool watchDisplayLoss (std::function<void()> onLost);
void stopWatchingDisplayLoss();
} // namespace zorvi::standalone
