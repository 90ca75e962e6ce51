// The project tests create staging folders (and kill savers that leave theirs behind) in the
// temporary folder: TMPDIR points at a private folder for the whole program, removed at the end.
// HOME and the XDG folders are private already (support/TestMain.cpp).

#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PrivateTemporaryFolder : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // A saver started (and killed) by a test works in its parent's folder, where the test
        // looks for what it leaves.
        if (juce::SystemStats::getEnvironmentVariable ("ZQ_PROJECT_SAVE_LOOP", {}).isNotEmpty())
            return;
        folder = std::make_unique<zorvi::test::ScopedTemporaryFolder>();
        temporary = std::make_unique<zorvi::test::ScopedEnvironmentVariable> ("TMPDIR", folder->get().getFullPathName());
    }

    void TearDown() override
    {
        temporary.reset();
        folder.reset();
    }

private:
    std::unique_ptr<zorvi::test::ScopedTemporaryFolder> folder;
    std::unique_ptr<zorvi::test::ScopedEnvironmentVariable> temporary;
};

[[maybe_unused]] auto* const privateTemporaryFolder = ::testing::AddGlobalTestEnvironment (new PrivateTemporaryFolder());
} // namespace
