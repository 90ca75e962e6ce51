#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"

#include <vector>

// The rules of the stem-import review overlay that need no window: its scale and rectangles, its
// texts, the enabling of its controls, the view range of the waveform, the exchange of cells when
// hits are dragged in the mini matrix, the reduction of the lead overview to pixel columns and the
// time ruler. Plain inputs, plain results; everything here may run on any thread (the stem files'
// checks on any but the window's).
namespace zorvi::ui::importReview
{
using Analysis = ZorviQuendalAudioProcessor::OfflineImportAnalysis;
using Hit = ZorviQuendalAudioProcessor::OfflineImportHit;

//==================================================================================================
// Stem files

// A full path whose extension is one of "wav;wave;aif;aiff;flac;ogg;mp3;m4a", in any case. Looks at
// the name alone.
bool isImportableAudioStemName (const juce::File&);
// Such a name leading to a regular file (a link to one counts; not a folder, a named pipe, a
// device or a socket). Looks at the path, which is the user's on any drive: never on the window's
// thread.
bool isImportableAudioStemFile (const juce::File&);
// A chosen or dropped file the import does not take, as the import tells it: the title of its alert
// and status line, and one sentence naming the file and saying why; no words when it is taken.
// The title says the cause: "UNSUPPORTED AUDIO STEM" for a file of another kind (a folder, a named
// pipe, device or socket, another extension), whose words offer the kinds this build reads;
// "IMPORT FAILED" for a stem that is gone or did not answer.
struct StemRefusal
{
    juce::String title, words;
};
// Why a chosen or dropped file cannot be imported. Looks at the path as isImportableAudioStemFile
// does: never on the window's thread.
StemRefusal refuseUnsupportedStem (const juce::File&);
// refuseUnsupportedStem's words alone; "" when the file can be imported.
juce::String describeUnsupportedStem (const juce::File&);
// The refusal of a stem whose path did not answer within the bound, with stemNotAnsweringText.
StemRefusal refuseStemNotAnswering (const juce::File&);
// What the import says of a stem whose path did not answer within the bound: "\"<name>\" did not
// answer: its drive may have stopped responding."
juce::String stemNotAnsweringText (const juce::File&);

//==================================================================================================
// Scale, rounding, colours

// The overlay's scale: its width / 700, limited to 1..2.
float overlayScale (int width);

// k x s rounded to the nearest integer, halves to the even neighbour.
int scaled (float k, float s);

// round(fraction x 255), 0 at or below 0 and 255 at or above 1.
juce::uint8 alphaByte (float fraction);

// The colour of velocity column `column` of `columns` (cyan-blue first, orange last), opaque.
juce::Colour layerColour (int column, int columns);

//==================================================================================================
// Layout

struct ReviewLayout
{
    juce::Rectangle<int> content, header, footer;
    juce::Rectangle<int> waveformArea, matrixArea, controlsArea, hitInfoArea;
    juce::Rectangle<int> excludeButton, autoButton, velocityFewerButton, velocityMoreButton, roundRobinFewerButton,
        roundRobinMoreButton;
    juce::Rectangle<int> amountKnob, targetKnob;
    juce::Rectangle<int> zoomOutButton, zoomInButton, fitButton, auditionButton;
    juce::Rectangle<int> cancelButton, confirmButton;
};

// Every rectangle of an overlay of the given size (the editor's size at 100, 150 or 200 %).
ReviewLayout computeReviewLayout (int width, int height);

// The waveform plot inside the waveform area (the hit-test and drawing area of the overview).
juce::Rectangle<float> waveformPlot (juce::Rectangle<int> waveformArea, float s);

// The mini-matrix grid inside the matrix area, with its cell geometry.
struct MiniMatrixGrid
{
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    int columns = 0, rows = 0;

    float cellWidth() const noexcept { return columns > 0 ? width / (float) columns : 0.0f; }
    float cellHeight() const noexcept { return rows > 0 ? height / (float) rows : 0.0f; }
    juce::Rectangle<float> bounds() const noexcept { return { x, y, width, height }; }
    // The cell inset by s on every side.
    juce::Rectangle<float> cellBounds (int column, int row, float s) const noexcept;
    // The cell under a point; (-1, -1) outside the grid or without cells.
    juce::Point<int> cellAt (juce::Point<float> p) const noexcept;
    // The cell under the point moved into the grid first; (-1, -1) only without cells.
    juce::Point<int> clampedCellAt (juce::Point<float> p) const noexcept;
};
MiniMatrixGrid miniMatrixGrid (juce::Rectangle<int> matrixArea, float s, int columns, int rows);

// The first included hit (in index order) assigned to the cell; -1 when none.
int hitInCell (const Analysis&, juce::Point<int> cell);

// Whether every single-hit cell is large enough to show its value (11 s bold) inline.
bool matrixValuesFitInline (const Analysis&, juce::Rectangle<int> matrixArea, float s);

// The text rectangle of a cell or tile: rounded, inset by G = max(round(2 s), 1) left and right and
// by 1 at the top and bottom.
juce::Rectangle<int> cellTextBox (juce::Rectangle<float> box, float s);

// A hover bubble of emphasis v (0..1) over a cell: grown from the cell towards the text's size (at
// least 1.65 x the cell, at most the grid), centred on the cell and kept inside the grid.
juce::Rectangle<float> hoverBubbleBounds (juce::Rectangle<float> cell, float textWidth, float fontHeight, float v, float s,
                                          const MiniMatrixGrid& grid);

//==================================================================================================
// Texts

// "12 DETECTED   |   V3 x RR4 = 12 CELLS   |   EXTRA 0   |   HIGH CONFIDENCE".
juce::String statisticsLine (const Analysis&);

// The cell conflict, the missing cells or the surplus of included hits; empty when the matrix is
// exactly filled.
juce::String assignmentWarning (const Analysis&);

// The value a hit shows in column `column`: its peak plus, with normalisation on, the column's gain,
// with one decimal.
juce::String hitValueText (const Analysis&, const Hit&, int column);

// The three lines about the primary hit; line3 is empty when it is not drawn.
struct HitInformation
{
    juce::String line1, line2, line3;
    juce::Colour line1Colour;
};
HitInformation hitInformation (const Analysis&, int primaryHit, int selectedCount);

// A knob's value text: "100.0%" for the amount knob, "-1.0 dB" for the target knob.
juce::String knobValueText (double value, bool amountKnob);

// The hover help of a point in the overlay.
juce::String reviewHelpText (juce::Rectangle<int> waveformArea, juce::Rectangle<int> matrixArea, juce::Point<int> p);

//==================================================================================================
// Controls

struct ReviewControlStates
{
    juce::String excludeText;
    bool exclude = false, velocityFewer = false, velocityMore = false, roundRobinFewer = false, roundRobinMore = false;
    bool zoomIn = false, zoomOutAndFit = false, audition = false, targetKnob = false, confirm = false;
};

// The hits the user has not excluded.
int countAvailableHits (const Analysis&);
// Whether two included hits inside the VV x RR grid share a cell.
bool hasCellConflict (const Analysis&);

// The control states for a selection already cleared of invalid indices.
ReviewControlStates computeReviewControlStates (const Analysis&, const std::vector<int>& selectedHits, int primaryHit,
                                                double viewStartSeconds, double viewEndSeconds);

//==================================================================================================
// Waveform view range

// L: the lead's length in seconds, at least 0.001 (0.001 without an overview).
double recordingLengthSeconds (const Analysis&);
// The shortest span the view may show: 1024 overview points or 50 ms, never more than L.
double minimumViewSpanSeconds (const Analysis&);

struct ViewRange
{
    double start = 0.0, end = 0.0;
};

// The view span scaled by `factor` (within the minimum span and L) around `centreSeconds`: centred on
// it when `centreOnHit`, otherwise keeping it at its place in the view.
ViewRange zoomViewRange (ViewRange view, double factor, double centreSeconds, bool centreOnHit, double lengthSeconds,
                         double minimumSpanSeconds);

// The view moved by `delta` wheel units (a positive delta moves it towards the start by 35 % of its
// span), its span unchanged.
ViewRange panViewRange (ViewRange view, double delta, double lengthSeconds);

// The hit a click at time t selects: the latest hit starting at or before t (the lowest index among
// equal times), else the earliest hit; -1 without hits.
int waveformHitAtTime (const std::vector<Hit>& hits, double t);

//==================================================================================================
// Mini-matrix drag

struct MatrixExchange
{
    bool valid = false;
    // Every hit's cell after the move (its current cell when the move is not valid).
    std::vector<juce::Point<int>> cells;
};

// Moving the selected hits by (dragCell - pressCell): each selected hit moves by the offset, and the
// unselected hits in the destination cells take the vacated cells in cell order. Invalid outside the
// grid, at the start cell, with a selected hit that is not included or would leave the grid, while
// any cell holds two included hits, or when more hits are displaced than cells vacated.
MatrixExchange previewMatrixExchange (const Analysis&, const std::vector<int>& selectedHits, juce::Point<int> pressCell,
                                      juce::Point<int> dragCell);

//==================================================================================================
// Waveform columns and ruler

// The overview reduced to `columnCount` pixel columns of the view [viewStart, viewEnd): per column
// the lowest minimum and highest maximum of its buckets. A column starts at the latest hit onset
// inside it and stops at the bucket of the next onset, so an attack never shares a column with the
// previous hit's tail. `sortedHitTimes` ascending.
void reduceOverviewColumns (const std::vector<float>& minimum, const std::vector<float>& maximum, double durationSeconds,
                            double viewStartSeconds, double viewEndSeconds, int columnCount,
                            const std::vector<double>& sortedHitTimes, std::vector<float>& columnMinimum,
                            std::vector<float>& columnMaximum);

// The end time t1 of pixel column k of C (the start of the next column, moved to the next smaller double).
double overviewColumnEndSeconds (double viewStartSeconds, double viewEndSeconds, int column, int columnCount);

struct RulerTick
{
    double valueMs = 0.0;          // from the primary hit's onset
    float x = 0.0f;
    float fade = 0.0f;             // 0..1
    float size = 0.0f;             // tick length in units of s
    bool labelled = false;
    juce::Rectangle<float> labelBox;
};

struct TimeRuler
{
    bool visible = false;
    float spanFade = 0.0f;         // F
    float x0 = 0.0f, x1 = 0.0f;    // the ruler line
    float baseline = 0.0f;
    std::vector<RulerTick> ticks;  // in drawing order
};

// The ruler from the primary hit at `hitSeconds` to `endSeconds` (the next hit or the end of the
// recording), inside a plot of the view [viewStart, viewEnd): its fade and its ticks with their
// labels, coarser intervals first; labels that would overlap an earlier one are left out.
TimeRuler computeTimeRuler (juce::Rectangle<float> plot, float s, double viewStartSeconds, double viewEndSeconds,
                            double hitSeconds, double endSeconds);
} // namespace zorvi::ui::importReview
