#pragma once

#include <JuceHeader.h>

#include "project/OwnFileRead.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

// Where the library's audio already lies, encoded, in a project file: what lets a save take the
// members of unchanged samples from the previous file instead of encoding them again.
namespace zorvi::project
{
/** The media members of one project file, by the identity of the sample audio they hold
    (zorvi::audio::SampleAudio::getIdentity): where each member's bytes lie in the file, their
    size and CRC-32, and the rate their header states; and the file's identity when they were
    noted. Filled by a save for the file it wrote and by an open for the file it read (only for
    members that hold exactly what the save would write). Immutable once published; shared between
    the processor and the save that reads it. */
struct StoredMedia
{
    struct Location
    {
        std::int64_t offset = 0;
        std::int64_t size = 0;
        std::uint32_t checksum = 0;
        std::uint32_t rate = 0;
    };

    juce::File archive;
    FileIdentity identity;
    std::unordered_map<std::uint64_t, Location> members;
};

/** A file open for reading (without blocking: whatever stands at the path, a pipe say, must not
    hold the thread), closed when the object goes. -1 when it could not be opened. */
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile (const juce::File& file);
    ~ReadOnlyFile();

    ReadOnlyFile (const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator= (const ReadOnlyFile&) = delete;

    int getDescriptor() const noexcept { return descriptor; }
    /** Lets the file go before the object does. */
    void close() noexcept;

private:
    int descriptor = -1;
};

/** The previous project file of a StoredMedia, opened for reading while a save copies from it:
    open only while the file is still the one described (same identity), so bytes are never taken
    from a file changed or replaced since. Owned by one save. */
class StoredMediaSource
{
public:
    explicit StoredMediaSource (std::shared_ptr<const StoredMedia> media);

    /** The member holding the audio of identity `content` at `rate` in the `size` bytes the save
        would write for it; null when the file holds none such or is not open. */
    const StoredMedia::Location* find (std::uint64_t content, std::uint32_t rate, std::int64_t size) const;

    /** The open file, or -1. */
    int getDescriptor() const noexcept { return file != nullptr ? file->getDescriptor() : -1; }

private:
    std::shared_ptr<const StoredMedia> media;
    std::unique_ptr<ReadOnlyFile> file;
};
} // namespace zorvi::project
