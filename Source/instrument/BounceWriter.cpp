#include "instrument/BounceWriter.h"

#include "export/ExportAudioFile.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace zorvi
{
namespace
{
/** About 2 MB of ring in all, and never fewer than this many blocks. */
constexpr int ringSamples = 1 << 19;
constexpr int minimumRingBlocks = 32;
/** Frames converted and handed to the file writers at a time. */
constexpr int writeChunkFrames = 4096;

/** Copies count samples and returns the largest absolute value among them: one pass over the
    block instead of a copy and a separate peak search. */
float copyMeasuringPeak (float* destination, const float* source, int count) noexcept
{
    float peak = 0.0f;
    int i = 0;
   #if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peaks[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
    for (; i + 16 <= count; i += 16)
    {
        for (int k = 0; k < 4; ++k)
        {
            const __m128 four = _mm_loadu_ps (source + i + 4 * k);
            _mm_storeu_ps (destination + i + 4 * k, four);
            peaks[k] = _mm_max_ps (peaks[k], _mm_and_ps (four, magnitude));
        }
    }
    float lanes[4];
    _mm_storeu_ps (lanes, _mm_max_ps (_mm_max_ps (peaks[0], peaks[1]), _mm_max_ps (peaks[2], peaks[3])));
    peak = juce::jmax (lanes[0], lanes[1], lanes[2], lanes[3]);
   #endif
    for (; i < count; ++i)
    {
        destination[i] = source[i];
        peak = juce::jmax (peak, std::abs (source[i]));
    }
    return peak;
}

/** Asks for a cache line that the next block will overwrite: the writing thread has read it
    meanwhile, and taking it back costs a round trip between cores that would otherwise stall the
    next copy. A no-op where the instruction is missing. */
inline void prefetchForWriting (const float* address) noexcept
{
   #if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    asm volatile ("prefetchw %0" : : "m" (*reinterpret_cast<const char*> (address)));
   #else
    juce::ignoreUnused (address);
   #endif
}
} // namespace

BounceWriter::BounceWriter (std::vector<File> filesToWrite, int maximumBlockSamples)
    : files (std::move (filesToWrite)), maximumBlock (juce::jmax (1, maximumBlockSamples))
{
    int widestFile = 1;
    for (const auto& file : files)
    {
        totalChannels += file.channels;
        widestFile = juce::jmax (widestFile, file.channels);
    }
    capacity = juce::jmax (minimumRingBlocks * maximumBlock, ringSamples / juce::jmax (1, totalChannels));
    ring.setSize (juce::jmax (1, totalChannels), capacity);
    // Touched here, so that the render does not take the page faults of its first pass.
    ring.clear();
    integers.resize ((size_t) (widestFile * writeChunkFrames));
    integerChannels.resize ((size_t) widestFile + 1, nullptr);
    thread = std::thread ([this] { run(); });
}

BounceWriter::~BounceWriter()
{
    finish();
}

bool BounceWriter::add (const float* const* sources, int numSamples, float* peaks)
{
    const int count = juce::jmin (numSamples, maximumBlock);
    if (count <= 0)
        return ! failed.load();

    const auto start = added.load (std::memory_order_relaxed);
    if (capacity - (start - knownWritten) < count)
    {
        for (knownWritten = written.load(); capacity - (start - knownWritten) < count; knownWritten = written.load())
        {
            if (failed.load())
                return false;
            renderWaiting = true;
            framesAdded.signal();
            if (capacity - (start - written.load()) < count)
                framesWritten.wait (1);
            renderWaiting = false;
        }
    }
    if (failed.load())
        return false;

    const int place = (int) (start % capacity);
    const int beforeWrap = juce::jmin (count, capacity - place);
    for (int c = 0; c < totalChannels; ++c)
    {
        float peak = 0.0f;
        if (sources[c] != nullptr)
        {
            peak = copyMeasuringPeak (ring.getWritePointer (c, place), sources[c], beforeWrap);
            if (beforeWrap < count)
                peak = juce::jmax (peak, copyMeasuringPeak (ring.getWritePointer (c), sources[c] + beforeWrap, count - beforeWrap));
        }
        else
        {
            juce::FloatVectorOperations::clear (ring.getWritePointer (c, place), beforeWrap);
            if (beforeWrap < count)
                juce::FloatVectorOperations::clear (ring.getWritePointer (c), count - beforeWrap);
        }
        if (peaks != nullptr)
            peaks[c] = peak;
    }
    // While the instrument renders the next block, the ring's lines for it come back.
    const int next = (int) ((start + count) % capacity);
    const int ahead = juce::jmin (count, capacity - next);
    constexpr int floatsPerLine = 64 / (int) sizeof (float);
    for (int c = 0; c < totalChannels; ++c)
        for (int i = 0; i < ahead; i += floatsPerLine)
            prefetchForWriting (ring.getReadPointer (c, next + i));

    added.store (start + count, std::memory_order_seq_cst);
    if (start + count - knownWritten >= capacity / 4)
    {
        knownWritten = written.load();
        if (start + count - knownWritten >= capacity / 4 && writerSleeping.load())
            framesAdded.signal();
    }
    return true;
}

bool BounceWriter::finish()
{
    if (! finished)
    {
        finished = true;
        stopRequested = true;
        framesAdded.signal();
        if (thread.joinable())
            thread.join();
    }
    return ! failed.load();
}

bool BounceWriter::writeFrames (int first, int count)
{
    int channel = 0;
    for (const auto& file : files)
    {
        // A floating-point writer takes the samples' own bits through its integer interface, as
        // writeFromFloatArrays hands them over; an integer one gets the exact conversion.
        const bool floatingPoint = file.writer->isFloatingPoint();
        for (int c = 0; c < file.channels; ++c)
        {
            const float* source = ring.getReadPointer (channel + c, first);
            if (floatingPoint)
            {
                integerChannels[(size_t) c] = reinterpret_cast<const int*> (source);
                continue;
            }
            auto* destination = integers.data() + (size_t) (c * writeChunkFrames);
            zorvi::exporting::convertFloatsToInts (destination, source, count);
            integerChannels[(size_t) c] = destination;
        }
        channel += file.channels;
        if (! file.writer->write (integerChannels.data(), count))
            return false;
    }
    return true;
}

void BounceWriter::run()
{
    juce::Thread::setCurrentThreadName ("Offline bounce writer");
    for (;;)
    {
        const auto end = added.load (std::memory_order_acquire);
        auto done = written.load (std::memory_order_relaxed);
        while (done < end)
        {
            const int place = (int) (done % capacity);
            const int count = (int) juce::jmin (end - done, (juce::int64) (capacity - place), (juce::int64) writeChunkFrames);
            if (! failed.load() && ! writeFrames (place, count))
                failed = true;
            done += count;
            written.store (done, std::memory_order_release);
            if (renderWaiting.load())
                framesWritten.signal();
        }
        if (stopRequested.load() && written.load() >= added.load())
            return;
        writerSleeping = true;
        if (added.load() == written.load())
            framesAdded.wait (1);
        writerSleeping = false;
    }
}
} // namespace zorvi
