#pragma once
#include <JuceHeader.h>

#include "engine/PluginProcessor.h"

#include <array>
#include <vector>

// The INFO panel's rules in its logical pixels: the button rows, the waveform editor's times, view
// range, zoom and time grid, the texts it shows, the Dynamics graph's scales and curves, and the
// punch tuner's scale and labels. Plain inputs, plain results: the editor's painting and mouse code
// and the tests share them, so nothing here needs a window. Any thread; nothing here allocates
// beyond the results it returns.
namespace zorvi::ui::info
{
using Processor = ZorviQuendalAudioProcessor;

// Rounding to the nearest integer with halves to even, as every rounded value of the panel uses.
int roundHalfEven (double value) noexcept;

// Whether p lies on a handle grown by `grow` on every side; a handle not drawn (empty) never.
bool onHandle (juce::Rectangle<float> handle, juce::Point<float> p, float grow = 0.0f) noexcept;

//==================================================================================================
// Frame

// The two tabs of the tab row (x, y of the panel, ty the row's top, W the content width, th the
// row's height): 0 WAVEFORM or TUNER, 1 DYNAMICS; a side that would be below 1 px is 0.
std::array<juce::Rectangle<int>, 2> infoTabAreas (int panelX, int ty, int contentWidth, int rowHeight);

// The record-range label: "RANGE  V1-V5  RR1-RR5" for the effective range (ends exclusive).
juce::String recordRangeLabel (int firstColumn, int endColumn, int firstRow, int endRow);

// What the status line under the tabs reads of the recording.
struct RecordingLineState
{
    bool review = false, pauseRequested = false, listening = false, capturing = false;
    // The window shows ACCEPT & DISTRIBUTE for the review (a full matrix, nothing left to finish).
    bool acceptOffered = false;
    // The live source with no audio device running: nothing can be recorded.
    bool audioDeviceMissing = false;
    // Listening was stopped by a change of the audio device (its inputs, its buffer size or rate).
    bool pausedByDeviceChange = false;
    int rangeCellCount = 0;
};

// During a live review: "FINISHING HIT..." (a pause pending, or a hit still being captured after
// listening ended), "RECORDING IN ORDER", "CHECK, THEN ACCEPT" exactly while ACCEPT is on show,
// else "PAUSED - REVIEW OR CONTINUE" ("PAUSED - DEVICE CHANGED" when a change of the audio device
// stopped listening); otherwise the record range's cells ("25 CELLS"). Where the line would invite
// recording, a missing audio device is said instead (noAudioDeviceText).
juce::String recordingStatusLine (const RecordingLineState& state);

// What the window says when a change of the audio device stopped listening: "PAUSED - DEVICE CHANGED".
juce::String pausedByDeviceChangeText();

//==================================================================================================
// Waveform editor controls

// The 16 items of the control set, by index: OVERLAY, polarity, A, T, FIT, separator, END mode,
// fade curve, APPLY CELL, APPLY ALL, AUTO TRIM, UNDO, "START", "TAIL", CANCEL, separator.
constexpr int infoControlCount = 16;
int infoControlPreferredWidth (int item) noexcept;

// One row of controls: the items keep their preferred widths scaled down (never up) to the row
// less a 1 px gap between items, at least 1 px each; a last pass takes 1 px off items from the end
// while the row is still too wide. Returns one rectangle per index, in order.
std::vector<juce::Rectangle<int>> layoutInfoButtonRow (juce::Rectangle<int> row, const int* items, int count);

// What the compact WAVEFORM editor shows in the height it has below the status lines. The header
// (12) with its gap (2) and a waveform of at least 30 units come first; then, while there is room,
// the OVERLAY / polarity / A / T / FIT row, the APPLY CELL / APPLY ALL / CANCEL row, the TAIL row,
// the footer band (11, and 2 above the grip) and the START / AUTO TRIM / UNDO row, each row 14 high
// and 1 from the row before. At the panel's usual height everything fits and the waveform gets the
// rest; while a finished take waits for ACCEPT the panel is 33 units shorter, and what does not
// fit is left out rather than drawn over the rest (Auto Trim cannot run during a live review).
struct CompactInfoEditorParts
{
    bool viewRow = false, applyRow = false, tailRow = false, footer = false, autoTrimRow = false;
    int waveformHeight = 0;
};
CompactInfoEditorParts compactInfoEditorParts (int height) noexcept;

//==================================================================================================
// Waveform editor times (seconds relative to the hit's time zero)

// What the waveform editor derives from the snapshot and the working settings of its slot.
struct InfoWaveformTimes
{
    double rate = 0.0;
    double displayStart = 0.0;      // first frame of the snapshot's audio
    double appliedStart = 0.0;      // AS: start of the processed sample
    double appliedEnd = 0.0;        // AE
    double detectedEnd = 0.0;       // DE
    double appliedFade = 0.0;       // AF: applied fade length
    double appliedFadeStart = 0.0;  // FS = AE - AF
    double workingOffset = 0.0;     // OFS
    double editedEnd = 0.0;         // EE: the working END (manual) or AE
    double pendingFadeStart = 0.0;  // PFS = EE - working fade
    double lo = 0.0, hi = 0.0;      // the FIT range

    bool offsetPending = false;     // the working offset differs from the sample's
    bool endChanged = false;
    bool fadeChanged = false;
    bool slotPending = false;       // END or fade changed
    bool padShown = false;          // an automatic END whose pad lies inside the sample
};

// The times of a valid snapshot with a positive rate; offsetMs and tail are the working values.
InfoWaveformTimes makeInfoWaveformTimes (const Processor::InfoWaveformSnapshot&, int workingOffsetMs,
                                         const Processor::SlotTailSettings& workingTail);

// The END of the shown slot from time zero in ms (halves to even, 20..5000); 1000 without a valid
// snapshot. A manual END starts from it.
int currentEndPositionMs (const Processor::InfoWaveformSnapshot&);
// The END of any slot of the snapshot's cell, as currentEndPositionMs gives it from that slot's own
// snapshot, so no other snapshot is copied for it; -1 when the snapshot holds no end of the slot's
// own (no audio of the slot, or an end that is the whole processed sample).
int slotEndPositionMs (const Processor::InfoWaveformSnapshot&, int slot);

// How many slots of the snapshot's cell have audio: OVERLAY needs two.
int slotsWithAudio (const Processor::InfoWaveformSnapshot&) noexcept;

struct TimeRange
{
    double start = 0.0, end = 0.0;
};

// The visible range for a view mode (0 FIT, 1 start view, 2 tail view, other free zoom) from the
// stored range: FIT when the mode is 0 or the stored range is empty; the start view is -10..+10 ms;
// the tail view ends at the working END with the fade and a lead-in before it; a free zoom keeps
// its width (at most the whole sample) and is pushed back inside the FIT range.
TimeRange visibleInfoRange (int mode, TimeRange stored, const InfoWaveformTimes&, bool settingsLoaded, int workingFadeMs);

// A zoom by factor (0.1..10) anchored at u (0..1 across the view): the span stays between 2 ms (or
// the whole sample when shorter) and the whole sample, the time under the anchor stays under it,
// the range stays inside FIT. The mode becomes FIT (0) at 99.9 % of the whole range, else 3.
struct ZoomResult
{
    TimeRange range;
    int mode = 0;
};
ZoomResult zoomInfoRange (int mode, TimeRange view, double lo, double hi, double anchor, double factor);

// Pans the view to a new start, keeping its span, inside FIT; the view returns to FIT when its
// span covers at least 99.9 % of FIT.
ZoomResult panInfoRange (TimeRange view, double newStart, double lo, double hi);

//==================================================================================================
// Time grid

// Divisions of a plot: one per 42 px, at least 2, at most 7.
int gridDivisions (double plotWidth) noexcept;

struct TimeGrid
{
    double stepMs = 1.0;
    int decimals = 0;               // of the tick labels
    std::vector<double> ticksMs;    // at most 64
};
TimeGrid makeTimeGrid (TimeRange view, double plotWidth);

// A tick's label: its value in ms with the grid's decimals and "ms" (0 for the tick at zero).
juce::String tickLabel (double tickMs, const TimeGrid&);
bool isZeroTick (double tickMs, const TimeGrid&) noexcept;

// The fade weight at B (0..1 of the fade) for a curve: 1 - B, 1 - B²(3 - 2B), (1 - B)².
float fadeWeight (Processor::SampleFadeCurve, double b) noexcept;

//==================================================================================================
// Waveform editor texts

// The slot's length in the header: "850 ms" below one second, "1.50 s" from one second on.
juce::String formatInfoLength (double lengthMs);

// What marks a take the audio device dropped cycles of, where its take is shown: "AUDIO MISSING".
juce::String audioMissingText();

// The header: "SL1  #12 V2/RR3  850 ms  PAD 180 ms  PENDING"; during a live review without the
// cell, the pad only for an automatic END inside the sample, PENDING only with unapplied edits;
// "AUDIO MISSING" after the number of a take the audio device dropped cycles of.
juce::String infoHeaderText (int slot, int captureNumber, bool liveReview, int column, int row, double lengthMs, bool padShown,
                             int padMs, bool pending, bool audioMissing = false);

// Whether a text fits one line of `width` at the font, squeezed to at most `minimumScale` of its
// width, so that a fitted drawing would not cut it short.
bool fitsOneLine (const juce::String& text, const juce::Font& font, float width, float minimumScale);

// The footer: "44.1 kHz  |  24 bit", "96 kHz  |  32-bit float", "48 kHz  |  bit depth —"; empty
// without a rate.
juce::String infoFooterText (double sampleRate, int bitDepth);

// The value row: OFFSET, FADE and END with the pending values marked ">n P".
juce::String offsetValueText (const InfoWaveformTimes&, int workingOffsetMs);
juce::String fadeValueText (const InfoWaveformTimes&, int workingFadeMs);
juce::String endValueText (const InfoWaveformTimes&, const Processor::SlotTailSettings& workingTail);

// The fade-curve button's text: "LINEAR", "SMOOTH" or "EXP".
juce::String fadeCurveText (Processor::SampleFadeCurve);

//==================================================================================================
// Auto Trim report

// What the AUTO TRIM alert says after a successful run: the plan's summary line ("4 proposed; 0
// already at proposed start; 0 need manual review."), the run's own line when starts moved ("AUTO
// TRIM: 4 CELLS. RAW RETAINED.", from `outcome`, the job's message), and "REVIEW TAKES: " with the
// takes to look at by hand; one line each.
juce::String autoTrimReport (const Processor::AutoTrimPlan& plan, bool startsMoved, const juce::String& outcome);

// Whether a successful run has something the user must be told without asking: a start moved, or a
// take needs manual review. The run that follows ACCEPT speaks only then.
bool autoTrimHasNews (const Processor::AutoTrimPlan& plan, bool startsMoved) noexcept;

//==================================================================================================
// Dynamics graph

// The half range of the round-robin delta axis: the smallest even dB not below twice the spread,
// at least 4.
float dynamicsRrRangeDb (float spreadDb) noexcept;

// The level at the plot's top edge: a multiple of 10, never below the highest level.
float dynamicsScaleTopDb (float lowestDb, float highestDb, float spreadDb, float rrRangeDb) noexcept;

// A delta axis label: "+4", "0", "-4".
juce::String deltaAxisLabel (float valueDb);

// The y of a level on the plot (bottom -60 dB, top topDb), clamped to the plot.
float dynamicsLevelY (juce::Rectangle<float> plot, float topDb, float levelDb) noexcept;
// The x of column k of `columns` across the plot.
float dynamicsColumnX (juce::Rectangle<float> plot, int columns, int column) noexcept;

// Whether column k gets a label when every n-th one fits (n from the columns' spacing).
bool dynamicsColumnLabelled (int column, int columns, float columnSpacing) noexcept;

// The monotone cubic through one value per column (no overshoot between points).
juce::Path makeDynamicsCurvePath (const std::array<float, 12>& valuesDb, int columns, juce::Rectangle<float> plot, float topDb);

// The level under a handle drag's y, with the y clamped to the plot and the scale kept from the
// last paint (bottom and top levels).
float dynamicsLevelAt (juce::Rectangle<float> plot, float bottomDb, float topDb, float y) noexcept;

//==================================================================================================
// Punch tuner

struct TunerScale
{
    float bottomDb = -60.0f, topDb = 0.0f;
};
// The meter's range round the pair of bounds, with a margin of 5.5 % (at least 0.25 dB) each side.
TunerScale tunerScaleFor (float boundA, float boundB) noexcept;
// The x of a level on the meter (clamped to the scale).
float tunerLevelX (juce::Rectangle<int> meter, TunerScale, float levelDb) noexcept;

// The suggestion row's text.
juce::String tunerSuggestionText (const Processor::PunchStats&);
// The bound tags: "V3" or "LOW", "V5" or "HIGH" (1-based neighbouring columns).
juce::String tunerLowTagText (int column);
juce::String tunerHighTagText (int column, int columns);

// A box of the given width centred on x and kept inside the row (x and width of the row).
juce::Rectangle<int> boxCentredInRow (float centreX, int width, juce::Rectangle<int> row);

// Two boxes of one row that would overlap are placed side by side about the middle of their
// centres, each on its own side, kept inside the row: close bounds keep readable labels.
void keepBoxesApart (juce::Rectangle<int>& a, juce::Rectangle<int>& b, juce::Rectangle<int> row);
} // namespace zorvi::ui::info
