#pragma once
#include <JuceHeader.h>

#include "project/ProjectFailure.h"

// The words of a failed project open: what the user is told, naming the file, in place of the
// open's own reason. Plain inputs, plain results; any thread.
namespace zorvi::ui
{
// Chosen by the failure's kind (zorvi::project::ProjectFailureKind), which the open carries with
// its reason: a file that cannot be read or is no project, an archive that is not one or is
// damaged, damaged or missing recorded audio, another program version, a temporary folder that
// cannot be written, a running capture, too little memory, a file that changed while it was read.
// A refusal of the document's own checks says the file is damaged and keeps the reason in
// brackets; a failure of any other kind gives the reason after the file's name. Names the file by
// its name.
juce::String projectOpenFailureText (const juce::File& file, zorvi::project::ProjectFailureKind kind, const juce::String& reason);
} // namespace zorvi::ui
