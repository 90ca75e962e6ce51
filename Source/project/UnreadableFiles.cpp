#include "project/UnreadableFiles.h"
#include "project/OwnFileRead.h"
#include "project/PrivateTemporaryFolder.h"
#include "project/ReadLimits.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zorvi::project
{
const char* const unreadableFilesTitle = "UNREADABLE FILE KEPT";
const char* const unwrittenFilesTitle = "SETTINGS SAVE FAILED";
const char* const waitingFilesTitle = "SETTINGS SAVE WAITING";

namespace
{
constexpr int maximumKeptNames = 100;

struct NoticeQueue
{
    std::mutex mutex;
    std::vector<UnreadableFileNotice> notices;
    std::atomic<bool> waiting { false };
    /** Files whose failed write was told and that were not written since. */
    std::set<juce::String> unwrittenTold;
    /** Files and keys whose refused value was told ("<path>\n<key>"). */
    std::set<juce::String> refusedValuesTold;
};

void queueNotice (NoticeQueue& queue, UnreadableFileNotice notice)
{
    queue.notices.push_back (std::move (notice));
    queue.waiting = true;
}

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

/** Where the notices of `file` kept at a quit wait for the next start. */
juce::File untoldRecordOf (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".unreadable-untold");
}

/** The lines of a record: "<1 when read in part, else 0><tab><kept full path>", at most one per kept
    name. Nothing when it is missing, no regular file or larger than such lines can be. */
std::optional<juce::StringArray> readUntoldRecord (const juce::File& record)
{
    juce::MemoryBlock bytes;
    if (readOwnFile (record, (juce::int64) maximumKeptNames * (maxPathBytes + 4), bytes) != OwnFileStatus::read)
        return std::nullopt;
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
    lines.removeEmptyStrings();
    return lines;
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

bool setAsideUnreadableFile (const juce::File& file, bool partlyRead)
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
            queueNotice (queue, { file, kept, partlyRead, {} });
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

std::vector<UnreadableFileNotice> storeUntoldUnreadableFileNotices()
{
    auto notices = takeUnreadableFileNotices();
    std::map<juce::String, std::vector<const UnreadableFileNotice*>> byFile;
    // A write that failed is no file to show at the next start (its file is as it was).
    for (const auto& notice : notices)
        if (! isWriteFailureNotice (notice))
            byFile[notice.original.getFullPathName()].push_back (&notice);
    for (const auto& [path, kept] : byFile)
    {
        // An earlier quit's record not yet told (a start without a window since) is kept with it.
        const auto record = untoldRecordOf (juce::File (path));
        auto lines = readUntoldRecord (record).value_or (juce::StringArray());
        for (const auto* notice : kept)
            lines.add (juce::String (notice->partlyRead ? "1" : "0") + "\t" + notice->kept.getFullPathName());
        record.replaceWithText (lines.joinIntoString ("\n") + "\n");
    }
    return notices;
}

void queueStoredUnreadableFileNotices (const std::vector<juce::File>& ownFiles)
{
    std::vector<UnreadableFileNotice> stored;
    for (const auto& file : ownFiles)
    {
        const auto record = untoldRecordOf (file);
        const auto lines = readUntoldRecord (record);
        if (! lines.has_value())
            continue;
        for (const auto& line : *lines)
        {
            const auto kept = juce::File::createFileWithoutCheckingPath (line.fromFirstOccurrenceOf ("\t", false, false));
            if (line.indexOfChar ('\t') == 1 && juce::File::isAbsolutePath (kept.getFullPathName()) && kept.exists())
                stored.push_back ({ file, kept, line.startsWithChar ('1') });
        }
        record.deleteFile();
    }
    if (stored.empty())
        return;
    auto& queue = noticeQueue();
    const std::lock_guard<std::mutex> lock (queue.mutex);
    queue.notices.insert (queue.notices.begin(), stored.begin(), stored.end());
    queue.waiting = true;
}

juce::String describeUnreadableFiles (const std::vector<UnreadableFileNotice>& notices)
{
    juce::StringArray paragraphs;
    for (const auto& notice : notices)
        if (isWriteFailureNotice (notice))
            paragraphs.add (notice.problem);
        else
            paragraphs.add ((notice.partlyRead ? "Cannot read all of " : "Cannot read ") + notice.original.getFileName() + ". It was kept as "
                        + notice.kept.getFullPathName()
                        + (notice.partlyRead ? "; a new file takes its place with what could be read." : "; a new file takes its place."));
    return paragraphs.joinIntoString ("\n\n");
}

//==============================================================================
juce::String describeOwnFileWriteFailure (const juce::File& file, OwnFileWriteFailure why)
{
    const auto name = file.getFileName();
    // The program's own-file writes try it again by themselves (OwnFileWrites.h), and the quit once more.
    const juce::String after (" What was to be stored in it stays in this session and is tried again every few seconds until it is written.");
    switch (why)
    {
        case OwnFileWriteFailure::locked:
            return name + " is in use: another copy of Zorvi Quendal (or another program) keeps its lock. What was to be stored in it "
                          "stays in this session and is written as soon as the file is free.";
        case OwnFileWriteFailure::notAFile:
            return "Cannot write " + name + ": " + file.getFullPathName() + (file.isDirectory() ? " is a folder, not a file." : " is not a file.") + after;
        case OwnFileWriteFailure::notKeptAside:
            return "Cannot write " + name + ": it cannot be read, and it could not be kept aside as " + name
                 + ".unreadable, so it is left as it is at " + file.getFullPathName() + "." + after;
        case OwnFileWriteFailure::notWritten:
            return "Cannot write " + name + " in " + file.getParentDirectory().getFullPathName() + "." + after;
        case OwnFileWriteFailure::tooLarge:
            return "Cannot write " + name + ": what it would hold is larger than the file keeps, so it is left as it is at "
                 + file.getFullPathName() + ".";
    }
    return {};
}

std::optional<OwnFileWriteFailure> keepUnreadableFileAside (const juce::File& file, bool partlyRead)
{
    if (setAsideUnreadableFile (file, partlyRead))
        return std::nullopt;
    return findOwnFileWriteFailure (file) == OwnFileWriteFailure::notAFile ? OwnFileWriteFailure::notAFile : OwnFileWriteFailure::notKeptAside;
}

OwnFileWriteFailure findOwnFileWriteFailure (const juce::File& file)
{
    struct stat status;
    if (::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && ! S_ISREG (status.st_mode) && ! S_ISLNK (status.st_mode))
        return OwnFileWriteFailure::notAFile;
    if (file.isDirectory())
        return OwnFileWriteFailure::notAFile; // a link to a folder
    return OwnFileWriteFailure::notWritten;
}

void tellOwnFileNotWritten (const juce::File& file, OwnFileWriteFailure why)
{
    if (why == OwnFileWriteFailure::locked)
        return;
    auto& queue = noticeQueue();
    const std::lock_guard<std::mutex> lock (queue.mutex);
    if (! queue.unwrittenTold.insert (file.getFullPathName()).second)
        return;
    queueNotice (queue, { file, {}, false, describeOwnFileWriteFailure (file, why) });
}

void tellOwnFileStillBusy (const juce::File& file)
{
    auto& queue = noticeQueue();
    const std::lock_guard<std::mutex> lock (queue.mutex);
    queueNotice (queue, { file, {}, false, describeOwnFileWriteFailure (file, OwnFileWriteFailure::locked), true });
}

void noteOwnFileWritten (const juce::File& file)
{
    auto& queue = noticeQueue();
    const std::lock_guard<std::mutex> lock (queue.mutex);
    queue.unwrittenTold.erase (file.getFullPathName());
}

void tellOwnFileValueRefused (const juce::File& file, const juce::String& key)
{
    auto& queue = noticeQueue();
    const std::lock_guard<std::mutex> lock (queue.mutex);
    if (! queue.refusedValuesTold.insert (file.getFullPathName() + "\n" + key).second)
        return;
    queueNotice (queue, { file, {}, false,
                          file.getFileName() + " was written without the new value of \"" + key + "\": it is longer than the file keeps." });
}

const char* titleOfFileNotices (const std::vector<UnreadableFileNotice>& notices)
{
    bool allWaiting = true;
    for (const auto& notice : notices)
    {
        if (! isWriteFailureNotice (notice))
            return unreadableFilesTitle;
        allWaiting = allWaiting && notice.waitingForLock;
    }
    if (notices.empty())
        return unreadableFilesTitle;
    return allWaiting ? waitingFilesTitle : unwrittenFilesTitle;
}
} // namespace zorvi::project
