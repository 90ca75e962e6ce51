#pragma once
#include <JuceHeader.h>

#include <array>

// Geometry and drawing of what the matrix view shows over its cells: the retake range of a live
// review, the recording markers (corner brackets with a glow and a label) and the live input ring
// of the cell being captured. Plain inputs, plain results, so that each rule is checked without a
// window; the editor's overlay pass (MatrixOverlays.cpp) decides which of them a state shows.
// Message thread only (they draw into a Graphics or return values).
namespace zorvi::ui
{
// The base colour of every marker and of the live ring.
extern const juce::Colour markerRed;

//==================================================================================================
// Retake range

// The cells of a live-review retake, numbered column x rows + row, the end exclusive: the armed
// range when the processor has one (first >= 0); otherwise, with FROM HERE chosen on a selected
// cell, from that cell to the end of the matrix. `current` is the processor's next index.
struct RetakeOverlayRange
{
    int first = -1, end = -1, current = -1;
    bool isEmpty() const noexcept { return first < 0 || end <= first; }
};
RetakeOverlayRange retakeOverlayRange (int armedFirst, int armedNext, int armedEnd, int selectedColumn, int selectedRow,
                                       bool retakeFromHere, int columns, int rows);

// The cell of a retake index: column index / rows, row index mod rows (rows taken as at least 1).
juce::Point<int> retakeIndexToCell (int index, int rows);

//==================================================================================================
// Capture numbers

// The box of a capture number in a cell: the cell rounded to whole units, inset by 3, at most 15 high.
juce::Rectangle<int> captureNumberBox (juce::Rectangle<float> cell);

// The capture number's text: "#7"; for a take that is missing audio "#7 AUDIO MISSING" where the
// box is wide enough at the font, else "#7 !".
juce::String captureNumberText (int captureNumber, bool audioMissing, float boxWidth, const juce::Font& font);

//==================================================================================================
// Cell markers

// The parts of a marker on a cell of side m = min(width, height).
struct CellMarkerGeometry
{
    float armLength = 0.0f;           // max(0.18 m, 4)
    float inset = 0.0f;               // max(0.065 m, 3)
    juce::Rectangle<float> brackets;  // the cell reduced by the inset
    float coreWidth = 0.0f;           // the bracket stroke
    float glowWidth = 0.0f;           // the widest glow stroke beyond the core
    float glowStrength = 0.0f;
    bool hasRoomForText = false;      // the cell is at least 72 x 42
    float fontHeight = 11.0f;
    juce::Rectangle<int> textBox;
};
CellMarkerGeometry cellMarkerGeometry (juce::Rectangle<float> cell, bool recording, float pulse);

// The four corner brackets, each two arms meeting at a corner of the bracket rectangle.
juce::Path cellMarkerBrackets (const CellMarkerGeometry&);

// Brackets with their glow, the recording fill and frame when recording, and the text when the
// cell has room for it (callers pass an empty text to suppress it).
void drawCellMarker (juce::Graphics&, juce::Rectangle<float> cell, const juce::String& text, bool recording, float pulse);

// The whole pixels a marker on the cell may touch: its glow reaches beyond the cell by half the
// widest glow stroke less the brackets' inset (a few units; under 10 for any cell).
juce::Rectangle<int> cellMarkerReach (juce::Rectangle<float> cell);

// The marker texts (U+25CF or U+2161, a space, the words).
juce::String recStartMarkerText();
juce::String recPausedMarkerText();
juce::String pausePendingMarkerText();
juce::String recordingMarkerText();

// The pulse of the captured cell at a time in ms: smoothstep of 0.5 + 0.5 sin(0.0042 t).
float capturePulse (double nowMs);

//==================================================================================================
// Live input ring

// The live input levels of the cell being captured, as a ring round the cell's centre: position i
// of 192 sits at the angle i x 2 pi / 192 from twelve o'clock, clockwise, so a ring that is not yet
// full is an arc growing from the top. Levels are scaled against a robust maximum of the ring.
class LiveRing
{
public:
    static constexpr int ringSize = 192;

    // levels: the 192-value ring; newestIndex: the index of the newest value; count: values written.
    LiveRing (const std::array<float, ringSize>& levels, int newestIndex, int count, juce::Rectangle<float> cell);

    // Values in the ring (at most 192); fewer than two draw nothing.
    int size() const noexcept { return n; }
    bool isDrawable() const noexcept { return n >= 2; }

    float getScale() const noexcept { return scale; }
    float getBaseRadius() const noexcept { return baseRadius; }
    float getAmplitude() const noexcept { return amplitude; }
    juce::Point<float> getCentre() const noexcept { return centre; }
    // The i-th value in time order (0 the oldest).
    float valueAt (int position) const noexcept;

    // The outer edge at ring position i (the newest value is at n - 1).
    juce::Point<float> liveRingPoint (int position) const noexcept;
    juce::Point<float> innerRingPoint (int position) const noexcept;
    // The outer edge for i = 0..n-1, then the inner edge back to 0, closed.
    juce::Path createPath() const;
    // The stroke width for the cell: min(1.35, 0.009 m), but 0.55 when that is below 0.55.
    float strokeWidth() const noexcept;

private:
    float offsetAt (int position) const noexcept;
    juce::Point<float> pointAt (int position, float radius) const noexcept;

    std::array<float, ringSize> values {};
    int n = 0;
    float scale = 0.000001f, baseRadius = 0.0f, amplitude = 0.0f, side = 0.0f;
    juce::Point<float> centre;
};

// Fill, stroke and head dot of a drawable ring.
void drawLiveRing (juce::Graphics&, const LiveRing&, float pulse);
} // namespace zorvi::ui
