#pragma once
#include <JuceHeader.h>

// The words of a failed project open: what the user is told, naming the file, in place of the
// open's own reason. Plain inputs, plain results; any thread.
namespace zorvi::ui
{
// From the reason the open gave: an unreadable file, a file that is no project or is damaged as an
// archive, damaged or missing recorded audio, another program version, a temporary folder that
// cannot be written, a running capture, too little memory; a failed check of the document says the
// file is damaged and keeps the check in brackets; any other reason is given after the file's
// name. Names the file by its name.
juce::String projectOpenFailureText (const juce::File& file, const juce::String& reason);

// The reasons of the document's own checks (its matrix, samples, sources, Punch and Dynamics
// records, the numbers and the instrument state it holds), case-sensitive.
const juce::StringArray& projectDocumentCheckReasons();
} // namespace zorvi::ui
