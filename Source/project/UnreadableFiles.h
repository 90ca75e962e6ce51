#pragma once

#include <JuceHeader.h>

#include <vector>

// The program's own files that it both reads and writes (the application settings, the UI
// preferences with the naming layout and the plug-in cache, the recent-projects list, the user
// presets) start from nothing when their reader refuses them. Writing that nothing over the file
// would lose every value in it without a word. So before such a file is written again it is moved
// aside to a fresh name that says what it is, "<name>.unreadable" ("<name>.unreadable-2", ... when
// that is taken: an earlier kept copy is never replaced, on any file system), and a notice for the
// user is queued; the main window tells the user once, naming the file and where its copy is.
//
// Each writer decides with its own reader whether the file is unreadable; a missing file is not
// (first start), and an empty one holds nothing to keep.
namespace zorvi::project
{
/** One file that was moved aside: where it was and where it is now. */
struct UnreadableFileNotice
{
    juce::File original;
    juce::File kept;
};

/** Called by a writer that found `file` unreadable, just before it writes the file again (holding
    whatever lock it writes under). Moves the file, without ever replacing an existing file
    (renameWithoutReplacing: one rename that refuses a taken name, or on a file system whose rename
    cannot refuse, such as NFS or SMB, a hard link and the old name's removal), to the first kept
    name nothing uses yet: "<name>.unreadable", else "<name>.unreadable-2" and so on up to
    "<name>.unreadable-100"; and queues a notice. A missing or empty file is left to be written
    over. Returns whether the name may now be written: false for a folder, when the file could not
    be moved (also on a file system that offers neither way) or every kept name is taken (the file
    is then as it was, and the writer must not write), or when this process cannot tell the user
    (see leaveUnreadableFilesInPlace). Any thread. */
bool setAsideUnreadableFile (const juce::File& file);

/** For a process that has no window to tell the user in (the VST3 scan worker): from now on an
    unreadable file is neither moved nor written over by this process; setAsideUnreadableFile
    answers false. The window's process keeps the file aside when it next writes it. Any thread;
    for the whole life of the process. */
void leaveUnreadableFilesInPlace();

/** Whether a notice waits; a cheap check for a timer. Any thread. */
bool hasUnreadableFileNotices() noexcept;

/** The notices queued since the last call, oldest first; the queue is then empty. Any thread. */
std::vector<UnreadableFileNotice> takeUnreadableFileNotices();

/** What the user is told about the notices, one paragraph per file: "Cannot read <file name>. It was
    kept as <kept full path>; a new file takes its place." */
juce::String describeUnreadableFiles (const std::vector<UnreadableFileNotice>& notices);

/** The title of that message. */
extern const char* const unreadableFilesTitle;
} // namespace zorvi::project
