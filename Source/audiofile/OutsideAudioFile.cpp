/*
 * Opens an outside audio file and gives callers a reader that yields silence once a read fails.
 * Opening runs from the stream to the detected kind, then to a maker that takes the stream over,
 * and last, when asked for or when no length is known, to a check of the whole stream. Reads pass
 * through `readSamples`, which trims the range, has the format's `readFrames` fill it, then cleans
 * and measures float samples.
 */
#include "audiofile/OutsideAudioFile.h"
#include "audiofile/AudioFileReaders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zorvi::audio
{
OutsideAudioReader::OutsideAudioReader (juce::InputStream* ownedStream, const juce::String& formatName)
    : juce::AudioFormatReader (ownedStream, formatName)
{
}

bool OutsideAudioReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    // Lowers `numSamples` to what is left, with silence for the rest: in a file of 1000 frames,
    // 200 asked for at 900 become 100. A start at 1200 leaves -200, hence the test for zero or
    // less.
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                       lengthInSamples);
    if (numSamples <= 0)
        return ! failed;

    // Stays false for a reader that has already failed, so the decoder is not called again and the
    // loop below writes silence.
    bool ok = false;
    if (! failed)
    {
        // Nothing a decoder throws, allocation failures included, may leave the reader: the file
        // is refused instead.
        try
        {
            ok = readFrames (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
        }
        catch (...)
        {
            ok = false;
        }
    }

    for (int channel = 0; channel < numDestChannels; ++channel)
    {
        auto* destination = destChannels[channel];
        if (destination == nullptr)
            continue;
        destination += startOffsetInDestBuffer;
        if (! ok)
        {
            // A failed read may have filled part of the range, so the whole of it is cleared.
            std::memset (destination, 0, sizeof (int) * (size_t) numSamples);
        }
        else if (usesFloatingPointData)
        {
            // On the bits, without a branch, so that the pass runs at the speed of memory: a float
            // whose exponent bits are all set is an infinity or a NaN, and the magnitudes of finite
            // floats order as their bits without the sign do.
            auto* samples = reinterpret_cast<std::uint32_t*> (destination);
            std::uint32_t replaced = 0;
            std::uint32_t largest = 0;
            // The running maximum goes on from earlier channels and reads. Its sign bit is never
            // set, so it compares correctly as an unsigned integer.
            std::memcpy (&largest, &largestMagnitudeRead, sizeof (largest));
            for (int i = 0; i < numSamples; ++i)
            {
                const std::uint32_t notFinite = (samples[i] & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
                replaced |= notFinite;
                // For a non-finite sample the mask is 1 - 1 = 0, which gives 0.0; otherwise 0 - 1
                // wraps to all ones and keeps the sample. -1.5 (0xbfc00000) is then measured as
                // 0x3fc00000, or 1.5.
                samples[i] &= notFinite - 1u;
                largest = std::max (largest, samples[i] & 0x7fffffffu);
            }
            replacedNonFinite = replacedNonFinite || replaced != 0;
            std::memcpy (&largestMagnitudeRead, &largest, sizeof (largest));
        }
    }

    failed = failed || ! ok;
    return ok;
}

OpenedAudioFile openOutsideAudioFile (const juce::File& file, StreamCheck check)
{
    OpenedAudioFile opened;
    try
    {
        RegularFileStream::Problem streamProblem;
        auto stream = RegularFileStream::open (file, streamProblem);
        if (stream == nullptr)
        {
            opened.problem = streamProblem == RegularFileStream::Problem::notARegularFile ? AudioFileProblem::notARegularFile
                                                                                            : AudioFileProblem::cannotOpen;
            return opened;
        }

        PcmLayout layout;
        switch (detectAudioFileKind (*stream))
        {
            case AudioFileKind::wav:
                // A rejected layout leaves the reader null, which is reported as `unusableHeader`
                // after the switch.
                if (readWavLayout (*stream, layout))
                    opened.reader = makePcmReader (std::move (stream), layout, "WAV");
                break;
            case AudioFileKind::aiff:
                if (readAiffLayout (*stream, layout))
                    opened.reader = makePcmReader (std::move (stream), layout, "AIFF");
                break;
            case AudioFileKind::flac: opened.reader = makeFlacReader (std::move (stream)); break;
            case AudioFileKind::oggVorbis: opened.reader = makeVorbisReader (std::move (stream)); break;
            case AudioFileKind::mp3: opened.reader = makeMp3Reader (std::move (stream)); break;
            case AudioFileKind::unknown:
                opened.problem = AudioFileProblem::unknownFormat;
                return opened;
        }

        if (opened.reader == nullptr)
        {
            opened.problem = AudioFileProblem::unusableHeader;
            return opened;
        }

        // Without a length the file can hold, only decoding the whole stream tells its length.
        const bool mustCheck = check == StreamCheck::wholeStream || opened.reader->lengthInSamples <= 0;
        if (mustCheck && ! opened.reader->checkWholeStream())
        {
            opened.reader.reset();
            opened.problem = AudioFileProblem::unreadable;
        }
    }
    catch (...)
    {
        // The exception may come from the whole-stream check, when a reader already exists; a
        // refused file must not keep one.
        opened.reader.reset();
        opened.problem = AudioFileProblem::unreadable;
    }
    return opened;
}
} // namespace zorvi::audio
