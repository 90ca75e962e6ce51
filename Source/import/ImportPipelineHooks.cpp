/*
 * Derives a layout from the hit count alone, and marks hits as included or extra by comparing
 * their stored column and row with the analysis's grid, so both must be set beforehand.
 */
#include "import/ImportPipelineHooks.h"

namespace zorvi::import
{
// Replaced by the classification when merged.
ImportLayoutEstimate estimateImportLayout (const std::vector<juce::int64>& positions, const std::vector<float>& levels,
                                           double sampleRate)
{
    juce::ignoreUnused (levels, sampleRate);
    const int n = (int) positions.size();
    ImportLayoutEstimate layout;
    // Thirty positions give 12 columns by 3 rows; none give 1 by 1.
    layout.velocityColumns = juce::jlimit (1, 12, n);
    layout.roundRobinRows = juce::jlimit (1, 12, (n + 11) / 12);
    layout.confidence = 0.0f;
    return layout;
}

// Replaced by the classification when merged.
void classifyAnalysisForImport (ZorviQuendalAudioProcessor::OfflineImportAnalysis& analysis)
{
    for (auto& hit : analysis.hits)
    {
        const bool inside = hit.velocityColumn < analysis.velocityColumns && hit.roundRobinRow < analysis.roundRobinRows;
        hit.included = inside;
        hit.automaticExtra = ! inside;
    }
}
} // namespace zorvi::import
