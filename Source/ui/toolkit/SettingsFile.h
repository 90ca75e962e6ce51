#pragma once

#include <JuceHeader.h>

namespace zorvi::ui
{
/** One of the program's settings files (the user preferences, the application settings): a table of
    named text values, stored as the framework's PropertiesFile stores it in XML (a PROPERTIES root
    with one VALUE element per key, holding "name" and "val", or the value as a child element when
    it is itself XML), so that a file written by either reads in both.

    The framework's class reads the file, and every stored value again at each save, with its own
    parser, which recurses once per nesting level: a hostile or damaged file (or a hostile value
    handed over from a project) would exhaust the stack. This one reads both with the program's
    checked reader (project/CheckedXml.h); a file it refuses counts as unreadable, and a value it
    refuses is stored as plain text. The file is always XML; the options' storage format and
    process lock are not looked at (the program's callers serialise through SettingsFileLock).

    Threads: as the framework's PropertiesFile: values may be set from any thread; a delayed save
    runs on the message thread through the timer, the others on the caller's thread. */
class SettingsFile : public juce::PropertySet, private juce::Timer
{
public:
    using Options = juce::PropertiesFile::Options;

    /** Reads the file into the table; a missing file gives an empty table. */
    SettingsFile (const juce::File& file, const Options& options);
    /** Saves what changed, as the options allow. */
    ~SettingsFile() override;

    /** False when the file exists but could not be read as a settings file; the table then holds
        nothing from it. */
    bool isValidFile() const noexcept { return loadedOk; }

    const juce::File& getFile() const noexcept { return file; }
    const Options& getOptions() const noexcept { return options; }

    /** Writes the whole table to the file (through a temporary file that replaces it). False when
        the options forbid saving, the folder cannot be made or the write failed. */
    bool save();

    /** save() when a value changed since the last save. */
    bool saveIfNeeded();

    bool needsToBeSaved() const;

protected:
    /** Marks the table changed and saves it at once or after the options' delay. */
    void propertyChanged() override;

private:
    void timerCallback() override;
    bool load();

    const juce::File file;
    const Options options;
    bool loadedOk = false;
    bool needsWriting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
} // namespace zorvi::ui
