/*
 * Keeps the latest check for each path text and turns it into the state the menu shows. start()
 * launches the checks, stateOf() reads an answer or the time waited so far, and settled() and
 * statesOf() are built on stateOf(). Nothing here waits in a loop, so settled() is to be asked
 * again after start().
 */
#include "ui/project/RecentProjectChecks.h"
#include "project/OwnFileRead.h"
#include "ui/project/ProjectRules.h"
#include "ui/toolkit/WaitBounds.h"

namespace zorvi::ui
{
std::atomic<int>& recentProjectsAnswerWait()
{
    static std::atomic<int> waitMs { RecentProjectChecks::answerMs };
    return waitMs;
}

RecentEntryState checkRecentProjectPath (const juce::File& file)
{
    // Only a path that leads to a regular file now (a pipe or a device there would only fail the
    // open), looked at without opening it.
    const auto identity = zorvi::project::identifyOwnFile (file);
    return identity.has_value() && identity->regularFile ? RecentEntryState::projectFile : RecentEntryState::notAProjectFile;
}

void RecentProjectChecks::start (const juce::StringArray& paths)
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        // A running check is kept even when its path is no longer listed, so a path that comes
        // back finds it and no second one is started.
        const bool running = it->second.check != nullptr && ! it->second.check->answered();
        it = running || paths.contains (it->first) ? std::next (it) : entries.erase (it);
    }

    for (const auto& path : paths)
    {
        const auto file = fileFromStoredPath (path);
        if (file == juce::File())
            continue;
        auto& entry = entries[path];
        // An answered check is replaced, so its old answer is gone and the path reads as checking
        // until the new one answers.
        if (entry.check == nullptr || entry.check->answered())
            entry.check = OutsidePathAnswer<RecentEntryState>::start (file, checkRecentProjectPath);
    }
}

bool RecentProjectChecks::settled (const juce::StringArray& paths) const
{
    for (const auto& path : paths)
        if (stateOf (path) == RecentEntryState::checking)
            return false;
    return true;
}

RecentEntryState RecentProjectChecks::stateOf (const juce::String& path) const
{
    if (fileFromStoredPath (path) == juce::File())
        return RecentEntryState::notAProjectFile;
    const auto it = entries.find (path);
    // A path never given to start() also counts as checking, which keeps settled() false for it.
    if (it == entries.end() || it->second.check == nullptr)
        return RecentEntryState::checking;
    const auto& check = *it->second.check;
    // Tested before the time, so a late answer still replaces notAnswering. With a bound of 1000,
    // an unanswered check reads as checking at 999 ms and notAnswering at 1000.
    if (check.answered())
        return check.get();
    const auto waitedMs = juce::Time::getMillisecondCounter() - check.startedMs();
    return waitedMs >= (juce::uint32) recentProjectsAnswerWait().load() ? RecentEntryState::notAnswering : RecentEntryState::checking;
}

std::vector<RecentEntryState> RecentProjectChecks::statesOf (const juce::StringArray& paths) const
{
    std::vector<RecentEntryState> states;
    for (const auto& path : paths)
        states.push_back (stateOf (path));
    return states;
}
} // namespace zorvi::ui
