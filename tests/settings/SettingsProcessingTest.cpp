// The settings window's SAMPLE PLAYBACK and SAMPLE TRIM controls, RESET DEFAULTS and RELOAD AND
// APPLY with its confirmation and completion.

#include "SettingsTestSupport.h"

#include "import/StemAnalysis.h"

using zorvi::test::click;
using zorvi::test::describeTail;
using zorvi::test::SettingsHarness;

namespace
{
using Window = MinimalAudioSettingsComponent;
using Processor = ZorviQuendalAudioProcessor;

// Clicks the slot button until the window reports the wanted zero-based slot. A fresh window
// starts on slot 0, so slot 2 takes two clicks, and the button wraps from SL10 to SL1, so 0 to 9
// can all be reached. Any other number would keep the loop running forever.
void selectTailSlot (Window& window, int slot)
{
    while (window.getSelectedTailSlot() != slot)
        click (window.tailSlotButton);
}

/** Files one sample that carries slot `slot` into cell (column, row), with the given applied end
    and start offset. */
void fileSampleForSlot (Processor& processor, int slot, int column, int row, int endSamples, int offsetSamples, double rate)
{
    // The audio is one silent channel of 4096 samples. The applied end is stored as a bare number
    // beside it, so callers can pass ends such as 30000 that lie well past the buffer.
    Processor::CapturedSample sample;
    sample.audio.writable().setSize (1, 4096);
    sample.audio.writable().clear();
    sample.sampleRate = rate;
    // Only this slot gets a channel range here: one channel, starting at channel 0. The other
    // slots keep the defaults of a new sample, which is what lets a test file a sample that does
    // not count for SL3.
    sample.slotChannelStarts[(size_t) slot] = 0;
    sample.slotChannelCounts[(size_t) slot] = 1;
    sample.slotAppliedEndSamples[(size_t) slot] = endSamples;
    sample.appliedOffsetSamples = offsetSamples;
    // The lock is held to the end of the function, so the new sample and the cell pointing at it
    // change together for any code that takes the same mutex.
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    processor.samples.push_back (std::move (sample));
    // Cells lie row by row, with maxMatrixSize cells to a row: column 3, row 2 is 3 + 2 *
    // maxMatrixSize. The index is read after the push, so size minus one is the sample just added.
    processor.matrixTable[(size_t) (column + row * Processor::maxMatrixSize)].sampleIndex = (int) processor.samples.size() - 1;
}
} // namespace

// Catches values stored outside their ranges, DIVISION not cycling, the noise floor stored in
// tenths, fades longer than a manual tail, a manual tail not taken from the library, and the
// tail row's cycles going the wrong way.
TEST (SettingsProcessing, ControlsStoreTheirValuesWithinTheRules)
{
    // Each case acts on a fresh window and then reads the result back as one string, so a stored
    // value, a button's text and an enabled state can be checked together.
    struct Case { const char* name; std::function<void (Window&, Processor&)> act; std::function<juce::String (Window&, Processor&)> read; const char* expected; };
    // Out-of-range values go straight to onValueChange, past the stepper's buttons, so the limits
    // have to hold in the handler itself. The noise floor handler takes tenths of a decibel: -600
    // is stored as -60.0, and -2000 would be -200.0 but stops at -96.0. Tail results read as mode,
    // end, fade and curve, so "MAN 500 / 500 / 0" is a 3000 ms fade cut to a 500 ms manual tail.
    const Case cases[] = {
        { "BPM above the range", [] (Window& w, Processor&) { w.bpmStepper.onValueChange (1000); },
          [] (Window&, Processor& p) { return juce::String (p.previewBpm.load()); }, "300" },
        { "BPM below the range", [] (Window& w, Processor&) { w.bpmStepper.onValueChange (10); },
          [] (Window&, Processor& p) { return juce::String (p.previewBpm.load()); }, "40" },
        { "DIVISION twice", [] (Window& w, Processor&) { click (w.divisionButton); click (w.divisionButton); },
          [] (Window& w, Processor& p) { return w.divisionButton.getButtonText() + " " + juce::String (p.previewDivision.load()); }, "1/16 16" },
        { "DIVISION once", [] (Window& w, Processor&) { click (w.divisionButton); },
          [] (Window& w, Processor& p) { return w.divisionButton.getButtonText() + " " + juce::String (p.previewDivision.load()); }, "1/32 32" },
        { "noise floor -600", [] (Window& w, Processor&) { w.noiseFloorStepper.onValueChange (-600); w.noiseFloorStepper.onValueChange (-600); },
          [] (Window&, Processor& p) { return juce::String (p.manualNoiseFloorDb.load(), 1); }, "-60.0" },
        { "noise floor below", [] (Window& w, Processor&) { w.noiseFloorStepper.onValueChange (-2000); },
          [] (Window&, Processor& p) { return juce::String (p.manualNoiseFloorDb.load(), 1); }, "-96.0" },
        { "noise floor above", [] (Window& w, Processor&) { w.noiseFloorStepper.onValueChange (0); },
          [] (Window&, Processor& p) { return juce::String (p.manualNoiseFloorDb.load(), 1); }, "-10.0" },
        { "start offset above", [] (Window& w, Processor&) { w.startOffsetStepper.onValueChange (99); },
          [] (Window&, Processor& p) { return juce::String (p.sampleStartOffsetMs.load()); }, "20" },
        { "end threshold and pad", [] (Window& w, Processor&) { w.endThresholdStepper.onValueChange (40); w.endPadStepper.onValueChange (-5); },
          [] (Window&, Processor& p) { return juce::String (p.autoEndThresholdDb.load()) + " " + juce::String (p.autoEndPadMs.load()); }, "36 0" },
        { "SL3 manual 500, FADE OUT 3000",
          [] (Window& w, Processor& p) { p.tailManual[2] = true; p.tailEndMs[2] = 500; selectTailSlot (w, 2); w.fadeOutStepper.onValueChange (3000); },
          [] (Window&, Processor& p) { return describeTail (p, 2); }, "MAN 500 / 500 / 0" },
        { "SL3 automatic, FADE OUT 3000",
          [] (Window& w, Processor& p) { p.tailEndMs[2] = 500; selectTailSlot (w, 2); w.fadeOutStepper.onValueChange (3000); },
          [] (Window&, Processor& p) { return describeTail (p, 2); }, "AUTO 500 / 3000 / 0" },
        { "SL3 AUTO to MAN without audio",
          [] (Window& w, Processor&) { selectTailSlot (w, 2); click (w.tailModeButton); },
          [] (Window& w, Processor& p) { return describeTail (p, 2) + " " + w.tailModeButton.getButtonText() + " " + juce::String ((int) w.tailEndStepper.isEnabled()); },
          "MAN 1000 / 150 / 0 MAN 1" },
        { "SL3 AUTO to MAN from the library",
          [] (Window& w, Processor& p)
          {
              // This sample sits in the highest column of the three but has no audio for SL3, so
              // it must be passed over. Choosing by column alone would give 9000 / 48000, about
              // 188 ms.
              fileSampleForSlot (p, 0, 4, 0, 9000, 0, 48000.0);      // another slot only
              // This one would give 30000 / 48000 = 625 ms. It is in a higher row than the next
              // sample but a lower column, so the result shows that the column decides.
              fileSampleForSlot (p, 2, 1, 3, 30000, 0, 48000.0);     // a lower column
              // The expected 995 comes from here: the end plus the negative offset is 44100 - 220
              // = 43880 samples, which at this sample's own 44100 Hz is 995.01 ms.
              fileSampleForSlot (p, 2, 3, 2, 44100, -220, 44100.0);  // the highest column with SL3
              // The fade starts longer than the tail about to be found, so the switch to MAN has
              // to shorten it from 2000 to 995 as well.
              p.fadeOutMs[2] = 2000;
              selectTailSlot (w, 2);
              // The tail is looked up on the click from AUTO to MAN, so the samples and the fade
              // must be in place before it.
              click (w.tailModeButton);
          },
          // The END field keeps its 10 ms grid: it shows the nearest step of the stored 995.
          [] (Window& w, Processor& p) { return describeTail (p, 2) + " " + juce::String (w.tailEndStepper.getValue()); }, "MAN 995 / 995 / 0 1000" },
        { "SL3 MAN to AUTO keeps tail and fade",
          [] (Window& w, Processor& p) { p.tailManual[2] = true; p.tailEndMs[2] = 700; p.fadeOutMs[2] = 300; selectTailSlot (w, 2); click (w.tailModeButton); },
          [] (Window& w, Processor& p) { return describeTail (p, 2) + " " + juce::String ((int) w.tailEndStepper.isEnabled()); }, "AUTO 700 / 300 / 0 0" },
        { "manual END on SL3",
          [] (Window& w, Processor& p) { p.fadeOutMs[2] = 900; selectTailSlot (w, 2); w.tailEndStepper.onValueChange (600); },
          [] (Window&, Processor& p) { return describeTail (p, 2); }, "MAN 600 / 600 / 0" },
        { "slot button from SL10", [] (Window& w, Processor&) { selectTailSlot (w, 9); click (w.tailSlotButton); },
          [] (Window& w, Processor&) { return w.tailSlotButton.getButtonText(); }, "SL1 SLOT1" },
        { "CURVE from EXPONENTIAL", [] (Window& w, Processor&) { click (w.curveButton); click (w.curveButton); click (w.curveButton); },
          [] (Window& w, Processor& p) { return w.curveButton.getButtonText() + " " + juce::String (p.fadeCurve[0].load()); }, "LINEAR 0" },
        { "CURVE from a stored 7", [] (Window& w, Processor& p) { p.fadeCurve[0] = 7; click (w.curveButton); },
          [] (Window& w, Processor& p) { return w.curveButton.getButtonText() + " " + juce::String (p.fadeCurve[0].load()); }, "SMOOTH 1" },
        { "NOISE FLOOR mode", [] (Window& w, Processor&) { click (w.noiseFloorModeButton); },
          [] (Window& w, Processor& p) { return w.noiseFloorModeButton.getButtonText() + " " + juce::String ((int) p.manualNoiseFloorEnabled.load()) + " " + juce::String ((int) w.noiseFloorStepper.isEnabled()); },
          "MANUAL 1 1" },
        { "RESET DEFAULTS",
          [] (Window& w, Processor& p)
          {
              // Division and BPM move off their defaults, to 32 and 130, to show that the reset
              // leaves them alone: the expected text still holds "130 32".
              click (w.divisionButton);
              click (w.bpmStepper.getPlusButton());
              // All ten slots get values unlike the defaults, though the window shows only one at
              // a time, so a reset limited to the selected slot would fail.
              for (int slot = 0; slot < 10; ++slot)
              {
                  p.tailManual[(size_t) slot] = true;
                  p.tailEndMs[(size_t) slot] = 300;
                  p.fadeOutMs[(size_t) slot] = 200;
                  p.fadeCurve[(size_t) slot] = 2;
              }
              // These are written straight to the processor, so the window's controls are not told
              // of them. The reset has to put back both the stored values and what the controls
              // show.
              p.manualNoiseFloorEnabled = true;
              p.manualNoiseFloorDb = -30.0f;
              p.sampleStartOffsetMs = 10;
              p.autoEndThresholdDb = 20;
              p.autoEndPadMs = 500;
              click (w.resetDefaultsButton);
          },
          [] (Window& w, Processor& p)
          {
              // The text has three parts: the ten tails with the shared trim values, then BPM and
              // division, then the controls' own texts. The last part catches a reset that
              // corrects the processor but leaves old values on screen.
              juce::String text;
              for (int slot = 0; slot < 10; ++slot)
                  text << describeTail (p, slot) << "; ";
              return text + juce::String (p.sampleStartOffsetMs.load()) + " " + juce::String ((int) p.manualNoiseFloorEnabled.load())
                     + " " + juce::String (p.manualNoiseFloorDb.load(), 1) + " " + juce::String (p.autoEndThresholdDb.load()) + " "
                     + juce::String (p.autoEndPadMs.load()) + " | " + juce::String (p.previewBpm.load()) + " " + juce::String (p.previewDivision.load())
                     + " | " + w.startOffsetStepper.formatValueText (true) + " " + w.noiseFloorStepper.formatValueText (true) + " "
                     + w.fadeOutStepper.formatValueText (true) + " " + w.endPadStepper.formatValueText (true) + " " + w.noiseFloorModeButton.getButtonText();
          },
          "AUTO 1000 / 150 / 0; AUTO 1000 / 150 / 0; AUTO 1000 / 150 / 0; AUTO 1000 / 150 / 0; AUTO 1000 / 150 / 0; AUTO 1000 / 150 / 0; "
          "AUTO 1000 / 150 / 0; AUTO 1000 / 150 / 0; AUTO 1000 / 150 / 0; AUTO 1000 / 150 / 0; -5 0 -60.0 6 180 | 130 32 | -5 ms -60.0 dB 150 ms 180 ms AUTO" },
    };
    for (const auto& c : cases)
    {
        // A new harness for each case keeps one case's stored values out of the next. The window
        // is declared after the harness, so it is destroyed first.
        SettingsHarness harness;
        auto window = harness.openWindow();
        c.act (*window, harness.processor());
        EXPECT_EQ (c.read (*window, harness.processor()), c.expected) << c.name;
    }
}

// Catches RELOAD AND APPLY enabled without anything to apply, or left disabled after a change
// re-processing would notice.
TEST (SettingsProcessing, ReloadAndApplyIsEnabledExactlyWhileTheSettingsDiffer)
{
    // One window serves all the cases below, so each revert must bring back the exact starting
    // values; a leftover difference would keep the button enabled in later cases.
    SettingsHarness harness;
    auto window = harness.openWindow();
    EXPECT_FALSE (window->reloadApplyButton.isEnabled());

    struct Case { const char* name; std::function<void()> change; std::function<void()> revert; };
    auto& w = *window;
    // The curve button steps forward through three curves, so one click to change it needs two
    // more to come back round. The two mode buttons have two states and return on the second
    // click.
    const Case cases[] = {
        { "start offset", [&] { click (w.startOffsetStepper.getPlusButton()); }, [&] { click (w.startOffsetStepper.getMinusButton()); } },
        { "end threshold", [&] { click (w.endThresholdStepper.getPlusButton()); }, [&] { click (w.endThresholdStepper.getMinusButton()); } },
        { "end pad", [&] { click (w.endPadStepper.getPlusButton()); }, [&] { click (w.endPadStepper.getMinusButton()); } },
        { "noise floor mode", [&] { click (w.noiseFloorModeButton); }, [&] { click (w.noiseFloorModeButton); } },
        { "fade", [&] { click (w.fadeOutStepper.getPlusButton()); }, [&] { click (w.fadeOutStepper.getMinusButton()); } },
        { "curve", [&] { click (w.curveButton); }, [&] { click (w.curveButton); click (w.curveButton); } },
        { "tail mode", [&] { click (w.tailModeButton); }, [&] { click (w.tailModeButton); } },
    };
    for (const auto& c : cases)
    {
        c.change();
        EXPECT_TRUE (w.reloadApplyButton.isEnabled()) << c.name;
        c.revert();
        EXPECT_FALSE (w.reloadApplyButton.isEnabled()) << c.name << " reverted";
    }

    // An automatic slot's tail length is not compared; BPM is no processing value.
    harness.processor().tailEndMs[4] = 2000;
    click (w.bpmStepper.getPlusButton());
    // The tail length above was written directly to the processor, which runs no handler of the
    // window, so the comparison is asked for explicitly. Slot 4 is still automatic, so its 2000 ms
    // must not count as a difference.
    w.updateApplyState();
    EXPECT_FALSE (w.reloadApplyButton.isEnabled());
}

// Catches the wrong confirmation text for the library's source, a re-processing started without
// the user's APPLY, or started twice.
TEST (SettingsProcessing, ConfirmationNamesWhatIsRebuilt)
{
    struct Case { int captureMode; const char* message; };
    // The capture mode picks the wording: 1 warns that punch edits are replaced, 0 speaks of the
    // retained live captures.
    const Case cases[] = {
        { 1, "Source files will be reloaded and every imported sample will be rebuilt. Current punch edits will be replaced." },
        { 0, "Recorded samples will be rebuilt from their retained live captures." },
    };
    for (const auto& c : cases)
    {
        SettingsHarness harness;
        // The mode is set before the window opens, so the window sees it from the start.
        harness.processor().captureMode = c.captureMode;
        auto window = harness.openWindow();
        click (window->reloadApplyButton); // disabled: the click does nothing
        // Calling the method directly goes round the disabled button, so the method has to check
        // for itself that there is something to apply.
        window->confirmAndApplySampleProcessing();
        EXPECT_TRUE (harness.alerts.confirmations.isEmpty()) << "asked with nothing to apply";

        // One step of the end pad makes the settings differ from the applied ones, which enables
        // the button for the next click.
        click (window->endPadStepper.getPlusButton());
        click (window->reloadApplyButton);
        EXPECT_EQ (harness.alerts.confirmations, juce::StringArray (juce::String ("RELOAD AND APPLY/") + c.message + "/APPLY/CANCEL"));
        // Answer 0 stands for CANCEL and 1 for APPLY.
        ASSERT_TRUE (harness.alerts.answer (0));
        EXPECT_TRUE (harness.reprocessRequests.empty()) << "CANCEL started the re-processing";

        // After CANCEL the settings still differ, so the button works again and asks a second
        // time. Only this APPLY may add a request, hence a count of exactly one.
        click (window->reloadApplyButton);
        ASSERT_TRUE (harness.alerts.answer (1));
        EXPECT_EQ (harness.reprocessRequests.size(), 1u);
    }
}

// Catches a successful apply that CANCEL then undoes, a failure that is silent or disables the
// retry, and a completion that reaches a window already closed.
TEST (SettingsProcessing, CompletionMovesTheSnapshotOrReportsTheFailure)
{
    {
        SettingsHarness harness;
        auto& p = harness.processor();
        auto window = harness.openWindow();
        // These clicks move the start offset from -5 to -4, the fade from 150 to 160 and the BPM
        // from 120 to 130. The first two are processing values; the BPM is not.
        click (window->startOffsetStepper.getPlusButton());
        click (window->fadeOutStepper.getPlusButton());
        click (window->bpmStepper.getPlusButton());
        click (window->reloadApplyButton);
        harness.alerts.answer (1);
        // This stops the test if no request was recorded, since the lines below index the first
        // one.
        ASSERT_EQ (harness.reprocessRequests.size(), 1u);

        p.promotePendingProcessingSettings(); // what the re-processing job does on success
        // The recorded request is the completion callback, called here by hand. The promotion
        // comes first because the button compares the settings with the applied values, which must
        // already match for it to end up disabled.
        harness.reprocessRequests[0] (true, "Rebuilt 3 live samples", {});
        EXPECT_EQ (harness.editorRefreshes, 1);
        EXPECT_FALSE (window->reloadApplyButton.isEnabled());
        EXPECT_TRUE (harness.alerts.messages.isEmpty());

        click (window->endPadStepper.getPlusButton()); // after the apply: CANCEL undoes this one
        click (window->cancelButton);
        // The successful apply moves the point CANCEL returns to, but only for processing values:
        // -4 and 160 stay, the later end pad step from 180 to 190 is undone, and the BPM falls
        // back to 120.
        EXPECT_EQ (p.sampleStartOffsetMs.load(), -4) << "CANCEL undid an applied value";
        EXPECT_EQ (p.fadeOutMs[0].load(), 160);
        EXPECT_EQ (p.autoEndPadMs.load(), 180);
        EXPECT_EQ (p.previewBpm.load(), 120) << "CANCEL kept a value that is not processing";
    }
    {
        SettingsHarness harness;
        auto& p = harness.processor();
        auto window = harness.openWindow();
        click (window->startOffsetStepper.getPlusButton());
        click (window->reloadApplyButton);
        harness.alerts.answer (1);
        // Nothing is promoted before this failure, so the applied offset stays at -5 while the
        // setting stays at -4. That difference keeps the button enabled for another try.
        harness.reprocessRequests[0] (false, "Source file is missing: kick.wav", {});
        EXPECT_EQ (harness.alerts.messages, juce::StringArray ("SAMPLE SETTINGS/Source file is missing: kick.wav"));
        EXPECT_TRUE (window->reloadApplyButton.isEnabled());
        EXPECT_EQ (p.sampleStartOffsetMs.load(), -4);
        EXPECT_EQ (p.appliedSampleStartOffsetMs.load(), -5);
        EXPECT_EQ (harness.editorRefreshes, 0);
        // A failed apply leaves the snapshot where it was, so CANCEL goes all the way back to -5.
        click (window->cancelButton);
        EXPECT_EQ (p.sampleStartOffsetMs.load(), -5);
    }
    {
        SettingsHarness harness;
        auto window = harness.openWindow();
        click (window->startOffsetStepper.getPlusButton());
        click (window->reloadApplyButton);
        harness.alerts.answer (1);
        // The window is destroyed while the request is pending. Both outcomes are then delivered,
        // because success would refresh the editor and failure would show a message, and neither
        // may happen now.
        window.reset();
        harness.reprocessRequests[0] (true, "late", {});
        harness.reprocessRequests[0] (false, "late", {});
        EXPECT_EQ (harness.editorRefreshes, 0);
        EXPECT_TRUE (harness.alerts.messages.isEmpty());
    }
    {
        SettingsHarness harness;
        auto window = harness.openWindow();
        click (window->startOffsetStepper.getPlusButton());
        click (window->reloadApplyButton);
        // Here the window goes one step earlier, with the question still open, so a late APPLY
        // must not start the re-processing.
        window.reset(); // the confirmation is answered after the window closed
        harness.alerts.answer (1);
        EXPECT_TRUE (harness.reprocessRequests.empty());
    }
}
