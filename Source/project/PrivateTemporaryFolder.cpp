#include "project/PrivateTemporaryFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::project
{
juce::File createPrivateTemporaryFolder (const juce::String& prefix, juce::String& error)
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);

    // A clash of 122 random bits means the entropy source is broken; a few attempts are plenty.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        std::uint8_t bytes[16] {};
        if (::getentropy (bytes, sizeof (bytes)) != 0)
        {
            error = juce::String (std::strerror (errno));
            return {};
        }

        bytes[6] = (std::uint8_t) ((bytes[6] & 0x0F) | 0x40);
        bytes[8] = (std::uint8_t) ((bytes[8] & 0x3F) | 0x80);

        juce::String name (prefix);
        for (auto b : bytes)
            name << juce::String::toHexString ((int) b).paddedLeft ('0', 2);

        const auto candidate = temporary.getChildFile (name);
        if (::mkdir (candidate.getFullPathName().toRawUTF8(), 0700) == 0)
        {
            error.clear();
            return candidate;
        }
        if (errno != EEXIST)
        {
            error = juce::String (std::strerror (errno));
            return {};
        }
    }
    error = juce::String (std::strerror (EEXIST));
    return {};
}

int lockOwnEntry (const juce::File& entry, OwnEntryKind kind)
{
    const int flags = kind == OwnEntryKind::folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
    const int descriptor = ::open (entry.getFullPathName().toRawUTF8(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat info {};
    if (::fstat (descriptor, &info) != 0 || ! (kind == OwnEntryKind::folder ? S_ISDIR (info.st_mode) : S_ISREG (info.st_mode))
        || info.st_uid != ::geteuid() || ::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (descriptor);
        return -1;
    }
    return descriptor;
}

int removeAbandonedPrivateFolders (const juce::String& prefix)
{
    const auto isPrivateFolderName = [&prefix] (const juce::String& name) {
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
        const int descriptor = lockOwnEntry (candidate, OwnEntryKind::folder);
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
