#pragma once

#include <JuceHeader.h>

#include <limits>
#include <vector>

namespace zorvi::ui
{
/** What one of the program's settings files keeps of what it reads. A value the program stores is
    never longer than what its user can enter (or what its own code makes), so each key of the
    program's has its longest value; a few keys of other writers (another version of the program)
    are kept too, at a bounded length, so that sharing the file loses none of theirs; and the file
    as a whole is no larger than the program writes. Nothing unbounded is kept, so nothing
    unbounded is written back.

    A value over its key's length is cut (a key whose rule says so: its users cut it the same way,
    and the cut value is the program's own to write) or refused; refused values, and other keys past
    their count, leave the file partly read: its readable values are kept, and before the file is
    written again it is kept aside (project/UnreadableFiles.h), since it holds something the program
    did not keep. A file over the size bound is not read at all. */
struct SettingsRules
{
    enum class OverLength
    {
        cut,
        refuse
    };

    struct Key
    {
        juce::String name;
        int maximumLength = 0;
        OverLength overLength = OverLength::refuse;
    };

    /** The program's own keys. */
    std::vector<Key> keys;
    /** The most keys of other writers kept, and the longest value kept for each. */
    int maximumOtherKeys = std::numeric_limits<int>::max();
    int maximumOtherValueLength = std::numeric_limits<int>::max();
    /** The largest file read; a larger one counts as unreadable. The program's own writes stay
        below it (save() writes nothing larger). */
    juce::int64 maximumFileBytes = 0;
    /** The most elements of a file read (text elements included; the values stored as XML hold
        nearly all): a file of more counts as unreadable, so that its parse stays short. */
    size_t maximumElements = std::numeric_limits<size_t>::max();

    /** No bound but the size limit of the program's XML files: for a file whose keys are not known. */
    static SettingsRules unbounded();

    /** The rule of one of the program's keys, or nullptr for another writer's key. */
    const Key* find (const juce::String& name, bool ignoreCase) const;

    /** Whether the file keeps `value` under `name`: it fits its key's length, or its rule cuts it.
        (Another writer's key also counts against maximumOtherKeys, which this does not look at.) */
    bool keeps (const juce::String& name, const juce::String& value, bool ignoreCase) const;
};

/** How much of a settings file was read. */
enum class SettingsFileReading
{
    /** Every value (also a file that is missing, or empty). */
    whole,
    /** Its readable values, with others refused by the rules. */
    partly,
    /** Nothing: not a settings file, or not one the program can read. */
    unreadable
};

/** What a read of a settings file gave. */
struct SettingsFileContents
{
    juce::StringPairArray values { false };
    SettingsFileReading reading = SettingsFileReading::whole;
};

/** Reads a settings file under its rules: one pass over its entries, each key looked up in a keyed
    table, so its cost is linear in the file. Any thread. */
SettingsFileContents readSettingsFile (const juce::File& file, const SettingsRules& rules, bool ignoreCaseOfKeys);

/** Reads settings-file bytes already in memory under the rules (readSettingsFile without the file).
    Any thread. */
SettingsFileContents readSettingsFileBytes (const void* bytes, size_t numBytes, const SettingsRules& rules, bool ignoreCaseOfKeys);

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
    Reading and writing are linear in the file: the framework's table searches every key on each
    set, so a file of many entries would cost their square.

    A file it refuses, whole or in part (SettingsRules), is never written over: the first save moves
    it aside to a kept name first (project/UnreadableFiles.h), and the user is told.

    Threads: as the framework's PropertiesFile: values may be set from any thread; a delayed save
    runs on the message thread through the timer, the others on the caller's thread. */
class SettingsFile : public juce::PropertySet, private juce::Timer
{
public:
    using Options = juce::PropertiesFile::Options;

    /** Reads the file into the table under the rules; a missing file gives an empty table. */
    SettingsFile (const juce::File& file, const Options& options, const SettingsRules& rules = SettingsRules::unbounded());
    /** Takes a read of the file the caller already made (readSettingsFile under the same rules). */
    SettingsFile (const juce::File& file, const Options& options, const SettingsRules& rules, const SettingsFileContents& contents);
    /** Saves what changed, as the options allow. */
    ~SettingsFile() override;

    /** False when the file exists but could not be read whole as a settings file (the table then
        holds what could be read of it). True again once save() has written the file. */
    bool isValidFile() const noexcept { return reading == SettingsFileReading::whole; }
    SettingsFileReading getFileReading() const noexcept { return reading; }

    const juce::File& getFile() const noexcept { return file; }
    const Options& getOptions() const noexcept { return options; }
    const SettingsRules& getRules() const noexcept { return rules; }

    /** Writes the whole table to the file (through a temporary file that replaces it). A file that
        could not be read whole (isValidFile() false) is first moved aside to its kept name. A value
        the rules refuse is left out of the file (one whose rule cuts it is written cut), and the
        rest written; the user is told once (project/UnreadableFiles.h). False when the options
        forbid saving, or, told once until the file is written again: the file's place holds a
        folder, the folder cannot be made, the unreadable file could not be moved aside (it is then
        left as it is), the file would be larger than the rules allow (the file is then left as it
        is), or the write failed. The table is kept either way. */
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

    /** Writes `table` (not this object's) to the file as save() writes its own, without marking
        the changes saved: for a subclass that writes what it merged, and takes it as its table
        only once it is written. `written` receives what the file holds then (the values the
        rules cut, cut; those they refuse, left out). */
    bool writeValues (const juce::StringPairArray& table, juce::StringPairArray* written = nullptr);

    /** For a subclass that has read the file again itself: how much that read took, which save()
        then goes by. Call with the table's lock held. */
    void setFileReading (SettingsFileReading newReading) noexcept { reading = newReading; }

    /** Forgets that the table changed, so that nothing writes it (not the destructor either). For
        a subclass whose own save left the file as it was on purpose. */
    void dropPendingChanges();

private:
    void timerCallback() override;

    const juce::File file;
    const Options options;
    const SettingsRules rules;
    SettingsFileReading reading = SettingsFileReading::whole;
    bool needsWriting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
} // namespace zorvi::ui
