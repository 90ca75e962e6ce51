#include "project/StoredMedia.h"
#include "project/ProjectArchive.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace zorvi::project
{
ReadOnlyFile::ReadOnlyFile (const juce::File& file)
    : descriptor (file == juce::File() ? -1 : ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
{
}

ReadOnlyFile::~ReadOnlyFile()
{
    close();
}

void ReadOnlyFile::close() noexcept
{
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
}

StoredMediaSource::StoredMediaSource (std::shared_ptr<const StoredMedia> mediaToUse)
    : media (std::move (mediaToUse))
{
    if (media == nullptr || (media->members.empty() && media->sources.empty() && ! media->instrumentState.has_value()))
        return;

    file = std::make_unique<ReadOnlyFile> (media->archive);
    auto now = identifyOpenFile (file->getDescriptor());
    // The file as opened or saved, its content rewritten in place included (isSameSavedFile): a
    // permission change or an attribute a sync client sets leaves the index, and so the members,
    // where they were (the save checks every copied byte again in the new archive).
    if (now.has_value())
        now = withArchiveIndexDigest (*now, file->getDescriptor());
    if (! now.has_value() || ! now->regularFile || ! isSameSavedFile (*now, media->identity))
        file.reset();
}

const StoredMedia::Location* StoredMediaSource::find (std::uint64_t content, std::uint32_t rate, std::int64_t size) const
{
    if (file == nullptr || content == 0)
        return nullptr;
    const auto found = media->members.find (content);
    if (found == media->members.end() || found->second.rate != rate || found->second.size != size
        || found->second.offset < 0 || found->second.offset > (std::int64_t) media->identity.size - size)
        return nullptr;
    return &found->second;
}

namespace
{
// Whether the location lies wholly inside the file as it was noted.
bool liesInside (const StoredMedia::Location& location, const FileIdentity& identity)
{
    return location.offset >= 0 && location.size >= 0 && location.offset <= (std::int64_t) identity.size - location.size;
}
} // namespace

const StoredMedia::FileMember* StoredMediaSource::findSource (const juce::File& path) const
{
    if (file == nullptr || path == juce::File())
        return nullptr;
    for (const auto& source : media->sources)
        if (source.file == path && liesInside (source.location, media->identity))
            return &source;
    return nullptr;
}

bool StoredMediaSource::holdsSource (const juce::File& path) const
{
    if (media == nullptr || path == juce::File())
        return false;
    return std::any_of (media->sources.begin(), media->sources.end(), [&path] (const StoredMedia::FileMember& source) { return source.file == path; });
}

const StoredMedia::Location* StoredMediaSource::findInstrumentState() const
{
    if (file == nullptr || ! media->instrumentState.has_value() || ! liesInside (*media->instrumentState, media->identity))
        return nullptr;
    return &*media->instrumentState;
}

namespace
{
const ArchiveMember* findMember (const std::vector<ArchiveMember>& members, const juce::String& name)
{
    const auto found = std::find_if (members.begin(), members.end(), [&name] (const ArchiveMember& member) { return member.name == name; });
    return found != members.end() ? &*found : nullptr;
}
} // namespace

void noteSourceMember (StoredMedia& media, const std::vector<ArchiveMember>& members, const juce::String& memberName, const juce::File& file)
{
    if (const auto* member = findMember (members, memberName))
        media.sources.push_back ({ file, identifyOwnFile (file), { member->offset, member->size, member->checksum, 0 } });
}

void noteInstrumentStateMember (StoredMedia& media, const std::vector<ArchiveMember>& members, const juce::String& memberName)
{
    if (const auto* member = findMember (members, memberName))
        media.instrumentState = StoredMedia::Location { member->offset, member->size, member->checksum, 0 };
}

SaveTargetRule ruleForSavingOver (const StoredMedia* seen, const juce::File& target)
{
    if (seen != nullptr && seen->archive == target)
        return SaveTargetRule::unchangedFile (seen->identity);
    return SaveTargetRule::unchangedFile (std::nullopt);
}
} // namespace zorvi::project
