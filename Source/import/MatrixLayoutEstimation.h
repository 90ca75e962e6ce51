#pragma once

#include <JuceHeader.h>

#include <vector>

namespace zorvi::stemImport
{
/** A first guess of the velocity x round-robin matrix that a run of hits forms. All zero when
    nothing could be estimated. Owns its two vectors; a plain movable value. */
struct OfflineMatrixLayout
{
    /** Number of velocity columns; 0 when nothing could be estimated. */
    int velocityColumns = 0;
    /** Number of round-robin rows; 0 when nothing could be estimated. */
    int roundRobinRows = 0;
    /** How sure the estimate is, 0..1. */
    float confidence = 0.0f;
    /** The layout is the timing-group layout (or was confirmed by it). */
    bool timingGroups = false;
    /** The timing groups get softer over time, so the first group is the highest column. */
    bool descending = false;
    /** columnOfHit holds one column per hit. */
    bool hasColumnAssignment = false;
    /** One velocity column per hit in onset order (0 = softest); valid only with hasColumnAssignment. */
    std::vector<int> columnOfHit;
    /** One round-robin row per hit. The estimator never fills it; the stem pipeline does when it
        rebuilds a layout from a reviewed analysis. */
    std::vector<int> rowOfHit;
};

/** Estimates the layout of n hits from their timing and their loudness.

    onsets: the hits' onset positions in the lead stem in samples, ascending; levels: one positive
    linear level per hit in the same order (1.0 is full scale); sampleRate in Hz.

    Never fails; bad input degrades the estimate: a sample rate that is not above 0 skips the timing
    analysis, a level list of the wrong length skips everything that needs levels, and a level at or
    below 1e-9 or not finite abandons the loudness clustering (no column assignment).

    Pure: reads nothing but its arguments, allocates only working lists, safe on any thread. */
OfflineMatrixLayout analyseOfflineMatrixLayout (const std::vector<juce::int64>& onsets,
                                                const std::vector<float>& levels,
                                                double sampleRate);

/** Sizes a layout for the `hits` a build stored: its columns and rows each limited to 1..12, and
    when those cells are fewer than the hits, as many columns as hits (at most 12), the rows they
    need (at most 12) and a confidence of 0. The column and row lists are left as they are.
    Pure apart from the layout it is given. */
void growLayoutToHold (OfflineMatrixLayout& layout, int hits) noexcept;

/** median(|v - reference| over values) / reference; 1 when the reference is not above 0 or the list
    is empty. The median of an even count is the mean of the two middle values. Pure. */
double relativeMedianDeviation (const std::vector<double>& values, double reference);

/** The median of a list (the mean of the two middle values for an even count), 0 for an empty list.
    Works on a copy; a NaN sorts above every number, so it never breaks the ordering. Pure. */
double medianOf (std::vector<double> values);

/** A strict weak ordering even with NaN present: NaN sorts above every number. */
bool lessWithNanLast (double a, double b) noexcept;

/** Limits a value to [0, 1]; NaN gives 0, so a score or confidence always stays in range. */
double clamp01 (double value) noexcept;
} // namespace zorvi::stemImport
