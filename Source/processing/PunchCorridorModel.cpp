// The punch corridor model: the record range, the robust curve fit and the per-column corridors.

#include "processing/PunchCorridorModel.h"
#include "processing/Median.h"

#include <algorithm>
#include <cmath>

namespace zorvi::punch
{
using zorvi::processing::medianOf;

// Turns loose start and end values into half-open ranges that hold at least one column and one row
// and stay inside the matrix.
PunchRange PunchRange::fromClamp (int velocityStart, int velocityEnd, int roundRobinStart, int roundRobinEnd, int columns, int rows) noexcept
{
    const auto effective = [] (int start, int end, int size, int& first, int& last) {
        // A size below 1 would give std::clamp an upper limit under its lower one, which is
        // undefined.
        size = std::max (1, size);
        first = std::clamp (start, 0, size - 1);
        // An end at or before the start selects just the start: 3 and 3 of 8 give 3 up to 4. A
        // start of 9 with end 12 gives 7 up to 8.
        last = std::min (end > first ? end : first + 1, size);
    };
    PunchRange range;
    effective (velocityStart, velocityEnd, columns, range.firstColumn, range.endColumn);
    effective (roundRobinStart, roundRobinEnd, rows, range.firstRow, range.endRow);
    return range;
}

bool PunchRange::contains (int column, int row) const noexcept
{
    return column >= firstColumn && column < endColumn && row >= firstRow && row < endRow;
}

// The floor of 1 keeps cellAt from dividing by zero on an empty range.
int PunchRange::rowsPerColumn() const noexcept
{
    return std::max (1, endRow - firstRow);
}

int PunchRange::cellCount() const noexcept
{
    return (endColumn - firstColumn) * (endRow - firstRow);
}

// Counts through the rows of one column before moving to the next. With first column 2 and rows 1
// up to 4, cell (3, 2) is 1 + 1 x 3 = 4.
int PunchRange::indexOf (int column, int row) const noexcept
{
    return (row - firstRow) + (column - firstColumn) * rowsPerColumn();
}

// Inverse of indexOf and must change with it: with the same range, index 4 gives column 4 / 3 + 2
// = 3 and row 4 % 3 + 1 = 2.
void PunchRange::cellAt (int index, int& column, int& row) const noexcept
{
    column = index / rowsPerColumn() + firstColumn;
    row = index % rowsPerColumn() + firstRow;
}

// Unlike std::clamp this stays defined when rounding leaves lo slightly above hi; a low x then
// gets lo.
float clampIntoCorridor (float x, float lo, float hi) noexcept
{
    return x < lo ? lo : std::min (hi, x);
}

//==============================================================================
namespace
{
/** Gauss-Jordan elimination with partial pivoting of an m x (m + 1) augmented system; false for a
    pivot below 1e-9 in magnitude. */
template <int m>
bool solve (std::array<std::array<double, m + 1>, m>& system, std::array<double, m>& solution)
{
    for (int column = 0; column < m; ++column)
    {
        int pivot = column;
        // Taking the largest remaining entry as pivot limits rounding error and avoids a zero
        // pivot where another row can serve.
        for (int row = column + 1; row < m; ++row)
            if (std::abs (system[(size_t) row][(size_t) column]) > std::abs (system[(size_t) pivot][(size_t) column]))
                pivot = row;
        std::swap (system[(size_t) column], system[(size_t) pivot]);
        const double p = system[(size_t) column][(size_t) column];
        // Written as a negated comparison so that a NaN pivot fails too.
        if (! (std::abs (p) >= 1.0e-9))
            return false;
        for (auto& v : system[(size_t) column])
            v /= p;
        // Rows above the pivot are cleared as well, so the last column holds the solution without
        // back substitution.
        for (int row = 0; row < m; ++row)
        {
            if (row == column)
                continue;
            // Copied first, because the loop below overwrites this very entry.
            const double factor = system[(size_t) row][(size_t) column];
            for (int k = 0; k <= m; ++k)
                system[(size_t) row][(size_t) k] -= factor * system[(size_t) column][(size_t) k];
        }
    }
    for (int k = 0; k < m; ++k)
        solution[(size_t) k] = system[(size_t) k][(size_t) m];
    return true;
}

// Least squares for a polynomial with m coefficients, repeated five times. Each pass solves the
// weighted system, measures the residuals and lowers the weight of outlying points for the next
// pass.
template <int m>
PunchCurveFit fitWithBasis (const std::vector<PunchCurvePoint>& points, double xMax)
{
    PunchCurveFit fit;
    std::vector<double> weights (points.size(), 1.0);
    std::array<double, m> coefficients {};
    for (int pass = 0; pass < 5; ++pass)
    {
        std::array<std::array<double, m + 1>, m> system {};
        for (size_t i = 0; i < points.size(); ++i)
        {
            const auto& point = points[i];
            // Columns with scattered takes count less: a spread of 2 dB gives a quarter of the
            // weight. The floor of 1 stops a zero spread from dividing by zero or dominating the
            // fit.
            const double w = weights[i] / std::max (point.spreadDb * point.spreadDb, 1.0);
            std::array<double, m> basis {};
            for (int k = 0; k < m; ++k)
                basis[(size_t) k] = std::pow (point.columnIndex, k);
            // Adds this point to the normal equations, with the right-hand side in column m.
            for (int a = 0; a < m; ++a)
            {
                for (int b = 0; b < m; ++b)
                    system[(size_t) a][(size_t) b] += w * basis[(size_t) a] * basis[(size_t) b];
                system[(size_t) a][(size_t) m] += w * basis[(size_t) a] * point.levelDb;
            }
        }
        if (! solve<m> (system, coefficients))
            return {};

        std::vector<double> residuals;
        std::vector<float> magnitudes;
        for (const auto& point : points)
        {
            double f = 0.0;
            for (int k = 0; k < m; ++k)
                f += coefficients[(size_t) k] * std::pow (point.columnIndex, k);
            residuals.push_back (point.levelDb - f);
            magnitudes.push_back ((float) std::abs (point.levelDb - f));
        }
        // The floor of 0.75 dB keeps a nearly perfect fit from treating tiny deviations as
        // outliers.
        const double scale = std::max ((double) (1.4826f * medianOf (magnitudes)), 0.75);
        const double limit = 1.5 * scale;
        // Points within the limit keep full weight, and beyond it the weight falls with distance:
        // at scale 0.75 the limit is 1.125, so a residual of 4.5 dB gets 0.25.
        for (size_t i = 0; i < points.size(); ++i)
            weights[i] = std::min (1.0, limit / std::max (std::abs (residuals[i]), 1.0e-9));
    }

    fit.intercept = coefficients[0];
    fit.slope = coefficients[1];
    fit.curvature = m > 2 ? coefficients[(size_t) (m - 1)] : 0.0;
    // The slope of a parabola changes linearly, so testing it at 0 and at xMax covers all columns
    // between. Slopes down to -0.05 dB per column still pass as level; steeper falls are refused.
    fit.valid = std::isfinite (fit.intercept) && std::isfinite (fit.slope) && std::isfinite (fit.curvature) && fit.slope >= -0.05
                && fit.slope + 2.0 * fit.curvature * xMax >= -0.05;
    if (! fit.valid)
        return {};
    return fit;
}

double evaluate (const PunchCurveFit& fit, double x) noexcept
{
    return fit.intercept + fit.slope * x + fit.curvature * x * x;
}

/** The Theil-Sen line: the median pairwise slope, when it rises, through the median intercept. */
PunchCurveFit theilSenLine (const std::vector<PunchCurvePoint>& points)
{
    if (points.size() < 2)
        return {};
    std::vector<float> slopes;
    // The column indices must differ, or the slope divides by zero; computePunchTargets adds one
    // point per column, which ensures it.
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t j = i + 1; j < points.size(); ++j)
            slopes.push_back ((float) ((points[j].levelDb - points[i].levelDb) / (points[j].columnIndex - points[i].columnIndex)));
    const float m = medianOf (slopes);
    // Louder columns must lie higher, so a flat or falling line is no model.
    if (m <= 0.0f)
        return {};
    std::vector<float> intercepts;
    for (const auto& point : points)
        intercepts.push_back ((float) (point.levelDb - m * point.columnIndex));
    PunchCurveFit fit;
    fit.slope = m;
    fit.intercept = medianOf (intercepts);
    fit.valid = true;
    return fit;
}

// The list must not be empty, since the end iterator would be dereferenced; callers test for that
// first. The same holds for minimumOf.
float maximumOf (const std::vector<float>& values)
{
    return *std::max_element (values.begin(), values.end());
}

float minimumOf (const std::vector<float>& values)
{
    return *std::min_element (values.begin(), values.end());
}
} // namespace

// Demands one point more than the degree + 1 coefficients, so the fit cannot simply pass through
// all points.
PunchCurveFit fitPunchCurve (const std::vector<PunchCurvePoint>& points, int degree, double xMax)
{
    if (degree < 1 || degree > 2 || (int) points.size() < degree + 2)
        return {};
    return degree == 1 ? fitWithBasis<2> (points, xMax) : fitWithBasis<3> (points, xMax);
}

// Chooses between line and parabola by leaving out each point in turn and predicting it from the
// rest, which measures prediction instead of closeness to known points.
PunchCurveFit choosePunchCurve (const std::vector<PunchCurvePoint>& points, double xMax)
{
    PunchCurveFit model;
    float best = 1.0e9f;
    for (int degree = 1; degree <= 2; ++degree)
    {
        // The minimum leaves enough points for fitPunchCurve once one is removed: 3 for the line,
        // 5 for the parabola.
        if ((int) points.size() < (degree == 1 ? 4 : 6))
            continue;
        const auto full = fitPunchCurve (points, degree, xMax);
        if (! full.valid)
            continue;
        std::vector<float> residuals;
        for (size_t k = 0; k < points.size(); ++k)
        {
            auto others = points;
            others.erase (others.begin() + (std::ptrdiff_t) k);
            const auto fit = fitPunchCurve (others, degree, xMax);
            // A refit that fails counts as a 100 dB miss, so a shape that depends on single points
            // scores badly.
            residuals.push_back (fit.valid ? (float) std::abs (evaluate (fit, points[k].columnIndex) - points[k].levelDb) : 100.0f);
        }
        // Each degree costs 0.35 dB. A line missing by 1.2 scores 1.55 and beats a parabola
        // missing by 0.9, which scores 1.6.
        const float score = medianOf (residuals) + 0.35f * (float) degree;
        if (score < best)
        {
            best = score;
            model = full;
        }
    }

    if (model.valid)
    {
        std::vector<float> spreads;
        for (const auto& point : points)
            spreads.push_back ((float) point.spreadDb);
        // Even the better shape is dropped when it predicts worse than the takes scatter, with at
        // least 3 dB allowed; the Theil-Sen line then steps in.
        if (best > std::max (2.0f * medianOf (spreads), 3.0f))
            model = {};
    }
    return model.valid ? model : theilSenLine (points);
}

// Measures each column, settles a tolerance, then derives a corridor between the neighbouring
// columns and a target inside it. Only the flags are cleared, so a column without levels keeps its
// earlier numbers and must be read through valid.
void computePunchTargets (const PunchCorridorInput& input, PunchTargetSnapshot& targets)
{
    const int columns = std::clamp (input.columns, 1, matrixSize);
    const int rows = std::clamp (input.rows, 1, matrixSize);
    const auto& range = input.range;
    const int tCol = input.targetColumn;
    const int tRow = input.targetRow;

    targets.valid.fill (false);
    targets.editable.fill (false);
    targets.suggested.fill (false);
    targets.uncertain.fill (false);

    std::array<std::vector<float>, matrixSize> all, kept;
    for (int c = 0; c < columns; ++c)
    {
        for (int r = 0; r < rows; ++r)
        {
            const auto cell = (size_t) (c + r * matrixSize);
            if (! input.hasLevel[cell] || ! std::isfinite (input.levelDb[cell]))
                continue;
            all[(size_t) c].push_back (input.levelDb[cell]);
            // Recording runs down the rows of a column, then to the next column. With the target
            // at column 3, row 1, cell (3, 0) is kept, while (3, 1) and (4, 0) are replaced if in
            // range.
            const bool reRecorded = range.contains (c, r) && (c > tCol || (c == tCol && r >= tRow));
            if (! reRecorded)
                kept[(size_t) c].push_back (input.levelDb[cell]);
        }
    }

    std::array<float, matrixSize> spread {};
    std::vector<float> columnSpreads;
    for (int c = 0; c < columns; ++c)
    {
        const auto& levels = all[(size_t) c];
        if (levels.empty())
            continue;
        targets.current[(size_t) c] = medianOf (levels);
        spread[(size_t) c] = zorvi::processing::robustSpreadOf (levels);
        // A single take has spread 0 by definition and would drag the tolerance down.
        if (levels.size() >= 2)
            columnSpreads.push_back (spread[(size_t) c]);
    }

    const bool dynamicsUsable = input.dynamicsUsable;
    float tolerance = 3.0f;
    // The Dynamics spread takes precedence; otherwise twice the typical measured spread within 1
    // to 6 dB, or 3 dB when no column has two takes.
    if (dynamicsUsable)
        tolerance = input.dynamicsSpreadDb;
    else if (! columnSpreads.empty())
        tolerance = std::clamp (2.0f * medianOf (columnSpreads), 1.0f, 6.0f);
    const bool partialRows = ! (range.firstRow == 0 && range.endRow == rows);
    const double xMax = columns - 1;

    for (int c = 0; c < columns; ++c)
    {
        const auto i = (size_t) c;
        if (all[i].empty())
            continue;

        // True when every take of the column is still to be recorded, so nothing kept ties it to
        // its old level. The target column qualifies only from row 0.
        const bool wholeColumn = c >= tCol && ! partialRows && c >= range.firstColumn && c < range.endColumn && (tRow == 0 || c > tCol);
        float base = targets.current[i];
        bool uncertain = false;
        if (! wholeColumn)
        {
            // With nothing kept the base remains the median of all takes and is marked uncertain.
            if (kept[i].empty())
            {
                uncertain = true;
            }
            else
            {
                base = medianOf (kept[i]);
                // One take, or takes spread wider than the full corridor width of 2 x tolerance,
                // are a weak reference.
                uncertain = kept[i].size() < 2 || maximumOf (kept[i]) - minimumOf (kept[i]) > 2.0f * tolerance;
            }
        }

        std::vector<PunchCurvePoint> points;
        // The column itself is left out, so its old level cannot confirm itself in the model.
        for (int j = 0; j < columns; ++j)
            if (j != c && ! all[(size_t) j].empty())
                points.push_back ({ (double) j, (double) targets.current[(size_t) j], (double) spread[(size_t) j] });

        const auto model = choosePunchCurve (points, xMax);
        float modelTarget = 0.0f;
        // Dynamics levels include the slot's output gain, which is taken off here.
        if (dynamicsUsable)
            modelTarget = input.dynamicsBlendedDb[i] - input.leadOutputGainDb;
        else if (model.valid)
            modelTarget = (float) evaluate (model, c);
        const bool modelOk = dynamicsUsable || model.valid;

        std::vector<float> risingSlopes;
        for (size_t k = 1; k < points.size(); ++k)
        {
            // Dividing by the index distance bridges empty columns: -30 at column 2 and -24 at
            // column 4 give 3 dB per column.
            const double slope = (points[k].levelDb - points[k - 1].levelDb) / (points[k].columnIndex - points[k - 1].columnIndex);
            if (slope > 0.0)
                risingSlopes.push_back ((float) slope);
        }
        const float step = (points.size() < 2 || risingSlopes.empty()) ? 2.0f * tolerance : medianOf (risingSlopes);

        const float centre = modelOk ? modelTarget : base;
        const bool hasPrev = c > 0 && ! all[i - 1].empty();
        const bool hasNext = c + 1 < columns && ! all[i + 1].empty();
        // The neighbour's loudest take plus 0.1 dB bounds the corridor; without a neighbour, one
        // step from the centre does.
        const float lower = std::clamp (hasPrev ? maximumOf (all[i - 1]) + 0.1f : centre - step, -100.0f, 24.0f);
        const float upper = std::clamp (hasNext ? minimumOf (all[i + 1]) - 0.1f : centre + step, -100.0f, 24.0f);

        const bool valid = upper > lower + 0.01f;
        targets.valid[i] = valid;
        targets.lowerBound[i] = lower;
        targets.upperBound[i] = upper;
        // Bounds of -19.9 and -14.1 leave 2.9 dB each side; a tolerance of 2 narrows that to 2.
        targets.halfWidth[i] = valid ? std::min (0.5f * (upper - lower), tolerance) : 0.0f;
        targets.editable[i] = valid && wholeColumn;
        // The first and last columns lack a neighbour and are therefore always uncertain.
        targets.uncertain[i] = ! valid || uncertain || ! hasPrev || ! hasNext;

        if (valid)
        {
            const float halfWidth = targets.halfWidth[i];
            // The target may move only between lo and hi, so the whole window around it stays
            // within the bounds.
            const float lo = lower + halfWidth;
            const float hi = upper - halfWidth;
            targets.target[i] = clampIntoCorridor (base, lo, hi);
            targets.suggested[i] = modelOk && modelTarget >= -100.0f && modelTarget <= 24.0f;
            // Written even without a model, so it has meaning only while suggested is true.
            targets.suggestion[i] = clampIntoCorridor (modelTarget, lo, hi);
            // A column with kept takes stays near them instead of following the model.
            if (wholeColumn && targets.suggested[i])
                targets.target[i] = targets.suggestion[i];
            targets.minimum[i] = targets.target[i] - halfWidth;
            targets.maximum[i] = targets.target[i] + halfWidth;
        }
        else
        {
            // Without room between the neighbours the window collapses onto the base level.
            targets.target[i] = targets.minimum[i] = targets.maximum[i] = targets.suggestion[i] = base;
            targets.suggested[i] = false;
        }
    }
}
} // namespace zorvi::punch
