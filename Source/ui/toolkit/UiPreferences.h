#pragma once
#include <JuceHeader.h>
#include <functional>
#include <optional>

#include "ui/toolkit/SettingsFile.h"
#include "ui/toolkit/SettingsFileLock.h"

// Where the program's settings files live, and the one way to read and write the UI-preferences file.
//
// The UI-preferences file is shared by the window, the instrument host, the setup panel and the
// separate scan-worker process. Every access goes through readUiPreferences or updateUiPreferences.
// An update holds the file's lock (SettingsFileLock) across reading, changing and writing the file,
// so that no writer drops keys another writer has just stored. A read needs no lock: every writer
// replaces the file whole with one rename, so a reader sees one complete file or the other.
//
// The process keeps the file as it last read or wrote it: a read looks at the file's identity
// (OwnFileRead.h) and reads it again only when another writer replaced it, so the many reads of a
// start read the file once. A change this process could not write yet (another process held the
// lock, and the message thread does not wait for it) waits in the process, is seen by its reads,
// and is written by the next update, the program's own-file writes that try it again until it is
// written (project/OwnFileWrites.h), or the quit's last try.
namespace zorvi::ui
{
// The user's application-support folder: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// ~/.config. Never JUCE's own Linux default for PropertiesFile (a dot folder in the home folder).
juce::File getUserApplicationSupportFolder();

// The user's library folder: $XDG_DATA_HOME when it is an absolute path, otherwise ~/.local/share.
juce::File getUserLibraryFolder();

// The settings file that a set of PropertiesFile options names: application-support folder, the
// options' folder name (may be empty), then application name + suffix.
juce::File getSettingsFileLocation (const juce::PropertiesFile::Options& options);

// The options of the UI-preferences file ("Zorvi Quendal UI.settings" in "TOVRIN Sound/Zorvi Quendal").
juce::PropertiesFile::Options getUiPreferencesOptions();
juce::File getUiPreferencesFile();

// What the file keeps: the program's keys, each up to the longest value a user can enter for it (the
// naming template is cut to its 128 characters, as its users cut it), a few other writers' keys,
// and no file larger than the plug-in cache needs (see SettingsRules).
const SettingsRules& getUiPreferencesRules();

// Hands the file's values (with this process's changes not yet written) to the function; an update
// then stores what the function changed. Any thread. The function must not keep the values beyond
// the call, nor read or update the preferences itself.
// The update answers whether the file holds the change afterwards. False when it could not be
// written now: another process held the lock (the change then waits, as above), a value is longer
// than its key keeps (that value is dropped, the others written, and the user told once), the file
// could not be written, or a file that could not be read could not be moved aside to its kept name
// (the change then waits too, for the next update or the quit, and the user is told once); callers
// that can do nothing about a failed write may ignore it. A file that could not be read whole is kept aside before it is written (see
// SettingsFile).
void readUiPreferences (const std::function<void (juce::PropertySet&)>& reader);
bool updateUiPreferences (const std::function<void (juce::PropertySet&)>& change);

// Writes the changes that wait (nothing when none), waiting for the lock as `wait` says. True when
// none waits afterwards; otherwise they wait with the program's own-file writes. Any thread.
bool flushUiPreferences (SettingsLockWait wait);

// Stores the UI scale preset under "uiScalePreset": 0 and 1 as they are, any other value as 2.
void saveUiScalePresetIndex (int index);

// The stored "uiScalePreset" as written, or nothing when the key is missing.
std::optional<int> loadStoredUiScalePresetIndex();
} // namespace zorvi::ui
