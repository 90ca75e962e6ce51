#pragma once

#include <array>
#include <vector>

/** The punch records and the corridor model: for every velocity column, the level window a
    replacement take must hit and the level it should reach, from the recorded cell levels, the
    Dynamics model or a robust curve through the other columns. Pure functions of plain inputs;
    the processor gathers the levels under its samples mutex (Source/processing/PunchTargets.cpp).
    Any thread but the audio thread (they allocate small vectors). */
namespace zorvi::punch
{
constexpr int matrixSize = 12;
constexpr int cellCount = matrixSize * matrixSize;

/** The per-column corridors of a punch. Entries of columns without recorded levels keep their
    previous float values; the four flag arrays are cleared by every computation. */
struct PunchTargetSnapshot
{
    std::array<float, matrixSize> current {};
    std::array<float, matrixSize> suggestion {};
    std::array<bool, matrixSize> editable {};
    std::array<bool, matrixSize> suggested {};
    std::array<bool, matrixSize> uncertain {};
    std::array<float, matrixSize> target {};
    std::array<float, matrixSize> minimum {};
    std::array<float, matrixSize> maximum {};
    std::array<float, matrixSize> lowerBound {};
    std::array<float, matrixSize> upperBound {};
    std::array<float, matrixSize> halfWidth {};
    std::array<bool, matrixSize> valid {};
};

/** The tuner's snapshot, levels in display space (with the lead slot's output gain). */
struct PunchStats
{
    bool active = false;
    int column = -1;
    int row = -1;
    int index = 0;
    int rangeCells = 0;
    int rejectedTakes = 0;
    bool corridorValid = false;
    float currentDb = -24.0f;
    float suggestionDb = -24.0f;
    bool editable = false;
    bool suggested = false;
    bool uncertain = false;
    bool edgeColumn = false;
    bool corridorMissing = false;
    float targetDb = -24.0f;
    float minimumDb = -30.0f;
    float maximumDb = -18.0f;
    float lowerBoundDb = -30.0f;
    float upperBoundDb = -18.0f;
    bool dynamicsPending = false;
    bool previewValid = false;
    bool previewMovesTarget = false;
    float previewLowerBoundDb = -30.0f;
    float previewUpperBoundDb = -18.0f;
    float previewTargetDb = -24.0f;
    float previewHalfWidthDb = 3.0f;
    float lastTakeDb = -100.0f;
    float inputLevelDb = -100.0f;
    int inputHitCount = 0;
    int leadSlot = 0;
    int takeCount = 0;
    int lastTakeVerdict = 0;
};

/** The record range made effective: columns vS..vE-1 and rows rS..rE-1. */
struct PunchRange
{
    int firstColumn = 0;
    int endColumn = 1;
    int firstRow = 0;
    int endRow = 1;

    /** From the record-range clamp and the matrix size: each start clamped into the matrix, each
        end above its start (else start + 1) and at most the size. */
    static PunchRange fromClamp (int velocityStart, int velocityEnd, int roundRobinStart, int roundRobinEnd, int columns, int rows) noexcept;

    bool contains (int column, int row) const noexcept;
    int rowsPerColumn() const noexcept;
    int cellCount() const noexcept;
    /** Position of a cell in range order: column by column, all rows of a column first. */
    int indexOf (int column, int row) const noexcept;
    /** The cell at a range position (no bounds check beyond the arithmetic). */
    void cellAt (int index, int& column, int& row) const noexcept;
};

/** One column used by the curve fit. */
struct PunchCurvePoint
{
    double columnIndex = 0.0;
    double levelDb = 0.0;
    double spreadDb = 0.0;
};

/** level = intercept + slope x + curvature x^2; an invalid fit has all three 0. */
struct PunchCurveFit
{
    double intercept = 0.0;
    double slope = 0.0;
    double curvature = 0.0;
    bool valid = false;
};

/** A robust (five reweighted passes) weighted least-squares line (degree 1) or parabola
    (degree 2). Invalid with fewer than degree + 2 points, for a singular system, for coefficients
    that are not finite, or when the curve falls by more than 0.05 dB per column at either end
    of 0..xMax. */
PunchCurveFit fitPunchCurve (const std::vector<PunchCurvePoint>& points, int degree, double xMax);

/** The model through the other columns' points: a line (4 points or more) or a parabola (6 or
    more), whichever scores better by the median of its leave-one-out residuals plus 0.35 dB per
    degree, dropped when that score exceeds twice the points' median spread (at least 3 dB); in
    its place the Theil-Sen line when it rises. Invalid when there is no model. */
PunchCurveFit choosePunchCurve (const std::vector<PunchCurvePoint>& points, double xMax);

/** What the corridor model reads. */
struct PunchCorridorInput
{
    int columns = 1;
    int rows = 1;
    PunchRange range;
    int targetColumn = -1;
    int targetRow = -1;
    /** Per cell (row x 12 + column): the level in corridor space when the cell has one. */
    std::array<bool, cellCount> hasLevel {};
    std::array<float, cellCount> levelDb {};
    /** The Dynamics model for the applied settings is valid and those settings are initialised. */
    bool dynamicsUsable = false;
    std::array<float, matrixSize> dynamicsBlendedDb {};
    float dynamicsSpreadDb = 3.0f;
    /** Output gain of the Dynamics snapshot's lead slot. */
    float leadOutputGainDb = 0.0f;
};

/** Recomputes every column of `targets` from the input, keeping the previous float entries of
    columns without recorded levels. */
void computePunchTargets (const PunchCorridorInput& input, PunchTargetSnapshot& targets);

/** The inner corridor clamp: lo when x < lo, else min(hi, x). */
float clampIntoCorridor (float x, float lo, float hi) noexcept;
} // namespace zorvi::punch
