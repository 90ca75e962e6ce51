#pragma once

// The plain copy the project benchmarks compare with: read and write through one buffer (128 KiB
// is what a simple copy program uses), optionally forced to disk at the end.

#include <JuceHeader.h>

#include <fcntl.h>
#include <unistd.h>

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
} // namespace zorvi::bench
