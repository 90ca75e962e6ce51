#pragma once

#include <JuceHeader.h>

#include "project/OwnFileRead.h"
#include "project/PrivateTemporaryFolder.h"

#include <optional>

namespace zorvi::project
{
/** Which file a file system entry is: its device and inode, as lstat gives them. */
struct EntryIdentity
{
    juce::uint64 device = 0, inode = 0;
    bool operator== (const EntryIdentity& other) const noexcept { return device == other.device && inode == other.inode; }
    bool operator!= (const EntryIdentity& other) const noexcept { return ! operator== (other); }
};

/** The entry at the path, not followed when it is a link; nothing when there is none. Any thread. */
std::optional<EntryIdentity> identifyEntry (const juce::File& file);

/** Whether the file now at a project's path is still the one this copy opened or last saved there:
    the same file (device and inode) with the same size and modification time (to the nanosecond),
    and either the same change time or, where that moved, the same content as far as the archive's
    index tells it (`indexDigest`, read on both sides). A file put in its place by another copy of
    the program or another program is another inode; a write into it moves its change time, which
    no program can set back (another program may set the modification time back, as a sync client
    that restores a file does). A permission change, a hard link, an extended attribute a sync
    client sets or a rename also move the change time and change nothing of the content: the index,
    which names every member with its size and checksum, is then the same. */
bool isSameSavedFile (const FileIdentity& now, const FileIdentity& seen) noexcept;

/** The identity with the digest of the archive's index read from the open file `descriptor` (the
    file the identity is of): its central directory and end records, which name every member with
    its place, size and checksum; a file that holds no such index (no archive of the program's, or
    one cut short) has the digest of its last 64 KiB. The digest stays 0 when nothing can be read.
    Reads at most the index (a few hundred bytes a member). Any thread but the window's. */
FileIdentity withArchiveIndexDigest (FileIdentity identity, int descriptor);

/** The identity of the file at a project's path, with its index digest (withArchiveIndexDigest);
    nothing when nothing is there. Follows a link as identifyOwnFile does; a file that cannot be
    opened for reading has the plain identity. Opened without blocking (a named pipe in the place
    holds nothing). Any thread but the window's (the path is the user's). */
std::optional<FileIdentity> identifySavedFile (const juce::File& file);

/** What a save may do to the file that bears its target's name when it moves its archive there.
    A Save As (or the first save of an untitled project) to a name that was free when it was chosen
    makes a new file and never replaces one another program made there meanwhile (newFileOnly). One
    to a name whose file the user confirmed replacing replaces that file only: the same file,
    device and inode, as when the question was asked (confirmedFile); gone meanwhile, the name is
    taken as a new file. A Save to the open project's file replaces it only while it is the file
    this copy opened or last saved there, or the one the user chose to replace after being told it
    changed (unchangedFile, isSameSavedFile; without a known identity any file there counts as
    changed); gone meanwhile, the name is taken as a new file. anyFile replaces whatever is there
    (the program's own uses that know no question). */
struct SaveTargetRule
{
    enum class Kind
    {
        anyFile,
        newFileOnly,
        confirmedFile,
        unchangedFile
    };
    Kind kind = Kind::anyFile;
    EntryIdentity confirmed;
    std::optional<FileIdentity> seen;

    static SaveTargetRule anyFile() { return {}; }
    static SaveTargetRule newFileOnly() { return { Kind::newFileOnly, {}, {} }; }
    static SaveTargetRule confirmedFile (EntryIdentity identity) { return { Kind::confirmedFile, identity, {} }; }
    static SaveTargetRule unchangedFile (std::optional<FileIdentity> identity) { return { Kind::unchangedFile, {}, identity }; }

    /** For unchangedFile: whether `now` (what is at the target, nothing when nothing is) may be
        replaced. True for the other kinds. */
    bool allowsReplacing (const std::optional<FileIdentity>& now) const noexcept;
};

/** What a save found at its target when an unchangedFile rule kept it from replacing it: the
    file's identity then, for the user's choice to replace exactly that file. */
struct ChangedSaveTarget
{
    std::optional<FileIdentity> found;
};

/** "<what> was changed by another program or another copy of Zorvi Quendal since it was opened
    or saved here": what a save that an unchangedFile rule stopped says of the file. */
juce::String describeChangedSince (const juce::String& what);

/** Returns once the system's file times have moved past `written`'s modification time, at most
    about 50 ms later: a write into that file from then on gives it a later modification time, so
    isSameSavedFile tells it apart however soon it comes (file systems stamp times at the clock's
    coarse tick). A save calls it with the identity it notes of the file it wrote. Any thread. */
void waitUntilLaterWritesShow (const FileIdentity& written);

/** The message of a save that an unchangedFile rule stopped: describeChangedSince of the target's
    name, then "; it was left as it is and the project was not saved". */
juce::String targetChangedSinceMessage (const juce::File& target);

/** Where a quit by a signal keeps the work of a project whose file another copy or program changed
    meanwhile: a new name beside it, "<name> (changes kept 2026-12-15 23-40-12).zorvi", or with
    " 2", " 3" ... before the closing parenthesis while a file bears the name. The name is only
    proposed: the save makes the file without ever replacing one. Any thread. */
juce::File makeChangesKeptFile (const juce::File& project, juce::Time when);

/** What a save says when its drive had no room left for the new file (or the user's quota was used
    up): "There is no room left on the drive of <folder> to save <name>; nothing there was changed
    and the project was not saved (free some room there, or save it elsewhere with Save As)". */
juce::String noRoomToSaveMessage (const juce::File& target);

/** Why no ReplacementFile can be made beside `target`, the save's message ("Cannot save song.zorvi:
    the path of its folder is too long for the temporary file the save writes beside it; choose a
    folder with a shorter path"), or "" when one can as far as names go: a save asks before it
    writes anything. A target's name of any length the system takes leaves room (the temporary
    name is cut to fit); only a folder whose path leaves less than the shortest temporary name
    within the longest path the system takes does not. Any thread (asks the file system its limits). */
juce::String replacementFileProblem (const juce::File& target);

/** The save's messages when its rule keeps it from moving the archive to the target: "Another
    program created <name> meanwhile; it was left as it is and the project was not saved" and
    "Another program replaced <name> after it was confirmed; it was left as it is and the project
    was not saved". */
juce::String targetCreatedMeanwhileMessage (const juce::File& target);
juce::String targetReplacedMeanwhileMessage (const juce::File& target);

/** The temporary file a save packs its archive into: a new file in the target's folder, created
    exclusively (an existing file of that name is never taken over) under a name only this class
    gives: hidden, the target's whole name, 16 random hexadecimal digits and an extension that is
    no project's, ".<target name>.<16 digits>.partial" (".song.zorvi.00c0ffee12345678.partial").
    The temporary name is 30 bytes longer than the target's while it is made; where that would pass
    the longest name the file system takes (255 bytes, a target name of more than 225), or the
    whole path the longest path the system takes (4,095 bytes), the target's name in it is cut to
    fit, its extension kept: every name the file system takes for a project can be saved, in every
    folder whose path leaves room for the shortest temporary name (replacementFileProblem).
    `replaceTarget` moves it over the target with one rename(2), so at every moment the target is
    either the complete previous file or the complete new one, and then forces the folder entry to
    disk. The destructor deletes the file unless it replaced the target.

    A save that was killed leaves its temporary file behind. The file is therefore held under an
    exclusive lock (flock) for the object's whole life, taken before the file bears its name
    (createLockedEntry), and the constructor first deletes the temporary files of the same target
    that nobody holds: those of saves that no longer run. Files of any other name (a user's
    "song_temp1.zorvi" among them) are never touched.

    Owned by the save on its job thread; not copyable. Throws std::runtime_error. */
class ReplacementFile
{
public:
    /** Throws "Cannot write <target's full path>: <the system's reason>" when no such file can be
        created. */
    explicit ReplacementFile (const juce::File& target);
    ~ReplacementFile();

    ReplacementFile (const ReplacementFile&) = delete;
    ReplacementFile& operator= (const ReplacementFile&) = delete;

    const juce::File& getFile() const noexcept { return file; }

    /** The caller has written and verified the file, and forced it to disk. Throws "Cannot replace
        project; previous file was preserved" when the rename fails; the target is then untouched.
        The previous file's blocks are freed by the system once a thread of its own lets it go.
        With a rule other than anyFile, the file goes to the target only as the rule allows (see
        SaveTargetRule): a new file by a move that refuses a taken name (renameWithoutReplacing;
        on a file system that offers no such move, such as FAT, only while the name is free); a
        confirmed file only while the name still holds that file; an unchanged file only while it
        is still the file the rule names: the two files swap names in one step where the file
        system can (renameat2's RENAME_EXCHANGE), and a file other than the one named that the swap
        took from the target gets its name back at once; elsewhere it is looked at just before the
        move. Otherwise it throws the rule's message (targetCreatedMeanwhileMessage,
        targetReplacedMeanwhileMessage, targetChangedSinceMessage), leaves the target as it is,
        and the destructor deletes the new archive; for unchangedFile `changed`, when given,
        receives what was found. */
    void replaceTarget (const SaveTargetRule& rule = SaveTargetRule::anyFile(), ChangedSaveTarget* changed = nullptr);

private:
    /** Forces the target's folder entry to disk (some file systems cannot sync a folder). */
    void syncTargetFolder();

    juce::File target, file;
    int lockDescriptor = -1;
    bool replaced = false;
};

/** Deletes the temporary files a killed save of `target` left beside it: names of exactly the
    form ReplacementFile gives for that target (or its creation name; for a cut name, that of any
    target whose name starts and ends alike), regular files of this user
    that no running save holds locked and that were left unchanged for `minimumAgeSeconds`.
    Returns how many went. Any thread. */
int removeStaleReplacementFiles (const juce::File& target, int minimumAgeSeconds = abandonedEntryMinimumAgeSeconds);

/** The start-up clean-up beside the projects last used: in the folder of every listed project
    (full paths; anything else is skipped), the temporary files that killed saves of any project
    left (".<name>.zorvi.<16 digits>.partial", the extension in any letter case), under the rules
    of removeStaleReplacementFiles. Returns how many went. Any thread but the window's (the folders
    are the user's). */
int removeStaleProjectReplacementFiles (const juce::StringArray& projectPaths,
                                        int minimumAgeSeconds = abandonedEntryMinimumAgeSeconds);

/** The folders that clean-up visits: those of the listed full paths, each once, in list order
    (anything that is no full path is skipped). Touches no file. Any thread. */
juce::Array<juce::File> foldersOfProjects (const juce::StringArray& projectPaths);

/** The clean-up of removeStaleProjectReplacementFiles in one of those folders. The folder is the
    user's, on any drive: the window's thread never calls this (a drive that stops answering would
    hold it). Any other thread. */
int removeStaleProjectReplacementFilesIn (const juce::File& folder, int minimumAgeSeconds = abandonedEntryMinimumAgeSeconds);

/** Writes the element in the framework's default XML text form into a ReplacementFile beside
    `target`, forces it to disk and moves it over the target. False, with the target as it was
    (a folder in its place included), when anything fails. */
bool writeXmlReplacing (const juce::XmlElement& element, const juce::File& target);
} // namespace zorvi::project
