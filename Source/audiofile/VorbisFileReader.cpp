/*
 * Decodes Ogg Vorbis into blocks of float samples, with libvorbisfile pulling its bytes from the
 * stream through callbacks. The constructor opens the decoder and takes the format from it, and
 * each later block must match that format. The library keeps a pointer to the reader as its data
 * source, so the object must stay at one address while the decoder is open.
 */
#include "audiofile/AudioFileReaders.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>

namespace zorvi::audio
{
namespace
{
/** Ogg Vorbis through libvorbisfile. A hole in the stream, a damaged link or a link with another
    channel count or rate ends the audio. */
class VorbisFileReader final : public DecodedStreamReader
{
public:
    explicit VorbisFileReader (RegularFileStream* ownedStream) : DecodedStreamReader (ownedStream, "Ogg-Vorbis")
    {
        // The null entry is the close callback: ov_clear then leaves the stream alone.
        const ov_callbacks callbacks { readCallback, seekCallback, nullptr, tellCallback };
        if (ov_open_callbacks (this, &file, nullptr, 0, callbacks) != 0)
            return;
        // Noted before the format checks, so a file refused by them still has its decoder cleared;
        // after a failed open there is nothing to clear.
        opened = true;

        const auto* info = ov_info (&file, -1);
        if (info == nullptr || info->channels < 1 || ! isUsableSampleRate ((double) info->rate))
            return;
        numChannels = (unsigned int) info->channels;
        sampleRate = (double) info->rate;
        bitsPerSample = 16;
        usesFloatingPointData = true;
        prepareBlock (4096);
        // A Vorbis packet of a few bytes gives at most 4,096 frames.
        useClaimedLength ((juce::int64) ov_pcm_total (&file, -1), 4096);
        usable = true;
    }

    ~VorbisFileReader() override
    {
        if (opened)
            ov_clear (&file);
    }

private:
    // Returns the frames decoded, 0 at the end of the audio, or -1 on an error or a change of
    // format.
    int decodeNextBlock() override
    {
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            float** pcm = nullptr;
            int link = -1;
            const long frames = ov_read_float (&file, &pcm, getBlockCapacity(), &link);
            // The stream's flag is checked too, because a failed read hands the library 0 bytes,
            // which it takes for the end of the file.
            if (stream.hasFailed() || frames < 0)
                return -1;
            if (frames == 0)
                return 0;
            const auto* info = ov_info (&file, link);
            if (info == nullptr || info->channels != (int) numChannels || (double) info->rate != sampleRate || frames > getBlockCapacity())
                return -1;
            // The library owns the pcm buffers and may reuse them at its next call, so the samples
            // are copied out now, one channel at a time.
            for (int channel = 0; channel < (int) numChannels; ++channel)
                std::memcpy (blockChannel (channel), pcm[channel], sizeof (float) * (size_t) frames);
            return (int) frames;
        }
        return -1;
    }

    bool seekDecoder (juce::int64 frame) override { return ov_pcm_seek (&file, (ogg_int64_t) frame) == 0; }
    // Goes back to byte 0 of the file, whereas seekDecoder() counts in frames.
    bool rewindDecoder() override { return ov_raw_seek (&file, 0) == 0; }

    //==========================================================================
    static VorbisFileReader& self (void* data) { return *static_cast<VorbisFileReader*> (data); }

    static size_t readCallback (void* destination, size_t size, size_t count, void* data)
    {
        if (size == 0)
            return 0;
        // Caps one call at 1 MiB, so the byte count fits an int: with size 1, a count of 2,000,000
        // becomes 1,048,576. The library accepts a short read and asks again.
        const auto wanted = (int) juce::jmin (count, ((size_t) 1 << 20) / size) * (int) size;
        return (size_t) juce::jmax (0, self (data).stream.read (destination, wanted)) / size;
    }

    static int seekCallback (void* data, ogg_int64_t offset, int whence)
    {
        // The library expects 0 for success, not the new position that seek() returns.
        return self (data).stream.seek ((juce::int64) offset, whence) < 0 ? -1 : 0;
    }

    static long tellCallback (void* data) { return (long) self (data).stream.getPosition(); }

    OggVorbis_File file {};
    bool opened = false;
};
} // namespace

std::unique_ptr<OutsideAudioReader> makeVorbisReader (std::unique_ptr<RegularFileStream> stream)
{
    return makeDecodedReader<VorbisFileReader> (std::move (stream));
}
} // namespace zorvi::audio
