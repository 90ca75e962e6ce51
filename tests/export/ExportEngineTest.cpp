// The sample-folder export of the processor, on a small in-memory library of known peaks.

#include "engine/SampleRateConverter.h"
#include "export/ExportEngine.h"
#include "export/ExportMix.h"
#include "ExportTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <type_traits>

using zorvi::test::ExportFixture;
using Settings = ZorviQuendalAudioProcessor::ExportSettings;

namespace
{
Settings makeSettings (bool activeSlots, bool mix, int format = 0, int bitDepth = 24, double sampleRate = 0.0)
{
    Settings settings;
    settings.activeSlots = activeSlots;
    settings.mix = mix;
    settings.format = format;
    settings.bitDepth = bitDepth;
    settings.sampleRate = sampleRate;
    return settings;
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}

/** The audio a fixture slot holds, as written by makeFixtureSample. */
juce::AudioBuffer<float> fixtureSlot (float peak, int firstChannel, int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int k = 0; k < channels; ++k)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (k, i, zorvi::test::fixtureSampleValue (peak, firstChannel + k, i));
    return buffer;
}

void expectBuffersNear (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, float tolerance)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_NEAR (actual.getSample (c, i), expected.getSample (c, i), tolerance) << "channel " << c << " frame " << i;
}
} // namespace

// Catches wrong counts in the result line, files in the wrong folders, or files an independent
// reader does not see with the written rate, depth, channels and length.
TEST (ExportEngine, TwelveCellsTwoSlotsAndMix)
{
    ExportFixture f;
    f.fillMatrix (4, 3, { 1, 2 }, 480);
    f.processor->modifiedSinceExport = true;

    ASSERT_TRUE (f.runExport (makeSettings (true, true)));
    EXPECT_EQ (f.message, "Exported 36 / 36 WAV files");
    EXPECT_EQ (f.summary.filesWritten, 36);
    EXPECT_EQ (f.summary.filesAttempted, 36);
    EXPECT_EQ (f.summary.cellsExported, 12);
    EXPECT_EQ (f.summary.activeSlotFiles, 24);
    EXPECT_EQ (f.summary.mixFiles, 12);
    EXPECT_EQ (f.summary.mixReductionDb, 0.0f);
    EXPECT_FALSE (f.processor->modifiedSinceExport.load());

    EXPECT_EQ (namesIn (f.output.folder), juce::StringArray ({ "MIX", "SLOT1", "SLOT2" }));
    EXPECT_TRUE (f.output.folder.getChildFile ("SLOT1/Snare_SLOT1_V01_RR01.wav").existsAsFile());
    EXPECT_TRUE (f.output.folder.getChildFile ("SLOT2/Snare_SLOT2_V04_RR03.wav").existsAsFile());
    EXPECT_TRUE (f.output.folder.getChildFile ("MIX/Snare_MIX_V02_RR03.wav").existsAsFile());

    const auto files = zorvi::test::listFilesBelow (f.output.folder);
    ASSERT_EQ (files.size(), 36);
    const auto info = zorvi::test::readWithSoxi (files);
    ASSERT_EQ (info.size(), 36u);
    for (const auto& [path, i] : info)
    {
        const bool mono = path.contains ("/SLOT1/");
        EXPECT_EQ (i.channels, mono ? 1 : 2) << path; // one stereo slot makes the MIX stereo
        EXPECT_EQ (i.sampleRate, 48000.0) << path;
        EXPECT_EQ (i.bits, 24) << path;
        EXPECT_EQ (i.samples, 480) << path;
    }
}

// Catches an export that says nothing of the takes missing audio it wrote, or names other files:
// the summary names each damaged take by its number and cell, with every file written from it (its
// slots' and its MIX), as paths below the folder; whole takes are not named.
TEST (ExportEngine, FilesFromTakesMissingAudioAreNamedInTheSummary)
{
    for (const bool activeSlots : { true, false })
    {
        SCOPED_TRACE (activeSlots ? "slots and MIX" : "MIX only");
        ExportFixture f;
        f.fillMatrix (2, 2, { 1, 2 }, 480);
        {
            const std::lock_guard<std::mutex> lock (f.processor->samplesMutex);
            auto& damaged = f.processor->samples[(size_t) f.processor->matrixTable[1].sampleIndex];
            damaged.droppedDeviceCycles = 2;
        }
        ASSERT_TRUE (f.runExport (makeSettings (activeSlots, true)));
        ASSERT_EQ (f.summary.damagedTakes.size(), 1u);
        const auto& take = f.summary.damagedTakes.front();
        EXPECT_EQ (take.takeNumber, 3);
        EXPECT_EQ (take.column, 1);
        EXPECT_EQ (take.row, 0);
        const auto expected = activeSlots ? juce::StringArray ({ "SLOT1/Snare_SLOT1_V02_RR01.wav", "SLOT2/Snare_SLOT2_V02_RR01.wav",
                                                                 "MIX/Snare_MIX_V02_RR01.wav" })
                                          : juce::StringArray ({ "MIX/Snare_MIX_V02_RR01.wav" });
        EXPECT_EQ (take.files, expected);
        for (const auto& file : take.files)
            EXPECT_TRUE (f.output.folder.getChildFile (file).existsAsFile()) << file;
    }
}

// Catches empty cells counted as exported, a wrong running number, or a row-major order.
TEST (ExportEngine, FullMatrixWithThreeEmptyCells)
{
    ExportFixture f;
    f.fillMatrix (12, 12, { 1 }, 64);
    {
        const std::lock_guard<std::mutex> lock (f.processor->samplesMutex);
        f.processor->matrixTable[5].sampleIndex = -1;
        f.processor->matrixTable[40].sampleIndex = 9999; // beyond the library: empty
        f.processor->matrixTable[143].sampleIndex = -1;
    }
    ASSERT_TRUE (f.runExport (makeSettings (true, false), "{index:03}_{velocity:02}_{rr:02}_{midi_velocity}"));
    EXPECT_EQ (f.summary.cellsExported, 141);
    EXPECT_EQ (f.message, "Exported 141 / 141 WAV files");

    const auto slot = f.output.folder.getChildFile ("SLOT1");
    EXPECT_TRUE (slot.getChildFile ("001_V01_RR01_11.wav").existsAsFile());
    EXPECT_TRUE (slot.getChildFile ("002_V01_RR02_11.wav").existsAsFile()); // column-major
    EXPECT_TRUE (slot.getChildFile ("007_V01_RR07_11.wav").existsAsFile());
    EXPECT_TRUE (slot.getChildFile ("141_V12_RR11_127.wav").existsAsFile());
    EXPECT_EQ (zorvi::test::listFilesBelow (f.output.folder).size(), 141);
}

// Catches a muted slot exported because it is soloed, solo ignored, or a solo on a slot without
// audio silencing every other slot.
TEST (ExportEngine, MuteAndSoloDecideWhichSlotsAreWritten)
{
    struct Case
    {
        const char* what;
        std::vector<int> soloed, muted;
        const char* expected;
    };
    const Case cases[] = {
        { "nothing set", {}, {}, "SLOT1 SLOT2 SLOT3" },
        { "one solo", { 1 }, {}, "SLOT2" },
        { "muted and soloed, another soloed", { 1, 2 }, { 1 }, "SLOT3" },
        { "solo on a slot without audio", { 6 }, {}, "SLOT1 SLOT2 SLOT3" },
        { "one muted", {}, { 0 }, "SLOT2 SLOT3" },
    };
    for (const auto& c : cases)
    {
        ExportFixture f;
        f.fillMatrix (2, 1, { 1, 1, 1 }, 64);
        for (int s : c.soloed)
            f.processor->captureSlots[(size_t) s].solo = true;
        for (int s : c.muted)
            f.processor->captureSlots[(size_t) s].muted = true;
        EXPECT_TRUE (f.runExport (makeSettings (true, false))) << c.what;
        EXPECT_EQ (namesIn (f.output.folder).joinIntoString (" "), c.expected) << c.what;
    }

    // The only soloed slot is also muted: nothing remains to write.
    ExportFixture f;
    f.fillMatrix (2, 1, { 1, 1 }, 64);
    f.processor->captureSlots[0].solo = true;
    f.processor->captureSlots[0].muted = true;
    f.processor->modifiedSinceExport = true;
    EXPECT_FALSE (f.runExport (makeSettings (true, true)));
    EXPECT_EQ (f.message, "No active slots to export");
    EXPECT_EQ (f.summary.filesAttempted, 0);
    EXPECT_EQ (f.summary.cellsExported, 2);
    EXPECT_TRUE (f.processor->modifiedSinceExport.load());
}

// Catches polarity or output gain applied to one kind of file only, or not at all.
TEST (ExportEngine, OutputGainAndPolarityApplyToSlotFilesAndMix)
{
    ExportFixture f;
    f.fillMatrix (1, 1, { 1 }, 256);
    f.processor->captureSlots[0].polarityInverted = true;
    f.processor->captureSlots[0].outputGainDb = -6.0f;
    ASSERT_TRUE (f.runExport (makeSettings (true, true, 0, 32)));

    auto expected = fixtureSlot (0.05f, 0, 1, 256);
    expected.applyGain (-std::pow (10.0f, -0.3f));
    expectBuffersNear (zorvi::test::readAudioFile (f.output.folder.getChildFile ("SLOT1/Snare_SLOT1_V01_RR01.wav")), expected, 1e-7f);
    expectBuffersNear (zorvi::test::readAudioFile (f.output.folder.getChildFile ("MIX/Snare_MIX_V01_RR01.wav")), expected, 1e-7f);
}

// Catches a Dynamics gain ignored, or a silent cell skipped instead of written silent.
TEST (ExportEngine, DynamicsGainAndSilentCells)
{
    ExportFixture f;
    f.setMatrixSize (3, 1);
    const float gains[] = { -6.0f, -100.0f, -140.0f };
    for (int c = 0; c < 3; ++c)
    {
        auto sample = zorvi::test::makeFixtureSample ({ 1 }, 128, 0.5f, 48000.0);
        sample.dynamicsGainDb = gains[c];
        f.addCell (c, 0, std::move (sample));
    }
    ASSERT_TRUE (f.runExport (makeSettings (true, true, 0, 32), "{velocity}_{peak}"));
    EXPECT_EQ (f.message, "Exported 6 / 6 WAV files");

    auto expected = fixtureSlot (0.5f, 0, 1, 128);
    expected.applyGain (std::pow (10.0f, -0.3f));
    expectBuffersNear (zorvi::test::readAudioFile (f.output.folder.getChildFile ("SLOT1/V1_-12.0dB.wav")), expected, 1e-7f);
    for (const auto* silent : { "SLOT1/V2_-100.0dB.wav", "SLOT1/V3_-100.0dB.wav", "MIX/V2_-100.0dB.wav", "MIX/V3_-100.0dB.wav" })
    {
        const auto audio = zorvi::test::readAudioFile (f.output.folder.getChildFile (silent));
        EXPECT_EQ (audio.getNumSamples(), 128) << silent;
        EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f) << silent;
    }
}

// Catches a depth or format that differs from the table (32-bit WAV is float, AIFF has no 32).
TEST (ExportEngine, BitDepthsAndFormats)
{
    const struct
    {
        int format;
        int requested;
        int bits;
        const char* extension;
        const char* result;
    } cases[] = { { 0, 16, 16, ".wav", "Exported 2 / 2 WAV files" },   { 0, 24, 24, ".wav", "Exported 2 / 2 WAV files" },
                  { 0, 32, 32, ".wav", "Exported 2 / 2 WAV files" },   { 0, 20, 24, ".wav", "Exported 2 / 2 WAV files" },
                  { 1, 16, 16, ".aiff", "Exported 2 / 2 AIFF files" }, { 1, 24, 24, ".aiff", "Exported 2 / 2 AIFF files" },
                  { 1, 32, 24, ".aiff", "Exported 2 / 2 AIFF files" } };
    ExportFixture f;
    f.fillMatrix (1, 1, { 2 }, 300);
    for (const auto& c : cases)
    {
        const auto folder = f.output.folder.getChildFile (juce::String (c.format) + "_" + juce::String (c.requested));
        ASSERT_TRUE (f.runExportInto (folder, makeSettings (true, true, c.format, c.requested)));
        EXPECT_EQ (f.message, c.result);
        const auto files = zorvi::test::listFilesBelow (folder);
        ASSERT_EQ (files.size(), 2);
        for (const auto& [path, i] : zorvi::test::readWithSoxi (files))
        {
            EXPECT_TRUE (path.endsWith (c.extension)) << path;
            EXPECT_EQ (i.bits, c.bits) << path;
            EXPECT_EQ (i.floatingPoint, c.bits == 32) << path;
            EXPECT_EQ (i.channels, 2) << path;
            EXPECT_EQ (i.samples, 300) << path;
        }
    }
}

// Catches cells forced to one rate when ORIGINAL is chosen, or a resampler other than the
// program's own when a rate is chosen.
TEST (ExportEngine, OriginalRateAndResampling)
{
    ExportFixture f;
    f.setMatrixSize (2, 1);
    f.addCell (0, 0, zorvi::test::makeFixtureSample ({ 1 }, 441, 0.5f, 44100.0));
    f.addCell (1, 0, zorvi::test::makeFixtureSample ({ 1 }, 480, 0.5f, 48000.0));

    const auto original = f.output.folder.getChildFile ("original");
    ASSERT_TRUE (f.runExportInto (original, makeSettings (true, false, 0, 32), "{velocity}_{sample_rate}"));
    auto info = zorvi::test::readWithSoxi (zorvi::test::listFilesBelow (original));
    EXPECT_EQ (info[original.getChildFile ("SLOT1/V1_44.1kHz.wav").getFullPathName()].sampleRate, 44100.0);
    EXPECT_EQ (info[original.getChildFile ("SLOT1/V1_44.1kHz.wav").getFullPathName()].samples, 441);
    EXPECT_EQ (info[original.getChildFile ("SLOT1/V2_48kHz.wav").getFullPathName()].sampleRate, 48000.0);

    const auto resampled = f.output.folder.getChildFile ("resampled");
    ASSERT_TRUE (f.runExportInto (resampled, makeSettings (true, true, 0, 32, 96000.0), "{velocity}_{sample_rate}"));
    info = zorvi::test::readWithSoxi (zorvi::test::listFilesBelow (resampled));
    ASSERT_EQ (info.size(), 4u);
    for (const auto& [path, i] : info)
    {
        EXPECT_EQ (i.sampleRate, 96000.0) << path;
        EXPECT_TRUE (path.contains ("_96kHz")) << path;
        EXPECT_EQ (i.samples, 960) << path; // 441 at 44.1 kHz and 480 at 48 kHz
    }
    const auto expected = zorvi::audio::convertSampleRate (fixtureSlot (0.5f, 0, 1, 441), 44100.0, 96000.0);
    expectBuffersNear (zorvi::test::readAudioFile (resampled.getChildFile ("SLOT1/V1_96kHz.wav")), expected, 1e-7f);
}

// Catches refusals that write anything, or texts that differ from the ones the window shows.
TEST (ExportEngine, RefusalsWriteNothing)
{
    {
        ExportFixture f;
        f.fillMatrix (1, 1, { 1 }, 64);
        f.processor->review = true;
        const auto target = f.output.folder.getChildFile ("out");
        EXPECT_FALSE (f.runExportInto (target, makeSettings (true, true)));
        EXPECT_EQ (f.message, "Accept and distribute the live recordings before exporting.");
        EXPECT_FALSE (target.exists());

        f.processor->review = false;
        EXPECT_FALSE (f.runExportInto (target, makeSettings (false, false)));
        EXPECT_EQ (f.message, "Select Active Slots or Mix");
        EXPECT_FALSE (target.exists());

        int polls = 0;
        EXPECT_FALSE (f.runExportInto (target, makeSettings (false, false, 2), {}, "Kit", [&] { return ++polls >= 2; }));
        EXPECT_EQ (f.message, "QLI export cancelled.");
        EXPECT_EQ (polls, 2); // the second poll came from the snapshot
        EXPECT_FALSE (target.exists());

        const auto blocker = f.output.folder.getChildFile ("file");
        blocker.replaceWithText ("x");
        f.summary.filesAttempted = 99;
        EXPECT_FALSE (f.runExportInto (blocker.getChildFile ("out"), makeSettings (true, true)));
        EXPECT_EQ (f.message, "Cannot create output folder");
        EXPECT_EQ (f.summary.failureReason, "Not a directory") << "a path through a plain file";
        EXPECT_EQ (f.summary.filesAttempted, 0);
        EXPECT_EQ (f.summary.cellsExported, 0);
    }
    {
        ExportFixture f;
        f.setMatrixSize (3, 3);
        const auto target = f.output.folder.getChildFile ("out");
        EXPECT_FALSE (f.runExportInto (target, makeSettings (true, true)));
        EXPECT_EQ (f.message, "No samples to export");
        EXPECT_FALSE (target.exists());
    }
}

// Catches a blocked slot folder that stops the export or is reported as success.
TEST (ExportEngine, FolderThatCannotBeCreatedCostsItsFiles)
{
    ExportFixture f;
    f.fillMatrix (2, 2, { 1, 1 }, 64);
    f.output.folder.getChildFile ("SLOT2").replaceWithText ("in the way");
    f.processor->modifiedSinceExport = true;
    EXPECT_FALSE (f.runExport (makeSettings (true, false)));
    EXPECT_EQ (f.message, "Exported 4 / 8 WAV files");
    EXPECT_EQ (f.summary.filesWritten, 4);
    EXPECT_EQ (f.summary.filesAttempted, 8);
    EXPECT_EQ (f.summary.failureReason, "File exists") << "the reason the system refused the folder";
    EXPECT_TRUE (f.processor->modifiedSinceExport.load());

    const auto info = zorvi::test::readWithSoxi (zorvi::test::listFilesBelow (f.output.folder.getChildFile ("SLOT1")));
    ASSERT_EQ (info.size(), 4u);
    for (const auto& [path, i] : info)
        EXPECT_EQ (i.samples, 64) << path;
}

// Catches a second export that overwrites the first instead of adding files beside it, and numbered
// names not counted as taken against the folder's files (or counted when taken against this
// export's own names only).
TEST (ExportEngine, ExportingTwiceAddsNumberedFiles)
{
    ExportFixture f;
    f.fillMatrix (2, 1, { 1 }, 64);
    ASSERT_TRUE (f.runExport (makeSettings (true, true)));
    EXPECT_EQ (f.summary.numberedForExistingFiles, 0);
    const auto first = f.output.folder.getChildFile ("SLOT1/Snare_SLOT1_V01_RR01.wav");
    const auto firstSize = first.getSize();
    f.processor->modifiedSinceExport = true;
    ASSERT_TRUE (f.runExport (makeSettings (true, true)));
    EXPECT_EQ (f.message, "Exported 4 / 4 WAV files");
    EXPECT_EQ (f.summary.numberedForExistingFiles, 4);
    EXPECT_FALSE (f.processor->modifiedSinceExport.load());
    EXPECT_EQ (first.getSize(), firstSize);
    EXPECT_EQ (namesIn (f.output.folder.getChildFile ("SLOT1")),
               juce::StringArray ({ "Snare_SLOT1_V01_RR01.wav", "Snare_SLOT1_V01_RR01_02.wav", "Snare_SLOT1_V02_RR01.wav",
                                    "Snare_SLOT1_V02_RR01_02.wav" }));

    // Two cells whose names expand alike in one export.
    ASSERT_TRUE (f.runExport (makeSettings (false, true), "same"));
    EXPECT_EQ (f.summary.numberedForExistingFiles, 0);
    EXPECT_TRUE (f.output.folder.getChildFile ("MIX/same.wav").existsAsFile());
    EXPECT_TRUE (f.output.folder.getChildFile ("MIX/same_02.wav").existsAsFile());
}

// Catches slot or library names that make the export write outside the chosen folder.
TEST (ExportEngine, HostileNamesStayInsideTheExportFolder)
{
    ExportFixture f;
    f.fillMatrix (1, 1, { 1, 1, 1, 1, 1, 1, 1 }, 64);
    const char* names[] = { "..", ".", "   ", "....", "../../escape", "~", "/" };
    for (int s = 0; s < 7; ++s)
        f.nameSlot (s, names[s]);

    const auto parent = f.output.folder.getChildFile ("parent");
    const auto target = parent.getChildFile ("export");
    ASSERT_TRUE (f.runExportInto (target, makeSettings (true, false), "{instrument}", "~"));
    EXPECT_EQ (namesIn (parent), juce::StringArray ({ "export" }));
    EXPECT_EQ (namesIn (target), juce::StringArray ({ "....escape", "SLOT1", "SLOT2", "SLOT3", "SLOT4", "SLOT7", "~" }));
    // getChildFile would read "~/..." as the home folder: the very trap the export must avoid.
    EXPECT_TRUE (juce::File (target.getFullPathName() + "/~/~.wav").existsAsFile());
    for (const auto& file : zorvi::test::listFilesBelow (f.output.folder))
        EXPECT_TRUE (file.isAChildOf (target)) << file.getFullPathName();
}

// Catches a truncated file left under its final name when the disk refuses the data.
TEST (ExportEngine, FailedWriteDeletesThePartialFile)
{
    ExportFixture f;
    f.setMatrixSize (2, 1);
    f.addCell (0, 0, zorvi::test::makeFixtureSample ({ 1 }, 64, 0.5f, 48000.0));
    f.addCell (1, 0, zorvi::test::makeFixtureSample ({ 1 }, 20000, 0.5f, 48000.0));
    {
        zorvi::test::FileSizeLimit limit (8192);
        EXPECT_FALSE (f.runExport (makeSettings (true, false)));
    }
    EXPECT_EQ (f.message, "Exported 1 / 2 WAV files");
    EXPECT_EQ (namesIn (f.output.folder.getChildFile ("SLOT1")), juce::StringArray ({ "Snare_SLOT1_V01_RR01.wav" }));
}

// Catches an export in which no file reached the disk that carries no reason, or another reason
// than the failing write's; and a reason left over from a failure when every file was written.
TEST (ExportEngine, FailedFilesCarryTheSystemsReason)
{
    ExportFixture f;
    f.fillMatrix (2, 1, { 1 }, 20000);
    {
        zorvi::test::FileSizeLimit limit (64);
        EXPECT_FALSE (f.runExport (makeSettings (true, false)));
    }
    EXPECT_EQ (f.summary.filesWritten, 0);
    EXPECT_EQ (f.summary.filesAttempted, 2);
    EXPECT_EQ (f.summary.failureReason, "File too large");
    EXPECT_TRUE (zorvi::test::listFilesBelow (f.output.folder).isEmpty()) << "a partial file was left";

    ASSERT_TRUE (f.runExport (makeSettings (true, false)));
    EXPECT_EQ (f.summary.failureReason, "");
}

// Catches samples beyond full scale written clipped without being counted, a count of samples
// rather than files, a MIX counted although the shared gain keeps it below full scale, or a
// 32-bit float file that loses the peak or is counted.
TEST (ExportEngine, FilesClippedAboveFullScaleAreCounted)
{
    const float plus2Db = std::pow (10.0f, 2.0f / 20.0f);
    const struct
    {
        int format;
        int bits;
        int clippedFiles;
    } cases[] = { { 0, 24, 2 }, { 0, 16, 2 }, { 1, 24, 2 }, { 0, 32, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.format) + "/" + juce::String (c.bits));
        ExportFixture f;
        f.setMatrixSize (2, 1);
        auto loud = zorvi::test::makeFixtureSample ({ 1, 1 }, 128, plus2Db, 48000.0);
        loud.audio.writable().setSample (0, 7, -plus2Db); // a second over in the same file
        f.addCell (0, 0, std::move (loud));
        f.addCell (1, 0, zorvi::test::makeFixtureSample ({ 1, 1 }, 128, 0.5f, 48000.0));
        ASSERT_TRUE (f.runExport (makeSettings (true, true, c.format, c.bits))) << f.message;
        EXPECT_EQ (f.summary.filesWritten, 6);
        EXPECT_EQ (f.summary.clippedFiles, c.clippedFiles);
        if (c.bits == 32)
        {
            const auto back = zorvi::test::readAudioFile (f.output.folder.getChildFile ("SLOT1/Snare_SLOT1_V01_RR01.wav"));
            EXPECT_EQ (back.getSample (0, 0), plus2Db) << "the float file keeps the peak";
        }
    }
}

// Catches a MIX that clips, a ceiling at full scale, attenuated slot files, or cells attenuated
// by different amounts.
TEST (ExportEngine, MixSharesOneCeilingGain)
{
    ExportFixture f;
    f.setMatrixSize (2, 1);
    f.addCell (0, 0, zorvi::test::makeFixtureSample ({ 1 }, 128, 0.6f, 48000.0));
    f.addCell (1, 0, zorvi::test::makeFixtureSample ({ 1 }, 128, 1.5f, 48000.0));
    ASSERT_TRUE (f.runExport (makeSettings (true, true, 0, 32), "{velocity}_{channel_format}_{peak}"));
    EXPECT_NEAR (f.summary.mixReductionDb, -3.6218f, 1e-3f);

    const float gain = 0.9885531f / 1.5f;
    const auto loud = zorvi::test::readAudioFile (f.output.folder.getChildFile ("MIX/V2_MONO_-0.1dB.wav"));
    EXPECT_NEAR (loud.getMagnitude (0, loud.getNumSamples()), zorvi::audio::exportMixCeiling, 1e-7f);
    const auto quiet = zorvi::test::readAudioFile (f.output.folder.getChildFile ("MIX/V1_MONO_-8.1dB.wav"));
    EXPECT_NEAR (quiet.getMagnitude (0, quiet.getNumSamples()), 0.6f * gain, 1e-7f);
    const auto slot = zorvi::test::readAudioFile (f.output.folder.getChildFile ("SLOT1/V2_MONO_+3.5dB.wav"));
    EXPECT_NEAR (slot.getMagnitude (0, slot.getNumSamples()), 1.5f, 1e-7f);
}

// Catches a MIX that does not subtract an inverted slot, or a stereo MIX from mono slots.
TEST (ExportEngine, InvertedCopyCancelsInTheMix)
{
    ExportFixture f;
    f.setMatrixSize (1, 1);
    auto sample = zorvi::test::makeFixtureSample ({ 1, 1 }, 128, 0.5f, 48000.0);
    sample.audio.writable().copyFrom (1, 0, sample.audio, 0, 0, 128);
    f.addCell (0, 0, std::move (sample));
    f.processor->captureSlots[1].polarityInverted = true;
    ASSERT_TRUE (f.runExport (makeSettings (false, true), "{slot}_{channel_format}_{peak}"));
    const auto file = f.output.folder.getChildFile ("MIX/MIX_MONO_-100.0dB.wav");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (zorvi::test::readWithSoxi ({ file }).begin()->second.channels, 1);
}

// Catches the lead token on the wrong slot or on MIX files.
TEST (ExportEngine, LeadTokenMarksTheEffectiveLeadSlotOnly)
{
    ExportFixture f;
    f.fillMatrix (1, 1, { 1, 1 }, 64);
    f.processor->effectiveLeadSlot = 1;
    f.nameSlot (0, "Top");
    f.nameSlot (1, "Bottom");
    ASSERT_TRUE (f.runExport (makeSettings (true, true), "{slot_name}{lead}"));
    EXPECT_TRUE (f.output.folder.getChildFile ("Top/Top.wav").existsAsFile());
    EXPECT_TRUE (f.output.folder.getChildFile ("Bottom/BottomLEAD.wav").existsAsFile());
    EXPECT_TRUE (f.output.folder.getChildFile ("MIX/MIX.wav").existsAsFile());
}

// Catches a peak token that stays unexpanded or wrong when it reaches the name through the
// library name or a slot name instead of the template.
TEST (ExportEngine, PeakTokenThroughInsertedTexts)
{
    ExportFixture f;
    f.fillMatrix (1, 1, { 1, 1 }, 64);
    f.nameSlot (1, "Room{peak}");
    ASSERT_TRUE (f.runExport (makeSettings (true, true), "{slot_name}", "Kit{peak}"));
    EXPECT_TRUE (f.output.folder.getChildFile ("Room{peak}/Room-26.0dB.wav").existsAsFile()); // fixture peak 0.05
    ASSERT_TRUE (f.runExport (makeSettings (false, true), "{instrument}", "Kit{peak}"));
    EXPECT_TRUE (f.output.folder.getChildFile ("MIX/Kit-20.0dB.wav").existsAsFile()); // two slots of 0.05 summed
}

// Catches resampled slot files that differ from converting each slot on its own (slots of equal
// length share one conversion call), or a slot cut to another slot's length.
TEST (ExportEngine, ResampledSlotsMatchOneConversionPerSlot)
{
    ExportFixture f;
    f.setMatrixSize (1, 1);
    auto sample = zorvi::test::makeFixtureSample ({ 1, 2, 1 }, 300, 0.4f, 48000.0);
    sample.slotAppliedEndSamples[0] = 100;
    f.addCell (0, 0, std::move (sample));
    f.processor->captureSlots[1].outputGainDb = -3.0f;
    f.processor->captureSlots[2].polarityInverted = true;
    ASSERT_TRUE (f.runExport (makeSettings (true, false, 0, 32, 44100.0), "{slot}"));

    const struct
    {
        int slot, firstChannel, channels, frames;
        float gain;
    } slots[] = { { 0, 0, 1, 100, 1.0f }, { 1, 1, 2, 300, std::pow (10.0f, -3.0f * 0.05f) }, { 2, 3, 1, 300, -1.0f } };
    for (const auto& s : slots)
    {
        auto source = fixtureSlot (0.4f, s.firstChannel, s.channels, s.frames);
        source.applyGain (s.gain);
        const auto expected = zorvi::audio::convertSampleRate (source, 48000.0, 44100.0);
        const auto name = "SLOT" + juce::String (s.slot + 1) + "/SL" + juce::String (s.slot + 1) + ".wav";
        expectBuffersNear (zorvi::test::readAudioFile (f.output.folder.getChildFile (name)), expected, 0.0f);
    }
}

// Catches the modified-since-export flag turned back into a plain bool: the export job clears it
// while the audio thread's filing of a new hit sets it.
TEST (ExportEngine, ModifiedSinceExportFlagIsAtomic)
{
    static_assert (std::is_same_v<decltype (ZorviQuendalAudioProcessor::modifiedSinceExport), std::atomic<bool>>);
    EXPECT_TRUE (std::atomic<bool>::is_always_lock_free);
}

// Catches a job left out or done twice by the export's workers, or an exception thrown on a worker
// thread that ends the process (std::terminate) instead of reaching the export's caller.
TEST (ExportWorkers, EveryJobOnceAndWorkerExceptionsReachTheCaller)
{
    constexpr size_t jobs = 200;
    std::vector<std::atomic<int>> done (jobs);
    std::atomic<size_t> next { 0 };
    zorvi::exporting::runOnWorkers ([&] (const std::atomic<bool>& stop) {
        for (size_t k = next++; k < jobs && ! stop; k = next++)
            ++done[k];
    }, jobs);
    for (size_t k = 0; k < jobs; ++k)
        EXPECT_EQ (done[k].load(), 1) << k;

    if (juce::SystemStats::getNumCpus() < 2)
        GTEST_SKIP() << "one core: the export runs its jobs on the calling thread only";

    // The calling thread holds its first job until a worker has thrown, so the exception surely
    // comes from another thread.
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> workerThrew { false };
    std::atomic<int> callerJobs { 0 };
    next = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    const auto work = [&] (const std::atomic<bool>& stop) {
        for (size_t k = next++; k < 64 && ! stop; k = next++)
        {
            if (std::this_thread::get_id() != caller)
            {
                workerThrew = true;
                throw std::bad_alloc();
            }
            ++callerJobs;
            while (! stop && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    };
    EXPECT_THROW (zorvi::exporting::runOnWorkers (work, 64), std::bad_alloc);
    EXPECT_TRUE (workerThrew.load());
    // The stop request ends the caller's loop: at most the job it held when a worker threw.
    EXPECT_LE (callerJobs.load(), 1);
}

// Catches a memory exhaustion while the cells are copied under the samples mutex that crashes the
// program or leaves the mutex locked, instead of leaving the export as an exception for the job
// runner to report.
TEST (ExportEngine, MemoryExhaustionWhileCopyingIsAnExceptionAndReleasesTheLock)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves the address space this test limits";
#else
    ExportFixture f;
    f.setMatrixSize (2, 1);
    for (int c = 0; c < 2; ++c)
    {
        auto sample = zorvi::test::makeFixtureSample ({ 1 }, 64, 0.5f, 48000.0);
        // 1 GiB per cell, never touched: it costs address space, not memory.
        sample.audio.writable().setSize (1, 1 << 28, false, false, false);
        f.addCell (c, 0, std::move (sample));
    }

    bool threwBadAlloc = false;
    {
        const zorvi::test::ScopedAddressSpaceLimit limit (384u << 20);
        // Only when the limit really holds: otherwise the copy would fault in gigabytes.
        if (! limit.holds())
            GTEST_SKIP() << "the address-space limit is not enforced here";
        try
        {
            f.runExport (makeSettings (true, true));
        }
        catch (const std::bad_alloc&)
        {
            threwBadAlloc = true;
        }
    }

    EXPECT_TRUE (threwBadAlloc);
    std::unique_lock<std::mutex> lock (f.processor->samplesMutex, std::try_to_lock);
    EXPECT_TRUE (lock.owns_lock());
    EXPECT_TRUE (zorvi::test::listFilesBelow (f.output.folder).isEmpty());
#endif
}
