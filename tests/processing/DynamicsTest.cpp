// The processor's Dynamics operations: what the model measures, settings stored with their
// limits, apply, undo and reset with their history, the preview, and refusals that change nothing.

#include "ProcessingTestSupport.h"

#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace zorvi::processingtest;

namespace
{
// Exercises the Dynamics operations on a processor whose library has takes at known levels. The
// tests set pending settings, then apply, cancel, undo or reset them, and check the gains stored
// in the samples, the pending and applied settings, the undo stacks and the edit generation.
// Refusals are checked by comparing the state before and after the call. Several tests write
// flags, peaks or gains straight into the processor to reach states that the operations themselves
// would not produce. The preview test goes one step further and measures the gain in the rendered
// audio.
const std::vector<std::vector<float>> threeColumns { { -40.0f, -38.0f }, { -30.0f, -28.0f }, { -20.0f, -18.0f } };

// Settings that clearly move the gains: the outer columns of threeColumns have their centres at
// -39 and -19 dB, and full amount takes these to -36 and -12. The initialised flag is left alone,
// because setDynamicsSettings sets it; code that writes the pending settings directly has to set
// it itself.
Processor::DynamicsSettings balanced()
{
    Processor::DynamicsSettings settings;
    settings.low = -36.0f;
    settings.high = -12.0f;
    settings.amount = 1.0f;
    settings.tightness = 0.5f;
    return settings;
}

// Returns a copy in sample order, taken under the lock, so a later operation cannot change a list
// noted earlier.
std::vector<float> gains (const Processor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    std::vector<float> result;
    for (const auto& sample : processor.samples)
        result.push_back (sample.dynamicsGainDb);
    return result;
}

// Compares the floats by their bits, so a NaN equals the same NaN and 0.0 differs from -0.0. The
// members are compared one by one because padding bytes in the struct may differ; a new member has
// to be added here too.
bool sameBits (const Processor::DynamicsSettings& a, const Processor::DynamicsSettings& b)
{
    return a.initialised == b.initialised && a.adaptiveRr == b.adaptiveRr && a.curve == b.curve
           && std::memcmp (&a.low, &b.low, sizeof (float)) == 0 && std::memcmp (&a.high, &b.high, sizeof (float)) == 0
           && std::memcmp (&a.amount, &b.amount, sizeof (float)) == 0 && std::memcmp (&a.tightness, &b.tightness, sizeof (float)) == 0;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own processor and
// the six takes of threeColumns.
struct DynamicsFixture : ::testing::Test
{
    std::unique_ptr<Processor> processor = makeProcessor();

    void SetUp() override { fillLevelLibrary (*processor, threeColumns); }

    // Changes the stored peak of slot 0 and leaves the audio as it is, since the model measures
    // from the stored peak. The index is not checked.
    void setLeadPeak (int sampleIndex, float peak)
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        processor->samples[(size_t) sampleIndex].slotPeaks[0] = peak;
    }
};
} // namespace

// Catches a lead slot measured at or below 1e-9, or one whose peak is infinite or NaN ("exceeds
// 1e-9" must not admit them): the model is invalid and set, apply and reset do nothing.
TEST_F (DynamicsFixture, UnmeasurableLeadPeaksMakeTheModelInvalid)
{
    // One bad cell out of six must be enough to make the whole model invalid.
    for (const float peak : { 1.0e-9f, 0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (peak);
        setLeadPeak (3, peak);
        // Taken after the peak was changed, so the comparison sees what the three operations do
        // and nothing else.
        const auto before = ProcessorState::of (*processor);
        const auto snapshot = processor->getDynamicsSnapshot();
        EXPECT_FALSE (snapshot.valid);
        EXPECT_EQ (snapshot.status, "COMPLETE MATRIX REQUIRED / SAME LEAD SLOT");
        processor->setDynamicsSettings (balanced());
        processor->applyDynamics();
        processor->resetDynamics();
        EXPECT_TRUE (ProcessorState::of (*processor) == before);
        EXPECT_FALSE (processor->dynamicsPending.load());
    }
    // The limit itself is refused in the loop above, so this value marks the other side of the
    // boundary.
    setLeadPeak (3, 1.1e-9f);
    EXPECT_TRUE (processor->getDynamicsSnapshot().valid) << "just above the limit is measured";
}

// Catches settings stored outside their ranges, non-finite input stored in part, or settings
// equal to the applied ones left pending.
TEST_F (DynamicsFixture, SettingsAreClampedAndEqualSettingsAreNotPending)
{
    // High is kept at least 0.1 dB above low: -20 and -30 become -20 and -19.9. Low stops at 23.9
    // so that high still fits below its own limit of 24. Amount and tightness are held to 0..1 and
    // the curve to 0..2.
    const struct
    {
        const char* name;
        float low, high, amount, tightness;
        int curve;
        float storedLow, storedHigh, storedAmount, storedTightness;
        int storedCurve;
    } rows[] = {
        { "high below low", -20.0f, -30.0f, 0.5f, 0.5f, 1, -20.0f, -19.9f, 0.5f, 0.5f, 1 },
        { "low above 23.9", 30.0f, 40.0f, 0.5f, 0.5f, 2, 23.9f, 24.0f, 0.5f, 0.5f, 2 },
        { "low below -60", -90.0f, -10.0f, 2.0f, -1.0f, 7, -60.0f, -10.0f, 1.0f, 0.0f, 2 },
        { "curve below 0", -40.0f, -10.0f, 0.3f, 0.2f, -3, -40.0f, -10.0f, 0.3f, 0.2f, 0 },
    };
    // The rows replace each other's pending settings on one processor. None of them equals the
    // applied settings, so all must be left pending.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Processor::DynamicsSettings settings;
        settings.low = row.low;
        settings.high = row.high;
        settings.amount = row.amount;
        settings.tightness = row.tightness;
        settings.curve = row.curve;
        const int generation = processor->sampleEditGeneration.load();
        processor->setDynamicsSettings (settings);
        const auto& stored = processor->pendingDynamicsSettings;
        // The row did not set this flag; storing the settings does.
        EXPECT_TRUE (stored.initialised);
        EXPECT_NEAR (stored.low, row.storedLow, 1.0e-5f);
        EXPECT_NEAR (stored.high, row.storedHigh, 1.0e-5f);
        EXPECT_FLOAT_EQ (stored.amount, row.storedAmount);
        EXPECT_FLOAT_EQ (stored.tightness, row.storedTightness);
        EXPECT_EQ (stored.curve, row.storedCurve);
        EXPECT_TRUE (processor->dynamicsPending.load());
        EXPECT_EQ (processor->sampleEditGeneration.load(), generation + 1);
    }

    // The last row's settings are still pending here and must survive the refused call.
    const auto pendingBefore = processor->pendingDynamicsSettings;
    const int generation = processor->sampleEditGeneration.load();
    auto broken = balanced();
    // The other values are valid, so storing them one by one before meeting the NaN would show up
    // as a changed record.
    broken.amount = std::numeric_limits<float>::quiet_NaN();
    processor->setDynamicsSettings (broken);
    EXPECT_TRUE (sameBits (processor->pendingDynamicsSettings, pendingBefore)) << "nothing of it is stored";
    EXPECT_EQ (processor->sampleEditGeneration.load(), generation);

    // The applied settings follow the measured columns: -39 and -19 dB.
    Processor::DynamicsSettings equal;
    // 0.00005 dB away from the measured -39 dB still counts as equal, so the comparison needs a
    // tolerance.
    equal.low = -39.00005f;
    equal.high = -19.0f;
    processor->setDynamicsSettings (equal);
    EXPECT_FALSE (processor->dynamicsPending.load());
    EXPECT_FALSE (processor->pendingDynamicsSettings.initialised) << "the stored applied record, not the effective one";
}

// Catches an undo that does not restore gains and settings exactly, or one that still acts
// after the library changed (a retaken cell).
TEST_F (DynamicsFixture, ApplyThenUndoRestoresEverythingExactlyUnlessTheLibraryChanged)
{
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        // A gain other than zero shows that undo restores the old value instead of clearing it.
        // 0.3 has no exact binary form, so an undo that calculates the gain back could miss it by
        // a bit.
        processor->samples[1].dynamicsGainDb = 0.3f;
    }
    const auto gainsBefore = gains (*processor);
    // A copy, since apply is about to replace the applied settings.
    const auto appliedBefore = processor->appliedDynamicsSettings;

    processor->setDynamicsSettings (balanced());
    ASSERT_TRUE (processor->getDynamicsSnapshot().canApply);
    processor->applyDynamics();
    EXPECT_NE (gains (*processor), gainsBefore);
    EXPECT_FALSE (processor->dynamicsPending.load());
    EXPECT_TRUE (processor->getDynamicsSnapshot().undoAvailable);
    EXPECT_TRUE (processor->appliedDynamicsSettings.initialised);

    processor->undoDynamics();
    const auto restored = gains (*processor);
    ASSERT_EQ (restored.size(), gainsBefore.size());
    // Compares the bytes of the gains, as a rounding difference would already break the promise of
    // an exact undo.
    EXPECT_EQ (std::memcmp (restored.data(), gainsBefore.data(), restored.size() * sizeof (float)), 0);
    EXPECT_TRUE (sameBits (processor->appliedDynamicsSettings, appliedBefore));
    // Undo resets the pending settings as well, so no edit is left waiting.
    EXPECT_TRUE (sameBits (processor->pendingDynamicsSettings, appliedBefore));
    // Gains and settings are kept on two stacks, and an undo has to take its entry off both.
    EXPECT_TRUE (processor->dynamicsGainUndoStack.empty());
    EXPECT_TRUE (processor->dynamicsSettingsUndoStack.empty());

    // Apply, retake one cell (an instrument take replaces the sample of the cell it was captured
    // for), undo: nothing happens.
    processor->setDynamicsSettings (balanced());
    processor->applyDynamics();
    // Aims the next take at column 1, row 0, a cell that is already filled, so the library changes
    // after the undo step was recorded.
    processor->targetedCaptureMode = 3;
    processor->captureTargetColumn = 1;
    processor->captureTargetRow = 0;
    ASSERT_TRUE (fileTake (*processor, makeRawCapture (1, 0.03f), 1));
    EXPECT_FALSE (processor->getDynamicsSnapshot().undoAvailable);
    const auto before = ProcessorState::of (*processor);
    processor->undoDynamics();
    EXPECT_TRUE (ProcessorState::of (*processor) == before);
    // The refused undo neither acts on the record nor drops it.
    EXPECT_EQ (processor->dynamicsGainUndoStack.size(), 1u) << "a stale record stays";
}

// Catches a reset that records a step when no gain changed, or forgets the settings.
TEST_F (DynamicsFixture, ResetRecordsAStepOnlyWhenAGainChanged)
{
    // The settings are pending but not applied, so all gains are still 0 and the reset has just
    // the settings to discard.
    processor->setDynamicsSettings (balanced());
    // Read after the settings were stored, so the step of one below belongs to the reset alone.
    const int generation = processor->sampleEditGeneration.load();
    processor->resetDynamics();
    EXPECT_TRUE (processor->dynamicsGainUndoStack.empty());
    EXPECT_FALSE (processor->dynamicsPending.load());
    EXPECT_FALSE (processor->pendingDynamicsSettings.initialised);
    EXPECT_EQ (processor->sampleEditGeneration.load(), generation + 1);

    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        // A NaN makes comparisons such as "differs by more than" false, so a plain check for
        // changed gains would pass over it.
        processor->samples[4].dynamicsGainDb = std::numeric_limits<float>::quiet_NaN();
    }
    processor->resetDynamics();
    ASSERT_EQ (processor->dynamicsGainUndoStack.size(), 1u) << "a NaN gain counts as a change";
    for (const float gain : gains (*processor))
        EXPECT_EQ (gain, 0.0f);
    processor->undoDynamics();
    // NaN is not equal to itself, so the restored gain has to be tested with isnan.
    EXPECT_TRUE (std::isnan (gains (*processor)[4])) << "the undo restores what was there";
}

// Catches the library marked changed since its export by a Dynamics operation that changed
// nothing (settings equal to those stored, RESET of what is at its defaults), and a change that is
// no longer marked; the edit generation still moves with each, so the views refresh.
TEST_F (DynamicsFixture, OnlyAChangeMarksTheLibraryUnexported)
{
    using Operation = std::function<void (Processor&)>;
    // Captures the settings by value, so the returned operation can run long after the argument is
    // gone.
    const auto setTo = [] (Processor::DynamicsSettings settings) { return [settings] (Processor& p) { p.setDynamicsSettings (settings); }; };
    // Reads the settings the model is using, which follow the measured columns as long as none
    // have been set.
    const auto measured = [] (Processor& p) { return p.getDynamicsSnapshot().settings; };
    const auto withCurve = [] (Processor::DynamicsSettings settings, int curve) {
        settings.curve = curve;
        return settings;
    };
    Processor::DynamicsSettings appliedAsMeasured; // the applied settings follow the measured columns
    appliedAsMeasured.low = -39.0f;
    appliedAsMeasured.high = -19.0f;
    // before builds the state that counts as exported, and operation is the single step under
    // test.
    struct Case
    {
        const char* what;
        Operation before; // run before the export
        Operation operation;
        bool changes;
    };
    // Whether an operation counts as a change depends on the state before it: balanced() is a
    // change on a fresh library and none when it is already pending or applied. Going back from
    // pending to applied settings is a change too, because the pending ones are lost.
    const Case cases[] = {
        { "the settings as the model shows them", {}, [&] (Processor& p) { p.setDynamicsSettings (measured (p)); }, false },
        { "the applied settings again", [&] (Processor& p) { p.setDynamicsSettings (balanced()); p.applyDynamics(); },
          setTo (balanced()), false },
        { "the pending settings again", setTo (balanced()), setTo (balanced()), false },
        { "RESET of the defaults", {}, [] (Processor& p) { p.resetDynamics(); }, false },
        { "new pending settings", {}, setTo (balanced()), true },
        { "pending settings back to the applied ones", setTo (balanced()), setTo (appliedAsMeasured), true },
        { "another curve", {}, [&] (Processor& p) { p.setDynamicsSettings (withCurve (measured (p), 2)); }, true },
        { "RESET of pending settings", setTo (balanced()), [] (Processor& p) { p.resetDynamics(); }, true },
        { "RESET of applied gains", [&] (Processor& p) { p.setDynamicsSettings (balanced()); p.applyDynamics(); },
          [] (Processor& p) { p.resetDynamics(); }, true },
        { "RESET of a gain set by hand", [] (Processor& p) {
              // Writes the gain without an operation, so there are no pending settings and the
              // gain alone must make the reset a change.
              const std::lock_guard<std::mutex> lock (p.samplesMutex);
              p.samples[2].dynamicsGainDb = 0.5f;
          },
          [] (Processor& p) { p.resetDynamics(); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Hides the fixture's processor on purpose: a case must not inherit settings, gains or
        // flags from the one before.
        auto processor = makeProcessor();
        fillLevelLibrary (*processor, threeColumns);
        if (c.before)
            c.before (*processor);
        // Cleared after before has run, so whatever that step marked does not count for the
        // operation.
        processor->modifiedSinceExport = false; // as a successful export leaves it
        const int generation = processor->sampleEditGeneration.load();
        c.operation (*processor);
        EXPECT_EQ (processor->modifiedSinceExport.load(), c.changes);
        // Exactly one step, also for the cases that change nothing.
        EXPECT_EQ (processor->sampleEditGeneration.load(), generation + 1);
    }
}

// Catches cancel or undo acting while the library is busy, or refusals that touch anything.
TEST_F (DynamicsFixture, RefusedOperationsChangeNothing)
{
    // Applying once and then setting other settings leaves both an undo step and a pending edit,
    // so cancel, undo and apply would all have something to do if they were not refused.
    processor->setDynamicsSettings (balanced());
    processor->applyDynamics();
    // The braces fill the members by position, so reordering the members of DynamicsSettings would
    // change what is set here.
    processor->setDynamicsSettings (Processor::DynamicsSettings { true, false, 1, -33.0f, -15.0f, 0.5f, 0.5f });
    ASSERT_TRUE (processor->dynamicsPending.load());

    // Notes the state right before the operation, so the checks do not depend on each other. The
    // trace names the refusal that failed.
    const auto check = [this] (const char* name, const std::function<void()>& operation) {
        SCOPED_TRACE (name);
        const auto before = ProcessorState::of (*processor);
        const auto pending = processor->pendingDynamicsSettings;
        const auto applied = processor->appliedDynamicsSettings;
        operation();
        EXPECT_TRUE (ProcessorState::of (*processor) == before);
        EXPECT_TRUE (sameBits (processor->pendingDynamicsSettings, pending));
        EXPECT_TRUE (sameBits (processor->appliedDynamicsSettings, applied));
        EXPECT_TRUE (processor->dynamicsPending.load());
    };
    // Setting the flag is enough to make the library count as busy; no take is being recorded.
    processor->capturing = true;
    check ("cancel while capturing", [this] { processor->cancelDynamics(); });
    check ("undo while capturing", [this] { processor->undoDynamics(); });
    check ("apply while capturing", [this] { processor->applyDynamics(); });
    // Cleared before the next flag is set, so the refusals that follow are due to re-processing
    // alone.
    processor->capturing = false;
    processor->reprocessBusy = true;
    check ("cancel while re-processing", [this] { processor->cancelDynamics(); });
    check ("reset while re-processing", [this] { processor->resetDynamics(); });
    check ("settings while re-processing", [this] { processor->setDynamicsSettings (balanced()); });
    processor->reprocessBusy = false;

    // The same cancel works once both flags are clear, which shows that the flags caused the
    // refusals.
    processor->cancelDynamics();
    EXPECT_FALSE (processor->dynamicsPending.load());
    EXPECT_TRUE (sameBits (processor->pendingDynamicsSettings, processor->appliedDynamicsSettings));
}

// Catches a preview that plays proposed gains the model would not apply (clipping, locked,
// invalid), or that ignores them when it may.
TEST (DynamicsPreview, PlaysTheProposedGainOnlyWhenItIsUsable)
{
    // Plays cell 0,0 and divides the output by the stored peak and the preview's 0.85, which
    // leaves the Dynamics gain as a factor: 1 for 0 dB, about 2 for +6 dB. A refused request gives
    // -1, which no gain can produce.
    const auto previewFactor = [] (Processor& processor) {
        processor.stopPreview();
        if (! processor.requestPreviewCell (0, 0, 0))
            return -1.0f;
        // The block is two samples longer than the fade-in, so its last sample, fadeIn + 1, is
        // past the fade and carries the full level.
        const int fadeIn = processor.getOverlapFadeInSamples();
        auto buffer = zorvi::test::makeBlock (processor, fadeIn + 2);
        zorvi::test::runBlock (processor, buffer);
        // Locked after the block has run, so the test does not hold the mutex while the processor
        // renders.
        const std::lock_guard<std::mutex> lock (processor.samplesMutex);
        const float stored = processor.samples[(size_t) processor.matrixTable[0].sampleIndex].slotPeaks[0];
        return buffer.getSample (0, fadeIn + 1) / (0.85f * stored);
    };

    // A high of 6 dB puts the loudest column above full scale, which makes the proposal clip. The
    // incomplete library lacks the second take in its second column.
    const struct
    {
        const char* name;
        std::vector<std::vector<float>> levels;
        float high;
        bool review;
        bool usable;
    } rows[] = {
        { "valid", threeColumns, -12.0f, false, true },
        { "clipping", threeColumns, 6.0f, false, false },
        { "locked by a live review", threeColumns, -12.0f, true, false },
        { "incomplete", { { -40.0f, -38.0f }, { -30.0f } }, -12.0f, false, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto processor = makeProcessor();
        fillLevelLibrary (*processor, row.levels);
        auto settings = balanced();
        settings.high = row.high;
        // The settings are written straight into the pending record because setDynamicsSettings
        // refuses an invalid matrix. That also bypasses the step that would set this flag.
        settings.initialised = true;
        processor->pendingDynamicsSettings = settings;
        processor->dynamicsPending = true;
        processor->review = row.review;
        processor->dynamicsPreviewActive = true;
        // Read before the preview plays, so the expected gain comes from the same pending
        // settings.
        const auto model = processor->getDynamicsSnapshot();
        const float factor = previewFactor (*processor);
        if (row.usable)
        {
            // The row is meant to be usable, so none of the three reasons for ignoring the
            // proposal may hold.
            ASSERT_TRUE (model.valid && ! model.clipping && ! model.locked);
            EXPECT_NEAR (factor, std::pow (10.0f, model.gainDb[0] / 20.0f), 1.0e-4f);
            // Makes sure the proposed gain is far from the stored 0 dB. 1 dB is already a factor
            // of 1.12, well outside the tolerance above.
            EXPECT_GT (std::abs (model.gainDb[0]), 1.0f);
        }
        else
        {
            EXPECT_NEAR (factor, 1.0f, 1.0e-5f) << "the stored 0 dB";
        }
    }
}

// Catches a cleared library that keeps Dynamics settings, flags or history.
TEST_F (DynamicsFixture, ClearingTheLibraryForgetsTheDynamics)
{
    // Leaves all that clearing has to remove: applied settings with an undo step, different
    // settings pending on top, and an active preview.
    processor->setDynamicsSettings (balanced());
    processor->applyDynamics();
    processor->setDynamicsSettings (Processor::DynamicsSettings { true, false, 1, -33.0f, -15.0f, 0.5f, 0.5f });
    processor->dynamicsPreviewActive = true;
    processor->clearSamples();
    // Compares with default settings, so the initialised flag must be gone as well as the values.
    EXPECT_TRUE (sameBits (processor->pendingDynamicsSettings, Processor::DynamicsSettings()));
    EXPECT_TRUE (sameBits (processor->appliedDynamicsSettings, Processor::DynamicsSettings()));
    EXPECT_FALSE (processor->dynamicsPending.load());
    EXPECT_FALSE (processor->dynamicsPreviewActive.load());
    EXPECT_TRUE (processor->dynamicsGainUndoStack.empty());
    EXPECT_TRUE (processor->dynamicsSettingsUndoStack.empty());
}
