#pragma once

#include <JuceHeader.h>

// The project files last opened or saved, newest first, at most ten after every update, kept in
// "RecentProjects.xml" beside the user presets file. Entries are plain paths: nothing checks that
// they still exist. Message thread.
namespace zorvi::project
{
/** "RecentProjects.xml", the sibling of the user presets file. */
juce::File getRecentProjectsFile();

/** The children of a RECENT_PROJECTS root (any letter case), in order, give their "path" (an
    empty entry without one), the first ten entries at most (the most the list holds: the file is
    read no further than its first hundred children, and those within a megabyte, four times what
    the program's own list takes); a path longer than maxPathBytes (ReadLimits.h) is no entry. The
    children's tags are not tested and duplicates stay. Empty when the file is missing, no regular
    file, of another root (another file of the program's, say), one whose first children run past
    that megabyte, or unreadable; the checked XML reading refuses document types and deep nesting. */
juce::StringArray readRecentProjects (const juce::File& listFile);

/** Moves the project's full path to the front of `list` (exact, case-sensitive comparison), keeps
    at most ten entries and writes the list to `listFile`, creating its folder. A file there that
    readRecentProjects cannot read (another root included) is first moved aside to its kept name
    (project/UnreadableFiles.h), and nothing is written when it cannot be; the entries past the
    tenth of a longer list are the list's own to drop. The file is read, moved aside and written
    under its lock (SettingsFileLock), waited for as defaultSettingsLockWait says, so that another
    copy of the program writing it at that moment is never taken for an unreadable file. Returns
    whether the file was written; the list in memory is updated either way. */
bool rememberProject (juce::StringArray& list, const juce::File& project, const juce::File& listFile);
} // namespace zorvi::project
