// The punch TUNER in the INFO panel: one level meter with the target column's acceptance window,
// the neighbouring columns' bounds, the suggestion, the pending Dynamics preview, the last hit and
// the lead slot's live level, with STOP, APPLY and a draggable TARGET. All levels are those of
// getPunchStats (with the lead slot's output gain). Message thread.

#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;
using zorvi::ui::atAlpha;
namespace info = zorvi::ui::info;

namespace
{
// Cream marks the TARGET, the last hit and the live level. The window, suggestion and confirmed
// bounds take the slot's palette colour, so the two groups stay apart on the meter.
const juce::Colour cream (0xfff1ead7u);
// Used for the dashed preview bounds when the pending Dynamics preview is not valid.
const juce::Colour red (0xffff4949u);

// Gives one digit after the point, so -12.34 reads "-12.3".
juce::String oneDecimal (float value)
{
    return juce::String (value, 1);
}
} // namespace

// Paints the tuner and, in the same pass, writes its geometry into infoRegions: card, buttons,
// meter, TARGET handle, band and label, and the scale's ends in dB. handleTunerTargetPress reads
// the meter width and scale from there, so what it computes matches the last paint. An empty
// controlRow selects the layout with STOP alone.
void Editor::drawPunchTuner (juce::Graphics& g, const zorvi::ui::InfoPanelShown& shown, const zorvi::ui::TunerLevelShown& level,
                             juce::Rectangle<int> card, juce::Rectangle<int> controlRow)
{
    const auto& stats = shown.punch;
    auto& regions = infoRegions;
    const auto slot = zorvi::ui::getCaptureSlotPaletteColour (shown.slot);
    const int x = card.getX(), y = card.getY(), w = card.getWidth(), h = card.getHeight();
    regions.tunerArea = card;

    // Outline.
    g.setColour (atAlpha (slot, 0x73));
    // The half pixel inset puts the 1 px stroke on whole pixels. The jmax calls stop a tiny card
    // from giving a negative size.
    g.drawRoundedRectangle ({ (float) x + 0.5f, (float) y + 0.5f, juce::jmax ((float) w - 1.0f, 0.0f), juce::jmax ((float) h - 1.0f, 0.0f) },
                            2.0f, 1.0f);

    // Content and buttons: STOP and APPLY in the Dynamics block's first control row when
    // split, else STOP alone along the card's bottom edge.
    const int innerX = x + 5, innerWidth = juce::jmax (w - 10, 0);
    int top = y + 4, height = juce::jmax (h - 8, 0);
    if (! controlRow.isEmpty())
    {
        // With w = 100, STOP spans x+1 to x+49 and APPLY x+51 to x+99, which leaves a 2 px gap.
        // Very narrow cards give zero widths, not negative ones.
        const int half = w / 2;
        regions.tunerStop = { x + 1, controlRow.getY(), half < 3 ? 0 : half - 2, controlRow.getHeight() };
        regions.tunerApply = { x + 1 + half, controlRow.getY(), juce::jmax (w - half - 2, 0), controlRow.getHeight() };
        // The rows fill at most 105 px: 12+10+3 above the meter, 55 for the meter block and
        // 3+10+12 below. Any surplus is halved to centre them, so a height of 125 moves the top
        // down by 10. Change this number together with the row heights.
        if (height >= 106)
        {
            const int shift = juce::jmin (height, (height - 105) / 2);
            top += shift;
            height -= shift;
        }
    }
    else
    {
        // STOP takes up to 15 px from the bottom, then a 2 px gap, and the content gets the rest.
        // With h = 100, 94 px are available, STOP starts at y+83 and the content keeps 77, ending
        // at y+81.
        const int available = juce::jmax (0, (y + h - 2) - top);
        const int stopHeight = juce::jmin (15, available);
        regions.tunerStop = { x + 6, y + h - 2 - stopHeight, juce::jmax (w - 12, 0), stopHeight };
        const int rest = available - stopHeight;
        height = rest - juce::jmin (2, rest);
    }

    // Rows.
    int cursor = top, remaining = height;
    // Hands out rows from the top down, so the order of the calls is the layout. When space runs
    // out a row shrinks, then becomes empty, and the cursor never passes the content's end.
    const auto row = [&] (int rowHeight) {
        const int taken = juce::jmax (0, juce::jmin (remaining, rowHeight));
        const juce::Rectangle<int> r (innerX, cursor, innerWidth, taken);
        cursor += taken;
        remaining -= taken;
        return r;
    };
    const auto titleRow = row (12);
    const auto targetRow = row (10);
    row (3);
    // The 25 is what the rows below need (3+10+12), and the cap of 80 limits the meter block to
    // 55. With 52 px left it gets 27. Below 33 it holds at 8 px while they last, and the lower
    // rows shrink instead.
    const int meterBlockHeight = remaining < 33 ? juce::jmin (8, remaining) : juce::jmin (juce::jmin (remaining, 80) - 25, remaining);
    const auto meterBlock = row (meterBlockHeight);
    row (3);
    const auto suggestionRow = row (10);
    const auto boundsRow = row (12);

    // The meter.
    const juce::Rectangle<int> meter (x + 7, meterBlock.getY() + 1, juce::jmax (w - 14, 0), juce::jmax (meterBlock.getHeight() - 2, 0));
    regions.tunerScale = meter;
    const float meterTop = (float) meter.getY(), meterBottom = (float) meter.getBottom();
    const float cy = meterTop + (float) meter.getHeight() / 2.0f;

    // The scale follows the corridor, except during a TARGET drag.
    if (! shown.targetDragActive)
    {
        // While Dynamics edits are pending the scale is fitted to the preview bounds. During a
        // drag the stored ends stay as they are, because the dB per unit taken at the press would
        // no longer fit a scale that moved under the pointer.
        const auto scale = stats.dynamicsPending ? info::tunerScaleFor (stats.previewLowerBoundDb, stats.previewUpperBoundDb)
                                                 : info::tunerScaleFor (stats.lowerBoundDb, stats.upperBoundDb);
        regions.tunerScaleBottomDb = scale.bottomDb;
        regions.tunerScaleTopDb = scale.topDb;
    }
    // Read back from the regions, not from the fresh result, so that a drag paints with the frozen
    // scale.
    const info::TunerScale scale { regions.tunerScaleBottomDb, regions.tunerScaleTopDb };
    const auto X = [&meter, scale] (float level) { return info::tunerLevelX (meter, scale, level); };
    // Accepts the two x positions in either order.
    const auto fillBetween = [&g] (float x0, float x1, float from, float to) {
        g.fillRect (juce::Rectangle<float> (juce::jmin (x0, x1), from, std::abs (x1 - x0), to - from));
    };

    // Title.
    const int column = stats.column >= 0 ? stats.column : shown.recordStartColumn;
    const int rowIndex = stats.row >= 0 ? stats.row : shown.recordStartRow;
    g.setColour (atAlpha (slot, 0xeb));
    g.setFont (juce::Font (11.0f));
    drawInfoFittedText (g, "PUNCH V" + juce::String (column + 1) + "/RR" + juce::String (rowIndex + 1) + "  SL" + juce::String (stats.leadSlot + 1)
                          + " dBFS",
                      titleRow, juce::Justification::centred, 1, 0.0f);

    // Meter body.
    g.setColour (juce::Colour (0xeb000000u));
    g.fillRect (meter);
    g.setColour (atAlpha (slot, 0x29));
    // Five lines at the quarters of the width: for a 200 px meter at offsets 0, 50, 100, 150 and
    // 200.
    for (int i = 0; i <= 4; ++i)
        g.fillRect ((float) meter.getX() + (float) meter.getWidth() * (float) i / 4.0f, meterTop, 1.0f, (float) meter.getHeight());
    g.setColour (atAlpha (slot, 0x47));
    g.drawRect (meter, 1);
    // The centre line splits the meter: the acceptance window and TARGET lie above it, the
    // suggestion and the Dynamics preview below.
    g.fillRect ((float) meter.getX(), cy, (float) meter.getWidth(), 1.0f);

    // Window, suggestion, TARGET and the Dynamics preview, unless the column has no corridor.
    regions.tunerTargetBand = {};
    float targetX = X (stats.targetDb);
    if (stats.corridorMissing)
    {
        regions.tunerTargetHandle = {};
    }
    else
    {
        const float x0 = X (stats.minimumDb), x1 = X (stats.maximumDb);
        g.setColour (atAlpha (slot, 0x8c));
        fillBetween (x0, x1, meterTop, cy);
        regions.tunerTargetBand = { juce::jmin (x0, x1), meterTop, std::abs (x1 - x0), cy - meterTop };
        g.setColour (atAlpha (slot, 0xf0));
        g.fillRect (x0, meterTop, 1.0f, cy - meterTop);
        g.fillRect (x1, meterTop, 1.0f, cy - meterTop);

        if (stats.suggested)
        {
            // The suggestion band has the window's width, centred on the suggested level. A window
            // of -14 to -10 and a suggestion of -11 give -13 to -9. It is dimmed while a preview
            // shares the lower half.
            const float halfWidth = (stats.maximumDb - stats.minimumDb) / 2.0f;
            g.setColour (atAlpha (slot, stats.dynamicsPending ? 0x14 : 0x40));
            fillBetween (X (stats.suggestionDb - halfWidth), X (stats.suggestionDb + halfWidth), cy, meterBottom);
            const float sx = X (stats.suggestionDb);
            g.setColour (atAlpha (slot, stats.dynamicsPending ? 0x33 : 0xa6));
            g.drawLine (sx, cy, sx, meterBottom, 1.2f);
        }

        g.setColour (atAlpha (cream, stats.editable ? 0xe6 : 0x73));
        g.drawLine (targetX, meterTop - 3.0f, targetX, cy, 1.2f);
        juce::Path triangle;
        triangle.addTriangle (targetX - 3.0f, meterTop - 3.0f, targetX + 3.0f, meterTop - 3.0f, targetX, meterTop + 2.0f);
        g.fillPath (triangle);
        // The grab area is wider than the drawn line: 14 px centred on the TARGET, from 14 px
        // above the meter down to its centre line. A 40 px meter gives a height of 34.
        regions.tunerTargetHandle = { info::roundHalfEven (targetX - 7.0f), info::roundHalfEven (meterTop - 14.0f), 14,
                                      info::roundHalfEven ((float) meter.getHeight() / 2.0f + 14.0f) };

        if (stats.dynamicsPending && stats.previewValid)
        {
            const float b0 = X (stats.previewTargetDb - stats.previewHalfWidthDb);
            const float b1 = X (stats.previewTargetDb + stats.previewHalfWidthDb);
            const juce::Rectangle<float> band (juce::jmin (b0, b1), cy, std::abs (b1 - b0), meterBottom - cy);
            g.setColour (atAlpha (slot, 0x3b));
            g.fillRect (band);
            // Restores the full clip at the end of this block; without it the later drawing would
            // be cut to the preview band.
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (band.toNearestIntEdges());
            g.setColour (atAlpha (slot, 0x80));
            const float halfHeight = meterBottom - cy;
            // Each line rises at 45 degrees across the lower half. Starting one half height left
            // of the band fills its upper left corner, and the clip trims what sticks out.
            for (float hatch = band.getX() - halfHeight; hatch < band.getRight(); hatch += 5.0f)
                g.drawLine (hatch, meterBottom, hatch + halfHeight, cy, 0.6f);
        }
    }

    // The target row.
    g.setColour (atAlpha (slot, 0xf0));
    if (stats.corridorMissing)
    {
        regions.tunerTargetLabel = {};
        g.setFont (juce::Font (11.0f));
        drawInfoFittedText (g, "NEIGHBOUR RR CONFLICT", targetRow, juce::Justification::centred, 1, 0.0f);
    }
    else
    {
        regions.tunerTargetLabel = info::boxCentredInRow ((float) info::roundHalfEven (targetX), juce::jmin (innerWidth, 90), targetRow);
        // Only the colour warns that the pending edits would move the TARGET; the number stays the
        // current one.
        if (stats.dynamicsPending && stats.previewMovesTarget)
            g.setColour (juce::Colour (0xffffaa55u));
        g.setFont (juce::Font (8.0f));
        drawInfoFittedText (g, (stats.editable ? "TARGET " : "FIXED ") + oneDecimal (stats.targetDb), regions.tunerTargetLabel,
                          juce::Justification::centred, 1, 0.0f);
    }

    // Bounds: full lines with their values, faint with dashed preview bounds while Dynamics edits
    // are pending.
    const int boxWidth = juce::jmin (innerWidth, 36);
    // Draws with the colour and font the caller has set. The boxes go through keepBoxesApart
    // before any text is drawn, since close bounds would otherwise print over each other.
    const auto boundValues = [&] (float lowerBound, float upperBound) {
        auto lowerBox = info::boxCentredInRow (X (lowerBound), boxWidth, boundsRow);
        auto upperBox = info::boxCentredInRow (X (upperBound), boxWidth, boundsRow);
        info::keepBoxesApart (lowerBox, upperBox, boundsRow);
        drawInfoFittedText (g, oneDecimal (lowerBound), lowerBox, juce::Justification::centred, 1, 0.0f);
        drawInfoFittedText (g, oneDecimal (upperBound), upperBox, juce::Justification::centred, 1, 0.0f);
    };
    g.setFont (juce::Font (8.0f));
    g.setColour (atAlpha (slot, stats.dynamicsPending ? 0x38 : 0xeb));
    for (const float bound : { stats.lowerBoundDb, stats.upperBoundDb })
        g.fillRect (X (bound), meterTop, 1.0f, (float) meter.getHeight());
    // One pair of values is printed, because both share boundsRow: the current bounds here, or the
    // preview bounds below.
    if (! stats.dynamicsPending)
        boundValues (stats.lowerBoundDb, stats.upperBoundDb);
    if (stats.dynamicsPending)
    {
        // A dash of 2.5 px and a gap of 2 px, repeating.
        const float dashes[] = { 2.5f, 2.0f };
        g.setColour (stats.previewValid ? slot : red);
        for (const float bound : { stats.previewLowerBoundDb, stats.previewUpperBoundDb })
        {
            const float bx = X (bound);
            g.drawDashedLine ({ bx, meterTop, bx, meterBottom }, dashes, 2, 1.0f);
        }
        boundValues (stats.previewLowerBoundDb, stats.previewUpperBoundDb);
    }

    // Tags naming the neighbouring columns at the scale's bounds.
    {
        const float lowBound = stats.dynamicsPending ? stats.previewLowerBoundDb : stats.lowerBoundDb;
        const float highBound = stats.dynamicsPending ? stats.previewUpperBoundDb : stats.upperBoundDb;
        const int columns = shown.columns;
        const auto tagBox = [&] (float bound) {
            // Centres the 20 px box on the bound and holds it 1 px inside the meter. The inner
            // jmax keeps the upper limit from falling below the lower one on a very narrow meter,
            // which jlimit does not allow.
            const float tx = juce::jlimit ((float) meter.getX() + 1.0f, juce::jmax ((float) meter.getX() + 1.0f, (float) meter.getRight() - 21.0f),
                                           X (bound) - 10.0f);
            return juce::Rectangle<int> (info::roundHalfEven (tx), info::roundHalfEven (cy - 6.0f), 20, 12);
        };
        // The nearly opaque black fill hides the centre and bound lines behind the text, so tags
        // must be drawn after them.
        const auto tag = [&] (juce::Rectangle<int> box, const juce::String& text) {
            g.setColour (juce::Colour (0xf5000000u));
            g.fillRoundedRectangle (box.toFloat(), 2.0f);
            g.setColour (atAlpha (slot, 0xd1));
            g.drawRoundedRectangle (box.toFloat().reduced (0.5f), 2.0f, 0.8f);
            g.setFont (juce::Font (8.0f));
            drawInfoFittedText (g, text, box, juce::Justification::centred, 1, 0.0f);
        };
        auto lowTag = tagBox (lowBound), highTag = tagBox (highBound);
        info::keepBoxesApart (lowTag, highTag, meter.reduced (1, 0));
        tag (lowTag, info::tunerLowTagText (column));
        tag (highTag, info::tunerHighTagText (column, columns));
    }

    // The last hit, fading, and the live level.
    if (level.hitAlpha > 0.0f)
    {
        const float hx = X (level.hitDb);
        // The line peaks at 95 percent opacity: a hitAlpha of 1 gives 242 of 255, and 0.5 gives
        // 121. The jmin keeps larger values in range.
        g.setColour (atAlpha (cream, info::roundHalfEven (255.0 * juce::jmin (1.0f, 0.95f * level.hitAlpha))));
        g.drawLine (hx, meterTop + 2.0f, hx, meterBottom - 2.0f, 2.0f);
    }
    // At -99 dB or below the live level has no dot.
    if (level.needleDb > -99.0f)
    {
        g.setColour (atAlpha (cream, 0xe6));
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ X (level.needleDb), cy }));
    }

    // The suggestion row.
    {
        // The text sits under the band it describes: the preview's centre when a valid preview is
        // drawn, otherwise the suggestion.
        const float v = stats.dynamicsPending && stats.previewValid ? stats.previewTargetDb : stats.suggestionDb;
        const auto suggestion = info::boxCentredInRow (X (v), juce::jmin (innerWidth, 170), suggestionRow);
        g.setColour (atAlpha (slot, 0x9e));
        g.setFont (juce::Font (8.0f));
        drawInfoFittedText (g, info::tunerSuggestionText (stats), suggestion, juce::Justification::centred, 1, 0.0f);
    }

    // Buttons.
    paintInfoCardButton (g, regions.tunerStop, "STOP", slot, true);
    if (! regions.tunerApply.isEmpty())
        paintInfoCardButton (g, regions.tunerApply, "APPLY", slot, dynamicsSnapshot.canApply);
}

// Refusals are tested first, so neither a drag nor a reset can start while the TARGET is fixed or
// the input is in use. The first press of a double click already starts a drag; the second press
// asks for the suggested target.
void Editor::handleTunerTargetPress (juce::Point<float> p, int clicks)
{
    // Fetched anew, since the state may have changed after the last paint.
    const auto stats = processorRef.getPunchStats();
    const auto before = statusText;
    // A press the TARGET refuses is told in a notice: the status text is drawn by nothing.
    if (! stats.editable)
    {
        showRefusalNotice ("SELECT FULL COLUMN TO CHANGE TARGET", "TARGET FIXED",
                           "The TARGET moves only when the record range holds every RR of its column and its neighbours' levels "
                           "leave it room. Select the whole column first.");
    }
    else if (processorRef.listening.load() || processorRef.capturing.load())
    {
        showRefusalNotice ("PAUSE TO CHANGE TARGET", "PAUSE TO CHANGE TARGET",
                           "The TARGET cannot move while the input is listened to or recorded. Pause first, then drag it.");
    }
    else if (clicks >= 2)
    {
        if (processorRef.suggestPunchTarget())
        {
            statusText = "TARGET RESET TO SUGGESTED";
            // Requested separately because a second reset leaves the status text equal to the old
            // one, and the comparison at the end would then skip the repaint.
            repaintLogical (infoPanelArea);
        }
    }
    else
    {
        punchTargetDragActive = true;
        punchTargetDragStartX = p.x;
        punchTargetDragStartDb = stats.targetDb;
        // Converts pointer travel into level with the scale last painted: -24 to -4 dB over 200
        // units gives 0.1 dB per unit. The jmax avoids dividing by zero when the meter has no
        // width.
        punchTargetDbPerUnit = (infoRegions.tunerScaleTopDb - infoRegions.tunerScaleBottomDb) / (float) juce::jmax (infoRegions.tunerScale.getWidth(), 1);
    }
    if (statusText != before)
        repaint();
}
