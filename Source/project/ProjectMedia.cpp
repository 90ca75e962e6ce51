#include "project/ProjectMedia.h"
#include "project/FileWriter.h"
#include "project/ProjectArchive.h"
#include "project/ProjectFailure.h"
#include "audiofile/OutsideAudioFile.h"
#include "audiofile/RegularFileStream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
 #include <emmintrin.h>
 #include <xmmintrin.h>
#endif

namespace zorvi::project
{
namespace
{
constexpr std::int64_t sampleLimit = 1073741760; // keeps both chunk sizes within 32 bits
constexpr int maxWrittenChannels = 16383;         // block align (channels x 4) is a 16-bit field
constexpr int maxReadChannels = 32;
constexpr std::int64_t maxReadFrames = 100000000;
constexpr int streamBufferBytes = 16384;
constexpr int samplesPerBlock = 65536;

[[noreturn]] void fail (ProjectFailureKind kind, const char* message)
{
    failProject (kind, message);
}

std::uint32_t roundedSampleRate (double sampleRate) noexcept
{
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    const auto rounded = std::nearbyint (sampleRate);
    if (! (rounded >= 0.0))
        return 0;
    if (rounded >= 4294967295.0)
        return 0xFFFFFFFFu;
    return (std::uint32_t) rounded;
}
} // namespace

namespace
{
// The layout's size checks: "Audio object too large" for what the two 32-bit chunk sizes or the
// block size (16 bits) cannot describe.
std::int64_t checkedSampleCount (const juce::AudioBuffer<float>& buffer)
{
    const auto samples = (std::int64_t) buffer.getNumChannels() * (std::int64_t) buffer.getNumSamples();
    if (samples >= sampleLimit || buffer.getNumChannels() > maxWrittenChannels)
        fail (ProjectFailureKind::audioDamaged, "Audio object too large");
    return samples;
}

// The 44 header bytes for `samples` samples in all.
template <typename Sink>
void writeWaveHeader (Sink& out, int channels, std::int64_t samples, double sampleRate)
{
    const auto rate = roundedSampleRate (sampleRate);
    const auto dataBytes = (std::uint32_t) (samples * 4);

    out.write ("RIFF", 4);
    out.writeLe32 (36u + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeLe32 (16);
    out.writeLe16 (3);
    out.writeLe16 ((std::uint32_t) channels);
    out.writeLe32 (rate);
    out.writeLe32 ((std::uint32_t) ((std::uint64_t) channels * rate * 4u));
    out.writeLe16 ((std::uint32_t) channels * 4u);
    out.writeLe16 (32);
    out.write ("data", 4);
    out.writeLe32 (dataBytes);
}

// The 44 header bytes and the interleaved samples, pushed through sink.write (data, size) in
// blocks, so only one block of samples is ever held here.
template <typename Sink>
void writeWave (Sink& out, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const auto channels = buffer.getNumChannels();
    const auto frames = buffer.getNumSamples();
    const auto samples = checkedSampleCount (buffer);
    writeWaveHeader (out, channels, samples, sampleRate);

    if (samples <= 0)
        return;

    // Interleaved a block of frames at a time: each channel is read in order and its samples are
    // placed every `channels` words, which keeps both sides in the cache.
    const int framesPerBlock = juce::jmax (1, samplesPerBlock / channels);
    std::vector<std::uint32_t> block ((size_t) framesPerBlock * (size_t) channels);

    for (int start = 0; start < frames; start += framesPerBlock)
    {
        const int count = juce::jmin (framesPerBlock, frames - start);
        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* source = buffer.getReadPointer (channel, start);
            auto* destination = block.data() + channel;
            for (int frame = 0; frame < count; ++frame)
            {
                std::uint32_t bits;
                std::memcpy (&bits, source + frame, sizeof (bits));
                destination[(size_t) frame * (size_t) channels] = juce::ByteOrder::swapIfBigEndian (bits);
            }
        }
        out.write (block.data(), (size_t) count * (size_t) channels * sizeof (std::uint32_t));
    }
}

// A sink over memory of the exact size the layout needs, which keeps the CRC-32 of what it took.
class MemorySink
{
public:
    explicit MemorySink (char* destination) : data (destination) {}

    void write (const void* source, size_t size)
    {
        std::memcpy (data + position, source, size);
        checksum = crc (checksum, data + position, size);
        position += size;
    }

    void writeLe16 (std::uint32_t value) { writeLe (value, 2); }
    void writeLe32 (std::uint32_t value) { writeLe (value, 4); }

    std::uint32_t getChecksum() const noexcept { return checksum; }

private:
    void writeLe (std::uint32_t value, int bytes)
    {
        std::uint8_t little[4];
        for (int i = 0; i < bytes; ++i)
            little[i] = (std::uint8_t) (value >> (8 * i));
        write (little, (size_t) bytes);
    }

    char* data;
    size_t position = 0;
    std::uint32_t checksum = 0;
};
} // namespace

std::uint32_t mediaSampleRate (double sampleRate) noexcept
{
    return roundedSampleRate (sampleRate);
}

std::int64_t mediaMemberSize (int channels, int frames) noexcept
{
    return 44 + 4 * (std::int64_t) juce::jmax (0, channels) * (std::int64_t) juce::jmax (0, frames);
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // A staged member only lives until its folder is packed, so it is not forced to disk.
    FileWriter out (file, streamBufferBytes);
    if (! out.openedOk())
        fail (ProjectFailureKind::stagingUnwritable, "Cannot stage audio");

    writeWave (out, buffer, sampleRate);

    if (! out.finish (false))
        fail (ProjectFailureKind::stagingUnwritable, "Cannot stage audio");
}

std::uint32_t encodeAudio (const juce::AudioBuffer<float>& buffer, double sampleRate, std::vector<char>& bytes)
{
    bytes.resize ((size_t) (44 + 4 * checkedSampleCount (buffer)));
    MemorySink sink (bytes.data());
    writeWave (sink, buffer, sampleRate);
    return sink.getChecksum();
}

namespace
{
// Memory for a whole member, made ready at once: the system is asked to provide every page in one
// call, instead of one fault per page while the samples are copied in. Only a hint: where the
// system declines, pages come as they are touched. No large pages are asked for: making them ready
// took longer than the small ones once the machine had been reading and writing files for a while.
void prepareInBulk (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return;
    const auto pageBytes = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto first = reinterpret_cast<std::uintptr_t> (buffer.getWritePointer (0));
    const auto end = first + (std::uintptr_t) buffer.getNumChannels() * (std::uintptr_t) buffer.getNumSamples() * sizeof (float);
    const auto alignedFirst = (first + pageBytes - 1) / pageBytes * pageBytes;
    const auto alignedEnd = end / pageBytes * pageBytes;
    if (alignedEnd <= alignedFirst)
        return;
    auto* start = reinterpret_cast<void*> (alignedFirst);
    const auto bytes = (size_t) (alignedEnd - alignedFirst);
   #ifdef MADV_POPULATE_WRITE
    ::madvise (start, bytes, MADV_POPULATE_WRITE);
   #endif
}

// The 44 bytes writeAudio writes before the samples.
std::array<char, 44> mediaHeader (int channels, int frames, double sampleRate)
{
    struct HeaderSink
    {
        std::array<char, 44> bytes {};
        size_t position = 0;
        void write (const void* data, size_t size)
        {
            std::memcpy (bytes.data() + position, data, size);
            position += size;
        }
        void writeLe16 (std::uint32_t value) { writeLe (value, 2); }
        void writeLe32 (std::uint32_t value) { writeLe (value, 4); }
        void writeLe (std::uint32_t value, int count)
        {
            for (int i = 0; i < count; ++i)
                bytes[position++] = (char) (std::uint8_t) (value >> (8 * i));
        }
    } sink;
    writeWaveHeader (sink, channels, (std::int64_t) channels * frames, sampleRate);
    return sink.bytes;
}

bool startsWithHeader (const juce::File& file, const std::array<char, 44>& header)
{
    juce::FileInputStream in (file);
    std::array<char, 44> read {};
    return in.openedOk() && in.read (read.data(), (int) read.size()) == (int) read.size() && read == header;
}
} // namespace

juce::AudioBuffer<float> readAudio (const juce::File& file, double sampleRate, bool* asWritten)
{
    if (asWritten != nullptr)
        *asWritten = false;

    // A project comes from outside: its media are opened through the guarded reader, which walks
    // the header itself and never reads beyond the file. Only a WAV file whose samples are all
    // there is a member; one whose header claims more than the file holds is refused.
    const auto reader = zorvi::audio::openOutsideAudioFile (file, zorvi::audio::StreamCheck::asRead).reader;

    const auto fileBytes = std::max<std::int64_t> (0, file.getSize());

    if (reader == nullptr
        || reader->getFormatName() != "WAV"
        || reader->wasClampedToFile()
        || reader->bitsPerSample != 32
        || ! reader->usesFloatingPointData
        || reader->numChannels < 1 || reader->numChannels > (unsigned int) maxReadChannels
        || reader->lengthInSamples < 1 || reader->lengthInSamples > maxReadFrames
        || fileBytes < 4 * (std::int64_t) reader->numChannels * reader->lengthInSamples)
        fail (ProjectFailureKind::audioDamaged, "Invalid project audio");

    const auto channels = (int) reader->numChannels;
    const auto frames = (int) reader->lengthInSamples;

    juce::AudioBuffer<float> buffer (channels, frames);
    prepareInBulk (buffer);
    if (! reader->read (buffer.getArrayOfWritePointers(), channels, 0, frames))
        fail (ProjectFailureKind::audioDamaged, "Cannot decode project audio");

    if (asWritten != nullptr)
        *asWritten = ! reader->hasReplacedNonFinite() && fileBytes == mediaMemberSize (channels, frames)
                     && startsWithHeader (file, mediaHeader (channels, frames, sampleRate));
    return buffer;
}
} // namespace zorvi::project

namespace zorvi::project
{
namespace
{
constexpr double minReadRate = 8000.0;
constexpr double maxReadRate = 768000.0;
constexpr int memberBlockBytes = 65536;

std::uint32_t le32At (const std::array<char, 44>& bytes, size_t at)
{
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= (std::uint32_t) (std::uint8_t) bytes[at + i] << (8 * i);
    return value;
}

// One stored sample in this machine's form, a sample that is not finite (exponent bits all set) as
// silence, without a branch; `replaced` gains a bit when it was not finite.
inline void toMemoryForm (const float* stored, float* destination, std::uint32_t& replaced) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, stored, sizeof (bits));
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    const std::uint32_t notFinite = (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
    replaced |= notFinite;
    bits &= notFinite - 1u;
    std::memcpy (destination, &bits, sizeof (bits));
}

// Puts `count` stored samples into this machine's form in place; one pass over contiguous memory.
// True when a sample was replaced.
bool toMemoryForm (float* samples, size_t count) noexcept
{
    std::uint32_t replaced = 0;
    for (size_t i = 0; i < count; ++i)
        toMemoryForm (samples + i, samples + i, replaced);
    return replaced != 0;
}

// Copies `frames` stored interleaved frames of `Channels` samples, each sample put into this
// machine's form and into its channel's destination; `replaced` gains a bit when a sample was not
// finite. One pass in the stored order, the channel count fixed so that the inner loop is unrolled
// and every destination's pointer stays in a register: the way for frames the wide copy below
// leaves over, and for processors it is not written for.
template <int Channels>
void deinterleaveFrames (const float* interleaved, int frames, float* const* destinations, std::uint32_t& replaced) noexcept
{
    std::array<float*, (size_t) Channels> to {};
    for (int c = 0; c < Channels; ++c)
        to[(size_t) c] = destinations[c];
    for (int f = 0; f < frames; ++f, interleaved += Channels)
        for (int c = 0; c < Channels; ++c)
            toMemoryForm (interleaved + c, to[(size_t) c] + f, replaced);
}

#if defined(__SSE2__) && JUCE_LITTLE_ENDIAN
// Four stored samples in this machine's form: those that are not finite become +0 (every bit
// clear, as the scalar form makes them), and `replaced` gains their lanes.
inline __m128 toMemoryForm (__m128 stored, __m128i& replaced) noexcept
{
    const auto exponent = _mm_set1_epi32 (0x7f800000);
    const auto bits = _mm_castps_si128 (stored);
    const auto notFinite = _mm_cmpeq_epi32 (_mm_and_si128 (bits, exponent), exponent);
    replaced = _mm_or_si128 (replaced, notFinite);
    return _mm_castsi128_ps (_mm_andnot_si128 (notFinite, bits));
}

// Four samples stored at `destination`: past the caches (`Streamed`, `destination` 16-byte aligned)
// or through them.
template <bool Streamed>
inline void storeFour (float* destination, __m128 samples) noexcept
{
    if constexpr (Streamed)
        _mm_stream_ps (destination, samples);
    else
        _mm_storeu_ps (destination, samples);
}

// Four frames' samples of the four channels from `first` on, one vector per channel.
template <bool Streamed>
inline void storeFourByFour (const float* frames, int channelsPerFrame, int first, float* const* destinations, int frame,
                             int fromChannel, __m128i& replaced) noexcept
{
    auto r0 = toMemoryForm (_mm_loadu_ps (frames + first), replaced);
    auto r1 = toMemoryForm (_mm_loadu_ps (frames + channelsPerFrame + first), replaced);
    auto r2 = toMemoryForm (_mm_loadu_ps (frames + 2 * channelsPerFrame + first), replaced);
    auto r3 = toMemoryForm (_mm_loadu_ps (frames + 3 * channelsPerFrame + first), replaced);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    const __m128 columns[4] { r0, r1, r2, r3 };
    for (int c = fromChannel; c < 4; ++c)
        storeFour<Streamed> (destinations[first + c] + frame, columns[c]);
}

// The wide copy: four frames at a time, four channels at a time turned from rows into columns in
// registers and stored as one vector per channel, so every load and store moves four samples
// instead of one. Channels beyond a multiple of four take the last four channels again, storing
// only the ones not stored yet; two channels are split by shuffles. Three channels, and the frames
// beyond a multiple of four, take the frame by frame copy.
template <int Channels, bool Streamed>
void deinterleaveWide (const float* interleaved, int frames, float* const* destinations, std::uint32_t& replaced) noexcept
{
    const int wideFrames = Channels >= 2 && Channels != 3 ? frames / 4 * 4 : 0;
    auto replacedLanes = _mm_setzero_si128();
    for (int f = 0; f < wideFrames; f += 4)
    {
        const float* frame = interleaved + (size_t) f * Channels;
        if constexpr (Channels == 2)
        {
            const auto a = toMemoryForm (_mm_loadu_ps (frame), replacedLanes);
            const auto b = toMemoryForm (_mm_loadu_ps (frame + 4), replacedLanes);
            storeFour<Streamed> (destinations[0] + f, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
            storeFour<Streamed> (destinations[1] + f, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
        }
        else if constexpr (Channels >= 4)
        {
            constexpr int whole = Channels / 4 * 4;
            for (int c = 0; c < whole; c += 4)
                storeFourByFour<Streamed> (frame, Channels, c, destinations, f, 0, replacedLanes);
            if constexpr (whole != Channels)
                storeFourByFour<Streamed> (frame, Channels, Channels - 4, destinations, f, 4 - (Channels - whole), replacedLanes);
        }
    }
    if (_mm_movemask_epi8 (replacedLanes) != 0)
        replaced |= 1u;

    std::array<float*, (size_t) Channels> rest {};
    for (int c = 0; c < Channels; ++c)
        rest[(size_t) c] = destinations[c] + wideFrames;
    deinterleaveFrames<Channels> (interleaved + (size_t) wideFrames * Channels, frames - wideFrames, rest.data(), replaced);
}

// The frames that come before every destination reaches a 16-byte boundary, when they all reach
// one at the same frame; -1 when they do not.
template <int Channels>
int framesBeforeAlignment (float* const* destinations) noexcept
{
    const auto phase = reinterpret_cast<std::uintptr_t> (destinations[0]) & 15u;
    for (int c = 1; c < Channels; ++c)
        if ((reinterpret_cast<std::uintptr_t> (destinations[c]) & 15u) != phase)
            return -1;
    return (int) (((16u - phase) & 15u) / sizeof (float));
}

// The samples are written past the caches where the destinations allow it: a member's channels are
// far larger than the caches and are not read again while the open goes on, so storing them
// through the caches would only first fetch every line of the fresh memory the system cleared
// and then push it out again.
template <int Channels>
void deinterleave (const float* interleaved, int frames, float* const* destinations, std::uint32_t& replaced) noexcept
{
    const int lead = Channels >= 2 && Channels != 3 ? framesBeforeAlignment<Channels> (destinations) : -1;
    if (lead < 0 || lead >= frames)
    {
        deinterleaveWide<Channels, false> (interleaved, frames, destinations, replaced);
        return;
    }
    deinterleaveFrames<Channels> (interleaved, lead, destinations, replaced);
    std::array<float*, (size_t) Channels> aligned {};
    for (int c = 0; c < Channels; ++c)
        aligned[(size_t) c] = destinations[c] + lead;
    deinterleaveWide<Channels, true> (interleaved + (size_t) lead * Channels, frames - lead, aligned.data(), replaced);
    // The streamed stores are ordered before anything this thread writes later (the end of its
    // job, which hands the buffer on).
    _mm_sfence();
}
#else
template <int Channels>
void deinterleave (const float* interleaved, int frames, float* const* destinations, std::uint32_t& replaced) noexcept
{
    deinterleaveFrames<Channels> (interleaved, frames, destinations, replaced);
}
#endif

using Deinterleaver = void (*) (const float*, int, float* const*, std::uint32_t&) noexcept;

template <size_t... Index>
constexpr std::array<Deinterleaver, sizeof... (Index)> makeDeinterleavers (std::index_sequence<Index...>) noexcept
{
    return { { &deinterleave<(int) Index + 1>... } };
}

// One copy for every channel count a member may have.
constexpr auto deinterleavers = makeDeinterleavers (std::make_index_sequence<(size_t) maxReadChannels>());

// Puts `frames` stored interleaved frames of `channels` samples into this machine's form, each
// channel's samples into its own destination, in one pass. True when a sample was replaced.
bool toMemoryForm (const float* interleaved, int frames, int channels, float* const* destinations) noexcept
{
    std::uint32_t replaced = 0;
    deinterleavers[(size_t) channels - 1] (interleaved, frames, destinations, replaced);
    return replaced != 0;
}
} // namespace

const ArchiveMember& findMediaMember (const std::vector<ArchiveMember>& members, const juce::String& name)
{
    const auto bytes = name.toStdString();
    if (name.startsWith ("media/") && isProjectMemberName (bytes.data(), bytes.size()))
        for (const auto& member : members)
            if (member.name == name)
                return member;
    fail (ProjectFailureKind::audioDamaged, "Missing project media");
}

juce::AudioBuffer<float> readAudioMember (int archive, const ArchiveMember& member, const juce::File& scratchFolder,
                                          double sampleRate, bool* asWritten, std::optional<std::uint32_t>* sum)
{
    if (asWritten != nullptr)
        *asWritten = false;
    if (sum != nullptr)
        sum->reset();

    std::array<char, 44> header {};
    if (member.size >= (std::int64_t) header.size() && zorvi::audio::readAllAt (archive, header.data(), header.size(), member.offset))
    {
        const auto channels = (int) (le32At (header, 20) >> 16);
        const auto rate = le32At (header, 24);
        const auto dataBytes = (std::int64_t) le32At (header, 40);
        const auto frameBytes = 4 * (std::int64_t) channels;
        const auto frames = frameBytes > 0 ? dataBytes / frameBytes : 0;
        // Only the one layout the save writes, checked to the byte: its header is exactly what
        // writeAudio writes for these channels, frames and rate.
        if (channels >= 1 && channels <= maxReadChannels && rate >= minReadRate && rate <= maxReadRate
            && frames >= 1 && frames <= maxReadFrames && dataBytes == frames * frameBytes && member.size == 44 + dataBytes
            && header == mediaHeader (channels, (int) frames, (double) rate))
        {
            juce::AudioBuffer<float> buffer (channels, (int) frames);
            prepareInBulk (buffer);
            bool replaced = false;
            // The member's bytes are summed as they pass, each piece while it is still in the
            // core's cache.
            auto checksum = crc (0, header.data(), header.size());
            if (channels == 1)
            {
                // One channel is stored as memory holds it: read straight into place, then summed
                // and put into this machine's form a block at a time.
                auto* destination = buffer.getWritePointer (0);
                if (! zorvi::audio::readAllAt (archive, destination, (size_t) dataBytes, member.offset + 44))
                    fail (ProjectFailureKind::audioDamaged, "Cannot decode project audio");
                constexpr size_t samplesPerPiece = memberBlockBytes / sizeof (float);
                for (size_t start = 0; start < (size_t) frames; start += samplesPerPiece)
                {
                    const auto count = std::min (samplesPerPiece, (size_t) frames - start);
                    checksum = crc (checksum, destination + start, count * sizeof (float));
                    replaced = toMemoryForm (destination + start, count) || replaced;
                }
            }
            else
            {
                // Interleaved: a block at a time, each sample then put into its channel in one
                // pass. The block is left unset (every byte of it is read before it is used) and
                // small enough that the allocator hands out memory it already has, rather than
                // new pages the system must clear first.
                const int framesPerBlock = juce::jmax (4, memberBlockBytes / (int) frameBytes / 4 * 4);
                const std::unique_ptr<float[]> block (new float[(size_t) framesPerBlock * (size_t) channels]);
                std::array<float*, maxReadChannels> destinations {};
                for (int start = 0; start < (int) frames; start += framesPerBlock)
                {
                    const int count = juce::jmin (framesPerBlock, (int) frames - start);
                    const auto blockBytes = (size_t) count * (size_t) frameBytes;
                    if (! zorvi::audio::readAllAt (archive, block.get(), blockBytes, member.offset + 44 + start * frameBytes))
                        fail (ProjectFailureKind::audioDamaged, "Cannot decode project audio");
                    checksum = crc (checksum, block.get(), blockBytes);
                    for (int c = 0; c < channels; ++c)
                        destinations[(size_t) c] = buffer.getWritePointer (c, start);
                    replaced = toMemoryForm (block.get(), count, channels, destinations.data()) || replaced;
                }
            }
            if (asWritten != nullptr)
                *asWritten = ! replaced && header == mediaHeader (channels, (int) frames, sampleRate);
            if (sum != nullptr)
                *sum = checksum;
            return buffer;
        }
    }

    // Any other member is read by the guarded reader, as the file the save would have unpacked.
    static std::atomic<std::uint64_t> scratchCount { 0 };
    const auto scratch = scratchFolder.getChildFile ("member-" + juce::String ((juce::int64) ++scratchCount) + ".wav");
    struct Removed
    {
        juce::File file;
        ~Removed() { file.deleteFile(); }
    } removed { scratch };
    {
        FileWriter out (scratch);
        if (! out.openedOk() || ! out.copyFrom (archive, member.offset, member.size) || ! out.finish (false))
            fail (ProjectFailureKind::stagingUnwritable, "Cannot restore project media");
    }
    return readAudio (scratch, sampleRate, asWritten);
}
} // namespace zorvi::project
