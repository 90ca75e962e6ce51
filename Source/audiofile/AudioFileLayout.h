#pragma once

#include "audiofile/RegularFileStream.h"

#include <cstdint>

/** What the content of an outside audio file says it is, and for the uncompressed containers
    (WAV, RF64, AIFF, AIFC) where their samples lie. The header walks here are the program's own and
    bounded: they look at chunk headers only, never parse metadata chunks, never look past the end
    of the file, and give up after `maxHeaderChunks` chunks. Any thread; no shared state. */
namespace zorvi::audio
{
/** Sample rates the program can work with (also the sample-rate converter's range). */
constexpr double minimumSampleRate = 8000.0;
constexpr double maximumSampleRate = 768000.0;
constexpr int maxHeaderChunks = 1024;

bool isUsableSampleRate (double rate) noexcept;

enum class AudioFileKind
{
    unknown,
    wav,        ///< RIFF or RF64 WAVE
    aiff,       ///< FORM AIFF or AIFC
    flac,
    oggVorbis,  ///< an Ogg stream; the Vorbis decoder decides whether it holds Vorbis
    mp3         ///< MPEG audio frames (layers I to III), after an optional ID3v2 tag
};

/** The kind the file's first bytes show; the name's extension plays no part. */
AudioFileKind detectAudioFileKind (RegularFileStream& stream);

/** Where and how the samples of an uncompressed file are stored. */
struct PcmLayout
{
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;           ///< 8, 16, 24 or 32 integer; 32 or 64 floating point
    bool floatingPoint = false;
    bool littleEndian = true;
    bool unsignedEightBit = false;   ///< WAV stores 8-bit samples unsigned, AIFF signed
    juce::int64 dataOffset = 0;
    juce::int64 frames = 0;
    /** The header claimed more frames than the file holds; `frames` is what it holds. */
    bool clampedToFile = false;

    int bytesPerFrame() const noexcept { return channels * (bitsPerSample / 8); }
};

/** Walks a WAV or RF64 header; false when the file is not one the program can read. */
bool readWavLayout (RegularFileStream& stream, PcmLayout& layout);
/** Walks an AIFF or AIFC header; false when the file is not one the program can read. */
bool readAiffLayout (RegularFileStream& stream, PcmLayout& layout);
} // namespace zorvi::audio
