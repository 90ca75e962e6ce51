#include "project/ProjectArchive.h"
#include "project/ArchiveBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvi::project;
using namespace zorvi::project::testing;

namespace
{
// Runs readZip and returns the message of its failure, or "" when the archive was accepted.
std::string readMessage (const juce::File& archive, const juce::File& destination, bool verifyOnly,
                         const std::function<void (float)>& progress = {})
{
    try
    {
        readZip (archive, destination, verifyOnly, progress);
        return {};
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

// Runs checkZipLayout and returns the message of its failure, or "" when the layout was accepted.
std::string layoutMessage (const juce::File& archive, const std::vector<ArchiveMember>* written = nullptr)
{
    try
    {
        checkZipLayout (archive, written);
        return {};
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

void writeText (const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    writeBytes (file, text);
}
} // namespace

//==============================================================================
// Catches a table or slicing fault in the CRC: every length and split must agree with zlib.
TEST (ProjectArchiveCrc, AgreesWithZlibForEveryLengthAndAnySplit)
{
    std::mt19937 random (7);
    Bytes data (70000, '\0');
    for (auto& c : data)
        c = (char) random();

    for (size_t length : { 0, 1, 7, 8, 9, 15, 16, 17, 63, 1000, 65536, 70000 })
    {
        const Bytes part = data.substr (0, length);
        EXPECT_EQ (crc (0, part.data(), part.size()), zlibCrc (part)) << "length " << length;

        const auto split = length / 3;
        const auto first = crc (0, part.data(), split);
        EXPECT_EQ (crc (first, part.data() + split, length - split), zlibCrc (part)) << "split " << length;
    }

    // Every short length at every alignment crosses the boundaries of the wide and the byte loop.
    for (size_t offset = 0; offset < 4; ++offset)
        for (size_t length = 0; length <= 300; ++length)
            ASSERT_EQ (crc (0, data.data() + offset, length), zlibCrc (data.substr (offset, length)))
                << "offset " << offset << " length " << length;

    EXPECT_EQ (crc (0x12345678u, data.data(), 0), 0x12345678u);
    EXPECT_EQ (crc (0, "123456789", 9), 0xCBF43926u); // the standard check value
}

// Catches a lost or miscounted write in the verify pass.
TEST (ProjectArchiveVerifyStream, CountsBytesAndKeepsNone)
{
    VerifyStream stream;
    std::vector<char> bytes (65536, 'x');
    EXPECT_TRUE (stream.write (bytes.data(), 10));
    EXPECT_TRUE (stream.write (bytes.data(), 0));
    EXPECT_TRUE (stream.write (bytes.data(), 65536));
    EXPECT_EQ (stream.getPosition(), 65546);
    EXPECT_TRUE (stream.setPosition (3));
    EXPECT_EQ (stream.getPosition(), 3);
}

//==============================================================================
// Catches any drift of a header field, offset, CRC patch or end record from the profile.
TEST (ProjectArchiveWriter, OneMemberIsByteExact)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    writeText (staging.getChildFile ("manifest.json"), "abc");

    const auto archive = scratch / "out.zorvi";
    writeZip (staging, archive);

    // Built field by field from the profile, independent of the writer.
    const Bytes data = "abc";
    const std::string name = "manifest.json";
    Bytes expected;
    le32 (expected, 0x04034b50); le16 (expected, 45); le16 (expected, 0x0800); le16 (expected, 0);
    le16 (expected, 0); le16 (expected, 0x0021); le32 (expected, zlibCrc (data));
    le32 (expected, 0xFFFFFFFF); le32 (expected, 0xFFFFFFFF); le16 (expected, 13); le16 (expected, 20);
    expected += name;
    le16 (expected, 1); le16 (expected, 16); le64 (expected, 3); le64 (expected, 3);
    expected += data;
    const auto centralStart = expected.size();
    le32 (expected, 0x02014b50); le16 (expected, 45); le16 (expected, 45); le16 (expected, 0x0800);
    le16 (expected, 0); le16 (expected, 0); le16 (expected, 0x0021); le32 (expected, zlibCrc (data));
    le32 (expected, 0xFFFFFFFF); le32 (expected, 0xFFFFFFFF); le16 (expected, 13); le16 (expected, 28);
    le16 (expected, 0); le16 (expected, 0); le16 (expected, 0); le32 (expected, 0); le32 (expected, 0xFFFFFFFF);
    expected += name;
    le16 (expected, 1); le16 (expected, 24); le64 (expected, 3); le64 (expected, 3); le64 (expected, 0);
    const auto centralEnd = expected.size();
    le32 (expected, 0x06064b50); le64 (expected, 44); le16 (expected, 45); le16 (expected, 45);
    le32 (expected, 0); le32 (expected, 0); le64 (expected, 1); le64 (expected, 1);
    le64 (expected, centralEnd - centralStart); le64 (expected, centralStart);
    le32 (expected, 0x07064b50); le32 (expected, 0); le64 (expected, centralEnd); le32 (expected, 1);
    le32 (expected, 0x06054b50); le16 (expected, 0); le16 (expected, 0); le16 (expected, 0xFFFF);
    le16 (expected, 0xFFFF); le32 (expected, 0xFFFFFFFF); le32 (expected, 0xFFFFFFFF); le16 (expected, 0);

    ASSERT_EQ (expected.size(), 251u);
    EXPECT_EQ (readBytes (archive), expected);
    EXPECT_EQ (buildArchive ({ { name, data } }), expected); // the hostile table's builder agrees
}

// Catches an empty archive that is not the bare 98 bytes of end records, or one the reader takes.
TEST (ProjectArchiveWriter, EmptyFolderGives98BytesThatReadingRefuses)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    staging.getChildFile ("media").createDirectory(); // folders are never members

    const auto archive = scratch / "empty.zorvi";
    writeZip (staging, archive);

    EXPECT_EQ (archive.getSize(), 98);
    EXPECT_EQ (readMessage (archive, scratch / "x", true), "Invalid project member header");
}

// Catches a wrong member order (manifest and document first, then code-point order) and an old
// archive's bytes surviving at the end of a rewritten one.
TEST (ProjectArchiveWriter, OrdersMembersAndReplacesOldContent)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    for (auto* name : { "sources/1.aiff", "media/0.wav", "project.xml", "media/0-raw.wav",
                        "sources/0.WAV", "manifest.json", "media/1.wav", "media/10.wav" })
        writeText (staging.getChildFile (name), name);

    const auto archive = scratch / "ordered.zorvi";
    writeBytes (archive, Bytes (100000, 'Z'));
    writeZip (staging, archive);

    const auto bytes = readBytes (archive);
    const std::vector<std::string> expected { "manifest.json", "project.xml", "media/0-raw.wav", "media/0.wav",
                                              "media/1.wav", "media/10.wav", "sources/0.WAV", "sources/1.aiff" };
    EXPECT_EQ (localMemberNames (bytes), expected);
    EXPECT_EQ (bytes.find ("ZZZZ"), std::string::npos);
    EXPECT_EQ (readMessage (archive, {}, true), "");
}

// Catches a writer that fails to report a vanished staging file.
TEST (ProjectArchiveWriter, UnwritableArchiveIsReported)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    writeText (staging.getChildFile ("manifest.json"), "x");

    try
    {
        writeZip (staging, scratch / "no-such-folder/out.zorvi");
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Cannot write project");
    }
}

// Catches a staged file that cannot be read being packed as an empty member instead of reported.
TEST (ProjectArchiveWriter, UnreadableStagedFileIsReported)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    writeText (staging.getChildFile ("manifest.json"), "x");
    staging.getChildFile ("media").createDirectory();
    ASSERT_EQ (::symlink ((scratch / "nowhere").getFullPathName().toRawUTF8(),
                          staging.getChildFile ("media/0.wav").getFullPathName().toRawUTF8()), 0);

    try
    {
        writeZip (staging, scratch / "out.zorvi");
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Missing collected media");
    }
}

// Catches a member kept in the archive whose bytes are not what its header states: held in memory
// (a buffer changed after its checksum was taken) or copied by the system from another file that
// does not hold them where noted. Each is refused as it is written, with the reader's words, and
// every member whose bytes are right is taken as before.
TEST (ProjectArchiveWriter, AMemberWhoseBytesAreNotItsChecksumIsRefusedAsWritten)
{
    ScratchFolder scratch;
    const Bytes payload (300000, 'p'); // more than one of the writer's check pieces
    Bytes source = "head";
    source += payload;
    const auto sourceFile = scratch / "source.bin";
    writeBytes (sourceFile, source);
    const auto descriptor = ::open (sourceFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (descriptor, 0);
    const auto right = zlibCrc (payload);

    struct Case
    {
        const char* what;
        std::function<void (ArchiveWriter&)> add;
        std::string message;
    };
    const std::vector<Case> cases {
        { "from memory, right checksum", [&] (ArchiveWriter& w) { w.addMember ("media/0.wav", payload.data(), payload.size(), right); }, "" },
        { "from memory, wrong checksum", [&] (ArchiveWriter& w) { w.addMember ("media/0.wav", payload.data(), payload.size(), right ^ 1u); },
          "Project checksum mismatch" },
        { "copied, right place", [&] (ArchiveWriter& w) { w.copyMember ("media/0.wav", descriptor, 4, (std::int64_t) payload.size(), right); }, "" },
        { "copied, noted at the wrong place", [&] (ArchiveWriter& w) { w.copyMember ("media/0.wav", descriptor, 0, (std::int64_t) payload.size(), right); },
          "Project checksum mismatch" },
        { "copied, past the source's end", [&] (ArchiveWriter& w) { w.copyMember ("media/0.wav", descriptor, 8, (std::int64_t) payload.size(), right); },
          "Project media read/write failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto archive = scratch / "out.zorvi";
        std::string message;
        try
        {
            ArchiveWriter writer (archive);
            writer.addMember ("manifest.json", "{}", 2, zlibCrc ("{}"));
            c.add (writer);
            writer.finish();
        }
        catch (const std::runtime_error& e)
        {
            message = e.what();
        }
        EXPECT_EQ (message, c.message);
        if (message.empty())
        {
            EXPECT_EQ (readMessage (archive, {}, true), "");
            EXPECT_NE (readBytes (archive).find (payload), std::string::npos);
        }
    }
    ::close (descriptor);
}

// Catches a layout check that takes an archive whose headers do not state what was written: a
// CRC-32 field changed after its member was written (as a patch gone astray would leave it), or
// the list of what was written differing in a name, a place, a size or the number of members.
TEST (ProjectArchiveWriter, TheLayoutCheckFindsInTheHeadersWhatWasWritten)
{
    ScratchFolder scratch;
    const auto archive = scratch / "out.zorvi";
    std::vector<ArchiveMember> written;
    {
        ArchiveWriter writer (archive);
        writer.addMember ("manifest.json", "{}", 2, zlibCrc ("{}"));
        writer.addMember ("media/0.wav", "abcdef", 6, zlibCrc ("abcdef"));
        written = writer.getMembers();
        writer.finish();
    }
    ASSERT_EQ (written.size(), 2u);
    EXPECT_EQ (layoutMessage (archive, &written), "");

    const auto mismatch = "Project checksum mismatch";
    const auto wrong = "Project write failed; previous file was preserved";
    const std::vector<std::pair<const char*, std::function<void (std::vector<ArchiveMember>&)>>> listed {
        { "another name", [] (std::vector<ArchiveMember>& m) { m[1].name = "media/1.wav"; } },
        { "another place", [] (std::vector<ArchiveMember>& m) { m[1].offset += 1; } },
        { "another size", [] (std::vector<ArchiveMember>& m) { m[1].size -= 1; } },
        { "one member more", [] (std::vector<ArchiveMember>& m) { m.push_back (m.back()); } },
        { "one member less", [] (std::vector<ArchiveMember>& m) { m.pop_back(); } },
    };
    for (const auto& [what, change] : listed)
    {
        SCOPED_TRACE (what);
        auto differing = written;
        change (differing);
        EXPECT_EQ (layoutMessage (archive, &differing), wrong);
    }

    // The second member's CRC-32 field (14 bytes into its local header) changed in the file.
    auto bytes = readBytes (archive);
    const auto header = bytes.find (Bytes ("PK\x03\x04", 4), 1);
    ASSERT_NE (header, Bytes::npos);
    bytes[header + 14] = (char) (bytes[header + 14] ^ 0x01);
    writeBytes (archive, bytes);
    EXPECT_EQ (layoutMessage (archive, &written), mismatch);
    EXPECT_EQ (layoutMessage (archive), "") << "without the list, only the layout is walked";
}

//==============================================================================
// Catches a container that only our own reader understands: two independent readers test it.
TEST (ProjectArchiveWriter, IndependentReadersAcceptOurArchives)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    writeText (staging.getChildFile ("manifest.json"), "{\"format\":\"zorvi\"}");
    writeText (staging.getChildFile ("project.xml"), "<ZORVI_PROJECT/>");
    writeText (staging.getChildFile ("media/0.wav"), Bytes (200000, '\x5A'));
    writeText (staging.getChildFile ("sources/0"), "");

    const auto archive = scratch / "peer.zorvi";
    writeZip (staging, archive);

    juce::ChildProcess python;
    ASSERT_TRUE (python.start (juce::StringArray { "python3", "-c",
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "assert z.read('media/0.wav') == b'Z' * 200000\n"
        "print(','.join(z.namelist()))\n",
        archive.getFullPathName() }));
    const auto pythonOutput = python.readAllProcessOutput();
    EXPECT_EQ (python.getExitCode(), 0u) << pythonOutput;
    EXPECT_EQ (pythonOutput.trim(), "manifest.json,project.xml,media/0.wav,sources/0");

    juce::ChildProcess unzip;
    ASSERT_TRUE (unzip.start (juce::StringArray { "unzip", "-t", archive.getFullPathName() }));
    const auto unzipOutput = unzip.readAllProcessOutput();
    EXPECT_EQ (unzip.getExitCode(), 0u) << unzipOutput;
    EXPECT_TRUE (unzipOutput.contains ("No errors detected")) << unzipOutput;
}

//==============================================================================
// Catches extraction that loses or alters bytes, a missed empty member, and a progress report
// that is missing, falls back or reaches 1.
TEST (ProjectArchiveReader, ExtractsWhatWasWrittenWithRisingProgress)
{
    ScratchFolder scratch;
    const auto staging = scratch / "staging";
    std::mt19937 random (3);
    Bytes big (300000, '\0');
    for (auto& c : big)
        c = (char) random();

    writeText (staging.getChildFile ("manifest.json"), "m");
    writeText (staging.getChildFile ("project.xml"), "<x/>");
    writeText (staging.getChildFile ("media/0.wav"), big);
    writeText (staging.getChildFile ("media/0-raw.wav"), "");
    writeText (staging.getChildFile ("sources/12.flac"), "flac");

    const auto archive = scratch / "p.zorvi";
    writeZip (staging, archive);

    const auto destination = scratch / "out";
    destination.createDirectory();
    std::vector<float> reports;
    EXPECT_EQ (readMessage (archive, destination, false, [&] (float f) { reports.push_back (f); }), "");

    EXPECT_EQ (readBytes (destination.getChildFile ("media/0.wav")), big);
    EXPECT_EQ (readBytes (destination.getChildFile ("sources/12.flac")), "flac");
    EXPECT_TRUE (destination.getChildFile ("media/0-raw.wav").existsAsFile());
    EXPECT_EQ (destination.getChildFile ("media/0-raw.wav").getSize(), 0);
    EXPECT_EQ (treeBelow (destination), treeBelow (staging));

    // manifest, project.xml and flac one chunk each, the big member five: no call for the empty one.
    ASSERT_EQ (reports.size(), 8u);
    EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
    EXPECT_GT (reports.front(), 0.0f);
    EXPECT_LT (reports.back(), 1.0f);

    // The empty member carries CRC 0 and size 0 in both ZIP64 fields.
    const auto bytes = readBytes (archive);
    const auto at = bytes.find ("media/0-raw.wav");
    ASSERT_NE (at, std::string::npos);
    EXPECT_EQ (bytes.substr (at - 30 + 14, 4), Bytes (4, '\0'));
    EXPECT_EQ (bytes.substr (at + 15 + 4, 16), Bytes (16, '\0'));
}

// Catches members whose bytes are only summed (verify-only, and the open's media, which it reads
// in place later) failing at another member than the first fault in the archive's order, or a
// list of members handed back from an archive that failed: a bad checksum before a bad header, a
// bad header after good members, and the last of many members bad, in each way of reading.
TEST (ProjectArchiveReader, MembersOnlySummedFailAtTheFirstFaultInTheArchivesOrder)
{
    ScratchFolder scratch;
    std::mt19937 random (5);
    const auto noise = [&random] (size_t size) {
        Bytes bytes (size, '\0');
        for (auto& c : bytes)
            c = (char) random();
        return bytes;
    };
    const auto member = [] (std::string name, Bytes data) {
        HandMember m;
        m.name = std::move (name);
        m.data = std::move (data);
        return m;
    };
    const auto badChecksum = [] (HandMember m) {
        m.crc = zlibCrc (m.data) ^ 1u;
        return m;
    };
    const auto badHeader = [] (HandMember m) {
        m.method = 8;
        return m;
    };

    struct Case
    {
        const char* label;
        std::vector<HandMember> members;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back ({ "a bad checksum before a bad header",
                       { member ("manifest.json", "m"), member ("project.xml", "<x/>"), badChecksum (member ("media/0.wav", noise (300000))),
                         member ("media/1.wav", noise (1000)), badHeader (member ("sources/0.flac", "flac")) },
                       "Project checksum mismatch" });
    cases.push_back ({ "a bad header after good members",
                       { member ("manifest.json", "m"), member ("project.xml", "<x/>"), member ("media/0.wav", noise (300000)),
                         badHeader (member ("media/1.wav", noise (1000))) },
                       "Unsupported project archive profile" });
    std::vector<HandMember> many { member ("manifest.json", "m"), member ("project.xml", "<x/>") };
    for (int k = 0; k < 40; ++k)
        many.push_back (member ("media/" + std::to_string (k) + ".wav", noise (20000 + 997 * (size_t) k)));
    many.back() = badChecksum (many.back());
    cases.push_back ({ "the last of many members bad", many, "Project checksum mismatch" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto archive = scratch / "faults.zorvi";
        writeBytes (archive, buildArchive (c.members));
        struct Way
        {
            const char* name;
            bool verifyOnly, extractMedia;
        };
        for (const auto& way : { Way { "verify-only", true, true }, Way { "extraction", false, true }, Way { "the open's", false, false } })
        {
            SCOPED_TRACE (way.name);
            const auto destination = scratch / "dest";
            destination.deleteRecursively();
            destination.createDirectory();
            std::vector<ArchiveMember> members;
            std::string message;
            try
            {
                readZip (archive, destination, way.verifyOnly, {}, &members, way.extractMedia);
            }
            catch (const std::runtime_error& e)
            {
                message = e.what();
            }
            EXPECT_EQ (message, c.message);
            EXPECT_TRUE (members.empty());
        }
    }

    // Without a fault, the open's way lists every member and its progress rises, below 1, through
    // the members summed after the walk.
    many.back() = member ("media/39.wav", noise (1000));
    const auto archive = scratch / "good.zorvi";
    writeBytes (archive, buildArchive (many));
    std::vector<ArchiveMember> members;
    std::vector<float> reports;
    readZip (archive, scratch / "good", false, [&reports] (float f) { reports.push_back (f); }, &members, false);
    EXPECT_EQ (members.size(), many.size());
    ASSERT_FALSE (reports.empty());
    EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
    EXPECT_GT (reports.front(), 0.0f);
    EXPECT_LT (reports.back(), 1.0f);
}

// Catches verify-only mode that touches the destination.
TEST (ProjectArchiveReader, VerifyOnlyWritesNothing)
{
    ScratchFolder scratch;
    const auto archive = scratch / "v.zorvi";
    writeBytes (archive, buildArchive ({ { "manifest.json", "m" }, { "media/3.wav", "abc" } }));

    const auto destination = scratch / "dest";
    destination.createDirectory();
    EXPECT_EQ (readMessage (archive, destination, true), "");
    EXPECT_TRUE (treeBelow (destination).empty());
}

// Catches the acceptance of plain 32-bit sizes being lost while tightening the profile.
TEST (ProjectArchiveReader, AcceptsPlainStoredMemberWith32BitSizes)
{
    ScratchFolder scratch;
    HandMember plain { "project.xml", "<doc/>" };
    plain.headerSize32 = 6;
    plain.extra = Bytes();

    const auto archive = scratch / "plain.zorvi";
    writeBytes (archive, buildArchive ({ plain }));
    const auto destination = scratch / "dest";
    destination.createDirectory();
    EXPECT_EQ (readMessage (archive, destination, false), "");
    EXPECT_EQ (readBytes (destination.getChildFile ("project.xml")), "<doc/>");
}

//==============================================================================
namespace
{
struct HostileCase
{
    const char* label;
    Bytes archive;
    std::string message;
    // What the save's layout check says, where it differs: it does not read the members' bytes.
    std::optional<std::string> layout {};
};

HandMember member (std::string name, Bytes data = "data")
{
    return HandMember { std::move (name), std::move (data) };
}

Bytes withLastByteCut (Bytes b) { b.pop_back(); return b; }
Bytes withByteAppended (Bytes b) { b.push_back ('\0'); return b; }

Bytes withDataByteFlipped()
{
    auto b = buildArchive ({ member ("manifest.json", "0123456789") });
    const auto at = b.find ("0123456789");
    b[at + 4] = (char) (b[at + 4] ^ 0x01);
    return b;
}

HandMember sized (std::uint32_t headerSize, Bytes extra)
{
    auto m = member ("media/0.wav");
    m.headerSize32 = headerSize;
    m.extra = std::move (extra);
    return m;
}

Bytes zip64SizeOnly (std::uint64_t size)
{
    Bytes e;
    le16 (e, 1);
    le16 (e, 8);
    le64 (e, size);
    return e;
}

Bytes manyMembers (int count)
{
    std::vector<HandMember> members;
    for (int i = 0; i < count; ++i)
        members.push_back (member ("media/" + std::to_string (i) + ".wav", ""));
    return buildArchive (members);
}

// A member whose ZIP64 size makes its bytes end `overlap` bytes into the end record.
Bytes reachingTheEndRecord (std::uint64_t overlap)
{
    const auto total = buildArchive ({ sized (0xFFFFFFFFu, zip64Extra (0, 0)) }).size();
    const std::uint64_t dataStart = 30 + 11 + 20;
    const auto size = total - 22 - dataStart + overlap;
    return buildArchive ({ sized (0xFFFFFFFFu, zip64Extra (size, size)) });
}

// A sound archive whose first local header claims a 4,000-byte name: the file ends inside it.
Bytes nameRunningPastTheEnd()
{
    auto b = buildArchive ({ member ("media/0.wav") });
    b[26] = (char) (4000 & 0xFF);
    b[27] = (char) (4000 >> 8);
    return b;
}

// An archive that starts with its central directory: a member list without members.
Bytes centralDirectoryOnly()
{
    const auto full = buildArchive ({ member ("manifest.json") });
    return full.substr (full.find (Bytes ("PK\x01\x02", 4)));
}

std::vector<HostileCase> hostileCases()
{
    auto bit3 = member ("media/0.wav");
    bit3.flags = 0x0808;
    auto deflated = member ("media/0.wav");
    deflated.method = 8;
    auto symlink = member ("sources/0", "/etc/passwd");
    symlink.versionMadeBy = (3 << 8) | 45;     // made on Unix
    symlink.externalAttributes = 0120777u << 16; // S_IFLNK | 0777

    Bytes leftoverExtra = zip64Extra (4, 4);
    leftoverExtra += Bytes (3, '\0');

    Bytes extraPastEnd;
    le16 (extraPastEnd, 1);
    le16 (extraPastEnd, 40);
    extraPastEnd += Bytes (16, '\0');

    const Bytes unsafe = "Unsafe or duplicate project path";
    const Bytes profile = "Unsupported project archive profile";
    const Bytes size = "Invalid media size";

    return {
        { "leading slash", buildArchive ({ member ("/tmp/zq-escape") }), unsafe },
        { "parent step", buildArchive ({ member ("a/../b") }), unsafe },
        { "parent step into media", buildArchive ({ member ("media/../../zq-escape") }), unsafe },
        { "backslash", buildArchive ({ member ("a\\b") }), unsafe },
        { "colon", buildArchive ({ member ("c:x") }), unsafe },
        { "three dots", buildArchive ({ member ("...") }), unsafe },
        { "duplicate name", buildArchive ({ member ("media/0.wav"), member ("media/0.wav") }), unsafe },
        { "home folder", buildArchive ({ member ("~/x") }), unsafe },
        { "other user's home", buildArchive ({ member ("~user/x") }), unsafe },
        { "overlong UTF-8 dots", buildArchive ({ member ("media/\xC0\xAE\xC0\xAE/\xC0\xAE\xC0\xAE/zq-escape") }), unsafe },
        { "overlong UTF-8 slash", buildArchive ({ member ("sources\xC0\xAF" "0") }), unsafe },
        { "zero byte cuts the name", buildArchive ({ member (std::string ("manifest.json\0/../x", 19)) }), unsafe },
        { "name outside the project forms", buildArchive ({ member ("notes.txt") }), unsafe },
        { "leading zero", buildArchive ({ member ("media/01.wav") }), unsafe },
        { "long source extension", buildArchive ({ member ("sources/0.abcdefghi") }), unsafe },
        { "source extension with a dot", buildArchive ({ member ("sources/0.tar.gz") }), unsafe },
        { "data descriptor bit", buildArchive ({ bit3 }), profile },
        { "deflated member", buildArchive ({ deflated }), profile },
        { "4096-byte name", buildArchive ({ member (std::string (4096, 'a')) }), profile },
        { "name runs past the end of the file", nameRunningPastTheEnd(), "Truncated member name" },
        { "bytes left over after the extra records", buildArchive ({ sized (0xFFFFFFFFu, leftoverExtra) }), size },
        { "32-bit sizes marked ZIP64, no ZIP64 record", buildArchive ({ sized (0xFFFFFFFFu, Bytes()) }), size },
        { "ZIP64 record too short", buildArchive ({ sized (0xFFFFFFFFu, zip64SizeOnly (4)) }), "Missing ZIP64 size" },
        { "extra record past its area", buildArchive ({ sized (0xFFFFFFFFu, extraPastEnd) }), "Invalid project extra field" },
        { "size + offset overflows", buildArchive ({ sized (0xFFFFFFFFu, zip64Extra (0x7FFFFFFFFFFFFFF0ull, 0x7FFFFFFFFFFFFFF0ull)) }), size },
        { "negative size", buildArchive ({ sized (0xFFFFFFFFu, zip64Extra (~0ull, ~0ull)) }), size },
        { "sizes differ", buildArchive ({ sized (0xFFFFFFFFu, zip64Extra (4, 5)) }), size },
        { "member reaches the end record", reachingTheEndRecord (1), size },
        { "member ends just before the end record", reachingTheEndRecord (0), "Project checksum mismatch", "Invalid project member header" },
        { "last byte cut", withLastByteCut (buildArchive ({ member ("manifest.json") })), "Missing project commit record" },
        { "one byte appended", withByteAppended (buildArchive ({ member ("manifest.json") })), "Missing project commit record" },
        { "data byte flipped", withDataByteFlipped(), "Project checksum mismatch", "" },
        { "no members", buildArchive ({}), "Invalid project member header" },
        { "central header first", centralDirectoryOnly(), "Empty project" },
        { "too short", Bytes (97, '\0'), "Truncated project" },
        { "4,095 members", manyMembers (4095), "" },
        { "4,096 members", manyMembers (4096), "Too many project members" },
        { "member marked as symbolic link", buildArchive ({ symlink }), "" },
    };
}

// Points HOME at a folder inside the sandbox for one test, so a "~" expansion would show there.
struct ScopedHome
{
    std::string previous;
    bool hadPrevious;

    explicit ScopedHome (const juce::File& home)
    {
        const char* old = std::getenv ("HOME");
        hadPrevious = old != nullptr;
        previous = hadPrevious ? old : "";
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        if (hadPrevious)
            ::setenv ("HOME", previous.c_str(), 1);
        else
            ::unsetenv ("HOME");
    }
};
} // namespace

// Catches any hostile archive that is accepted, refused with another message, or that creates
// anything outside the destination (a "~" name would land in HOME, a "/" name in /tmp).
TEST (ProjectArchiveReader, RefusesHostileArchivesAndWritesOnlyIntoTheDestination)
{
    ScratchFolder scratch;
    const auto home = scratch / "home";
    home.createDirectory();
    ScopedHome scopedHome (home);

    juce::File ("/tmp/zq-escape").deleteFile();

    for (const auto& c : hostileCases())
    {
        SCOPED_TRACE (c.label);
        const auto archive = scratch / "hostile.zorvi";
        writeBytes (archive, c.archive);

        const auto destination = scratch / "dest";
        destination.deleteRecursively();
        destination.createDirectory();

        EXPECT_EQ (readMessage (archive, destination, true), c.message) << "verify-only";
        // The save's check of its finished archive walks it as the reader does, everything but the
        // members' bytes (checked as they were written).
        EXPECT_EQ (layoutMessage (archive), c.layout.value_or (c.message)) << "layout";
        EXPECT_TRUE (treeBelow (destination).empty()) << "verify-only wrote into the destination";
        EXPECT_EQ (readMessage (archive, destination, false), c.message) << "extraction";

        // Nothing outside the destination: the sandbox holds only the archive, the home folder
        // (empty) and the destination; nothing escaped to /tmp.
        std::vector<std::string> outside;
        for (const auto& path : treeBelow (scratch.folder))
            if (path.rfind ("dest", 0) != 0)
                outside.push_back (path);
        EXPECT_EQ (outside, (std::vector<std::string> { "home", "hostile.zorvi" }));
        EXPECT_FALSE (juce::File ("/tmp/zq-escape").exists());

        // What was extracted carries only project names, as plain files, never links.
        for (const auto& entry : juce::RangedDirectoryIterator (destination, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        {
            const auto relative = entry.getFile().getRelativePathFrom (destination).toStdString();
            EXPECT_TRUE (isProjectMemberName (relative.data(), relative.size())) << relative;
            struct stat info {};
            ASSERT_EQ (::lstat (entry.getFile().getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_TRUE (S_ISREG (info.st_mode)) << relative;
        }
    }

    // The symbolic-link member (last case) is a plain file holding the link text.
    EXPECT_EQ (readBytes ((scratch / "dest").getChildFile ("sources/0")), "/etc/passwd");
}

// Catches a missing archive reported as anything but its own message, and an extraction that
// refuses a destination folder that does not exist yet instead of creating it (or creates it for an
// archive that is refused before its first member).
TEST (ProjectArchiveReader, MissingArchiveAndDestinationCreatedAtTheFirstMember)
{
    ScratchFolder scratch;
    EXPECT_EQ (readMessage (scratch / "absent.zorvi", scratch / "dest", false), "Cannot open project");
    EXPECT_EQ (readMessage (scratch / "absent.zorvi", {}, true), "Cannot open project");
    EXPECT_FALSE ((scratch / "dest").exists());

    const auto hostile = scratch / "hostile.zorvi";
    writeBytes (hostile, buildArchive ({ member ("../x") }));
    EXPECT_EQ (readMessage (hostile, scratch / "refused/deeper", false), "Unsafe or duplicate project path");
    EXPECT_FALSE ((scratch / "refused").exists());

    const auto archive = scratch / "a.zorvi";
    writeBytes (archive, buildArchive ({ member ("manifest.json", "m"), member ("media/2-raw.wav", "raw") }));
    const auto destination = scratch / "new/deeper";
    EXPECT_EQ (readMessage (archive, destination, false), "");
    EXPECT_EQ (readBytes (destination.getChildFile ("manifest.json")), "m");
    EXPECT_EQ (readBytes (destination.getChildFile ("media/2-raw.wav")), "raw");
}

// Catches a reader that follows a link planted in the destination or appends to an existing file.
TEST (ProjectArchiveReader, NeverFollowsLinksNorAppends)
{
    ScratchFolder scratch;
    const auto outside = scratch / "outside";
    outside.createDirectory();

    const auto archive = scratch / "a.zorvi";
    writeBytes (archive, buildArchive ({ member ("media/0.wav", "new") }));

    const auto linked = scratch / "linked";
    linked.createDirectory();
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), linked.getChildFile ("media").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (readMessage (archive, linked, false), "Cannot collect project media");
    EXPECT_TRUE (treeBelow (outside).empty());

    const auto occupied = scratch / "occupied";
    writeText (occupied.getChildFile ("media/0.wav"), "old");
    EXPECT_EQ (readMessage (archive, occupied, false), "Cannot restore project media");
    EXPECT_EQ (readBytes (occupied.getChildFile ("media/0.wav")), "old");

    const auto fileLink = scratch / "filelink";
    fileLink.getChildFile ("media").createDirectory();
    ASSERT_EQ (::symlink ((outside.getFullPathName() + "/target").toRawUTF8(),
                          fileLink.getChildFile ("media/0.wav").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (readMessage (archive, fileLink, false), "Cannot restore project media");
    EXPECT_TRUE (treeBelow (outside).empty());
}

// Catches a name rule that is looser or stricter than the names the project writes.
TEST (ProjectArchiveReader, MemberNameRuleMatchesTheProjectForms)
{
    for (std::string ok : { "manifest.json", "project.xml", "media/0.wav", "media/4094-raw.wav", "media/123456789.wav",
                            "sources/0", "sources/2.WAV", "sources/17.aiff", "sources/3.m4a", "sources/1.abcdefgh" })
        EXPECT_TRUE (isProjectMemberName (ok.data(), ok.size())) << ok;

    for (std::string bad : { "", "manifest.json/", "Manifest.json", "media/", "media/.wav", "media/-1.wav", "media/00.wav",
                             "media/1234567890.wav", "media/0.WAV", "media/0-raw.wav.wav", "media/0/1.wav", "sources/",
                             "sources/0.", "sources/0.a b", "sources/0/x", "sources/a", "media\\0.wav", "./manifest.json",
                             "media//0.wav", "~/media/0.wav" })
        EXPECT_FALSE (isProjectMemberName (bad.data(), bad.size())) << bad;
}

//==============================================================================
namespace
{
struct ScopedTemporaryFolder
{
    std::string previous;
    bool hadPrevious;

    explicit ScopedTemporaryFolder (const juce::File& folder)
    {
        const char* old = std::getenv ("TMPDIR");
        hadPrevious = old != nullptr;
        previous = hadPrevious ? old : "";
        ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTemporaryFolder()
    {
        if (hadPrevious)
            ::setenv ("TMPDIR", previous.c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
    }
};
} // namespace

// Catches a predictable, shared or world-readable staging folder, and one that outlives its holder.
TEST (ProjectArchiveDirectory, PrivateRandomFolderDeletedWithItsLastHolder)
{
    ScratchFolder scratch;
    ScopedTemporaryFolder temporary (scratch.folder);

    auto first = std::make_shared<Directory>();
    auto second = std::make_shared<Directory>();
    const auto firstFolder = first->getFolder();

    EXPECT_NE (firstFolder, second->getFolder());
    EXPECT_EQ (firstFolder.getParentDirectory(), scratch.folder);

    const std::regex uuidName ("zorvi-project-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    EXPECT_TRUE (std::regex_match (firstFolder.getFileName().toStdString(), uuidName)) << firstFolder.getFileName();

    struct stat info {};
    ASSERT_EQ (::lstat (firstFolder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    writeText (firstFolder.getChildFile ("media/deep/0.wav"), "x");
    auto holder = first;
    first.reset();
    EXPECT_TRUE (firstFolder.isDirectory());
    holder.reset();
    EXPECT_FALSE (firstFolder.exists());
    EXPECT_TRUE (second->getFolder().isDirectory());
}

// Catches a staging folder silently created somewhere else when the temporary folder is unusable.
TEST (ProjectArchiveDirectory, MissingTemporaryFolderIsReported)
{
    ScratchFolder scratch;
    ScopedTemporaryFolder temporary (scratch / "missing");

    try
    {
        Directory directory;
        FAIL() << "created " << directory.getFolder().getFullPathName();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Cannot create project staging directory");
    }
}
