// The punch target: choosing the target cell, starting a punch, the per-column corridors, moving
// the target level by hand and the tuner's snapshot. Message thread; the take filing on the
// capture path reads the active corridor under the samples mutex.

#include "engine/PluginProcessor.h"
#include "processing/Median.h"

#include <cmath>

using Processor = ZorviQuendalAudioProcessor;

namespace
{
/** A sample's level in corridor space: the lead capture slot's peak (or the first slot with
    channels) in dB, floor -100, plus its Dynamics gain. False when it has none. */
bool corridorLevelOf (const Processor::CapturedSample& sample, int leadSlot, float& levelDb)
{
    // The lead slot indexes the arrays directly, so the caller must pass a valid one;
    // capturePunchDynamicTargetSnapshotLocked clamps it first.
    int slot = leadSlot;
    if (sample.slotChannelCounts[(size_t) slot] <= 0)
    {
        slot = -1;
        for (int s = 0; s < Processor::numCaptureSlots && slot < 0; ++s)
            if (sample.slotChannelCounts[(size_t) s] > 0)
                slot = s;
    }
    if (slot < 0)
        return false;
    const float peak = sample.slotPeaks[(size_t) slot];
    if (! std::isfinite (peak) || peak <= 1.0e-9f)
        return false;
    // The floor applies before the Dynamics gain, so the sum may fall below -100. A peak of 0.5
    // with +2 dB of gain gives about -4 dB.
    levelDb = juce::jmax (20.0f * std::log10 (peak), -100.0f) + sample.dynamicsGainDb;
    return std::isfinite (levelDb);
}

/** Steps shared by choosing a target and starting a punch: a new cell voids the corridors, and
    the counters and the last take start over. */
void setTargetCell (Processor& processor, int column, int row, int index)
{
    // Must compare before the new cell is stored below. Choosing the same cell again keeps the
    // corridors, including a target moved by hand.
    if (column != processor.punchTargetColumn.load() || row != processor.punchTargetRow.load())
        processor.punchTargetsValid.exchange (false);
    processor.punchIndex = index;
    processor.punchAcceptedTakes = 0;
    processor.punchRejectedTakes = 0;
    processor.punchTargetColumn = column;
    processor.punchTargetRow = row;
    processor.lastTakeVerdict = 0;
    processor.lastTakeLevelDb = -100.0f;
}
} // namespace

zorvi::punch::PunchRange Processor::getPunchRange() const noexcept
{
    return zorvi::punch::PunchRange::fromClamp (clampVelocityStart.load(), clampVelocityEnd.load(), clampRoundRobinStart.load(),
                                                clampRoundRobinEnd.load(), columns.load(), rows.load());
}

void Processor::preparePunchTarget (int column, int row)
{
    // A running punch (targeted mode 1) keeps its cell.
    if (sourceMode.load() != InputSourceMode::LiveInputs || targetedCaptureMode.load() == 1)
        return;
    const auto range = getPunchRange();
    if (! range.contains (column, row))
        return;

    setTargetCell (*this, column, row, range.indexOf (column, row));
    const std::lock_guard<std::mutex> lock (samplesMutex);
    // The corridors are recomputed only after the cell has changed or when none were computed yet.
    // The reload below runs in either case, because the active corridor is a copy.
    if (! punchTargetsValid.load())
        capturePunchDynamicTargetSnapshotLocked();
    reloadActivePunchCorridorLocked();
}

bool Processor::beginPunchCapture (int column, int row)
{
    if (dynamicsPending.load() || review.load() || sourceMode.load() != InputSourceMode::LiveInputs || ! matrixComplete.load())
        return false;

    const auto range = getPunchRange();
    // A cell outside the range starts the punch at position 0, the range's first column and row; a
    // cell inside it maps back to itself through cellAt.
    const int index = range.contains (column, row) ? range.indexOf (column, row) : 0;
    int startColumn = 0, startRow = 0;
    range.cellAt (index, startColumn, startRow);

    // This happens before the corridor check, so a punch refused below has still moved the target
    // cell and restarted the counters.
    setTargetCell (*this, startColumn, startRow, index);
    {
        const std::lock_guard<std::mutex> lock (samplesMutex);
        if (! punchTargetsValid.load())
            capturePunchDynamicTargetSnapshotLocked();
        reloadActivePunchCorridorLocked();
        // Every column still to be recorded needs a corridor a take can hit.
        for (int c = startColumn; c < range.endColumn; ++c)
            if (! punchTargets.valid[(size_t) c])
                return false;
    }
    // The modes change only after every check has passed; getPunchStats reports the punch as
    // active from targetedCaptureMode.
    captureMode = 0;
    targetedCaptureMode = 1;
    return true;
}

// The caller holds the samples mutex, since this reads the matrix and the samples and rewrites
// punchTargets. The target cell must already be stored, because the model receives it as input.
void Processor::capturePunchDynamicTargetSnapshotLocked()
{
    zorvi::punch::PunchCorridorInput input;
    input.columns = columns.load();
    input.rows = rows.load();
    input.range = getPunchRange();
    input.targetColumn = punchTargetColumn.load();
    input.targetRow = punchTargetRow.load();

    const int lead = juce::jlimit (0, numCaptureSlots - 1, leadSlot.load());
    for (int c = 0; c < juce::jmin (input.columns, maxMatrixSize); ++c)
    {
        for (int r = 0; r < juce::jmin (input.rows, maxMatrixSize); ++r)
        {
            // Same layout as PunchCorridorInput, row x 12 + column, so one index serves the matrix
            // and both level arrays.
            const auto cellIndex = (size_t) (c + r * maxMatrixSize);
            const int index = matrixTable[cellIndex].sampleIndex;
            // A cell without a sample keeps hasLevel false and does not enter the model.
            if (index >= 0 && index < (int) samples.size())
                input.hasLevel[cellIndex] = corridorLevelOf (samples[(size_t) index], lead, input.levelDb[cellIndex]);
        }
    }

    const auto dynamics = getDynamicsSnapshotLocked (&appliedDynamicsSettings);
    input.dynamicsUsable = dynamics.valid && appliedDynamicsSettings.initialised;
    input.dynamicsBlendedDb = dynamics.blendedDb;
    input.dynamicsSpreadDb = dynamics.rrSpreadDb;
    input.leadOutputGainDb = captureSlots[(size_t) dynamics.leadSlot].outputGainDb.load();

    zorvi::punch::computePunchTargets (input, punchTargets);
    // Set after the corridors are written; this flag also arms the input observer.
    punchTargetsValid.exchange (true);
}

// Copies the target column's corridor into the active values; call it with the samples mutex held
// after every change of the column or of punchTargets. Without a usable column only the valid flag
// is cleared, and the old levels stay.
void Processor::reloadActivePunchCorridorLocked()
{
    const int column = punchTargetColumn.load();
    if (column < 0 || column >= juce::jmin (columns.load(), maxMatrixSize))
    {
        activeCorridorValid = false;
        return;
    }
    const auto c = (size_t) column;
    activeTargetDb = punchTargets.target[c];
    activeMinimumDb = punchTargets.minimum[c];
    activeMaximumDb = punchTargets.maximum[c];
    activeCorridorValid = punchTargets.valid[c];
}

namespace
{
/** The lead slot's output gain as the tuner shows levels: 0 without a slot, -100 when silent. */
float leadDisplayGainDb (const Processor& processor, int lead)
{
    if (lead < 0 || lead > 9)
        return 0.0f;
    const float gainDb = processor.captureSlots[(size_t) lead].outputGainDb.load();
    return gainDb <= -100.0f ? -100.0f : gainDb;
}
} // namespace

// Collects everything under one lock, so the corridor and the model snapshot belong to the same
// state. Stored levels are in corridor space and get the lead slot's gain here; setPunchTargetDb
// takes it off again.
Processor::PunchStats Processor::getPunchStats() const
{
    PunchStats stats;
    const std::lock_guard<std::mutex> lock (samplesMutex);
    const auto range = getPunchRange();
    const int column = punchTargetColumn.load();
    stats.active = targetedCaptureMode.load() == 1;
    stats.column = column;
    stats.row = punchTargetRow.load();
    stats.index = punchIndex.load();
    stats.rangeCells = range.cellCount();
    stats.rejectedTakes = punchRejectedTakes.load();
    stats.corridorValid = activeCorridorValid.load();
    const bool targetsValid = punchTargetsValid.load();
    if (column >= 0 && column < maxMatrixSize)
    {
        const auto c = (size_t) column;
        stats.lowerBoundDb = punchTargets.lowerBound[c];
        stats.upperBoundDb = punchTargets.upperBound[c];
        stats.currentDb = punchTargets.current[c];
        stats.suggestionDb = punchTargets.suggestion[c];
        stats.editable = punchTargets.editable[c];
        stats.suggested = punchTargets.suggested[c];
        stats.uncertain = punchTargets.uncertain[c];
        // Reported only once corridors exist, otherwise a column would count as missing before
        // anything was computed.
        stats.corridorMissing = targetsValid && ! punchTargets.valid[c];
        stats.edgeColumn = column == 0 || column == columns.load() - 1;
    }
    stats.targetDb = activeTargetDb;
    stats.minimumDb = activeMinimumDb;
    stats.maximumDb = activeMaximumDb;
    stats.lastTakeDb = lastTakeLevelDb.load();
    stats.takeCount = punchTakeCount.load();

    CaptureRouting routing;
    fillRoutingSnapshot (routing, false);
    stats.leadSlot = juce::jmax (0, routing.leadSlot);
    const float g = leadDisplayGainDb (*this, routing.leadSlot);
    // Runs before the preview, which compares its window with the shifted targetDb.
    for (auto* level : { &stats.currentDb, &stats.suggestionDb, &stats.targetDb, &stats.minimumDb, &stats.maximumDb, &stats.lowerBoundDb,
                         &stats.upperBoundDb })
        *level += g;

    stats.dynamicsPending = dynamicsPending.load();
    if (stats.dynamicsPending && targetsValid)
    {
        const auto model = getDynamicsSnapshotLocked (nullptr);
        if (model.valid && column >= 0 && column < model.columns)
        {
            const auto c = (size_t) column;
            std::vector<float> slopes;
            int previous = -1;
            for (int i = 0; i < model.columns; ++i)
            {
                if (i == column)
                    continue;
                // Slopes run between neighbouring columns with the target column left out. With
                // column 3 as the target, columns 2 and 4 form one pair, and their difference is
                // divided by 2.
                if (previous >= 0)
                {
                    const float slope = (model.blendedDb[(size_t) i] - model.blendedDb[(size_t) previous]) / (float) (i - previous);
                    if (slope > 0.0f)
                        slopes.push_back (slope);
                }
                previous = i;
            }
            // The step matters only at the matrix edges, where one neighbour is missing. Without a
            // rising slope, twice the round-robin spread stands in.
            const float step = slopes.empty() ? 2.0f * model.rrSpreadDb : zorvi::processing::medianOf (slopes);
            // An inner column must stay 0.1 dB clear of the neighbours' ranges, above the left
            // one's maximum and below the right one's minimum.
            float lower = column > 0 ? model.newMaxDb[c - 1] + 0.1f : model.blendedDb[c] - step;
            float upper = column + 1 < model.columns ? model.newMinDb[c + 1] - 0.1f : model.blendedDb[c] + step;
            const float modelGainDb = captureSlots[(size_t) model.leadSlot].outputGainDb.load();
            // The limits of -100 and 24 dB apply to the level without output gain. With a gain of
            // 6 dB, a lower bound of -97 is -103 without it, is raised to -100 and comes back as
            // -94.
            lower = juce::jlimit (-100.0f, 24.0f, lower - modelGainDb) + modelGainDb;
            upper = juce::jlimit (-100.0f, 24.0f, upper - modelGainDb) + modelGainDb;
            stats.previewLowerBoundDb = lower;
            stats.previewUpperBoundDb = upper;
            stats.previewValid = upper > lower + 0.01f;
            if (stats.previewValid)
            {
                // The window is never wider than the bounds allow. Bounds of -30 and -20 with a
                // spread of 3 give a half width of 3 and targets from -27 to -23; a model level of
                // -21 is then previewed as -23.
                stats.previewHalfWidthDb = juce::jmin (0.5f * (upper - lower), model.rrSpreadDb);
                const float lo = lower + stats.previewHalfWidthDb;
                const float hi = upper - stats.previewHalfWidthDb;
                stats.previewTargetDb = zorvi::punch::clampIntoCorridor (model.blendedDb[c], lo, hi);
                // The 0.001 dB margin keeps rounding from reporting a move when the present target
                // sits on the limit.
                stats.previewMovesTarget = lo - 0.001f > stats.targetDb || stats.targetDb > hi + 0.001f;
            }
            else
            {
                stats.previewHalfWidthDb = 0.0f;
                stats.previewTargetDb = model.blendedDb[c];
                stats.previewMovesTarget = true;
            }
        }
    }

    // The -100 set by setTargetCell means no take yet and must not be shifted by the gain.
    if (stats.lastTakeDb > -99.0f)
        stats.lastTakeDb += g;
    const auto hit = punchInputObserver.getLastHit();
    stats.inputHitCount = hit.hitNumber;
    // Number 0 with level 0 is the state before the first hit and would otherwise read as full
    // scale. A real hit at 0 dB has a number above 0 and passes unchanged.
    stats.inputLevelDb = (hit.hitNumber == 0 && hit.hitLevelDb == 0.0f ? -100.0f : hit.hitLevelDb) + g;
    stats.lastTakeVerdict = lastTakeVerdict.load();
    return stats;
}

bool Processor::setPunchTargetDb (float levelDb)
{
    if (listening.load() || capturing.load() || ! std::isfinite (levelDb))
        return false;

    const std::lock_guard<std::mutex> lock (samplesMutex);
    const int column = punchTargetColumn.load();
    if (! punchTargetsValid.load() || column < 0 || column >= maxMatrixSize || ! punchTargets.editable[(size_t) column])
        return false;

    CaptureRouting routing;
    fillRoutingSnapshot (routing, false);
    // Back from display to corridor space: -18 shown with 6 dB of gain is -24 here.
    const float t = levelDb - leadDisplayGainDb (*this, routing.leadSlot);
    const auto c = (size_t) column;
    const float halfWidth = punchTargets.halfWidth[c];
    // The limits are moved inwards by the half width so the whole window stays within the bounds.
    // With bounds of -30 and -20 and a half width of 3, a request for -18 ends at -23 with a
    // window from -26 to -20.
    punchTargets.target[c] = zorvi::punch::clampIntoCorridor (t, punchTargets.lowerBound[c] + halfWidth, punchTargets.upperBound[c] - halfWidth);
    punchTargets.minimum[c] = punchTargets.target[c] - halfWidth;
    punchTargets.maximum[c] = punchTargets.target[c] + halfWidth;
    // Take filing reads the active copy, so it must follow the edited column under the same lock.
    reloadActivePunchCorridorLocked();
    ++sampleEditGeneration;
    return true;
}

bool Processor::suggestPunchTarget()
{
    // getPunchStats releases the mutex before setPunchTargetDb takes it again, as a std::mutex
    // cannot be locked twice by one thread. The suggestion already includes the display gain,
    // which is what setPunchTargetDb expects.
    const auto stats = getPunchStats();
    return stats.suggested && setPunchTargetDb (stats.suggestionDb);
}

int Processor::drainPunchHitEvents (const std::function<void (const PunchHitEvent&)>& take)
{
    return punchInputObserver.drain (take);
}
