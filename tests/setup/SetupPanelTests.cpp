// The setup panel in the real editor, shown in a window under Xvfb over a standalone processor with
// the `drum` test instrument known to the host; mouse and keys go through the window's peer.

#include "setup/SetupPanelFixture.h"
#include "support/DrawnText.h"
#include "ui/editor/EditorRules.h"
#include "ui/toolkit/UiPreferences.h"

// Catches a panel that opens twice, lists the instrument under another name, loads nothing, routes
// anything but the first bus to SL1 or lists the mono bus wrongly.
TEST_F (SetupPanel, ChoosesLoadsAndRoutesTheInstrument)
{
    auto& panel = open();
    editor().showVirtualInstrumentSetup();
    EXPECT_EQ (editor().virtualInstrumentSetup.get(), &panel) << "a second overlay was created";
    EXPECT_EQ (panel.getBounds(), editor().getLocalBounds());
    ASSERT_EQ (panel.instrumentBox.getNumItems(), 1);
    EXPECT_EQ (panel.instrumentBox.getItemText (0), "Zorvi Tests - ZQ Test Instrument");
    EXPECT_FALSE (panel.startButton.isEnabled());

    loadDrum (panel);
    EXPECT_EQ (panel.statusLabel.getText(), "ZQ TEST INSTRUMENT LOADED");
    EXPECT_EQ (processor().virtualInstrumentOutputBus[0].load(), 0);
    EXPECT_EQ (panel.routeBoxes[0].getSelectedId(), 2);
    EXPECT_EQ (panel.routeBoxes[0].getItemText (2), "ROOM  /  MONO");
    EXPECT_TRUE (panel.startButton.isEnabled());

    // Routing SL3 to the ROOM bus through its box.
    panel.routeBoxes[2].setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor().virtualInstrumentOutputBus[2].load(), 1);
    panel.timerCallback();
    EXPECT_EQ (panel.statusLabel.getText(), "ZQ TEST INSTRUMENT LOADED") << "the load's result went at once";
    panel.statusHeldSinceMs -= Panel::statusHoldMs; // read
    panel.timerCallback();
    EXPECT_EQ (panel.statusLabel.getText(), "ZQ TEST INSTRUMENT  /  2 OUTPUTS ROUTED");
}

// Catches a detection whose result does not reach the keyboard or the status line, or a button
// that does not read STOP while it runs.
TEST_F (SetupPanel, DetectKeysColoursTheKeyboard)
{
    auto& panel = open();
    loadDrum (panel);
    detectKeys (panel);
    EXPECT_EQ (panel.detectKeysButton.getButtonText(), "DETECT KEYS");
    EXPECT_EQ (panel.statusLabel.getText(), "KEY DETECTION COMPLETE  /  49 NOTES PRODUCE AUDIO  /  VELOCITY FLOORS READY");
    EXPECT_EQ (panel.keyboard->detectionStates[36], zorvi::KeyDetectionState::audible);
    EXPECT_NE (panel.keyboard->detectionStates[30], zorvi::KeyDetectionState::audible);
    EXPECT_EQ (panel.keyboard->getLowestVisibleKey(), 30);
    EXPECT_TRUE (panel.isNoteIncluded (60));
    EXPECT_EQ (panel.inspectorHintLabel.getText(), "READY TO SAMPLE");
}

// Catches a click that selects on press or auditions off the snapped layer, a glissando that
// selects, an audition that repeats within a key, and Shift/Ctrl clicks that play or lose keys.
TEST_F (SetupPanel, KeyboardClicksDragsAndModifiers)
{
    auto& panel = open();
    loadDrum (panel);
    detectKeys (panel);
    showMiddleKeys (panel);
    std::vector<std::pair<int, int>> auditions;
    auto forward = panel.keyboard->onAuditionNote;
    panel.keyboard->onAuditionNote = [&auditions, forward] (int note, int velocity) {
        auditions.emplace_back (note, velocity);
        forward (note, velocity);
    };

    // A mid-height click on key 60 (a white key; mid-height is below the black keys).
    input->press (onKey (panel, 60, 0.5f));
    ASSERT_EQ (auditions.size(), 1u);
    EXPECT_EQ (auditions[0], std::make_pair (60, 64));
    EXPECT_TRUE (panel.selectedNotes.isZero()) << "selected on press";
    input->release (onKey (panel, 60, 0.5f));
    EXPECT_EQ (panel.selectedNotes.countNumberOfSetBits(), 1);
    EXPECT_TRUE (panel.selectedNotes[60]);
    {
        const std::lock_guard<std::mutex> lock (processor().samplingPlanMutex);
        EXPECT_EQ (processor().samplingSettings.maximumVelocity, 64) << "the test note did not reach the processor";
    }

    // A glissando over five white keys: each auditioned once, nothing selected anew.
    input->pause();
    auditions.clear();
    input->press (onKey (panel, 62));
    for (int note : { 62, 64, 64, 65, 67, 69 })
        input->drag (onKey (panel, note));
    input->release (onKey (panel, 69));
    std::vector<int> played;
    for (auto [note, velocity] : auditions)
        played.push_back (note);
    EXPECT_EQ (played, (std::vector<int> { 62, 64, 65, 67, 69 }));
    EXPECT_TRUE (panel.selectedNotes[60] && panel.selectedNotes.countNumberOfSetBits() == 1);

    // Shift spans from the anchor (60) without audition; Ctrl toggles.
    input->pause();
    auditions.clear();
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    panel.handleKeyClick (64, shift);
    EXPECT_EQ (panel.selectedNotes.countNumberOfSetBits(), 5);
    panel.handleKeyClick (67, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (panel.selectedNotes.countNumberOfSetBits(), 6);
    panel.handleKeyClick (67, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    EXPECT_FALSE (panel.selectedNotes[67]);
    panel.handleKeyClick (60, {});
    panel.handleKeyClick (60, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE (panel.selectedNotes[60]) << "the only selected key was removed";
    EXPECT_TRUE (auditions.empty());
    EXPECT_EQ (panel.keyboardHintLabel.getText().upToFirstOccurrenceOf ("  /  ", false, false), "C4 / 60");
}

// Catches an Option-drag that copies to the wrong key or without its status, a right-button grab
// that leaves 0..maxScroll, and a wheel that does not scroll.
TEST_F (SetupPanel, CopyDragGrabAndWheel)
{
    auto& panel = open();
    loadDrum (panel);
    showMiddleKeys (panel);
    panel.workingPlan.keys[50].ownRR = 3;
    panel.refreshInspector();

    // Alt-drag from 50 to 54 (F#3, a black key: pressed near its top).
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    auto& peer = input->peer();
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<float> p, juce::ModifierKeys mods) {
        time += 40;
        // The window system reports the held keys with the event; the peer path reads them here.
        juce::ModifierKeys::currentModifiers = mods;
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, time);
    };
    send (onKey (panel, 50, 0.9f), alt);
    send (onKey (panel, 54, 0.2f), alt);
    EXPECT_EQ (panel.keyboard->copyTargetNote, 54);
    send (onKey (panel, 54, 0.2f), juce::ModifierKeys (juce::ModifierKeys::altModifier));
    EXPECT_EQ (panel.statusLabel.getText(), "COPIED VV / RR TO F#3");
    EXPECT_TRUE (panel.workingPlan.keys[54].ownVelocity);
    EXPECT_EQ (panel.workingPlan.keys[54].ownRR, 3);
    EXPECT_EQ (panel.keyboard->copySourceNote, -1);

    // A right-button grab dragged far beyond both ends stays inside the scroll range.
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    const auto start = onKey (panel, 60, 0.9f);
    send (start, right);
    send (start + juce::Point<float> (5000.0f, 0.0f), right);
    EXPECT_GE (panel.keyboard->smoothPosition.getPosition(), 0.0);
    EXPECT_EQ (panel.keyboard->getLowestVisibleKey(), 0);
    send (start - juce::Point<float> (5000.0f, 0.0f), right);
    EXPECT_LE (panel.keyboard->smoothPosition.getPosition(), (double) panel.keyboard->maxScroll() + 0.001);
    send (start - juce::Point<float> (5000.0f, 0.0f), {});
    EXPECT_FALSE (panel.keyboard->scrollDragActive);
    juce::ModifierKeys::currentModifiers = {};

    // The wheel: X11 sends no smooth wheel, so the handler is called directly.
    showMiddleKeys (panel);
    const double before = panel.keyboard->scrollPosition();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    wheel.isSmooth = true;
    const auto event = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                         panel.keyboard.get(), panel.keyboard.get(), juce::Time(), {}, juce::Time(), 1, false);
    panel.keyboard->mouseWheelMove (event, wheel);
    EXPECT_GT (panel.keyboard->scrollPosition(), before + 1.0) << "a positive vertical delta moves to higher keys";
}

// Catches an octave that leaves 0..9, moves without being stored, and Z played as a note.
TEST_F (SetupPanel, ComputerKeyboardOctave)
{
    auto& panel = open();
    auto& keyboard = *panel.keyboard;
    EXPECT_EQ (keyboard.computerKeyboardOctave, 6);
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress ('z', {}, 'z')));
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress ('X', juce::ModifierKeys::shiftModifier, 'X')));
    for (int i = 0; i < 12; ++i)
        keyboard.shiftComputerKeyboardOctave (1);
    EXPECT_EQ (keyboard.computerKeyboardOctave, 9);
    keyboard.shiftComputerKeyboardOctave (-4);
    int stored = -1;
    zorvi::ui::readUiPreferences ([&stored] (juce::PropertySet& file) { stored = file.getIntValue ("virtualInstrumentComputerKeyboardOctave", -1); });
    EXPECT_EQ (stored, 5);
    for (int i = 0; i < 12; ++i)
        keyboard.shiftComputerKeyboardOctave (-1);
    EXPECT_EQ (keyboard.computerKeyboardOctave, 0);
}

// Catches a rail drag that reaches a neighbour, a double-click that misses the even place, and an
// edit that does not reach the sliders, the plan, the matrix and the main window's steppers.
TEST_F (SetupPanel, RailEditsReachThePlanAndTheMatrix)
{
    auto& panel = open();
    auto& rail = *panel.velocityMap;
    const auto geometry = rail.geometry();
    const auto at = [&] (int velocity) {
        return editor().getLocalPoint (&rail, juce::Point<float> (zorvi::ui::setup::railXForVelocity (geometry, velocity), geometry.bottom));
    };
    // Default five points 1, 32, 64, 96, 127: drag 32 far to the right.
    input->dragAndRelease (at (32), at (120));
    EXPECT_EQ (rail.points[1], 63) << "the drag passed its neighbour";
    EXPECT_TRUE (rail.custom);
    EXPECT_TRUE (panel.customButton.getToggleState());
    EXPECT_EQ (panel.workingPlan.settings.velocityPoints[1], 63);
    EXPECT_TRUE (panel.workingPlan.settings.customVelocityMap);

    // VV "-" removes the grabbed inner point: four layers, the matrix and the steppers follow.
    input->pause();
    input->click (centre (panel.velocityPointMinusButton));
    EXPECT_EQ (rail.layerCount, 4);
    EXPECT_EQ ((int) panel.velocityPointCountSlider.getValue(), 4);
    EXPECT_EQ (panel.workingPlan.settings.velocityLayers, 4);
    EXPECT_EQ (processor().columns.load(), 4);
    EXPECT_EQ ((int) editor().velocityStepper.getValue(), 4);
    input->pause();
    input->click (centre (panel.roundRobinPlusButton));
    EXPECT_EQ (panel.workingPlan.settings.repetitions, 6);
    EXPECT_EQ (processor().rows.load(), 6);
    EXPECT_EQ ((int) editor().roundRobinStepper.getValue(), 6);

    // Double-click on the middle of 1, 10, 127 puts it on 64.
    panel.workingPlan.settings.velocityLayers = 3;
    panel.workingPlan.settings.customVelocityMap = true;
    panel.workingPlan.settings.velocityPoints = { 1, 10, 127 };
    panel.workingPlan.settings.minimumVelocity = 1;
    panel.workingPlan.settings.maximumVelocity = 127;
    panel.refreshInspector();
    input->pause();
    input->doubleClick (at (10));
    EXPECT_EQ (rail.points[1], 64);
    EXPECT_EQ (panel.workingPlan.settings.velocityPoints[1], 64);
}

// Catches inspector actions that change more than their own fields.
TEST_F (SetupPanel, InspectorActionsChangeTheirFields)
{
    auto& panel = open();
    panel.handleKeyClick (60, {});
    panel.handleKeyClick (62, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    panel.includeButton.triggerClick();
    pumpMessages (50);
    EXPECT_EQ (panel.workingPlan.keys[60].include, 1);
    EXPECT_EQ (panel.workingPlan.keys[62].include, 1);
    panel.setSelectedInclusion (-1);
    EXPECT_EQ (panel.workingPlan.keys[60].include, -1);
    panel.setSelectedInclusion (0);
    EXPECT_EQ (panel.workingPlan.keys[62].include, 0);

    panel.stepRoundRobins (1);
    EXPECT_EQ (panel.workingPlan.keys[60].ownRR, 6);
    EXPECT_EQ (panel.workingPlan.settings.repetitions, 5) << "note scope changed GLOBAL";
    panel.workingPlan.keys[60].ownChannel = 3;
    panel.resetSelectedSettings();
    EXPECT_EQ (panel.workingPlan.keys[60].ownRR, 0);
    EXPECT_EQ (panel.workingPlan.keys[60].ownChannel, 0);

    panel.handleKeyClick (60, {});
    panel.workingPlan.keys[60].ownVelocity = true;
    panel.workingPlan.keys[60].settings.velocityLayers = 3;
    panel.copySelectedSettings();
    panel.handleKeyClick (70, {});
    panel.workingPlan.keys[70].include = 1;
    panel.pasteSettings();
    EXPECT_TRUE (panel.workingPlan.keys[70].ownVelocity);
    EXPECT_EQ (panel.workingPlan.keys[70].settings.velocityLayers, 3);
    EXPECT_EQ (panel.workingPlan.keys[70].include, 1) << "paste changed the inclusion";

    // SET GLOBAL clears the overrides first, then goes to GLOBAL.
    panel.setGlobalScope();
    EXPECT_FALSE (panel.workingPlan.keys[70].ownVelocity);
    EXPECT_TRUE (panel.inspectorEditsSelection);
    panel.setGlobalScope();
    EXPECT_FALSE (panel.inspectorEditsSelection);
    EXPECT_EQ (panel.inspectorScopeLabel.getText(), "GLOBAL  /  DEFAULTS");

    // ALTERNATE raises the GLOBAL round robins to the selection and forces GLOBAL scope.
    panel.handleKeyClick (40, {});
    for (int n = 41; n < 53; ++n)
        panel.handleKeyClick (n, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    panel.modeBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (panel.workingPlan.settings.repetitions, 12);
    EXPECT_FALSE (panel.inspectorEditsSelection);
}

// Catches START checks that pass excluded keys or a bad ALTERNATE count, and an OK that stores
// nothing in the processor or the preferences.
TEST_F (SetupPanel, StartChecksAndOk)
{
    auto& panel = open();
    loadDrum (panel);
    panel.handleKeyClick (60, {});
    panel.workingPlan.keys[60].include = -1;
    panel.startSampling();
    EXPECT_EQ (panel.statusLabel.getText(), "CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE");
    EXPECT_TRUE (panel.statusIsError);
    panel.modeBox.setSelectedId (2, juce::sendNotificationSync);
    panel.startSampling();
    EXPECT_EQ (panel.statusLabel.getText(), "ALTERNATE SELECTION CONTAINS EXCLUDED KEYS");
    panel.workingPlan.keys[60].include = 0;
    panel.startSampling();
    EXPECT_EQ (panel.statusLabel.getText(), "ALTERNATE: SELECT 2 TO 12 NOTES");
    panel.handleKeyClick (62, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    panel.noteLengthSlider.setValue (250, juce::sendNotificationSync);

    panel.keepSettings();
    EXPECT_EQ (editor().virtualInstrumentSetup, nullptr) << "OK did not close the panel";
    {
        const std::lock_guard<std::mutex> lock (processor().samplingPlanMutex);
        EXPECT_TRUE (processor().samplingPlan.valid);
        EXPECT_EQ (processor().samplingPlan.mode, 2);
        EXPECT_TRUE (processor().samplingPlan.selection[60] && processor().samplingPlan.selection[62]);
        EXPECT_EQ (processor().samplingPlan.settings.noteLengthMs, 250);
    }
    juce::String notes, plugin;
    int length = 0;
    zorvi::ui::readUiPreferences ([&] (juce::PropertySet& file) {
        notes = file.getValue ("virtualInstrumentMidiNotes");
        plugin = file.getValue ("virtualInstrumentSelectedPlugin");
        length = file.getIntValue ("virtualInstrumentNoteLengthMs");
    });
    EXPECT_EQ (notes, "60,62");
    EXPECT_EQ (length, 250);
    EXPECT_TRUE (plugin.isNotEmpty());

    // Opened again: SINGLE, nothing selected, the plan's note length.
    auto& again = open();
    EXPECT_EQ (again.modeBox.getSelectedId(), 1);
    EXPECT_TRUE (again.selectedNotes.isZero());
    EXPECT_EQ ((int) again.noteLengthSlider.getValue(), 250);
}

// Catches CANCEL or Esc keeping changed routes or matrix size, Shift+Esc cancelling, and a load
// answered after the panel closed touching anything.
TEST_F (SetupPanel, CancelAndEscapeRestore)
{
    const int columns = processor().columns.load();
    auto& panel = open();
    loadDrum (panel);
    editor().closeVirtualInstrumentSetup (false);
    processor().setVirtualInstrumentOutputRoute (0, 0);

    for (bool escape : { false, true })
    {
        auto& p = open();
        p.routeBoxes[2].setSelectedId (3, juce::sendNotificationSync);
        p.routeBoxes[0].setSelectedId (1, juce::sendNotificationSync);
        p.velocityMap->setLayerCount (columns + 2);
        EXPECT_EQ (processor().columns.load(), columns + 2);
        if (escape)
        {
            EXPECT_TRUE (input->key (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
            ASSERT_NE (editor().virtualInstrumentSetup, nullptr) << "Shift+Esc cancelled";
            input->key (juce::KeyPress (juce::KeyPress::escapeKey));
        }
        else
        {
            input->click (centre (p.cancelButton));
        }
        EXPECT_EQ (editor().virtualInstrumentSetup, nullptr);
        EXPECT_EQ (processor().virtualInstrumentOutputBus[0].load(), 0);
        EXPECT_EQ (processor().virtualInstrumentOutputBus[2].load(), -1);
        EXPECT_EQ (processor().columns.load(), columns);
        EXPECT_EQ ((int) editor().velocityStepper.getValue(), columns);
    }

    // A load whose answer comes after the panel is gone.
    processor().unloadVirtualInstrument (0);
    auto& late = open();
    late.loadSelectedInstrument (true);
    editor().closeVirtualInstrumentSetup (false);
    EXPECT_TRUE (pumpMessagesUntil ([this] { return processor().getVirtualInstrumentHost().isInstrumentLoaded (0); }, 20000));
    pumpMessages (100);
    EXPECT_EQ (editor().virtualInstrumentSetup, nullptr);
    processor().getVirtualInstrumentHost().hideInstrumentEditor (0);
}

// Catches a panel closed from its own click that outlives the editor and the processor when they
// go before the close's message has run: its destructor then writes into the processor that is gone.
TEST_F (SetupPanel, APanelClosedJustBeforeTheWindowGoesGoesWithIt)
{
    juce::Component::SafePointer<Panel> closed (&open());
    editor().closeVirtualInstrumentSetup (false);
    ASSERT_NE (closed.getComponent(), nullptr) << "the panel was deleted under its own click";
    input.reset();
    window.reset();
    EXPECT_EQ (closed.getComponent(), nullptr) << "the closed panel outlived the editor and the processor";
    pumpMessages (50);
}

// Catches a failed preferences write passing for success: the panel must say so, OK must stay
// open, and START must still run.
TEST_F (SetupPanel, APreferencesFileThatCannotBeWritten)
{
    auto& panel = open();
    loadDrum (panel);
    // The preferences folder becomes a file (root may write anywhere else).
    const auto folder = zorvi::ui::getUiPreferencesFile().getParentDirectory();
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    panel.keepSettings();
    ASSERT_NE (editor().virtualInstrumentSetup, nullptr) << "OK closed despite the failed write";
    EXPECT_EQ (panel.statusLabel.getText(), "COULD NOT SAVE PREFERENCES");
    EXPECT_TRUE (panel.statusIsError);
    {
        const std::lock_guard<std::mutex> lock (processor().samplingPlanMutex);
        EXPECT_TRUE (processor().samplingPlan.valid) << "the plan was not handed over";
    }
    panel.keyboard->shiftComputerKeyboardOctave (1);
    EXPECT_EQ (panel.keyboard->computerKeyboardOctave, 7) << "the octave change must go ahead";

    panel.handleKeyClick (60, {});
    panel.startSampling();
    EXPECT_EQ (editor().virtualInstrumentSetup, nullptr) << "START did not go ahead";
    EXPECT_TRUE (editor().virtualSamplingOverlayActive);
    processor().cancelVirtualInstrumentSampling();
    processor().waitForVirtualInstrumentOfflineRender();
    folder.deleteFile();
}

// Catches the editor starting over recorded samples without asking, the wrong question, a start
// status without the trigger count, and a run error that does not reopen the panel with it.
TEST_F (SetupPanel, EditorStartsAsksAndReportsErrors)
{
    auto& panel = open();
    loadDrum (panel);
    window->fill (2, 2, 4, false);
    processor().modifiedSinceExport = true;
    panel.handleKeyClick (60, {});
    panel.startSampling();
    ASSERT_NE (editor().virtualInstrumentDialog, nullptr);
    EXPECT_TRUE (editor().virtualInstrumentDialog->getMessage().contains ("4 unexported samples"));
    EXPECT_EQ (editor().virtualInstrumentDialog->getTitle(), "REPLACE CURRENT MATRIX");
    EXPECT_FALSE (editor().virtualSamplingOverlayActive);

    input->click (centre (editor().virtualInstrumentDialog->getPrimaryButton()));
    ASSERT_TRUE (settle ([this] { return editor().virtualSamplingOverlayActive; }, 5000));
    EXPECT_EQ (editor().statusText, "VIRTUAL SAMPLING 0 / 25");
    EXPECT_EQ (processor().targetedCaptureMode.load(), 3) << "the editor disarmed the run's per-trigger filing";
    EXPECT_EQ (editor().virtualInstrumentSetup, nullptr);
    EXPECT_TRUE (editor().processingOverlay.isVisible());

    // The run ends with an error: the overlay's cancel reopens the panel with it.
    processor().cancelVirtualInstrumentSampling();
    processor().waitForVirtualInstrumentOfflineRender();
    processor().setVirtualInstrumentRenderError ("Offline render returned no audio");
    editor().cancelVirtualInstrumentSamplingOverlay();
    ASSERT_NE (editor().virtualInstrumentSetup, nullptr);
    EXPECT_EQ (editor().virtualInstrumentSetup->statusLabel.getText(), "OFFLINE RENDER RETURNED NO AUDIO");
    EXPECT_TRUE (editor().virtualInstrumentSetup->statusIsError);
    EXPECT_EQ (editor().statusText, "OFFLINE RENDER RETURNED NO AUDIO");
}

// Catches colours of sounding and included keys, the meter's red above 0 dB and a plate behind an
// idle stepper arrow.
TEST_F (SetupPanel, PixelProbes)
{
    auto& panel = open();
    showMiddleKeys (panel);
    panel.workingPlan.keys[60].include = 1;
    panel.refreshInspector();
    panel.keyboard->soundingKeys.setBit (62);
    panel.meters[0].levelDb = 6.0f;
    panel.meters[0].peakDb = 6.0f;
    auto image = editor().createComponentSnapshot (editor().getLocalBounds(), true, 1.0f);
    const auto pixelAt = [&] (juce::Component& c, juce::Point<float> local) {
        const auto p = editor().getLocalPoint (&c, local).toInt();
        return image.getPixelAt (p.x, p.y).getARGB();
    };
    auto& keyboard = *panel.keyboard;
    const auto keyPoint = [&] (int note) {
        const auto r = keyboard.getRectangleForKey (note).translated (-keyboard.subKeyOffset, 0.0f);
        return juce::Point<float> (r.getCentreX(), (float) keyboard.getHeight() * 0.8f);
    };
    EXPECT_EQ (pixelAt (keyboard, keyPoint (62)), 0xffa64218u);
    EXPECT_EQ (pixelAt (keyboard, keyPoint (60)), 0xff681d06u);

    // SL1's meter: its top segment (+9..+12 dB) lit in red.
    const auto block = panel.sectionBounds[1];
    // The lit part is 0xff9b292d over black (at 0.9, reduced for an unavailable slot): a red
    // whose green and blue stay under half of it; every other segment colour has more green.
    bool red = false;
    for (int y = block.getY(); y < block.getBottom() && ! red; ++y)
        for (int x = block.getX(); x < block.getX() + block.getWidth() / 10 && ! red; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            red = c.getRed() > 0x28 && c.getGreen() * 3 < c.getRed() && c.getBlue() * 3 < c.getRed();
        }
    EXPECT_TRUE (red) << "no red segment above 0 dB";

    // An idle "-" stepper: only its text, no plate; the corner pixel shows what lies behind it.
    auto& minus = panel.velocityPointMinusButton;
    EXPECT_TRUE ((bool) minus.getProperties()["axisArrow"]);
    const auto corner = juce::Point<float> (1.0f, 1.0f);
    auto withoutButton = editor().createComponentSnapshot (editor().getLocalBounds(), true, 1.0f);
    minus.setVisible (false);
    auto hidden = editor().createComponentSnapshot (editor().getLocalBounds(), true, 1.0f);
    minus.setVisible (true);
    const auto p = editor().getLocalPoint (&minus, corner).toInt();
    EXPECT_EQ (withoutButton.getPixelAt (p.x, p.y).getARGB(), hidden.getPixelAt (p.x, p.y).getARGB());
}

// Catches stored choices read past their limits, a custom map kept with too few points, a batch
// range left inverted, and a valid processor plan that does not override what it holds or whose
// velocity settings the panel replaces.
TEST_F (SetupPanel, OpeningValues)
{
    zorvi::ui::updateUiPreferences ([] (juce::PropertySet& file) {
        file.setValue ("virtualInstrumentMidiNotes", "60, 62 ,200,-1,64");
        file.setValue ("virtualInstrumentVelocityCustom", true);
        file.setValue ("virtualInstrumentVelocityPoints", "10,20,30,40");
        file.setValue ("virtualInstrumentVelocityMin", 10);
        file.setValue ("virtualInstrumentBatchRangeStart", 100);
        file.setValue ("virtualInstrumentBatchRangeEnd", 50);
        file.setValue ("virtualInstrumentRenderMode", 7);
    });
    processor().setMatrixDimensions (5, 5);
    {
        auto& panel = open();
        EXPECT_TRUE (panel.workingPlan.selection[60] && panel.workingPlan.selection[62] && panel.workingPlan.selection[64]);
        EXPECT_EQ (panel.workingPlan.selection.countNumberOfSetBits(), 3);
        EXPECT_EQ (panel.workingPlan.current, 60);
        EXPECT_FALSE (panel.velocityMap->custom) << "4 points for 5 layers opened custom";
        EXPECT_TRUE (panel.evenButton.getToggleState());
        EXPECT_EQ (panel.batchRangeStart, 100);
        EXPECT_EQ (panel.batchRangeEnd, 100);
        EXPECT_EQ (panel.renderModeBox.getSelectedId(), 3);
        EXPECT_EQ (panel.modeBox.getSelectedId(), 1);
        EXPECT_TRUE (panel.selectedNotes.isZero());
        EXPECT_EQ (panel.workingPlan.settings.velocityLayers, 5);
        EXPECT_EQ (panel.workingPlan.settings.minimumVelocity, 10);
        editor().closeVirtualInstrumentSetup (false);
    }

    // A valid plan in the processor: its channel, timing, render mode, note and range win.
    {
        const std::lock_guard<std::mutex> lock (processor().samplingPlanMutex);
        auto& plan = processor().samplingPlan;
        plan.valid = true;
        plan.settings.midiChannel = 4;
        plan.settings.noteLengthMs = 300;
        plan.settings.triggerIntervalMs = 900;
        plan.settings.renderMode = 1;
        plan.current = 70;
        plan.mode = 2;
        plan.start = 20;
        plan.end = 30;
        plan.settings.minimumVelocity = 50;
    }
    auto& panel = open();
    EXPECT_EQ ((int) panel.channelSlider.getValue(), 4);
    EXPECT_EQ ((int) panel.noteLengthSlider.getValue(), 300);
    EXPECT_EQ ((int) panel.triggerIntervalSlider.getValue(), 900);
    EXPECT_EQ (panel.renderModeBox.getSelectedId(), 2);
    EXPECT_EQ (panel.currentNote(), 70);
    EXPECT_EQ (panel.batchRangeStart, 20);
    EXPECT_EQ (panel.batchRangeEnd, 30);
    EXPECT_EQ (panel.modeBox.getSelectedId(), 1) << "always SINGLE";
    EXPECT_EQ (panel.workingPlan.settings.minimumVelocity, 50) << "the panel's velocity values replaced the plan's";
}

// Catches the first use's dead end: the box shows the one instrument of a fresh home, but nothing is
// loaded (DETECT KEYS, PLUGIN UI and START dimmed), and choosing the entry already shown does
// nothing because the box reports no change.
TEST_F (SetupPanel, TheInstrumentTheBoxShowsIsLoaded)
{
    auto& panel = open();
    ASSERT_EQ (panel.instrumentBox.getSelectedId(), 1);
    ASSERT_TRUE (settle ([this, &panel] { return processor().getVirtualInstrumentHost().isInstrumentLoaded (0) && ! panel.instrumentTaskPending; }))
        << panel.statusLabel.getText();
    EXPECT_TRUE (panel.detectKeysButton.isEnabled());
    EXPECT_TRUE (panel.pluginUiButton.isEnabled());
    EXPECT_TRUE (panel.startButton.isEnabled());
    EXPECT_EQ (processor().virtualInstrumentOutputBus[0].load(), 0);
    EXPECT_FALSE (processor().getVirtualInstrumentHost().isInstrumentEditorVisible (0)) << "a load nobody chose opened the instrument's window";
    EXPECT_EQ (panel.statusLabel.getText(), "ZQ TEST INSTRUMENT LOADED");

    // Nothing loaded (as after a failed load): the entry the box shows, chosen again, loads.
    processor().unloadVirtualInstrument (0);
    panel.updateEnabledState();
    ASSERT_FALSE (panel.detectKeysButton.isEnabled());
    chooseShownEntry (panel.instrumentBox);
    EXPECT_TRUE (panel.instrumentTaskPending || processor().getVirtualInstrumentHost().isInstrumentLoaded (0)) << "the choice did nothing";
    ASSERT_TRUE (settle ([this, &panel] { return processor().getVirtualInstrumentHost().isInstrumentLoaded (0) && ! panel.instrumentTaskPending; }));
    EXPECT_TRUE (panel.detectKeysButton.isEnabled());
    processor().getVirtualInstrumentHost().hideInstrumentEditor (0);

    // Loaded: the same choice loads nothing again.
    const auto revision = processor().getVirtualInstrumentHost().getInstrumentRevision (0);
    chooseShownEntry (panel.instrumentBox);
    EXPECT_FALSE (panel.instrumentTaskPending);
    EXPECT_EQ (processor().getVirtualInstrumentHost().getInstrumentRevision (0), revision);
}

namespace
{
// How long a message stays to be read at least.
constexpr double readingTimeMs = 4000.0;

// With the panel's own timer running, the status line still shows the text after at least 2 s and
// three ticks, however slowly the ticks come (a result may give way once its 4 s have passed), and
// still on a tick when the text has been shown for nearly 4 s.
void expectShownThroughTicks (Panel& panel, const juce::String& text)
{
    ASSERT_EQ (panel.statusLabel.getText(), text);
    ASSERT_TRUE (panel.isTimerRunning());
    for (int ticks = 1;; ++ticks)
    {
        panel.keyboard->soundingKeys.setBit (5); // nothing sounds: the next tick takes it away
        ASSERT_TRUE (pumpMessagesUntil ([&panel] { return ! panel.keyboard->soundingKeys[5]; }, 30000)) << "no tick came";
        const double shownMs = juce::Time::getMillisecondCounterHiRes() - panel.statusHeldSinceMs;
        if (shownMs >= readingTimeMs && ! panel.statusIsError)
            return;
        ASSERT_EQ (panel.statusLabel.getText(), text) << "after " << ticks << " ticks, " << shownMs << " ms";
        if (ticks >= 3 && shownMs >= 2000.0)
            break;
    }
    // Shown since a quarter of a second short of 4 s: the tick called at once keeps it.
    panel.statusHeldSinceMs = juce::Time::getMillisecondCounterHiRes() - (readingTimeMs - 250.0);
    panel.timerCallback();
    ASSERT_EQ (panel.statusLabel.getText(), text) << "gone before " << readingTimeMs << " ms";
}

// The next tick of the running timer.
void awaitTick (Panel& panel)
{
    panel.keyboard->soundingKeys.setBit (5);
    ASSERT_TRUE (pumpMessagesUntil ([&panel] { return ! panel.keyboard->soundingKeys[5]; }, 30000)) << "no tick came";
}
} // namespace

// Catches an action's message that the next 83 ms tick replaces by the detection or idle text: START's
// errors, a batch that finds no key (START BATCH seemed to do nothing), a failed preferences write,
// a copy, a rescan's result and a run's error handed to the reopened panel. Each is still shown
// after 2 s of ticks; a result then gives way, an error only to the next action.
TEST_F (SetupPanel, MessagesStayLongEnoughToRead)
{
    auto& panel = open();
    loadDrum (panel);
    pretendDetection (1, 36, 84, 20);
    panel.refreshMidiNoteMap();
    panel.startTimer (83);
    const juce::String detectionText ("KEY DETECTION COMPLETE  /  49 NOTES PRODUCE AUDIO  /  VELOCITY FLOORS READY");
    {
        const std::lock_guard<std::mutex> lock (processor().keyDetectionMutex);
        processor().keyDetectionState.audibleCount = 49;
    }
    panel.statusHeldSinceMs -= readingTimeMs; // the load's result read
    awaitTick (panel);
    EXPECT_EQ (panel.statusLabel.getText(), detectionText);

    const auto resultGivesWay = [&] {
        panel.statusHeldSinceMs -= readingTimeMs;
        awaitTick (panel);
        EXPECT_EQ (panel.statusLabel.getText(), detectionText) << "a result stayed past its time";
    };
    const auto errorWaitsForTheNextAction = [&] (const juce::String& error) {
        panel.statusHeldSinceMs -= readingTimeMs;
        awaitTick (panel);
        EXPECT_EQ (panel.statusLabel.getText(), error) << "an error went before the next action";
        input->pause();
        input->click (centre (panel.titleLabel));
        awaitTick (panel);
        EXPECT_EQ (panel.statusLabel.getText(), detectionText) << "an error outstayed the next action";
    };

    // START's error (SINGLE on an excluded key). START is greyed for it once a tick has seen the
    // key excluded; its click refuses it all the same when it comes before that tick.
    panel.handleKeyClick (60, {});
    panel.workingPlan.keys[60].include = -1;
    panel.startSampling();
    expectShownThroughTicks (panel, "CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE");
    errorWaitsForTheNextAction ("CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE");
    panel.workingPlan.keys[60].include = 0;

    // START BATCH over a range without an included key.
    panel.modeBox.setSelectedId (3, juce::sendNotificationSync);
    panel.batchFolder = sandbox.root().getChildFile ("Batch");
    panel.batchRangeStart = 0;
    panel.batchRangeEnd = 10;
    panel.startSampling();
    expectShownThroughTicks (panel, "NO INCLUDED KEYS IN THE BATCH RANGE");
    errorWaitsForTheNextAction ("NO INCLUDED KEYS IN THE BATCH RANGE");
    panel.modeBox.setSelectedId (1, juce::sendNotificationSync);

    // A copy's result.
    panel.copyKeySettings (60, 62);
    expectShownThroughTicks (panel, "COPIED VV / RR TO D4");
    resultGivesWay();

    // OK with a preferences file that cannot be written.
    const auto folder = zorvi::ui::getUiPreferencesFile().getParentDirectory();
    const auto preferences = zorvi::ui::getUiPreferencesFile().loadFileAsString();
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    panel.keepSettings();
    expectShownThroughTicks (panel, "COULD NOT SAVE PREFERENCES");
    ASSERT_TRUE (folder.deleteFile());
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (zorvi::ui::getUiPreferencesFile().replaceWithText (preferences));
    errorWaitsForTheNextAction ("COULD NOT SAVE PREFERENCES");

    // RESCAN's result (the application is the scan worker).
    processor().getVirtualInstrumentHost().setScanWorkerExecutable (getApplicationExecutable());
    input->pause();
    input->click (centre (panel.rescanButton));
    ASSERT_TRUE (settle ([&panel] { return ! panel.instrumentTaskPending; }, 60000));
    const auto scanText = panel.statusLabel.getText();
    EXPECT_TRUE (scanText.startsWith ("FOUND 1 VST3 INSTRUMENT  /  SCANNED ")) << scanText;
    expectShownThroughTicks (panel, scanText);
    resultGivesWay();

    // A run's error handed to the panel the editor opens again: above the detection text too.
    panel.handleKeyClick (60, {});
    panel.startSampling();
    ASSERT_TRUE (editor().virtualSamplingOverlayActive);
    processor().cancelVirtualInstrumentSampling();
    processor().waitForVirtualInstrumentOfflineRender();
    processor().setVirtualInstrumentRenderError ("Offline render returned no audio");
    editor().cancelVirtualInstrumentSamplingOverlay();
    ASSERT_NE (editor().virtualInstrumentSetup, nullptr);
    auto& reopened = *editor().virtualInstrumentSetup;
    expectShownThroughTicks (reopened, "OFFLINE RENDER RETURNED NO AUDIO");

    // Without a detection, the idle text: one output routed.
    {
        const std::lock_guard<std::mutex> lock (processor().keyDetectionMutex);
        processor().keyDetectionState = {};
    }
    reopened.statusHeldSinceMs -= readingTimeMs;
    reopened.actedSinceStatus = true;
    awaitTick (reopened);
    EXPECT_EQ (reopened.statusLabel.getText(), "ZQ TEST INSTRUMENT  /  1 OUTPUT ROUTED");
}

// Catches CANCEL on the first visit putting back the routes from before the instrument loaded by
// itself while the instrument stays (the next visit: SL1 on NONE, "0 OUTPUTS ROUTED", START and
// START BATCH greyed), and an inspector that says READY TO SAMPLE while START cannot start. The
// user's next step, START, runs.
TEST_F (SetupPanel, CancelOnTheFirstVisitKeepsTheInstrumentWithItsRoutes)
{
    // The first visit: the instrument the box shows loads by itself and takes SL1; then CANCEL.
    auto& first = open();
    ASSERT_TRUE (settle ([this, &first] { return ! first.instrumentTaskPending && processor().getVirtualInstrumentHost().isInstrumentLoaded (0); }));
    ASSERT_EQ (processor().virtualInstrumentOutputBus[0].load(), 0);
    input->click (centre (first.cancelButton));
    ASSERT_EQ (editor().virtualInstrumentSetup, nullptr);

    // The next visit: the instrument with the route its load gave it; once its keys are detected,
    // ready to sample.
    auto& next = open();
    EXPECT_TRUE (processor().getVirtualInstrumentHost().isInstrumentLoaded (0));
    EXPECT_EQ (processor().virtualInstrumentOutputBus[0].load(), 0);
    EXPECT_EQ (next.routeBoxes[0].getText(), "MAIN  /  STEREO");
    next.timerCallback();
    EXPECT_EQ (next.statusLabel.getText(), "ZQ TEST INSTRUMENT  /  1 OUTPUT ROUTED");
    EXPECT_TRUE (next.startButton.isEnabled());
    pretendDetection (1, 36, 84, 20);
    next.refreshMidiNoteMap();
    next.refreshInspector();
    EXPECT_EQ (next.inspectorHintLabel.getText(), "READY TO SAMPLE");

    // Whatever keeps START from starting, the inspector says it instead of READY TO SAMPLE.
    const struct
    {
        const char* what;
        std::function<void()> change, undo;
        const char* hint;
    } blocked[] = {
        { "no output routed", [&next] { next.routeBoxes[0].setSelectedId (1, juce::sendNotificationSync); },
          [&next] { next.routeBoxes[0].setSelectedId (2, juce::sendNotificationSync); }, "NO OUTPUT ROUTED" },
        { "an instrument task running", [&next] { next.instrumentTaskPending = true; }, [&next] { next.instrumentTaskPending = false; },
          "INSTRUMENT BUSY" },
    };
    for (const auto& b : blocked)
    {
        b.change();
        next.timerCallback();
        EXPECT_FALSE (next.startButton.isEnabled()) << b.what;
        EXPECT_EQ (next.inspectorHintLabel.getText(), b.hint) << b.what;
        b.undo();
        next.timerCallback();
        EXPECT_TRUE (next.startButton.isEnabled()) << b.what;
        EXPECT_EQ (next.inspectorHintLabel.getText(), "READY TO SAMPLE") << b.what;
    }

    // START samples the current key.
    next.handleKeyClick (60, {});
    input->click (centre (next.startButton));
    EXPECT_TRUE (editor().virtualSamplingOverlayActive) << next.statusLabel.getText();
    processor().cancelVirtualInstrumentSampling();
    processor().waitForVirtualInstrumentOfflineRender();
    editor().cancelVirtualInstrumentSamplingOverlay();
}

// Catches START enabled where its click cannot start a run: no audio device (a run, and the
// detection a batch starts with, play through it; the click asked to replace the matrix and then
// failed), or no key for the mode to sample. START is enabled exactly when a click starts, and the
// inspector says why not. The whole table, each row from a panel that can start, and back.
TEST_F (SetupPanel, StartIsEnabledExactlyWhenAClickCanStartARun)
{
    auto& panel = openReadyToSample();
    panel.timerCallback();
    ASSERT_TRUE (panel.startButton.isEnabled());
    ASSERT_EQ (panel.inspectorHintLabel.getText(), "READY TO SAMPLE");

    const auto alternate = [&panel] (std::initializer_list<int> notes) {
        panel.modeBox.setSelectedId (2, juce::sendNotificationSync);
        panel.selectedNotes.clear();
        for (const int n : notes)
            panel.selectedNotes.setBit (n);
    };
    const auto batch = [&panel] (int start, int end) {
        panel.modeBox.setSelectedId (3, juce::sendNotificationSync);
        panel.batchRangeStart = start;
        panel.batchRangeEnd = end;
    };
    const auto single = [&panel] {
        panel.modeBox.setSelectedId (1, juce::sendNotificationSync);
        panel.selectedNotes.clear();
        panel.batchRangeStart = 0;
        panel.batchRangeEnd = 127;
    };
    const struct
    {
        const char* what;
        std::function<void()> change, undo;
        const char* reason; // empty: START can start
    } rows[] = {
        { "an instrument task running", [&panel] { panel.instrumentTaskPending = true; }, [&panel] { panel.instrumentTaskPending = false; },
          "INSTRUMENT BUSY" },
        { "no audio device", [this] { processor().releaseResources(); }, [this] { processor().prepareToPlay (48000.0, 480); },
          "AUDIO DEVICE IS UNAVAILABLE" },
        { "no output routed", [&panel] { panel.routeBoxes[0].setSelectedId (1, juce::sendNotificationSync); },
          [&panel] { panel.routeBoxes[0].setSelectedId (2, juce::sendNotificationSync); }, "NO OUTPUT ROUTED" },
        { "SINGLE on an excluded key", [&panel] { panel.workingPlan.keys[36].include = -1; }, [&panel] { panel.workingPlan.keys[36].include = 0; },
          "CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE" },
        { "SINGLE on a key the detection found silent", [&panel] { panel.noteSlider.setValue (20, juce::dontSendNotification); },
          [&panel] { panel.noteSlider.setValue (36, juce::dontSendNotification); }, "" },
        { "ALTERNATE on one key", [&] { alternate ({ 40 }); }, single, "ALTERNATE: SELECT 2 TO 12 NOTES" },
        { "ALTERNATE on thirteen keys", [&] { alternate ({ 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52 }); }, single,
          "ALTERNATE: SELECT 2 TO 12 NOTES" },
        { "ALTERNATE over an excluded key", [&] { alternate ({ 40, 42 }); panel.workingPlan.keys[42].include = -1; },
          [&] { single(); panel.workingPlan.keys[42].include = 0; }, "ALTERNATE SELECTION CONTAINS EXCLUDED KEYS" },
        { "ALTERNATE on two keys", [&] { alternate ({ 40, 42 }); }, single, "" },
        { "BATCH over keys the detection found silent", [&] { batch (0, 10); }, single, "NO INCLUDED KEYS IN THE BATCH RANGE" },
        { "BATCH over an inverted range", [&] { batch (62, 60); }, single, "NO INCLUDED KEYS IN THE BATCH RANGE" },
        { "BATCH over excluded keys only", [&] { batch (61, 61); panel.workingPlan.keys[61].include = -1; },
          [&] { single(); panel.workingPlan.keys[61].include = 0; }, "NO INCLUDED KEYS IN THE BATCH RANGE" },
        { "BATCH over a key included by hand", [&] { batch (0, 10); panel.workingPlan.keys[5].include = 1; },
          [&] { single(); panel.workingPlan.keys[5].include = 0; }, "" },
        { "BATCH over keys a detection on another channel says nothing of (it detects first)",
          [&] { batch (0, 10); pretendDetection (2, 36, 84, 20); }, [&] { single(); pretendDetection (1, 36, 84, 20); }, "" },
        { "BATCH over detected keys", [&] { batch (40, 50); }, single, "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        row.change();
        panel.refreshInspector(); // the rows change the model behind the controls' backs
        panel.timerCallback();
        const juce::String reason (row.reason);
        EXPECT_EQ (panel.startButton.isEnabled(), reason.isEmpty());
        if (reason.isNotEmpty())
        {
            EXPECT_EQ (panel.inspectorHintLabel.getText(), reason);
        }
        row.undo();
        panel.refreshInspector();
        panel.timerCallback();
        EXPECT_TRUE (panel.startButton.isEnabled());
        EXPECT_EQ (panel.inspectorHintLabel.getText(), "READY TO SAMPLE");
    }

    // Greyed without a device, START's click does nothing, not even the question before a matrix
    // with samples is replaced.
    window->fill (2, 2, 4, false);
    processor().releaseResources();
    panel.timerCallback();
    ASSERT_FALSE (panel.startButton.isEnabled());
    input->click (centre (panel.startButton));
    pumpMessages (20);
    EXPECT_FALSE (editor().virtualSamplingOverlayActive);
    EXPECT_EQ (editor().virtualInstrumentDialog, nullptr) << "the click asked to replace the matrix";
    EXPECT_EQ (editor().virtualInstrumentSetup.get(), &panel);
    processor().prepareToPlay (48000.0, 480);

    // The last row: without an instrument, nothing starts.
    processor().getVirtualInstrumentHost().unloadInstrument (0);
    panel.timerCallback();
    EXPECT_FALSE (panel.startButton.isEnabled());
    EXPECT_EQ (panel.whyStartCannotStart(), "NO INSTRUMENT LOADED");
}

// Catches a missing audio device told in two wordings, or in the inspector only, and a control
// that needs the device left enabled to refuse when clicked (DETECT KEYS did). Without a device,
// every control whose action plays through it is greyed alike, the status line says why in the
// processor's own words (the words of its refusals), and the inspector agrees; the device back,
// all of them come back and the status line names the instrument again.
TEST_F (SetupPanel, AMissingDeviceGreysEverythingThatPlaysThroughItAndIsToldInOneWording)
{
    auto& panel = openReadyToSample();
    // A tick after whatever the panel said before was read (messages hold the line until then).
    const auto tick = [&panel] {
        panel.actedSinceStatus = true;
        panel.statusHeld = false;
        panel.timerCallback();
    };
    tick();
    juce::Component* const needTheDevice[] = { &panel.startButton, &panel.detectKeysButton, &panel.testNoteButton };
    for (auto* control : needTheDevice)
        ASSERT_TRUE (control->isEnabled());
    const auto statusWithTheDevice = panel.statusLabel.getText();
    ASSERT_TRUE (statusWithTheDevice.startsWith ("KEY DETECTION COMPLETE")) << statusWithTheDevice;

    processor().releaseResources();
    tick();
    const auto wording = zorvi::ui::noAudioDeviceText();
    EXPECT_EQ (wording, "AUDIO DEVICE IS UNAVAILABLE");
    for (auto* control : needTheDevice)
        EXPECT_FALSE (control->isEnabled()) << control->getName() << " " << dynamic_cast<juce::Button*> (control)->getButtonText();
    EXPECT_EQ (panel.statusLabel.getText(), wording);
    EXPECT_TRUE (panel.statusIsError);
    EXPECT_EQ (panel.inspectorHintLabel.getText(), wording);
    EXPECT_TRUE (panel.keyboard->isEnabled()) << "keys are still chosen and edited without a device";

    // The processor's refusals say the same, as a key played on the keyboard shows it.
    juce::String error;
    EXPECT_FALSE (processor().startVirtualInstrumentKeyScan (1, error));
    EXPECT_EQ (error.toUpperCase(), wording);
    EXPECT_FALSE (processor().testVirtualInstrument (panel.readSettings(), error));
    EXPECT_EQ (error.toUpperCase(), wording);
    panel.auditionNote (60, 100);
    EXPECT_EQ (panel.statusLabel.getText(), wording);

    processor().prepareToPlay (48000.0, 480);
    tick();
    for (auto* control : needTheDevice)
        EXPECT_TRUE (control->isEnabled());
    EXPECT_EQ (panel.statusLabel.getText(), statusWithTheDevice);
    EXPECT_EQ (panel.inspectorHintLabel.getText(), "READY TO SAMPLE");
}

namespace
{
// A first start: no instrument known yet, the `drum` instrument (unless withInstrument is cleared)
// and a bundle that crashes the scan worker installed, and the window's own first scan run with the
// application as its worker. Without the instrument, that scan finds nothing, so the first visit
// of the panel starts a scan of its own, which does not try the skipped bundle again.
class SetupPanelFirstStart : public SetupPanel
{
protected:
    void SetUp() override
    {
        ignoreXErrorsAsTheApplicationDoes();
        if (withInstrument)
            bundle = installTestInstrument (bundleName);
        installTestInstrument ("crash");
        window = std::make_unique<MainWindowHarness> (true, 0, [] (Processor& p) {
            p.getVirtualInstrumentHost().setScanWorkerExecutable (getApplicationExecutable());
        });
        input = std::make_unique<PeerInput> (window->editor());
        ASSERT_TRUE (processor().getVirtualInstrumentState().scanning) << "the window started no first scan";
    }

    // The status line names the skipped bundle as a scan's result does (the bundle counted as
    // scanned), and holds it to be read while the instrument loads by itself, or the panel's own
    // scan ends; then the idle text follows.
    void expectSkippedBundleToldAndRead (Panel& panel)
    {
        const auto text = panel.statusLabel.getText();
        EXPECT_TRUE (text.startsWith (withInstrument ? "FOUND 1 VST3 INSTRUMENT  /  " : "FOUND 0 VST3 INSTRUMENTS  /  SCANNED 1 VST3 FILE  /  ")) << text;
        EXPECT_TRUE (text.endsWith ("SKIPPED 1: crash.vst3")) << text;
        expectShownThroughTicks (panel, text);
        ASSERT_TRUE (settle ([this, &panel] {
            return ! panel.instrumentTaskPending && ! processor().getVirtualInstrumentState().scanning
                   && processor().getVirtualInstrumentHost().isInstrumentLoaded (0) == withInstrument;
        }, 120000));
        panel.statusHeldSinceMs -= readingTimeMs;
        awaitTick (panel);
        EXPECT_EQ (panel.statusLabel.getText(), withInstrument ? "ZQ TEST INSTRUMENT  /  1 OUTPUT ROUTED" : "SCAN OR CHOOSE A VST3 INSTRUMENT");
    }

    bool withInstrument = true;
};

class SetupPanelFirstStartWithOnlyABrokenBundle : public SetupPanelFirstStart
{
protected:
    SetupPanelFirstStartWithOnlyABrokenBundle() { withInstrument = false; }
};
} // namespace

// Catches a first visit that never says what the window's first scan skipped (only RESCAN said it),
// when the panel opens after that scan has ended: the result is told, and stays to be read.
TEST_F (SetupPanelFirstStart, TheFirstVisitAfterTheFirstScanTellsWhatItSkipped)
{
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! processor().getVirtualInstrumentState().scanning; }, 120000));
    auto& panel = open();
    panel.startTimer (83);
    ASSERT_TRUE (pumpMessagesUntil ([&panel] { return panel.statusLabel.getText().contains ("SKIPPED"); }, 20000)) << panel.statusLabel.getText();
    expectSkippedBundleToldAndRead (panel);

    // Told once: the next visit opens on its idle text.
    editor().closeVirtualInstrumentSetup (false);
    auto& again = open();
    again.timerCallback();
    EXPECT_EQ (again.statusLabel.getText(), "ZQ TEST INSTRUMENT  /  1 OUTPUT ROUTED");
}

// Catches the same when the panel opens while the window's first scan still runs: its end tells it
// (and refreshes the list, even when it comes before the panel's first tick).
TEST_F (SetupPanelFirstStart, AVisitDuringTheFirstScanTellsWhatItSkipped)
{
    auto& panel = open();
    panel.startTimer (83);
    ASSERT_TRUE (pumpMessagesUntil ([&panel] { return panel.statusLabel.getText().contains ("SKIPPED"); }, 120000)) << panel.statusLabel.getText();
    expectSkippedBundleToldAndRead (panel);
}


// Catches the skipped bundle never told when it is all there is: the first visit's own scan (no
// instrument was known) found nothing and tried nothing ("FOUND 0 ... / SCANNED 0 VST3 FILES"), and
// its result took the place of the window's first scan's.
TEST_F (SetupPanelFirstStartWithOnlyABrokenBundle, TheFirstVisitAfterTheFirstScanTellsTheSkippedBundle)
{
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! processor().getVirtualInstrumentState().scanning; }, 120000));
    auto& panel = open();
    EXPECT_TRUE (panel.instrumentTaskPending) << "the panel knew no instrument and started no scan";
    panel.startTimer (83);
    ASSERT_TRUE (pumpMessagesUntil ([&panel] { return panel.statusLabel.getText().contains ("SKIPPED"); }, 120000)) << panel.statusLabel.getText();
    expectSkippedBundleToldAndRead (panel);
}

// Catches the same when the panel opens while the window's first scan still runs.
TEST_F (SetupPanelFirstStartWithOnlyABrokenBundle, AVisitDuringTheFirstScanTellsTheSkippedBundle)
{
    auto& panel = open();
    panel.startTimer (83);
    ASSERT_TRUE (pumpMessagesUntil ([&panel] { return panel.statusLabel.getText().contains ("SKIPPED"); }, 120000)) << panel.statusLabel.getText();
    expectSkippedBundleToldAndRead (panel);
}

// Catches a scan result that does not name the bundle it skipped or does not count it as scanned
// ("SCANNED 0" beside "SKIPPED 1"), and RESCAN leaving a skipped bundle skipped for good: one whose
// scan failed once is found by the next RESCAN.
TEST_F (SetupPanel, RescanNamesAndTriesTheSkippedBundlesAgain)
{
    auto& panel = open();
    auto& host = processor().getVirtualInstrumentHost();
    host.setScanWorkerExecutable (juce::File ("/bin/false")); // a failure that does not come back
    input->click (centre (panel.rescanButton));
    ASSERT_TRUE (settle ([&panel] { return ! panel.instrumentTaskPending; }, 60000));
    EXPECT_EQ (panel.statusLabel.getText(), "FOUND 0 VST3 INSTRUMENTS  /  SCANNED 1 VST3 FILE  /  SKIPPED 1: drum.vst3");
    EXPECT_EQ (panel.instrumentBox.getNumItems(), 0);

    host.setScanWorkerExecutable (getApplicationExecutable());
    input->pause();
    input->click (centre (panel.rescanButton));
    ASSERT_TRUE (settle ([&panel] { return ! panel.instrumentTaskPending; }, 60000));
    EXPECT_EQ (panel.statusLabel.getText(), "FOUND 1 VST3 INSTRUMENT  /  SCANNED 1 VST3 FILE");
    EXPECT_EQ (panel.instrumentBox.getNumItems(), 1);
}

// Catches a key inspector that keeps the render mode the plan had when the panel opened.
TEST_F (SetupPanel, TheInspectorFollowsTheRenderMode)
{
    auto& panel = open();
    for (const auto& [id, text] : { std::pair<int, const char*> { 3, "REALTIME" }, { 2, "OFFLINE" }, { 1, "AUTO OFFLINE" } })
    {
        panel.renderModeBox.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_TRUE (panel.includedKeysLabel.getText().endsWith (juce::String ("  /  ") + text)) << panel.includedKeysLabel.getText();
    }
}

// Catches the RENDER MODE list's rows taking the height of its low box (a third of the other
// lists' rows), at 100 % and 200 %: every list of the panel has rows of one height, tall enough for
// its font.
TEST (SetupPanelScale, EveryListHasRowsOfOneHeight)
{
    ignoreXErrorsAsTheApplicationDoes();
    for (int preset : { 0, 2 })
    {
        SCOPED_TRACE ("preset " + std::to_string (preset));
        PanelAtPreset opened (preset);
        auto& panel = opened.panel();
        const auto rowsOf = [] (juce::ComboBox& box) {
            std::vector<int> heights;
            if (auto* list = openList (box))
                for (auto* row : list->getChildren())
                    heights.push_back (row->getHeight());
            closeLists();
            return heights;
        };
        const auto renderRows = rowsOf (panel.renderModeBox);
        ASSERT_EQ (renderRows.size(), 3u);
        const int fontNeeds = juce::roundToInt (panel.setupLookAndFeel->getPopupMenuFont().getHeight() * 1.3f);
        for (auto* other : { &panel.modeBox, &panel.routeBoxes[0], &panel.channelBox })
            for (int height : rowsOf (*other))
                EXPECT_EQ (height, renderRows[0]);
        for (int height : renderRows)
        {
            EXPECT_EQ (height, renderRows[0]);
            EXPECT_GE (height, fontNeeds);
        }
        EXPECT_EQ (renderRows[0], preset == 2 ? 32 : 16);
    }
}

// Catches an octave name drawn under the keyboard's scroll arrows ("C6" at the right end, "C1" at
// the left, at the panel's opening position and after a detection), at 100 % and 200 %: every
// glyph of the keys stays clear of the arrows shown, and the whole octaves in view are named.
TEST (SetupPanelScale, OctaveNamesStayClearOfTheScrollArrows)
{
    ignoreXErrorsAsTheApplicationDoes();
    for (int preset : { 0, 2 })
    {
        PanelAtPreset opened (preset);
        auto& keyboard = *opened.panel().keyboard;
        for (const auto& [lowest, offset] : { std::pair<int, float> { 24, 0.0f }, { 30, 0.0f }, { 30, 0.5f }, { 48, 0.3f } })
        {
            SCOPED_TRACE ("preset " + std::to_string (preset) + ", lowest key " + std::to_string (lowest) + " + " + std::to_string (offset));
            keyboard.subKeyOffset = 0.0f;
            keyboard.setLowestVisibleKey (lowest);
            keyboard.subKeyOffset = offset * keyboard.getKeyWidth();
            juce::Range<float> visible (0.0f, (float) keyboard.getWidth());
            for (auto* arrow : keyboard.getChildren())
                if (arrow->isVisible())
                    (arrow->getX() < keyboard.getWidth() / 2 ? visible.setStart ((float) arrow->getRight()) : visible.setEnd ((float) arrow->getX()));
            ASSERT_LT (visible.getLength(), (float) keyboard.getWidth()) << "no arrow is shown";

            const auto glyphs = drawnGlyphs (keyboard);
            for (const auto& glyph : glyphs)
            {
                EXPECT_GE (glyph.x, visible.getStart() - 0.5f);
                EXPECT_LE (glyph.x + 0.45f * glyph.height, visible.getEnd() + 0.5f);
            }
            int wholeOctaves = 0;
            for (int c = 0; c < 128; c += 12)
            {
                const auto key = keyboard.getRectangleForKey (c).translated (-keyboard.subKeyOffset, 0.0f);
                wholeOctaves += key.getX() >= visible.getStart() && key.getRight() <= visible.getEnd() ? 1 : 0;
            }
            EXPECT_GE ((int) glyphs.size(), 2 * wholeOctaves);
            EXPECT_GE (wholeOctaves, 4);
        }
    }
}

// Catches a font of the panel that does not follow the UI scale: at 200 % every text is twice its
// height at 100 % (the status line, captions, buttons, boxes, slider values, key names, the rail).
TEST (SetupPanelScale, FontsDoubleAt200Percent)
{
    ignoreXErrorsAsTheApplicationDoes();
    const auto heightsAt = [] (int preset) {
        PanelAtPreset opened (preset);
        auto& panel = opened.panel();
        auto& lookAndFeel = *panel.setupLookAndFeel;
        std::vector<std::pair<juce::String, float>> heights {
            { "status line", panel.statusLabel.getFont().getHeight() },
            { "caption", panel.titleLabel.getFont().getHeight() },
            { "small caption", panel.keyMapStatusLabel.getFont().getHeight() },
            { "body label", panel.noteLengthLabel.getFont().getHeight() },
            { "button", lookAndFeel.getTextButtonFont (panel.startButton, panel.startButton.getHeight()).getHeight() },
            { "combo box", lookAndFeel.getComboBoxFont (panel.modeBox).getHeight() },
            { "popup menu", lookAndFeel.getPopupMenuFont().getHeight() },
            { "key names", panel.keyboard->labelFontHeight() },
            { "velocity rail", panel.velocityMap->textFontHeight() },
        };
        for (auto* child : panel.noteLengthSlider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                heights.emplace_back ("slider value", label->getFont().getHeight());
        return heights;
    };
    const auto normal = heightsAt (0), doubled = heightsAt (2);
    ASSERT_EQ (normal.size(), doubled.size());
    ASSERT_GE (normal.size(), 10u) << "the slider's value box was not found";
    for (size_t i = 0; i < normal.size(); ++i)
        EXPECT_NEAR (doubled[i].second, 2.0f * normal[i].second, 0.5f) << normal[i].first;
}

// Catches text the layout cuts off, at 100 % and at 200 %: a TIMING row squeezed by the card's
// fixed height (RENDER MODE's box text cut off; the three rows must be equally tall, inside the card,
// apart), and the inspector's hint cut off ("RUN DETECT KEYS OR INCLUDE NOTES MANU...") while the
// matrix text beside it leaves room.
TEST (SetupPanelScale, TheLayoutKeepsTextWhole)
{
    ignoreXErrorsAsTheApplicationDoes();
    const auto needs = [] (const juce::Label& label) {
        return label.getFont().getStringWidthFloat (label.getText()) + (float) label.getBorderSize().getLeftAndRight();
    };
    for (int preset : { 0, 2 })
    {
        SCOPED_TRACE ("preset " + std::to_string (preset));
        PanelAtPreset opened (preset);
        auto& panel = opened.panel();

        const auto card = panel.sectionBounds[4]; // instrument, meters, MIDI, routing, then TIMING
        const juce::Rectangle<int> rows[] { panel.noteLengthSlider.getBounds(), panel.triggerIntervalSlider.getBounds(),
                                            panel.renderModeBox.getBounds() };
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_TRUE (card.contains (rows[i])) << "row " << i;
            EXPECT_EQ (rows[i].getHeight(), rows[0].getHeight()) << "row " << i;
            if (i > 0)
            {
                EXPECT_GT (rows[i].getY(), rows[i - 1].getBottom()) << "row " << i;
            }
        }
        EXPECT_GE (rows[0].getHeight(), 12 * (preset == 2 ? 2 : 1));

        const auto& hint = panel.inspectorHintLabel;
        ASSERT_EQ (hint.getText(), "RUN DETECT KEYS OR INCLUDE NOTES MANUALLY");
        // A label squeezes its text to 70 % of its width before it cuts it off.
        EXPECT_GE ((float) hint.getWidth(), 0.7f * needs (hint));
        EXPECT_GE ((float) panel.matrixSizeLabel.getWidth(), needs (panel.matrixSizeLabel));
        EXPECT_GT (hint.getWidth(), panel.matrixSizeLabel.getWidth()) << "the hint did not take the room the matrix text leaves";
        EXPECT_FALSE (hint.getBounds().intersects (panel.matrixSizeLabel.getBounds()));
    }
}
