#include "UiTestSupport.h"
#include "ui/toolkit/EmbeddedTypefaces.h"

#include <cstdlib>

namespace
{
// The interface tests write the UI-preferences file: point the settings folder at a private temporary
// folder for the whole program, so that even a hand-run never touches the real home folder.
class SettingsSandbox : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Components render with the program's embedded Inter, as they do once an editor exists.
        zorvi::ui::installEmbeddedInterTypefaces();

        // A child writer started by a test shares its parent's sandbox.
        if (std::getenv ("ZQ_PREFS_CHILD_PREFIX") != nullptr)
            return;
        folder = juce::File::createTempFile ("zq-ui-settings");
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

private:
    juce::File folder;
};

[[maybe_unused]] auto* const sandbox = ::testing::AddGlobalTestEnvironment (new SettingsSandbox());
} // namespace
