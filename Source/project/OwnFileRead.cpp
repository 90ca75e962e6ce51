/*
 * Opens a path without blocking, decides from the open descriptor's status whether the file may be
 * read, and reads it into a block sized once from that status. Identities built from such a
 * status, taken by path or by descriptor, later tell whether the file was replaced. A caller keeps
 * what seeOwnFile returns and passes it to mayHaveChangedSince, which looks at the path again and
 * leaves the verdict to mayDiffer. No state is kept here between calls.
 */
#include "project/OwnFileRead.h"
#include "project/CheckedXml.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::project
{
namespace
{
FileIdentity identityOf (const struct stat& status)
{
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
    identity.regularFile = S_ISREG (status.st_mode);
    return identity;
}

bool sameTime (const timespec& a, const timespec& b) noexcept
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/** Closes the descriptor when it goes. */
struct Descriptor
{
    int value = -1;
    ~Descriptor()
    {
        // 0 is a valid descriptor, so only the -1 of a failed open is skipped.
        if (value >= 0)
            ::close (value);
    }
};
} // namespace

bool FileIdentity::operator== (const FileIdentity& other) const noexcept
{
    return device == other.device && inode == other.inode && size == other.size && sameTime (modified, other.modified)
        && sameTime (changed, other.changed) && regularFile == other.regularFile;
}

OwnFileStatus readOwnFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, FileIdentity* identity,
                           juce::int64 mostBytesRead)
{
    // Emptied first, so that the early returns leave nothing of an earlier read.
    bytes.reset();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return OwnFileStatus::missing;

    // O_NONBLOCK: opening a named pipe with no writer, or some devices, would otherwise wait for as
    // long as nothing comes. It changes nothing for a regular file's reads.
    Descriptor descriptor { ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };
    // ENOTDIR means that a parent in the path is no folder, so nothing can be at the path either.
    if (descriptor.value < 0)
        return errno == ENOENT || errno == ENOTDIR ? OwnFileStatus::missing : OwnFileStatus::failed;

    struct stat status {};
    if (::fstat (descriptor.value, &status) != 0)
        return OwnFileStatus::failed;
    if (identity != nullptr)
        *identity = identityOf (status);
    if (! S_ISREG (status.st_mode))
        return OwnFileStatus::notRegular;
    if (status.st_size > maxBytes)
        return OwnFileStatus::tooLarge;

    try
    {
        // A negative mostBytesRead counts as 0. A file of 5000 bytes with mostBytesRead 100 gives
        // a block of 100; an empty file gives an empty block, skips the loop and still counts as
        // read.
        bytes.setSize ((size_t) std::min ((juce::int64) status.st_size, std::max ((juce::int64) 0, mostBytesRead)), false);
    }
    catch (const std::bad_alloc&)
    {
        bytes.reset();
        return OwnFileStatus::outOfMemory;
    }

    // The size the descriptor reported when it was opened is what is read: a file cut short since
    // fails, and one that grew is read as it was (a writer of the program's own files replaces
    // them whole, so neither happens to a file this program wrote).
    size_t done = 0;
    while (done < bytes.getSize())
    {
        const auto got = ::read (descriptor.value, static_cast<char*> (bytes.getData()) + done, bytes.getSize() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // A short read goes round again from `done`; 0 here means the file ended before the
        // expected size.
        if (got <= 0)
        {
            bytes.reset();
            return OwnFileStatus::failed;
        }
        done += (size_t) got;
    }

    return OwnFileStatus::read;
}

bool readOwnXmlBytes (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, XmlRefusal* refusal)
{
    auto why = XmlRefusal::malformed;
    switch (readOwnFile (file, maxBytes, bytes))
    {
        case OwnFileStatus::read: return true;
        case OwnFileStatus::tooLarge: why = XmlRefusal::overLimits; break;
        case OwnFileStatus::outOfMemory: why = XmlRefusal::outOfMemory; break;
        case OwnFileStatus::missing:
        case OwnFileStatus::notRegular:
        case OwnFileStatus::failed: break;
    }
    if (refusal != nullptr)
        *refusal = why;
    return false;
}

std::optional<FileIdentity> identifyOwnFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat status {};
    // stat follows links as the open does, so both identify the same target.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &status) != 0)
        return std::nullopt;
    return identityOf (status);
}

std::optional<FileIdentity> identifyOpenFile (int descriptor)
{
    struct stat status {};
    if (descriptor < 0 || ::fstat (descriptor, &status) != 0)
        return std::nullopt;
    return identityOf (status);
}

// To be taken before the file is read: a replacement between the read and a later look would go
// unnoticed.
OwnFileSeen seeOwnFile (const juce::File& file)
{
    OwnFileSeen seen;
    // The clock is read before the identity, so a delay between the two only widens mayDiffer's
    // window.
    seen.seenAtMs = juce::Time::currentTimeMillis();
    seen.identity = identifyOwnFile (file);
    seen.seen = true;
    return seen;
}

bool mayDiffer (const std::optional<FileIdentity>& now, const OwnFileSeen& seen)
{
    constexpr juce::int64 racyWindowMs = 2000;
    if (! seen.seen || now != seen.identity)
        return true;
    if (! now.has_value())
        return false;
    const auto changedMs = (juce::int64) now->changed.tv_sec * 1000 + now->changed.tv_nsec / 1000000;
    // With seenAtMs 10000, a change at 8000 gives true and one at 7999 false. As seenAtMs is
    // fixed, a recent change keeps giving true until the file is seen anew.
    return changedMs >= seen.seenAtMs - racyWindowMs;
}

bool mayHaveChangedSince (const juce::File& file, const OwnFileSeen& seen)
{
    return mayDiffer (identifyOwnFile (file), seen);
}
} // namespace zorvi::project
