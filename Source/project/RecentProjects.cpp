#include "project/RecentProjects.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFileReplace.h"
#include "project/ReadLimits.h"
#include "project/SettingsPresets.h"
#include "project/UnreadableFiles.h"
#include "project/XmlFirstChildren.h"
#include "project/XmlLists.h"
#include "ui/toolkit/SettingsFileLock.h"

namespace zorvi::project
{
namespace
{
constexpr int maxRecentProjects = 10;

/** The most children of the list's root read: its ten entries, with room for children that are no
    entry (a path no file can have) before them. Nothing past them is parsed or held. */
constexpr int maxRecentProjectChildrenRead = 10 * maxRecentProjects;

/** The most text those children take. The program's own list (ten paths of at most maxPathBytes,
    each byte escaped in at most six) stays under a quarter of this; a file whose first children run
    longer was not written by it (a path no file can have, or content an entry never holds), and is
    refused unread past this point rather than parsed whole. */
constexpr juce::int64 maxRecentProjectBytesRead = 1024 * 1024;

/** The list's document, its root's first maxRecentProjectChildrenRead children at most; nullptr
    when the file is missing, cannot be read or is of another root. */
std::unique_ptr<juce::XmlElement> readListDocument (const juce::File& listFile)
{
    if (! listFile.existsAsFile())
        return nullptr;
    bool cut = false;
    auto root = readCheckedXmlFileFirstChildren (listFile, maxProjectXmlBytes, maxRecentProjectChildrenRead, cut, nullptr,
                                                 maxRecentProjectBytesRead);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("RECENT_PROJECTS"))
        return nullptr;
    return root;
}
/** The entries of a list's root: every child's "path" in order (an empty entry without one), the
    first maxRecentProjects at most; a path longer than any the system opens is no entry. */
juce::StringArray entriesOf (const juce::XmlElement& root)
{
    juce::StringArray list;
    for (auto* child : root.getChildIterator())
    {
        if (list.size() >= maxRecentProjects)
            break;
        const auto& path = child->getStringAttribute ("path");
        if (fitsPathLength (path))
            list.add (path);
    }
    return list;
}

/** The path moved to the front of the list (exact, case-sensitive comparison), which then holds at
    most maxRecentProjects entries. */
void moveToFront (juce::StringArray& list, const juce::String& path)
{
    for (int i = list.size(); --i >= 0;)
        if (list[i] == path)
            list.remove (i);
    list.insert (0, path);
    while (list.size() > maxRecentProjects)
        list.remove (list.size() - 1);
}
} // namespace

juce::File getRecentProjectsFile()
{
    return getUserPresetsFile().getSiblingFile ("RecentProjects.xml");
}

juce::StringArray readRecentProjects (const juce::File& listFile)
{
    if (const auto root = readListDocument (listFile))
        return entriesOf (*root);
    return {};
}

bool refreshRecentProjects (juce::StringArray& list, const juce::File& listFile, RecentProjectsSync& sync)
{
    if (! mayHaveChangedSince (listFile, sync.seen))
        return false;
    // Seen before it is read: a file replaced in between is read again next time.
    sync.seen = seeOwnFile (listFile);
    list = readRecentProjects (listFile);
    for (const auto& path : sync.unwritten)
        moveToFront (list, path);
    return true;
}

std::optional<OwnFileWriteFailure> flushRecentProjects (juce::StringArray& list, const juce::File& listFile, RecentProjectsSync& sync,
                                                        zorvi::ui::SettingsLockWait wait)
{
    if (sync.unwritten.isEmpty())
        return std::nullopt;

    // The change is made in the window's list first: whatever happens below, the menu holds it.
    for (const auto& path : sync.unwritten)
        moveToFront (list, path);

    // The list is worth keeping before the first preset creates the folder.
    listFile.getParentDirectory().createDirectory();
    const zorvi::ui::SettingsFileLock lock (listFile, wait);
    if (! lock.isLocked())
        return lock.failureWithoutLock();

    // What the file holds now, another copy's entries with it; a list that could not be read is
    // kept aside, not written over, and the change goes over the window's list.
    const auto seen = seeOwnFile (listFile);
    auto merged = list;
    if (seen.identity.has_value())
    {
        if (const auto root = seen.identity->regularFile ? readListDocument (listFile) : nullptr)
            merged = entriesOf (*root);
        else if (const auto notKept = keepUnreadableFileAside (listFile))
            return *notKept;
    }
    for (const auto& path : sync.unwritten)
        moveToFront (merged, path);

    juce::XmlElement root ("RECENT_PROJECTS");
    ChildAppender appender (root);
    for (const auto& path : merged)
        appender.createNew ("FILE")->setAttribute ("path", path);
    if (! writeXmlReplacing (root, listFile))
        return findOwnFileWriteFailure (listFile);

    list = merged;
    sync.unwritten.clear();
    sync.seen = seeOwnFile (listFile);
    noteOwnFileWritten (listFile);
    return std::nullopt;
}

std::optional<OwnFileWriteFailure> rememberProject (juce::StringArray& list, const juce::File& project, const juce::File& listFile,
                                                    RecentProjectsSync& sync)
{
    const auto path = project.getFullPathName();
    sync.unwritten.removeString (path);
    sync.unwritten.add (path);
    const auto failure = flushRecentProjects (list, listFile, sync);
    if (failure.has_value())
        tellOwnFileNotWritten (listFile, *failure);
    return failure;
}

bool rememberProject (juce::StringArray& list, const juce::File& project, const juce::File& listFile)
{
    RecentProjectsSync sync;
    return ! rememberProject (list, project, listFile, sync).has_value();
}
} // namespace zorvi::project
