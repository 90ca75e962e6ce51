// The layout estimator: default and exact-grid shapes, timing groups, loudness clustering, the
// median deviation helper, and bad input that must degrade the estimate instead of breaking it.

#include "import/MatrixLayoutEstimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using zorvi::stemImport::analyseOfflineMatrixLayout;
using zorvi::stemImport::OfflineMatrixLayout;
using zorvi::stemImport::relativeMedianDeviation;

constexpr double rate = 48000.0;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

float fromDb (double db) { return (float) std::pow (10.0, db / 20.0); }

/** Onsets of `groups` groups of `perGroup` hits: `inner` seconds apart inside a group, `between`
    seconds from the last hit of a group to the first of the next. */
std::vector<juce::int64> groupedOnsets (int groups, int perGroup, double inner, double between)
{
    std::vector<juce::int64> onsets;
    double time = 0.5;
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < perGroup; ++i)
        {
            onsets.push_back ((juce::int64) std::llround (time * rate));
            time += (i == perGroup - 1) ? between : inner;
        }
    return onsets;
}

std::vector<juce::int64> evenOnsets (int count) { return groupedOnsets (1, count, 1.0, 1.0); }

/** Levels of groups of `perGroup` hits, the group g at startDb + g x stepDb. */
std::vector<float> groupLevels (int groups, int perGroup, double startDb, double stepDb)
{
    std::vector<float> levels;
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < perGroup; ++i)
            levels.push_back (fromDb (startDb + g * stepDb));
    return levels;
}

std::vector<int> groupColumns (int groups, int perGroup, bool descending)
{
    std::vector<int> columns;
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < perGroup; ++i)
            columns.push_back (descending ? groups - 1 - g : g);
    return columns;
}

struct LayoutCase
{
    std::string name;
    std::vector<juce::int64> onsets;
    std::vector<float> levels;
    double sampleRate;
    int velocityColumns, roundRobinRows;
    float confidence; // < 0: not checked
    bool timingGroups, descending, hasColumnAssignment;
    std::vector<int> columnOfHit; // checked when the layout has a column assignment
};

std::vector<LayoutCase> layoutCases()
{
    std::vector<LayoutCase> cases;

    cases.push_back ({ "no onsets give the empty layout", {}, {}, rate, 0, 0, 0.0f, false, false, false, {} });

    {
        // Three loudness bands of four, recorded interleaved; no timing because the rate is 0.
        std::vector<float> levels;
        std::vector<int> columns;
        const double bandsDb[] = { -30.0, -10.0, -20.0 };
        const int bandColumn[] = { 0, 2, 1 };
        for (int i = 0; i < 12; ++i)
        {
            levels.push_back (fromDb (bandsDb[i % 3] + 0.1 * (i / 3)));
            columns.push_back (bandColumn[i % 3]);
        }
        cases.push_back ({ "rate 0 skips timing and the clustering finds three bands", evenOnsets (12), levels, 0.0,
                           3, 4, -1.0f, false, false, true, columns });
    }

    cases.push_back ({ "12 equal hits stay one column of 12", evenOnsets (12), groupLevels (1, 12, -12.0, 0.0), rate,
                       1, 12, 0.31f, false, false, true, std::vector<int> (12, 0) });

    cases.push_back ({ "three timed groups of four give 3 x 4 from timing", groupedOnsets (3, 4, 1.0, 4.0),
                       groupLevels (1, 12, -12.0, 0.0), rate, 3, 4, 0.928125f, true, false, true,
                       groupColumns (3, 4, false) });

    cases.push_back ({ "softer timed groups are confirmed by the clusters, first group loudest",
                       groupedOnsets (3, 4, 1.0, 4.0), groupLevels (3, 4, -6.0, -3.0), rate, 3, 4, 1.0f, true, false,
                       true, groupColumns (3, 4, true) });

    {
        // Timed groups of four in three clean loudness bands, but one hit of the first group and
        // one of the second were played at the other's level: most hits agree, so the clusters
        // take over the columns, and the layout no longer counts as pure timing groups.
        auto levels = groupLevels (3, 4, -30.0, 10.0);
        std::swap (levels[1], levels[6]);
        auto columns = groupColumns (3, 4, false);
        std::swap (columns[1], columns[6]);
        cases.push_back ({ "clusters take over timed groups when three quarters agree", groupedOnsets (3, 4, 1.0, 4.0),
                           levels, rate, 3, 4, -1.0f, false, false, true, columns });
    }

    cases.push_back ({ "four timed groups of six tie with two of twelve, so loudness decides",
                       groupedOnsets (4, 6, 1.0, 4.0), groupLevels (4, 6, -20.0, 3.0), rate, 4, 6, -1.0f, false, false,
                       true, groupColumns (4, 6, false) });

    {
        auto levels = groupLevels (4, 6, -20.0, 3.0);
        levels[3] = nan;
        cases.push_back ({ "tied timing candidates are rejected; the squarest exact grid stays",
                           groupedOnsets (4, 6, 1.0, 4.0), levels, rate, 4, 6, 0.0f, false, false, false, {} });
    }

    cases.push_back ({ "13 equal hits have no exact grid and cluster into 2 x 7", evenOnsets (13),
                       groupLevels (1, 13, -12.0, 0.0), rate, 2, 7, -1.0f, false, false, true, {} });

    cases.push_back ({ "more than 144 hits give 12 x 12 with no confidence", evenOnsets (145),
                       groupLevels (1, 145, -12.0, 0.0), rate, 12, 12, 0.0f, false, false, false, {} });

    {
        auto levels = groupLevels (1, 12, -12.0, 0.0);
        levels[5] = nan;
        cases.push_back ({ "a NaN level abandons the clustering; the timing layout stays",
                           groupedOnsets (3, 4, 1.0, 4.0), levels, rate, 3, 4, 0.928125f, true, false, false, {} });
    }
    {
        auto levels = groupLevels (1, 12, -12.0, 0.0);
        levels[0] = 0.0f;
        cases.push_back ({ "a silent level leaves the squarest exact grid, fewer columns first", evenOnsets (12),
                           levels, rate, 3, 4, 0.0f, false, false, false, {} });
    }
    cases.push_back ({ "a level list of the wrong length skips the clustering", evenOnsets (13),
                       groupLevels (1, 12, -12.0, 0.0), rate, 12, 2, 0.0f, false, false, false, {} });

    cases.push_back ({ "three hits are too few for timing groups", evenOnsets (3), {}, rate, 1, 3, 0.0f, false, false,
                       false, {} });
    return cases;
}

// Catches a wrong shape, confidence, flag or column mapping in any stage of the estimator.
TEST (MatrixLayoutEstimation, WorkedCases)
{
    for (const auto& c : layoutCases())
    {
        SCOPED_TRACE (c.name);
        const auto layout = analyseOfflineMatrixLayout (c.onsets, c.levels, c.sampleRate);
        EXPECT_EQ (layout.velocityColumns, c.velocityColumns);
        EXPECT_EQ (layout.roundRobinRows, c.roundRobinRows);
        if (c.confidence >= 0.0f)
        {
            EXPECT_NEAR (layout.confidence, c.confidence, 0.005f);
        }
        EXPECT_EQ (layout.timingGroups, c.timingGroups);
        EXPECT_EQ (layout.descending, c.descending);
        EXPECT_EQ (layout.hasColumnAssignment, c.hasColumnAssignment);
        EXPECT_TRUE (layout.rowOfHit.empty());
        if (c.hasColumnAssignment)
        {
            ASSERT_EQ (layout.columnOfHit.size(), c.onsets.size());
            if (! c.columnOfHit.empty())
            {
                EXPECT_EQ (layout.columnOfHit, c.columnOfHit);
            }
        }
        else
        {
            EXPECT_TRUE (layout.columnOfHit.empty());
        }
    }
}

// Catches the timing stage ignoring the loudness direction: softer groups alone, with the clusters
// unable to confirm them (two groups equally loud), keep the descending timing columns.
TEST (MatrixLayoutEstimation, DescendingTimingKeptWhenClustersCannotConfirm)
{
    auto levels = groupLevels (3, 4, -6.0, -3.0);
    for (int i = 0; i < 4; ++i)
        levels[(size_t) (8 + i)] = levels[(size_t) (4 + i)] * (i % 2 == 0 ? 1.02f : 0.98f); // groups 2 and 3 overlap
    const auto layout = analyseOfflineMatrixLayout (groupedOnsets (3, 4, 1.0, 4.0), levels, rate);
    EXPECT_EQ (layout.velocityColumns, 3);
    EXPECT_EQ (layout.roundRobinRows, 4);
    EXPECT_TRUE (layout.timingGroups);
    EXPECT_TRUE (layout.descending);
    ASSERT_TRUE (layout.hasColumnAssignment);
    EXPECT_EQ (layout.columnOfHit, groupColumns (3, 4, true));
}

// Catches a wrong median (even counts), a wrong reference guard, or the caller's list being reordered.
TEST (MatrixLayoutEstimation, RelativeMedianDeviation)
{
    struct Case { std::vector<double> values; double reference; double expected; };
    const Case cases[] = {
        { {}, 2.0, 1.0 },
        { { 1.0, 2.0 }, 0.0, 1.0 },
        { { 1.0, 2.0 }, -1.0, 1.0 },
        { { 1.0, 2.0 }, std::numeric_limits<double>::quiet_NaN(), 1.0 },
        { { 4.0, 1.0, 3.0, 2.0 }, 2.0, 0.5 },  // deviations 2, 1, 1, 0: median 1
        { { 1.0, 3.0 }, 1.0, 1.0 },            // deviations 0, 2: median is their mean
        { { 2.0, 2.0, 5.0 }, 2.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto before = c.values;
        EXPECT_DOUBLE_EQ (relativeMedianDeviation (c.values, c.reference), c.expected);
        EXPECT_EQ (c.values, before);
    }
}

// Catches crashes, hangs or out-of-range results on hostile input (NaN, infinity, negative or
// unsorted onsets, huge or tiny levels): the estimate must always stay a valid layout.
TEST (MatrixLayoutEstimation, AnyInputGivesAValidLayout)
{
    std::mt19937 random (1234);
    const float specials[] = { nan, std::numeric_limits<float>::infinity(), -1.0f, 0.0f, 1.0e-12f, 1.0e30f };
    for (int trial = 0; trial < 300; ++trial)
    {
        const int n = std::uniform_int_distribution<int> (0, 150) (random);
        std::vector<juce::int64> onsets;
        std::vector<float> levels;
        juce::int64 position = 0;
        for (int i = 0; i < n; ++i)
        {
            position += std::uniform_int_distribution<int> (trial % 7 == 0 ? -500 : 0, 96000) (random);
            onsets.push_back (position);
            levels.push_back (fromDb (std::uniform_real_distribution<double> (-60.0, 0.0) (random)));
        }
        if (n > 0 && trial % 3 == 0)
            levels[(size_t) std::uniform_int_distribution<int> (0, n - 1) (random)] = specials[trial % 6];
        if (trial % 11 == 0 && ! levels.empty())
            levels.pop_back();
        const double sampleRates[] = { rate, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() };
        const double sampleRate = sampleRates[trial % 4];

        const auto layout = analyseOfflineMatrixLayout (onsets, levels, sampleRate);
        SCOPED_TRACE ("trial " + std::to_string (trial));
        EXPECT_GE (layout.velocityColumns, 0);
        EXPECT_LE (layout.velocityColumns, 12);
        EXPECT_GE (layout.roundRobinRows, 0);
        EXPECT_LE (layout.roundRobinRows, 12);
        EXPECT_GE (layout.confidence, 0.0f);
        EXPECT_LE (layout.confidence, 1.0f);
        if (layout.hasColumnAssignment)
        {
            ASSERT_EQ (layout.columnOfHit.size(), (size_t) n);
            for (int column : layout.columnOfHit)
            {
                EXPECT_GE (column, 0);
                EXPECT_LT (column, layout.velocityColumns);
            }
        }
    }
}

// Catches a build whose matrix cannot hold the hits it stored, a grown matrix that keeps the
// estimate's confidence (the summary would call a guess "HIGH"), or a layout grown that held them.
TEST (MatrixLayoutEstimation, ALayoutTooSmallForTheStoredHitsGrows)
{
    struct Case
    {
        const char* name;
        int columns, rows, hits;
        int grownColumns, grownRows;
        float confidence;
    };
    const Case cases[] = {
        { "30 hits in 4 x 5 switch to 12 x 3 with confidence 0", 4, 5, 30, 12, 3, 0.0f },
        { "13 hits in 4 x 3 switch to 12 x 2", 4, 3, 13, 12, 2, 0.0f },
        { "5 hits in an empty estimate switch to 5 x 1", 0, 0, 5, 5, 1, 0.0f },
        { "144 hits fill 12 x 12 and keep the estimate", 12, 12, 144, 12, 12, 0.8f },
        { "12 hits in 3 x 4 keep the estimate", 3, 4, 12, 3, 4, 0.8f },
        { "11 hits in 3 x 4 keep the estimate", 3, 4, 11, 3, 4, 0.8f },
        { "sizes beyond 12 are limited first: 20 hits fit 12 x 2", 15, 2, 20, 12, 2, 0.8f },
        { "limited below the hits: 30 hits in 2 x 14 switch to 12 x 3", 2, 14, 30, 12, 3, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OfflineMatrixLayout layout;
        layout.velocityColumns = c.columns;
        layout.roundRobinRows = c.rows;
        layout.confidence = 0.8f;
        layout.hasColumnAssignment = true;
        layout.columnOfHit.assign ((size_t) c.hits, 0);
        zorvi::stemImport::growLayoutToHold (layout, c.hits);
        EXPECT_EQ (layout.velocityColumns, c.grownColumns);
        EXPECT_EQ (layout.roundRobinRows, c.grownRows);
        EXPECT_EQ (layout.confidence, c.confidence);
        EXPECT_EQ (layout.columnOfHit.size(), (size_t) c.hits) << "the placement is left as it was";
    }
}
} // namespace
