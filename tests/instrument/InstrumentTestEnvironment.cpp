// HOME and the XDG folders point at a private folder for the whole program (its ~/.vst3 holds the
// test instruments, its preferences the plug-in cache), so even a hand-run of these tests never
// touches the real home folder.

#include "support/SettingsSandboxEnvironment.h"

[[maybe_unused]] static auto* const sandbox = ::testing::AddGlobalTestEnvironment (new zorvi::test::SettingsSandboxEnvironment());
