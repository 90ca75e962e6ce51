#pragma once

#include <JuceHeader.h>

#include "project/UnreadableFiles.h"
#include "ui/toolkit/SettingsFileLock.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// The changes a user made to a file that several copies of the program write (a preset stored, the
// recent list, the settings, the UI settings, the record of kept projects) that could not be written
// when they were made: another copy held the file's lock for that moment, or the file could not be
// written. Every writer hands such a change here with the way to write it, and this one mechanism
// sees it written:
// - while the program runs, the message thread tries it again every ownFileRetryIntervalMs (never
//   waiting for a lock, so that the window never freezes) until it is written; a change that met
//   another failure (a folder in the file's place, a full disk) is tried again every
//   ownFileFailedRetryIntervalMs, and was told once by its writer;
// - a lock another copy keeps for longer than ownFileBusyToldAfterMs is told in the window once (it
//   is no failure: what waits is written as soon as the lock is free);
// - the quit tries every change that still waits once more, all of them within one bounded wait
//   (writeWaitingOwnFileChanges), and tells on standard error what it still could not write.
namespace zorvi::project
{
/** Writes one writer's waiting changes, waiting for the file's lock as asked: nothing when they are
    written (or none waited any more), else why not. Called on the message thread. */
using OwnFileChangeWrite = std::function<std::optional<OwnFileWriteFailure> (zorvi::ui::SettingsLockWait wait)>;

constexpr int ownFileRetryIntervalMs = 1000;
constexpr int ownFileFailedRetryIntervalMs = 10000;
/** The two intervals as the tries keep them (tests shorten them; the program never does). */
std::atomic<int>& ownFileRetryInterval();
std::atomic<int>& ownFileFailedRetryInterval();
/** How long another copy may keep a lock before the window says so: 10 s (tests shorten it). */
std::atomic<int>& ownFileBusyToldAfterMs();

/** Keeps the change named `key` (one writer's changes to `file`; `what` names them for the user, as
    "the presets stored" or "the window's place and the audio setup") until `write` writes it, and
    has it tried again as above. `why` is why the writer's own try failed: a failure other than the
    lock is retried less often. A key that waits already takes the new write and keeps its first
    failure's time. Any thread. */
void keepOwnFileChange (const juce::String& key, const juce::File& file, const juce::String& what, OwnFileChangeWrite write,
                        OwnFileWriteFailure why = OwnFileWriteFailure::locked);

/** The change `key` no longer waits: its writer wrote it, or goes (and hands what it holds over
    under the same key with a write that owns it). Any thread. */
void forgetOwnFileChange (const juce::String& key);

/** Whether a change waits under `key`. Any thread. */
bool isOwnFileChangeWaiting (const juce::String& key);

/** The number of changes that wait. Any thread. */
int countWaitingOwnFileChanges();

/** What the quit could not write. */
struct UnwrittenOwnFileChange
{
    juce::File file;
    juce::String what;
    OwnFileWriteFailure why = OwnFileWriteFailure::locked;
};

/** Tests only (the program never sets it): called on the message thread when the quit's wait for
    the changes that still wait begins, after its first round of tries. */
extern std::atomic<void (*)()> ownFileQuitWaitBeganForTests;

/** The quit: tries every waiting change, then again in turns those that met another holder's lock
    (none of the tries waits for a lock), until every one is written or `waitMs` has passed since
    the call (one bounded wait for all of them together, however many wait; a file that cannot be
    written is not waited for). What is still not written is forgotten and given back, oldest
    first. Message thread. */
std::vector<UnwrittenOwnFileChange> writeWaitingOwnFileChanges (int waitMs);

/** The line standard error gets for one of them (after the program's name): "not written to <full
    path> (<why>): <what>". */
juce::String describeUnwrittenAtQuit (const UnwrittenOwnFileChange& change);

/** One round of the message thread's tries, as its timer makes it (every change whose time has come;
    with `all`, every one). Message thread; for tests, which step it. */
void retryWaitingOwnFileChanges (bool all = false);

/** Tests: every waiting change forgotten, nothing written. */
void forgetAllOwnFileChanges();
} // namespace zorvi::project
