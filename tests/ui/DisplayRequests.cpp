// The framework's X connection is reached through its window system's declarations, which JUCE
// shows only with the X headers (and their macros, which other modules' names collide with), so in
// this file alone, with the interface module alone.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "DisplayRequests.h"

namespace zorvi::ui::testing
{
std::uint64_t displayRequestsSent()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return 0;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return (std::uint64_t) NextRequest (display);
}
} // namespace zorvi::ui::testing
