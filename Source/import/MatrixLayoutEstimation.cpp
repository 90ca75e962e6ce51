/*
 * Estimates how many velocity columns and round robin rows a series of onsets and levels forms.
 * analyseOfflineMatrixLayout starts from a shape based on the hit count, lets applyTimingGroups
 * replace it when longer pauses split the hits into equal groups, and then hands the levels,
 * sorted by loudness, to clusterLevels. Strong timing keeps its shape and uses the clusters only
 * to check the columns of the hits; otherwise the chosen clustering replaces the layout. The
 * timing must run first, because the clustering weighs its candidates with it. The small numeric
 * helpers at the end also serve the classification.
 */
#include "import/MatrixLayoutEstimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorvi::stemImport
{
namespace
{
constexpr int maxMatrixSize = 12;
constexpr double silentLevel = 1.0e-9;

/** One tried cluster count of the loudness clustering. */
struct ClusterCandidate
{
    int clusterCount = 0;
    /** Size of the largest cluster: the round robins this candidate implies. */
    int largestCluster = 0;
    // Serves to compare candidates and is not limited to 0 to 1; it is clamped before it enters a
    // confidence.
    float score = 0.0f;
    /** Mean silhouette over all hits. */
    float silhouette = 0.0f;
    /** Cluster of every hit in onset order, 0 = quietest cluster. */
    std::vector<int> columnOfHit;
    /** k entries, quietest cluster first. */
    std::vector<int> clusterSizes;
};

// Carries the onset index along with the level, so that clusters found in loudness order can be
// mapped back to the hits.
struct OrderedLevel
{
    double levelDb = 0.0;
    int hitIndex = 0;
};

// Needs a level above zero. Usable levels below 0.00001 all become -100 dB and are not told apart.
double levelToDb (double levelLinear)
{
    return std::max (20.0 * std::log10 (levelLinear), -100.0);
}

double square (double value) noexcept { return value * value; }

// One unusable level makes the caller skip the clustering altogether, whereas scoreGroupLevels
// merely leaves that hit out.
bool isUsableLevel (float levelLinear) noexcept
{
    return std::isfinite (levelLinear) && levelLinear > silentLevel;
}

/** The starting shape, before any timing or loudness evidence: the default shape, then the
    squarest exact grid (fewer columns on equal distance). */
void applyDefaultShape (OfflineMatrixLayout& layout, int n)
{
    // Needs n of at least 1, as the next line divides by the column count. This shape survives
    // only without an exact grid: 13 hits stay at 12 by 2.
    layout.velocityColumns = std::min (n, maxMatrixSize);
    layout.roundRobinRows = std::clamp ((n + layout.velocityColumns - 1) / layout.velocityColumns, 1, maxMatrixSize);

    int bestDistance = std::numeric_limits<int>::max();
    for (int columns = 1; columns <= maxMatrixSize; ++columns)
    {
        if (n % columns != 0)
            continue;
        const int rows = n / columns;
        if (rows < 1 || rows > maxMatrixSize)
            continue;
        const int distance = std::abs (columns - rows);
        // For 24 hits, 4 by 6 and 6 by 4 are equally square; the strict comparison keeps 4 by 6,
        // which comes first.
        if (distance < bestDistance)
        {
            layout.velocityColumns = columns;
            layout.roundRobinRows = rows;
            bestDistance = distance;
        }
    }
}

/** How well c groups of q consecutive hits explain the levels: a coherent rise or fall from group
    to group, clearly separated groups and few outliers score high. */
double scoreGroupLevels (const std::vector<float>& levels, int groupCount, int groupSize, bool& descending)
{
    // Needs at least two groups, because the final score divides by groupCount - 1.
    std::vector<double> groupMedians ((size_t) groupCount, 0.0);
    std::vector<double> deviations;
    for (int group = 0; group < groupCount; ++group)
    {
        std::vector<double> levelsDb;
        for (int i = group * groupSize; i < group * groupSize + groupSize; ++i)
            if (isUsableLevel (levels[(size_t) i]))
                levelsDb.push_back (levelToDb (levels[(size_t) i]));

        const double groupMedian = levelsDb.empty() ? 0.0 : medianOf (levelsDb);
        groupMedians[(size_t) group] = groupMedian;
        for (double levelDb : levelsDb)
            deviations.push_back (std::abs (levelDb - groupMedian));
    }

    // Steps of 0.25 dB or less count as neither rise nor fall, but still enter the median step
    // below.
    int rises = 0, falls = 0;
    std::vector<double> steps;
    for (int group = 1; group < groupCount; ++group)
    {
        const double difference = groupMedians[(size_t) group] - groupMedians[(size_t) group - 1];
        if (difference > 0.25)
            ++rises;
        else if (difference < -0.25)
            ++falls;
        steps.push_back (std::abs (difference));
    }

    const int monotony = std::max (rises, falls);
    descending = falls > rises;
    // Separation is full once the median step reaches three times the median deviation: steps of 6
    // dB over deviations of 1 dB give 2, clamped to 1. The floor of 1 dB keeps very even groups
    // from making tiny steps look large.
    const double spread = deviations.empty() ? 0.0 : 3.0 * medianOf (deviations);
    const double separation = medianOf (steps) / std::max (spread, 1.0);
    double outliers = 0.0;
    if (! deviations.empty())
    {
        // The share of hits more than 8 dB from their group median counts double, so half the hits
        // being outliers brings the score to zero.
        const auto count = std::count_if (deviations.begin(), deviations.end(), [] (double d) { return d > 8.0; });
        outliers = 2.0 * (double) count / (double) deviations.size();
    }

    return 0.25 * (1.0 - clamp01 (outliers))
           * (0.55 * (double) monotony / (double) (groupCount - 1) + 0.45 * clamp01 (separation));
}

/** Timing evidence, tried over the starting shape: equal groups of consecutive hits separated by
    clearly longer pauses. */
void applyTimingGroups (OfflineMatrixLayout& layout, const std::vector<juce::int64>& onsets,
                        const std::vector<float>& levels, double sampleRate)
{
    // The caller guarantees at least 4 hits, so n - 1 is positive, and a positive sample rate for
    // the division. Entry i is the time from hit i to hit i + 1.
    const int n = (int) onsets.size();
    std::vector<double> intervals;
    intervals.reserve ((size_t) n - 1);
    for (int i = 1; i < n; ++i)
        intervals.push_back ((double) (onsets[(size_t) i] - onsets[(size_t) i - 1]) / sampleRate);

    float best = 0.0f, runnerUp = 0.0f;
    int bestGroups = 0, bestGroupSize = 0;
    bool bestDescending = false;

    for (int groups = 1; groups <= maxMatrixSize; ++groups)
    {
        if (n % groups != 0)
            continue;
        const int groupSize = n / groups;
        if (groupSize < 1 || groupSize > maxMatrixSize)
            continue;

        std::vector<double> inner, boundaries;
        // With groups of 3, the intervals at k = 2, 5 and 8 lead into the next group and count as
        // boundaries. A single group has no boundaries and groups of one have no inner intervals,
        // so both get no timing score.
        for (int k = 0; k < n - 1; ++k)
            ((k + 1) % groupSize == 0 ? boundaries : inner).push_back (intervals[(size_t) k]);

        double timingScore = 0.0;
        if (! inner.empty() && ! boundaries.empty())
        {
            const double medianInner = medianOf (inner);
            // Onsets that coincide can make the median zero, which would break the ratio below.
            if (medianInner > 0.0)
            {
                const double medianBoundary = medianOf (boundaries);
                // A pause 2.5 times the inner interval earns the full gap score, and one of equal
                // length earns none. The other two parts reward regular intervals and vanish once
                // the median deviation reaches a quarter of the median.
                const double gap = (medianBoundary / medianInner - 1.0) / 1.5;
                const double innerDeviation = relativeMedianDeviation (inner, medianInner);
                const double boundaryDeviation = relativeMedianDeviation (boundaries, medianBoundary);
                timingScore = 0.65 * clamp01 (gap) + 0.20 * (1.0 - clamp01 (4.0 * innerDeviation))
                              + 0.15 * (1.0 - clamp01 (4.0 * boundaryDeviation));
            }
        }

        double levelScore = 0.0;
        bool descending = false;
        if (groups >= 2 && levels.size() == (size_t) n)
            levelScore = scoreGroupLevels (levels, groups, groupSize, descending);

        double total = 0.75 * timingScore + levelScore;
        // A single row or column says little about grouping, so these shapes can hardly win but
        // still count as runner-up.
        if (groups == 1 || groupSize == 1)
            total *= 0.2;

        const auto totalScore = (float) total;
        // The old best moves down to runner-up, because the lead over the second-best shape
        // decides below whether the result is trusted.
        if (totalScore > best)
        {
            runnerUp = best;
            best = totalScore;
            bestGroups = groups;
            bestGroupSize = groupSize;
            bestDescending = descending;
        }
        else if (totalScore > runnerUp)
        {
            runnerUp = totalScore;
        }
    }

    // Without a sufficient score and a clear lead the starting shape stays. A best of 0.7 over a
    // runner-up of 0.5 passes and gives a confidence of 0.75 * 0.7 + 0.75 * 0.2 = 0.675.
    if (bestGroups > 0 && best >= 0.45f && best - runnerUp >= 0.08f)
    {
        layout.velocityColumns = bestGroups;
        layout.roundRobinRows = bestGroupSize;
        layout.confidence = (float) clamp01 (0.75 * best + 0.75 * (best - runnerUp));
        layout.timingGroups = true;
        layout.descending = bestDescending;
    }
}

/** Mean silhouette of a clustering of the sorted levels (one-member clusters count as 0). */
double computeSilhouette (const std::vector<double>& sortedDb, const std::vector<int>& bounds)
{
    // Cluster c covers the sorted positions from bounds[c] up to, but not including, bounds[c +
    // 1].
    const int n = (int) sortedDb.size();
    const int clusterCount = (int) bounds.size() - 1;
    double sum = 0.0;

    auto meanDistance = [&sortedDb] (double x, int begin, int end, int skip)
    {
        double total = 0.0;
        int count = 0;
        for (int i = begin; i < end; ++i)
        {
            if (i == skip)
                continue;
            total += std::abs (x - sortedDb[(size_t) i]);
            ++count;
        }
        // An empty range counts as infinitely far away, so it can never be the nearest cluster.
        return count > 0 ? total / count : std::numeric_limits<double>::infinity();
    };

    for (int cluster = 0; cluster < clusterCount; ++cluster)
    {
        const int begin = bounds[(size_t) cluster], end = bounds[(size_t) cluster + 1];
        if (end - begin < 2)
            continue;
        for (int i = begin; i < end; ++i)
        {
            const double x = sortedDb[(size_t) i];
            // The level itself is skipped in its own cluster; its zero distance would make the
            // cluster look tighter than it is.
            const double a = meanDistance (x, begin, end, i);
            double b = std::numeric_limits<double>::infinity();
            for (int other = 0; other < clusterCount; ++other)
                if (other != cluster && bounds[(size_t) other + 1] > bounds[(size_t) other])
                    b = std::min (b, meanDistance (x, bounds[(size_t) other], bounds[(size_t) other + 1], -1));
            // A mean distance of 1 dB inside and 5 dB to the nearest other cluster gives 0.8. When
            // both are zero the levels are identical, and the hit adds nothing instead of dividing
            // by zero.
            const double larger = std::max (a, b);
            if (std::isfinite (b) && larger > 0.0)
                sum += (b - a) / larger;
        }
    }
    return n > 0 ? sum / n : 0.0;
}

/** Loudness evidence, weighed after the timing: optimal one-dimensional clustering of the sorted
    levels for every plausible k. */
std::vector<ClusterCandidate> clusterLevels (const std::vector<OrderedLevel>& ordered, const OfflineMatrixLayout& layout)
{
    const int n = (int) ordered.size();
    std::vector<ClusterCandidate> candidates;

    // Running sums let the squared error of any range be computed in constant time, which the
    // nested search below relies on.
    std::vector<double> sortedDb ((size_t) n), prefixSum ((size_t) n + 1, 0.0), prefixSquares ((size_t) n + 1, 0.0);
    for (int i = 0; i < n; ++i)
    {
        sortedDb[(size_t) i] = ordered[(size_t) i].levelDb;
        prefixSum[(size_t) i + 1] = prefixSum[(size_t) i] + sortedDb[(size_t) i];
        prefixSquares[(size_t) i + 1] = prefixSquares[(size_t) i] + square (sortedDb[(size_t) i]);
    }
    // Squared error around the mean of a non-empty range: -10 and -6 dB give 136 - 256 / 2 = 8.
    // Rounding could push a tiny result below zero and upset the later square root, hence the
    // limit.
    auto sse = [&] (int begin, int end)
    {
        const int size = end - begin;
        const double sum = prefixSum[(size_t) end] - prefixSum[(size_t) begin];
        return std::max (0.0, (prefixSquares[(size_t) end] - prefixSquares[(size_t) begin]) - square (sum) / size);
    };

    // No cluster may exceed 12 hits, so 30 hits need at least 3 clusters. Above 144 hits this
    // passes kMax and the candidate list stays empty.
    const int kMin = std::max (1, (n + maxMatrixSize - 1) / maxMatrixSize);
    const int kMax = std::min (n, maxMatrixSize);
    const double infinity = std::numeric_limits<double>::infinity();
    const double totalSse = sse (0, n);

    for (int k = kMin; k <= kMax; ++k)
    {
        const bool matchesTiming = layout.timingGroups && k == layout.velocityColumns && n % k == 0;
        const double sizeWeight = matchesTiming ? 0.3 + 0.3 * clamp01 (layout.confidence + 0.25) : 0.3;
        // The penalty for uneven sizes grows with the overall spread, so it weighs the same for
        // narrow and wide recordings. A count confirmed by the timing gets up to double the
        // weight, favouring equal clusters.
        const double lambda = std::max (1.0, sizeWeight * totalSse / n);
        const double targetSize = (double) n / k;
        const double norm = std::max (targetSize, 1.0);

        // cost[j][end] is the cheapest way to split the first end levels into j clusters, and
        // start[j][end] is where the last of them begins. Infinity marks splits that cannot be
        // made.
        std::vector<std::vector<double>> cost ((size_t) k + 1, std::vector<double> ((size_t) n + 1, infinity));
        std::vector<std::vector<int>> start ((size_t) k + 1, std::vector<int> ((size_t) n + 1, -1));
        cost[0][0] = 0.0;
        // Each of the j - 1 earlier clusters needs at least one level and the last may hold at
        // most 12, which sets the range of begin.
        for (int j = 1; j <= k; ++j)
            for (int end = j; end <= n; ++end)
                for (int begin = std::max (j - 1, end - maxMatrixSize); begin < end; ++begin)
                {
                    const double previous = cost[(size_t) j - 1][(size_t) begin];
                    if (! std::isfinite (previous))
                        continue;
                    // With a target size of 4, a cluster of 6 adds ((6 - 4) / 4) squared, a
                    // quarter of lambda.
                    const double candidateCost = previous + sse (begin, end)
                                                 + lambda * square ((end - begin - targetSize) / norm);
                    if (candidateCost < cost[(size_t) j][(size_t) end])
                    {
                        cost[(size_t) j][(size_t) end] = candidateCost;
                        start[(size_t) j][(size_t) end] = begin;
                    }
                }

        if (! std::isfinite (cost[(size_t) k][(size_t) n]))
            continue;

        // Follows the stored starts back from the last cluster to the first; a complete walk must
        // arrive at position 0.
        std::vector<int> bounds ((size_t) k + 1, 0);
        bounds[(size_t) k] = n;
        bool walked = true;
        for (int j = k, end = n; j >= 1; --j)
        {
            const int begin = start[(size_t) j][(size_t) end];
            if (begin < 0)
            {
                walked = false;
                break;
            }
            bounds[(size_t) j - 1] = begin;
            end = begin;
        }
        if (! walked || bounds[0] != 0)
            continue;

        ClusterCandidate candidate;
        candidate.clusterCount = k;
        candidate.columnOfHit.assign ((size_t) n, 0);
        std::vector<double> means ((size_t) k), deviations ((size_t) k);
        int smallest = n, largest = 0;
        for (int cluster = 0; cluster < k; ++cluster)
        {
            const int begin = bounds[(size_t) cluster], end = bounds[(size_t) cluster + 1];
            const int size = end - begin;
            candidate.clusterSizes.push_back (size);
            means[(size_t) cluster] = (prefixSum[(size_t) end] - prefixSum[(size_t) begin]) / size;
            deviations[(size_t) cluster] = std::sqrt (sse (begin, end) / size);
            smallest = std::min (smallest, size);
            largest = std::max (largest, size);
            // Levels are sorted upwards, so cluster 0 is the quietest; hitIndex turns the sorted
            // position back into onset order.
            for (int i = begin; i < end; ++i)
                candidate.columnOfHit[(size_t) ordered[(size_t) i].hitIndex] = cluster;
        }
        candidate.largestCluster = largest;

        // One cluster has no neighbour to be measured against and gets a fixed 0.3, which a split
        // must beat to be worthwhile.
        double score = 0.3, silhouette = 0.0;
        if (k > 1)
        {
            silhouette = computeSilhouette (sortedDb, bounds);
            // Sets the spread of neighbouring clusters against the gap between their means:
            // deviations of 1 dB each and means 8 dB apart give 0.25. The floor avoids dividing by
            // almost nothing when means coincide.
            double overlap = 0.0;
            for (int cluster = 1; cluster < k; ++cluster)
                overlap += (deviations[(size_t) cluster - 1] + deviations[(size_t) cluster])
                           / std::max (means[(size_t) cluster] - means[(size_t) cluster - 1], 0.25);
            overlap /= (k - 1);
            score = 0.72 * silhouette + 0.18 * (1.0 - clamp01 (overlap)) + 0.10 * ((double) smallest / largest)
                    - 0.025 * (k - 1);
        }
        if (layout.timingGroups && k == layout.velocityColumns)
            score += 0.08 * clamp01 (layout.confidence + 0.25);

        candidate.score = (float) score;
        candidate.silhouette = (float) silhouette;
        candidates.push_back (std::move (candidate));
    }
    return candidates;
}
} // namespace

// The negated comparison also catches NaN and turns it into 0, so a failed ratio counts as no
// evidence.
double clamp01 (double value) noexcept
{
    if (! (value > 0.0))
        return 0.0;
    return value < 1.0 ? value : 1.0;
}

// Treats NaN values as equal to each other and greater than all numbers. Plain < does not give
// std::sort a consistent order when NaN is present.
bool lessWithNanLast (double a, double b) noexcept
{
    if (std::isnan (a))
        return false;
    if (std::isnan (b))
        return true;
    return a < b;
}

// Takes a copy, because it sorts. An even count averages the two middle values, so 1, 2, 4 and 10
// give 3; an empty list gives 0.
double medianOf (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end(), lessWithNanLast);
    const size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return 0.5 * (values[middle - 1] + values[middle]);
}

// Returns 1, a deviation as large as the reference, when there is nothing to measure. The values
// 0.9, 1.0 and 1.2 around 1.0 give 0.1.
double relativeMedianDeviation (const std::vector<double>& values, double reference)
{
    if (! (reference > 0.0) || values.empty())
        return 1.0;
    std::vector<double> deviations;
    deviations.reserve (values.size());
    for (double value : values)
        deviations.push_back (std::abs (value - reference));
    return medianOf (std::move (deviations)) / reference;
}

// Keeps a shape that is large enough. Otherwise it takes the widest one: 13 hits in 3 by 4 become
// 12 by 2, with no confidence, as that shape rests on the count alone. Neither side goes beyond
// 12.
void growLayoutToHold (OfflineMatrixLayout& layout, int hits) noexcept
{
    layout.velocityColumns = std::clamp (layout.velocityColumns, 1, maxMatrixSize);
    layout.roundRobinRows = std::clamp (layout.roundRobinRows, 1, maxMatrixSize);
    if (layout.velocityColumns * layout.roundRobinRows >= hits)
        return;
    layout.velocityColumns = std::clamp (hits, 1, maxMatrixSize);
    layout.roundRobinRows = std::clamp ((hits + layout.velocityColumns - 1) / layout.velocityColumns, 1, maxMatrixSize);
    layout.confidence = 0.0f;
}

OfflineMatrixLayout analyseOfflineMatrixLayout (const std::vector<juce::int64>& onsets,
                                                const std::vector<float>& levels,
                                                double sampleRate)
{
    OfflineMatrixLayout layout;
    const int n = (int) std::min (onsets.size(), (size_t) std::numeric_limits<int>::max());

    // Without a positive sample rate the count-based shape is skipped as well, and only the
    // loudness can still supply a layout.
    if (sampleRate > 0.0)
    {
        if (n == 0)
            return layout;
        applyDefaultShape (layout, n);
        if (n >= 4)
            applyTimingGroups (layout, onsets, levels, sampleRate);
    }

    // Loudness clustering.
    if (n == 0 || levels.size() != (size_t) n)
        return layout;
    // Returning here keeps whatever the timing or the hit count has given so far.
    if (! std::all_of (levels.begin(), levels.end(), isUsableLevel))
        return layout;

    std::vector<OrderedLevel> ordered ((size_t) n);
    for (int i = 0; i < n; ++i)
        ordered[(size_t) i] = { levelToDb (levels[(size_t) i]), i };

    // Must be judged before the clustering can replace the shape. The grid has to be at least 2 by
    // 2 and hold exactly n hits, so that i / rows below is a valid column.
    const bool strongTiming = layout.timingGroups && layout.confidence >= 0.8f && layout.velocityColumns >= 2
                              && layout.roundRobinRows >= 2 && layout.velocityColumns * layout.roundRobinRows == n;

    std::stable_sort (ordered.begin(), ordered.end(),
                      [] (const OrderedLevel& a, const OrderedLevel& b) { return a.levelDb < b.levelDb; });

    const auto candidates = clusterLevels (ordered, layout);
    if (candidates.empty())
        return layout;

    if (strongTiming)
    {
        const int columns = layout.velocityColumns, rows = layout.roundRobinRows;
        layout.hasColumnAssignment = true;
        layout.columnOfHit.assign ((size_t) n, 0);
        for (int i = 0; i < n; ++i)
            layout.columnOfHit[(size_t) i] = layout.descending ? columns - 1 - i / rows : i / rows;

        // Loudness may overrule the timing's columns only if it finds equally many clusters, all
        // of the group size and well separated.
        const auto match = std::find_if (candidates.begin(), candidates.end(),
                                         [columns] (const ClusterCandidate& c) { return c.clusterCount == columns; });
        if (match != candidates.end() && match->largestCluster == rows && match->silhouette >= 0.65f
            && std::all_of (match->clusterSizes.begin(), match->clusterSizes.end(), [rows] (int size) { return size == rows; }))
        {
            int agreeing = 0;
            for (int i = 0; i < n; ++i)
                if (match->columnOfHit[(size_t) i] == layout.columnOfHit[(size_t) i])
                    ++agreeing;
            // At least three quarters of the hits must agree, for example 9 of 12; otherwise the
            // timing's columns stay.
            if ((double) agreeing / n >= 0.75)
            {
                layout.columnOfHit = match->columnOfHit;
                // The cluster columns already count from the quietest. timingGroups stays true
                // only when both methods agree on all hits.
                layout.descending = false;
                layout.timingGroups = agreeing == n;
            }
        }
        return layout;
    }

    size_t bestIndex = 0;
    for (size_t i = 1; i < candidates.size(); ++i)
        if (candidates[i].score > candidates[bestIndex].score)
            bestIndex = i;

    // Prefers fewer columns when the scores are close: with 0.60 for 3 clusters and 0.63 for 4,
    // the limit is 0.58 and 3 is chosen.
    const double threshold = (double) candidates[bestIndex].score - 0.05;
    size_t chosenIndex = bestIndex;
    for (size_t i = 0; i < candidates.size(); ++i)
        if ((double) candidates[i].score >= threshold)
        {
            chosenIndex = i; // candidates run in ascending k, so the first is the smallest
            break;
        }
    const auto& chosen = candidates[chosenIndex];

    // The margin measures the gain over candidates with fewer clusters. Those all scored below the
    // limit, so it is positive; if there are none, the score itself stands in.
    double previous = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < chosenIndex; ++i)
        previous = std::max (previous, (double) candidates[i].score);
    const double margin = std::isfinite (previous) ? chosen.score - previous : chosen.score;

    // Starts afresh, so neither the shape nor the flags of a weaker timing result carry over.
    OfflineMatrixLayout result;
    result.velocityColumns = chosen.clusterCount;
    // Clusters may differ in size, so the largest sets the rows and smaller columns leave cells
    // empty.
    result.roundRobinRows = chosen.largestCluster;
    // A score of 0.7, a silhouette of 0.8 and a margin of 0.15 give 0.49 + 0.16 + 0.10 = 0.75.
    result.confidence = (float) clamp01 (0.7 * clamp01 (chosen.score) + 0.2 * clamp01 (chosen.silhouette)
                                         + 0.1 * clamp01 (margin / 0.15));
    result.hasColumnAssignment = true;
    result.columnOfHit = chosen.columnOfHit;
    return result;
}
} // namespace zorvi::stemImport
