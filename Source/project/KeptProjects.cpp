#include "project/KeptProjects.h"
#include "project/OwnFileRead.h"
#include "project/OwnFileWrites.h"
#include "project/ProjectDocument.h"
#include "project/ReadLimits.h"
#include "project/SettingsPresets.h"
#include "ui/toolkit/SettingsFileLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvi::project
{
const char* const keptProjectsTitle = "TAKES KEPT";

namespace
{
/** The largest record read: a full path of the longest kind for every project one start tells, a
    few times over. */
constexpr juce::int64 maxRecordBytes = (juce::int64) (maxPathBytes + 2) * maxToldKeptProjects * 4;

/** Where a change puts the record while it reads it (one at a time: under the record's lock). */
juce::File takenRecordOf (const juce::File& record)
{
    return record.getSiblingFile (record.getFileName() + ".taken");
}

/** The record's lines (a missing record has none); nothing when it cannot be read, is no regular
    file or is larger than any the program writes. */
std::optional<juce::StringArray> readRecordLines (const juce::File& record)
{
    juce::MemoryBlock bytes;
    const auto status = readOwnFile (record, maxRecordBytes, bytes);
    if (status == OwnFileStatus::missing)
        return juce::StringArray();
    if (status != OwnFileStatus::read)
        return std::nullopt;
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
    return lines;
}

/** The kept projects the lines name that are still there, each once, in the lines' order. */
std::vector<juce::File> projectsOf (const juce::StringArray& lines)
{
    std::vector<juce::File> kept;
    for (const auto& line : lines)
    {
        const auto path = line.trim();
        if (path.isEmpty() || ! fitsPathLength (path) || ! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (isProjectFile (file) && std::find (kept.begin(), kept.end(), file) == kept.end())
            kept.push_back (file);
    }
    return kept;
}

/** Appends the lines to the record with one write, the record opened to append: another writer's
    line, appended the same way, is never written over. Holding the record's lock. The record stays
    line-whole whatever the write does: a write cut short (a full disk) is taken back to where the
    record ended, and a record that ends within a line all the same (a crash in the middle of a
    write, or a take-back that failed) gets the new lines after a line break of their own, so that
    no line ever runs into the next. */
std::optional<OwnFileWriteFailure> appendToRecord (const juce::File& record, const std::vector<juce::File>& projects)
{
    if (projects.empty())
        return std::nullopt;
    juce::String text;
    for (const auto& project : projects)
        text << project.getFullPathName() << "\n";
    const int descriptor = ::open (record.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return findOwnFileWriteFailure (record);
    struct stat before {};
    if (::fstat (descriptor, &before) != 0)
    {
        ::close (descriptor);
        return OwnFileWriteFailure::notWritten;
    }
    if (before.st_size > 0)
    {
        char last = '\n';
        ssize_t got = -1;
        do
            got = ::pread (descriptor, &last, 1, before.st_size - 1);
        while (got < 0 && errno == EINTR);
        if (got == 1 && last != '\n')
            text = "\n" + text;
    }
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    ssize_t written = -1;
    do
        written = ::write (descriptor, bytes, size);
    while (written < 0 && errno == EINTR);
    if (written > 0 && written != (ssize_t) size)
    {
        [[maybe_unused]] const auto takenBack = ::ftruncate (descriptor, before.st_size);
    }
    const bool closed = ::close (descriptor) == 0;
    if (written != (ssize_t) size || ! closed)
        return OwnFileWriteFailure::notWritten;
    return std::nullopt;
}

std::optional<OwnFileWriteFailure> appendUnderLock (const juce::File& record, const std::vector<juce::File>& projects,
                                                    zorvi::ui::SettingsLockWait wait)
{
    if (! record.getParentDirectory().createDirectory())
        return OwnFileWriteFailure::notWritten;
    const zorvi::ui::SettingsFileLock lock (record, wait);
    if (! lock.isLocked())
        return lock.failureWithoutLock();
    return appendToRecord (record, projects);
}

/** Takes the record away by a rename, appends back the projects it names but `forgotten`, and
    removes the taken record; one an earlier change left (a crash) is put back first. */
std::optional<OwnFileWriteFailure> forgetUnderLock (const juce::File& record, const std::vector<juce::File>& forgotten,
                                                    zorvi::ui::SettingsLockWait wait)
{
    const zorvi::ui::SettingsFileLock lock (record, wait);
    if (! lock.isLocked())
        return lock.failureWithoutLock();

    const auto taken = takenRecordOf (record);
    const auto keepOf = [&forgotten] (const juce::StringArray& lines) {
        auto projects = projectsOf (lines);
        projects.erase (std::remove_if (projects.begin(), projects.end(),
                                        [&forgotten] (const juce::File& file) {
                                            return std::find (forgotten.begin(), forgotten.end(), file) != forgotten.end();
                                        }),
                        projects.end());
        return projects;
    };
    // What an earlier change took away and did not put back goes back first, so that the rename
    // below never replaces it.
    if (taken.exists())
    {
        const auto lines = readRecordLines (taken);
        if (! lines.has_value())
            return OwnFileWriteFailure::notKeptAside;
        if (const auto failure = appendToRecord (record, keepOf (*lines)))
            return failure;
        if (! taken.deleteFile())
            return OwnFileWriteFailure::notWritten;
    }
    if (! record.exists())
        return std::nullopt;
    if (::rename (record.getFullPathName().toRawUTF8(), taken.getFullPathName().toRawUTF8()) != 0)
        return findOwnFileWriteFailure (record);
    const auto lines = readRecordLines (taken);
    if (! lines.has_value())
    {
        // Nothing the program wrote: it is left where it was.
        ::rename (taken.getFullPathName().toRawUTF8(), record.getFullPathName().toRawUTF8());
        return OwnFileWriteFailure::notKeptAside;
    }
    // Whatever fails from here leaves the taken record, which the next change or start reads.
    if (const auto failure = appendToRecord (record, keepOf (*lines)))
        return failure;
    taken.deleteFile();
    return std::nullopt;
}

juce::String namesOf (const std::vector<juce::File>& projects)
{
    juce::StringArray names;
    for (const auto& project : projects)
        names.add (project.getFileName());
    return names.joinIntoString (", ");
}
} // namespace

juce::File getProgramDataFolder()
{
    return getUserPresetsFile().getParentDirectory();
}

juce::File getKeptProjectsRecord()
{
    return getProgramDataFolder().getChildFile ("KeptProjects.untold");
}

juce::File makeKeptProjectFile (juce::Time when, const juce::String& projectName)
{
    const auto folder = getProgramDataFolder();
    const auto stem = (projectName.isNotEmpty() ? projectName : juce::String ("Untitled")) + " takes " + when.formatted ("%Y-%m-%d %H-%M-%S");
    auto candidate = folder.getChildFile (stem + ".zorvi");
    for (int n = 2; candidate.exists() && n < 1000; ++n)
        candidate = folder.getChildFile (stem + " " + juce::String (n) + ".zorvi");
    return candidate;
}

bool recordKeptProject (const juce::File& keptProject)
{
    const auto record = getKeptProjectsRecord();
    const std::vector<juce::File> line { keptProject };
    const auto failure = appendUnderLock (record, line, zorvi::ui::defaultSettingsLockWait());
    if (! failure.has_value())
        return true;
    keepOwnFileChange ("kept project " + keptProject.getFullPathName(), record,
                       "the record that offers " + keptProject.getFileName() + " at the next start",
                       [record, line] (zorvi::ui::SettingsLockWait wait) { return appendUnderLock (record, line, wait); }, *failure);
    return false;
}

std::vector<juce::File> readRecordedKeptProjects()
{
    const auto record = getKeptProjectsRecord();
    auto lines = readRecordLines (takenRecordOf (record)).value_or (juce::StringArray());
    const auto current = readRecordLines (record);
    if (! current.has_value())
        return {};
    lines.addArray (*current);
    auto kept = projectsOf (lines);
    if (kept.size() > (size_t) maxToldKeptProjects)
        kept.erase (kept.begin(), kept.end() - maxToldKeptProjects);
    return kept;
}

bool forgetKeptProjects (const std::vector<juce::File>& projects)
{
    const auto record = getKeptProjectsRecord();
    const auto failure = forgetUnderLock (record, projects, zorvi::ui::defaultSettingsLockWait());
    if (! failure.has_value())
        return true;
    keepOwnFileChange ("kept projects forgotten " + namesOf (projects), record, "the answer not to offer " + namesOf (projects) + " again",
                       [record, projects] (zorvi::ui::SettingsLockWait wait) { return forgetUnderLock (record, projects, wait); }, *failure);
    return false;
}

juce::String describeKeptProjects (const std::vector<juce::File>& keptProjects)
{
    if (keptProjects.empty())
        return {};
    // The file's name on a line of its own: a whole path is one word no dialog line can hold.
    auto text = juce::String ("When Zorvi Quendal was ended, recorded takes that no project file held were kept as a project in the "
                              "program's data folder:\n")
                + keptProjects.back().getFileName();
    if (keptProjects.size() > 1)
        text << "\n" << juce::String ((int) keptProjects.size() - 1) << " more " << (keptProjects.size() == 2 ? "is" : "are")
             << " in the same folder.";
    return text + "\nOpen it now?";
}
} // namespace zorvi::project
