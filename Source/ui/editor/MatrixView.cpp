// The matrix view: per cell the selected slot's colour, its mini waveform ring, its level and the
// audition flash, cross-fading cell by cell when another slot is selected.

#include "ui/editor/ClipRegion.h"
#include "ui/editor/MatrixOverlays.h"
#include "ui/editor/PaintCache.h"
#include "ui/editor/PluginEditor.h"

#include <algorithm>

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// Clamps first, so callers can pass products and sums of fades without keeping them within 0 to 1
// themselves.
juce::Colour alpha (juce::Colour colour, float value)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, value));
}

// Converts a linear peak to dB within -60 to 12: 1.0 gives 0, 0.5 about -6, and 4.0 (12.04 dB) is
// held at 12. The test for tiny peaks keeps zero away from the logarithm.
float cellLevelDb (float peak)
{
    return peak > 0.000001f ? juce::jlimit (-60.0f, 12.0f, 20.0f * std::log10 (peak)) : -60.0f;
}

// The fill of a cell's waveform ring in the slot colour, at full opacity (also the ring cache's key).
juce::Colour ringFillColour (juce::Colour colour)
{
    // The fade of a cell is left out of this colour on purpose: drawMatrix passes the same result
    // to touch, so drawn rings and the lookups that keep them must go on sharing this function.
    return alpha (colour.interpolatedWith (juce::Colours::white, 0.30f), 0.42f);
}
} // namespace

// Draws one ring, from the cache where it can. The opacity is handed over separately from the
// look, so a fading ring keeps one look for its whole fade.
void Editor::drawCellWaveformRing (juce::Graphics& g, juce::Rectangle<float> cell, const Processor::MatrixCellWaveform& waveform,
                                   juce::Colour colour, float opacity, int columns, int rows, const zorvi::ui::CellCanvas* canvas) const
{
    zorvi::ui::WaveformRingCache::Look look;
    int count = 0;
    if (opacity <= 0.001f || ! cellRingLook (cell, waveform, colour, columns, rows, look, count))
        return;
    if (waveformRingCache.drawKept (g, cell, waveform, count, look, opacity, canvas))
        return;
    // The path is built here, after the cache has missed, because reducing the waveform and
    // tracing its outline is the costly part.
    waveformRingCache.drawAndKeep (g, cell, waveform, count, look, opacity, cellRingPath (cell, waveform, count), canvas);
}

// Decides whether a cell gets a ring and how it looks. Look and count are written only when the
// result is true. The paint and prepareMatrixRings both ask here, so a ring prepared ahead has the
// look that the paint asks for later.
bool Editor::cellRingLook (juce::Rectangle<float> cell, const Processor::MatrixCellWaveform& waveform, juce::Colour colour, int columns, int rows,
                           zorvi::ui::WaveformRingCache::Look& look, int& count) const
{
    if (! waveform.valid)
        return false;
    // One unit is left free on each side: a 40 x 30 cell has an inner area of 38 x 28 and a side
    // of 28. cellRingPath repeats this calculation and must stay in step with it.
    const float innerWidth = juce::jmax (0.0f, cell.getWidth() - 2.0f), innerHeight = juce::jmax (0.0f, cell.getHeight() - 2.0f);
    const float side = juce::jmin (innerWidth, innerHeight);
    if (side < 16.0f)
        return false;

    // The peak serves as a silence test and does not scale the ring, so quiet takes stay visibly
    // smaller than loud ones.
    float peakAll = 0.0f;
    for (size_t i = 0; i < waveform.minimum.size(); ++i)
        peakAll = juce::jmax (peakAll, std::abs (waveform.minimum[i]), std::abs (waveform.maximum[i]));
    if (peakAll <= 0.0001f)
        return false;

    count = zorvi::ui::waveformRingPointCount (side, columns, rows);
    // The stroke grows with the cell between two limits: a side of 40 gives 0.32, raised to 0.45;
    // 100 gives 0.8; 200 gives 1.6, held at 1.25.
    const float thickness = side * 0.008f < 0.45f ? 0.45f : juce::jmin (1.25f, side * 0.008f);
    look = { ringFillColour (colour), alpha (colour.interpolatedWith (juce::Colours::white, 0.5f), 0.42f), thickness };
    return true;
}

// Traces the waveform as a closed band round the cell's centre: the high values clockwise, then
// the low values back. The count divides the full turn and indexes the buckets, so it must be the
// positive value that cellRingLook worked out for this cell.
juce::Path Editor::cellRingPath (juce::Rectangle<float> cell, const Processor::MatrixCellWaveform& waveform, int count) const
{
    const float innerWidth = juce::jmax (0.0f, cell.getWidth() - 2.0f), innerHeight = juce::jmax (0.0f, cell.getHeight() - 2.0f);
    const float side = juce::jmin (innerWidth, innerHeight);
    const auto buckets = zorvi::ui::reduceWaveformToRing (waveform.minimum.data(), waveform.maximum.data(), Processor::waveformPointsPerSlot, count);
    const juce::Point<float> centre (cell.getX() + 1.0f + innerWidth / 2.0f, cell.getY() + 1.0f + innerHeight / 2.0f);
    // A value of 1 reaches 0.33 + 0.17 = 0.5 of the side, exactly the edge of the inner square,
    // and -1 comes in to 0.16. Raising either factor would push loud rings over the border.
    const float base = 0.33f * side, amplitude = 0.17f * side;
    auto pointAt = [&] (int j, float value) {
        // The quarter turn taken off puts point 0 at twelve o'clock; with y growing downwards,
        // rising angles run clockwise.
        const float angle = (float) j * juce::MathConstants<float>::twoPi / (float) count - juce::MathConstants<float>::halfPi;
        const float sign = value < 0.0f ? -1.0f : (value > 0.0f ? 1.0f : 0.0f);
        // The power of 0.55 lifts quiet values: 0.1 moves the edge by about 0.28 of the amplitude
        // instead of 0.1. It is applied to the magnitude, with the sign put back, because a
        // negative base has no real result. The radius stays at 1 or more.
        const float radius = juce::jmax (1.0f, base + amplitude * sign * std::pow (juce::jmin (1.0f, std::abs (value)), 0.55f));
        return juce::Point<float> (centre.x + radius * std::cos (angle), centre.y + radius * std::sin (angle));
    };

    juce::Path ring;
    ring.startNewSubPath (pointAt (0, buckets[0].high));
    // Running to count inclusive comes back to the first point: the angle is a full turn on and
    // the bucket index wraps to 0.
    for (int j = 1; j <= count; ++j)
        ring.lineTo (pointAt (j, buckets[(size_t) (j % count)].high));
    // The inner edge runs the opposite way round, which leaves the middle of the ring unfilled
    // under the non-zero winding rule.
    for (int j = count; j >= 0; --j)
        ring.lineTo (pointAt (j, buckets[(size_t) (j % count)].low));
    ring.closeSubPath();
    return ring;
}

// Builds rings ahead of the paint, so that it finds them kept. The edit generation is stored
// before the waveforms are read: if the counter moves during the loop, the stored number still
// differs from it.
void Editor::prepareMatrixRings()
{
    // The rings the next paint of the matrix draws for the shown slot, as drawMatrix finds them:
    // the same cells, colours and pixel scale. A ring kept already is left as it is.
    preparedRingsGeneration = processorRef.sampleEditGeneration.load();
    zorvi::ui::MatrixShown shown;
    readMatrixShownSlot (shown);
    if (! shown.anySlotAvailable || shown.area.getWidth() < 1 || shown.area.getHeight() < 1)
        return;
    // There is no Graphics here to ask for its scale, so it is put together from the editor's own
    // factor and the one the component is shown at.
    const float pixelScale = getUiScaleFactor() * (float) juce::Component::getApproximateScaleFactorForComponent (this);
    const auto geometry = zorvi::ui::makeMatrixGeometry (shown.area, shown.columns, shown.rows);
    const auto waves = processorRef.getMatrixWaveformSnapshot (shown.slot);
    for (int row = 0; row < shown.rows; ++row)
    {
        for (int column = 0; column < shown.columns; ++column)
        {
            // Cells are stored with a fixed stride of maxMatrixSize, so an index does not depend
            // on the column count. A snapshot may hold fewer entries, hence the check.
            const auto index = (size_t) (row * maxMatrixSize + column);
            if (index >= waves.size())
                continue;
            const auto cell = geometry.cell (column, row);
            // Position across the matrix, 0 at the left and 1 at the right: column 2 of 5 gives
            // 0.5. A single column takes 0, which avoids dividing by zero.
            const float fraction = shown.columns >= 2 ? (float) column / (float) (shown.columns - 1) : 0.0f;
            zorvi::ui::WaveformRingCache::Look look;
            int count = 0;
            // The colour must be worked out as drawMatrix does for the shown slot, from the same
            // slot, gain and fraction; otherwise the prepared ring would not match the one the
            // paint looks up.
            if (! cellRingLook (cell, waves[index], zorvi::ui::slotCellColour (shown.slot, shown.slotGainDb, fraction), shown.columns, shown.rows,
                                look, count)
                || waveformRingCache.holds (cell, waves[index], count, look, pixelScale))
                continue;
            waveformRingCache.keep (cell, waves[index], count, look, pixelScale, cellRingPath (cell, waves[index], count));
        }
    }
}

// Draws one cell from the decisions drawMatrix has put into the look. Later parts cover earlier
// ones: background, rings, border, flash, labels, punch corner. The canvas is just passed on to
// the ring cache.
void Editor::drawMatrixCell (juce::Graphics& g, const zorvi::ui::MatrixCellLook& look, const zorvi::ui::CellCanvas* canvas)
{
    const auto cell = look.cell;
    g.setColour (look.background);
    g.fillRect (cell);
    // During a cross-fade the first entry is the previous slot's ring and the second, drawn over
    // it, the shown slot's. An entry without a waveform stands for no ring.
    for (const auto& ring : look.rings)
        if (ring.waveform != nullptr)
            drawCellWaveformRing (g, cell, *ring.waveform, ring.colour, ring.opacity, look.columns, look.rows, canvas);
    matrixCellCache.drawBorder (g, look.cellIndex, cell, look.border);

    if (look.filled)
    {
        // The flash is a glow, a fill and a frame, each scaled by flash and activity. At a flash
        // of 0.5 in a slot with activity 0.2 the fill has an opacity of 0.5 x 0.35 x 0.2 = 0.035.
        if (look.flash > 0.001f)
        {
            juce::Path inner;
            inner.addRectangle (cell.reduced (1.0f));
            zorvi::ui::drawDropShadowForPath (g, juce::DropShadow (alpha (look.flashHighlight, look.flash * 0.8f * look.activity), 4, {}), inner);
            g.setColour (alpha (look.flashHighlight, look.flash * 0.35f * look.activity));
            g.fillRect (cell.reduced (1.0f));
            g.setColour (alpha (look.flashHighlight, look.flash * 0.92f * look.activity));
            g.drawRect (juce::Rectangle<float> (cell.getX() + 0.5f, cell.getY() + 0.5f, juce::jmax (0.0f, cell.getWidth() - 1.0f),
                                                juce::jmax (0.0f, cell.getHeight() - 1.0f)), 1.4f);
        }

        const juce::Font labelFont (11.0f, juce::Font::bold);
        g.setFont (labelFont);
        // The previous and the shown label share one box and lie on top of each other; their
        // colours carry the cross-fade's opacities.
        if (look.previousLabel.text.isNotEmpty())
        {
            g.setColour (look.previousLabel.colour);
            matrixCellCache.drawLabel (g, look.cellIndex, 0, look.previousLabel.text, look.textBox, labelFont);
        }
        if (look.shownLabel.text.isNotEmpty() && ! look.morph)
        {
            g.setColour (look.shownLabel.colour);
            matrixCellCache.drawLabel (g, look.cellIndex, 1, look.shownLabel.text, look.textBox, labelFont);
        }
        else if (look.shownLabel.text.isNotEmpty())
        {
            // Both lines shrink together in low cells: a height of 30 gives 9.6 for the level and
            // about 7.5 for the preview. From about 34.4 up the level has its full size of 11.
            const float sizeA = juce::jmin (11.0f, cell.getHeight() * 0.32f);
            const juce::Font fontA (sizeA, juce::Font::bold), fontB (sizeA * 0.78f, juce::Font::plain);
            const float heightA = fontA.getHeight(), heightB = fontB.getHeight();
            const float centreY = cell.getCentreY();
            // Moves the level from being centred alone to being the upper line of a centred pair.
            // With a centre of 20, line heights 10 and 8 and a gap of 3, the top goes from 15 to
            // 9.5, and is at 12.25 halfway.
            const float topA = (centreY - heightA / 2.0f)
                               + ((centreY - (heightA + look.morphGap + heightB) / 2.0f) - (centreY - heightA / 2.0f)) * look.previewAmount;
            // The preview line starts 4 units too low and slides up as it appears. With the same
            // numbers its top is at 12.25 + 10 + 3 + 2 = 27.25 halfway and at 22.5 when fully
            // shown.
            const float topB = topA + heightA + look.morphGap + (1.0f - look.previewAmount) * 4.0f;
            const float available = juce::jmax (1.0f, cell.getWidth() - 6.0f);
            // Centres a line, narrowing its letters where it would come closer than 3 units to the
            // cell's sides: a text 50 wide in 40 available is drawn at a horizontal scale of 0.8.
            auto drawLine = [&] (const juce::String& text, const juce::Font& font, float top, juce::Colour lineColour) {
                juce::GlyphArrangement glyphs;
                glyphs.addLineOfText (font, text, 0.0f, 0.0f);
                const float width = glyphs.getBoundingBox (0, -1, true).getWidth();
                const float squeeze = width > available ? available / width : 1.0f;
                const float drawnWidth = width * squeeze;
                g.setColour (lineColour);
                g.setFont (font.withHorizontalScale (squeeze));
                g.drawSingleLineText (text, juce::roundToInt (cell.getCentreX() - drawnWidth / 2.0f), juce::roundToInt (top + font.getAscent()));
            };
            drawLine (look.shownLabel.text, fontA, topA, look.shownLabel.colour);
            drawLine (look.previewLabel.text, fontB, topB, look.previewLabel.colour);
            // drawLine leaves its own, possibly narrowed, font set in the Graphics.
            g.setFont (labelFont);
        }
    }

    // Stands outside the filled block, so an empty cell can show the corner too.
    if (look.punchCorner)
    {
        juce::Path corner;
        corner.addTriangle (cell.getX() + 1.0f, cell.getY() + 1.0f, cell.getX() + 8.0f, cell.getY() + 1.0f, cell.getX() + 1.0f, cell.getY() + 8.0f);
        g.setColour (juce::Colour (0xff5e0202u));
        g.fillPath (corner);
    }
}

// Reads what both the paint and prepareMatrixRings need about the shown slot, so that the two work
// from the same area, grid, slot and gain. The slot's info is returned to spare makeMatrixShown a
// second query.
ZorviQuendalAudioProcessor::CaptureSlotInfo Editor::readMatrixShownSlot (zorvi::ui::MatrixShown& shown) const
{
    shown.area = matrixArea;
    shown.columns = processorRef.columns.load();
    shown.rows = processorRef.rows.load();
    shown.slot = juce::jlimit (0, 9, selectedSlot);
    shown.anySlotAvailable = processorRef.isAnyCaptureSlotAvailable (false);
    auto info = processorRef.getCaptureSlotInfo (shown.slot);
    shown.recorded = processorRef.hasRecordedSamples();
    // Without recorded samples the gain counts as 0 dB, so the output gain does not change the
    // colours of an empty matrix.
    shown.slotGainDb = shown.recorded ? info.outputGainDb : 0.0f;
    return info;
}

// Gathers the state of one matrix paint into a single value; drawMatrix takes the waveforms and
// the flashes from elsewhere. It is not const, because it also brings the Dynamics copy and the
// shared cell table up to date.
zorvi::ui::MatrixShown Editor::makeMatrixShown()
{
    zorvi::ui::MatrixShown shown;
    const auto currentInfo = readMatrixShownSlot (shown);
    const int columns = shown.columns, rows = shown.rows;
    const int current = shown.slot, previous = juce::jlimit (0, 9, previousSelectedSlot);
    shown.previousSlot = previous;
    // Choosing the slot that is already shown starts no cross-fade, whatever the fade's progress
    // says.
    shown.crossfading = slotCrossfade < 1.0f && previous != current;
    // The wave's time as the UI tick last stepped it: a paint between two ticks draws the value the
    // tick compared (and repainted the changed cells of), not a later moment.
    if (shown.crossfading)
        shown.crossfadeElapsedMs = (double) slotCrossfade * zorvi::ui::slotCrossfadeMs;
    // The previous slot is the shown one but while the cross-fade runs.
    const auto previousInfo = previous == current ? currentInfo : processorRef.getCaptureSlotInfo (previous);
    shown.slotActive = currentInfo.active;
    shown.previousSlotActive = previousInfo.active;
    shown.previousSlotGainDb = shown.recorded ? previousInfo.outputGainDb : 0.0f;
    shown.waveformGeneration = processorRef.sampleEditGeneration.load();
    shown.morphGap = uiScalePreset == uiScale100 ? 3.0f : (uiScalePreset == uiScale150 ? 2.0f : 1.5f);

    // The Dynamics model's conflicts (the editor's copy, brought up to date here) and the preview
    // as the UI tick last moved it (updateDynamicsPreview).
    refreshDynamicsSnapshot();
    // The stored fade moves linearly with time; the easing is applied here, on the way to the
    // paint.
    shown.previewAmount = zorvi::ui::smoothstep (dynamicsPreviewFade);
    shown.dynamicsValid = dynamicsSnapshot.valid;
    shown.dynamicsLocked = dynamicsSnapshot.locked;
    shown.dynamicsGeneration = dynamicsSnapshotGeneration;
    shown.neighbourConflict = dynamicsSnapshot.neighbourConflict;
    shown.previewLabels = cellPreviewLabels;
    shown.previewLabelsRevision = cellPreviewLabelsRevision;

    // The cells, read again only when what they depend on moved. A table no value holds any more
    // is filled in place; one still held is left to its holder.
    MatrixCellsReading reading;
    // The reading lists what the table was built from. The previous slot's fields are filled in
    // only during a cross-fade, so a change of that slot at other times does not force the cells
    // to be read again.
    reading.generation = shown.waveformGeneration;
    reading.columns = columns;
    reading.rows = rows;
    reading.slot = current;
    reading.gainDb = processorRef.captureSlots[(size_t) current].outputGainDb.load();
    reading.crossfading = shown.crossfading;
    if (shown.crossfading)
    {
        reading.previousSlot = previous;
        reading.previousGainDb = processorRef.captureSlots[(size_t) previous].outputGainDb.load();
    }
    if (matrixCells == nullptr || ! (reading == matrixCellsReading))
    {
        // A use count above 1 means that an earlier MatrixShown still points to the table.
        // Overwriting it would change that value after the fact, so a new table is made instead.
        if (matrixCells == nullptr || matrixCells.use_count() > 1)
            matrixCells = std::make_shared<zorvi::ui::MatrixCellTable>();
        auto& table = *matrixCells;
        // Clearing first removes cells beyond a matrix that has shrunk, and the previous slot's
        // cells once a cross-fade is over.
        table = {};
        for (int row = 0; row < rows && row < maxMatrixSize; ++row)
        {
            for (int column = 0; column < columns && column < maxMatrixSize; ++column)
            {
                const auto index = (size_t) (row * maxMatrixSize + column);
                table.cells[index] = processorRef.getCellInfoForSlot (current, column, row);
                if (shown.crossfading)
                    table.previousCells[index] = processorRef.getCellInfoForSlot (previous, column, row);
                // Read without a slot, unlike the two above: drawMatrix needs it for the punch
                // corner where the shown slot holds no audio.
                table.samples[index] = processorRef.getCellInfo (column, row);
            }
        }
        matrixCellsReading = reading;
        // Goes up with each new reading, even if the cells come out the same, so two paints can be
        // compared by number instead of cell by cell.
        ++matrixCellsRevision;
    }
    // This copy of the pointer is what raises the use count tested above.
    shown.table = matrixCells;
    shown.cellsRevision = matrixCellsRevision;

    // The overlays.
    const bool live = processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    shown.review = processorRef.review.load();
    shown.listening = processorRef.listening.load();
    shown.reviewRunning = shown.review && ! processorRef.stopped.load() && live;
    if (shown.reviewRunning)
    {
        // Retake cells count down the columns: with 4 rows, column 2 and row 1 make 2 x 4 + 1 = 9.
        // Both sizes are raised to at least 1, so the numbering holds for an empty matrix as well.
        const auto range = zorvi::ui::retakeOverlayRange (processorRef.retakeStart.load(), processorRef.retakeNext.load(), processorRef.retakeEnd.load(),
                                                          selectedColumn, selectedRow, retakeFromHere, juce::jmax (1, columns), juce::jmax (1, rows));
        shown.retakeFirst = range.first;
        shown.retakeEnd = range.end;
        shown.retakeCurrent = range.current;
    }
    shown.selectedColumn = selectedColumn;
    shown.selectedRow = selectedRow;

    // The record range over the matrix.
    shown.rangeShown = ! shown.review && ! matrixArea.isEmpty() && live;
    // The range fields keep their defaults when no range is shown, so a reader has to look at
    // rangeShown first.
    if (shown.rangeShown)
    {
        const auto clamp = processorRef.getMatrixClamp();
        const auto range = zorvi::ui::normaliseRecordRange (clamp.velocityStart, clamp.velocityEnd, clamp.roundRobinStart, clamp.roundRobinEnd,
                                                            columns, rows);
        shown.rangeColumnStart = range.columnStart;
        shown.rangeColumnEnd = range.columnEnd;
        shown.rangeRowStart = range.rowStart;
        shown.rangeRowEnd = range.rowEnd;
        // Partial means that the matrix has been recorded completely while the chosen range covers
        // just part of it.
        shown.partial = shown.recorded && processorRef.matrixComplete.load() && ! range.coversWholeMatrix (columns, rows);
        shown.columnHighlight = columnClampHighlight;
        shown.rowHighlight = rowClampHighlight;
    }
    return shown;
}

// Flashes are kept apart from makeMatrixShown: they come with their own area, the union of the
// flashing cells.
zorvi::ui::CellFlashesShown Editor::makeCellFlashesShown() const
{
    zorvi::ui::CellFlashesShown shown;
    // A flash fades to 0 and stays there: without one (almost always) nothing is copied.
    shown.flashing = std::any_of (cellFlash.begin(), cellFlash.end(), [] (float value) { return value != 0.0f; });
    if (! shown.flashing)
        return shown;
    shown.flash = cellFlash;
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    const auto geometry = zorvi::ui::makeMatrixGeometry (matrixArea, columns, rows);
    // The 6 units added round a flashing cell are the same reach drawMatrix tests against the clip
    // region. The two must agree, or part of a glow could be left standing or cut off.
    for (int row = 0; row < rows && row < maxMatrixSize; ++row)
        for (int column = 0; column < columns && column < maxMatrixSize; ++column)
            if (cellFlash[(size_t) (row * maxMatrixSize + column)] > 0.0f)
                shown.area = shown.area.getUnion (geometry.cell (column, row).getSmallestIntegerContainer().expanded (6));
    return shown;
}

// Moves the preview's fade on by the time passed since the last call and keeps its labels current.
// makeMatrixShown only reads the results.
void Editor::updateDynamicsPreview()
{
    // The Dynamics preview fades in or out over 200 ms; a cross-fade hides it, and another slot
    // starts it afresh without the old slot's labels.
    refreshDynamicsSnapshot();
    const int current = juce::jlimit (0, 9, selectedSlot), previous = juce::jlimit (0, 9, previousSelectedSlot);
    const bool crossfading = slotCrossfade < 1.0f && previous != current;
    const bool previewWanted = dynamicsSnapshot.valid && dynamicsSnapshot.hasGainChanges && ! dynamicsSnapshot.locked && ! crossfading;
    const double now = clock.nowMs();
    // The new label table replaces the old one instead of clearing it, so a MatrixShown that holds
    // the old one is unaffected. Resetting the reading makes the labels be worked out afresh for
    // this slot.
    if (current != cellPreviewLabelSlot)
    {
        cellPreviewLabelSlot = current;
        dynamicsPreviewFade = 0.0f;
        dynamicsPreviewShown = false;
        cellPreviewLabels = std::make_shared<zorvi::ui::MatrixPreviewLabels>();
        previewLabelsReading = {};
        ++cellPreviewLabelsRevision;
    }
    // The fade moves only if the wanted state is the same as at the last call; a call that finds
    // it changed just notes the time. Calls 20 ms apart then move it by 0.1 each. The test against
    // 0 leaves out the very first call, which has no earlier time to measure from.
    if (previewWanted == dynamicsPreviewShown && dynamicsPreviewLastStepMs > 0.0)
    {
        const float step = (float) ((now - dynamicsPreviewLastStepMs) / 200.0);
        dynamicsPreviewFade = juce::jlimit (0.0f, 1.0f, dynamicsPreviewFade + (previewWanted ? step : -step));
    }
    dynamicsPreviewShown = previewWanted;
    dynamicsPreviewLastStepMs = now;

    // The level each filled cell will show once the pending gains apply, kept for the preview line
    // (and for its fade out once nothing is pending). Worked out again only when the library (and
    // so the pending gains), the slot or its output gain moved.
    if (! previewWanted)
        return;
    // The same kind of key as for the cell table, but with the Dynamics generation in place of the
    // sample edit generation. The cross-fade fields stay at their defaults, since no preview is
    // wanted during one.
    MatrixCellsReading reading;
    reading.generation = dynamicsSnapshotGeneration;
    reading.columns = processorRef.columns.load();
    reading.rows = processorRef.rows.load();
    reading.slot = current;
    reading.gainDb = processorRef.captureSlots[(size_t) current].outputGainDb.load();
    if (reading == previewLabelsReading)
        return;
    // Works on a copy, so that tables already handed out stay as they were. Cells without a sample
    // keep the copied text, which does not show because drawMatrix asks for a sample first.
    auto labels = std::make_shared<zorvi::ui::MatrixPreviewLabels> (*cellPreviewLabels);
    for (int row = 0; row < reading.rows && row < maxMatrixSize; ++row)
    {
        for (int column = 0; column < reading.columns && column < maxMatrixSize; ++column)
        {
            const auto info = processorRef.getCellInfoForSlot (current, column, row);
            if (! info.hasSample)
                continue;
            const int index = row * maxMatrixSize + column;
            // The gain already applied is taken off, leaving just the change. With -2 dB applied
            // and 1 dB pending, the change is 3 dB or a factor of about 1.41, so a peak of 0.5 is
            // labelled as about -3 dB. A change of -100 dB or less counts as silence and ends at
            // the -60 floor.
            const float delta = dynamicsSnapshot.gainDb[(size_t) index] - info.dynamicsGainDb;
            const float factor = delta > -100.0f ? std::pow (10.0f, delta / 20.0f) : 0.0f;
            (*labels)[(size_t) index] = zorvi::ui::formatMeterDb (cellLevelDb (info.peakLinear * factor));
        }
    }
    cellPreviewLabels = std::move (labels);
    previewLabelsReading = reading;
    ++cellPreviewLabelsRevision;
}

// Paints the matrix in two rounds: the first finds the cells that the clip region touches, the
// second turns each of those into a MatrixCellLook and has the cell cache draw it. Cells outside
// the region are not drawn, but their rings are still reported as in use.
void Editor::drawMatrix (juce::Graphics& g, const zorvi::ui::MatrixShown& shown, const zorvi::ui::CellFlashesShown& flashes)
{
    const auto area = shown.area;
    if (area.getWidth() < 1 || area.getHeight() < 1)
        return;

    // The two slots of a cross-fade, and the Dynamics preview's fade.
    const int columns = shown.columns, rows = shown.rows;
    const int current = shown.slot, previous = shown.previousSlot;
    const float currentGain = shown.slotGainDb, previousGain = shown.previousSlotGainDb;
    const bool crossfading = shown.crossfading;
    const float previewAmount = shown.previewAmount;
    const auto& cellFlashes = flashes.flash;

    const auto geometry = zorvi::ui::makeMatrixGeometry (area, columns, rows);

    // The plain grid.
    if (! shown.anySlotAvailable)
    {
        // With no slot available no ring or cell image is shown, so both caches are emptied before
        // the plain grid is drawn.
        waveformRingCache.clear();
        matrixCellCache.clear();
        for (int row = 0; row < rows; ++row)
        {
            for (int column = 0; column < columns; ++column)
            {
                const auto cell = geometry.cell (column, row);
                g.setColour (juce::Colour (0xff08090bu));
                g.fillRect (cell);
                g.setColour (juce::Colour (0x6b2b2d31u));
                g.drawRect (cell, 1.0f);
            }
        }
        return;
    }

    // The cells in the region being painted (a flashing cell's glow reaches 5 units beyond it);
    // the others are left as they are.
    std::array<bool, cellCount> cellInRegion {};
    // Stays false when the clip region misses the whole grid, and the waveform copies below are
    // then skipped.
    bool anyCellInRegion = false;
    for (int row = 0; row < rows; ++row)
    {
        for (int column = 0; column < columns; ++column)
        {
            const int index = row * maxMatrixSize + column;
            // The wider reach matches the margin in makeCellFlashesShown; a cell without a flash
            // needs 1 unit for its own edges.
            const int reach = cellFlashes[(size_t) index] > 0.0f ? 6 : 1;
            const bool inRegion = zorvi::ui::clipRegionIntersects (g, geometry.cell (column, row).getSmallestIntegerContainer().expanded (reach));
            cellInRegion[(size_t) index] = inRegion;
            anyCellInRegion = anyCellInRegion || inRegion;
        }
    }

    // Waveform snapshots: the shown slot's, and the previous one's while cross-fading. Read into
    // the window's own two buffers: made anew on every paint of a cross-fade, their 1.2 MB were
    // mapped, cleared and unmapped each time.
    // Their counts say which were read for this paint.
    auto& currentWaves = matrixWaveSnapshots[0];
    auto& previousWaves = matrixWaveSnapshots[1];
    // The buffers may still hold an earlier paint's waveforms. A count left at 0 makes the index
    // checks below fail, so those are not drawn.
    size_t currentWaveCount = 0, previousWaveCount = 0;
    if (anyCellInRegion)
    {
        processorRef.copyMatrixWaveformSnapshot (current, currentWaves);
        currentWaveCount = currentWaves.size();
    }
    double elapsed = zorvi::ui::slotCrossfadeMs;
    if (crossfading)
    {
        if (anyCellInRegion)
        {
            processorRef.copyMatrixWaveformSnapshot (previous, previousWaves);
            previousWaveCount = previousWaves.size();
        }
        elapsed = shown.crossfadeElapsedMs;
    }

    // An inactive slot is drawn at a fifth of its opacity: background, border, rings and labels
    // alike.
    const float currentActivity = shown.slotActive ? 1.0f : 0.2f;
    const float previousActivity = shown.previousSlotActive ? 1.0f : 0.2f;
    const float morphGap = shown.morphGap;

    // A pass: the rings least recently shown may leave the ring cache at its end; a budget of new cell images.
    waveformRingCache.beginPass();
    matrixCellCache.beginPass();
    for (int row = 0; row < rows; ++row)
    {
        for (int column = 0; column < columns; ++column)
        {
            const int index = row * maxMatrixSize + column;
            const auto cell = geometry.cell (column, row);
            const float fraction = columns >= 2 ? (float) column / (float) (columns - 1) : 0.0f;
            if (! cellInRegion[(size_t) index])
            {
                // Not drawn: its kept rings stay kept, and its preview text follows as if it were.
                const float weight = crossfading ? zorvi::ui::slotCrossfadeWeight (index, elapsed) : 1.0f;
                // The two thresholds are those used for the rings of drawn cells below, so a cell
                // off the region keeps exactly the rings it would have shown.
                if (crossfading && weight < 0.999f)
                    waveformRingCache.touch (cell, ringFillColour (zorvi::ui::slotCellColour (previous, previousGain, fraction)));
                if (weight > 0.001f)
                    waveformRingCache.touch (cell, ringFillColour (zorvi::ui::slotCellColour (current, currentGain, fraction)));
                continue;
            }
            // Outside a cross-fade the table's previous cells have not been read, so an empty info
            // stands in for them.
            const auto infoPrevious = crossfading ? shown.previousCell (index) : Processor::CellInfo {};
            const auto& infoCurrent = shown.cell (index);

            // The weight is 0 while the cell still shows the previous slot and 1 once it shows the
            // current one. It depends on the index, so the cells change over one after another.
            const float weight = crossfading ? zorvi::ui::slotCrossfadeWeight (index, elapsed) : 1.0f;
            const float gain = previousGain * (1.0f - weight) + currentGain * weight;
            // Only attenuation darkens a cell: -34 dB gives 0.5, and -68 dB or less gives 1.
            const float darkness = gain < 0.0f ? juce::jmin (1.0f, gain / -68.0f) : 0.0f;
            const auto colourPrevious = zorvi::ui::slotCellColour (previous, previousGain, fraction);
            const auto colourCurrent = zorvi::ui::slotCellColour (current, currentGain, fraction);
            const auto cellColour = colourPrevious.interpolatedWith (colourCurrent, weight);
            const float activity = juce::jmin (1.0f, previousActivity * (1.0f - weight) + currentActivity * weight);
            // A blend of empty and filled: a cell with a sample in both slots stays at 1
            // throughout, while one filled only in the previous slot is at 0.75 when the weight is
            // 0.25.
            const float filled = (infoPrevious.hasSample ? 1.0f : 0.0f) * (1.0f - weight) + (infoCurrent.hasSample ? 1.0f : 0.0f) * weight;

            zorvi::ui::MatrixCellLook look;
            look.cell = cell;
            look.cellIndex = index;
            look.columns = columns;
            look.rows = rows;

            // Background.
            const float towardsBlack = juce::jlimit (0.18f, 0.92f, 0.83f - 0.09f * filled + 0.10f * darkness);
            // Filled cells are lighter than empty ones. At 0 dB a filled cell goes 0.74 of the way
            // to black and an empty one 0.83; at full darkness an empty one would reach 0.93 and
            // is held at 0.92.
            look.background = alpha (cellColour.interpolatedWith (juce::Colours::black, towardsBlack), activity);

            // Rings.
            if (crossfading && weight < 0.999f && (size_t) index < previousWaveCount)
                look.rings[0] = { &previousWaves[(size_t) index], colourPrevious, previousActivity * (1.0f - weight) };
            // The address points into the editor's own buffer, so the look is valid only until the
            // next snapshot is copied there.
            if (weight > 0.001f && (size_t) index < currentWaveCount)
                look.rings[1] = { &currentWaves[(size_t) index], colourCurrent, currentActivity * weight };

            // Border.
            look.border = alpha (cellColour, juce::jlimit (0.3f, 1.0f, 0.74f + 0.18f * filled - 0.16f * darkness) * activity);

            // Also true for a cell whose sample is just fading out, so its label and flash can
            // fade with it.
            look.filled = filled > 0.001f;
            if (look.filled)
            {
                // Audition flash.
                look.flash = cellFlashes[(size_t) index];
                look.activity = activity;
                look.flashHighlight = cellColour.interpolatedWith (juce::Colours::white, 0.35f);

                // Level labels.
                look.textBox = { juce::roundToInt (cell.getX()) + 3, juce::roundToInt (cell.getY()) + 3, juce::jmax (0, juce::roundToInt (cell.getWidth()) - 6),
                                 juce::jmax (0, juce::roundToInt (cell.getHeight()) - 6) };
                const bool transition = previewAmount > 0.0f && infoCurrent.hasSample && shown.previewLabel (index).isNotEmpty();
                // While the preview line is showing, the conflict is marked on that line and not
                // on the level, which is why a transition switches this off.
                const bool clip = shown.dynamicsValid && ! shown.dynamicsLocked && ! transition && shown.neighbourConflict[(size_t) index];
                const float labelAlpha = 0.86f * activity;
                // Red marks a peak above 1.0, which is over 0 dB, or a conflict; other labels take
                // their slot's colour, half way to white.
                auto textColour = [&] (int slot, float slotGain, const Processor::CellInfo& info) {
                    if (info.peakLinear > 1.0f || clip)
                        return juce::Colour (0xffff4f4fu);
                    return zorvi::ui::slotCellColour (slot, slotGain, fraction).interpolatedWith (juce::Colours::white, 0.5f);
                };

                // The two labels' opacities add up to labelAlpha: in active slots a weight of 0.25
                // gives 0.645 for the previous one and 0.215 for the shown one.
                if (infoPrevious.hasSample && weight < 0.999f)
                    look.previousLabel = { zorvi::ui::formatMeterDb (cellLevelDb (infoPrevious.peakLinear)),
                                           alpha (textColour (previous, previousGain, infoPrevious), (1.0f - weight) * labelAlpha) };
                if (weight > 0.001f && infoCurrent.hasSample)
                {
                    look.shownLabel = { zorvi::ui::formatMeterDb (cellLevelDb (infoCurrent.peakLinear)),
                                        alpha (textColour (current, currentGain, infoCurrent), weight * labelAlpha) };
                    // The second line is set up only together with a shown label, whose position
                    // it is laid out from in drawMatrixCell.
                    if (transition)
                    {
                        // The two-line morph: the level rises and the previewed level fades in below it.
                        look.morph = true;
                        look.previewAmount = previewAmount;
                        look.morphGap = morphGap;
                        const bool lineClip = shown.neighbourConflict[(size_t) index];
                        look.previewLabel = { shown.previewLabel (index), alpha (juce::Colour (lineClip ? 0xffff4949u : 0xffffb34fu), previewAmount) };
                    }
                }
            }

            // Punch-recorded corner: a punch-recorded take shows it even where the shown slot
            // holds no audio.
            look.punchCorner = infoCurrent.punchRecorded || infoPrevious.punchRecorded
                               || (! infoCurrent.hasSample && shown.sample (index).punchRecorded);

            // A cell the wave has not reached yet shows the previous slot alone, drawn exactly as
            // that slot's cell was before the change: one ring and one text are drawn the same in
            // either place, so they take the shown slot's, and the cell's kept image still serves.
            if (look.rings[1].waveform == nullptr && look.rings[0].waveform != nullptr)
                std::swap (look.rings[0], look.rings[1]);
            // The label swap needs the shown text to be empty, so it happens only where no
            // two-line morph was set. The opacity is part of the colour and moves along with the
            // text.
            if (look.shownLabel.text.isEmpty() && look.previousLabel.text.isNotEmpty())
                std::swap (look.previousLabel, look.shownLabel);

            // The look is captured by reference and lives for this one cell, so the lambda must be
            // used within the call and not kept. After a true result the rings are touched, which
            // keeps them counted as in use for this pass, under the same fill colour they are
            // stored with.
            if (matrixCellCache.draw (g, index, look,
                                      [this, &look] (juce::Graphics& target, const zorvi::ui::CellCanvas* canvas) { drawMatrixCell (target, look, canvas); }))
                for (const auto& ring : look.rings)
                    if (ring.waveform != nullptr)
                        waveformRingCache.touch (cell, ringFillColour (ring.colour));
        }
    }
    // Has to follow the last cell, once the rings of drawn and skipped cells alike have been
    // reported; ending the pass earlier could drop rings that are still on show.
    waveformRingCache.endPass();
}
