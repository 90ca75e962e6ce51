/*
 * Words an export's outcome as a title and a body text; both follow the ok flag they are given and
 * never compare the counts, so the caller must pass the same flag to both or they contradict each
 * other.
 */
#include "ui/editor/ExportReport.h"

namespace zorvi::ui
{
juce::String exportFormatWord (int format)
{
    switch (format)
    {
        case 1: return "AIFF";
        case 2: return "QLI";
        case 3: return "QLM";
        default: return "WAV";
    }
}

juce::String exportResultTitle (bool ok)
{
    return ok ? "EXPORT COMPLETE" : "EXPORT INCOMPLETE";
}

juce::String buildExportResultText (const ZorviQuendalAudioProcessor::ExportSummary& summary, const juce::File& folder,
                                    const ZorviQuendalAudioProcessor::ExportSettings& settings, bool ok)
{
    juce::String text;
    text << "Exported " << summary.filesWritten << " of " << summary.filesAttempted << " " << exportFormatWord (settings.format)
         << " files.\n";
    // Only the last part of the path is shown: /a/Kit reads as Kit.
    text << "Folder: " << folder.getFileName() << "\n";
    if (ok)
    {
        text << "Active Slots: " << summary.activeSlotFiles << " | Mix: " << summary.mixFiles << "\n";
        // A reduction is negative: -1.26 adds a line saying -1.3 dB, while 0 adds none.
        if (summary.mixReductionDb < -0.001f)
            text << "Mix clipping protection: " << juce::String ((double) summary.mixReductionDb, 1) << " dB shared reduction.\n";
    }
    else
    {
        text << "Some files could not be written.\n";
    }
    return text;
}
} // namespace zorvi::ui
