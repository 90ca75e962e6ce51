#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"

#include <array>
#include <map>
#include <tuple>
#include <vector>

class ZorviQuendalAudioProcessorEditor;

namespace zorvi::ui
{
/** The review of a stem analysis, over the whole editor: the lead stem's overview with a marker per
    hit, a mini matrix that shows where every hit will land, and the controls that change the matrix
    size, exclude or restore hits, set the velocity-layer normalisation, zoom, audition, undo, cancel
    and confirm. The editor holds it as `importAnalysis` (ZorviQuendalAudioProcessorEditor::
    ImportAnalysisComponent) from the end of a successful analysis until CANCEL, Escape or CONFIRM
    IMPORT, each of which destroys it through that pointer.

    It works on its own copy of the analysis: nothing reaches the processor's matrix until CONFIRM
    IMPORT hands the copy to the editor's confirmImportAnalysis.

    Code by role: ImportAnalysisComponent.cpp (model, controls, keys, animation),
    ImportAnalysisPointer.cpp (mouse and wheel), ImportAnalysisPaint.cpp (layout, paint, knobs),
    ImportAnalysisWaveform.cpp (the overview), ImportAnalysisMatrix.cpp (the mini matrix); the rules
    without a window in ImportReviewRules.h.

    Threads: message thread only. It never locks anything; audition and stopping it go to the
    processor, which takes its preview lock.
    Lifetime: the editor outlives it. A handler that closes the overlay (CANCEL, CONFIRM IMPORT,
    Escape, Return) destroys it inside its own call and reads nothing of it afterwards. Its buttons
    use the editor's header look-and-feel; the knobs use knobLookAndFeel, declared before them. */
class ImportAnalysisComponent : public juce::Component, public juce::Timer
{
public:
    using Processor = ZorviQuendalAudioProcessor;
    using Analysis = Processor::OfflineImportAnalysis;
    using Hit = Processor::OfflineImportHit;
    static constexpr int maxUndoSnapshots = 32;

    // One undo step of the mini-matrix editing: every hit's cell and manual flag, in hit order.
    struct MatrixAssignmentSnapshot
    {
        std::vector<juce::Point<int>> cells;       // x velocity column, y round-robin row
        std::vector<bool> manualAssignments;
    };

    // Draws the two normalisation knobs: disc, value arc, pointer and value text; 32 % strength
    // while disabled. Stateless.
    class ImportAnalysisKnobLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                               float rotaryEndAngle, juce::Slider&) override;
    };

    // Takes the analysis over; selects the first hit and shows the whole recording.
    ImportAnalysisComponent (ZorviQuendalAudioProcessorEditor& owner, Analysis analysisToReview);
    // Stops the animation and any audition.
    ~ImportAnalysisComponent() override;

    //==============================================================================================
    // juce::Component and juce::Timer overrides

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    // One animation step (16 ms period while something moves); public so that tests can step it on
    // the editor's frozen clock.
    void timerCallback() override;

    //==============================================================================================
    // Operations (ImportAnalysisComponent.cpp)

    // The exclude text and every control's enabled, toggle and value state from the model.
    void updateButtons();
    // Retargets the mini-matrix tiles to the current assignment; immediate ones jump there.
    void resetMatrixAnimation (bool immediate);
    // Scales the visible span by factor around centreSeconds.
    void zoomWaveform (double factor, double centreSeconds);
    // Refits the copy to VV + dv by RR + dr (each 1..12).
    void adjustMatrixSize (int velocityDelta, int roundRobinDelta);
    // Excludes the selected hits, or restores them when every one of them is excluded.
    void toggleSelectedHits();
    // Plays the primary hit while AUDITION is on.
    void auditionSelectedHit();
    void addSelectedHit (int hit);
    void toggleHitSelection (int hit);
    // The hover help of a point in overlay coordinates.
    juce::String helpAt (juce::Point<int> p) const;
    // The drag-and-exchange preview for the current drag cell (ImportAnalysisPointer.cpp).
    void updateMatrixDragPreview();

    //==============================================================================================
    // Painting (ImportAnalysisPaint.cpp, ImportAnalysisWaveform.cpp, ImportAnalysisMatrix.cpp)

    void drawWaveforms (juce::Graphics&, juce::Rectangle<int> area, float s);
    void drawMiniMatrix (juce::Graphics&, juce::Rectangle<int> area, float s);
    bool matrixValuesFitInline (float s) const;
    void drawNormalizationKnobLabel (juce::Graphics&, juce::Rectangle<int> knobBounds, const juce::String& caption, float s) const;

    const Analysis& getAnalysis() const noexcept { return analysis; }
    // s = width / 700, limited to 1..2.
    float getScale() const noexcept;

    //==============================================================================================
    // Model state (read by the tests and the painting)

    ZorviQuendalAudioProcessorEditor& editor;
    Analysis analysis;
    int primaryHit = -1;
    std::vector<int> selectedHits;              // in selection order, no duplicates
    std::vector<int> waveformSelectionBase;
    juce::Point<float> waveformPressPosition, waveformDragPosition;
    bool waveformPressActive = false, waveformDragging = false, waveformPressAdditive = false;
    bool pointerMoved = false;
    bool auditionOnRelease = false;
    bool auditionEnabled = false;
    int selectionAnchorHit = 0;
    int matrixDragHit = -1;
    juce::Point<int> matrixPressCell { -1, -1 }, matrixDragCell { -1, -1 };
    juce::Point<float> pressPosition;
    bool matrixPressOnSelection = false, matrixDragging = false;
    bool matrixAnimating = false;
    double lastAnimationTickMs = 0.0;
    bool matrixDragPreviewValid = false;
    std::vector<juce::Point<int>> matrixDragPreviewCells;
    juce::Point<int> boxStartCell { -1, -1 }, boxEndCell { -1, -1 };
    bool boxSelectPressed = false, boxSelecting = false, boxAdditive = false;
    std::vector<int> boxSelectionBase;
    std::vector<juce::Point<float>> displayedHitCells;
    std::vector<juce::Point<float>> targetHitCells;
    std::vector<MatrixAssignmentSnapshot> undoSnapshots;   // newest last
    int hoveredCell = -1;                                  // row x 12 + column
    std::array<float, Processor::matrixCellCount> cellHoverAmounts {};
    double viewStartSeconds = 0.0, viewEndSeconds = 0.0;

    // Layout (set by resized; paint recomputes the first three from the size).
    juce::Rectangle<int> waveformArea, matrixArea, controlsArea, hitInfoArea;

    // The per-column overview of the waveform view, kept while the plot width and range stay.
    std::vector<float> columnMinimum, columnMaximum;
    int cachedColumnCount = 0;
    double cachedViewStartSeconds = -1.0, cachedViewEndSeconds = -1.0;

    // The moving tiles of the mini matrix, each look (column colour, selected, dimmed outline,
    // value) drawn once into a small image and then placed at whole pixels: a 16 ms frame of 144
    // moving tiles neither lays out text nor builds outlines again. Emptied when the tile size, the
    // scale or the number of columns changes.
    struct TileLook
    {
        int column = 0;
        bool selected = false, dimmed = false;
        juce::String value;
        bool operator< (const TileLook& other) const
        {
            return std::tie (column, selected, dimmed, value) < std::tie (other.column, other.selected, other.dimmed, other.value);
        }
    };
    std::map<TileLook, juce::Image> tileImages;
    std::tuple<float, float, float, int> tileImageGeometry { -1.0f, -1.0f, 0.0f, 0 }; // width, height, s, columns

    // An animation frame repaints only repaintAreaOfMatrix(), where everything under the moving tiles
    // (backdrop, card, the mini matrix's panel, labels and empty grid) stays the same from frame to
    // frame: it is drawn once into this image, at the frame's pixel scale, and placed per frame.
    // Redrawn when the overlay's size, the matrix size or the pixel scale changes.
    juce::Image matrixUnderlay;
    std::tuple<int, int, int, int, float> matrixUnderlayKey { -1, -1, -1, -1, 0.0f }; // width, height, VV, RR, pixel scale
    enum class MatrixLayers { all, underlayOnly, overUnderlay };
    MatrixLayers matrixLayers = MatrixLayers::all; // what paint and drawMiniMatrix draw now
    // Paints an animation frame from the underlay when the repaint lies within it; false otherwise.
    bool paintMatrixFrameFromUnderlay (juce::Graphics&);

    //==============================================================================================
    // Controls, in the order they are built

    ImportAnalysisKnobLookAndFeel knobLookAndFeel;   // before the knobs, so it outlives them
    juce::TextButton excludeButton { "EXCLUDE\nSELECTED" };
    juce::TextButton autoButton { "AUTO" };
    juce::TextButton velocityFewerButton { "VEL-" };
    juce::TextButton velocityMoreButton { "VEL+" };
    juce::TextButton roundRobinFewerButton { "RR-" };
    juce::TextButton roundRobinMoreButton { "RR+" };
    juce::TextButton zoomOutButton { "ZOOM-" };
    juce::TextButton zoomInButton { "ZOOM+" };
    juce::TextButton fitButton { "FIT" };
    juce::TextButton auditionButton { "AUDITION" };
    juce::Slider normalizeAmountKnob;
    juce::Slider normalizeTargetKnob;
    juce::TextButton cancelButton { "CANCEL" };
    juce::TextButton confirmButton { "CONFIRM IMPORT" };

private:
    bool isValidHit (int index) const noexcept { return (size_t) (unsigned) index < analysis.hits.size(); }
    bool isSelected (int index) const;
    void startAnimationTimer();
    void reclassify();
    void showWholeRecording();
    void undoMatrixMove();
    void cancelMatrixDrag();
    // The zoom buttons' centre: the primary hit's onset, else the middle of the view.
    double zoomCentreSeconds() const;
    // Destroys this overlay through the editor (CANCEL, Escape): nothing of it may be used after.
    void closeOverlay();
    // Hands the copy to the editor, which destroys this overlay: nothing of it may be used after.
    void confirmImport();
    // The cell of a hit in the grid (its assignment), as a float position in cell units.
    juce::Point<float> assignedCellOf (int hit) const;
    juce::Rectangle<int> repaintAreaOfMatrix() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImportAnalysisComponent)
};
} // namespace zorvi::ui
