#pragma once

#include <JuceHeader.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <sys/types.h>

// The one way the program reads a file of its own (the settings files, the presets, the recent
// list, a project's document): only a regular file is read. The path is opened without blocking, so
// a named pipe with no writer or a device in the file's place cannot hold the thread, and the type
// is checked on the opened descriptor, so the file checked is the file read (nothing can be swapped
// in between a check and the open). Symbolic links are followed: a user may keep a settings file
// elsewhere and link it in place; what counts is what the link leads to.
namespace zorvi::project
{
/** Which file was read, and in which state: two reads of the same path with equal identities read
    the same bytes. The file's device, inode, size and change times (to the nanosecond) are
    compared; the program's writers always replace a file with a new one (a new inode). */
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};
    /** Whether it is a regular file (not a folder, a named pipe, a device or a socket). */
    bool regularFile = false;
    /** For a project file, where it was read (withArchiveIndexDigest): a digest of its archive's
        index, which names every member with its size and checksum; 0 where none was read. Not
        compared by ==. */
    std::uint64_t indexDigest = 0;

    bool operator== (const FileIdentity& other) const noexcept;
    bool operator!= (const FileIdentity& other) const noexcept { return ! operator== (other); }
};

/** What readOwnFile found. */
enum class OwnFileStatus
{
    /** Read whole. */
    read,
    /** Nothing at the path. */
    missing,
    /** A folder, a named pipe, a device or a socket: never read. */
    notRegular,
    /** Larger than the caller takes: not read. */
    tooLarge,
    /** Could not be opened (permissions) or read. */
    failed,
    /** Its bytes do not fit in memory. */
    outOfMemory
};

/** Reads the file whole into `bytes` when it is a regular file of at most maxBytes; `identity`, when
    given, receives the identity of what was opened (also when it was not read: no regular file, too
    large). With `mostBytesRead`, no more than that many bytes from its start are read (the file's
    size still counts against maxBytes; `identity` gives it). On anything but `read`, `bytes` is
    empty. Any thread. */
OwnFileStatus readOwnFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes,
                           FileIdentity* identity = nullptr, juce::int64 mostBytesRead = std::numeric_limits<juce::int64>::max());

enum class XmlRefusal;

/** readOwnFile for the checked XML reader (CheckedXml.h): true with the bytes when the file was read;
    false otherwise, with the reason as the reader gives it (overLimits for a file larger than
    maxBytes, outOfMemory, and malformed for one that is missing, no regular file or unreadable). */
bool readOwnXmlBytes (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, XmlRefusal* refusal);

/** The identity of what is at the path now (nothing when nothing is there), without opening it:
    enough to tell that a file read before is still the one there. Any thread. */
std::optional<FileIdentity> identifyOwnFile (const juce::File& file);

/** The identity of the file open as `descriptor`; nothing when it cannot be taken. Any thread. */
std::optional<FileIdentity> identifyOpenFile (int descriptor);

/** What a reader saw at a file's path, and when: to tell later, without reading it, whether another
    writer (another copy of the program) may have replaced it since. */
struct OwnFileSeen
{
    bool seen = false;
    /** Nothing when nothing was there. */
    std::optional<FileIdentity> identity;
    juce::int64 seenAtMs = 0;
};

/** What is at the path now, seen now. Any thread. */
OwnFileSeen seeOwnFile (const juce::File& file);

/** Whether the file may differ from what `seen` saw: never seen, another identity, or the same one
    changed within two seconds before it was seen (a file system stamps its times at a granularity
    of its own, so a file replaced again within that time, under an inode number used again and the
    same size, could look unchanged). Any thread. */
bool mayHaveChangedSince (const juce::File& file, const OwnFileSeen& seen);

/** The same for an identity already taken of what is there now. */
bool mayDiffer (const std::optional<FileIdentity>& now, const OwnFileSeen& seen);
} // namespace zorvi::project
