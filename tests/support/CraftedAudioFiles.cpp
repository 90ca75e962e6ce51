/*
 * Builds audio files byte by byte in memory, so that a test can give a header sizes, rates or tags
 * that an ordinary encoder would not write. Sample data is made first as raw interleaved bytes,
 * then wrapped in chunks whose size fields are either computed or taken from the spec. The MPEG
 * part works on finished streams instead: it walks from header to header and alters or drops
 * frames in a copy. Random bytes come from a seeded generator, so a given seed repeats the same
 * stream.
 */
#include "support/CraftedAudioFiles.h"
#include "support/SyntheticHits.h"

#include <cmath>
#include <cstring>

namespace zorvi::testing
{
// Low byte first: 0x1234 becomes 34 12. Bits above the sixteenth are dropped, which the wider
// helpers rely on.
void appendLe16 (AudioBytes& bytes, std::uint32_t value)
{
    bytes.push_back ((char) (value & 0xFF));
    bytes.push_back ((char) ((value >> 8) & 0xFF));
}

void appendLe32 (AudioBytes& bytes, std::uint32_t value)
{
    appendLe16 (bytes, value & 0xFFFF);
    appendLe16 (bytes, value >> 16);
}

void appendLe64 (AudioBytes& bytes, std::uint64_t value)
{
    appendLe32 (bytes, (std::uint32_t) value);
    appendLe32 (bytes, (std::uint32_t) (value >> 32));
}

void appendBe16 (AudioBytes& bytes, std::uint32_t value)
{
    bytes.push_back ((char) ((value >> 8) & 0xFF));
    bytes.push_back ((char) (value & 0xFF));
}

void appendBe32 (AudioBytes& bytes, std::uint32_t value)
{
    appendBe16 (bytes, value >> 16);
    appendBe16 (bytes, value & 0xFFFF);
}

// The claimed size changes just the size field; the body is written whole. A body of odd length
// gets a pad byte that the size does not count: 3 bytes give a size of 3 and a chunk of 12 bytes.
AudioBytes riffChunk (const char* id, const AudioBytes& body, std::optional<std::uint32_t> claimedSize)
{
    AudioBytes chunk (id, 4);
    appendLe32 (chunk, claimedSize.value_or ((std::uint32_t) body.size()));
    chunk += body;
    if (body.size() % 2 != 0)
        chunk.push_back ('\0');
    return chunk;
}

AudioBytes makeWav (const WavSpec& shape)
{
    const std::uint32_t bytesPerSample = shape.bitsPerSample / 8;
    AudioBytes format;
    appendLe16 (format, shape.formatTag);
    appendLe16 (format, shape.channels);
    appendLe32 (format, shape.sampleRate);
    // Unless the spec overrides them, rate and alignment agree with the other fields: 2 channels
    // of 16 bits at 44100 Hz give 176400 bytes per second and a block of 4.
    appendLe32 (format, shape.byteRate.value_or (shape.channels * shape.sampleRate * bytesPerSample));
    appendLe16 (format, shape.blockAlign.value_or (shape.channels * bytesPerSample));
    appendLe16 (format, shape.bitsPerSample);
    // The extensible form adds 22 bytes: 2 for the valid bits, 4 for the channel mask and a
    // 16-byte GUID, whose first 4 bytes are the sub-format. The GUID tails hold zero bytes, so
    // their length of 12 is passed explicitly.
    if (shape.formatTag == 0xFFFE)
    {
        appendLe16 (format, 22);
        appendLe16 (format, shape.bitsPerSample);
        appendLe32 (format, 0);
        appendLe32 (format, shape.subFormat);
        format += shape.ambisonicSubFormat ? AudioBytes ("\x21\x07\xD3\x11\x86\x44\xC8\xC1\xCA\x00\x00\x00", 12)
                                          : AudioBytes ("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    }

    // In RF64 the 32-bit size is all ones and the reader takes the real one from ds64, so
    // claimedDataBytes has no effect there.
    const auto data = riffChunk ("data", shape.samples,
                                 shape.rf64 ? std::optional<std::uint32_t> (0xFFFFFFFFu) : shape.claimedDataBytes.value_or ((std::uint32_t) shape.samples.size()));
    AudioBytes body = "WAVE";
    if (shape.rf64)
    {
        // The 28 bytes are the RIFF size, the data size, the sample count and the table length.
        // Just the data size comes from the spec; the rest are zero.
        AudioBytes ds64;
        appendLe64 (ds64, 0);
        appendLe64 (ds64, shape.ds64DataBytes);
        appendLe64 (ds64, 0);
        appendLe32 (ds64, 0);
        body += riffChunk ("ds64", ds64);
    }
    if (shape.dataBeforeFormat)
        body += data + shape.chunksBeforeData + riffChunk ("fmt ", format);
    else
        body += riffChunk ("fmt ", format) + shape.chunksBeforeData + data;

    AudioBytes file (shape.rf64 ? "RF64" : "RIFF");
    // The size covers everything after this field, with WAVE included, so it is 8 less than the
    // file's length.
    appendLe32 (file, shape.rf64 ? 0xFFFFFFFFu : (std::uint32_t) body.size());
    return file + body;
}

AudioBytes makeAiff (const AiffSpec& shape)
{
    AudioBytes common;
    appendBe16 (common, shape.channels);
    appendBe32 (common, shape.frames);
    appendBe16 (common, shape.bitsPerSample);
    // Raw rate bytes are copied as they are, which allows rates that no double could produce.
    if (shape.rawRate)
    {
        common += *shape.rawRate;
    }
    else
    {
        // 80-bit extended: exponent with a bias of 16383, then a 64-bit mantissa with its leading one.
        int exponent = 0;
        // frexp gives a mantissa from 0.5 up to 1, while the format counts from 1 up to 2, hence
        // the exponent less one. For 44100 the exponent is 16, so 16398 is stored, and scaling by
        // 2 to the 64th puts the leading one in the top bit.
        const double mantissa = std::frexp (shape.sampleRate, &exponent);
        appendBe16 (common, (std::uint32_t) (exponent - 1 + 16383));
        const auto bits = (std::uint64_t) std::ldexp (mantissa, 64);
        appendBe32 (common, (std::uint32_t) (bits >> 32));
        appendBe32 (common, (std::uint32_t) bits);
    }
    if (shape.aifc)
    {
        common += AudioBytes (shape.compression, 4);
        common += AudioBytes ("\0\0", 2); // empty name, padded to even
    }

    // Same padding rule as riffChunk, but AIFF sizes are big-endian.
    auto chunk = [] (const char* id, const AudioBytes& body) {
        AudioBytes c (id, 4);
        appendBe32 (c, (std::uint32_t) body.size());
        c += body;
        if (body.size() % 2 != 0)
            c.push_back ('\0');
        return c;
    };

    AudioBytes body = shape.aifc ? "AIFC" : "AIFF";
    body += chunk ("COMM", common);
    if (shape.withSound)
    {
        AudioBytes sound;
        // The sound chunk opens with an offset and a block size, both zero here, so its size is
        // the sample bytes plus 8.
        appendBe32 (sound, 0);
        appendBe32 (sound, 0);
        sound += shape.samples;
        body += chunk ("SSND", sound);
    }
    AudioBytes file = "FORM";
    appendBe32 (file, (std::uint32_t) body.size());
    return file + body;
}

AudioBytes interleavedSamples (const juce::AudioBuffer<float>& audio, int bits, bool littleEndian, bool floating, bool signedEightBit)
{
    AudioBytes out;
    const int bytes = bits / 8;
    for (int frame = 0; frame < audio.getNumSamples(); ++frame)
    {
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            const float value = audio.getSample (channel, frame);
            std::uint64_t word = 0;
            if (floating && bits == 32)
            {
                std::uint32_t b;
                std::memcpy (&b, &value, 4);
                word = b;
            }
            else if (floating)
            {
                const double d = value;
                std::memcpy (&word, &d, 8);
            }
            else
            {
                // Full scale is lopsided: at 16 bits, 1.0 scales to 32768 and is limited to 32767,
                // while -1.0 reaches -32768.
                const double scale = std::ldexp (1.0, bits - 1);
                const auto integer = (std::int64_t) juce::jlimit (-scale, scale - 1.0, std::round ((double) value * scale));
                word = (std::uint64_t) integer;
                // Unsigned 8-bit samples have their middle at 128, so -128 is stored as 0 and
                // silence as 128.
                if (bits == 8 && ! signedEightBit)
                    word = (std::uint64_t) (integer + 128);
            }
            // Just the low bytes of the word are written, which keeps a negative value's two's
            // complement form. Big-endian 24-bit samples use shifts of 16, 8 and 0.
            for (int b = 0; b < bytes; ++b)
                out.push_back ((char) ((word >> (8 * (littleEndian ? b : bytes - 1 - b))) & 0xFF));
        }
    }
    return out;
}

juce::AudioBuffer<float> makeTwelveHits (int channels, double sampleRate, double lengthMs)
{
    std::vector<SyntheticHit> hits;
    // The hits start at 200 ms and then every 400 ms, the last at 4600 ms, with levels rising from
    // 0.1 to 0.76. A shorter lengthMs does not leave room for all of them.
    for (int k = 0; k < 12; ++k)
        hits.push_back ({ framesFor (200.0 + 400.0 * k, sampleRate), 0.1f + 0.06f * (float) k, 30.0 });
    auto audio = makeSilence (channels, framesFor (lengthMs, sampleRate));
    for (int c = 0; c < channels; ++c)
        addDecayingNoiseHits (audio, c, sampleRate, hits, 1 + (juce::uint32) c);
    return audio;
}

juce::AudioBuffer<float> readWithFramework (const juce::File& file, double* sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // An unreadable file gives an empty buffer and leaves the caller's sampleRate untouched.
    if (reader == nullptr)
        return {};
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, audio.getNumSamples());
    return audio;
}

void writeAudioBytes (const juce::File& file, const AudioBytes& bytes)
{
    // Deleted first because the stream would otherwise append to the old bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    out.write (bytes.data(), bytes.size());
}

AudioBytes readAudioBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return AudioBytes (static_cast<const char*> (block.getData()), block.getSize());
}

AudioBytes randomMpegFrames (int count, std::uint32_t seed)
{
    // 128 kbit/s at 44.1 kHz, no padding: 144 x 128000 / 44100 = 417 bytes per frame.
    AudioBytes out;
    std::uint32_t state = seed * 2654435761u + 1u;
    for (int frame = 0; frame < count; ++frame)
    {
        out += AudioBytes ("\xFF\xFB\x90\x00", 4);
        for (int i = 4; i < 417; ++i)
        {
            state = state * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after very few
            // steps.
            out.push_back ((char) (state >> 24));
        }
    }
    return out;
}

AudioBytes withGarbageMpegFrames (const AudioBytes& stream, int count, std::uint32_t seed)
{
    // Frame starts: a sync word (eleven set bits) with the first frame's header bytes.
    std::vector<size_t> starts;
    // The pattern is the stream's own first three bytes, so the stream must begin with a frame,
    // not a tag. A match less than 48 bytes after the last start is taken for coded data that
    // happens to look alike.
    for (size_t i = 0; i + 4 <= stream.size(); ++i)
        if (stream.compare (i, 3, stream, 0, 3) == 0 && (starts.empty() || i - starts.back() >= 48))
            starts.push_back (i);
    auto out = stream;
    std::uint32_t state = seed * 2654435761u + 1u;
    // Damage starts at the middle frame, so good frames come before it. With 10 starts and a count
    // of 3, frames 5, 6 and 7 are overwritten after their 4 header bytes; the last frame found has
    // no next start to bound it and stays whole.
    const size_t first = starts.size() / 2;
    for (size_t k = first; k < first + (size_t) count && k + 1 < starts.size(); ++k)
        for (size_t i = starts[k] + 4; i < starts[k + 1]; ++i)
        {
            state = state * 1664525u + 1013904223u;
            out[i] = (char) (state >> 24);
        }
    return out;
}

namespace
{
// The fields keep their defaults unless the header was accepted. The length is that of the whole
// frame, its 4 header bytes included.
struct MpegHeader
{
    bool valid = false;
    bool mpeg1 = false, crc = false, mono = false, layer3 = false;
    size_t length = 0;
};

MpegHeader readMpegHeader (const AudioBytes& stream, size_t at)
{
    MpegHeader header;
    if (at + 4 > stream.size())
        return header;
    const auto b = [&] (size_t k) { return (unsigned) (unsigned char) stream[at + k]; };
    if (b (0) != 0xff || (b (1) & 0xe0) != 0xe0)
        return header;
    const unsigned version = (b (1) >> 3) & 3, layer = (b (1) >> 1) & 3;
    const unsigned bitrateIndex = b (2) >> 4, rateIndex = (b (2) >> 2) & 3, padding = (b (2) >> 1) & 1;
    // Version 1 and rate index 3 are reserved and bitrate index 15 is forbidden. Index 0 means a
    // free bitrate, from which no length can be computed.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return header; // layer III only
    static const unsigned mpeg1Rates[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const unsigned mpeg2Rates[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    // Indexed by the raw version bits. The row of zeros belongs to the reserved version rejected
    // above, so the division below does not meet it.
    static const unsigned sampleRates[4][3] = { { 11025, 12000, 8000 }, { 0, 0, 0 }, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };
    header.mpeg1 = version == 3;
    const unsigned kbps = header.mpeg1 ? mpeg1Rates[bitrateIndex] : mpeg2Rates[bitrateIndex];
    const unsigned sampleRate = sampleRates[version][rateIndex];
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding. The versions after MPEG-1 hold
    // half as many samples per frame, hence the halved factor.
    header.length = (size_t) ((header.mpeg1 ? 144000u : 72000u) * kbps / sampleRate + padding);
    // The bit is inverted: 0 means that a checksum follows the header.
    header.crc = (b (1) & 1) == 0;
    header.mono = (b (3) >> 6) == 3;
    header.layer3 = true;
    header.valid = header.length > 4;
    return header;
}

size_t firstMpegFrame (const AudioBytes& stream)
{
    // An ID3v2 tag: "ID3", version, flags and a size of four 7-bit bytes, after a 10-byte header.
    if (stream.size() >= 10 && stream.compare (0, 3, "ID3") == 0)
    {
        // Size bytes 00 00 02 01 mean 2 x 128 + 1 = 257, so the first frame is at 267, or at 277
        // when the flag for a 10-byte footer is set.
        size_t size = 0;
        for (int k = 6; k < 10; ++k)
            size = (size << 7) | ((unsigned char) stream[(size_t) k] & 0x7f);
        return 10 + size + (((unsigned char) stream[5] & 0x10) != 0 ? 10 : 0);
    }
    return 0;
}
} // namespace

std::vector<MpegFrameSpan> mpegFrameSpans (const AudioBytes& stream)
{
    std::vector<MpegFrameSpan> frames;
    // The walk ends at the first place that is not a whole layer III frame, such as a trailing tag
    // or a cut-off frame. A valid length is above 4, so each step moves forward.
    for (auto at = firstMpegFrame (stream);;)
    {
        const auto header = readMpegHeader (stream, at);
        if (! header.valid || at + header.length > stream.size())
            return frames;
        frames.push_back ({ at, header.length });
        at += header.length;
    }
}

AudioBytes withMpegGainSteps (const AudioBytes& stream, int steps)
{
    auto out = stream;
    for (const auto& frame : mpegFrameSpans (stream))
    {
        const auto header = readMpegHeader (stream, frame.offset);
        const int channels = header.mono ? 1 : 2;
        // The side information's bits before the first granule, and each granule's (per channel).
        const int leading = header.mpeg1 ? 9 + (header.mono ? 5 : 3) + 4 * channels : 8 + (header.mono ? 1 : 2);
        const int perGranule = header.mpeg1 ? 59 : 63;
        const int granules = header.mpeg1 ? 2 : 1;
        const size_t sideInfo = frame.offset + 4 + (header.crc ? 2 : 0);
        // Bits count from the top of each byte, as in the stream, and fields may cross byte
        // borders.
        const auto bitsAt = [&] (size_t bit, int count) {
            unsigned value = 0;
            for (int k = 0; k < count; ++k)
                value = (value << 1) | (((unsigned char) out[sideInfo + (bit + (size_t) k) / 8] >> (7 - (bit + (size_t) k) % 8)) & 1u);
            return value;
        };
        const auto setBitsAt = [&] (size_t bit, int count, unsigned value) {
            for (int k = 0; k < count; ++k)
            {
                const auto at = sideInfo + (bit + (size_t) k) / 8;
                const auto mask = (unsigned char) (1u << (7 - (bit + (size_t) k) % 8));
                const bool set = ((value >> (count - 1 - k)) & 1u) != 0;
                out[at] = (char) (set ? ((unsigned char) out[at] | mask) : ((unsigned char) out[at] & ~mask));
            }
        };
        for (int granule = 0; granule < granules; ++granule)
            for (int channel = 0; channel < channels; ++channel)
            {
                const auto start = (size_t) (leading + (granule * channels + channel) * perGranule);
                if (bitsAt (start, 12) == 0)
                    continue; // part2_3_length 0: no coded audio
                // The gain follows 12 bits of length and 9 bits of big-values count. One step is a
                // factor of the fourth root of two, so 4 steps double the amplitude until the
                // limit of 255 is reached.
                const auto gain = (int) bitsAt (start + 21, 8);
                setBitsAt (start + 21, 8, (unsigned) juce::jlimit (0, 255, gain + steps));
            }
    }
    return out;
}

// A tag in front of the frame is kept; a stream with no frame found comes back unchanged.
AudioBytes withoutFirstMpegFrame (const AudioBytes& stream)
{
    const auto frames = mpegFrameSpans (stream);
    if (frames.empty())
        return stream;
    return stream.substr (0, frames[0].offset) + stream.substr (frames[0].offset + frames[0].length);
}

juce::File mp3HitsFixture()
{
    return juce::File (ZQ_TEST_FIXTURES).getChildFile ("hits.mp3");
}

juce::File audioFuzzRegressionFolder()
{
    // Climbs two folders first: fixtures in /a/b/c lead to /a/audiofile/fuzz-regressions.
    return juce::File (ZQ_TEST_FIXTURES).getParentDirectory().getParentDirectory().getChildFile ("audiofile/fuzz-regressions");
}
} // namespace zorvi::testing
