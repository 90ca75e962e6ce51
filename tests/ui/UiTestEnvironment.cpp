#include "UiTestSupport.h"
#include "ui/toolkit/EmbeddedTypefaces.h"

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
// Components render with the program's embedded Inter, as they do once an editor exists. The main
// window tests show real windows: like the program, the tests then count as a JUCE application, so
// that JUCE installs its X error handlers (a bare Xvfb lacks window-manager atoms JUCE's windows
// touch) before the first window. (The private settings folder and the fixed screen come from the
// shared test main.)
class TypefaceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        zorvi::ui::installEmbeddedInterTypefaces();
    }
};

[[maybe_unused]] auto* const typefaces = ::testing::AddGlobalTestEnvironment (new TypefaceEnvironment());
} // namespace
