// Components render with the program's embedded Inter, and the windows of these tests make the
// program count as a JUCE application, so that JUCE installs its X error handlers before the first
// window (as in the main-window tests). The private home, data and temporary folders come from the
// shared test main.

#include "ui/UiTestSupport.h"
#include "ui/toolkit/EmbeddedTypefaces.h"

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
class ProjectUiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        zorvi::ui::installEmbeddedInterTypefaces();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new ProjectUiEnvironment());
} // namespace
