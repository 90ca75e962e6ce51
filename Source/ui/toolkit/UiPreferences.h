#pragma once
#include <JuceHeader.h>
#include <functional>
#include <optional>

// Where the program's settings files live, and the one way to read and write the UI-preferences file.
//
// The UI-preferences file is shared by the window, the instrument host, the setup panel and the
// separate scan-worker process. Every access goes through readUiPreferences or updateUiPreferences,
// which hold a lock across reading, changing and writing the file (a mutex between threads, an
// advisory file lock between processes), so that no writer drops keys another writer has just stored.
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

// Opens the file (a SettingsFile), hands its values to the function, and (update only) writes what
// changed, all under the preferences lock. Any thread. The function must not keep the values beyond
// the call.
// The update answers whether the file holds the change afterwards (false when it could not be
// written: also when the lock could not be taken, or a file that could not be read could not be
// moved aside to its kept name); callers that can do nothing about a failed write may ignore it.
// A file that could not be read is kept aside before it is written (see SettingsFile).
void readUiPreferences (const std::function<void (juce::PropertySet&)>& reader);
bool updateUiPreferences (const std::function<void (juce::PropertySet&)>& change);

// Stores the UI scale preset under "uiScalePreset": 0 and 1 as they are, any other value as 2.
void saveUiScalePresetIndex (int index);

// The stored "uiScalePreset" as written, or nothing when the key is missing.
std::optional<int> loadStoredUiScalePresetIndex();
} // namespace zorvi::ui
