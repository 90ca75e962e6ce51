#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "support/TestHelpers.h"

#include <memory>

// A JACK server of a test's own (dummy backend, 48 kHz, 256-frame periods, 32 capture and 2
// playback ports) and the tools end-to-end tests use with it.
namespace zorvi::test
{
/** A program on PATH, or an empty File. */
juce::File findProgram (const juce::String& name);

/** The build folder: $ZQ_BINARY_DIR, else the test program's grandparent. */
juce::File buildFolder();

/** The JACK ports and their connections as jack_lsp -c lists them. */
juce::StringArray listPortsWithConnections();

/** Inputs of a client and the ports connected to them, "in_1<-system:capture_1". */
juce::StringArray connectionsInto (const juce::String& clientName);

/** Frees the registry entries of earlier test servers whose process is gone (see the source). */
void freeEntriesOfDeadTestServers();

/** Plays a WAV file into the given port with the test-only player and waits for it to end;
    returns the player's exit code. */
int play (const juce::File& wav, const juce::String& port, int timeoutMilliseconds);

/** The test-only player's command line for a file and a port. */
juce::StringArray makePlayerCommand (const juce::File& wav, const juce::String& port);

/** A JACK server of the test's own, on a name no other run shares; clients of this process and of
    the programs it starts find it through JACK_DEFAULT_SERVER. Skips the test without jackd. */
class JackServerFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ScopedSettingsSandbox sandbox;
    juce::String serverName;
    std::unique_ptr<ScopedEnvironmentVariable> serverVariable, noAutostart;
    ScopedChildProcess server;
};
} // namespace zorvi::test
