/*
 * Builds the sentences for a save that finds its project file changed elsewhere, each from the
 * shared describeChangedSince clause plus its own ending.
 */
#include "ui/project/ProjectChangedWords.h"
#include "project/ProjectFileReplace.h"

namespace zorvi::ui
{
const char* const projectChangedTitle = "PROJECT FILE CHANGED";

juce::String projectChangedQuestion (const juce::File& project)
{
    return zorvi::project::describeChangedSince (project.getFileName()) + ". Save under another name, or replace it?";
}

juce::String changesKeptBesideText (const juce::File& project, const juce::File& kept)
{
    // Full paths, since the reader has no window to show which folder is meant; the quit may
    // append a further line after this text.
    return zorvi::project::describeChangedSince (project.getFullPathName()) + "; it was left as it is and the unsaved changes were kept beside it in "
           + kept.getFullPathName();
}

juce::String changesNotKeptBesideText (const juce::File& project, const juce::String& reason)
{
    // The reason goes last and unaltered, so its own wording ends the sentence.
    return zorvi::project::describeChangedSince (project.getFileName()) + ", and keeping the changes beside it failed: " + reason;
}
} // namespace zorvi::ui
