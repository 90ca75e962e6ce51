#pragma once

#include "audiofile/AudioFileLayout.h"
#include "audiofile/OutsideAudioFile.h"

#include <vector>

// The readers behind openOutsideAudioFile, one per kind of content. Each factory takes the opened
// stream (the reader owns it from then on, also when it refuses) and returns null when the
// content cannot be read by the program.
namespace zorvi::audio
{
std::unique_ptr<OutsideAudioReader> makePcmReader (std::unique_ptr<RegularFileStream> stream, const PcmLayout& layout,
                                                   const juce::String& formatName);
std::unique_ptr<OutsideAudioReader> makeFlacReader (std::unique_ptr<RegularFileStream> stream);
std::unique_ptr<OutsideAudioReader> makeVorbisReader (std::unique_ptr<RegularFileStream> stream);
std::unique_ptr<OutsideAudioReader> makeMp3Reader (std::unique_ptr<RegularFileStream> stream);

template <typename Reader>
std::unique_ptr<OutsideAudioReader> makeDecodedReader (std::unique_ptr<RegularFileStream> stream)
{
    auto reader = std::make_unique<Reader> (stream.release());
    if (! reader->isUsable())
        return nullptr;
    return reader;
}

/** A reader over a decoder that produces blocks of frames in order. What it reads at a frame is
    always what decoding from the first frame in order gives there: a frame that has not decoded
    before is reached only by decoding up to it, so audio ends at the first block that does not
    decode, in every read; frames that did decode before may be reached by seeking. A block that
    decoded once and does not decode again makes the reader fail. */
class DecodedStreamReader : public OutsideAudioReader
{
public:
    bool checkWholeStream() override;

    /** False when the decoder refused the stream or its layout is not one the program can use. */
    bool isUsable() const noexcept { return usable; }

protected:
    DecodedStreamReader (RegularFileStream* ownedStream, const juce::String& formatName);

    /** The header's length when it is one the file can hold (at most `framesPerByte` frames for
        every byte of the file); otherwise the length stays unconfirmed until a whole-stream check. */
    void useClaimedLength (juce::int64 claimedFrames, juce::int64 framesPerByte);

    /** Sizes the block: every channel, up to `frames` frames. */
    void prepareBlock (int frames);
    int* blockChannel (int channel) noexcept { return blockData.data() + (size_t) channel * (size_t) blockCapacity; }
    int getBlockCapacity() const noexcept { return blockCapacity; }

    /** Decodes the next block after the decoder's position into the block; returns its frames,
        0 at the end of the stream, -1 when what follows does not decode. Must always end. */
    virtual int decodeNextBlock() = 0;
    /** Moves the decoder so that the next block starts exactly at `frame`; false when it cannot. */
    virtual bool seekDecoder (juce::int64 frame) = 0;
    /** Moves the decoder back to the first frame; false when it cannot. */
    virtual bool rewindDecoder() = 0;

    RegularFileStream& stream;
    bool usable = false;

private:
    bool readFrames (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;
    /** Decodes until the block holds `frame` or the decodable end is known; false on failure. */
    bool decodeUpTo (juce::int64 frame);

    std::vector<int> blockData;
    int blockCapacity = 0;
    juce::int64 blockStart = 0;
    int blockFrames = 0;
    juce::int64 decoderPosition = 0;   ///< first frame of the next block the decoder gives
    juce::int64 verifiedFrames = 0;    ///< frames that decoded cleanly, in order from the first
    juce::int64 decodableEnd = -1;     ///< where decoding ended, once known
    juce::int64 claimedLength = -1;    ///< the header's plausible length, or -1
};
} // namespace zorvi::audio
