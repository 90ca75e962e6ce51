#include "project/ProjectPacking.h"

#include "export/ExportEngine.h"
#include "project/ProjectArchive.h"
#include "project/ProjectDocument.h"
#include "project/ProjectMedia.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>

namespace zorvi::project
{
namespace
{
// Members encoded at a time: a few megabytes each, enough to keep every core busy.
constexpr size_t membersPerBatch = 16;

struct PackedMember
{
    juce::String name;
    juce::File stagedFile;
    int sample = -1;
    bool raw = false;
};
} // namespace

void runInParallel (size_t count, const std::function<void (size_t)>& job)
{
    std::atomic<size_t> next { 0 };
    zorvi::exporting::runOnWorkers ([&] (const std::atomic<bool>& stop) {
        for (size_t n; ! stop.load() && (n = next++) < count;)
            job (n);
    }, count);
}

void packProjectArchive (const juce::File& archive, const juce::File& stagingFolder,
                         std::vector<ZorviQuendalAudioProcessor::CapturedSample>& library,
                         const std::function<void()>& whileForcingToDisk)
{
    std::vector<PackedMember> members;
    for (const auto& file : stagingFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        members.push_back ({ file.getRelativePathFrom (stagingFolder), file });
    for (size_t n = 0; n < library.size(); ++n)
    {
        members.push_back ({ mediaMemberName ((int) n, false), {}, (int) n, false });
        if (library[n].raw.getNumSamples() > 0)
            members.push_back ({ mediaMemberName ((int) n, true), {}, (int) n, true });
    }
    std::sort (members.begin(), members.end(), [] (const PackedMember& a, const PackedMember& b) { return memberComesBefore (a.name, b.name); });

    // The media members form one run in that order. The next batch of them is encoded on other
    // threads while this one writes the current batch; the two batches' buffers are reused, so the
    // memory of the encoded members is taken once.
    struct Batch
    {
        size_t begin = 0, end = 0;
        std::vector<std::vector<char>> bytes = std::vector<std::vector<char>> (membersPerBatch);
        std::vector<std::uint32_t> checksums = std::vector<std::uint32_t> (membersPerBatch);
    };
    const auto encode = [&members, &library] (Batch& batch, size_t begin, size_t end) {
        batch.begin = begin;
        batch.end = end;
        runInParallel (end - begin, [&] (size_t k) {
            const auto& member = members[begin + k];
            const auto& sample = library[(size_t) member.sample];
            batch.checksums[k] = encodeAudio (member.raw ? sample.raw : sample.audio, sample.sampleRate, batch.bytes[k]);
        });
    };
    const auto batchEnd = [&members] (size_t begin) {
        auto end = begin;
        while (end < members.size() && members[end].sample >= 0 && end - begin < membersPerBatch)
            ++end;
        return end;
    };

    ArchiveWriter writer (archive);
    Batch batches[2];
    for (size_t i = 0; i < members.size();)
    {
        if (members[i].sample < 0)
        {
            writer.addFile (members[i].name, members[i].stagedFile);
            ++i;
            continue;
        }

        int current = 0;
        auto pending = std::async (std::launch::async, encode, std::ref (batches[0]), i, batchEnd (i));
        while (pending.valid())
        {
            pending.get();
            auto& batch = batches[current];
            current = 1 - current;
            if (batch.end < members.size() && members[batch.end].sample >= 0)
                pending = std::async (std::launch::async, encode, std::ref (batches[current]), batch.end, batchEnd (batch.end));

            for (auto k = batch.begin; k < batch.end; ++k)
            {
                const auto& bytes = batch.bytes[k - batch.begin];
                writer.addMember (members[k].name, bytes.data(), bytes.size(), batch.checksums[k - batch.begin]);
            }
            i = batch.end;
        }
    }

    // Every member is written and no encoding thread is left.
    for (auto& sample : library)
        sample = {};

    writer.finish (whileForcingToDisk);
}
} // namespace zorvi::project
