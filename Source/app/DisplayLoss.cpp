// The program's own X I/O error handler: the display going away ends the program as a quit does.

// The window system's own declarations: the framework's display and its binding of Xlib (Xlib's
// macros clash with other modules: only this one is included).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/DisplayLoss.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace zorvi::standalone
{
namespace
{
/** Set and cleared on the message thread while no X call runs; read by the handler there. */
std::function<void()>* lostAction = nullptr;
XIOErrorHandler frameworkHandler = nullptr;
bool installed = false;
/** The loss is being handled on the message thread: an X call meanwhile only fails. */
std::atomic<bool> handling { false };

/** Xlib's exit after a handler returned, replaced: the connection is unusable, the process goes on
    (only while the loss is handled, since the handler returns only then). */
void keepRunning (Display*, void*) {}

int onConnectionLost (Display*)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // Nothing of the quit may run here: this thread waits, and the message thread meets the
        // loss at its next X call.
        for (;;)
            ::pause();
    }
    if (handling.exchange (true))
        return 0;
    if (lostAction != nullptr && *lostAction)
        (*lostAction)();
    std::_Exit (1);
}

using SetExitHandler = void (*) (Display*, XIOErrorExitHandler, void*);

/** XSetIOErrorExitHandler of the Xlib the framework loaded (Xlib 1.7 and later), or null. */
SetExitHandler findSetExitHandler()
{
    for (const char* name : { "libX11.so.6", "libX11.so" })
        if (auto* library = ::dlopen (name, RTLD_LAZY | RTLD_NOLOAD))
            if (auto* symbol = ::dlsym (library, "XSetIOErrorExitHandler"))
                return reinterpret_cast<SetExitHandler> (symbol);
    return nullptr;
}
} // namespace

bool watchDisplayLoss (std::function<void()> onLost)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    delete lostAction;
    lostAction = new std::function<void()> (std::move (onLost));
    if (! installed)
    {
        frameworkHandler = juce::X11Symbols::getInstance()->xSetIOErrorHandler (onConnectionLost);
        if (const auto setExitHandler = findSetExitHandler())
            setExitHandler (display, keepRunning, nullptr);
        installed = true;
    }
    return true;
}

void stopWatchingDisplayLoss()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (installed)
    {
        juce::X11Symbols::getInstance()->xSetIOErrorHandler (frameworkHandler);
        // Xlib's own exit after a handler returns, as before (null puts it back).
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        if (auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr)
            if (const auto setExitHandler = findSetExitHandler())
                setExitHandler (display, nullptr, nullptr);
        installed = false;
    }
    delete lostAction;
    lostAction = nullptr;
}
} // namespace zorvi::standalone
