/*
 * Turns an export's summary into the text shown to the user: a title, a body put together line by
 * line, and a separate message for an export that tried no file. The functions keep no state and
 * read only their arguments. Title and body share one test for "nothing written", so they cannot
 * disagree about a failed export. The body takes its damaged-take and clipping lines from the
 * helpers here, and those return empty text when there is nothing to report.
 */
#include "ui/export/ExportReport.h"
#include "ui/toolkit/CountText.h"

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

namespace
{
// The ok flag wins over the count: a successful export with 0 files written is not a failure.
bool nothingWritten (const ZorviQuendalAudioProcessor::ExportSummary& summary, bool ok)
{
    return ! ok && summary.filesWritten <= 0;
}
} // namespace

// With ok false, 3 files written of 5 gives INCOMPLETE and 0 of 5 gives FAILED.
juce::String exportResultTitle (const ZorviQuendalAudioProcessor::ExportSummary& summary, bool ok)
{
    if (ok)
        return "EXPORT COMPLETE";
    return nothingWritten (summary, ok) ? "EXPORT FAILED" : "EXPORT INCOMPLETE";
}

juce::String clippedFilesLine (int clippedFiles)
{
    if (clippedFiles <= 0)
        return {};
    return countText (clippedFiles, "file", "files") + " clipped above full scale; choose 32 BIT to keep the peaks.";
}

juce::String exportRefusalText (const juce::String& message, const ZorviQuendalAudioProcessor::ExportSummary& summary,
                                const juce::File& folder)
{
    if (summary.failureReason.isEmpty())
        return message;
    return message + " " + folder.getFullPathName() + ": " + summary.failureReason;
}

juce::String damagedTakesExportText (const ZorviQuendalAudioProcessor::ExportSummary& summary, int format)
{
    const auto& takes = summary.damagedTakes;
    if (takes.empty())
        return {};
    // Columns and rows count from 0 but are shown from 1 with at least two digits: take 2 at
    // column 0, row 1 becomes "#2 V01 RR02".
    const auto cellOf = [] (const ZorviQuendalAudioProcessor::ExportSummary::DamagedTakeExport& take) {
        return "#" + juce::String (take.takeNumber) + " V" + juce::String (take.column + 1).paddedLeft ('0', 2) + " RR"
               + juce::String (take.row + 1).paddedLeft ('0', 2);
    };
    // With 6 damaged takes, 4 are listed and "more" is 2; with 4 or fewer it is 0 and the closing
    // count is left out.
    const int listed = juce::jmin ((int) takes.size(), damagedExportTakesListed);
    const int more = (int) takes.size() - listed;
    juce::String text;
    // An instrument export has no separate file per take to name, so the cells are listed on a
    // single line.
    if (format == 2 || format == 3)
    {
        juce::StringArray names;
        for (int i = 0; i < listed; ++i)
            names.add (cellOf (takes[(size_t) i]));
        text << "The instrument file holds " << countText ((int) takes.size(), "take", "takes") << " missing audio (AUDIO MISSING): "
             << names.joinIntoString (", ");
        if (more > 0)
            text << " and " << more << " more";
        return text + ".\n";
    }

    // Counts the files of all damaged takes, including takes and files that the lists below leave
    // out.
    int files = 0;
    for (const auto& take : takes)
        files += take.files.size();
    text << countText (files, "file comes", "files come") << " from " << countText ((int) takes.size(), "take", "takes")
         << " missing audio (AUDIO MISSING); retake " << (takes.size() == 1 ? "it" : "them") << " and export again:\n";
    for (int i = 0; i < listed; ++i)
    {
        const auto& take = takes[(size_t) i];
        juce::StringArray names;
        // A take with 5 files shows 3 names and then "and 2 more".
        for (int f = 0; f < juce::jmin (take.files.size(), damagedExportFilesListed); ++f)
            names.add (take.files[f]);
        text << cellOf (take) << ": " << names.joinIntoString (", ");
        if (take.files.size() > damagedExportFilesListed)
            text << " and " << (take.files.size() - damagedExportFilesListed) << " more";
        text << "\n";
    }
    if (more > 0)
        text << "and " << countText (more, "more take", "more takes") << ".\n";
    return text;
}

juce::String buildExportResultText (const ZorviQuendalAudioProcessor::ExportSummary& summary, const juce::File& folder,
                                    const ZorviQuendalAudioProcessor::ExportSettings& settings, bool ok)
{
    juce::String text;
    text << "Exported " << summary.filesWritten << " of " << summary.filesAttempted << " " << exportFormatWord (settings.format)
         << " files.\n";
    text << "Folder: " << folder.getFileName() << "\n";
    if (ok)
    {
        text << "Active Slots: " << summary.activeSlotFiles << " | Mix: " << summary.mixFiles << "\n";
        // The reduction is a negative number of dB: -2.34 is shown as -2.3, while a value between
        // -0.001 and 0 counts as no reduction.
        if (summary.mixReductionDb < -0.001f)
            text << "Mix clipping protection: " << juce::String ((double) summary.mixReductionDb, 1) << " dB shared reduction.\n";
    }
    else if (nothingWritten (summary, ok))
    {
        text << "No file could be written to " << folder.getFullPathName();
        if (summary.failureReason.isNotEmpty())
            text << ": " << summary.failureReason;
        text << ".\n";
    }
    else
    {
        text << "Some files could not be written.\n";
    }
    // A second export into the same folder writes name_02.wav beside name.wav, never over it.
    const int numbered = summary.numberedForExistingFiles;
    if (numbered == 1)
        text << "1 file took a numbered name because the folder already held a file of the same name.\n";
    else if (numbered > 1)
        text << numbered << " files took a numbered name because the folder already held files of the same name.\n";
    // Added whether or not the export succeeded, since files that were written can still be
    // damaged or clipped. This text brings its own line feeds; the clipping line does not, so it
    // gets one here.
    text << damagedTakesExportText (summary, settings.format);
    if (summary.clippedFiles > 0)
        text << clippedFilesLine (summary.clippedFiles) << "\n";
    return text;
}
} // namespace zorvi::ui
