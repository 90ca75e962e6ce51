#pragma once

// The plain copy the project benchmarks compare with: read and write through one buffer (128 KiB
// is what a simple copy program uses), optionally forced to disk at the end; and the plain
// write-and-copy a save that changed a few members is compared with.

#include <JuceHeader.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zorvi::bench
{
inline void copyFilePlainly (const juce::File& from, const juce::File& to, std::vector<char>& buffer, bool syncToDisk)
{
    const auto in = ::open (from.getFullPathName().toRawUTF8(), O_RDONLY);
    const auto out = ::open (to.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (ssize_t got; (got = ::read (in, buffer.data(), buffer.size())) > 0;)
        if (::write (out, buffer.data(), (size_t) got) != got)
            break;
    if (syncToDisk)
        ::fsync (out);
    ::close (in);
    ::close (out);
}

/** A new file of `writtenBytes` written from memory through `buffer` and then `copiedBytes` of
    `from` copied by the system (copy_file_range), forced to disk: the least a save that encodes
    some members and takes the rest from the previous file does with the disk. */
inline void writeAndCopyPlainly (const juce::File& from, const juce::File& to, std::vector<char>& buffer, std::int64_t writtenBytes,
                                 std::int64_t copiedBytes)
{
    const auto in = ::open (from.getFullPathName().toRawUTF8(), O_RDONLY);
    const auto out = ::open (to.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (std::int64_t left = writtenBytes; left > 0;)
    {
        const auto piece = (size_t) std::min<std::int64_t> (left, (std::int64_t) buffer.size());
        if (::write (out, buffer.data(), piece) != (ssize_t) piece)
            break;
        left -= (std::int64_t) piece;
    }
    loff_t offset = 0;
    for (std::int64_t left = copiedBytes; left > 0;)
    {
        const auto copied = ::copy_file_range (in, &offset, out, nullptr, (size_t) left, 0);
        if (copied <= 0)
            break;
        left -= copied;
    }
    ::fsync (out);
    ::close (in);
    ::close (out);
}
} // namespace zorvi::bench
