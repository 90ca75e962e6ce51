#include <JuceHeader.h>

namespace
{
// Interface tests put real windows on the (Xvfb) desktop and drive them through their peers. JUCE
// installs its X error handlers only for a standalone application, as the program itself is; without
// them the first window on a bare Xvfb ends the process, because Xvfb lacks the window-manager atoms
// JUCE sets on a new window. The test program therefore presents itself as a standalone application
// from before JUCE opens the display (it never runs an application object: nothing calls this).
[[maybe_unused]] const bool presentsAsStandalone = []
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();
} // namespace
