#pragma once

#include <JuceHeader.h>

#include <functional>

// The program's own temporary entries (staging folders, a save's temporary archive, offline bounce
// folders) and the clean-up of those that killed programs left behind.
//
// Every entry in use is held under an exclusive lock (flock) for its whole life, and it takes the
// name the clean-up looks for only once it is locked: it is made and locked under its creation name
// (the final name followed by ".new"), then moved to its final name without replacing anything.
// Where the file system cannot move it so (a folder on a network file system), it is made under its
// final name itself, which mkdir and an exclusive open refuse when it exists, then locked; a
// fresh entry is safe from the clean-up all the same, which takes none changed in the last seconds.
// The clean-up removes an entry only when it can take that lock itself and the entry has not changed
// for a few seconds, so it never takes an entry that a running program made or holds.
namespace zorvi::project
{
/** Moves `from` to `to` only while `to` does not exist, so that an entry another process made
    under that name, at any moment, is never replaced: in one rename that refuses an existing name
    (renameat2 with RENAME_NOREPLACE). Where the file system cannot refuse in the rename itself
    (network file systems such as NFS and SMB), a file is hard-linked to the new name, which refuses
    an existing one as well, and the old name removed. Where neither can be done (a folder there, a
    file system without hard links) nothing is moved and errno is EOPNOTSUPP: a rename would replace
    whatever took the name a moment before. Returns 0, or -1 with errno telling why not (EEXIST: the
    name is taken). Any thread. */
int renameWithoutReplacing (const char* from, const char* to);

/** The system calls the moves and the entries of this file depend on. Production uses renameat2
    with RENAME_NOREPLACE and RENAME_EXCHANGE, link, mkdir and open; tests replace single entries through
    ScopedNoReplaceCallsOverride, to make the no-replace rename report that the file system does not
    offer it (as network file systems do) or to make an entry appear at a moment of their choosing.
    Each entry has the contract of the call it stands for (0 or a descriptor, or -1 with errno). */
struct NoReplaceCalls
{
    std::function<int (const char* from, const char* to)> renameNoReplace;
    std::function<int (const char* existing, const char* newName)> link;
    std::function<int (const char* path, unsigned int mode)> makeFolder;
    /** open (path, flags, mode) for a new file; flags hold O_CREAT | O_EXCL. */
    std::function<int (const char* path, int flags, unsigned int mode)> createFile;
    /** renameat2 (from, to, RENAME_EXCHANGE): swaps the two names in one step. */
    std::function<int (const char* from, const char* to)> exchange;
};

/** The calls in use. */
const NoReplaceCalls& getNoReplaceCalls();

/** Test seam: replaces the non-empty entries of the given calls for the object's life and restores
    the previous ones afterwards. Not thread-safe: install it only while no other thread makes or
    moves an entry. */
class ScopedNoReplaceCallsOverride
{
public:
    explicit ScopedNoReplaceCallsOverride (const NoReplaceCalls& replacements);
    ~ScopedNoReplaceCallsOverride();
    ScopedNoReplaceCallsOverride (const ScopedNoReplaceCallsOverride&) = delete;
    ScopedNoReplaceCallsOverride& operator= (const ScopedNoReplaceCallsOverride&) = delete;

private:
    NoReplaceCalls previous;
};

/** What lockAbandonedEntry and createLockedEntry expect to find or make at the path. */
enum class OwnEntryKind
{
    plainFile,
    folder
};

/** The suffix of an entry's creation name. */
extern const char* const entryCreationSuffix;

/** The entry name with its creation suffix taken off, when it bears one; other names unchanged. */
juce::String withoutCreationSuffix (const juce::String& name);

/** How long an unheld entry must have been left unchanged before a clean-up removes it: a program
    that was stopped (under a debugger, say) between making an entry and locking it finds it still
    there. */
constexpr int abandonedEntryMinimumAgeSeconds = 10;

/** An entry this program made and holds: its path and the descriptor open on it, which holds the
    entry's lock (on a file system that takes no locks the descriptor is merely open; no clean-up can
    take such an entry either). The owner deletes the entry first and closes the descriptor after. */
struct LockedEntry
{
    juce::File entry;
    int descriptor = -1;
};

/** Makes `entry` as a new plain file (mode 0666 less the umask; the descriptor is open for writing)
    or a new folder (mode 0700), locked before it bears its name, or, where the file system cannot
    move it there without the risk of replacing, as it takes the name (see above). Never replaces,
    opens or locks anything that exists, on any file system. Returns the descriptor, or -1 with errno
    set: EEXIST when the final or the creation name is taken, EAGAIN when a clean-up took the new
    entry before it was locked (it is the clean-up's to remove), ENOENT when it vanished (both are
    worth another name), any other value from the system. Nothing is left behind on failure. Any
    thread. */
int createLockedEntry (const juce::File& entry, OwnEntryKind kind);

/** How many fresh names a caller of createLockedEntry tries before it gives up. A name is lost only
    to a clash of random bits or to a clean-up that took the new entry in the moment before its lock
    (one running with no age limit, over and over); each try is cheap, so plenty are allowed. */
constexpr int lockedEntryCreationAttempts = 64;

/** Creates a new folder in the temporary folder that only its owner may enter (mode 0700), named
    prefix + 32 hex digits of a random version-4 UUID, as mkdtemp does: a name nobody can predict,
    and never a folder that already existed. The random bytes come from the system's entropy
    source. Made and locked with createLockedEntry. Returns the folder with its descriptor, or an
    empty entry with the system's reason in `error`. Any thread. */
LockedEntry createPrivateTemporaryFolder (const juce::String& prefix, juce::String& error);

/** Opens the entry without following a link and takes an exclusive lock on it without waiting:
    a save's temporary file and a staging folder are locked while in use, so a clean-up that gets
    the lock knows nobody uses the entry. Returns the descriptor that holds the lock (the caller
    closes it), or -1 when the entry is missing, of another kind, another user's, locked by someone
    else, changed less than `minimumAgeSeconds` ago (its modification time), or when the path no
    longer names the entry that was locked. Any thread. */
int lockAbandonedEntry (const juce::File& entry, OwnEntryKind kind, int minimumAgeSeconds);

/** Deletes the folders createPrivateTemporaryFolder made with the prefix that no running program
    holds: this user's folders in the temporary folder named prefix + 32 lowercase hex digits
    (with or without the creation suffix), not links, whose lock can be taken and that were left
    unchanged for `minimumAgeSeconds` (lockAbandonedEntry). Returns how many went. Any thread. */
int removeAbandonedPrivateFolders (const juce::String& prefix, int minimumAgeSeconds = abandonedEntryMinimumAgeSeconds);
} // namespace zorvi::project
