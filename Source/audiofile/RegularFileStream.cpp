/*
 * Serves reads of one regular file through a descriptor whose type and size are checked once, when
 * it is opened. Reads through the stream go from read() to readAt() to readAllAt(), and the
 * position moves only after a complete read. The length fixed at opening bounds reads and seeks
 * alike, and a failure inside that range sets a flag that stays set.
 */
#include "audiofile/RegularFileStream.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::audio
{
std::atomic<void (*) (const juce::File&)> RegularFileStream::openedHookForTests { nullptr };

std::unique_ptr<RegularFileStream> RegularFileStream::open (const juce::File& file, Problem& problem)
{
    // Set first, so the early returns for an empty path, a failed open or a failed fstat report it
    // without setting it again.
    problem = Problem::cannotOpen;
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return nullptr;

    // O_NONBLOCK: opening a pipe with no writer, or some devices, would otherwise wait forever.
    // The type is checked on the descriptor itself, so nothing can be swapped in between.
    const int descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;

    struct stat info {};
    if (::fstat (descriptor, &info) != 0)
    {
        ::close (descriptor);
        return nullptr;
    }
    if (! S_ISREG (info.st_mode))
    {
        problem = Problem::notARegularFile;
        ::close (descriptor);
        return nullptr;
    }

    problem = Problem::none;
    // From here the stream owns the descriptor, and its destructor closes it.
    auto stream = std::unique_ptr<RegularFileStream> (new RegularFileStream (descriptor, (juce::int64) info.st_size));
    if (auto* hook = openedHookForTests.load())
        hook (file);
    return stream;
}

RegularFileStream::RegularFileStream (int descriptorToUse, juce::int64 lengthWhenOpened)
    : descriptor (descriptorToUse), length (juce::jmax ((juce::int64) 0, lengthWhenOpened))
{
}

RegularFileStream::~RegularFileStream()
{
    ::close (descriptor);
}

bool readAllAt (int descriptor, void* destination, size_t bytes, juce::int64 offset)
{
    auto* out = static_cast<char*> (destination);
    while (bytes > 0)
    {
        const auto got = ::pread (descriptor, out, bytes, (off_t) offset);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file, a failure here because bytes are still wanted.
        if (got <= 0)
            return false;
        out += got;
        bytes -= (size_t) got;
        offset += got;
    }
    return true;
}

bool RegularFileStream::readAt (juce::int64 offset, void* destination, size_t bytes)
{
    // A request outside the opened length is refused without marking the stream failed: with
    // length 100, offset 90 and 20 bytes, 20 exceeds the 10 left.
    if (offset < 0 || offset > length || (juce::int64) bytes > length - offset)
        return false;

    // The opened length promised these bytes: a short read means the file was cut or cannot be read.
    if (! readAllAt (descriptor, destination, bytes, offset))
    {
        failed = true;
        return false;
    }
    return true;
}

int RegularFileStream::read (void* destination, int bytes)
{
    if (bytes <= 0 || position >= length)
        return 0;
    const auto count = (int) juce::jmin ((juce::int64) bytes, length - position);
    // A failed read returns 0 just as the end does; hasFailed() tells them apart.
    if (! readAt (position, destination, (size_t) count))
        return 0;
    position += count;
    return count;
}

juce::int64 RegularFileStream::seek (juce::int64 offset, int whence)
{
    // Any whence other than SEEK_CUR or SEEK_END counts from the start. With length 100 and
    // position 40, SEEK_CUR by -50 gives -10, so -1 is returned and the position stays 40.
    const auto base = whence == SEEK_CUR ? position : (whence == SEEK_END ? length : 0);
    const auto target = base + offset;
    if (target < 0 || target > length)
        return -1;
    position = target;
    return target;
}

bool RegularFileStream::setPosition (juce::int64 newPosition)
{
    // Clamps where seek() refuses.
    position = juce::jlimit ((juce::int64) 0, length, newPosition);
    return true;
}
} // namespace zorvi::audio
