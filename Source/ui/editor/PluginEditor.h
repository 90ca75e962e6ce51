#pragma once
#include <JuceHeader.h>
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "ui/editor/EditorClock.h"
#include "ui/editor/EditorRules.h"
#include "ui/editor/EditorSeams.h"
#include "ui/editor/ExportSettingsComponent.h"
#include "ui/editor/ImportAnalysisComponent.h"
#include "ui/editor/PaintCache.h"
#include "ui/settings/MinimalAudioSettingsComponent.h"
#include "ui/toolkit/ProcessingOverlayText.h"
#include "ui/toolkit/ToolkitColours.h"

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

/** The whole interface of the program: the main window, drawn in a 700 x 573 logical space at one of
    three scales (100, 150, 200 %).

    This header is the table of contents. The class is large by design; its code is split by role:

      PluginEditor.cpp        construction, control wiring, teardown
      EditorLayout.cpp        resized, the logical-to-window conversions
      EditorPaint.cpp         paint, paintOverChildren, the level meter
      EditorTimer.cpp         the 4 ms timer and its UI tick
      ControlState.cpp        updateControlState, the live-review buttons, the tuner visibility
      MouseDispatch.cpp       the mouse overrides (the ordered dispatch over the painted regions)
      KeyboardAndDrops.cpp    keys, file drops, keyboard focus for matrix audition
      MatrixView.cpp          drawMatrix and its cell pass
      MatrixInteraction.cpp   hit tests, record range, selection, audition
      MatrixPlayback.cpp      timed playback of the matrix
      RecordingView.cpp       the header waveform with LEARN and the noise-floor check
      RecordingControl.cpp    pause, resume, REC START, retake exit, live-review selection
      TransportActions.cpp    LISTEN, the playback-mode control, the live-review buttons
      SlotStrip.cpp           slot cards, slot selection, name and gain editors
      Steppers.cpp            the three steppers and typed values
      SourceSelector.cpp      the source carousel component, its step and centre actions
      ExportFlow.cpp          EXPORT: the settings card, the destination chooser, the job, the report
      ImportFlow.cpp          stem import: drop or choose, replace question, lead menu, analysis, build
      ImportAnalysis*.cpp     the import review overlay (its own component, ImportAnalysisComponent.h)
      MatrixOverlays.cpp      retake range, selection, capture numbers, recording markers, live ring
      PaintCache.cpp          matrix cells and waveform rings kept as images, drop shadows kept small
      PunchConfirmation.cpp   RECORD RANGE: the confirmation and its record action
      HeaderActions.cpp       RESET, slot banks, the help toggle, SETTINGS
      EditorSeams.cpp         what later features fill in (every entry marked SEAM)
      ui/toolkit              look-and-feel, dialogs, job runner, overlay, UI scale, About, context help

    Pure rules (geometry, texts, colours, parsing, the LISTEN decision) live in EditorGeometry.h and
    EditorRules.h and are tested without a window.

    Threads: everything here runs on the message thread, except the job runner's worker (which only
    touches the job state under its lock) and the posted callbacks, which hold safe pointers.
    Lifetime: the standalone window's content owns the editor; the processor outlives it. Members are
    public: the sibling features (import, export, settings, instrument, projects) work on them directly. */
class ZorviQuendalAudioProcessorEditor : public juce::AudioProcessorEditor,
                                         public juce::FileDragAndDropTarget,
                                         public juce::Timer
{
public:
    using Processor = ZorviQuendalAudioProcessor;
    static constexpr int numSlots = Processor::numCaptureSlots;
    static constexpr int maxMatrixSize = Processor::maxMatrixSize;
    static constexpr int cellCount = Processor::matrixCellCount;

    // The UI scale presets: 100 %, 150 % and 200 % of the logical window.
    enum UiScalePreset : int
    {
        uiScale100 = 0,
        uiScale150 = 1,
        uiScale200 = 2
    };

    //==============================================================================================
    // Nested components and records

    // Draws every header button, label and popup menu. Stateless: each control says how it looks
    // through its component properties (see zorvi::ui::headerProperty), colours and component ID,
    // read on every paint. Constructed before and destroyed after every control that uses it.
    class HeaderControlLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
        void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                const juce::Colour* textColour) override;
        void drawLabel (juce::Graphics&, juce::Label&) override;
        juce::Font getLabelFont (juce::Label&) override;

    private:
        void drawHeaderTextItem (juce::Graphics&, juce::TextButton&, bool highlighted, bool active);
        void drawIconArtwork (juce::Graphics&, juce::TextButton&, const juce::String& iconName, bool highlighted,
                              bool down, bool active);
        void drawUiScaleMagnifier (juce::Graphics&, juce::TextButton&, juce::Colour colour);
    };

    // Header button with an icon at its left and its label text beside it ("IMPORT", "EXPORT").
    class HeaderIconTextButton : public juce::DrawableButton
    {
    public:
        // The name is also the label text.
        explicit HeaderIconTextButton (const juce::String& buttonName);

        void resized() override;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        juce::String labelText;
    };

    // The in-window confirmation: backdrop, card with title, message and two or three buttons.
    // A click posts the button's callback to the message loop; the dialog never closes itself.
    // The posted call runs only while this dialog still exists, so two quick clicks on a button whose
    // action closes the dialog run that action once.
    class ChoiceDialogComponent : public juce::Component
    {
    public:
        ChoiceDialogComponent (juce::String title, juce::String message, juce::String primaryText,
                               juce::String secondaryText, std::function<void()> onPrimary,
                               std::function<void()> onSecondary, juce::String tertiaryText,
                               std::function<void()> onTertiary);
        ~ChoiceDialogComponent() override;

        // Switches the dialog and its buttons to the orange accent (only ever switched on).
        void setOrangeTheme (bool shouldUseOrange);

        void paint (juce::Graphics&) override;
        void resized() override;

        // Draws the dialog buttons: dark fill, accent hover fill and frame, bold accent text.
        class ButtonLookAndFeel : public juce::LookAndFeel_V4
        {
        public:
            void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
            juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
            void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                                 bool shouldDrawButtonAsDown) override;

            bool orangeTheme = false;
        };

        juce::TextButton& getPrimaryButton() noexcept { return primaryButton; }
        juce::TextButton& getSecondaryButton() noexcept { return secondaryButton; }
        juce::TextButton& getTertiaryButton() noexcept { return tertiaryButton; }
        const juce::String& getTitle() const noexcept { return title; }
        const juce::String& getMessage() const noexcept { return message; }

    private:
        void postCallback (const std::function<void()>& callback);

        juce::String title;
        juce::String message;
        std::function<void()> onPrimary;
        std::function<void()> onSecondary;
        std::function<void()> onTertiary;
        bool orangeTheme = false;
        ButtonLookAndFeel buttonLookAndFeel;
        juce::TextButton primaryButton;
        juce::TextButton secondaryButton;
        juce::TextButton tertiaryButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceDialogComponent)
    };

    // The in-window one-line text prompt: title, subtitle, text field, CANCEL and OK. Return and OK
    // accept, Escape, CANCEL and a click outside the card cancel; both callbacks run directly.
    class TextInputDialogComponent : public juce::Component
    {
    public:
        TextInputDialogComponent (ZorviQuendalAudioProcessorEditor& owner, juce::String title, juce::String subtitle,
                                  juce::String initialText, std::function<void (juce::String)> onAccept,
                                  std::function<void()> onCancel);
        ~TextInputDialogComponent() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;

        juce::TextEditor& getTextEditor() noexcept { return textEditor; }
        juce::TextButton& getCancelButton() noexcept { return cancelButton; }
        juce::TextButton& getOkButton() noexcept { return okButton; }

    private:
        void accept();
        void cancel();

        [[maybe_unused]] ZorviQuendalAudioProcessorEditor& owner;
        juce::String title;
        juce::String subtitle;
        std::function<void (juce::String)> onAccept;
        std::function<void()> onCancel;
        ChoiceDialogComponent::ButtonLookAndFeel buttonLookAndFeel; // the choice dialog's buttons, in gold
        juce::TextEditor textEditor;
        juce::TextButton cancelButton { "CANCEL" };
        juce::TextButton okButton { "OK" };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextInputDialogComponent)
    };

    // The progress card over the whole editor while a background job or an instrument sampling run
    // is active. Drawn in logical units; reads the editor's job state (the phase text under
    // processingTextLock) and takes every click while visible.
    class ProcessingOverlayComponent : public juce::Component
    {
    public:
        explicit ProcessingOverlayComponent (ZorviQuendalAudioProcessorEditor& owner);

        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        ZorviQuendalAudioProcessorEditor& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingOverlayComponent)
    };

    // The About panel, added hidden over the whole window and faded by the editor's UI tick
    // (ui/toolkit/AboutOverlay.cpp). Its state lives in the editor (aboutOpen, aboutAlpha,
    // aboutLinkArea, aboutLinkHovered); while visible it takes every click: one on the "Support"
    // link opens the support page, any other starts the fade out.
    class AboutOverlayComponent : public juce::Component
    {
    public:
        explicit AboutOverlayComponent (ZorviQuendalAudioProcessorEditor& owner);

        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        bool isOverLink (juce::Point<float> windowPosition) const;

        ZorviQuendalAudioProcessorEditor& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlayComponent)
    };

    // The source carousel of the standalone header: LIVE, INSTR, IMPORT, EXPORT around a ring, two
    // arrows and a centre action (SourceSelector.cpp). The control-state refresh writes its fields;
    // a release over the zone that was pressed calls onStep or onCentreAction.
    class SourceSelectorComponent : public juce::Component
    {
    public:
        SourceSelectorComponent();
        ~SourceSelectorComponent() override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void enablementChanged() override;
        void paint (juce::Graphics&) override;

        // The carousel position 0 LIVE, 1 INSTR, 2 IMPORT, 3 EXPORT of the shown state.
        int getCarouselPosition() const noexcept;
        // 0 none, 1 left arrow, 2 right arrow, 3 centre; 0 while disabled or outside.
        int zoneAt (juce::Point<float> position) const;

        std::function<void (int)> onStep;        // -1 or +1
        std::function<void()> onCentreAction;
        bool centreActionAvailable = false;
        // LIVE, INSTR, IMPORT, EXPORT, left arrow, right arrow; each may be empty.
        std::array<std::unique_ptr<juce::Drawable>, 6> carouselIcons;
        bool exportSelected = false;
        int sourceIndex = 0; // the processor's InputSourceMode numbering
        int hoverZone = 0;
        int pressedZone = 0;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceSelectorComponent)
    };

    // The full-window panels of later features, owned while open (see EditorSeams.h).
    using ExportSettingsComponent = zorvi::ui::ExportSettingsComponent;
    using BatchReviewComponent = zorvi::ui::BatchReviewComponent;
    using ImportAnalysisComponent = zorvi::ui::ImportAnalysisComponent;
    using VirtualInstrumentSetupComponent = zorvi::ui::VirtualInstrumentSetupComponent;

    // A stored settings preset (read from the user presets file at start-up).
    struct UserPreset
    {
        juce::String name;
        std::unique_ptr<juce::XmlElement> state;
        std::unique_ptr<juce::XmlElement> audioSetup; // empty when the preset has none
    };

    // The INFO panel's edit state of one cell; a draft is kept per cell while the selection moves.
    // SEAM (INFO panel): the panel that edits these belongs to a later feature; the record carries the
    // defaults the selection and review flows reset it to.
    struct InfoCellProcessingDraft
    {
        bool present = false;
        int startOffsetMs = -5;
        std::array<int, Processor::numCaptureSlots> tailEndMs { 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000 };
        std::array<int, Processor::numCaptureSlots> fadeOutMs { 150, 150, 150, 150, 150, 150, 150, 150, 150, 150 };
        std::array<bool, Processor::numCaptureSlots> tailManual {};
        int fadeCurve = 0;
    };

    // The editor's copy of the Dynamics model that the matrix view previews.
    // SEAM (Dynamics): refreshDynamicsSnapshot leaves it invalid until the Dynamics model exists.
    struct DynamicsSnapshot
    {
        bool valid = false;
        bool busy = false;
        bool hasGainChanges = false;
        std::array<float, Processor::matrixCellCount> cellGainDb {};
        std::array<bool, Processor::matrixCellCount> cellClipping {};
    };

    // The logical rectangles the INFO panel's drawing caches for the mouse handlers. Empty rectangles
    // hit nothing. SEAM (INFO panel): drawInformationPanel leaves all of them empty.
    struct InfoPanelRegions
    {
        juce::Rectangle<int> expandToggle, waveformTab, dynamicsTab, waveformArea, compactDynamicsArea;
        juce::Rectangle<int> tunerStop, tunerApply, tunerTargetHandle, tunerScale, tunerArea;
        float tunerScaleTopDb = 0.0f, tunerScaleBottomDb = -60.0f;

        // The further controls the context help explains, as the panel's drawing places them.
        juce::Rectangle<int> autoTrim, undoAutoTrim;
        juce::Rectangle<int> compactCurve, compactAmount, compactTightness, compactReset;
        juce::Rectangle<int> dynamicsCurve, dynamicsPreview, dynamicsAmount, dynamicsTightness, dynamicsApply, dynamicsCancel,
            dynamicsReset;
        juce::Rectangle<float> dynamicsLowHandle, dynamicsHighHandle, tunerTargetBand;
        juce::Rectangle<int> offsetValue, endValue, fadeValue, overlayButton, phaseButton, preView, fadeView, fitView, endMode,
            fadeCurve, applyToCell, applyToAll, discardEdits;
        juce::Rectangle<float> offsetHandle, endHandle, fadeHandle;
        // The trimmed length of each slot's audio in the shown cell (0: the slot has none).
        std::array<int, Processor::numCaptureSlots> shownCellSlotLengths {};
    };

    //==============================================================================================
    // Construction (PluginEditor.cpp)

    explicit ZorviQuendalAudioProcessorEditor (ZorviQuendalAudioProcessor&);
    // Teardown in the fixed order: Dynamics preview off, job cancelled, timer stopped, instrument
    // panels gone, stepper and gain edits closed, the job waited for, the other windows gone,
    // look-and-feels detached.
    ~ZorviQuendalAudioProcessorEditor() override;

    // The look of a header or review button; callers set further properties afterwards.
    void configureButton (juce::TextButton&);
    // The framed gold icon-button preset; sets the image when one is given.
    void configureIconButton (juce::DrawableButton&, const juce::Drawable* image);
    // The hidden value holder of a painted stepper and its caption.
    void configureStepper (juce::Slider&, juce::Label&, const juce::String& captionText);

    //==============================================================================================
    // juce::Component, FileDragAndDropTarget and Timer overrides

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    // One 4 ms tick; every fourth is a UI tick. Public so that tests can step it with the clock.
    void timerCallback() override;

    //==============================================================================================
    // Members, in the order the constructor builds them

    juce::String statusText { "READY" };     // outcome of the last action; nothing draws it
    std::unique_ptr<juce::FileChooser> projectChooser;
    juce::StringArray recentProjects;
    juce::String dropTitle, dropDetail;      // the file-drop highlight's texts
    bool dropHover = false;

    ZorviQuendalAudioProcessor& processorRef;

    // Time and input state the rules read; tests freeze and step them.
    zorvi::ui::EditorClock clock;
    zorvi::ui::InputStateProbe inputState;

    // The standalone device kept in step with the slots (used only in the standalone wrapper).
    zorvi::standalone::StandaloneDeviceSync deviceSync { processorRef };

    // Declared before every control that uses it, so it outlives them.
    HeaderControlLookAndFeel headerLookAndFeel;

    AboutOverlayComponent aboutOverlay { *this };

    //----------------------------------------------------------------------------------------------
    // Background jobs (ui/toolkit/ProcessingJobRunner.cpp). At most one job runs; a start while one
    // runs is refused silently and its onDone never runs. onDone always runs on the message thread,
    // on a timer tick after the start.
    using ProcessingProgress = std::function<void (float, const juce::String&)>;
    using ProcessingJob = std::function<bool (const ProcessingProgress& progress, juce::String& error)>;
    using ProcessingDone = std::function<void (bool ok, const juce::String& message)>;
    // Starts the worker of a job; returns its future. Throws what std::async throws when no thread
    // can be created. Replaceable so that tests can make the start fail.
    using ProcessingWorkerLauncher = std::function<std::future<void> (std::function<void()>)>;

    void startProcessingOperation (const juce::String& title, ProcessingJob job, ProcessingDone onDone,
                                   bool keepCapture, std::shared_ptr<std::atomic<bool>> cancel);
    // The job runner's step of the editor timer; true when the tick must end here (a job is active).
    bool updateProcessingOperation();
    void finishProcessingOperation();

    std::future<void> processingFuture;
    std::shared_ptr<std::atomic<bool>> processingCancelFlag;
    std::atomic<float> processingProgress { 0.0f };  // written by the worker, read by the timer
    std::mutex processingTextLock;                   // guards processingPhaseText
    juce::String processingPhaseText { "PREPARING" };
    ProcessingDone processingOnDone;
    juce::String processingResultMessage;
    float processingDisplayedProgress = 0.0f;
    double processingStartMs = 0.0;
    bool processingActive = false;
    bool processingResultReady = false;
    bool processingSucceeded = false;
    ProcessingWorkerLauncher processingWorkerLauncher;

    // Declared after the job state it reads; not opaque, takes every click while shown.
    ProcessingOverlayComponent processingOverlay { *this };

    //----------------------------------------------------------------------------------------------
    // Controls (wired in PluginEditor.cpp; their actions in the files named at each)

    // CONTINUE, RETAKE, ONE CELL, DELETE, UNDO, STOP: shown only during a live review (TransportActions).
    std::array<juce::TextButton, 6> liveReviewButtons;
    bool retakeFromHere = false;             // the ONE CELL / FROM HERE retake scope
    int seenCaptureCount = 0;                // the processor's capture counter at construction

    juce::TextButton listenButton { "LISTEN" };
    juce::TextButton clearButton { "CLEAR" };
    juce::TextButton randButton { "RAND" };
    juce::TextButton slotBank1Button { "SLOTS 1-5" };
    juce::TextButton slotBank2Button { "SLOTS 6-10" };
    HeaderIconTextButton headerImportButton { "IMPORT" };
    HeaderIconTextButton headerExportButton { "EXPORT" };
    SourceSelectorComponent sourceSelector;
    juce::TextButton sourceLeftButton { "INSTR" };
    juce::TextButton sourceCentreButton { "IMPORT" };
    juce::TextButton sourceRightButton { "EXPORT" };
    juce::TextButton helpButton { "?" };
    juce::TextButton uiScaleButton;
    juce::DrawableButton settingsButton { "SETTINGS", juce::DrawableButton::ImageOnButtonBackground };
    juce::TextButton presetButton { "DEFAULT" };

    // Inline value editors, hidden until an edit opens them.
    juce::TextEditor slotNameEditor;
    juce::TextEditor slotGainValueEditor;
    juce::TextEditor infoValueEditor;
    juce::TextEditor stepperValueEditor;

    // Hidden value holders of the painted steppers (Steppers.cpp) and their captions.
    juce::Slider velocityStepper, roundRobinStepper, retriggerStepper;
    juce::Label velocityStepperLabel, roundRobinStepperLabel, retriggerStepperLabel;
    juce::Label spareHiddenLabel; // the layout's fourth hidden label, kept at empty bounds

    //----------------------------------------------------------------------------------------------
    // Layout (EditorLayout.cpp): logical rectangles of the painted regions, all zero until resized.
    juce::Rectangle<int> logoArea, waveformDisplayArea, learnButtonArea, contentArea;
    juce::Rectangle<int> helpToggleArea, uiScaleButtonArea;
    juce::Rectangle<int> retriggerStepperArea, velocityStepperArea, roundRobinStepperArea;
    juce::Rectangle<int> infoPanelArea, matrixArea;
    juce::Rectangle<int> stepperEditArea;    // the value box of the stepper being typed into
    std::array<juce::Rectangle<int>, numSlots> slotCardAreas, slotNameAreas, slotLeadStarAreas, slotPolarityAreas,
        slotSoloAreas, slotMuteAreas, slotGainAreas, slotMeterAreas;
    bool expanded = false;                   // the INFO panel spans the full width

    //----------------------------------------------------------------------------------------------
    // Images (step 6 to 9 of the construction); each may stay empty.
    juce::Image backgroundImage;
    juce::Image scaledBackgroundImage;       // backgroundImage resampled to the window's size
    std::unique_ptr<juce::Drawable> logoDrawable, makerLogoDrawable, flowerDrawable, smileyDrawable, importIcon,
        exportIcon, settingsIcon, phaseIcon;
    std::array<std::unique_ptr<juce::Drawable>, numSlots> slotPhaseIcons;

    //----------------------------------------------------------------------------------------------
    // Dialogs, pages and windows, each owned while open (storing a new one destroys the old).
    std::unique_ptr<juce::FileChooser> exportChooser, importChooser;
    std::unique_ptr<ChoiceDialogComponent> clearDialog, exportDialog, punchDialog, importDialog,
        virtualInstrumentDialog, batchPauseDialog;
    std::unique_ptr<ExportSettingsComponent> exportSettings;
    std::unique_ptr<BatchReviewComponent> batchReview;
    std::unique_ptr<ImportAnalysisComponent> importAnalysis;
    std::unique_ptr<VirtualInstrumentSetupComponent> virtualInstrumentSetup;
    std::unique_ptr<ChoiceDialogComponent> confirmDialog, presetFallbackDialog;
    // The settings window while open (SettingsWindowHost.cpp); null while closed.
    std::unique_ptr<MinimalAudioSettingsComponent> audioSettingsWindow;
    // The toolkit's general dialog slots (showChoiceDialog, showTextInputDialog).
    std::unique_ptr<ChoiceDialogComponent> choiceDialog;
    std::unique_ptr<TextInputDialogComponent> textInputDialog;

    // In-window dialogs of the toolkit. showChoiceDialog wraps each action so that it runs once, only
    // while the slot still holds that dialog: it then empties the slot, repaints and runs the action.
    void showChoiceDialog (std::unique_ptr<ChoiceDialogComponent>& slot, const juce::String& title,
                           const juce::String& message, const juce::String& primaryText,
                           const juce::String& secondaryText, std::function<void()> primaryAction,
                           std::function<void()> secondaryAction, const juce::String& tertiaryText = {},
                           std::function<void()> tertiaryAction = {}, bool orangeTheme = false);
    // Opens the text prompt unless one is shown (then it only comes to the front); its callbacks are
    // posted, and run once while the slot still holds that dialog.
    void showTextInputDialog (const juce::String& title, const juce::String& subtitle, const juce::String& initialText,
                              std::function<void (juce::String)> acceptAction, std::function<void()> cancelAction);

    //----------------------------------------------------------------------------------------------
    // Presets and projects (read at construction; the project commands are a later feature's).
    std::vector<UserPreset> userPresets;
    juce::String currentPresetName { "DEFAULT" };
    juce::String presetSnapshotXml;
    bool presetDirty = false;
    std::function<void()> pendingProjectAction; // parked by the project commands, run by the timer

    // The user presets file ("UserPresets.xml" in the maker's folder of the settings folder) and the
    // recent-projects file beside it.
    static juce::File getUserPresetsFile();
    static juce::File getRecentProjectsFile();
    // Reads a user presets document: only named presets (not "DEFAULT") with a state element.
    static std::vector<UserPreset> readUserPresetsFile (const juce::File& file);
    // Reads the "path" of every child of the recent-projects document, in order ("" when missing).
    static juce::StringArray readRecentProjectsFile (const juce::File& file);

    //----------------------------------------------------------------------------------------------
    // Hosted-instrument sampling overlay and batch (the overlay step of the timer reads them).
    bool virtualSamplingOverlayActive = false;
    zorvi::ui::BatchOverlayPosition virtualInstrumentBatch;
    int virtualInstrumentBatchRetries = 0;
    void cancelVirtualInstrumentSamplingOverlay();
    // The processor's instrument snapshot in the form the processing overlay shows.
    zorvi::ui::VirtualSamplingStatus getVirtualSamplingStatus() const;

    //==============================================================================================
    // UI scale (ui/toolkit/UiScalePresets.cpp)

    // Whether the editor at the preset, plus the window decoration, fits on the display it is on
    // (the display's user area comes through zorvi::ui::displayUserAreaSource).
    bool canUseUiScalePreset (UiScalePreset) const;
    // Applies the preset (or the largest that fits); with persist, stores it in the processor and in
    // the UI-preferences file.
    void applyUiScalePreset (UiScalePreset, bool persist);
    // The scale fit rule: when the current preset no longer fits, apply the largest that does.
    void applyUiScaleFit();
    // Shows the UI-scale menu at the UI-scale button (asynchronous).
    void showUiScaleMenu();
    float getUiScaleFactor() const noexcept;

    UiScalePreset uiScalePreset = uiScale100;

    //==============================================================================================
    // Layout helpers (EditorLayout.cpp)

    // A logical rectangle as window pixels (outward rounding).
    juce::Rectangle<int> toWindowBounds (juce::Rectangle<float> logical) const;
    // Repaints a logical rectangle, clipped to the editor; nothing for an empty result.
    void repaintLogical (juce::Rectangle<int> area);
    // A header text button's logical rectangle, sized to its text, centred on (centreX, 54).
    juce::Rectangle<int> headerTextButtonBounds (const juce::String& text, int centreX) const;
    // The same measuring rule, as the recording view names it.
    juce::Rectangle<int> measureCentredLabel (const juce::String& text, int centreX) const;
    // An event position in logical units.
    juce::Point<float> toLogical (juce::Point<float> windowPosition) const;

    //==============================================================================================
    // Timer and animation state (EditorTimer.cpp)

    int tickCounter = 0, scaleFitCounter = 0, deviceSyncCounter = 0, presetCheckCounter = 0;
    bool spaceHeld = false;
    bool pendingAuditionFocus = true;
    bool wasRecording = false;
    int lastSampleCount = 0;                 // the processor's punch-pass counter last seen
    float rangeIndicatorAlpha = 0.0f;
    float clampFlash = 0.0f;
    double clampFlashStartMs = -1.0;
    bool noiseFloorHintVisible = false;
    double noiseFloorHintUntilMs = 0.0;
    float noiseFloorHintAlpha = 0.0f;
    float learningRevealLevel = 0.0f;        // the dark band around LEARN while learning
    float learningMessageLevel = 0.0f;       // the quiet-please message
    float noiseFloorFlashLevel = 0.0f;       // flash of the noise-floor read-out
    float learnFlashLevel = 0.0f;            // flash of the LEARN control (noise floor required)
    int floorReadoutSlot = -1;
    int floorReadoutValue = -9999;
    std::array<float, cellCount> cellFlash {};
    float columnClampHighlight = 0.0f, rowClampHighlight = 0.0f;
    std::array<float, numSlots> slotSelectionFade {};
    std::array<float, numSlots> slotMeterDb {};
    std::array<float, numSlots> slotPeakHoldDb {};
    std::array<int, numSlots> slotPeakHoldTicks {};
    float slotCrossfade = 1.0f;
    double slotCrossfadeStartMs = 0.0;
    int previousSelectedSlot = 0;

    // The punch tuner's level needle, its hit marker and the hits already shown.
    zorvi::ui::TunerNeedle tunerNeedle;
    float tunerInputDb = -60.0f, tunerMeterDb = -60.0f;
    int seenPunchCount = 0;
    int punchHitSequence = 0;
    float punchHitDb = -100.0f, punchHitAlpha = 0.0f;
    double punchHitHoldUntilMs = 0.0;

    // Steps of the timer, in the order it runs them.
    void runVirtualSamplingOverlayStep (bool& endTick);
    void runUiTick();
    void updateLearningAnimation();
    void updateNoiseFloorReadout();
    void drainPunchHits();
    void updateSlotMeters();

    //==============================================================================================
    // Control state (ControlState.cpp)

    // Derives the enabled, toggle, dimming and texts of every fixed control from the processor;
    // compares before it writes. Runs on every UI tick and after every state-changing action.
    void updateControlState();
    // The live-review buttons: shown, placed, enabled and labelled from the review state.
    void updateLiveReviewControls();
    // The retake tuner shows while a retake of a complete live matrix is prepared or recorded.
    bool isRetakeTunerVisible() const;
    // Clears the selection, the punch state and every INFO draft.
    void clearSelectedMatrixCell();
    // The open slot-name editor follows renames from elsewhere unless the user is typing.
    void updateSelectedSlotNameEditorText();

    bool capturing = false, statsReady = false; // copies of the latest capture statistics
    int nextTargetColumn = -1, nextTargetRow = -1, capturingColumn = -1, capturingRow = -1;
    float inputMeterDb = -60.0f;
    int inputMeterHold = 0;
    bool centreActionEnabled = false;

    //==============================================================================================
    // Painting (EditorPaint.cpp, MatrixView.cpp, RecordingView.cpp, SlotStrip.cpp, Steppers.cpp)

    void drawWaveformDisplay (juce::Graphics&);
    void drawMatrix (juce::Graphics&, juce::Rectangle<int> area);
    void drawStepperPanel (juce::Graphics&, juce::Rectangle<int> area, const juce::String& label,
                           const juce::String& value, bool highlighted, bool showArrows);
    void drawSlotContent (juce::Graphics&, int slot, bool selected, float unused = 0.0f);
    void drawSlotSoloMuteButton (juce::Graphics&, juce::Rectangle<int> box, juce::StringRef text, juce::Colour slotColour,
                                 bool on, bool selected, float dim) const;
    void drawSelectedSlotMeter (juce::Graphics&, int slot);
    void drawListenFace (juce::Graphics&);
    void drawRecordRangeOverlay (juce::Graphics&);
    void drawCellWaveformRing (juce::Graphics&, juce::Rectangle<float> cell, const Processor::MatrixCellWaveform& waveform,
                               juce::Colour colour, float alpha) const;
    juce::Path createActiveSlotPath (int slot, float amount) const;
    juce::Rectangle<float> getCellBounds (juce::Rectangle<int> area, int column, int row) const;

    // One cell of the cell pass, from its look (directly, or into the cell cache's image).
    void drawMatrixCell (juce::Graphics&, const zorvi::ui::MatrixCellLook&) const;
    // The cells and their waveform rings as images (filled by drawMatrixCell and
    // drawCellWaveformRing, swept by drawMatrix).
    zorvi::ui::MatrixCellCache matrixCellCache;
    mutable zorvi::ui::WaveformRingCache waveformRingCache;

    // Matrix view state: the Dynamics preview fade and the preview texts it fades on.
    float dynamicsPreviewFade = 0.0f;
    bool dynamicsPreviewShown = false;
    double dynamicsPreviewLastPaintMs = 0.0;
    std::array<juce::String, cellCount> cellPreviewLabels;
    int cellPreviewLabelSlot = -1;
    DynamicsSnapshot dynamicsSnapshot;

    //==============================================================================================
    // Mouse state (MouseDispatch.cpp)

    int dynamicsDragHandle = 0;
    bool punchTargetDragActive = false;
    float punchTargetDragStartX = 0.0f, punchTargetDragStartDb = 0.0f, punchTargetDbPerUnit = 0.0f;
    int infoDragMode = 0;
    int infoPressedControl = 0;
    int matrixClampDragMode = 0;             // 0 none, 1 first column, 2 end column, 3 first row, 4 end row
    bool columnClampHover = false, rowClampHover = false;
    int slotGainDragSlot = -1;
    float slotGainDragStartDb = 0.0f, slotGainDragStartX = 0.0f;
    int lastCardClickSlot = -1;
    double lastCardClickMs = 0.0;
    bool infoToggleHover = false;
    bool dynamicsTab = false;
    InfoPanelRegions infoRegions;
    // The record-range handle hover flags from the ruler under p.
    void updateClampHover (juce::Point<float> p);

    //==============================================================================================
    // Keyboard and drops (KeyboardAndDrops.cpp)

    // Takes the keyboard focus now and once more after the event being handled.
    void focusMatrixKeyboardAudition();
    // Whether arrow keys may move the matrix selection / audition cells.
    bool isMatrixKeyboardControlAvailable() const;
    bool isMatrixKeyboardAuditionAvailable() const;
    // Whether a drop is a single project archive (its path) or 1..10 importable audio files.
    static juce::String droppedZorviProject (const juce::StringArray& files);
    static juce::Array<juce::File> droppedAudioStemFiles (const juce::StringArray& files);

    //==============================================================================================
    // Matrix interaction (MatrixInteraction.cpp)

    bool hitTestCell (juce::Point<float> p, int& column, int& row) const;
    bool isSpecialMatrixClamp() const;
    bool hitTestMatrixClampReset (juce::Point<float> p) const;
    bool hitTestMatrixClampHandle (juce::Point<float> p, int& mode) const;
    void updateMatrixClampDrag (juce::Point<float> p);
    void resetMatrixClamp();
    bool selectAndPreviewMatrixCell (int column, int row, bool select);
    bool previewMatrixCellAt (juce::Point<float> p, bool select);
    void navigateSelectedMatrixCell (int columnStep, int rowStep);

    int selectedColumn = -1, selectedRow = -1;
    int auditionColumn = -1, auditionRow = -1;
    int emptyInfoCellColumn = -1, emptyInfoCellRow = -1, emptyInfoCellSlot = -1;

    //==============================================================================================
    // Matrix playback (MatrixPlayback.cpp)

    void startMatrixPlayback();
    void rebuildMatrixPlaybackSequence();
    void advanceMatrixPlayback();
    // Stops playback and the processor's preview; "PLAYBACK STOPPED" when it was running.
    void stopMatrixPlayback();
    // The same, letting a sounding preview ring out.
    void stopMatrixPlaybackKeepingPreview();
    double getPlaybackStepMs() const;

    int playbackMode = 0;                    // 0 RAND, 1 VV, 2 RR
    std::vector<juce::Point<int>> playbackSequence;
    int playbackIndex = 0;
    bool playbackRunning = false;
    double nextPlaybackStepMs = 0.0;

    //==============================================================================================
    // Recording view (RecordingView.cpp)

    // The check before recording: the device follows the slots, then the active floors must be
    // learned; otherwise the hint, "LEARN NOISE FLOOR FIRST" and false.
    bool ensureNoiseFloorReadyForRecording();
    void showNoiseFloorRequiredHint();

    //==============================================================================================
    // Recording pause, retake and live-review control (RecordingControl.cpp)

    void requestRecordingPause();
    void completePendingRecordingPause();
    void resumePausedRecording();
    void setRecordingStartFromSelection();
    void stopPunchIn();
    bool handleRecordingCursorClick (juce::Point<float> p);
    void exitRecordingRetakeMode();
    void refreshLiveReviewSelection();
    // A recording run inside a live review has stopped: recording may go on while the matrix is
    // incomplete and the review not stopped; the newest take is selected; the window is refreshed.
    void endRecordingRunInReview (bool matrixComplete);
    bool liveReviewAcceptReady() const;
    // Clears the processor's punch state (mode off, counters 0, target none, snapshot invalid).
    void resetProcessorPunchState();

    bool recordStartSet = false;
    bool recordingPaused = false;
    bool pauseRequested = false;
    bool pausedDuringPunch = false;
    bool leaveRetakeAfterPause = false;
    int recordStartColumn = -1, recordStartRow = -1;

    //==============================================================================================
    // Transport actions (TransportActions.cpp)

    void handleListenClick();
    void handlePlaybackModeClick();
    void handleLiveReviewButton (int index);
    // updateControlState, a new layout and a full repaint.
    void refreshAfterAction();

    bool listenLatched = false;

    //==============================================================================================
    // Slot strip (SlotStrip.cpp)

    void selectCaptureSlot (int slot, bool force);
    bool hitTestSlotGain (juce::Point<float> p, int& slot) const;
    int hitTestLeadStar (juce::Point<float> p) const;
    void beginSlotNameEdit (int slot);
    void commitSlotNameEdit();
    void cancelSlotNameEdit();
    void beginSlotGainValueEdit (int slot);
    void commitSlotGainValueEdit();
    void cancelSlotGainValueEdit();
    // Closes the typed gain entry, applying valid text when asked; repaints the read-out.
    void closeSlotGainValueEdit (bool apply);
    void updateSlotGainValueEditor();
    // Writes a slot's output gain under the samples mutex (with the punch targets and the sample-edit
    // generation) when it differs from the stored one; true when it changed.
    bool storeSlotOutputGain (int slot, float gainDb);
    // Whether a solo or mute press may change the slot's flags (it has something to record or play).
    bool slotHasSomethingToPlay (int slot) const;

    int selectedSlot = 0;
    int slotBank = 0;
    std::array<int, 2> bankSelectedSlot { 0, 5 };
    int slotNameEditSlot = -1;
    int slotGainEditSlot = -1;

    //==============================================================================================
    // Steppers (Steppers.cpp)

    bool handleStepperClick (juce::Point<float> p, juce::Rectangle<int> area, juce::Slider& holder, int clicks);
    void updateStepperHold();
    void releaseStepperHold();
    void beginStepperValueEdit (juce::Slider& holder, juce::Rectangle<int> area);
    void commitStepperValueEdit();
    void cancelStepperValueEdit();
    void applyMainMatrixDimensionsFromControls();
    void applyRetriggerFromControl();

    std::array<bool, 3> stepperPanelHovered {}; // VELOCITY, ROUND-ROBIN, RETRIGGER
    juce::Slider* heldStepper = nullptr;
    int heldStepperDirection = 0;
    double heldStepperNextRepeatMs = 0.0;
    double heldStepperIntervalMs = 100.0;
    juce::Slider* editedStepper = nullptr;

    //==============================================================================================
    // Export (ExportFlow.cpp): EXPORT opens the settings card; its EXPORT asks for a destination and
    // runs the export behind the processing overlay; the result dialog offers NEW SESSION or CLOSE.
    // Late callbacks hold safe pointers to the editor, so a closed editor turns them into no-ops.

    // Asks for a destination and hands the result (a default File when the user cancelled) to
    // onChosen on the message thread. The default opens the platform's save dialog in
    // exportChooser; tests replace it.
    using ExportChooserLauncher = std::function<void (const juce::String& title, const juce::File& start, int flags,
                                                      std::function<void (const juce::File&)> onChosen)>;

    // The user's export entry: stops playback and preview, then opens (or raises) the card.
    void beginSave();
    void showExportSettings();
    // Whether the export would leave out edits: pending library settings, pending Dynamics gains,
    // the Dynamics preview, the loaded INFO cell's unapplied edits.
    bool hasUnappliedExportEdits() const;
    // Continues after the card with the chosen settings: the destination chooser, then the job.
    void beginSave (const Processor::ExportSettings& settings);
    void launchExportChooser (const juce::String& title, const juce::File& start, int flags,
                              std::function<void (const juce::File&)> onChosen);
    void startExportJob (const juce::File& folder, const Processor::ExportSettings& settings);
    void showExportCompleteDialog (const Processor::ExportSummary& summary, const juce::File& folder,
                                   const Processor::ExportSettings& settings, bool ok);
    // NEW SESSION: an empty ready library, default slot names, an empty live waveform, the first
    // slot on the first page.
    void startNewSessionAfterExport();

    // The settings of the last export (rate ORIGINAL, 24 bit, WAV, active slots, no mix at first);
    // the card opens with them and the instrument batch saves with them.
    Processor::ExportSettings lastExportSettings;
    ExportChooserLauncher exportChooserLauncher;

    //==============================================================================================
    // Stem import (ImportFlow.cpp): drop or choose stems, confirm replacing a recorded matrix, pick the
    // lead, analyse behind the processing overlay, review in importAnalysis, build. Late callbacks
    // hold safe pointers to the editor; the job completions run through the job runner.

    // Asks for stems and hands the chosen files (none when cancelled) to onChosen on the message
    // thread. Empty: the framework's chooser, held in importChooser. Tests replace it.
    using ImportChooserLauncher = std::function<void (const juce::String& title, const juce::File& startFolder,
                                                      const juce::String& patterns,
                                                      std::function<void (const juce::Array<juce::File>&)> onChosen)>;
    // Shows an information alert with one OK button. Empty: the framework's alert window.
    using ImportAlertLauncher = std::function<void (const juce::String& title, const juce::String& message)>;
    // Shows the lead-stem menu and hands its result (0 when dismissed) to onResult on the message
    // thread. Empty: the menu itself, asynchronously.
    using LeadMenuLauncher = std::function<void (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                                 std::function<void (int)> onResult)>;

    // The entry of every import (IMPORT, LISTEN on the file source, the carousel, drops): switches to
    // the file source, asks before replacing recorded samples unless confirmed, asks for files when
    // none are given, checks them and remembers their folder, then asks for the lead.
    void beginImportAudioStems (const juce::Array<juce::File>& files, bool confirmed);
    // One file is its own lead; several open the lead menu.
    void chooseLeadAudioStem (const juce::Array<juce::File>& files);
    // The analysis job; on success the review overlay opens with its result.
    void importSelectedAudioStems (const juce::Array<juce::File>& files, int leadIndex);
    // Opens the review of an analysis over the whole editor (replacing an open one) with the focus.
    void showImportAnalysis (Processor::OfflineImportAnalysis analysis);
    // Copies the open review's analysis, closes the review and starts the build job; nothing while no
    // review is open.
    void confirmImportAnalysis();
    // Shows an information alert with one OK button through importAlertLauncher (message thread).
    void showInformationAlert (const juce::String& title, const juce::String& message);
    // The end of a background job, told: a job that ended with false and a message shows that
    // message, in its own words, under a title saying what failed ("IMPORT FAILED", "EXPORT FAILED",
    // "PROCESSING FAILED"); a success, a cancelled job and a failure without words say nothing here.
    // The main window draws no status line, so without this nothing would say why the overlay closed.
    void reportJobEnd (const juce::String& failureTitle, bool ok, const juce::String& message, bool cancelled = false);

    ImportChooserLauncher importChooserLauncher;
    // The one alert path of the main window: import, project commands and failed background jobs
    // all report through it. Empty: the framework's alert window.
    ImportAlertLauncher importAlertLauncher;
    LeadMenuLauncher leadMenuLauncher;

    //==============================================================================================
    // Matrix overlays (MatrixOverlays.cpp)

    // After the cell pass: retake range, selection, capture numbers, REC START / REC PAUSED /
    // PAUSE PENDING / RECORDING markers with the live ring, the listening frame.
    void drawMatrixOverlays (juce::Graphics&, juce::Rectangle<int> area);

    //==============================================================================================
    // RECORD RANGE (PunchConfirmation.cpp)

    // Asks before a complete live matrix is recorded over from the REC START cell (moved into the
    // record range when outside it); a second request only raises the open dialog.
    void showPunchRecordConfirmation();
    // The RECORD button's action, run from the message queue after the dialog is gone.
    void recordConfirmedRange();
    // Starts listening once the range recording is armed; true when the processor listens.
    // Replaceable so that tests can make the start fail after the punch was accepted.
    std::function<bool()> startRangeListening;

    //==============================================================================================
    // Header actions (HeaderActions.cpp)

    // RESET: stops playback, then offers RESET ALL, CLEAR MATRIX and CANCEL (raised when open).
    void showClearDialog();
    void clearMatrixKeepingSettings();
    void resetAllToDefaults();
    // Shows slots 1-5 (bank 0) or 6-10 (any bank of 1 or more), selecting the slot last chosen there.
    void setVisibleSlotBank (int bank);
    // The "?" toggle: help follows its state; turned off, no help stays on screen.
    void toggleHelpMode();
    // SETTINGS: opens the settings window, or cancels and closes the open one.
    void handleSettingsButtonClick();

    //==============================================================================================
    // Source carousel actions (SourceSelector.cpp)

    // One step round LIVE, INSTR, IMPORT, EXPORT (standalone only); the processor may refuse a source.
    void stepInputSource (int direction);
    // The centre: export, import, instrument setup or (LIVE) a posted SETTINGS click.
    void runSourceCentreAction();

    //==============================================================================================
    // About (ui/toolkit/AboutOverlay.cpp)

    // The logo press: shows the panel and starts its fade in (nothing while it is already requested).
    void openAboutOverlay();
    // One UI tick of the fade: 0.22 of the way in, 0.34 of the way out, hidden below 0.01.
    void updateAboutFade();
    // Hides the panel at once, without a fade (the settings window opens over it).
    void hideAboutOverlayAtOnce();
    // Opens the maker's support page in the default browser through webPageLauncher.
    void openSupportPage();

    bool aboutOpen = false;                  // the panel is requested (fade target 1)
    float aboutAlpha = 0.0f;                 // its fade, 0..1
    juce::Rectangle<int> aboutLinkArea;      // the "Support" link, logical; written by the overlay's paint
    bool aboutLinkHovered = false;
    // Opens a web page; tests replace it so that no browser starts.
    std::function<void (const juce::URL&)> webPageLauncher;

    //==============================================================================================
    // Context help (ui/toolkit/ContextHelp.cpp)

    // The help sentence for a logical point: child components' own help first, then an open overlay
    // or dialog for the whole window, then the main window's controls and painted regions in a
    // fixed order; empty with help off or where nothing answers. A plain sequence of rectangle tests
    // returning at the first hit: it runs on every mouse move.
    juce::String getHelpTextForPosition (juce::Point<float> logicalPosition) const;
    // Follows the pointer: a sentence shows once the same one has been found for 1800 ms.
    void updateHelpTooltip (juce::Point<float> logicalPosition);

    bool helpMode = false;                   // the "?" toggle is on
    juce::String hoverHelpText;              // the sentence on show; empty: no box
    juce::String hoverHelpPendingText;       // the sentence under the pointer, waiting for its delay
    double hoverHelpPendingSinceMs = 0.0;
    juce::Point<float> hoverHelpAnchor;      // logical; the box is placed from it

    //==============================================================================================
    // The INFO panel state read by the flows above (the panel itself is a later feature's; see
    // EditorSeams.cpp).
    bool infoEditsPending = false;
    InfoCellProcessingDraft infoEditState;
    std::array<InfoCellProcessingDraft, cellCount> infoCellDrafts;
    int infoValueEditField = 0;
    int infoValueEditSlot = -1;
    int infoWaveformZoomMode = 0;
    bool infoWaveformSnapshotValid = false;
    int autoTrimRequests = 0;                // SEAM (Auto Trim): starts recorded until it exists

    //==============================================================================================
    // The settings window (SettingsWindowHost.cpp) and library re-processing (LibraryReprocessing.cpp)

    // Opens the settings window over the whole editor, or brings the open one to the front. Only in
    // the standalone application (nothing without its plug-in holder). Hides the About panel at once.
    void showStandaloneAudioSettings();
    // Posted after the window's onClose: deletes the window (never inside its own handler) and
    // repaints.
    void closeStandaloneAudioSettings();
    // Rebuilds the library with the pending processing settings as the job "APPLYING SETTINGS",
    // shows the outcome in the status line and calls onFinished (ok, message) on the message
    // thread. A start refused because a job runs never calls onFinished.
    void beginApplySampleProcessing (std::function<void (bool, const juce::String&)> onFinished);

    //==============================================================================================
    // SEAM entries (EditorSeams.cpp): each gives the empty answer until its feature lands.

    // SEAM (INFO panel, Dynamics, punch, Auto Trim)
    void drawInformationPanel (juce::Graphics&);
    bool handleInformationPanelClick (juce::Point<float> p, int clicks);
    bool loadSelectedCellProcessingSettings (bool keepPending);
    void refreshInfoWaveformSnapshot (bool force);
    void resetInfoWaveformZoom();
    void reconcileInfoCellEdits();
    void commitInfoValueEdit();
    void closeInfoValueEditorWithoutCommit();
    void updateManualControlHover (juce::Point<float> p);
    void clearManualControlHover();
    void refreshDynamicsSnapshot();
    void beginAutoTrim (bool undo);
    void dragDynamics (juce::Point<float> p);
    bool zoomInfoWaveformAt (juce::Point<float> p, double factor);

    // SEAM (instrument, projects)
    void showVirtualInstrumentSetup();
    void closeVirtualInstrumentSetup (bool restoreSourceMode);
    void pauseBatchProcessing();
    void startCurrentBatchInstrument();
    void showBatchReview();
    void startFirstVirtualInstrumentScanIfNeeded();
    // Takes a finished offline render back to real time without waiting for one still running.
    void finishOfflineRenderIfReady();
    void newProject();
    void openProject (const juce::File& file);
    void saveProject (bool saveAs, std::function<void()> onSaved);
    juce::String createCurrentPresetSnapshotXml() const;
    void refreshPresetButtonText();
    void restoreProjectEditorStateIfHeld();
    void takeUnsavedChangesBaseline();
    juce::String projectFingerprint() const;
    void showPresetMenu();
    // The built-in DEFAULT preset: the factory state, the slot inputs on the device, the controls.
    void applyDefaultPreset();
    // After RESET ALL the working state belongs to no project and counts as saved.
    void detachFromProjectAfterReset();

    // Brings the standalone device in step with the slots (standalone wrapper only); a device change
    // with reset pulses the noise-floor read-out and refreshes the controls.
    void syncStandaloneAudioDeviceState (bool resetOnDeviceChange);
    void applyCurrentSlotInputsToAudioDevice();
    bool isStandalone() const;

private:
    void loadImagesAndIcons();
    void createControls();
    void applyStartupUiScale();
    void prepareStartupPunchTarget();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorviQuendalAudioProcessorEditor)
};
