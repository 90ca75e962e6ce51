#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"
#include "ui/editor/ShownState.h"

#include <array>
#include <memory>

// The shown-state values of the main window's views (see ShownState.h): for each view that the
// editor paints itself, everything its painter reads, made by one function of the editor from the
// processor and the editor's own state (EditorRepaints.cpp). The painter draws from the value and
// nothing else, so the value's digest is what the view shows: `feed` hands every member to a
// ShownState, in declaration order. A member added to a value is added to its `feed` beside it.
// Plain values, copied freely; made and read on the message thread.
namespace zorvi::ui
{
using ShownProcessor = ZorviQuendalAudioProcessor;

ShownState& operator<< (ShownState&, const ShownProcessor::SlotTailSettings&);
ShownState& operator<< (ShownState&, const ShownProcessor::CellInfo&);
ShownState& operator<< (ShownState&, const ShownProcessor::PunchStats&);
ShownState& operator<< (ShownState&, const ShownProcessor::CellProcessingSettings&);
ShownState& operator<< (ShownState&, const ShownProcessor::CellProcessingEdits&);

//==================================================================================================
// The header's recording view: its plate, the learning band with its message, the noise-floor
// read-out, the slot label and LEARN. The moving envelope over the plate is a view of its own.
struct RecordingViewShown
{
    juce::Rectangle<int> area, learnArea;
    int slot = 0;
    float reveal = 0.0f, message = 0.0f;                           // the learning band and its message
    float floorFlash = 0.0f, learnFlash = 0.0f;
    bool learning = false, learnAvailable = false;
    int secondsDigit = 5;                                          // of a learn under way
    float progress = 0.0f;
    juce::String floorText;

    void feed (ShownState&) const;
};

// The live waveform in the recording view: the envelope of the last levels, its shadow and the
// centre line. It moves with every block while a slot has input, so it is a view of its own, no
// larger than the band its envelope and shadow reach: the labels and LEARN below it stay as they
// are.
struct LiveWaveformShown
{
    juce::Rectangle<int> area;                                     // the band the envelope may touch
    bool hasLevels = false;                                        // the live waveform has levels
    std::array<float, ShownProcessor::waveformRingSize> levels {}; // oldest first
    int levelsSlot = 0;                                            // the slot they were taken from
    bool levelsActive = false, levelsFromPreview = false;

    void feed (ShownState&) const;
};

// VELOCITY, ROUND-ROBIN, RETRIGGER and the PLAYBACK panel of the left column.
struct SteppersShown
{
    bool shown = false; // not while a running live review's buttons stand in the column
    bool live = false;
    juce::Rectangle<int> velocityArea, roundRobinArea, retriggerArea, playbackArea;
    int velocity = 0, roundRobin = 0, retrigger = 0;
    std::array<bool, 3> hovered {}; // VELOCITY, ROUND-ROBIN, RETRIGGER
    juce::String playbackText;
    bool playbackHovered = false;

    juce::Rectangle<int> area() const;
    void feed (ShownState&) const;
};

// LISTEN's face and the record-range brackets that close in on it.
struct ListenFaceShown
{
    bool shown = false;            // not while a running live review's buttons stand in the column
    juce::Rectangle<float> button; // LISTEN's bounds, logical
    juce::Rectangle<int> area;     // what the face and the brackets may touch
    bool dimmed = false, hovered = false;
    bool transport = false;        // the face is a play or stop control
    bool playbackRunning = false, listening = false, recordingPaused = false;
    float rangeIndicator = 0.0f;

    void feed (ShownState&) const;
};

// The pause bars on LISTEN's face while listening, pulsing with the clock, with their glow: they
// move on every tick, so they are a view of their own, no larger than they are.
struct ListenPulseShown
{
    juce::Rectangle<int> area; // the bars and their glow; empty while they are not shown
    float pulse = 0.0f;

    void feed (ShownState&) const;
};

// The visible bank's slot cards and the selection outline round them.
struct SlotCardShown
{
    juce::Rectangle<int> card, leadStarArea, polarityArea, soloArea, muteArea, nameArea, gainArea, meterArea;
    float selectionFade = 0.0f;
    bool available = false, active = false, stereo = false, lead = false, solo = false, muted = false;
    float outputGainDb = 0.0f;
    juce::String nameText;
    bool hasSamples = false, polarityInverted = false;

    void feed (ShownState&) const;
};

struct SlotCardsShown
{
    int selected = 0;
    bool recorded = false;      // the library holds samples (the gain read-outs light)
    int nameEditSlot = -1;      // the card whose name an editor covers
    std::array<SlotCardShown, ShownProcessor::numCaptureSlots> cards;
    juce::Rectangle<int> area;  // the cards and the meters, grown by the outline's reach

    void feed (ShownState&) const;
};

// The selected slot's level meter.
struct SlotMeterShown
{
    int slot = 0;
    juce::Rectangle<int> strip; // the whole meter
    juce::Rectangle<int> area;  // what a level can change: the segments from the highest lit or
                                // holding one down to the foot; empty while none is
    float levelDb = -60.0f, holdDb = -60.0f; // as drawn: clamped to -60..12, the hold -60 when none

    // How many segments there are, a segment's box in the strip (0 is the top one), the level at
    // its top (+12 dB for the first, 2 dB apart; its foot lies 2 dB lower) and whether it shows
    // the peak hold.
    static constexpr int segments = 36;
    static juce::Rectangle<int> segmentBox (juce::Rectangle<int> strip, int segment);
    static float segmentTopDb (int segment) noexcept { return 12.0f - 2.0f * (float) segment; }
    bool holdsPeak (int segment) const noexcept
    {
        return holdDb > -59.9f && holdDb > segmentTopDb (segment) - 2.0f && holdDb <= segmentTopDb (segment);
    }

    void feed (ShownState&) const;
};

//==================================================================================================
// The INFO panel: frame, tabs, status lines and the view it chooses (the waveform editor, the punch
// tuner with the Dynamics block, the DYNAMICS view). The waveform snapshot and the Dynamics model
// the painters draw are the editor's copies, identified here by their fetch and generation; the
// tuner's level is a view of its own (TunerLevelShown).
struct InfoPanelShown
{
    juce::Rectangle<int> area;
    bool expanded = false, dynamicsTab = false, tuner = false, review = false;
    int slot = 0, selectedColumn = -1, selectedRow = -1;
    bool gripHovered = false;

    // The recording lines and the record range beside the tabs.
    int filledCellCount = 0, capacity = 0;
    bool listening = false, capturing = false, pauseRequested = false, acceptOffered = false, deviceMissing = false;
    bool pausedByDeviceChange = false;
    int columns = 1, rows = 1;
    int rangeColumnStart = 0, rangeColumnEnd = 1, rangeRowStart = 0, rangeRowEnd = 1;

    // The waveform editor.
    bool waveformShown = false;  // a snapshot with audio is loaded
    int snapshotFetch = 0;       // which snapshot
    int captureNumber = 0;       // of the shown cell
    bool audioMissing = false;   // the device dropped cycles while the shown cell's take was recorded
    bool editValid = false;
    ShownProcessor::CellProcessingSettings settings;
    ShownProcessor::CellProcessingEdits edits;
    ShownProcessor::SlotTailSettings tail; // the working tail of the slot
    int workingOffsetMs = 0, leadSlot = 0;
    int zoomMode = 0;
    double viewStartSeconds = 0.0, viewEndSeconds = 0.0;
    bool overlay = false;
    int valueEditField = 0;
    bool valueEditorVisible = false;
    int pressedControl = 0;
    std::array<bool, ShownProcessor::numCaptureSlots> polarityInverted {};
    std::array<float, ShownProcessor::numCaptureSlots> outputGainDb {};
    bool autoTrimAvailable = false, canUndoAutoTrim = false;
    // The controls under the pointer, in the order of InfoControl.
    enum InfoControl
    {
        overlayControl,
        phaseControl,
        startViewControl,
        tailViewControl,
        fitControl,
        endModeControl,
        fadeCurveControl,
        applyCellControl,
        applyAllControl,
        cancelControl,
        autoTrimControl,
        undoAutoTrimControl,
        controlCount
    };
    std::array<bool, controlCount> hovered {};

    // The Dynamics views.
    int dynamicsGeneration = 0;
    bool dynamicsLocked = false, dynamicsPreviewActive = false;
    int dynamicsDragHandle = 0;
    float dynamicsScaleTopDb = 0.0f, dynamicsRrRangeDb = 0.0f;

    // The tuner.
    ShownProcessor::PunchStats punch;
    bool targetDragActive = false;
    int recordStartColumn = -1, recordStartRow = -1;

    void feed (ShownState&) const;
};

// The punch tuner's live level and the last hit over its meter, which move many times a second
// while the rest of the panel stands still.
struct TunerLevelShown
{
    juce::Rectangle<int> area; // the tuner's card as last painted, grown by 4; empty when not shown
    float needleDb = -60.0f;
    float hitAlpha = 0.0f, hitDb = -100.0f;

    void feed (ShownState&) const;
};

//==================================================================================================
// The matrix's cells as read from the library, per cell (index row x 12 + column): the shown
// slot's, the previous slot's while cross-fading, and the sample's own (its capture number and
// punch mark). Read again only when the library's edit generation, the matrix size, the slots or
// their output gains moved (Editor::makeMatrixShown), and shared, unchanged, by the values made
// meanwhile.
struct MatrixCellTable
{
    std::array<ShownProcessor::CellInfo, ShownProcessor::matrixCellCount> cells {}, previousCells {}, samples {};
};
using MatrixPreviewLabels = std::array<juce::String, ShownProcessor::matrixCellCount>;

// The matrix: its cells, rings and labels, the Dynamics preview in them, the retake range, the
// selection, capture numbers and the listening frame, then the record range over them. The cells'
// waveform rings are the processor's snapshot of the sample-edit generation named here; the
// audition flashes (CellFlashesShown) and the recording markers (MarkersShown) are views of their
// own.
struct MatrixShown
{
    juce::Rectangle<int> area;
    int columns = 1, rows = 1;
    int slot = 0, previousSlot = 0;
    bool crossfading = false;
    double crossfadeElapsedMs = 430.0; // the whole cross-fade: every cell shows the slot
    bool anySlotAvailable = false;
    bool slotActive = false, previousSlotActive = false;
    float slotGainDb = 0.0f, previousSlotGainDb = 0.0f; // 0 while nothing is recorded
    int waveformGeneration = 0;
    float morphGap = 3.0f;

    // The Dynamics preview: the model's conflicts (of the generation named) and the texts the
    // preview fades on (of the revision named).
    float previewAmount = 0.0f; // 0 hidden .. 1 shown
    bool dynamicsValid = false, dynamicsLocked = false;
    int dynamicsGeneration = 0;
    std::array<bool, ShownProcessor::matrixCellCount> neighbourConflict {};
    std::shared_ptr<const MatrixPreviewLabels> previewLabels; // never null from the maker
    int previewLabelsRevision = 0;

    // The cells as the library holds them (never null from the maker), and the revision of that
    // reading: the digest counts the revision, which moves whenever the cells are read again.
    std::shared_ptr<const MatrixCellTable> table;
    int cellsRevision = 0;
    const ShownProcessor::CellInfo& cell (int index) const noexcept { return table->cells[(size_t) index]; }
    const ShownProcessor::CellInfo& previousCell (int index) const noexcept { return table->previousCells[(size_t) index]; }
    const ShownProcessor::CellInfo& sample (int index) const noexcept { return table->samples[(size_t) index]; }
    const juce::String& previewLabel (int index) const noexcept { return (*previewLabels)[(size_t) index]; }

    // The overlays.
    bool reviewRunning = false; // a live review is open, running, on the live source
    int retakeFirst = -1, retakeEnd = -1, retakeCurrent = -1;
    int selectedColumn = -1, selectedRow = -1;
    bool review = false, listening = false;

    // The record range over the matrix (outside a live review, on the live source).
    bool rangeShown = false;
    int rangeColumnStart = 0, rangeColumnEnd = 1, rangeRowStart = 0, rangeRowEnd = 1;
    bool recorded = false, partial = false;
    float columnHighlight = 0.0f, rowHighlight = 0.0f;


    void feed (ShownState&) const;
};

// The audition flashes fading on their cells.
struct CellFlashesShown
{
    bool flashing = false; // some cell flashes; without one the maker leaves `flash` at 0
    std::array<float, ShownProcessor::matrixCellCount> flash {};
    juce::Rectangle<int> area; // the flashing cells with their glow

    void feed (ShownState&) const;
};

// REC START, REC PAUSED, PAUSE PENDING and RECORDING on their cells, with the captured cell's pulse
// and live input ring.
struct MarkersShown
{
    struct Marker
    {
        juce::Point<int> cell { -1, -1 };
        juce::String text; // empty while a record-range edge is dragged
        bool recording = false;
        float pulse = 0.0f;
    };
    juce::Rectangle<int> matrixArea;
    int columns = 1, rows = 1;
    int count = 0;
    std::array<Marker, 3> markers; // in drawing order; the captured cell's is the last
    bool captureShown = false;     // the last marker is the captured cell's: fill and ring
    bool ringShown = false;
    std::array<float, ShownProcessor::waveformRingSize> ringLevels {};
    int ringNewest = -1, ringCount = 0;
    juce::Rectangle<int> area;     // the markers' reach

    void feed (ShownState&) const;
};

// The context-help box near the pointer.
struct HelpBoxShown
{
    bool shown = false;
    juce::String text;
    juce::Point<float> anchor;
    juce::Rectangle<int> area;

    void feed (ShownState&) const;
};

// The file-drop highlight over everything.
struct DropHighlightShown
{
    bool shown = false;
    juce::String title, detail;
    juce::Rectangle<int> area;

    void feed (ShownState&) const;
};

// The digest of a value.
template <typename Value>
ShownState shownStateOf (const Value& value)
{
    ShownState shown;
    value.feed (shown);
    return shown;
}

// Where a view lies: its value's area (the matrix's with what it draws beyond its cells).
template <typename Value>
juce::Rectangle<int> areaOf (const Value& value)
{
    return value.area;
}
juce::Rectangle<int> areaOf (const SteppersShown&);
juce::Rectangle<int> areaOf (const MatrixShown&);

// The matrix with what it draws beyond its cells: the record-range rulers and their reset control
// above and right of it (up to 9 units), the selection's shadow and the listening frame on every
// side (up to 5). The slot meters stand 8 units left of it.
juce::Rectangle<int> matrixViewArea (juce::Rectangle<int> matrix);
} // namespace zorvi::ui
