#pragma once

#include <JuceHeader.h>

#include "project/PrivateTemporaryFolder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The project file container: a ZIP archive restricted to one profile (every member stored, ZIP64
// sizes in every header, UTF-8 names, no data descriptors, no comment, one disk). The writer packs
// a staging folder; the reader walks the archive front to back, tests every member and either
// unpacks it or only verifies it.
//
// Threading: everything here runs on the background job thread of a project save or open. Nothing
// is shared and nothing takes a lock. Failures are std::runtime_error carrying the user message.
//
// Only juce_core is used here, so the reader can be compiled on its own for fuzzing.
namespace zorvi::project
{
/** The running CRC-32 of ZIP (reflected polynomial 0xEDB88320). Pass 0 as `previous` for a new
    checksum, or the result of an earlier call to extend it; a size of 0 returns `previous`. */
std::uint32_t crc (std::uint32_t previous, const void* data, std::size_t size) noexcept;

/** Packs every file below `folder`, at any depth, into `archive` (emptied first). Folders get no
    member. Members are ordered by memberComesBefore. Throws std::runtime_error; a partly written
    archive is left to the caller, no other file is touched. */
void writeZip (const juce::File& folder, const juce::File& archive);

/** The order of an archive's members: "manifest.json", then "project.xml", then the rest by the
    code points of their names. */
bool memberComesBefore (const juce::String& first, const juce::String& second);

struct ArchiveMember;

/** Writes an archive member by member in the order the caller adds them (writeZip's order when the
    caller keeps memberComesBefore), from files or from memory, and the central directory and end
    records at `finish`, which forces the archive to disk. Owned and used by one thread. Throws
    std::runtime_error with writeZip's messages; a partly written archive is left to the caller. */
/** What an ArchiveWriter throws when a write into the archive failed for want of room on its drive
    (or of the user's quota): "No room left on the drive for the project file". */
extern const char* const noRoomForArchiveMessage;

class ArchiveWriter
{
public:
    /** Creates or empties the archive (never through a symbolic link): "Cannot write project". */
    explicit ArchiveWriter (const juce::File& archive);
    ~ArchiveWriter();

    ArchiveWriter (const ArchiveWriter&) = delete;
    ArchiveWriter& operator= (const ArchiveWriter&) = delete;

    /** A member held in memory whose CRC-32 the caller has computed with `crc`. The CRC-32 is
        summed again over the bytes as they are handed to the system; when it differs the member
        is refused ("Project checksum mismatch"). Returns the offset of its first byte in the
        archive. */
    std::int64_t addMember (const juce::String& name, const void* data, size_t size, std::uint32_t checksum);

    /** A member whose bytes lie, as they are, in another file open as `source` at `offset`, with
        the CRC-32 the caller knows for them: copied by the system between the files where it can
        (FileWriter::copyFrom), never encoded by this program. The copied bytes are then read from
        the archive and must give the checksum ("Project checksum mismatch" when they do not).
        Returns the offset of the member's first byte in the archive. */
    std::int64_t copyMember (const juce::String& name, int source, std::int64_t offset, std::int64_t size, std::uint32_t checksum);

    /** A member copied from a file in 1 MiB chunks, its CRC-32 computed on the way over the bytes
        written. */
    void addFile (const juce::String& name, const juce::File& file);

    /** The same from a stream, to its total length (a file the caller opened): where the member's
        bytes lie in the archive, their size and their CRC-32. */
    ArchiveMember addStream (const juce::String& name, juce::InputStream& in);

    /** Every member added so far, in order: its name, the offset of its first byte, its size and
        the CRC-32 its header states. */
    std::vector<ArchiveMember> getMembers() const;

    /** The archive's bytes so far that copyMember had the system copy. */
    std::int64_t getKernelCopiedBytes() const noexcept;

    /** Writes the central directory and the end records and forces the archive to disk. When
        `whileForcingToDisk` is given, every byte is first handed to the system and the function
        runs on this thread while another one forces the file to disk (a check of the archive's
        layout overlaps the disk write this way); its exception passes through once the disk write
        ended. */
    void finish (const std::function<void()>& whileForcingToDisk = {});

private:
    struct Output;
    std::unique_ptr<Output> output;
};

/** Tests the whole archive. With `verifyOnly` false every member is written below `destination`
    (a private folder, normally a Directory, created with its parents at the first member when it
    does not exist); with `verifyOnly` true nothing is written and `destination` is not used.
    `progress`, when set, receives the fraction of the archive consumed while member bytes are
    copied (always below 1). `members`, when given, receives every member in archive order once
    the whole archive has passed (it is left as it was when the archive is refused). With
    `extractMedia` false the media members are checked like every member but not written: their
    reader takes them from the archive where `members` says they lie; given `unsummed` too, their
    CRC-32s are left to that reader as well (see UnsummedMembers).

    Hostile input: only the member names the project itself writes are accepted (see
    isProjectMemberName); every member file is created new, without following links, strictly
    inside `destination`. Throws std::runtime_error with the user message; in extraction mode the
    members written so far stay in `destination` for its owner to delete. */
/** Where one member of a sound archive lies: its name, the offset of its first byte from the start
    of the file, its size and its CRC-32 (as checked). */
struct ArchiveMember
{
    juce::String name;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::uint32_t checksum = 0;
};

class UnsummedMembers;

void readZip (const juce::File& archive,
              const juce::File& destination,
              bool verifyOnly,
              const std::function<void (float)>& progress,
              std::vector<ArchiveMember>* members = nullptr,
              bool extractMedia = true,
              UnsummedMembers* unsummed = nullptr);

/** The media members whose bytes readZip (given this object, with `extractMedia` false) checked
    everything of but their CRC-32s, left to its caller, who reads them anyway, to sum them on the
    way; the archive stays open as the walk opened it until they are summed. Until `check` passed,
    none of them is trusted, and any failure the caller meets meanwhile must first `check`: a fault
    of these members lies before it in the archive, and is the one to report. */
class UnsummedMembers
{
public:
    UnsummedMembers();
    ~UnsummedMembers();

    UnsummedMembers (const UnsummedMembers&) = delete;
    UnsummedMembers& operator= (const UnsummedMembers&) = delete;

    /** The members, in archive order. */
    const std::vector<ArchiveMember>& getMembers() const noexcept;

    /** Sums the members (several at a time, from the file the walk read) and fails as readZip
        fails at the first of them, in archive order, whose bytes cannot be read ("Project media
        read/write failed") or do not give the checksum their header states ("Project checksum
        mismatch"). `sums`, when given, holds one entry per member: the CRC-32 of the member's
        bytes as the caller read them, or std::nullopt; a member whose entry is its header's
        checksum is not read again, any other is summed from the file. Once passed, the members
        are let go and the file closed, so a later `check` does nothing. */
    void check (const std::vector<std::optional<std::uint32_t>>* sums = nullptr);

private:
    friend void readZip (const juce::File&, const juce::File&, bool, const std::function<void (float)>&, std::vector<ArchiveMember>*,
                         bool, UnsummedMembers*);
    struct Walked;
    std::unique_ptr<Walked> walked;
};

/** Walks the whole archive as readZip does (every local header, name, size and place, the end
    record) without reading the members' bytes: the check of an archive whose members were each
    checked as they were written (ArchiveWriter), that the open will take it member by member.
    With `written` (ArchiveWriter::getMembers), every header must also state exactly the name,
    place, size and CRC-32 written: "Project checksum mismatch" for a CRC-32 field that differs,
    "Project write failed; previous file was preserved" for any other difference. Throws
    std::runtime_error with readZip's messages. */
void checkZipLayout (const juce::File& archive, const std::vector<ArchiveMember>* written = nullptr);

/** True for exactly the member names a project holds: "manifest.json", "project.xml",
    "media/<n>.wav", "media/<n>-raw.wav" and "sources/<k>" with an optional extension of 1 to 8
    ASCII letters or digits after a full stop; n and k are decimal numbers of at most 9 digits
    without leading zeros. The test runs on the raw name bytes, which are also the bytes of the
    path built from them, so no decoding step can smuggle in a separator, a dot or a "~". */
bool isProjectMemberName (const char* bytes, std::size_t length) noexcept;

/** A private staging folder "zorvi-project-<32 hex digits of a random version-4 UUID>" in the
    temporary folder, created with mode 0700 and refusing a folder that already exists. The random
    bytes come from the system's entropy source. The destructor deletes the folder with everything
    in it. Held through std::shared_ptr: the last holder's release deletes it. Not copyable.

    A program that is killed cannot delete its folders, so each one is held under an exclusive
    lock (flock on the folder) for the object's life, taken before the folder bears its name; the
    system drops the lock with the process, and removeAbandonedStagingFolders finds the folders
    nobody holds. */
class Directory
{
public:
    /** Throws std::runtime_error "Cannot create project staging directory". */
    Directory();
    ~Directory();

    Directory (const Directory&) = delete;
    Directory& operator= (const Directory&) = delete;

    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File folder;
    int lockDescriptor = -1;
};

/** Deletes the staging folders in the temporary folder that no running program holds: folders of
    this user named as Directory names them, whose lock can be taken, left unchanged for
    `minimumAgeSeconds`. Called once at the application's start. Returns how many went. Any
    thread. */
int removeAbandonedStagingFolders (int minimumAgeSeconds = abandonedEntryMinimumAgeSeconds);

/** The output of a verify-only pass: counts the bytes written to it and keeps none. */
class VerifyStream final : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    juce::int64 position = 0;
};
} // namespace zorvi::project
