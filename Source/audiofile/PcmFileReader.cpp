#include "audiofile/AudioFileReaders.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace zorvi::audio
{
namespace
{
// Enough frames per read that a long file costs few system calls, small enough to stay in cache.
constexpr int bulkBufferBytes = 262144;

/** Reads the interleaved samples the header walk located, in blocks of at most 256 KiB (or one
    frame, when a frame is larger), reading and converting only the channels asked for. Samples
    stored as memory holds them (32-bit floats in this machine's byte order) are copied in bulk. */
class PcmFileReader final : public OutsideAudioReader
{
public:
    PcmFileReader (RegularFileStream* ownedStream, const PcmLayout& layoutToRead, const juce::String& formatName)
        : OutsideAudioReader (ownedStream, formatName), stream (*ownedStream), layout (layoutToRead),
          bufferBytes (juce::jmax (bulkBufferBytes, layoutToRead.bytesPerFrame()))
    {
        numChannels = (unsigned int) layout.channels;
        sampleRate = layout.sampleRate;
        bitsPerSample = (unsigned int) layout.bitsPerSample;
        usesFloatingPointData = layout.floatingPoint;
        lengthInSamples = layout.frames;
        clampedToFile = layout.clampedToFile;
        buffer.malloc ((size_t) bufferBytes);
    }

private:
    bool readFrames (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                     int numSamples) override
    {
        if (isStoredAsMemoryFloats())
            return readMemoryFloats (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);

        const int bytesPerFrame = layout.bytesPerFrame();
        while (numSamples > 0)
        {
            const int frames = juce::jmin (numSamples, bufferBytes / bytesPerFrame);
            if (! stream.readAt (layout.dataOffset + startSampleInFile * bytesPerFrame, buffer.get(), (size_t) frames * (size_t) bytesPerFrame))
                return false;
            if (layout.littleEndian)
                convert<juce::AudioData::LittleEndian> (destChannels, numDestChannels, startOffsetInDestBuffer, frames);
            else
                convert<juce::AudioData::BigEndian> (destChannels, numDestChannels, startOffsetInDestBuffer, frames);
            startOffsetInDestBuffer += frames;
            startSampleInFile += frames;
            numSamples -= frames;
        }
        return true;
    }

    /** 32-bit floats in this machine's byte order: the samples are already what memory holds. */
    bool isStoredAsMemoryFloats() const noexcept
    {
        return layout.floatingPoint && layout.bitsPerSample == 32 && layout.littleEndian == ! juce::ByteOrder::isBigEndian();
    }

    /** Bulk copies without conversion: a single channel is read straight into its destination in
        one call; interleaved channels are read a block at a time and each channel's samples copied
        out of it. Destination channels the file lacks are silence, as in the converting path. */
    bool readMemoryFloats (int* const* destChannels, int numDestChannels, int offset, juce::int64 startSampleInFile, int numSamples)
    {
        const int channels = layout.channels;
        const auto frameBytes = (juce::int64) channels * 4;

        for (int c = channels; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::memset (destChannels[c] + offset, 0, sizeof (float) * (size_t) numSamples);

        if (channels == 1)
            return numDestChannels < 1 || destChannels[0] == nullptr
                || stream.readAt (layout.dataOffset + startSampleInFile * frameBytes, destChannels[0] + offset, (size_t) numSamples * 4);

        const int used = juce::jmin (channels, numDestChannels);
        while (numSamples > 0)
        {
            const int frames = juce::jmin (numSamples, (int) (bufferBytes / frameBytes));
            if (! stream.readAt (layout.dataOffset + startSampleInFile * frameBytes, buffer.get(), (size_t) frames * (size_t) frameBytes))
                return false;
            const auto* source = reinterpret_cast<const float*> (buffer.get());
            for (int c = 0; c < used; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                auto* destination = reinterpret_cast<float*> (destChannels[c] + offset);
                for (int f = 0; f < frames; ++f)
                    destination[f] = source[(size_t) f * (size_t) channels + (size_t) c];
            }
            offset += frames;
            startSampleInFile += frames;
            numSamples -= frames;
        }
        return true;
    }

    template <typename Endianness>
    void convert (int* const* destChannels, int numDestChannels, int offset, int frames)
    {
        using namespace juce;
        const int channels = layout.channels;
        const void* source = buffer.get();
        switch (layout.bitsPerSample)
        {
            case 8:
                if (layout.unsignedEightBit)
                    ReadHelper<AudioData::Int32, AudioData::UInt8, Endianness>::read (destChannels, offset, numDestChannels, source, channels, frames);
                else
                    ReadHelper<AudioData::Int32, AudioData::Int8, Endianness>::read (destChannels, offset, numDestChannels, source, channels, frames);
                break;
            case 16: ReadHelper<AudioData::Int32, AudioData::Int16, Endianness>::read (destChannels, offset, numDestChannels, source, channels, frames); break;
            case 24: ReadHelper<AudioData::Int32, AudioData::Int24, Endianness>::read (destChannels, offset, numDestChannels, source, channels, frames); break;
            case 32:
                if (layout.floatingPoint)
                    ReadHelper<AudioData::Float32, AudioData::Float32, Endianness>::read (destChannels, offset, numDestChannels, source, channels, frames);
                else
                    ReadHelper<AudioData::Int32, AudioData::Int32, Endianness>::read (destChannels, offset, numDestChannels, source, channels, frames);
                break;
            case 64: convertDoubles (destChannels, numDestChannels, offset, frames); break;
            default: jassertfalse; break;
        }
    }

    /** 64-bit float samples become 32-bit floats; what no float can hold becomes silence. */
    void convertDoubles (int* const* destChannels, int numDestChannels, int offset, int frames)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (buffer.get());
        for (int channel = 0; channel < numDestChannels; ++channel)
        {
            if (destChannels[channel] == nullptr)
                continue;
            auto* destination = reinterpret_cast<float*> (destChannels[channel] + offset);
            for (int frame = 0; frame < frames; ++frame)
            {
                const auto* p = bytes + ((size_t) frame * (size_t) layout.channels + (size_t) channel) * 8;
                std::uint64_t bits = 0;
                for (int b = 0; b < 8; ++b)
                    bits |= (std::uint64_t) p[layout.littleEndian ? b : 7 - b] << (8 * b);
                double value;
                std::memcpy (&value, &bits, sizeof (value));
                destination[frame] = (std::isfinite (value) && std::abs (value) <= (double) FLT_MAX) ? (float) value : 0.0f;
            }
        }
    }

    RegularFileStream& stream;
    const PcmLayout layout;
    const int bufferBytes;
    juce::HeapBlock<char, true> buffer;
};
} // namespace

std::unique_ptr<OutsideAudioReader> makePcmReader (std::unique_ptr<RegularFileStream> stream, const PcmLayout& layout,
                                                   const juce::String& formatName)
{
    return std::make_unique<PcmFileReader> (stream.release(), layout, formatName);
}
} // namespace zorvi::audio
