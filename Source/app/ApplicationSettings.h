#pragma once

#include <JuceHeader.h>

#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/SettingsFileLock.h"

#include "project/UnreadableFiles.h"

#include <atomic>
#include <map>
#include <optional>

namespace zorvi::standalone
{
/** The user's application-support folder: $XDG_CONFIG_HOME when it holds an absolute path, else
    $HOME/.config. Every settings-file location is built from this, so pointing the two variables at
    a temporary folder keeps a test run away from the real home folder. Any thread. */
juce::File getApplicationSupportFolder();

/** The application settings file, "Zorvi Quendal.settings", directly in the application-support
    folder. */
juce::File getApplicationSettingsFile();

/** How long after a change the application settings file is saved: 3000 ms, unless a test
    shortens it (the program never does). Any thread; read when the options are built. */
std::atomic<int>& applicationSettingsSaveDelay();

/** The one definition of the application settings file's storage: XML, saved
    applicationSettingsSaveDelay() after a change. Every reader and writer of that file in this process builds its settings file from
    these options; writes go through SharedPropertiesFile, which merges under the file's
    SettingsFileLock. Message thread. */
juce::PropertiesFile::Options getApplicationSettingsOptions();

/** What the application settings file keeps (SettingsRules): the window's position, the audio
    device's setup and choices, the framework's own keys, a few other writers' keys, and no file
    larger than those take. Any thread. */
const zorvi::ui::SettingsRules& getApplicationSettingsRules();

//==============================================================================
/** A settings file that never drops what another writer stored in the same file.

    A settings file writes its whole in-memory table, so a second process (another copy of the
    program, the scan worker) that saved a key since this one loaded the file would lose it. This
    class remembers the table as last read from or written to disk; a save takes the file's
    SettingsFileLock, reads the file again and writes the file's current contents with only this
    object's own changes (keys set, changed or removed since then) applied on top.

    The delayed save after a change, saveMerged and the destructor all merge. Do not call the
    base's save or saveIfNeeded directly: they write the table as it is.

    Without the file's lock nothing is written: another process may be writing it at that moment.
    The changes then stay pending. The delayed save (on the message thread) tries the lock once and
    never waits for it, so another process holding it (a second copy stopped or busy) never
    freezes the window; the changes then wait with the program's own-file writes
    (project/OwnFileWrites.h), which try them again until a save succeeds, and once more at the
    quit within its one bounded wait. A destructor that cannot take the lock at once leaves the
    file as it is (the quit has told what it could not write). A file on disk that cannot be read
    whole is moved aside to its kept name before the table is written.

    A changed value the file does not keep (longer than its key's rule) is not written: the file
    keeps its earlier value of that key, the rest is written, and the user is told once. A write
    that fails otherwise (a folder in the file's place, an unreadable file that cannot be kept
    aside, a folder that may not be written) leaves both the file and this object's table as they
    were, with the changes pending for the next change, a later try of the own-file writes or the
    quit, and is told once.

    The file is read under the rules of the file given (getApplicationSettingsRules for the
    application settings; no bounds but the size limit for another).

    Threads: as SettingsFile (any thread may set values; saves run on the message thread through
    the timer or on the caller's thread). */
class SharedPropertiesFile : public zorvi::ui::SettingsFile
{
public:
    explicit SharedPropertiesFile (const Options& options);
    SharedPropertiesFile (const juce::File& file, const Options& options);
    ~SharedPropertiesFile() override;

    /** Merges this object's changes into the file on disk and writes it; also refreshes this
        object's table with what other writers stored. Waits for the file's lock as `wait` says.
        Returns false when the lock or the write failed (the file is then as it was, and the
        changes are kept for the next attempt). Linear in the two tables. */
    bool saveMerged (zorvi::ui::SettingsLockWait wait = zorvi::ui::SettingsLockWait::bounded);

    /** saveMerged when something changed since the last save. */
    bool saveMergedIfNeeded (zorvi::ui::SettingsLockWait wait = zorvi::ui::SettingsLockWait::bounded);

protected:
    bool savePendingChanges() override;

    /** What the changes are, as the quit names them when it cannot write them. */
    juce::String whatItKeeps { "the changed settings" };

private:
    /** The changes wait with the program's own-file writes under this key (this object's own). */
    juce::String waitingChangeKey() const;
    void keepWaitingChange (zorvi::project::OwnFileWriteFailure why);

    /** The table as last read from or written to the file, keyed. */
    std::map<juce::String, juce::String> lastSyncedValues;
    /** Why the last save did not write, until one does. */
    std::optional<zorvi::project::OwnFileWriteFailure> lastFailure;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedPropertiesFile)
};
} // namespace zorvi::standalone
