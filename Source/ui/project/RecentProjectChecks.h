#pragma once

#include <JuceHeader.h>

#include "ui/project/ProjectRules.h"
#include "ui/toolkit/OutsidePathWork.h"

#include <map>
#include <memory>

// What the project menu knows of the recent projects' paths. The paths are the user's, on any
// drive, so they are looked at off the window's thread: each check runs on a thread of its own, and
// the menu shows what has answered within a bound. A path whose drive does not answer shows as such
// until it answers, with at most one check of it running at a time (a path that never answers holds
// one thread, however often the menu opens).
namespace zorvi::ui
{
/** What is at the path now, looked at without opening it: a projectFile or notAProjectFile. The
    path is the user's: never on the window's thread. */
RecentEntryState checkRecentProjectPath (const juce::File& file);

/** The recent entries' checks. Message thread only. */
class RecentProjectChecks
{
public:
    /** How long the menu waits for the checks it starts before it shows what it knows. */
    static constexpr int answerMs = 1000;

    /** Starts a check of every path that holds a full path and has no check running, and forgets
        the paths that are no longer listed and have none running. */
    void start (const juce::StringArray& paths);

    /** True once the check of every listed path has answered or passed its bound. */
    bool settled (const juce::StringArray& paths) const;

    /** The state of the path: the answer of its last check; notAnswering while a check runs past
        the bound; checking within it; notAProjectFile for text that is no full path. */
    RecentEntryState stateOf (const juce::String& path) const;

    /** The states of the paths, in their order. */
    std::vector<RecentEntryState> statesOf (const juce::StringArray& paths) const;

private:
    struct Entry
    {
        std::shared_ptr<OutsidePathAnswer<RecentEntryState>> check;
    };
    std::map<juce::String, Entry> entries;
};
} // namespace zorvi::ui
