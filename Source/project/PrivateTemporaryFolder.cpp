#include "project/PrivateTemporaryFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::project
{
const char* const entryCreationSuffix = ".new";

juce::String withoutCreationSuffix (const juce::String& name)
{
    return name.endsWith (entryCreationSuffix) ? name.dropLastCharacters ((int) std::strlen (entryCreationSuffix)) : name;
}

namespace
{
NoReplaceCalls makeSystemCalls()
{
    NoReplaceCalls calls;
    calls.renameNoReplace = [] (const char* from, const char* to) { return ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); };
    calls.link = [] (const char* existing, const char* newName) { return ::link (existing, newName); };
    calls.makeFolder = [] (const char* path, unsigned int mode) { return ::mkdir (path, (mode_t) mode); };
    calls.createFile = [] (const char* path, int flags, unsigned int mode) { return ::open (path, flags, (mode_t) mode); };
    calls.exchange = [] (const char* from, const char* to) { return ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE); };
    return calls;
}

NoReplaceCalls& activeCalls()
{
    static NoReplaceCalls calls = makeSystemCalls();
    return calls;
}
} // namespace

const NoReplaceCalls& getNoReplaceCalls()
{
    return activeCalls();
}

ScopedNoReplaceCallsOverride::ScopedNoReplaceCallsOverride (const NoReplaceCalls& replacements)
    : previous (activeCalls())
{
    auto& calls = activeCalls();
    if (replacements.renameNoReplace) calls.renameNoReplace = replacements.renameNoReplace;
    if (replacements.link) calls.link = replacements.link;
    if (replacements.makeFolder) calls.makeFolder = replacements.makeFolder;
    if (replacements.createFile) calls.createFile = replacements.createFile;
    if (replacements.exchange) calls.exchange = replacements.exchange;
}

ScopedNoReplaceCallsOverride::~ScopedNoReplaceCallsOverride()
{
    activeCalls() = previous;
}

int renameWithoutReplacing (const char* from, const char* to)
{
    const auto& calls = getNoReplaceCalls();
    if (calls.renameNoReplace (from, to) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;

    // The rename cannot refuse here: a hard link refuses a taken name as well.
    if (calls.link (from, to) == 0)
    {
        ::unlink (from);
        return 0;
    }
    // A folder (which cannot be linked), or a file system without hard links: no step refuses a
    // name taken a moment before, so nothing is moved.
    if (errno == EPERM || errno == EISDIR || errno == EOPNOTSUPP || errno == ENOSYS)
        errno = EOPNOTSUPP;
    return -1;
}

namespace
{
void removeEntry (const char* path, OwnEntryKind kind) noexcept
{
    if (kind == OwnEntryKind::folder)
        ::rmdir (path);
    else
        ::unlink (path);
}

/** Makes the entry at `path` (which mkdir and the exclusive open refuse when it exists) and locks
    it; the descriptor, or -1 with errno set (EAGAIN when a clean-up holds it: no longer ours).
    With `checkName`, also that the path still names the entry locked: one that bears its final name
    from the start may have been taken by a clean-up before its lock, and its name by another. */
int makeLockedEntry (const char* path, OwnEntryKind kind, bool checkName)
{
    const auto& calls = getNoReplaceCalls();
    int descriptor = -1;
    if (kind == OwnEntryKind::folder)
    {
        if (calls.makeFolder (path, 0700) != 0)
            return -1;
        descriptor = ::open (path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
        {
            // Gone already (ENOENT): a clean-up took it, nothing is left to remove.
            const auto reason = errno;
            if (reason != ENOENT)
                ::rmdir (path);
            errno = reason;
            return -1;
        }
    }
    else
    {
        descriptor = calls.createFile (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0)
            return -1;
    }

    int locked;
    while ((locked = ::flock (descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
    {
    }
    if (locked != 0 && errno == EWOULDBLOCK)
    {
        // A clean-up holds it and is about to remove it: it is no longer this program's entry.
        ::close (descriptor);
        errno = EAGAIN;
        return -1;
    }
    // Any other refusal means the file system takes no locks at all; then no clean-up can take the
    // entry either, and it goes on unlocked.

    if (checkName)
    {
        struct stat held {}, named {};
        if (::fstat (descriptor, &held) != 0 || ::lstat (path, &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        {
            ::close (descriptor);
            errno = EAGAIN;
            return -1;
        }
    }
    return descriptor;
}
} // namespace

int createLockedEntry (const juce::File& entry, OwnEntryKind kind)
{
    const auto finalPath = entry.getFullPathName();
    const auto creationPath = finalPath + entryCreationSuffix;
    const auto* creation = creationPath.toRawUTF8();

    const int descriptor = makeLockedEntry (creation, kind, false);
    if (descriptor < 0)
        return -1;
    if (renameWithoutReplacing (creation, finalPath.toRawUTF8()) == 0)
        return descriptor;

    // Held by this program, so the creation name is still its own to remove (unless a clean-up
    // took it before the lock, when the rename found nothing: ENOENT).
    const auto reason = errno;
    if (reason != ENOENT)
        removeEntry (creation, kind);
    ::close (descriptor);
    if (reason != EOPNOTSUPP)
    {
        errno = reason;
        return -1;
    }
    // Nothing moves it there without the risk of replacing an entry made a moment before: it is
    // made under its final name itself.
    return makeLockedEntry (finalPath.toRawUTF8(), kind, true);
}

LockedEntry createPrivateTemporaryFolder (const juce::String& prefix, juce::String& error)
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);

    // A clash of 122 random bits means the entropy source is broken; another name is tried, as it is
    // for the rare folder a clean-up takes before it is locked.
    int reason = EEXIST;
    for (int attempt = 0; attempt < lockedEntryCreationAttempts; ++attempt)
    {
        std::uint8_t bytes[16] {};
        if (::getentropy (bytes, sizeof (bytes)) != 0)
        {
            reason = errno;
            break;
        }

        bytes[6] = (std::uint8_t) ((bytes[6] & 0x0F) | 0x40);
        bytes[8] = (std::uint8_t) ((bytes[8] & 0x3F) | 0x80);

        juce::String name (prefix);
        for (auto b : bytes)
            name << juce::String::toHexString ((int) b).paddedLeft ('0', 2);

        const auto candidate = temporary.getChildFile (name);
        const int descriptor = createLockedEntry (candidate, OwnEntryKind::folder);
        if (descriptor >= 0)
        {
            error.clear();
            return { candidate, descriptor };
        }
        reason = errno;
        if (reason != EEXIST && reason != EAGAIN && reason != ENOENT)
            break;
    }
    error = juce::String (std::strerror (reason));
    return {};
}

namespace
{
// Opens the entry without following a link; -1 unless it is of the kind, this user's, and (when
// `minimumAgeSeconds` is not negative) unchanged for at least that long.
int openOwnEntry (const juce::File& entry, OwnEntryKind kind, int minimumAgeSeconds, struct stat& info)
{
    const int flags = kind == OwnEntryKind::folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
    const int descriptor = ::open (entry.getFullPathName().toRawUTF8(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;

    bool usable = ::fstat (descriptor, &info) == 0 && (kind == OwnEntryKind::folder ? S_ISDIR (info.st_mode) : S_ISREG (info.st_mode))
                  && info.st_uid == ::geteuid();
    if (usable)
    {
        // A time ahead of the clock counts as young: the entry stays until the clock has passed it.
        const auto age = (long long) std::time (nullptr) - (long long) info.st_mtim.tv_sec;
        usable = age >= minimumAgeSeconds;
    }
    if (! usable)
    {
        ::close (descriptor);
        return -1;
    }
    return descriptor;
}
} // namespace

int lockAbandonedEntry (const juce::File& entry, OwnEntryKind kind, int minimumAgeSeconds)
{
    struct stat info {};
    const int descriptor = openOwnEntry (entry, kind, minimumAgeSeconds, info);
    if (descriptor < 0)
        return -1;

    // Locked, and still what the path names: whatever is removed by that path is what nobody holds.
    struct stat named {};
    if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0 || ::lstat (entry.getFullPathName().toRawUTF8(), &named) != 0
        || named.st_dev != info.st_dev || named.st_ino != info.st_ino)
    {
        ::close (descriptor);
        return -1;
    }
    return descriptor;
}

int removeAbandonedPrivateFolders (const juce::String& prefix, int minimumAgeSeconds)
{
    const auto isPrivateFolderName = [&prefix] (const juce::String& entryName) {
        const auto name = withoutCreationSuffix (entryName);
        return name.startsWith (prefix) && name.length() == prefix.length() + 32
               && name.substring (prefix.length()).containsOnly ("0123456789abcdef");
    };
    int removed = 0;
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (const auto& entry : juce::RangedDirectoryIterator (temporary, false, prefix + "*", juce::File::findDirectories))
    {
        const auto candidate = entry.getFile();
        if (! isPrivateFolderName (candidate.getFileName()) || candidate.isSymbolicLink())
            continue;
        const int descriptor = lockAbandonedEntry (candidate, OwnEntryKind::folder, minimumAgeSeconds);
        if (descriptor < 0)
            continue;
        try
        {
            if (candidate.deleteRecursively (false))
                ++removed;
        }
        catch (...)
        {
        }
        ::close (descriptor);
    }
    return removed;
}
} // namespace zorvi::project
