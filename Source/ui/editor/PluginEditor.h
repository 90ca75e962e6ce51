#pragma once
#include <JuceHeader.h>
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "project/RecentProjects.h"
#include "project/SettingsPresets.h"
#include "ui/editor/EditorClock.h"
#include "ui/editor/EditorRules.h"
#include "ui/editor/KeptFittedText.h"
#include "ui/editor/NoiseFloorHintBubble.h"
#include "ui/setup/BatchReviewComponent.h"
#include "ui/export/ExportSettingsComponent.h"
#include "ui/importreview/ImportAnalysisComponent.h"
#include "ui/editor/PaintCache.h"
#include "ui/editor/ResampledBackground.h"
#include "ui/editor/ShownState.h"
#include "ui/editor/ShownValues.h"
#include "ui/info/InfoPanelRules.h"
#include "ui/project/RecentProjectChecks.h"
#include "ui/settings/MinimalAudioSettingsComponent.h"
#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/ContextHelp.h"
#include "ui/toolkit/InlineTextEditor.h"
#include "ui/toolkit/ProcessingJobState.h"
#include "ui/toolkit/ProcessingOverlayText.h"
#include "ui/toolkit/ScaledDialogs.h"
#include "ui/toolkit/ToolkitColours.h"

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvi::ui
{
struct ProjectActivity;
}

/** The whole interface of the program: the main window, drawn in a 700 x 573 logical space at one of
    three scales (100, 150, 200 %).

    This header is the table of contents. The class is large by design; its code is split by role.
    The window's core lives beside this header in ui/editor:

      PluginEditor.cpp        construction, control wiring, teardown
      EditorLayout.cpp        resized, the logical-to-window conversions
      EditorPaint.cpp         paint, paintOverChildren, the level meter
      EditorTimer.cpp         the 4 ms timer and its UI tick
      EditorRepaints.cpp      what the window repaints and when: each view's area and shown state
      ControlState.cpp        updateControlState, the live-review buttons, the tuner visibility
      MouseDispatch.cpp       the mouse overrides (the ordered dispatch over the painted regions)
      KeyboardAndDrops.cpp    keys, file drops, keyboard focus for matrix audition
      MatrixView.cpp          drawMatrix and its cell pass
      MatrixInteraction.cpp   hit tests, record range, selection, audition
      MatrixPlayback.cpp      timed playback of the matrix
      MatrixOverlays.cpp      retake range, selection, capture numbers, recording markers, live ring
      PaintCache.cpp          matrix cells and waveform rings kept as images, drop shadows kept small
      RecordingView.cpp       the header waveform with LEARN and the noise-floor check
      RecordingControl.cpp    pause, resume, REC START, retake exit, live-review selection
      PunchConfirmation.cpp   RECORD RANGE: the confirmation and its record action
      TransportActions.cpp    LISTEN, the playback-mode control, the live-review buttons
      SlotStrip.cpp           slot cards, slot selection, name and gain editors
      Steppers.cpp            the three steppers and typed values
      StepperHover.cpp        the steppers lit under the pointer
      SourceSelector.cpp      the source carousel component, its step and centre actions
      HeaderActions.cpp       RESET, slot banks, the help toggle, SETTINGS

    Each feature's part of the editor lives in the feature's own folder:

      ui/info/                the INFO panel
        InfoPanelFrame.cpp      frame, grip, tabs, status lines, the choice of view
        InfoWaveformView.cpp    its WAVEFORM editor: header, waveform, ruler, markers
        InfoWaveformControls.cpp  the editor's value row, buttons and footer
        InfoPanelEditing.cpp    loading, drafts, view range, zoom, the press dispatch, drags, typed values
        CellProcessingFlow.cpp  APPLY CELL and APPLY ALL
        DynamicsView.cpp        the DYNAMICS view and the block beside the tuner: controls, presses, drags
        DynamicsGraph.cpp       the Dynamics graph and the editor's copy of the model
        PunchTunerView.cpp      the punch TUNER: meter, target, suggestion, STOP and APPLY
        AutoTrimFlow.cpp        AUTO TRIM and its UNDO: the pending-edit question, the job, the drafts
      ui/importreview/        the stem import
        ImportFlow.cpp          drop or choose, replace question, lead menu, analysis, build
        ImportAnalysis*.cpp     the review overlay (its own component, ImportAnalysisComponent.h)
      ui/export/
        ExportFlow.cpp          EXPORT: the settings card, the destination chooser, the job, the report
      ui/project/             projects and settings presets
        ProjectCommands.cpp     New, Open, Save (As): the idle gate, the question, the jobs, the quit guard
        ProjectEditorState.cpp  the EDITOR element of a project, the fingerprint and the project button
        ProjectMenu.cpp         the project and preset menu under the project button
        SettingsPresetsFlow.cpp settings presets and the audio setup of projects and presets
      ui/setup/               the hosted instrument
        VirtualInstrumentFlow.cpp  the instrument setup overlay and its runs on the overlay
        BatchFlow.cpp           the instrument batch: each key's run, review card, save
        InstrumentLifecycle.cpp the first plug-in scan, the end of the instrument's offline work
      ui/settings/            the settings window
        SettingsWindowHost.cpp  opening it, its callbacks, its deletion
        LibraryReprocessing.cpp the job its RELOAD AND APPLY asks for
      ui/toolkit/             look-and-feel, dialogs, job runner, overlay, UI scale, About, context help

    Pure rules (geometry, texts, colours, parsing, the LISTEN decision) live in EditorGeometry.h and
    EditorRules.h, each feature's in its own folder (ui/info/InfoPanelRules.h,
    ui/importreview/ImportReviewRules.h, ui/project/ProjectRules.h, ...); all are tested without a
    window.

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
        void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                   int& idealWidth, int& idealHeight, const juce::PopupMenu::Options&) override;
        void drawPopupMenuSectionHeaderWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName,
                                                    const juce::PopupMenu::Options&) override;
        void drawLabel (juce::Graphics&, juce::Label&) override;
        // The height of a menu item's text in a row of the given height: it grows with the row.
        static float popupMenuTextHeight (float rowHeight);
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

    // The in-window confirmation: backdrop, card with title, message and two or three buttons; a
    // report with an empty secondary text has only its primary button, centred. A click posts the button's callback to the message loop; the dialog never closes itself.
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
    // processingJob->textLock) and takes every click while visible.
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
        // The zone under a point: 0 none, 1 left arrow, 2 right arrow, 3 centre; 0 while disabled
        // or outside.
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

    // The full-window panels, each owned while open.
    using ExportSettingsComponent = zorvi::ui::ExportSettingsComponent;
    using BatchReviewComponent = zorvi::ui::BatchReviewComponent;
    using ImportAnalysisComponent = zorvi::ui::ImportAnalysisComponent;
    using VirtualInstrumentSetupComponent = zorvi::ui::VirtualInstrumentSetupComponent;

    // A stored settings preset (read from the user presets file at start-up).
    using UserPreset = zorvi::project::UserPreset;

    // The INFO panel's memory of one matrix cell: its settings as loaded from the processor with the
    // user's changes, and which of them differ from the processor's (the unapplied edits). One per
    // cell (index row x 12 + column) survives moving the selection; the project stores them.
    struct InfoCellProcessingDraft
    {
        bool valid = false;
        Processor::CellProcessingSettings settings;
        Processor::CellProcessingEdits edits;
    };

    // The editor's copy of the Dynamics model for the pending settings, shared by the INFO panel's
    // Dynamics views and the matrix view's preview (see refreshDynamicsSnapshot).
    using DynamicsSnapshot = Processor::DynamicsSnapshot;

    // The logical rectangles the INFO panel's painting leaves for the mouse handlers and the context
    // help. Every paint rewrites what it draws and empties what it does not, so an element that is
    // not shown has an empty rectangle and is never hit. The tuner's scale survives paints while a
    // TARGET drag runs.
    struct InfoPanelRegions
    {
        // The layout grip and the two tabs (every paint).
        juce::Rectangle<int> expandToggle, waveformTab, dynamicsTab;
        // The WAVEFORM view: its waveform and the tuner block beside the tuner.
        juce::Rectangle<int> waveformArea, compactDynamicsArea;
        // The tuner: STOP, APPLY, the TARGET handle and label, the meter with its level range, and
        // the card.
        juce::Rectangle<int> tunerStop, tunerApply, tunerTargetHandle, tunerScale, tunerArea;
        juce::Rectangle<int> tunerTargetLabel;
        float tunerScaleTopDb = 0.0f, tunerScaleBottomDb = -60.0f;

        // AUTO TRIM and its UNDO.
        juce::Rectangle<int> autoTrim, undoAutoTrim;
        // The tuner block's CURVE, amount, RR and RESET; the DYNAMICS view's seven controls.
        juce::Rectangle<int> compactCurve, compactAmount, compactTightness, compactReset;
        juce::Rectangle<int> dynamicsCurve, dynamicsPreview, dynamicsAmount, dynamicsTightness, dynamicsApply, dynamicsCancel,
            dynamicsReset;
        // The graph's low and high handles (14 x 14) and the tuner's acceptance window.
        juce::Rectangle<float> dynamicsLowHandle, dynamicsHighHandle, tunerTargetBand;
        // The waveform editor's value boxes and buttons: OFFSET, END, FADE; OVERLAY, polarity, the A
        // (start) and T (tail) views, FIT, END mode, fade curve, APPLY CELL, APPLY ALL, CANCEL.
        juce::Rectangle<int> offsetValue, endValue, fadeValue, overlayButton, phaseButton, preView, fadeView, fitView, endMode,
            fadeCurve, applyToCell, applyToAll, discardEdits;
        // The OFFSET, END and fade-start handles; hit 4 units round their rectangles.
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
    void focusOfChildComponentChanged (FocusChangeType) override;
    void focusGained (FocusChangeType) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    // One 4 ms tick; every fourth is a UI tick. Public so that tests can step it with the clock.
    void timerCallback() override;

    //==============================================================================================
    // Members, in the order the constructor builds them

    // The outcome of the last action in words. Nothing draws it: what the user must see of an
    // outcome (a refusal, a failure, a warning after a build) the step that has it draws itself,
    // in a notice (showRefusalNotice), a dialog, an alert, the job overlay or the panel it concerns.
    juce::String statusText { "READY" };
    std::unique_ptr<zorvi::ui::ScaledFileChooser> projectChooser;
    juce::StringArray recentProjects;
    // What the window last saw of the recent list's file, and the projects it remembered that the
    // file does not hold yet (they wait with the program's own-file writes, OwnFileWrites.h).
    zorvi::project::RecentProjectsSync recentProjectsSync;
    // What the recent entries' paths are, checked off the window's thread for the menu.
    zorvi::ui::RecentProjectChecks recentProjectChecks;
    // The menu waits for those checks (at most their bound): a second click meanwhile opens nothing.
    bool presetMenuWaiting = false;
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
    // on a timer tick after the start. The job's own state (phase, progress, end, commit gate)
    // is shared by the job and the editor (zorvi::ui::ProcessingJobState): a job the
    // editor stops waiting for (leaveProcessingJob) touches nothing of the editor afterwards.
    using ProcessingProgress = std::function<void (float, const juce::String&)>;
    using ProcessingJob = std::function<bool (const ProcessingProgress& progress, juce::String& error)>;
    using ProcessingDone = std::function<void (bool ok, const juce::String& message)>;
    // Starts the worker of a job; returns a future that is ready when the work has run. Throws
    // what starting a thread throws when none can be created. Replaceable so that tests can hold
    // the work or make the start fail. The default worker is a thread of its own whose future does
    // not wait in its destructor, so that a job left behind holds nothing on its way out.
    using ProcessingWorkerLauncher = std::function<std::future<void> (std::function<void()>)>;
    // Whether a quit may leave the job behind when it does not end in time (see ProcessingJobState).
    enum class JobLeaving { waitedFor, leavable };

    void startProcessingOperation (const juce::String& title, ProcessingJob job, ProcessingDone onDone,
                                   bool keepCapture, std::shared_ptr<std::atomic<bool>> cancel,
                                   JobLeaving leaving = JobLeaving::waitedFor);
    // The job runner's step of the editor timer; true when the tick must end here (a job is active).
    bool updateProcessingOperation();
    void finishProcessingOperation();
    // Brings the processing overlay up in front of everything and moves the keyboard focus off
    // whatever it now covers.
    void showProcessingOverlay();

    // How long a quit waits for a job it asked to stop before it leaves it behind: a job that is
    // not stuck in the system ends within moments of its cancel flag or its reader's next block
    // (well under a second on a machine under load); three seconds keep a quit that a logout asked
    // for well within the time a desktop session waits for its programs.
    static constexpr int jobLeaveWaitMs = 3000;
    // A quit's step (message thread): the running job is asked to stop and waited for at most
    // `waitMs`; one that has not ended by then is left behind: the runner is idle again at once,
    // the job's completion is dropped and its commit gate closed, so that it never changes the
    // processor afterwards. Which jobs may be left: with `anyButASave` (the program's last quit,
    // which saves no project after it) every job but a save, which is waited for (the quit leaves
    // a save first with leaveProjectSave, after its own bound); without it (a quit that saves the
    // project next) only a leavable job, and a save or another job is neither waited for nor left.
    // Returns the title of the job left behind, or "" when none was.
    juce::String leaveProcessingJob (int waitMs, bool anyButASave);
    // A quit's step (message thread) for a save that may be stuck on its target's drive: a running
    // project save is waited for at most `waitMs`, then left behind as leaveProcessingJob leaves a
    // job (its completion never comes: the work stays unsaved, for the quit to keep elsewhere).
    // Returns the job's title when it was left, "" when no save ran or it ended in time.
    juce::String leaveProjectSave (int waitMs);
    // Leaves the running job behind at once (leaveProcessingJob's and leaveProjectSave's last step).
    juce::String leaveRunningJob();
    // The titles of the jobs left behind whose worker has not ended yet (message thread).
    juce::StringArray describeLeftProcessingJobs();
    // The titles of the jobs left behind not taken by an earlier call (each is told once).
    juce::StringArray takeUntoldLeftProcessingJobs();

    // The running (or the last) job's state, a fresh one at each start and when a job is left
    // behind; the pointer itself is the message thread's.
    std::shared_ptr<zorvi::ui::ProcessingJobState> processingJob = std::make_shared<zorvi::ui::ProcessingJobState>();
    std::future<void> processingFuture;
    // Jobs left behind, with their futures (which never wait when the default worker ran them).
    struct LeftProcessingJob
    {
        std::shared_ptr<zorvi::ui::ProcessingJobState> state;
        std::future<void> future;
        bool told = false;
    };
    std::vector<LeftProcessingJob> leftProcessingJobs;
    std::shared_ptr<std::atomic<bool>> processingCancelFlag;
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

    // Inline value editors, made when an edit opens them and deleted when it ends.
    zorvi::ui::InlineTextEditor slotNameEditor { *this };
    zorvi::ui::InlineTextEditor slotGainValueEditor { *this };
    zorvi::ui::InlineTextEditor infoValueEditor { *this };
    zorvi::ui::InlineTextEditor stepperValueEditor { *this };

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
    // Images, loaded by the constructor before the controls; each may stay empty.
    juce::Image backgroundImage;
    zorvi::ui::ResampledBackground resampledBackground; // backgroundImage resampled to the window's size
    std::unique_ptr<juce::Drawable> logoDrawable, makerLogoDrawable, flowerDrawable, smileyDrawable, importIcon,
        exportIcon, settingsIcon, phaseIcon;
    std::array<std::unique_ptr<juce::Drawable>, numSlots> slotPhaseIcons;

    //----------------------------------------------------------------------------------------------
    // Dialogs, pages and windows, each owned while open (storing a new one destroys the old).
    std::unique_ptr<zorvi::ui::ScaledFileChooser> exportChooser, importChooser;
    std::unique_ptr<ChoiceDialogComponent> clearDialog, exportDialog, punchDialog, importDialog,
        virtualInstrumentDialog, batchPauseDialog;
    std::unique_ptr<ExportSettingsComponent> exportSettings;
    std::unique_ptr<BatchReviewComponent> batchReview;
    std::unique_ptr<ImportAnalysisComponent> importAnalysis;
    std::unique_ptr<VirtualInstrumentSetupComponent> virtualInstrumentSetup;
    // Panels closed from inside their own click, off the window and waiting for the message that
    // deletes them (closeChildAfterCurrentEvent); the editor's destructor deletes those still
    // here, so that none outlives the editor and the processor it points to.
    std::vector<std::unique_ptr<juce::Component>> closingChildren;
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
    // A refusal of what the user just asked for, told where the user looks: `statusWords` become the
    // status text and the title of an in-window notice whose message says why and what to do, with
    // OK. A notice already open is replaced by the new one.
    void showRefusalNotice (const juce::String& statusWords, const juce::String& title, const juce::String& message);
    std::unique_ptr<ChoiceDialogComponent> noticeDialog;
    // Cards are never drawn over each other: of the cards open in the window (the choice dialogs,
    // the text prompt, the export settings card, the batch review card, the import review, the
    // settings window and the instrument setup panel), only the front one shows; one opened or
    // brought to the front over another hides that one until it is the front card again (it
    // closed, or was closed, above). A card its own flow hides (the batch review while the batch
    // pauses) stays as its flow left it. Under a card the About panel closes and a job's progress
    // card is not drawn. Called wherever a card opens, comes to the front or closes, and on every
    // UI tick for the closes made elsewhere.
    void showOnlyFrontCard();
    // A card's own flow hides it (the batch review while the batch pauses): it stays hidden until
    // that flow shows it again, whatever cards open and close in front of it.
    void hideCardForItsFlow (juce::Component& card);
    // A new project, an open, RESET ALL and NEW SESSION leave the work that was there: every card,
    // page and chooser that acts on or tells of it closes (the questions, EXPORT COMPLETE, the
    // export settings card, the preset fallback, the import review, the instrument setup panel, the
    // stems, export and project choosers; the batch goes with its session). The settings window,
    // the About panel and TAKES KEPT belong to the program, not to a project, and stay.
    void closeProjectDialogs();

    //----------------------------------------------------------------------------------------------
    // Presets and projects (read at construction; the flows are in the "Projects and presets"
    // section below).
    std::vector<UserPreset> userPresets;     // the user presets file's, in file order
    // What the read of the presets file found (a store goes by it while the file is that one); a
    // large file's read on a thread of its own until it is done (the menu shows the presets then),
    // and a preset stored before that, which is stored once they are read.
    zorvi::project::UserPresetsFileReading userPresetsReading;
    std::unique_ptr<zorvi::project::UserPresetsLoader> userPresetsLoader;
    std::function<void()> presetStoreAfterRead;
    // Presets this window stored that the file does not hold yet (another copy kept its lock, or
    // the write failed): made again over the file's presets whenever they are read, and written
    // by the program's own-file writes (OwnFileWrites.h) as soon as they can, or with the next store.
    std::vector<zorvi::project::UserPresetStore> unwrittenPresetStores;
    juce::String currentPresetName { "DEFAULT" };
    // The preset snapshot text when a preset was last applied, stored or reset, and whether the
    // periodic comparison found the settings changed since.
    juce::String presetSnapshotXml;
    bool presetDirty = false;
    std::function<void()> pendingProjectAction; // parked by the project commands, run by the timer
    // When the parked action is the quit's question, the time it was parked (the clock's), else -1:
    // a leavable job still running jobLeaveWaitMs later is left behind (EditorTimer.cpp).
    double quitQuestionParkedMs = -1.0;

    //----------------------------------------------------------------------------------------------
    // Hosted-instrument sampling overlay and batch (the overlay step of the timer reads them).
    bool virtualSamplingOverlayActive = false;
    void cancelVirtualInstrumentSamplingOverlay();
    // The processor's instrument snapshot in the form the processing overlay shows.
    zorvi::ui::VirtualSamplingStatus getVirtualSamplingStatus() const;

    //==============================================================================================
    // Instrument batch (BatchFlow.cpp): one instrument per key of a request from the setup panel:
    // each key is sampled on the processing overlay (retried up to three times with a higher
    // velocity floor), reviewed and named on the batch review card, and exported into its own
    // folder as an editor job before the next key starts; PAUSE, RESUME PROCESSING and CANCEL in
    // between. Message thread; late callbacks hold safe pointers to the editor. The batch's
    // handling of a run (pause instead of cancel, review, retry, the overlay's batch texts) applies
    // only while the batch is active and not paused.

    // Starts a batch: asks first (REPLACE CURRENT MATRIX) over recorded samples unless confirmed;
    // a request without keys or folder only says so on the setup panel.
    void beginVirtualInstrumentBatch (const VirtualInstrumentBatchRequest& request, bool confirmed);
    // Samples the key at the session's index from the start, or ends the batch after the last; a
    // key that cannot start ends the batch and reopens the setup panel with the error.
    void startCurrentBatchInstrument();
    // Pauses an active batch: queued while a save runs; a run is cancelled and its samples
    // cleared; the review card is hidden; the pause dialog opens.
    void pauseBatchProcessing();
    // RESUME PROCESSING: the hidden review comes back (a restored one is built again), or the
    // current key is sampled again. Sampling again empties the matrix: when it holds samples the
    // batch did not leave there, that asks first (REPLACE CURRENT MATRIX) unless confirmed, and
    // CANCEL leaves the batch paused and the matrix as it is.
    void resumeBatchProcessing (bool confirmed = false);
    // The pause dialog's CANCEL: the remaining keys are dropped; saved instruments stay on disk.
    void cancelBatchQueue();
    // Shows the review card of the current key (replacing an open one) and auditions it.
    void showBatchReview();
    // Exports the reviewed instrument under the name into its own folder inside the destination,
    // then goes on with the next key (or pauses, when a pause was queued); a failed export brings
    // the card back with the error. Nothing for a blank name, without a review or while a job runs.
    // Whether the folder is there already is asked off the window's thread (the destination is the
    // user's); the save goes on once it answered ("THE DESTINATION DID NOT ANSWER" when it did not).
    void saveCurrentBatchInstrument (const juce::String& name);
    void saveBatchInstrumentInto (const juce::File& folder, const juce::String& legalName);
    // The position the processing overlay reports: the batch's while it runs, none otherwise.
    zorvi::ui::BatchOverlayPosition batchOverlayPosition() const;

    VirtualInstrumentBatchSession batchSession;
    // Handed to every setup panel this editor opens as its destination chooser; empty: the panel's
    // own (the framework's). Tests replace it. (RESUME BATCH…'s folder goes through
    // projectChooserLauncher.)
    VirtualInstrumentSetupComponent::FolderChooserLauncher batchFolderChooserLauncher;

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
    // Told of every repaintLogical request before it is made (tests count repaints with it).
    std::function<void (juce::Rectangle<int>)> onRepaintLogical;
    // A header text button's logical rectangle, sized to its text, centred on (centreX, 54).
    juce::Rectangle<int> headerTextButtonBounds (const juce::String& text, int centreX) const;
    // The same measuring rule, as the recording view names it.
    juce::Rectangle<int> measureCentredLabel (const juce::String& text, int centreX) const;
    // An event position in logical units.
    juce::Point<float> toLogical (juce::Point<float> windowPosition) const;

    //==============================================================================================
    // Repaints (EditorRepaints.cpp, ShownState.h, ShownValues.h). The window is repainted where what
    // it shows has changed, never wholesale on a timer. Each view below has a shown-state value:
    // everything its painter reads, made by one function (make...Shown, beside its painter); the
    // painter draws from that value only, and the value's digest is what the view shows. The UI
    // tick ends by making each value and repainting the views whose value differs from the one the
    // screen shows; a paint tells the record which value it drew, so a paint of another value (the
    // model moved between the tick and the paint) is repainted whole by the next tick. Animations
    // repaint their view while they move and stop when still. Input in the window (a press, drag,
    // release, wheel step or key) repaints it whole, and a window closing over it (a menu, an alert)
    // repaints what it covered. Every hover look comes from pointerTracker.

    enum class View
    {
        recordingView, // the header's recording view: its plate, noise-floor read-out and LEARN
        liveWaveform,  // the live waveform moving over it
        steppers,      // VELOCITY, ROUND-ROBIN, RETRIGGER and the PLAYBACK panel
        listenFace,    // LISTEN's face and the record-range brackets round it
        listenPulse,   // the pause bars pulsing on LISTEN while listening
        slotCards,     // the visible bank's cards and the selection outline round them
        slotMeter,     // the selected slot's level meter
        infoPanel,     // the INFO panel: waveform editor, tuner, Dynamics
        tunerLevel,    // the tuner's live level and last hit
        matrix,        // cells, rings, labels, selection, retake range, capture numbers, listening
                       // frame and the record range over them
        cellFlashes,   // audition flashes fading on their cells
        markers,       // REC START, REC PAUSED, PAUSE PENDING and RECORDING with their glow, the
                       // captured cell's pulse and live ring
        helpBox,       // the context-help box
        dropHighlight, // the file-drop highlight
        count
    };

    // The UI tick's last step: every view whose value or area changed is repainted.
    void repaintChangedViews();
    // The same for one view (the 4 ms tick's animations use it between UI ticks).
    void refreshView (View);
    // The matrix view's refresh: a tick that moves only a slot cross-fade's wave repaints the cells
    // it changed.
    void refreshMatrixView();
    double matrixWaveOnRecordMs = -1.0; // the wave's time in the matrix value last compared
    // Where a view lies now, in logical units (its value's area).
    juce::Rectangle<int> viewArea (View);

    // The views' values. The INFO panel's and the matrix's are not const: they first bring the
    // editor's copies of the waveform snapshot, the cell's settings and the Dynamics model up to date
    // (as the painter used to), so that the value names what the painter will draw.
    zorvi::ui::RecordingViewShown makeRecordingViewShown() const;
    // The noise-floor read-out's text as last written out, and the reading it says.
    mutable juce::String keptFloorText;
    mutable int keptFloorKind = -1;
    mutable double keptFloorLevel = 0.0;
    zorvi::ui::LiveWaveformShown makeLiveWaveformShown() const;
    zorvi::ui::SteppersShown makeSteppersShown() const;
    zorvi::ui::ListenFaceShown makeListenFaceShown() const;
    zorvi::ui::ListenPulseShown makeListenPulseShown() const;
    zorvi::ui::SlotCardsShown makeSlotCardsShown() const;
    // What the slots read of the library, kept for the library's edit generation (the only time it
    // changes), so that a tick where nothing changed does not lock the library.
    ZorviQuendalAudioProcessor::LibrarySlots librarySlots() const;
    mutable ZorviQuendalAudioProcessor::LibrarySlots keptLibrarySlots;
    mutable int keptLibrarySlotsGeneration = 0;
    mutable bool keptLibrarySlotsRead = false;
    zorvi::ui::SlotMeterShown makeSlotMeterShown() const;
    zorvi::ui::InfoPanelShown makeInfoPanelShown();
    zorvi::ui::TunerLevelShown makeTunerLevelShown() const;
    zorvi::ui::MatrixShown makeMatrixShown();
    /** Fills in what the shown slot's rings depend on (the matrix's area and size, the slot, whether
        any slot is available, whether anything is recorded, the slot's gain), as the paint and
        prepareMatrixRings both read it, without the cells; returns the slot's info. */
    ZorviQuendalAudioProcessor::CaptureSlotInfo readMatrixShownSlot (zorvi::ui::MatrixShown& shown) const;
    zorvi::ui::CellFlashesShown makeCellFlashesShown() const;
    zorvi::ui::MarkersShown makeMarkersShown() const;
    zorvi::ui::HelpBoxShown makeHelpBoxShown() const;
    zorvi::ui::DropHighlightShown makeDropHighlightShown() const;

    // A paint drew the view from the value.
    template <typename Value>
    void notePainted (View view, const Value& value)
    {
        shownViews.painted (view, zorvi::ui::shownStateOf (value), zorvi::ui::areaOf (value));
    }

    // Areas the painters and the views share (logical).
    juce::Rectangle<int> listenFaceArea() const;
    // The pause bars on LISTEN (8 units either side of its centre) and their glow (its radius in
    // units, one more for its edge): at the widest glow, 21 units round the centre of LISTEN's
    // bounds. While they pulse, the area follows the glow, so a small glow repaints a small square.
    static constexpr int listenBarsWidestGlow = 12;
    static juce::Rectangle<int> listenPulseArea (juce::Rectangle<float> listenBounds, int glowRadius = listenBarsWidestGlow);
    // The bars' glow radius at a pulse (0 to 1): 5 to 12 units, the same for the painter and the
    // area repainted.
    static int listenBarsGlowRadius (float pulse) noexcept { return juce::roundToInt (5.0f + 7.0f * pulse); }
    juce::Rectangle<int> playbackPanelArea() const;
    juce::Rectangle<int> slotStripArea() const;
    // The matrix with everything it may draw beyond itself (a marker's glow on an edge cell).
    juce::Rectangle<int> matrixPaintArea() const;
    // The cells that carry a REC START, REC PAUSED, PAUSE PENDING or RECORDING marker now.
    std::vector<juce::Point<int>> shownMarkerCells() const;

    // The pointer over the window in logical units (from pointerTracker), or none while it is
    // elsewhere.
    std::optional<juce::Point<float>> pointerOverWindow() const;

    zorvi::ui::ShownViews<View, (size_t) View::count> shownViews;
    zorvi::ui::RepaintOnInput repaintOnInput { *this };
    zorvi::ui::PointerTracker pointerTracker { *this };
    zorvi::ui::CoveringWindows coveringWindows { *this };

    //==============================================================================================
    // Timer and animation state (EditorTimer.cpp)

    int tickCounter = 0, scaleFitCounter = 0, deviceSyncCounter = 0, presetCheckCounter = 0, coverCheckCounter = 0;
    int paintBufferKeepCounter = 0;
    /** How many UI ticks have run since the window was made: what the window shows and keeps is
        up to date with everything that happened before the last one. Tests that drive the running
        program wait on it instead of waiting a fixed time. */
    std::uint64_t uiTicksRun = 0;
    bool spaceHeld = false;
    bool pendingAuditionFocus = true;
    bool wasRecording = false;
    int lastSampleCount = 0;                 // the processor's punch-pass counter last seen
    float rangeIndicatorAlpha = 0.0f;
    bool noiseFloorHintVisible = false;
    double noiseFloorHintUntilMs = 0.0;
    float noiseFloorHintAlpha = 0.0f;
    // The hint's bubble: above the window's controls, below whatever covers the window.
    zorvi::ui::NoiseFloorHintBubble noiseFloorHintBubble;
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
    // Tells, in a failure alert, of takes the capture path lost and no window has told yet (the
    // hand-over to the filing was full, or had no memory for the take: the hits are not in the
    // library and must be played again), also those lost while no window was open.
    void tellLostTakes();
    /** Tells, once, the takes filed since the last look that are missing audio (the device dropped
        cycles while they were recorded): their numbers and cells, that audio is missing, and that
        their cells are marked, to be taken again. All of them in one in-window notice, TAKE MISSING
        AUDIO, which answers without a window manager; a notice still shown gains the takes filed
        after it (it is shown again with them, in place). It is the program's: a project change
        leaves it. Through importAlertLauncher, when set, the takes of each look are told instead. */
    void tellDamagedTakes();
    std::unique_ptr<ChoiceDialogComponent> damagedTakesNotice;
    /** The capture numbers the notice lists, in the order they were filed (each once), and the
        takes it can only count (more were filed between two looks than the processor keeps). */
    std::vector<int> damagedTakesInNotice;
    int damagedTakesNotListed = 0;
    // Tells, once a spell, in a failure alert and the instrument's error text, that the hosted
    // instrument stopped answering (its render did not return: the processor no longer waits for
    // it). The spell ends when its render returns after all.
    void tellInstrumentStoppedAnswering();
    bool instrumentStoppedAnsweringTold = false;
    void runVirtualSamplingOverlayStep (bool& endTick);
    void runUiTick();
    void updateLearningAnimation();
    void updateNoiseFloorReadout();
    void drainPunchHits();
    void updateSlotMeters();
    // The matrix's Dynamics preview: its fade toward shown or hidden, and the preview texts it
    // fades on (MatrixView.cpp).
    void updateDynamicsPreview();

    //==============================================================================================
    // Control state (ControlState.cpp)

    // Derives the enabled, toggle, dimming and texts of every fixed control from the processor;
    // compares before it writes. Runs on every UI tick and after every state-changing action.
    void updateControlState();
    // The live-review buttons: shown, placed, enabled and labelled from the review state; lays the
    // window out again when the INFO panel must make room for ACCEPT, or may take it back.
    void updateLiveReviewControls();
    // Whether UNDO can act in a running live review: worked out again only when the library's
    // edit generation or the review flag moved.
    bool liveReviewUndoAvailable();
    int liveReviewUndoGeneration = -1;
    bool liveReviewUndoReview = false, liveReviewUndoAnswer = false;
    // What updateLiveReviewControls last set on the buttons: the primary button's two colours,
    // and whether the fixed look (stop's colours, the tooltips) is set.
    std::array<std::optional<juce::Colour>, 2> liveReviewColoursSet;
    // Whether LISTEN is dimmed for missing noise floors: the button's forceDimmed property as
    // updateControlState, its only writer, last set it.
    bool listenForceDimmed = false;
    // The carousel position whose three texts updateControlState, the source buttons' only text
    // writer, last wrote (-1: none yet).
    int carouselTextsPosition = -1;
    bool liveReviewFixedLookSet = false;
    // The primary button's text and tooltip and RETAKE's text as updateLiveReviewControls last wrote
    // them (one of its fixed texts each; none yet when null).
    struct
    {
        const juce::String* primary = nullptr;
        const juce::String* primaryTip = nullptr;
        const juce::String* retake = nullptr;
    } liveReviewTextsSet;
    // The review buttons' window bounds and everything they are worked out from (the three stepper
    // areas they stand in, where ACCEPT goes, the UI scale): worked out again only when one moved.
    struct LiveReviewPlacement
    {
        juce::Rectangle<int> retrigger, velocity, roundRobin;
        bool readyToAccept = false, acceptAfterStop = false;
        float scale = 0.0f;
        bool operator== (const LiveReviewPlacement& other) const noexcept
        {
            return retrigger == other.retrigger && velocity == other.velocity && roundRobin == other.roundRobin
                   && readyToAccept == other.readyToAccept && acceptAfterStop == other.acceptAfterStop && scale == other.scale;
        }
    };
    std::optional<LiveReviewPlacement> liveReviewPlacement;
    std::array<juce::Rectangle<int>, 6> liveReviewBounds;
    // What the last layout gave the INFO panel: the shorter panel that leaves room for ACCEPT.
    bool layoutLeavesRoomForAccept = false;
    bool relayingOutForAccept = false;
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

    void drawWaveformDisplay (juce::Graphics&, const zorvi::ui::RecordingViewShown&, const zorvi::ui::LiveWaveformShown&);
    // The recording view's texts, drawn on every frame of the live waveform, keep their arrangements
    // (the quiet-please message, the noise-floor read-out, the slot label, LEARN and LEARN over the
    // learning bar); this window's own, gone with it.
    struct RecordingViewTexts
    {
        zorvi::ui::KeptFittedText quietMessage, floorReadout, slotLabel, learnLabel, learnLabelOverBar;
    } recordingViewTexts;
    // The cells, their rings, labels and flashes.
    void drawMatrix (juce::Graphics&, const zorvi::ui::MatrixShown&, const zorvi::ui::CellFlashesShown&);
    void drawStepperPanel (juce::Graphics&, juce::Rectangle<int> area, const juce::String& label,
                           const juce::String& value, bool highlighted, bool showArrows);
    void drawSlotContent (juce::Graphics&, const zorvi::ui::SlotCardsShown&, int slot, bool selected);
    void drawSlotSoloMuteButton (juce::Graphics&, juce::Rectangle<int> box, juce::StringRef text, juce::Colour slotColour,
                                 bool on, bool selected, float dim) const;
    // The slot plates, the selection outlines and the selected slot's meter.
    void drawSlotStrip (juce::Graphics&, const zorvi::ui::SlotCardsShown&, const zorvi::ui::SlotMeterShown&);
    void drawSelectedSlotMeter (juce::Graphics&, const zorvi::ui::SlotMeterShown&);
    void drawListenFace (juce::Graphics&, const zorvi::ui::ListenFaceShown&, const zorvi::ui::ListenPulseShown&);
    void drawRecordRangeOverlay (juce::Graphics&, const zorvi::ui::MatrixShown&);
    // With a canvas (the cell composed in an image), the ring is blended into its pixels.
    void drawCellWaveformRing (juce::Graphics&, juce::Rectangle<float> cell, const Processor::MatrixCellWaveform& waveform,
                               juce::Colour colour, float alpha, int columns, int rows, const zorvi::ui::CellCanvas* canvas = nullptr) const;
    // A cell's ring: its look and point count (false when the cell shows none), and its path.
    bool cellRingLook (juce::Rectangle<float> cell, const Processor::MatrixCellWaveform&, juce::Colour colour, int columns, int rows,
                       zorvi::ui::WaveformRingCache::Look& look, int& pointCount) const;
    juce::Path cellRingPath (juce::Rectangle<float> cell, const Processor::MatrixCellWaveform&, int pointCount) const;
    // The shown slot's rings rasterised ahead of the paint that shows them (the window's layout
    // made, takes filed), so that the window's first paint blends kept rings.
    void prepareMatrixRings();
    int preparedRingsGeneration = -1;
    juce::Path createActiveSlotPath (int slot, float amount) const;
    juce::Rectangle<float> getCellBounds (juce::Rectangle<int> area, int column, int row) const;

    // One cell of the cell pass, from its look (directly, or into the cell cache's image).
    void drawMatrixCell (juce::Graphics&, const zorvi::ui::MatrixCellLook&, const zorvi::ui::CellCanvas* canvas);
    // The cells and their waveform rings as images (filled by drawMatrixCell and
    // drawCellWaveformRing, swept by drawMatrix).
    zorvi::ui::MatrixCellCache matrixCellCache;
    zorvi::ui::KeptPictures slotCardPictures; // the slot cards with their plates
    // The shown slot's and the previous slot's waveforms, read by each paint of the matrix into
    // storage kept between paints.
    std::array<std::vector<Processor::MatrixCellWaveform>, 2> matrixWaveSnapshots;
    mutable zorvi::ui::WaveformRingCache waveformRingCache;
    // The glow of LISTEN's pause bars, its blurred mask kept per radius while listening. Message
    // thread (the paint).
    zorvi::ui::KeptDropShadow listenBarsShadow;

    // Matrix view state: the Dynamics preview fade and the preview texts it fades on, moved by the
    // UI tick's updateDynamicsPreview.
    float dynamicsPreviewFade = 0.0f;
    bool dynamicsPreviewShown = false;
    double dynamicsPreviewLastStepMs = 0.0;
    std::shared_ptr<const zorvi::ui::MatrixPreviewLabels> cellPreviewLabels = std::make_shared<zorvi::ui::MatrixPreviewLabels>();
    int cellPreviewLabelSlot = -1;
    int cellPreviewLabelsRevision = 0;

    // What the matrix's cells and the preview texts were last read for: the library's edit
    // generation, the matrix size, the slots and their output gains. While none of them moves the
    // UI tick reads nothing from the library for the matrix (makeMatrixShown, updateDynamicsPreview).
    struct MatrixCellsReading
    {
        int generation = -1, columns = 0, rows = 0, slot = -1, previousSlot = -1;
        bool crossfading = false;
        float gainDb = 0.0f, previousGainDb = 0.0f;
        bool operator== (const MatrixCellsReading& other) const noexcept
        {
            return generation == other.generation && columns == other.columns && rows == other.rows && slot == other.slot
                   && previousSlot == other.previousSlot && crossfading == other.crossfading && gainDb == other.gainDb
                   && previousGainDb == other.previousGainDb;
        }
    };
    MatrixCellsReading matrixCellsReading, previewLabelsReading;
    std::shared_ptr<zorvi::ui::MatrixCellTable> matrixCells;
    int matrixCellsRevision = 0;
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
    bool dynamicsTab = false;
    InfoPanelRegions infoRegions;
    // The record-range handle hover flags from the ruler under p.
    void updateClampHover (juce::Point<float> p);
    // pointerTracker's step after every move of the pointer over the window or its children: the
    // hover flags of the record-range handles and the steppers follow it (not during a Dynamics
    // handle or TARGET drag).
    void followPointer();

    //==============================================================================================
    // Keyboard and drops (KeyboardAndDrops.cpp)

    // Takes the keyboard focus now and once more after the event being handled.
    void focusMatrixKeyboardAudition();
    // Keys reach only what a click could reach. The front cover is the foremost visible child that
    // covers the whole window and takes its clicks (a card, a page, the processing or about
    // overlay while it shows), or null; a component of the window behind it takes no keys: Tab
    // passes it by, and a focus that rests on it (given before the cover came, or given back when
    // the window is activated again) moves into the cover when something there takes keys (a
    // card's first control), else to the window itself, whose keyPressed knows what a covered
    // window takes. A focus that comes to the window itself while a card is in front (the window
    // system gives the window the keyboard and the framework remembers no control of it, or the
    // window takes the keys back at its activation) moves into the card as well. Message thread only.
    juce::Component* frontCover() const;
    bool isBehindFrontCover (const juce::Component&) const;
    // What in the cover takes the keyboard focus: the cover itself, or its first control in Tab's
    // order; null when nothing there takes keys (the processing and about overlays).
    juce::Component* keyboardFocusInCover (juce::Component& cover);
    // Moves a focus that rests behind the front cover, or on the window itself while a cover that
    // takes keys is in front, to the front (or, where the window system has not given the window
    // the keyboard, takes it from the hidden control). It asks only the framework's state, never the
    // window system (whether the window is minimised is a round trip to the display server on every
    // question).
    void keepKeyboardFocusInFront();
    // The tick's form of it: the check runs only when what decides it (the focused component, the
    // front cover, their places among the window's children, whether the window is on show as the
    // framework holds it) differs from what the last check saw, so that a focus that could not be
    // moved is not tried again on every tick.
    void keepKeyboardFocusInFrontWhenChanged();
    // The components from the editor up are visible and the top one is on the desktop: the
    // framework's own flags, without asking the window system whether the window is minimised.
    bool isOnShowInItsWindow() const;
    struct FocusInFrontState
    {
        const juce::Component* focused = nullptr;
        const juce::Component* cover = nullptr;
        int focusedPlace = -1, coverPlace = -1;
        bool onShow = false;
        bool operator== (const FocusInFrontState& other) const noexcept
        {
            return focused == other.focused && cover == other.cover && focusedPlace == other.focusedPlace
                   && coverPlace == other.coverPlace && onShow == other.onShow;
        }
    };
    FocusInFrontState focusInFrontChecked;
    // Whether arrow keys may move the matrix selection / audition cells.
    bool isMatrixKeyboardControlAvailable() const;
    bool isMatrixKeyboardAuditionAvailable() const;
    // A drop's files when it is 1..10 files named as audio stems, else none (a project archive is
    // zorvi::ui::droppedProjectPath's): the drop's highlight. Looks at the names alone.
    static juce::Array<juce::File> droppedAudioStemFiles (const juce::StringArray& files);
    // A drop's files when each is a full path, given once, else none: what the window takes (a
    // project, else a stem import, which tells what it refuses). Looks at the names alone.
    static juce::Array<juce::File> droppedFiles (const juce::StringArray& files);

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

    // The check before recording: the device follows the slots; standalone, a device must be
    // running (otherwise noAudioDeviceText and false); then the active floors must be learned
    // (otherwise the hint, "LEARN NOISE FLOOR FIRST" and false).
    bool ensureNoiseFloorReadyForRecording();
    // The refusal of a recording or learning start with no audio device: says so and refreshes.
    void refuseWithoutAudioDevice();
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
    // The open (not stopped) live review can be accepted now: its matrix is full, no retake is
    // pending, the source is live and nothing is recorded.
    bool liveReviewAcceptReady() const;
    // The same, stopped or not: the review asks for ACCEPT ("CHECK, THEN ACCEPT") and the window
    // shows the ACCEPT button, in the review's layout or, once stopped, below LISTEN, PLAYBACK and
    // RESET.
    bool liveReviewAcceptOffered() const;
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
    // SL1 selected and shown on the first page, as after a new matrix; the caller lays out.
    void selectFirstSlotOfFirstBank();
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
    // The cancel flag of an export job: instrument files (formats 2 and 3) poll one, sample folders
    // run without (null).
    static std::shared_ptr<std::atomic<bool>> makeExportCancelFlag (const Processor::ExportSettings& settings);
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
    // Shows an alert of the kind (its icon) with one OK button. Empty: the framework's alert window.
    using ImportAlertLauncher = std::function<void (zorvi::ui::AlertKind kind, const juce::String& title, const juce::String& message)>;
    // Shows the lead-stem menu and hands its result (0 when dismissed) to onResult on the message
    // thread. Empty: the menu itself, asynchronously.
    using LeadMenuLauncher = std::function<void (const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                                 std::function<void (int)> onResult)>;

    // The entry of every import (IMPORT, LISTEN on the file source, the carousel, drops): checks the
    // files given (a refusal changes nothing), then switches to the file source, asks before
    // replacing recorded samples unless confirmed, asks for files when none are given, remembers
    // their folder and asks for the lead.
    void beginImportAudioStems (const juce::Array<juce::File>& files, bool confirmed);
    // beginImportAudioStems once the files given (none, or checked) may be imported.
    void continueImportAudioStems (const juce::Array<juce::File>& files, bool confirmed);
    // The files, each looked at off the window's thread: `import` runs once every one is an audio
    // stem the import takes; the first that is not, or that did not answer, is told (under the
    // title of refuseUnsupportedStem or refuseStemNotAnswering, with their words) and nothing else
    // happens.
    void checkStemsBeforeImport (const juce::Array<juce::File>& files, std::function<void()> import);
    // Asks REPLACE CURRENT MATRIX before recorded samples are replaced (the count and the unexported
    // warning from the processor); a question already shown in `slot` only comes to the front.
    void askToReplaceMatrix (std::unique_ptr<ChoiceDialogComponent>& slot, const juce::String& consequence,
                             std::function<void()> replaceAction, bool orangeTheme);
    // The import's chooser (importChooserLauncher, else the framework's) at a start already looked at.
    void launchImportChooser (const juce::File& start);
    // One file is its own lead; several open the lead menu.
    void chooseLeadAudioStem (const juce::Array<juce::File>& files);
    // The review's audition of one hit: its slice of the lead stem read off the window's thread,
    // then played (the newest audition asked for only, while the review is open).
    void auditionImportHit (const Processor::OfflineImportAnalysis& analysis, int hitIndex);
    juce::uint64 importAuditionsAsked = 0;
    // The analysis job; on success the review overlay opens with its result.
    void importSelectedAudioStems (const juce::Array<juce::File>& files, int leadIndex);
    // Opens the review of an analysis over the whole editor (replacing an open one) with the focus.
    void showImportAnalysis (Processor::OfflineImportAnalysis analysis);
    // Copies the open review's analysis, closes the review and starts the build job; nothing while no
    // review is open.
    void confirmImportAnalysis();
    // Whose an alert is, marked where it is raised. The program's (a take lost, an instrument or a
    // device that stopped answering, the program's own files, another copy's request) stays over
    // whatever project comes. The open project's own (a result or a refusal of its work) is closed
    // by a project change (closeProjectDialogs), and one raised for a project the window no longer
    // holds (its work ended after the change) is not shown over the one that replaced it.
    struct AlertOwner
    {
        bool ofProgram = false;
        juce::uint64 project = 0; // projectSerial when raised (or when the work began)
    };
    static AlertOwner programAlert() noexcept { return { true, 0 }; }
    AlertOwner projectAlert() const noexcept { return { false, projectSerial }; }
    // Counts project changes: each closeProjectDialogs starts a new one.
    juce::uint64 projectSerial = 0;
    // The project's own alert windows now shown (the framework's, when importAlertLauncher is empty).
    std::vector<juce::Component::SafePointer<zorvi::ui::ScaledAlertWindow>> projectAlertWindows;

    // Shows an alert with one OK button through importAlertLauncher (message thread): information
    // (a summary, a refused choice) with the information icon, a failure (a save, an open, an
    // import, an export or a job that did not happen) with the warning icon.
    void showInformationAlert (AlertOwner owner, const juce::String& title, const juce::String& message);
    void showFailureAlert (AlertOwner owner, const juce::String& title, const juce::String& message);
    void showAlert (AlertOwner owner, zorvi::ui::AlertKind kind, const juce::String& title, const juce::String& message);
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
    void drawMatrixOverlays (juce::Graphics&, const zorvi::ui::MatrixShown&, const zorvi::ui::MarkersShown&);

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
    // The sentence on show laid out once for its text and scale (the UI tick's value and the paint).
    mutable zorvi::ui::KeptHelpTooltipLayout helpTooltipLayout;

    //==============================================================================================
    // The INFO panel (InfoPanelFrame.cpp, InfoWaveformView.cpp, InfoWaveformControls.cpp,
    // InfoPanelEditing.cpp, CellProcessingFlow.cpp, DynamicsView.cpp, DynamicsGraph.cpp,
    // PunchTunerView.cpp, AutoTrimFlow.cpp; the rules in ui/info): the card under the steppers with
    // the WAVEFORM editor of the selected slot of the selected cell, the punch TUNER in its place
    // while a retake is prepared, and the DYNAMICS view. Painting caches its hit rectangles in
    // infoRegions; mouseDown hands presses over them to handleInformationPanelClick. Message thread
    // only; the jobs it starts copy what they need first.

    //----------------------------------------------------------------------------------------------
    // Frame (InfoPanelFrame.cpp)

    // Paints the panel into its value's area (logical units, the UI scale already applied): frame,
    // grip, tabs, range label, recording status, then the chosen view; rewrites infoRegions.
    // Draws nothing when the area is empty.
    void drawInformationPanel (juce::Graphics&, const zorvi::ui::InfoPanelShown&, const zorvi::ui::TunerLevelShown&);
    // The panel's card-button look (the tuner's STOP and APPLY).
    void paintInfoCardButton (juce::Graphics&, juce::Rectangle<int> area, const juce::String& text, juce::Colour slot, bool active) const;
    // The selected slot's palette colour.
    juce::Colour infoSlotColour() const;

    // The panel's two ways of writing a line: fitted into its box, or plainly (cut at the box).
    void drawInfoFittedText (juce::Graphics&, const juce::String& text, juce::Rectangle<int> box, juce::Justification, int lines,
                             float minimumScale) const;
    void drawInfoText (juce::Graphics&, const juce::String& text, juce::Rectangle<int> box, juce::Justification) const;
    // Told of every line the panel writes, with its box, before it is drawn (tests read the panel).
    std::function<void (const juce::String& text, juce::Rectangle<int> box)> onInfoPanelText;


    //----------------------------------------------------------------------------------------------
    // Waveform editor view and controls (InfoWaveformView.cpp, InfoWaveformControls.cpp)

    // The header, the waveform with its ruler and markers, then the controls and the footer, in the
    // content area left below the status line (the view range comes from the value's maker).
    void drawInfoWaveformEditor (juce::Graphics&, juce::Rectangle<int> area, const zorvi::ui::InfoPanelShown&);
    // The value row (expanded only), the control rows and the footer below the waveform; the
    // compact layout shows the rows and the footer its parts name.
    void drawInfoWaveformControls (juce::Graphics&, const zorvi::ui::InfoPanelShown&, const zorvi::ui::info::InfoWaveformTimes&, int x, int y, int width,
                                   int remaining, juce::Rectangle<int> footer, const zorvi::ui::info::CompactInfoEditorParts& compactParts);
    // What the waveform's traces read of the audio, per slot, kept while the snapshot, the visible
    // range, the plot's width and the slot's fade window stay the same: an idle panel repaints
    // without reading the (up to 20-channel, 5-second) audio again.
    struct InfoTraceCache
    {
        int fetch = -1, width = -1, curve = -1, peakFrom = -1, peakTo = -1;
        double start = 0.0, end = 0.0, fadeStart = 0.0, fadeEnd = 0.0;
        bool fadeUsed = false;
        std::vector<float> low, high;   // per pixel column: the weighted channel mean's extremes
        float peak = 0.0f;              // the largest magnitude of the slot's visible samples
    };
    std::array<InfoTraceCache, numSlots> infoTraceCache;
    std::vector<float> infoTraceMeans;   // the channel means of the frames a trace reads (scratch, kept)
    int infoSnapshotFetches = 0;         // counts the snapshots fetched, the cache's key

    // One control button: the slot colour's fill, outline and text by active, hovered (pointer over
    // it and enabled) and enabled.
    void paintInfoControlButton (juce::Graphics&, juce::Rectangle<int> area, const juce::String& text, juce::Colour slot, bool active,
                                 bool enabled, bool pointerOver) const;
    // Whether the pointer lies on a control (left and top edges inclusive).
    bool isPointerOverInfoControl (juce::Rectangle<int> area) const;

    //----------------------------------------------------------------------------------------------
    // Editing (InfoPanelEditing.cpp)

    // Makes infoEditState describe the selected cell: unchanged when already loaded (unless forced),
    // else the cell's draft when it holds unapplied edits, else the processor's settings (stored as
    // the cell's draft). False without a selected cell with a sample.
    bool loadSelectedCellProcessingSettings (bool force);
    // Refetches infoWaveformSnapshot when forced or when the sample-edit generation, the slot or the
    // cell changed since the last fetch.
    void refreshInfoWaveformSnapshot (bool force);
    // Drops the snapshot; the next refresh fetches again.
    void forgetInfoWaveformSnapshot();
    // The FIT view of the whole sample and its pending tail.
    void resetInfoWaveformZoom();
    // Zooms the view round p by factor (below 1 in); false, changing nothing, while the tuner or
    // the DYNAMICS view is shown, outside the waveform or without a sample.
    bool zoomInfoWaveformAt (juce::Point<float> p, double factor);
    // Pans the view by a horizontal wheel step (wheel units).
    void panInfoWaveformByWheel (float deltaX);
    // The working tail of the selected slot: the edit state's, else the processor's applied one.
    Processor::SlotTailSettings getInfoPendingTailSettings() const;
    // The working start offset: the edit state's, else the processor's applied one.
    int getInfoWorkingOffsetMs() const;
    // The waveform times of the shown snapshot with the working settings.
    zorvi::ui::info::InfoWaveformTimes getInfoWaveformTimes() const;
    // The panel's press dispatch over its cached rectangles (p logical); true when consumed.
    bool handleInformationPanelClick (juce::Point<float> p, int clicks);
    // mouseDrag's INFO step while infoDragMode is set: pan, OFFSET, END or fade start.
    void dragInfoWaveform (juce::Point<float> p);
    // Typed entry over a value box: 1 OFFSET (lead slot only), 2 END, 3 FADE.
    void beginInfoValueEdit (int field);
    // Applies the typed value (clamped) to the working settings; empty text or "-" changes nothing.
    void commitInfoValueEdit();
    // Closes the typed entry, its text discarded.
    void closeInfoValueEditorWithoutCommit();
    // Recomputes the edit flags from the working settings against the processor's, so an edit moved
    // back to the processor's value stops counting.
    void reconcileInfoCellEdits();
    // CANCEL: the selected cell's settings from the processor again, its draft overwritten.
    void cancelInfoCellEdits();
    // Copies the loaded edit state into the selected cell's draft.
    void storeInfoEditStateInDraft();
    // The lead slot whose OFFSET the panel edits.
    int infoLeadSlot() const;

    // infoEditState.valid means loaded. Whether the loaded cell has unapplied edits.
    bool infoEditsPending() const { return infoEditState.edits.hasChanges(); }
    InfoCellProcessingDraft infoEditState;
    std::array<InfoCellProcessingDraft, cellCount> infoCellDrafts;
    int infoValueEditField = 0;              // 0 none, 1 OFFSET, 2 END, 3 FADE
    int infoValueEditSlot = -1;
    Processor::InfoWaveformSnapshot infoWaveformSnapshot;
    // The sample-edit generation, slot and cell of the last fetch (generation -1: fetch again).
    int infoSnapshotGeneration = -1, infoSnapshotSlot = -1, infoSnapshotColumn = -1, infoSnapshotRow = -1;
    int infoWaveformZoomMode = 0;            // 0 FIT, 1 start view, 2 tail view, 3 free zoom
    double infoViewStartSeconds = 0.0, infoViewEndSeconds = 0.0; // rewritten by every paint
    float infoDragStartX = 0.0f;
    double infoDragStartViewStart = 0.0, infoDragStartViewEnd = 0.0;
    bool infoOverlayEnabled = false;

    //----------------------------------------------------------------------------------------------
    // APPLY CELL and APPLY ALL (CellProcessingFlow.cpp)

    // Rebuilds the selected cell (or every sample) from its raw capture with the pending edits as
    // a job; nothing without a loaded cell with edits or while a job runs.
    void applySelectedCellProcessing (bool allCells);

    //----------------------------------------------------------------------------------------------
    // Dynamics view and graph (DynamicsView.cpp, DynamicsGraph.cpp)

    // Brings dynamicsSnapshot up to date when the sample-edit generation moved or the lock state
    // flipped; takes the samples mutex only then.
    void refreshDynamicsSnapshot();
    // The graph of the cached snapshot into area; stores the handles, the plot and its scales.
    // punch: the tuner's stats when the graph stands beside the tuner (its corridor is drawn), else null.
    void drawDynamicsGraph (juce::Graphics&, juce::Rectangle<int> area, const zorvi::ui::InfoPanelShown&, const Processor::PunchStats* punch);
    // The DYNAMICS view: the graph and seven controls.
    void drawDynamicsView (juce::Graphics&, juce::Rectangle<int> area, const zorvi::ui::InfoPanelShown&);
    // The Dynamics block beside the tuner; returns its graph height and the first control row.
    void drawDynamicsTunerBlock (juce::Graphics&, juce::Rectangle<int> block, const zorvi::ui::InfoPanelShown&, int& graphHeight,
                                 juce::Rectangle<int>& firstControlRow);
    // One control of either layout (index as the DYNAMICS view numbers them).
    void paintDynamicsControl (juce::Graphics&, const zorvi::ui::InfoPanelShown&, juce::Rectangle<int> cell, int index, bool tunerBlock,
                               bool fitSliderText);
    // A press in the tuner block or in the DYNAMICS view (tunerBlock false); always consumed.
    void handleDynamicsPress (juce::Point<float> p, bool tunerBlock);
    // A handle or slider drag step: new pending settings from the position.
    void dragDynamics (juce::Point<float> p);

    // The graph's last plot and scales: the mouse position of a handle drag turns back into a level
    // with them; while a drag runs they stay fixed under the pointer.
    juce::Rectangle<float> dynamicsPlotBounds;
    float dynamicsScaleBottomDb = -60.0f, dynamicsScaleTopDb = 0.0f;
    float dynamicsRrRangeDb = 4.0f, dynamicsRrZeroY = 0.0f, dynamicsRrPixelsPerDb = 1.0f;
    int dynamicsSnapshotGeneration = 0;

    //----------------------------------------------------------------------------------------------
    // Punch tuner (PunchTunerView.cpp)

    // The tuner in its card; controlRow is the Dynamics block's first control row in the split
    // layout (STOP and APPLY stand there), empty otherwise.
    void drawPunchTuner (juce::Graphics&, const zorvi::ui::InfoPanelShown&, const zorvi::ui::TunerLevelShown&, juce::Rectangle<int> card,
                         juce::Rectangle<int> controlRow);
    // A press on the TARGET handle or its label (the meter around them is no control): the status
    // reason, a reset to the suggestion (double click) or the start of a drag.
    void handleTunerTargetPress (juce::Point<float> p, int clicks);

    //----------------------------------------------------------------------------------------------
    // Auto Trim (AutoTrimFlow.cpp)

    // AUTO TRIM (undo false) or its UNDO as a job, unless busy; unapplied edits the run would
    // invalidate open a question that leads to the cell concerned instead. afterAccept marks the
    // run that follows ACCEPT, which reports only what the user must know (see completeAutoTrim).
    void beginAutoTrim (bool undo, bool afterAccept = false);
    // What would lose or invalidate unapplied INFO edits: Auto Trim (a pending start offset only),
    // its undo, and ACCEPT of a live review (which clears every cell's draft).
    enum class PendingInfoEditsAction
    {
        autoTrim,
        undoAutoTrim,
        acceptReview
    };
    // The question before such an action: the shown cell's edits join the drafts, and the first cell
    // whose edits the action would lose is named in a dialog (REVIEW EDITS leads to it, BACK changes
    // nothing). True when it asked: the action must not go on.
    bool askAboutPendingInfoEdits (PendingInfoEditsAction action);
    // REVIEW EDITS of that question: the blocking cell (index row x 12 + column) becomes selected.
    void reviewPendingInfoEditsCell (int cellIndex);
    // The job's end: the status line, the report (a manual AUTO TRIM always, the run after ACCEPT
    // when a start moved or a take needs manual review) and, after success, the drafts rebuilt
    // round the trim.
    void completeAutoTrim (bool ok, const juce::String& message, bool undo, bool afterAccept, const Processor::AutoTrimPlan& plan,
                           const std::array<InfoCellProcessingDraft, cellCount>& draftsBefore);
    // Whether any in-window question or prompt is open.
    bool isAnyChoiceDialogOpen() const;
    // AUTO TRIM may run: no job, no recording, capture or live review, no instrument work, samples.
    bool isAutoTrimAvailable() const;

    //----------------------------------------------------------------------------------------------
    // Stepper hover (StepperHover.cpp): the three steppers light under the pointer.

    // Sets the three hover flags from p; repaints the steppers once when any flag changes. Nothing
    // shows while the About panel is visible.
    void updateManualControlHover (juce::Point<float> p);
    void clearManualControlHover();
    // The steppers' repaint area: their union grown by 2.
    juce::Rectangle<int> stepperHoverRepaintArea() const;

    //==============================================================================================
    // The settings window (SettingsWindowHost.cpp) and library re-processing (LibraryReprocessing.cpp)

    // Opens the settings window over the whole editor, or brings the open one to the front. Only in
    // the standalone application (nothing without its plug-in holder). Hides the About panel at once.
    void showStandaloneAudioSettings();
    // Posted after the window's onClose: deletes the window (never inside its own handler) and
    // repaints.
    void closeStandaloneAudioSettings();
    // Rebuilds the library with the pending processing settings as the job "APPLYING SETTINGS",
    // shows the outcome in the status line and calls onFinished (ok, message, notes) on the message
    // thread. A start refused because a job runs never calls onFinished.
    void beginApplySampleProcessing (MinimalAudioSettingsComponent::ReprocessCompletion onFinished);

    //==============================================================================================
    // Projects and presets (ProjectCommands.cpp, ProjectEditorState.cpp, ProjectMenu.cpp,
    // SettingsPresetsFlow.cpp). Message thread only. Every late step (a parked action, a dialog
    // button, a chooser's or menu's answer, a job's completion, the instrument restore) holds a
    // safe pointer to the editor and does nothing once it is gone. The project itself (its file,
    // the text of its EDITOR element, the unsaved-change baseline, its staging folder) lives in
    // the processor, so a new editor finds it.

    // The idle gate: runs the action now, or parks it (one at a time, shown in the status line)
    // while a job, listening, a capture or instrument sampling runs; listening is asked to pause
    // after the current hit. A second action while one is parked, or while a save runs, is dropped.
    void whenProjectIdle (std::function<void()> action);
    // What the gate weighs; the timer runs a parked action once the gate would run it now.
    zorvi::ui::ProjectActivity currentProjectActivity() const;
    // Asks before unsaved work is lost ("UNSAVED PROJECT") or, for opening, before a project or a
    // recorded library is replaced ("OPEN PROJECT"); runs the action at once when neither applies.
    // Dropped while a project or Auto Trim question is shown.
    void confirmProjectChange (std::function<void()> action, bool opening);
    // Open: an empty file asks for one with the chooser. A file, named or chosen, is first looked at
    // off the window's thread (checkProjectBeforeOpen); the open goes on once it answered.
    void openProject (const juce::File& file);
    // Save (to the open project's file) and Save As (always asks); onSaved runs after a successful
    // save only.
    void saveProject (bool saveAs, std::function<void()> onSaved);
    // How a save ended: ok, or the failure's message.
    using SaveFinished = std::function<void (bool ok, const juce::String& message)>;
    // New: the factory settings, no library, no instrument, untitled.
    void newProject();
    // The quit guard: asks about unsaved work when the editor is idle; onDiscard lets the
    // application quit, onCancel (called at once) lets the shell ask again later. A running job is
    // asked to stop; a leavable one still running jobLeaveWaitMs later is left behind.
    void showStandaloneUnexportedSamplesDialog (std::function<void()> onDiscard, std::function<void()> onCancel);
    // Whether the work differs from the baseline (false without a baseline). Computes a fingerprint.
    bool hasUnsavedProjectChanges();

    // A quit by a signal (the shell's handleQuitSignal), when nobody answers a question: whatever
    // dialog, page or menu is open, the work is saved as it stands. beginQuitForSignal commits what
    // is being typed in the window's own editors (an INFO value, a slot name), drops a parked
    // project action and asks what keeps a save from starting to end: listening pauses after
    // the current hit, instrument sampling and key detection are cancelled (a batch pauses), a job
    // that can be cancelled is. Safe to call again (a job may have started meanwhile).
    void beginQuitForSignal();
    // What keeps the save from starting ("a job", "a recording", "instrument sampling", "a take
    // being filed": one that ended and is not in the library yet), or "" when nothing does. A
    // running save is a job.
    juce::String describeQuitSignalWait() const;
    static constexpr const char* takeBeingFiledWait = "a take being filed";
    // Saves the work to `target` as Save does (no question, no chooser), moving it there as `rule`
    // allows; onFinished is told how it ended. Only when describeQuitSignalWait() is empty.
    // `withoutPreviousFile`: the file last saved or opened is not read (its drive stopped answering).
    void saveForQuitSignal (const juce::File& target, const zorvi::project::SaveTargetRule& rule, SaveFinished onFinished,
                            bool withoutPreviousFile = false);
    // The program's end, once its message loop has ended (or its display went away): saves the
    // work to `target` as Save does, moving it there as `rule` allows, on a thread of its own that
    // this one waits for at most `waitMs`; the project is then that file's, as after Save. With
    // `outsideOwnFolders` the target's path is looked at first, off this thread, with the usual
    // bound. Nothing is shown (nothing here needs the display). `message`: the failure's words, or
    // after a save what it went without (SaveParts), or "" when it went without nothing. A save
    // left behind still runs and touches the processor: the process must end without destroying
    // it (saveLeftAtEnd tells).
    enum class EndSave { saved, failed, notAnswering, leftBehind };
    EndSave saveProjectAtEnd (const juce::File& target, const zorvi::project::SaveTargetRule& rule, juce::String& message, int waitMs,
                              bool outsideOwnFolders, bool withoutPreviousFile);
    bool saveLeftAtEnd = false;
    // A save asked for and not yet ended: its chooser open, its target being looked at, REPLACE
    // PROJECT asked, or the save running (the user's quit watches its own SAVE through this).
    bool isProjectSaveUnderWay() const noexcept
    {
        return projectSaving || projectSaveLooking || projectSaveChoosing || replaceProjectDialog != nullptr;
    }
    bool projectSaveLooking = false;
    bool projectSaveChoosing = false;
    // Saves the work of the titled project to its file as saveForQuitSignal does, while that file
    // is the one this copy opened or last saved; when another copy or another program changed it
    // since, it is left as it is and the work goes to a new file beside it (makeChangesKeptFile):
    // onFinished is then told ok with the words for standard error (changesKeptBesideText); an
    // empty message after a plain save. Only when describeQuitSignalWait() is empty.
    void saveOpenProjectForQuitSignal (SaveFinished onFinished);
    // The start's offer of the takes an earlier quit kept ("TAKES KEPT"): OPEN opens the newest and
    // offers it no more, LATER offers them all again at the next start, DON'T ASK leaves
    // them where they are and offers them no more. Nothing for an empty list.
    void offerKeptProjects (const std::vector<juce::File>& keptProjects);
    std::unique_ptr<ChoiceDialogComponent> keptProjectsDialog;

    // The editor's part of a project: the EDITOR element (not const: it first brings the selected
    // cell's draft up to date), and its restore from the processor's projectEditorStateXml, which
    // hands back the parsed element (null when none is held) for the open's later steps. An empty
    // text (a project without an EDITOR element) restores a new project's view: the steppers and
    // LISTEN from the processor, no selection, drafts or batch; text that is no XML restores nothing.
    std::unique_ptr<juce::XmlElement> createProjectEditorState();
    // The same with an AUDIO_SETUP element made by the caller (null: none); for the fingerprint,
    // only the drafts with an edit pending (the fingerprint drops the others).
    std::unique_ptr<juce::XmlElement> createProjectEditorState (std::unique_ptr<juce::XmlElement> audioSetup, bool draftsWithEditsOnly);
    std::unique_ptr<juce::XmlElement> restoreProjectEditorState();
    void restoreProjectEditorState (juce::XmlElement& editorState);
    // The steppers, LISTEN and the UI scale after the processor's state was replaced.
    void syncEditorControlsFromProcessor();
    // The fingerprint of the work (see zorvi::project::projectFingerprint); without the instrument,
    // what a load of an instrument alone leaves as it was.
    juce::String projectFingerprint (bool withInstrument = true);
    // The same from the processor's settings state and the audio setup made by the caller (the
    // state is lent and comes back as it was).
    juce::String projectFingerprint (juce::XmlElement& processorState, std::unique_ptr<juce::XmlElement> audioSetup,
                                     bool withInstrument = true);
    // The periodic check: whether the controls still match the chosen preset (presetDirty) and the
    // project button's label with its unsaved mark, as takePresetSnapshot's comparison and
    // refreshPresetButtonText give them, from one build of the processor's settings state.
    void checkPresetAndProjectChanges();
    // The project button's label ("Kick *" and the like) and tooltip.
    void refreshPresetButtonText();
    // The work as it stands becomes the saved baseline, and the button loses its mark: one
    // fingerprint where setting the baseline and then refreshing would build two.
    void markProjectSaved();
    void showProjectButtonLabel (bool unsaved);

    // The AUDIO_SETUP element of projects and presets, through the device sync (empty without the
    // standalone holder).
    std::unique_ptr<juce::XmlElement> createCurrentAudioSetupXml() const;
    void applyAudioSetupXml (const juce::XmlElement* setup, juce::StringArray& messages);
    // "PRESET FALLBACK": the lines, or one summary sentence for more than two; SETTINGS opens the
    // settings window. Raised when open.
    void showPresetFallbackDialog (const juce::StringArray& messages);

    // Settings presets: the snapshot text the periodic comparison uses, the full reset to the
    // built-in preset (New, RESET ALL), a preset chosen in the menu (1 DEFAULT, 1000 + i user
    // preset i; settings only), and the name dialog that stores the current settings.
    juce::String createCurrentPresetSnapshotXml() const;
    void applyDefaultPreset();
    // The name dialog's accept: stores the current settings under the typed name (once the presets
    // file is read, when that is still going on).
    void storeUserPresetNamed (const juce::String& typedName);
    void applySettingsPresetFromMenu (int menuId);
    void showSavePresetAsDialog();

    // The project and preset menu under the project button, and its result (0 dismissed). The menu
    // opens once the recent entries' checks have answered or passed their bound (never in this call).
    void showPresetMenu();
    void showCheckedPresetMenu();
    void handlePresetMenuResult (int menuId);

    // Moves the file to the front of the recent projects and writes their file, merged with what
    // another copy wrote; a write another copy's lock kept out waits with the program's own-file
    // writes, which try it again until it is written (OwnFileWrites.h).
    void rememberProject (const juce::File& file);
    // What this window stored or remembered that its file does not hold yet, handed to the
    // program's own-file writes (OwnFileWrites.h): while the window is there they write it through
    // the window's lists (and the status line says when a waiting preset is written); when it goes,
    // it hands them what waits with the writes that hold it themselves (for the quit's last try).
    void keepWaitingPresetStores (zorvi::project::OwnFileWriteFailure why);
    void keepWaitingRecentProjects (zorvi::project::OwnFileWriteFailure why);
    void handOverWaitingOwnFileChanges();
    juce::String ownFileChangeKey (const char* what) const;
    // The menu's lists as the files hold them when it opens: read again when another copy of the
    // program wrote them since (a large presets file on a thread of its own, as at construction).
    // The recent entries' checks start again (RecentProjectChecks).
    void refreshRecentProjectsFromFile();
    void refreshUserPresetsFromFile();

    // The constructor's last project step, after the held editor state is restored: the baseline
    // when there is none yet.
    void takeUnsavedChangesBaseline();
    // After RESET ALL the working state belongs to no project and counts as saved.
    void detachFromProjectAfterReset();

    bool projectSaving = false;              // from the save's start until its completion has run
    // The chooser of the open and save flows and of RESUME BATCH…'s folder; the default opens the
    // platform's dialog in projectChooser (a project with the "*.zorvi" pattern, the folder without
    // one). Tests replace it. (The setup panel's destination chooser is batchFolderChooserLauncher.)
    ExportChooserLauncher projectChooserLauncher;
    // Shows the project menu; the default shows it asynchronously. Tests replace it.
    LeadMenuLauncher presetMenuLauncher;
    // Shows the UI-scale menu; the default shows it asynchronously. Tests replace it.
    LeadMenuLauncher uiScaleMenuLauncher;
    // "REPLACE PROJECT": the chosen save target exists already; or "PROJECT FILE CHANGED": the
    // open project's file changed since this copy opened or saved it.
    std::unique_ptr<ChoiceDialogComponent> replaceProjectDialog;
    // The rule of a plain Save over the open project's file: only while it is the file this copy
    // opened or last saved (zorvi::project::ruleForSavingOver).
    zorvi::project::SaveTargetRule ruleForSavingOpenProject() const;

private:
    // The chooser of the project flows at the first of `starts` that answers (findChooserStart),
    // shown once that is known (never in this call).
    void launchProjectChooser (const juce::String& title, const juce::Array<zorvi::ui::ChooserStart>& starts, int flags,
                               std::function<void (const juce::File&)> onChosen, const juce::String& filePatterns = "*.zorvi");
    // A file to open, looked at off the window's thread: `open` runs once it is a project file;
    // anything else (a missing file, a folder, a pipe, a device, a socket, another extension, a path
    // that does not answer) is told ("OPEN FAILED") in the command line's words.
    void checkProjectBeforeOpen (const juce::File& file, std::function<void()> open);
    // Open after the file is known: the question, then the job.
    void confirmAndOpenProject (const juce::File& file);
    void startProjectOpen (const juce::File& file);
    // `failureKind`: the open's refusal's kind, by which OPEN FAILED words it.
    void finishProjectOpen (const juce::File& file, bool ok, const juce::String& message,
                            zorvi::project::ProjectFailureKind failureKind);
    void finishProjectInstrumentRestore (const juce::String& message);
    // Save after the chooser: any existing target, the open project's own file too, is replaced
    // only after REPLACE PROJECT.
    void confirmProjectSaveTarget (const juce::File& chosen, std::function<void()> onSaved);
    // The same once what bears the target's name is known (looked at off the window's thread).
    void confirmProjectSaveTarget (const juce::File& target, const std::optional<zorvi::project::EntryIdentity>& existing,
                                   std::function<void()> onSaved);
    // The save job to `target`, moving its archive there only as `rule` allows (see
    // zorvi::project::SaveTargetRule). onFinished, when set, is told how the save ended, after the
    // completion (also when it could not start), with the failure's message.
    void startProjectSave (const juce::File& target, std::function<void()> onSaved,
                           const zorvi::project::SaveTargetRule& rule = zorvi::project::SaveTargetRule::anyFile(),
                           SaveFinished onFinished = nullptr, bool withoutPreviousFile = false);
    // The same once the target's path answered a look off the window's thread within
    // saveTargetAnswerWait (a plain Save, a quit's save to the project's file); one that did not
    // is a failed save (saveTargetNotAnsweringText), told in the window unless onFinished is set.
    void lookThenStartProjectSave (const juce::File& target, std::function<void()> onSaved, const zorvi::project::SaveTargetRule& rule,
                                   SaveFinished onFinished = nullptr, bool withoutPreviousFile = false);
    // A save that went without an imported source it could not have: the status line and an alert
    // name it (the words of describeSourcesLeftOut).
    void tellSourcesLeftOut (const juce::String& words);
    // `savedFingerprint`: the work's fingerprint taken with the save's state, the baseline once
    // saved (what reached the processor while the save ran stays unsaved work).
    void finishProjectSave (const juce::File& target, const juce::XmlElement& editorState,
                            const zorvi::project::LargeInstrumentState& largeState, const juce::String& savedFingerprint,
                            std::function<void()> onSaved, bool ok, const juce::String& message);
    // A save the open project's file stopped, changed since this copy opened or saved it (`found`
    // is what is there): the status line says so and, when `ask`, "PROJECT FILE CHANGED" offers
    // SAVE AS… (a new name), REPLACE (exactly the file found) and CANCEL; onSaved runs after the
    // save the answer starts.
    void finishChangedProjectSave (const juce::File& target, const zorvi::project::FileIdentity& found, const juce::String& message,
                                   std::function<void()> onSaved, bool ask);
    // A save that cannot wait at the idle gate (an action waits there already, or a save runs) is
    // said as failed, so that what waits for it (a quit, an open) is not dropped unnoticed; true
    // then. False when the gate can take it.
    bool refuseSaveThatCannotWait();
    // "SAVE FAILED: " and the message on the status line and in an alert.
    void reportProjectSaveFailure (const juce::String& message);
    // The INSTRUMENT element of a save, with the state the save stores as a member of its own in
    // `largeState`. The loaded instrument's state is not asked here: the element is completed off
    // this thread (zorvi::ui::completeProjectInstrumentState) before the save writes it.
    std::unique_ptr<juce::XmlElement> createProjectInstrumentElement (zorvi::project::LargeInstrumentState& largeState) const;
    // Commits the INFO value and slot-name editors when they are open.
    void commitVisibleInlineEditors();
    void resetToNewProject();
    void storeUserPreset (const juce::String& typedName, std::unique_ptr<juce::XmlElement> state, std::unique_ptr<juce::XmlElement> audioSetup);
    // Takes the presets the file gave (at construction, or when a large file's read is done).
    void takeReadUserPresets (std::vector<UserPreset> presets, const zorvi::project::UserPresetsFileReading& reading);
    // The settings as they are now become the current preset's: no tick goes, the label follows.
    void takePresetSnapshot();
    // The end of every preset application from the menu: drafts, INFO panel, snapshot, label.
    void finishPresetApplication();
    juce::StringArray listUnavailableSavedInputs() const;

    // The cell drafts in a project: a DRAFT child per valid draft; a restore empties them all and
    // reads the DRAFT children back (a refused number drops that draft only); the fingerprint
    // counts a draft only with a pending edit; a preset's processing values become pending edits
    // of every recorded cell, and the panel loads the selected cell again.
    void appendInfoCellDrafts (juce::XmlElement& editorState, bool withEditsOnly = false);
    void restoreInfoCellDrafts (const juce::XmlElement& editorState);
    bool infoCellDraftHasPendingEdit (int cellIndex) const;
    void reseedInfoCellDraftsFromPendingSettings();

    // The batch run in a project: the BATCH element is the session as it stands; a restore (or
    // New) replaces the session and closes the old run's card and pause dialog, and a restored
    // active run waits paused. A project action parked during the batch's save asks the batch to
    // pause when the save ends. RESUME BATCH… (offered while the batch is active and paused) goes
    // on at once into the stored folder, or asks for another when it has gone; a restored review
    // is built again from the matrix.
    void appendBatchState (juce::XmlElement& editorState) const;
    void restoreBatchState (const juce::XmlElement* batch);
    void resetBatchForNewProject();
    void dropBatchWindows();
    void requestBatchPauseForProjectAction();
    bool isBatchPausedForResume() const;
    // RESUME BATCH…: into the destination when it is a folder (looked at off the window's thread),
    // else into one the user chooses.
    void resumeBatchFromMenu();
    void chooseFolderToResumeBatch();

public:
    //==============================================================================================
    // The instrument setup overlay and its runs (VirtualInstrumentFlow.cpp). Opening while open only
    // brings it to the front; a start asks before it replaces recorded samples unless confirmed.
    void showVirtualInstrumentSetup();
    void closeVirtualInstrumentSetup (bool restoreSourceMode);
    void beginVirtualInstrumentSampling (const zorvi::MidiSamplingSettings& settings, bool confirmed);
    // Both runs' preparation: playback, preview, the cell selection and live detection stop.
    void prepareForInstrumentRun();
    // Both runs' start: the steppers take the run's size, SL1 is selected, the overlay shows the run.
    void showInstrumentRunOverlay (const zorvi::MidiSamplingSettings& settings);
    // Any run's end, cancel or retry: the overlay goes and its progress starts from 0 next time.
    void hideInstrumentRunOverlay();
    // For a child closed from inside its own click: it leaves the window at once and is deleted
    // once that event has been handled, never under the button's feet, and at the latest with the
    // editor. Message thread.
    void closeChildAfterCurrentEvent (std::unique_ptr<juce::Component> child);

    void startFirstVirtualInstrumentScanIfNeeded();
    // Takes a finished offline render back to real time without waiting for one still running.
    void finishOfflineRenderIfReady();

    // Brings the standalone device in step with the slots (standalone wrapper only); a device change
    // with reset pulses the noise-floor read-out and refreshes the controls.
    void syncStandaloneAudioDeviceState (bool resetOnDeviceChange);
    void applyCurrentSlotInputsToAudioDevice();
    bool isStandalone() const;
    // Standalone with no audio device running (none opened, or the one open went away): nothing
    // is recorded or learned, and nothing waits for the audio thread.
    bool isAudioDeviceMissing() const;
    // A UI-tick step (standalone): when the device went away, or its server stopped answering, says
    // so once in the window's alert, stops matrix playback and a learning run. (The INFO panel's
    // recording line follows the device through the panel's shown state.)
    void followAudioDevice();
    // A UI-tick step: files of the program's own that could not be read and were kept aside
    // before being written again (project/UnreadableFiles.h) are told once, in one failure alert.
    void tellUnreadableFilesKept();

private:
    void loadImagesAndIcons();
    void createControls();
    void applyStartupUiScale();
    void prepareStartupPunchTarget();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorviQuendalAudioProcessorEditor)
};
