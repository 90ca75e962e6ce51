// The review overlay's rules without a window: rectangles, texts, control states, the view range,
// the drag exchange, the overview reduction, the time ruler and the mini-matrix geometry.

#include "ImportReviewHarness.h"

using namespace zorvi::ui::testing;

namespace
{
Analysis threeByOne()
{
    // Hits a, b, c in cells 0, 1, 2 of a 3 x 1 matrix.
    auto analysis = makeSyntheticAnalysis (3, 1, 3);
    for (int k = 0; k < 3; ++k)
    {
        analysis.hits[(size_t) k].velocityColumn = k;
        analysis.hits[(size_t) k].roundRobinRow = 0;
    }
    return analysis;
}

std::vector<juce::Point<int>> cellsOf (const Analysis& analysis)
{
    std::vector<juce::Point<int>> cells;
    for (const auto& hit : analysis.hits)
        cells.push_back ({ hit.velocityColumn, hit.roundRobinRow });
    return cells;
}
} // namespace

//==================================================================================================
// Layout

// Catches a layout rule that drifts from the rectangles of the two integral sizes.
TEST (ImportReviewLayout, RectanglesAtOneAndTwoTimes)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        int width, height;
        R waveform, matrix, controls, hitInfo, exclude, autoButton, velocityFewer, velocityMore, roundRobinFewer, roundRobinMore,
            amount, target, zoomOut, zoomIn, fit, audition, cancel, confirm;
    };
    const Case cases[] = {
        { 700, 573, { 22, 60, 656, 155 }, { 22, 229, 321, 286 }, { 357, 229, 321, 286 }, { 365, 408, 305, 60 }, { 365, 270, 70, 35 },
          { 441, 270, 70, 35 }, { 365, 311, 70, 35 }, { 441, 311, 70, 35 }, { 365, 352, 70, 35 }, { 441, 352, 70, 35 },
          { 569, 258, 54, 54 }, { 569, 333, 54, 54 }, { 304, 193, 19, 19 }, { 328, 193, 19, 19 }, { 352, 193, 19, 19 },
          { 376, 193, 19, 19 }, { 409, 527, 132, 24 }, { 546, 527, 132, 24 } },
        { 1400, 1146, { 44, 120, 1312, 309 }, { 44, 457, 642, 573 }, { 714, 457, 642, 573 }, { 730, 815, 610, 120 }, { 730, 540, 140, 70 },
          { 882, 540, 140, 70 }, { 730, 622, 140, 70 }, { 882, 622, 140, 70 }, { 730, 704, 140, 70 }, { 882, 704, 140, 70 },
          { 1139, 515, 108, 108 }, { 1139, 665, 108, 108 }, { 609, 385, 38, 38 }, { 657, 385, 38, 38 }, { 705, 385, 38, 38 },
          { 753, 385, 38, 38 }, { 818, 1054, 264, 48 }, { 1092, 1054, 264, 48 } },
    };
    for (const auto& c : cases)
    {
        const auto layout = rules::computeReviewLayout (c.width, c.height);
        SCOPED_TRACE (c.width);
        EXPECT_EQ (layout.waveformArea, c.waveform);
        EXPECT_EQ (layout.matrixArea, c.matrix);
        EXPECT_EQ (layout.controlsArea, c.controls);
        EXPECT_EQ (layout.hitInfoArea, c.hitInfo);
        EXPECT_EQ (layout.excludeButton, c.exclude);
        EXPECT_EQ (layout.autoButton, c.autoButton);
        EXPECT_EQ (layout.velocityFewerButton, c.velocityFewer);
        EXPECT_EQ (layout.velocityMoreButton, c.velocityMore);
        EXPECT_EQ (layout.roundRobinFewerButton, c.roundRobinFewer);
        EXPECT_EQ (layout.roundRobinMoreButton, c.roundRobinMore);
        EXPECT_EQ (layout.amountKnob, c.amount);
        EXPECT_EQ (layout.targetKnob, c.target);
        EXPECT_EQ (layout.zoomOutButton, c.zoomOut);
        EXPECT_EQ (layout.zoomInButton, c.zoomIn);
        EXPECT_EQ (layout.fitButton, c.fit);
        EXPECT_EQ (layout.auditionButton, c.audition);
        EXPECT_EQ (layout.cancelButton, c.cancel);
        EXPECT_EQ (layout.confirmButton, c.confirm);
    }
}

// Catches a scale that follows the width beyond 1..2 or a rounding that is not half-to-even.
TEST (ImportReviewLayout, ScaleAndRounding)
{
    EXPECT_EQ (rules::overlayScale (500), 1.0f);
    EXPECT_EQ (rules::overlayScale (1050), 1.5f);
    EXPECT_EQ (rules::overlayScale (2000), 2.0f);
    EXPECT_EQ (rules::scaled (5.0f, 1.5f), 8);  // 7.5 goes to 8
    EXPECT_EQ (rules::scaled (13.0f, 1.5f), 20); // 19.5 goes to 20
    EXPECT_EQ (rules::scaled (11.0f, 1.5f), 16); // 16.5 goes to 16
    EXPECT_EQ (rules::alphaByte (-0.2f), 0);
    EXPECT_EQ (rules::alphaByte (0.5f), 128);
    EXPECT_EQ (rules::alphaByte (1.3f), 255);
    // A narrow overlay keeps every size non-negative.
    const auto tiny = rules::computeReviewLayout (60, 40);
    for (const auto& r : { tiny.waveformArea, tiny.matrixArea, tiny.controlsArea, tiny.hitInfoArea, tiny.confirmButton })
    {
        EXPECT_GE (r.getWidth(), 0);
        EXPECT_GE (r.getHeight(), 0);
    }
}

// Catches the hit-test grid and plot drifting from the drawn ones, and cell lookups off by one.
TEST (ImportReviewLayout, GridPlotAndCellLookup)
{
    const auto grid = rules::miniMatrixGrid ({ 22, 229, 321, 286 }, 1.0f, 4, 2);
    EXPECT_FLOAT_EQ (grid.x, 37.0f);
    EXPECT_FLOAT_EQ (grid.y, 262.0f);
    EXPECT_FLOAT_EQ (grid.width, 299.0f);
    EXPECT_FLOAT_EQ (grid.height, 246.0f);
    EXPECT_EQ (grid.cellBounds (1, 1, 1.0f), juce::Rectangle<float> (37.0f + 74.75f + 1.0f, 262.0f + 123.0f + 1.0f, 72.75f, 121.0f));
    EXPECT_EQ (grid.cellAt ({ 37.0f, 262.0f }), juce::Point<int> (0, 0));
    EXPECT_EQ (grid.cellAt ({ 335.9f, 507.9f }), juce::Point<int> (3, 1));
    EXPECT_EQ (grid.cellAt ({ 336.0f, 300.0f }), juce::Point<int> (-1, -1));
    EXPECT_EQ (grid.cellAt ({ 36.9f, 300.0f }), juce::Point<int> (-1, -1));
    EXPECT_EQ (grid.clampedCellAt ({ 900.0f, -50.0f }), juce::Point<int> (3, 0));
    EXPECT_EQ (grid.clampedCellAt ({ -900.0f, 900.0f }), juce::Point<int> (0, 1));
    EXPECT_EQ (rules::miniMatrixGrid ({ 0, 0, 100, 100 }, 1.0f, 0, 3).cellAt ({ 50.0f, 50.0f }), juce::Point<int> (-1, -1));

    EXPECT_EQ (rules::waveformPlot ({ 22, 60, 656, 155 }, 1.0f), juce::Rectangle<float> (24.0f, 76.5f, 652.0f, 112.0f));
    EXPECT_EQ (rules::cellTextBox ({ 10.4f, 20.6f, 30.2f, 10.0f }, 1.0f), juce::Rectangle<int> (12, 22, 26, 8));
}

// Catches a hover bubble that leaves the grid or grows beyond it.
TEST (ImportReviewLayout, BubbleStaysInsideTheGrid)
{
    const auto grid = rules::miniMatrixGrid ({ 22, 229, 321, 286 }, 1.0f, 12, 12);
    for (const auto& [column, row] : { std::pair { 11, 11 }, std::pair { 0, 0 }, std::pair { 11, 0 }, std::pair { 5, 6 } })
    {
        const auto cell = grid.cellBounds (column, row, 1.0f);
        for (float v : { 0.0f, 0.5f, 1.0f })
        {
            const auto bubble = rules::hoverBubbleBounds (cell, 400.0f, 13.0f, v, 1.0f, grid);
            EXPECT_GE (bubble.getX(), grid.x - 0.001f);
            EXPECT_GE (bubble.getY(), grid.y - 0.001f);
            EXPECT_LE (bubble.getRight(), grid.x + grid.width + 0.001f);
            EXPECT_LE (bubble.getBottom(), grid.y + grid.height + 0.001f);
            if (v == 0.0f)
            {
                EXPECT_EQ (bubble, cell);
            }
        }
    }
    // Fully grown, a bubble is at least 1.65 times the cell.
    const auto cell = grid.cellBounds (5, 6, 1.0f);
    const auto bubble = rules::hoverBubbleBounds (cell, 1.0f, 1.0f, 1.0f, 1.0f, grid);
    EXPECT_NEAR (bubble.getWidth(), 1.65f * cell.getWidth(), 0.01f);
    EXPECT_NEAR (bubble.getHeight(), 1.65f * cell.getHeight(), 0.01f);
}

//==================================================================================================
// Texts

// Catches statistics, warning, confidence or hit lines that differ from the system's texts.
TEST (ImportReviewTexts, StatisticsWarningsAndConfidence)
{
    auto analysis = makeSyntheticAnalysis (3, 4, 14);
    analysis.layoutConfidence = 0.45f;
    EXPECT_EQ (rules::statisticsLine (analysis), "14 DETECTED   |   V3 x RR4 = 12 CELLS   |   EXTRA 2   |   MEDIUM CONFIDENCE");
    analysis.layoutConfidence = 0.7f;
    EXPECT_TRUE (rules::statisticsLine (analysis).endsWith ("|   HIGH CONFIDENCE"));
    analysis.layoutConfidence = 0.449f;
    EXPECT_TRUE (rules::statisticsLine (analysis).endsWith ("|   LOW CONFIDENCE"));
    analysis.layoutConfidence = 0.45f;
    EXPECT_EQ (rules::assignmentWarning (analysis), "");

    struct Case
    {
        const char* name;
        std::function<void (Analysis&)> change;
        juce::String warning;
    };
    const std::vector<Case> cases {
        { "two in one cell, count right", [] (Analysis& a) { a.hits[1].roundRobinRow = 0; }, "CELL CONFLICT - ADJUST OR EXCLUDE A HIT" },
        { "three outside the matrix", [] (Analysis& a) {
              for (int k : { 12, 13 })
              {
                  a.hits[(size_t) k].included = true;
                  a.hits[(size_t) k].velocityColumn = 5;
              }
              a.hits.push_back (a.hits[13]);
          }, "ASSIGNMENT ERROR: 3" },
        { "nine of twelve", [] (Analysis& a) {
              for (int k : { 9, 10, 11 })
                  a.hits[(size_t) k].included = false;
          }, "INCOMPLETE MATRIX: 3" },
        { "empty analysis", [] (Analysis& a) { a.hits.clear(); }, "INCOMPLETE MATRIX: 12" },
    };
    for (const auto& c : cases)
    {
        auto changed = analysis;
        c.change (changed);
        EXPECT_EQ (rules::assignmentWarning (changed), c.warning) << c.name;
    }
    EXPECT_EQ (rules::statisticsLine (Analysis()), "0 DETECTED   |   V1 x RR1 = 1 CELLS   |   EXTRA 0   |   LOW CONFIDENCE");
}

// Catches hit lines with the wrong label, padding, colour rule, sign or condition for line 3.
TEST (ImportReviewTexts, HitInformationLines)
{
    auto analysis = makeSyntheticAnalysis (3, 4, 14);
    auto& hit = analysis.hits[8];
    hit.timeSeconds = 1.23456;
    hit.peakDb = -6.04f;
    hit.dynamicsDb = -9.25f;
    hit.impactScore = 57.61234f;
    hit.velocityColumn = 2;
    hit.roundRobinRow = 0;

    auto info = rules::hitInformation (analysis, 8, 1);
    EXPECT_EQ (info.line1, "SELECTED     1.235s   V03/RR01");
    EXPECT_EQ (info.line2, "SOURCE   PEAK -6.0 dB   DYN -9.2 dB   IMPACT 58");
    EXPECT_EQ (info.line3, "") << "normalisation is off";
    EXPECT_EQ (info.line1Colour, rules::layerColour (2, 3).withAlpha ((juce::uint8) 0xF0));

    EXPECT_TRUE (rules::hitInformation (analysis, 8, 3).line1.startsWith ("3 SELECTED   1.235s   V03/RR01"));

    analysis.normalizeVelocityLayers = true;
    analysis.normalizationAmount = 0.8f;
    analysis.velocityNormalizationGainDb[2] = 0.0f;
    EXPECT_EQ (rules::hitInformation (analysis, 8, 1).line3, "NORMALIZED PEAK -6.0dB   DYN -9.2dB   V GAIN +0.0dB   AMOUNT 80%");
    analysis.velocityNormalizationGainDb[2] = -2.5f;
    EXPECT_EQ (rules::hitInformation (analysis, 8, 1).line3, "NORMALIZED PEAK -8.5dB   DYN -11.8dB   V GAIN -2.5dB   AMOUNT 80%");

    hit.included = false;
    hit.excludedByUser = true;
    info = rules::hitInformation (analysis, 8, 1);
    EXPECT_EQ (info.line1, "EXCLUDED     1.235s   UNASSIGNED");
    EXPECT_EQ (info.line3, "") << "only an included hit shows its normalised level";
    EXPECT_EQ (info.line1Colour, juce::Colours::grey.withAlpha ((juce::uint8) 0xF0));
    hit.excludedByUser = false;
    EXPECT_TRUE (rules::hitInformation (analysis, 8, 1).line1.startsWith ("EXTRA     1.235s"));
    EXPECT_EQ (rules::hitInformation (analysis, 99, 1).line1, "");

    EXPECT_EQ (rules::knobValueText (100.0, true), "100.0%");
    EXPECT_EQ (rules::knobValueText (-1.0, false), "-1.0 dB");
}

// Catches help texts given to the wrong area (or with the wrong edge rule).
TEST (ImportReviewTexts, HelpByArea)
{
    const juce::Rectangle<int> wave (22, 60, 656, 155), matrix (22, 229, 321, 286);
    EXPECT_TRUE (rules::reviewHelpText (wave, matrix, { 22, 60 }).startsWith ("Select hits or drag across them."));
    EXPECT_TRUE (rules::reviewHelpText (wave, matrix, { 22, 229 }).startsWith ("Select or box-select cells"));
    EXPECT_EQ (rules::reviewHelpText (wave, matrix, { 343, 300 }), "Review detected hits before import. Excluded hits stay in the source files.");
}

//==================================================================================================
// Control states

// Catches an enabling rule of the review's controls that lets an impossible action through.
TEST (ImportReviewControls, EnableRules)
{
    struct Case
    {
        const char* name;
        Analysis analysis;
        std::vector<int> selection;
        double viewStart, viewEnd;
        std::function<void (const rules::ReviewControlStates&)> check;
    };
    auto twelveColumns = makeSyntheticAnalysis (12, 1, 30);
    auto exact = makeSyntheticAnalysis (3, 4, 12);
    auto shared = makeSyntheticAnalysis (3, 4, 12);
    shared.hits[1].roundRobinRow = 0;
    auto excluded = makeSyntheticAnalysis (3, 4, 14);
    excluded.hits[13].excludedByUser = true;
    excluded.hits[12].excludedByUser = true;
    excluded.hits[12].automaticExtra = false;
    auto normalisationOff = exact;
    normalisationOff.normalizationAmount = 0.0f;
    const double length = rules::recordingLengthSeconds (exact);

    const std::vector<Case> cases {
        { "VV 12", twelveColumns, { 0 }, 0.0, length, [] (const auto& s) {
              EXPECT_FALSE (s.velocityMore);
              EXPECT_TRUE (s.velocityFewer);
              EXPECT_FALSE (s.roundRobinFewer);
              EXPECT_TRUE (s.roundRobinMore);
          } },
        { "VV x RR = available", exact, { 0 }, 0.0, length, [] (const auto& s) {
              EXPECT_FALSE (s.velocityMore);
              EXPECT_FALSE (s.roundRobinMore);
              EXPECT_TRUE (s.confirm);
          } },
        { "shared cell", shared, { 0 }, 0.0, length, [] (const auto& s) { EXPECT_FALSE (s.confirm); } },
        { "excluded are not available", excluded, { 12, 13 }, 0.0, length, [] (const auto& s) {
              EXPECT_FALSE (s.velocityMore);
              EXPECT_EQ (s.excludeText, "RESTORE\nSELECTED");
          } },
        { "mixed selection", excluded, { 11, 13 }, 0.0, length, [] (const auto& s) { EXPECT_EQ (s.excludeText, "EXCLUDE\nSELECTED"); } },
        { "no selection", exact, {}, 0.0, length, [] (const auto& s) {
              EXPECT_FALSE (s.exclude);
              EXPECT_EQ (s.excludeText, "EXCLUDE\nSELECTED");
          } },
        { "normalisation off", normalisationOff, { 0 }, 0.0, length, [] (const auto& s) { EXPECT_FALSE (s.targetKnob); } },
        { "whole recording shown", exact, { 0 }, 0.0, length, [] (const auto& s) {
              EXPECT_FALSE (s.zoomOutAndFit);
              EXPECT_TRUE (s.zoomIn);
          } },
        { "zoomed in", exact, { 0 }, 1.0, 2.0, [] (const auto& s) { EXPECT_TRUE (s.zoomOutAndFit); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.check (rules::computeReviewControlStates (c.analysis, c.selection, c.selection.empty() ? -1 : c.selection.front(), c.viewStart, c.viewEnd));
    }

    auto noLead = exact;
    noLead.leadFileIndex = 1;
    EXPECT_FALSE (rules::computeReviewControlStates (noLead, { 0 }, 0, 0.0, length).audition);
    EXPECT_FALSE (rules::computeReviewControlStates (exact, {}, -1, 0.0, length).audition);
    EXPECT_TRUE (rules::computeReviewControlStates (exact, { 0 }, 0, 0.0, length).audition);
}

//==================================================================================================
// View range

// Catches zooms that go below the minimum span, beyond the recording, or ignore the centre rule.
TEST (ImportReviewView, ZoomAndPan)
{
    auto analysis = makeSyntheticAnalysis (3, 4, 12, 4096); // 6.5 s in 4096 points
    const double length = rules::recordingLengthSeconds (analysis);
    EXPECT_DOUBLE_EQ (length, 6.5);
    EXPECT_DOUBLE_EQ (rules::minimumViewSpanSeconds (analysis), 1024.0 * 6.5 / 4096.0);
    analysis.waveforms[0].minimum.resize (1048576);
    EXPECT_DOUBLE_EQ (rules::minimumViewSpanSeconds (analysis), 0.05);
    analysis.waveforms[0].minimum.clear();
    EXPECT_DOUBLE_EQ (rules::minimumViewSpanSeconds (analysis), 6.5);
    EXPECT_DOUBLE_EQ (rules::minimumViewSpanSeconds (Analysis()), 0.001);
    EXPECT_DOUBLE_EQ (rules::recordingLengthSeconds (Analysis()), 0.001);

    // Centred on a hit as far as the ends allow.
    auto view = rules::zoomViewRange ({ 0.0, 6.5 }, 0.5, 3.0, true, 6.5, 0.05);
    EXPECT_DOUBLE_EQ (view.start, 3.0 - 1.625);
    EXPECT_DOUBLE_EQ (view.end, 3.0 + 1.625);
    view = rules::zoomViewRange ({ 0.0, 6.5 }, 0.5, 0.2, true, 6.5, 0.05);
    EXPECT_DOUBLE_EQ (view.start, 0.0);
    // Without a hit the centre keeps its place in the view.
    view = rules::zoomViewRange ({ 1.0, 3.0 }, 0.5, 1.5, false, 6.5, 0.05);
    EXPECT_DOUBLE_EQ (view.start, 1.25);
    EXPECT_DOUBLE_EQ (view.end, 2.25);
    // Limits.
    view = rules::zoomViewRange ({ 1.0, 1.06 }, 0.5, 1.03, true, 6.5, 0.05);
    EXPECT_NEAR (view.end - view.start, 0.05, 1e-12);
    view = rules::zoomViewRange ({ 1.0, 5.0 }, 4.0, 3.0, true, 6.5, 0.05);
    EXPECT_DOUBLE_EQ (view.start, 0.0);
    EXPECT_DOUBLE_EQ (view.end, 6.5);

    view = rules::panViewRange ({ 2.0, 4.0 }, 1.0, 6.5);
    EXPECT_DOUBLE_EQ (view.start, 2.0 - 0.7);
    EXPECT_DOUBLE_EQ (view.end - view.start, 2.0);
    view = rules::panViewRange ({ 2.0, 4.0 }, -10.0, 6.5);
    EXPECT_DOUBLE_EQ (view.start, 4.5);
    EXPECT_DOUBLE_EQ (view.end, 6.5);
}

// Catches a click between hits that selects the later one, or equal times resolved to a later index.
TEST (ImportReviewView, WaveformHitAtTime)
{
    std::vector<rules::Hit> hits (4);
    hits[0].timeSeconds = 1.0;
    hits[1].timeSeconds = 2.0;
    hits[2].timeSeconds = 2.0;
    hits[3].timeSeconds = 0.5;
    EXPECT_EQ (rules::waveformHitAtTime (hits, 1.9), 0);
    EXPECT_EQ (rules::waveformHitAtTime (hits, 2.0), 1);
    EXPECT_EQ (rules::waveformHitAtTime (hits, 9.0), 1);
    EXPECT_EQ (rules::waveformHitAtTime (hits, 0.7), 3);
    EXPECT_EQ (rules::waveformHitAtTime (hits, 0.1), 3) << "before every hit: the earliest";
    EXPECT_EQ (rules::waveformHitAtTime ({}, 1.0), -1);
}

//==================================================================================================
// Drag exchange

// Catches an exchange rule that moves the wrong hits, or lets an invalid drop through.
TEST (ImportReviewExchange, ExamplesAndInvalidDrops)
{
    const auto base = threeByOne(); // a, b, c in cells 0, 1, 2
    using P = juce::Point<int>;
    struct Case
    {
        const char* name;
        std::vector<int> selection;
        P press, drop;
        std::function<void (Analysis&)> change;
        bool valid;
        std::vector<P> cells;
    };
    const std::vector<Case> cases {
        { "a two to the right: c, b, a", { 0 }, { 0, 0 }, { 2, 0 }, nullptr, true, { { 2, 0 }, { 1, 0 }, { 0, 0 } } },
        { "a and b one to the right: c, a, b", { 0, 1 }, { 0, 0 }, { 1, 0 }, nullptr, true, { { 1, 0 }, { 2, 0 }, { 0, 0 } } },
        { "outside the grid", { 0 }, { 0, 0 }, { -1, -1 }, nullptr, false, {} },
        { "start cell", { 0 }, { 0, 0 }, { 0, 0 }, nullptr, false, {} },
        { "a selected hit pushed out", { 1, 2 }, { 1, 0 }, { 2, 0 }, nullptr, false, {} },
        { "an excluded hit selected", { 0, 2 }, { 0, 0 }, { 1, 0 }, [] (Analysis& a) { a.hits[2].included = false; }, false, {} },
        { "a shared cell anywhere", { 0 }, { 0, 0 }, { 1, 0 }, [] (Analysis& a) {
              a.velocityColumns = 4;
              a.hits.push_back (a.hits[2]);
          }, false, {} },
        { "no selection", {}, { 0, 0 }, { 1, 0 }, nullptr, false, {} },
    };
    for (const auto& c : cases)
    {
        auto analysis = base;
        if (c.change)
            c.change (analysis);
        const auto exchange = rules::previewMatrixExchange (analysis, c.selection, c.press, c.drop);
        EXPECT_EQ (exchange.valid, c.valid) << c.name;
        EXPECT_EQ (exchange.cells, c.valid ? c.cells : cellsOf (analysis)) << c.name;
    }
}

// Catches displaced hits sent to vacated cells out of cell order, or a move into fewer vacated
// cells than displaced hits.
TEST (ImportReviewExchange, DisplacedHitsFillVacatedCellsInOrder)
{
    // 2 x 2: a (0,0), b (1,0), c (0,1), d (1,1). Moving a and c one column right displaces b and d,
    // which take a's and c's cells in cell order.
    auto analysis = makeSyntheticAnalysis (2, 2, 4);
    const juce::Point<int> cells[] = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } };
    for (int k = 0; k < 4; ++k)
    {
        analysis.hits[(size_t) k].velocityColumn = cells[k].x;
        analysis.hits[(size_t) k].roundRobinRow = cells[k].y;
    }
    const auto exchange = rules::previewMatrixExchange (analysis, { 2, 0 }, { 0, 1 }, { 1, 1 });
    ASSERT_TRUE (exchange.valid);
    EXPECT_EQ (exchange.cells, (std::vector<juce::Point<int>> { { 1, 0 }, { 0, 0 }, { 1, 1 }, { 0, 1 } }));

    // An extra (not included) hit in a destination is not displaced.
    analysis.hits[1].included = false;
    const auto withExtra = rules::previewMatrixExchange (analysis, { 0 }, { 0, 0 }, { 1, 0 });
    ASSERT_TRUE (withExtra.valid);
    EXPECT_EQ (withExtra.cells[0], juce::Point<int> (1, 0));
    EXPECT_EQ (withExtra.cells[1], juce::Point<int> (1, 0));
}

//==================================================================================================
// Overview columns

// Catches a column that mixes the tail of one hit with the attack of the next, or reads past the
// overview's end.
TEST (ImportReviewOverview, ColumnsStartAtOnsetsAndStopBeforeTheNext)
{
    // 100 buckets over 1 s; a hit at 0.50 s. Before it the tail is loud (0.9), from it on quiet (0.1),
    // so a column straddling the onset must show only the quiet part, and the column before must
    // stop at the onset's bucket.
    std::vector<float> minimum (100), maximum (100);
    for (int b = 0; b < 100; ++b)
    {
        maximum[(size_t) b] = b < 50 ? 0.9f : 0.1f;
        minimum[(size_t) b] = -maximum[(size_t) b];
    }
    std::vector<float> low, high;
    // Columns of 0.03 s: column 16 covers [0.48, 0.51).
    rules::reduceOverviewColumns (minimum, maximum, 1.0, 0.0, 0.99, 33, { 0.50 }, low, high);
    ASSERT_EQ (high.size(), 33u);
    EXPECT_FLOAT_EQ (high[15], 0.9f);
    EXPECT_FLOAT_EQ (high[16], 0.1f) << "the column holding the onset starts at the onset";
    EXPECT_FLOAT_EQ (low[16], -0.1f);
    EXPECT_FLOAT_EQ (high[17], 0.1f);

    // The onset exactly at a column start: the column before stops at its bucket.
    rules::reduceOverviewColumns (minimum, maximum, 1.0, 0.0, 1.0, 10, { 0.50 }, low, high);
    EXPECT_FLOAT_EQ (high[4], 0.9f);
    EXPECT_FLOAT_EQ (high[5], 0.1f);

    // Zoomed in far beyond the bucket size: every column still shows its bucket.
    rules::reduceOverviewColumns (minimum, maximum, 1.0, 0.2, 0.21, 500, {}, low, high);
    for (size_t k = 0; k < high.size(); ++k)
        ASSERT_FLOAT_EQ (high[k], 0.9f) << k;

    // A view running past the end reads no bucket beyond the last.
    rules::reduceOverviewColumns (minimum, maximum, 1.0, 0.9, 1.5, 60, {}, low, high);
    EXPECT_FLOAT_EQ (high.back(), 0.1f);
    EXPECT_EQ (rules::overviewColumnEndSeconds (0.0, 1.0, 9, 10), std::nextafter (1.0, 0.0));
}

//==================================================================================================
// Ruler

// Catches a ruler that shows too early, labels the onset, or lets labels overlap.
TEST (ImportReviewRuler, FadeTicksAndLabels)
{
    const juce::Rectangle<float> plot (0.0f, 0.0f, 600.0f, 100.0f);
    const auto fadeFor = [&plot] (double pixels) {
        // A span of `pixels` between the hit at 1 s and the next one, in a 6 s view.
        return rules::computeTimeRuler (plot, 1.0f, 0.0, 6.0, 1.0, 1.0 + pixels / 100.0).spanFade;
    };
    EXPECT_FLOAT_EQ (fadeFor (60.0), 0.0f);
    EXPECT_NEAR (fadeFor (150.0), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ (fadeFor (190.0), 1.0f);

    // 1 s of 600 px shown from the hit: 100 ms ticks are 60 px apart, 200 ms 120 px.
    const auto ruler = rules::computeTimeRuler (plot, 1.0f, 2.0, 3.0, 2.0, 4.0);
    ASSERT_TRUE (ruler.visible);
    EXPECT_FLOAT_EQ (ruler.spanFade, 1.0f);
    EXPECT_FLOAT_EQ (ruler.baseline, 89.0f);
    bool labelled200 = false;
    std::vector<double> values;
    for (const auto& tick : ruler.ticks)
    {
        values.push_back (tick.valueMs);
        if (tick.valueMs == 0.0)
        {
            EXPECT_FALSE (tick.labelled) << "the onset is never labelled";
        }
        if (std::abs (tick.valueMs - 200.0) < 1e-6)
            labelled200 = tick.labelled;
    }
    EXPECT_TRUE (labelled200);
    EXPECT_NE (std::find (values.begin(), values.end(), 0.0), values.end()) << "the onset still gets a tick";
    std::sort (values.begin(), values.end());
    EXPECT_EQ (std::adjacent_find (values.begin(), values.end()), values.end()) << "a value is ticked once";
    for (size_t i = 0; i < ruler.ticks.size(); ++i)
        for (size_t j = i + 1; j < ruler.ticks.size(); ++j)
            if (ruler.ticks[i].labelled && ruler.ticks[j].labelled)
            {
                EXPECT_FALSE (ruler.ticks[i].labelBox.intersects (ruler.ticks[j].labelBox))
                    << ruler.ticks[i].valueMs << " and " << ruler.ticks[j].valueMs;
            }
    for (const auto& tick : ruler.ticks)
        if (tick.labelled)
        {
            EXPECT_TRUE (plot.contains (tick.labelBox)) << tick.valueMs;
        }

    // Nothing when the hit lies outside the view.
    EXPECT_FALSE (rules::computeTimeRuler (plot, 1.0f, 2.0, 3.0, 3.5, 4.0).visible);
}

//==================================================================================================
// Mini matrix

// Catches a fit test that ignores the cell size or reports a fit without cells.
TEST (ImportReviewMatrix, ValuesFitInline)
{
    const juce::Rectangle<int> area (22, 229, 321, 286);
    EXPECT_TRUE (rules::matrixValuesFitInline (makeSyntheticAnalysis (3, 4, 12), area, 1.0f));
    EXPECT_FALSE (rules::matrixValuesFitInline (makeSyntheticAnalysis (12, 12, 144), area, 1.0f));
    auto none = makeSyntheticAnalysis (3, 4, 12);
    none.velocityColumns = 0;
    EXPECT_FALSE (rules::matrixValuesFitInline (none, area, 1.0f));
    none.velocityColumns = 3;
    none.roundRobinRows = 0;
    EXPECT_FALSE (rules::matrixValuesFitInline (none, area, 1.0f));

    auto normalised = makeSyntheticAnalysis (3, 4, 12);
    EXPECT_EQ (rules::hitValueText (normalised, normalised.hits[0], 0), "-30.0");
    normalised.normalizeVelocityLayers = true;
    normalised.velocityNormalizationGainDb[1] = 4.25f;
    EXPECT_EQ (rules::hitValueText (normalised, normalised.hits[0], 1), "-25.8");
}
