#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"

// The texts of the export result dialog, built from the export's summary. Pure: any thread.
namespace zorvi::ui
{
// "AIFF", "QLI" or "QLM" for the formats 1, 2 and 3; "WAV" for anything else.
juce::String exportFormatWord (int format);

// "EXPORT COMPLETE" when every attempted file was written, else "EXPORT INCOMPLETE".
juce::String exportResultTitle (bool ok);

// The counts, the chosen folder's name and, when all went well, the slot and MIX files and any
// shared MIX reduction (one decimal, only below -0.001 dB); otherwise a line that some files could
// not be written. Every line ends with a line feed.
juce::String buildExportResultText (const ZorviQuendalAudioProcessor::ExportSummary& summary, const juce::File& folder,
                                    const ZorviQuendalAudioProcessor::ExportSettings& settings, bool ok);
} // namespace zorvi::ui
