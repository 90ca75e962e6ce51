/*
 * Computes rectangles and answers pointer questions from its arguments and fixed constants alone,
 * holding no state between calls. The editor's resize code takes its logical rectangles from the
 * layout functions and scales them to window pixels as a last step. For the matrix,
 * makeMatrixGeometry must come first, since the cell, grid-line, handle and drag functions work
 * from its result. A record-range drag then runs in two steps: hitTestRecordRangeHandle names the
 * edge under the pointer, and dragRecordRange takes that number as its mode and returns the
 * changed range.
 */
#include "ui/editor/EditorGeometry.h"
#include <cmath>

namespace zorvi::ui
{
juce::Rectangle<int> logicalToWindow (juce::Rectangle<float> logical, float scale)
{
    // Each edge is rounded on its own rather than the width, so the result covers every pixel
    // touched. At scale 1.25, x 7 and width 13 give edges 8.75 and 25, hence left 8 and width 17.
    const int left = (int) std::floor (logical.getX() * scale);
    const int top = (int) std::floor (logical.getY() * scale);
    const int right = (int) std::ceil (logical.getRight() * scale);
    const int bottom = (int) std::ceil (logical.getBottom() * scale);
    return { left, top, juce::jmax (0, right - left), juce::jmax (0, bottom - top) };
}

juce::Rectangle<int> logicalToWindowClipped (juce::Rectangle<int> logical, float scale, juce::Rectangle<int> editorBounds)
{
    // The clip comes after scaling and rounding, because editorBounds is already in window pixels.
    const int left = juce::jmax ((int) std::floor ((float) logical.getX() * scale), editorBounds.getX());
    const int top = juce::jmax ((int) std::floor ((float) logical.getY() * scale), editorBounds.getY());
    const int right = juce::jmin ((int) std::ceil ((float) logical.getRight() * scale), editorBounds.getRight());
    const int bottom = juce::jmin ((int) std::ceil ((float) logical.getBottom() * scale), editorBounds.getBottom());
    // An area wholly outside the editor has crossed edges here. Returning the empty rectangle
    // keeps negative sizes out and lets repaintLogical skip the repaint.
    if (right <= left || bottom <= top)
        return {};
    return { left, top, right - left, bottom - top };
}

bool containsGrown (juce::Rectangle<int> area, juce::Point<float> p, float grow)
{
    // A negative grow shrinks the area. A width of 10 with grow -6 would be -2, which becomes 0
    // and then contains no point.
    const float width = juce::jmax (0.0f, (float) area.getWidth() + 2.0f * grow);
    const float height = juce::jmax (0.0f, (float) area.getHeight() + 2.0f * grow);
    const float x = (float) area.getX() - grow, y = (float) area.getY() - grow;
    return width > 0.0f && height > 0.0f && p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
}

//==================================================================================================
SlotCardLayout slotCardLayout (int indexInBank)
{
    // Cards are 35 high on a pitch of 39, which leaves 4 units between them. Index 4 starts at 232
    // and ends at 267, just above the bank buttons that the editor places at 269.
    const int y = contentTop + 7 + 39 * indexInBank;
    SlotCardLayout layout;
    layout.card = { 7, y, 134, 35 };
    layout.name = { 11, y + 20, 78, 11 };
    layout.leadStar = { 48, y + 3, 14, 14 };
    layout.polarity = { 85, y + 5, 8, 10 };
    layout.solo = { 97, y + 3, 17, 14 };
    layout.mute = { 118, y + 3, 17, 14 };
    layout.gain = { 96, y + 20, 38, 11 };
    // The meter does not depend on y: each card of the bank gets the same tall strip. Its 191
    // units are four pitches plus one card, 4 x 39 + 35, so a change to the card spacing has to be
    // carried over here.
    layout.meter = { 145, contentTop + 7, 10, 191 };
    return layout;
}

InfoAndMatrixAreas infoAndMatrixAreas (bool expanded, bool acceptReady)
{
    const int top = contentTop + (acceptReady ? 347 : 314);
    // The bottom edge is fixed at 539, so the panel loses height when its top moves down: 156
    // units normally, 123 when acceptReady is set.
    const int bottom = contentTop + 7 + (contentHeight - 14);
    InfoAndMatrixAreas areas;
    areas.infoPanel = { 7, top, expanded ? 683 : 150, juce::jmax (0, bottom - top) };
    // Expanded, the matrix starts 7 below contentTop, and taking off 11 ends it 4 units above the
    // INFO panel: 76 + 303 = 379 against a panel top of 383. Collapsed, the two sit side by side
    // and the matrix takes the full height of 463.
    const int matrixHeight = expanded ? juce::jmax (top - contentTop - 11, 80) : contentHeight - 14;
    areas.matrix = { 163, contentTop + 7, 527, matrixHeight };
    return areas;
}

std::array<juce::Rectangle<int>, 6> liveReviewButtonAreas (juce::Rectangle<int> retrigger, juce::Rectangle<int> velocity,
                                                           juce::Rectangle<int> roundRobin, bool acceptReady)
{
    std::array<juce::Rectangle<int>, 6> areas;
    // 33 is the editor's stepper row pitch (29 high plus 4). The shift moves the four small
    // buttons down one row, which frees the velocity row for the second wide button.
    const int shift = acceptReady ? 33 : 0;
    areas[1] = velocity.translated (0, shift);
    areas[2] = velocity.translated (77, shift);
    areas[3] = roundRobin.translated (0, shift);
    areas[4] = roundRobin.translated (77, shift);
    if (acceptReady)
    {
        // 150 spans both columns, 77 to the second column plus its width of 73.
        areas[0] = retrigger.withWidth (150);
        areas[5] = velocity.withWidth (150);
    }
    else
    {
        // Without the wide layout, buttons 5 and 0 share the top row, with 5 on the left and 0 on
        // the right.
        areas[5] = retrigger;
        areas[0] = retrigger.translated (77, 0);
    }
    return areas;
}

juce::Rectangle<int> stoppedReviewAcceptArea (juce::Rectangle<int> roundRobin)
{
    return roundRobin.translated (0, 33).withWidth (150);
}

QuietMessageLayout quietMessageLayout (float bandStart, float bandEnd, float viewTop, float bandHeight)
{
    // "Shhh..." needs about 24 units at its narrowest (the fitted text's minimum scale 0.72).
    constexpr float faceLeft = 5.0f, gap = 2.0f, textRoom = 24.0f, textEndInset = 1.0f;
    const float width = bandEnd - bandStart;
    // The text's room is taken off before the face is sized, so the face can drop below 20. A band
    // 50 wide leaves 50 - 32 = 18 for the face and exactly 24 for the text. Below a width of 40
    // the face stays at 8 and the text shrinks instead, down to 1 unit.
    const float side = juce::jmax (8.0f, juce::jmin (juce::jlimit (20.0f, 28.0f, bandHeight - 3.0f),
                                                     width - faceLeft - gap - textRoom - textEndInset));
    const float lineTop = viewTop + 15.0f, lineHeight = 10.0f;
    QuietMessageLayout layout;
    layout.face = { bandStart + faceLeft, lineTop + lineHeight / 2.0f - side / 2.0f, side, side };
    const float textX = layout.face.getRight() + gap;
    layout.text = { textX, lineTop, juce::jmax (bandEnd - textEndInset - textX, 1.0f), lineHeight };
    return layout;
}

juce::Rectangle<int> noiseFloorHintArea (juce::Rectangle<int> learnArea)
{
    const int centreX = learnArea.getX() + learnArea.getWidth() / 2;
    // This area must hold the bubble at every stage of its fade. It is 10 units wider than the box
    // on either side, and the box's top moves only between 4 and 7 units below learnArea, well
    // inside.
    return { centreX - 99, learnArea.getBottom() - 3, 198, 55 };
}

juce::Rectangle<float> noiseFloorHintBox (juce::Rectangle<int> learnArea, float alpha)
{
    const float tipX = (float) learnArea.getX() + (float) learnArea.getWidth() / 2.0f;
    const float tipY = (float) learnArea.getBottom();
    // The lift is -3 at alpha 0 and 0 at alpha 1, so the box sinks into place as it appears.
    // Clamping alpha stops a value out of range from moving it further.
    const float lift = -3.0f * (1.0f - juce::jlimit (0.0f, 1.0f, alpha));
    return { tipX - 89.0f, tipY + 7.0f + lift, 178.0f, 35.0f };
}

//==================================================================================================
juce::Rectangle<float> MatrixGeometry::cell (int column, int row) const noexcept
{
    return { area.getX() + (float) column * (cellWidth + gap), area.getY() + (float) row * (cellHeight + gap), cellWidth, cellHeight };
}

float MatrixGeometry::columnLine (int index) const noexcept
{
    // Lines before the last are the left edges of cells. The last one is taken from the right edge
    // of the final cell, because the formula would put it one gap beyond the matrix.
    return index < columns ? area.getX() + (float) index * (cellWidth + gap) : cell (columns - 1, 0).getRight();
}

float MatrixGeometry::rowLine (int index) const noexcept
{
    return index < rows ? area.getY() + (float) index * (cellHeight + gap) : cell (0, rows - 1).getBottom();
}

MatrixGeometry makeMatrixGeometry (juce::Rectangle<int> area, int columns, int rows)
{
    MatrixGeometry geometry;
    geometry.area = area.toFloat();
    geometry.columns = juce::jmax (1, columns);
    geometry.rows = juce::jmax (1, rows);
    const float width = (float) area.getWidth(), height = (float) area.getHeight();
    // The gap follows the width alone and serves both axes. The editor's 527-wide matrix gets
    // about 3.96, and 8 columns then leave cells about 62.4 wide.
    geometry.gap = juce::jmax (1.0f, width / 532.0f * 4.0f);
    geometry.cellWidth = (width - (float) (geometry.columns - 1) * geometry.gap) / (float) geometry.columns;
    geometry.cellHeight = (height - (float) (geometry.rows - 1) * geometry.gap) / (float) geometry.rows;
    return geometry;
}

bool hitTestMatrixCell (const MatrixGeometry& geometry, juce::Point<float> p, int& column, int& row)
{
    // Both outputs are set to -1 first, so a miss never leaves the caller with an older cell.
    column = -1;
    row = -1;
    if (geometry.area.isEmpty())
        return false;
    for (int r = 0; r < geometry.rows; ++r)
    {
        for (int c = 0; c < geometry.columns; ++c)
        {
            const auto cell = geometry.cell (c, r);
            if (p.x >= cell.getX() && p.x < cell.getRight() && p.y >= cell.getY() && p.y < cell.getBottom())
            {
                column = c;
                row = r;
                return true;
            }
        }
    }
    return false;
}

//==================================================================================================
bool RecordRange::coversWholeMatrix (int columns, int rows) const noexcept
{
    return columnStart == 0 && columnEnd == columns && rowStart == 0 && rowEnd == rows;
}

bool RecordRange::contains (int column, int row) const noexcept
{
    return column >= columnStart && column < columnEnd && row >= rowStart && row < rowEnd;
}

bool RecordRange::operator== (const RecordRange& other) const noexcept
{
    return columnStart == other.columnStart && columnEnd == other.columnEnd && rowStart == other.rowStart && rowEnd == other.rowEnd;
}

RecordRange normaliseRecordRange (int columnStart, int columnEnd, int rowStart, int rowEnd, int columns, int rows)
{
    columns = juce::jmax (1, columns);
    rows = juce::jmax (1, rows);
    RecordRange range;
    range.columnStart = juce::jlimit (0, columns - 1, columnStart);
    // The end is compared with the start after clamping, which keeps at least one cell. With 8
    // columns, 10 to 12 becomes 7 to 8, and a reversed 5 to 3 becomes 5 to 6.
    range.columnEnd = columnEnd > range.columnStart ? juce::jmin (columns, columnEnd) : range.columnStart + 1;
    range.rowStart = juce::jlimit (0, rows - 1, rowStart);
    range.rowEnd = rowEnd > range.rowStart ? juce::jmin (rows, rowEnd) : range.rowStart + 1;
    return range;
}

juce::Point<float> recordRangeRulerOrigin (juce::Rectangle<int> matrixArea)
{
    // The half unit puts the point in the middle of a unit: a matrix ending at x 690 and starting
    // at y 76 gives 693.5 and 71.5.
    const auto x = (float) juce::roundToInt ((double) matrixArea.getRight() + 4.0) - 0.5f;
    const auto y = (float) juce::roundToInt ((double) matrixArea.getY() - 4.0) - 0.5f;
    return { x, y };
}

bool hitTestRecordRangeReset (juce::Rectangle<int> matrixArea, juce::Point<float> p)
{
    const auto origin = recordRangeRulerOrigin (matrixArea);
    // The square reaches 4 units into the matrix from the right and 3 from the top, so it overlaps
    // the corner cell and the order of a caller's hit tests matters.
    return p.x >= origin.x - 7.5f && p.x < origin.x + 7.5f && p.y >= origin.y - 7.5f && p.y < origin.y + 7.5f;
}

int hitTestRecordRangeHandle (const MatrixGeometry& geometry, const RecordRange& range, juce::Point<float> p)
{
    const auto origin = recordRangeRulerOrigin (geometry.area.toNearestInt());
    const auto first = geometry.cell (range.columnStart, range.rowStart);
    // The end indices are exclusive, hence the -1. The range must hold at least one cell, as
    // normaliseRecordRange ensures.
    const auto last = geometry.cell (range.columnEnd - 1, range.rowEnd - 1);
    const bool onColumnRuler = p.x >= first.getX() - 6.0f && p.x < last.getRight() + 6.0f
                               && p.y >= origin.y - 5.0f && p.y < origin.y + 5.0f;
    const bool onRowRuler = p.x >= origin.x - 5.0f && p.x < origin.x + 5.0f
                            && p.y >= first.getY() - 6.0f && p.y < last.getBottom() + 6.0f;
    if (! onColumnRuler && ! onRowRuler)
        return 0;

    // Near the corner both bands can hold p. The distance to each ruler's centre line decides, and
    // a tie goes to the column ruler.
    const bool rowRuler = onRowRuler && (! onColumnRuler || std::abs (p.x - origin.x) < std::abs (p.y - origin.y));
    if (rowRuler)
        return std::abs (p.y - last.getBottom()) < std::abs (p.y - first.getY()) ? 4 : 3;
    // A point anywhere along the ruler picks the closer edge, so the whole length between the
    // edges can be grabbed. The exact middle gives the start edge.
    return std::abs (p.x - last.getRight()) < std::abs (p.x - first.getX()) ? 2 : 1;
}

namespace
{
template <typename LineAt>
int nearestLine (int count, float position, LineAt lineAt)
{
    int best = 0;
    float bestDistance = std::abs (position - lineAt (0));
    // There is one more line than there are cells, so the loop includes count. The strict
    // comparison below keeps the lower index on a tie.
    for (int i = 1; i <= count; ++i)
    {
        const float distance = std::abs (position - lineAt (i));
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}
} // namespace

int nearestColumnLine (const MatrixGeometry& geometry, float x)
{
    return nearestLine (geometry.columns, x, [&geometry] (int i) { return geometry.columnLine (i); });
}

int nearestRowLine (const MatrixGeometry& geometry, float y)
{
    return nearestLine (geometry.rows, y, [&geometry] (int i) { return geometry.rowLine (i); });
}

RecordRange dragRecordRange (const MatrixGeometry& geometry, RecordRange range, int mode, juce::Point<float> p)
{
    if (mode == 3 || mode == 4)
    {
        const int line = nearestRowLine (geometry, p.y);
        if (mode == 3)
            range.rowStart = juce::jlimit (0, range.rowEnd - 1, line);
        else
            range.rowEnd = line > range.rowStart ? juce::jmin (geometry.rows, line) : range.rowStart + 1;
    }
    else if (mode == 1 || mode == 2)
    {
        const int line = nearestColumnLine (geometry, p.x);
        if (mode == 1)
            range.columnStart = juce::jlimit (0, range.columnEnd - 1, line);
        else
            range.columnEnd = line > range.columnStart ? juce::jmin (geometry.columns, line) : range.columnStart + 1;
    }
    return range;
}

//==================================================================================================
std::optional<int> stepperZoneAt (juce::Rectangle<int> panel, juce::Point<float> p)
{
    const auto left = (float) panel.getX(), width = (float) panel.getWidth();
    if (p.x < left || p.x >= left + width || p.y < (float) panel.getY() || p.y >= (float) panel.getBottom())
        return std::nullopt;
    // A panel 73 wide has margins of 23.36. A point exactly on either inner boundary counts as the
    // middle.
    const float margin = 0.32f * width;
    if (p.x < left + margin)
        return -1;
    if (p.x > left + width - margin)
        return 1;
    return 0;
}

juce::Rectangle<int> stepperValueBox (juce::Rectangle<int> panel)
{
    if (panel.isEmpty())
        return {};
    // The proportions are based on a panel 33 high. The editor's 73 x 29 panels give k = 16, so
    // the box starts 18 from the left and 12 from the top and measures 37 x 14.
    const float v = (float) panel.getHeight() / 33.0f;
    const int k = juce::roundToInt (18.0f * v);
    return { panel.getX() + k + 2, panel.getY() + juce::roundToInt (14.0f * v), juce::jmax (panel.getWidth() - 2 * k - 4, 0),
             juce::jmax (juce::roundToInt (16.0f * v), 0) };
}

juce::Rectangle<int> stepperValueEditorBounds (juce::Rectangle<int> panel, float scale)
{
    const auto box = stepperValueBox (panel);
    // The box grows by 1 unit at the sides and 2 above and below before scaling, then rounds
    // outward. That 37 x 14 box becomes 39 x 18 pixels at scale 1.
    const int left = (int) std::floor ((float) (box.getX() - 1) * scale);
    const int top = (int) std::floor ((float) (box.getY() - 2) * scale);
    const int right = (int) std::ceil ((float) (box.getX() + juce::jmax (box.getWidth(), -2) + 1) * scale);
    const int bottom = (int) std::ceil ((float) (box.getBottom() + 2) * scale);
    return { left, top, right - left, bottom - top };
}

juce::Rectangle<float> dropHighlightBox()
{
    // This leaves a margin of 10 on all four sides of the 700 x 573 window.
    return { 10.0f, 10.0f, 680.0f, 553.0f };
}
} // namespace zorvi::ui
