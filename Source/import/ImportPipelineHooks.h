#pragma once

#include "engine/PluginProcessor.h"

#include <vector>

/** The stem import's two calls into the layout estimation and the loudness classification.
    Until those are merged, these hooks stand in for them with a plain onset-order layout, so the
    pipeline runs end to end; they are replaced by the classification when merged. */
namespace zorvi::import
{
/** What the pipeline needs of a layout estimate. */
struct ImportLayoutEstimate
{
    int velocityColumns = 1;
    int roundRobinRows = 1;
    float confidence = 0.0f;
    /** Empty, or one column (and optionally one row) per position. */
    std::vector<int> columnPerHit;
    std::vector<int> rowPerHit;
};

/** Estimates a layout for hits at ascending `positions` with linear `levels`.
    Stand-in (replaced by the layout estimation when merged): min(n, 12) columns by
    ceil(n / 12) rows, confidence 0, no per-hit columns. */
ImportLayoutEstimate estimateImportLayout (const std::vector<juce::int64>& positions, const std::vector<float>& levels,
                                           double sampleRate);

/** Classifies the analysis's hits into columns and rows and fits the matrix.
    Stand-in (replaced by the classification when merged): keeps the onset-order assignment and
    marks hits beyond the matrix's rows as automatic extras. */
void classifyAnalysisForImport (ZorviQuendalAudioProcessor::OfflineImportAnalysis& analysis);
} // namespace zorvi::import
