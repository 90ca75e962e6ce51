// Classification of an import analysis: the assignment solver, the fit into a given grid, the AUTO
// classification and the velocity-layer normalisation gains.

#include "engine/PluginProcessor.h"
#include "import/ImportClassification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>

namespace
{
using Processor = ZorviQuendalAudioProcessor;
using Analysis = Processor::OfflineImportAnalysis;
using Hit = Processor::OfflineImportHit;
using zorvi::stemImport::solveMinimumCostAssignment;

constexpr double rate = 48000.0;

/** An analysis as the pipeline leaves it before classification: one hit per peak, one second
    apart, in recording order; the linked peak equals the peak and the attack mass follows it. */
Analysis makeAnalysis (const std::vector<float>& peaksDb)
{
    Analysis analysis;
    analysis.sampleRate = rate;
    for (size_t i = 0; i < peaksDb.size(); ++i)
    {
        Hit hit;
        hit.sourceSample = (juce::int64) (i + 1) * (juce::int64) rate;
        hit.timeSeconds = (double) hit.sourceSample / rate;
        hit.peakDb = hit.dynamicsDb = hit.linkedPeakDb = peaksDb[i];
        hit.attackMass80Db = peaksDb[i] + 20.0f;
        hit.included = true;
        analysis.hits.push_back (hit);
    }
    analysis.leadLengthSamples = (juce::int64) (peaksDb.size() + 2) * (juce::int64) rate;
    return analysis;
}

/** Peaks of blocks of `perBlock` hits recorded block after block, block b at startDb + b x stepDb,
    with a small irregular wobble (under 0.4 dB, no two hits alike) as a player's hits have. */
std::vector<float> blockPeaks (int blocks, int perBlock, float startDb, float stepDb)
{
    std::vector<float> peaks;
    for (int b = 0; b < blocks; ++b)
        for (int i = 0; i < perBlock; ++i)
            peaks.push_back (startDb + (float) b * stepDb + 0.4f * (float) std::sin (1.7 * i + 0.9 * b + 0.3));
    return peaks;
}

void expectSameAnalysis (const Analysis& a, const Analysis& b)
{
    ASSERT_EQ (a.hits.size(), b.hits.size());
    for (size_t i = 0; i < a.hits.size(); ++i)
    {
        SCOPED_TRACE ("hit " + std::to_string (i));
        const auto& x = a.hits[i];
        const auto& y = b.hits[i];
        EXPECT_EQ (x.sourceSample, y.sourceSample);
        EXPECT_EQ (x.impactScore, y.impactScore);
        EXPECT_EQ (x.velocityColumn, y.velocityColumn);
        EXPECT_EQ (x.roundRobinRow, y.roundRobinRow);
        EXPECT_EQ (x.included, y.included);
        EXPECT_EQ (x.excludedByUser, y.excludedByUser);
        EXPECT_EQ (x.automaticExtra, y.automaticExtra);
        EXPECT_EQ (x.manualAssignment, y.manualAssignment);
    }
    EXPECT_EQ (a.velocityColumns, b.velocityColumns);
    EXPECT_EQ (a.roundRobinRows, b.roundRobinRows);
    EXPECT_EQ (a.layoutConfidence, b.layoutConfidence);
    EXPECT_EQ (a.velocityImpactMinimum, b.velocityImpactMinimum);
    EXPECT_EQ (a.velocityImpactMaximum, b.velocityImpactMaximum);
    EXPECT_EQ (a.velocityNormalizationGainDb, b.velocityNormalizationGainDb);
    EXPECT_EQ (a.normalizationTargetDb, b.normalizationTargetDb);
    EXPECT_EQ (a.normalizationAmount, b.normalizationAmount);
}

/** The placement rules every fit and AUTO classification must keep: each cell of the grid holds
    exactly one usable hit, the other usable hits are extras, no flag is set on an excluded hit, and
    the impact ranges cover the included hits of each column. */
void expectValidPlacement (const Analysis& analysis)
{
    const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
    ASSERT_GE (columns, 1);
    ASSERT_LE (columns, 12);
    ASSERT_GE (rows, 1);
    ASSERT_LE (rows, 12);
    std::set<int> cells;
    for (const auto& hit : analysis.hits)
    {
        EXPECT_FALSE (hit.manualAssignment);
        if (hit.excludedByUser)
        {
            EXPECT_FALSE (hit.included);
            EXPECT_FALSE (hit.automaticExtra);
            continue;
        }
        EXPECT_NE (hit.included, hit.automaticExtra);
        EXPECT_GE (hit.impactScore, 0.0f);
        EXPECT_LE (hit.impactScore, 100.0f);
        if (! hit.included)
            continue;
        ASSERT_GE (hit.velocityColumn, 0);
        ASSERT_LT (hit.velocityColumn, columns);
        ASSERT_GE (hit.roundRobinRow, 0);
        ASSERT_LT (hit.roundRobinRow, rows);
        EXPECT_TRUE (cells.insert (hit.velocityColumn * rows + hit.roundRobinRow).second) << "two hits in one cell";
        EXPECT_GE (hit.impactScore, analysis.velocityImpactMinimum[(size_t) hit.velocityColumn]);
        EXPECT_LE (hit.impactScore, analysis.velocityImpactMaximum[(size_t) hit.velocityColumn]);
    }
    EXPECT_EQ ((int) cells.size(), columns * rows) << "a cell is empty";
    EXPECT_GE (analysis.layoutConfidence, 0.0f);
    EXPECT_LE (analysis.layoutConfidence, 1.0f);
}

/** Every column's rows in recording order. */
void expectRowsFollowRecordingOrder (const Analysis& analysis)
{
    for (const auto& a : analysis.hits)
        for (const auto& b : analysis.hits)
            if (a.included && b.included && a.velocityColumn == b.velocityColumn && a.sourceSample < b.sourceSample)
            {
                EXPECT_LT (a.roundRobinRow, b.roundRobinRow);
            }
}

struct ImportClassification : ::testing::Test
{
    static void SetUpTestSuite() { processor = std::make_unique<Processor>(); }
    static void TearDownTestSuite() { processor.reset(); }
    static std::unique_ptr<Processor> processor;
};
std::unique_ptr<Processor> ImportClassification::processor;

//==============================================================================
// Assignment solver

double assignmentCost (const std::vector<double>& costs, int size, const std::vector<int>& columnOfRow)
{
    double total = 0.0;
    for (int row = 0; row < size; ++row)
        total += costs[(size_t) (row * size + columnOfRow[(size_t) row])];
    return total;
}

// Catches a solver that returns a non-permutation or a non-optimal assignment, including matrices
// full of ties (small integer costs), compared against trying every permutation.
TEST (AssignmentSolver, MatchesBruteForceOnRandomMatrices)
{
    std::mt19937 random (42);
    for (int size = 1; size <= 8; ++size)
        for (int trial = 0; trial < 12; ++trial)
        {
            std::vector<double> costs ((size_t) (size * size));
            for (auto& cost : costs)
                cost = trial % 2 == 0 ? std::uniform_real_distribution<double> (-5.0, 20.0) (random)
                                      : (double) std::uniform_int_distribution<int> (0, 3) (random);

            const auto columnOfRow = solveMinimumCostAssignment (costs, size);
            ASSERT_EQ (columnOfRow.size(), (size_t) size);
            auto sorted = columnOfRow;
            std::sort (sorted.begin(), sorted.end());
            std::vector<int> permutation ((size_t) size);
            std::iota (permutation.begin(), permutation.end(), 0);
            ASSERT_EQ (sorted, permutation) << "not a permutation";

            double best = std::numeric_limits<double>::infinity();
            do
                best = std::min (best, assignmentCost (costs, size, permutation));
            while (std::next_permutation (permutation.begin(), permutation.end()));
            EXPECT_NEAR (assignmentCost (costs, size, columnOfRow), best, 1.0e-9) << "size " << size << " trial " << trial;
        }
}

// Catches a solver that reads past its input or loops on costs it cannot order.
TEST (AssignmentSolver, RefusesBadInput)
{
    EXPECT_TRUE (solveMinimumCostAssignment ({}, 0).empty());
    EXPECT_TRUE (solveMinimumCostAssignment ({ 1.0, 2.0, 3.0 }, 2).empty());
    EXPECT_TRUE (solveMinimumCostAssignment ({ 1.0, std::numeric_limits<double>::quiet_NaN(), 3.0, 4.0 }, 2).empty());
    EXPECT_TRUE (solveMinimumCostAssignment ({ 1.0, std::numeric_limits<double>::infinity(), 3.0, 4.0 }, 2).empty());
    EXPECT_EQ (solveMinimumCostAssignment ({ 5.0, 1.0, 1.0, 5.0 }, 2), (std::vector<int> { 1, 0 }));
}

// Catches a tie rule other than "lowest-numbered column first": equal costs keep rows in order.
TEST (AssignmentSolver, TiesGoToTheLowestColumn)
{
    for (int size = 1; size <= 6; ++size)
    {
        std::vector<int> identity ((size_t) size);
        std::iota (identity.begin(), identity.end(), 0);
        EXPECT_EQ (solveMinimumCostAssignment (std::vector<double> ((size_t) (size * size), 2.5), size), identity);
    }
}

//==============================================================================
// Fit into a given grid

// Catches a fit that counts excluded hits as usable, or that changes the analysis before refusing.
TEST_F (ImportClassification, FitRefusesMoreCellsThanUsableHits)
{
    auto analysis = makeAnalysis (blockPeaks (1, 13, -20.0f, 0.0f));
    analysis.hits[3].excludedByUser = true;
    analysis.hits[7].excludedByUser = true;
    const auto before = analysis;
    EXPECT_FALSE (processor->fitOfflineImportAnalysisMatrix (analysis, 3, 4));
    expectSameAnalysis (analysis, before);

    Analysis empty;
    EXPECT_FALSE (processor->fitOfflineImportAnalysisMatrix (empty, 1, 1));
    expectSameAnalysis (empty, Analysis {});
}

// Catches columns not following loudness, or rows following loudness instead of recording order.
TEST_F (ImportClassification, FitTwelveHitsIntoThreeByFour)
{
    const float bandsDb[] = { -10.0f, -30.0f, -20.0f };
    const int bandColumn[] = { 2, 0, 1 };
    std::vector<float> peaks;
    for (int i = 0; i < 12; ++i)
        peaks.push_back (bandsDb[i % 3] + 0.1f * (float) (i / 3));
    auto analysis = makeAnalysis (peaks);
    analysis.hits[0].manualAssignment = true;

    ASSERT_TRUE (processor->fitOfflineImportAnalysisMatrix (analysis, 3, 4));
    expectValidPlacement (analysis);
    expectRowsFollowRecordingOrder (analysis);
    EXPECT_EQ (analysis.velocityColumns, 3);
    EXPECT_EQ (analysis.roundRobinRows, 4);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_TRUE (analysis.hits[(size_t) i].included);
        EXPECT_EQ (analysis.hits[(size_t) i].velocityColumn, bandColumn[i % 3]) << "hit " << i;
        EXPECT_EQ (analysis.hits[(size_t) i].roundRobinRow, i / 3) << "hit " << i;
    }
    EXPECT_FLOAT_EQ (analysis.velocityImpactMinimum[0], 0.0f);
    EXPECT_FLOAT_EQ (analysis.velocityImpactMaximum[2], 100.0f);
    EXPECT_GT (analysis.layoutConfidence, 0.9f);
}

// Catches outliers being forced into cells (pushing a regular hit out) instead of left over.
TEST_F (ImportClassification, FitLeavesLoudnessOutliersAsExtras)
{
    auto peaks = blockPeaks (3, 4, -30.0f, 10.0f);
    peaks.insert (peaks.begin() + 5, -70.0f);
    peaks.push_back (-2.0f);
    auto analysis = makeAnalysis (peaks);

    ASSERT_TRUE (processor->fitOfflineImportAnalysisMatrix (analysis, 3, 4));
    expectValidPlacement (analysis);
    expectRowsFollowRecordingOrder (analysis);
    EXPECT_TRUE (analysis.hits[5].automaticExtra);
    EXPECT_TRUE (analysis.hits[13].automaticExtra);
    EXPECT_EQ (std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const Hit& h) { return h.included; }), 12);
}

// Catches a wrong confidence formula: the worked values of a one-column fit and of identical peaks.
TEST_F (ImportClassification, FitConfidenceWorkedCases)
{
    struct Case { std::string name; std::vector<float> peaks; int columns, rows; float confidence; };
    const Case cases[] = {
        { "one column: no separation term, every hit agrees", blockPeaks (4, 3, -30.0f, 5.0f), 1, 12, 0.69f },
        { "identical peaks: separation contributes 0.31", std::vector<float> (12, -12.0f), 3, 4, 0.69f },
        { "two extras lower the share of cells", std::vector<float> (14, -12.0f), 3, 4, 0.10f * 12 / 14 + 0.31f + 0.28f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto analysis = makeAnalysis (c.peaks);
        for (auto& hit : analysis.hits)
            if (c.name.rfind ("one column", 0) != 0)
                hit.attackMass80Db = 0.0f; // ties keep the column-by-column order, so every hit agrees
        ASSERT_TRUE (processor->fitOfflineImportAnalysisMatrix (analysis, c.columns, c.rows));
        expectValidPlacement (analysis);
        EXPECT_NEAR (analysis.layoutConfidence, c.confidence, 1.0e-4f);
        if (c.name.rfind ("identical", 0) == 0)
        {
            for (const auto& hit : analysis.hits)
                EXPECT_EQ (hit.impactScore, 0.0f);
        }
    }
}

// Catches a confidence that ignores the attack-energy cross-check: with attack masses ranked against
// the peaks, only the middle column agrees, which costs 0.28 x 8 / 12.
TEST_F (ImportClassification, FitConfidenceCountsAttackEnergyAgreement)
{
    const auto peaks = blockPeaks (3, 4, -30.0f, 10.0f);
    auto agreeing = makeAnalysis (peaks);
    auto disagreeing = makeAnalysis (peaks);
    for (auto& hit : disagreeing.hits)
        hit.attackMass80Db = -hit.peakDb;
    ASSERT_TRUE (processor->fitOfflineImportAnalysisMatrix (agreeing, 3, 4));
    ASSERT_TRUE (processor->fitOfflineImportAnalysisMatrix (disagreeing, 3, 4));
    EXPECT_NEAR (agreeing.layoutConfidence - disagreeing.layoutConfidence, 0.28f * 8.0f / 12.0f, 1.0e-5f);
}

// Catches a fit that touches excluded hits, keeps stale manual flags or forgets to clamp the grid.
TEST_F (ImportClassification, FitLeavesExcludedHitsAloneAndClampsTheGrid)
{
    auto analysis = makeAnalysis (blockPeaks (2, 7, -20.0f, 6.0f));
    analysis.hits[4].excludedByUser = true;
    analysis.hits[4].included = false;
    analysis.hits[4].velocityColumn = 7;
    analysis.hits[4].roundRobinRow = 9;
    analysis.hits[4].impactScore = 42.0f;
    analysis.hits[2].manualAssignment = true;

    ASSERT_TRUE (processor->fitOfflineImportAnalysisMatrix (analysis, 0, 20));
    EXPECT_EQ (analysis.velocityColumns, 1);
    EXPECT_EQ (analysis.roundRobinRows, 12);
    expectValidPlacement (analysis);
    const auto& excluded = analysis.hits[4];
    EXPECT_EQ (excluded.velocityColumn, 7);
    EXPECT_EQ (excluded.roundRobinRow, 9);
    EXPECT_EQ (excluded.impactScore, 42.0f);
}

// Catches broken placements on arbitrary input: random peaks (with damaged values), exclusions and
// grids always give a complete, collision-free placement with rows in recording order.
TEST_F (ImportClassification, FitKeepsThePlacementRulesOnRandomAnalyses)
{
    std::mt19937 random (7);
    for (int trial = 0; trial < 60; ++trial)
    {
        const int count = std::uniform_int_distribution<int> (1, 40) (random);
        std::vector<float> peaks;
        for (int i = 0; i < count; ++i)
            peaks.push_back ((float) std::uniform_real_distribution<double> (-60.0, 0.0) (random));
        if (trial % 5 == 0)
            peaks[0] = std::numeric_limits<float>::quiet_NaN();
        auto analysis = makeAnalysis (peaks);
        for (auto& hit : analysis.hits)
        {
            hit.excludedByUser = std::uniform_int_distribution<int> (0, 5) (random) == 0;
            hit.attackMass80Db = (float) std::uniform_real_distribution<double> (-40.0, 20.0) (random);
        }
        const int columns = std::uniform_int_distribution<int> (1, 6) (random);
        const int rows = std::uniform_int_distribution<int> (1, 6) (random);
        const auto usable = std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const Hit& h) { return ! h.excludedByUser; });

        SCOPED_TRACE ("trial " + std::to_string (trial));
        const bool fitted = processor->fitOfflineImportAnalysisMatrix (analysis, columns, rows);
        EXPECT_EQ (fitted, usable >= columns * rows);
        if (! fitted)
            continue;
        expectValidPlacement (analysis);
        expectRowsFollowRecordingOrder (analysis);
    }
}

//==============================================================================
// AUTO classification

// Catches AUTO missing a coherent block order, or placing the blocks against the recording order.
TEST_F (ImportClassification, AutoAssignsCoherentBlocksInRecordingOrder)
{
    for (bool loudestFirst : { false, true })
    {
        SCOPED_TRACE (loudestFirst ? "loudest block first" : "softest block first");
        auto analysis = makeAnalysis (loudestFirst ? blockPeaks (4, 6, -6.0f, -6.0f) : blockPeaks (4, 6, -24.0f, 6.0f));
        processor->reclassifyOfflineImportAnalysis (analysis);
        expectValidPlacement (analysis);
        EXPECT_EQ (analysis.velocityColumns, 4);
        EXPECT_EQ (analysis.roundRobinRows, 6);
        for (int k = 0; k < 24; ++k)
        {
            const auto& hit = analysis.hits[(size_t) k];
            EXPECT_EQ (hit.velocityColumn, loudestFirst ? 3 - k / 6 : k / 6) << "hit " << k;
            EXPECT_EQ (hit.roundRobinRow, k % 6) << "hit " << k;
        }
        EXPECT_GT (analysis.layoutConfidence, 0.9f);
    }
}

// Catches AUTO letting loudness override a coherent recording order: a hit of the second block that
// came out as loud as the third block still belongs to the second block.
TEST_F (ImportClassification, AutoKeepsTheRecordingOrderOverALoudHit)
{
    auto peaks = blockPeaks (4, 6, -24.0f, 6.0f);
    peaks[8] = -11.0f;
    auto analysis = makeAnalysis (peaks);
    processor->reclassifyOfflineImportAnalysis (analysis);
    expectValidPlacement (analysis);
    ASSERT_EQ (analysis.velocityColumns, 4);
    ASSERT_EQ (analysis.roundRobinRows, 6);
    EXPECT_EQ (analysis.hits[8].velocityColumn, 1);
    EXPECT_EQ (analysis.hits[8].roundRobinRow, 2);
    EXPECT_EQ (analysis.hits[12].velocityColumn, 2);

    auto fitted = makeAnalysis (peaks);
    ASSERT_TRUE (processor->fitOfflineImportAnalysisMatrix (fitted, 4, 6));
    EXPECT_EQ (fitted.hits[8].velocityColumn, 2) << "the plain fit ranks by loudness";
}

// Catches a column penalty or coherence that keeps a strictly rising run from becoming one column
// per hit.
TEST_F (ImportClassification, AutoGivesEachRisingHitItsOwnColumn)
{
    auto analysis = makeAnalysis (blockPeaks (12, 1, -40.0f, 3.0f));
    processor->reclassifyOfflineImportAnalysis (analysis);
    expectValidPlacement (analysis);
    EXPECT_EQ (analysis.velocityColumns, 12);
    EXPECT_EQ (analysis.roundRobinRows, 1);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (analysis.hits[(size_t) k].velocityColumn, k);
    EXPECT_NEAR (analysis.layoutConfidence, 1.0f, 1.0e-5f);
}

/** How the hits of a stem were played: levels shuffled, in blocks of rising or falling loudness, or
    every hit at a random level in random order. */
enum class Playing { shuffled, blocksRising, blocksFalling, random };

const char* nameOf (Playing playing)
{
    switch (playing)
    {
        case Playing::shuffled: return "shuffled";
        case Playing::blocksRising: return "blocks rising";
        case Playing::blocksFalling: return "blocks falling";
        case Playing::random: return "random";
    }
    return "";
}

/** A stem of `levels` levels (4 dB apart from -50 dB), `perLevel` hits at each with the player's
    wobble of blockPeaks, played as asked; `random` draws every peak from -60..-6 dB instead. */
std::vector<float> playedPeaks (Playing playing, int levels, int perLevel, std::mt19937& random)
{
    if (playing == Playing::random)
    {
        std::vector<float> peaks ((size_t) (levels * perLevel));
        for (auto& peak : peaks)
            peak = (float) std::uniform_real_distribution<double> (-60.0, -6.0) (random);
        return peaks;
    }
    auto peaks = playing == Playing::blocksFalling ? blockPeaks (levels, perLevel, -50.0f + 4.0f * (float) (levels - 1), -4.0f)
                                                   : blockPeaks (levels, perLevel, -50.0f, 4.0f);
    if (playing == Playing::shuffled)
        std::shuffle (peaks.begin(), peaks.end(), random);
    return peaks;
}

// Catches AUTO placing a stem's hits in recording order when that order is not blocks of rising or
// falling loudness (one hit per column always looked coherent, so a shuffled stem of a few levels
// became one column per hit in recording order), and missing a true block order: over every count
// of levels and hits per level, a louder hit never sits in a softer column than a quieter one, and a
// stem played block by block is placed block by block.
TEST_F (ImportClassification, AutoPlacesEveryStemByLoudnessUnlessPlayedInBlocks)
{
    std::mt19937 random (100);
    int checked = 0;
    for (auto playing : { Playing::shuffled, Playing::blocksRising, Playing::blocksFalling, Playing::random })
        for (int levels = 1; levels <= 12; ++levels)
            for (int perLevel = 1; perLevel <= 12; ++perLevel)
            {
                const int count = levels * perLevel;
                if (count < 4 || (playing == Playing::random && (levels + perLevel) % 3 != 0))
                    continue;
                const auto peaks = playedPeaks (playing, levels, perLevel, random);
                auto analysis = makeAnalysis (peaks);
                processor->reclassifyOfflineImportAnalysis (analysis);
                SCOPED_TRACE (std::string (nameOf (playing)) + ", " + std::to_string (levels) + " levels x "
                              + std::to_string (perLevel) + " hits: " + std::to_string (analysis.velocityColumns) + " x "
                              + std::to_string (analysis.roundRobinRows));
                ++checked;
                expectValidPlacement (analysis);
                expectRowsFollowRecordingOrder (analysis);

                // By loudness: the louder of two hits (random ones, or over 1 dB apart, more than a
                // player's wobble) never sits in a softer column.
                const float apartDb = playing == Playing::random ? 0.0f : 1.0f;
                int inversions = 0;
                for (const auto& a : analysis.hits)
                    for (const auto& b : analysis.hits)
                        if (a.included && b.included && a.peakDb + apartDb < b.peakDb && a.velocityColumn > b.velocityColumn)
                            ++inversions;
                EXPECT_EQ (inversions, 0);

                // Played block by block: the blocks are the layers, in recording order.
                const bool blocks = playing == Playing::blocksRising || playing == Playing::blocksFalling;
                if (blocks && levels > 1 && perLevel > 1)
                {
                    ASSERT_EQ (analysis.velocityColumns, levels);
                    ASSERT_EQ (analysis.roundRobinRows, perLevel);
                    for (int k = 0; k < count; ++k)
                    {
                        const auto& hit = analysis.hits[(size_t) k];
                        EXPECT_EQ (hit.velocityColumn, playing == Playing::blocksFalling ? levels - 1 - k / perLevel : k / perLevel) << "hit " << k;
                        EXPECT_EQ (hit.roundRobinRow, k % perLevel) << "hit " << k;
                    }
                }
            }
    EXPECT_GT (checked, 400);
}

// Catches the case as a user met it: one snare at -24, -18, -12 and -6 dB, three times each, played
// in a shuffled order, became V12 x RR1 in recording order; each level is a layer of its own.
TEST_F (ImportClassification, AutoGivesAShuffledStemOneLayerPerLevel)
{
    const float levelDb[] = { -24.0f, -18.0f, -12.0f, -24.0f, -6.0f, -12.0f, -24.0f, -12.0f, -6.0f, -18.0f, -6.0f, -18.0f };
    std::vector<float> peaks;
    for (int k = 0; k < 12; ++k)
        peaks.push_back (levelDb[k] + 0.3f * (float) std::sin (2.3 * k));
    auto analysis = makeAnalysis (peaks);
    processor->reclassifyOfflineImportAnalysis (analysis);
    expectValidPlacement (analysis);
    ASSERT_EQ (analysis.velocityColumns, 4);
    ASSERT_EQ (analysis.roundRobinRows, 3);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (analysis.hits[(size_t) k].velocityColumn, (int) (levelDb[k] + 24.0f) / 6) << "hit " << k;
}

// Catches a stem played in true blocks losing its block order through the mend: a block with a hit
// as loud as the next block still counts as blocks (the recording order wins), blocks whose means
// do not all step one way do not.
TEST_F (ImportClassification, AutoTakesTheRecordingOrderOnlyForBlocksSteppingOneWay)
{
    // Four blocks of six: the third is played softer than the second, so the order is no ramp of
    // blocks; each hit goes by its loudness.
    const float blockDb[] = { -30.0f, -18.0f, -24.0f, -12.0f };
    std::vector<float> peaks;
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 6; ++i)
            peaks.push_back (blockDb[b] + 0.4f * (float) std::sin (1.7 * i + 0.9 * b + 0.3));
    auto analysis = makeAnalysis (peaks);
    processor->reclassifyOfflineImportAnalysis (analysis);
    expectValidPlacement (analysis);
    ASSERT_EQ (analysis.velocityColumns, 4);
    const int columnOfBlock[] = { 0, 2, 1, 3 };
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ (analysis.hits[(size_t) k].velocityColumn, columnOfBlock[k / 6]) << "hit " << k;
}

// Catches AUTO on a prime count failing to fit any grid, or dropping hits silently.
TEST_F (ImportClassification, AutoWithoutAnExactGridLeavesExtras)
{
    auto analysis = makeAnalysis (blockPeaks (1, 13, -20.0f, 0.0f));
    processor->reclassifyOfflineImportAnalysis (analysis);
    expectValidPlacement (analysis);
    const auto extras = std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const Hit& h) { return h.automaticExtra; });
    EXPECT_GE (extras, 1);
    EXPECT_EQ (extras + analysis.velocityColumns * analysis.roundRobinRows, 13);
}

// Catches AUTO changing an analysis it cannot classify, and losing the overview it does not need.
TEST_F (ImportClassification, AutoLeavesUnclassifiableAnalysesAndTheOverviewAlone)
{
    auto analysis = makeAnalysis (blockPeaks (2, 3, -20.0f, 6.0f));
    for (auto& hit : analysis.hits)
        hit.excludedByUser = true;
    const auto before = analysis;
    processor->reclassifyOfflineImportAnalysis (analysis);
    expectSameAnalysis (analysis, before);

    auto withOverview = makeAnalysis (blockPeaks (2, 3, -20.0f, 6.0f));
    Processor::OfflineImportWaveform overview;
    overview.name = "Kick";
    overview.minimum.assign (1024, -0.5f);
    overview.maximum.assign (1024, 0.5f);
    overview.hasData = true;
    withOverview.waveforms.push_back (overview);
    processor->reclassifyOfflineImportAnalysis (withOverview);
    ASSERT_EQ (withOverview.waveforms.size(), 1u);
    EXPECT_EQ (withOverview.waveforms[0].name, "Kick");
    EXPECT_EQ (withOverview.waveforms[0].maximum.size(), 1024u);
    expectValidPlacement (withOverview);
}

//==============================================================================
// Normalisation gains

// Catches unclamped settings, gains for empty or excluded columns, or the wrong level source.
TEST_F (ImportClassification, NormalizationGains)
{
    auto analysis = makeAnalysis ({ -6.0f, -12.0f, -20.0f, -3.0f, -9.0f });
    analysis.velocityColumns = 3;
    const int columnOf[] = { 0, 0, 2, 1, 2 };
    for (size_t i = 0; i < analysis.hits.size(); ++i)
        analysis.hits[i].velocityColumn = columnOf[i];
    analysis.hits[0].linkedPeakDb = -6.0f;
    analysis.hits[0].peakDb = -30.0f;                 // the linked peak wins when it is finite
    analysis.hits[3].included = false;                // column 1 has no included hit
    analysis.hits[4].linkedPeakDb = std::numeric_limits<float>::quiet_NaN(); // falls back to its peak, -9
    analysis.normalizationTargetDb = 3.0f;
    analysis.normalizationAmount = 2.0f;

    processor->updateOfflineImportNormalization (analysis);
    EXPECT_EQ (analysis.normalizationTargetDb, 0.0f);
    EXPECT_EQ (analysis.normalizationAmount, 1.0f);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[0], 6.0f);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[1], 0.0f);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[2], 9.0f);
    for (size_t column = 3; column < 12; ++column)
        EXPECT_EQ (analysis.velocityNormalizationGainDb[column], 0.0f);

    analysis.normalizationTargetDb = -6.0f;
    analysis.normalizationAmount = 0.5f;
    processor->updateOfflineImportNormalization (analysis);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[0], 0.0f);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[2], 1.5f);

    analysis.normalizationAmount = 0.0f;
    processor->updateOfflineImportNormalization (analysis);
    for (float gain : analysis.velocityNormalizationGainDb)
        EXPECT_EQ (gain, 0.0f);
}

// Catches damaged settings or assignments (from a stored analysis) turning into NaN gains that
// would corrupt every built sample, or into writes outside the 12 columns.
TEST_F (ImportClassification, NormalizationIgnoresDamagedValues)
{
    auto analysis = makeAnalysis ({ -6.0f, -12.0f, -20.0f });
    analysis.velocityColumns = 40;
    analysis.hits[0].velocityColumn = -1;
    analysis.hits[1].velocityColumn = 11;
    analysis.hits[2].velocityColumn = 0;
    analysis.hits[2].linkedPeakDb = std::numeric_limits<float>::quiet_NaN();
    analysis.hits[2].peakDb = std::numeric_limits<float>::infinity();
    analysis.normalizationTargetDb = std::numeric_limits<float>::quiet_NaN();
    analysis.normalizationAmount = std::numeric_limits<float>::infinity();

    processor->updateOfflineImportNormalization (analysis);
    EXPECT_EQ (analysis.normalizationTargetDb, -1.0f);
    EXPECT_EQ (analysis.normalizationAmount, 1.0f);
    EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[11], 11.0f);
    for (float gain : analysis.velocityNormalizationGainDb)
        EXPECT_TRUE (std::isfinite (gain));
    EXPECT_EQ (analysis.velocityNormalizationGainDb[0], 0.0f);
}

// Catches a fit or AUTO that forgets to refresh the gains after moving hits between columns.
TEST_F (ImportClassification, ClassificationRefreshesTheGains)
{
    auto analysis = makeAnalysis (blockPeaks (3, 4, -24.0f, 6.0f));
    analysis.normalizationTargetDb = -1.0f;
    analysis.normalizationAmount = 1.0f;
    processor->reclassifyOfflineImportAnalysis (analysis);
    expectValidPlacement (analysis);
    for (int column = 0; column < analysis.velocityColumns; ++column)
    {
        float loudest = -100.0f;
        for (const auto& hit : analysis.hits)
            if (hit.included && hit.velocityColumn == column)
                loudest = std::max (loudest, hit.linkedPeakDb);
        EXPECT_FLOAT_EQ (analysis.velocityNormalizationGainDb[(size_t) column], -1.0f - loudest);
    }
}
} // namespace
