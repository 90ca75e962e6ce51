#include "export/ExportAudioFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace zorvi::exporting
{
namespace
{
constexpr size_t exportStreamBufferBytes = 32768;

/** A buffered, seekable output stream on a file it created itself with O_CREAT | O_EXCL.
    juce::FileOutputStream opens an existing file and appends to it, and it swallows errors of its
    final flush; this one refuses an existing path and records every failure, including those of
    the flush and close in its destructor, in a flag its creator owns (the audio writer owns and
    deletes the stream, so the flag must outlive it). */
class ExclusiveFileOutputStream final : public juce::OutputStream
{
public:
    ExclusiveFileOutputStream (const juce::File& file, bool& failedFlag)
        : failed (failedFlag)
    {
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor < 0)
            failed = true;
        else
            buffer.reset (new char[exportStreamBufferBytes]);
    }

    ~ExclusiveFileOutputStream() override
    {
        if (descriptor < 0)
            return;
        flushBuffer();
        if (::close (descriptor) != 0)
            failed = true;
    }

    bool openedOk() const noexcept { return descriptor >= 0; }

    void flush() override { flushBuffer(); }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (! flushBuffer())
            return false;
        if (::lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
        {
            failed = true;
            return false;
        }
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (descriptor < 0 || failed)
            return false;

        if (bufferUsed + numBytes <= exportStreamBufferBytes)
        {
            std::memcpy (buffer.get() + bufferUsed, data, numBytes);
            bufferUsed += numBytes;
        }
        else
        {
            if (! flushBuffer())
                return false;
            if (numBytes < exportStreamBufferBytes)
            {
                std::memcpy (buffer.get(), data, numBytes);
                bufferUsed = numBytes;
            }
            else if (! writeAll (static_cast<const char*> (data), numBytes))
            {
                return false;
            }
        }
        position += (juce::int64) numBytes;
        return true;
    }

private:
    bool flushBuffer()
    {
        if (descriptor < 0 || failed)
            return false;
        const auto used = bufferUsed;
        bufferUsed = 0;
        return used == 0 || writeAll (buffer.get(), used);
    }

    bool writeAll (const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
            const auto written = ::write (descriptor, data, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                failed = true;
                return false;
            }
            data += written;
            numBytes -= (size_t) written;
        }
        return true;
    }

    bool& failed;
    int descriptor = -1;
    std::unique_ptr<char[]> buffer;
    size_t bufferUsed = 0;
    juce::int64 position = 0;
};
} // namespace

int exportBitsPerSample (bool aiff, int requestedBitDepth) noexcept
{
    if (requestedBitDepth == 16)
        return 16;
    if (requestedBitDepth == 32 && ! aiff)
        return 32;
    return 24;
}

bool writeExportAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                           juce::AudioFormat& format, int bitsPerSample)
{
    if (buffer.getNumChannels() <= 0)
        return false;

    bool failed = false;
    auto stream = std::make_unique<ExclusiveFileOutputStream> (file, failed);
    if (! stream->openedOk())
        return false; // nothing was created, so nothing is deleted

    bool written = false;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                                 (unsigned int) buffer.getNumChannels(),
                                                                                 bitsPerSample, {}, 0));
        if (writer != nullptr)
        {
            stream.release(); // the writer owns it now
            written = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }
        // The writer's destructor writes the final header; the stream's destructor flushes and closes.
    }
    stream.reset();

    if (written && ! failed)
        return true;

    file.deleteFile();
    return false;
}
} // namespace zorvi::exporting
