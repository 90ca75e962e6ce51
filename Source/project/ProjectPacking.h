#pragma once

#include "engine/PluginProcessor.h"
#include "project/ParallelJobs.h"
#include "project/ProjectArchive.h"
#include "project/StoredMedia.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

// Packing a project's archive and the parallel loops of the save and the open. Job thread of a
// save or an open; the helper threads touch only what the job hands them.
namespace zorvi::project
{
/** What a packing wrote: where each sample audio's member now lies in the new archive (by the
    audio's identity, for the next save); the archive's bytes the program wrote itself (headers,
    documents, sources read from their files and encoded media); the members and bytes that came
    from the previous file instead (media, and sources or the instrument's state copied from there:
    `reusedFileMembers` of them), and how many of those bytes the system copied between the files
    without this program reading them. */
struct PackedArchive
{
    std::unordered_map<std::uint64_t, StoredMedia::Location> media;
    std::int64_t writtenBytes = 0;
    std::int64_t reusedMembers = 0;
    std::int64_t reusedFileMembers = 0;
    std::int64_t reusedBytes = 0;
    std::int64_t kernelCopiedBytes = 0;
    // Every member the archive holds, as written (ArchiveWriter::getMembers): set once the last
    // member is written, before the archive is forced to disk, for the check of its layout.
    std::vector<ArchiveMember> members;
};

/** A member of the archive besides the media, and where its bytes come from: held in memory (the
    documents), read from a stream the caller opened (an imported source or the instrument's state
    where it lies), or lying as they are in the previous file (a copy of a file that is no longer
    at hand there). The packing fills `written`: where its bytes now lie in the new archive. */
struct OtherMember
{
    enum class From
    {
        memory,
        stream,
        previousFile
    };

    juce::String name;
    From from = From::memory;
    juce::MemoryBlock bytes;
    std::unique_ptr<juce::InputStream> stream;
    StoredMedia::Location stored;
    StoredMedia::Location written;
};

/** Packs the project into `archive` in writeZip's member order: the other members (`others`)
    from where each says, and each sample's media (media/<n>.wav, media/<n>-raw.wav when the raw
    capture has frames) straight from `library`, without staging the audio as files. A member
    whose audio `previous` holds unchanged (same content identity, same rate, the same bytes the
    encoder would write) is copied from that file as it is (ArchiveWriter::copyMember), as is an
    other member from the previous file; the others are encoded a few at a time in parallel, the
    next batch while the calling thread writes the current one; every member is checked against its
    checksum as it is written (ArchiveWriter). Forces the archive to disk, running
    `whileForcingToDisk` (the save's check of the archive's layout against `packed.members`)
    meanwhile. `packed` is filled as the packing goes,
    so after a failure it still tells whether members were taken from the previous file (an other
    member from the previous file needs `previous`). Throws std::runtime_error with the archive
    writer's and the media encoder's messages, and whatever `whileForcingToDisk` throws. */
void packProjectArchive (const juce::File& archive, std::vector<OtherMember>& others,
                         const std::vector<ZorviQuendalAudioProcessor::CapturedSample>& library,
                         const StoredMediaSource* previous, const std::function<void()>& whileForcingToDisk,
                         PackedArchive& packed);
} // namespace zorvi::project
