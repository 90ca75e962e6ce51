#pragma once

#include <JuceHeader.h>

// The export naming template as the audio-setup element of projects and presets carries it: the
// template and the chip layout of the user-preferences file ("exportNamingTemplate",
// "exportNamingLayoutV1"). Any thread; every call opens the preferences file afresh under its lock.
//
// SEAM (naming template storage): the export settings keep the one storage of these keys; once it
// is in the program these three forward to it.
namespace zorvi::standalone
{
/** The stored template trimmed; the default template when missing, blank or the older default. */
juce::String loadSavedExportNamingTemplate();

/** The stored layout text trimmed; empty when missing. */
juce::String loadSavedExportNamingLayout();

/** Stores the template (the default when it is blank) and the layout (its key removed when it is
    blank) and writes the file at once. */
void saveExportNamingTemplate (const juce::String& namingTemplate, const juce::String& layoutXml);
} // namespace zorvi::standalone
