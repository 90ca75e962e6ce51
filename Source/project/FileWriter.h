#pragma once

#include <JuceHeader.h>

#include "audiofile/RegularFileStream.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zorvi::project
{
/** A buffered output file for the project writers, in place of juce::FileOutputStream, whose
    flush (and so every setPosition) forces the data to disk. Here bytes are only pushed to the
    system when the buffer fills, when a field already written is patched, and at `finish`, which
    forces the file to disk only when asked to (the finished archive, not the staged members).

    Errors are sticky: after the first failed system call every later write is skipped and
    `finish` reports false. Owned and used by one thread; closes the file when destroyed. */
class FileWriter
{
public:
    /** Creates or empties the file (mode 0644 before the umask, as the framework's streams do); a
        symbolic link in its place is not followed and the file counts as failed to open. With
        `readable`, what was written can also be read again through this object (readHandedOver). */
    explicit FileWriter (const juce::File& file, std::size_t bufferBytes = 16384, bool readable = false)
        : descriptor (::open (file.getFullPathName().toRawUTF8(),
                              (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)),
          buffer (bufferBytes)
    {
        failed = descriptor < 0;
    }

    ~FileWriter()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    FileWriter (const FileWriter&) = delete;
    FileWriter& operator= (const FileWriter&) = delete;

    bool openedOk() const noexcept { return descriptor >= 0; }

    /** For a file that will be forced to disk at the end: from now on, each time another `bytes`
        have reached the system, their writing to disk is started (without waiting for it), so the
        disk works while the rest is still being written and the final force has little left. */
    void startWritingToDiskEvery (std::int64_t bytes) noexcept { writebackBytes = bytes; }

    /** The offset of the next byte written. */
    std::int64_t getPosition() const noexcept { return position; }

    bool write (const void* data, std::size_t size)
    {
        if (failed)
            return false;

        if (used + size <= buffer.size())
        {
            std::memcpy (buffer.data() + used, data, size);
            used += size;
        }
        else if (! pushBuffer() || ! writeAll (data, size))
        {
            return false;
        }
        position += (std::int64_t) size;
        startWritingBack();
        return true;
    }

    bool writeLe16 (std::uint32_t value) { return writeLe (value, 2); }
    bool writeLe32 (std::uint32_t value) { return writeLe (value, 4); }
    bool writeLe64 (std::uint64_t value) { return writeLe (value, 8); }

    /** Overwrites `size` bytes at `offset`, which must lie in what was written already. */
    bool patch (std::int64_t offset, const void* data, std::size_t size)
    {
        if (failed || ! pushBuffer())
            return false;

        auto* bytes = static_cast<const char*> (data);
        while (size > 0)
        {
            const auto written = ::pwrite (descriptor, bytes, size, (off_t) offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return fail();
            bytes += written;
            size -= (std::size_t) written;
            offset += written;
        }
        return true;
    }

    /** Appends `size` bytes of the file open as `source`, read from `sourceOffset`, without
        passing them through this program where the system can copy between the files itself
        (copy_file_range, which file systems with shared extents answer without writing the bytes
        again); otherwise, or where the system refuses, through a buffer of this object's own.
        False when the source ends early or a read or a write fails (sticky, as every failure). */
    bool copyFrom (int source, std::int64_t sourceOffset, std::int64_t size)
    {
        if (failed || ! pushBuffer())
            return false;

        auto offset = (off_t) sourceOffset;
        auto remaining = size;
        while (remaining > 0 && kernelCopy)
        {
            const auto copied = ::copy_file_range (source, &offset, descriptor, nullptr, (std::size_t) remaining, 0);
            if (copied < 0 && errno == EINTR)
                continue;
            if (copied < 0 && remaining == size
                && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
            {
                kernelCopy = false; // this pair of files is copied through the buffer from now on
                break;
            }
            if (copied == 0)
                errno = EIO; // the source ended early
            if (copied <= 0)
                return fail();
            remaining -= copied;
            copiedBytes += copied;
        }

        std::vector<std::uint8_t> chunk;
        while (remaining > 0)
        {
            if (chunk.empty())
                chunk.resize ((std::size_t) std::min<std::int64_t> (remaining, 1 << 20));
            const auto want = (std::size_t) std::min<std::int64_t> (remaining, (std::int64_t) chunk.size());
            const auto got = ::pread (source, chunk.data(), want, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0)
                errno = EIO; // the source ended early
            if (got <= 0 || ! writeAll (chunk.data(), (std::size_t) got))
                return fail();
            offset += got;
            remaining -= got;
        }
        position += size;
        startWritingBack();
        return true;
    }

    /** Reads `size` bytes of the file from `offset` into `destination`, as the system holds them.
        Only for a file opened readable, and only bytes already handed to the system (as
        copyFrom's are once it returned): nothing buffered is pushed here, so another thread may
        read while this object's owner goes on writing. False when they cannot all be read. */
    bool readHandedOver (std::int64_t offset, void* destination, std::size_t size) const
    {
        return zorvi::audio::readAllAt (descriptor, destination, size, (juce::int64) offset);
    }

    /** The bytes appended by the system's own copy between files (copyFrom), which this program
        neither read nor wrote. */
    std::int64_t getKernelCopiedBytes() const noexcept { return copiedBytes; }

    /** The system's reason (errno) for the first failed call: ENOSPC when the drive is full, say;
        0 while nothing failed, or when a call failed without one. */
    int getFailureReason() const noexcept { return failureReason; }

    /** Hands what is buffered to the system, so that other readers of the file see every byte
        written so far. False when a write failed. */
    bool pushToSystem() { return ! failed && pushBuffer(); }

    /** Pushes what is buffered, forces it to disk when `syncToDisk`, and closes the file. False
        when anything written since the file was opened did not reach it. */
    bool finish (bool syncToDisk)
    {
        if (! failed && pushBuffer() && syncToDisk && ::fsync (descriptor) != 0)
            fail();

        if (descriptor >= 0 && ::close (descriptor) != 0)
            fail();
        descriptor = -1;
        return ! failed;
    }

private:
    void startWritingBack() noexcept
    {
        // Only what the system already holds (the buffer's bytes are not there yet).
        const auto handed = position - (std::int64_t) used;
        if (writebackBytes <= 0 || handed - writtenBackTo < writebackBytes)
            return;
        ::sync_file_range (descriptor, (off_t) writtenBackTo, (off_t) (handed - writtenBackTo), SYNC_FILE_RANGE_WRITE);
        writtenBackTo = handed;
    }

    bool writeLe (std::uint64_t value, int bytes)
    {
        std::uint8_t little[8];
        for (int i = 0; i < bytes; ++i)
            little[i] = (std::uint8_t) (value >> (8 * i));
        return write (little, (std::size_t) bytes);
    }

    bool pushBuffer()
    {
        const auto pending = used;
        used = 0;
        return pending == 0 || writeAll (buffer.data(), pending);
    }

    bool writeAll (const void* data, std::size_t size)
    {
        auto* bytes = static_cast<const char*> (data);
        while (size > 0)
        {
            const auto written = ::write (descriptor, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written == 0)
                errno = EIO;
            if (written <= 0)
                return fail();
            bytes += written;
            size -= (std::size_t) written;
        }
        return true;
    }

    bool fail() noexcept
    {
        // Called right after the call that failed, while errno still holds its reason.
        if (! failed)
            failureReason = errno;
        failed = true;
        return false;
    }

    int descriptor = -1;
    std::vector<std::uint8_t> buffer;
    std::size_t used = 0;
    std::int64_t position = 0;
    std::int64_t copiedBytes = 0;
    std::int64_t writebackBytes = 0;
    std::int64_t writtenBackTo = 0;
    bool failed = false;
    int failureReason = 0;
    bool kernelCopy = true;
};
} // namespace zorvi::project
