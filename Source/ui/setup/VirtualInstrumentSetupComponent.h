#pragma once
#include <JuceHeader.h>
#include "engine/PluginProcessor.h"
#include "project/ProjectInstrumentState.h"
#include "ui/setup/SetupRules.h"
#include "ui/setup/VirtualInstrumentBatchRequest.h"
#include "ui/toolkit/ScaledDialogs.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorvi::ui
{
/** The "VIRTUAL INSTRUMENT SETUP" overlay: chooses, loads and routes the hosted instrument, finds
    its sounding keys, edits the 128-key sampling plan on a scrolling keyboard, a key inspector and a
    velocity rail, sets timing and render mode and starts a SINGLE or ALTERNATE run (BATCH is handed
    to the editor's batch flow).

    The editor creates it over its whole window and deletes it when it closes (OK, CANCEL, Esc, a
    started run). Its code is split by role:
      SetupConstruction.cpp   the constructor and destructor, the controls and their wiring
      SetupModel.cpp          settings composition, preferences, enablement, cancel, matrix size
      SetupActions.cpp        the handlers of START, OK, TEST NOTE, DETECT KEYS, the steppers, the inspector
      SetupKeyMap.cpp         the key map, the selection line, the inspector, velocity edits
      SetupInstrument.cpp     the instrument list, loading, the editor window, scanning, routing
      SetupView.cpp           layout, painting, the meters, the 83 ms timer, keys and clicks
      SetupBatch.cpp          the batch controls, the folder, the batch request (the editor runs the batch)
      BatchRangeStrip.cpp     the batch range strip under the keyboard
      SamplingKeyboard.cpp, VelocityMap.cpp, SetupLookAndFeel.cpp: the nested widgets.
    Pure rules (geometry, arithmetic, texts) are in SetupRules.h.

    Threads: message thread only. The processor must outlive the panel. Asynchronous answers (an
    instrument load, a scan, a posted reload, the folder chooser) hold safe pointers and do nothing
    once the panel is gone. Members are public: the editor and the tests work on them directly. */
class VirtualInstrumentSetupComponent : public juce::Component,
                                        public juce::Timer,
                                        public juce::MidiKeyboardState::Listener
{
public:
    using Processor = ZorviQuendalAudioProcessor;

    //==============================================================================================
    /** The panel's look: near-black plates with thin orange outlines, small bold text; fonts
        10.5 x textScale. Installed on the panel, so every child inherits it. */
    class SetupLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        SetupLookAndFeel();
        ~SetupLookAndFeel() override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted, bool down) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
        juce::Font getPopupMenuFont() override;
        /** Every box's list with rows of one height, popupItemHeight(), however low the box. */
        juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
        /** The rows of the panel's lists: 16 x textScale. */
        int popupItemHeight() const noexcept { return juce::roundToInt (16.0f * textScale); }
        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
        juce::Font getLabelFont (juce::Label&) override;
        juce::Label* createSliderTextBox (juce::Slider&) override;

        /** The panel's layout scale s (1..2), written by the panel's layout: fonts, corners, strokes
            and inner margins of every control grow with it. */
        float textScale = 1.0f;
    };

    //==============================================================================================
    /** The velocity rail: one point per velocity layer on an axis 1..127, repeated on one row per
        round robin. A drag places a point by hand (the map becomes custom); a double-click puts it
        back on its even place. Every edit is reported through onChange. */
    class VelocityMapComponent : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        using ChangeCallback = std::function<void (bool custom, int velocityMin, int velocityMax, int layerCount,
                                                   const std::array<int, 12>& points)>;
        explicit VelocityMapComponent (ChangeCallback onChangeToUse);

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        /** Passes every key on to the panel. */
        bool keyPressed (const juce::KeyPress&) override { return false; }

        /** Loads a complete map (clamped and repaired); clears the grabbed point; no onChange. */
        void setModel (bool custom, int velocityMin, int velocityMax, int layerCount, const std::array<int, 12>& points);
        /** Grows or shrinks to n (2..12) and reports through onChange; nothing when unchanged. */
        void setLayerCount (int n);

        setup::RailGeometry geometry() const noexcept { return setup::railGeometry ((float) getWidth(), (float) getHeight(), scale); }
        /** The height of the rail's text: 10.5 x scale. */
        float textFontHeight() const noexcept { return 10.5f * scale; }

        ChangeCallback onChange;
        std::array<int, 12> points { 1, 32, 64, 96, 127, 0, 0, 0, 0, 0, 0, 0 };
        float scale = 1.0f;
        int velocityMin = 1;
        int velocityMax = 127;
        int layerCount = 5;
        int draggedIndex = -1;
        bool custom = false;
        bool mixed = false;
        int roundRobinCount = 5;

    private:
        setup::VelocityMap model() const;
        void take (const setup::VelocityMap& map);
        void report();
        /** Message thread: whether the rail and all its parents are enabled. */
        bool editable() const { return isEnabled(); }
    };

    //==============================================================================================
    /** All 128 keys on a horizontally scrolling keyboard that shows the sampling plan. A plain
        click auditions an included key on press and selects on release; a plain drag auditions each
        new included key; Shift and Cmd/Ctrl clicks select without audition; an Option-drag copies
        one key's VV/RR to another; the right button grabs and scrolls with momentum. It changes no
        data of its own: everything goes to the panel through its three callbacks. */
    class SamplingKeyboard : public juce::MidiKeyboardComponent,
                             public juce::SettableTooltipClient,
                             private juce::AnimatedPosition<juce::AnimatedPositionBehaviours::ContinuousWithMomentum>::Listener,
                             private juce::MultiTimer
    {
    public:
        using SmoothPosition = juce::AnimatedPosition<juce::AnimatedPositionBehaviours::ContinuousWithMomentum>;

        SamplingKeyboard (juce::MidiKeyboardState& state, std::function<void (int, const juce::ModifierKeys&)> onNoteClicked);
        ~SamplingKeyboard() override;

        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        bool keyPressed (const juce::KeyPress&) override;
        bool keyStateChanged (bool isKeyDown) override;
        void resized() override;
        void drawUpDownButton (juce::Graphics&, int w, int h, bool isMouseOver, bool isButtonPressed, bool movesOctavesUp) override;
        void drawWhiteNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                            juce::Colour lineColour, juce::Colour textColour) override;
        void drawBlackNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                            juce::Colour noteFillColour) override;
        bool mouseDownOnKey (int note, const juce::MouseEvent&) override { juce::ignoreUnused (note); return false; }

        /** The key under a point (black keys first), or -1. */
        int noteAt (juce::Point<float> position) const;
        /** The velocity for a press at height y, snapped to the key's nearest layer. */
        int velocityForY (int note, float y) const;
        /** Re-derives the scroll range and position from the lowest visible key and subKeyOffset. */
        void syncSmoothPosition();
        /** Shifts the computer-keyboard octave (0..9), releasing every note first, and stores it. */
        void shiftComputerKeyboardOctave (int delta);
        bool isIncluded (int note) const;
        bool hasOwnSettings (int note) const;
        float maxScroll() const;
        /** Pixels from the start of the first key to the left edge of the view. */
        double scrollPosition() const;
        /** The height of the octave names on the C keys: 10.5 x uiScale. */
        float labelFontHeight() const noexcept { return 10.5f * uiScale; }
        /** The keys' horizontal stretch between the scroll buttons that are shown. */
        juce::Range<float> visibleKeyRange() const;

        std::function<void (int, const juce::ModifierKeys&)> onNoteClicked;
        std::function<void (int, int)> onAuditionNote;
        std::function<void (int, int)> onCopyKeySettings;
        MidiSamplingPlan plan;
        std::array<std::uint8_t, 128> detectionStates {};
        std::array<juce::String, 128> noteNames;
        juce::BigInteger selectedKeys;
        juce::BigInteger soundingKeys;
        /** The panel's layout scale (1 to 2); every size of the keyboard grows with it. */
        float uiScale = 1.0f;

        int computerKeyboardOctave = 6;
        bool zKeyWasDown = false, xKeyWasDown = false;
        int hoverNote = -1;
        int pressedNote = -1;
        juce::ModifierKeys pressedModifiers;
        juce::Point<float> pressPosition;
        bool movedSincePress = false;
        bool glissandoActive = false;
        int lastAuditionedNote = -1;
        int copySourceNote = -1, copyTargetNote = -1;
        bool scrollDragActive = false;
        float scrollDragStartX = 0.0f;
        double scrollDragStartPosition = 0.0;
        SmoothPosition smoothPosition;
        float subKeyOffset = 0.0f;
        double lastWheelTimeMs = 0.0;
        bool settleActive = false;
        bool syncingPosition = false, settingLowestKey = false;
        juce::MidiKeyboardState& keyboardState;

        /** Timer 1: the edge settle. */
        void timerCallback (int timerId) override;

    private:
        void positionChanged (SmoothPosition&, double newPosition) override;
        void drawMarkers (juce::Graphics&, int note, juce::Rectangle<float> key);
        void updateHover (juce::Point<float> position);
        float firstKeyStart() const;
    };

    //==============================================================================================
    /** The batch range strip under the keyboard: an orange bracket over the keys of the range. A
        press moves the nearer end (by the range's outer edges) to the key whose centre is nearest,
        and the drag that follows moves the same end, never past the other one. Everything is
        measured in the keyboard's own key geometry, so the bracket follows its smooth scrolling; it
        repaints when the keyboard's lowest visible key changes. Raises onRangeChanged on every press
        and drag; the panel writes the range back with setRange. Message thread. */
    class BatchRangeComponent : public juce::Component, private juce::ChangeListener
    {
    public:
        /** Listens to the keyboard until destroyed; the keyboard must outlive the strip. */
        BatchRangeComponent (SamplingKeyboard& keyboardToFollow, std::function<void (int, int)> onRangeChangedToUse);
        ~BatchRangeComponent() override;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** start = clamp (min (a, b), 0, 127), end = clamp (max (a, b), start, 127); repaints only
            when they change and raises no callback. */
        void setRange (int a, int b);
        /** Key n's rectangle as the keyboard draws it (x in strip and keyboard coordinates). */
        juce::Rectangle<float> keyArea (int note) const;

        SamplingKeyboard& keyboard;
        std::function<void (int, int)> onRangeChanged;
        int rangeStart = 0;
        int rangeEnd = 127;
        /** Which end the current press moves: the start, or the end. */
        bool draggingStart = true;

    private:
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        void moveGrabbedEnd (float x);
    };

    /** Asks for a folder and hands the result (a default File when cancelled) to onChosen on the
        message thread. Empty: the framework's chooser, held in folderChooser. Tests replace it. */
    using FolderChooserLauncher = std::function<void (const juce::String& title, const juce::File& start, int flags,
                                                      std::function<void (const juce::File&)> onChosen)>;

    /** Whether the open project has no unsaved changes, and its unsaved-change baseline taken
        again: set by the editor. An instrument the panel loads by itself (no one chose it) leaves a
        project without unsaved changes without them; empty, the panel asks nothing. */
    std::function<bool()> isProjectUnchanged;
    std::function<void()> keepProjectUnchanged;

    //==============================================================================================
    VirtualInstrumentSetupComponent (Processor& processor, std::function<void (const MidiSamplingSettings&)> onStart,
                                     std::function<void (const VirtualInstrumentBatchRequest&)> onStartBatch,
                                     std::function<void()> onClose, std::function<void (int, int)> onMatrixDimensionsChanged);
    ~VirtualInstrumentSetupComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void timerCallback() override;
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}

    //==============================================================================================
    // Model (SetupModel.cpp)
    MidiSamplingSettings readSettings() const;
    MidiSamplingSettings displayedSettings() const;
    bool isNoteIncluded (int note) const;
    /** Hands the plan to the processor and writes the panel's preference keys. False when the
        preferences file could not be written (the plan is handed over all the same); the status
        line then shows "COULD NOT SAVE PREFERENCES" as an error. */
    bool savePreferences (const MidiSamplingSettings& settings);
    /** An action's result or error on the status line. It stays above the detection, scan and
        idle texts of the timer for at least statusHoldMs; an error stays until the next action
        (a click or key in the panel, or another message). */
    void showStatus (const juce::String& text, bool isError);
    /** An action's progress ("LOADING …", "DETECTING KEYS …"): shown at once, held by nothing, so
        that the timer's running texts follow it. */
    void showProgress (const juce::String& text);
    /** Whether the message of the last action still holds the status line. */
    bool isStatusHeld() const;
    void updateEnabledState();
    void cancelAndRestoreSettings();
    void applyMatrixDimensionsFromControls();
    int currentMode() const { return modeBox.getSelectedId(); }
    int currentNote() const { return juce::roundToInt (noteSlider.getValue()); }
    int currentChannel() const { return juce::roundToInt (channelSlider.getValue()); }
    bool isInstrumentLoaded() const;
    KeyDetectionState detectionCopy() const { return processor.getKeyDetectionState(); }
    /** Brings workingPlan's frame (valid, selection, current note, mode, range, timing, render
        mode) up to date from the controls. */
    void writePlanFrame (MidiSamplingPlan& plan) const;

    // Actions (SetupActions.cpp)
    void startSampling();
    void keepSettings();
    void playTestNote();
    void toggleKeyDetection();
    void handleModeChange();
    void handleNoteSliderChange();
    void handleChannelBoxChange();
    void stepRoundRobins (int delta);
    void chooseEvenPoints();
    void chooseCustomPoints();
    void raiseVelocityPoints();
    void handleNoteLengthChange();
    void routeSlot (int slot);
    void forEachSelectedNote (const std::function<void (MidiSamplingPlan::KeyEntry&)>& change);
    void setSelectedInclusion (int include);
    void useGlobalVelocity();
    void resetSelectedSettings();
    void setGlobalScope();
    void copySelectedSettings();
    void pasteSettings();
    void handleInspectorInclusionBox();
    void handleInspectorChannelBox();
    void handleInspectorRoundRobinBox();
    void handleKeyClick (int note, const juce::ModifierKeys& modifiers);
    void auditionNote (int note, int velocity);
    void copyKeySettings (int sourceNote, int targetNote);
    void handleVelocityMapChange (bool custom, int velocityMin, int velocityMax, int layerCount);
    static void configureLabel (juce::Label& label, const juce::String& text, bool heading);
    static void configureSlider (juce::Slider& slider, double minimum, double maximum, double interval);

    // Key map and inspector (SetupKeyMap.cpp)
    void refreshMidiNoteMap();
    void refreshSelectedNotePresentation();
    void refreshInspector();
    void storeVelocityEdit();
    void copyPlanIntoKeyboard();
    int selectedFloorMaximum (const KeyDetectionState& detection) const;

    // Instrument and routing (SetupInstrument.cpp)
    void refreshInstrumentList();
    void loadSelectedInstrument (bool openEditorWhenLoaded);
    void openInstrumentEditor();
    /** RESCAN (retrySkipped: the files earlier scans skipped are tried again) and the first scan
        when no instrument is known. */
    void startScan (bool retrySkipped = false);
    /** A finished scan's result on the status line, held to be read: the counts, then the skipped
        bundles by name, as many as the line holds. */
    void showScanResult (const ScanReport& report);
    /** The result of a scan the panel did not start (the one the window starts by itself), told
        once, when that scan skipped a bundle: as RESCAN tells it. */
    void tellUntoldSkippedBundles();
    /** The untold result of the window's own scan, taken when the panel opened and started a scan
        of its own (it knew no instrument): that scan does not try the bundles skipped before, so
        its result is told with them. */
    std::optional<ScanReport> skippedBeforeOwnScan;
    void refreshOutputRouting();
    /** Takes the processor's routes as those CANCEL goes back to: when the panel opens, and after
        the panel loaded an instrument (a load routes the new instrument afresh, and CANCEL keeps
        the instrument, so it keeps the routes that belong to it). */
    void rememberOutputRoutes();
    /** Why START cannot start a run now, as the inspector's last line says it, in this order: "NO
        INSTRUMENT LOADED"; "INSTRUMENT BUSY" for a load, a scan or a key detection; "AUDIO
        DEVICE IS UNAVAILABLE" while no device runs the audio callback (every run and detection
        plays through it; the status line says so too, and DETECT KEYS and TEST NOTE are greyed
        with START); "NO OUTPUT ROUTED" while no slot takes one of its outputs; then the
        mode's keys as its click would refuse them (whyStartFindsNoKey). Empty when it can: START
        is enabled exactly then, and the inspector's READY TO SAMPLE follows it. */
    juce::String whyStartCannotStart() const;

    // Batch (SetupBatch.cpp, BatchRangeStrip.cpp)
    /** The strip, the folder button, START's text and the mode line follow the mode, the range, the
        folder and the detection. */
    void updateBatchControls();
    /** START in BATCH mode: the folder first, then key detection when a key of the range follows it
        and the detection is not current, then the request. */
    void startBatchSampling();
    /** CHOOSE FOLDER: the chooser (through folderChooserLauncher), shown once its start is known
        (looked at off the window's thread); a choice continues a waiting start. */
    void chooseBatchFolder();
    void launchBatchFolderChooser (const juce::File& start);
    /** Builds the request and hands it to onStartBatch, or shows "NO INCLUDED KEYS IN THE BATCH
        RANGE" (saving nothing). */
    void emitBatchRequest();

    // View (SetupView.cpp)
    void updateMeters();
    void updateStatusFromState (const VirtualInstrumentState& state, const KeyDetectionState& detection);
    /** While no audio device runs, the status line says so as an error ("AUDIO DEVICE IS
        UNAVAILABLE") and this returns true: nothing of the instrument can sound then. */
    bool tellMissingAudioDevice();

    //==============================================================================================
    Processor& processor;
    std::function<void (const MidiSamplingSettings&)> onStart;
    std::function<void (const VirtualInstrumentBatchRequest&)> onStartBatch;
    std::function<void()> onClose;
    std::function<void (int, int)> onMatrixDimensionsChanged;
    std::unique_ptr<SetupLookAndFeel> setupLookAndFeel;
    std::vector<juce::PluginDescription> availableInstruments;
    std::vector<VirtualInstrumentHost::OutputBusInfo> outputBuses;
    std::array<juce::String, 128> noteNames;
    std::array<int, 10> savedOutputRoutes {};
    bool instrumentTaskPending = false;
    bool statusIsError = false;
    /** The status line holds an action's message (showStatus) since statusHeldSinceMs (the
        millisecond counter); actedSinceStatus: a click or key came after it. */
    bool statusHeld = false;
    bool actedSinceStatus = false;
    double statusHeldSinceMs = 0.0;
    static constexpr double statusHoldMs = 4000.0;
    bool updatingInstrumentList = false;
    bool scanWasRunning = false;
    bool keyDetectionRequested = false;
    bool updatingNoteSelection = false;
    bool applyingMatrixDimensions = false;
    bool updatingVelocityControls = false;
    bool instrumentAutoLoadPosted = false;
    /** The instrument the open project keeps while none is loaded (see refreshInstrumentList):
        nothing is loaded in its place, and the idle status line names it. */
    std::optional<zorvi::project::KeptInstrument> keptInstrument;
    bool batchStartPending = false;
    /** The panel's text scale (its layout scale s, 1..2), written by resized. */
    float uiScale = 1.0f;
    int testNoteCounter = 0;
    int savedMatrixColumns = 5, savedMatrixRows = 5;
    int batchRangeStart = 0, batchRangeEnd = 127;
    juce::BigInteger selectedNotes;
    MidiSamplingPlan workingPlan;
    MidiSamplingSettings copiedNoteSettings;
    bool hasCopiedNoteSettings = false;
    bool inspectorEditsSelection = false;
    bool selectedVelocityMapsDiffer = false;
    bool refreshingInspector = false;
    /** whyStartCannotStart as the inspector's last line was written with it (the timer writes
        the line again when the reason changes). */
    juce::String inspectorStartReason { "-" };
    int rangeAnchorNote = 36;
    std::array<juce::Rectangle<int>, 7> sectionBounds;
    // The inspector's last line, shared by the matrix-size text and the hint: placed again whenever
    // either text changes, so a long hint takes the room a short matrix text leaves.
    juce::Rectangle<int> inspectorLastLine;
    void placeInspectorLastLine();

    // Controls, first group.
    juce::Label titleLabel, instrumentLabel;
    juce::ComboBox instrumentBox;
    juce::TextButton rescanButton { "RESCAN" }, pluginUiButton { "PLUGIN UI" };
    juce::Label midiLabel, keyboardHintLabel;
    juce::TextButton detectKeysButton { "DETECT KEYS" };
    juce::Label channelLabel, velocityLabel, layerCountLabel, roundRobinLabel;
    juce::Slider noteSlider, channelSlider;
    juce::ComboBox channelBox, inspectorChannelBox, inspectorRoundRobinBox, inspectorInclusionBox;
    juce::Label inspectorScopeLabel, inspectorChannelLabel, inspectorRoundRobinLabel, inspectorNoteLabel;
    juce::TextButton setGlobalButton { "SET GLOBAL" }, selectedButton { "SELECTED" };
    juce::TextButton velocityPointMinusButton { "-" }, velocityPointPlusButton { "+" };
    juce::TextButton roundRobinMinusButton { "-" }, roundRobinPlusButton { "+" };
    juce::Label roundRobinCountLabel, velocityAxisLabel, roundRobinAxisLabel, inspectorStatusLabel, keyMapStatusLabel,
        includedKeysLabel, matrixSizeLabel, inspectorHintLabel;
    juce::TextButton useGlobalButton { "USE GLOBAL" }, resetSettingsButton { "RESET SETTINGS" }, copyButton { "COPY" },
        pasteButton { "PASTE" }, includeButton { "INCLUDE" }, excludeButton { "EXCLUDE" }, useDetectedButton { "USE DETECTED" },
        raisePointsButton { "RAISE POINTS" };
    juce::Slider velocityMinSlider, velocityMaxSlider, velocityPointCountSlider, roundRobinCountSlider;
    juce::TextButton evenButton { "EVEN" }, customButton { "CUSTOM" };

    // Widgets. The keyboard is declared after its state, so it goes first.
    std::unique_ptr<VelocityMapComponent> velocityMap;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<SamplingKeyboard> keyboard;
    // Declared after the keyboard it watches, so it goes first.
    std::unique_ptr<BatchRangeComponent> batchRange;

    // Controls, second group.
    juce::Label routingLabel;
    std::array<juce::Label, 10> routeLabels;
    std::array<juce::ComboBox, 10> routeBoxes;
    juce::Label timingLabel, noteLengthLabel, triggerIntervalLabel, renderModeLabel;
    juce::Slider noteLengthSlider, triggerIntervalSlider;
    juce::ComboBox renderModeBox;
    juce::TextButton testNoteButton { "TEST NOTE" };
    juce::Label samplingLabel, modeLabel;
    juce::ComboBox modeBox;
    juce::TextButton chooseFolderButton { "CHOOSE FOLDER" };
    juce::Label batchFolderLabel;
    juce::File batchFolder;
    std::unique_ptr<zorvi::ui::ScaledFileChooser> folderChooser;
    FolderChooserLauncher folderChooserLauncher;
    std::array<setup::MeterState, 10> meters;

    // Controls, third group.
    juce::Label statusLabel;
    juce::TextButton cancelButton { "CANCEL" }, okButton { "OK" }, startButton { "START" };

private:
    /** The status line's text, colour and font, without touching the hold. */
    void setStatusLine (const juce::String& text, bool isError);
    void buildControls();
    void loadInitialValues();
    void runStartupSequence();
    void styleBox (juce::ComboBox& box, int outlineAlpha);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualInstrumentSetupComponent)
};
} // namespace zorvi::ui
