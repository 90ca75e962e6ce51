// The top-level windows of a display as the start-up measurements see them: the clock, the viewable
// windows, and the wait for a new one. Included by the measuring tools of this folder.
#pragma once
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int viewableTopLevels (Display* d, Window* out, int most)
{
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    int n = 0;
    if (! XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && n < most; ++i)
    {
        XWindowAttributes a;
        if (XGetWindowAttributes (d, children[i], &a) && a.map_state == IsViewable && a.width > 1 && a.height > 1)
            out[n++] = children[i];
    }
    if (children)
        XFree (children);
    return n;
}

static int contains (const Window* list, int n, Window w)
{
    for (int i = 0; i < n; ++i)
        if (list[i] == w)
            return 1;
    return 0;
}

/** Waits for a viewable top-level window not in `before`, looking every `pollMicroseconds`; returns
    it (with its attributes, when asked for), or 0 at the deadline. */
static Window waitForNew (Display* d, const Window* before, int beforeCount, double deadline, XWindowAttributes* attributes,
                          useconds_t pollMicroseconds)
{
    while (now() < deadline)
    {
        Window windows[256];
        const int n = viewableTopLevels (d, windows, 256);
        for (int i = 0; i < n; ++i)
        {
            XWindowAttributes found;
            if (! contains (before, beforeCount, windows[i]) && XGetWindowAttributes (d, windows[i], attributes != NULL ? attributes : &found))
                return windows[i];
        }
        usleep (pollMicroseconds);
    }
    return 0;
}

/** Windows come and go while they are looked at (a menu closing): such an error is no failure. */
static int ignoreErrors (Display* display, XErrorEvent* error)
{
    (void) display;
    (void) error;
    return 0;
}

/* Starts the program argv[0] with its arguments (argv ends with NULL) as a child that ends with
   this tool whatever happens to it, its output kept off ours. Returns its process id. */
static pid_t startMeasuredProgram (char** argv)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        const int quiet = open ("/dev/null", O_WRONLY);
        dup2 (quiet, 1);
        dup2 (quiet, 2);
        execv (argv[0], argv);
        _exit (127);
    }
    return pid;
}
