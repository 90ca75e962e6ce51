#pragma once
#include <JuceHeader.h>

// The words of a save whose project file another copy of the program or another program changed
// since this copy opened or saved it: the window's question, and what a quit by a signal says on
// standard error when it kept the work beside that file. Plain inputs, plain results; any thread.
namespace zorvi::ui
{
// The question's title: "PROJECT FILE CHANGED".
extern const char* const projectChangedTitle;

// "<name> was changed by another program or another copy of Zorvi Quendal since it was opened or
// saved here. Save under another name, or replace it?"
juce::String projectChangedQuestion (const juce::File& project);

// "<project path> was changed by another program or another copy of Zorvi Quendal since it was
// opened or saved here; it was left as it is and the unsaved changes were kept beside it in <kept
// path>".
juce::String changesKeptBesideText (const juce::File& project, const juce::File& kept);

// Why a quit by a signal did not keep the work of such a project: "<name> was changed by another
// program or another copy of Zorvi Quendal since it was opened or saved here, and keeping the
// changes beside it failed: <the save's reason>".
juce::String changesNotKeptBesideText (const juce::File& project, const juce::String& reason);
} // namespace zorvi::ui
