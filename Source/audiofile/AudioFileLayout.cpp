/*
 * Tells an audio file's kind from its leading bytes and, for WAV, RF64, AIFF and AIFC, works out
 * the sample format and where the frames lie. Detection tries the four-byte container marks first
 * and MPEG frame headers last, behind an ID3v2 tag if there is one. The two header walks gather
 * the format and the sample position in whichever order they come, check both, and only then let
 * placeData bound the frame count by the file's real size.
 */
#include "audiofile/AudioFileLayout.h"

#include <cmath>
#include <cstring>

namespace zorvi::audio
{
namespace
{
// The numbers are put together byte by byte, so neither the host's byte order nor the alignment of
// p matters: 44 AC 00 00 gives 0xAC44, or 44100, from le32.
std::uint32_t le16 (const std::uint8_t* p) noexcept { return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8); }
std::uint32_t le32 (const std::uint8_t* p) noexcept { return le16 (p) | (le16 (p + 2) << 16); }
std::uint64_t le64 (const std::uint8_t* p) noexcept { return (std::uint64_t) le32 (p) | ((std::uint64_t) le32 (p + 4) << 32); }
std::uint32_t be16 (const std::uint8_t* p) noexcept { return ((std::uint32_t) p[0] << 8) | (std::uint32_t) p[1]; }
std::uint32_t be32 (const std::uint8_t* p) noexcept { return (be16 (p) << 16) | be16 (p + 2); }

bool is (const std::uint8_t* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

// Widths such as 12 or 20 are refused because bytesPerFrame() divides the bits by 8 and drops the
// rest: 20 bits would count as 2 bytes.
bool usableIntegerWidth (int bits) noexcept { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }
bool usableFloatWidth (int bits) noexcept { return bits == 32 || bits == 64; }

/** The sample data runs from `offset` for `claimedBytes`; keeps the whole frames the file holds. */
void placeData (PcmLayout& layout, juce::int64 offset, std::uint64_t claimedBytes, juce::int64 fileSize)
{
    // Callers must have checked the channels and the width first; a frame size of zero would be
    // divided by below.
    const auto bytesPerFrame = (std::uint64_t) layout.bytesPerFrame();
    const auto available = (std::uint64_t) juce::jmax ((juce::int64) 0, fileSize - offset);
    layout.dataOffset = offset;
    // Both sides are counted in whole frames, so a stray part of a frame is no clamping. With
    // 4-byte frames and 400 bytes available, a claim of 1000 bytes sets the flag (250 > 100) and
    // keeps 100 frames; a claim of 402 leaves it clear.
    layout.clampedToFile = claimedBytes / bytesPerFrame > available / bytesPerFrame;
    layout.frames = (juce::int64) (juce::jmin (claimedBytes, available) / bytesPerFrame);
}

//==============================================================================
// MPEG audio frame headers, for recognising an MP3 file by its content.
struct MpegFrame
{
    int version = 0; // 1 = MPEG-1, 2 = MPEG-2, 3 = MPEG-2.5
    int layer = 0;
    int sampleRate = 0;
    int bytes = 0;
};

bool parseMpegFrame (const std::uint8_t* h, MpegFrame& frame) noexcept
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    // These are the reserved version, layer and rate codes, the invalid bitrate code 15, and code
    // 0 (free format), which names no bitrate to work the frame's length out from.
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;

    frame.version = versionBits == 3 ? 1 : (versionBits == 2 ? 2 : 3);
    frame.layer = 4 - layerBits;
    static const int rates[3][3] = { { 44100, 48000, 32000 }, { 22050, 24000, 16000 }, { 11025, 12000, 8000 } };
    frame.sampleRate = rates[frame.version - 1][rateIndex];

    static const int kbps[5][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 }, // MPEG-1 layer I
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },    // MPEG-1 layer II
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },     // MPEG-1 layer III
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },    // MPEG-2/2.5 layer I
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 }          // MPEG-2/2.5 layers II, III
    };
    const int table = frame.version == 1 ? frame.layer - 1 : (frame.layer == 1 ? 3 : 4);
    const int bitrate = kbps[table][bitrateIndex] * 1000;
    if (frame.layer == 1)
        frame.bytes = (12 * bitrate / frame.sampleRate + padding) * 4;
    else if (frame.layer == 3 && frame.version != 1)
        frame.bytes = 72 * bitrate / frame.sampleRate + padding;
    else
        frame.bytes = 144 * bitrate / frame.sampleRate + padding;
    return frame.bytes >= 4;
}

/** A frame at `offset`, followed by the end of the file or by a frame of the same stream. */
bool mpegFramesStartAt (RegularFileStream& stream, juce::int64 offset)
{
    std::uint8_t h[4];
    MpegFrame first, second;
    if (! stream.readAt (offset, h, 4) || ! parseMpegFrame (h, first))
        return false;
    const auto next = offset + first.bytes;
    // With no room for a second header the first frame decides alone, if it ends inside the file:
    // at offset 0, 417 bytes pass in a 419-byte file but not in a 400-byte one.
    if (next + 4 > stream.getTotalLength())
        return next <= stream.getTotalLength();
    // Sync bits turn up by chance in other data, so a second header has to agree. The bitrate is
    // not compared, as it may change between frames.
    return stream.readAt (next, h, 4) && parseMpegFrame (h, second) && second.version == first.version
           && second.layer == first.layer && second.sampleRate == first.sampleRate;
}
} // namespace

bool isUsableSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= minimumSampleRate && rate <= maximumSampleRate;
}

AudioFileKind detectAudioFileKind (RegularFileStream& stream)
{
    const auto size = stream.getTotalLength();
    std::uint8_t head[12] {};
    if (! stream.readAt (0, head, (size_t) juce::jmin ((juce::int64) 12, size)))
        return AudioFileKind::unknown;

    if (size >= 12 && (is (head, "RIFF") || is (head, "RF64")) && is (head + 8, "WAVE"))
        return AudioFileKind::wav;
    if (size >= 12 && is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
        return AudioFileKind::aiff;
    if (size >= 4 && is (head, "fLaC"))
        return AudioFileKind::flac;
    if (size >= 4 && is (head, "OggS"))
        return AudioFileKind::oggVorbis;

    // An ID3v2 tag may come first, before FLAC or MPEG audio; its size is four 7-bit bytes.
    juce::int64 offset = 0;
    if (size >= 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
    {
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80)
            return AudioFileKind::unknown;
        // Size bytes 00 00 02 01 give 2 * 128 + 1 = 257, without the 10-byte tag header: the audio
        // starts at 267, or at 277 when flag 0x10 announces a 10-byte footer.
        const juce::int64 tagSize = ((juce::int64) head[6] << 21) | ((juce::int64) head[7] << 14) | ((juce::int64) head[8] << 7) | head[9];
        offset = 10 + tagSize + ((head[5] & 0x10) != 0 ? 10 : 0);
        std::uint8_t magic[4];
        if (stream.readAt (offset, magic, 4) && is (magic, "fLaC"))
            return AudioFileKind::flac;
        // Some writers pad the tag with zero bytes it does not count.
        std::uint8_t byte = 0;
        // Skipping zeros cannot swallow a frame, which starts with 0xFF. The limit keeps a long
        // run of zeros from being read byte by byte to its end.
        for (int skipped = 0; skipped < 65536 && stream.readAt (offset, &byte, 1) && byte == 0; ++skipped)
            ++offset;
    }
    return mpegFramesStartAt (stream, offset) ? AudioFileKind::mp3 : AudioFileKind::unknown;
}

//==============================================================================
bool readWavLayout (RegularFileStream& stream, PcmLayout& layout)
{
    // Clears what an earlier call left. After a false return the layout may be half filled.
    layout = {};
    const auto fileSize = stream.getTotalLength();
    std::uint8_t head[12];
    if (! stream.readAt (0, head, sizeof (head)) || ! is (head + 8, "WAVE"))
        return false;
    const bool rf64 = is (head, "RF64");
    if (! rf64 && ! is (head, "RIFF"))
        return false;

    bool haveFormat = false, haveData = false;
    juce::int64 dataOffset = 0;
    std::uint64_t dataBytes = 0, ds64DataBytes = 0;
    juce::int64 position = 12;

    // The sizes in the headers are claims: the walk moves only forward, never past the file's end
    // and through a bounded number of chunks; a chunk's body is read only for "fmt " and "ds64".
    for (int chunk = 0; chunk < maxHeaderChunks && position + 8 <= fileSize && ! (haveFormat && haveData); ++chunk)
    {
        std::uint8_t header[8];
        if (! stream.readAt (position, header, 8))
            return false;
        const std::uint64_t size = le32 (header + 4);
        const juce::int64 body = position + 8;

        if (rf64 && chunk == 0)
        {
            // RF64 keeps its 64-bit sizes in a "ds64" chunk that must come first.
            std::uint8_t ds64[28];
            // The data size is the second 64-bit field of the body, after the size of the whole
            // RIFF form.
            if (! is (header, "ds64") || size < 28 || ! stream.readAt (body, ds64, sizeof (ds64)))
                return false;
            ds64DataBytes = le64 (ds64 + 8);
        }
        else if (is (header, "fmt ") && ! haveFormat)
        {
            std::uint8_t fmt[40] {};
            if (size < 16 || ! stream.readAt (body, fmt, (size_t) juce::jmin ((std::uint64_t) sizeof (fmt), size)))
                return false;
            auto tag = le16 (fmt);
            layout.channels = (int) le16 (fmt + 2);
            layout.sampleRate = (double) le32 (fmt + 4);
            layout.bitsPerSample = (int) le16 (fmt + 14);
            if (tag == 0xFFFE)
            {
                // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID names PCM or IEEE float, in the
                // standard namespace or (PCM) the ambisonic one.
                static const std::uint8_t standardTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
                static const std::uint8_t ambisonicTail[14] = { 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00 };
                if (size < 40)
                    return false;
                // The code is the GUID's first two bytes, and the 14 after it must match one of
                // the tails. It then replaces the tag, so both forms share the test below.
                const auto subFormat = le16 (fmt + 24);
                const bool standard = std::memcmp (fmt + 26, standardTail, 14) == 0;
                const bool ambisonic = std::memcmp (fmt + 26, ambisonicTail, 14) == 0 && subFormat == 1;
                if (! standard && ! ambisonic)
                    return false;
                tag = subFormat;
            }
            if (tag == 1)
                layout.floatingPoint = false;
            else if (tag == 3)
                layout.floatingPoint = true;
            else
                return false;
            haveFormat = true;
        }
        else if (is (header, "data") && ! haveData)
        {
            dataOffset = body;
            // RF64 writers put a filler in the chunk's 32-bit size, so the ds64 size wins; a zero
            // there falls back to the chunk's own.
            dataBytes = (rf64 && ds64DataBytes > 0) ? ds64DataBytes : size;
            haveData = true;
            // Data found before the format lets the walk go on, to look for "fmt " behind it.
            if (haveFormat)
                break;
        }

        // A chunk that claims more than the file holds ends the walk.
        const auto next = (std::uint64_t) body + size + (size & 1);
        if (next > (std::uint64_t) fileSize)
            break;
        position = (juce::int64) next;
    }

    // placeData divides by the frame size, so this test and the width test must pass before it is
    // called.
    if (! haveFormat || ! haveData || layout.channels < 1 || ! isUsableSampleRate (layout.sampleRate))
        return false;
    if (layout.floatingPoint ? ! usableFloatWidth (layout.bitsPerSample) : ! usableIntegerWidth (layout.bitsPerSample))
        return false;
    layout.littleEndian = true;
    layout.unsignedEightBit = layout.bitsPerSample == 8;
    placeData (layout, dataOffset, dataBytes, fileSize);
    return true;
}

//==============================================================================
bool readAiffLayout (RegularFileStream& stream, PcmLayout& layout)
{
    layout = {};
    const auto fileSize = stream.getTotalLength();
    std::uint8_t head[12];
    if (! stream.readAt (0, head, sizeof (head)) || ! is (head, "FORM"))
        return false;
    const bool aifc = is (head + 8, "AIFC");
    if (! aifc && ! is (head + 8, "AIFF"))
        return false;

    bool haveCommon = false, haveSound = false;
    std::uint64_t claimedFrames = 0;
    juce::int64 soundOffset = 0, soundEnd = 0;
    juce::int64 position = 12;

    for (int chunk = 0; chunk < maxHeaderChunks && position + 8 <= fileSize && ! (haveCommon && haveSound); ++chunk)
    {
        std::uint8_t header[8];
        if (! stream.readAt (position, header, 8))
            return false;
        const std::uint64_t size = be32 (header + 4);
        const juce::int64 body = position + 8;

        if (is (header, "COMM") && ! haveCommon)
        {
            std::uint8_t common[22] {};
            if (size < 18 || ! stream.readAt (body, common, (size_t) juce::jmin ((std::uint64_t) sizeof (common), size)))
                return false;
            layout.channels = (int) be16 (common);
            claimedFrames = be32 (common + 2);
            layout.bitsPerSample = (int) be16 (common + 6);

            // The rate is an 80-bit IEEE extended number: sign, 15-bit exponent, 64-bit mantissa.
            const auto* rate = common + 8;
            if ((rate[0] & 0x80) != 0)
                return false;
            // The value is mantissa * 2^(exponent - 16383 - 63). 40 0E AC 44 and six zero bytes
            // give exponent 16398 and mantissa 44100 * 2^48, so the scale is 2^-48 and the rate
            // 44100. A value too large for a double becomes infinity, which isUsableSampleRate
            // refuses.
            const int exponent = (int) (be16 (rate) & 0x7FFF);
            const std::uint64_t mantissa = ((std::uint64_t) be32 (rate + 2) << 32) | be32 (rate + 6);
            // Whole hertz, as the rate has always been read from these files.
            layout.sampleRate = std::floor (std::ldexp ((double) mantissa, exponent - 16383 - 63));

            layout.littleEndian = false;
            layout.floatingPoint = false;
            // An AIFC chunk too short to hold a compression type is taken as big-endian integers.
            if (aifc && size >= 22)
            {
                const auto* type = common + 18;
                if (is (type, "sowt"))
                    layout.littleEndian = true;
                else if (is (type, "fl32") || is (type, "FL32"))
                    layout.floatingPoint = layout.bitsPerSample == 32;
                else if (is (type, "fl64") || is (type, "FL64"))
                    layout.floatingPoint = layout.bitsPerSample == 64;
                else if (! is (type, "NONE") && ! is (type, "twos"))
                    return false;
                // A float type whose width does not match, such as fl32 with 16 bits, must not
                // pass as integer samples.
                if (! layout.floatingPoint && (is (type, "fl32") || is (type, "FL32") || is (type, "fl64") || is (type, "FL64")))
                    return false;
            }
            haveCommon = true;
        }
        else if (is (header, "SSND") && ! haveSound)
        {
            std::uint8_t sound[8];
            if (size < 8 || ! stream.readAt (body, sound, sizeof (sound)))
                return false;
            // The chunk's first field is a gap before the samples. With the body at 46, a gap of 0
            // and a size of 4008, the samples run from 54 to 4054, which is 4000 bytes.
            soundOffset = body + 8 + (juce::int64) be32 (sound);
            soundEnd = body + (juce::int64) size;
            haveSound = true;
        }

        const auto next = (std::uint64_t) body + size + (size & 1);
        if (next > (std::uint64_t) fileSize)
            break;
        position = (juce::int64) next;
    }

    if (! haveCommon || ! haveSound || layout.channels < 1 || ! isUsableSampleRate (layout.sampleRate))
        return false;
    if (layout.floatingPoint ? ! usableFloatWidth (layout.bitsPerSample) : ! usableIntegerWidth (layout.bitsPerSample))
        return false;

    // The frame count of the common chunk is the claim; the sound chunk and the file bound it.
    const auto bytesPerFrame = (std::uint64_t) layout.bytesPerFrame();
    // A gap larger than the chunk gives no bytes instead of a huge unsigned count.
    const auto soundBytes = (std::uint64_t) juce::jmax ((juce::int64) 0, soundEnd - soundOffset);
    placeData (layout, soundOffset, juce::jmin (claimedFrames * bytesPerFrame, soundBytes), fileSize);
    // placeData compares with the file only. If 1000 frames of 4 bytes are claimed but the sound
    // chunk holds 2000 bytes, it is given a claim of 500 frames and may find nothing to clamp;
    // this line catches the shortfall.
    layout.clampedToFile = layout.clampedToFile || claimedFrames > (std::uint64_t) layout.frames;
    return true;
}
} // namespace zorvi::audio
