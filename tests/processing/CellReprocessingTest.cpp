// APPLY CELL and APPLY ALL: samples rebuilt from their raw captures with the INFO panel's edits,
// keeping everything the edits do not touch, written back only when nothing changed meanwhile.

#include "ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace zorvi::processingtest;

namespace
{
// Runs the cell re-processing call on small libraries and compares the samples before and after.
// The tests fill or file takes on the fixture's processor, note fingerprints or copies of what
// must survive, run apply, and then read the result through at(), message and progress. The notes
// have to be taken before the call, because the rebuild replaces what the matrix shows. Refusals
// are told apart by their message text, and successes by the stored requests, the rebuilt audio
// and the progress steps.
struct CellReprocessingFixture : OperationFixture
{

    // Forwards to the processor and leaves its text in message. The tests pass column and row -1
    // together with allCells true. A callback given here replaces record, so progress then stays
    // empty.
    bool apply (int column, int row, bool allCells, const Processor::CellProcessingEdits& edits, const Processor::ProgressCallback& callback = {})
    {
        // Tests compare progress as a whole list, so steps of an earlier run must not remain in
        // it.
        progress.clear();
        return processor->reapplyCellProcessingSettingsInternal (column, row, allCells, edits, message, callback ? callback : record);
    }

    // Looks the cell up in row order, 12 columns to a row: column 1, row 1 is entry 13. Neither
    // index is checked, so the cell must hold a sample. The reference points into the live
    // library, so tests fetch it after the operation and keep a fingerprint or a copy of anything
    // older.
    const Processor::CapturedSample& at (int column, int row) const
    {
        return processor->samples[(size_t) processor->matrixTable[(size_t) (column + 12 * row)].sampleIndex];
    }
};

// Flags the offset alone, so everything else about the cell must survive the rebuild. The value is
// passed on unclamped, which lets the range test send -80.
Processor::CellProcessingEdits offsetEdit (int offsetMs)
{
    Processor::CellProcessingEdits edits;
    // The value counts as an edit through this flag; edits without a flag are refused with "No
    // cell processing changes to apply".
    edits.updateOffset = true;
    edits.editOffset = offsetMs;
    return edits;
}

// Compares bytes, so even 0.0 against -0.0 counts as a difference. The length is compared first
// because memcmp would otherwise read past the end of a shorter b.
bool sameChannel (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    return a.getNumSamples() == b.getNumSamples()
           && std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) == 0;
}
} // namespace

// Catches an APPLY CELL that resets the cell's other processing (slot 2's manual END) to the
// library-wide settings, or that touches other cells.
TEST_F (CellReprocessingFixture, ApplyCellChangesOnlyTheEditedValue)
{
    // Set before the library is filled, so that its cells record a manual END of 300 ms on slot 2.
    processor->tailManual[2] = true;
    processor->tailEndMs[2] = 300;
    fillLiveLibrary (*processor, 2, 2, 3);
    processor->tailManual[2] = false; // the settings moved on since; the cell keeps its own
    processor->promotePendingProcessingSettings();
    // A fingerprint taken now is independent of the library and can be compared after the apply.
    const auto other = fingerprint (at (1, 1));

    ASSERT_TRUE (apply (0, 0, false, offsetEdit (-10))) << message;
    EXPECT_EQ (message, "Applied processing changes to selected cell");
    const auto& sample = at (0, 0);
    EXPECT_EQ (sample.requestedOffsetMs, -10);
    // -10 ms at 48 samples per ms is -480 samples.
    EXPECT_EQ (sample.appliedOffsetSamples, -480);
    EXPECT_TRUE (sample.requestedManualEnd[2]);
    EXPECT_EQ (sample.requestedEndMs[2], 300);
    // The end is counted from the start of the sample. That start moved 480 samples earlier, so
    // the count grows from 14400 to 14880 for the END to stay at the same place in the hit.
    EXPECT_EQ (sample.slotAppliedEndSamples[2], 300 * 48 + 480) << "the END stays 300 ms after the zero start";
    EXPECT_EQ (fingerprint (at (1, 1)), other);
    // With a single cell the first counted step already reaches 0.92, the share of the bar that
    // rebuilding takes up.
    const std::vector<std::pair<float, juce::String>> expected { { 0.0f, "APPLYING TO CELL" }, { 0.92f, "APPLYING TO CELL 1/1" },
                                                                 { 0.96f, "FINALIZING LIBRARY" }, { 1.0f, "COMPLETE" } };
    EXPECT_EQ (progress, expected);
}

// Catches an APPLY ALL that changes more than the edited curve: other slots' audio, ends or
// requested values, or the single values that describe slot 0.
TEST_F (CellReprocessingFixture, ApplyAllOfOneCurveChangesNothingElse)
{
    fillLiveLibrary (*processor, 2, 2);
    // Copies made ahead of the apply; they are matched to the rebuilt samples by index, so the
    // order of the samples must not change either.
    const std::vector<Processor::CapturedSample> before (processor->samples.begin(), processor->samples.end());
    Processor::CellProcessingEdits edits;
    edits.updateCurve[1] = true;
    edits.editCurve[1] = Processor::SampleFadeCurve::Exponential;
    ASSERT_TRUE (apply (-1, -1, true, edits)) << message;
    EXPECT_EQ (message, "Applied processing changes to 4 cells");

    // Starts from the old sample, carries over just the fields that slot 1's curve may change, and
    // compares the fingerprints. A difference in any other field the fingerprint covers then fails
    // without being listed here.
    for (size_t k = 0; k < before.size(); ++k)
    {
        SCOPED_TRACE (k);
        auto expected = before[k];
        const auto& after = processor->samples[k];
        EXPECT_EQ (after.requestedSlotFadeCurve[1], Processor::SampleFadeCurve::Exponential);
        EXPECT_TRUE (sameChannel (after.audio, expected.audio, 0)) << "slot 0 is rebuilt bit for bit";
        EXPECT_FALSE (sameChannel (after.audio, expected.audio, 1)) << "slot 1's fade has its new shape";
        // Everything else, levels and overviews of slot 1 aside, is as it was.
        expected.requestedSlotFadeCurve[1] = Processor::SampleFadeCurve::Exponential;
        // The channels were compared above, slot 0 for equality and slot 1 for a difference, so
        // the audio can be taken over whole.
        expected.audio = after.audio;
        expected.slotRms[1] = after.slotRms[1];
        expected.slotPeaks[1] = after.slotPeaks[1];
        // Only index 1 of the overviews is carried over, so slot 0's must still match the old
        // ones.
        expected.slotWaveforms.writable().slotWaveformMinimum[1] = after.slotWaveforms->slotWaveformMinimum[1];
        expected.slotWaveforms.writable().slotWaveformMaximum[1] = after.slotWaveforms->slotWaveformMaximum[1];
        EXPECT_EQ (fingerprint (after), fingerprint (expected));
    }
}

// Catches re-processing that stores peak and RMS other than those of the rebuilt audio: measured
// before the layer gain, or on slot 0 when the take's lead is another slot.
TEST_F (CellReprocessingFixture, RebuiltSamplesCarryTheLevelsOfTheirNewAudio)
{
    fillLiveLibrary (*processor, 2, 1);
    {
        // The block releases the mutex before apply runs. A std::mutex must not be locked again by
        // the thread that holds it.
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        // Each sample covers one mistake: sample 0 has a layer gain and keeps slot 0 as lead,
        // sample 1 has slot 1 as lead.
        processor->samples[0].layerNormalizationGain = 0.5f;
        processor->samples[1].sourceLeadSlot = 1;
    }
    // Writing the gain above did not touch the stored peak, so this is still the level without the
    // gain.
    const float unscaledPeak = processor->samples[0].peak;
    ASSERT_TRUE (apply (-1, -1, true, offsetEdit (-2))) << message;
    // Pairs of sample index and lead slot.
    for (const auto& [index, lead] : { std::pair<int, int> { 0, 0 }, { 1, 1 } })
    {
        SCOPED_TRACE (index);
        const auto& sample = processor->samples[(size_t) index];
        const auto [peak, rms] = levelsOfSlot (sample, lead);
        EXPECT_FLOAT_EQ (sample.peak, peak);
        EXPECT_FLOAT_EQ (sample.rms, rms);
        // With two slots, 1 - lead is the other one. If both had the same peak, a level measured
        // on the wrong slot would pass unseen.
        EXPECT_NE (levelsOfSlot (sample, 1 - lead).first, peak) << "the slots differ, so the lead matters";
    }
    // Expects half the old peak. A level measured before the gain would come out at the full old
    // peak.
    EXPECT_FLOAT_EQ (processor->samples[0].peak, 0.5f * unscaledPeak) << "the layer gain is in the level; the hit's peak stays inside";
}

// Catches edits applied outside the INFO panel's ranges.
TEST_F (CellReprocessingFixture, EditsAreClampedToTheirRanges)
{
    fillLiveLibrary (*processor, 2, 1);
    // A row sets an edit outside its range, and stored reads back the field where the clamped
    // request must end up. For example, an offset of 35 ms is stored as 20 and one of -80 ms as
    // -50.
    const struct
    {
        const char* name;
        std::function<void (Processor::CellProcessingEdits&)> edit;
        std::function<int (const Processor::CapturedSample&)> stored;
        int expected;
    } rows[] = {
        { "offset 35", [] (auto& e) { e = offsetEdit (35); }, [] (auto& s) { return s.requestedOffsetMs; }, 20 },
        { "offset -80", [] (auto& e) { e = offsetEdit (-80); }, [] (auto& s) { return s.requestedOffsetMs; }, -50 },
        { "END 5", [] (auto& e) { e.updateManual[0] = e.editManual[0] = true; e.updateEnd[0] = true; e.editEnd[0] = 5; },
          [] (auto& s) { return s.requestedEndMs[0]; }, 20 },
        { "fade 6000", [] (auto& e) { e.updateFade[0] = true; e.editFade[0] = 6000; }, [] (auto& s) { return s.requestedSlotFadeOutMs[0]; }, 5000 },
    };
    // The rows work on the same cell one after another without a refill. That is harmless for the
    // expected values, since a request replaces the earlier one instead of adding to it.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Processor::CellProcessingEdits edits;
        row.edit (edits);
        // An edit out of range is clamped, not refused, so the call must succeed.
        ASSERT_TRUE (apply (1, 0, false, edits)) << message;
        EXPECT_EQ (row.stored (at (1, 0)), row.expected);
    }
    // Relies on the fade row having left slot 0 at 5000 ms.
    EXPECT_EQ (at (1, 0).requestedFadeOutMs, 5000) << "the single value follows slot 0";
}

// Catches progress that does not count items or reach the documented fractions.
TEST_F (CellReprocessingFixture, ApplyAllReportsEveryItem)
{
    fillLiveLibrary (*processor, 7, 1);
    ASSERT_TRUE (apply (-1, -1, true, offsetEdit (-3))) << message;
    EXPECT_EQ (message, "Applied processing changes to 7 cells");
    // One opening step, seven cells, finalizing and complete make ten. An assertion that stops the
    // test, because the checks below index up to 9.
    ASSERT_EQ (progress.size(), 10u);
    EXPECT_EQ (progress.front(), (std::pair<float, juce::String> { 0.0f, "APPLYING TO ALL CELLS" }));
    // Cell i reports at entry i + 1, behind the opening step, and the seven steps share 0.92
    // evenly.
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (progress[(size_t) i + 1].second, "APPLYING TO ALL CELLS " + juce::String (i + 1) + "/7");
        EXPECT_NEAR (progress[(size_t) i + 1].first, (float) (i + 1) * 0.92f / 7.0f, 1.0e-6f);
    }
    // The same first step as a plain number: 0.92 / 7 is 0.1314.
    EXPECT_NEAR (progress[1].first, 0.131f, 0.0005f);
    EXPECT_EQ (progress[8], (std::pair<float, juce::String> { 0.96f, "FINALIZING LIBRARY" }));
    EXPECT_EQ (progress[9], (std::pair<float, juce::String> { 1.0f, "COMPLETE" }));
    for (const auto& sample : processor->samples)
        EXPECT_EQ (sample.requestedOffsetMs, -3);
}

// Catches a failure that leaves part of a result behind, moves the generation, or ends Auto Trim's
// or Dynamics' undo; and a take filed meanwhile that is overwritten by a stale rebuild.
TEST_F (CellReprocessingFixture, FailuresLeaveTheLibraryAsItWas)
{
    // Dynamics and then Auto Trim are applied first, so that a failed edit has two undo records it
    // could wrongly end.
    fillLiveLibrary (*processor, 2, 2);
    Processor::DynamicsSettings settings;
    settings.amount = 0.5f;
    settings.low = -30.0f;
    settings.high = -10.0f;
    processor->setDynamicsSettings (settings);
    processor->applyDynamics();
    Processor::AutoTrimPlan plan;
    ASSERT_TRUE (processor->analyseAutoTrim (plan, message, {}));
    ASSERT_TRUE (processor->applyAutoTrim (plan, message, {}));

    // Damages a sample directly instead of through an operation of the processor, so both undo
    // records stay available, which the loop asserts.
    const auto breakSample = [this] (int index, const std::function<void (Processor::CapturedSample&)>& change) {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        change (processor->samples[(size_t) index]);
    };
    // The order of the rows matters, as the library is not refilled and damage adds up: the last
    // row still has sample 3 from the row before, yet must report sample 2's missing capture.
    // Column 12 in row 0 would be table entry 12, the filled cell at column 0, row 1, so it takes
    // a check of the column itself to refuse it.
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        int column, row;
        bool allCells;
        Processor::CellProcessingEdits edits;
        const char* message;
    } rows[] = {
        { "no edit", {}, 0, 0, false, {}, "No cell processing changes to apply" },
        { "column 12", {}, 12, 0, false, offsetEdit (-3), "Selected matrix cell is not available" },
        { "column -1", {}, -1, 0, false, offsetEdit (-3), "Selected matrix cell is not available" },
        { "no zero start to be found", [&] { breakSample (3, [] (auto& s) { s.raw.writable().clear(); s.sourceZeroStartSample = s.autoTrimZeroStartSample = -1; }); },
          -1, -1, true, offsetEdit (-3), "A matrix cell could not be rebuilt" },
        { "no raw capture", [&] { breakSample (2, [] (auto& s) { s.raw = {}; }); }, -1, -1, true, offsetEdit (-3),
          "Original source audio is not available for this cell" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Rows without damage hold an empty std::function, and calling one throws.
        if (row.prepare)
            row.prepare();
        // Taken after prepare, so the deliberate damage is part of the state that must be kept.
        const auto before = ProcessorState::of (*processor);
        // Without both undo records in place, the comparison below could not show that a failure
        // ends one.
        ASSERT_TRUE (before.canUndoAutoTrim && before.dynamicsUndoAvailable);
        EXPECT_FALSE (apply (row.column, row.row, row.allCells, row.edits));
        EXPECT_EQ (message, row.message);
        EXPECT_TRUE (ProcessorState::of (*processor) == before);
    }
}

// Catches a rebuild written over a library that changed while it trimmed (here a take filed
// from the progress callback), and refusals for empty cells and libraries.
TEST_F (CellReprocessingFixture, ALibraryChangedMeanwhileIsNotOverwritten)
{
    // Three columns for two takes leave a free cell for the take that arrives during the apply.
    processor->setMatrixDimensions (3, 1);
    fileTake (*processor, makeRawCapture (2, 0.1f, 1), 2);
    fileTake (*processor, makeRawCapture (2, 0.2f, 2), 2);
    std::vector<juce::String> before;
    for (const auto& sample : processor->samples)
        before.push_back (fingerprint (sample));

    // The trailing space in the prefix skips the opening step, which has no count, so the take is
    // filed once a cell has been reported as done. The flag keeps the second cell's report from
    // filing another.
    bool filed = false;
    EXPECT_FALSE (apply (-1, -1, true, offsetEdit (-3), [&] (float, const juce::String& text) {
        if (text.startsWith ("APPLYING TO ALL CELLS ") && ! filed)
            filed = fileTake (*processor, makeRawCapture (2, 0.3f, 3), 2);
    }));
    // If no take was filed, the refusal above would have had some other cause.
    ASSERT_TRUE (filed);
    EXPECT_EQ (message, "The sample library changed while processing");
    ASSERT_EQ (processor->samples.size(), 3u);
    // Covers the two older takes; the third sample is the one filed meanwhile.
    for (size_t k = 0; k < before.size(); ++k)
        EXPECT_EQ (fingerprint (processor->samples[k]), before[k]) << k;

    // Column 3 now exists but holds no take, which must give a different message from a column
    // outside the matrix.
    processor->setMatrixDimensions (4, 1);
    EXPECT_FALSE (apply (3, 0, false, offsetEdit (-3)));
    EXPECT_EQ (message, "Selected matrix cell is empty");
    processor->clearSamples();
    EXPECT_FALSE (apply (-1, -1, true, offsetEdit (-3)));
    EXPECT_EQ (message, "There are no matrix cells to process");
}

// Catches a stem library trimmed with the processor's learned floors instead of the floors the
// import measured.
TEST_F (CellReprocessingFixture, AnImportedLibraryTrimsWithTheImportsFloors)
{
    fillLiveLibrary (*processor, 2, 1);
    // Set after filling, which turns the finished live library into an imported one with a floor
    // of -40 dB in every slot.
    processor->captureMode = 1;
    processor->offlineNoise.fill (-40.0f);

    Processor::CellProcessingEdits edits;
    // A fade edit is enough to have the cell trimmed again, and it leaves the offset and END
    // requests alone.
    edits.updateFade[0] = true;
    edits.editFade[0] = 120;
    ASSERT_TRUE (apply (0, 0, false, edits)) << message;

    const auto& sample = at (0, 0);
    // The reference trims below must use the settings of the edited cell, so the same 120 ms fade
    // is put into this local copy.
    auto settings = processor->getProcessingSettings (true);
    settings.slots[0].fadeOutMs = 120;
    std::array<float, Processor::numCaptureSlots> floors;
    // trimCapture is given the floors as linear levels: -40 dB is 0.01.
    floors.fill (std::pow (10.0f, -40.0f / 20.0f));
    std::array<int, Processor::numCaptureSlots> withImportFloors {}, withLearnedFloors {};
    float peak = 0.0f, rms = 0.0f;
    // Trims the same raw capture twice with the same arguments except for the floors: first those
    // of the import, then a null pointer, which leaves the processor's learned ones in use. Only
    // the detected ends are compared.
    processor->trimCapture (sample.raw, sample.raw.getNumSamples(), hitFrame, monoRouting (2), rate, peak, rms, settings, &floors, nullptr,
                            nullptr, nullptr, false, nullptr, &withImportFloors, false, hitFrame);
    processor->trimCapture (sample.raw, sample.raw.getNumSamples(), hitFrame, monoRouting (2), rate, peak, rms, settings, nullptr, nullptr,
                            nullptr, nullptr, false, nullptr, &withLearnedFloors, false, hitFrame);
    ASSERT_NE (withImportFloors[0], withLearnedFloors[0]) << "the fixture must tell the floors apart";
    EXPECT_EQ (sample.slotDetectedEndSamples[0], withImportFloors[0]);
    EXPECT_EQ (sample.requestedSlotFadeOutMs[0], 120);
}

// Catches a success that leaves an older Auto Trim undo available: its UNDO would put back the
// samples from before APPLY CELL, APPLY ALL or a library reload rebuilt them.
TEST_F (CellReprocessingFixture, ASuccessEndsTheAutoTrimUndo)
{
    // The lambdas hold this and look processor up when they run, so they act on the new processor
    // the loop creates.
    const struct
    {
        const char* name;
        std::function<bool()> run;
    } rows[] = {
        { "APPLY CELL", [this] { return apply (0, 0, false, offsetEdit (-3)); } },
        { "APPLY ALL", [this] { return apply (-1, -1, true, offsetEdit (-3)); } },
        { "library reload", [this] { return processor->reapplyCurrentProcessingSettings (message, record); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A new processor for each row, since the row before has used up its Auto Trim undo.
        processor = makeProcessor();
        fillLiveLibrary (*processor, 2, 2);
        Processor::AutoTrimPlan plan;
        ASSERT_TRUE (processor->analyseAutoTrim (plan, message, {})) << message;
        ASSERT_TRUE (processor->applyAutoTrim (plan, message, {})) << message;
        ASSERT_TRUE (processor->canUndoAutoTrim());

        ASSERT_TRUE (row.run()) << message;
        EXPECT_FALSE (processor->canUndoAutoTrim());
        // Noted after the rebuild, so that an undo which reports failure but still puts old
        // samples back is caught.
        const auto rebuilt = fingerprint (at (0, 0));
        EXPECT_FALSE (processor->undoAutoTrim (message));
        EXPECT_EQ (message, "Auto Trim undo unavailable after other sample edits.");
        EXPECT_EQ (fingerprint (at (0, 0)), rebuilt) << "the rebuilt sample stays";
    }
}
