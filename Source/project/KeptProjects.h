#pragma once

#include <JuceHeader.h>

#include <vector>

// An untitled project's recorded takes at a quit by a signal (a logout, a shutdown, a closed
// terminal), when nobody is there to choose a name: they are saved, as a project file of a new
// name, in the program's data folder (the user presets' folder, "ZorviQuendal" in "TOVRIN" of the
// user's data folder), and the next start of the program tells the user and offers to open it. The
// record of what is still to be told is "KeptProjects.untold" in that folder, one full path a line.
namespace zorvi::project
{
/** The program's data folder: the folder of the user presets file. */
juce::File getProgramDataFolder();

/** A new name for the takes kept at `when`: "Untitled takes 2026-12-15 23-40-12.zorvi" in the data
    folder, or with " 2", " 3" ... before the extension while a file bears the name. The name is
    only proposed: the save makes the file without ever replacing one. Any thread. */
juce::File makeKeptProjectFile (juce::Time when);

/** Adds the kept project to the record of what the next start tells ("KeptProjects.untold"),
    creating the folder. False when the record cannot be written. Message thread. */
bool recordKeptProject (const juce::File& keptProject);

/** At start: the kept projects the record names that are still there (project files, at most
    maxToldKeptProjects, newest last), and the record removed. A record that is no regular file or
    is larger than any the program writes is left as it is and tells nothing. Message thread. */
std::vector<juce::File> takeRecordedKeptProjects();

/** The most kept projects one start tells of. */
constexpr int maxToldKeptProjects = 16;

/** The title and message of the start's offer: "TAKES KEPT", and "When the system ended Zorvi
    Quendal, the recorded takes of an untitled project were kept as a project in the program's
    data folder:", the newest one's file name on a line of its own, for several "N more are in the
    same folder.", and "Open it now?". (Standard error named the whole path when they were kept.) */
extern const char* const keptProjectsTitle;
juce::String describeKeptProjects (const std::vector<juce::File>& keptProjects);
} // namespace zorvi::project
