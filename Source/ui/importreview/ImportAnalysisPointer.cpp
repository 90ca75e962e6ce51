// The review overlay's pointer: selecting hits on the waveform (click, Shift range, Cmd toggle, drag
// band) and in the mini matrix (click, Shift block, Cmd toggle, box selection), dragging the selected
// hits to exchange cells, the hover emphasis and cursor, audition on a plain click, and zooming and
// panning the waveform with the wheel. One press starts exactly one gesture; the release ends it.

#include "ui/importreview/ImportAnalysisComponent.h"
#include "ui/importreview/ImportReviewRules.h"
#include "ui/editor/PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace zorvi::ui
{
namespace rules = importReview;

namespace
{
// Whether a cell lies in the rectangle spanned by two corner cells (inclusive).
bool cellInSpan (juce::Point<int> cell, juce::Point<int> a, juce::Point<int> b)
{
    // The corners may come in either order, since each axis is sorted first: corners (3,1) and
    // (1,2) span columns 1 to 3 and rows 1 to 2, so cell (2,2) lies inside.
    return cell.x >= juce::jmin (a.x, b.x) && cell.x <= juce::jmax (a.x, b.x) && cell.y >= juce::jmin (a.y, b.y)
           && cell.y <= juce::jmax (a.y, b.y);
}
} // namespace

// The press already changes the selection and arms at most one follow-up: waveformPressActive,
// matrixPressOnSelection or boxSelectPressed. mouseDrag picks its gesture from these flags and
// mouseUp clears them, so a new gesture needs a flag that takes part in all three.
void ImportAnalysisComponent::mouseDown (const juce::MouseEvent& e)
{
    // Cleared before the areas are tested, so that a press outside both of them leaves nothing
    // armed for the drag or the release.
    waveformPressActive = waveformDragging = pointerMoved = auditionOnRelease = false;
    matrixPressOnSelection = matrixDragging = boxSelectPressed = boxSelecting = false;

    const float s = getScale();
    const auto p = e.position;
    const bool shift = e.mods.isShiftDown();
    const bool command = e.mods.isCommandDown();
    const auto plot = rules::waveformPlot (waveformArea, s);
    const auto grid = rules::miniMatrixGrid (matrixArea, s, analysis.velocityColumns, analysis.roundRobinRows);

    if (waveformArea.toFloat().contains (p))
    {
        // A. The waveform: the pressed hit is the one whose onset is at or before the press.
        if (! analysis.waveforms.empty() && ! analysis.hits.empty() && plot.contains (p))
        {
            // The floor of 0.001 s is the same one mouseDrag uses, where the span is a divisor.
            // Both directions must use the same span for a press and the drag band to agree on a
            // hit's place.
            const double span = juce::jmax (viewEndSeconds - viewStartSeconds, 0.001);
            // With a view from 2 to 6 s, a press a quarter of the way across the plot gives 3 s.
            const double t = viewStartSeconds + span * juce::jlimit (0.0, 1.0, (double) ((p.x - plot.getX()) / juce::jmax (plot.getWidth(), 1.0f)));
            // The hit list is known not to be empty here, which the direct indexing by pressed
            // relies on.
            const int pressed = rules::waveformHitAtTime (analysis.hits, t);

            // Without a valid primary hit to range from, a Shift press falls through to the
            // ordinary press. The range itself sets neither waveformPressActive nor
            // auditionOnRelease, so no drag band and no audition can follow it.
            if (shift && isValidHit (primaryHit))
            {
                if (! command)
                    selectedHits.clear();
                // The range runs over onset times rather than indices, so it holds whatever the
                // order of the hits. Both ends are inclusive, and hits that share an end's onset
                // come along.
                const double from = juce::jmin (analysis.hits[(size_t) primaryHit].timeSeconds, analysis.hits[(size_t) pressed].timeSeconds);
                const double to = juce::jmax (analysis.hits[(size_t) primaryHit].timeSeconds, analysis.hits[(size_t) pressed].timeSeconds);
                for (int i = 0; i < (int) analysis.hits.size(); ++i)
                    if (analysis.hits[(size_t) i].timeSeconds >= from && analysis.hits[(size_t) i].timeSeconds <= to)
                        addSelectedHit (i);
                // The next Shift press ranges from here: with the primary at 1 s, Shift presses at
                // 3 s and then 5 s select 1 to 3 s and then 3 to 5 s.
                primaryHit = pressed;
            }
            else
            {
                // Taken before the toggle below, so that a Cmd drag builds on the selection as it
                // was before the press, not on one with the pressed hit already flipped.
                waveformSelectionBase = command ? selectedHits : std::vector<int>();
                if (command)
                {
                    toggleHitSelection (pressed);
                }
                else
                {
                    selectedHits = { pressed };
                    primaryHit = selectionAnchorHit = pressed;
                }
                // Both ends of the band start at the press, which gives it no width until the
                // pointer moves.
                waveformPressPosition = waveformDragPosition = p;
                waveformPressAdditive = command;
                waveformPressActive = true;
                auditionOnRelease = ! command;
            }
        }
    }
    else if (matrixArea.toFloat().contains (p))
    {
        // B. The mini matrix.
        const auto cell = grid.cellAt (p);
        // A negative column means that the press missed the grid; the selection then stays as it
        // is.
        if (cell.x >= 0)
        {
            const int hit = rules::hitInCell (analysis, cell);
            if (hit >= 0)
            {
                // The block spans from selectionAnchorHit, while the waveform's range starts at
                // primaryHit.
                if (shift && isValidHit (selectionAnchorHit))
                {
                    if (! command)
                        selectedHits.clear();
                    const auto& anchor = analysis.hits[(size_t) selectionAnchorHit];
                    const juce::Point<int> anchorCell (anchor.velocityColumn, anchor.roundRobinRow);
                    for (int i = 0; i < (int) analysis.hits.size(); ++i)
                    {
                        const auto& h = analysis.hits[(size_t) i];
                        // Excluded hits are passed over here, unlike in the waveform's range.
                        if (h.included && cellInSpan ({ h.velocityColumn, h.roundRobinRow }, anchorCell, cell) && ! isSelected (i))
                        {
                            addSelectedHit (i);
                            primaryHit = i;
                        }
                    }
                    if (selectedHits.empty())
                        primaryHit = -1;
                }
                else if (command)
                {
                    toggleHitSelection (hit);
                }
                else if (! isSelected (hit))
                {
                    // Only an unselected hit replaces the selection. A plain press on one already
                    // selected keeps the whole group, so that a drag can move all of it.
                    selectedHits = { hit };
                    primaryHit = selectionAnchorHit = hit;
                }

                // A Cmd press may just have deselected the hit, and then no drag is armed.
                if (isSelected (hit))
                {
                    // The drag moves included hits only.
                    selectedHits.erase (std::remove_if (selectedHits.begin(), selectedHits.end(),
                                                        [this] (int i) { return ! isValidHit (i) || ! analysis.hits[(size_t) i].included; }),
                                        selectedHits.end());
                    // This overrides the primary hit left by the block loop above, so the next
                    // Shift block starts at the hit pressed now. matrixPressCell and pressPosition
                    // stay fixed during the drag, as offsets are measured from them.
                    selectionAnchorHit = primaryHit = matrixDragHit = hit;
                    matrixPressCell = matrixDragCell = cell;
                    pressPosition = p;
                    matrixPressOnSelection = true;
                    auditionOnRelease = ! shift && ! command;
                }
            }
            else
            {
                // An empty cell starts a box selection; Shift has no effect here.
                boxSelectionBase = command ? selectedHits : std::vector<int>();
                // With Cmd the present selection stays and also serves as the base the box adds
                // to.
                if (! command)
                {
                    selectedHits.clear();
                    primaryHit = -1;
                }
                boxStartCell = boxEndCell = cell;
                pressPosition = p;
                boxAdditive = command;
                boxSelectPressed = true;
            }
        }
    }

    updateButtons();
    repaint();
}

// The flags set by mouseDown decide the gesture, wherever the pointer has gone since. Each
// gesture's block returns before the next, so the areas need not be tested again.
void ImportAnalysisComponent::mouseDrag (const juce::MouseEvent& e)
{
    const float s = getScale();
    // Smaller movements still count as a click; at scale 1.5 the pointer has to travel 6 pixels.
    const float threshold = 4.0f * s;
    const auto p = e.position;
    const int columns = analysis.velocityColumns, rows = analysis.roundRobinRows;
    const auto grid = rules::miniMatrixGrid (matrixArea, s, columns, rows);

    if (matrixPressOnSelection)
    {
        // A. Moving the selected hits.
        if (! matrixDragging && p.getDistanceFrom (pressPosition) < threshold)
            return;
        // Read before the flag is set, so that the first move past the threshold computes a
        // preview even while the pointer is still in the pressed cell. From then on the threshold
        // is not applied again, and the drag can return to its start.
        const bool started = ! matrixDragging;
        matrixDragging = true;
        auditionOnRelease = false;
        const auto cell = grid.cellAt (p);
        if (started || cell != matrixDragCell)
        {
            matrixDragCell = cell;
            updateMatrixDragPreview();
        }
        // The dragged hits follow the pointer in cell units.
        const auto shift = p - pressPosition;
        // Eight columns over 400 pixels make 0.02 cells per pixel, so a move of 50 pixels shifts
        // the hits by one cell. A grid without width or height gives 0 instead of a division by
        // zero.
        const juce::Point<float> cellsPerPixel (grid.width > 0.0f ? (float) columns / grid.width : 0.0f,
                                                grid.height > 0.0f ? (float) rows / grid.height : 0.0f);
        // The position is the assigned cell plus the whole shift since the press, so no rounding
        // adds up over many events. This writes displayedHitCells directly, whereas
        // updateMatrixDragPreview sets targets for the animation.
        for (const int i : selectedHits)
            if (isValidHit (i) && (size_t) i < displayedHitCells.size())
                displayedHitCells[(size_t) i] = assignedCellOf (i) + juce::Point<float> (shift.x * cellsPerPixel.x, shift.y * cellsPerPixel.y);
        repaint (matrixArea.getIntersection (getLocalBounds()));
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        return;
    }

    if (boxSelectPressed)
    {
        // B. Box selection, growing to the grid's edge when the pointer leaves it.
        if (! boxSelecting)
        {
            if (p.getDistanceFrom (pressPosition) < threshold)
                return;
            boxSelecting = true;
        }
        // A grid without cells gives (-1,-1), which the test on boxEndCell.x below turns into a
        // box that catches nothing.
        boxEndCell = columns < 1 || rows < 1 ? juce::Point<int> (-1, -1) : grid.clampedCellAt (p);
        // Rebuilt from the base on each event, so that hits drop out again when the box shrinks
        // away from them.
        selectedHits = boxSelectionBase;
        for (int i = 0; i < (int) analysis.hits.size(); ++i)
        {
            const auto& h = analysis.hits[(size_t) i];
            if (h.included && boxEndCell.x >= 0 && cellInSpan ({ h.velocityColumn, h.roundRobinRow }, boxStartCell, boxEndCell) && ! isSelected (i))
            {
                addSelectedHit (i);
                primaryHit = i;
            }
        }
        if (selectedHits.empty())
            primaryHit = -1;
        updateButtons();
        repaint (matrixArea.getIntersection (getLocalBounds()));
        return;
    }

    if (waveformPressActive && ! analysis.waveforms.empty())
    {
        // C. The drag band over the waveform (excluded hits take part).
        if (p.getDistanceFrom (waveformPressPosition) < threshold)
            return;
        // pointerMoved stops mouseUp from auditioning the pressed hit after a band.
        pointerMoved = waveformDragging = true;
        const auto plot = rules::waveformPlot (waveformArea, s);
        waveformDragPosition = { juce::jlimit (plot.getX(), plot.getRight(), p.x), juce::jlimit (plot.getY(), plot.getBottom(), p.y) };

        // As with the box, the selection starts again from its base, so a band that shrinks lets
        // go of hits.
        selectedHits = waveformPressAdditive ? waveformSelectionBase : std::vector<int>();
        const float from = juce::jmin (waveformPressPosition.x, waveformDragPosition.x);
        const float to = juce::jmax (waveformPressPosition.x, waveformDragPosition.x);
        const double span = juce::jmax (viewEndSeconds - viewStartSeconds, 0.001);
        for (int i = 0; i < (int) analysis.hits.size(); ++i)
        {
            // The reverse of the mapping in mouseDown: with the plot starting at x 10, 400 pixels
            // wide and showing 2 to 6 s, a hit at 3 s lies at x 110. Hits outside the view map
            // outside the plot, where the clamped band cannot reach them.
            const float x = plot.getX() + (float) ((analysis.hits[(size_t) i].timeSeconds - viewStartSeconds) / span) * plot.getWidth();
            if (x >= from && x <= to && ! isSelected (i))
            {
                addSelectedHit (i);
                primaryHit = i;
            }
        }
        updateButtons();
        repaint();
    }
}

// Works out where the hits would land if the drag ended now and keeps the result in
// matrixDragPreviewValid and matrixDragPreviewCells. The analysis itself stays unchanged until
// mouseUp applies those cells.
void ImportAnalysisComponent::updateMatrixDragPreview()
{
    auto exchange = rules::previewMatrixExchange (analysis, selectedHits, matrixPressCell, matrixDragCell);
    matrixDragPreviewValid = exchange.valid;
    // The cells are indexed by hit, in the order of analysis.hits, both below and in mouseUp; they
    // are read only while the preview is valid.
    matrixDragPreviewCells = std::move (exchange.cells);

    // Displaced hits glide into the vacated cells, and back when the offset becomes invalid.
    targetHitCells.resize (analysis.hits.size());
    for (size_t i = 0; i < analysis.hits.size(); ++i)
        targetHitCells[i] = matrixDragPreviewValid ? matrixDragPreviewCells[i].toFloat() : assignedCellOf ((int) i);
    startAnimationTimer();
    repaint (matrixArea.getIntersection (getLocalBounds()));
}

// A matrix drag is committed or dropped here; for the other gestures the selection was already
// made during press and drag, leaving the audition and the flags.
void ImportAnalysisComponent::mouseUp (const juce::MouseEvent& e)
{
    if (matrixDragging)
    {
        const auto grid = rules::miniMatrixGrid (matrixArea, getScale(), analysis.velocityColumns, analysis.roundRobinRows);
        // The release may fall in another cell than the last drag event did, so the preview is
        // computed once more before its result is applied.
        matrixDragCell = grid.cellAt (e.position);
        updateMatrixDragPreview();
        if (matrixDragPreviewValid)
        {
            // The snapshot covers all hits, excluded ones too, and has to be taken before the loop
            // below overwrites their cells.
            MatrixAssignmentSnapshot before;
            for (const auto& hit : analysis.hits)
            {
                before.cells.push_back ({ hit.velocityColumn, hit.roundRobinRow });
                before.manualAssignments.push_back (hit.manualAssignment);
            }
            undoSnapshots.push_back (std::move (before));
            // The oldest snapshot goes first, which keeps the list at no more than
            // maxUndoSnapshots.
            if (undoSnapshots.size() > (size_t) maxUndoSnapshots)
                undoSnapshots.erase (undoSnapshots.begin());

            for (size_t i = 0; i < analysis.hits.size(); ++i)
            {
                auto& hit = analysis.hits[i];
                const auto cell = matrixDragPreviewCells[i];
                // Hits that keep their cell are not marked as manually assigned; displaced hits
                // are, just like the dragged ones.
                if (hit.included && cell != juce::Point<int> (hit.velocityColumn, hit.roundRobinRow))
                {
                    hit.velocityColumn = cell.x;
                    hit.roundRobinRow = cell.y;
                    hit.manualAssignment = true;
                }
            }
            editor.processorRef.updateOfflineImportNormalization (analysis); // layer membership changed
        }
        // The moved hits glide from where they were dropped; an invalid drop glides them back.
        resetMatrixAnimation (false);
        matrixPressOnSelection = matrixDragging = matrixDragPreviewValid = false;
        matrixDragPreviewCells.clear();
        setMouseCursor (juce::MouseCursor::NormalCursor);
        updateButtons();
    }
    else
    {
        matrixPressOnSelection = boxSelectPressed = boxSelecting = false;
        // The primary hit is the pressed one here, because the presses that ask for an audition
        // also set it.
        if (auditionOnRelease && ! pointerMoved && auditionEnabled && isValidHit (primaryHit))
            editor.auditionImportHit (analysis, primaryHit);
        waveformPressActive = waveformDragging = pointerMoved = auditionOnRelease = false;
    }
    repaint();
}

void ImportAnalysisComponent::mouseMove (const juce::MouseEvent& e)
{
    const float s = getScale();
    const auto grid = rules::miniMatrixGrid (matrixArea, s, analysis.velocityColumns, analysis.roundRobinRows);
    const auto cell = grid.cellAt (e.position);
    const int hit = cell.x >= 0 ? rules::hitInCell (analysis, cell) : -1;

    // The hover emphasis only where the cells are too small for their values.
    const int hovered = hit >= 0 && ! matrixValuesFitInline (s) ? cell.y * Processor::maxMatrixSize + cell.x : -1;
    if (hovered != hoveredCell)
    {
        hoveredCell = hovered;
        startAnimationTimer();
    }
    setMouseCursor (hit >= 0 && isSelected (hit) ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void ImportAnalysisComponent::mouseExit (const juce::MouseEvent&)
{
    if (hoveredCell >= 0)
    {
        hoveredCell = -1;
        startAnimationTimer();
    }
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void ImportAnalysisComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const float s = getScale();
    const auto plot = rules::waveformPlot (waveformArea, s);
    if (! plot.contains (e.position))
    {
        juce::Component::mouseWheelMove (e, wheel); // passed on to the editor
        return;
    }

    const double length = rules::recordingLengthSeconds (analysis);
    if (e.mods.isShiftDown())
    {
        // A wheel turned with Shift held can arrive as horizontal movement on some platforms, so
        // the axis that moved further counts.
        const float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
        const auto view = rules::panViewRange ({ viewStartSeconds, viewEndSeconds }, (double) delta, length);
        viewStartSeconds = view.start;
        viewEndSeconds = view.end;
        updateButtons();
        repaint();
        return;
    }

    // Vertical movement has priority when zooming; the horizontal one steps in only when there is
    // practically none.
    const float delta = std::abs (wheel.deltaY) > 0.0001f ? wheel.deltaY : wheel.deltaX;
    if (std::abs (delta) <= 0.0001f)
        return;
    // The zoom is centred on the primary hit if there is one, wherever the pointer is, and
    // otherwise on the time under the pointer.
    double centre = 0.0;
    if (isValidHit (primaryHit))
    {
        centre = juce::jlimit (0.0, length, analysis.hits[(size_t) primaryHit].timeSeconds);
    }
    else
    {
        const double span = juce::jmax (viewEndSeconds - viewStartSeconds, 0.001);
        centre = viewStartSeconds + span * juce::jlimit (0.0, 1.0, (double) ((e.position.x - plot.getX()) / juce::jmax (plot.getWidth(), 1.0f)));
    }
    // The exponent makes equal turns up and down cancel out: a delta of 0.5 gives a factor of
    // about 1.68, and -0.5 gives about 0.59.
    zoomWaveform (std::pow (2.0, 1.5 * (double) delta), centre);
}
} // namespace zorvi::ui
