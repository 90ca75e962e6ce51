// The slot strip and the steppers under the pointer: selection, double clicks, solo and mute, the
// output gain by drag and by typing, stepper clicks, press-and-hold repetition and typed values.

#include "MainWindowHarness.h"

using namespace zorvi::ui::testing;

namespace
{
juce::Point<float> centreOf (juce::Rectangle<int> area)
{
    return area.toFloat().getCentre();
}

// A point in a stepper panel's zone: -1 minus, +1 plus, 0 the value in the middle.
juce::Point<float> stepperPoint (juce::Rectangle<int> panel, int zone)
{
    const auto value = zorvi::ui::stepperValueBox (panel).toFloat().getCentre();
    if (zone == 0)
        return value;
    return { zone < 0 ? (float) panel.getX() + 4.0f : (float) panel.getRight() - 4.0f, value.y };
}

// Types text into an open inline editor and presses Return on it (through the window's peer when
// the editor holds the focus, as a user's key would arrive).
void typeAndReturn (MainWindowHarness& window, juce::TextEditor& editor, const juce::String& text)
{
    editor.setText (text, false);
    if (editor.hasKeyboardFocus (false))
        window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    else
        editor.onReturnKey();
}
} // namespace

// Catches typed gains stored unrounded, unclamped, with stray characters, or stored (and the
// library marked as changed) when the value did not change.
TEST (MainWindowSlots, TypedOutputGain)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (2, 2, 4, false);
    auto& gain = window.processor().captureSlots[0].outputGainDb;

    struct Case { const char* text; float stored; };
    const Case cases[] = {
        { "-3,25", -3.3f }, { "+12", 6.0f }, { "-90", -68.0f }, { "--5", -68.0f }, { "5-", -68.0f }, { "+-5", -68.0f },
        { "1.2.3", -68.0f }, { " 2 ", 2.0f }, { "", 2.0f }, { ".", 2.0f },
    };
    for (const auto& c : cases)
    {
        window.doubleClick (centreOf (e.slotGainAreas[0]));
        ASSERT_EQ (e.slotGainEditSlot, 0) << c.text;
        ASSERT_TRUE (e.slotGainValueEditor.isOpen());
        typeAndReturn (window, *e.slotGainValueEditor, c.text);
        EXPECT_FLOAT_EQ (gain.load(), c.stored) << c.text;
        EXPECT_FALSE (e.slotGainValueEditor.isOpen());
    }

    // The same value again leaves the sample-edit generation alone; a new one raises it.
    const int generation = window.processor().sampleEditGeneration.load();
    window.doubleClick (centreOf (e.slotGainAreas[0]));
    typeAndReturn (window, *e.slotGainValueEditor, "2.0");
    EXPECT_EQ (window.processor().sampleEditGeneration.load(), generation);
    window.doubleClick (centreOf (e.slotGainAreas[0]));
    typeAndReturn (window, *e.slotGainValueEditor, "1");
    EXPECT_EQ (window.processor().sampleEditGeneration.load(), generation + 1);

    // Escape closes without applying.
    window.doubleClick (centreOf (e.slotGainAreas[0]));
    e.slotGainValueEditor->setText ("-20", false);
    e.slotGainValueEditor->onEscapeKey();
    EXPECT_FLOAT_EQ (gain.load(), 1.0f);
}

// Catches a gain edit or drag opened without recorded samples, and a drag not spanning -68..+6 dB
// over one read-out width.
TEST (MainWindowSlots, GainDrag)
{
    MainWindowHarness window;
    auto& e = window.editor();
    const auto box = e.slotGainAreas[0].toFloat();
    window.doubleClick (box.getCentre());
    EXPECT_EQ (e.slotGainEditSlot, -1) << "typed gain without recorded samples";

    window.fill (2, 2, 4, false);
    window.press (box.getCentre());
    EXPECT_EQ (e.slotGainDragSlot, 0);
    window.drag (box.getCentre() + juce::Point<float> (box.getWidth() / 74.0f * -10.0f, 0.0f));
    EXPECT_NEAR (window.processor().captureSlots[0].outputGainDb.load(), -10.0f, 0.001f);
    window.drag (box.getCentre() + juce::Point<float> (box.getWidth(), 0.0f));
    EXPECT_FLOAT_EQ (window.processor().captureSlots[0].outputGainDb.load(), 6.0f);
    window.drag (box.getCentre() - juce::Point<float> (2.0f * box.getWidth(), 0.0f));
    EXPECT_FLOAT_EQ (window.processor().captureSlots[0].outputGainDb.load(), -68.0f);
    window.release (box.getCentre());
    EXPECT_EQ (e.slotGainDragSlot, -1);
}

// Catches a second press counted as a double click after 360 ms, or a double click that renames
// off the name line or toggles on it.
TEST (MainWindowSlots, CardDoubleClickWithin360Ms)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto& slot = window.processor().captureSlots[0];
    const auto name = centreOf (e.slotNameAreas[0]);
    const juce::Point<float> plate ((float) e.slotCardAreas[0].getX() + 20.0f, (float) e.slotCardAreas[0].getY() + 10.0f);

    window.click (plate);
    e.clock.advance (361.0);
    window.click (plate);
    EXPECT_TRUE (slot.enabled.load()) << "two presses 361 ms apart toggled the slot";

    e.clock.advance (360.0);
    window.click (plate);
    EXPECT_FALSE (slot.enabled.load());
    EXPECT_EQ (e.lastCardClickSlot, -1);

    window.click (name);
    e.clock.advance (100.0);
    window.click (name);
    EXPECT_EQ (e.slotNameEditSlot, 0);
    EXPECT_TRUE (e.slotNameEditor.isOpen());
    EXPECT_EQ (e.slotNameEditor.getText(), "SLOT1");
    typeAndReturn (window, *e.slotNameEditor, "  Kick In ");
    EXPECT_EQ (window.processor().getCaptureSlotInfo (0).name, "Kick In");
    EXPECT_EQ (e.slotNameEditSlot, -1);
}

// Catches a plain solo that keeps other solos, a Ctrl solo that clears them, and solo or mute on a
// slot with nothing to play.
TEST (MainWindowSlots, SoloAndMute)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto& p = window.processor();
    p.setCaptureSlotInput (1, 1, false);
    auto solo = [&p] (int slot) { return p.captureSlots[(size_t) slot].solo.load(); };

    window.click (centreOf (e.slotSoloAreas[0]));
    EXPECT_TRUE (solo (0));
    window.click (centreOf (e.slotSoloAreas[1]));
    EXPECT_FALSE (solo (0));
    EXPECT_TRUE (solo (1));
    window.click (centreOf (e.slotSoloAreas[0]), juce::ModifierKeys (juce::ModifierKeys::commandModifier));
    EXPECT_TRUE (solo (0));
    EXPECT_TRUE (solo (1));
    window.click (centreOf (e.slotSoloAreas[0]), juce::ModifierKeys (juce::ModifierKeys::commandModifier));
    EXPECT_FALSE (solo (0));
    EXPECT_TRUE (solo (1));
    window.click (centreOf (e.slotSoloAreas[1]));
    EXPECT_FALSE (solo (1)) << "a plain click on the only soloed slot un-solos it";

    window.click (centreOf (e.slotMuteAreas[0]));
    EXPECT_TRUE (p.captureSlots[0].muted.load());

    // An available slot without input, stem, instrument route or recorded audio changes nothing,
    // and the other slots keep their solo.
    window.click (centreOf (e.slotSoloAreas[1]));
    ASSERT_TRUE (solo (1));
    p.setCaptureSlotInput (2, -1, false);
    p.importedSlotMask = 1 << 2; // counts as available, and as something to play
    window.click (centreOf (e.slotSoloAreas[2]));
    EXPECT_TRUE (solo (2));
    p.importedSlotMask = 0;
}

// Catches the lead changed under recorded samples.
TEST (MainWindowSlots, LeadStarNeedsAnEmptyLibrary)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.processor().setCaptureSlotInput (1, 1, false);
    window.click (centreOf (e.slotLeadStarAreas[1]));
    EXPECT_EQ (window.processor().leadSlot.load(), 1);

    window.fill (2, 2, 4, false);
    window.click (centreOf (e.slotLeadStarAreas[0]));
    EXPECT_EQ (window.processor().leadSlot.load(), 1);
    EXPECT_EQ (e.statusText, "CLEAR TO CHANGE LEAD");
}

//==================================================================================================
// Steppers

// Catches stepper zones that step the wrong way or not at all, a middle click that steps, and a
// matrix size the processor does not receive.
TEST (MainWindowSteppers, ClicksStepTheValue)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.click (stepperPoint (e.velocityStepperArea, 1));
    EXPECT_EQ (window.processor().columns.load(), 6);
    EXPECT_EQ (e.statusText, "MATRIX V6 / RR5");
    window.click (stepperPoint (e.roundRobinStepperArea, -1));
    EXPECT_EQ (window.processor().rows.load(), 4);
    EXPECT_EQ (e.statusText, "MATRIX V6 / RR4");
    window.click (stepperPoint (e.velocityStepperArea, 0));
    EXPECT_EQ (window.processor().columns.load(), 6);
    window.click (stepperPoint (e.retriggerStepperArea, 1));
    EXPECT_EQ (window.processor().retriggerMs.load(), 80);
    EXPECT_EQ (window.processor().retriggerSamples.load(), 3840);

    // Another source owns the matrix size: the step snaps back.
    window.processor().sourceMode = Processor::InputSourceMode::AudioStems;
    e.velocityStepper.setEnabled (true);
    e.velocityStepper.setValue (9.0, juce::sendNotificationSync);
    EXPECT_EQ (e.velocityStepper.getValue(), 6.0);
    EXPECT_EQ (window.processor().columns.load(), 6);
}

// Catches a hold that repeats before 300 ms, does not speed up by 0.88 to 30 ms, or runs on past
// the range end or the release.
TEST (MainWindowSteppers, HoldRepeats)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto& retrigger = window.processor().retriggerMs;
    window.press (stepperPoint (e.retriggerStepperArea, 1));
    EXPECT_EQ (retrigger.load(), 80);
    const double pressed = e.clock.nowMs();

    std::vector<double> repeats;
    int last = retrigger.load();
    for (int t = 0; t < 500 && window.leftButtonDown; ++t)
    {
        window.tick();
        if (retrigger.load() != last)
        {
            repeats.push_back (e.clock.nowMs() - pressed);
            last = retrigger.load();
        }
        if (repeats.size() == 8)
            break;
    }
    ASSERT_GE (repeats.size(), 4u);
    EXPECT_GE (repeats[0], 300.0);
    EXPECT_LT (repeats[0], 304.0);
    EXPECT_NEAR (repeats[1] - repeats[0], 88.0, 4.0);
    EXPECT_NEAR (repeats[2] - repeats[1], 77.44, 4.0);

    // Held on, the interval settles at 30 ms and the repeat stops at 500.
    for (int t = 0; t < 3000 && retrigger.load() < 500; ++t)
        window.tick();
    EXPECT_EQ (retrigger.load(), 500);
    EXPECT_NEAR (e.heldStepperIntervalMs, 30.0, 0.001);
    window.tick (20);
    EXPECT_EQ (e.heldStepper, nullptr) << "the hold continued at the range end";

    // A release ends the hold at once.
    window.release (stepperPoint (e.retriggerStepperArea, 1));
    window.press (stepperPoint (e.retriggerStepperArea, -1));
    window.release (stepperPoint (e.retriggerStepperArea, -1));
    const int value = retrigger.load();
    window.tick (200);
    EXPECT_EQ (retrigger.load(), value);
}

// Catches typed stepper values not clamped or snapped by the slider, stray signs accepted, and
// numbers too long for 32 bits wrapping instead of reading as the largest value.
TEST (MainWindowSteppers, TypedValues)
{
    struct Case { const char* name; bool velocity; const char* text; int expected; };
    const Case cases[] = {
        { "7", true, "7", 7 }, { "-3", true, "-3", 1 }, { "99", true, "99", 12 },
        { "too long", true, "99999999999", 12 }, { "too long negative", true, "-99999999999", 1 },
        { "stray sign", true, "5-", 5 }, { "two signs", true, "+-5", 5 }, { "empty", true, "", 5 },
        { "123 on RETRIGGER", false, "123", 120 }, { "+5 on RETRIGGER", false, "+5", 20 },
    };
    for (const auto& c : cases)
    {
        MainWindowHarness window;
        auto& e = window.editor();
        const auto panel = c.velocity ? e.velocityStepperArea : e.retriggerStepperArea;
        window.doubleClick (stepperPoint (panel, 0));
        ASSERT_EQ (e.editedStepper, c.velocity ? &e.velocityStepper : &e.retriggerStepper) << c.name;
        EXPECT_TRUE (e.stepperValueEditor.isOpen());
        EXPECT_EQ (e.stepperValueEditor.getText(), c.velocity ? "5" : "70");
        typeAndReturn (window, *e.stepperValueEditor, c.text);
        EXPECT_EQ (c.velocity ? window.processor().columns.load() : window.processor().retriggerMs.load(), c.expected) << c.name;
        EXPECT_EQ (e.editedStepper, nullptr);
        EXPECT_FALSE (e.stepperValueEditor.isOpen());
    }
}

// Catches a resize that drops recorded cells instead of being refused with the old size shown, and
// a paused recording that keeps an old resume cell after a resize.
TEST (MainWindowSteppers, ResizeRefusalAndPausedResumeCell)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (5, 5, 25, false);
    window.click (stepperPoint (e.velocityStepperArea, -1));
    EXPECT_EQ (window.processor().columns.load(), 5);
    EXPECT_EQ (e.velocityStepper.getValue(), 5.0);
    EXPECT_EQ (e.statusText, "MATRIX RESIZE BLOCKED - RESET SAMPLES OUTSIDE THE NEW SIZE");

    // While a recording is paused the steppers are locked; a size set from elsewhere (a project or
    // preset sets the values) moves the resume point to the next unfilled cell in column order.
    e.recordingPaused = true;
    e.updateControlState();
    EXPECT_FALSE (e.velocityStepper.isEnabled());
    window.click (stepperPoint (e.velocityStepperArea, 1));
    EXPECT_EQ (window.processor().columns.load(), 5);

    e.velocityStepper.setValue (6.0, juce::dontSendNotification);
    e.applyMainMatrixDimensionsFromControls();
    EXPECT_EQ (window.processor().columns.load(), 6);
    EXPECT_EQ (e.statusText, "REC PAUSED V06 RR01");
    EXPECT_EQ (e.recordStartColumn, 5);
    EXPECT_EQ (e.recordStartRow, 0);
    e.velocityStepper.setValue (5.0, juce::dontSendNotification);
    e.applyMainMatrixDimensionsFromControls();
    EXPECT_EQ (e.statusText, "RECORDING COMPLETE");
    EXPECT_FALSE (e.recordingPaused);
}

// Catches a rename from elsewhere overwriting what the user is typing, or an open editor that does
// not follow a rename while the user is not typing.
TEST (MainWindowSlots, NameEditorFollowsRenamesOnlyWhenNotTyping)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.beginSlotNameEdit (0);
    ASSERT_TRUE (e.slotNameEditor.isOpen());
    if (! e.slotNameEditor->hasKeyboardFocus (true))
        GTEST_SKIP() << "the window system gave the editor no keyboard focus";
    e.slotNameEditor->setText ("Typed", false);
    window.processor().setCaptureSlotName (0, "Renamed");
    e.updateControlState();
    EXPECT_EQ (e.slotNameEditor.getText(), "Typed");

    e.grabKeyboardFocus();
    e.slotNameEditSlot = 0; // the focus loss committed "Typed"; keep the editor open for the check
    window.processor().setCaptureSlotName (0, "Renamed Again");
    e.updateControlState();
    EXPECT_EQ (e.slotNameEditor.getText(), "Renamed Again");
}

// Catches a new layout (the review buttons moving, a bank switch of another flow) that replaces
// what the user is typing into the name editor.
TEST (MainWindowSlots, LayoutKeepsATypedName)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.beginSlotNameEdit (0);
    if (! e.slotNameEditor->hasKeyboardFocus (true))
        GTEST_SKIP() << "the window system gave the editor no keyboard focus";
    e.slotNameEditor->setText ("Half typ", false);
    e.resized();
    EXPECT_EQ (e.slotNameEditor.getText(), "Half typ");
    EXPECT_TRUE (e.slotNameEditor.isOpen());
}
