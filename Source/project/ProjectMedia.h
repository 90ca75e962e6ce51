#pragma once

#include <JuceHeader.h>

#include "project/ProjectArchive.h"

#include <cstdint>
#include <optional>
#include <vector>

// The audio members of a project: 32-bit float WAV files of one fixed layout (RIFF, a 16-byte
// format chunk of tag 3, the data chunk, nothing else), so that every finite sample keeps its exact
// bits between save and open, negative zero and values beyond +-1 included. A project comes from
// outside, so reading takes the guarded reader: samples that are not finite come back as silence.
//
// Threading: both run on the job thread of a project save or open, on buffers the caller owns and
// no other thread touches meanwhile; no lock. Failures are std::runtime_error with the user message.
namespace zorvi::project
{
/** Writes `buffer` to `file` (which the caller names new in its staging folder; anything already
    there is replaced), the rate rounded to the nearest integer with halves to even. Refuses
    buffers of 1,073,741,760 samples or more, and more channels than the format's 16-bit block
    size can describe, with "Audio object too large"; write failures give "Cannot stage audio". */
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

/** The bytes writeAudio writes, in memory: what the save streams straight into its archive.
    `bytes` is resized to the file's size and keeps its capacity, so a caller encoding many members
    reuses its memory. Returns the bytes' CRC-32 (as zorvi::project::crc gives it), computed while
    they are written. Throws "Audio object too large" as writeAudio does. */
std::uint32_t encodeAudio (const juce::AudioBuffer<float>& buffer, double sampleRate, std::vector<char>& bytes);

/** The rate a member written at `sampleRate` states: rounded to the nearest integer, halves to
    even. */
std::uint32_t mediaSampleRate (double sampleRate) noexcept;

/** The size of the member writeAudio writes for `channels` x `frames` samples. */
std::int64_t mediaMemberSize (int channels, int frames) noexcept;

/** Reads a 32-bit float WAV file of 1 to 32 channels and 1 to 100,000,000 frames whose samples
    fit in the file ("Invalid project audio" otherwise, also for a file the guarded reader refuses;
    "Cannot decode project audio" when the samples cannot be read). The sample rate must be one the
    program can use (8000 to 768000 Hz) but is not returned. The buffer's memory is made ready in
    one step before it is filled, not page by page as the samples arrive.

    `asWritten`, when given, tells whether the file holds exactly the bytes writeAudio writes for
    the buffer returned at `sampleRate` (its own layout, that rate, every sample finite), so that a
    later save can copy the member as it is instead of encoding the buffer again. */
juce::AudioBuffer<float> readAudio (const juce::File& file, double sampleRate = 0.0, bool* asWritten = nullptr);

/** The member of `members` (readZip's list of a checked archive) that a sample's "audio" or "raw"
    attribute names: a media member's name, present in the archive. "Missing project media"
    otherwise. */
const ArchiveMember& findMediaMember (const std::vector<ArchiveMember>& members, const juce::String& name);

/** Reads a media member where it lies in the archive open as `archive`, with readAudio's result
    and refusals: a member of exactly the layout writeAudio writes (its 44-byte header and the
    samples, nothing else, 1 to 32 channels, 1 to 100,000,000 frames, a rate the program can use)
    is read straight from the archive, a block at a time, each channel's samples copied out in bulk
    and any sample that is not finite read as silence; any other member is first copied to a file
    of its own in `scratchFolder` (a private folder; the file is deleted again) and read by
    readAudio, so every check of the guarded reader holds for it. `asWritten` as readAudio's.
    `sum`, when given, receives the CRC-32 of the member's bytes as they were read, summed on the
    way, for a member read straight from the archive; it is left empty for any other. */
juce::AudioBuffer<float> readAudioMember (int archive, const ArchiveMember& member, const juce::File& scratchFolder,
                                          double sampleRate, bool* asWritten = nullptr, std::optional<std::uint32_t>* sum = nullptr);
} // namespace zorvi::project
