/*
 * Sorts the hits of an imported recording into a grid of velocity columns and round robin rows.
 * reclassifyOfflineImportAnalysis tries grid shapes on copies of the analysis, has
 * fitOfflineImportAnalysisMatrix fill them by loudness through solveMinimumCostAssignment, and
 * keeps the best score. When the recording order itself steps clearly in loudness, it places the
 * hits again in that order. Both paths write through clearPlacement and placeHit and then call
 * updateOfflineImportNormalization, because a column's gain depends on the hits it holds. Hits are
 * addressed by index into analysis.hits, so that list must not be reordered during a fit.
 */
#include "engine/PluginProcessor.h"
#include "import/ImportClassification.h"
#include "import/MatrixLayoutEstimation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

namespace zorvi::stemImport
{
std::vector<int> solveMinimumCostAssignment (const std::vector<double>& costs, int size)
{
    // The factors are widened before multiplying, so a large size cannot overflow int in this
    // check.
    if (size <= 0 || costs.size() != (size_t) size * (size_t) size)
        return {};
    if (! std::all_of (costs.begin(), costs.end(), [] (double cost) { return std::isfinite (cost); }))
        return {};

    // Potentials and matches are 1-based; column 0 is the virtual start of each augmenting search.
    const auto n = (size_t) size;
    const double infinity = std::numeric_limits<double>::infinity();
    // For the rows added so far, cost minus both potentials stays at or above zero, and at zero
    // for matched cells; this is what makes the final matching a cheapest one. minimumSlack holds
    // the smallest such remainder found yet for an unvisited column.
    std::vector<double> rowPotential (n + 1, 0.0), columnPotential (n + 1, 0.0), minimumSlack (n + 1);
    std::vector<size_t> rowOfColumn (n + 1, 0), previousColumn (n + 1, 0);
    std::vector<char> visited (n + 1);

    // With costs 1 2 / 2 4, row 1 first takes column 1. Row 2 reaches column 1 too, the search
    // goes on through row 1 to column 2, and the path is flipped: row 1 ends in column 2 and row 2
    // in column 1, for a total of 4 instead of 5.
    for (size_t row = 1; row <= n; ++row)
    {
        // Parking the new row in column 0 lets the search and the walk back treat it like a
        // matched row, so neither needs a special first step.
        rowOfColumn[0] = row;
        size_t column = 0;
        std::fill (minimumSlack.begin(), minimumSlack.end(), infinity);
        std::fill (visited.begin(), visited.end(), 0);
        do
        {
            visited[column] = 1;
            const size_t currentRow = rowOfColumn[column];
            double delta = infinity;
            size_t nextColumn = 0;
            for (size_t j = 1; j <= n; ++j)
            {
                if (visited[j])
                    continue;
                const double reduced = costs[(currentRow - 1) * n + (j - 1)] - rowPotential[currentRow] - columnPotential[j];
                if (reduced < minimumSlack[j])
                {
                    minimumSlack[j] = reduced;
                    previousColumn[j] = column;
                }
                if (minimumSlack[j] < delta)
                {
                    delta = minimumSlack[j];
                    nextColumn = j;
                }
            }
            if (nextColumn == 0)
                return {}; // cannot happen with finite costs; never loop on a broken search
            // Shifting the potentials by delta brings the reduced cost of nextColumn to zero and
            // leaves visited matches at zero. Taking delta off the other slacks keeps them valid
            // without recomputing them.
            for (size_t j = 0; j <= n; ++j)
            {
                if (visited[j])
                {
                    rowPotential[rowOfColumn[j]] += delta;
                    columnPotential[j] -= delta;
                }
                else
                {
                    minimumSlack[j] -= delta;
                }
            }
            column = nextColumn;
        } while (rowOfColumn[column] != 0);

        // Walks back from the free column to column 0, handing each column on the path the row of
        // its predecessor. The last step gives the new row its place.
        do
        {
            const size_t previous = previousColumn[column];
            rowOfColumn[column] = rowOfColumn[previous];
            column = previous;
        } while (column != 0);
    }

    std::vector<int> columnOfRow (n, -1);
    // The matching is complete here, so rowOfColumn holds 1 to n for real columns and the index
    // cannot go below zero.
    for (size_t j = 1; j <= n; ++j)
        columnOfRow[rowOfColumn[j] - 1] = (int) (j - 1);
    return columnOfRow;
}
} // namespace zorvi::stemImport

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using zorvi::stemImport::clamp01;
using zorvi::stemImport::lessWithNanLast;
using zorvi::stemImport::medianOf;

constexpr int maxMatrixSize = Processor::maxMatrixSize;
// Equals the square of a distance of 3 loudness units. A complete assignment uses the same number
// of spare cells whichever hits land there, so this adds a fixed total, and the distances of the
// placed hits decide which ones are left out.
constexpr double spareCellCost = 9.0;
constexpr int maxFitIterations = 12;
// Neighbouring blocks of the recording order closer than this are not told apart by loudness.
constexpr double minimumBlockStepDb = 0.25;

/** A peak that is not finite (only a damaged record holds one) counts as silence, so it can
    neither break the ordering nor the assignment. */
double peakDbOf (const Processor::OfflineImportHit& hit) noexcept
{
    return std::isfinite (hit.peakDb) ? (double) hit.peakDb : -100.0;
}


// The range starts inverted, so the first hit placed in a column sets both ends through min and
// max. A column without hits keeps its minimum above its maximum.
void resetImpactRanges (Processor::OfflineImportAnalysis& analysis)
{
    analysis.velocityImpactMinimum.fill (100.0f);
    analysis.velocityImpactMaximum.fill (0.0f);
}

/** Clears every placement before a new one is written: usable hits become extras until placed. */
void clearPlacement (Processor::OfflineImportAnalysis& analysis)
{
    resetImpactRanges (analysis);
    for (auto& hit : analysis.hits)
    {
        // velocityColumn and roundRobinRow keep their old values here, so they mean something only
        // while included is true.
        hit.included = false;
        hit.automaticExtra = ! hit.excludedByUser;
        hit.manualAssignment = false;
    }
}

// Needs a valid column index and an impactScore that is already final, since the column's range is
// widened with it at once. It does not set roundRobinRow; the callers do that.
void placeHit (Processor::OfflineImportAnalysis& analysis, Processor::OfflineImportHit& hit, int column)
{
    hit.included = true;
    hit.automaticExtra = false;
    hit.velocityColumn = column;
    analysis.velocityImpactMinimum[(size_t) column] = std::min (analysis.velocityImpactMinimum[(size_t) column], hit.impactScore);
    analysis.velocityImpactMaximum[(size_t) column] = std::max (analysis.velocityImpactMaximum[(size_t) column], hit.impactScore);
}

/** Indices of the usable hits, in the order of the hit list. */
std::vector<size_t> usableHitIndices (const Processor::OfflineImportAnalysis& analysis)
{
    std::vector<size_t> usable;
    for (size_t i = 0; i < analysis.hits.size(); ++i)
        if (! analysis.hits[i].excludedByUser)
            usable.push_back (i);
    return usable;
}

// Coherence runs from 0 to 1. The defaults mean that no block order was found; descending is set
// only together with a coherence, and then the first block is the loudest.
struct OrderCoherence
{
    double coherence = 0.0;
    bool descending = false;
};

/** How well consecutive blocks of `rows` hits in recording order explain the peak levels, and
    whether the block means move coherently one way.

    The recording order counts only where it truly is in blocks of rising (or falling) loudness:
    every block mean steps the same way from the block before, by more than the spread inside the
    blocks (twice their pooled standard deviation) and by more than 0.25 dB. Otherwise the coherence
    is 0, so that the grid is chosen and filled by loudness. Without that, blocks of one hit would
    always look coherent: they leave nothing within a block, so they explain every level whatever
    the order, and a shuffled stem would be placed in recording order. */
OrderCoherence measureOrderCoherence (const Processor::OfflineImportAnalysis& analysis,
                                      const std::vector<size_t>& recordingOrder, int columns, int rows)
{
    OrderCoherence result;
    const int count = (int) recordingOrder.size();
    std::vector<double> values;
    values.reserve (recordingOrder.size());
    for (size_t index : recordingOrder)
        values.push_back (peakDbOf (analysis.hits[index]));

    const double mean = std::accumulate (values.begin(), values.end(), 0.0) / count;
    double total = 0.0;
    for (double value : values)
        total += (value - mean) * (value - mean);
    // With practically equal levels there is nothing to explain, and the division by total below
    // would be meaningless.
    if (total <= 1.0e-9)
        return result;

    std::vector<double> blockMeans ((size_t) columns, 0.0);
    double within = 0.0;
    for (int block = 0; block < columns; ++block)
    {
        const auto first = values.begin() + block * rows;
        const double blockMean = std::accumulate (first, first + rows, 0.0) / rows;
        blockMeans[(size_t) block] = blockMean;
        for (auto value = first; value != first + rows; ++value)
            within += (*value - blockMean) * (*value - blockMean);
    }

    double explained = clamp01 (1.0 - within / total);
    // Corrects for the number of blocks, as more blocks explain more by chance. For 12 hits in 4
    // blocks of 3 with a fifth of the variation left inside, 0.2 becomes 0.2 * 11 / 8 = 0.275, so
    // explained drops from 0.8 to 0.725. One row would make the divisor zero.
    if (rows > 1)
        explained = clamp01 (1.0 - (1.0 - explained) * (count - 1) / (double) (columns * rows - columns));

    // Blocks of one hit have no spread to pool, so only the fixed minimum step applies to them.
    const double spreadWithinDb = count > columns ? std::sqrt (within / (double) (count - columns)) : 0.0;
    const double smallestStepDb = std::max (2.0 * spreadWithinDb, minimumBlockStepDb);
    double rise = 0.0, fall = 0.0;
    int rises = 0, falls = 0;
    for (int block = 1; block < columns; ++block)
    {
        const double difference = blockMeans[(size_t) block] - blockMeans[(size_t) block - 1];
        if (difference > 0.0)
            rise += difference;
        else
            fall -= difference;
        if (difference > smallestStepDb)
            ++rises;
        else if (difference < -smallestStepDb)
            ++falls;
    }
    // Four blocks need three rises or three falls; a single step that is too small or goes the
    // wrong way rejects the order. The caller passes at least two columns, without which this test
    // would pass with no steps at all.
    if (rises != columns - 1 && falls != columns - 1)
        return result;

    // Past the test above the steps share one direction, so the ratio is 1 and this adds the full
    // 0.2. A coherence of 0.9 therefore needs explained to reach 0.875.
    const double direction = rise + fall > 1.0e-9 ? std::max (rise, fall) / (rise + fall) * 0.2 : 0.0;
    result.descending = fall > rise;
    result.coherence = clamp01 (0.8 * explained + direction);
    return result;
}
} // namespace

bool ZorviQuendalAudioProcessor::fitOfflineImportAnalysisMatrix (OfflineImportAnalysis& analysis,
                                                                 int velocityColumns, int roundRobinRows) const
{
    // Nothing is written to the analysis until the assignment has succeeded, so a false result
    // leaves it as it was.
    const int columns = std::clamp (velocityColumns, 1, maxMatrixSize);
    const int rows = std::clamp (roundRobinRows, 1, maxMatrixSize);
    const int cells = columns * rows;

    const auto usable = usableHitIndices (analysis);
    const int usableCount = (int) usable.size();
    if (analysis.hits.empty() || usableCount < cells)
        return false;

    // Robust loudness: peaks against their median, in units of the median absolute deviation.
    std::vector<double> peaks, z ((size_t) usableCount);
    for (size_t index : usable)
        peaks.push_back (peakDbOf (analysis.hits[index]));
    const double median = medianOf (peaks);
    std::vector<double> absoluteDeviations;
    for (double peak : peaks)
        absoluteDeviations.push_back (std::abs (peak - median));
    // The factor 1.4826 makes the median deviation comparable to a standard deviation for normally
    // distributed levels. The floor of 0.25 dB keeps nearly equal peaks from being blown up: 0.1
    // dB then counts as at most 0.4 units.
    const double scale = std::max (1.4826 * medianOf (absoluteDeviations), 0.25);
    for (int r = 0; r < usableCount; ++r)
        z[(size_t) r] = std::clamp ((peaks[(size_t) r] - median) / scale, -4.0, 4.0);

    const double zMinimum = *std::min_element (z.begin(), z.end());
    const double zMaximum = *std::max_element (z.begin(), z.end());
    // Stretched so that the quietest usable hit scores 0 and the loudest 100. If all are equally
    // loud, the small divisor avoids a division by zero and all score 0.
    std::vector<float> impactScores ((size_t) usableCount);
    for (int r = 0; r < usableCount; ++r)
        impactScores[(size_t) r] = (float) ((z[(size_t) r] - zMinimum) * 100.0 / std::max (zMaximum - zMinimum, 1.0e-6));

    // Column targets start at the middles of equal quantile bands of the loudness order.
    std::vector<int> loudnessOrder ((size_t) usableCount);
    std::iota (loudnessOrder.begin(), loudnessOrder.end(), 0);
    std::stable_sort (loudnessOrder.begin(), loudnessOrder.end(), [&z] (int a, int b) { return z[(size_t) a] < z[(size_t) b]; });
    std::vector<double> targets ((size_t) columns);
    for (int column = 0; column < columns; ++column)
    {
        // For 12 hits and 3 columns the positions are 2, 6 and 10 in the loudness order, so column
        // 0 starts as the quietest band.
        const int position = std::clamp (usableCount * (2 * column + 1) / (2 * columns), 0, usableCount - 1);
        targets[(size_t) column] = z[(size_t) loudnessOrder[(size_t) position]];
    }

    // Assign hits to cells (spare columns absorb the extras), move each target to the median of its
    // column and repeat until the assignment settles.
    std::vector<int> cellOfHit, previousCellOfHit;
    std::vector<double> costs ((size_t) usableCount * (size_t) usableCount);
    for (int iteration = 0; iteration < maxFitIterations; ++iteration)
    {
        for (int r = 0; r < usableCount; ++r)
            for (int c = 0; c < usableCount; ++c)
            {
                // Cells are numbered column by column, so c / rows is the column. Cells of one
                // column cost the same, which leaves the slot within the column without meaning;
                // the row is decided later.
                const double difference = c < cells ? z[(size_t) r] - targets[(size_t) (c / rows)] : 0.0;
                costs[(size_t) r * (size_t) usableCount + (size_t) c] = c < cells ? difference * difference : spareCellCost;
            }

        cellOfHit = zorvi::stemImport::solveMinimumCostAssignment (costs, usableCount);
        if ((int) cellOfHit.size() != usableCount)
            return false; // the costs are finite by construction, so this never happens
        // Spare cells collapse to -1, so extras that merely swap spare cells do not count as a
        // change in the comparison below.
        for (auto& cell : cellOfHit)
            if (cell >= cells)
                cell = -1;

        if (cellOfHit == previousCellOfHit)
            break;
        previousCellOfHit = cellOfHit;

        // The square assignment fills all cells, so a column has exactly rows members and its
        // median is never taken from an empty list. Whether the loop settles or runs out, the
        // targets match the last assignment.
        for (int column = 0; column < columns; ++column)
        {
            std::vector<double> members;
            for (int r = 0; r < usableCount; ++r)
                if (cellOfHit[(size_t) r] >= 0 && cellOfHit[(size_t) r] / rows == column)
                    members.push_back (z[(size_t) r]);
            targets[(size_t) column] = medianOf (members);
        }
    }

    analysis.velocityColumns = columns;
    analysis.roundRobinRows = rows;
    // Scores go to extras as well, and must be stored before placeHit reads them for the column
    // ranges.
    for (int r = 0; r < usableCount; ++r)
        analysis.hits[usable[(size_t) r]].impactScore = impactScores[(size_t) r];
    clearPlacement (analysis);

    double separation = 0.0;
    std::vector<std::vector<size_t>> hitsOfColumn ((size_t) columns);
    for (int r = 0; r < usableCount; ++r)
    {
        const int cell = cellOfHit[(size_t) r];
        if (cell < 0)
            continue;
        const int column = cell / rows;
        auto& hit = analysis.hits[usable[(size_t) r]];
        placeHit (analysis, hit, column);
        hitsOfColumn[(size_t) column].push_back (usable[(size_t) r]);

        // Compares the distance to the own target with that to the nearest other one: 1 and 3
        // units give (3 - 1) / 3 = 0.67, and a hit nearer to another column counts negative. With
        // a single column the sum stays 0.
        if (columns > 1)
        {
            const double own = std::abs (z[(size_t) r] - targets[(size_t) column]);
            double nearestOther = std::numeric_limits<double>::infinity();
            for (int other = 0; other < columns; ++other)
                if (other != column)
                    nearestOther = std::min (nearestOther, std::abs (z[(size_t) r] - targets[(size_t) other]));
            separation += (nearestOther - own) / std::max ({ nearestOther, own, 1.0e-6 });
        }
    }

    // Round robins follow the recording order within each column, not the loudness.
    for (auto& members : hitsOfColumn)
    {
        // Hits with the same sourceSample keep their order in the hit list, so repeated fits give
        // the same rows.
        std::stable_sort (members.begin(), members.end(), [&analysis] (size_t a, size_t b)
                          { return analysis.hits[a].sourceSample < analysis.hits[b].sourceSample; });
        for (size_t row = 0; row < members.size(); ++row)
            analysis.hits[members[row]].roundRobinRow = (int) row;
    }

    // Cross-check: ranked by attack energy, does each hit fall into its own column's band?
    std::vector<size_t> byAttackMass;
    for (const auto& members : hitsOfColumn)
        byAttackMass.insert (byAttackMass.end(), members.begin(), members.end());
    std::stable_sort (byAttackMass.begin(), byAttackMass.end(), [&analysis] (size_t a, size_t b)
                      { return lessWithNanLast (analysis.hits[a].attackMass80Db, analysis.hits[b].attackMass80Db); });
    // With 3 rows, positions 0 to 2 should belong to column 0 and 3 to 5 to column 1. Only placed
    // hits are ranked, and a NaN energy ranks as the strongest.
    int agreeing = 0;
    for (size_t position = 0; position < byAttackMass.size(); ++position)
        if ((int) position / rows == analysis.hits[byAttackMass[position]].velocityColumn)
            ++agreeing;

    // The weights add up to 1. With 12 hits in 12 cells, a separation of 9 and 9 agreeing hits,
    // this gives 0.10 + 0.62 * 0.875 + 0.28 * 0.75 = 0.85.
    analysis.layoutConfidence = (float) clamp01 (0.10 * cells / usableCount
                                                 + 0.62 * clamp01 ((separation / cells + 1.0) * 0.5)
                                                 + 0.28 * agreeing / cells);
    updateOfflineImportNormalization (analysis);
    return true;
}

void ZorviQuendalAudioProcessor::reclassifyOfflineImportAnalysis (OfflineImportAnalysis& analysis) const
{
    auto recordingOrder = usableHitIndices (analysis);
    const int count = (int) recordingOrder.size();
    if (count < 1)
        return;
    std::stable_sort (recordingOrder.begin(), recordingOrder.end(), [&analysis] (size_t a, size_t b)
                      { return analysis.hits[a].sourceSample < analysis.hits[b].sourceSample; });

    // Both sides of an exact grid must be within the limit: 24 hits fit 2 by 12, while 13 have no
    // such grid. Only in the latter case may shapes that leave hits over compete.
    bool noExactGrid = true;
    for (int columns = 1; columns <= std::min (count, maxMatrixSize); ++columns)
        if (count % columns == 0 && count / columns >= 1 && count / columns <= maxMatrixSize)
            noExactGrid = false;

    // The fits never read the overview; keep it out of the many trial copies.
    auto waveforms = std::move (analysis.waveforms);
    // Moving from a member need not leave it empty, so it is cleared explicitly before the copies
    // are made.
    analysis.waveforms.clear();

    std::unique_ptr<OfflineImportAnalysis> best;
    double bestScore = -std::numeric_limits<double>::infinity();
    OrderCoherence bestCoherence;
    bool bestExact = false;

    // The fewest columns that can hold all hits at full height, for example 3 for 25 hits. If this
    // exceeds the limit, the loop does not run and the existing placement stays.
    const int firstColumns = std::max (1, (count + maxMatrixSize - 1) / maxMatrixSize);
    for (int columns = firstColumns; columns <= std::min (count, maxMatrixSize); ++columns)
    {
        const int rowsLimit = std::min (count / columns, maxMatrixSize);
        // Only the three tallest row counts are tried per column count. For 26 hits in 3 columns
        // these are 6, 7 and 8 rows, the last leaving 2 extras.
        for (int rows = std::max (1, rowsLimit - 2); rows <= rowsLimit; ++rows)
        {
            const bool exact = columns * rows == count;
            if (! exact && ! noExactGrid)
                continue;

            auto candidate = std::make_unique<OfflineImportAnalysis> (analysis);
            if (! fitOfflineImportAnalysisMatrix (*candidate, columns, rows))
                continue;

            OrderCoherence coherence;
            // Blocks can be compared only if they cover the whole recording order, which holds for
            // exact grids alone.
            if (columns > 1 && exact)
                coherence = measureOrderCoherence (analysis, recordingOrder, columns, rows);

            // More columns cost 0.018 each, but a coherent order waives most of it: 4 columns cost
            // 0.054 without coherence and about 0.003 at 0.95.
            const double columnPenaltyWeight = exact ? 1.0 - coherence.coherence : 1.0;
            const double score = 0.35 * coherence.coherence + 0.42 * (columns * rows) / (double) count
                                 + (double) candidate->layoutConfidence
                                 + columnPenaltyWeight * (-0.018 * (columns - 1));
            // The strict comparison lets the first shape tried win a tie, which is the one with
            // fewer columns, then fewer rows.
            if (score > bestScore)
            {
                bestScore = score;
                best = std::move (candidate);
                bestCoherence = coherence;
                bestExact = exact;
            }
        }
    }

    // The winning copy carries no waveforms, so they are put back after this assignment; they also
    // return when no shape could be fitted.
    if (best != nullptr)
        analysis = std::move (*best);
    analysis.waveforms = std::move (waveforms);
    if (best == nullptr)
        return;

    if (bestExact && bestCoherence.coherence >= 0.9)
    {
        // The blocks of the recording order are the velocity layers: place the hits in that order.
        const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
        const float fittedConfidence = analysis.layoutConfidence;
        // placeHit only widens the impact ranges, so the ranges of the loudness fit must be
        // cleared first.
        clearPlacement (analysis);
        for (int k = 0; k < count; ++k)
        {
            auto& hit = analysis.hits[recordingOrder[(size_t) k]];
            // In a falling recording of 4 columns by 3 rows, hits 0 to 2 go to column 3 and hits 9
            // to 11 to column 0, so higher columns stay the louder ones.
            const int column = bestCoherence.descending ? columns - 1 - k / rows : k / rows;
            hit.roundRobinRow = k % rows;
            placeHit (analysis, hit, column);
        }
        analysis.layoutConfidence = (float) clamp01 (0.75 * fittedConfidence + 0.25 * bestCoherence.coherence);
        // The fit computed the gains for its own placement; hits may have changed columns since.
        updateOfflineImportNormalization (analysis);
    }
}

// Limits the settings, then derives one gain per column from its loudest included hit, so level
// differences within a column survive.
void ZorviQuendalAudioProcessor::updateOfflineImportNormalization (OfflineImportAnalysis& analysis) const
{
    const OfflineImportAnalysis defaults;
    analysis.normalizationTargetDb = std::isfinite (analysis.normalizationTargetDb)
                                         ? std::clamp (analysis.normalizationTargetDb, -12.0f, 0.0f)
                                         : defaults.normalizationTargetDb;
    analysis.normalizationAmount = std::isfinite (analysis.normalizationAmount)
                                       ? std::clamp (analysis.normalizationAmount, 0.0f, 1.0f)
                                       : defaults.normalizationAmount;

    // Clears the whole array, so columns beyond the current grid keep no gain from an earlier,
    // wider one.
    analysis.velocityNormalizationGainDb.fill (0.0f);
    const int columns = std::clamp (analysis.velocityColumns, 0, maxMatrixSize);
    std::array<float, maxMatrixSize> loudestDb;
    loudestDb.fill (-100.0f);
    for (const auto& hit : analysis.hits)
    {
        if (! hit.included || hit.velocityColumn < 0 || hit.velocityColumn >= columns)
            continue;
        const float levelDb = std::isfinite (hit.linkedPeakDb) ? hit.linkedPeakDb : hit.peakDb;
        if (std::isfinite (levelDb))
            loudestDb[(size_t) hit.velocityColumn] = std::max (loudestDb[(size_t) hit.velocityColumn], levelDb);
    }

    // A column without a usable level stays at its starting value and gets no gain. With a target
    // of -1 dB, a loudest hit at -7 dB and an amount of 0.5, the gain is 3 dB.
    for (int column = 0; column < columns; ++column)
        if (loudestDb[(size_t) column] > -99.0f)
            analysis.velocityNormalizationGainDb[(size_t) column]
                = (analysis.normalizationTargetDb - loudestDb[(size_t) column]) * analysis.normalizationAmount;
}
