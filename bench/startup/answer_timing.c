// Starts a program and reports (seconds since the start) when its main window is mapped and when the
// window answers: a click given at the given point of the window as soon as it is mapped has opened
// a popup menu (a new top-level window is mapped). The click waits in the display server's queue
// until the program reads it, so the answer comes once the program's window thread is free after
// the start. A click that opened nothing is given again every half second. Usage: answer_timing <timeout seconds> <x> <y> <program> [arguments...]
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "top_level_windows.h"

int main (int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const double timeout = atof (argv[1]);
    const int clickX = atoi (argv[2]), clickY = atoi (argv[3]);
    Display* d = XOpenDisplay (NULL);
    if (! d)
        return 3;
    XSetErrorHandler (ignoreErrors);
    Window before[256];
    const int beforeCount = viewableTopLevels (d, before, 256);

    const double start = now();
    const pid_t pid = startMeasuredProgram (argv + 4);
    const double deadline = start + timeout;
    const Window window = waitForNew (d, before, beforeCount, deadline, NULL, 2000);
    if (! window)
    {
        printf ("window_s: none within %.0f s\n", timeout);
        kill (pid, SIGKILL);
        waitpid (pid, NULL, 0);
        return 1;
    }
    const double windowAt = now() - start;

    // The click at once: a menu closes itself when no window of the program has the keyboard, so
    // the window is given it first.
    Window withMain[256];
    const int withMainCount = viewableTopLevels (d, withMain, 256);
    XSetInputFocus (d, window, RevertToParent, CurrentTime);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates (d, window, DefaultRootWindow (d), clickX, clickY, &x, &y, &child);
    XTestFakeMotionEvent (d, -1, x, y, CurrentTime);
    // A click the program has read and passed over (one that came before its window could take
    // it) is given again every half second until a menu shows: the answer is the first menu's.
    Window menu = 0;
    while (! menu && now() < deadline)
    {
        XTestFakeButtonEvent (d, 1, True, CurrentTime);
        XTestFakeButtonEvent (d, 1, False, CurrentTime);
        XSync (d, False);
        const double retry = now() + 0.5;
        menu = waitForNew (d, withMain, withMainCount, retry < deadline ? retry : deadline, NULL, 2000);
    }
    const double answerAt = now() - start;
    if (menu)
        printf ("window_s: %.3f  answer_s: %.3f\n", windowAt, answerAt);
    else
        printf ("window_s: %.3f  answer_s: none within %.0f s\n", windowAt, timeout);
    fflush (stdout);
    kill (pid, SIGKILL);
    waitpid (pid, NULL, 0);
    return menu ? 0 : 1;
}
