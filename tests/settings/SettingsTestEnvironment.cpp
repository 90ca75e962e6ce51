#include "ui/toolkit/EmbeddedTypefaces.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cstdlib>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
// The whole program runs with HOME and the XDG folders in a private temporary folder, so that even a
// hand-run never touches the real settings; the windows render with the program's embedded Inter.
class SettingsTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // As in the program, JUCE's windows on a bare X server need the application's X error
        // handlers, which JUCE installs only for an application.
        juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
        zorvi::ui::installEmbeddedInterTypefaces();
        folder = juce::File::createTempFile ("zq-settings-tests");
        folder.createDirectory();
        for (const auto& [variable, child] : { std::pair { "HOME", "home" }, std::pair { "XDG_CONFIG_HOME", "config" },
                                               std::pair { "XDG_DATA_HOME", "data" } })
        {
            const auto path = folder.getChildFile (child);
            path.createDirectory();
            ::setenv (variable, path.getFullPathName().toRawUTF8(), 1);
        }
    }

    void TearDown() override
    {
        folder.deleteRecursively();
    }

private:
    juce::File folder;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new SettingsTestEnvironment());
} // namespace
