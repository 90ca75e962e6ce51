// Throughput of the project container on a 1 GiB project of 32-bit float WAV members, next to a
// plain copy of the same bytes (read and write in 128 KiB blocks, as a simple copy program does).
//   stage   writeAudio of every member into the staging folder
//   write   writeZip of the staging folder into one new archive, forced to disk at the end
//   verify  readZip verify-only of that archive (every member's bytes read and summed)
//   layout  checkZipLayout of that archive (the save's check of its finished archive: the headers
//           walked as the reader walks them, the members' bytes checked as they were written)
//   read    readZip extracting into a fresh staging folder, which is deleted afterwards
//   copy    a plain copy of the staged member files, and the same copy forced to disk like the
//           finished archive is
// Everything lives in a private folder under $TMPDIR and is deleted at the end. The files stay in the
// page cache on a machine with a few GiB free, so the figures compare CPU and copy paths, not disks.

#include "PlainCopy.h"

#include "project/ProjectArchive.h"
#include "project/ProjectMedia.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int memberCount = 64;
constexpr int channels = 2;
constexpr int framesPerMember = 2 * 1024 * 1024;                       // 16 MiB per member
constexpr double projectBytes = 1024.0 * 1024.0 * 1024.0 + 44.0 * memberCount; // 1 GiB of samples

struct Workspace
{
    std::unique_ptr<zorvi::project::Directory> root;
    juce::File staging, archive, copies;
    juce::AudioBuffer<float> audio { channels, framesPerMember };

    Workspace()
    {
        root = std::make_unique<zorvi::project::Directory>();
        staging = root->getFolder().getChildFile ("staging");
        archive = root->getFolder().getChildFile ("project.zorvi");
        copies = root->getFolder().getChildFile ("copies");

        juce::Random random (42);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < framesPerMember; ++i)
                audio.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        // Every benchmark can run on its own (--benchmark_filter): the project exists beforehand.
        stageAll();
        zorvi::project::writeZip (staging, archive);
    }

    void stageAll() const
    {
        staging.deleteRecursively();
        staging.getChildFile ("media").createDirectory();
        for (int i = 0; i < memberCount; ++i)
            zorvi::project::writeAudio (member (staging, i), audio, 48000.0);
    }

    juce::File member (const juce::File& folder, int index) const
    {
        return folder.getChildFile ("media/" + juce::String (index) + ".wav");
    }
};

Workspace* workspace = nullptr;

// Every iteration starts with no dirty pages, so one benchmark's writes are not flushed (and its
// writer throttled) in the time of the next one.
void settle (benchmark::State& state)
{
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
}

void reportRate (benchmark::State& state)
{
    state.counters["MB/s"] = benchmark::Counter (projectBytes / 1.0e6 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void stage (benchmark::State& state)
{
    for (auto _ : state)
    {
        settle (state);
        workspace->stageAll();
    }
    reportRate (state);
}

void write (benchmark::State& state)
{
    // A save writes a new file, as the copy does.
    for (auto _ : state)
    {
        settle (state);
        workspace->archive.deleteFile();
        zorvi::project::writeZip (workspace->staging, workspace->archive);
    }
    reportRate (state);
}

void verify (benchmark::State& state)
{
    for (auto _ : state)
    {
        settle (state);
        zorvi::project::readZip (workspace->archive, {}, true, {});
    }
    reportRate (state);
}

void layout (benchmark::State& state)
{
    for (auto _ : state)
    {
        settle (state);
        zorvi::project::checkZipLayout (workspace->archive);
    }
    reportRate (state);
}

void read (benchmark::State& state)
{
    for (auto _ : state)
    {
        settle (state);
        zorvi::project::Directory destination;
        zorvi::project::readZip (workspace->archive, destination.getFolder(), false, {});
    }
    reportRate (state);
}

void copyAll (benchmark::State& state, bool syncToDisk)
{
    std::vector<char> buffer (128 * 1024);
    for (auto _ : state)
    {
        settle (state);
        workspace->copies.deleteRecursively();
        workspace->copies.getChildFile ("media").createDirectory();
        for (int i = 0; i < memberCount; ++i)
            zorvi::bench::copyFilePlainly (workspace->member (workspace->staging, i), workspace->member (workspace->copies, i), buffer, syncToDisk);
    }
    reportRate (state);
}

void copy (benchmark::State& state) { copyAll (state, false); }

// The archive writer forces the finished archive to disk once, before a save may replace the
// previous project; this copy forces each file to disk likewise.
void copySynced (benchmark::State& state) { copyAll (state, true); }
} // namespace

BENCHMARK (stage)->Name ("project_1GiB/stage")->Iterations (2)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (write)->Name ("project_1GiB/write")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (verify)->Name ("project_1GiB/verify")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (layout)->Name ("project_1GiB/layout")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (read)->Name ("project_1GiB/read")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (copy)->Name ("project_1GiB/plain_copy")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (copySynced)->Name ("project_1GiB/plain_copy_synced")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    {
        Workspace space;
        workspace = &space;
        benchmark::RunSpecifiedBenchmarks();
        workspace = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
