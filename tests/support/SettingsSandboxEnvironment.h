#pragma once

#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace zorvi::test
{
/** A test program registers this once (::testing::AddGlobalTestEnvironment) so HOME and the XDG
    folders point at a private folder for its whole run, and even a hand-run of it never touches
    the real home folder. */
class SettingsSandboxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { sandbox = std::make_unique<ScopedSettingsSandbox>(); }
    void TearDown() override { sandbox.reset(); }

private:
    std::unique_ptr<ScopedSettingsSandbox> sandbox;
};
} // namespace zorvi::test
