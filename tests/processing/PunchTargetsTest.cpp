// The punch target on the processor: choosing the target cell, starting a punch, moving the target
// by hand, the tuner's snapshot, and the take handling that accepts, refuses and advances.

#include "ProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zorvi::processingtest;

namespace
{
/** Four rows a column: levels rise 6 dB a column, the rows 0.5 dB apart. */
const std::vector<std::vector<float>> risingColumns { { -40.0f, -39.5f, -39.0f, -38.5f },
                                                      { -34.0f, -33.5f, -33.0f, -32.5f },
                                                      { -28.0f, -27.5f, -27.0f, -26.5f },
                                                      { -22.0f, -21.5f, -21.0f, -20.5f } };

struct PunchFixture : ::testing::Test
{
    std::unique_ptr<Processor> processor = makeProcessor();

    void SetUp() override { fillLevelLibrary (*processor, risingColumns); }

    /** Files a one-slot take whose lead peak has the given level, as the capture path would. */
    bool fileTakeAt (float levelDb)
    {
        const auto routing = monoRouting (1);
        juce::AudioBuffer<float> audio (1, 32);
        audio.clear();
        const float peak = std::pow (10.0f, levelDb / 20.0f);
        audio.setSample (0, 0, peak);
        std::array<int, Processor::numCaptureSlots> ends {}, fades {};
        ends[0] = 32;
        fades[0] = 1;
        return processor->appendCapturedSample (std::move (audio), peak, peak, rate, routing, 0, ends, ends, fades,
                                                processor->getProcessingSettings (false), nullptr, 0, 0);
    }

    float active (float Processor::*field) const
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        return (*processor).*field;
    }

    /** Target cell, index, range mode and whether targets are valid, as one text. */
    juce::String punchState() const
    {
        return juce::String (processor->punchTargetColumn.load()) + "," + juce::String (processor->punchTargetRow.load()) + " #"
               + juce::String (processor->punchIndex.load()) + " mode " + juce::String (processor->targetedCaptureMode.load()) + " valid "
               + juce::String ((int) processor->punchTargetsValid.load()) + " active " + juce::String ((int) processor->activeCorridorValid.load());
    }
};
} // namespace

// Catches a target set outside the record range, for another source or during a punch, and a
// target that does not compute and load its column's corridor.
TEST_F (PunchFixture, PreparingATargetLoadsItsCorridor)
{
    processor->setMatrixClamp (1, 3, 0, 4);
    const auto idle = punchState();
    processor->preparePunchTarget (0, 0);
    EXPECT_EQ (punchState(), idle) << "outside the record range";
    processor->setInputSourceMode (Processor::InputSourceMode::AudioStems);
    processor->preparePunchTarget (1, 0);
    EXPECT_EQ (punchState(), idle) << "not the live source";
    processor->setInputSourceMode (Processor::InputSourceMode::LiveInputs);

    processor->lastTakeVerdict = 2;
    processor->punchRejectedTakes = 5;
    processor->preparePunchTarget (2, 1);
    EXPECT_EQ (punchState(), "2,1 #5 mode 0 valid 1 active 1") << "range index: (1 - 0) + (2 - 1) x 4";
    EXPECT_EQ (processor->lastTakeVerdict.load(), 0);
    EXPECT_EQ (processor->punchRejectedTakes.load(), 0);
    EXPECT_EQ (processor->lastTakeLevelDb.load(), -100.0f);
    EXPECT_EQ (active (&Processor::activeTargetDb), processor->punchTargets.target[2]);
    EXPECT_EQ (active (&Processor::activeMinimumDb), processor->punchTargets.minimum[2]);
    EXPECT_EQ (active (&Processor::activeMaximumDb), processor->punchTargets.maximum[2]);

    // The same cell keeps its corridors (a hand-moved target survives); another cell recomputes.
    processor->punchTargets.target[2] = -27.9f;
    processor->preparePunchTarget (2, 1);
    EXPECT_EQ (processor->punchTargets.target[2], -27.9f);
    processor->preparePunchTarget (2, 2);
    EXPECT_NE (processor->punchTargets.target[2], -27.9f);

    processor->targetedCaptureMode = 1;
    processor->preparePunchTarget (1, 0);
    EXPECT_EQ (processor->punchTargetColumn.load(), 2) << "a running punch keeps its target";
}

// Catches a hand-moved target outside its inner corridor, in the wrong level space, or accepted
// for a column that is not recorded whole or while recording.
TEST_F (PunchFixture, MovingTheTargetByHand)
{
    processor->captureSlots[0].outputGainDb = -6.0f;
    processor->preparePunchTarget (1, 0);
    const auto& t = processor->punchTargets;
    ASSERT_TRUE (t.editable[1] && t.editable[2] && t.editable[3] && ! t.editable[0]);

    const int generation = processor->sampleEditGeneration.load();
    ASSERT_TRUE (processor->setPunchTargetDb (100.0f));
    EXPECT_EQ (t.target[1], t.upperBound[1] - t.halfWidth[1]) << "beyond the corridor: the inner bound";
    EXPECT_EQ (processor->sampleEditGeneration.load(), generation + 1);
    ASSERT_TRUE (processor->setPunchTargetDb (-38.0f));
    EXPECT_NEAR (t.target[1], -32.0f, 1.0e-5f) << "display level less the -6 dB output gain";
    EXPECT_FLOAT_EQ (t.minimum[1], t.target[1] - t.halfWidth[1]);
    EXPECT_FLOAT_EQ (t.maximum[1], t.target[1] + t.halfWidth[1]);
    EXPECT_FLOAT_EQ (active (&Processor::activeTargetDb), -32.0f);
    const auto stats = processor->getPunchStats();
    EXPECT_NEAR (stats.targetDb, -38.0f, 1.0e-5f);
    EXPECT_NEAR (stats.lowerBoundDb, t.lowerBound[1] - 6.0f, 1.0e-5f);
    EXPECT_NEAR (stats.inputLevelDb, -106.0f, 1.0e-5f) << "nothing heard yet: -100 + g";

    ASSERT_TRUE (processor->suggestPunchTarget());
    EXPECT_EQ (t.target[1], t.suggestion[1]);

    const auto refused = [this] (const char* name, float level) {
        SCOPED_TRACE (name);
        const auto target = processor->punchTargets.target;
        const int before = processor->sampleEditGeneration.load();
        EXPECT_FALSE (processor->setPunchTargetDb (level));
        EXPECT_EQ (processor->punchTargets.target, target);
        EXPECT_EQ (processor->sampleEditGeneration.load(), before);
    };
    refused ("not a number", std::numeric_limits<float>::quiet_NaN());
    processor->listening = true;
    refused ("listening", -30.0f);
    processor->listening = false;
    processor->preparePunchTarget (1, 2);
    refused ("target below the top row", -30.0f);
    processor->setMatrixClamp (0, 4, 1, 4);
    processor->preparePunchTarget (2, 1);
    refused ("a range that leaves rows out", -30.0f);
    EXPECT_FALSE (processor->suggestPunchTarget());
}

// Catches a punch started without a usable corridor for every column still to record, or one
// started at all while Dynamics edits are pending, in a review, for another source or with an
// incomplete matrix.
TEST_F (PunchFixture, APunchStartsOnlyWithCorridorsItCanHit)
{
    const auto refusedUnchanged = [this] (const char* name) {
        SCOPED_TRACE (name);
        const auto before = punchState();
        EXPECT_FALSE (processor->beginPunchCapture (1, 0));
        EXPECT_EQ (punchState(), before);
    };
    processor->dynamicsPending = true;
    refusedUnchanged ("pending Dynamics edits");
    processor->dynamicsPending = false;
    processor->review = true;
    refusedUnchanged ("live review");
    processor->review = false;
    processor->matrixComplete = false;
    refusedUnchanged ("incomplete matrix");
    processor->matrixComplete = true;

    // Column 2's quietest take 0.2 dB above column 0's loudest: column 1 has no room.
    auto squeezed = risingColumns;
    squeezed[2][0] = -38.3f;
    fillLevelLibrary (*processor, squeezed);
    EXPECT_FALSE (processor->beginPunchCapture (0, 0));
    EXPECT_FALSE (processor->beginPunchCapture (1, 0));
    EXPECT_EQ (punchState(), "1,0 #4 mode 0 valid 1 active 0") << "the target is set, the punch is not";
    EXPECT_EQ (processor->getPunchStats().corridorMissing, true);

    fillLevelLibrary (*processor, risingColumns);
    processor->captureMode = 1;
    ASSERT_TRUE (processor->beginPunchCapture (11, 11)) << "outside the range: the first cell, whose corridors all hold";
    EXPECT_EQ (punchState(), "0,0 #0 mode 1 valid 1 active 1");
    EXPECT_EQ (processor->captureMode.load(), 0);
}

// Catches takes filed outside the acceptance window, verdicts and counters that disagree, an
// advance out of range order or without the next column's corridor, and a whole-matrix punch
// that keeps its targets after the last cell (they would be saved for cell -1, -1).
TEST_F (PunchFixture, TakesAreJudgedAndThePunchWalksTheRange)
{
    for (const bool wholeMatrix : { true, false })
    {
        SCOPED_TRACE (wholeMatrix ? "whole matrix" : "columns 2 and 3");
        fillLevelLibrary (*processor, risingColumns);
        processor->setMatrixClamp (wholeMatrix ? 0 : 2, 4, 0, 4);
        const int first = wholeMatrix ? 0 : 2;
        ASSERT_TRUE (processor->beginPunchCapture (first, 0));
        processor->listening = true;
        const int measuredBefore = processor->punchTakeCount.load();

        EXPECT_FALSE (fileTakeAt (active (&Processor::activeMinimumDb) - 0.5f));
        EXPECT_EQ (processor->lastTakeVerdict.load(), 2);
        EXPECT_FALSE (fileTakeAt (active (&Processor::activeMaximumDb) + 0.5f));
        EXPECT_EQ (processor->lastTakeVerdict.load(), 3);
        EXPECT_EQ (processor->punchRejectedTakes.load(), 2);
        EXPECT_EQ (processor->punchTakeCount.load(), measuredBefore + 2);

        for (int index = 0; index < (4 - first) * 4; ++index)
        {
            const int column = first + index / 4, row = index % 4;
            ASSERT_EQ (processor->punchTargetColumn.load(), column);
            ASSERT_EQ (processor->punchTargetRow.load(), row);
            ASSERT_EQ (active (&Processor::activeTargetDb), processor->punchTargets.target[(size_t) column]);
            ASSERT_TRUE (fileTakeAt (active (&Processor::activeTargetDb))) << index;
            EXPECT_EQ (processor->lastTakeVerdict.load(), 1);
            EXPECT_TRUE (processor->getCellInfo (column, row).punchRecorded);
        }
        EXPECT_EQ (processor->punchAcceptedTakes.load(), (4 - first) * 4);
        EXPECT_EQ (punchState(), "-1,-1 #" + juce::String ((4 - first) * 4) + " mode 0 valid 0 active 0");
        EXPECT_FALSE (processor->listening.load());
        const auto clamp = processor->getMatrixClamp();
        EXPECT_EQ (clamp.velocityStart, 0);
        EXPECT_EQ (clamp.velocityEnd, 4);
    }
}

// Catches corridors left stale by Dynamics operations, and suggestions under initialised
// Dynamics that are not the model's proposal less the lead slot's output gain.
TEST_F (PunchFixture, DynamicsOperationsRecomputeTheCorridors)
{
    processor->captureSlots[0].outputGainDb = -3.0f;
    processor->preparePunchTarget (1, 0);
    Processor::DynamicsSettings settings;
    settings.low = -45.0f;
    settings.high = -20.0f;
    settings.amount = 0.5f;
    processor->setDynamicsSettings (settings);

    const auto stats = processor->getPunchStats();
    EXPECT_TRUE (stats.dynamicsPending);
    EXPECT_TRUE (stats.previewValid);
    EXPECT_GE (stats.previewTargetDb, stats.previewLowerBoundDb + stats.previewHalfWidthDb - 1.0e-4f);
    EXPECT_LE (stats.previewTargetDb, stats.previewUpperBoundDb - stats.previewHalfWidthDb + 1.0e-4f);

    processor->applyDynamics();
    ASSERT_TRUE (processor->punchTargetsValid.load());
    Processor::DynamicsSnapshot model;
    {
        const std::lock_guard<std::mutex> lock (processor->samplesMutex);
        model = processor->getDynamicsSnapshotLocked (&processor->appliedDynamicsSettings);
    }
    const auto& t = processor->punchTargets;
    for (int c = 1; c < 4; ++c)
    {
        SCOPED_TRACE (c);
        const auto i = (size_t) c;
        ASSERT_TRUE (t.valid[i] && t.suggested[i]);
        EXPECT_EQ (t.halfWidth[i], juce::jmin (0.5f * (t.upperBound[i] - t.lowerBound[i]), model.rrSpreadDb));
        EXPECT_EQ (t.suggestion[i], zorvi::punch::clampIntoCorridor (model.blendedDb[i] + 3.0f, t.lowerBound[i] + t.halfWidth[i],
                                                                      t.upperBound[i] - t.halfWidth[i]));
    }
    EXPECT_EQ (active (&Processor::activeTargetDb), t.target[1]);
}

// Catches a punch state that survives clearing the library, a change of source or of the range.
// Each case starts from a running punch (or a prepared target), so "no target" afterwards is the
// end's doing and not a start that was refused.
TEST_F (PunchFixture, ClearingSourceChangesAndRangeChangesEndTheTarget)
{
    const auto noTarget = "-1,-1 #0 mode 0 valid 0 active 0";
    const auto running = "1,0 #4 mode 1 valid 1 active 1";
    ASSERT_TRUE (processor->beginPunchCapture (1, 0));
    ASSERT_EQ (punchState(), running);
    processor->clearSamples();
    EXPECT_EQ (punchState(), noTarget);

    fillLevelLibrary (*processor, risingColumns);
    ASSERT_TRUE (processor->beginPunchCapture (1, 0));
    ASSERT_EQ (punchState(), running);
    processor->lastTakeVerdict = 3;
    processor->setInputSourceMode (Processor::InputSourceMode::AudioStems);
    EXPECT_EQ (punchState(), noTarget);
    EXPECT_EQ (processor->lastTakeVerdict.load(), 0);

    processor->setInputSourceMode (Processor::InputSourceMode::LiveInputs);
    processor->preparePunchTarget (1, 0);
    ASSERT_TRUE (processor->punchTargetsValid.load());
    processor->setMatrixClamp (1, 3, 0, 4);
    EXPECT_FALSE (processor->punchTargetsValid.load());
}
