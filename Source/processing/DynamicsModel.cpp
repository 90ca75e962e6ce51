// The Dynamics model: measured column levels, the target curve, the proposed gains and the
// overlap and clipping checks with their status text.

#include "processing/DynamicsModel.h"
#include "processing/Median.h"

#include <cmath>
#include <vector>

namespace zorvi::dynamics
{
using zorvi::processing::medianOf;

// A curve number other than 1 or 2 falls through to the straight line, so the result is defined
// for every input.
float curveShape (int curve, float t) noexcept
{
    // Inverse of the EXP shape: it rises early and flattens. At t = 0.5, expm1(2) is about 6.389,
    // half of it 3.195, and log1p(3.195) x 0.5 gives about 0.717.
    if (curve == 2)
        return std::log1p (std::expm1 (2.0f) * t) * 0.5f;
    // Dividing by expm1(2) pins the end to 1; t = 0.5 gives 1.718 / 6.389, about 0.269.
    if (curve == 1)
        return std::expm1 (2.0f * t) / std::expm1 (2.0f);
    return t;
}

namespace
{
// The outputs are written only when at least one value is finite, so otherwise the caller's zero
// defaults stay.
void fillRange (const std::vector<float>& values, float& centre, float& minimum, float& maximum)
{
    bool any = false;
    for (const float v : values)
    {
        if (! std::isfinite (v))
            continue;
        // The first finite value seeds both ends; comparing against the zero default would pull
        // the range towards 0 dB.
        minimum = any ? juce::jmin (minimum, v) : v;
        maximum = any ? juce::jmax (maximum, v) : v;
        any = true;
    }
    if (any)
        centre = medianOf (values);
}

// worstColumn is the zero-based index of the upper column of the pair, which equals the one-based
// number of the lower one: 3 prints "V3 / V4".
juce::String overlapDetail (float worstExcess, int worstColumn, int overlapCount, float tightness)
{
    juce::String text = "V" + juce::String (worstColumn) + " / V" + juce::String (worstColumn + 1);
    // The excess includes the 0.1 dB gap demanded between columns. An excess of 0.35 is a real
    // overlap of 0.25, while 0.06 means the columns are apart but 0.06 dB too close.
    const float beyond = worstExcess - 0.1f;
    text << (beyond > 0.0f ? ": OVERLAP " + juce::String (beyond, 2) : ": GAP NEEDED " + juce::String (worstExcess, 2)) << " dB";
    if (overlapCount >= 2)
        text << " (" << overlapCount << " PAIRS)";
    // At tightness 1 every take already sits on its column centre, so only a wider curve can still
    // help.
    text << (tightness < 1.0f ? " - INCREASE RR OR WIDEN CURVE" : " - WIDEN CURVE");
    return text;
}
} // namespace

DynamicsSnapshot computeDynamicsSnapshot (const DynamicsModelInput& input)
{
    DynamicsSnapshot snapshot;
    snapshot.settings = input.settings;
    // Columns and rows index fixed arrays of matrixSize below, so they are limited before any use.
    snapshot.columns = juce::jlimit (1, matrixSize, input.columns);
    snapshot.rows = juce::jlimit (1, matrixSize, input.rows);
    snapshot.pending = input.pending;
    snapshot.leadSlot = juce::jlimit (0, slotCount - 1, input.leadSlot);
    snapshot.locked = input.locked;
    snapshot.undoAvailable = input.undoAvailable;

    const int columns = snapshot.columns;
    const int rows = snapshot.rows;
    // A curve needs two ends, and the position t below divides by columns - 1.
    snapshot.valid = columns >= 2;

    std::array<std::vector<float>, matrixSize> current, applied;
    for (int c = 0; c < columns; ++c)
    {
        for (int r = 0; r < rows; ++r)
        {
            const auto& cell = input.cells[(size_t) (c + r * matrixSize)];
            if (! cell.measured || ! std::isfinite (cell.levelDb))
            {
                // One unmeasured cell invalidates the model, but the loop goes on so that the
                // measured columns still get their centres and ranges.
                snapshot.valid = false;
                continue;
            }
            current[(size_t) c].push_back (cell.levelDb);
            // A stored gain that is not finite makes this sum non-finite, and fillRange then skips
            // it.
            applied[(size_t) c].push_back (cell.levelDb + cell.storedGainDb);
        }
    }
    for (int c = 0; c < columns; ++c)
    {
        const auto i = (size_t) c;
        if (current[i].empty())
            continue;
        fillRange (current[i], snapshot.currentCentreDb[i], snapshot.currentMinDb[i], snapshot.currentMaxDb[i]);
        fillRange (applied[i], snapshot.appliedCentreDb[i], snapshot.appliedMinDb[i], snapshot.appliedMaxDb[i]);
    }

    // Leaving here keeps gains and targets at zero and canApply false; the code below relies on
    // every cell being measured.
    if (! snapshot.valid)
    {
        snapshot.status = "COMPLETE MATRIX REQUIRED / SAME LEAD SLOT";
        return snapshot;
    }

    auto& settings = snapshot.settings;
    // The snapshot's own copy of the settings is changed, so the caller sees the limits that were
    // really used.
    if (! settings.initialised)
    {
        settings.low = snapshot.currentCentreDb[0];
        settings.high = juce::jmax (snapshot.currentCentreDb[(size_t) columns - 1], settings.low + 0.1f);
    }
    // Low is limited first because high depends on it: -70 and -65 become -60 and -59.9.
    settings.low = juce::jmax (settings.low, -60.0f);
    settings.high = juce::jmax (settings.high, settings.low + 0.1f);

    std::vector<float> ranges;
    for (int c = 0; c < columns; ++c)
        ranges.push_back (snapshot.currentMaxDb[(size_t) c] - snapshot.currentMinDb[(size_t) c]);
    // The typical column width, against which the adaptive mode judges a column as wide.
    const float medianRange = medianOf (ranges);

    const float amount = settings.amount;
    const float tightness = settings.tightness;
    std::vector<float> spreads;
    // Starts at the clipping threshold, so clipSlot stays -1 until a finite slot level exceeds it.
    float worstClip = 0.001f;
    int clipSlot = -1, clipRow = 0, clipColumn = 0;
    float worstExcess = 0.0f;
    int worstOverlapColumn = 0, overlapCount = 0;

    for (int c = 0; c < columns; ++c)
    {
        const auto i = (size_t) c;
        const float t = (float) c / (float) (columns - 1);
        const float centre = snapshot.currentCentreDb[i];
        snapshot.targetDb[i] = settings.low + (settings.high - settings.low) * curveShape (settings.curve, t);
        snapshot.blendedDb[i] = centre + (snapshot.targetDb[i] - centre) * amount;
        snapshot.newMinDb[i] = 1000.0f;
        snapshot.newMaxDb[i] = -1000.0f;

        // A range of 6 dB against a median of 4 dB gives 0.5; columns at or below the median give
        // 0, as does a zero median, which must not divide.
        const float excess = medianRange > 0.0f ? juce::jmax (ranges[i] / medianRange - 1.0f, 0.0f) : 0.0f;
        // Scale is the share of a take's deviation that remains. With tightness 0.5 and excess 0.5
        // the adaptive mode gives 0.5 / 1.25 = 0.4 instead of 0.5; with tightness 0 both modes
        // keep everything.
        const float scale = settings.adaptiveRr ? (tightness >= 1.0f ? 0.0f : (1.0f - tightness) / (excess * tightness + 1.0f))
                                                : 1.0f - tightness;

        std::vector<float> deviations;
        for (int r = 0; r < rows; ++r)
        {
            const auto cellIndex = (size_t) (c + r * matrixSize);
            const auto& cell = input.cells[cellIndex];
            const float level = cell.levelDb;
            // Level -20 in a column centred at -22, with scale 0.5 and blended centre -18, is
            // proposed at -17, a gain of +3 dB.
            const float proposed = (level - centre) * scale + snapshot.blendedDb[i];
            const float gain = proposed - level;
            snapshot.gainDb[cellIndex] = gain;
            snapshot.newMinDb[i] = juce::jmin (snapshot.newMinDb[i], proposed);
            snapshot.newMaxDb[i] = juce::jmax (snapshot.newMaxDb[i], proposed);
            deviations.push_back (std::abs (proposed - snapshot.blendedDb[i]));
            // A stored gain that is not finite always differs, so APPLY can replace it.
            if (! (std::abs (gain - cell.storedGainDb) <= 0.001f))
                snapshot.hasGainChanges = true;

            for (int s = 0; s < slotCount; ++s)
            {
                if (! cell.slotPresent[(size_t) s])
                    continue;
                // The gain comes from the lead slot's level but moves all slots of the cell, so
                // each present slot is checked.
                const float v = cell.slotLevelDb[(size_t) s] + gain;
                // A NaN would fail both comparisons below and pass unnoticed, so it is flagged
                // here.
                if (! std::isfinite (v))
                {
                    snapshot.clipping = true;
                    continue;
                }
                if (v > 0.001f)
                    snapshot.clipping = true;
                if (v > worstClip)
                {
                    worstClip = v;
                    clipSlot = s;
                    clipRow = r;
                    clipColumn = c;
                }
            }
            if (! std::isfinite (gain) || std::abs (gain) > 120.0f)
                snapshot.clipping = true;
        }
        if (deviations.size() >= 2)
            spreads.push_back (medianOf (std::move (deviations)) * 1.4826f);

        // Columns run upwards, so the previous column's maximum is already complete. Maximum -20
        // against minimum -19.95 gives an excess of 0.05: no overlap, but less than the 0.1 dB
        // gap.
        if (c > 0)
        {
            const float e = snapshot.newMaxDb[i - 1] + 0.1f - snapshot.newMinDb[i];
            if (e > 0.0001f)
            {
                snapshot.overlap = true;
                ++overlapCount;
                if (e > worstExcess)
                {
                    worstExcess = e;
                    worstOverlapColumn = c;
                }
            }
        }
    }

    // Needs a second pass because each cell is also compared with the column above it, whose
    // minimum is known only after the first loop.
    for (int c = 0; c < columns; ++c)
    {
        for (int r = 0; r < rows; ++r)
        {
            const auto cellIndex = (size_t) (c + r * matrixSize);
            const float proposed = input.cells[cellIndex].levelDb + snapshot.gainDb[cellIndex];
            snapshot.neighbourConflict[cellIndex] = (c > 0 && proposed < snapshot.newMaxDb[(size_t) c - 1] + 0.1f - 0.0001f)
                                                    || (c < columns - 1 && proposed > snapshot.newMinDb[(size_t) c + 1] - 0.1f + 0.0001f);
        }
    }

    // Twice the typical spread, held within 1 to 6 dB; with a single row there are no spreads and
    // the default remains.
    if (! spreads.empty())
    {
        const float m = 2.0f * medianOf (spreads);
        snapshot.rrSpreadDb = m < 1.0f ? 1.0f : juce::jmin (m, 6.0f);
    }

    // Pending settings can be applied even when no gain would change.
    snapshot.canApply = snapshot.valid && ! snapshot.locked && ! input.listening && ! snapshot.overlap && ! snapshot.clipping
                        && (snapshot.hasGainChanges || snapshot.pending);

    if (snapshot.locked)
        snapshot.status = "PAUSE RECORDING TO EDIT";
    else if (snapshot.overlap)
        snapshot.status = "VV OVERLAP: WIDEN RANGE OR TIGHTEN RR";
    else if (snapshot.clipping)
        snapshot.status = "ABOVE 0 dBFS: LOWER RANGE OR SLOT GAIN";
    else if (snapshot.pending)
        snapshot.status = "APPLY OR CANCEL DYNAMICS CHANGES";
    else
        snapshot.status = "APPLIED / NO GAIN CHANGE";

    if (snapshot.overlap && ! snapshot.locked)
        snapshot.status = overlapDetail (worstExcess, worstOverlapColumn, overlapCount, tightness);

    // Runs last so that clipping replaces the overlap detail, which then shrinks to a suffix.
    if (snapshot.clipping && ! snapshot.locked)
    {
        // No slot was recorded, so the flag came from a non-finite value or from a gain beyond 120
        // dB either way.
        if (clipSlot < 0)
            snapshot.status = "DYNAMICS GAIN EXCEEDS 120 dB";
        else
            snapshot.status = "CLIPPING: SL" + juce::String (clipSlot + 1) + " / " + input.slotNames[(size_t) clipSlot].substring (0, 20)
                              + " - V" + juce::String (clipColumn + 1) + " / RR" + juce::String (clipRow + 1) + " - +"
                              + juce::String (worstClip, 2) + " dBFS";
        if (snapshot.overlap)
            snapshot.status << " | VV OVERLAP";
    }
    return snapshot;
}
} // namespace zorvi::dynamics
