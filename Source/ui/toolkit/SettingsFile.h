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

    A file it refuses is never written over: the first save moves it aside to a kept name first
    (project/UnreadableFiles.h), and the user is told.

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
        nothing from it. True again once save() has written the file. */
    bool isValidFile() const noexcept { return loadedOk; }

    const juce::File& getFile() const noexcept { return file; }
    const Options& getOptions() const noexcept { return options; }

    /** Writes the whole table to the file (through a temporary file that replaces it). A file that
        could not be read (isValidFile() false) is first moved aside to its kept name. False when
        the options forbid saving, the folder cannot be made, the unreadable file could not be
        moved aside (it is then left as it is) or the write failed. */
    bool save();

    /** save() when a value changed since the last save. */
    bool saveIfNeeded();

    bool needsToBeSaved() const;

protected:
    /** Marks the table changed and saves it at once or after the options' delay, through
        savePendingChanges. */
    void propertyChanged() override;

    /** The save that a change (with no delay) and the delayed save run: saveIfNeeded here. A
        subclass that writes in a way of its own replaces it. Called on the thread of the change,
        or on the message thread for the delayed save. */
    virtual bool savePendingChanges();

    /** For a subclass that has read the file again itself: whether that read succeeded, which
        save() then goes by. Call with the table's lock held. */
    void setValidFile (bool readable) noexcept { loadedOk = readable; }

    /** Forgets that the table changed, so that nothing writes it (not the destructor either). For
        a subclass whose own save left the file as it was on purpose. */
    void dropPendingChanges();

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
