#include "project/StoredMedia.h"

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
    if (media == nullptr || media->members.empty())
        return;

    file = std::make_unique<ReadOnlyFile> (media->archive);
    const auto now = identifyOpenFile (file->getDescriptor());
    if (! now.has_value() || ! now->regularFile || *now != media->identity)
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
} // namespace zorvi::project
