#include "ui/UiTestSupport.h"
#include "ui/export/ExportReport.h"

using namespace zorvi::ui;
using Summary = ZorviQuendalAudioProcessor::ExportSummary;
using Settings = ZorviQuendalAudioProcessor::ExportSettings;

// Catches wrong counts or format words, a clipping line shown for a negligible reduction or with
// other than one decimal, slot counts shown after a failure, a missing failure line, a failed
// export without its folder and reason (or called incomplete), clipped files not said, and files
// that took a numbered name beside the folder's own without a word.
TEST (ExportReport, DialogTextsFromTheSummary)
{
    struct Case
    {
        const char* what;
        int written, attempted, slotFiles, mixFiles;
        float reductionDb;
        int format;
        bool ok;
        const char* folder;
        juce::String text;
        juce::String title;
        int numbered = 0;
        int clipped = 0;
        const char* reason = "";
    };
    const Case cases[] = {
        { "the worked example", 24, 24, 16, 8, -2.34f, 0, true, "/tmp/out/Kit",
          "Exported 24 of 24 WAV files.\nFolder: Kit\nActive Slots: 16 | Mix: 8\nMix clipping protection: -2.3 dB shared reduction.\n",
          "EXPORT COMPLETE" },
        { "a negligible reduction", 2, 2, 0, 2, -0.0005f, 1, true, "/tmp/A B",
          "Exported 2 of 2 AIFF files.\nFolder: A B\nActive Slots: 0 | Mix: 2\n", "EXPORT COMPLETE" },
        { "one decimal", 4, 4, 2, 2, -0.26f, 0, true, "/x/Drums",
          "Exported 4 of 4 WAV files.\nFolder: Drums\nActive Slots: 2 | Mix: 2\nMix clipping protection: -0.3 dB shared reduction.\n",
          "EXPORT COMPLETE" },
        { "an instrument file", 1, 1, 0, 1, 0.0f, 2, true, "/x/Kit", "Exported 1 of 1 QLI files.\nFolder: Kit\nActive Slots: 0 | Mix: 1\n",
          "EXPORT COMPLETE" },
        { "a multi-microphone file", 1, 1, 0, 1, 0.0f, 3, true, "/x/Kit", "Exported 1 of 1 QLM files.\nFolder: Kit\nActive Slots: 0 | Mix: 1\n",
          "EXPORT COMPLETE" },
        { "a partial failure", 10, 12, 10, 0, -1.0f, 0, false, "/x/Kit",
          "Exported 10 of 12 WAV files.\nFolder: Kit\nSome files could not be written.\n", "EXPORT INCOMPLETE" },
        { "an unknown format reads as WAV", 1, 1, 1, 0, 0.0f, 7, true, "/x/Kit", "Exported 1 of 1 WAV files.\nFolder: Kit\nActive Slots: 1 | Mix: 0\n",
          "EXPORT COMPLETE" },
        { "a second export into the folder", 25, 25, 25, 0, 0.0f, 0, true, "/x/Kit",
          "Exported 25 of 25 WAV files.\nFolder: Kit\nActive Slots: 25 | Mix: 0\n"
          "25 files took a numbered name because the folder already held files of the same name.\n",
          "EXPORT COMPLETE", 25 },
        { "one numbered file", 3, 3, 3, 0, 0.0f, 0, true, "/x/Kit",
          "Exported 3 of 3 WAV files.\nFolder: Kit\nActive Slots: 3 | Mix: 0\n"
          "1 file took a numbered name because the folder already held a file of the same name.\n",
          "EXPORT COMPLETE", 1 },
        { "nothing written, with the system's reason", 0, 25, 0, 0, 0.0f, 0, false, "/x/Kit",
          "Exported 0 of 25 WAV files.\nFolder: Kit\nNo file could be written to /x/Kit: Permission denied.\n", "EXPORT FAILED", 0, 0,
          "Permission denied" },
        { "nothing written, no reason known", 0, 2, 0, 0, 0.0f, 1, false, "/x/Kit",
          "Exported 0 of 2 AIFF files.\nFolder: Kit\nNo file could be written to /x/Kit.\n", "EXPORT FAILED" },
        { "a partial failure keeps its line", 3, 25, 3, 0, 0.0f, 0, false, "/x/Kit",
          "Exported 3 of 25 WAV files.\nFolder: Kit\nSome files could not be written.\n", "EXPORT INCOMPLETE", 0, 0,
          "No space left on device" },
        { "clipped files", 8, 8, 8, 0, 0.0f, 0, true, "/x/Kit",
          "Exported 8 of 8 WAV files.\nFolder: Kit\nActive Slots: 8 | Mix: 0\n"
          "2 files clipped above full scale; choose 32 BIT to keep the peaks.\n",
          "EXPORT COMPLETE", 0, 2 },
        { "one clipped file", 8, 8, 8, 0, 0.0f, 1, true, "/x/Kit",
          "Exported 8 of 8 AIFF files.\nFolder: Kit\nActive Slots: 8 | Mix: 0\n"
          "1 file clipped above full scale; choose 32 BIT to keep the peaks.\n",
          "EXPORT COMPLETE", 0, 1 },
        { "clipped files of a partial export", 5, 8, 5, 0, 0.0f, 0, false, "/x/Kit",
          "Exported 5 of 8 WAV files.\nFolder: Kit\nSome files could not be written.\n"
          "3 files clipped above full scale; choose 32 BIT to keep the peaks.\n",
          "EXPORT INCOMPLETE", 0, 3 },
    };
    for (const auto& c : cases)
    {
        Summary summary;
        summary.filesWritten = c.written;
        summary.filesAttempted = c.attempted;
        summary.activeSlotFiles = c.slotFiles;
        summary.mixFiles = c.mixFiles;
        summary.mixReductionDb = c.reductionDb;
        summary.numberedForExistingFiles = c.numbered;
        summary.clippedFiles = c.clipped;
        summary.failureReason = c.reason;
        Settings settings;
        settings.format = c.format;
        EXPECT_EQ (buildExportResultText (summary, juce::File (c.folder), settings, c.ok), c.text) << c.what;
        EXPECT_EQ (exportResultTitle (summary, c.ok), c.title) << c.what;
    }
}

// Catches a clipped-files line that is shown for none or reads other than the export's own words.
TEST (ExportReport, ClippedFilesLine)
{
    EXPECT_EQ (clippedFilesLine (0), "");
    EXPECT_EQ (clippedFilesLine (1), "1 file clipped above full scale; choose 32 BIT to keep the peaks.");
    EXPECT_EQ (clippedFilesLine (12), "12 files clipped above full scale; choose 32 BIT to keep the peaks.");
}

// Catches a refused export whose alert loses the export's message, or leaves out the folder and the
// system's reason when the folder could not be made.
TEST (ExportReport, RefusalAlertNamesTheFolderAndReason)
{
    Summary summary;
    EXPECT_EQ (exportRefusalText ("No samples to export", summary, juce::File ("/x/Kit")), "No samples to export");
    summary.failureReason = "Permission denied";
    EXPECT_EQ (exportRefusalText ("Cannot create output folder", summary, juce::File ("/x/Kit")),
               "Cannot create output folder /x/Kit: Permission denied");
}

// Catches an export of takes missing audio whose report says nothing of them ("Exported 18 of 18
// WAV files" and no more), names the wrong take, cell or files, or grows without bound: the files
// from each damaged take are named under the take's number and cell, at most a few takes and files
// each, the rest counted; an instrument file names the takes it holds.
TEST (ExportReport, FilesFromTakesMissingAudioAreNamed)
{
    using Take = Summary::DamagedTakeExport;
    Summary summary;
    summary.filesWritten = summary.filesAttempted = 18;
    summary.activeSlotFiles = 12;
    summary.mixFiles = 6;
    Settings wav;
    EXPECT_EQ (damagedTakesExportText (summary, 0), "");

    summary.damagedTakes = { Take { 2, 0, 1, { "SLOT1/Kick_V01_RR02.wav", "MIX/Kick_MIX_V01_RR02.wav" } } };
    EXPECT_EQ (buildExportResultText (summary, juce::File ("/x/Kit"), wav, true),
               "Exported 18 of 18 WAV files.\nFolder: Kit\nActive Slots: 12 | Mix: 6\n"
               "2 files come from 1 take missing audio (AUDIO MISSING); retake it and export again:\n"
               "#2 V01 RR02: SLOT1/Kick_V01_RR02.wav, MIX/Kick_MIX_V01_RR02.wav\n");

    summary.damagedTakes.clear();
    for (int take = 1; take <= damagedExportTakesListed + 2; ++take)
    {
        juce::StringArray files;
        for (int slot = 1; slot <= damagedExportFilesListed + 3; ++slot)
            files.add ("SLOT" + juce::String (slot) + "/T" + juce::String (take) + ".wav");
        summary.damagedTakes.push_back ({ take, take - 1, 11, files });
    }
    const auto many = damagedTakesExportText (summary, 0);
    EXPECT_TRUE (many.startsWith ("36 files come from 6 takes missing audio (AUDIO MISSING); retake them and export again:\n"
                                  "#1 V01 RR12: SLOT1/T1.wav, SLOT2/T1.wav, SLOT3/T1.wav and 3 more\n"))
        << many;
    EXPECT_TRUE (many.endsWith ("#4 V04 RR12: SLOT1/T4.wav, SLOT2/T4.wav, SLOT3/T4.wav and 3 more\nand 2 more takes.\n")) << many;

    Settings instrument;
    instrument.format = 2;
    summary.damagedTakes = { Take { 4, 1, 0, {} }, Take { 9, 2, 2, {} } };
    EXPECT_EQ (damagedTakesExportText (summary, instrument.format),
               "The instrument file holds 2 takes missing audio (AUDIO MISSING): #4 V02 RR01, #9 V03 RR03.\n");
}
