// Pictures of the main window in its states at 100 % and 200 %, for a look by eye
// (scripts/screenshots-main-window): recording, review, playback, markers, dialogs, refusal notices, the notice of
// takes missing audio, the carousel,
// About, a help box and a slot change half way along its cross-fade. Each state is also checked for a few things it must show, and for its
// texts: whole, inside their controls and apart.

#include "MainWindowHarness.h"
#include "ui/editor/EditorGeometry.h"
#include "ui/toolkit/ContextHelp.h"

using namespace zorvi::ui::testing;

namespace
{
// Feeds a few blocks of a decaying tone into input 1, so the header's live waveform has a shape.
void feedInput (Processor& processor, float level)
{
    auto block = zorvi::test::makeBlock (processor, 480);
    for (int b = 0; b < 40; ++b)
    {
        block.clear();
        for (int i = 0; i < 480; ++i)
            block.setSample (0, i, level * (float) std::sin (0.05 * (b * 480 + i)) * (float) std::exp (-(double) ((b % 10) * 480 + i) / 2000.0));
        zorvi::test::runBlock (processor, block);
    }
}

// The same, without the UI tick (which would end states the test set by hand); what is on top of
// the window shows its texts whole, inside their controls and apart.
void saveAsIs (MainWindowHarness& window, const juce::String& state, int preset, const std::vector<EllipsisAllowed>& allowed = {})
{
    const auto picture = "main-window-" + state + "-" + juce::String (preset == 0 ? 100 : 200);
    saveScreenshotIfRequested (window.render(), picture);
    EXPECT_GT (expectTextsWholeAndApart (frontmostCover (window.editor()), picture, preset == 0 ? 1.0f : 2.0f, allowed), 0u) << picture;
}

void save (MainWindowHarness& window, const juce::String& state, int preset)
{
    window.uiTick();
    saveAsIs (window, state, preset);
}
} // namespace

// Catches a state of the main window that fails to draw (and writes its pictures when asked).
TEST (MainWindowSnapshot, States)
{
    for (int preset : { 0, 2 })
    {
        {
            MainWindowHarness window (true, preset);
            EXPECT_EQ (window.editor().getWidth(), preset == 0 ? 700 : 1400);
            save (window, "empty", preset);
        }
        {
            MainWindowHarness window (true, preset);
            feedInput (window.processor(), 0.3f);
            window.processor().noiseFloorLearnSlot = 0;
            window.processor().noiseFloorLearnMask = 1;
            window.processor().noiseFloorLearnRemaining = window.processor().getNoiseFloorLearnLength() * 2 / 5;
            for (int i = 0; i < 30; ++i)
                window.uiTick();
            EXPECT_GT (window.editor().learningMessageLevel, 0.9f);
            save (window, "learning", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 10, true);
            window.processor().setListening (true);
            ASSERT_TRUE (window.processor().listening.load());
            feedInput (window.processor(), 0.6f);
            save (window, "listening", preset);
        }
        {
            // Listening in a new session: LISTEN's face with its pulsing bars, the live waveform.
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.processor().setListening (true);
            ASSERT_TRUE (window.processor().listening.load());
            feedInput (window.processor(), 0.6f);
            save (window, "listening-new-session", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 7, false);
            window.editor().selectAndPreviewMatrixCell (1, 1, true);
            window.processor().setListening (true);
            window.editor().requestRecordingPause();
            window.processor().listening = false;
            window.tick();
            EXPECT_EQ (window.editor().statusText, "REC PAUSED V02 RR03");
            EXPECT_TRUE (window.editor().recordingPaused);
            save (window, "paused", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 25, true);
            window.editor().refreshLiveReviewSelection();
            window.editor().resized();
            EXPECT_TRUE (window.editor().liveReviewAcceptReady());
            save (window, "accept-ready", preset);

            // STOP: the recording controls are back, ACCEPT stays below them.
            window.processor().stopLiveReview();
            ASSERT_TRUE (window.processor().stopped.load());
            save (window, "accept-after-stop", preset);
            EXPECT_TRUE (window.editor().liveReviewButtons[0].isVisible());
        }
        {
            // LISTEN refused for want of a noise floor: the hint bubble below LEARN.
            MainWindowHarness window (true, preset);
            window.editor().showNoiseFloorRequiredHint();
            window.tick (60);
            EXPECT_TRUE (window.editor().noiseFloorHintBubble.isVisible());
            saveAsIs (window, "noise-floor-hint", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 25, false);
            window.editor().startMatrixPlayback();
            EXPECT_TRUE (window.editor().playbackRunning);
            save (window, "playback", preset);
        }
        {
            // A hit being captured: the listening frame, REC START gone, RECORDING with the live ring.
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (4, 3, 5, true);
            feedInput (window.processor(), 0.5f);
            window.processor().setListening (true);
            ASSERT_TRUE (window.processor().listening.load());
            window.uiTick();
            auto& e = window.editor();
            e.statsReady = false; // a hit in progress: no cell is armed meanwhile
            e.capturing = true;
            e.capturingColumn = 1;
            e.capturingRow = 2;
            EXPECT_GE (window.processor().getWaveformDisplaySnapshot().count, 2);
            saveAsIs (window, "capturing", preset);
            e.capturing = false;
            e.statsReady = true;
            e.nextTargetColumn = 1;
            e.nextTargetRow = 2;
            e.pauseRequested = true;
            // The INFO panel's line is the status itself, three dots and all; nothing is cut.
            saveAsIs (window, "pause-pending", preset, { { "FINISHING HIT..." } });
        }
        {
            // The audio device gone, on an empty matrix and in a paused live review: the INFO
            // panel's recording line says so in place of the cells and of PAUSED.
            for (const bool review : { false, true })
            {
                MainWindowHarness window (true, preset);
                window.learnFloors();
                if (review)
                {
                    window.fill (5, 5, 10, true);
                    window.editor().refreshLiveReviewSelection();
                }
                window.processor().releaseResources();
                juce::StringArray lines;
                window.editor().onInfoPanelText = [&lines] (const juce::String& text, juce::Rectangle<int>) { lines.add (text); };
                save (window, review ? "no-audio-device-review" : "no-audio-device", preset);
                EXPECT_TRUE (lines.contains (zorvi::ui::noAudioDeviceText())) << lines.joinIntoString (" | ");
                window.editor().onInfoPanelText = nullptr;
            }
        }
        {
            // A full 12 x 12 matrix (the smallest rings): a flashing cell, the selection, then the
            // middle of the cross-fade to another slot and a disabled slot's faint rings.
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.processor().setCaptureSlotInput (1, 1, false);
            window.fill (12, 12, 144, false);
            auto& e = window.editor();
            e.selectAndPreviewMatrixCell (4, 6, true);
            e.cellFlash[6 * 12 + 4] = 0.8f;
            saveAsIs (window, "matrix-12x12", preset);
            e.selectedSlot = 1;
            e.previousSelectedSlot = 0;
            e.slotCrossfade = 0.5f;
            e.slotCrossfadeStartMs = e.clock.nowMs() - 215.0;
            saveAsIs (window, "matrix-crossfade", preset);
            e.selectedSlot = 0;
            e.previousSelectedSlot = 0;
            e.slotCrossfade = 1.0f;
            window.processor().toggleCaptureSlotEnabled (0);
            EXPECT_FALSE (window.processor().getCaptureSlotInfo (0).active);
            saveAsIs (window, "matrix-slot-off", preset);
        }
        {
            // The inline editors, each opened by the user's double click: a slot's name, then a
            // stepper's typed value.
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 5, 25, false);
            auto& e = window.editor();
            const auto name = e.slotNameAreas[0].toFloat().getCentre();
            window.click (name);
            e.clock.advance (100.0);
            window.click (name);
            // Pictures only: an open editor lies over the texts it edits, which the text check
            // would count as overlaps.
            const auto suffix = juce::String (preset == 0 ? 100 : 200);
            ASSERT_TRUE (e.slotNameEditor.isOpen());
            saveScreenshotIfRequested (window.render(), "main-window-inline-slot-name-" + suffix);
            e.cancelSlotNameEdit();
            window.doubleClick (zorvi::ui::stepperValueBox (e.velocityStepperArea).toFloat().getCentre());
            ASSERT_TRUE (e.stepperValueEditor.isOpen());
            saveScreenshotIfRequested (window.render(), "main-window-inline-stepper-" + suffix);
            e.cancelStepperValueEdit();
        }
        {
            // REC START on a narrowed record range of a finished matrix, then its confirmation.
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (5, 4, 20, false);
            window.processor().setMatrixClamp (1, 4, 1, 4);
            window.editor().recordStartColumn = 2;
            window.editor().recordStartRow = 1;
            window.editor().recordStartSet = true;
            window.editor().updateControlState();
            save (window, "rec-start-range", preset);
            window.clickOn (window.editor().listenButton);
            ASSERT_NE (window.editor().punchDialog, nullptr);
            save (window, "record-range-dialog", preset);
        }
        {
            // A live review with capture numbers, the selected cell and FROM HERE.
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (4, 4, 16, true);
            window.editor().refreshLiveReviewSelection();
            window.editor().selectedColumn = 1;
            window.editor().selectedRow = 2;
            window.clickOn (window.editor().liveReviewButtons[2]);
            EXPECT_TRUE (window.editor().retakeFromHere);
            saveAsIs (window, "review-from-here", preset);
        }
        {
            // A review in which take #6 lost audio to the device's dropped cycles: its cell framed
            // and its number red with AUDIO MISSING, selected, the INFO panel on it; the same in a
            // 12 x 12 matrix, where the cell has room for the number and a "!" only.
            for (const int size : { 4, 12 })
            {
                MainWindowHarness window (true, preset);
                window.learnFloors();
                window.fill (size, size, size == 4 ? 16 : 100, true);
                {
                    auto& p = window.processor();
                    const std::lock_guard<std::mutex> lock (p.samplesMutex);
                    for (auto& sample : p.samples)
                        if (sample.sourceOrder == 5)
                            sample.droppedDeviceCycles = 3;
                    ++p.sampleEditGeneration;
                }
                window.editor().refreshLiveReviewSelection();
                window.editor().selectedColumn = 1;
                window.editor().selectedRow = 1;
                window.editor().loadSelectedCellProcessingSettings (true);
                window.editor().refreshInfoWaveformSnapshot (true);
                save (window, size == 4 ? "review-audio-missing" : "review-audio-missing-12x12", preset);
            }
        }
        {
            // Five takes missing audio, told in the window's one notice by their numbers and cells.
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.fill (4, 4, 16, true);
            auto& p = window.processor();
            {
                const std::lock_guard<std::mutex> lock (p.samplesMutex);
                for (auto& sample : p.samples)
                    if (sample.sourceOrder % 3 == 1)
                        sample.droppedDeviceCycles = 2;
                ++p.sampleEditGeneration;
            }
            for (const int take : { 2, 5, 8, 11, 14 })
                p.noteDamagedTakeFiled (take);
            window.editor().importAlertLauncher = nullptr;
            window.tick();
            ASSERT_NE (window.editor().damagedTakesNotice, nullptr);
            EXPECT_TRUE (window.editor().damagedTakesNotice->getMessage().startsWith ("5 takes are missing audio: #2 (V"));
            save (window, "notice-takes-missing-audio", preset);
        }
        {
            MainWindowHarness window (true, preset);
            window.fill (3, 3, 9, false);
            window.clickOn (window.editor().clearButton);
            ASSERT_NE (window.editor().clearDialog, nullptr);
            save (window, "reset-dialog", preset);
        }
        {
            // Refusals told in the window: the lead star over recorded samples, a resize that
            // would drop recorded cells.
            MainWindowHarness window (true, preset);
            window.fill (5, 5, 25, false);
            window.processor().setCaptureSlotInput (1, 1, false);
            window.click (window.editor().slotLeadStarAreas[1].toFloat().getCentre());
            ASSERT_NE (window.editor().noticeDialog, nullptr);
            save (window, "notice-lead", preset);
            window.clickOn (window.editor().noticeDialog->getPrimaryButton());
            const auto& stepper = window.editor().velocityStepperArea;
            window.click ({ (float) stepper.getX() + 4.0f, zorvi::ui::stepperValueBox (stepper).toFloat().getCentreY() });
            ASSERT_NE (window.editor().noticeDialog, nullptr);
            save (window, "notice-resize", preset);
        }
        {
            // The carousel at each of its four positions.
            MainWindowHarness window (true, preset);
            window.fill (2, 2, 4, false);
            const char* names[] = { "instr", "import", "export", "live" };
            for (const char* name : names)
            {
                window.click ({ 643.0f, 27.5f });
                window.move ({ 586.0f, 27.5f });
                save (window, juce::String ("carousel-") + name, preset);
            }
            EXPECT_EQ (window.editor().sourceSelector.getCarouselPosition(), 0);
        }
        {
            MainWindowHarness window (true, preset);
            window.click (window.editor().logoArea.toFloat().getCentre());
            for (int i = 0; i < 30; ++i)
                window.uiTick();
            window.render(); // the panel's paint places its link
            window.move (window.editor().aboutLinkArea.toFloat().getCentre());
            EXPECT_TRUE (window.editor().aboutLinkHovered);
            save (window, "about", preset);
        }
        {
            // A help box near the right edge flips to the left of the pointer.
            MainWindowHarness window (true, preset);
            window.clickOn (window.editor().helpButton);
            window.move ({ 643.0f, 27.5f });
            for (int i = 0; i < 115; ++i)
                window.uiTick();
            auto& e = window.editor();
            EXPECT_TRUE (e.hoverHelpText.isNotEmpty());
            saveScreenshotIfRequested (window.render(), "main-window-help-" + juce::String (preset == 0 ? 100 : 200));
            // The box covers the header's texts below it: its own lines are drawn whole inside it.
            const float scale = preset == 0 ? 1.0f : 2.0f;
            const auto box = zorvi::ui::helpTooltipBox (e.hoverHelpAnchor,
                                                        zorvi::ui::helpTooltipTextHeight (zorvi::ui::layoutHelpTooltip (e.hoverHelpText)))
                                 .toFloat()
                             * scale;
            juce::String inside;
            for (const auto& run : zorvi::test::recordDrawnText (e))
            {
                if (! box.contains (run.ink))
                    continue;
                EXPECT_FALSE (run.cutShort) << run.text;
                inside << run.text;
            }
            // (drawn last: the header texts the box hides come before it)
            EXPECT_TRUE (inside.endsWith (e.hoverHelpText.removeCharacters (" "))) << inside << ": the help sentence whole inside its box";
        }
        {
            MainWindowHarness window (true, preset);
            zorvi::test::ScopedTemporaryFolder folder;
            const auto stem = folder.get().getChildFile ("Kick In.wav");
            ASSERT_TRUE (stem.replaceWithText ("RIFF"));
            const auto other = folder.get().getChildFile ("Snare Top.wav");
            ASSERT_TRUE (other.replaceWithText ("RIFF"));
            window.editor().fileDragEnter (juce::StringArray { stem.getFullPathName(), other.getFullPathName() }, 10, 10);
            EXPECT_TRUE (window.editor().dropHover);
            save (window, "drop", preset);
        }
        {
            // A slot change half way along its wave, to a slot with rings of its own: the full 12 x 12
            // matrix, the cells above the wave in slot 2's colours and rings, those below it still in
            // slot 1's, both rings faded in between.
            MainWindowHarness window (true, preset);
            window.learnFloors();
            window.processor().setCaptureSlotInput (1, 1, false);
            window.fill (12, 12, 144, false);
            window.giveSlotItsOwnWaveforms (1, 0.4f, true);
            window.uiTick();
            window.render();
            auto& e = window.editor();
            e.selectCaptureSlot (1, false);
            window.tick (52);
            ASSERT_GT (e.slotCrossfade, 0.3f);
            ASSERT_LT (e.slotCrossfade, 0.7f);
            saveAsIs (window, "slot-crossfade", preset);
        }
    }
}

// Catches a noise-floor read-out that runs into LEARN beside it or is cut short: the longest ones
// (a manual floor, a stem's and an instrument's automatic floors at -96 dB), at 100 % and 200 %.
TEST (MainWindowSnapshot, NoiseFloorReadoutsStayClearOfLearn)
{
    using Mode = Processor::InputSourceMode;
    const struct
    {
        const char* state;
        std::function<void (Processor&)> set;
    } readouts[] = {
        { "nf-manual",
          [] (Processor& p) {
              p.manualNoiseFloorEnabled = true;
              p.manualNoiseFloorDb = -96.0f;
          } },
        { "nf-stems",
          [] (Processor& p) {
              p.sourceMode = Mode::AudioStems;
              p.noiseMask = 1;
              p.offlineNoise[0] = -96.0f;
          } },
        { "nf-instrument",
          [] (Processor& p) {
              p.sourceMode = Mode::VirtualInstrument;
              p.instrumentNoiseGain[0] = 1.0e-6f;
          } },
    };
    for (int preset : { 0, 2 })
    {
        for (const auto& r : readouts)
        {
            SCOPED_TRACE (r.state);
            MainWindowHarness window (true, preset);
            auto& e = window.editor();
            r.set (window.processor());
            saveAsIs (window, r.state, preset);
            const float scale = e.getUiScaleFactor();
            const float learnX = (float) e.learnButtonArea.getX() * scale;
            bool found = false;
            for (const auto& run : zorvi::test::recordDrawnText (e))
            {
                if (! run.text.startsWith ("NF") || ! e.waveformDisplayArea.toFloat().transformedBy (juce::AffineTransform::scale (scale)).intersects (run.ink))
                    continue;
                found = true;
                EXPECT_TRUE (run.text.endsWith ("-96.0dB")) << run.text << " is cut short";
                EXPECT_FALSE (run.cutShort) << run.text;
                EXPECT_LE (run.ink.getRight(), learnX - 4.0f * scale) << run.text << " runs into LEARN";
            }
            EXPECT_TRUE (found);
        }
    }
}
