#pragma once
#include <JuceHeader.h>
#include <array>
#include <optional>

// Geometry of the main window in its 700 x 573 logical space: the conversion to window pixels, the
// fixed layout, the matrix cells, the record-range rulers and the stepper zones. Plain inputs, plain
// results; the editor and its tests share them. Rectangle tests are half-open: left and top edges
// belong to a rectangle, right and bottom edges do not.
namespace zorvi::ui
{
//==================================================================================================
// Logical units and window pixels

// A logical rectangle at the scale factor as window pixels, rounded outward (floor of the left and
// top edges, ceiling of the right and bottom edges), so that it never shrinks.
juce::Rectangle<int> logicalToWindow (juce::Rectangle<float> logical, float scale);

// The same, clipped to the editor's bounds (empty when nothing is left).
juce::Rectangle<int> logicalToWindowClipped (juce::Rectangle<int> logical, float scale, juce::Rectangle<int> editorBounds);

// Half-open containment of a point in a rectangle grown by `grow` on every side (a negative grown
// size counts as empty).
bool containsGrown (juce::Rectangle<int> area, juce::Point<float> p, float grow);

//==================================================================================================
// Fixed layout

constexpr int contentTop = 69;
constexpr int contentHeight = 477;

// The rectangles of one slot card of the visible bank (indexInBank 0..4).
struct SlotCardLayout
{
    juce::Rectangle<int> card, name, leadStar, polarity, solo, mute, gain, meter;
};
SlotCardLayout slotCardLayout (int indexInBank);

// The INFO panel and the matrix: the INFO panel starts at contentTop + 314, or 33 lower while a live
// review can be accepted (room for the wide review buttons, or for ACCEPT below the recording
// controls of a stopped review); expanded, it spans the full width and the matrix ends above it.
struct InfoAndMatrixAreas
{
    juce::Rectangle<int> infoPanel, matrix;
};
InfoAndMatrixAreas infoAndMatrixAreas (bool expanded, bool acceptReady);

// The six live-review buttons (CONTINUE, RETAKE, ONE CELL, DELETE, UNDO, STOP) over the steppers.
std::array<juce::Rectangle<int>, 6> liveReviewButtonAreas (juce::Rectangle<int> retrigger, juce::Rectangle<int> velocity,
                                                           juce::Rectangle<int> roundRobin, bool acceptReady);

// ACCEPT on its own after a review with a full matrix was stopped: 150 wide, in the row below the
// recording controls (the row the wide review layout gives DELETE and UNDO).
juce::Rectangle<int> stoppedReviewAcceptArea (juce::Rectangle<int> roundRobin);

// Places the quiet-please message on the learning band [bandStart, bandEnd] of the recording view
// whose top is viewTop, the band bandHeight high. The face sits on the left: a square whose side is
// bandHeight - 3 kept between 20 and 28 units, made narrower on a narrow band so that the text keeps
// its room. The text sits right of the face with a gap, on the 10-unit line from viewTop + 15 that
// the face is centred on, and ends 1 unit before the band's end.
struct QuietMessageLayout
{
    juce::Rectangle<float> face, text;
};
QuietMessageLayout quietMessageLayout (float bandStart, float bandEnd, float viewTop, float bandHeight);

/** The file-drop highlight's box, over the whole window; its repaint area is this box with its
    outline's stroke. */
juce::Rectangle<float> dropHighlightBox();

// The noise-floor hint bubble: its 198 x 55 repaint area below LEARN, and its box (178 x 35) at
// opacity alpha, lifted by up to 3 units while it fades.
juce::Rectangle<int> noiseFloorHintArea (juce::Rectangle<int> learnArea);
juce::Rectangle<float> noiseFloorHintBox (juce::Rectangle<int> learnArea, float alpha);

//==================================================================================================
// Matrix cells

// The cell grid of the matrix view: the gap is max(1, width / 532 x 4) on both axes; columns and
// rows are taken as at least 1. Cells outside the matrix extrapolate.
struct MatrixGeometry
{
    juce::Rectangle<float> area;
    int columns = 1, rows = 1;
    float gap = 1.0f, cellWidth = 0.0f, cellHeight = 0.0f;

    juce::Rectangle<float> cell (int column, int row) const noexcept;
    // The position of grid line i (0..columns or 0..rows) along one axis; the last line is the
    // right or bottom edge of the last cell.
    float columnLine (int index) const noexcept;
    float rowLine (int index) const noexcept;
};
MatrixGeometry makeMatrixGeometry (juce::Rectangle<int> area, int columns, int rows);

// The cell whose drawn rectangle holds p (gaps and right or bottom edges hit nothing).
bool hitTestMatrixCell (const MatrixGeometry&, juce::Point<float> p, int& column, int& row);

//==================================================================================================
// Record range

// The record range with its edges limited to the matrix; it always holds at least one cell.
struct RecordRange
{
    int columnStart = 0, columnEnd = 1, rowStart = 0, rowEnd = 1;

    bool coversWholeMatrix (int columns, int rows) const noexcept;
    bool contains (int column, int row) const noexcept;
    bool operator== (const RecordRange& other) const noexcept;
};
RecordRange normaliseRecordRange (int columnStart, int columnEnd, int rowStart, int rowEnd, int columns, int rows);

// Where the two rulers meet: x of the row ruler right of the matrix, y of the column ruler above it.
juce::Point<float> recordRangeRulerOrigin (juce::Rectangle<int> matrixArea);

// The 15 x 15 reset control centred on the rulers' meeting point.
bool hitTestRecordRangeReset (juce::Rectangle<int> matrixArea, juce::Point<float> p);

// The ruler edge under p: 0 none, 1 first column, 2 end column, 3 first row, 4 end row. Where both
// rulers' bands hold p the nearer ruler wins.
int hitTestRecordRangeHandle (const MatrixGeometry&, const RecordRange&, juce::Point<float> p);

// The grid line nearest to a position along one axis; the lower index wins a tie.
int nearestColumnLine (const MatrixGeometry&, float x);
int nearestRowLine (const MatrixGeometry&, float y);

// The range after dragging the edge named by mode to p: edges snap to grid lines and never cross.
RecordRange dragRecordRange (const MatrixGeometry&, RecordRange range, int mode, juce::Point<float> p);

//==================================================================================================
// Steppers

// The zone of a stepper panel under p: -1 the left 32 % (down), +1 the right 32 % (up), 0 the middle;
// std::nullopt outside the panel.
std::optional<int> stepperZoneAt (juce::Rectangle<int> panel, juce::Point<float> p);

// The value box of a stepper panel, where a double click opens typed entry.
juce::Rectangle<int> stepperValueBox (juce::Rectangle<int> panel);

// The typed-entry editor's window bounds over a panel's value box at the scale factor.
juce::Rectangle<int> stepperValueEditorBounds (juce::Rectangle<int> panel, float scale);
} // namespace zorvi::ui
