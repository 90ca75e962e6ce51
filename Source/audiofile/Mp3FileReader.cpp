#include "audiofile/AudioFileReaders.h"

#include <mpg123.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace zorvi::audio
{
namespace
{
/** MPEG audio (MP3, and layers I and II) through libmpg123, decoded to 32-bit float. The whole
    file's frames are indexed when it is opened, so its length is exact and seeks land where
    decoding in order would.

    The samples the encoder put before the audio (its delay, which the LAME Info frame states, and
    the decoder's own 529) are left out, so that the first sample read is the first the encoder
    was given. The library leaves them out itself, and the padding after the audio too, while the
    file holds as many frames as its Info frame says; in a file cut short (fewer frames than that)
    it leaves out nothing, and this reader leaves out the delay instead: a cut file reads as the
    same samples at the same times as the whole file it was cut from. */
class Mp3FileReader final : public DecodedStreamReader
{
public:
    explicit Mp3FileReader (RegularFileStream* ownedStream) : DecodedStreamReader (ownedStream, "MP3")
    {
        static std::once_flag initialised;
        std::call_once (initialised, [] { mpg123_init(); });

        handle = mpg123_new (nullptr, nullptr);
        if (handle == nullptr)
            throw std::bad_alloc();
        // Quiet: the library would otherwise print to the standard error. A growing index holds
        // every frame, for exact seeks.
        mpg123_param (handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
        mpg123_param (handle, MPG123_INDEX_SIZE, -1000, 0.0);
        // After a seek, layer III needs the frames before the target again: for the bit
        // reservoir (up to 511 bytes back) and for the filter banks' overlap. With enough of them
        // a seek gives what decoding in order gives, to within float rounding.
        mpg123_param (handle, MPG123_PREFRAMES, 4, 0.0);
        mpg123_format_none (handle);
        mpg123_format2 (handle, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_replace_reader_handle (handle, readCallback, seekCallback, nullptr) != MPG123_OK || ! openStream())
            return;
        prepareBlock (framesPerRead);
        interleaved.resize ((size_t) framesPerRead * numChannels);
        // The shortest MPEG audio frame holds about a dozen frames per byte.
        useClaimedLength (scanned ? (juce::int64) mpg123_length (handle) - leadingFrames : -1, 64);
        usable = true;
    }

    ~Mp3FileReader() override
    {
        mpg123_close (handle);
        mpg123_delete (handle);
    }

private:
    static constexpr int framesPerRead = 4608;
    // The decoder's own delay (libmpg123's GAPLESS_DELAY for layer III): its synthesis gives this
    // many samples, besides the encoder's delay, before the first one the encoder was given.
    static constexpr juce::int64 decoderDelayFrames = 529;

    /** The frames the decoder gives before the file's first sample that the library does not
        leave out itself: the encoder's delay and the decoder's, when the file holds fewer frames
        than its Info frame says (the library then drops all its gapless information); else 0.
        Called after the stream is opened (its Info frame read) and indexed. */
    juce::int64 framesBeforeTheAudio (off_t framesTheInfoFrameStates)
    {
        long delay = -1;
        double unused = 0.0;
        if (mpg123_getstate (handle, MPG123_ENC_DELAY, &delay, &unused) != MPG123_OK || delay < 0)
            return 0;
        const auto indexed = mpg123_framelength (handle);
        const auto samplesPerFrame = mpg123_spf (handle);
        if (indexed <= 0 || samplesPerFrame <= 0 || framesTheInfoFrameStates <= indexed)
            return 0;
        // Gapless decoding still in place leaves the frames out already (the length then lacks them).
        if (mpg123_length (handle) != indexed * (off_t) samplesPerFrame)
            return 0;
        return (juce::int64) delay + decoderDelayFrames;
    }

    /** Opens the stream from its first byte with a fresh decoder state, reads its format and
        indexes every frame. The first opening sets the reader's layout; a later one must find it
        again. */
    bool openStream()
    {
        mpg123_close (handle);
        stream.setPosition (0);
        if (mpg123_open_handle (handle, this) != MPG123_OK)
            return false;
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32
            || channels < 1 || channels > 2 || ! isUsableSampleRate ((double) rate))
            return false;
        if (numChannels == 0)
        {
            numChannels = (unsigned int) channels;
            sampleRate = (double) rate;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }
        else if ((unsigned int) channels != numChannels || (double) rate != sampleRate)
        {
            return false;
        }
        // Before the index is made, the frame count is the Info frame's (when it states one).
        const auto framesStated = mpg123_framelength (handle);
        scanned = mpg123_scan (handle) == MPG123_OK;
        const auto leading = scanned ? framesBeforeTheAudio (framesStated) : 0;
        if (opened && leading != leadingFrames)
            return false;
        leadingFrames = leading;
        framesToDrop = leadingFrames;
        opened = true;
        return true;
    }

    int decodeNextBlock() override
    {
        const int channels = (int) numChannels;
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            size_t bytes = 0;
            const int result = mpg123_read (handle, interleaved.data(), interleaved.size() * sizeof (float), &bytes);
            if (stream.hasFailed())
                return -1;
            if (result == MPG123_NEW_FORMAT)
            {
                long rate = 0;
                int newChannels = 0, encoding = 0;
                if (mpg123_getformat (handle, &rate, &newChannels, &encoding) != MPG123_OK || newChannels != channels
                    || (double) rate != sampleRate || encoding != MPG123_ENC_FLOAT_32)
                    return -1;
            }
            int frames = (int) (bytes / (sizeof (float) * (size_t) channels));
            // The frames before the audio, decoded after an opening, are dropped here.
            const int dropped = (int) juce::jmin ((juce::int64) frames, framesToDrop);
            framesToDrop -= dropped;
            frames -= dropped;
            if (frames > 0)
            {
                for (int channel = 0; channel < channels; ++channel)
                {
                    auto* destination = reinterpret_cast<float*> (blockChannel (channel));
                    for (int i = 0; i < frames; ++i)
                        destination[i] = interleaved[(size_t) ((i + dropped) * channels + channel)];
                }
                return frames;
            }
            if (dropped > 0 && result == MPG123_OK)
            {
                --attempt; // a read that held only frames before the audio is not a failed attempt
                continue;
            }
            if (result == MPG123_DONE)
                return 0;
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                return -1;
        }
        return -1;
    }

    bool seekDecoder (juce::int64 frame) override
    {
        const auto target = (off_t) (frame + leadingFrames);
        framesToDrop = 0;
        return mpg123_seek (handle, target, SEEK_SET) == target;
    }
    // A seek back to the start would keep the filter banks' state from wherever the decoder
    // was (there are no frames before the first to decode again): the stream is opened afresh.
    bool rewindDecoder() override { return openStream(); }

    //==========================================================================
    static Mp3FileReader& self (void* data) { return *static_cast<Mp3FileReader*> (data); }

    static mpg123_ssize_t readCallback (void* data, void* destination, size_t bytes)
    {
        auto& stream = self (data).stream;
        const int got = stream.read (destination, (int) juce::jmin (bytes, (size_t) 1 << 20));
        return stream.hasFailed() ? -1 : (mpg123_ssize_t) got;
    }

    static off_t seekCallback (void* data, off_t offset, int whence)
    {
        return (off_t) self (data).stream.seek ((juce::int64) offset, whence);
    }

    mpg123_handle* handle = nullptr;
    std::vector<float> interleaved;
    bool scanned = false;
    bool opened = false;
    juce::int64 leadingFrames = 0; ///< see framesBeforeTheAudio
    juce::int64 framesToDrop = 0;  ///< of those, still to be dropped from what the decoder gives
};
} // namespace

std::unique_ptr<OutsideAudioReader> makeMp3Reader (std::unique_ptr<RegularFileStream> stream)
{
    return makeDecodedReader<Mp3FileReader> (std::move (stream));
}
} // namespace zorvi::audio
