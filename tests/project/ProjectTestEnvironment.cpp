// The project tests write presets, recent projects and staging folders: HOME, the XDG folders and
// TMPDIR point at one private folder for the whole program, so even a hand-run touches nothing of
// the real home folder.

#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PrivateFolders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = std::make_unique<zorvi::test::ScopedTemporaryFolder>();
        const auto& root = folder->get();
        for (const auto* name : { "home", "config", "data", "tmp" })
            root.getChildFile (name).createDirectory();
        home = std::make_unique<zorvi::test::ScopedEnvironmentVariable> ("HOME", root.getChildFile ("home").getFullPathName());
        config = std::make_unique<zorvi::test::ScopedEnvironmentVariable> ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName());
        data = std::make_unique<zorvi::test::ScopedEnvironmentVariable> ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName());
        temporary = std::make_unique<zorvi::test::ScopedEnvironmentVariable> ("TMPDIR", root.getChildFile ("tmp").getFullPathName());
    }

    void TearDown() override
    {
        temporary.reset();
        data.reset();
        config.reset();
        home.reset();
        folder.reset();
    }

private:
    std::unique_ptr<zorvi::test::ScopedTemporaryFolder> folder;
    std::unique_ptr<zorvi::test::ScopedEnvironmentVariable> home, config, data, temporary;
};

[[maybe_unused]] auto* const privateFolders = ::testing::AddGlobalTestEnvironment (new PrivateFolders());
} // namespace
