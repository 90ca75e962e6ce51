#pragma once

#include <JuceHeader.h>

#include "project/OwnFileRead.h"
#include "project/ProjectFileReplace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// The project file last opened or saved: its identity then, which a later Save compares the file
// at its path with; where the library's audio already lies in it, encoded, what lets a save take
// the members of unchanged samples from there instead of encoding them again; and where its
// imported sources and the instrument's stored state lie, for a save that no longer finds them
// where the work names them.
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

    /** A member that holds a copy of an imported source, by the path the work names it by (the
        open's extracted file, or the user's stem), with that file's identity when the member was
        made from it (nothing when it was not at hand then). A save whose file is gone, moved or
        unreadable (a clean-up of temporary files took the open's folder) takes the member from
        here while this file is unchanged, as it does the instrument's state stored on its own
        (`instrumentState`: a project has one). */
    struct FileMember
    {
        juce::File file;
        std::optional<FileIdentity> fileIdentity;
        Location location;
    };

    /** The project file, and its identity when it was opened or written: what a later Save
        compares the file at that path with before it replaces it (isSameSavedFile). */
    juce::File archive;
    FileIdentity identity;
    std::unordered_map<std::uint64_t, Location> members;
    std::vector<FileMember> sources;
    std::optional<Location> instrumentState;
};

struct ArchiveMember;

/** Notes, for a save that no longer finds the open's extracted file, where the member `memberName`
    of the file the media describe lies (from the open's list of members): as the copy of the
    imported source extracted to `file` (with that file's identity now), or as the instrument's
    stored state. Nothing is noted for a name the list does not hold. Job thread of the open. */
void noteSourceMember (StoredMedia& media, const std::vector<ArchiveMember>& members, const juce::String& memberName, const juce::File& file);
void noteInstrumentStateMember (StoredMedia& media, const std::vector<ArchiveMember>& members, const juce::String& memberName);

/** The rule a plain Save to `target` follows: replace it only while it is the file this copy
    opened or last saved there (`seen`, the processor's projectStoredMedia), else ask. Any thread. */
SaveTargetRule ruleForSavingOver (const StoredMedia* seen, const juce::File& target);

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

    /** The member that holds a copy of the file at `path` (StoredMedia::FileMember); null when the
        file holds none or is not open. */
    const StoredMedia::FileMember* findSource (const juce::File& path) const;

    /** The member that holds the instrument's state stored on its own; null when the file holds
        none or is not open. */
    const StoredMedia::Location* findInstrumentState() const;

    /** The open file, or -1. */
    int getDescriptor() const noexcept { return file != nullptr ? file->getDescriptor() : -1; }

    /** Whether the media note a copy of the file at `path`, or the instrument's state, whether
        or not the file is open (for what a save that cannot go ahead tells). */
    bool holdsSource (const juce::File& path) const;
    bool holdsInstrumentState() const noexcept { return media != nullptr && media->instrumentState.has_value(); }

    /** The file the media describe. */
    juce::File getArchive() const { return media != nullptr ? media->archive : juce::File(); }

private:
    std::shared_ptr<const StoredMedia> media;
    std::unique_ptr<ReadOnlyFile> file;
};
} // namespace zorvi::project
