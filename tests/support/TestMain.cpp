#include <JuceHeader.h>
#include <gtest/gtest.h>

// Every test program starts JUCE once: the message manager exists for the whole run, so code that
// posts to the message thread or builds components can be driven from the tests.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
