#include "support/TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Nothing here writes settings, but no test program may touch the real home folder: HOME and the
// XDG folders point at a private folder for the whole run.
class SettingsSandbox : public ::testing::Environment
{
public:
    void SetUp() override { sandbox = std::make_unique<zorvi::test::ScopedSettingsSandbox>(); }
    void TearDown() override { sandbox.reset(); }

private:
    std::unique_ptr<zorvi::test::ScopedSettingsSandbox> sandbox;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new SettingsSandbox());
} // namespace
