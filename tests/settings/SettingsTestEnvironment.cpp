#include "ui/toolkit/EmbeddedTypefaces.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
// The settings windows render with the program's embedded Inter and, like the program, count as a
// JUCE application, so that JUCE installs its X error handlers before the first window on a bare X
// server. (The private home folder and the fixed screen come from the shared test main.)
class SettingsTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        zorvi::ui::installEmbeddedInterTypefaces();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new SettingsTestEnvironment());
} // namespace
