// Throughput of the instrument-file writer on a full 12 x 12 multi-microphone file (4 stereo
// microphones, 2 s per cell at 48 kHz: 331.8 MB of 24-bit PCM), next to libsodium's raw
// XChaCha20-Poly1305 over the same bytes in the same 16384-frame chunks, in memory.
//   write     tovrin::qli::writeFile from a ready-made 24-bit source into a private folder under
//             $TMPDIR: range check and packing, encryption, file writes, the sync of the file and
//             its folder, publication; the file is deleted after each iteration (untimed)
//   raw_aead  crypto_aead_xchacha20poly1305_ietf_encrypt_detached in place over the same chunk sizes
// Both report MB/s of PCM bytes; the summary line prints the writer's share of the raw rate.

#include "export/qli/QliWriter.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int columns = 12;
constexpr int rows = 12;
constexpr int microphoneCount = 4;
constexpr std::size_t channels = 2 * microphoneCount;
constexpr std::uint64_t framesPerCell = 2 * 48000;
constexpr double pcmBytes = 3.0 * channels * framesPerCell * columns * rows;

struct Workspace
{
    std::string folder;
    tovrin::qli::Instrument instrument;
    tovrin::qli::Key key;
    std::vector<std::int32_t> pattern; // one block of 24-bit samples, reused with a per-cell offset

    Workspace()
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/qli-bench-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();
        folder = pattern;

        if (sodium_init() < 0)
            std::abort();
        randombytes_buf (key.bytes.data(), key.bytes.size());
        key.bytes[0] |= 1;

        instrument.primaryId = tovrin::qli::randomId();
        instrument.secondaryId = tovrin::qli::randomId();
        instrument.name = "Bench Kit";
        instrument.secondaryName = instrument.name;
        instrument.sampleRate = 48000;
        instrument.channels = static_cast<std::uint8_t> (channels);
        instrument.columns = columns;
        instrument.rows = rows;
        instrument.velocityZones = { 11, 21, 32, 42, 53, 64, 74, 85, 95, 106, 116, 127 };
        for (int i = 0; i < columns * rows; ++i)
            instrument.cells.push_back ({ static_cast<std::uint8_t> (i / rows), static_cast<std::uint8_t> (i % rows), framesPerCell, 0 });
        for (int m = 0; m < microphoneCount; ++m)
        {
            tovrin::qli::Microphone microphone;
            microphone.name = "Mic " + std::to_string (m + 1);
            microphone.channels = 2;
            instrument.microphones.push_back (microphone);
        }

        this->pattern.resize (channels * tovrin::qli::framesPerBlock * 2);
        std::uint32_t state = 12345;
        for (auto& value : this->pattern)
        {
            state = state * 1664525u + 1013904223u;
            value = static_cast<std::int32_t> (state >> 8) - 8388608;
        }
    }

    ~Workspace()
    {
        ::rmdir (folder.c_str());
    }

    std::string target() const { return folder + "/Bench.qlm"; }
};

Workspace* workspace = nullptr;
double writerMegabytesPerSecond = 0.0;
double rawMegabytesPerSecond = 0.0;

void writeWith (benchmark::State& state, bool synced)
{
    tovrin::qli::SystemCalls unsynced;
    if (! synced)
        unsynced.syncDescriptor = [] (int) { return 0; };
    tovrin::qli::ScopedSystemCallsOverride override (unsynced);

    const auto& pattern = workspace->pattern;
    const tovrin::qli::AudioSource source = [&pattern] (std::size_t cell, std::uint64_t start, std::uint32_t frames, std::int32_t* samples)
    {
        const std::size_t offset = ((cell * 977 + start) % tovrin::qli::framesPerBlock) * channels;
        std::copy (pattern.begin() + static_cast<long> (offset), pattern.begin() + static_cast<long> (offset + frames * channels), samples);
    };

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        tovrin::qli::writeFile (workspace->target(), workspace->instrument, source, 1, workspace->key, false, tovrin::qli::Limits {}, {});
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        state.PauseTiming();
        ::unlink (workspace->target().c_str());
        ::sync(); // the next iteration starts with no dirty pages of this one
        state.ResumeTiming();
    }
    if (synced)
        writerMegabytesPerSecond = pcmBytes / 1.0e6 * static_cast<double> (state.iterations()) / seconds;
    state.counters["MB/s"] = benchmark::Counter (pcmBytes / 1.0e6 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void write (benchmark::State& state) { writeWith (state, true); }

// The same write with the two syncs skipped: the difference to write is the wait for the disk.
void writeUnsynced (benchmark::State& state) { writeWith (state, false); }

void rawAead (benchmark::State& state)
{
    std::vector<std::uint8_t> chunk (3 * channels * tovrin::qli::framesPerBlock + 16, 0x5a);
    std::uint8_t nonce[24] = {};
    std::uint8_t additional[172] = {};
    const std::size_t fullChunk = 3 * channels * tovrin::qli::framesPerBlock;
    const std::size_t lastChunk = 3 * channels * (framesPerCell % tovrin::qli::framesPerBlock);
    const std::size_t blocksPerCell = framesPerCell / tovrin::qli::framesPerBlock;

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        std::uint64_t counter = 1;
        for (int cell = 0; cell < columns * rows; ++cell)
        {
            for (std::size_t block = 0; block <= blocksPerCell; ++block)
            {
                const std::size_t length = block < blocksPerCell ? fullChunk : lastChunk;
                if (length == 0)
                    continue;
                nonce[16] = static_cast<std::uint8_t> (counter++);
                crypto_aead_xchacha20poly1305_ietf_encrypt_detached (chunk.data(), chunk.data() + length, nullptr, chunk.data(), length,
                                                                     additional, sizeof (additional), nullptr, nonce, workspace->key.bytes.data());
            }
        }
        benchmark::DoNotOptimize (chunk.data());
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    }
    rawMegabytesPerSecond = pcmBytes / 1.0e6 * static_cast<double> (state.iterations()) / seconds;
    state.counters["MB/s"] = benchmark::Counter (pcmBytes / 1.0e6 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (write)->Name ("qlm_12x12_4stereo_2s/write")->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (writeUnsynced)->Name ("qlm_12x12_4stereo_2s/write_without_sync")->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (rawAead)->Name ("qlm_12x12_4stereo_2s/raw_aead")->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    {
        Workspace space;
        workspace = &space;
        benchmark::RunSpecifiedBenchmarks();
        workspace = nullptr;
    }
    if (writerMegabytesPerSecond > 0.0 && rawMegabytesPerSecond > 0.0)
        std::printf ("writer %.0f MB/s, raw XChaCha20-Poly1305 %.0f MB/s: %.0f %% of the raw rate\n",
                     writerMegabytesPerSecond, rawMegabytesPerSecond, 100.0 * writerMegabytesPerSecond / rawMegabytesPerSecond);
    benchmark::Shutdown();
    return 0;
}
