/*
 * Decodes FLAC into the base class's block, one FLAC frame at a time. The constructor reads the
 * stream info and checks its layout; from then on the base class drives the decoder through
 * decodeNextBlock, seekDecoder and rewindDecoder. During those calls libFLAC runs the static
 * callbacks: writeCallback fills the block and leaves its length in waitingFrames, and
 * errorCallback sets errorSeen. A rewind clears both, while a seek clears errorSeen and may leave
 * the frame it landed in waiting.
 */
#include "audiofile/AudioFileReaders.h"

#include <FLAC/stream_decoder.h>

#include <new>
#include <utility>

namespace zorvi::audio
{
namespace
{
/** FLAC through libFLAC's stream decoder. The first decoding error (a lost sync, a damaged
    header, a frame whose checksum fails, a frame whose layout differs from the stream's) ends
    the audio: a skipped frame would shift everything after it in time. */
class FlacFileReader final : public DecodedStreamReader
{
public:
    explicit FlacFileReader (RegularFileStream* ownedStream) : DecodedStreamReader (ownedStream, "FLAC")
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            throw std::bad_alloc();
        FLAC__stream_decoder_set_md5_checking (decoder, false);
        if (FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                              writeCallback, metadataCallback, errorCallback, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return;
        // The metadata callback runs inside this call, so the stream info is there once it
        // returns. An early return leaves usable false, and makeDecodedReader then drops the
        // reader.
        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || errorSeen || ! haveStreamInfo)
            return;

        // A width of 4 to 32 bits keeps the shift in writeCallback between 0 and 28.
        if (info.channels < 1 || info.channels > 8 || info.bits_per_sample < 4 || info.bits_per_sample > 32
            || ! isUsableSampleRate ((double) info.sample_rate))
            return;
        // prepareBlock sizes its memory from numChannels, and writeCallback compares frames with
        // these values, so they must be set first.
        numChannels = info.channels;
        sampleRate = (double) info.sample_rate;
        bitsPerSample = info.bits_per_sample;
        usesFloatingPointData = false;
        prepareBlock (65535);
        // A FLAC frame of 65,535 frames takes at least about a dozen bytes.
        useClaimedLength ((juce::int64) info.total_samples, 8192);
        usable = true;
    }

    ~FlacFileReader() override
    {
        FLAC__stream_decoder_delete (decoder);
    }

private:
    int decodeNextBlock() override
    {
        // A seek leaves the frame it decoded waiting.
        if (waitingFrames > 0)
            return std::exchange (waitingFrames, 0);

        // One step of the decoder may deliver no audio frame, so it is tried again; the limit
        // makes the call end.
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            const auto state = FLAC__stream_decoder_get_state (decoder);
            // In libFLAC's list of states this one and those after it are errors; the end of the
            // stream comes just before.
            if (errorSeen || state >= FLAC__STREAM_DECODER_OGG_ERROR)
                return -1;
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
                return 0;
            const auto before = stream.getPosition();
            // libFLAC can report a lost sync through the callback and still return true, so the
            // flag is asked as well.
            if (! FLAC__stream_decoder_process_single (decoder) || errorSeen)
                return -1;
            if (waitingFrames > 0)
                return std::exchange (waitingFrames, 0);
            if (stream.getPosition() == before && FLAC__stream_decoder_get_state (decoder) != FLAC__STREAM_DECODER_END_OF_STREAM)
                return -1;
        }
        return -1;
    }

    bool seekDecoder (juce::int64 frame) override
    {
        waitingFrames = 0;
        // The seek's own search reads across frames freely; its errors are not the stream's.
        seeking = true;
        // The seek decodes the frame around the target and hands over the part from the target on.
        // With blocks of 4096, a seek to 10000 lands in the one from 8192 to 12287 and leaves 2288
        // frames waiting.
        const bool sought = FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) frame) != 0;
        seeking = false;
        errorSeen = false;
        // A block delivered during a failed seek must not be returned as the next one.
        if (! sought)
            waitingFrames = 0;
        return sought && FLAC__stream_decoder_get_state (decoder) < FLAC__STREAM_DECODER_OGG_ERROR;
    }

    bool rewindDecoder() override
    {
        waitingFrames = 0;
        errorSeen = false;
        // Cleared so that the check below sees only stream info read by this rewind. The block's
        // size and the shift rest on the first layout, so a different one is refused.
        haveStreamInfo = false;
        return FLAC__stream_decoder_reset (decoder) && FLAC__stream_decoder_process_until_end_of_metadata (decoder) && ! errorSeen
               && haveStreamInfo && info.channels == numChannels && info.bits_per_sample == bitsPerSample;
    }

    //==========================================================================
    static FlacFileReader& self (void* data) { return *static_cast<FlacFileReader*> (data); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& reader = self (data);
        const int wanted = (int) juce::jmin (*bytes, (size_t) 1 << 20);
        const int got = reader.stream.read (buffer, wanted);
        *bytes = (size_t) juce::jmax (0, got);
        // Without this a read error would look like the normal end of the audio.
        if (reader.stream.hasFailed())
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        auto& reader = self (data);
        if (offset > (FLAC__uint64) reader.stream.getTotalLength())
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        reader.stream.setPosition ((juce::int64) offset);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) self (data).stream.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = (FLAC__uint64) self (data).stream.getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* data)
    {
        return self (data).stream.isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* data)
    {
        auto& reader = self (data);
        const auto& header = frame->header;
        // Checked before anything is written, since the block has room only for numChannels times
        // its capacity. During a seek the flag stays clear and the abort alone reports the
        // mismatch.
        if (header.channels != reader.numChannels || header.bits_per_sample != reader.bitsPerSample
            || header.blocksize > (unsigned) reader.getBlockCapacity())
        {
            if (! reader.seeking)
                reader.errorSeen = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // Left-justified in 32 bits, as the framework's integer formats are.
        const unsigned shift = 32u - reader.bitsPerSample;
        // A 16-bit stream shifts by 16: 1 becomes 65536 and -1 becomes 0xFFFF0000. The cast keeps
        // negative samples from being shifted as signed values.
        for (unsigned channel = 0; channel < header.channels; ++channel)
        {
            const auto* source = buffer[channel];
            auto* destination = reader.blockChannel ((int) channel);
            for (unsigned i = 0; i < header.blocksize; ++i)
                destination[i] = (int) ((std::uint32_t) source[i] << shift);
        }
        reader.waitingFrames = (int) header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        auto& reader = self (data);
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            // Copied because libFLAC's object is valid only during the callback. A total of 0
            // means an unknown length, and useClaimedLength then keeps no claim.
            reader.info = metadata->data.stream_info;
            reader.haveStreamInfo = true;
        }
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    {
        auto& reader = self (data);
        if (! reader.seeking)
            reader.errorSeen = true;
    }

    FLAC__StreamDecoder* decoder = nullptr;
    FLAC__StreamMetadata_StreamInfo info {};
    bool haveStreamInfo = false;
    bool errorSeen = false;
    bool seeking = false;
    int waitingFrames = 0;
};
} // namespace

std::unique_ptr<OutsideAudioReader> makeFlacReader (std::unique_ptr<RegularFileStream> stream)
{
    return makeDecodedReader<FlacFileReader> (std::move (stream));
}
} // namespace zorvi::audio
