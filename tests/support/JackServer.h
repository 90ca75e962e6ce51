#pragma once
// The JACK server the tests and the JACK stress check start for themselves: where jackd is and the
// command line that runs it on the dummy backend. No test framework here, so that both can use it.

#include <JuceHeader.h>

namespace zorvi::test::jack
{
/** A program on PATH, or an empty File. */
juce::File findProgram (const juce::String& name);

/** What differs between the servers of the tests and of the stress check. */
struct ServerOptions
{
    double rate = 48000.0;
    int capturePorts = 32;
    int portMax = 256;
    /** Above 0: the server runs synchronously and waits this long for a client that is late
        before it gives up on it, where a server of the usual kind goes on without it. */
    int syncTimeoutMs = 0;
};

/** The command line of a JACK server of that name: the dummy backend with 256-frame periods, the
    capture ports and two playback ports, no real-time scheduling. jackd is its program. */
juce::StringArray serverCommand (const juce::File& jackd, const juce::String& serverName, const ServerOptions& options);
} // namespace zorvi::test::jack
