// What a cell was built with, whether the library-wide settings have unapplied changes, and the
// INFO waveform snapshot of one slot of one cell.

#include "ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zorvi::processingtest;

// Catches a comparison that reports changes re-processing would not notice (END lengths of
// automatic slots, values that read the same after clamping) or misses real ones.
TEST (CellProcessingSettings, UnappliedChangesAreThoseReprocessingWouldNotice)
{
    using Change = std::function<void (Processor&)>;
    // The two noise floor rows bracket the comparison's tolerance: a difference of 0.0005 dB
    // counts as equal and 0.01 dB as a change. The clamping rows come in pairs too: fade 5 equals
    // an applied 10, while fade 40 does not.
    const struct
    {
        const char* name;
        // `pending` edits the library-wide values and `applied` the copies they are compared with.
        // A row whose `applied` does nothing compares against the default that the promotion has
        // just copied.
        Change pending, applied;
        bool changed;
    } rows[] = {
        { "start offset -5 against -4", [] (auto& p) { p.sampleStartOffsetMs = -5; }, [] (auto& p) { p.appliedSampleStartOffsetMs = -4; }, true },
        { "noise floor 0.0005 dB apart", [] (auto& p) { p.manualNoiseFloorDb = -60.0005f; }, [] (auto& p) { p.appliedManualNoiseFloorDb = -60.0f; }, false },
        { "noise floor 0.01 dB apart", [] (auto& p) { p.manualNoiseFloorDb = -60.01f; }, [] (auto& p) { p.appliedManualNoiseFloorDb = -60.0f; }, true },
        { "manual floor switched on", [] (auto& p) { p.manualNoiseFloorEnabled = true; }, [] (auto& p) { p.appliedManualNoiseFloorEnabled = false; }, true },
        { "END threshold", [] (auto& p) { p.autoEndThresholdDb = 9; }, [] (auto&) {}, true },
        { "END pad", [] (auto& p) { p.autoEndPadMs = 200; }, [] (auto&) {}, true },
        { "automatic slot, END 300 against 900", [] (auto& p) { p.tailEndMs[3] = 300; }, [] (auto& p) { p.appliedTailEndMs[3] = 900; }, false },
        { "manual slot, END 300 against 900", [] (auto& p) { p.tailManual[3] = true; p.tailEndMs[3] = 300; },
          [] (auto& p) { p.appliedTailManual[3] = true; p.appliedTailEndMs[3] = 900; }, true },
        { "manual slot, END 10 reads as 20", [] (auto& p) { p.tailManual[3] = true; p.tailEndMs[3] = 10; },
          [] (auto& p) { p.appliedTailManual[3] = true; p.appliedTailEndMs[3] = 20; }, false },
        { "END mode", [] (auto& p) { p.tailManual[5] = true; }, [] (auto&) {}, true },
        { "fade 5 reads as 10", [] (auto& p) { p.fadeOutMs[1] = 5; }, [] (auto& p) { p.appliedFadeOutMs[1] = 10; }, false },
        { "fade 40 against 10", [] (auto& p) { p.fadeOutMs[1] = 40; }, [] (auto& p) { p.appliedFadeOutMs[1] = 10; }, true },
        { "curve 3 reads as LINEAR", [] (auto& p) { p.fadeCurve[9] = 3; }, [] (auto& p) { p.appliedFadeCurve[9] = 0; }, false },
        { "curve SMOOTH against EXPONENTIAL", [] (auto& p) { p.fadeCurve[9] = 1; }, [] (auto& p) { p.appliedFadeCurve[9] = 2; }, true },
    };
    // All rows share this processor, so each one has to start from a full reset or it would
    // inherit the edits of the row before.
    Processor processor;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        processor.resetToDefaultPresetState();
        // Promotion must follow the reset, so that the applied copies equal the defaults. The
        // assertion below then proves that a reported change can only come from the row's own
        // edits.
        processor.promotePendingProcessingSettings();
        ASSERT_FALSE (processor.haveCurrentProcessingSettingsChanged());
        row.pending (processor);
        row.applied (processor);
        EXPECT_EQ (processor.haveCurrentProcessingSettingsChanged(), row.changed);
    }
}

// Catches settings read from outside the matrix, from an empty cell, or clamped on the way out.
TEST (CellProcessingSettings, ACellsSettingsComeFromItsSample)
{
    auto processor = makeProcessor();
    processor->setMatrixDimensions (2, 2);
    // Three takes in a 2 x 2 matrix leave cell (1, 1) empty, which the refusals below rely on.
    for (int k = 0; k < 3; ++k)
        fileTake (*processor, makeRawCapture (2, 0.1f + 0.1f * (float) k), 2);
    {
        // The lock ends with this block. A std::mutex is not recursive, so a processor call that
        // takes samplesMutex itself would hang if it were made in here.
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        auto& sample = processor->samples[0];
        // These values are deliberately out of range, so a getter that clamps would show: the
        // comparison test above reads END 10 as 20 and curve 3 as LINEAR, yet 7 and 5 have to come
        // back unchanged.
        sample.requestedOffsetMs = -70;
        sample.requestedManualEnd[1] = true;
        sample.requestedEndMs[1] = 7;
        sample.requestedSlotFadeCurve[1] = (Processor::SampleFadeCurve) 5;
    }

    Processor::CellProcessingSettings settings;
    ASSERT_TRUE (processor->getCellProcessingSettings (0, 0, settings));
    EXPECT_EQ (settings.offset, -70);
    EXPECT_TRUE (settings.tail[1].tailManual);
    EXPECT_EQ (settings.tail[1].tailEndMs, 7) << "copied without clamping";
    EXPECT_EQ ((int) settings.tail[1].fadeCurve, 5);
    // Slot 0 was not edited, so it still has the fade it was filed with; slot 1's edits must not
    // leak into it.
    EXPECT_EQ (settings.tail[0].fadeOutMs, 150);

    // Table rows are 12 wide, so column 12 of row 0 would land on index 12, the occupied cell (0,
    // 1), if only the flat index were checked. Column 2 lies inside the table but outside the 2 x
    // 2 matrix.
    for (const auto& [column, row] : { std::pair<int, int> { 12, 0 }, { -1, 0 }, { 2, 0 }, { 1, 1 } })
    {
        Processor::CellProcessingSettings untouched;
        // The marker value shows that a refused call leaves the caller's settings alone.
        untouched.offset = 99;
        EXPECT_FALSE (processor->getCellProcessingSettings (column, row, untouched)) << column << ", " << row;
        EXPECT_EQ (untouched.offset, 99);
    }

    Processor::CellProcessingEdits edits;
    EXPECT_FALSE (edits.hasChanges());
    edits.updateCurve[9] = true;
    EXPECT_TRUE (edits.hasChanges());
}

// Catches a snapshot of the wrong cell (fallback order), one that shows a cell lacking the slot,
// one without the layer or Dynamics gain, or wrong positions for raw and processed audio.
TEST (CellProcessingSettings, TheWaveformSnapshotShowsWhatTheCellPlays)
{
    auto processor = makeProcessor();
    fillLiveLibrary (*processor, 2, 2);
    // The table keeps 12 columns per row whatever the matrix dimensions, so cell (1, 1) is entry
    // 13. Going through it finds a sample by its cell, without assuming that takes lie in filing
    // order.
    const auto indexAt = [&processor] (int column, int row) { return processor->matrixTable[(size_t) (column + 12 * row)].sampleIndex; };
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        // Without slot 1, cell (1, 0) must be passed over by the fallback, which then reaches (1,
        // 1).
        processor->samples[(size_t) indexAt (1, 0)].slotChannelCounts[1] = 0;
        auto& shown = processor->samples[(size_t) indexAt (1, 1)];
        shown.layerNormalizationGain = 0.5f;
        // -6.0206 dB is a factor of about 0.5; with the layer gain of 0.5 the snapshot should show
        // the raw audio at 0.25.
        shown.dynamicsGainDb = -6.0206f;
    }

    // The arguments are slot, column and row; -1 for both column and row leaves the choice of cell
    // to the fallback.
    auto snapshot = processor->getInfoWaveformSnapshot (1, -1, -1);
    ASSERT_TRUE (snapshot.valid);
    EXPECT_EQ (snapshot.column, 1);
    EXPECT_EQ (snapshot.row, 1) << "the last column's first cell that has the slot";
    EXPECT_TRUE (snapshot.showsRawAudio);
    // Positions count from the zero start, so raw index 0 lies hitFrame samples before it. The
    // applied offset of -240 samples is -5 ms at 48 kHz.
    EXPECT_EQ (snapshot.displayStartSamples, -hitFrame);
    EXPECT_EQ (snapshot.appliedOffsetSamples, -240);
    const auto& source = processor->samples[(size_t) indexAt (1, 1)];
    EXPECT_NEAR (snapshot.audio.getSample (1, hitFrame), source.raw.getSample (1, hitFrame) * 0.25f, 1.0e-6f);
    EXPECT_EQ (snapshot.endSamples, source.slotAppliedEndSamples[1]);
    EXPECT_EQ (snapshot.fadeOutSamples, source.slotAppliedFadeOutSamples[1]);
    EXPECT_EQ (snapshot.requestedFadeOutMs, 150);

    // An explicitly chosen cell gets no fallback, although (1, 1) could show slot 1.
    snapshot = processor->getInfoWaveformSnapshot (1, 1, 0);
    EXPECT_FALSE (snapshot.valid) << "the chosen cell lacks the slot";
    EXPECT_EQ (snapshot.column, -1);
    EXPECT_EQ (snapshot.row, -1);

    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        auto& sample = processor->samples[(size_t) indexAt (0, 0)];
        // Converted as a plain power, -100 dB would leave a factor of 0.00001; the check below
        // demands exact zero.
        sample.dynamicsGainDb = -100.0f;
        auto& processedOnly = processor->samples[(size_t) indexAt (0, 1)];
        // With no raw capture left, the snapshot has to fall back to the processed audio.
        processedOnly.raw = {};
        auto& unfound = processor->samples[(size_t) indexAt (1, 0)];
        unfound.raw.writable().clear();
        unfound.sourceZeroStartSample = -1;
    }
    snapshot = processor->getInfoWaveformSnapshot (0, 0, 0);
    EXPECT_TRUE (snapshot.valid);
    EXPECT_EQ (snapshot.audio.getMagnitude (0, snapshot.audio.getNumSamples()), 0.0f) << "-100 dB plays silence";

    snapshot = processor->getInfoWaveformSnapshot (0, 0, 1);
    EXPECT_FALSE (snapshot.showsRawAudio);
    // Processed audio already begins at the applied offset, so that is its position relative to
    // the zero start.
    EXPECT_EQ (snapshot.displayStartSamples, snapshot.appliedOffsetSamples);
    EXPECT_EQ (snapshot.audio.getNumSamples(), processor->samples[(size_t) indexAt (0, 1)].audio.getNumSamples());

    snapshot = processor->getInfoWaveformSnapshot (0, 1, 0);
    EXPECT_TRUE (snapshot.showsRawAudio);
    // The -1 means that no start was found; negating it like a real zero start would place the
    // audio at 1.
    EXPECT_EQ (snapshot.displayStartSamples, 0) << "no zero start in silence";
}
