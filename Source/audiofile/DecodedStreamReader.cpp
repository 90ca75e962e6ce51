#include "audiofile/AudioFileReaders.h"

#include <cstring>
#include <limits>

namespace zorvi::audio
{
namespace
{
/** A decoder this close before the frame asked for decodes on instead of seeking. */
constexpr juce::int64 decodeOnFrames = 65536;
} // namespace

DecodedStreamReader::DecodedStreamReader (RegularFileStream* ownedStream, const juce::String& formatName)
    : OutsideAudioReader (ownedStream, formatName), stream (*ownedStream)
{
}

void DecodedStreamReader::useClaimedLength (juce::int64 claimedFrames, juce::int64 framesPerByte)
{
    const auto fileBytes = stream.getTotalLength();
    const bool plausible = claimedFrames > 0 && fileBytes > 0 && claimedFrames / framesPerByte <= fileBytes;
    claimedLength = plausible ? claimedFrames : -1;
    lengthInSamples = plausible ? claimedFrames : 0;
    lengthConfirmed = false;
}

void DecodedStreamReader::prepareBlock (int frames)
{
    blockCapacity = juce::jmax (1, frames);
    blockData.assign ((size_t) juce::jmax (1u, numChannels) * (size_t) blockCapacity, 0);
    blockFrames = 0;
}

bool DecodedStreamReader::checkWholeStream()
{
    if (failed)
        return false;
    if (lengthConfirmed)
        return true;
    try
    {
        if (! decodeUpTo (std::numeric_limits<juce::int64>::max()))
            failed = true;
    }
    catch (...)
    {
        failed = true;
    }
    if (failed)
        return false;
    lengthInSamples = claimedLength >= 0 ? juce::jmin (claimedLength, decodableEnd) : decodableEnd;
    lengthConfirmed = true;
    return true;
}

bool DecodedStreamReader::readFrames (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    while (numSamples > 0)
    {
        int count = 0;
        if (decodableEnd >= 0 && startSampleInFile >= decodableEnd)
        {
            // Past the decodable end every read is silence.
            count = numSamples;
            for (int channel = 0; channel < numDestChannels; ++channel)
                if (destChannels[channel] != nullptr)
                    std::memset (destChannels[channel] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) count);
        }
        else if (startSampleInFile >= blockStart && startSampleInFile < blockStart + blockFrames)
        {
            const auto offsetInBlock = (int) (startSampleInFile - blockStart);
            count = juce::jmin (numSamples, blockFrames - offsetInBlock);
            for (int channel = 0; channel < numDestChannels; ++channel)
                if (destChannels[channel] != nullptr)
                    std::memcpy (destChannels[channel] + startOffsetInDestBuffer, blockChannel (channel) + offsetInBlock,
                                 sizeof (int) * (size_t) count);
        }
        else
        {
            if (! decodeUpTo (startSampleInFile))
                return false;
            continue;
        }
        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }
    return true;
}

bool DecodedStreamReader::decodeUpTo (juce::int64 frame)
{
    // A frame beyond the clean prefix is reached only by decoding in order through it: the
    // decoder continues from the prefix's end, or from its last frame after a seek. A frame
    // inside the prefix may be sought directly.
    const bool beyondPrefix = frame >= verifiedFrames;
    const auto target = beyondPrefix ? juce::jmax ((juce::int64) 0, verifiedFrames - 1) : frame;
    const bool decodeOn = beyondPrefix ? decoderPosition == verifiedFrames
                                       : (decoderPosition <= target && target - decoderPosition < decodeOnFrames);
    if (! decodeOn)
    {
        blockFrames = 0;
        if (target > 0 && seekDecoder (target))
        {
            decoderPosition = target;
        }
        else
        {
            if (! rewindDecoder())
                return false;
            decoderPosition = 0;
        }
    }

    for (;;)
    {
        const int frames = decodeNextBlock();
        if (stream.hasFailed())
            return false;
        if (frames <= 0)
        {
            blockFrames = 0;
            // The end of what decodes is known only where decoding went beyond the clean prefix;
            // a frame that decoded before and now does not means the file is not as it was.
            if (decoderPosition < verifiedFrames)
                return false;
            decodableEnd = decoderPosition;
            return true;
        }
        jassert (frames <= blockCapacity);
        blockStart = decoderPosition;
        blockFrames = juce::jmin (frames, blockCapacity);
        decoderPosition += blockFrames;
        verifiedFrames = juce::jmax (verifiedFrames, decoderPosition);
        if (frame < decoderPosition)
            return true;
    }
}
} // namespace zorvi::audio
