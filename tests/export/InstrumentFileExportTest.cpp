// The instrument-file export through the processor's export entry, on a small in-memory library,
// with a random wrapping key in a private key file; written files are read back with the test
// decoder.

#include "ExportTestSupport.h"
#include "QliTestSupport.h"

#include "engine/SampleRateConverter.h"
#include "export/ExportMix.h"
#include "export/InstrumentFileRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using zorvi::test::ExportFixture;
using zorvi::test::fixtureSampleValue;
using zorvi::test::makeFixtureSample;
using zorvi::test::qli::ScopedTestKeyFile;
using Settings = ZorviQuendalAudioProcessor::ExportSettings;
using Sample = ZorviQuendalAudioProcessor::CapturedSample;

namespace
{
constexpr int qliFormat = 2;
constexpr int qlmFormat = 3;

Settings instrumentSettings (int format, double sampleRate = 0.0)
{
    Settings settings;
    settings.format = format;
    settings.sampleRate = sampleRate;
    return settings;
}

struct SlotSetup
{
    bool enabled = true;
    bool muted = false;
    bool solo = false;
    float outputGainDb = 0.0f;
    bool polarityInverted = false;
    juce::String name;
};

void setSlot (ExportFixture& f, int slot, const SlotSetup& setup)
{
    auto& live = f.processor->captureSlots[(size_t) slot];
    live.enabled = setup.enabled;
    live.muted = setup.muted;
    live.solo = setup.solo;
    live.outputGainDb = setup.outputGainDb;
    live.polarityInverted = setup.polarityInverted;
    live.name = setup.name;
}

/** Every slot of the fixture enabled and plain, so a test states only what differs. */
void resetSlots (ExportFixture& f)
{
    for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
        setSlot (f, s, {});
}

/** Names of every file in the folder, hidden ones (the writer's temporary files) included. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}

zorvi::test::qli::DecodedFile decodeExport (const juce::File& file, const ScopedTestKeyFile& key)
{
    return zorvi::test::qli::decodeFile (zorvi::test::qli::readFileBytes (file.getFullPathName().toStdString()), key.key.bytes);
}

void expectZeroSummary (const ZorviQuendalAudioProcessor::ExportSummary& summary)
{
    EXPECT_EQ (summary.filesWritten, 0);
    EXPECT_EQ (summary.filesAttempted, 0);
    EXPECT_EQ (summary.cellsExported, 0);
    EXPECT_EQ (summary.mixFiles, 0);
    EXPECT_EQ (summary.mixReductionDb, 0.0f);
}
} // namespace

// Catches an incomplete matrix written with holes, for either file kind.
TEST (InstrumentFileExport, IncompleteMatrixIsRefused)
{
    for (const int format : { qliFormat, qlmFormat })
    {
        ScopedTestKeyFile key;
        ExportFixture f;
        resetSlots (f);
        f.setMatrixSize (4, 3);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r)
                if (! (c == 2 && r == 1))
                    f.addCell (c, r, makeFixtureSample ({ 1 }, 64, 0.1f, 48000.0));

        EXPECT_FALSE (f.runExport (instrumentSettings (format))) << format;
        EXPECT_EQ (f.message, "QLI requires a complete VV x RR matrix.");
        expectZeroSummary (f.summary);
        EXPECT_TRUE (namesIn (f.output.folder).isEmpty()) << namesIn (f.output.folder).joinIntoString (" ");
    }
}

// Catches cells of different rates stored under one rate without resampling, or a chosen rate that
// does not resample the cells recorded at another one.
TEST (InstrumentFileExport, MixedCellRatesNeedOneChosenRate)
{
    ScopedTestKeyFile key;
    ExportFixture f;
    resetSlots (f);
    f.setMatrixSize (2, 1);
    f.addCell (0, 0, makeFixtureSample ({ 1 }, 480, 0.2f, 48000.0));
    f.addCell (1, 0, makeFixtureSample ({ 1 }, 441, 0.4f, 44100.0));

    EXPECT_FALSE (f.runExport (instrumentSettings (qliFormat, 0.0)));
    EXPECT_EQ (f.message, "Sources have different rates. Choose one QLI export sample rate.");
    expectZeroSummary (f.summary);
    EXPECT_TRUE (namesIn (f.output.folder).isEmpty());

    ASSERT_TRUE (f.runExport (instrumentSettings (qliFormat, 48000.0))) << f.message;
    const auto decoded = decodeExport (f.output.folder.getChildFile ("Snare.qli"), key);
    EXPECT_EQ (decoded.instrument.sampleRate, 48000u);
    ASSERT_EQ (decoded.instrument.cells.size(), 2u);
    EXPECT_EQ (decoded.instrument.cells[0].frameCount, 480u);
    EXPECT_EQ (decoded.instrument.cells[1].frameCount, 480u); // 441 frames at 44.1 kHz resampled

    // The resampled cell holds the converter's output, quantised.
    juce::AudioBuffer<float> source (1, 441);
    for (int i = 0; i < 441; ++i)
        source.setSample (0, i, fixtureSampleValue (0.4f, 0, i));
    const auto expected = zorvi::audio::convertSampleRate (source, 44100.0, 48000.0);
    ASSERT_EQ (expected.getNumSamples(), 480);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ (decoded.cellSamples[1][(size_t) i], zorvi::audio::toPcm24 (expected.getSample (0, i))) << i;
}

// Catches the wrong slots becoming microphones (a never-recorded or disabled slot taken, a muted or
// unsoloed one dropped), wrong microphone records, channels out of slot order, a slot's trimmed end
// ignored, or gain and polarity baked into the stored audio.
TEST (InstrumentFileExport, QlmMicrophonesComeFromEnabledRecordedSlots)
{
    ScopedTestKeyFile key;
    ExportFixture f;
    resetSlots (f);
    setSlot (f, 0, { true, false, true, -3.5f, true, "OH" });
    setSlot (f, 1, { true, false, false, 0.0f, false, "Never" });
    setSlot (f, 2, { true, true, false, 2.25f, false, "" });
    setSlot (f, 3, { false, false, false, 0.0f, false, "Off" });

    constexpr int frames = 300;
    f.setMatrixSize (2, 2);
    for (int c = 0; c < 2; ++c)
    {
        for (int r = 0; r < 2; ++r)
        {
            auto sample = makeFixtureSample ({ 2, 0, 1, 1 }, frames, 0.1f + 0.1f * (float) (c * 2 + r), 48000.0);
            if (c == 1 && r == 0)
                sample.slotAppliedEndSamples[2] = 100;
            f.addCell (c, r, std::move (sample));
        }
    }

    ASSERT_TRUE (f.runExport (instrumentSettings (qlmFormat))) << f.message;
    EXPECT_EQ (f.message, "Exported Snare.qlm (2 VV x 2 RR)");
    // The result dialog's counts: an instrument file of either kind is one MIX file, no slot file.
    EXPECT_EQ (f.summary.activeSlotFiles, 0);
    EXPECT_EQ (f.summary.mixFiles, 1);
    const auto decoded = decodeExport (f.output.folder.getChildFile ("Snare.qlm"), key);
    const auto& instrument = decoded.instrument;

    ASSERT_EQ (instrument.microphones.size(), 2u);
    EXPECT_EQ (instrument.microphones[0].name, "OH");
    EXPECT_EQ (instrument.microphones[0].channels, 2);
    EXPECT_EQ (instrument.microphones[0].gainMilliDb, -3500);
    EXPECT_TRUE (instrument.microphones[0].polarityInverted);
    EXPECT_FALSE (instrument.microphones[0].muted);
    EXPECT_EQ (instrument.microphones[1].name, "Mic 3");
    EXPECT_EQ (instrument.microphones[1].channels, 1);
    EXPECT_EQ (instrument.microphones[1].gainMilliDb, 2250);
    EXPECT_TRUE (instrument.microphones[1].muted);
    EXPECT_EQ (instrument.channels, 3);
    EXPECT_EQ (instrument.pcmGain, 0u);
    EXPECT_EQ (f.summary.mixReductionDb, 0.0f);

    ASSERT_EQ (decoded.cellSamples.size(), 4u);
    for (size_t cell = 0; cell < 4; ++cell)
    {
        const float peak = 0.1f + 0.1f * (float) cell;
        const int slot2End = cell == 2 ? 100 : frames; // cell (1, 0) is the third in column-major order
        ASSERT_EQ (instrument.cells[cell].frameCount, (std::uint64_t) frames);
        const auto& pcm = decoded.cellSamples[cell];
        for (int i = 0; i < frames; ++i)
        {
            ASSERT_EQ (pcm[(size_t) (i * 3 + 0)], zorvi::audio::toPcm24 (fixtureSampleValue (peak, 0, i))) << cell << " " << i;
            ASSERT_EQ (pcm[(size_t) (i * 3 + 1)], zorvi::audio::toPcm24 (fixtureSampleValue (peak, 1, i))) << cell << " " << i;
            const float slot2 = i < slot2End ? fixtureSampleValue (peak, 2, i) : 0.0f;
            ASSERT_EQ (pcm[(size_t) (i * 3 + 2)], zorvi::audio::toPcm24 (slot2)) << cell << " " << i;
        }
    }
}

// Catches a loud library stored clipped, a shared gain that is not recorded as QLM pcmGain (or is
// recorded for QLI), or a different attenuation for the two kinds.
TEST (InstrumentFileExport, LoudestSampleOfOnePointFiveSetsTheSharedGain)
{
    const float expectedGain = zorvi::audio::exportMixCeiling / 1.5f;
    for (const int format : { qliFormat, qlmFormat })
    {
        ScopedTestKeyFile key;
        ExportFixture f;
        resetSlots (f);
        f.setMatrixSize (1, 2);
        f.addCell (0, 0, makeFixtureSample ({ 1 }, 200, 0.5f, 48000.0));
        f.addCell (0, 1, makeFixtureSample ({ 1 }, 200, 1.5f, 48000.0));

        ASSERT_TRUE (f.runExport (instrumentSettings (format))) << f.message;
        const auto decoded = decodeExport (f.output.folder.getChildFile (format == qlmFormat ? "Snare.qlm" : "Snare.qli"), key);
        EXPECT_EQ (decoded.instrument.pcmGain, format == qlmFormat ? 3621825u : 0u);
        EXPECT_NEAR (f.summary.mixReductionDb, -3.62f, 0.005f);
        EXPECT_EQ (decoded.cellSamples[1][0], zorvi::audio::toPcm24 (1.5f * expectedGain));
        EXPECT_EQ (decoded.cellSamples[0][0], zorvi::audio::toPcm24 (0.5f * expectedGain));
        EXPECT_EQ (decoded.cellSamples[1][7], zorvi::audio::toPcm24 (fixtureSampleValue (1.5f, 0, 7) * expectedGain));
    }
}

// Catches a QLM file written whose attenuation its pcmGain cannot record, or the refusal applied to
// QLI, which records none.
TEST (InstrumentFileExport, QlmHeadroomRefusal)
{
    ScopedTestKeyFile key;
    ExportFixture f;
    resetSlots (f);
    f.setMatrixSize (1, 1);
    f.addCell (0, 0, makeFixtureSample ({ 1 }, 64, 100000.0f, 48000.0)); // needs about 100 dB

    EXPECT_FALSE (f.runExport (instrumentSettings (qlmFormat)));
    EXPECT_EQ (f.message, "QLM source exceeds supported PCM headroom.");
    expectZeroSummary (f.summary);
    EXPECT_TRUE (namesIn (f.output.folder).isEmpty());

    EXPECT_TRUE (f.runExport (instrumentSettings (qliFormat))) << f.message;
}

// Catches an existing instrument file replaced, the numbering rule broken for names that end in a
// digit, or an empty name giving an unnamed file.
TEST (InstrumentFileExport, FileNamesAreUniqueAcrossExports)
{
    struct Case
    {
        juce::String name;
        int format;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        { "Snare", qliFormat, "Snare.qli", "Snare2.qli" },
        { "Kit1", qliFormat, "Kit1.qli", "Kit1_2.qli" },
        { "  ", qliFormat, "articulation.qli", "articulation2.qli" },
        { "Toms", qlmFormat, "Toms.qlm", "Toms2.qlm" },
    };
    for (const auto& c : cases)
    {
        ScopedTestKeyFile key;
        ExportFixture f;
        resetSlots (f);
        f.fillMatrix (1, 1, { 1 }, 64);

        ASSERT_TRUE (f.runExport (instrumentSettings (c.format), {}, c.name)) << f.message;
        EXPECT_EQ (f.message, juce::String ("Exported ") + c.first + " (1 VV x 1 RR)");
        const auto firstBytes = zorvi::test::qli::readFileBytes (f.output.folder.getChildFile (c.first).getFullPathName().toStdString());

        ASSERT_TRUE (f.runExport (instrumentSettings (c.format), {}, c.name)) << f.message;
        EXPECT_EQ (f.message, juce::String ("Exported ") + c.second + " (1 VV x 1 RR)");
        EXPECT_EQ (namesIn (f.output.folder), juce::StringArray ({ c.first, c.second }));
        EXPECT_EQ (zorvi::test::qli::readFileBytes (f.output.folder.getChildFile (c.first).getFullPathName().toStdString()), firstBytes);
        const auto decoded = decodeExport (f.output.folder.getChildFile (c.second), key);
        EXPECT_EQ (decoded.instrument.name, juce::String (c.first).upToLastOccurrenceOf (".", false, false).toStdString());
        EXPECT_EQ (decoded.instrument.secondaryName, decoded.instrument.name);
    }
}

// Catches a pasted control character (a tab in the export or slot name) carried into the instrument
// file's text, which the writer refuses, where the sample files drop it.
TEST (InstrumentFileExport, ControlCharactersInNamesAreDropped)
{
    for (const int format : { qliFormat, qlmFormat })
    {
        ScopedTestKeyFile key;
        ExportFixture f;
        resetSlots (f);
        setSlot (f, 0, { true, false, false, 0.0f, false, "OH\tL" });
        setSlot (f, 1, { true, false, false, 0.0f, false, "\t" });
        f.fillMatrix (1, 1, { 1, 1 }, 64);

        const juce::String expectedFile = format == qlmFormat ? "Kit Room.qlm" : "Kit Room.qli";
        ASSERT_TRUE (f.runExport (instrumentSettings (format), {}, "Kit\t Room\n")) << f.message;
        EXPECT_EQ (namesIn (f.output.folder), juce::StringArray (expectedFile));
        const auto decoded = decodeExport (f.output.folder.getChildFile (expectedFile), key);
        EXPECT_EQ (decoded.instrument.name, "Kit Room");
        if (format == qlmFormat)
        {
            ASSERT_EQ (decoded.instrument.microphones.size(), 2u);
            EXPECT_EQ (decoded.instrument.microphones[0].name, "OHL");
            EXPECT_EQ (decoded.instrument.microphones[1].name, "Mic 2");
        }
    }
}

// Catches a wrong result line, summary or velocity zones for a full matrix, cells out of
// column-major order, or the modified-since-export flag left set after a successful export.
TEST (InstrumentFileExport, FullMatrixResultLineAndRecord)
{
    ScopedTestKeyFile key;
    ExportFixture f;
    resetSlots (f);
    f.fillMatrix (12, 12, { 1 }, 16);
    f.processor->modifiedSinceExport = true;

    ASSERT_TRUE (f.runExport (instrumentSettings (qliFormat)));
    EXPECT_EQ (f.message, "Exported Snare.qli (12 VV x 12 RR)");
    EXPECT_EQ (f.summary.filesWritten, 1);
    EXPECT_EQ (f.summary.filesAttempted, 1);
    EXPECT_EQ (f.summary.cellsExported, 144);
    EXPECT_EQ (f.summary.activeSlotFiles, 0);
    EXPECT_EQ (f.summary.mixFiles, 1);
    EXPECT_EQ (f.summary.mixReductionDb, 0.0f);
    EXPECT_FALSE (f.processor->modifiedSinceExport.load());

    const auto decoded = decodeExport (f.output.folder.getChildFile ("Snare.qli"), key);
    const auto& instrument = decoded.instrument;
    EXPECT_EQ (instrument.columns, 12);
    EXPECT_EQ (instrument.rows, 12);
    EXPECT_EQ (instrument.channels, 1);
    EXPECT_EQ (instrument.velocityZones, (std::vector<std::uint8_t> { 11, 21, 32, 42, 53, 64, 74, 85, 95, 106, 116, 127 }));
    EXPECT_TRUE (instrument.extraText.empty());
    EXPECT_NE (instrument.primaryId, instrument.secondaryId);
    ASSERT_EQ (instrument.cells.size(), 144u);
    for (size_t i = 0; i < 144; ++i)
    {
        EXPECT_EQ ((size_t) instrument.cells[i].column, i / 12) << i;
        EXPECT_EQ ((size_t) instrument.cells[i].row, i % 12) << i;
        EXPECT_EQ (instrument.cells[i].markerFrame, 0u) << i;
        // fillMatrix's peak rises with the cell in the same column-major order.
        EXPECT_EQ (decoded.cellSamples[i][0], zorvi::audio::toPcm24 (0.05f + 0.005f * (float) i)) << i;
    }
}

// Catches a QLI cell that is not the cell's MIX as the library holds it: slot gains, polarity, the
// mute rule, the Dynamics gain or the mono-into-stereo rule lost, or values off by one step after
// 24-bit quantisation.
TEST (InstrumentFileExport, QliAudioIsTheLibraryMixBitForBit)
{
    ScopedTestKeyFile key;
    ExportFixture f;
    resetSlots (f);
    setSlot (f, 1, { true, false, false, 0.0f, true, "Room" });
    setSlot (f, 2, { true, true, false, 0.0f, false, "Muted" });

    constexpr int frames = 500;
    f.setMatrixSize (1, 3);
    // Cell 0: mono slot 0, stereo slot 1 (inverted), muted slot 2. Cell 1: the same, silent through
    // Dynamics. Cell 2: slot 0 alone, mono, duplicated into both channels of the stereo file.
    f.addCell (0, 0, makeFixtureSample ({ 1, 2, 1 }, frames, 0.3f, 48000.0));
    auto silent = makeFixtureSample ({ 1, 2, 1 }, frames, 0.3f, 48000.0);
    silent.dynamicsGainDb = -100.0f;
    f.addCell (0, 1, std::move (silent));
    f.addCell (0, 2, makeFixtureSample ({ 1 }, frames / 2, 0.2f, 48000.0));

    ASSERT_TRUE (f.runExport (instrumentSettings (qliFormat))) << f.message;
    const auto decoded = decodeExport (f.output.folder.getChildFile ("Snare.qli"), key);
    EXPECT_EQ (decoded.instrument.channels, 2);
    EXPECT_TRUE (decoded.instrument.microphones.empty());
    ASSERT_EQ (decoded.cellSamples.size(), 3u);
    EXPECT_EQ (decoded.instrument.cells[2].frameCount, (std::uint64_t) (frames / 2));

    for (int i = 0; i < frames; ++i)
    {
        for (int k = 0; k < 2; ++k)
        {
            const float expected = fixtureSampleValue (0.3f, 0, i) - fixtureSampleValue (0.3f, 1 + k, i);
            ASSERT_EQ (decoded.cellSamples[0][(size_t) (i * 2 + k)], zorvi::audio::toPcm24 (expected)) << i << " " << k;
            ASSERT_EQ (decoded.cellSamples[1][(size_t) (i * 2 + k)], 0) << i << " " << k;
        }
    }
    for (int i = 0; i < frames / 2; ++i)
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ (decoded.cellSamples[2][(size_t) (i * 2 + k)], zorvi::audio::toPcm24 (fixtureSampleValue (0.2f, 0, i))) << i;
}

// Catches a QLI cell with nothing audible written as silence of no length, while QLM keeps muted
// microphones.
TEST (InstrumentFileExport, QliCellWithoutAudibleSlotIsRefused)
{
    ScopedTestKeyFile key;
    ExportFixture f;
    resetSlots (f);
    setSlot (f, 0, { true, true, false, 0.0f, false, "Kick" });
    f.fillMatrix (2, 1, { 1 }, 64);

    EXPECT_FALSE (f.runExport (instrumentSettings (qliFormat)));
    EXPECT_EQ (f.message, "Every QLI cell needs an audible slot selected for MIX.");
    expectZeroSummary (f.summary);
    EXPECT_TRUE (namesIn (f.output.folder).isEmpty());

    ASSERT_TRUE (f.runExport (instrumentSettings (qlmFormat))) << f.message;
    const auto decoded = decodeExport (f.output.folder.getChildFile ("Snare.qlm"), key);
    ASSERT_EQ (decoded.instrument.microphones.size(), 1u);
    EXPECT_TRUE (decoded.instrument.microphones[0].muted);
}

// Catches a cancel that is not honoured at some point of the export, leaves a file (or a temporary
// one) behind, fills the summary or clears the modified-since-export flag.
TEST (InstrumentFileExport, CancelAtAnyPollLeavesNothing)
{
    ScopedTestKeyFile key;
    ExportFixture f;
    resetSlots (f);
    f.fillMatrix (2, 2, { 1 }, 20000); // two blocks per cell

    int totalPolls = 0;
    ASSERT_TRUE (f.runExport (instrumentSettings (qliFormat), {}, "Count", [&] { ++totalPolls; return false; })) << f.message;
    f.output.folder.getChildFile ("Count.qli").deleteFile();
    // Before writing: once at the start, once per cell of the snapshot, once when the branch starts
    // and once per cell of the render pass.
    const int pollsBeforeWriting = 1 + 4 + 1 + 4;
    ASSERT_GT (totalPolls, pollsBeforeWriting);

    for (int cancelAt = 1; cancelAt <= totalPolls; ++cancelAt)
    {
        f.processor->modifiedSinceExport = true;
        int polls = 0;
        EXPECT_FALSE (f.runExport (instrumentSettings (qliFormat), {}, "Snare", [&] { return ++polls >= cancelAt; })) << cancelAt;
        if (cancelAt <= pollsBeforeWriting)
            EXPECT_EQ (f.message, "QLI export cancelled.") << cancelAt;
        else
            EXPECT_TRUE (f.message == "QLI export cancelled." || f.message == "QLI operation cancelled") << cancelAt << " " << f.message;
        expectZeroSummary (f.summary);
        EXPECT_TRUE (f.processor->modifiedSinceExport.load());
        EXPECT_TRUE (namesIn (f.output.folder).isEmpty()) << cancelAt << " " << namesIn (f.output.folder).joinIntoString (" ");
    }
}

// Catches an export that reports success or leaves a file when no wrapping key is configured.
TEST (InstrumentFileExport, MissingKeyFailsWithTheWritersMessage)
{
    zorvi::test::qli::TemporaryFolder keyFolder;
    zorvi::test::qli::ScopedKeyFileSetting setting (juce::String (keyFolder.path ("absent.hex")));
    ExportFixture f;
    resetSlots (f);
    f.fillMatrix (1, 1, { 1 }, 64);
    f.processor->modifiedSinceExport = true;

    EXPECT_FALSE (f.runExport (instrumentSettings (qliFormat)));
    EXPECT_EQ (f.message, "QLI wrapping key is uninitialized");
    expectZeroSummary (f.summary);
    EXPECT_TRUE (f.processor->modifiedSinceExport.load());
    EXPECT_TRUE (namesIn (f.output.folder).isEmpty());
}

// Catches a refusal of the instrument rules that the export does not reach with the library's own
// cells (rates, microphone layouts, non-finite audio), or one that leaves a file or a summary.
TEST (InstrumentFileExport, LibraryRefusals)
{
    struct Case
    {
        const char* what;
        int format;
        double sampleRate;
        std::function<void (ExportFixture&)> prepare;
        const char* message;
    };
    const Case cases[] = {
        { "fractional target rate", qliFormat, 44100.5, [] (ExportFixture& f) { f.fillMatrix (1, 1, { 1 }, 64); },
          "Choose a supported export sample rate." },
        { "target above 384 kHz", qliFormat, 400000.0, [] (ExportFixture& f) { f.fillMatrix (1, 1, { 1 }, 64); },
          "Choose a supported export sample rate." },
        { "source rate below 8 kHz", qliFormat, 48000.0, [] (ExportFixture& f) { f.fillMatrix (1, 1, { 1 }, 64, 4000.0); },
          "Unsupported source sample rate." },
        { "non-finite sample", qlmFormat, 0.0,
          [] (ExportFixture& f) {
              f.setMatrixSize (1, 1);
              auto sample = makeFixtureSample ({ 1 }, 64, 0.5f, 48000.0);
              sample.audio.writable().setSample (0, 10, std::numeric_limits<float>::infinity());
              f.addCell (0, 0, std::move (sample));
          },
          "MIX contains non-finite audio." },
        { "microphone missing in the first cell", qlmFormat, 0.0,
          [] (ExportFixture& f) {
              f.setMatrixSize (2, 1);
              f.addCell (0, 0, makeFixtureSample ({ 1 }, 64, 0.5f, 48000.0));
              f.addCell (1, 0, makeFixtureSample ({ 1, 1 }, 64, 0.5f, 48000.0));
          },
          "QLM requires every enabled microphone in every cell." },
        { "microphone stereo in one cell only", qlmFormat, 0.0,
          [] (ExportFixture& f) {
              f.setMatrixSize (2, 1);
              f.addCell (0, 0, makeFixtureSample ({ 1 }, 64, 0.5f, 48000.0));
              f.addCell (1, 0, makeFixtureSample ({ 2 }, 64, 0.5f, 48000.0));
          },
          "QLM requires identical microphone layouts in every cell." },
        { "no enabled recorded slot", qlmFormat, 0.0,
          [] (ExportFixture& f) {
              f.fillMatrix (1, 1, { 1 }, 64);
              setSlot (f, 0, { false, false, false, 0.0f, false, "Off" });
          },
          "QLM requires at least one enabled microphone." },
        // The copied audio is bounded before it is copied: these cells are never touched, so they
        // cost address space only.
        { "one cell above 1 GiB", qliFormat, 0.0,
          [] (ExportFixture& f) {
              f.setMatrixSize (1, 1);
              auto sample = makeFixtureSample ({ 1 }, 64, 0.5f, 48000.0);
              sample.audio.writable().setSize (1, (1 << 28) + 1, false, false, false);
              f.addCell (0, 0, std::move (sample));
          },
          "QLI render snapshot exceeds the supported memory limit." },
        { "cells together above 1 GiB", qlmFormat, 0.0,
          [] (ExportFixture& f) {
              f.setMatrixSize (2, 1);
              for (int c = 0; c < 2; ++c)
              {
                  auto sample = makeFixtureSample ({ 1 }, 64, 0.5f, 48000.0);
                  sample.audio.writable().setSize (1, (1 << 27) + 1, false, false, false);
                  f.addCell (c, 0, std::move (sample));
              }
          },
          "QLI render snapshot exceeds the supported memory limit." },
    };
    for (const auto& c : cases)
    {
        ScopedTestKeyFile key;
        ExportFixture f;
        resetSlots (f);
        c.prepare (f);
        EXPECT_FALSE (f.runExport (instrumentSettings (c.format, c.sampleRate))) << c.what;
        EXPECT_EQ (f.message, c.message) << c.what;
        expectZeroSummary (f.summary);
        EXPECT_TRUE (namesIn (f.output.folder).isEmpty()) << c.what;
    }
}
