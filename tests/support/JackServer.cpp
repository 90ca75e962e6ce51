/*
 * Looks up a program on PATH and puts together the arguments for a JACK server on the dummy
 * backend. Starting it is left to the caller.
 */
#include "support/JackServer.h"

namespace zorvi::test::jack
{
juce::File findProgram (const juce::String& name)
{
    // The first folder that has the file wins, as in a shell.
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {}))
    {
        const auto candidate = juce::File (folder).getChildFile (name);
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}

juce::StringArray serverCommand (const juce::File& jackd, const juce::String& serverName, const ServerOptions& options)
{
    juce::StringArray command { jackd.getFullPathName(), "-n", serverName, "--no-realtime", "--port-max", juce::String (options.portMax) };
    // These must precede "-d": jackd passes whatever follows the backend's name to the backend.
    if (options.syncTimeoutMs > 0)
        command.addArray ({ "--sync", "-t", juce::String (options.syncTimeoutMs) });
    command.addArray ({ "-d", "dummy", "-r", juce::String (juce::roundToInt (options.rate)), "-p", "256", "-C", juce::String (options.capturePorts),
                        "-P", "2" });
    return command;
}
} // namespace zorvi::test::jack
