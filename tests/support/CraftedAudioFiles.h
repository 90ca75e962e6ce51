#pragma once

// Audio files built byte by byte for the tests of the guarded reader and its callers: valid ones
// of every layout, and the broken, hostile and unusual ones an outside folder can hold. The bytes
// are written here independently of the program's reader, so a fault cannot hide in both.

#include <JuceHeader.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::testing
{
using AudioBytes = std::string;

void appendLe16 (AudioBytes& bytes, std::uint32_t value);
void appendLe32 (AudioBytes& bytes, std::uint32_t value);
void appendLe64 (AudioBytes& bytes, std::uint64_t value);
void appendBe16 (AudioBytes& bytes, std::uint32_t value);
void appendBe32 (AudioBytes& bytes, std::uint32_t value);

/** A chunk: its id, its 32-bit little-endian size (the body's unless `claimedSize` is given), the
    body and a pad byte after an odd body. */
AudioBytes riffChunk (const char* id, const AudioBytes& body, std::optional<std::uint32_t> claimedSize = {});

struct WavSpec
{
    std::uint32_t formatTag = 1;               ///< 0xFFFE writes the extensible format with `subFormat`
    std::uint32_t subFormat = 1;
    bool ambisonicSubFormat = false;           ///< the sub-format GUID in the ambisonic namespace
    std::uint32_t channels = 1;
    std::uint32_t sampleRate = 16000;
    std::uint32_t bitsPerSample = 16;
    std::optional<std::uint32_t> byteRate;     ///< default channels x rate x bytes
    std::optional<std::uint32_t> blockAlign;   ///< default channels x bytes
    AudioBytes samples;                        ///< the data chunk's body
    std::optional<std::uint32_t> claimedDataBytes;
    AudioBytes chunksBeforeData;               ///< whole chunks placed between "fmt " and "data"
    bool dataBeforeFormat = false;
    bool rf64 = false;
    std::uint64_t ds64DataBytes = 0;           ///< RF64: the data size in the ds64 chunk
};
AudioBytes makeWav (const WavSpec& shape);

struct AiffSpec
{
    std::uint32_t channels = 1;
    std::uint32_t frames = 0;
    std::uint32_t bitsPerSample = 16;
    double sampleRate = 16000.0;
    std::optional<AudioBytes> rawRate;   ///< the 10 bytes of the rate, when not an encoded number
    bool aifc = false;
    const char* compression = "NONE";
    AudioBytes samples;                  ///< the SSND chunk's samples
    bool withSound = true;
};
AudioBytes makeAiff (const AiffSpec& shape);

/** Interleaved samples of `audio`, little- or big-endian: integers of 8 (unsigned unless
    `signedEightBit`), 16, 24 or 32 bits, or with `floating` IEEE floats of 32 or 64 bits. */
AudioBytes interleavedSamples (const juce::AudioBuffer<float>& audio, int bits, bool littleEndian, bool floating = false,
                               bool signedEightBit = false);

/** The twelve hits of rising level, 400 ms apart from 200 ms, that the import tests use, in
    `channels` channels of `lengthMs` at `sampleRate`. */
juce::AudioBuffer<float> makeTwelveHits (int channels, double sampleRate, double lengthMs = 5200.0);

/** Reads a valid file with the framework's own readers, all channels. */
juce::AudioBuffer<float> readWithFramework (const juce::File& file, double* sampleRate = nullptr);

void writeAudioBytes (const juce::File& file, const AudioBytes& bytes);
AudioBytes readAudioBytes (const juce::File& file);

/** `count` MPEG-1 layer III frame headers (128 kbit/s, 44.1 kHz, stereo) each followed by
    random bytes: valid frame structure, meaningless content. */
AudioBytes randomMpegFrames (int count, std::uint32_t seed);

/** An MPEG audio stream with the contents of `count` frames from its middle replaced by random
    bytes behind their intact headers, as a damaged download holds them: the decoder takes them as
    frames of the stream and can turn them into values far beyond full scale. Frames are found by
    their sync words and the distance to the next. */
AudioBytes withGarbageMpegFrames (const AudioBytes& stream, int count, std::uint32_t seed);

/** Where each MPEG audio frame of a stream lies (its first byte and its length, from its header),
    walked from the stream's first frame header (after an ID3v2 tag) to the first byte that does not
    start a frame. */
struct MpegFrameSpan
{
    size_t offset = 0, length = 0;
};
std::vector<MpegFrameSpan> mpegFrameSpans (const AudioBytes& stream);

/** A layer III stream whose every granule's global gain is moved by `steps` (each step 2^(1/4),
    1.5 dB; kept within 0..255): it decodes to the same audio scaled, as a quieter or hotter
    encoding of it would. Frames with no coded audio (the Info frame) keep theirs. */
AudioBytes withMpegGainSteps (const AudioBytes& stream, int steps);

/** The stream without its first frame (the LAME Info frame of an encoded file): plain frames that
    say nothing of the encoder's delay. */
AudioBytes withoutFirstMpegFrame (const AudioBytes& stream);

/** The MP3 fixture kept in the tests: twelve decaying noise hits, mono, 16 kHz, 5.2 s, encoded
    once with LAME (with its Info frame). Null file when the source folder is unknown. */
juce::File mp3HitsFixture();

/** The inputs the audio fuzzer flagged, with a few of its seeds (tests/audiofile/fuzz-regressions). */
juce::File audioFuzzRegressionFolder();
} // namespace zorvi::testing
