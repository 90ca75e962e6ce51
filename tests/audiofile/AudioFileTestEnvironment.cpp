// Nothing here writes settings, but no test program may touch the real home folder.

#include "support/SettingsSandboxEnvironment.h"

[[maybe_unused]] static auto* const sandbox = ::testing::AddGlobalTestEnvironment (new zorvi::test::SettingsSandboxEnvironment());
