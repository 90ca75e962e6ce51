/*
 * Builds a project archive from two kinds of member: general ones, taken from memory, a stream or
 * the previous file, and audio ones, encoded from the captured samples or copied from the previous
 * file when already stored there. A single sorted list sets the write order. One thread does the
 * writing, one member after another, while a second task encodes the audio batch that comes next.
 * Where each member landed goes back into the general members and the result's media table,
 * alongside counters of what was reused.
 */
#include "project/ProjectPacking.h"

#include "export/ExportEngine.h"
#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "project/ProjectMedia.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>

namespace zorvi::project
{
namespace
{
// Members encoded at a time: a few megabytes each, enough to keep every core busy.
constexpr size_t membersPerBatch = 16;

struct PackedMember
{
    // Exactly one source is set: general members have a non-null other and sample -1, audio
    // members a null other and an index into the library. The sign of sample is what the packing
    // code tests.
    juce::String name;
    OtherMember* other = nullptr;
    int sample = -1;
    bool raw = false;
};

// Writes a member that is not media from where it comes from; where its bytes now lie goes to it.
void writeOtherMember (ArchiveWriter& writer, OtherMember& member, const StoredMediaSource* previous, PackedArchive& packed)
{
    // Each case must leave the offset, size and checksum in member.written. The last value is 0
    // because only audio entries carry a sample rate.
    switch (member.from)
    {
        case OtherMember::From::memory:
        {
            const auto checksum = crc (0, member.bytes.getData(), member.bytes.getSize());
            const auto offset = writer.addMember (member.name, member.bytes.getData(), member.bytes.getSize(), checksum);
            member.written = { offset, (std::int64_t) member.bytes.getSize(), checksum, 0 };
            return;
        }
        case OtherMember::From::stream:
        {
            const auto added = writer.addStream (member.name, *member.stream);
            member.written = { added.offset, added.size, added.checksum, 0 };
            return;
        }
        case OtherMember::From::previousFile:
        {
            // Checked before the counters change, so a missing or unopened previous file isn't
            // counted as reuse.
            if (previous == nullptr || previous->getDescriptor() < 0)
                throw std::runtime_error ("Project media read/write failed");
            ++packed.reusedMembers;
            ++packed.reusedFileMembers;
            packed.reusedBytes += member.stored.size;
            // The checksum recorded for the stored bytes is passed on, so it isn't computed here
            // again.
            const auto offset = writer.copyMember (member.name, previous->getDescriptor(), member.stored.offset, member.stored.size,
                                                   member.stored.checksum);
            member.written = { offset, member.stored.size, member.stored.checksum, 0 };
            return;
        }
    }
}
} // namespace

void runInParallel (size_t count, const std::function<void (size_t)>& job)
{
    // Workers share this counter: next++ hands each index to one worker, so jobs may finish in any
    // order and must not depend on each other. Stop is tested before an index is claimed.
    std::atomic<size_t> next { 0 };
    zorvi::exporting::runOnWorkers ([&] (const std::atomic<bool>& stop) {
        for (size_t n; ! stop.load() && (n = next++) < count;)
            job (n);
    }, count);
}

void packProjectArchive (const juce::File& archive, std::vector<OtherMember>& others,
                         const std::vector<ZorviQuendalAudioProcessor::CapturedSample>& library,
                         const StoredMediaSource* previous, const std::function<void()>& whileForcingToDisk,
                         PackedArchive& packed)
{
    // Counters start from zero on each call. If a later step throws, packed keeps the partial
    // figures.
    packed = {};
    std::vector<PackedMember> members;
    for (auto& other : others)
        members.push_back ({ other.name, &other });
    // A sample gives one audio member, plus a second for its raw audio only when that has samples.
    for (size_t n = 0; n < library.size(); ++n)
    {
        members.push_back ({ mediaMemberName ((int) n, false), {}, (int) n, false });
        if (library[n].raw.getNumSamples() > 0)
            members.push_back ({ mediaMemberName ((int) n, true), {}, (int) n, true });
    }
    // Must come before stored is filled, since stored[k] is matched to members[k] by position.
    std::sort (members.begin(), members.end(), [] (const PackedMember& a, const PackedMember& b) { return memberComesBefore (a.name, b.name); });

    const auto audioOf = [&library] (const PackedMember& member) -> const zorvi::audio::SampleAudio& {
        const auto& sample = library[(size_t) member.sample];
        return member.raw ? sample.raw : sample.audio;
    };
    // The members of unchanged audio, found in the previous file before anything is encoded.
    std::vector<const StoredMedia::Location*> stored (members.size(), nullptr);
    if (previous != nullptr)
        for (size_t k = 0; k < members.size(); ++k)
            if (members[k].sample >= 0)
            {
                const auto& audio = audioOf (members[k]);
                stored[k] = previous->find (audio.getIdentity(), mediaSampleRate (library[(size_t) members[k].sample].sampleRate),
                                            mediaMemberSize (audio.getNumChannels(), audio.getNumSamples()));
            }

    // The media members form one run in that order. The next batch of them is encoded on other
    // threads while this one writes the current batch; the two batches' buffers are reused, so the
    // memory of the encoded members is taken once. Members copied from the previous file are not
    // encoded.
    struct Batch
    {
        size_t begin = 0, end = 0;
        std::vector<std::vector<char>> bytes = std::vector<std::vector<char>> (membersPerBatch);
        std::vector<std::uint32_t> checksums = std::vector<std::uint32_t> (membersPerBatch);
    };
    const auto encode = [&] (Batch& batch, size_t begin, size_t end) {
        batch.begin = begin;
        batch.end = end;
        runInParallel (end - begin, [&] (size_t k) {
            // The slot keeps whatever an earlier batch left in it; the writer never reads it,
            // because it tests stored first.
            if (stored[begin + k] != nullptr)
                return;
            const auto& member = members[begin + k];
            batch.checksums[k] = encodeAudio (audioOf (member), library[(size_t) member.sample].sampleRate, batch.bytes[k]);
        });
    };
    // Stops at the first non-audio member, the list's end or 16 members. With 40 audio members
    // from index 0, the batches are 0-16, 16-32 and 32-40, ends excluded.
    const auto batchEnd = [&members] (size_t begin) {
        auto end = begin;
        while (end < members.size() && members[end].sample >= 0 && end - begin < membersPerBatch)
            ++end;
        return end;
    };

    ArchiveWriter writer (archive);
    const auto written = [&] (size_t k, std::int64_t offset, std::int64_t size, std::uint32_t checksum) {
        const auto& member = members[k];
        const auto content = audioOf (member).getIdentity();
        // Identity 0 gets no entry, though its member is still written. Members sharing an
        // identity share one entry, which the last one written sets.
        if (content != 0)
            packed.media[content] = { offset, size, checksum, mediaSampleRate (library[(size_t) member.sample].sampleRate) };
    };

    Batch batches[2];
    for (size_t i = 0; i < members.size();)
    {
        if (members[i].sample < 0)
        {
            writeOtherMember (writer, *members[i].other, previous, packed);
            ++i;
            continue;
        }

        int current = 0;
        // Declared after batches, so it is destroyed first: if writing throws, the future's
        // destructor waits for the running encode before the buffers go away. The first batch
        // holds at least members[i], so the loop always advances.
        auto pending = std::async (std::launch::async, encode, std::ref (batches[0]), i, batchEnd (i));
        while (pending.valid())
        {
            // Waits for the encoding and rethrows its exception. It also makes pending invalid, so
            // the loop ends unless another batch is launched below.
            pending.get();
            auto& batch = batches[current];
            // The reference batch still names the finished buffer; flipping current afterwards
            // gives the next encode the other one, whose contents have already been written.
            current = 1 - current;
            if (batch.end < members.size() && members[batch.end].sample >= 0)
                pending = std::async (std::launch::async, encode, std::ref (batches[current]), batch.end, batchEnd (batch.end));

            for (auto k = batch.begin; k < batch.end; ++k)
            {
                if (const auto* location = stored[k])
                {
                    ++packed.reusedMembers;
                    packed.reusedBytes += location->size;
                    const auto offset = writer.copyMember (members[k].name, previous->getDescriptor(), location->offset,
                                                           location->size, location->checksum);
                    written (k, offset, location->size, location->checksum);
                }
                else
                {
                    const auto& bytes = batch.bytes[k - batch.begin];
                    const auto checksum = batch.checksums[k - batch.begin];
                    const auto offset = writer.addMember (members[k].name, bytes.data(), bytes.size(), checksum);
                    written (k, offset, (std::int64_t) bytes.size(), checksum);
                }
            }
            // Continues after the audio run, at a general member or the end of the list.
            i = batch.end;
        }
    }
    packed.kernelCopiedBytes = writer.getKernelCopiedBytes();
    packed.members = writer.getMembers();

    writer.finish (whileForcingToDisk);
    // Read after finish, so the size is that of the completed file. An archive of 100 MB with 70
    // MB reused reports 30 MB, which includes the archive's own structures besides new member
    // data.
    packed.writtenBytes = archive.getSize() - packed.reusedBytes;
}
} // namespace zorvi::project
