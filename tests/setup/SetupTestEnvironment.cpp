// The setup panel's tests: HOME and the XDG folders point at a private folder for the whole program
// (each test that needs its own takes a fresh one). The embedded Inter and the JUCE application come
// from support/UiTestEnvironment.cpp.

#include "support/SettingsSandboxEnvironment.h"

namespace
{
[[maybe_unused]] auto* const sandbox = ::testing::AddGlobalTestEnvironment (new zorvi::test::SettingsSandboxEnvironment());
} // namespace
