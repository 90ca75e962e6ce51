// Starts the program, then reports (seconds since the start): when its main window is mapped, when
// the project menu opened by a click on the project button is mapped, and when the APPLY PRESET
// submenu is mapped once the pointer rests on its item; and the program's peak memory (VmHWM).
// Usage: window_timing <timeout seconds> <program> [arguments...]
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "top_level_windows.h"

static long peakKb (pid_t pid)
{
    char path[64], line[256];
    snprintf (path, sizeof path, "/proc/%d/status", (int) pid);
    FILE* f = fopen (path, "r");
    long kb = -1;
    if (! f)
        return -1;
    while (fgets (line, sizeof line, f))
        if (strncmp (line, "VmHWM:", 6) == 0)
            kb = atol (line + 6);
    fclose (f);
    return kb;
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const double timeout = atof (argv[1]);
    Display* d = XOpenDisplay (NULL);
    if (! d)
        return 3;
    XSetErrorHandler (ignoreErrors);
    Window before[256];
    int beforeCount = viewableTopLevels (d, before, 256);

    const double start = now();
    const pid_t pid = startMeasuredProgram (argv + 2);
    const double deadline = start + timeout;
    XWindowAttributes main;
    const Window window = waitForNew (d, before, beforeCount, deadline, &main, 5000);
    if (! window)
    {
        printf ("window: none within %.0f s  peak_mb: %.1f\n", timeout, peakKb (pid) / 1024.0);
        kill (pid, SIGKILL);
        waitpid (pid, NULL, 0);
        return 1;
    }
    const double windowAt = now() - start;
    usleep (1500 * 1000); // the window settles (its first layout and paint, the start's posted work)

    // An alert the start showed (a file kept aside) takes the mouse: Return closes it.
    Window withMain[256];
    int withMainCount = viewableTopLevels (d, withMain, 256);
    int alerts = 0;
    while (withMainCount > beforeCount + 1 && alerts < 5)
    {
        XRaiseWindow (d, withMain[withMainCount - 1]);
        XSetInputFocus (d, withMain[withMainCount - 1], RevertToParent, CurrentTime);
        const KeyCode ret = XKeysymToKeycode (d, XK_Return);
        XTestFakeKeyEvent (d, ret, True, CurrentTime);
        XTestFakeKeyEvent (d, ret, False, CurrentTime);
        XSync (d, False);
        usleep (500 * 1000);
        ++alerts;
        withMainCount = viewableTopLevels (d, withMain, 256);
    }
    // A menu closes itself when no window of the program has the focus: the window gets it first.
    XRaiseWindow (d, window);
    XSetInputFocus (d, window, RevertToParent, CurrentTime);
    XSync (d, False);
    usleep (200 * 1000);

    // The project button: logical (275, 552, 150, 14) at 100 %.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates (d, window, DefaultRootWindow (d), 350, 559, &x, &y, &child);
    XTestFakeMotionEvent (d, -1, x, y, CurrentTime);
    XSync (d, False);
    usleep (100 * 1000);
    const double clickAt = now();
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    XTestFakeButtonEvent (d, 1, False, CurrentTime);
    XSync (d, False);
    XWindowAttributes menu;
    const Window menuWindow = waitForNew (d, withMain, withMainCount, clickAt + timeout, &menu, 5000);
    const double menuAfter = now() - clickAt;
    double submenuAfter = -1;
    if (menuWindow)
    {
        usleep (400 * 1000); // a menu ignores the pointer in its first moments
        Window withMenu[256];
        const int withMenuCount = viewableTopLevels (d, withMenu, 256);
        // APPLY PRESET: the item above the last (SAVE SETTINGS AS PRESET…), each 22 high.
        int mx = 0, my = 0;
        XTranslateCoordinates (d, menuWindow, DefaultRootWindow (d), menu.width / 2, menu.height - 4 - 22 - 11, &mx, &my, &child);
        const double hoverAt = now();
        XTestFakeMotionEvent (d, -1, mx, my, CurrentTime);
        XTestFakeMotionEvent (d, -1, mx + 2, my, CurrentTime);
        XSync (d, False);
        XWindowAttributes submenu;
        if (waitForNew (d, withMenu, withMenuCount, hoverAt + timeout, &submenu, 5000))
            submenuAfter = now() - hoverAt;
    }
    printf ("window_s: %.2f  menu_s: %.2f  submenu_s: %.2f  peak_mb: %.1f  alerts_closed: %d\n", windowAt, menuWindow ? menuAfter : -1.0,
            submenuAfter, peakKb (pid) / 1024.0, alerts);
    fflush (stdout);
    kill (pid, SIGKILL);
    waitpid (pid, NULL, 0);
    return 0;
}
