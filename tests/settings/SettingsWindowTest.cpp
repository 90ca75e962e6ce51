// The settings window as a transaction: its catalogue of controls, its opening state, and what
// OK, CANCEL, Esc and the SETTINGS button (cancelAndClose) keep or write back.

#include "SettingsTestSupport.h"

#include "ui/settings/NamingTemplateStorage.h"

using zorvi::test::click;
using zorvi::test::describeTail;
using zorvi::test::device;
using zorvi::test::SettingsDeviceScript;
using zorvi::test::SettingsHarness;

namespace
{
// Component property under which the window keeps its hover help. A component without it yields an
// empty string, so a missing help text fails the comparison in the catalogue test just as a wrong
// one does.
const juce::Identifier helpKey { "settingsHelpText" };

juce::String helpOf (juce::Component& component)
{
    return component.getProperties()[helpKey].toString();
}

// Tries the two JUCE types that carry visible text. Other components, such as steppers and combo
// boxes, give an empty string, so a catalogue row that expects a text must list a label or a
// button first.
juce::String textOf (juce::Component& component)
{
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        return label->getText();
    if (auto* button = dynamic_cast<juce::Button*> (&component))
        return button->getButtonText();
    return {};
}

SettingsDeviceScript twoOutputs()
{
    SettingsDeviceScript script;
    // Appended after the outputs the script already has, which makes it the second entry of the
    // output box. The tests that select id 2 there rely on this order. It runs at 44100 Hz, unlike
    // the 48000 Hz interface.
    script.outputs.push_back (device ("Speakers", 2, 44100.0, { 44100.0, 48000.0 }));
    return script;
}
} // namespace

// Catches a control with the wrong text or hover help, or a label whose help differs from its
// control's.
TEST (SettingsCatalogue, EveryControlHasItsTextAndHelp)
{
    SettingsHarness harness;
    auto window = harness.openWindow();
    auto& w = *window;

    // The text is compared with the first component, the help with every component in the list. An
    // empty text means that there is none to compare.
    struct Case { std::vector<juce::Component*> components; const char* text; const char* help; };
    // A button beside a label has a row of its own where its text matters too: the first DIVISION
    // row checks the label's text, the next one the button's "1/16". The button texts are those of
    // a freshly opened window, so changing a default means changing its row.
    const std::vector<Case> cases {
        { { &w.liveMonitorToggle }, "LIVE MONITOR", "Hear live inputs through the selected outputs. Slot gain, mute, solo and polarity apply. Off at app startup." },
        { { &w.muteOutputToggle }, "MUTE OUTPUT", "Mute all output: Live Monitor, sample preview and Virtual Instrument. Input metering and recording remain active." },
        { { &w.outputDeviceLabel, &w.outputDeviceBox }, "OUTPUT DEVICE", "Choose the audio device used for monitoring and standalone output." },
        { { &w.outputChannelsLabel, &w.outputChannelsBox }, "OUTPUT", "Choose the mono or stereo hardware output channels used by the plugin." },
        { { &w.inputDeviceLabel, &w.inputDeviceBox }, "INPUT DEVICE", "Choose the audio device that supplies live recording inputs." },
        { { &w.sampleRateLabel, &w.sampleRateBox }, "SAMPLE RATE", "FOLLOW INTERFACE uses the hardware rate. Choose a number to request a rate manually. Export rate is independent." },
        { { &w.bufferSizeLabel, &w.bufferSizeBox }, "BUFFER", "Set the audio buffer size. Lower values reduce latency; higher values improve stability." },
        { { &w.bpmLabel, &w.bpmStepper }, "BPM", "Set the tempo used for timed matrix preview playback, from 40 to 300 BPM." },
        { { &w.divisionLabel, &w.divisionButton }, "DIVISION", "Click to cycle matrix preview timing between 1/16 and 1/32 notes." },
        { { &w.divisionButton }, "1/16", "Click to cycle matrix preview timing between 1/16 and 1/32 notes." },
        { { &w.tailSlotLabel, &w.tailSlotButton }, "PER-SLOT TAIL / END", "Choose which slot receives the END, Fade Out, and Curve settings." },
        { { &w.tailModeButton }, "AUTO", "Switch this slot between automatic and manually clamped tail end." },
        { { &w.tailEndStepper }, "", "Set the manual end position for the selected slot, measured from zero onset." },
        { { &w.startOffsetLabel, &w.startOffsetStepper }, "START OFFSET", "Shift the detected sample start. Negative values keep pre-hit audio; positive values trim later." },
        { { &w.noiseFloorLabel }, "NOISE FLOOR", "Choose automatic per-slot noise analysis or one shared manual threshold for every slot." },
        { { &w.noiseFloorModeButton }, "AUTO", "Click to switch between automatic per-slot noise analysis and a shared manual threshold." },
        { { &w.noiseFloorStepper }, "", "Set the shared manual noise-floor threshold. This field is disabled while AUTO is selected." },
        { { &w.endThresholdLabel, &w.endThresholdStepper }, "END THRESHOLD", "Set how far above the noise floor AUTO END must fall before the tail is considered finished." },
        { { &w.endPadLabel, &w.endPadStepper }, "END PAD", "Keep this much real source audio after the automatically detected end, up to 1000 ms." },
        { { &w.fadeOutLabel, &w.fadeOutStepper }, "FADE OUT", "Set the fade-out time applied to the end of newly processed samples." },
        { { &w.curveLabel, &w.curveButton }, "CURVE", "Click to cycle the fade shape between LINEAR, SMOOTH, and EXPONENTIAL." },
        { { &w.curveButton }, "LINEAR", "Click to cycle the fade shape between LINEAR, SMOOTH, and EXPONENTIAL." },
        { { &w.reloadApplyButton }, "RELOAD AND APPLY", "Reload source files and rebuild current imported samples with these processing settings." },
        { { &w.resetDefaultsButton }, "RESET DEFAULTS", "Restore the default Start Offset, Noise Floor, Fade Out, and Curve values." },
        { { w.namingEditor.get() }, "", "Drag tokens to build filenames. Reorder or remove tokens; double-click custom text to edit. Preview shows the result." },
        { { &w.okButton }, "OK", "Save the current settings and close this window without rebuilding existing samples." },
        { { &w.cancelButton }, "CANCEL", "Restore the settings that were active before this window opened." },
        { { &w }, "", "Configure audio routing, playback timing, sample processing, and export file naming." },
    };
    for (const auto& c : cases)
    {
        // Steppers, the naming editor and the window itself have no text that textOf can read, so
        // their rows leave it empty and check the help alone.
        if (juce::String (c.text).isNotEmpty())
        {
            EXPECT_EQ (textOf (*c.components.front()), c.text);
        }
        for (auto* component : c.components)
            EXPECT_EQ (helpOf (*component), c.help) << c.text;
    }
    for (int slot = 0; slot < 10; ++slot)
    {
        // Slot indices count from 0 but the names from 1, so index 0 must read SL1 and index 9
        // SL10. Label and box must carry the same help.
        const auto help = "Assign a mono or stereo input channel to SL" + juce::String (slot + 1) + ". Live mini meters show the incoming level.";
        EXPECT_EQ (w.slotInputLabels[(size_t) slot].getText(), "SL" + juce::String (slot + 1));
        EXPECT_EQ (helpOf (w.slotInputLabels[(size_t) slot]), help);
        EXPECT_EQ (helpOf (w.slotInputBoxes[(size_t) slot]), help);
    }
}

// Catches a stepper built with the wrong range, step, unit, sign, scale or decimals.
TEST (SettingsCatalogue, StepperParameters)
{
    SettingsHarness harness;
    auto window = harness.openWindow();
    // Minimum, maximum and step are whole numbers in the stepper's own unit; the scale turns them
    // into what is shown. For the noise floor the scale is 0.1, so -960 to -100 reads as -96.0 to
    // -10.0 dB and a step of 5 moves it by 0.5 dB.
    struct Case { SettingsValueStepperComponent* stepper; int minimum, maximum, step; const char* suffix; bool plus; float scale; int decimals; };
    const Case cases[] = {
        { &window->bpmStepper, 40, 300, 10, "", false, 1.0f, 0 },
        { &window->startOffsetStepper, -50, 20, 1, " ms", true, 1.0f, 0 },
        { &window->tailEndStepper, 20, 5000, 10, " ms", false, 1.0f, 0 },
        { &window->noiseFloorStepper, -960, -100, 5, " dB", false, 0.1f, 1 },
        { &window->endThresholdStepper, 0, 36, 1, " dB", true, 1.0f, 0 },
        { &window->endPadStepper, 0, 1000, 10, " ms", false, 1.0f, 0 },
        { &window->fadeOutStepper, 10, 5000, 10, " ms", false, 1.0f, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.stepper->getMinimum(), c.minimum);
        EXPECT_EQ (c.stepper->getMaximum(), c.maximum);
        EXPECT_EQ (c.stepper->getStep(), c.step);
        EXPECT_EQ (c.stepper->getSuffix(), c.suffix);
        EXPECT_EQ (c.stepper->showsPlusSign(), c.plus);
        EXPECT_FLOAT_EQ (c.stepper->getDisplayScale(), c.scale);
        EXPECT_EQ (c.stepper->getDecimals(), c.decimals);
    }
    EXPECT_EQ (window->bpmStepper.getValue(), 120);
    // A value of -600 at scale 0.1 with one decimal gives this text. It fails if the scale or the
    // decimals are lost between the stored number and the display.
    EXPECT_EQ (window->noiseFloorStepper.formatValueText (true), "-60.0 dB");
    // This stepper shows a plus sign for positive values; a negative one must keep its single
    // minus.
    EXPECT_EQ (window->startOffsetStepper.formatValueText (true), "-5 ms");
}

// Catches an initial slot outside 0..9 used as is (a crash or another slot's tail shown).
TEST (SettingsOpening, InitialSlotIsLimitedToTheTenSlots)
{
    struct Case { int initialSlot; const char* shown; };
    // The initial slot counts from 0. 12 is above the range and ends at index 9, shown as SL10; -3
    // is below it and ends at index 0, shown as SL1; 4 is in range and stays, shown as SL5.
    const Case cases[] = { { 12, "SL10 SLOT10" }, { -3, "SL1 SLOT1" }, { 4, "SL5 SLOT5" } };
    for (const auto& c : cases)
    {
        SettingsHarness harness;
        auto window = harness.openWindow (c.initialSlot);
        EXPECT_EQ (window->tailSlotButton.getButtonText(), c.shown) << c.initialSlot;
    }
}

// Catches opening that leaves the live inputs muted (the meters would stay dark) or that changes
// the slots.
TEST (SettingsOpening, UnmutesTheInputsAndStagesTheSlotsInputs)
{
    SettingsHarness harness;
    // Muted before opening, so that the false read afterwards can come from the opening alone.
    harness.holder().getMuteInputValue().setValue (true);
    // Slot index 2 (SL3) gets the stereo input that starts at channel index 4. This differs from
    // the default, so a window that staged defaults instead of the processor's values would show.
    harness.processor().setCaptureSlotInput (2, 4, true);
    auto window = harness.openWindow();
    EXPECT_FALSE ((bool) harness.holder().getMuteInputValue().getValue());
    EXPECT_EQ (window->getSlotInputSelections()[2].inputChannel, 4);
    EXPECT_TRUE (window->getSlotInputSelections()[2].stereo);
    // An untouched slot is staged with its own input, channel 0 in mono, and does not pick up the
    // setting of slot 2.
    EXPECT_EQ (window->getSlotInputSelections()[0].inputChannel, 0);
    EXPECT_FALSE (window->getSlotInputSelections()[0].stereo);
    // Staging copies the slots into the window; the processor must still hold what it was given
    // before the window opened.
    EXPECT_EQ (harness.processor().getCaptureSlotInfo (2).inputChannel, 4);
}

//==============================================================================
// The transaction

namespace
{
using Window = MinimalAudioSettingsComponent;

/** One change the window makes at once, and how to read the value it changes. */
struct TransactionCase
{
    const char* name;
    std::function<void (Window&, SettingsHarness&)> change;
    // Takes the harness and not the window, so it reads the state outside the window and works
    // equally before the change, after it and after closing. Text lets one comparison cover values
    // of different types, or several values joined together.
    std::function<juce::String (SettingsHarness&)> read;
};

// Where a case joins several values, a change in any one of them is enough to pass the "acted at
// once" check, but a cancel must put back every part to match the opening text.
std::vector<TransactionCase> makeTransactionCases()
{
    return {
        { "BPM", [] (Window& w, SettingsHarness&) { click (w.bpmStepper.getPlusButton()); },
          [] (SettingsHarness& h) { return juce::String (h.processor().previewBpm.load()); } },
        { "DIVISION", [] (Window& w, SettingsHarness&) { click (w.divisionButton); },
          [] (SettingsHarness& h) { return juce::String (h.processor().previewDivision.load()); } },
        { "LIVE MONITOR", [] (Window& w, SettingsHarness&) { click (w.liveMonitorToggle); },
          [] (SettingsHarness& h) { return juce::String ((int) h.processor().liveMonitorEnabled.load()); } },
        { "MUTE OUTPUT", [] (Window& w, SettingsHarness&) { click (w.muteOutputToggle); },
          [] (SettingsHarness& h) { return juce::String ((int) h.processor().outputMuted.load()); } },
        { "start offset", [] (Window& w, SettingsHarness&) { click (w.startOffsetStepper.getMinusButton()); },
          [] (SettingsHarness& h) { return juce::String (h.processor().sampleStartOffsetMs.load()); } },
        { "SL3 tail, fade and curve",
          [] (Window& w, SettingsHarness&)
          {
              // Two clicks move the selection from SL1 to SL3, which is the slot index 2 that
              // describeTail reads below. The selection must come first, as the controls after it
              // act on the selected slot.
              click (w.tailSlotButton);
              click (w.tailSlotButton);
              // Leaves AUTO before the END stepper is used, so that the manual end is what the
              // next click adjusts.
              click (w.tailModeButton);
              click (w.tailEndStepper.getMinusButton());
              click (w.fadeOutStepper.getPlusButton());
              click (w.curveButton);
          },
          [] (SettingsHarness& h) { return describeTail (h.processor(), 2); } },
        { "noise floor",
          [] (Window& w, SettingsHarness&)
          {
              // The manual threshold field is disabled while AUTO is selected, so the mode has to
              // change before the stepper is clicked.
              click (w.noiseFloorModeButton);
              click (w.noiseFloorStepper.getPlusButton());
          },
          [] (SettingsHarness& h) { return juce::String ((int) h.processor().manualNoiseFloorEnabled.load()) + " " + juce::String (h.processor().manualNoiseFloorDb.load(), 1); } },
        { "end threshold and pad",
          [] (Window& w, SettingsHarness&)
          {
              click (w.endThresholdStepper.getPlusButton());
              click (w.endPadStepper.getMinusButton());
          },
          [] (SettingsHarness& h) { return juce::String (h.processor().autoEndThresholdDb.load()) + " " + juce::String (h.processor().autoEndPadMs.load()); } },
        { "naming template and layout",
          [] (Window& w, SettingsHarness&) { click (w.namingEditor->getResetButton()); },
          [] (SettingsHarness&) { return zorvi::ui::loadSavedExportNamingTemplate() + "|" + zorvi::ui::loadSavedExportNamingLayout(); } },
        { "follow flag and rate",
          [] (Window& w, SettingsHarness&) { w.sampleRateBox.setSelectedId (44100, juce::sendNotificationSync); },
          [] (SettingsHarness& h)
          {
              // A missing key counts as following the interface. The device's actual rate is read
              // as well, so a cancel that restores the stored flag but leaves the device at 44100
              // Hz fails. A device must be open whenever this runs.
              return juce::String ((int) h.settings().getBoolValue ("followInterfaceSampleRate", true)) + " "
                     + juce::String (h.manager().getCurrentAudioDevice()->getCurrentSampleRate());
          } },
        { "output device",
          [] (Window& w, SettingsHarness&) { w.outputDeviceBox.setSelectedId (2, juce::sendNotificationSync); },
          [] (SettingsHarness& h) { return h.manager().getAudioDeviceSetup().outputDeviceName; } },
    };
}
} // namespace

// Catches a value that CANCEL, Esc or the SETTINGS button (cancelAndClose) leaves changed, or that
// OK throws away; every change must also have acted at once.
TEST (SettingsTransaction, CancelEscAndSettingsRestoreWhileOkKeeps)
{
    // keeps is both the expected fate of the change and the flag the harness must record when the
    // window reports its close.
    struct Closer { const char* name; bool keeps; std::function<void (Window&)> close; };
    const Closer closers[] = {
        { "CANCEL", false, [] (Window& w) { click (w.cancelButton); } },
        { "Esc", false, [] (Window& w) { EXPECT_TRUE (w.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "SETTINGS", false, [] (Window& w) { w.cancelAndClose(); } },
        { "OK", true, [] (Window& w) { click (w.okButton); } },
    };

    // Some values start away from their defaults, so that a restore to the defaults would show.
    for (const auto& closer : closers)
    {
        // Every pair of closer and case gets a new harness, so a value left behind by one pair
        // cannot hide or cause a failure in the next.
        for (const auto& c : makeTransactionCases())
        {
            SettingsHarness harness (twoOutputs());
            // With 90 as the opening tempo, the plus button's step of 10 gives 100. A cancel must
            // then return 90, where a reset to the default would give 120. The value has to be set
            // before the window opens to belong to its opening state.
            harness.processor().previewBpm = 90;
            harness.processor().tailEndMs[2] = 1200;
            // A template and layout of the test's own give the naming editor's reset button
            // something to replace.
            zorvi::ui::saveExportNamingTemplate ("{instrument}_{velocity}", "<NAMING_LAYOUT version=\"1\"/>");

            auto window = harness.openWindow();
            // Read after opening and not before, because opening has effects of its own, such as
            // unmuting the inputs. The transaction is measured from this point.
            const auto before = c.read (harness);
            c.change (*window, harness);
            const auto during = c.read (harness);
            // Without this check a control that does nothing would pass the cancel comparisons,
            // since its value would equal the opening one anyway.
            EXPECT_NE (during, before) << c.name << ": the change did not act at once";

            closer.close (*window);
            EXPECT_EQ (c.read (harness), closer.keeps ? during : before) << c.name << " after " << closer.name;
            // Comparing the whole list checks the number of close reports as well as the flag:
            // none, or a second one, fails too.
            EXPECT_EQ (harness.closes, std::vector<bool> { closer.keeps }) << c.name << " after " << closer.name;
            EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
        }
    }
}

// Catches Esc with a modifier taken as CANCEL, and other keys swallowed.
TEST (SettingsTransaction, OnlyAPlainEscCancels)
{
    SettingsHarness harness;
    auto window = harness.openWindow();
    // Returning false tells JUCE that the key was not used, so it can go on to other handlers.
    EXPECT_FALSE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (window->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (harness.closes.empty());
    EXPECT_FALSE (window->isClosing());
}

// Catches a second CANCEL or OK (before the window is deleted) restoring or applying again, or
// telling the editor twice.
TEST (SettingsTransaction, ASecondCloseDoesNothing)
{
    struct Case { const char* first; bool firstKeeps; };
    for (const auto& c : { Case { "CANCEL", false }, Case { "OK", true } })
    {
        SettingsHarness harness;
        auto window = harness.openWindow();
        click (window->bpmStepper.getPlusButton());
        // Item ids for mono inputs are 1000 plus the channel index, so 1003 stages channel index 3
        // for slot 4. Unlike the tempo, this choice waits in the window until OK.
        window->slotInputBoxes[4].setSelectedId (1003, juce::sendNotificationSync);
        click (c.firstKeeps ? window->okButton : window->cancelButton);

        // Changed after closing: nothing may write these again.
        harness.processor().previewBpm = 200;
        // Channel 7 differs from the staged 3, so a second OK that wrote the slots again would
        // show. In the same way a tempo of 200 would be lost to a second cancel, which would
        // restore 120.
        harness.processor().setCaptureSlotInput (4, 7, false);
        // The test still holds the window after its first close, so these three calls reach it,
        // and each way of closing is tried against a window that is already closing.
        click (window->cancelButton);
        click (window->okButton);
        window->cancelAndClose();
        EXPECT_EQ (harness.closes, std::vector<bool> { c.firstKeeps }) << c.first;
        EXPECT_EQ (harness.processor().previewBpm.load(), 200) << c.first;
        EXPECT_EQ (harness.processor().getCaptureSlotInfo (4).inputChannel, 7) << c.first;
    }
}

// Catches an OK that closes or writes slot inputs although the device refused the setup, and a
// CANCEL afterwards that does not put the opening device back.
TEST (SettingsTransaction, FailedOkStaysOpenAndALaterCancelRestoresTheDevice)
{
    SettingsHarness harness (twoOutputs());
    auto window = harness.openWindow();
    window->outputDeviceBox.setSelectedId (2, juce::sendNotificationSync);
    // The test stops here if the switch failed, because finding "Interface" after the cancel would
    // then prove nothing.
    ASSERT_EQ (harness.manager().getAudioDeviceSetup().outputDeviceName, "Speakers");
    // Stages channel index 2 for slot 0, which opened on channel 0. Reading 0 after the failed OK
    // therefore shows that the slot was not written.
    window->slotInputBoxes[0].setSelectedId (1002, juce::sendNotificationSync);

    // The interface disappears: the rate check at OK cannot read it.
    harness.type().unplug ("Interface");
    click (window->okButton);
    EXPECT_TRUE (harness.closes.empty());
    EXPECT_FALSE (window->isClosing());
    // The harness records an alert as its title, a slash and its message. Comparing the whole list
    // also rules out a second alert.
    EXPECT_EQ (harness.alerts.messages,
               juce::StringArray ("Audio Settings/Cannot read the interface sample rate. Check that the audio interface is available."));
    EXPECT_EQ (harness.processor().getCaptureSlotInfo (0).inputChannel, 0) << "a slot was written by a failed OK";

    // Both directions come back before the cancel, since the opening setup used the interface for
    // input and output and needs both to be reopened.
    harness.type().plugInput (device ("Interface", 8, 48000.0));
    harness.type().plugOutput (device ("Interface", 2, 48000.0));
    click (window->cancelButton);
    // A single entry: the failed OK reported no close, and the cancel reports one without keeping.
    EXPECT_EQ (harness.closes, std::vector<bool> { false });
    const auto setup = harness.manager().getAudioDeviceSetup();
    EXPECT_EQ (setup.outputDeviceName, "Interface");
    EXPECT_EQ (setup.inputDeviceName, "Interface");
    ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (harness.manager().getCurrentAudioDevice()->isOpen());
}

// Catches OK writing slots the user never touched (even when the device lost their input), and
// "None" not clearing a slot.
TEST (SettingsTransaction, OkWritesOnlyEditedSlots)
{
    SettingsHarness harness;
    auto& processor = harness.processor();
    // A slot may hold a channel that the current device lacks. OK must leave 20 in place if the
    // user did not edit the slot, so that the assignment is still there when a larger device
    // returns.
    processor.setCaptureSlotInput (3, 20, false); // beyond the 8 inputs of the device
    processor.setCaptureSlotInput (4, 6, true);
    processor.setCaptureSlotInput (1, 2, false);
    auto window = harness.openWindow();

    window->slotInputBoxes[1].setSelectedId (1, juce::sendNotificationSync);    // None
    // Slot 4 goes from a stereo input at channel index 6 to mono at index 5, so both the channel
    // and the stereo flag must be written.
    window->slotInputBoxes[4].setSelectedId (1005, juce::sendNotificationSync); // Mono 6
    click (window->okButton);

    ASSERT_EQ (harness.closes, std::vector<bool> { true });
    // Id 1 is the "None" entry, and -1 is how the processor stores a slot without an input.
    EXPECT_EQ (processor.getCaptureSlotInfo (1).inputChannel, -1);
    EXPECT_FALSE (processor.getCaptureSlotInfo (1).stereo);
    EXPECT_EQ (processor.getCaptureSlotInfo (3).inputChannel, 20);
    EXPECT_EQ (processor.getCaptureSlotInfo (4).inputChannel, 5);
    EXPECT_FALSE (processor.getCaptureSlotInfo (4).stereo);
    EXPECT_EQ (processor.getCaptureSlotInfo (0).inputChannel, 0);
    // JUCE stores the open inputs as a binary number with channel 0 as the last digit. Six ones
    // are channels 0 to 5, up to the Mono 6 just chosen for slot 4. The device's 8 inputs would
    // give eight digits if nothing were narrowed, and slot 3's channel 20 adds none.
    EXPECT_EQ (harness.settings().getXmlValue ("audioSetup")->getStringAttribute ("audioDeviceInChans"), "111111")
        << "OK did not narrow the inputs to those the slots use, or did not store the device state";
}
