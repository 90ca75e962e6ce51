// Test-only JACK client: plays one WAV file (16-bit PCM or 32-bit float, first channel, at the
// server's rate) into the given input ports, then exits. The end-to-end tests use it to feed
// synthetic hits into the application's inputs.
//
// Usage: zq_jack_player <file.wav> <destination port> [more destination ports...]
// The server is the one named by JACK_DEFAULT_SERVER. Exit codes: 0 played, 2 bad arguments or
// file, 3 no server or port, 4 timed out.

#include "TestJackClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Decodes the whole WAV into memory first, then lets JACK's process callback copy it out block by
// block while main polls for the end. The callback and main share these globals without a lock:
// samples is filled before the client is opened and not changed afterwards, and the two atomics
// carry the rest, playing from main to the callback and position back.
std::vector<float> samples;
std::atomic<size_t> position { 0 };
std::atomic<bool> playing { false };
jack_port_t* outputPort = nullptr;

// Walks the RIFF chunks until the data chunk, skipping those it does not know. The fmt chunk has
// to come first, since channels is still 0 otherwise and the data is refused. An empty data chunk
// succeeds with no samples.
bool readWav (const char* path, std::vector<float>& out)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<char> data ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || std::memcmp (data.data(), "RIFF", 4) != 0 || std::memcmp (data.data() + 8, "WAVE", 4) != 0)
        return false;

    const auto u16 = [&data] (size_t at) { uint16_t v; std::memcpy (&v, data.data() + at, 2); return v; };
    const auto u32 = [&data] (size_t at) { uint32_t v; std::memcpy (&v, data.data() + at, 4); return v; };

    int format = 0, channels = 0, bits = 0;
    size_t offset = 12;
    while (offset + 8 <= data.size())
    {
        const uint32_t size = u32 (offset + 4);
        const size_t body = offset + 8;
        // Keeps every later read inside the buffer; a file cut short is refused, not played in
        // part.
        if (body + size > data.size())
            return false;
        if (std::memcmp (data.data() + offset, "fmt ", 4) == 0 && size >= 16)
        {
            format = u16 (body);
            channels = u16 (body + 2);
            bits = u16 (body + 14);
            // The extensible format keeps the real format code in the first two bytes of its
            // subformat field, 24 bytes into the chunk, hence the size of at least 26.
            if (format == 0xfffe && size >= 26)
                format = u16 (body + 24);
        }
        else if (std::memcmp (data.data() + offset, "data", 4) == 0)
        {
            if (channels < 1)
                return false;
            const size_t frameBytes = (size_t) channels * (size_t) (bits / 8);
            if (frameBytes == 0)
                return false;
            // Counts whole frames only: with 16-bit stereo (4 bytes a frame), 10 bytes of data
            // give 2 samples and the last 2 bytes are dropped.
            for (size_t frame = 0; (frame + 1) * frameBytes <= size; ++frame)
            {
                const char* p = data.data() + body + frame * frameBytes;
                if (format == 1 && bits == 16)
                {
                    int16_t v;
                    std::memcpy (&v, p, 2);
                    out.push_back ((float) v / 32768.0f);
                }
                else if (format == 3 && bits == 32)
                {
                    float v;
                    std::memcpy (&v, p, 4);
                    out.push_back (v);
                }
                else
                {
                    return false;
                }
            }
            return true;
        }
        // RIFF pads chunks to an even length without counting the pad byte, so a size of 5 moves
        // on by 6.
        offset = body + size + (size & 1);
    }
    return false;
}

int process (jack_nframes_t frames, void*)
{
    auto* out = static_cast<float*> (jack_port_get_buffer (outputPort, frames));
    size_t at = position.load();
    for (jack_nframes_t i = 0; i < frames; ++i)
        out[i] = (playing.load() && at < samples.size()) ? samples[at++] : 0.0f;
    // Published once the block is filled, so main sees the end only after the last sample is in a
    // buffer.
    if (playing.load())
        position.store (at);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3 || ! readWav (argv[1], samples))
    {
        std::fprintf (stderr, "usage: zq_jack_player <file.wav> <destination port>...\n");
        return 2;
    }

    jack_client_t* client = openTestClient ("zq_test_player");
    if (client == nullptr)
        return 3;

    outputPort = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, process, nullptr);
    // The callback can run as soon as the client is active, so the port must exist by then.
    if (outputPort == nullptr || jack_activate (client) != 0)
    {
        jack_client_close (client);
        return 3;
    }

    for (int i = 2; i < argc; ++i)
    {
        if (jack_connect (client, jack_port_name (outputPort), argv[i]) != 0)
        {
            std::fprintf (stderr, "cannot connect to %s\n", argv[i]);
            jack_client_close (client);
            return 3;
        }
    }

    // Set only after every connection is made, so each destination gets the file from its first
    // sample; until then the callback writes silence.
    playing = true;
    const auto rate = (double) jack_get_sample_rate (client);
    // The file's own duration plus 30 s: 48000 samples at 48 kHz give 31 s. It ends the wait if
    // the server stops calling process.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double> (samples.size() / rate + 30.0);
    int result = 0;
    while (position.load() < samples.size())
    {
        if (std::chrono::steady_clock::now() > limit)
        {
            result = 4;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // One more period of silence before leaving, so the last block is delivered.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    jack_deactivate (client);
    jack_client_close (client);
    return result;
}
