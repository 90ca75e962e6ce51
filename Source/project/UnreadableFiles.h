#pragma once

#include <JuceHeader.h>

#include <optional>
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
// (first start), and an empty one holds nothing to keep. A file read in part (its reader refused
// some of what it holds, and kept the rest) is kept aside the same way, and the user told so.
//
// A file kept when no window is left (at the quit) is told at the next start: its notice is stored
// beside the file, in "<name>.unreadable-untold" (one line per kept copy), which the next start
// reads, queues for its window and removes.
namespace zorvi::project
{
/** One file that was moved aside: where it was and where it is now. Or, with `problem` set, one
    that could not be written (or was written without one of its values): `kept` is then empty. */
struct UnreadableFileNotice
{
    juce::File original;
    juce::File kept;
    /** Its reader kept part of it: what it could read is in the new file. */
    bool partlyRead = false;
    /** What went wrong with writing the file, as one sentence for the user; empty for a kept file. */
    juce::String problem {};
    /** The file is not written yet only because another copy of the program keeps its lock: no
        failure, what waits is written as soon as the lock is free. */
    bool waitingForLock = false;
};

/** Called by a writer that found `file` unreadable, just before it writes the file again (holding
    whatever lock it writes under). Moves the file, without ever replacing an existing file
    (renameWithoutReplacing: one rename that refuses a taken name, or on a file system whose rename
    cannot refuse, such as NFS or SMB, a hard link and the old name's removal), to the first kept
    name nothing uses yet: "<name>.unreadable", else "<name>.unreadable-2" and so on up to
    "<name>.unreadable-100"; and queues a notice (telling, when `partlyRead`, that the file was read
    only in part). A missing or empty file is left to be written over. Returns whether the name may
    now be written: false for a folder, when the file could not be moved (also on a file system that
    offers neither way) or every kept name is taken (the file is then as it was, and the writer must
    not write), or when this process cannot tell the user (see leaveUnreadableFilesInPlace). Any
    thread. */
bool setAsideUnreadableFile (const juce::File& file, bool partlyRead = false);

/** For a process that has no window to tell the user in (the VST3 scan worker): from now on an
    unreadable file is neither moved nor written over by this process; setAsideUnreadableFile
    answers false. The window's process keeps the file aside when it next writes it. Any thread;
    for the whole life of the process. */
void leaveUnreadableFilesInPlace();

/** Whether a notice waits; a cheap check for a timer. Any thread. */
bool hasUnreadableFileNotices() noexcept;

/** The notices queued since the last call, oldest first; the queue is then empty. Any thread. */
std::vector<UnreadableFileNotice> takeUnreadableFileNotices();

/** For the quit, when no window is left to tell the user in: the notices still queued are stored
    beside each original file ("<name>.unreadable-untold"), where the next start finds them, and the
    queue is emptied. Returns the notices stored. Message thread. */
std::vector<UnreadableFileNotice> storeUntoldUnreadableFileNotices();

/** At start, before the window: the notices an earlier run stored for these files are queued again
    (those whose kept copy is still there) and their records removed. A record that is no regular
    file or is larger than any the program writes is left as it is. Message thread. */
void queueStoredUnreadableFileNotices (const std::vector<juce::File>& ownFiles);

/** What the user is told about the notices, one paragraph per file: "Cannot read <file name>. It was
    kept as <kept full path>; a new file takes its place." For a file read in part: "Cannot read all
    of <file name>. It was kept as <kept full path>; a new file takes its place with what could be
    read." For a write failure, its problem sentence. */
juce::String describeUnreadableFiles (const std::vector<UnreadableFileNotice>& notices);

/** The title of that message. */
extern const char* const unreadableFilesTitle;

//==============================================================================
// A file of its own that the program cannot write (a folder in its place, a file it cannot read and
// cannot keep aside, a folder it may not write in) is left as it is, and what was to be stored in it
// stays where it was (the settings' pending changes, the window's lists) to be written at the next
// change. The user is told once, as a stored preset's failure is, in the same queue as the kept
// files: not at every retry, but again once the file was written and fails anew.

/** Why a write of one of the program's own files did not happen. */
enum class OwnFileWriteFailure
{
    /** Another process (or thread) held the file's lock: tried again later, never told. */
    locked,
    /** A folder (or another entry that is no file) is in the file's place. */
    notAFile,
    /** The file could not be read, and could not be moved aside to a kept name. */
    notKeptAside,
    /** The file system refused the write (a folder that may not be written, a full disk). */
    notWritten,
    /** What it would hold is larger than the file keeps. */
    tooLarge
};

/** setAsideUnreadableFile for a writer that tells what it could not write: nothing when the name
    may now be written, else why not (notAFile for a folder in the file's place, notKeptAside when
    the file could not be moved). Any thread. */
std::optional<OwnFileWriteFailure> keepUnreadableFileAside (const juce::File& file, bool partlyRead = false);

/** The sentence for the user about a write of `file` that failed for `why`. */
juce::String describeOwnFileWriteFailure (const juce::File& file, OwnFileWriteFailure why);

/** What made a write of `file` that just failed fail, when the lock was held: a folder in its
    place, or a write the file system refused. Any thread. */
OwnFileWriteFailure findOwnFileWriteFailure (const juce::File& file);

/** Queues a notice that `file` was not written, for `why` (nothing for `locked`), unless one was
    queued since the file was last written (noteOwnFileWritten). Any thread. */
void tellOwnFileNotWritten (const juce::File& file, OwnFileWriteFailure why);

/** Queues a notice that another holder has kept the lock of `file` for long, so that what waits to be
    stored in it is not written yet (OwnFileWrites.h tells it once per wait). Any thread. */
void tellOwnFileStillBusy (const juce::File& file);

/** Called by a writer whose write of `file` succeeded: a later failure is told again. Any thread. */
void noteOwnFileWritten (const juce::File& file);

/** Queues a notice that `file` was written without the new value of `key`, which is longer than
    the file keeps; once per file and key in the life of the process. Any thread. */
void tellOwnFileValueRefused (const juce::File& file, const juce::String& key);

/** Whether the notice is about a file that was not written (or written without a value). */
inline bool isWriteFailureNotice (const UnreadableFileNotice& notice) { return notice.problem.isNotEmpty(); }

/** The title of the message about files that could not be written. */
extern const char* const unwrittenFilesTitle;

/** The title of the message about files whose lock another copy keeps (nothing failed). */
extern const char* const waitingFilesTitle;

/** The title that fits the notices: waitingFilesTitle when every one waits for a lock,
    unwrittenFilesTitle when every one is a write failure (or a wait), else unreadableFilesTitle. */
const char* titleOfFileNotices (const std::vector<UnreadableFileNotice>& notices);
} // namespace zorvi::project
