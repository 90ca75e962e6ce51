#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <memory>

namespace zorvi::audio
{
/** Reads exactly `bytes` from the file open as `descriptor` at `offset`, with pread (no file
    position is used, so several threads may read one descriptor), again after an interrupted call;
    false when the file ends first or a read fails. */
bool readAllAt (int descriptor, void* destination, size_t bytes, juce::int64 offset);

/** A read-only stream over one regular file, opened without blocking and kept open by descriptor,
    so that the reader keeps reading the file it checked even when the path is moved or replaced
    meanwhile. Its length is the file's size when it was opened; bytes appended later are not
    read. A read that gets fewer bytes than the opened length promised (the file was cut short
    after opening) or an input error marks the stream failed, so its reader can refuse instead of
    reading silence.

    Threading: one thread at a time; the stream holds no shared state. */
class RegularFileStream final : public juce::InputStream
{
public:
    enum class Problem
    {
        none,
        cannotOpen,       ///< missing, unreadable or not permitted
        notARegularFile   ///< a folder, a pipe, a device or a socket
    };

    /** Opens `file` when it is a regular file; never blocks on a pipe or a device. */
    static std::unique_ptr<RegularFileStream> open (const juce::File& file, Problem& problem);

    /** Tests only (the program never sets it): called with each file once it is opened, on the
        opening thread, before the stream is handed over; a test holds a reader there as a file
        system stuck in the system would. */
    static std::atomic<void (*) (const juce::File&)> openedHookForTests;

    ~RegularFileStream() override;

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read (void* destination, int bytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

    /** Moves as lseek() would, with SEEK_SET, SEEK_CUR or SEEK_END, within the opened length (the
        decoders' seek callbacks); returns the new position, or -1 when it would leave the file. */
    juce::int64 seek (juce::int64 offset, int whence);

    /** Reads exactly `bytes` from `offset` (within the opened length); false otherwise. */
    bool readAt (juce::int64 offset, void* destination, size_t bytes);

    bool hasFailed() const noexcept { return failed; }

    /** The open file, for readAllAt from several threads at once (the stream itself is for one). */
    int getDescriptor() const noexcept { return descriptor; }

private:
    RegularFileStream (int descriptor, juce::int64 length);

    int descriptor;
    juce::int64 length;
    juce::int64 position = 0;
    bool failed = false;
};
} // namespace zorvi::audio
