// The setup panel's tests: HOME and the XDG folders point at a private folder for the whole program
// (each test that needs its own takes a fresh one), components render with the embedded Inter, and
// the program counts as a JUCE application so that JUCE installs its X error handlers before the
// first window.

#include "support/SettingsSandboxEnvironment.h"
#include "ui/toolkit/EmbeddedTypefaces.h"

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
class SetupEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        zorvi::ui::installEmbeddedInterTypefaces();
    }
};

[[maybe_unused]] auto* const sandbox = ::testing::AddGlobalTestEnvironment (new zorvi::test::SettingsSandboxEnvironment());
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new SetupEnvironment());
} // namespace
