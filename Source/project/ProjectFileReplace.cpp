#include "project/ProjectFileReplace.h"
#include "project/PrivateTemporaryFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zorvi::project
{
namespace
{
constexpr const char* replacementExtension = ".partial";
constexpr int replacementExtensionLength = 8;
constexpr int replacementDigits = 16;

// What the temporary name adds to the part that names the target: the leading ".", the "." and
// digits, the extension and, while it is made, the creation suffix.
constexpr size_t replacementNameExtraBytes = 1 + 1 + replacementDigits + replacementExtensionLength + 4;

// The longest name an entry of `folder` may have, in bytes: the longest the file system takes (255
// where it does not say), and at most what leaves the whole path within the longest path the
// system takes (4,095 bytes and the terminating zero where it does not say). 0 when the folder's
// own path leaves no room.
size_t longestNameBytesIn (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    const auto longestName = ::pathconf (path.toRawUTF8(), _PC_NAME_MAX);
    const auto longestPath = ::pathconf (path.toRawUTF8(), _PC_PATH_MAX);
    const auto nameBytes = longestName > 0 ? (size_t) longestName : 255;
    const auto pathBytes = (longestPath > 0 ? (size_t) longestPath : 4096) - 1;
    // The folder's path, a "/" (none after the root), then the name.
    const auto folderBytes = path.getNumBytesAsUTF8() + (path.endsWithChar ('/') ? 0 : 1);
    return std::min (nameBytes, pathBytes > folderBytes ? pathBytes - folderBytes : 0);
}

// The first characters of `text` that take at most `bytes` bytes of UTF-8.
juce::String cutToBytes (const juce::String& text, size_t bytes)
{
    auto end = text.getCharPointer();
    for (size_t taken = 0; ! end.isEmpty();)
    {
        auto next = end;
        next.getAndAdvance();
        const auto length = (size_t) (next.getAddress() - end.getAddress());
        if (taken + length > bytes)
            break;
        taken += length;
        end = next;
    }
    return juce::String (text.getCharPointer(), end);
}

// The part of the temporary name that names the target: its whole name while the temporary name
// fits in the longest name the file system takes, else the name's start cut to fit, followed by its
// extension (at most 16 bytes), so that a target of any legal name can be saved and the start-up
// clean-up still knows a project's by its ".zorvi". Two targets whose long names start alike
// share the part; the clean-up of either then also takes the other's files that no save holds.
juce::String targetPartFor (const juce::String& targetName, size_t longestNameBytes)
{
    const auto room = longestNameBytes > replacementNameExtraBytes ? longestNameBytes - replacementNameExtraBytes : 0;
    if (targetName.getNumBytesAsUTF8() <= room)
        return targetName;
    const auto dot = targetName.lastIndexOfChar ('.');
    auto extension = dot > 0 ? targetName.substring (dot) : juce::String();
    if (extension.getNumBytesAsUTF8() > 16 || extension.getNumBytesAsUTF8() >= room)
        extension = {};
    const auto part = cutToBytes (targetName.substring (0, dot > 0 && extension.isNotEmpty() ? dot : targetName.length()),
                                  room - extension.getNumBytesAsUTF8())
                      + extension;
    // A name that names nothing is not told from other forms; a file system this short is not met.
    return part.isNotEmpty() ? part : targetName.substring (0, 1);
}

// The temporary name a ReplacementFile gives for the target: ".<target part>.<digits>.partial".
juce::String replacementNameFor (const juce::File& target, juce::uint64 random)
{
    return "." + targetPartFor (target.getFileName(), longestNameBytesIn (target.getParentDirectory())) + "."
           + juce::String::toHexString ((juce::int64) random).paddedLeft ('0', replacementDigits) + replacementExtension;
}

// The target part of a temporary name of that exact form (lower-case digits, a part of at least
// one character), also while it bears its creation name; empty for every other name.
juce::String targetOfReplacementName (const juce::String& entryName)
{
    const auto name = withoutCreationSuffix (entryName);
    const int digitsStart = name.length() - replacementExtensionLength - replacementDigits;
    if (digitsStart < 3 || ! name.startsWithChar ('.') || ! name.endsWith (replacementExtension) || name[digitsStart - 1] != '.')
        return {};
    if (! name.substring (digitsStart, digitsStart + replacementDigits).containsOnly ("0123456789abcdef"))
        return {};
    return name.substring (1, digitsStart - 1);
}

// The names of the folder's entries, as the system lists them, without a look at any entry.
juce::StringArray listEntryNames (const juce::File& folder)
{
    juce::StringArray names;
    DIR* listing = ::opendir (folder.getFullPathName().toRawUTF8());
    if (listing == nullptr)
        return names;
    while (const dirent* entry = ::readdir (listing))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name);
        if (name != "." && name != "..")
            names.add (name);
    }
    ::closedir (listing);
    return names;
}

// Deletes, in `folder`, the temporary files whose target part `isOurs` accepts that nobody holds and
// that were left unchanged for `minimumAgeSeconds`.
int removeStaleReplacementFilesIn (const juce::File& folder, const std::function<bool (const juce::String& targetPart)>& isOurs,
                                   int minimumAgeSeconds)
{
    int removed = 0;
    // The names alone are read: the folder is the user's and may hold anything, a mount point
    // whose drive stopped answering among it (the framework's listing looks at every entry it
    // finds). Only an entry named as ours is looked at, by lockAbandonedEntry.
    for (const auto& name : listEntryNames (folder))
    {
        const auto candidate = folder.getChildFile (name);
        const auto targetPart = targetOfReplacementName (name);
        if (targetPart.isEmpty() || ! isOurs (targetPart))
            continue;

        // Held by a running save, just made, or not a plain file of ours: left alone.
        const int descriptor = lockAbandonedEntry (candidate, OwnEntryKind::plainFile, minimumAgeSeconds);
        if (descriptor < 0)
            continue;
        if (::unlink (candidate.getFullPathName().toRawUTF8()) == 0)
            ++removed;
        ::close (descriptor);
    }
    return removed;
}
} // namespace

std::optional<EntryIdentity> identifyEntry (const juce::File& file)
{
    struct stat entry {};
    if (file.getFullPathName().isEmpty() || ::lstat (file.getFullPathName().toRawUTF8(), &entry) != 0)
        return std::nullopt;
    return EntryIdentity { (juce::uint64) entry.st_dev, (juce::uint64) entry.st_ino };
}

juce::String replacementFileProblem (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    // The shortest temporary name: a target part of one character.
    if (longestNameBytesIn (folder) >= replacementNameExtraBytes + 1)
        return {};
    return "Cannot save " + target.getFileName() + ": the path of its folder is too long for the temporary file the save writes "
           + "beside it; choose a folder with a shorter path";
}

juce::String noRoomToSaveMessage (const juce::File& target)
{
    return "There is no room left on the drive of " + target.getParentDirectory().getFullPathName() + " to save " + target.getFileName()
           + "; nothing there was changed and the project was not saved (free some room there, or save it elsewhere with Save As)";
}

juce::String targetCreatedMeanwhileMessage (const juce::File& target)
{
    return "Another program created " + target.getFileName() + " meanwhile; it was left as it is and the project was not saved";
}

juce::String targetReplacedMeanwhileMessage (const juce::File& target)
{
    return "Another program replaced " + target.getFileName() + " after it was confirmed; it was left as it is and the project was not saved";
}

bool isSameSavedFile (const FileIdentity& now, const FileIdentity& seen) noexcept
{
    if (! (now.device == seen.device && now.inode == seen.inode && now.size == seen.size && now.regularFile == seen.regularFile
           && now.modified.tv_sec == seen.modified.tv_sec && now.modified.tv_nsec == seen.modified.tv_nsec))
        return false;
    if (now.changed.tv_sec == seen.changed.tv_sec && now.changed.tv_nsec == seen.changed.tv_nsec)
        return true;
    return now.indexDigest != 0 && now.indexDigest == seen.indexDigest;
}

FileIdentity withArchiveIndexDigest (FileIdentity identity, int descriptor)
{
    identity.indexDigest = 0;
    if (descriptor < 0 || ! identity.regularFile || identity.size <= 0)
        return identity;
    const auto size = (juce::int64) identity.size;
    const auto readAt = [descriptor] (juce::int64 offset, void* into, size_t bytes) {
        for (size_t done = 0; done < bytes;)
        {
            const auto got = ::pread (descriptor, static_cast<char*> (into) + done, bytes - done, (off_t) offset + (off_t) done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += (size_t) got;
        }
        return true;
    };
    const auto le = [] (const unsigned char* p, int bytes) {
        std::uint64_t value = 0;
        for (int b = bytes - 1; b >= 0; --b)
            value = (value << 8) | p[b];
        return value;
    };

    // Where the index starts: the end record's (or, for a large archive, the zip64 end record's)
    // offset of the central directory. The program's archives end with the zip64 end record (56
    // bytes), its locator (20) and the end record (22), with no comment.
    constexpr juce::int64 endRecordBytes = 22, locatorBytes = 20, tailBytes = 64 * 1024;
    constexpr juce::int64 largestIndexBytes = 64 * 1024 * 1024;
    juce::int64 indexStart = std::max<juce::int64> (0, size - tailBytes);
    unsigned char end[endRecordBytes] {};
    if (size >= endRecordBytes && readAt (size - endRecordBytes, end, sizeof (end)) && le (end, 4) == 0x06054b50)
    {
        auto directoryStart = (juce::int64) le (end + 16, 4);
        unsigned char locator[locatorBytes] {};
        if (directoryStart == 0xFFFFFFFF && size >= endRecordBytes + locatorBytes
            && readAt (size - endRecordBytes - locatorBytes, locator, sizeof (locator)) && le (locator, 4) == 0x07064b50)
        {
            unsigned char zip64End[56] {};
            const auto zip64At = (juce::int64) le (locator + 8, 8);
            directoryStart = zip64At >= 0 && zip64At <= size - (juce::int64) sizeof (zip64End) && readAt (zip64At, zip64End, sizeof (zip64End))
                                     && le (zip64End, 4) == 0x06064b50
                                 ? (juce::int64) le (zip64End + 48, 8)
                                 : -1;
        }
        if (directoryStart >= 0 && directoryStart < size && size - directoryStart <= largestIndexBytes)
            indexStart = directoryStart;
    }

    // 64-bit FNV-1a over the index and the file's size.
    std::uint64_t digest = 0xcbf29ce484222325ull;
    const auto add = [&digest] (const unsigned char* p, size_t bytes) {
        for (size_t n = 0; n < bytes; ++n)
            digest = (digest ^ p[n]) * 0x100000001b3ull;
    };
    std::vector<unsigned char> chunk (64 * 1024);
    for (auto at = indexStart; at < size;)
    {
        const auto bytes = (size_t) std::min<juce::int64> ((juce::int64) chunk.size(), size - at);
        if (! readAt (at, chunk.data(), bytes))
            return identity;
        add (chunk.data(), bytes);
        at += (juce::int64) bytes;
    }
    unsigned char sizeBytes[8];
    for (int b = 0; b < 8; ++b)
        sizeBytes[b] = (unsigned char) ((std::uint64_t) size >> (8 * b));
    add (sizeBytes, sizeof (sizeBytes));
    identity.indexDigest = digest != 0 ? digest : 1;
    return identity;
}

std::optional<FileIdentity> identifySavedFile (const juce::File& file)
{
    // Only a regular file is opened: a device in the place is never touched.
    auto identity = identifyOwnFile (file);
    if (! identity.has_value() || ! identity->regularFile)
        return identity;
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return identity;
    if (const auto opened = identifyOpenFile (descriptor); opened.has_value())
        identity = withArchiveIndexDigest (*opened, descriptor);
    ::close (descriptor);
    return identity;
}

bool SaveTargetRule::allowsReplacing (const std::optional<FileIdentity>& now) const noexcept
{
    if (kind != Kind::unchangedFile || ! now.has_value())
        return true;
    return seen.has_value() && isSameSavedFile (*now, *seen);
}

juce::String describeChangedSince (const juce::String& what)
{
    return what + " was changed by another program or another copy of Zorvi Quendal since it was opened or saved here";
}

void waitUntilLaterWritesShow (const FileIdentity& written)
{
    const auto passed = [&written] {
        timespec now {};
        if (::clock_gettime (CLOCK_REALTIME_COARSE, &now) != 0)
            return true;
        return now.tv_sec > written.modified.tv_sec || (now.tv_sec == written.modified.tv_sec && now.tv_nsec > written.modified.tv_nsec);
    };
    for (int waited = 0; ! passed() && waited < 50; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

juce::String targetChangedSinceMessage (const juce::File& target)
{
    return describeChangedSince (target.getFileName()) + "; it was left as it is and the project was not saved";
}

juce::File makeChangesKeptFile (const juce::File& project, juce::Time when)
{
    const auto base = project.getFileNameWithoutExtension() + " (changes kept " + when.formatted ("%Y-%m-%d %H-%M-%S");
    const auto folder = project.getParentDirectory();
    auto candidate = folder.getChildFile (base + ").zorvi");
    for (int n = 2; identifyEntry (candidate).has_value() && n < 1000; ++n)
        candidate = folder.getChildFile (base + " " + juce::String (n) + ").zorvi");
    return candidate;
}

int removeStaleReplacementFiles (const juce::File& target, int minimumAgeSeconds)
{
    const auto folder = target.getParentDirectory();
    const auto targetPart = targetPartFor (target.getFileName(), longestNameBytesIn (folder));
    return removeStaleReplacementFilesIn (folder, [&targetPart] (const juce::String& part) { return part == targetPart; }, minimumAgeSeconds);
}

juce::Array<juce::File> foldersOfProjects (const juce::StringArray& projectPaths)
{
    juce::Array<juce::File> folders;
    for (const auto& path : projectPaths)
        if (juce::File::isAbsolutePath (path))
            folders.addIfNotAlreadyThere (juce::File (path).getParentDirectory());
    return folders;
}

int removeStaleProjectReplacementFilesIn (const juce::File& folder, int minimumAgeSeconds)
{
    return removeStaleReplacementFilesIn (folder, [] (const juce::String& name) {
        return name.endsWithIgnoreCase (".zorvi");
    }, minimumAgeSeconds);
}

int removeStaleProjectReplacementFiles (const juce::StringArray& projectPaths, int minimumAgeSeconds)
{
    int removed = 0;
    for (const auto& folder : foldersOfProjects (projectPaths))
        removed += removeStaleProjectReplacementFilesIn (folder, minimumAgeSeconds);
    return removed;
}

ReplacementFile::ReplacementFile (const juce::File& targetFile)
    : target (targetFile)
{
    const auto folder = target.getParentDirectory();
    removeStaleReplacementFiles (target);

    // A clash of 64 random bits means an earlier save left the very same name; try another name
    // rather than take over a file that is not ours. So, too, when the clean-up of another save took
    // the new file before it was locked (only once it was left for seconds).
    int failure = EEXIST;
    for (int attempt = 0; attempt < lockedEntryCreationAttempts; ++attempt)
    {
        juce::uint64 random = 0;
        if (::getentropy (&random, sizeof (random)) != 0)
            random = (juce::uint64) juce::Random::getSystemRandom().nextInt64();

        // Locked before it bears the name, so no clean-up ever takes it for a stale one.
        const auto candidate = folder.getChildFile (replacementNameFor (target, random));
        const int descriptor = createLockedEntry (candidate, OwnEntryKind::plainFile);
        if (descriptor >= 0)
        {
            lockDescriptor = descriptor;
            file = candidate;
            return;
        }
        failure = errno;
        if (failure != EEXIST && failure != EAGAIN && failure != ENOENT)
            break;
    }

    // The user's file and the system's reason: "Cannot write /home/u/song.zorvi: Permission denied".
    const auto reason = juce::String::fromUTF8 (std::strerror (failure));
    throw std::runtime_error (("Cannot write " + target.getFullPathName() + ": " + reason).toStdString());
}

ReplacementFile::~ReplacementFile()
{
    if (! replaced && file != juce::File())
        ::unlink (file.getFullPathName().toRawUTF8());
    // After a replace the descriptor is the new target's: closing it frees nothing.
    if (lockDescriptor >= 0)
        ::close (lockDescriptor);
}

namespace
{
// Closes the last descriptor of a replaced file on a thread of its own: the system frees the old
// file's blocks and cached pages then (about half a second for a project of 1 GiB), after the save
// has finished. Should no thread start, the descriptor is closed here.
void releaseInBackground (int descriptor)
{
    try
    {
        std::thread ([descriptor] { ::close (descriptor); }).detach();
    }
    catch (const std::exception&)
    {
        ::close (descriptor);
    }
}
} // namespace

void ReplacementFile::replaceTarget (const SaveTargetRule& rule, ChangedSaveTarget* changed)
{
    const auto from = file.getFullPathName(), to = target.getFullPathName();
    const auto fail = [] (const juce::String& message) { throw std::runtime_error (message.toStdString()); };

    // The open project's file, looked at before anything moves: what another copy or another
    // program wrote there since this copy opened or saved it is never replaced unasked.
    if (rule.kind == SaveTargetRule::Kind::unchangedFile)
    {
        const auto now = identifySavedFile (target);
        if (! rule.allowsReplacing (now))
        {
            if (changed != nullptr)
                changed->found = now;
            fail (targetChangedSinceMessage (target));
        }
    }

    // A new file, or the confirmed or unchanged file gone meanwhile: a move that refuses a taken
    // name.
    const auto moveToFreeName = [&] {
        if (renameWithoutReplacing (from.toRawUTF8(), to.toRawUTF8()) != 0)
        {
            const auto reason = errno;
            if (reason == EEXIST)
                fail (targetCreatedMeanwhileMessage (target));
            if (reason != EOPNOTSUPP)
                fail ("Cannot replace project; previous file was preserved");
            // No move here refuses a taken name (a file system without hard links, such as FAT):
            // the name is taken as free only while nothing bears it.
            if (identifyEntry (target).has_value())
                fail (targetCreatedMeanwhileMessage (target));
            if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
                fail ("Cannot replace project; previous file was preserved");
        }
        replaced = true;
        syncTargetFolder();
    };
    const auto current = rule.kind == SaveTargetRule::Kind::anyFile ? std::nullopt : identifyEntry (target);
    if (rule.kind == SaveTargetRule::Kind::newFileOnly
        || ((rule.kind == SaveTargetRule::Kind::confirmedFile || rule.kind == SaveTargetRule::Kind::unchangedFile) && ! current.has_value()))
    {
        moveToFreeName();
        return;
    }
    if (rule.kind == SaveTargetRule::Kind::confirmedFile && *current != rule.confirmed)
        fail (targetReplacedMeanwhileMessage (target));

    // The open project's file and the new one swap names in one step, and the file the swap took
    // from the target's name is looked at: the one this copy opened or saved is let go; any other
    // (another copy's save, or another program's file, put there since the look above) gets its
    // name back at once and stays. Two copies that save the same project at the same moment (both
    // quit at a logout) so never both replace it. Where the file system cannot swap names (FAT,
    // some network file systems) the look above is the last, and a file put there in the moment
    // between it and the rename below is not seen.
    if (rule.kind == SaveTargetRule::Kind::unchangedFile)
    {
        const auto& calls = getNoReplaceCalls();
        if (calls.exchange (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            const auto displaced = identifySavedFile (file);
            if (rule.allowsReplacing (displaced))
            {
                replaced = true;
                // Held open while its name goes, so its blocks are freed off this thread.
                const int previous = ::open (from.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
                ::unlink (from.toRawUTF8());
                syncTargetFolder();
                if (previous >= 0)
                    releaseInBackground (previous);
                return;
            }
            if (calls.exchange (from.toRawUTF8(), to.toRawUTF8()) != 0)
            {
                // Not given its name back (nothing here makes a swap of two names in one folder
                // fail once one succeeded): it is never deleted, and the user is told where it is.
                replaced = true;
                fail (describeChangedSince (target.getFileName()) + "; the project was saved over it, and the file found there was kept as "
                      + file.getFullPathName());
            }
            if (changed != nullptr)
                changed->found = displaced;
            fail (targetChangedSinceMessage (target));
        }
        if (errno == ENOENT)
        {
            moveToFreeName(); // gone since the look above
            return;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            fail ("Cannot replace project; previous file was preserved");
    }

    // Held open across the rename, the previous file is not freed by the rename itself. Opened
    // without blocking: a named pipe with no writer in the target's place would otherwise hold the
    // save. Only a regular file (or nothing, or a link, which the rename replaces as a name) is
    // replaced: a pipe, a device or a socket at the path is not a project, and it stays.
    const int previous = ::open (to.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (previous >= 0)
    {
        struct stat status {};
        if (::fstat (previous, &status) != 0 || ! S_ISREG (status.st_mode))
        {
            ::close (previous);
            fail ("Cannot replace project; previous file was preserved");
        }
    }
    else if (errno != ENOENT && errno != ELOOP)
    {
        // Not opened, and not for want of a file: whatever is there (a pipe's or a device's
        // refusal included) is kept only if the path names no regular file.
        struct stat status {};
        if (::lstat (to.toRawUTF8(), &status) == 0 && ! S_ISREG (status.st_mode) && ! S_ISLNK (status.st_mode))
            fail ("Cannot replace project; previous file was preserved");
    }

    if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
    {
        if (previous >= 0)
            ::close (previous);
        fail ("Cannot replace project; previous file was preserved");
    }
    replaced = true;
    syncTargetFolder();
    if (previous >= 0)
        releaseInBackground (previous);
}

void ReplacementFile::syncTargetFolder()
{
    // The new name is in place; forcing the folder makes it survive a power loss as well. Some
    // file systems cannot sync a folder, which leaves the rename as durable as they make it.
    const int folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
}

bool writeXmlReplacing (const juce::XmlElement& element, const juce::File& target)
{
    try
    {
        ReplacementFile replacement (target);
        {
            juce::FileOutputStream out (replacement.getFile());
            if (! out.openedOk())
                return false;
            element.writeTo (out);
            out.flush(); // also forces the file to disk
            if (out.getStatus().failed())
                return false;
        }
        replacement.replaceTarget();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}
} // namespace zorvi::project
