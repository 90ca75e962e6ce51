#pragma once
#include <JuceHeader.h>

// The embedded Inter typefaces. JUCE 7 does not find a typeface made from memory by its family name,
// so the program's default look-and-feel hands them out itself for the default sans-serif font and
// for "Inter".
namespace zorvi::ui
{
// Builds the typefaces on first use (message thread), once per process; later calls reuse them.
// When both exist, installs the look-and-feel that hands them out (and draws the alert windows, see
// drawAlertBoxWithIconBeside) as JUCE's default and makes "Inter" its default sans-serif typeface
// name; returns whether both exist.
bool installEmbeddedInterTypefaces();

// The embedded regular or bold Inter typeface, or null when it could not be created.
juce::Typeface::Ptr getEmbeddedInterTypeface (bool bold);
} // namespace zorvi::ui
