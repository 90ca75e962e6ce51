// A save writes only what changed: the media members of samples whose audio did not change since
// the last save or open come from that file as they lie there, the archive stays byte for byte
// what a save that encodes everything writes, and whatever happened to the previous file (gone,
// rewritten, changed behind an unchanged identity) the save still writes the library exactly.

#include "ProjectTestSupport.h"

#include "project/ProjectArchive.h"
#include "project/ProjectMedia.h"
#include "project/ProjectPacking.h"
#include "support/FileSizeLimit.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvi::projecttest;
namespace zp = zorvi::project;

namespace
{
constexpr int sampleCount = 4;
constexpr int frames = 3000;

/** Saves with what the packing wrote; fails the test on an error. */
zp::PackedArchive saveMeasured (Processor& processor, const juce::File& target)
{
    juce::String error;
    zp::LargeInstrumentState none;
    zp::PackedArchive written;
    const auto editor = makeEditorState();
    EXPECT_TRUE (processor.saveProjectFile (target, *editor, none, error, &written)) << error;
    return written;
}

/** A library of `sampleCount` stereo samples, every other one with a raw capture: six members. */
void fillWithRaw (Processor& processor)
{
    fillLibrary (processor, sampleCount, frames, 5);
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (size_t n = 0; n < processor.samples.size(); n += 2)
    {
        juce::AudioBuffer<float> raw (2, frames + 500);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < raw.getNumSamples(); ++i)
                raw.setSample (c, i, 0.001f * (float) ((i * 7 + c + (int) n) % 300) - 0.15f);
        processor.samples[n].raw = std::move (raw);
        processor.samples[n].liveSourceStartSearchSample = 10;
    }
}

constexpr int memberCount = sampleCount + (sampleCount + 1) / 2;

/** Every member of an archive's media: name -> bytes. */
std::map<juce::String, juce::MemoryBlock> mediaOf (const juce::File& archive)
{
    zp::Directory unpacked;
    zp::readZip (archive, unpacked.getFolder(), false, {});
    std::map<juce::String, juce::MemoryBlock> media;
    for (const auto& file : unpacked.getFolder().getChildFile ("media").findChildFiles (juce::File::findFiles, false))
        media["media/" + file.getFileName()] = readBytes (file);
    return media;
}

/** The library: every sample's rate and a checksum of every bit of its audio and raw capture. */
juce::String libraryOf (Processor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    juce::String text;
    for (const auto& sample : processor.samples)
        text << sample.sampleRate << " " << juce::String::toHexString ((juce::int64) audioChecksum (sample.audio)) << " "
             << juce::String::toHexString ((juce::int64) audioChecksum (sample.raw)) << "\n";
    return text;
}

/** Opens `file` into a fresh processor and gives its library, or the error. */
juce::String reopened (const juce::File& file)
{
    Processor processor;
    processor.resetToDefaultPresetState();
    const auto error = open (processor, file);
    return error.isEmpty() ? libraryOf (processor) : "OPEN FAILED: " + error;
}

void changeAudio (Processor& processor, size_t index)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    processor.samples[index].audio.writable().applyGain (0.5f);
}

struct ProjectUnchangedMembers : ::testing::Test
{
    zorvi::test::ScopedTemporaryFolder folder;
    juce::File first = folder.get().getChildFile ("first.zorvi");
    juce::File second = folder.get().getChildFile ("second.zorvi");
    Processor processor;

    void SetUp() override
    {
        processor.resetToDefaultPresetState();
        fillWithRaw (processor);
    }
};
} // namespace

// Catches a save of an unchanged library that encodes its audio again, or whose copied members
// make an archive that differs in any byte from what encoding everything writes.
TEST_F (ProjectUnchangedMembers, AnUnchangedLibraryIsCopiedAndTheArchiveIsTheSame)
{
    const auto full = saveMeasured (processor, first);
    EXPECT_EQ (full.reusedMembers, 0);

    const auto again = saveMeasured (processor, second);
    EXPECT_EQ (again.reusedMembers, memberCount);
    juce::int64 mediaBytes = 0;
    for (const auto& [name, bytes] : mediaOf (first))
        mediaBytes += (juce::int64) bytes.getSize();
    EXPECT_EQ (again.reusedBytes, mediaBytes);
    EXPECT_EQ (again.writtenBytes, second.getSize() - mediaBytes);
    EXPECT_EQ (readBytes (second), readBytes (first));
}

// Catches a save after one cell changed that writes more than that cell's member and the
// document, or that copies the changed cell's stale member from the previous file.
TEST_F (ProjectUnchangedMembers, OneChangedCellWritesOnlyItsMember)
{
    saveMeasured (processor, first);
    changeAudio (processor, 1);

    const auto written = saveMeasured (processor, first);
    EXPECT_EQ (written.reusedMembers, memberCount - 1);
    const auto changedMember = zp::mediaMemberSize (2, frames);
    const auto media = mediaOf (first);
    juce::int64 mediaBytes = 0;
    for (const auto& [name, bytes] : media)
        mediaBytes += (juce::int64) bytes.getSize();
    // What the save wrote itself: the changed member, the documents and the headers.
    EXPECT_LE (written.writtenBytes, first.getSize() - (mediaBytes - changedMember));
    EXPECT_EQ (reopened (first), libraryOf (processor));

    // Byte for byte what a save that encodes everything writes.
    processor.projectStoredMedia.set (nullptr);
    const auto full = saveMeasured (processor, second);
    EXPECT_EQ (full.reusedMembers, 0);
    EXPECT_EQ (readBytes (first), readBytes (second));
}

// Catches an open that leaves nothing for the next save to copy, so that the first save after an
// open encodes the whole library again.
TEST_F (ProjectUnchangedMembers, AnOpenedProjectIsCopiedFromByTheNextSave)
{
    saveMeasured (processor, first);
    Processor other;
    other.resetToDefaultPresetState();
    ASSERT_EQ (open (other, first), "");

    const auto written = saveMeasured (other, second);
    EXPECT_EQ (written.reusedMembers, memberCount);
    EXPECT_EQ (mediaOf (second), mediaOf (first));
    EXPECT_EQ (reopened (second), libraryOf (other));
}

// Catches a save that replaces the previous file although the disk filled while it wrote: in the
// documents, in a member encoded from the library, in a member the system copies from that very
// file, or in the end records. The previous file stays byte for byte, and the next save, with room
// again, writes the library.
TEST_F (ProjectUnchangedMembers, ADiskThatFillsAnywhereInASaveKeepsThePreviousFile)
{
    saveMeasured (processor, first);
    changeAudio (processor, 1); // the next save encodes one member and copies the others
    const auto before = readBytes (first);
    std::vector<zp::ArchiveMember> members;
    zp::readZip (first, {}, true, {}, &members);
    const auto encoded = std::find_if (members.begin(), members.end(), [] (const zp::ArchiveMember& m) { return m.name == "media/1.wav"; });
    const auto copied = std::find_if (members.begin(), members.end(), [] (const zp::ArchiveMember& m) { return m.name == "media/2.wav"; });
    ASSERT_NE (encoded, members.end());
    ASSERT_NE (copied, members.end());

    const std::vector<std::pair<const char*, juce::int64>> room {
        { "in the documents", 100 },
        { "in the encoded member", encoded->offset + encoded->size / 2 },
        { "in a copied member", copied->offset + copied->size / 2 },
        { "in the end records", first.getSize() - 10 },
    };
    for (const auto& [where, bytes] : room)
    {
        SCOPED_TRACE (where);
        juce::String error;
        {
            zorvi::test::FileSizeLimit limit ((rlim_t) bytes);
            zp::LargeInstrumentState none;
            EXPECT_FALSE (processor.saveProjectFile (first, *makeEditorState(), none, error));
        }
        EXPECT_TRUE (error.isNotEmpty());
        EXPECT_EQ (readBytes (first), before) << "the previous file was replaced";
    }
    saveMeasured (processor, first);
    EXPECT_EQ (reopened (first), libraryOf (processor));
}

// One byte of the first media member's samples changed in place, and the file's times put back as
// they were (its change time still moves: the system sets it and nobody can put it back).
void changeOneMediaByteKeepingTheTimes (const juce::File& file)
{
    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    std::vector<zp::ArchiveMember> members;
    zp::readZip (file, {}, true, {}, &members);
    const auto media = members.at (2).offset + 100;
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDWR);
    ASSERT_GE (descriptor, 0);
    char byte = 0;
    ASSERT_EQ (::pread (descriptor, &byte, 1, (off_t) media), 1);
    byte = (char) (byte ^ 0x5a);
    ASSERT_EQ (::pwrite (descriptor, &byte, 1, (off_t) media), 1);
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    ASSERT_EQ (::futimens (descriptor, times), 0);
    ::close (descriptor);
}

// Catches a save that copies from a previous file that is gone or changed (a stale or foreign
// member in the new file), or that fails instead of encoding the audio itself. A file deleted or
// replaced shows in its identity, so the save takes nothing from it; one changed in place with its
// times put back keeps the identity the save goes by (the change time is left out of it, as a
// permission change or a sync client's attribute moves it too), and the check of the copied member
// in the new archive finds it stale, so the save writes every member again from the library.
TEST_F (ProjectUnchangedMembers, APreviousFileChangedOrGoneIsNeverCopiedFrom)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> change;
        bool refusedByItsIdentity;
    };
    const std::vector<Case> cases {
        { "deleted", [] (const juce::File& file) { ASSERT_TRUE (file.deleteFile()); }, true },
        { "replaced by another project", [] (const juce::File& file) {
             Processor foreign;
             foreign.resetToDefaultPresetState();
             fillLibrary (foreign, sampleCount, frames, 99);
             ASSERT_EQ (save (foreign, file), "");
         },
          true },
        { "changed in place with its times put back", [] (const juce::File& file) { changeOneMediaByteKeepingTheTimes (file); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Processor processor;
        processor.resetToDefaultPresetState();
        fillWithRaw (processor);
        first.deleteFile();
        second.deleteFile();
        saveMeasured (processor, first);
        c.change (first);

        // The identity refuses a file deleted or replaced before anything is copied from it.
        const zp::StoredMediaSource source (processor.projectStoredMedia.get());
        EXPECT_EQ (source.getDescriptor() < 0, c.refusedByItsIdentity);

        const auto written = saveMeasured (processor, second);
        EXPECT_EQ (written.reusedMembers, 0);
        EXPECT_EQ (reopened (second), libraryOf (processor));
        // And the next save copies from the file just written.
        EXPECT_EQ (saveMeasured (processor, second).reusedMembers, memberCount);
    }
}

// Catches a save that keeps a stale member it copied from a previous file whose change its identity
// did not show (a file system whose times do not follow every write): the copied member, read
// again from the new archive, does not give its checksum, and the save writes the archive again
// with every member encoded from the library. Here the identity noted is the changed file's own.
TEST_F (ProjectUnchangedMembers, AStaleMemberTheIdentityMissedIsCaughtByItsCheck)
{
    saveMeasured (processor, first);
    changeOneMediaByteKeepingTheTimes (first);
    auto missed = std::make_shared<zp::StoredMedia> (*processor.projectStoredMedia.get());
    const zp::ReadOnlyFile changed (first);
    const auto identity = zp::identifyOpenFile (changed.getDescriptor());
    ASSERT_TRUE (identity.has_value());
    missed->identity = *identity;
    processor.projectStoredMedia.set (std::shared_ptr<const zp::StoredMedia> (std::move (missed)));
    ASSERT_GE (zp::StoredMediaSource (processor.projectStoredMedia.get()).getDescriptor(), 0) << "the file is taken as unchanged";

    const auto written = saveMeasured (processor, second);
    EXPECT_EQ (written.reusedMembers, 0) << "the archive was written again from the library";
    EXPECT_EQ (reopened (second), libraryOf (processor));
}

// Catches an open that lets the next save copy a member that does not hold exactly what the save
// writes for the audio read from it: a member with a sample that is not finite (read as silence),
// one whose stated rate differs from the sample's, one with a chunk of its own. Each is encoded
// again; every other member is still copied.
TEST_F (ProjectUnchangedMembers, MembersNotAsTheSaveWritesThemAreEncodedAgain)
{
    saveMeasured (processor, first);
    const auto crafted = folder.get().getChildFile ("crafted.zorvi");
    std::vector<juce::AudioBuffer<float>> buffers;
    {
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        for (const auto& sample : processor.samples)
            buffers.push_back (sample.audio.get());
    }
    repack (first, crafted, {}, [&] (const juce::File& unpacked) {
        auto withNan = buffers[1];
        withNan.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
        const auto media = unpacked.getChildFile ("media");
        zp::writeAudio (media.getChildFile ("1.wav"), withNan, 48000.0);
        zp::writeAudio (media.getChildFile ("2.wav"), buffers[2], 44100.0);
        auto bytes = readBytes (media.getChildFile ("3.wav"));
        const char chunk[] = { 'J', 'U', 'N', 'K', 4, 0, 0, 0, 1, 2, 3, 4 };
        bytes.append (chunk, sizeof (chunk));
        juce::uint32 riffSize = (juce::uint32) bytes.getSize() - 8;
        bytes.copyFrom (&riffSize, 4, 4);
        ASSERT_TRUE (media.getChildFile ("3.wav").replaceWithData (bytes.getData(), bytes.getSize()));
    });

    Processor other;
    other.resetToDefaultPresetState();
    ASSERT_EQ (open (other, crafted), "");
    const auto written = saveMeasured (other, second);
    EXPECT_EQ (written.reusedMembers, memberCount - 3);

    // What the save wrote for them is the encoding of the audio the open read.
    const auto media = mediaOf (second);
    const std::lock_guard<std::mutex> lock (other.samplesMutex);
    for (const int n : { 1, 2, 3 })
    {
        SCOPED_TRACE (n);
        std::vector<char> expected;
        zp::encodeAudio (other.samples[(size_t) n].audio, other.samples[(size_t) n].sampleRate, expected);
        const auto& stored = media.at ("media/" + juce::String (n) + ".wav");
        ASSERT_EQ (stored.getSize(), expected.size());
        EXPECT_EQ (std::memcmp (stored.getData(), expected.data(), expected.size()), 0);
    }
}

// Catches a list of members whose offsets or sizes do not point at the members' own bytes, or a
// list handed out for an archive that was refused.
TEST_F (ProjectUnchangedMembers, TheReaderTellsWhereEveryMemberLies)
{
    saveMeasured (processor, first);
    std::vector<zp::ArchiveMember> members;
    zp::readZip (first, {}, true, {}, &members);
    ASSERT_EQ ((int) members.size(), memberCount + 2);
    const auto media = mediaOf (first);
    const auto archive = readBytes (first);
    for (const auto& member : members)
    {
        SCOPED_TRACE (member.name);
        ASSERT_LE (member.offset + member.size, (juce::int64) archive.getSize());
        EXPECT_EQ (zp::crc (0, static_cast<const char*> (archive.getData()) + member.offset, (size_t) member.size), member.checksum);
        if (const auto found = media.find (member.name); found != media.end())
        {
            EXPECT_EQ (std::memcmp (found->second.getData(), static_cast<const char*> (archive.getData()) + member.offset, (size_t) member.size), 0);
        }
    }

    auto damaged = archive;
    static_cast<char*> (damaged.getData())[members.back().offset] ^= 1;
    const auto bad = folder.get().getChildFile ("bad.zorvi");
    ASSERT_TRUE (bad.replaceWithData (damaged.getData(), damaged.getSize()));
    std::vector<zp::ArchiveMember> none;
    EXPECT_THROW (zp::readZip (bad, {}, true, {}, &none), std::runtime_error);
    EXPECT_TRUE (none.empty());
}

// Catches a save that trusts where it noted a member: should the noted place no longer hold the
// member's bytes while the file's identity is unchanged, the copy's check refuses it and the
// save writes the archive again with every member encoded, instead of failing or keeping it.
TEST_F (ProjectUnchangedMembers, AMemberCopiedWrongIsCaughtAndEncodedAgain)
{
    saveMeasured (processor, first);
    const auto noted = processor.projectStoredMedia.get();
    ASSERT_NE (noted, nullptr);
    ASSERT_EQ ((int) noted->members.size(), memberCount);
    auto misplaced = std::make_shared<zp::StoredMedia> (*noted);
    for (auto& [content, location] : misplaced->members)
        location.offset += 4;
    processor.projectStoredMedia.set (misplaced);

    const auto written = saveMeasured (processor, second);
    EXPECT_EQ (written.reusedMembers, 0);
    EXPECT_EQ (readBytes (second), readBytes (first));
    EXPECT_EQ (reopened (second), libraryOf (processor));
}
