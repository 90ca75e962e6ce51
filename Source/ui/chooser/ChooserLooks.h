#pragma once

#include <JuceHeader.h>

// What the program's file chooser learns of the file system. Every look (what a path is, what a
// folder holds) is made by these functions on a thread of the outside-path worker, never on the
// window's thread: the answers come back as plain values the window only reads.
namespace zorvi::ui::chooser
{
/** One entry of a folder: its name, whether it is a folder and, for a file, its size and when it
    was last modified, as the listing's own look found them (a link: what it leads to). */
struct Entry
{
    juce::String name;
    bool folder = false;
    juce::int64 size = -1;       // bytes; -1 when not known (a folder, or a link that leads nowhere)
    juce::int64 modifiedMs = -1; // milliseconds since 1970; -1 when not known

    bool operator== (const Entry& other) const noexcept
    {
        return name == other.name && folder == other.folder && size == other.size && modifiedMs == other.modifiedMs;
    }
};

/** What a path is, as one look found it. */
enum class PathKind
{
    missing,
    file,
    folder
};

/** The answer of a look at a path: what it is and, when the look lists a folder, that folder's
    entries (hidden ones left out), sorted folders first and by name. `listed` names the folder the
    entries are of (empty when none was listed); `listedReadable` is false when that folder could
    not be read (gone, not a folder, no right to read it). */
struct Look
{
    PathKind kind = PathKind::missing;
    juce::File listed;
    bool listedReadable = false;
    juce::Array<Entry> entries;
};

/** Worker thread: what `path` is; with `list`, the entries of the folder it is, or, when it is
    not a folder and `listParent` holds, those of the folder it lies in. Touches the file system. */
Look lookAt (const juce::File& path, bool list, bool listParent);

/** The texts a chooser's row gives a file: its size ("12.3 KB") and when it was modified
    ("07 Mar '26 14:05", local time); empty when not known. No file system. */
juce::String sizeText (const Entry& entry);
juce::String modifiedText (const Entry& entry);

/** Folders first, then files, each by name as a user reads it (case-insensitive, numbers in order). */
void sortEntries (juce::Array<Entry>& entries);

/** The patterns of a chooser ("*.wav;*.aif", commas or semicolons between them); none or "*": any. */
juce::StringArray patternsOf (const juce::String& filePatterns);

/** Whether a file's name matches one of the patterns (none: any). No file system. */
bool nameMatches (const juce::String& name, const juce::StringArray& patterns);

/** A path the user typed, read against the folder shown: absolute ("/..."), from the home folder
    ("~", "~/..."), or a name in the folder shown. Empty text: nothing. No file system. */
juce::File resolveTyped (const juce::String& typed, const juce::File& shownFolder);

/** The folders a path box offers for a folder: the folder and each folder above it up to the root,
    then the home folder and the root (each once). No file system. */
juce::Array<juce::File> pathBoxFolders (const juce::File& folder);
} // namespace zorvi::ui::chooser
