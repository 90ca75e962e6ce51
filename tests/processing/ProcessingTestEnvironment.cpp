// HOME and the XDG folders point at a private folder for the whole program, so even a hand-run of
// these tests never touches the real home folder.

#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class SettingsSandbox : public ::testing::Environment
{
public:
    void SetUp() override { sandbox = std::make_unique<zorvi::test::ScopedSettingsSandbox>(); }
    void TearDown() override { sandbox.reset(); }

private:
    std::unique_ptr<zorvi::test::ScopedSettingsSandbox> sandbox;
};

[[maybe_unused]] auto* const sandbox = ::testing::AddGlobalTestEnvironment (new SettingsSandbox());
} // namespace
