#include "support/TestHelpers.h"

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// Every test program starts JUCE once: the message manager exists for the whole run, so code that
// posts to the message thread or builds components can be driven from the tests.
int main (int argc, char** argv)
{
    // A test program mistaken for the application by a scanning host answers like a worker that
    // could not read its request, instead of running every test again.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--zorvi-vst3-scan-worker") == 0)
            return 3;

    // The processor reads the user-preferences file (its plug-in cache) when it is constructed:
    // every program points HOME and the XDG folders at a private folder of its own, which the
    // programs it starts inherit.
    std::unique_ptr<zorvi::test::ScopedSettingsSandbox> sandbox;
    if (std::getenv ("ZQ_TEST_SANDBOX") == nullptr)
    {
        sandbox = std::make_unique<zorvi::test::ScopedSettingsSandbox>();
        ::setenv ("ZQ_TEST_SANDBOX", sandbox->root().getFullPathName().toRawUTF8(), 1);
    }

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    if (sandbox != nullptr)
        ::unsetenv ("ZQ_TEST_SANDBOX");
    return result;
}
