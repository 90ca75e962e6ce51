#include "support/WindowSystemFocus.h"

#include <dlfcn.h>
#include <functional>

namespace zorvi::test
{
namespace
{
// The X library's calls these requests use, looked up in the library the framework loads.
struct XCalls
{
    void* (*openDisplay) (const char*) = nullptr;
    unsigned long (*internAtom) (void*, const char*, int) = nullptr;
    int (*changeProperty) (void*, unsigned long, unsigned long, unsigned long, int, int, const unsigned char*, int) = nullptr;
    int (*setInputFocus) (void*, unsigned long, int, unsigned long) = nullptr;
    int (*sync) (void*, int) = nullptr;
    int (*closeDisplay) (void*) = nullptr;
};

// Runs the requests over a connection of the caller's own, then waits until the server has done
// them. False where there is no X library or display.
bool overOwnConnection (const std::function<void (const XCalls&, void* display)>& requests)
{
    void* library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    XCalls x;
    x.openDisplay = reinterpret_cast<decltype (x.openDisplay)> (::dlsym (library, "XOpenDisplay"));
    x.internAtom = reinterpret_cast<decltype (x.internAtom)> (::dlsym (library, "XInternAtom"));
    x.changeProperty = reinterpret_cast<decltype (x.changeProperty)> (::dlsym (library, "XChangeProperty"));
    x.setInputFocus = reinterpret_cast<decltype (x.setInputFocus)> (::dlsym (library, "XSetInputFocus"));
    x.sync = reinterpret_cast<decltype (x.sync)> (::dlsym (library, "XSync"));
    x.closeDisplay = reinterpret_cast<decltype (x.closeDisplay)> (::dlsym (library, "XCloseDisplay"));
    bool done = false;
    if (x.openDisplay != nullptr && x.internAtom != nullptr && x.changeProperty != nullptr && x.setInputFocus != nullptr && x.sync != nullptr
        && x.closeDisplay != nullptr)
    {
        if (void* display = x.openDisplay (nullptr))
        {
            requests (x, display);
            x.sync (display, 0);
            x.closeDisplay (display);
            done = true;
        }
    }
    ::dlclose (library);
    return done;
}

constexpr unsigned long cardinal = 6; // XA_CARDINAL
} // namespace

bool focusNoWindow (unsigned long lastInput)
{
    return overOwnConnection ([lastInput] (const XCalls& x, void* display) {
        if (lastInput != 0)
        {
            const long longAgo = 1; // a server time in its first millisecond
            x.changeProperty (display, lastInput, x.internAtom (display, "_NET_WM_USER_TIME", 0), cardinal, 32, 0 /* PropModeReplace */,
                              reinterpret_cast<const unsigned char*> (&longAgo), 1);
        }
        x.setInputFocus (display, 0 /* None */, 0 /* RevertToNone */, 0 /* CurrentTime */);
    });
}

bool sendWindowOneMoreEvent (unsigned long window)
{
    if (window == 0)
        return false;
    // The framework watches its windows' properties (a property change reaches it as an event)
    // and passes over one it does not know.
    return overOwnConnection ([window] (const XCalls& x, void* display) {
        const long value = 1;
        x.changeProperty (display, window, x.internAtom (display, "ZQ_TEST_ONE_MORE_EVENT", 0), cardinal, 32, 0 /* PropModeReplace */,
                          reinterpret_cast<const unsigned char*> (&value), 1);
    });
}
} // namespace zorvi::test
