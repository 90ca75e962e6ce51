#include "export/ExportAudioFile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace zorvi::exporting
{
std::atomic<void (*) (const juce::File&)> createdFileHookForTests { nullptr };

namespace
{
int convertFloatToInt (float sample) noexcept
{
    if (sample <= -1.0f)
        return INT_MIN;
    if (sample >= 1.0f)
        return INT_MAX;
    return juce::roundToInt (2147483647.0 * (double) sample);
}
} // namespace

// JUCE does this one sample at a time; two at a time in SSE2 the whole conversion costs about as
// much as a copy. A NaN takes JUCE's own path, whose result the SSE2 conversion would not give.
bool convertFloatsToInts (int* destination, const float* source, int count) noexcept
{
    bool clipped = false;
    int i = 0;
   #if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd (2147483647.0);
    const __m128d minusOne = _mm_set1_pd (-1.0);
    const __m128d plusOne = _mm_set1_pd (1.0);
    const __m128d lowest = _mm_set1_pd (-2147483648.0);
    const __m128d highest = _mm_set1_pd (2147483647.0);
    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 fullScale = _mm_set1_ps (1.0f);
    __m128 beyondFullScale = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4)
    {
        const __m128 four = _mm_loadu_ps (source + i);
        if (_mm_movemask_ps (_mm_cmpunord_ps (four, four)) != 0)
        {
            for (int k = 0; k < 4; ++k)
            {
                clipped = clipped || std::abs (source[i + k]) > 1.0f;
                destination[i + k] = convertFloatToInt (source[i + k]);
            }
            continue;
        }
        beyondFullScale = _mm_or_ps (beyondFullScale, _mm_cmpgt_ps (_mm_and_ps (four, magnitudeMask), fullScale));
        const __m128d pair[2] = { _mm_cvtps_pd (four), _mm_cvtps_pd (_mm_movehl_ps (four, four)) };
        __m128i ints[2];
        for (int k = 0; k < 2; ++k)
        {
            __m128d value = _mm_mul_pd (pair[k], scale);
            const __m128d low = _mm_cmple_pd (pair[k], minusOne);
            const __m128d high = _mm_cmpge_pd (pair[k], plusOne);
            value = _mm_or_pd (_mm_and_pd (low, lowest), _mm_andnot_pd (low, value));
            value = _mm_or_pd (_mm_and_pd (high, highest), _mm_andnot_pd (high, value));
            ints[k] = _mm_cvtpd_epi32 (value); // rounds to nearest, ties to even
        }
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), _mm_unpacklo_epi64 (ints[0], ints[1]));
    }
    clipped = clipped || _mm_movemask_ps (beyondFullScale) != 0;
   #endif
    for (; i < count; ++i)
    {
        clipped = clipped || std::abs (source[i]) > 1.0f;
        destination[i] = convertFloatToInt (source[i]);
    }
    return clipped;
}

namespace
{
constexpr size_t exportStreamBufferBytes = 32768;
constexpr int conversionChunkFrames = 16384;

/** Hands the buffer to the writer: float formats take the samples as they are, integer formats
    take them converted in chunks; `clipped` tells whether that conversion clipped any sample. */
bool writeBuffer (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& buffer, bool& clipped)
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    clipped = false;
    if (writer.isFloatingPoint() || frames <= 0)
        return writer.writeFromAudioSampleBuffer (buffer, 0, frames);

    const int chunk = juce::jmin (frames, conversionChunkFrames);
    std::vector<int> scratch ((size_t) channels * (size_t) chunk);
    std::vector<const int*> pointers ((size_t) channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
        pointers[(size_t) c] = scratch.data() + (size_t) c * (size_t) chunk;

    for (int start = 0; start < frames; start += chunk)
    {
        const int count = juce::jmin (chunk, frames - start);
        for (int c = 0; c < channels; ++c)
            if (convertFloatsToInts (scratch.data() + (size_t) c * (size_t) chunk, buffer.getReadPointer (c, start), count))
                clipped = true;
        if (! writer.write (pointers.data(), count))
            return false;
    }
    return true;
}

/** Where a stream's first failure is recorded: whether one happened and the errno it left. */
struct StreamFailure
{
    bool failed = false;
    int systemError = 0;

    void record() noexcept
    {
        if (failed)
            return;
        failed = true;
        systemError = errno != 0 ? errno : EIO; // a write that wrote nothing sets no errno
    }
};

/** A buffered, seekable output stream on a file it created itself with O_CREAT | O_EXCL.
    juce::FileOutputStream opens an existing file and appends to it, and it swallows errors of its
    final flush; this one refuses an existing path and records every failure, including those of
    the flush and close in its destructor, with the errno of the failing call, in a record its
    creator owns (the audio writer owns and deletes the stream, so the record must outlive it). */
class ExclusiveFileOutputStream final : public juce::OutputStream
{
public:
    ExclusiveFileOutputStream (const juce::File& file, StreamFailure& failureRecord)
        : failure (failureRecord)
    {
        errno = 0;
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor < 0)
        {
            failure.record();
            return;
        }
        buffer.reset (new char[exportStreamBufferBytes]);
        if (auto* hook = createdFileHookForTests.load())
            hook (file);
    }

    ~ExclusiveFileOutputStream() override
    {
        if (descriptor < 0)
            return;
        flushBuffer();
        errno = 0;
        if (::close (descriptor) != 0)
            failure.record();
    }

    bool openedOk() const noexcept { return descriptor >= 0; }

    void flush() override { flushBuffer(); }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (! flushBuffer())
            return false;
        errno = 0;
        if (::lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
        {
            failure.record();
            return false;
        }
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (descriptor < 0 || failure.failed)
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
        if (descriptor < 0 || failure.failed)
            return false;
        const auto used = bufferUsed;
        bufferUsed = 0;
        return used == 0 || writeAll (buffer.get(), used);
    }

    bool writeAll (const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
            errno = 0;
            const auto written = ::write (descriptor, data, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                failure.record();
                return false;
            }
            data += written;
            numBytes -= (size_t) written;
        }
        return true;
    }

    StreamFailure& failure;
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

ExportFileResult writeExportAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                                       juce::AudioFormat& format, int bitsPerSample)
{
    ExportFileResult result;
    if (buffer.getNumChannels() <= 0)
        return result;

    StreamFailure failure;
    auto stream = std::make_unique<ExclusiveFileOutputStream> (file, failure);
    if (! stream->openedOk())
    {
        result.systemError = failure.systemError;
        return result; // nothing was created, so nothing is deleted
    }

    bool written = false;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                                 (unsigned int) buffer.getNumChannels(),
                                                                                 bitsPerSample, {}, 0));
        if (writer != nullptr)
        {
            stream.release(); // the writer owns it now
            written = writeBuffer (*writer, buffer, result.clipped);
        }
        // The writer's destructor writes the final header; the stream's destructor flushes and closes.
    }
    stream.reset();

    if (written && ! failure.failed)
    {
        result.written = true;
        return result;
    }

    file.deleteFile();
    result.clipped = false;
    result.systemError = failure.systemError;
    return result;
}
} // namespace zorvi::exporting
