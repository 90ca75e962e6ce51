// The Dynamics graph: the current and proposed level of every velocity column with their
// round-robin spreads, the target curve, overlap warnings, the punch corridor beside the tuner and
// the low and high handles; and the editor's cached copy of the Dynamics model that the graph, the
// Dynamics views and the matrix view share. Message thread; the model runs under the samples mutex
// only when the cache is stale, painting reads the copy without a lock.

#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;
using zorvi::ui::atAlpha;
namespace info = zorvi::ui::info;

namespace
{
const juce::Colour gold (0xffd2b47cu);
const juce::Colour brown (0xff695a3eu);
const juce::Colour darkGold (0xff786044u);
const juce::Colour red (0xffff4949u);
const juce::Colour pale (0xccf1ead7u);

// Whether column k's proposed range comes within 0.1 dB of a neighbour's.
bool overlapsNeighbour (const ZorviQuendalAudioProcessor::DynamicsSnapshot& s, int k)
{
    const auto i = (size_t) k;
    // The 0.0001 dB slack keeps float rounding from reporting a gap of exactly 0.1 dB. With the
    // lower neighbour's maximum at -20.0, a minimum of -19.9 is compared with -19.9001 and passes,
    // while -19.95 counts as an overlap. The tests on k and on s.columns keep the first and last
    // column from reading beyond the matrix.
    return (k > 0 && s.newMaxDb[i - 1] + 0.1f - 0.0001f > s.newMinDb[i])
           || (k + 1 < s.columns && s.newMaxDb[i] + 0.1f - 0.0001f > s.newMinDb[i + 1]);
}
} // namespace

// Copies the model only when the edit generation or the lock state differs from the cached one, so
// a repaint without changes costs two reads and a comparison.
void Editor::refreshDynamicsSnapshot()
{
    // Read before the model is copied. If the generation moves on in between, the copy is filed
    // under the older number and the next call simply fetches again; reading it afterwards could
    // mark an old copy as current.
    const int generation = processorRef.sampleEditGeneration.load();
    if (generation == dynamicsSnapshotGeneration && processorRef.isDynamicsEditLocked() == dynamicsSnapshot.locked)
        return;
    dynamicsSnapshot = processorRef.getDynamicsSnapshot();
    dynamicsSnapshotGeneration = generation;
}

// Works from the top down: frame, header, scales, axes, bands, curves, points, then the handles.
// Besides painting, it stores the plot bounds, the scale and the two handle regions, which the
// press and drag code uses to turn a pointer position back into a level.
void Editor::drawDynamicsGraph (juce::Graphics& g, juce::Rectangle<int> area, const zorvi::ui::InfoPanelShown& shown,
                                const Processor::PunchStats* punchStats)
{
    const auto& s = dynamicsSnapshot; // the generation the value names (made by makeInfoPanelShown)
    const bool titleMode = shown.tuner && ! shown.dynamicsTab;
    const auto slot = zorvi::ui::getCaptureSlotPaletteColour (shown.slot);
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    // Frame and inner area.
    g.setColour (atAlpha (slot, 0x73));
    g.drawRoundedRectangle ({ (float) x + 0.5f, (float) y + 0.5f, juce::jmax ((float) w - 1.0f, 0.0f), juce::jmax ((float) h - 1.0f, 0.0f) },
                            2.0f, 1.0f);
    const int innerX = x + 7, innerWidth = juce::jmax (w - 14, 0);
    int cursor = y + 3, remaining = juce::jmax (h - 6, 0);
    // Hands out rows from the top and never more than is left, so in a very low panel the later
    // rows shrink to zero height instead of running over the frame.
    const auto take = [&remaining, &cursor] (int height) {
        const int taken = juce::jmax (0, juce::jmin (remaining, height));
        cursor += taken;
        remaining -= taken;
        return taken;
    };
    g.setFont (juce::Font (11.0f));
    g.setColour (pale);

    // The title beside the tuner; an invalid model shows only why.
    if (titleMode)
    {
        const int top = cursor;
        drawInfoFittedText (g, "DYNAMICS", { innerX, top, innerWidth, take (12) }, juce::Justification::centred, 1, 0.0f);
    }
    if (! s.valid)
    {
        // Returning here leaves the stored handle regions and scale as they were. Presses and
        // drags test the model's valid flag themselves before they use them.
        drawInfoFittedText (g, "COMPLETE MATRIX REQUIRED", { innerX, cursor, innerWidth, remaining }, juce::Justification::centred, 2, 0.0f);
        return;
    }

    // Header row, the column labels' row reserved at the bottom, the plot between.
    {
        // Saved before take() moves the cursor, because constructor arguments in parentheses have
        // no fixed order of evaluation.
        const int top = cursor;
        const juce::Rectangle<int> header (innerX, top, innerWidth, take (10));
        g.setFont (juce::Font (8.5f));
        g.setColour (gold);
        drawInfoText (g, "VV dBFS", header, juce::Justification::centredLeft);
        // The two bytes are the UTF-8 form of the Greek capital delta and need the explicit
        // pointer type, since a plain char literal given to juce::String is meant to be ASCII.
        drawInfoText (g, juce::String (juce::CharPointer_UTF8 ("RR \xce\x94")) + "dB", header, juce::Justification::centredRight);
    }
    take (3);
    const int labelRow = juce::jmax (0, juce::jmin (remaining, 10));
    remaining -= labelRow;
    // 29 units stay free on each side for the axis labels. The width test prevents a negative
    // plot: w = 58 gives 0, w = 59 gives 1.
    const juce::Rectangle<float> plot ((float) (x + 29), (float) cursor, w - 14 < 45 ? 0.0f : (float) (w - 58), (float) juce::jmax (remaining, 0));
    const int columns = juce::jlimit (1, 12, s.columns);

    // Scales: the delta range and the top level stay fixed while a drag runs.
    float lowest = -60.0f, highest = 0.0f, spread = 0.0f;
    // One pass finds the extremes of all three curves and the widest one-sided distance of a band
    // from its own centre. The centres start from -60 and 0 dB, so the range found never gets
    // narrower than that.
    for (int k = 0; k < columns; ++k)
    {
        const auto i = (size_t) k;
        for (const float v : { s.appliedCentreDb[i], s.blendedDb[i], s.targetDb[i] })
        {
            lowest = juce::jmin (lowest, v);
            highest = juce::jmax (highest, v);
        }
        spread = juce::jmax (spread, s.currentCentreDb[i] - s.currentMinDb[i], s.currentMaxDb[i] - s.currentCentreDb[i]);
        spread = juce::jmax (spread, s.appliedCentreDb[i] - s.appliedMinDb[i], s.appliedMaxDb[i] - s.appliedCentreDb[i]);
    }
    // Held during any drag, sliders included, so that the bands visibly change length instead of
    // the axis rescaling around them.
    dynamicsRrRangeDb = shown.dynamicsDragHandle == 0 ? info::dynamicsRrRangeDb (spread) : shown.dynamicsRrRangeDb;
    // The plot height spans the range once above and once below zero: 100 units at a range of 5 dB
    // make 10 units per dB.
    dynamicsRrPixelsPerDb = plot.getHeight() / (2.0f * dynamicsRrRangeDb);
    dynamicsRrZeroY = plot.getY() + plot.getHeight() / 2.0f;
    // Held only while a level handle is dragged. dragDynamics reads the level from this same
    // scale, so a top that followed the new settings would shift the level under a resting
    // pointer.
    const float top = (shown.dynamicsDragHandle == 1 || shown.dynamicsDragHandle == 2)
                          ? shown.dynamicsScaleTopDb
                          : info::dynamicsScaleTopDb (lowest, highest, spread, dynamicsRrRangeDb);
    const auto levelY = [&plot, top] (float level) { return info::dynamicsLevelY (plot, top, level); };
    const auto columnX = [&plot, columns] (int k) { return info::dynamicsColumnX (plot, columns, k); };

    // Grid and axis labels.
    g.setFont (juce::Font (8.0f));
    // The three rows are the top, middle and bottom of both axes. With top at 0 the left labels
    // read 0, -30 and -60, and the right ones run from plus the delta range through 0 to minus it.
    // The middle row gets labels but no grid line.
    for (int i = 0; i < 3; ++i)
    {
        const float q = (float) i / 2.0f;
        const int rowY = info::roundHalfEven (plot.getY() + plot.getHeight() * q);
        if (i != 1 && plot.getWidth() > 0.0f)
        {
            g.setColour (atAlpha (gold, 0x29));
            g.fillRect (plot.getX(), (float) rowY, plot.getWidth(), 1.0f);
        }
        g.setColour (atAlpha (gold, 0xcc));
        drawInfoText (g, juce::String (info::roundHalfEven (top + (-60.0f - top) * q)),
                    juce::Rectangle<int> (info::roundHalfEven (plot.getX()) - 29, rowY - 5, 20, 10), juce::Justification::centredRight);
        const float v = (1.0f - 2.0f * q) * dynamicsRrRangeDb;
        g.setColour (gold);
        drawInfoText (g, info::deltaAxisLabel (v),
                    juce::Rectangle<int> (info::roundHalfEven (plot.getRight()) + 8,
                                          info::roundHalfEven (dynamicsRrZeroY - v * dynamicsRrPixelsPerDb) - 5, 14, 10),
                    juce::Justification::centredLeft);
    }

    // The delta axis.
    {
        const float ax = plot.getRight() + 5.0f;
        const float half = dynamicsRrRangeDb * dynamicsRrPixelsPerDb;
        g.setColour (atAlpha (gold, 0x80));
        g.drawLine (ax, dynamicsRrZeroY - half, ax, dynamicsRrZeroY + half, 0.6f);
        for (const float tickY : { dynamicsRrZeroY - half, dynamicsRrZeroY, dynamicsRrZeroY + half })
            g.drawLine (ax - 2.0f, tickY, ax + 2.0f, tickY, 0.6f);
    }

    // Column labels.
    g.setFont (juce::Font (8.5f));
    // A single column has no neighbour to measure from, so a spacing of 1 stands in.
    const float spacing = columns >= 2 ? columnX (1) - columnX (0) : 1.0f;
    for (int k = 0; k < columns; ++k)
    {
        if (! info::dynamicsColumnLabelled (k, columns, spacing))
            continue;
        g.setColour (overlapsNeighbour (s, k) ? red : atAlpha (gold, 0x99));
        drawInfoText (g, "V" + juce::String (k + 1),
                    juce::Rectangle<int> (info::roundHalfEven (columnX (k)) - 10, info::roundHalfEven (plot.getBottom()) + 1, 20, 10),
                    juce::Justification::centred);
    }

    // Round-robin bands: their place on the level scale, their length on the delta scale.
    const auto band = [&] (float bx, float centre, float minimum, float maximum) {
        const float centreY = levelY (centre);
        // Only the centre goes through the level scale; the ends are offsets at the delta scale.
        // At 10 units per dB, a maximum 2 dB above the centre ends 20 units above it, wherever the
        // centre lies.
        const float upper = centreY - (maximum - centre) * dynamicsRrPixelsPerDb;
        const float lower = centreY - (minimum - centre) * dynamicsRrPixelsPerDb;
        g.drawLine (bx, upper, bx, lower, 1.0f);
        g.drawLine (bx - 3.0f, upper, bx + 3.0f, upper, 0.8f);
        // A band of almost no length would draw both caps on the same spot, so it keeps just the
        // upper one.
        if (lower - upper > 0.1f)
            g.drawLine (bx - 3.0f, lower, bx + 3.0f, lower, 0.8f);
    };
    for (int k = 0; k < columns; ++k)
    {
        const auto i = (size_t) k;
        g.setColour (brown);
        band (columnX (k), s.appliedCentreDb[i], s.appliedMinDb[i], s.appliedMaxDb[i]);
        g.setColour (overlapsNeighbour (s, k) ? red : gold);
        // Drawn after the brown band of the same column, so the proposed spread stays visible
        // where the two coincide.
        band (columnX (k), s.blendedDb[i], s.newMinDb[i], s.newMaxDb[i]);
    }

    // Target (dashed), current and proposed centres.
    const juce::PathStrokeType thin (0.7f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    {
        juce::Path dashed;
        const float dashes[] = { 4.0f, 3.0f };
        // createDashedStroke returns the outline of the dashes, which is why the result is filled
        // and not stroked again.
        thin.createDashedStroke (dashed, info::makeDynamicsCurvePath (s.targetDb, columns, plot, top), dashes, 2);
        g.setColour (darkGold);
        g.fillPath (dashed);
    }
    g.setColour (brown);
    g.strokePath (info::makeDynamicsCurvePath (s.appliedCentreDb, columns, plot, top),
                  juce::PathStrokeType (0.75f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    g.setColour (gold);
    g.strokePath (info::makeDynamicsCurvePath (s.blendedDb, columns, plot, top),
                  juce::PathStrokeType (0.9f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Points.
    for (int k = 0; k < columns; ++k)
    {
        const auto i = (size_t) k;
        g.setColour (brown);
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ columnX (k), levelY (s.appliedCentreDb[i]) }));
        g.setColour (gold);
        g.drawEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ columnX (k), levelY (s.blendedDb[i]) }), 0.75f);
    }

    // The punch corridor of the target column, beside the tuner.
    if (titleMode && punchStats != nullptr)
    {
        const auto& punch = *punchStats;
        // The column is checked against the model because it indexes the model's arrays below.
        if (punch.corridorValid && punch.column >= 0 && punch.column < s.columns && ! punch.corridorMissing)
        {
            // While Dynamics changes are pending the graph shows proposed levels, so the corridor
            // uses the preview bounds to match them.
            const float lower = punch.dynamicsPending ? punch.previewLowerBoundDb : punch.lowerBoundDb;
            const float upper = punch.dynamicsPending ? punch.previewUpperBoundDb : punch.upperBoundDb;
            const float xc = columnX (punch.column);
            g.setColour (juce::Colour (0x66f1ead7u));
            // Y grows downwards, so the upper bound gives the top edge and lower minus upper gives
            // a positive height.
            g.drawRect (juce::Rectangle<float> (xc - 5.0f, levelY (upper), 10.0f, levelY (lower) - levelY (upper)), 1.0f);
            if (punch.suggested)
            {
                const float level = punch.dynamicsPending ? punch.previewTargetDb : punch.suggestionDb;
                g.setColour (juce::Colour (0xfff1ead7u));
                g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ xc, levelY (level) }));
                // The suggestion is marked as limited only when it visibly differs from the
                // proposed centre: -20.10 against -20.00 shows the text, -20.03 does not.
                if (std::abs (level - s.blendedDb[(size_t) punch.column]) > 0.05f)
                {
                    g.setFont (juce::Font (11.0f));
                    drawInfoFittedText (g, "NEIGHBOUR LIMIT", { x, y + 13, w, 12 }, juce::Justification::centred, 1, 0.0f);
                }
            }
        }
    }

    // Handles, then the scale kept for a drag.
    const juce::Point<float> lowPoint (plot.getX(), levelY (s.settings.low));
    const juce::Point<float> highPoint (plot.getRight(), levelY (s.settings.high));
    g.setColour (s.locked ? juce::Colour (0x99786044u) : darkGold);
    for (const auto point : { lowPoint, highPoint })
        g.drawRect (juce::Rectangle<float> (6.0f, 6.0f).withCentre (point), 1.0f);
    // The press area is 14 units wide around a 6 unit square, so the handle is easier to grab than
    // it looks.
    infoRegions.dynamicsLowHandle = juce::Rectangle<float> (14.0f, 14.0f).withCentre (lowPoint);
    infoRegions.dynamicsHighHandle = juce::Rectangle<float> (14.0f, 14.0f).withCentre (highPoint);
    // Bounds, bottom and top belong together: dragDynamics inverts levelY with all three, so they
    // must come from the same drawing pass.
    dynamicsPlotBounds = plot;
    dynamicsScaleBottomDb = -60.0f;
    dynamicsScaleTopDb = top;
}
