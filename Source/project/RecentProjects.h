#pragma once

#include <JuceHeader.h>

#include "project/OwnFileRead.h"
#include "project/UnreadableFiles.h"
#include "ui/toolkit/SettingsFileLock.h"

#include <optional>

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

/** What a window keeps of the recent list besides the entries it shows: what it last saw of the
    file, and the projects it remembered that the file does not hold yet (another copy held the
    file's lock, or the file could not be written), oldest first. Message thread. */
struct RecentProjectsSync
{
    OwnFileSeen seen;
    juce::StringArray unwritten;
};

/** For the window's start and its menu: when the file may have changed since `sync.seen` (another
    copy of the program wrote it), `list` becomes what the file holds now, with the projects not
    written yet in front (readRecentProjects); otherwise nothing is read. Returns whether it read. */
bool refreshRecentProjects (juce::StringArray& list, const juce::File& listFile, RecentProjectsSync& sync);

/** Remembers the project by merging the one change into the file, so that another copy's entries
    are never dropped: under the file's lock (SettingsFileLock, waited for as defaultSettingsLockWait
    says), the list the file holds is read, the project's full path (after the ones in
    `sync.unwritten`) is moved to its front (exact, case-sensitive comparison), ten entries are kept
    and the list is written, creating its folder. `list` becomes that list. A file there that
    readRecentProjects cannot read (another root included) is first moved aside to its kept name
    (project/UnreadableFiles.h), and the change goes over `list` instead. Returns nothing when the
    file was written. Otherwise why not: the project is then kept in `sync.unwritten` and in front
    of `list` for the next remember or retry (flushRecentProjects), and a failure other than the
    lock is told once. */
std::optional<OwnFileWriteFailure> rememberProject (juce::StringArray& list, const juce::File& project, const juce::File& listFile,
                                                    RecentProjectsSync& sync);

/** The same with a sync of its own: whether the file was written. */
bool rememberProject (juce::StringArray& list, const juce::File& project, const juce::File& listFile);

/** Writes the projects in `sync.unwritten`, as rememberProject does, waiting for the file's lock as
    `wait` says; nothing when none waits. */
std::optional<OwnFileWriteFailure> flushRecentProjects (juce::StringArray& list, const juce::File& listFile, RecentProjectsSync& sync,
                                                        zorvi::ui::SettingsLockWait wait = zorvi::ui::defaultSettingsLockWait());
} // namespace zorvi::project
