#include "project/ProjectMedia.h"
#include "project/FileWriter.h"
#include "audiofile/OutsideAudioFile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zorvi::project
{
namespace
{
constexpr std::int64_t sampleLimit = 1073741760; // keeps both chunk sizes within 32 bits
constexpr int maxWrittenChannels = 16383;         // block align (channels x 4) is a 16-bit field
constexpr int maxReadChannels = 32;
constexpr std::int64_t maxReadFrames = 100000000;
constexpr int streamBufferBytes = 16384;
constexpr int samplesPerBlock = 4096;

[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

std::uint32_t roundedSampleRate (double sampleRate)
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

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // A staged member only lives until its folder is packed, so it is not forced to disk.
    FileWriter out (file, streamBufferBytes);
    if (! out.openedOk())
        fail ("Cannot stage audio");

    const auto channels = buffer.getNumChannels();
    const auto frames = buffer.getNumSamples();
    const auto samples = (std::int64_t) channels * (std::int64_t) frames;

    if (samples >= sampleLimit || channels > maxWrittenChannels)
        fail ("Audio object too large");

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

    // Interleaved through a small block, so only one block of samples is ever held here.
    if (samples > 0)
    {
        std::vector<const float*> sources ((size_t) channels);
        for (int channel = 0; channel < channels; ++channel)
            sources[(size_t) channel] = buffer.getReadPointer (channel);

        std::uint32_t block[samplesPerBlock];
        int used = 0;

        for (int frame = 0; frame < frames; ++frame)
        {
            for (int channel = 0; channel < channels; ++channel)
            {
                std::uint32_t bits;
                std::memcpy (&bits, sources[(size_t) channel] + frame, sizeof (bits));
                block[used++] = juce::ByteOrder::swapIfBigEndian (bits);

                if (used == samplesPerBlock)
                {
                    out.write (block, sizeof (block));
                    used = 0;
                }
            }
        }

        out.write (block, (size_t) used * sizeof (block[0]));
    }

    if (! out.finish (false))
        fail ("Cannot stage audio");
}

juce::AudioBuffer<float> readAudio (const juce::File& file)
{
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
        fail ("Invalid project audio");

    const auto channels = (int) reader->numChannels;
    const auto frames = (int) reader->lengthInSamples;

    juce::AudioBuffer<float> buffer (channels, frames);
    if (! reader->read (buffer.getArrayOfWritePointers(), channels, 0, frames))
        fail ("Cannot decode project audio");

    return buffer;
}
} // namespace zorvi::project
