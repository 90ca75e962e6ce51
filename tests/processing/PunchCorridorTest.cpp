// The punch corridor model as pure functions: the robust curve fit, the choice of model, and the
// per-column corridors for the kinds of record range and target cell.

#include "processing/PunchCorridorModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pu = zorvi::punch;

namespace
{
std::vector<pu::PunchCurvePoint> pointsOf (const std::vector<double>& xs, double a, double b, double c)
{
    std::vector<pu::PunchCurvePoint> points;
    for (const double x : xs)
        points.push_back ({ x, a + b * x + c * x * x, 0.0 });
    return points;
}

/** A corridor input with one level list per column (rows = the longest list). */
pu::PunchCorridorInput inputFor (const std::vector<std::vector<float>>& columns, int targetColumn, int targetRow)
{
    pu::PunchCorridorInput input;
    input.columns = (int) columns.size();
    input.rows = 1;
    for (const auto& column : columns)
        input.rows = std::max (input.rows, (int) column.size());
    input.range = pu::PunchRange::fromClamp (0, input.columns, 0, input.rows, input.columns, input.rows);
    input.targetColumn = targetColumn;
    input.targetRow = targetRow;
    for (size_t c = 0; c < columns.size(); ++c)
        for (size_t r = 0; r < columns[c].size(); ++r)
        {
            input.hasLevel[c + r * pu::matrixSize] = true;
            input.levelDb[c + r * pu::matrixSize] = columns[c][r];
        }
    return input;
}

void expectWindowAroundTarget (const pu::PunchTargetSnapshot& targets, int column)
{
    const auto c = (size_t) column;
    EXPECT_GE (targets.halfWidth[c], 0.0f);
    EXPECT_GE (targets.minimum[c] + 0.0001f, targets.lowerBound[c]);
    EXPECT_LE (targets.maximum[c], targets.upperBound[c] + 0.0001f);
    EXPECT_LT (std::abs (targets.target[c] - targets.minimum[c] - targets.halfWidth[c]), 0.01f);
    EXPECT_LT (std::abs (targets.maximum[c] - targets.target[c] - targets.halfWidth[c]), 0.01f);
}

/** Four rows a column: levels rise 6 dB a column, the rows 0.5 dB apart. */
const std::vector<std::vector<float>> risingColumns { { -40.0f, -39.5f, -39.0f, -38.5f },
                                                      { -34.0f, -33.5f, -33.0f, -32.5f },
                                                      { -28.0f, -27.5f, -27.0f, -26.5f },
                                                      { -22.0f, -21.5f, -21.0f, -20.5f } };
} // namespace

// Catches a fit that does not recover exact lines and parabolas, or accepts a singular, falling
// or non-finite one.
TEST (PunchCurveFit, RecoversExactCurvesAndRefusesUnusableOnes)
{
    auto fit = pu::fitPunchCurve (pointsOf ({ 0, 1, 2, 3, 4 }, -40.0, 3.0, 0.0), 1, 11.0);
    ASSERT_TRUE (fit.valid);
    EXPECT_NEAR (fit.intercept, -40.0, 1.0e-9);
    EXPECT_NEAR (fit.slope, 3.0, 1.0e-9);
    EXPECT_EQ (fit.curvature, 0.0);

    fit = pu::fitPunchCurve (pointsOf ({ 0, 2, 3, 5, 7, 8 }, -50.0, 1.0, 0.5), 2, 11.0);
    ASSERT_TRUE (fit.valid);
    EXPECT_NEAR (fit.intercept, -50.0, 1.0e-7);
    EXPECT_NEAR (fit.slope, 1.0, 1.0e-7);
    EXPECT_NEAR (fit.curvature, 0.5, 1.0e-8);

    auto sameColumn = pointsOf ({ 0, 1, 2 }, -40.0, 3.0, 0.0);
    for (auto& point : sameColumn)
        point.columnIndex = 2.0;
    auto notFinite = pointsOf ({ 0, 1, 2, 3 }, -40.0, 3.0, 0.0);
    notFinite[1].levelDb = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        std::vector<pu::PunchCurvePoint> points;
        int degree;
        double xMax;
    } refused[] = {
        { "too few points for a line", pointsOf ({ 0, 1 }, -40.0, 3.0, 0.0), 1, 11.0 },
        { "too few points for a parabola", pointsOf ({ 0, 1, 2 }, -40.0, 3.0, 0.5), 2, 11.0 },
        { "every point in one column", sameColumn, 1, 11.0 },
        { "a line falling 0.1 dB a column", pointsOf ({ 0, 1, 2, 3 }, -20.0, -0.1, 0.0), 1, 11.0 },
        { "a parabola falling at the last column", pointsOf ({ 0, 1, 2, 3, 4 }, -40.0, 1.0, -0.2), 2, 5.0 },
        { "a level that is not a number", notFinite, 1, 11.0 },
    };
    for (const auto& row : refused)
    {
        SCOPED_TRACE (row.name);
        fit = pu::fitPunchCurve (row.points, row.degree, row.xMax);
        EXPECT_FALSE (fit.valid);
        EXPECT_EQ (fit.intercept, 0.0);
        EXPECT_EQ (fit.slope, 0.0);
        EXPECT_EQ (fit.curvature, 0.0);
    }
}

// Catches a model chosen from too few points: three other columns allow only the Theil-Sen line,
// four or five a fitted line, six a parabola; a falling set has no model.
TEST (PunchCurveFit, TheNumberOfOtherColumnsDecidesTheModel)
{
    const struct
    {
        std::vector<double> xs;
        double intercept, slope, curvature;
    } rows[] = {
        { { 0, 1, 2 }, -40.0, 2.0, 0.0 },            // Theil-Sen: median pairwise slope 2, median intercept
        { { 0, 1, 2, 3, 4 }, -41.0, 3.0, 0.0 },      // least-squares line (Theil-Sen would give -41.5)
        { { 0, 1, 2, 3, 4, 5 }, -40.0, 1.0, 0.5 },   // the parabola itself
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.xs.size());
        const auto model = pu::choosePunchCurve (pointsOf (row.xs, -40.0, 1.0, 0.5), 11.0);
        ASSERT_TRUE (model.valid);
        EXPECT_NEAR (model.intercept, row.intercept, 1.0e-6);
        EXPECT_NEAR (model.slope, row.slope, 1.0e-6);
        EXPECT_NEAR (model.curvature, row.curvature, 1.0e-7);
    }
    EXPECT_FALSE (pu::choosePunchCurve (pointsOf ({ 0, 1, 2, 3, 4 }, -20.0, -2.0, 0.0), 11.0).valid) << "falling levels";
    EXPECT_FALSE (pu::choosePunchCurve (pointsOf ({ 3 }, -20.0, 2.0, 0.0), 11.0).valid) << "one point";
}

// Catches editable columns where the new takes would not replace the whole column, or targets
// that do not follow the suggestion where they are editable.
TEST (PunchCorridors, EditableColumnsAreThoseRecordedWhole)
{
    const struct
    {
        const char* name;
        int firstRow, endRow, targetColumn, targetRow;
        std::vector<bool> editable;
    } rows[] = {
        { "every row, target at row 0", 0, 4, 1, 0, { false, true, true, true } },
        { "every row, target at row 2", 0, 4, 1, 2, { false, false, true, true } },
        { "rows 1..3 only", 1, 4, 1, 0, { false, false, false, false } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto input = inputFor (risingColumns, row.targetColumn, row.targetRow);
        input.range = pu::PunchRange::fromClamp (0, 4, row.firstRow, row.endRow, 4, 4);
        pu::PunchTargetSnapshot targets;
        pu::computePunchTargets (input, targets);
        for (int c = 0; c < 4; ++c)
        {
            SCOPED_TRACE (c);
            EXPECT_TRUE (targets.valid[(size_t) c]);
            EXPECT_EQ (targets.editable[(size_t) c], (bool) row.editable[(size_t) c]);
            expectWindowAroundTarget (targets, c);
            if (targets.editable[(size_t) c] && targets.suggested[(size_t) c])
            {
                EXPECT_EQ (targets.target[(size_t) c], targets.suggestion[(size_t) c]);
            }
        }
    }

    // A target at row 2: its column's base is the median of the rows that stay (rows 0 and 1).
    auto input = inputFor (risingColumns, 1, 2);
    pu::PunchTargetSnapshot targets;
    pu::computePunchTargets (input, targets);
    const float lo = targets.lowerBound[1] + targets.halfWidth[1], hi = targets.upperBound[1] - targets.halfWidth[1];
    EXPECT_EQ (targets.target[1], pu::clampIntoCorridor (-33.75f, lo, hi));
}

// Catches corridors that ignore their neighbours, leave edge columns certain, or stay valid when
// the neighbours leave no room.
TEST (PunchCorridors, NeighboursBoundTheCorridor)
{
    pu::PunchTargetSnapshot targets;
    auto input = inputFor (risingColumns, 1, 0);
    pu::computePunchTargets (input, targets);
    EXPECT_FLOAT_EQ (targets.lowerBound[1], -38.5f + 0.1f) << "the loudest take of the softer column";
    EXPECT_FLOAT_EQ (targets.upperBound[1], -28.0f - 0.1f) << "the quietest take of the louder column";
    EXPECT_TRUE (targets.uncertain[0]) << "no softer neighbour";
    EXPECT_TRUE (targets.uncertain[3]) << "no louder neighbour";
    EXPECT_FALSE (targets.uncertain[1]);
    EXPECT_LT (targets.lowerBound[0], targets.upperBound[0]);

    // Column 1 squeezed: column 2's quietest take 0.2 dB above column 0's loudest.
    auto squeezed = risingColumns;
    squeezed[2] = { -38.3f, -27.5f, -27.0f, -26.5f };
    input = inputFor (squeezed, 1, 0);
    pu::computePunchTargets (input, targets);
    EXPECT_FALSE (targets.valid[1]);
    EXPECT_FALSE (targets.editable[1]);
    EXPECT_EQ (targets.halfWidth[1], 0.0f);
    EXPECT_EQ (targets.target[1], targets.minimum[1]);
    EXPECT_EQ (targets.maximum[1], targets.current[1]);
    EXPECT_FALSE (targets.suggested[1]);
}

// Catches a base level taken from re-recorded takes, a model invented for falling levels, and
// columns without levels that lose their previous values.
TEST (PunchCorridors, BasesModelsAndUntouchedColumns)
{
    // Rows 0..2 of a four-row matrix are re-recorded from column 1 on, and column 2's row 3 holds
    // no level: nothing of column 2 stays.
    auto input = inputFor (risingColumns, 1, 0);
    input.range = pu::PunchRange::fromClamp (0, 4, 0, 3, 4, 4);
    input.hasLevel[2 + 3 * pu::matrixSize] = false;
    pu::PunchTargetSnapshot targets;
    pu::computePunchTargets (input, targets);
    EXPECT_TRUE (targets.uncertain[2]);
    EXPECT_FLOAT_EQ (targets.current[2], -27.5f);
    EXPECT_EQ (targets.target[2], pu::clampIntoCorridor (-27.5f, targets.lowerBound[2] + targets.halfWidth[2],
                                                         targets.upperBound[2] - targets.halfWidth[2]));
    EXPECT_TRUE (targets.uncertain[1]) << "only row 3 of column 1 stays: one kept take is weak evidence";

    const std::vector<std::vector<float>> falling { { -20.0f, -20.5f }, { -24.0f, -24.5f }, { -28.0f, -28.5f }, { -32.0f, -32.5f } };
    input = inputFor (falling, 0, 0);
    targets.current[5] = 7.0f;
    pu::computePunchTargets (input, targets);
    for (int c = 0; c < 4; ++c)
        EXPECT_FALSE (targets.suggested[(size_t) c]) << c;
    EXPECT_EQ (targets.current[5], 7.0f) << "a column without levels keeps its entries";
    EXPECT_FALSE (targets.valid[5]);
}

// Catches a Dynamics-driven corridor that ignores the model's proposal, its lead output gain or
// its spread.
TEST (PunchCorridors, DynamicsProposalsBecomeTheSuggestions)
{
    auto input = inputFor (risingColumns, 1, 0);
    input.dynamicsUsable = true;
    input.dynamicsBlendedDb = { -40.0f, -33.0f, -27.5f, -21.0f };
    input.dynamicsSpreadDb = 1.5f;
    input.leadOutputGainDb = 2.0f;
    pu::PunchTargetSnapshot targets;
    pu::computePunchTargets (input, targets);
    for (int c = 1; c < 3; ++c)
    {
        SCOPED_TRACE (c);
        const auto i = (size_t) c;
        EXPECT_TRUE (targets.suggested[i]);
        EXPECT_EQ (targets.halfWidth[i], 1.5f);
        const float lo = targets.lowerBound[i] + 1.5f, hi = targets.upperBound[i] - 1.5f;
        EXPECT_EQ (targets.suggestion[i], pu::clampIntoCorridor (input.dynamicsBlendedDb[i] - 2.0f, lo, hi));
        EXPECT_EQ (targets.target[i], targets.suggestion[i]);
    }
}
