// Context help: the sentence found under the pointer in each state (the pointer moved through the
// window's peer, the help found on the next UI tick), the 1800 ms wait, the overlays that answer
// for the whole window, and where the box goes.

#include "ui/importreview/ImportReviewHarness.h"
#include "ui/settings/TokenNamingEditorComponent.h"
#include "ui/toolkit/ContextHelp.h"

#include <set>

using namespace zorvi::ui::testing;

namespace
{
// The pointer rests at p for one UI tick; the sentence found there.
juce::String helpAt (MainWindowHarness& window, juce::Point<float> p)
{
    window.move (p);
    window.uiTick();
    return window.editor().hoverHelpPendingText;
}

juce::Point<float> centreOf (juce::Rectangle<int> area)
{
    return area.toFloat().getCentre();
}

struct Row
{
    const char* name;
    std::function<void (MainWindowHarness&)> arrange;
    std::function<juce::Point<float> (MainWindowHarness&)> point;
    juce::String sentence;
};

void runRows (const std::vector<Row>& rows)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window;
        window.editor().helpButton.setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (window.editor().helpMode);
        row.arrange (window);
        window.editor().updateControlState();
        window.editor().resized();
        EXPECT_EQ (helpAt (window, row.point (window)), row.sentence);
    }
}

const auto nothing = [] (MainWindowHarness&) {};
const auto listen = [] (MainWindowHarness& w) { return w.centreOf (w.editor().listenButton); };
const auto learn = [] (MainWindowHarness&) { return juce::Point<float> (359.0f, 50.0f); };
const auto retrigger = [] (MainWindowHarness& w) { return centreOf (w.editor().retriggerStepperArea); };
const auto velocity = [] (MainWindowHarness& w) { return centreOf (w.editor().velocityStepperArea); };
const auto roundRobin = [] (MainWindowHarness& w) { return centreOf (w.editor().roundRobinStepperArea); };
const auto cellCentre = [] (int column, int row) {
    return [column, row] (MainWindowHarness& w) { return w.editor().getCellBounds (w.editor().matrixArea, column, row).getCentre(); };
};
const auto setSource = [] (Processor::InputSourceMode mode) {
    return [mode] (MainWindowHarness& w) { w.processor().sourceMode = mode; };
};
} // namespace

// Catches a LISTEN sentence that does not follow the recording state.
TEST (ContextHelp, ListenByState)
{
    runRows ({
        { "no floors", nothing, listen,
          "Start or stop automatic sample recording into the matrix. Available after LEARN measures the noise floor (NF)." },
        { "floors learned", [] (auto& w) { w.learnFloors(); }, listen, "Start or stop recording samples automatically." },
        { "complete matrix", [] (auto& w) { w.fill (2, 2, 4, false); }, listen, "Play the matrix using the selected RAND, VV, or RR mode." },
        { "playing", [] (auto& w) { w.fill (2, 2, 4, false); w.editor().startMatrixPlayback(); }, listen,
          "Stop matrix playback and reset it to the beginning." },
        { "narrowed range", [] (auto& w) { w.fill (3, 3, 9, false); w.processor().setMatrixClamp (1, 3, 0, 3); }, listen,
          "Record or overwrite the selected clamp range. Recording starts after confirmation." },
        { "REC START", [] (auto& w) { w.fill (3, 3, 9, false); w.editor().recordStartSet = true; }, listen,
          "Record or overwrite from the selected REC START cell after confirmation." },
        { "paused", [] (auto& w) { w.fill (3, 3, 5, false); w.editor().recordingPaused = true; }, listen,
          "Resume recording from the paused REC START cell." },
        { "stopped review", [] (auto& w) { w.fill (3, 3, 5, true); w.processor().stopped = true; }, listen,
          "Reopen recording review, or continue an incomplete set. Existing recordings are preserved." },
        { "review on files", [] (auto& w) { w.fill (3, 3, 5, true); w.processor().sourceMode = Processor::InputSourceMode::AudioStems; },
          listen, "Pause after the current tail, or continue capturing the remaining recordings." },
    });
}

// Catches LEARN and stepper sentences that ignore the source, or a measured retrigger not named.
TEST (ContextHelp, LearnAndSteppersBySource)
{
    using Mode = Processor::InputSourceMode;
    runRows ({
        { "learn live", nothing, learn, "Measure the room noise floor for all active slot inputs for 5 seconds before sampling." },
        { "learn live, manual floor", [] (auto& w) { w.processor().manualNoiseFloorEnabled = true; }, learn,
          "Manual noise floor overrides LEARN and applies the same threshold to every slot." },
        { "learn files, measured",
          [] (auto& w) {
              w.processor().sourceMode = Mode::AudioStems;
              w.processor().noiseMask = 1;
          },
          learn, "Noise floor was measured automatically for this imported audio channel." },
        { "learn files", setSource (Mode::AudioStems), learn, "AUTO noise floor will be measured when audio is imported." },
        { "learn instrument", setSource (Mode::VirtualInstrument), learn, "Noise will be measured automatically during instrument warm-up." },
        { "learn instrument, measured",
          [] (auto& w) {
              w.processor().sourceMode = Mode::VirtualInstrument;
              w.processor().instrumentNoiseMask = 1;
          },
          learn, "Noise was measured automatically for this output during instrument warm-up." },
        { "waveform", nothing, [] (auto&) { return juce::Point<float> (280.0f, 25.0f); },
          "Live waveform and noise threshold for the selected slot. LEARN measures background noise." },
        { "velocity live", nothing, velocity, "Set how many velocity columns are recorded in the matrix. Existing cells are preserved." },
        { "velocity files", setSource (Mode::AudioStems), velocity, "Switch the source to Live Input to change the matrix size." },
        { "round robin live", nothing, roundRobin, "Set how many round-robin rows are recorded per velocity. Existing cells are preserved." },
        { "round robin instrument", setSource (Mode::VirtualInstrument), roundRobin,
          "Switch the source to Live Input to change the matrix size." },
        { "retrigger live", nothing, retrigger, "Set the minimum time before another hit can be detected." },
        { "retrigger files, measured",
          [] (auto& w) {
              w.processor().sourceMode = Mode::AudioStems;
              w.processor().captureMode = 1;
              w.processor().offlineRetrigger = 85;
          },
          retrigger, "AUTO uses the longest detected hit in the lead file (85 ms)." },
        { "retrigger files", setSource (Mode::AudioStems), retrigger, "AUTO retrigger will be measured when audio is imported." },
        { "retrigger instrument", setSource (Mode::VirtualInstrument), retrigger,
          "The interval between hits will be measured during instrument warm-up." },
        { "retrigger instrument, measured",
          [] (auto& w) {
              w.processor().sourceMode = Mode::VirtualInstrument;
              w.processor().virtualInstrumentIntervalMs = 85;
          },
          retrigger, "Automatic spacing follows the longest instrument output tail (85 ms)." },
    });
}

// Catches the slot strip answered in the wrong order: the gain read-out first, then the lead star,
// then each card's parts.
TEST (ContextHelp, SlotStripInOrder)
{
    // Slot 0's card is (7, 76, 134, 35).
    const auto at = [] (float x, float y) { return [x, y] (MainWindowHarness&) { return juce::Point<float> (x, y); }; };
    const auto recorded = [] (auto& w) { w.fill (2, 2, 4, false); };
    runRows ({
        { "gain, nothing recorded", nothing, at (115.0f, 101.0f), "Output gain becomes available after recording samples." },
        { "gain, recorded", recorded, at (115.0f, 101.0f), "Drag to change this slot's output level. Double-click to enter an exact dB value." },
        { "lead star's grown edge before the input format", nothing, at (64.5f, 86.0f),
          "Set the lead slot used for hit detection and trimming." },
        { "lead star", nothing, at (55.0f, 86.0f), "Set the lead slot used for hit detection and trimming." },
        { "polarity, no audio", nothing, at (89.0f, 86.0f), "Phase state becomes available after this slot records or imports audio." },
        { "polarity, recorded", recorded, at (89.0f, 86.0f), "This slot uses normal phase. Use the INFO phase button to invert it." },
        { "polarity, inverted",
          [] (auto& w) {
              w.fill (2, 2, 4, false);
              w.processor().captureSlots[0].polarityInverted = true;
          },
          at (89.0f, 86.0f), "This slot is phase-inverted for preview and export. Use the INFO phase button to change it." },
        { "input format", nothing, at (73.0f, 86.0f), "Shows assigned input format: bright linked rings mean stereo." },
        { "solo", nothing, at (105.0f, 86.0f), "Hear only this slot during playback and Live Monitor. Hold Cmd/Ctrl to solo several slots." },
        { "mute", nothing, at (126.0f, 86.0f), "Silence this slot during playback and Live Monitor. Recording stays active." },
        { "name", nothing, at (40.0f, 101.0f), "Double-click the slot name to rename exported files and folders." },
        { "meter", nothing, at (150.0f, 150.0f), "Input level meter for the selected slot, with peak hold." },
        { "card", nothing, at (20.0f, 80.0f), "Select this slot. Double-click to enable or disable it." },
        { "card of a slot without input", nothing, at (20.0f, 80.0f + 4.0f * 39.0f),
          "Assign an audio input in Settings before this slot can record." },
        { "the shown bank's card, not slot 1's", [] (auto& w) { w.editor().setVisibleSlotBank (1); }, at (20.0f, 80.0f),
          "Assign an audio input in Settings before this slot can record." },
    });
}

// Catches matrix sentences that ignore the record range, or a gap between cells taken for a cell.
TEST (ContextHelp, MatrixCellsAndGaps)
{
    const auto narrowed = [] (auto& w) {
        w.fill (3, 3, 9, false);
        w.processor().setMatrixClamp (1, 3, 0, 3);
    };
    const auto narrowedEmpty = [] (auto& w) {
        w.fill (3, 3, 0, false);
        w.processor().setMatrixClamp (1, 3, 0, 3);
    };
    const auto outside = "This cell is outside the clamp and is preserved but excluded from range playback and editing.";
    const auto gap = [] (MainWindowHarness& w) {
        const auto left = w.editor().getCellBounds (w.editor().matrixArea, 0, 1);
        const auto right = w.editor().getCellBounds (w.editor().matrixArea, 1, 1);
        return juce::Point<float> ((left.getRight() + right.getX()) / 2.0f, left.getCentreY());
    };
    runRows ({
        { "outside, recorded", narrowed, cellCentre (0, 1), outside },
        { "outside, empty", narrowedEmpty, cellCentre (0, 1), outside },
        { "inside", narrowed, cellCentre (2, 2), "Preview this sample cell. Columns are velocity; rows are round-robin." },
        { "gap", narrowed, gap, "Sample matrix: velocity layers across columns, round-robin takes across rows." },
        { "range reset", narrowed, [] (auto& w) { return zorvi::ui::recordRangeRulerOrigin (w.editor().matrixArea); },
          "Reset Velocity and Round Robin clamps to the full matrix without changing samples." },
    });
}

// Catches header controls answered wrongly, the carousel's two previous-action places included.
TEST (ContextHelp, HeaderAndFooter)
{
    const auto previous = "Show the previous action: Live, Instrument, Import or Export.";
    runRows ({
        { "SLOTS 1-5", nothing, [] (auto& w) { return w.centreOf (w.editor().slotBank1Button); }, "Show microphone/input slots 1 through 5." },
        { "SLOTS 6-10", nothing, [] (auto& w) { return w.centreOf (w.editor().slotBank2Button); }, "Show microphone/input slots 6 through 10." },
        { "RESET", nothing, [] (auto& w) { return w.centreOf (w.editor().clearButton); },
          "Open reset options for the current slot or the full recorded matrix." },
        { "playback mode", nothing, [] (auto& w) { return w.centreOf (w.editor().randButton); },
          "Choose matrix playback: RAND uses a new random RR per velocity, VV steps velocities, RR steps round robins." },
        { "carousel left arrow", nothing, [] (auto&) { return juce::Point<float> (529.0f, 27.5f); }, previous },
        { "carousel left text", nothing, [] (auto& w) { return w.centreOf (w.editor().sourceLeftButton); }, previous },
        { "carousel right arrow", nothing, [] (auto&) { return juce::Point<float> (643.0f, 27.5f); },
          "Show the next action: Live, Instrument, Import or Export." },
        { "carousel centre, live", nothing, [] (auto&) { return juce::Point<float> (586.0f, 27.5f); },
          "Set up live inputs to record an instrument into the matrix." },
        { "carousel centre, export", [] (auto& w) { w.editor().sourceSelector.exportSelected = true; },
          [] (auto&) { return juce::Point<float> (586.0f, 27.5f); }, "Choose file format, sample rate and slots to export the current matrix." },
        { "centre text, live", nothing, [] (auto& w) { return w.centreOf (w.editor().sourceCentreButton); }, "Open audio input/output settings" },
        { "SETTINGS", nothing, [] (auto& w) { return w.centreOf (w.editor().settingsButton); },
          "Choose audio devices, slot inputs, matrix playback BPM, and 1/16 or 1/32 division." },
        { "preset", nothing, [] (auto& w) { return w.centreOf (w.editor().presetButton); },
          "Create, open or save a project with audio; manage reusable settings presets." },
        { "help toggle", nothing, [] (auto& w) { return centreOf (w.editor().helpToggleArea); },
          "Turn hover hints on or off to learn what each control does." },
        { "UI scale", nothing, [] (auto& w) { return centreOf (w.editor().uiScaleButtonArea); }, "Change interface scale: 100%, 150%, or 200%." },
    });
}

// Catches overlays and dialogs that do not answer for the whole window in their order, an import
// review that lets the window's controls answer through it, and an About panel that explains
// anything but its link.
TEST (ContextHelp, OverlaysAnswerForTheWindow)
{
    runRows ({
        { "processing", [] (auto& w) { w.editor().processingOverlay.setVisible (true); }, listen,
          "Processing audio. Wait for this operation to finish." },
        { "import review (LISTEN lies under its mini matrix)",
          [] (auto& w) { w.editor().showImportAnalysis (makeSyntheticAnalysis (2, 2, 4)); }, listen,
          "Select or box-select cells, then drag the selection to exchange sample assignments. Shift selects a block; Cmd/Ctrl adds cells." },
        { "instrument setup",
          [] (auto& w) { w.editor().virtualInstrumentSetup = std::make_unique<Editor::VirtualInstrumentSetupComponent> (w.processor(), nullptr, nullptr, nullptr, nullptr); }, listen,
          "Set up an instrument, MIDI notes and output slots, then start sampling." },
        { "batch review", [] (auto& w) { w.editor().batchReview = std::make_unique<Editor::BatchReviewComponent> (w.editor()); }, listen,
          "Review and name the current instrument before saving and continuing the batch." },
        { "export card",
          [] (auto& w) {
              w.fill (2, 2, 4, false);
              w.editor().beginSave();
          },
          [] (auto&) { return juce::Point<float> (4.0f, 4.0f); },
          "Choose the output format and whether to export active slots, a protected mix, or both." },
        { "RESET dialog", [] (auto& w) { w.editor().showClearDialog(); }, [] (auto&) { return juce::Point<float> (350.0f, 120.0f); },
          "Confirm the selected reset operation or cancel." },
        { "RECORD RANGE dialog",
          [] (auto& w) {
              w.learnFloors();
              w.fill (3, 3, 9, false);
              w.processor().setMatrixClamp (1, 3, 0, 3);
              w.editor().showPunchRecordConfirmation();
          },
          [] (auto&) { return juce::Point<float> (350.0f, 120.0f); }, "Confirm or cancel overwriting samples inside the selected punch range." },
        { "settings window", [] (auto& w) { fillSettingsWindowSlot (w.editor()); },
          listen, "Configure audio routing, playback timing, sample processing, and export file naming." },
        { "settings window, SETTINGS",
          [] (auto& w) { fillSettingsWindowSlot (w.editor()); },
          [] (auto& w) { return w.centreOf (w.editor().settingsButton); }, "Close Settings and restore values that have not been confirmed." },
        { "import review before the settings window",
          [] (auto& w) {
              fillSettingsWindowSlot (w.editor());
              w.editor().showImportAnalysis (makeSyntheticAnalysis (2, 2, 4));
          },
          listen,
          "Select or box-select cells, then drag the selection to exchange sample assignments. Shift selects a block; Cmd/Ctrl adds cells." },
    });

    MainWindowHarness window;
    auto& e = window.editor();
    e.helpButton.setToggleState (true, juce::sendNotificationSync);

    // Instrument sampling shows the overlay (its end is the timer's, so no tick runs here).
    e.virtualSamplingOverlayActive = true;
    e.processingOverlay.setVisible (true);
    EXPECT_EQ (e.getHelpTextForPosition (window.centreOf (e.listenButton)),
               "Sampling is in progress. Use CANCEL to stop; in batch mode this pauses the queue.");
    e.virtualSamplingOverlayActive = false;
    e.processingOverlay.setVisible (false);

    // The About panel: only its link has a sentence.
    window.click (e.logoArea.toFloat().getCentre());
    for (int i = 0; i < 20; ++i)
        window.uiTick();
    window.render();
    EXPECT_EQ (helpAt (window, centreOf (e.aboutLinkArea)), "Open the support page in your browser.");
    EXPECT_EQ (helpAt (window, window.centreOf (e.listenButton)), "");
    EXPECT_EQ (helpAt (window, { 200.0f, 300.0f }), "");
}

// Catches child components that do not answer before the window, and a file-name template editor
// that is not asked for its own sentence at the point.
TEST (ContextHelp, ChildComponentsAnswerFirst)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.helpButton.setToggleState (true, juce::sendNotificationSync);
    window.fill (3, 3, 9, true);
    e.updateControlState();
    EXPECT_EQ (helpAt (window, window.centreOf (e.liveReviewButtons[5])),
               "Finish the current hit and return to the original controls. Recordings and undo history are kept.");

    zorvi::ui::TokenNamingEditorComponent naming ({}, {}, nullptr);
    e.addAndMakeVisible (naming);
    naming.setBounds (e.getLocalBounds().reduced (60));
    ASSERT_FALSE (naming.getPaletteRects().empty());
    const auto chip = naming.getPaletteRects()[0].getCentre();
    const auto inEditor = e.getLocalPoint (&naming, chip) / e.getUiScaleFactor();
    const auto sentence = e.getHelpTextForPosition (inEditor);
    EXPECT_EQ (sentence, naming.helpAt (chip.toInt().toFloat()));
    EXPECT_TRUE (sentence.endsWith (" Click or drag to add.")) << sentence;
    e.removeChildComponent (&naming);
}

// Catches INFO, Dynamics and tuner sentences that do not come from the rectangles the panel caches,
// or Dynamics controls that explain themselves while recording blocks them.
TEST (ContextHelp, InfoPanelRectangles)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.helpButton.setToggleState (true, juce::sendNotificationSync);
    window.fill (3, 3, 9, false);
    const auto panel = e.infoPanelArea;
    const juce::Rectangle<int> control (panel.getX() + 10, panel.getY() + 10, 40, 12);

    // Set after any paint: the panel's drawing caches them afresh.
    e.infoRegions.autoTrim = control;
    EXPECT_EQ (e.getHelpTextForPosition (centreOf (control)),
               "Auto Trim matrix samples from the lead slot in Live, Import or Instrument mode; retain raw audio and channel timing.");

    e.infoRegions = {};
    e.dynamicsTab = true;
    e.infoRegions.dynamicsApply = control;
    EXPECT_EQ (e.getHelpTextForPosition (centreOf (control)), "Apply becomes available when the proposed gains differ from the current gains.");
    EXPECT_EQ (e.getHelpTextForPosition ({ (float) panel.getX() + 100.0f, (float) panel.getBottom() - 5.0f }),
               "Points show layer levels; whiskers show round-robin spread. Red marks overlapping layers or another level warning.");

    window.learnFloors();
    window.processor().setMatrixDimensions (4, 3); // room to record: listening locks Dynamics
    window.processor().setListening (true);
    ASSERT_TRUE (window.processor().listening.load());
    EXPECT_EQ (e.getHelpTextForPosition (centreOf (control)), "Pause recording before changing Dynamics.");
}

// Catches help that shows before 1800 ms, a box that waits again between two places with the same
// sentence, one that stays over another control, or help while the toggle is off.
TEST (ContextHelp, DelayAndBox)
{
    MainWindowHarness window;
    auto& e = window.editor();
    const auto leftArrow = juce::Point<float> (529.0f, 27.5f);

    window.move (leftArrow);
    window.uiTick();
    EXPECT_TRUE (e.hoverHelpPendingText.isEmpty()) << "help while the toggle is off";
    EXPECT_TRUE (e.getHelpTextForPosition (leftArrow).isEmpty());

    window.clickOn (e.helpButton);
    ASSERT_TRUE (e.helpMode);
    window.move (leftArrow);
    window.uiTick();
    const double since = e.hoverHelpPendingSinceMs;
    ASSERT_EQ (e.hoverHelpPendingText, "Show the previous action: Live, Instrument, Import or Export.");
    while (e.clock.nowMs() + 16.0 - since < 1800.0)
    {
        window.uiTick();
        ASSERT_TRUE (e.hoverHelpText.isEmpty()) << "shown after " << (e.clock.nowMs() - since) << " ms";
    }
    window.uiTick();
    EXPECT_EQ (e.hoverHelpText, "Show the previous action: Live, Instrument, Import or Export.");

    // The text button of the same action keeps the box without a new wait.
    window.move (window.centreOf (e.sourceLeftButton));
    window.uiTick();
    EXPECT_EQ (e.hoverHelpText, "Show the previous action: Live, Instrument, Import or Export.");

    // Another control hides it at once.
    window.move (window.centreOf (e.randButton));
    window.uiTick();
    EXPECT_TRUE (e.hoverHelpText.isEmpty());
    EXPECT_EQ (e.hoverHelpPendingSinceMs, e.clock.nowMs());
}

// Catches a help box whose sentence is laid out again on every UI tick or paint while it shows,
// or one that keeps the layout of the sentence or the scale before.
TEST (ContextHelp, SentenceLaidOutOncePerTextAndScale)
{
    for (const int preset : { 0, 2 })
    {
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        window.clickOn (e.helpButton);
        window.move ({ 529.0f, 27.5f });
        for (int i = 0; i < 120 && e.hoverHelpText.isEmpty(); ++i)
            window.uiTick();
        ASSERT_TRUE (e.hoverHelpText.isNotEmpty());
        window.render();
        EXPECT_EQ (e.helpTooltipLayout.layoutCount(), 1) << "preset " << preset;
        for (int i = 0; i < 60; ++i)
        {
            window.uiTick();
            if (i % 10 == 0)
                window.render();
        }
        EXPECT_EQ (e.helpTooltipLayout.layoutCount(), 1) << "laid out again while the same sentence showed, preset " << preset;

        // Another sentence, and the same one at another scale, are laid out afresh.
        const auto& other = e.helpTooltipLayout.layoutFor ("Another sentence.", e.getUiScaleFactor());
        EXPECT_EQ (e.helpTooltipLayout.layoutCount(), 2);
        EXPECT_EQ (zorvi::ui::helpTooltipTextHeight (other), zorvi::ui::helpTooltipTextHeight (zorvi::ui::layoutHelpTooltip ("Another sentence.")));
        e.helpTooltipLayout.layoutFor ("Another sentence.", e.getUiScaleFactor() + 0.5f);
        EXPECT_EQ (e.helpTooltipLayout.layoutCount(), 3);
    }
}

// Catches a help box that leaves the band x 6..404, ends below 567, or does not flip near the
// right and bottom edges.
TEST (ContextHelp, BoxPlacement)
{
    const struct
    {
        juce::Point<float> anchor;
        int textHeight;
        juce::Rectangle<int> box;
    } rows[] = {
        { { 100.0f, 100.0f }, 20, { 112, 112, 290, 32 } },
        { { 420.0f, 100.0f }, 20, { 118, 112, 290, 32 } },   // right edge: left of the pointer
        { { 700.0f, 100.0f }, 20, { 398, 112, 290, 32 } },
        { { 100.0f, 560.0f }, 20, { 112, 516, 290, 32 } },   // bottom edge: above the pointer
        { { 300.0f, 600.0f }, 40, { 312, 515, 290, 52 } },   // never below 567
        { { -50.0f, -50.0f }, 20, { 6, 6, 290, 32 } },
        { { 1000.0f, 100.0f }, 20, { 404, 112, 290, 32 } },
    };
    for (const auto& r : rows)
    {
        const auto box = zorvi::ui::helpTooltipBox (r.anchor, r.textHeight);
        EXPECT_EQ (box, r.box) << r.anchor.toString();
        EXPECT_GE (box.getX(), 6);
        EXPECT_LE (box.getX(), 404);
        EXPECT_LE (box.getBottom(), 567);
    }

    // A long sentence wraps to more than one line; a short one keeps the minimum height.
    EXPECT_EQ (zorvi::ui::helpTooltipTextHeight (zorvi::ui::layoutHelpTooltip ("Short.")), 20);
    EXPECT_GT (zorvi::ui::helpTooltipTextHeight (zorvi::ui::layoutHelpTooltip (
                   "Switch between automatic END and a manual clamp at the current end. Moving the clamp stages an edit; returning to AUTO "
                   "discards the manual end, not Fade edits.")),
               20);
}

namespace
{
// Where the main window has a sentence to show: the centre of every child component and of every
// area the window paints a control in, then a grid across the window for any sentence those miss.
std::vector<juce::Point<float>> placesWithHelp (MainWindowHarness& window)
{
    auto& e = window.editor();
    std::vector<juce::Point<float>> places;
    std::set<juce::String> sentences;
    const auto add = [&] (juce::Point<float> p, bool always) {
        const auto text = e.getHelpTextForPosition (p);
        if (text.isNotEmpty() && (always || sentences.count (text) == 0))
        {
            sentences.insert (text);
            places.push_back (p);
        }
    };
    for (auto* child : e.getChildren())
        if (child->isVisible() && ! child->getBounds().isEmpty())
            add (window.centreOf (*child), true);
    for (const auto& area : { e.learnButtonArea, e.waveformDisplayArea, e.velocityStepperArea, e.roundRobinStepperArea,
                              e.retriggerStepperArea, e.helpToggleArea, e.uiScaleButtonArea, e.matrixArea, e.infoPanelArea })
        add (centreOf (area), true);
    for (const auto* areas : { &e.slotCardAreas, &e.slotNameAreas, &e.slotLeadStarAreas, &e.slotPolarityAreas, &e.slotSoloAreas,
                               &e.slotMuteAreas, &e.slotGainAreas, &e.slotMeterAreas })
        for (const auto& area : *areas)
            if (! area.isEmpty())
                add (centreOf (area), true);
    add (e.getCellBounds (e.matrixArea, 0, 0).getCentre(), true);
    for (float y = 2.0f; y < 573.0f; y += 10.0f)
        for (float x = 2.0f; x < 700.0f; x += 10.0f)
            add ({ x, y }, false);
    return places;
}

// How many pixels of the box's area differ between the window painted with the box and without it.
int pixelsTheBoxChanges (Editor& e)
{
    const auto area = (e.makeHelpBoxShown().area.toFloat() * e.getUiScaleFactor()).getSmallestIntegerContainer().getIntersection (e.getLocalBounds());
    const auto withBox = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    const auto text = e.hoverHelpText;
    e.hoverHelpText.clear();
    const auto withoutBox = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    e.hoverHelpText = text;
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (withBox.getPixelAt (x, y) != withoutBox.getPixelAt (x, y))
                ++changed;
    return changed;
}
} // namespace

// Catches a help box that is found but not drawn: at 150 % and 200 % the box over LISTEN, a
// stepper, the header's carousel or SETTINGS was left out of the window's paint, while the one over
// a matrix cell showed. Every place with a sentence, at every scale, through the pointer's moves
// and the UI tick, painted as a whole window is.
TEST (ContextHelp, BoxPaintedOverEveryControlWithATextAtEveryScale)
{
    for (const int preset : { 0, 1, 2 })
    {
        SCOPED_TRACE ("scale preset " + std::to_string (preset));
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        window.clickOn (e.helpButton);
        ASSERT_TRUE (e.helpMode);
        const auto places = placesWithHelp (window);
        EXPECT_GE (places.size(), 30u);
        for (const auto& p : places)
        {
            const auto sentence = e.getHelpTextForPosition (p);
            SCOPED_TRACE (p.toString() + ": " + sentence);
            window.move ({ 1.0f, 1.0f }); // away first: every place waits its own delay
            window.uiTick();
            window.move (p);
            window.uiTick();
            ASSERT_TRUE (e.hoverHelpText.isEmpty());
            e.clock.advance (zorvi::ui::hoverHelpDelayMs);
            window.uiTick();
            ASSERT_EQ (e.hoverHelpText, sentence);
            // At least the box's outline: twice its width and height in the window's pixels.
            const auto box = e.makeHelpBoxShown().area.toFloat() * e.getUiScaleFactor();
            EXPECT_GE (pixelsTheBoxChanges (e), juce::roundToInt (box.getWidth() + box.getHeight()) * 2);
        }
    }
}
