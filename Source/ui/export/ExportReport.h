#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"

// The texts of the export result dialog, built from the export's summary. Pure: any thread.
namespace zorvi::ui
{
// "AIFF", "QLI" or "QLM" for the formats 1, 2 and 3; "WAV" for anything else.
juce::String exportFormatWord (int format);

// "EXPORT COMPLETE" when every attempted file was written, "EXPORT FAILED" when none was, else
// "EXPORT INCOMPLETE".
juce::String exportResultTitle (const ZorviQuendalAudioProcessor::ExportSummary& summary, bool ok);

// "N files clipped above full scale; choose 32 BIT to keep the peaks." ("1 file ..." for one),
// without a line feed; empty when no file was clipped. The export result and the instrument
// batch's end both say it.
juce::String clippedFilesLine (int clippedFiles);

// The alert of an export that attempted no file: the export's message and, when the system gave a
// reason (the folder could not be made), the folder's full path and that reason.
juce::String exportRefusalText (const juce::String& message, const ZorviQuendalAudioProcessor::ExportSummary& summary,
                                const juce::File& folder);

// The lines of an export that took takes missing audio (the summary's damagedTakes): which files
// come from them, by take ("#2 V01 RR02: Kick/Kick_V1_RR2.wav, MIX/Mix_V1_RR2.wav"), or for an
// instrument file which takes it holds; at most damagedExportTakesListed takes and
// damagedExportFilesListed files of each are named, the rest counted. Empty when there are none.
// Every line ends with a line feed.
constexpr int damagedExportTakesListed = 4;
constexpr int damagedExportFilesListed = 3;
juce::String damagedTakesExportText (const ZorviQuendalAudioProcessor::ExportSummary& summary, int format);

// The counts, the chosen folder's name and, when all went well, the slot and MIX files and any
// shared MIX reduction (one decimal, only below -0.001 dB); when no file was written, the folder's
// full path and the system's reason; otherwise a line that some files could not be written. Then
// the files from takes missing audio and the clipped files, when any were. Every line ends with a
// line feed.
juce::String buildExportResultText (const ZorviQuendalAudioProcessor::ExportSummary& summary, const juce::File& folder,
                                    const ZorviQuendalAudioProcessor::ExportSettings& settings, bool ok);
} // namespace zorvi::ui
