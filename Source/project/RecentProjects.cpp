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
} // namespace

juce::File getRecentProjectsFile()
{
    return getUserPresetsFile().getSiblingFile ("RecentProjects.xml");
}

juce::StringArray readRecentProjects (const juce::File& listFile)
{
    juce::StringArray list;
    if (const auto root = readListDocument (listFile))
    {
        // The list holds maxRecentProjects entries after every update, so no more are read; a path longer
        // than any the system opens is not an entry.
        for (auto* child : root->getChildIterator())
        {
            if (list.size() >= maxRecentProjects)
                break;
            const auto& path = child->getStringAttribute ("path");
            if (fitsPathLength (path))
                list.add (path);
        }
    }
    return list;
}

bool rememberProject (juce::StringArray& list, const juce::File& project, const juce::File& listFile)
{
    const auto path = project.getFullPathName();
    for (int i = list.size(); --i >= 0;)
        if (list[i] == path)
            list.remove (i);
    list.insert (0, path);
    while (list.size() > maxRecentProjects)
        list.remove (list.size() - 1);

    juce::XmlElement root ("RECENT_PROJECTS");
    ChildAppender appender (root);
    for (const auto& path : list)
        appender.createNew ("FILE")->setAttribute ("path", path);

    // The list is worth keeping before the first preset creates the folder.
    listFile.getParentDirectory().createDirectory();
    const zorvi::ui::SettingsFileLock lock (listFile);
    if (! lock.isLocked())
        return false;
    // A list that could not be read is kept aside, not written over.
    if (listFile.existsAsFile() && readListDocument (listFile) == nullptr && ! setAsideUnreadableFile (listFile))
        return false;
    return writeXmlReplacing (root, listFile);
}
} // namespace zorvi::project
