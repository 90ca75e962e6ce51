// The environment of every program whose tests show components or windows (added to those programs
// by tests/CMakeLists.txt, not to the support library, whose unreferenced files the linker drops).
// Components render with the program's embedded Inter, as they do once an editor exists; and, like
// the program, the tests count as a JUCE application, so that JUCE installs its X error handlers (a
// bare Xvfb lacks window-manager atoms JUCE's windows touch) before the first window. (The private
// settings folders and the fixed screen come from the shared test main.)

#include "ui/toolkit/EmbeddedTypefaces.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
class UiTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        zorvi::ui::installEmbeddedInterTypefaces();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new UiTestEnvironment());
} // namespace
