// Throughput of the instrument-file writer on a full 12 x 12 multi-microphone file (4 stereo
// microphones, 2 s per cell at 48 kHz: 331.8 MB of 24-bit PCM), next to libsodium's raw
// XChaCha20-Poly1305 over the same bytes in the same 16384-frame chunks, in memory, and next to
// the disk's own floor for the same bytes.
//   write               tovrin::qli::writeFile from a ready-made 24-bit source into a private folder
//                       under $TMPDIR: range check and packing, encryption, file writes, the sync of
//                       the file and its folder, publication; the file is deleted after each
//                       iteration (untimed)
//   write_without_sync  the same with the two syncs skipped
//   write_to_memory     the same, synced, into a private folder under /dev/shm (a file system in
//                       memory, where a sync has nothing to wait for): the writer's own rate
//   disk_floor          no cipher: the same number of bytes in the same chunk sizes written with
//                       plain write calls into a new file beside the writer's, then the syncs of
//                       the file and its folder
//   disk_floor_with_writeback  the same, with the writing to disk started every 8 MB as the
//                       writer does; the faster of the two floors is the least a synced write of
//                       this file takes on this disk
//   raw_aead            crypto_aead_xchacha20poly1305_ietf_encrypt_detached in place over the same
//                       chunk sizes, on one thread
// All report MB/s of PCM bytes. The summary line prints the synced writer's rate beside the raw
// cipher's and the disk floor's: a writer that keeps the cipher and the disk busy at once cannot be
// faster than the slower of the two.

#include "export/qli/QliWriter.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

// A private folder under base, or nothing where it cannot be made.
std::string makePrivateFolder (const std::string& base)
{
    std::string pattern = base + "/qli-bench-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return pattern;
}

struct Workspace
{
    std::string folder;
    std::string memoryFolder; // under /dev/shm; empty where there is none
    tovrin::qli::Instrument instrument;
    tovrin::qli::Key key;
    std::vector<std::int32_t> pattern; // one block of 24-bit samples, reused with a per-cell offset

    Workspace()
    {
        const char* tmp = std::getenv ("TMPDIR");
        folder = makePrivateFolder (tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
        if (folder.empty())
            std::abort();
        memoryFolder = makePrivateFolder ("/dev/shm");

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
        if (! memoryFolder.empty())
            ::rmdir (memoryFolder.c_str());
    }
};

Workspace* workspace = nullptr;
double writerMegabytesPerSecond = 0.0;
double rawMegabytesPerSecond = 0.0;
double floorMegabytesPerSecond = 0.0;

// The audio chunks of the file in writing order: their plain lengths (the tag comes after each).
std::vector<std::size_t> chunkLengths()
{
    std::vector<std::size_t> lengths;
    for (int cell = 0; cell < columns * rows; ++cell)
        for (std::uint64_t start = 0; start < framesPerCell; start += tovrin::qli::framesPerBlock)
            lengths.push_back (3 * channels * std::min<std::uint64_t> (tovrin::qli::framesPerBlock, framesPerCell - start));
    return lengths;
}

void writeWith (benchmark::State& state, const std::string& folder, bool synced)
{
    if (folder.empty())
    {
        state.SkipWithError ("no folder for this case");
        return;
    }
    const std::string target = folder + "/Bench.qlm";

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
        tovrin::qli::writeFile (target, workspace->instrument, source, 1, workspace->key, false, tovrin::qli::Limits {}, {});
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        state.PauseTiming();
        ::unlink (target.c_str());
        ::sync(); // the next iteration starts with no dirty pages of this one
        state.ResumeTiming();
    }
    if (synced && folder == workspace->folder)
        writerMegabytesPerSecond = pcmBytes / 1.0e6 * static_cast<double> (state.iterations()) / seconds;
    state.counters["MB/s"] = benchmark::Counter (pcmBytes / 1.0e6 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void write (benchmark::State& state) { writeWith (state, workspace->folder, true); }

// The same write with the two syncs skipped: the difference to write is the wait for the disk.
void writeUnsynced (benchmark::State& state) { writeWith (state, workspace->folder, false); }

// The same write into memory: what the writer does when the disk costs nothing.
void writeToMemory (benchmark::State& state) { writeWith (state, workspace->memoryFolder, true); }

// The same bytes as the writer's file (header and metadata aside), with no cipher, no packing and
// no source: written in order in the same chunk sizes, each chunk with its tag, then the file and
// its folder synced, as the writer does before it publishes. With writeback, the writing of what
// is written so far is started every 8 MB, as the writer does (on this disk the faster of the two).
void diskFloorWith (benchmark::State& state, bool writeback)
{
    const auto lengths = chunkLengths();
    std::vector<std::uint8_t> chunk (3 * channels * tovrin::qli::framesPerBlock + 16);
    for (std::size_t k = 0; k < chunk.size(); ++k)
        chunk[k] = static_cast<std::uint8_t> (k * 131 + 7);
    const std::string target = workspace->folder + "/Floor.bin";
    constexpr off_t writebackStep = 8 << 20;

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        const int descriptor = ::open (target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0)
        {
            state.SkipWithError ("cannot create the file");
            return;
        }
        bool ok = true;
        off_t written = 0, writebackStart = 0;
        for (const auto length : lengths)
        {
            ok = ok && ::write (descriptor, chunk.data(), length + 16) == static_cast<ssize_t> (length + 16);
            written += static_cast<off_t> (length + 16);
            if (writeback && written - writebackStart >= writebackStep)
            {
                ::sync_file_range (descriptor, writebackStart, written - writebackStart, SYNC_FILE_RANGE_WRITE);
                writebackStart = written;
            }
        }
        ok = ok && ::fsync (descriptor) == 0;
        ok = ::close (descriptor) == 0 && ok;
        const int folder = ::open (workspace->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && folder >= 0 && ::fsync (folder) == 0;
        if (folder >= 0)
            ::close (folder);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        state.PauseTiming();
        ::unlink (target.c_str());
        ::sync();
        state.ResumeTiming();
        if (! ok)
        {
            state.SkipWithError ("a write or sync failed");
            return;
        }
    }
    const double rate = pcmBytes / 1.0e6 * static_cast<double> (state.iterations()) / seconds;
    floorMegabytesPerSecond = std::max (floorMegabytesPerSecond, rate);
    state.counters["MB/s"] = benchmark::Counter (pcmBytes / 1.0e6 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void diskFloor (benchmark::State& state) { diskFloorWith (state, false); }
void diskFloorWithWriteback (benchmark::State& state) { diskFloorWith (state, true); }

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
BENCHMARK (writeToMemory)->Name ("qlm_12x12_4stereo_2s/write_to_memory")->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (diskFloor)->Name ("qlm_12x12_4stereo_2s/disk_floor")->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (diskFloorWithWriteback)->Name ("qlm_12x12_4stereo_2s/disk_floor_with_writeback")->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);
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
    if (writerMegabytesPerSecond > 0.0 && floorMegabytesPerSecond > 0.0)
        std::printf ("disk floor (the same bytes written and synced, no cipher) %.0f MB/s: the writer reaches %.0f %% of the disk's rate\n",
                     floorMegabytesPerSecond, 100.0 * writerMegabytesPerSecond / floorMegabytesPerSecond);
    benchmark::Shutdown();
    return 0;
}
