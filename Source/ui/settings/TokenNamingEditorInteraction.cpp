/*
 * Turns pointer events into edits of the chip row. A press lives in shared state: mouseDown picks
 * a palette chip or a row chip, mouseDrag follows it, and mouseUp completes it and ends in
 * endPress, which clears that state. Dragging a row chip reorders the row and reports while the
 * pointer moves, whereas a palette chip only opens a gap until it is released. Hits on row chips
 * use currentRects, where the chips are drawn, but drop positions use targetRects, where they come
 * to rest.
 */
#include "ui/settings/TokenNamingEditorComponent.h"

namespace zorvi::ui
{
juce::Rectangle<float> TokenNamingEditorComponent::scaledPaletteRect (int index) const
{
    const auto rect = paletteRects[(size_t) index];
    // At full hover k is 1.16, so a chip 50 wide becomes 58 wide.
    const float k = 1.0f + 0.16f * ((size_t) index < paletteHover.size() ? paletteHover[(size_t) index] : 0.0f);
    return rect.withSizeKeepingCentre (rect.getWidth() * k, rect.getHeight() * k);
}

juce::Rectangle<float> TokenNamingEditorComponent::chipRectAround (const Item& item, juce::Point<float> centre) const
{
    const auto [width, height] = getChipSize (item);
    return juce::Rectangle<float> (width, height).withCentre (centre);
}

// The strip is as high as the chip and ends 2 s inside its right edge: at scale 1, on a chip from
// x 0 to 60, it runs from 49 up to but not including 58. The index must lie within currentRects.
bool TokenNamingEditorComponent::isInRemoveZone (int index, juce::Point<float> point) const
{
    const auto rect = currentRects[(size_t) index];
    const float s = uiScale;
    const float right = rect.getRight() - 2.0f * s;
    const float left = right - juce::jmin (rect.getWidth(), 9.0f * s);
    return rect.contains (point) && point.x >= left && point.x < right;
}

juce::Rectangle<float> TokenNamingEditorComponent::dragTarget() const
{
    return templateArea.toFloat().expanded (5.0f * uiScale);
}

// Slightly wider than dragTarget, so a row chip released just past the area where it can be
// reordered still stays in the row.
juce::Rectangle<float> TokenNamingEditorComponent::dropTarget() const
{
    return templateArea.toFloat().expanded (7.0f * uiScale);
}

// Counts the chips that come before the point in reading order. With centres at x 20, 60 and 100
// in one row, x 70 gives 2, or 1 when chip 0 is left out, because the result then indexes the row
// without that chip.
int TokenNamingEditorComponent::findInsertionIndex (juce::Point<float> point, int leftOut) const
{
    // Rows are 23 s apart, so 9 s either side of each centre leaves a 5 s band between them; a
    // point there counts the whole upper row and lands at its end.
    const float rowTolerance = 9.0f * uiScale;
    int position = 0;
    for (size_t i = 0; i < targetRects.size(); ++i)
    {
        if ((int) i == leftOut)
            continue;
        const auto centre = targetRects[i].getCentre();
        if (centre.y - rowTolerance > point.y)
            return position; // this chip's row lies below the pointer
        if (std::abs (point.y - centre.y) <= rowTolerance && point.x < centre.x)
            return position;
        ++position;
    }
    return position;
}

void TokenNamingEditorComponent::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    // A chip is entered through its plain rectangle but left through its enlarged one, so the
    // hover does not flicker at the edge while the chip grows.
    const bool stillHovered = hoveredPaletteIndex >= 0 && hoveredPaletteIndex < (int) paletteRects.size()
                              && scaledPaletteRect (hoveredPaletteIndex).contains (p);
    if (! stillHovered)
    {
        hoveredPaletteIndex = -1;
        for (int i = (int) paletteRects.size(); --i >= 0;)
        {
            if (paletteRects[(size_t) i].contains (p))
            {
                hoveredPaletteIndex = i;
                break;
            }
        }
    }
    repaint();
}

void TokenNamingEditorComponent::mouseExit (const juce::MouseEvent&)
{
    hoveredPaletteIndex = -1;
}

void TokenNamingEditorComponent::mouseDown (const juce::MouseEvent& e)
{
    // Brings the rectangles in line with the current chips and palette before they are hit-tested.
    updateLayouts (false);
    const auto p = e.position;
    mouseDownPosition = dragPosition = p;
    pointerDown = true;
    dragStarted = false;
    insertionIndex = paletteDragIndex = templateDragIndex = -1;

    // Runs backwards because paint draws higher indices later: where gliding chips overlap, the
    // one on top gets the press.
    for (int i = (int) juce::jmin (items.size(), currentRects.size()); --i >= 0;)
    {
        if (! currentRects[(size_t) i].contains (p))
            continue;

        if (isInRemoveZone (i, p))
        {
            eraseItem (i);
            // With the press over, the drag and release events that follow are ignored and cannot
            // act on the chip that moved into this index.
            pointerDown = false;
            notifyNamingChanged();
            resized();
            return;
        }

        const auto& chip = items[(size_t) i];
        if (e.getNumberOfClicks() >= 2 && ! chip.token && chip.raw != "_" && chip.raw != "-")
        {
            pointerDown = false;
            editingIndex = i;
            customTextEditor.setText (chip.raw, false);
            customTextEditor.selectAll();
            customTextEditor.grabKeyboardFocus();
            addButton.setButtonText ("UPDATE");
            resized();
            return;
        }

        // Reordering does not update editingIndex, so editing must end before a drag can start or
        // the index could come to mean another chip.
        if (editingIndex >= 0)
            endEditing();
        templateDragIndex = i;
        repaint();
        return;
    }

    for (int i = (int) paletteRects.size(); --i >= 0;)
    {
        if (scaledPaletteRect (i).contains (p))
        {
            paletteDragIndex = i;
            repaint();
            return;
        }
    }

    // The press hit no chip, so mouseDrag and mouseUp will return at once.
    pointerDown = false;
}

void TokenNamingEditorComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! pointerDown)
        return;

    const auto p = e.position;
    dragPosition = p;
    // Stays set for the rest of the press: moving back to the start does not turn a drag into a
    // click again.
    if (p.getDistanceFrom (mouseDownPosition) > 3.0f * uiScale)
        dragStarted = true;

    if (paletteDragIndex >= 0)
    {
        const auto available = getAvailablePrototypes();
        // No gap opens for a chip that would replace another format of its family, since the row
        // does not grow then.
        int wanted = -1;
        if (paletteDragIndex < (int) available.size() && findAlternateFormatItemIndex (available[(size_t) paletteDragIndex]) < 0
            && dragTarget().contains (p))
            wanted = findInsertionIndex (p, -1);
        if (wanted != insertionIndex)
        {
            insertionIndex = wanted;
            updateLayouts (false);
        }
    }
    else if (templateDragIndex >= 0 && templateDragIndex < (int) items.size() && dragTarget().contains (p))
    {
        // Counting without the dragged chip gives its index after removal: with three chips,
        // dragging chip 0 past the last one gives 2.
        const int m = juce::jlimit (0, (int) items.size() - 1, findInsertionIndex (p, templateDragIndex));
        if (m != templateDragIndex)
        {
            // One index means the same chip in all three lists, so they must be moved alike;
            // otherwise chips would glide from each other's places.
            const auto move = [from = templateDragIndex, m] (auto& list)
            {
                if ((size_t) from >= list.size() || (size_t) m >= list.size())
                    return;
                auto value = list[(size_t) from];
                list.erase (list.begin() + from);
                list.insert (list.begin() + m, value);
            };
            move (items);
            move (currentRects);
            move (chipVelocities);
            // Keeps following the held chip; with the old index the next drag event would move its
            // neighbour.
            templateDragIndex = m;
            updateLayouts (false);
            notifyNamingChanged();
        }
    }
    repaint();
}

void TokenNamingEditorComponent::mouseUp (const juce::MouseEvent& e)
{
    if (! pointerDown)
        return;

    const auto p = e.position;
    dragPosition = p;

    if (paletteDragIndex < 0 && templateDragIndex >= 0 && templateDragIndex < (int) items.size())
    {
        if (! dropTarget().contains (p))
            eraseItem (templateDragIndex);
        else if (templateDragIndex < (int) currentRects.size())
            currentRects[(size_t) templateDragIndex] = chipRectAround (items[(size_t) templateDragIndex], p);
        pointerDown = false;
        notifyNamingChanged();
        resized();
    }
    else if (paletteDragIndex >= 0)
    {
        const auto available = getAvailablePrototypes();
        if (paletteDragIndex < (int) available.size())
        {
            const auto chip = available[(size_t) paletteDragIndex];
            // The press is cleared before the edit, or the layout in resized would still leave a
            // gap for the chip just inserted.
            const int remembered = insertionIndex;
            pointerDown = false;
            paletteDragIndex = -1;
            insertionIndex = -1;

            if (! dragStarted || dropTarget().contains (p))
            {
                const int alternate = findAlternateFormatItemIndex (chip);
                if (alternate >= 0)
                {
                    // The new format takes over the old one's place in the row, so choosing
                    // {rr:02} while {rr} is there does not add a second chip.
                    items[(size_t) alternate] = chip;
                    if ((size_t) alternate < currentRects.size())
                        currentRects[(size_t) alternate] = chipRectAround (chip, currentRects[(size_t) alternate].getCentre());
                }
                else
                {
                    // A click appends at the end; a drag uses the gap that was last shown.
                    const int index = dragStarted ? juce::jlimit (0, (int) items.size(), remembered) : (int) items.size();
                    insertItem (index, chip, chipRectAround (chip, p));
                }
                notifyNamingChanged();
                resized();
            }
        }
    }

    endPress();
}

void TokenNamingEditorComponent::endPress()
{
    pointerDown = false;
    dragStarted = false;
    // Must come before the layout, which would otherwise keep the gap open.
    insertionIndex = paletteDragIndex = templateDragIndex = -1;
    updateLayouts (false);
    repaint();
}

juce::String TokenNamingEditorComponent::helpAt (juce::Point<float> point) const
{
    const auto available = getAvailablePrototypes();
    for (size_t i = 0; i < juce::jmin (available.size(), paletteRects.size()); ++i)
        if (paletteRects[i].contains (point))
            return helpSentenceFor (available[i]) + " Click or drag to add.";

    for (size_t i = 0; i < juce::jmin (items.size(), currentRects.size()); ++i)
    {
        if (! currentRects[i].contains (point))
            continue;
        if (isInRemoveZone ((int) i, point))
            return "Remove this part from the filename pattern.";
        return helpSentenceFor (items[i]) + " Drag to reorder; drag outside to remove.";
    }

    if (previewArea.toFloat().contains (point))
        return "Example filename using the current pattern.";
    if (warningArea.getHeight() > 0 && warningArea.toFloat().contains (point))
        return "Include Velocity and RR, or Index, to avoid duplicate filenames.";
    return "Build a filename from tokens and custom text. Drag parts into the order you want.";
}
} // namespace zorvi::ui
