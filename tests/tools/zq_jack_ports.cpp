// Test-only JACK client: lists the server's ports with their connections (as jack_lsp -c does) or
// connects or disconnects two ports (as jack_connect and jack_disconnect do), under a client name of
// its own: "zq_ports" followed by ZQ_JACK_CLIENT_SUFFIX. libjack names a client's notification socket
// after the client alone, not after its server, so the fixed names of the JACK tools would collide
// between the test servers of test programs running side by side.
//
// Usage: zq_jack_ports list
//        zq_jack_ports connect|disconnect <source port> <destination port>
// The server is the one named by JACK_DEFAULT_SERVER. Exit codes: 0 done, 1 the server refused the
// change, 2 bad arguments, 3 no server.

#include "TestJackClient.h"

#include <cstdio>
#include <cstring>

namespace
{
void list (jack_client_t* client)
{
    const char** ports = jack_get_ports (client, nullptr, nullptr, 0);
    for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i)
    {
        std::printf ("%s\n", ports[i]);
        if (jack_port_t* port = jack_port_by_name (client, ports[i]))
        {
            const char** connections = jack_port_get_all_connections (client, port);
            for (size_t j = 0; connections != nullptr && connections[j] != nullptr; ++j)
                std::printf ("   %s\n", connections[j]);
            jack_free (connections);
        }
    }
    jack_free (ports);
}
} // namespace

int main (int argc, char** argv)
{
    const bool listing = argc == 2 && std::strcmp (argv[1], "list") == 0;
    const bool connecting = argc == 4 && std::strcmp (argv[1], "connect") == 0;
    const bool disconnecting = argc == 4 && std::strcmp (argv[1], "disconnect") == 0;
    if (! listing && ! connecting && ! disconnecting)
    {
        std::fprintf (stderr, "usage: zq_jack_ports list | connect|disconnect <source port> <destination port>\n");
        return 2;
    }

    jack_client_t* client = openTestClient ("zq_ports");
    if (client == nullptr)
        return 3;

    int result = 0;
    if (listing)
        list (client);
    else if (connecting && jack_connect (client, argv[2], argv[3]) != 0)
    {
        std::fprintf (stderr, "cannot connect %s to %s\n", argv[2], argv[3]);
        result = 1;
    }
    else if (disconnecting && jack_disconnect (client, argv[2], argv[3]) != 0)
    {
        std::fprintf (stderr, "cannot disconnect %s from %s\n", argv[2], argv[3]);
        result = 1;
    }
    std::fflush (stdout);
    jack_client_close (client);
    return result;
}
