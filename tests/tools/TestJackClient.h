#pragma once
// The JACK client of a test-only tool: named after the tool and ZQ_JACK_CLIENT_SUFFIX, the suffix
// the tests give every client of their server, since libjack names a client's notification socket
// after the client alone, not after its server (same-named clients of the servers of test programs
// running side by side would take each other's socket).

#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <string>

/** A client of the server JACK_DEFAULT_SERVER names (never starting one), or null, told on
    standard error, when none answers. */
inline jack_client_t* openTestClient (const char* baseName)
{
    std::string name (baseName);
    if (const char* suffix = std::getenv ("ZQ_JACK_CLIENT_SUFFIX"))
        name += suffix;
    jack_status_t status {};
    jack_client_t* client = jack_client_open (name.c_str(), JackNoStartServer, &status);
    if (client == nullptr)
        std::fprintf (stderr, "no JACK server (status 0x%x)\n", (unsigned) status);
    return client;
}
