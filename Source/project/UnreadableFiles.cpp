#include "project/UnreadableFiles.h"
#include "project/PrivateTemporaryFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zorvi::project
{
const char* const unreadableFilesTitle = "UNREADABLE FILE KEPT";

namespace
{
constexpr int maximumKeptNames = 100;

struct NoticeQueue
{
    std::mutex mutex;
    std::vector<UnreadableFileNotice> notices;
    std::atomic<bool> waiting { false };
};

NoticeQueue& noticeQueue()
{
    static NoticeQueue queue;
    return queue;
}

std::atomic<bool>& leftInPlace()
{
    static std::atomic<bool> value { false };
    return value;
}

/** The first kept name for `file` that nothing uses yet; an empty File when all are taken. */
juce::File findFreeUnreadableName (const juce::File& file)
{
    for (int number = 1; number <= maximumKeptNames; ++number)
    {
        const auto name = file.getFileName() + ".unreadable" + (number == 1 ? juce::String() : "-" + juce::String (number));
        const auto candidate = file.getSiblingFile (name);
        struct stat status;
        if (::lstat (candidate.getFullPathName().toRawUTF8(), &status) != 0 && errno == ENOENT)
            return candidate;
    }
    return {};
}
} // namespace

bool setAsideUnreadableFile (const juce::File& file)
{
    struct stat status;
    if (::lstat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return errno == ENOENT;
    // A folder is never written over anyway; an empty file holds no value to lose.
    if (S_ISDIR (status.st_mode))
        return false;
    if (S_ISREG (status.st_mode) && status.st_size == 0)
        return true;
    if (leftInPlace().load())
        return false;

    // A name taken between the look-up and the rename (another copy of the program keeping its own
    // unreadable file) is passed over for the next free one.
    for (int attempt = 0; attempt < maximumKeptNames; ++attempt)
    {
        const auto kept = findFreeUnreadableName (file);
        if (kept == juce::File())
            return false;
        if (renameWithoutReplacing (file.getFullPathName().toRawUTF8(), kept.getFullPathName().toRawUTF8()) == 0)
        {
            auto& queue = noticeQueue();
            const std::lock_guard<std::mutex> lock (queue.mutex);
            queue.notices.push_back ({ file, kept });
            queue.waiting = true;
            return true;
        }
        if (errno == ENOENT)
            return true; // another writer moved it aside (and told) or replaced it a moment ago
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void leaveUnreadableFilesInPlace()
{
    leftInPlace() = true;
}

bool hasUnreadableFileNotices() noexcept
{
    return noticeQueue().waiting.load();
}

std::vector<UnreadableFileNotice> takeUnreadableFileNotices()
{
    auto& queue = noticeQueue();
    const std::lock_guard<std::mutex> lock (queue.mutex);
    queue.waiting = false;
    return std::exchange (queue.notices, {});
}

juce::String describeUnreadableFiles (const std::vector<UnreadableFileNotice>& notices)
{
    juce::StringArray paragraphs;
    for (const auto& notice : notices)
        paragraphs.add ("Cannot read " + notice.original.getFileName() + ". It was kept as " + notice.kept.getFullPathName()
                        + "; a new file takes its place.");
    return paragraphs.joinIntoString ("\n\n");
}
} // namespace zorvi::project
