// The file chooser's looks at the file system, made on the outside-path worker's threads.

#include "ui/chooser/ChooserLooks.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace zorvi::ui::chooser
{
namespace
{
/** The folder's entries; false when it cannot be opened (gone, not a folder, no right to read it).
    Each file's size and modification time come from this same look, one stat per entry beside
    its name (a link: what it leads to); a folder needs none unless its kind is not told. */
bool readFolder (const juce::File& folder, juce::Array<Entry>& entries)
{
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return false;
    // Names are looked up relative to the open folder, so no full path has to be built for an
    // entry.
    const int descriptor = ::dirfd (dir);
    while (const auto* entry = ::readdir (dir))
    {
        const juce::String name = juce::String::fromUTF8 (entry->d_name);
        if (name.startsWithChar ('.'))
            continue; // hidden, and "." and ".."
        // A link or an entry of untold kind is not DT_DIR and goes through fstatat below, whose
        // flag 0 follows links: a link to a folder is then listed as a folder. When that look
        // fails, the entry stays listed as a file with size and time at -1.
        Entry listed { name, entry->d_type == DT_DIR };
        if (! listed.folder)
        {
            struct stat info {};
            if (::fstatat (descriptor, entry->d_name, &info, 0) == 0)
            {
                listed.folder = S_ISDIR (info.st_mode);
                if (! listed.folder)
                {
                    listed.size = (juce::int64) info.st_size;
                    // The seconds are widened before the multiplication: 1 s and 500000000 ns give
                    // 1500.
                    listed.modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
                }
            }
        }
        entries.add (std::move (listed));
    }
    ::closedir (dir);
    return true;
}
} // namespace

Look lookAt (const juce::File& path, bool list, bool listParent)
{
    Look look;
    if (path.getFullPathName().isEmpty())
        return look;
    look.kind = path.isDirectory() ? PathKind::folder : path.existsAsFile() ? PathKind::file : PathKind::missing;
    if (! list)
        return look;
    if (look.kind == PathKind::folder)
        look.listed = path;
    else if (listParent)
        look.listed = path.getParentDirectory();
    else
        return look;
    // Reached with a folder to list, either the path itself or its parent. A failed read leaves
    // the entries empty and listedReadable false, which tells it from an empty folder.
    look.listedReadable = readFolder (look.listed, look.entries);
    sortEntries (look.entries);
    return look;
}

juce::String sizeText (const Entry& entry)
{
    return entry.folder || entry.size < 0 ? juce::String() : juce::File::descriptionOfSizeInBytes (entry.size);
}

juce::String modifiedText (const Entry& entry)
{
    return entry.folder || entry.modifiedMs < 0 ? juce::String() : juce::Time (entry.modifiedMs).formatted ("%d %b '%y %H:%M");
}

void sortEntries (juce::Array<Entry>& entries)
{
    // Natural order puts "take 2" before "take 10". Names that compare equal keep the order in
    // which they were read.
    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) {
        if (a.folder != b.folder)
            return a.folder;
        return a.name.compareNatural (b.name) < 0;
    });
}

juce::StringArray patternsOf (const juce::String& filePatterns)
{
    juce::StringArray patterns;
    patterns.addTokens (filePatterns.replaceCharacter (',', ';'), ";", "\"'");
    patterns.trim();
    patterns.removeEmptyStrings();
    // A pattern for everything turns the list into an empty one, which nameMatches takes as no
    // restriction, even if other patterns stood beside it.
    if (patterns.contains ("*") || patterns.contains ("*.*"))
        patterns.clear();
    return patterns;
}

bool nameMatches (const juce::String& name, const juce::StringArray& patterns)
{
    if (patterns.isEmpty())
        return true;
    for (const auto& pattern : patterns)
        if (name.matchesWildcard (pattern, true))
            return true;
    return false;
}

juce::File resolveTyped (const juce::String& typed, const juce::File& shownFolder)
{
    const auto text = typed.trim();
    if (text.isEmpty())
        return {};
    // For "~/Music" the text after the tilde is "/Music". Its slash has to go, as getChildFile
    // would take a path that starts with one as absolute and leave the home folder out.
    if (text == "~" || text.startsWith ("~/"))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (text.substring (1).trimCharactersAtStart ("/"));
    if (juce::File::isAbsolutePath (text))
        return juce::File (text);
    return shownFolder.getChildFile (text);
}

juce::Array<juce::File> pathBoxFolders (const juce::File& folder)
{
    juce::Array<juce::File> folders;
    // The parent of the root is the root again, so the loop needs the break to end. For /srv/music
    // it adds /srv/music, /srv and /; the home folder follows, and the second "/" is already
    // there. An empty folder gives the last two alone.
    for (auto f = folder; f.getFullPathName().isNotEmpty(); f = f.getParentDirectory())
    {
        folders.addIfNotAlreadyThere (f);
        if (f.isRoot())
            break;
    }
    folders.addIfNotAlreadyThere (juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    folders.addIfNotAlreadyThere (juce::File ("/"));
    return folders;
}
} // namespace zorvi::ui::chooser
