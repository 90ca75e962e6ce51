// The Dynamics model as a pure function: target curves, proposed gains, the overlap and clipping
// checks with their status texts, the round-robin spread, and inputs that are not finite.

#include "processing/DynamicsModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace dyn = zorvi::dynamics;

namespace
{
/** A model input with every listed cell measured on slot 0 at the given level (one list per
    column, rows = the longest list; shorter columns leave cells unmeasured). */
dyn::DynamicsModelInput inputFor (const std::vector<std::vector<float>>& columns, dyn::DynamicsSettings settings = {})
{
    dyn::DynamicsModelInput input;
    input.settings = settings;
    input.columns = (int) columns.size();
    input.rows = 1;
    for (const auto& column : columns)
        input.rows = juce::jmax (input.rows, (int) column.size());
    for (size_t c = 0; c < columns.size(); ++c)
    {
        for (size_t r = 0; r < columns[c].size(); ++r)
        {
            auto& cell = input.cells[c + r * dyn::matrixSize];
            cell.measured = true;
            cell.levelDb = columns[c][r];
            cell.slotPresent[0] = true;
            cell.slotLevelDb[0] = columns[c][r];
        }
    }
    input.slotNames[0] = "KICK INSIDE WITH A VERY LONG NAME";
    return input;
}

dyn::DynamicsSettings initialised (float low, float high, float amount, float tightness, int curve = 0)
{
    dyn::DynamicsSettings settings;
    settings.initialised = true;
    settings.low = low;
    settings.high = high;
    settings.amount = amount;
    settings.tightness = tightness;
    settings.curve = curve;
    return settings;
}

float gainAt (const dyn::DynamicsSnapshot& snapshot, int column, int row)
{
    return snapshot.gainDb[(size_t) (column + row * dyn::matrixSize)];
}
} // namespace

// Catches a curve shape that is off (EXP and LOG swapped, t not spanning 0..1) or targets that do
// not run from low to high.
TEST (DynamicsModel, TargetsFollowTheChosenCurve)
{
    const struct
    {
        int curve;
        float middle;
    } rows[] = { { 0, -20.0f }, { 1, -24.62f }, { 2, -15.66f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.curve);
        const auto snapshot = dyn::computeDynamicsSnapshot (inputFor ({ { -35.0f }, { -22.0f }, { -12.0f } }, initialised (-30.0f, -10.0f, 1.0f, 0.0f, row.curve)));
        ASSERT_TRUE (snapshot.valid);
        EXPECT_FLOAT_EQ (snapshot.targetDb[0], -30.0f);
        EXPECT_NEAR (snapshot.targetDb[1], row.middle, 0.005f);
        EXPECT_NEAR (snapshot.targetDb[2], -10.0f, 1.0e-5f);
        EXPECT_NEAR (snapshot.blendedDb[1], row.middle, 0.005f) << "amount 1 puts the centre on the curve";
        EXPECT_NEAR (gainAt (snapshot, 1, 0), row.middle + 22.0f, 0.005f);
    }
}

// Catches defaults that propose gains, tightness that does not pull takes to their centre, or a
// range that does not follow the measured columns before the first edit.
TEST (DynamicsModel, DefaultsProposeNothingAndFullSettingsPutEveryTakeOnTheCurve)
{
    const std::vector<std::vector<float>> levels { { -40.0f, -36.0f, -38.0f }, { -30.0f, -26.0f, -28.0f }, { -12.0f, -10.0f, -8.0f } };
    auto snapshot = dyn::computeDynamicsSnapshot (inputFor (levels));
    ASSERT_TRUE (snapshot.valid);
    EXPECT_FALSE (snapshot.hasGainChanges);
    EXPECT_FALSE (snapshot.canApply) << "nothing to apply and nothing pending";
    EXPECT_EQ (snapshot.status, "APPLIED / NO GAIN CHANGE");
    EXPECT_FLOAT_EQ (snapshot.settings.low, -38.0f) << "the softest column's median";
    EXPECT_FLOAT_EQ (snapshot.settings.high, -10.0f);
    for (const float gain : snapshot.gainDb)
        EXPECT_EQ (gain, 0.0f);

    for (const bool adaptive : { true, false })
    {
        auto settings = initialised (-30.0f, -6.0f, 1.0f, 1.0f);
        settings.adaptiveRr = adaptive;
        snapshot = dyn::computeDynamicsSnapshot (inputFor (levels, settings));
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR (levels[(size_t) c][(size_t) r] + gainAt (snapshot, c, r), snapshot.targetDb[(size_t) c], 1.0e-4f);
        EXPECT_TRUE (snapshot.hasGainChanges);
        EXPECT_TRUE (snapshot.canApply);
        EXPECT_EQ (snapshot.rrSpreadDb, 1.0f) << "no spread left: the floor of 1 dB";
    }
}

// Catches a model that proposes gains for a matrix it cannot measure.
TEST (DynamicsModel, AnIncompleteOrUnmeasuredMatrixIsNotValid)
{
    auto unmeasured = inputFor ({ { -30.0f, -29.0f }, { -20.0f, -19.0f } });
    unmeasured.cells[1 + dyn::matrixSize].measured = false;
    auto notFinite = inputFor ({ { -30.0f, -29.0f }, { -20.0f, std::numeric_limits<float>::infinity() } });

    const struct
    {
        const char* name;
        dyn::DynamicsModelInput input;
    } rows[] = {
        { "one column", inputFor ({ { -30.0f, -29.0f } }) },
        { "an empty cell", inputFor ({ { -30.0f, -29.0f }, { -20.0f } }) },
        { "a cell without the lead slot", unmeasured },
        { "a level that is not finite", notFinite },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto snapshot = dyn::computeDynamicsSnapshot (row.input);
        EXPECT_FALSE (snapshot.valid);
        EXPECT_FALSE (snapshot.canApply);
        EXPECT_EQ (snapshot.status, "COMPLETE MATRIX REQUIRED / SAME LEAD SLOT");
        EXPECT_TRUE (std::isfinite (snapshot.currentCentreDb[0]));
    }
}

// Catches a wrong overlap tolerance or detail text: a gap that is too small, the worst pair with
// the count of pairs, the hint without round robins to tighten, and an exact 0.1 dB gap accepted.
TEST (DynamicsModel, OverlapStatusNamesTheWorstPair)
{
    const struct
    {
        std::vector<std::vector<float>> levels;
        float tightness;
        bool overlap;
        const char* status;
    } rows[] = {
        { { { -40.0f, -39.0f }, { -38.95f, -38.0f } }, 0.0f, true, "V1 / V2: GAP NEEDED 0.05 dB - INCREASE RR OR WIDEN CURVE" },
        { { { -40.0f, -39.0f }, { -39.2f, -38.0f }, { -30.0f, -29.0f }, { -29.42f, -28.0f } }, 0.0f, true,
          "V3 / V4: OVERLAP 0.42 dB (2 PAIRS) - INCREASE RR OR WIDEN CURVE" },
        { { { -40.0f, -39.0f }, { -39.5f, -39.4f } }, 1.0f, true, "V1 / V2: GAP NEEDED 0.05 dB - WIDEN CURVE" },
        { { { -40.0f, -39.0f }, { -38.9f, -38.0f } }, 0.0f, false, "APPLIED / NO GAIN CHANGE" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.levels.size());
        auto settings = dyn::DynamicsSettings();
        settings.tightness = row.tightness;
        settings.adaptiveRr = false;
        const auto snapshot = dyn::computeDynamicsSnapshot (inputFor (row.levels, settings));
        EXPECT_EQ (snapshot.overlap, row.overlap);
        EXPECT_FALSE (snapshot.overlap && snapshot.canApply);
        EXPECT_EQ (snapshot.status, row.status);
    }

    const auto flagged = dyn::computeDynamicsSnapshot (inputFor ({ { -40.0f, -39.0f }, { -39.2f, -38.0f } }));
    EXPECT_TRUE (flagged.neighbourConflict[0 + dyn::matrixSize]) << "-39 lies above the next column's quietest take less 0.1 dB";
    EXPECT_TRUE (flagged.neighbourConflict[1]) << "-39.2 lies below the previous column's loudest take plus 0.1 dB";
    EXPECT_FALSE (flagged.neighbourConflict[0]);
    EXPECT_FALSE (flagged.neighbourConflict[1 + dyn::matrixSize]);
}

// Catches a clipping limit that is not 0.001 dBFS, the 120 dB rule missing, or a clipping text
// that names the wrong slot, cell or level.
TEST (DynamicsModel, ClippingIsJudgedPerSlotAndGainsAreLimitedTo120dB)
{
    const struct
    {
        float loudest;
        bool clipping;
    } rows[] = { { 0.0005f, false }, { 0.002f, true } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.loudest);
        const auto snapshot = dyn::computeDynamicsSnapshot (inputFor ({ { -20.0f }, { row.loudest } }));
        EXPECT_EQ (snapshot.clipping, row.clipping);
        EXPECT_FALSE (snapshot.clipping && snapshot.canApply);
        if (row.clipping)
        {
            EXPECT_EQ (snapshot.status, "CLIPPING: SL1 / KICK INSIDE WITH A V - V2 / RR1 - +0.00 dBFS");
        }
    }

    auto quiet = inputFor ({ { -168.0f }, { -150.0f } }, initialised (-45.0f, -40.0f, 1.0f, 0.0f));
    const auto huge = dyn::computeDynamicsSnapshot (quiet);
    EXPECT_TRUE (huge.clipping) << "a 123 dB gain";
    EXPECT_EQ (huge.status, "DYNAMICS GAIN EXCEEDS 120 dB");
}

// Catches NaN gains that pass as applicable (|NaN| > 120 is false) and NaN levels that reach a
// sort: settings that are not finite give a proposal that is refused as clipping; a stored gain
// that is not finite stays out of the applied levels and always counts as a change.
TEST (DynamicsModel, NonFiniteSettingsAndGainsAreNeverApplicable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto broken = dyn::computeDynamicsSnapshot (inputFor ({ { -30.0f, -29.0f }, { -20.0f, -19.0f } }, initialised (nan, -10.0f, 1.0f, 0.5f)));
    ASSERT_TRUE (broken.valid);
    EXPECT_TRUE (broken.clipping);
    EXPECT_FALSE (broken.canApply);
    EXPECT_EQ (broken.status, "DYNAMICS GAIN EXCEEDS 120 dB");
    EXPECT_TRUE (std::isfinite (broken.rrSpreadDb));

    auto stored = inputFor ({ { -30.0f, -29.0f }, { -20.0f, -19.0f } });
    stored.cells[0].storedGainDb = nan;
    const auto snapshot = dyn::computeDynamicsSnapshot (stored);
    EXPECT_TRUE (snapshot.hasGainChanges);
    EXPECT_TRUE (snapshot.canApply) << "APPLY can write the proposed 0 dB over the broken gain";
    EXPECT_FLOAT_EQ (snapshot.appliedCentreDb[0], -29.0f) << "only the finite applied level counts";
    EXPECT_FLOAT_EQ (snapshot.appliedMinDb[0], -29.0f);
}

// Catches a spread measured on the wrong values or not limited to 1..6 dB.
TEST (DynamicsModel, RoundRobinSpreadIsTwiceTheRobustDeviationWithinLimits)
{
    const struct
    {
        std::vector<std::vector<float>> levels;
        float spread;
    } rows[] = {
        { { { -31.0f, -30.0f, -29.0f }, { -21.0f, -20.0f, -19.0f } }, 2.0f * 1.4826f },
        { { { -40.0f, -30.0f, -20.0f }, { -10.0f, -1.0f, -5.0f } }, 6.0f },
        { { { -30.0f }, { -20.0f } }, 3.0f },
    };
    for (const auto& row : rows)
    {
        const auto snapshot = dyn::computeDynamicsSnapshot (inputFor (row.levels));
        EXPECT_NEAR (snapshot.rrSpreadDb, row.spread, 1.0e-4f);
    }
}

// Catches APPLY offered while recording or re-processing, or while listening in a punch.
TEST (DynamicsModel, LockedOrListeningMatricesCannotApply)
{
    auto input = inputFor ({ { -30.0f, -29.0f }, { -20.0f, -19.0f } }, initialised (-30.0f, -10.0f, 1.0f, 0.0f));
    ASSERT_TRUE (dyn::computeDynamicsSnapshot (input).canApply);
    input.locked = true;
    auto snapshot = dyn::computeDynamicsSnapshot (input);
    EXPECT_FALSE (snapshot.canApply);
    EXPECT_EQ (snapshot.status, "PAUSE RECORDING TO EDIT");
    input.locked = false;
    input.listening = true;
    snapshot = dyn::computeDynamicsSnapshot (input);
    EXPECT_FALSE (snapshot.canApply);
    EXPECT_NE (snapshot.status, "PAUSE RECORDING TO EDIT");
    input.listening = false;
    input.settings = {};
    input.pending = true;
    snapshot = dyn::computeDynamicsSnapshot (input);
    EXPECT_TRUE (snapshot.canApply) << "pending settings may be applied without gain changes";
    EXPECT_EQ (snapshot.status, "APPLY OR CANCEL DYNAMICS CHANGES");
}
