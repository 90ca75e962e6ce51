#pragma once

#include "engine/PluginProcessor.h"
#include "project/StoredMedia.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

// Packing a project's archive and the parallel loops of the save and the open. Job thread of a
// save or an open; the helper threads touch only what the job hands them.
namespace zorvi::project
{
/** Runs job (0 .. count-1) on the calling thread and up to seven more; returns when every job has
    ended, rethrowing the first exception on the calling thread (the other jobs stop early). */
void runInParallel (size_t count, const std::function<void (size_t)>& job);

/** What a packing wrote: where each sample audio's member now lies in the new archive (by the
    audio's identity, for the next save); the archive's bytes the program wrote itself (headers,
    documents, sources and encoded media); the members and bytes that came from the previous file
    instead, and how many of those the system copied between the files without this program
    reading them. */
struct PackedArchive
{
    std::unordered_map<std::uint64_t, StoredMedia::Location> media;
    std::int64_t writtenBytes = 0;
    std::int64_t reusedMembers = 0;
    std::int64_t reusedBytes = 0;
    std::int64_t kernelCopiedBytes = 0;
};

/** Packs the project into `archive` in writeZip's member order: the files staged in
    `stagingFolder` (the documents and the copied sources) as they are, and each sample's media
    (media/<n>.wav, media/<n>-raw.wav when the raw capture has frames) straight from `library`,
    without staging the audio as files. A member whose audio `previous` holds unchanged (same
    content identity, same rate, the same bytes the encoder would write) is copied from that file
    as it is (ArchiveWriter::copyMember); the others are encoded a few at a time in parallel, the
    next batch while the calling thread writes the current one. Forces the archive to disk, running
    `whileForcingToDisk` (the save's read-back) meanwhile. `packed` is filled as the packing goes,
    so after a failure it still tells whether members were taken from the previous file. Throws
    std::runtime_error with the archive writer's and the media encoder's messages, and whatever
    `whileForcingToDisk` throws. */
void packProjectArchive (const juce::File& archive, const juce::File& stagingFolder,
                         const std::vector<ZorviQuendalAudioProcessor::CapturedSample>& library,
                         const StoredMediaSource* previous, const std::function<void()>& whileForcingToDisk,
                         PackedArchive& packed);
} // namespace zorvi::project
