#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
/** Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at a private folder for the whole program, so that
    a test program run on its own (ctest, or by hand) never touches the real home folder. A program
    started by a test inherits its parent's folder and keeps it. Tests that need a folder of their
    own still set one up on top of this. */
class ProgramSettingsSandbox
{
public:
    ProgramSettingsSandbox()
    {
        if (std::getenv (inheritedMarker) != nullptr)
            return;
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr && base[0] == '/' ? base : "/tmp") + "/zq-test-home-XXXXXX";
        std::vector<char> path (pattern.begin(), pattern.end());
        path.push_back ('\0');
        if (::mkdtemp (path.data()) == nullptr)
            return;
        folder = juce::File (juce::String (path.data()));
        for (const auto& [variable, child] : { std::pair { "HOME", "home" }, { "XDG_CONFIG_HOME", "config" }, { "XDG_DATA_HOME", "data" } })
        {
            const auto sub = folder.getChildFile (child);
            sub.createDirectory();
            ::setenv (variable, sub.getFullPathName().toRawUTF8(), 1);
        }
        ::setenv (inheritedMarker, folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ProgramSettingsSandbox()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

private:
    static constexpr const char* inheritedMarker = "ZQ_TEST_SETTINGS_SANDBOX";
    juce::File folder;
};
} // namespace

// Every test program starts JUCE once: the message manager exists for the whole run, so code that
// posts to the message thread or builds components can be driven from the tests.
int main (int argc, char** argv)
{
    const ProgramSettingsSandbox sandbox;
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
