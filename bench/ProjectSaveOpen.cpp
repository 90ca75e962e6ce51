// Saving and opening a whole project beside a plain copy of the finished archive. The library is
// full: 144 samples of 10 mono slots at 48 kHz, each with 72,000 processed and 115,200 raw frames
// (about 1 GiB of audio).
//   rounds        five rounds of: a plain copy of the archive (read and write in 128 KiB blocks,
//                 forced to disk like the save's archive, over the previous copy), saveProjectFile
//                 over the previous project (nothing changed: every member comes from the previous
//                 file), the same save with nothing to copy from (every member encoded, as the
//                 first save of a library), openProjectFile into a fresh processor. Side by side,
//                 so the machine's load hits all alike; the counters give the median seconds of
//                 each and each one's speed as a fraction of the copy's, and the longest time a
//                 thread waited for samplesMutex while the saves ran (hold_ms).
//   save/<phase>  the save's steps on their own: snapshot (the library's records taken under the
//                 lock, the audio shared), pack (packProjectArchive into a new file, the audio
//                 encoded on the way, forced to disk), verify (the read-back), replace (the new
//                 archive moved over the previous one)
//   save/one_cell a save after one cell's audio changed: the bytes the save wrote itself
//                 (written_MB: the changed cell's members, the documents, the headers), those it
//                 took from the previous file (reused_MB, of which kernel_copied_MB the system
//                 copied between the files), what the process handed to the file system in all
//                 (wchar_MB) and what it made the page cache write (write_bytes_MB), beside the
//                 bound: the cell's member, the documents and the archive's own records
//                 (bound_MB)
//   open          openProjectFile; the counters give the seconds of each reported phase:
//                 extract, settings, samples, commit
//   large_state/save, large_state/open
//                 a small project (3 x 4 cells of 2 slots) whose hosted instrument keeps a state
//                 of 256 MiB, as samplers that hold their samples in their state do: the save,
//                 which writes the state as an archive member of its own, and the open followed
//                 by the restore's read of the state into memory
// Everything lives in a private folder under $TMPDIR and is deleted at the end. The files stay in
// the page cache on a machine with a few GiB free, so the disk is only met by the forced writes.

#include "PlainCopy.h"
#include "SyntheticLibrary.h"

#include "project/ProjectArchive.h"
#include "project/ProjectFileReplace.h"
#include "project/ProjectPacking.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Clock = std::chrono::steady_clock;
namespace zp = zorvi::project;

constexpr int rawFrames = 115200;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

struct Workspace
{
    std::unique_ptr<zp::Directory> root = std::make_unique<zp::Directory>();
    juce::File target = root->getFolder().getChildFile ("kit.zorvi");
    juce::File copyTarget = root->getFolder().getChildFile ("copy.zorvi");
    juce::XmlElement editor { "EDITOR" };
    std::unique_ptr<Processor> processor;
    double archiveBytes = 0.0;

    Workspace()
    {
        zorvi::bench::SyntheticLibrarySize size;
        processor = zorvi::bench::makeSyntheticLibrary (size);
        {
            // Raw captures longer than the processed audio, as live takes keep them.
            const std::lock_guard<std::mutex> lock (processor->samplesMutex);
            for (auto& sample : processor->samples)
            {
                auto& raw = sample.raw.writable();
                raw.setSize (sample.audio.getNumChannels(), rawFrames);
                raw.clear();
                for (int c = 0; c < sample.audio.getNumChannels(); ++c)
                    raw.copyFrom (c, 24000, sample.audio.get(), c, 0, sample.audio.getNumSamples());
                sample.liveSourceStartSearchSample = 20000;
                sample.sourceZeroStartSample = 24000;
            }
        }
        juce::String error;
        if (! processor->saveProjectFile (target, editor, error))
            throw std::runtime_error (error.toStdString());
        archiveBytes = (double) target.getSize();
    }

    // What the save takes under the lock: the library's records, the audio shared.
    std::vector<Processor::CapturedSample> snapshot() const
    {
        std::vector<Processor::CapturedSample> library (Processor::matrixCellCount);
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        library.resize (processor->samples.size());
        std::copy (processor->samples.begin(), processor->samples.end(), library.begin());
        return library;
    }
};

// A thread that takes samplesMutex over and over, as the window and the filing do, and keeps the
// longest it had to wait for it: how long the save held it at most, as they would feel it.
class HoldProbe
{
public:
    explicit HoldProbe (std::mutex& mutexToProbe) : mutex (mutexToProbe), thread ([this] { run(); }) {}
    ~HoldProbe() { stop(); }

    double stop()
    {
        if (thread.joinable())
        {
            running = false;
            thread.join();
        }
        return longest;
    }

private:
    void run()
    {
        // Only a lock found taken counts: the wait then is the rest of the save's hold (and the
        // time this thread takes to run again once it is let go, as the window's would).
        while (running.load())
        {
            if (mutex.try_lock())
            {
                mutex.unlock();
            }
            else
            {
                const auto start = Clock::now();
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                }
                longest = std::max (longest, secondsSince (start));
            }
            std::this_thread::yield();
        }
    }

    std::mutex& mutex;
    std::atomic<bool> running { true };
    double longest = 0.0;
    std::thread thread;
};

// This process's counters of bytes handed to the file system (wchar) and made to be written by it
// (write_bytes).
std::map<std::string, double> processWriteCounters()
{
    std::map<std::string, double> counters;
    std::ifstream io ("/proc/self/io");
    std::string name;
    double value = 0.0;
    while (io >> name >> value)
        counters[name.substr (0, name.size() - 1)] = value;
    return counters;
}

Workspace* workspace = nullptr;

void reportRate (benchmark::State& state)
{
    state.counters["MB/s"] = benchmark::Counter (workspace->archiveBytes / 1.0e6 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

double plainCopy()
{
    std::vector<char> buffer (128 * 1024);
    const auto start = Clock::now();
    zorvi::bench::copyFilePlainly (workspace->target, workspace->copyTarget, buffer, true);
    return secondsSince (start);
}

double save (benchmark::State& state, double* longestHold = nullptr, zp::PackedArchive* figures = nullptr)
{
    HoldProbe probe (workspace->processor->samplesMutex);
    const auto start = Clock::now();
    juce::String error;
    zp::LargeInstrumentState none;
    if (! workspace->processor->saveProjectFile (workspace->target, workspace->editor, none, error, figures))
        state.SkipWithError (error.toRawUTF8());
    const auto seconds = secondsSince (start);
    const auto held = probe.stop();
    if (longestHold != nullptr)
        *longestHold = std::max (*longestHold, held);
    return seconds;
}

double open (benchmark::State& state, std::map<std::string, double>* phases)
{
    auto processor = std::make_unique<Processor>();
    processor->resetToDefaultPresetState();

    auto phaseStart = Clock::now();
    const auto start = phaseStart;
    std::string phase = "extract";
    const auto mark = [&] (const std::string& next) {
        if (phases != nullptr)
            (*phases)[phase] += secondsSince (phaseStart);
        phase = next;
        phaseStart = Clock::now();
    };
    juce::String error;
    const bool ok = processor->openProjectFile (workspace->target, error, [&] (float, const juce::String& text) {
        if (text == "READING SETTINGS")
            mark ("settings");
        else if (text == "RESTORING SAMPLES")
            mark ("samples");
        else if (text == "RESTORING MATRIX")
            mark ("commit");
        else if (text == "PROJECT LOADED")
            mark ("done");
    });
    const auto seconds = secondsSince (start);
    if (! ok)
        state.SkipWithError (error.toRawUTF8());
    return seconds; // releasing the library and its folder is not part of the open
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

void rounds (benchmark::State& state)
{
    std::vector<double> copies, saves, fullSaves, opens;
    double longestHold = 0.0;
    for (auto _ : state)
    {
        for (int round = 0; round < 5; ++round)
        {
            ::sync();
            copies.push_back (plainCopy());
            ::sync();
            saves.push_back (save (state, &longestHold));
            ::sync();
            workspace->processor->projectStoredMedia.set (nullptr);
            fullSaves.push_back (save (state, &longestHold));
            ::sync();
            opens.push_back (open (state, nullptr));
        }
    }
    const auto copy = median (copies), saved = median (saves), fullSaved = median (fullSaves), opened = median (opens);
    state.counters["copy_s"] = copy;
    state.counters["save_s"] = saved;
    state.counters["full_save_s"] = fullSaved;
    state.counters["open_s"] = opened;
    state.counters["copy_MB/s"] = workspace->archiveBytes / 1.0e6 / copy;
    state.counters["save_MB/s"] = workspace->archiveBytes / 1.0e6 / saved;
    state.counters["open_MB/s"] = workspace->archiveBytes / 1.0e6 / opened;
    state.counters["save_vs_copy"] = copy / saved;
    state.counters["full_save_vs_copy"] = copy / fullSaved;
    state.counters["open_vs_copy"] = copy / opened;
    state.counters["hold_ms"] = longestHold * 1000.0;
    workspace->copyTarget.deleteFile();
}

void settle (benchmark::State& state)
{
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
}

void saveSnapshot (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (workspace->snapshot());
    reportRate (state);
}

// A staging folder holding what the save stages: the two documents.
std::unique_ptr<zp::Directory> stageDocuments()
{
    auto staging = std::make_unique<zp::Directory>();
    zp::readZip (workspace->target, staging->getFolder(), false, {});
    staging->getFolder().getChildFile ("media").deleteRecursively();
    return staging;
}

void savePack (benchmark::State& state)
{
    const auto staging = stageDocuments();
    const auto archive = workspace->root->getFolder().getChildFile ("packed.zorvi");
    for (auto _ : state)
    {
        state.PauseTiming();
        auto library = workspace->snapshot();
        archive.deleteFile();
        ::sync();
        state.ResumeTiming();
        zp::PackedArchive packed;
        zp::packProjectArchive (archive, staging->getFolder(), library, nullptr, {}, packed);
    }
    archive.deleteFile();
    reportRate (state);
}

void saveVerify (benchmark::State& state)
{
    for (auto _ : state)
    {
        settle (state);
        zp::readZip (workspace->target, {}, true, {});
    }
    reportRate (state);
}

void saveReplace (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        zp::ReplacementFile replacement (workspace->copyTarget);
        workspace->target.copyFileTo (workspace->copyTarget);
        workspace->target.copyFileTo (replacement.getFile());
        ::sync();
        state.ResumeTiming();
        replacement.replaceTarget();
    }
    workspace->copyTarget.deleteFile();
    reportRate (state);
}

void saveOneCell (benchmark::State& state)
{
    zp::PackedArchive figures;
    std::map<std::string, double> before, after;
    double bound = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        save (state); // the previous file: the library as it is now
        {
            const std::lock_guard<std::mutex> lock (workspace->processor->samplesMutex);
            auto& sample = workspace->processor->samples[7];
            sample.audio.writable().applyGain (0.5f);
            bound = (double) (44 + 4 * (juce::int64) sample.audio.getNumChannels() * sample.audio.getNumSamples());
        }
        ::sync();
        before = processWriteCounters();
        state.ResumeTiming();
        save (state, nullptr, &figures);
        state.PauseTiming();
        after = processWriteCounters();
        state.ResumeTiming();
    }
    // The documents and the archive's own records (headers, central directory, end records).
    std::vector<zp::ArchiveMember> members;
    zp::readZip (workspace->target, {}, true, {}, &members);
    double memberBytes = 0.0;
    for (const auto& member : members)
    {
        memberBytes += (double) member.size;
        if (! member.name.startsWith ("media/"))
            bound += (double) member.size;
    }
    bound += (double) workspace->target.getSize() - memberBytes;
    state.counters["written_MB"] = (double) figures.writtenBytes / 1.0e6;
    state.counters["reused_MB"] = (double) figures.reusedBytes / 1.0e6;
    state.counters["kernel_copied_MB"] = (double) figures.kernelCopiedBytes / 1.0e6;
    state.counters["bound_MB"] = bound / 1.0e6;
    state.counters["wchar_MB"] = (after["wchar"] - before["wchar"]) / 1.0e6;
    state.counters["write_bytes_MB"] = (after["write_bytes"] - before["write_bytes"]) / 1.0e6;
}

void openPhases (benchmark::State& state)
{
    std::map<std::string, double> seconds;
    for (auto _ : state)
    {
        settle (state);
        open (state, &seconds);
    }
    reportRate (state);
    for (const auto& [name, total] : seconds)
        if (name != "done")
            state.counters[name + "_s"] = total / (double) state.iterations();
}
//==============================================================================
constexpr size_t largeStateBytes = 256 * 1024 * 1024;

struct LargeStateProject
{
    std::unique_ptr<zp::Directory> root = std::make_unique<zp::Directory>();
    juce::File target = root->getFolder().getChildFile ("sampler.zorvi");
    juce::XmlElement editor { "EDITOR" };
    std::unique_ptr<Processor> processor;
    std::shared_ptr<const juce::MemoryBlock> bytes;

    LargeStateProject()
    {
        zorvi::bench::SyntheticLibrarySize size;
        size.columns = 3;
        size.rows = 4;
        size.slots = 2;
        processor = zorvi::bench::makeSyntheticLibrary (size);

        juce::MemoryBlock state (largeStateBytes);
        juce::Random random (11);
        auto* data = static_cast<juce::uint8*> (state.getData());
        for (size_t i = 0; i < largeStateBytes; ++i)
            data[i] = (juce::uint8) random.nextInt (256);
        auto* instrument = editor.createNewChildElement ("INSTRUMENT");
        instrument->setAttribute ("identifier", "VST3-Big Sampler-1a2b3c4d-5e6f7a8b");
        instrument->setAttribute ("name", "Big Sampler");
        zp::LargeInstrumentState large;
        zp::setInstrumentState (*instrument, std::move (state), large);
        bytes = large.bytes;
    }

    bool save (juce::String& error)
    {
        zp::LargeInstrumentState large;
        large.bytes = bytes;
        return processor->saveProjectFile (target, editor, large, error);
    }
};

void largeStateSave (benchmark::State& state)
{
    LargeStateProject project;
    for (auto _ : state)
    {
        settle (state);
        juce::String error;
        if (! project.save (error))
            state.SkipWithError (error.toRawUTF8());
    }
    state.counters["archive_MB"] = (double) project.target.getSize() / 1.0e6;
    state.counters["MB/s"] = benchmark::Counter ((double) project.target.getSize() / 1.0e6 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void largeStateOpen (benchmark::State& state)
{
    LargeStateProject project;
    juce::String error;
    if (! project.save (error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    double readSeconds = 0.0;
    for (auto _ : state)
    {
        settle (state);
        auto processor = std::make_unique<Processor>();
        processor->resetToDefaultPresetState();
        if (! processor->openProjectFile (project.target, error, {}))
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        const auto readStart = Clock::now();
        juce::MemoryBlock read;
        juce::int64 sizeBytes = 0;
        const auto stored = processor->projectInstrumentState.get();
        if (stored == nullptr
            || zp::readStoredInstrumentState (stored->file, zp::instrumentStateReadLimit (zp::availableMemoryBytes()), read, sizeBytes)
                   != zp::StoredStateRead::read)
            state.SkipWithError ("the state was not read");
        readSeconds += secondsSince (readStart);
        state.PauseTiming();
        processor.reset(); // releasing the library and its folder is not part of the open
        state.ResumeTiming();
    }
    state.counters["state_read_s"] = readSeconds / (double) juce::jmax ((juce::int64) 1, (juce::int64) state.iterations());
    state.counters["MB/s"] = benchmark::Counter ((double) project.target.getSize() / 1.0e6 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (rounds)->Name ("project_save_open/rounds")->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (saveSnapshot)->Name ("project_save_open/save/snapshot")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (savePack)->Name ("project_save_open/save/pack")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (saveVerify)->Name ("project_save_open/save/verify")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (saveOneCell)->Name ("project_save_open/save/one_cell")->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (saveReplace)->Name ("project_save_open/save/replace")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (openPhases)->Name ("project_save_open/open")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (largeStateSave)->Name ("project_save_open/large_state/save")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (largeStateOpen)->Name ("project_save_open/large_state/open")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        Workspace space;
        workspace = &space;
        benchmark::RunSpecifiedBenchmarks();
        workspace = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
