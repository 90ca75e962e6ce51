#pragma once

#include <JuceHeader.h>

#include <memory>

/** The one way the program opens an audio file that comes from outside: the stems of an import,
    the lead stem of the import-hit preview and the media of an opened project. Whatever the file
    holds, opening and reading it end within time and memory bounded by the file's size, and
    anything that cannot be read safely is refused instead of reaching a decoder that could crash,
    hang or read out of bounds:
    - only a regular file is opened, without blocking (a pipe, a device or a folder is refused);
    - the content decides the format (WAV, RF64, AIFF, AIFC, FLAC, Ogg Vorbis, MP3), never the
      name's extension;
    - WAV, RF64 and AIFF headers are walked by the program's own bounded walk; only channel
      counts, rates (8000 to 768000 Hz) and sample formats (8/16/24/32-bit integer, 32/64-bit
      float) the program can use pass, and the sample data is clamped to what the file holds;
    - FLAC, Ogg Vorbis and MP3 are decoded through Debian's libFLAC, libvorbisfile and libmpg123;
      audio ends at the first frame that does not decode, the same in every read;
    - samples that are not finite are read as silence; finite ones as they are.

    Threading: any thread; one reader is used by one thread at a time. */
namespace zorvi::audio
{
/** A reader of one opened outside file. Reads past the end, and every read after a failure, give
    silence. Its samples come in the framework's usual form (integer formats left-justified in
    32 bits, float formats as 32-bit floats), so callers read it like any other reader. */
class OutsideAudioReader : public juce::AudioFormatReader
{
public:
    /** A read failed: an input error, the file cut short since it was opened, an exception or an
        allocation failure inside a decoder, or a compressed stream that no longer decodes as it
        did. The reader then reads only silence, and its caller refuses the file. */
    bool hasFailed() const noexcept { return failed; }

    /** A read met a sample that is not finite (and gave silence in its place). */
    bool hasReplacedNonFinite() const noexcept { return replacedNonFinite; }

    /** The largest magnitude among the samples read so far (1.0 is full scale), as they were read.
        Integer formats never pass full scale; a float file or a decoder (MP3, Ogg Vorbis) may hand
        back values far above it, which the stem import tells. */
    float getLargestMagnitudeRead() const noexcept { return largestMagnitudeRead; }

    /** The header claimed more audio than the file holds; the reader reads what it holds. */
    bool wasClampedToFile() const noexcept { return clampedToFile; }

    /** For a compressed stream: decodes it once to its end, so that `lengthInSamples` becomes the
        audio that decodes cleanly (never more than the header claims). Nothing to do for the
        uncompressed formats. False when the reader has failed. */
    virtual bool checkWholeStream() { return ! failed; }

    /** False while the length is still the header's claim (or 0 when the header claims none the
        file can hold); a whole-stream check replaces it with what decodes. */
    bool isLengthConfirmed() const noexcept { return lengthConfirmed; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) final;

protected:
    OutsideAudioReader (juce::InputStream* ownedStream, const juce::String& formatName);

    /** Reads frames that lie within `lengthInSamples` into the given channels (null pointers
        skipped). Returns false when the file cannot be read; may throw. */
    virtual bool readFrames (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                             juce::int64 startSampleInFile, int numSamples) = 0;

    bool failed = false;
    bool replacedNonFinite = false;
    bool clampedToFile = false;
    float largestMagnitudeRead = 0.0f;
    bool lengthConfirmed = true;
};

/** Why a file was refused. */
enum class AudioFileProblem
{
    none,
    cannotOpen,          ///< missing or not readable
    notARegularFile,     ///< a folder, a pipe, a device or a socket
    unknownFormat,       ///< the content is none of the formats read here
    unusableHeader,      ///< a damaged header, or channels, rate or sample format the program cannot use
    unreadable           ///< reading or decoding failed
};

/** How much of a compressed stream is decoded when it is opened. */
enum class StreamCheck
{
    wholeStream,   ///< decode it all now, so the length is exactly what decodes (several passes will read it)
    asRead         ///< decode only what is read (one short read); still a whole check when no length is claimed
};

struct OpenedAudioFile
{
    std::unique_ptr<OutsideAudioReader> reader;   ///< null when refused
    AudioFileProblem problem = AudioFileProblem::none;
};

/** Opens an outside audio file. Never throws: an exception or allocation failure while opening
    becomes `unreadable`. */
OpenedAudioFile openOutsideAudioFile (const juce::File& file, StreamCheck check);
} // namespace zorvi::audio
