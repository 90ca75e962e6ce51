#pragma once

#include <JuceHeader.h>

#include <atomic>

/** Writing one exported WAV or AIFF file. Any thread (the export job's); no locks. */
namespace zorvi::exporting
{
/** Bits per sample an export writes for the requested depth: WAV 16, 24 or 32 (32 is float);
    AIFF 16 or 24, since AIFF is never written with 32 bits; anything else 24. `aiff` selects AIFF. */
int exportBitsPerSample (bool aiff, int requestedBitDepth) noexcept;

/** Float to 32-bit integer exactly as juce::AudioFormatWriter converts for integer formats, so that
    AudioFormatWriter::write with the result gives the very bytes writeFromFloatArrays would: -1 or
    below gives INT_MIN, 1 or above INT_MAX, anything between round-half-even of 2147483647 x sample
    in double precision. True when any sample lay beyond full scale (below -1 or above 1) and was
    clipped to it. Any thread; allocates nothing. */
bool convertFloatsToInts (int* destination, const float* source, int count) noexcept;

/** What writing one export file came to. */
struct ExportFileResult
{
    bool written = false;
    /** The format stores integers and samples beyond full scale were written clipped to it. */
    bool clipped = false;
    /** errno of the system call that failed (open, write, seek, close); 0 when the file was
        written or when what failed was no system call (no writer for the format, no channels). */
    int systemError = 0;
};

/** Writes every channel and frame of `buffer` to a new file at `file` with the format's writer
    (empty metadata, quality 0).

    The file is created exclusively: when anything already exists at that path (a file, a folder, a
    link) nothing is opened and the result is not written, so an existing file is never appended to
    or replaced. When the writer cannot be made or any byte fails to reach the file (data, header,
    flush or close), the partial file is deleted and the result is not written: a failed export
    never leaves a truncated file under its final name. */
ExportFileResult writeExportAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                                       juce::AudioFormat& format, int bitsPerSample);

/** Tests only (the program never sets it): called with each export file once it is created, on
    the writing thread, before anything is written; a test holds a writer there as a file system
    stuck in the system would. */
extern std::atomic<void (*) (const juce::File&)> createdFileHookForTests;
} // namespace zorvi::exporting
