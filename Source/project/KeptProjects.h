#pragma once

#include <JuceHeader.h>

#include "project/UnreadableFiles.h"

#include <optional>
#include <vector>

// An untitled project's recorded takes at a quit by a signal (a logout, a shutdown, a closed
// terminal), when nobody is there to choose a name, and the work a quit found after its decision:
// they are saved, as a project file of a new name, in the program's data folder (the user presets'
// folder, "ZorviQuendal" in "TOVRIN" of the user's data folder), and every start of the program
// tells the user and offers to open it, until the user opens it or says not to offer it again. The
// record of what is still to be offered is "KeptProjects.untold" in that folder, one full path a
// line. Several copies of the program write it (a logout ends them all at once): every change is
// made under its lock (SettingsFileLock), a line is added by one write that appends, and the record
// is changed otherwise only after it was taken away by a rename, so that no line another writer adds
// is ever lost. A change that meets another copy's lock waits and is written later (OwnFileWrites.h).
namespace zorvi::project
{
/** The program's data folder: the folder of the user presets file. */
juce::File getProgramDataFolder();

/** The record of the kept projects to offer ("KeptProjects.untold" in the data folder). */
juce::File getKeptProjectsRecord();

/** A new name for the takes kept at `when`: "Untitled takes 2026-12-15 23-40-12.zorvi" in the data
    folder ("<projectName> takes ..." for the work of a project with a file), or with " 2", " 3" ...
    before the extension while a file bears the name. The name is only proposed: the save makes the
    file without ever replacing one. Any thread. */
juce::File makeKeptProjectFile (juce::Time when, const juce::String& projectName = {});

/** Adds the kept project to the record, creating the folder: under the record's lock (waited for
    as defaultSettingsLockWait says), with one write to the record opened to append (O_APPEND), so
    that two copies ending at once both keep their line. True when the line was written now; when
    another copy holds the lock (or the write failed) the line waits and is written by a later try
    or the quit's last one (OwnFileWrites.h). Message thread. */
bool recordKeptProject (const juce::File& keptProject);

/** At start: the kept projects the record names that are still there (project files, at most
    maxToldKeptProjects, newest last), with those of a record an earlier change took away and did
    not finish with (a crash). The record stays as it is: they are offered again at every start
    until forgetKeptProjects. A record that is no regular file or is larger than any the program
    writes tells nothing. Any thread. */
std::vector<juce::File> readRecordedKeptProjects();

/** The user opened these kept projects, or said not to offer them again: the record no longer names
    them, nor projects whose file is gone. Under the record's lock the record is first taken away by
    a rename, its other lines are appended back with one write, and the taken record is removed;
    a line another writer adds meanwhile goes into the new record. True when done now; when another
    copy holds the lock it waits as recordKeptProject's line does. Message thread. */
bool forgetKeptProjects (const std::vector<juce::File>& projects);

/** The most kept projects one start tells of. */
constexpr int maxToldKeptProjects = 16;

/** The title and message of the start's offer: "TAKES KEPT", and "When Zorvi Quendal was ended,
    recorded takes that no project file held were kept as a project in the program's data
    folder:", the newest one's file name on a line of its own, for several "N more are in the
    same folder.", and "Open it now?". (Standard error named the whole path when they were kept.)
    The buttons: OPEN (the newest), LATER (offered again at the next start), and "DON'T ASK" (not
    offered again; the files stay where they are). */
extern const char* const keptProjectsTitle;
juce::String describeKeptProjects (const std::vector<juce::File>& keptProjects);
} // namespace zorvi::project
