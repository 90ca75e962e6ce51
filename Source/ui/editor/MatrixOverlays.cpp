// The matrix view's overlay pass, drawn after the cells: the retake range of a live review, the
// selected cell, capture numbers, the REC START, REC PAUSED, PAUSE PENDING and RECORDING markers
// with the live input ring, and the listening frame, drawn from the matrix's and the markers' shown
// values; the markers' value is made here from the processor and the editor's recording flags.

#include "ui/editor/ClipRegion.h"
#include "ui/editor/MatrixOverlays.h"
#include "ui/editor/PluginEditor.h"
#include "ui/info/InfoPanelRules.h"

#include <algorithm>
#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace zorvi::ui
{
// Opaque; the fainter strokes and fills set their own alpha on it. It also frames the takes that
// are missing audio.
const juce::Colour markerRed (0xffff4949u);

namespace
{
// Replaces the colour's alpha rather than multiplying it, and limits computed strengths to the
// range the float overload accepts.
juce::Colour withAlphaOf (juce::Colour colour, float alpha)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

// The size stops at zero instead of turning negative, though the corner still moves: a 4-unit
// width shrunk by 3 on both sides becomes 0 wide, 3 units further right.
juce::Rectangle<float> shrunk (juce::Rectangle<float> r, float left, float top, float right, float bottom)
{
    return { r.getX() + left, r.getY() + top, juce::jmax (0.0f, r.getWidth() - left - right), juce::jmax (0.0f, r.getHeight() - top - bottom) };
}

juce::String symbolText (const char* utf8Symbol, const char* words)
{
    // The symbols lie outside ASCII, so their bytes must be read as UTF-8 explicitly; a plain
    // `const char*` is taken as ASCII by juce::String.
    return juce::String (juce::CharPointer_UTF8 (utf8Symbol)) + " " + words;
}
} // namespace

//==================================================================================================
RetakeOverlayRange retakeOverlayRange (int armedFirst, int armedNext, int armedEnd, int selectedColumn, int selectedRow,
                                       bool retakeFromHere, int columns, int rows)
{
    // An armed range wins; only without one does the selected cell give a preview of what a retake
    // from there would cover. `current` is the armed position in both cases.
    RetakeOverlayRange range;
    range.current = armedNext;
    if (armedFirst >= 0)
    {
        range.first = armedFirst;
        range.end = armedEnd;
    }
    else if (selectedColumn >= 0 && selectedRow >= 0 && retakeFromHere)
    {
        rows = juce::jmax (1, rows);
        // Cells are numbered down each column, then on to the next one. In a grid of 5 columns by
        // 4 rows, column 2, row 1 gives 2 * 4 + 1 = 9, and the range runs from 9 up to, but not
        // including, 20.
        range.first = selectedColumn * rows + selectedRow;
        range.end = juce::jmax (1, columns) * rows;
    }
    return range;
}

juce::Point<int> retakeIndexToCell (int index, int rows)
{
    // The inverse of the numbering in retakeOverlayRange: with 4 rows, index 9 gives column 2, row
    // 1. Both must treat a row count below 1 as 1, which here also prevents a division by zero.
    rows = juce::jmax (1, rows);
    return { index / rows, index % rows };
}

juce::String captureNumberText (int captureNumber, bool audioMissing, float boxWidth, const juce::Font& font)
{
    const auto number = "#" + juce::String (captureNumber);
    if (! audioMissing)
        return number;
    // The full wording needs its measured width plus 4 units; in a narrower box the words shrink
    // to an exclamation mark. `font` has to be the font the text is then drawn with, or the
    // measurement means nothing.
    const auto whole = number + " " + info::audioMissingText();
    return font.getStringWidthFloat (whole) + 4.0f <= boxWidth ? whole : number + " !";
}

juce::Rectangle<int> captureNumberBox (juce::Rectangle<float> cell)
{
    const int x = juce::roundToInt (cell.getX()), y = juce::roundToInt (cell.getY());
    const int w = juce::roundToInt (cell.getWidth()), h = juce::roundToInt (cell.getHeight());
    // Three units in from the cell's edges and at most 15 high. A 40 by 30 cell gives 34 by 15, a
    // 40 by 12 cell gives 34 by 6, and a cell under 6 units gives an empty box rather than a
    // negative one.
    return { x + 3, y + 3, juce::jmax (0, w - 6), juce::jmin (15, juce::jmax (0, h - 6)) };
}

//==================================================================================================
CellMarkerGeometry cellMarkerGeometry (juce::Rectangle<float> cell, bool recording, float pulse)
{
    // Every size follows the cell's shorter side `m` with a lower limit, so markers stay visible
    // in dense grids. For a recording cell with m = 100 the arms are 18 long, the inset is 6.5 and
    // the core is held at 1.85 rather than 2.4.
    CellMarkerGeometry geometry;
    const float m = juce::jmin (cell.getWidth(), cell.getHeight());
    geometry.armLength = juce::jmax (m * 0.18f, 4.0f);
    geometry.inset = juce::jmax (m * 0.065f, 3.0f);
    geometry.brackets = shrunk (cell, geometry.inset, geometry.inset, geometry.inset, geometry.inset);
    geometry.coreWidth = recording ? juce::jlimit (1.1f, 1.85f, 0.024f * m) : juce::jlimit (1.1f, 1.55f, 0.016f * m);
    // The limits hold for one side of the line and the doubling makes it a full stroke width,
    // between 10 and 40. With m = 100 it swells from 11 at pulse 0 to 15 at pulse 1.
    geometry.glowWidth = 2.0f * juce::jlimit (5.0f, 20.0f, 0.055f * m + 2.0f * pulse);
    geometry.glowStrength = 0.045f + 0.035f * pulse;

    // Below this size the marker keeps its brackets and drops the words.
    geometry.hasRoomForText = cell.getWidth() >= 72.0f && cell.getHeight() >= 42.0f;
    geometry.fontHeight = juce::jlimit (11.0f, 14.0f, 0.13f * cell.getHeight());
    // The text starts 2 units inside the brackets. In a 100 by 80 cell the inset is 5.2, so p is
    // 7, the font is 11 high and the box measures 86 by 16.
    const int p = juce::roundToInt (geometry.inset + 2.0f);
    const int x = juce::roundToInt (cell.getX()), y = juce::roundToInt (cell.getY());
    const int w = juce::roundToInt (cell.getWidth()), h = juce::roundToInt (cell.getHeight());
    geometry.textBox = { x + p, y + p, juce::jmax (0, w - 2 * p),
                         juce::jmin (juce::roundToInt (geometry.fontHeight + 5.0f), juce::jmax (0, h - 2 * p)) };
    return geometry;
}

// Four separate open lines, one round each corner, in a single path: the middles of the sides stay
// open, and one stroke call paints all corners together.
juce::Path cellMarkerBrackets (const CellMarkerGeometry& geometry)
{
    const auto r = geometry.brackets;
    const float l = geometry.armLength;
    const float left = r.getX(), top = r.getY(), right = r.getRight(), bottom = r.getBottom();
    juce::Path path;
    path.startNewSubPath (left, top + l);
    path.lineTo (left, top);
    path.lineTo (left + l, top);
    path.startNewSubPath (right - l, top);
    path.lineTo (right, top);
    path.lineTo (right, top + l);
    path.startNewSubPath (right, bottom - l);
    path.lineTo (right, bottom);
    path.lineTo (right - l, bottom);
    path.startNewSubPath (left + l, bottom);
    path.lineTo (left, bottom);
    path.lineTo (left, bottom - l);
    return path;
}

// Painted from the back forwards: glow, core, recording tint and frame, then the words, so that
// the text stays readable over the rest.
void drawCellMarker (juce::Graphics& g, juce::Rectangle<float> cell, const juce::String& text, bool recording, float pulse)
{
    const auto geometry = cellMarkerGeometry (cell, recording, pulse);
    const auto brackets = cellMarkerBrackets (geometry);
    const float b = geometry.coreWidth;
    const juce::PathStrokeType::JointStyle joints = juce::PathStrokeType::curved;

    // The glow: eight strokes, widest and faintest first.
    for (int step = 0; step < 8; ++step)
    {
        // Widths fall from the full glow to an eighth of it while the strength factor climbs from
        // 0.24 to 0.905. The translucent strokes pile up towards the middle, which makes the
        // falloff. Adding the core width keeps even the narrowest stroke wider than the core.
        const float fraction = 1.0f - 0.125f * (float) step;
        g.setColour (withAlphaOf (markerRed, geometry.glowStrength * (0.24f + 0.095f * (float) step)));
        g.strokePath (brackets, juce::PathStrokeType (geometry.glowWidth * fraction + b, joints, juce::PathStrokeType::rounded));
    }

    // The core.
    const auto core = recording ? markerRed.interpolatedWith (juce::Colours::white, 0.16f * pulse) : markerRed;
    // The cast picks the overload that takes 0 to 255; the float overload expects 0 to 1.
    g.setColour (core.withAlpha ((juce::uint8) (recording ? 0xfa : 0xe0)));
    g.strokePath (brackets, juce::PathStrokeType (b, joints, juce::PathStrokeType::rounded));

    if (recording)
    {
        g.setColour (withAlphaOf (markerRed, 0.055f * (1.0f + pulse)));
        g.fillRect (shrunk (cell, 1.0f, 1.0f, 1.0f, 1.0f));
        g.setColour (withAlphaOf (markerRed, 0.76f + 0.2f * pulse));
        // drawRect puts its line inside the rectangle, so the frame does not leave the cell;
        // cellMarkerReach relies on that.
        g.drawRect (shrunk (cell, 0.35f * b, 0.35f * b, 0.35f * b, 0.35f * b), b);
    }

    // The text is empty while a record-range edge is being dragged.
    if (geometry.hasRoomForText && text.isNotEmpty())
    {
        g.setFont (juce::Font (geometry.fontHeight, juce::Font::bold));
        g.setColour (markerRed.withAlpha ((juce::uint8) 0xf5));
        // One line, squeezed to no less than 62 % of its width before it is cut short.
        g.drawFittedText (text, geometry.textBox, juce::Justification::centred, 1, 0.62f);
    }
}

// Used both for the area in makeMarkersShown and for the clip test in drawMatrixOverlays. Anything
// new that a marker draws outside its cell has to be counted here, or it would be clipped away or
// left behind on the screen.
juce::Rectangle<int> cellMarkerReach (juce::Rectangle<float> cell)
{
    // The widest glow stroke (the recording marker's, at the strongest pulse) reaches half its
    // width, core included, beyond the brackets, which lie `inset` inside the cell; one more unit
    // for its antialiased edge. Everything else a marker draws stays inside the cell.
    const auto geometry = cellMarkerGeometry (cell, true, 1.0f);
    // For a 20-unit cell the glow is 10 wide, the core 1.1 and the inset 3: 5.55 - 3 = 2.55, which
    // rounds up to 3 and becomes 4 with the extra unit. In large cells the inset can exceed the
    // glow, and the minimum of 1 applies.
    const float beyond = (geometry.glowWidth + geometry.coreWidth) * 0.5f - geometry.inset;
    return cell.getSmallestIntegerContainer().expanded (juce::jmax (1, (int) std::ceil (beyond) + 1));
}

namespace
{
// Made once: the markers' value is made on every UI tick.
struct MarkerTexts
{
    juce::String recStart, recPaused, pausePending, recording;
};

const MarkerTexts& markerTexts()
{
    // Built on the first call and shared from then on. The values are matched to the fields by
    // position, so their order must follow the struct's.
    static const MarkerTexts texts { symbolText ("\xe2\x97\x8f", "REC START"), symbolText ("\xe2\x85\xa1", "REC PAUSED"),
                                     symbolText ("\xe2\x85\xa1", "PAUSE PENDING"), symbolText ("\xe2\x97\x8f", "RECORDING") };
    return texts;
}
} // namespace

juce::String recStartMarkerText() { return markerTexts().recStart; }
juce::String recPausedMarkerText() { return markerTexts().recPaused; }
juce::String pausePendingMarkerText() { return markerTexts().pausePending; }
juce::String recordingMarkerText() { return markerTexts().recording; }

// One swell and fade takes about 1496 ms. The sine is shifted to 0 to 1 before the smoothing.
float capturePulse (double nowMs)
{
    // The sine's argument is kept small (one period is 2 pi / 0.0042 ms) so that float precision
    // holds however long the machine has been running.
    const double period = juce::MathConstants<double>::twoPi / 0.0042;
    const double phase = std::fmod (nowMs, period) * 0.0042;
    return smoothstep ((float) (0.5 + 0.5 * std::sin (phase)));
}

//==================================================================================================
LiveRing::LiveRing (const std::array<float, ringSize>& levels, int newestIndex, int count, juce::Rectangle<float> cell)
{
    // Copies the levels out of the circular buffer in order of age, so position 0 is the oldest
    // and n - 1 the newest.
    n = juce::jlimit (0, ringSize, count);
    // In a full buffer the oldest level sits just after the newest: newest 5 means oldest 6, and
    // the last index wraps to 0. A buffer not yet full is read from index 0.
    const int oldest = count >= ringSize ? (newestIndex + 1) % ringSize : 0;
    float largest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float value = levels[(size_t) ((oldest + i + ringSize) % ringSize)];
        values[(size_t) i] = value;
        largest = juce::jmax (largest, value);
    }

    // A robust top: the 97th percentile, but at least 18 % of the loudest value and never zero.
    float percentile = 0.0f;
    // With no levels the position would be -1, so the search is skipped and the percentile stays
    // 0.
    if (n > 0)
    {
        // A copy, because nth_element reorders its input and `values` must keep the order of time.
        auto sorted = values;
        // With n = 100 this is 99 * 0.97 = 96.03, so position 96. Only the first n entries are
        // searched; the unused ones behind them would distort the result.
        const int position = juce::jmin (n - 1, juce::roundToInt ((float) (n - 1) * 0.97f));
        std::nth_element (sorted.begin(), sorted.begin() + position, sorted.begin() + n);
        percentile = sorted[(size_t) position];
    }
    // One spike of 1.0 among levels of 0.05 gives a scale of 0.18: the quiet levels still show at
    // about 28 % and the spike is cut off at full height by offsetAt. The tiny floor prevents a
    // division by zero in silence.
    scale = juce::jmax (0.18f * largest, percentile, 0.000001f);

    centre = cell.getCentre();
    side = juce::jmin (cell.getWidth(), cell.getHeight());
    // The largest offset is 0.58 * 0.125 = 0.0725 of the side, so the band stays between radii of
    // 0.1725 and 0.3175: inside the cell, and clear of its centre.
    baseRadius = 0.245f * side;
    amplitude = 0.125f * side;
}

float LiveRing::valueAt (int position) const noexcept
{
    // A position without a level counts as silence, which puts the point on the base radius.
    return position >= 0 && position < n ? values[(size_t) position] : 0.0f;
}

float LiveRing::offsetAt (int position) const noexcept
{
    return amplitude * 0.58f * juce::jlimit (0.0f, 1.0f, valueAt (position) / scale);
}

juce::Point<float> LiveRing::pointAt (int position, float radius) const noexcept
{
    // Position 0 is at the top and positions run clockwise, as y grows downwards. The circle is
    // divided by `ringSize`, not by n, so a half-filled buffer draws half a circle and the ring
    // grows as levels arrive.
    const float angle = (float) position * juce::MathConstants<float>::twoPi / (float) ringSize - juce::MathConstants<float>::halfPi;
    return { centre.x + std::cos (angle) * radius, centre.y + std::sin (angle) * radius };
}

juce::Point<float> LiveRing::liveRingPoint (int position) const noexcept
{
    return pointAt (position, baseRadius + offsetAt (position));
}

juce::Point<float> LiveRing::innerRingPoint (int position) const noexcept
{
    // Mirrors liveRingPoint about the base radius, so the band is thickest where the level is
    // high.
    return pointAt (position, baseRadius - offsetAt (position));
}

juce::Path LiveRing::createPath() const
{
    juce::Path path;
    if (! isDrawable())
        return path;
    path.startNewSubPath (liveRingPoint (0));
    for (int i = 1; i < n; ++i)
        path.lineTo (liveRingPoint (i));
    // Out along the outer edge and back along the inner one, so the outline closes into a band
    // without crossing itself. Running the inner edge forwards would twist it.
    for (int i = n - 1; i >= 0; --i)
        path.lineTo (innerRingPoint (i));
    path.closeSubPath();
    return path;
}

float LiveRing::strokeWidth() const noexcept
{
    // Between 0.55 and 1.35: a side of 100 gives 0.9. The lower limit keeps the ring visible in
    // silence, when the band itself has no thickness.
    const float width = side * 0.009f;
    return width < 0.55f ? 0.55f : juce::jmin (1.35f, width);
}

void drawLiveRing (juce::Graphics& g, const LiveRing& ring, float pulse)
{
    if (! ring.isDrawable())
        return;
    const auto path = ring.createPath();
    g.setColour (markerRed.interpolatedWith (juce::Colours::white, 0.42f).withAlpha ((juce::uint8) 0xa3));
    g.fillPath (path);
    g.setColour (markerRed.interpolatedWith (juce::Colours::white, 0.65f).withAlpha ((juce::uint8) 0xd1));
    g.strokePath (path, juce::PathStrokeType (ring.strokeWidth(), juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    // The last position holds the newest level, so the dot marks where the ring is growing or
    // being renewed.
    const auto head = ring.liveRingPoint (ring.size() - 1);
    g.setColour (withAlphaOf (juce::Colours::white, 0.72f + 0.2f * pulse));
    g.fillEllipse (head.x - 1.25f, head.y - 1.25f, 2.5f, 2.5f);
}
} // namespace zorvi::ui

//==================================================================================================
zorvi::ui::MarkersShown Editor::makeMarkersShown() const
{
    // Gathers everything the markers need into one value, so that painting reads neither the
    // processor nor the recording flags for them.
    zorvi::ui::MarkersShown shown;
    // At least 1 each, so that the geometry has a cell to work with in an empty matrix.
    const int columns = juce::jmax (1, processorRef.columns.load()), rows = juce::jmax (1, processorRef.rows.load());
    shown.matrixArea = matrixArea;
    shown.columns = columns;
    shown.rows = rows;
    const auto inMatrix = [columns, rows] (int column, int row) { return column >= 0 && row >= 0 && column < columns && row < rows; };
    const bool listening = processorRef.listening.load();
    const bool shownSlotActive = processorRef.getCaptureSlotInfo (selectedSlot).active;

    // The marker text goes while a record-range edge is dragged.
    const auto markerText = [this] (const juce::String& text) { return matrixClampDragMode == 0 ? text : juce::String(); };
    // Does not check for room. The first marker needs listening to be off and the other two need
    // it on, so at most two are added; a further one must fit the array's size.
    const auto add = [&shown] (int column, int row, const juce::String& text, bool recording, float pulse) {
        shown.markers[(size_t) shown.count++] = { { column, row }, text, recording, pulse };
    };

    // REC START (or REC PAUSED) on the record-start cell.
    {
        const auto clamp = processorRef.getMatrixClamp();
        const auto range = zorvi::ui::normaliseRecordRange (clamp.velocityStart, clamp.velocityEnd, clamp.roundRobinStart, clamp.roundRobinEnd,
                                                           columns, rows);
        // Set up means a paused recording, or a complete matrix with either a chosen start cell or
        // a range narrower than the whole.
        const bool setUp = recordingPaused || (processorRef.matrixComplete.load() && (recordStartSet || ! range.coversWholeMatrix (columns, rows)));
        if (! listening && setUp && ! processorRef.review.load() && inMatrix (recordStartColumn, recordStartRow)
            && range.contains (recordStartColumn, recordStartRow))
            add (recordStartColumn, recordStartRow, markerText (recordingPaused ? zorvi::ui::recPausedMarkerText() : zorvi::ui::recStartMarkerText()),
                 false, recordingPaused ? 0.35f : 0.0f);
    }

    // REC START (or PAUSE PENDING) on the cell the next hit fills.
    if (statsReady && listening && shownSlotActive && inMatrix (nextTargetColumn, nextTargetRow))
        add (nextTargetColumn, nextTargetRow, markerText (pauseRequested ? zorvi::ui::pausePendingMarkerText() : zorvi::ui::recStartMarkerText()),
             false, pauseRequested ? 0.5f : 0.15f);

    // The cell being captured: pulsing fill, live input ring, RECORDING.
    if (capturing && listening && shownSlotActive && inMatrix (capturingColumn, capturingRow))
    {
        // The one pulse that follows the clock; the other markers get fixed values, so their glow
        // stands still.
        const float pulse = zorvi::ui::capturePulse (clock.nowMs());
        add (capturingColumn, capturingRow, markerText (pauseRequested ? zorvi::ui::pausePendingMarkerText() : zorvi::ui::recordingMarkerText()),
             true, pulse);
        // The captured cell's marker has to be the last one added: drawMatrixOverlays gives the
        // fill and the ring to the last marker when this flag is set.
        shown.captureShown = true;
        const auto snapshot = processorRef.getWaveformDisplaySnapshot();
        // One point makes no line, and the levels of another slot do not belong in the shown
        // matrix.
        if (snapshot.count >= 2 && snapshot.slot == selectedSlot)
        {
            shown.ringShown = true;
            shown.ringLevels = snapshot.points;
            shown.ringNewest = snapshot.lastIndex;
            shown.ringCount = snapshot.count;
        }
    }

    const auto geometry = zorvi::ui::makeMatrixGeometry (matrixArea, columns, rows);
    for (int i = 0; i < shown.count; ++i)
    {
        const auto cell = shown.markers[(size_t) i].cell;
        // The union with an empty rectangle is the other rectangle, so the area begins with the
        // first marker's reach and stays empty when there are no markers.
        shown.area = shown.area.getUnion (zorvi::ui::cellMarkerReach (geometry.cell (cell.x, cell.y)));
    }
    return shown;
}

// In the order in which they are drawn; a cell that carries two markers is listed twice.
std::vector<juce::Point<int>> Editor::shownMarkerCells() const
{
    const auto shown = makeMarkersShown();
    std::vector<juce::Point<int>> cells;
    for (int i = 0; i < shown.count; ++i)
        cells.push_back (shown.markers[(size_t) i].cell);
    return cells;
}

void Editor::drawMatrixOverlays (juce::Graphics& g, const zorvi::ui::MatrixShown& shown, const zorvi::ui::MarkersShown& markers)
{
    const auto area = shown.area;
    const int columns = juce::jmax (1, shown.columns), rows = juce::jmax (1, shown.rows);
    const auto inMatrix = [columns, rows] (int column, int row) { return column >= 0 && row >= 0 && column < columns && row < rows; };
    // The grid of the values drawn, never the model's of the moment: the cells beneath used the same.
    const auto geometry = zorvi::ui::makeMatrixGeometry (area, columns, rows);
    const auto cellAt = [&geometry] (int column, int row) { return geometry.cell (column, row); };

    // Each overlay lies over the ones before it. First the retake range of a running review.
    if (shown.reviewRunning)
    {
        // Filled in the order first, end, current; the end is one past the last index.
        const zorvi::ui::RetakeOverlayRange range { shown.retakeFirst, shown.retakeEnd, shown.retakeCurrent };
        for (int index = range.first; ! range.isEmpty() && index < range.end; ++index)
        {
            const auto position = zorvi::ui::retakeIndexToCell (index, rows);
            // A range taken for a larger grid may run past this one; such indices are skipped
            // rather than drawn outside the matrix.
            if (! inMatrix (position.x, position.y))
                continue;
            const auto cell = cellAt (position.x, position.y);
            const bool current = index == range.current;
            g.setColour (juce::Colour (current ? 0x3de8bb70u : 0x1ae8bb70u));
            g.fillRect (cell);
            const juce::Rectangle<float> outline (cell.getX() + 1.0f, cell.getY() + 1.0f, juce::jmax (0.0f, cell.getWidth() - 2.0f),
                                                  juce::jmax (0.0f, cell.getHeight() - 2.0f));
            // The first cell of the range and the current one get the heavier, brighter outline;
            // the current one also gets the stronger fill.
            const bool strong = index == range.first || current;
            g.setColour (juce::Colour (strong ? 0xf2e8bb70u : 0x8ce8bb70u));
            g.drawRect (outline, strong ? 2.0f : 1.0f);
        }
    }

    // The selected cell.
    if (inMatrix (shown.selectedColumn, shown.selectedRow))
    {
        const auto cell = cellAt (shown.selectedColumn, shown.selectedRow);
        const auto inset = [&cell] (float by) {
            return juce::Rectangle<float> (cell.getX() + by, cell.getY() + by, juce::jmax (0.0f, cell.getWidth() - 2.0f * by),
                                           juce::jmax (0.0f, cell.getHeight() - 2.0f * by));
        };
        // The gradient shadow of a rectangle: a blurred path shadow costs a 200 % paint about 6 ms.
        juce::DropShadow (juce::Colour (0x52f6f1e2u), 4, {}).drawForRectangle (g, inset (0.5f).getSmallestIntegerContainer());
        g.setColour (juce::Colour (0xf5f6f1e2u));
        // This frame covers the depth from 0.45 to 1.8 units and the fainter one below starts at
        // 1.65, so the two overlap slightly and no gap shows between them.
        g.drawRect (inset (0.45f), 1.35f);
        g.setColour (juce::Colour (0x94f6f1e2u));
        g.drawRect (inset (1.65f), 0.8f);
    }

    // Capture numbers of a live review; and, at all times, those of the takes that are missing
    // audio (the device dropped cycles while they were recorded), in red, their cells framed red.
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    for (int row = 0; row < rows; ++row)
    {
        for (int column = 0; column < columns; ++column)
        {
            // Samples are stored with a fixed stride of `maxMatrixSize` per row, whatever the
            // number of columns shown.
            const auto& info = shown.sample (row * maxMatrixSize + column);
            const bool audioMissing = info.hasSample && info.droppedDeviceCycles > 0;
            if (! info.hasSample || ! (shown.review || audioMissing))
                continue;
            const auto cell = cellAt (column, row);
            if (audioMissing)
            {
                g.setColour (zorvi::ui::markerRed);
                g.drawRect (cell.reduced (1.0f), 1.5f);
            }
            const auto box = zorvi::ui::captureNumberBox (cell);
            // Tested after the red frame, which surrounds the whole cell and may need painting
            // when the number's box does not.
            if (! zorvi::ui::clipRegionIntersects (g, box))
                continue;
            g.setColour (audioMissing ? zorvi::ui::markerRed.withAlpha ((juce::uint8) 0xe6) : juce::Colours::black.withAlpha ((juce::uint8) 0xb2));
            g.fillRect (box);
            g.setColour (juce::Colours::white);
            g.drawText (zorvi::ui::captureNumberText (info.captureNumber, audioMissing, (float) box.getWidth(), g.getCurrentFont()), box,
                        juce::Justification::centred, true);
        }
    }

    // The markers, each over the ones before it; the captured cell's with its pulsing fill and its
    // live ring. A marker's glow reaches beyond its cell; one whose reach lies outside the region
    // being painted is left out.
    const auto markerGeometry = zorvi::ui::makeMatrixGeometry (markers.matrixArea, markers.columns, markers.rows);
    for (int i = 0; i < markers.count; ++i)
    {
        const auto& marker = markers.markers[(size_t) i];
        const auto cell = markerGeometry.cell (marker.cell.x, marker.cell.y);
        if (! zorvi::ui::clipRegionIntersects (g, zorvi::ui::cellMarkerReach (cell)))
            continue;
        // The fill and the ring go down first, so that the brackets and the words drawn by
        // drawCellMarker lie over them.
        if (markers.captureShown && i == markers.count - 1)
        {
            g.setColour (zorvi::ui::markerRed.withAlpha (juce::jlimit (0.0f, 1.0f, 0.055f + 0.035f * marker.pulse)));
            g.fillRect (cell.reduced (1.0f));
            if (markers.ringShown)
                zorvi::ui::drawLiveRing (g, zorvi::ui::LiveRing (markers.ringLevels, markers.ringNewest, markers.ringCount, cell), marker.pulse);
        }
        zorvi::ui::drawCellMarker (g, cell, marker.text, marker.recording, marker.pulse);
    }

    // The listening frame round the whole matrix.
    if (shown.listening)
    {
        g.setColour (juce::Colour (0xe68f2f2fu));
        // Expanded by the line's own thickness, so the frame lies just outside the matrix and
        // covers no cell. Repainting it takes 2 units beyond the matrix area.
        g.drawRect (area.toFloat().expanded (2.0f), 2.0f);
    }
}
