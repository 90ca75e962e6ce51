// Saving and opening a whole project beside a plain copy of the finished archive. The library is
// full: 144 samples of 10 mono slots at 48 kHz, each with 72,000 processed and 115,200 raw frames
// (about 1 GiB of audio).
//   rounds        five rounds of: a plain copy of the archive (read and write in 128 KiB blocks,
//                 forced to disk like the save's archive, over the previous copy), saveProjectFile
//                 over the previous project (nothing changed: every member comes from the previous
//                 file), the one-cell save's anchor (as many bytes as that save writes itself
//                 written from memory, and as many as it takes from the previous file copied by
//                 the system, into a new file forced to disk), the same save after one cell's
//                 audio changed (one_cell), the same save with nothing to copy from (every member
//                 encoded, as the first save of a library), openProjectFile into a fresh
//                 processor. Side by side, so the machine's load hits all alike; the counters give
//                 the median seconds of each and, round by round against the anchor of the same
//                 round, each one's speed as a fraction of its anchor's (save_vs_copy,
//                 one_cell_vs_anchor, full_save_vs_copy, open_vs_copy: the median, _min and _max
//                 of the rounds), and the longest time a thread waited for samplesMutex while the
//                 saves ran (hold_ms).
//   save/<phase>  the save's steps on their own: snapshot (the library's records taken under the
//                 lock, the audio and overviews shared; held_ms and held_max_ms: the median and the
//                 longest time under the lock), pack (packProjectArchive into a new file, the audio
//                 encoded and every member checked on the way, forced to disk), pack_copied (the
//                 same with every member copied from the previous file; both give handed_s, until
//                 every byte reached the system, and forced_s, the force to disk after that),
//                 layout (the walk of the finished archive's headers, checked against what was
//                 written), replace (the new archive moved over the previous one)
//   save/one_cell a save after one cell's audio changed: the bytes the save wrote itself
//                 (written_MB: the changed cell's members, the documents, the headers), those it
//                 took from the previous file (reused_MB, of which kernel_copied_MB the system
//                 copied between the files), what the process handed to the file system in all
//                 (wchar_MB) and what it made the page cache write (write_bytes_MB), beside the
//                 bound: the cell's member, the documents and the archive's own records
//                 (bound_MB)
//   open          openProjectFile; the counters give the seconds of each reported phase:
//                 extract, settings, samples, commit, and the processor time all the open's
//                 threads took (cpu_s), which the machine's load moves less than the wall time
//   large_state/save, large_state/open
//                 a small project (3 x 4 cells of 2 slots) whose hosted instrument keeps a state
//                 of 256 MiB, as samplers that hold their samples in their state do: the save,
//                 which writes the state as an archive member of its own, and the open followed
//                 by the restore's read of the state into memory
//   sources/rounds, identity_check
//                 where a save takes imported sources from (below), and what the check of the open
//                 project's file costs a Save
//   replace_unchanged/swap:1, replace_unchanged/swap:0
//                 the move of a Save over the open project's file, by a swap of the two names and
//                 a look at what it displaced, and (the file system refusing the swap) by a look
//                 and a rename
// Everything lives in a private folder under $TMPDIR and is deleted at the end. The files stay in
// the page cache on a machine with a few GiB free, so the disk is only met by the forced writes.

#include "PlainCopy.h"
#include "SyntheticLibrary.h"

#include "project/ProjectArchive.h"
#include "project/ProjectFileReplace.h"
#include "project/PrivateTemporaryFolder.h"
#include "project/ProjectPacking.h"
#include "project/StoredMedia.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <time.h>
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
                // Overview tables of each sample's own, as a measured sample holds (their values
                // stay 0: the bytes saved are those of a library without them).
                sample.slotWaveforms.writable();
            }
        }
        juce::String error;
        if (! processor->saveProjectFile (target, editor, error))
            throw std::runtime_error (error.toStdString());
        archiveBytes = (double) target.getSize();
    }

    // What the save takes under the lock: the library's records, the audio and the overviews
    // shared. `heldSeconds`: how long the lock was held for it.
    std::vector<Processor::CapturedSample> snapshot (double* heldSeconds = nullptr) const
    {
        std::vector<Processor::CapturedSample> library (Processor::matrixCellCount);
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        const auto start = Clock::now();
        library.resize (processor->samples.size());
        std::copy (processor->samples.begin(), processor->samples.end(), library.begin());
        if (heldSeconds != nullptr)
            *heldSeconds = secondsSince (start);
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

// Made on first use: the benchmarks of the sources and of the identity check need none of it.
struct LazyWorkspace
{
    std::unique_ptr<Workspace> made;
    Workspace* operator->()
    {
        if (made == nullptr)
            made = std::make_unique<Workspace>();
        return made.get();
    }
};
LazyWorkspace workspace;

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

// The processor time of every thread of this process so far, in seconds.
double processSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

double open (benchmark::State& state, std::map<std::string, double>* phases)
{
    auto processor = std::make_unique<Processor>();
    processor->resetToDefaultPresetState();

    auto phaseStart = Clock::now();
    const auto start = phaseStart;
    const auto processorStart = processSeconds();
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
    if (phases != nullptr)
        (*phases)["cpu"] += processSeconds() - processorStart;
    if (! ok)
        state.SkipWithError (error.toRawUTF8());
    return seconds; // releasing the library and its folder is not part of the open
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// Halves the audio of one cell: the next save encodes that cell's member and copies the rest.
void changeOneCell()
{
    const std::lock_guard<std::mutex> lock (workspace->processor->samplesMutex);
    workspace->processor->samples[7].audio.writable().applyGain (0.5f);
}

// The one-cell save's anchor: as many bytes as that save writes itself, written from memory, and
// as many as it takes from the previous file, copied by the system from the project, into a new
// file forced to disk (see writeAndCopyPlainly).
double oneCellAnchor (const zp::PackedArchive& figures)
{
    std::vector<char> buffer (128 * 1024, 'z');
    const auto start = Clock::now();
    zorvi::bench::writeAndCopyPlainly (workspace->target, workspace->copyTarget, buffer, figures.writtenBytes, figures.reusedBytes);
    return secondsSince (start);
}

// Rounds: ratios kept round by round (each against the anchor of its own round), reported as the
// median, the smallest and the largest.
struct RoundRatios
{
    std::vector<double> ratios;
    void report (benchmark::State& state, const std::string& name) const
    {
        state.counters[name] = median (ratios);
        state.counters[name + "_min"] = *std::min_element (ratios.begin(), ratios.end());
        state.counters[name + "_max"] = *std::max_element (ratios.begin(), ratios.end());
    }
};

void rounds (benchmark::State& state)
{
    std::vector<double> copies, saves, anchors, oneCellSaves, fullSaves, opens;
    RoundRatios saveVsCopy, oneCellVsAnchor, fullSaveVsCopy, openVsCopy;
    double longestHold = 0.0;
    // What the one-cell save writes and takes, for its anchor: the same cell changes every round.
    zp::PackedArchive oneCellFigures;
    changeOneCell();
    save (state, nullptr, &oneCellFigures);
    for (auto _ : state)
    {
        for (int round = 0; round < 5; ++round)
        {
            ::sync();
            copies.push_back (plainCopy());
            ::sync();
            saves.push_back (save (state, &longestHold));
            ::sync();
            anchors.push_back (oneCellAnchor (oneCellFigures));
            changeOneCell();
            ::sync();
            oneCellSaves.push_back (save (state, &longestHold));
            ::sync();
            workspace->processor->projectStoredMedia.set (nullptr);
            fullSaves.push_back (save (state, &longestHold));
            ::sync();
            opens.push_back (open (state, nullptr));
            saveVsCopy.ratios.push_back (copies.back() / saves.back());
            oneCellVsAnchor.ratios.push_back (anchors.back() / oneCellSaves.back());
            fullSaveVsCopy.ratios.push_back (copies.back() / fullSaves.back());
            openVsCopy.ratios.push_back (copies.back() / opens.back());
        }
    }
    const auto copy = median (copies), saved = median (saves), oneCell = median (oneCellSaves), fullSaved = median (fullSaves),
               opened = median (opens);
    state.counters["copy_s"] = copy;
    state.counters["save_s"] = saved;
    state.counters["one_cell_s"] = oneCell;
    state.counters["one_cell_anchor_s"] = median (anchors);
    state.counters["one_cell_written_MB"] = (double) oneCellFigures.writtenBytes / 1.0e6;
    state.counters["one_cell_vs_copy"] = copy / oneCell;
    state.counters["full_save_s"] = fullSaved;
    state.counters["open_s"] = opened;
    state.counters["copy_MB/s"] = workspace->archiveBytes / 1.0e6 / copy;
    state.counters["save_MB/s"] = workspace->archiveBytes / 1.0e6 / saved;
    state.counters["open_MB/s"] = workspace->archiveBytes / 1.0e6 / opened;
    saveVsCopy.report (state, "save_vs_copy");
    oneCellVsAnchor.report (state, "one_cell_vs_anchor");
    fullSaveVsCopy.report (state, "full_save_vs_copy");
    openVsCopy.report (state, "open_vs_copy");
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
    benchmark::DoNotOptimize (workspace->target); // the project is made before the timing starts
    std::vector<double> held;
    for (auto _ : state)
    {
        double seconds = 0.0;
        benchmark::DoNotOptimize (workspace->snapshot (&seconds));
        held.push_back (seconds);
    }
    reportRate (state);
    state.counters["held_ms"] = median (held) * 1000.0;
    state.counters["held_max_ms"] = *std::max_element (held.begin(), held.end()) * 1000.0;
}

// The two documents the save packs besides the media, in memory as the save makes them.
std::vector<zp::OtherMember> documents (const juce::MemoryBlock& manifest, const juce::MemoryBlock& document)
{
    std::vector<zp::OtherMember> others (2);
    others[0].name = "manifest.json";
    others[0].bytes = manifest;
    others[1].name = "project.xml";
    others[1].bytes = document;
    return others;
}

// Packs the library into a new file over and over: every member encoded, or (`fromPrevious`) every
// member copied from the previous file, as a save with nothing changed does. handed_s: the seconds
// until every byte was handed to the system (the encoding or the copies, and the members' checks);
// forced_s: those the force to disk took after that.
void packRepeatedly (benchmark::State& state, bool fromPrevious)
{
    zp::Directory staging;
    zp::readZip (workspace->target, staging.getFolder(), false, {});
    juce::MemoryBlock manifest, document;
    staging.getFolder().getChildFile ("manifest.json").loadFileAsData (manifest);
    staging.getFolder().getChildFile ("project.xml").loadFileAsData (document);
    const auto archive = workspace->root->getFolder().getChildFile ("packed.zorvi");
    double handed = 0.0, forced = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto library = workspace->snapshot();
        auto others = documents (manifest, document);
        archive.deleteFile();
        ::sync();
        const zp::StoredMediaSource previous (fromPrevious ? workspace->processor->projectStoredMedia.get() : nullptr);
        state.ResumeTiming();
        const auto start = Clock::now();
        auto handedAt = start;
        zp::PackedArchive packed;
        zp::packProjectArchive (archive, others, library, fromPrevious ? &previous : nullptr,
                                [&handedAt] { handedAt = Clock::now(); }, packed);
        handed += std::chrono::duration<double> (handedAt - start).count();
        forced += secondsSince (handedAt);
        if (fromPrevious && packed.reusedMembers == 0)
            state.SkipWithError ("nothing was copied");
    }
    archive.deleteFile();
    reportRate (state);
    state.counters["handed_s"] = handed / (double) state.iterations();
    state.counters["forced_s"] = forced / (double) state.iterations();
}

void savePack (benchmark::State& state)
{
    packRepeatedly (state, false);
}

void savePackCopied (benchmark::State& state)
{
    packRepeatedly (state, true);
}

void saveLayout (benchmark::State& state)
{
    const auto target = workspace->target; // the project is made before the timing starts
    std::vector<zp::ArchiveMember> written;
    zp::readZip (target, {}, true, {}, &written);
    for (auto _ : state)
    {
        settle (state);
        zp::checkZipLayout (target, &written);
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
        changeOneCell();
        {
            const std::lock_guard<std::mutex> lock (workspace->processor->samplesMutex);
            const auto& sample = workspace->processor->samples[7];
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
    benchmark::DoNotOptimize (workspace->target); // the project is made before the timing starts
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
// The library of the smaller projects: 3 x 4 cells of 2 slots.
std::unique_ptr<Processor> makeSmallLibrary()
{
    zorvi::bench::SyntheticLibrarySize size;
    size.columns = 3;
    size.rows = 4;
    size.slots = 2;
    return zorvi::bench::makeSyntheticLibrary (size);
}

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
        processor = makeSmallLibrary();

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
//==============================================================================
// A small library (3 x 4 cells of 2 slots) with four imported stems of 48 MiB: where a save takes
// the sources from. Each way saves a project file of its own over and over (the library unchanged,
// so every media member is copied from that file):
//   files            the stems read from where the user keeps them (the first save after an import,
//                    or a stem changed since): every byte through this program
//   archive          an opened project whose extracted stems are as the open left them: the
//                    members copied from the project file by the system
//   staging_removed  the same after a clean-up of temporary files took the open's folder
// and a plain copy of the archive beside them (read and write through 128 KiB, forced to disk).
constexpr int stemCount = 4;
constexpr size_t stemBytes = 48 * 1024 * 1024;

struct SourcesProject
{
    std::unique_ptr<zp::Directory> root = std::make_unique<zp::Directory>();
    juce::File stems = root->getFolder().getChildFile ("stems");
    juce::XmlElement editor { "EDITOR" };
    std::unique_ptr<Processor> imported, opened, stagingRemoved;
    juce::File importedFile = root->getFolder().getChildFile ("imported.zorvi");
    juce::File openedFile = root->getFolder().getChildFile ("opened.zorvi");
    juce::File removedFile = root->getFolder().getChildFile ("removed.zorvi");
    juce::File copyFile = root->getFolder().getChildFile ("copy.zorvi");

    SourcesProject()
    {
        imported = makeSmallLibrary();
        stems.createDirectory();
        juce::Array<juce::File> files;
        juce::Random random (5);
        juce::MemoryBlock bytes (stemBytes);
        for (int k = 0; k < stemCount; ++k)
        {
            auto* data = static_cast<juce::uint8*> (bytes.getData());
            for (size_t i = 0; i < stemBytes; ++i)
                data[i] = (juce::uint8) random.nextInt (256);
            const auto stem = stems.getChildFile ("stem " + juce::String (k) + ".wav");
            stem.replaceWithData (bytes.getData(), bytes.getSize());
            files.add (stem);
        }
        {
            const std::lock_guard<std::mutex> lock (imported->importMutex);
            imported->importedSourceFiles = files;
        }
        juce::String error;
        if (! imported->saveProjectFile (importedFile, editor, error))
            throw std::runtime_error (error.toStdString());
        importedFile.copyFileTo (openedFile);
        importedFile.copyFileTo (removedFile);
        opened = openInto (openedFile);
        stagingRemoved = openInto (removedFile);
        stagingRemoved->projectStagingDirectory.get()->getFolder().deleteRecursively();
    }

    static std::unique_ptr<Processor> openInto (const juce::File& file)
    {
        auto processor = std::make_unique<Processor>();
        processor->resetToDefaultPresetState();
        juce::String error;
        if (! processor->openProjectFile (file, error, {}))
            throw std::runtime_error (error.toStdString());
        return processor;
    }

    // A Save of the processor's work over its file, with the Save command's rule.
    static double save (benchmark::State& state, Processor& processor, const juce::File& file, const juce::XmlElement& editorState,
                        zp::PackedArchive& figures)
    {
        zp::LargeInstrumentState none;
        juce::String error;
        const auto rule = zp::ruleForSavingOver (processor.projectStoredMedia.get().get(), file);
        const auto start = Clock::now();
        if (! processor.saveProjectFile (file, editorState, none, rule, error, &figures))
            state.SkipWithError (error.toRawUTF8());
        return secondsSince (start);
    }

    // The stems read from their files: the record of the previous file names none of them.
    double saveFromFiles (benchmark::State& state, zp::PackedArchive& figures)
    {
        if (const auto previous = imported->projectStoredMedia.get())
        {
            auto withoutSources = std::make_shared<zp::StoredMedia> (*previous);
            withoutSources->sources.clear();
            imported->projectStoredMedia.set (std::move (withoutSources));
        }
        return save (state, *imported, importedFile, editor, figures);
    }
};

void sourcesRounds (benchmark::State& state)
{
    SourcesProject project;
    std::vector<double> copies, files, archive, removed;
    zp::PackedArchive fromFiles, fromArchive, fromRemoved;
    std::vector<char> buffer (128 * 1024);
    for (auto _ : state)
    {
        for (int round = 0; round < 5; ++round)
        {
            ::sync();
            const auto start = Clock::now();
            zorvi::bench::copyFilePlainly (project.openedFile, project.copyFile, buffer, true);
            copies.push_back (secondsSince (start));
            ::sync();
            files.push_back (project.saveFromFiles (state, fromFiles));
            ::sync();
            archive.push_back (SourcesProject::save (state, *project.opened, project.openedFile, project.editor, fromArchive));
            ::sync();
            removed.push_back (SourcesProject::save (state, *project.stagingRemoved, project.removedFile, project.editor, fromRemoved));
        }
    }
    const auto archiveMB = (double) project.openedFile.getSize() / 1.0e6;
    const auto copy = median (copies);
    state.counters["archive_MB"] = archiveMB;
    state.counters["copy_s"] = copy;
    state.counters["files_s"] = median (files);
    state.counters["archive_s"] = median (archive);
    state.counters["staging_removed_s"] = median (removed);
    state.counters["files_vs_copy"] = copy / median (files);
    state.counters["archive_vs_copy"] = copy / median (archive);
    state.counters["staging_removed_vs_copy"] = copy / median (removed);
    state.counters["files_written_MB"] = (double) fromFiles.writtenBytes / 1.0e6;
    state.counters["archive_kernel_copied_MB"] = (double) fromArchive.kernelCopiedBytes / 1.0e6;
    state.counters["staging_removed_reused_MB"] = (double) fromRemoved.reusedBytes / 1.0e6;
}

// The record of the open project's file, as a save or an open leaves it.
std::shared_ptr<zp::StoredMedia> recordOf (const juce::File& file)
{
    auto record = std::make_shared<zp::StoredMedia>();
    record->archive = file;
    record->identity = *zp::identifyOwnFile (file);
    return record;
}

// What the identity check adds to a Save: the rule made from the record, and the look at the file
// before anything is made and again just before the move (each a stat and a comparison).
void identityCheck (benchmark::State& state)
{
    zp::Directory folder;
    const auto file = folder.getFolder().getChildFile ("kit.zorvi");
    file.replaceWithText ("a project");
    const auto record = recordOf (file);
    for (auto _ : state)
    {
        const auto rule = zp::ruleForSavingOver (record.get(), file);
        for (int look = 0; look < 2; ++look)
            benchmark::DoNotOptimize (rule.allowsReplacing (zp::identifyOwnFile (file)));
    }
}

// The move of a Save over the open project's file, as the replace makes it: a new file beside it
// (a few bytes), then the move under the rule made from the record, and the record renewed. With
// range(0) = 1 the two files swap names and the displaced one is looked at and let go; with 0 the
// file system is made to refuse the swap (as FAT does), and the look and a plain rename take its
// place, the way every such move was made before the swap.
void replaceUnchanged (benchmark::State& state)
{
    zp::Directory folder;
    const auto file = folder.getFolder().getChildFile ("kit.zorvi");
    file.replaceWithText ("a project");
    auto record = recordOf (file);
    std::unique_ptr<zp::ScopedNoReplaceCallsOverride> noSwap;
    if (state.range (0) == 0)
    {
        zp::NoReplaceCalls calls;
        calls.exchange = [] (const char*, const char*) {
            errno = EINVAL;
            return -1;
        };
        noSwap = std::make_unique<zp::ScopedNoReplaceCallsOverride> (calls);
    }
    for (auto _ : state)
    {
        {
            zp::ReplacementFile replacement (file);
            replacement.getFile().replaceWithText ("a project");
            replacement.replaceTarget (zp::ruleForSavingOver (record.get(), file));
        }
        record = recordOf (file);
        zp::waitUntilLaterWritesShow (record->identity);
    }
}
} // namespace

BENCHMARK (rounds)->Name ("project_save_open/rounds")->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (saveSnapshot)->Name ("project_save_open/save/snapshot")->Iterations (20)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (savePack)->Name ("project_save_open/save/pack")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (savePackCopied)->Name ("project_save_open/save/pack_copied")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (saveLayout)->Name ("project_save_open/save/layout")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (saveOneCell)->Name ("project_save_open/save/one_cell")->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (saveReplace)->Name ("project_save_open/save/replace")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (openPhases)->Name ("project_save_open/open")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (largeStateSave)->Name ("project_save_open/large_state/save")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (largeStateOpen)->Name ("project_save_open/large_state/open")->Iterations (3)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (sourcesRounds)->Name ("project_save_open/sources/rounds")->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (identityCheck)->Name ("project_save_open/identity_check")->Unit (benchmark::kMicrosecond);
BENCHMARK (replaceUnchanged)->Name ("project_save_open/replace_unchanged")->ArgName ("swap")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
        workspace.made.reset();
    }
    benchmark::Shutdown();
    return 0;
}
