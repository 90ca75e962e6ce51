#include "support/WindowSystemFocus.h"

#include <dlfcn.h>

namespace zorvi::test
{
bool focusNoWindow (unsigned long lastInput)
{
    void* library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    const auto openDisplay = reinterpret_cast<void* (*) (const char*)> (::dlsym (library, "XOpenDisplay"));
    const auto internAtom = reinterpret_cast<unsigned long (*) (void*, const char*, int)> (::dlsym (library, "XInternAtom"));
    const auto changeProperty = reinterpret_cast<int (*) (void*, unsigned long, unsigned long, unsigned long, int, int, const unsigned char*, int)> (
        ::dlsym (library, "XChangeProperty"));
    const auto setInputFocus = reinterpret_cast<int (*) (void*, unsigned long, int, unsigned long)> (::dlsym (library, "XSetInputFocus"));
    const auto sync = reinterpret_cast<int (*) (void*, int)> (::dlsym (library, "XSync"));
    const auto closeDisplay = reinterpret_cast<int (*) (void*)> (::dlsym (library, "XCloseDisplay"));
    bool done = false;
    if (openDisplay != nullptr && internAtom != nullptr && changeProperty != nullptr && setInputFocus != nullptr && sync != nullptr
        && closeDisplay != nullptr)
    {
        if (void* display = openDisplay (nullptr))
        {
            if (lastInput != 0)
            {
                const long longAgo = 1; // a server time in its first millisecond
                const unsigned long cardinal = 6; // XA_CARDINAL
                changeProperty (display, lastInput, internAtom (display, "_NET_WM_USER_TIME", 0), cardinal, 32, 0 /* PropModeReplace */,
                                reinterpret_cast<const unsigned char*> (&longAgo), 1);
            }
            setInputFocus (display, 0 /* None */, 0 /* RevertToNone */, 0 /* CurrentTime */);
            sync (display, 0);
            closeDisplay (display);
            done = true;
        }
    }
    ::dlclose (library);
    return done;
}

bool sendWindowOneMoreEvent (unsigned long window)
{
    void* library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    const auto openDisplay = reinterpret_cast<void* (*) (const char*)> (::dlsym (library, "XOpenDisplay"));
    const auto internAtom = reinterpret_cast<unsigned long (*) (void*, const char*, int)> (::dlsym (library, "XInternAtom"));
    const auto changeProperty = reinterpret_cast<int (*) (void*, unsigned long, unsigned long, unsigned long, int, int, const unsigned char*, int)> (
        ::dlsym (library, "XChangeProperty"));
    const auto sync = reinterpret_cast<int (*) (void*, int)> (::dlsym (library, "XSync"));
    const auto closeDisplay = reinterpret_cast<int (*) (void*)> (::dlsym (library, "XCloseDisplay"));
    bool done = false;
    if (window != 0 && openDisplay != nullptr && internAtom != nullptr && changeProperty != nullptr && sync != nullptr && closeDisplay != nullptr)
    {
        if (void* display = openDisplay (nullptr))
        {
            // The framework watches its windows' properties (a property change reaches it as an
            // event) and passes over one it does not know.
            const long value = 1;
            const unsigned long cardinal = 6; // XA_CARDINAL
            changeProperty (display, window, internAtom (display, "ZQ_TEST_ONE_MORE_EVENT", 0), cardinal, 32, 0 /* PropModeReplace */,
                            reinterpret_cast<const unsigned char*> (&value), 1);
            sync (display, 0);
            closeDisplay (display);
            done = true;
        }
    }
    ::dlclose (library);
    return done;
}
} // namespace zorvi::test
