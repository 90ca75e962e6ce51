#include "project/RecentProjects.h"
#include "project/ProjectDocument.h"
#include "project/ProjectFileReplace.h"
#include "project/ReadLimits.h"
#include "project/SettingsPresets.h"

namespace zorvi::project
{
namespace
{
constexpr int maxRecentProjects = 10;
} // namespace

juce::File getRecentProjectsFile()
{
    return getUserPresetsFile().getSiblingFile ("RecentProjects.xml");
}

juce::StringArray readRecentProjects (const juce::File& listFile)
{
    juce::StringArray list;
    if (! listFile.existsAsFile())
        return list;
    // The list holds maxRecentProjects entries after every update, so no more are read; a path longer
    // than any the system opens is not an entry.
    if (const auto root = readCheckedXmlFile (listFile, maxProjectXmlBytes))
    {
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
    for (const auto& entry : list)
        root.createNewChildElement ("FILE")->setAttribute ("path", entry);

    // The list is worth keeping before the first preset creates the folder.
    listFile.getParentDirectory().createDirectory();
    return writeXmlReplacing (root, listFile);
}
} // namespace zorvi::project
