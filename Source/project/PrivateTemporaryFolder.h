#pragma once

#include <JuceHeader.h>

namespace zorvi::project
{
/** Creates a new folder in the temporary folder that only its owner may enter (mode 0700), named
    prefix + 32 hex digits of a random version-4 UUID, as mkdtemp does: a name nobody can predict,
    and never a folder that already existed. The random bytes come from the system's entropy
    source. Returns the folder, or an empty File with the system's reason in `error`. Any thread. */
juce::File createPrivateTemporaryFolder (const juce::String& prefix, juce::String& error);

/** What lockOwnEntry expects to find at the path. */
enum class OwnEntryKind
{
    plainFile,
    folder
};

/** Opens the entry without following a link and takes an exclusive lock on it without waiting:
    a save's temporary file and a staging folder are locked while in use, so a clean-up that gets
    the lock knows nobody uses the entry. Returns the descriptor that holds the lock (the caller
    closes it), or -1 when the entry is missing, of another kind, another user's, or locked by
    someone else. Any thread. */
int lockOwnEntry (const juce::File& entry, OwnEntryKind kind);

/** Deletes the folders createPrivateTemporaryFolder made with the prefix that no running program
    holds: this user's folders in the temporary folder named prefix + 32 lowercase hex digits,
    not links, whose lock (lockOwnEntry) can be taken. Returns how many went. Any thread. */
int removeAbandonedPrivateFolders (const juce::String& prefix);
} // namespace zorvi::project
