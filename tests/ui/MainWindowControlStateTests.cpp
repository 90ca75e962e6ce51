// The control state and the timer of the main window, and pixel probes of what it draws.

#include "MainWindowHarness.h"

using namespace zorvi::ui::testing;

namespace
{
// LISTEN's face centre in logical units.
juce::Point<float> listenCentre (Editor& editor)
{
    return (editor.listenButton.getBounds().toFloat() / editor.getUiScaleFactor()).reduced (0.5f).getCentre();
}

bool near (juce::Colour actual, juce::uint32 expected, int tolerance = 3)
{
    const juce::Colour e (expected);
    return std::abs (actual.getRed() - e.getRed()) <= tolerance && std::abs (actual.getGreen() - e.getGreen()) <= tolerance
           && std::abs (actual.getBlue() - e.getBlue()) <= tolerance;
}

void disconnectAllSlots (Processor& processor)
{
    for (int slot = 0; slot < Processor::numCaptureSlots; ++slot)
        processor.setCaptureSlotInput (slot, -1, false);
}
} // namespace

//==================================================================================================
// Control state

// Catches LISTEN enabled without any active slot, not dimmed while the floors are missing, or
// dimmed after they are learned.
TEST (MainWindowControlState, ListenDisabledDimmedOrNormal)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto dimmed = [&e] { return (bool) e.listenButton.getProperties()["forceDimmed"]; };

    disconnectAllSlots (window.processor());
    e.updateControlState();
    EXPECT_FALSE (e.listenButton.isEnabled());

    window.processor().setCaptureSlotInput (0, 0, false);
    e.updateControlState();
    EXPECT_TRUE (e.listenButton.isEnabled());
    EXPECT_TRUE (dimmed());

    window.learnFloors();
    e.updateControlState();
    EXPECT_TRUE (e.listenButton.isEnabled());
    EXPECT_FALSE (dimmed());
    EXPECT_FALSE (e.listenButton.getToggleState());

    // With another source LISTEN is always enabled.
    disconnectAllSlots (window.processor());
    window.processor().sourceMode = Processor::InputSourceMode::AudioStems;
    e.updateControlState();
    EXPECT_TRUE (e.listenButton.isEnabled());
}

// Catches carousel texts that do not follow the source, an EXPORT centre clickable before the
// matrix is complete, and a centre text change that does not lay the header out again.
TEST (MainWindowControlState, CarouselTextsFollowTheSource)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto texts = [&e] { return juce::StringArray { e.sourceLeftButton.getButtonText(), e.sourceCentreButton.getButtonText(), e.sourceRightButton.getButtonText() }; };

    EXPECT_EQ (texts(), (juce::StringArray { "EXPORT", "LIVE", "INSTR" }));
    const auto liveBounds = e.sourceCentreButton.getBounds();

    window.processor().sourceMode = Processor::InputSourceMode::AudioStems;
    e.updateControlState();
    EXPECT_EQ (texts(), (juce::StringArray { "INSTR", "IMPORT", "EXPORT" }));
    EXPECT_EQ (e.sourceSelector.sourceIndex, 1);
    EXPECT_NE (e.sourceCentreButton.getBounds().getWidth(), liveBounds.getWidth());
    EXPECT_EQ (e.sourceCentreButton.getBounds().getCentreX(), 586);

    window.processor().sourceMode = Processor::InputSourceMode::VirtualInstrument;
    e.updateControlState();
    EXPECT_EQ (texts(), (juce::StringArray { "LIVE", "INSTR", "IMPORT" }));

    e.sourceSelector.exportSelected = true;
    e.updateControlState();
    EXPECT_EQ (texts(), (juce::StringArray { "IMPORT", "EXPORT", "LIVE" }));
    EXPECT_FALSE (e.sourceCentreButton.isEnabled());
    EXPECT_FALSE (e.sourceSelector.centreActionAvailable);
    window.fill (2, 2, 4, false);
    e.sourceSelector.exportSelected = true;
    e.updateControlState();
    EXPECT_TRUE (e.sourceCentreButton.isEnabled());
    EXPECT_TRUE (e.centreActionEnabled);

    // A change of the source leaves EXPORT.
    window.processor().sourceMode = Processor::InputSourceMode::LiveInputs;
    e.updateControlState();
    EXPECT_FALSE (e.sourceSelector.exportSelected);
    EXPECT_EQ (e.sourceCentreButton.getButtonText(), "LIVE");

    // While listening the carousel and its texts are locked.
    window.learnFloors();
    window.processor().listening = true;
    e.updateControlState();
    EXPECT_FALSE (e.sourceSelector.isEnabled());
    EXPECT_FALSE (e.sourceLeftButton.isEnabled());
    EXPECT_FALSE (e.velocityStepper.isEnabled());
    EXPECT_TRUE (e.retriggerStepper.isEnabled());
}

// Catches a control whose state the UI tick keeps a record of (the carousel's texts, LISTEN's
// dimming, the review buttons' texts and tooltip) left as it was when an input changed without the
// window's own hand: each input changed as the processor, a job, a dialog or a click would, and the
// control right on the next UI tick, at 100 % and at 200 %.
TEST (MainWindowControlState, EachInputOfAControlSetsItOnTheNextTick)
{
    const juce::String pause (juce::CharPointer_UTF8 ("\xe2\x85\xa1 PAUSE")), resume (juce::CharPointer_UTF8 ("\xe2\x96\xb6 CONTINUE"));
    const juce::String acceptTip ("Accept and distribute permanently. Review history will be cleared.");
    const juce::String pauseTip ("Pause after the current tail, or resume the unfinished recording operation.");
    struct Row
    {
        const char* name;
        std::function<void (MainWindowHarness&)> arrange;
        std::function<void (MainWindowHarness&)> change;
        std::function<void (Editor&)> expect;
    };
    const auto carousel = [] (const juce::StringArray& expected) {
        return [expected] (Editor& e) {
            EXPECT_EQ ((juce::StringArray { e.sourceLeftButton.getButtonText(), e.sourceCentreButton.getButtonText(), e.sourceRightButton.getButtonText() }),
                       expected);
        };
    };
    const auto dimmed = [] (bool expected) {
        return [expected] (Editor& e) {
            EXPECT_EQ ((bool) e.listenButton.getProperties()["forceDimmed"], expected);
            EXPECT_EQ (e.makeListenFaceShown().dimmed, expected);
        };
    };
    const auto primary = [] (const juce::String& text, const juce::String& tip) {
        return [text, tip] (Editor& e) {
            EXPECT_EQ (e.liveReviewButtons[0].getButtonText(), text);
            EXPECT_EQ (e.liveReviewButtons[0].getTooltip(), tip);
        };
    };
    const auto review = [] (int takes) {
        return [takes] (MainWindowHarness& w) {
            w.processor().setCaptureSlotInput (0, 0, false);
            w.learnFloors();
            w.fill (5, 5, takes, true);
        };
    };
    const Row rows[] = {
        // The carousel: the processor's source (a project, a preset or a job sets it), EXPORT chosen
        // on the carousel, and EXPORT left by a flow that takes the window elsewhere.
        { "the source becomes the audio files", [] (auto&) {},
          [] (auto& w) { w.processor().sourceMode = Processor::InputSourceMode::AudioStems; }, carousel ({ "INSTR", "IMPORT", "EXPORT" }) },
        { "the source becomes the instrument", [] (auto&) {},
          [] (auto& w) { w.processor().sourceMode = Processor::InputSourceMode::VirtualInstrument; }, carousel ({ "LIVE", "INSTR", "IMPORT" }) },
        { "EXPORT is chosen", [] (auto&) {}, [] (auto& w) { w.editor().sourceSelector.exportSelected = true; },
          carousel ({ "IMPORT", "EXPORT", "LIVE" }) },
        { "EXPORT is left", [] (auto& w) { w.editor().sourceSelector.exportSelected = true; },
          [] (auto& w) { w.editor().sourceSelector.exportSelected = false; }, carousel ({ "EXPORT", "LIVE", "INSTR" }) },
        // LISTEN's dimming: the floors learned or forgotten, a slot given an input or taken off.
        { "the floors are learned", [] (auto& w) { w.processor().setCaptureSlotInput (0, 0, false); }, [] (auto& w) { w.learnFloors(); },
          dimmed (false) },
        { "a floor is forgotten",
          [] (auto& w) {
              w.processor().setCaptureSlotInput (0, 0, false);
              w.learnFloors();
          },
          [] (auto& w) { w.processor().resetForAudioDeviceChange(); }, dimmed (true) },
        { "a slot without a floor is given an input", [] (auto& w) { disconnectAllSlots (w.processor()); },
          [] (auto& w) { w.processor().setCaptureSlotInput (0, 0, false); }, dimmed (true) },
        { "the only slot without a floor loses its input", [] (auto& w) { w.processor().setCaptureSlotInput (0, 0, false); },
          [] (auto& w) { disconnectAllSlots (w.processor()); },
          [] (Editor& e) {
              EXPECT_FALSE ((bool) e.listenButton.getProperties()["forceDimmed"]);
              EXPECT_FALSE (e.listenButton.isEnabled());
              EXPECT_TRUE (e.makeListenFaceShown().dimmed) << "a disabled LISTEN is drawn dimmed";
          } },
        // The review's primary button: listening, the matrix filling, stopping and going on.
        { "listening starts in a review", review (3), [] (auto& w) { w.processor().listening = true; }, primary (pause, pauseTip) },
        { "listening ends in a review", [review] (auto& w) {
              review (3) (w);
              w.processor().listening = true;
          },
          [] (auto& w) { w.processor().listening = false; }, primary (resume, pauseTip) },
        { "the last take fills the matrix", review (24), [] (auto& w) { w.fileTheLastTake(); }, primary ("ACCEPT & DISTRIBUTE", acceptTip) },
        { "a capture starts in a full review", review (25), [] (auto& w) { w.processor().capturing = true; }, primary (pause, pauseTip) },
        // RETAKE's scope.
        { "FROM HERE is chosen", review (3), [] (auto& w) { w.editor().retakeFromHere = true; },
          [] (Editor& e) { EXPECT_EQ (e.liveReviewButtons[2].getButtonText(), "FROM HERE"); } },
        { "ONE CELL is chosen again", [review] (auto& w) {
              review (3) (w);
              w.editor().retakeFromHere = true;
          },
          [] (auto& w) { w.editor().retakeFromHere = false; }, [] (Editor& e) { EXPECT_EQ (e.liveReviewButtons[2].getButtonText(), "ONE CELL"); } },
    };
    for (const int preset : { 0, 2 })
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + (preset == 0 ? " at 100 %" : " at 200 %"));
            MainWindowHarness window (true, preset);
            row.arrange (window);
            window.tick (40);
            row.change (window);
            window.uiTick();
            row.expect (window.editor());
        }
    }
}

// Catches the input meter not holding a peak for two refreshes, or not clamped to -60..+12.
TEST (MainWindowControlState, InputMeterHoldsThenFalls)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.processor().processBlock (*std::make_unique<juce::AudioBuffer<float>> (2, 8), *std::make_unique<juce::MidiBuffer>());
    auto feedPeak = [&window] (float linear) {
        juce::AudioBuffer<float> block (2, 480);
        block.clear();
        block.setSample (0, 3, linear);
        juce::MidiBuffer midi;
        window.processor().processBlock (block, midi);
    };
    feedPeak (8.0f); // +18 dB
    e.updateControlState();
    EXPECT_FLOAT_EQ (e.inputMeterDb, 12.0f);
    e.updateControlState();
    e.updateControlState();
    EXPECT_FLOAT_EQ (e.inputMeterDb, 12.0f);
    e.updateControlState();
    EXPECT_NEAR (e.inputMeterDb, 12.0f - 72.0f * 0.32f, 0.01f);
}

// Catches a reader other than the input meter taking the input's peak hold before the meter reads
// it (the INFO panel's paint, a timer tick, a pending pause's check): a hit that lands between two
// UI ticks is shown in every state the window can be in while the meter runs.
TEST (MainWindowControlState, InputMeterShowsAPeakFedBetweenUiTicks)
{
    struct Case
    {
        const char* state;
        std::function<void (MainWindowHarness&)> enter;
    };
    const Case cases[] = {
        { "idle", [] (auto&) {} },
        { "listening", [] (auto& w) { w.processor().listening = true; } },
        { "live review", [] (auto& w) { w.processor().review = true; } },
        { "live review, listening", [] (auto& w) { w.processor().review = true; w.processor().listening = true; } },
        { "a pause waits for the hit", [] (auto& w) { w.processor().listening = true; w.editor().pauseRequested = true; } },
        { "INFO panel expanded",
          [] (auto& w) {
              w.fill (2, 2, 4, false);
              w.editor().expanded = true;
              w.editor().resized();
          } },
        { "the retake tuner",
          [] (auto& w) {
              w.fill (2, 2, 4, false);
              w.editor().recordStartSet = true;
              ASSERT_TRUE (w.editor().isRetakeTunerVisible());
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        MainWindowHarness window;
        auto& e = window.editor();
        auto& p = window.processor();
        juce::AudioBuffer<float> block (2, 480);
        juce::MidiBuffer midi;
        block.clear();
        p.processBlock (block, midi);
        c.enter (window);
        window.uiTick();
        ASSERT_LT (e.inputMeterDb, -50.0f);

        // The hit lands just after a UI tick; the window paints (the INFO panel too) and three timer
        // ticks pass before the next UI tick.
        block.setSample (0, 3, 0.5f); // -6 dB
        p.processBlock (block, midi);
        ASSERT_TRUE (window.render().isValid());
        window.uiTick();
        EXPECT_NEAR (e.inputMeterDb, 20.0f * std::log10 (0.5f), 0.01f);
        p.listening = false;
        e.pauseRequested = false;
    }
}

//==================================================================================================
// Timer

// Catches playback steps at the wrong rate, steps fired in a burst after a stall, and division
// values other than 32 not read as sixteenths.
TEST (MainWindowTimer, PlaybackStepsAndStall)
{
    for (int division : { 16, 32, 7 })
    {
        MainWindowHarness window;
        auto& e = window.editor();
        window.processor().previewDivision = division;
        window.fill (5, 5, 25, false);
        e.playbackMode = 2;
        e.startMatrixPlayback();
        ASSERT_TRUE (e.playbackRunning);
        EXPECT_EQ (e.statusText, "PLAY V01 RR01");
        const double step = division == 32 ? 62.5 : 125.0;
        const double start = e.clock.nowMs();
        EXPECT_DOUBLE_EQ (e.nextPlaybackStepMs, start + step);

        // Steps fire on the first tick at or after their time.
        int steps = 0;
        for (int t = 0; t < 64; ++t)
        {
            const auto before = e.statusText;
            window.tick();
            steps += e.statusText != before ? 1 : 0;
        }
        EXPECT_EQ (steps, (int) (256.0 / step)) << division;

        // A stalled message thread resumes one step after now, playing one cell, not a burst.
        e.clock.advance (2000.0);
        const auto index = e.playbackIndex;
        window.tick();
        EXPECT_EQ (e.playbackIndex, index + 1);
        EXPECT_DOUBLE_EQ (e.nextPlaybackStepMs, e.clock.nowMs() + step);
    }
}

// Catches controls refreshed while a background job runs (the job runner serves the tick alone).
TEST (MainWindowTimer, NoRefreshDuringAJob)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.uiTick();
    ASSERT_TRUE (e.listenButton.isEnabled());

    std::atomic<bool> release { false };
    e.startProcessingOperation ("SAVING", [&release] (const auto&, juce::String&) {
        while (! release.load())
            juce::Thread::sleep (1);
        return true;
    }, nullptr, true, nullptr);
    disconnectAllSlots (window.processor());
    for (int i = 0; i < 8; ++i)
        window.uiTick();
    EXPECT_TRUE (e.listenButton.isEnabled()) << "the controls were refreshed during the job";

    release = true;
    ASSERT_TRUE (pumpMessagesUntil ([&e] { return e.processingResultReady; }));
    e.clock.advance (1000.0);
    for (int i = 0; i < 200 && e.processingActive; ++i)
        window.tick();
    ASSERT_FALSE (e.processingActive);
    window.uiTick();
    EXPECT_FALSE (e.listenButton.isEnabled());
}

// Catches the noise-floor hint that never ends or does not fade.
TEST (MainWindowTimer, NoiseFloorHintShowsForItsTimeThenFades)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.processorRef.noiseFloorLearned[0] = false;
    EXPECT_FALSE (e.ensureNoiseFloorReadyForRecording());
    EXPECT_EQ (e.statusText, "LEARN NOISE FLOOR FIRST");
    EXPECT_TRUE (e.noiseFloorHintVisible);
    EXPECT_FLOAT_EQ (e.learnFlashLevel, 1.0f);
    window.tick (100);
    EXPECT_FLOAT_EQ (e.noiseFloorHintAlpha, 1.0f);
    e.clock.advance (4500.0);
    window.tick();
    EXPECT_FALSE (e.noiseFloorHintVisible);
    window.tick (200);
    EXPECT_FLOAT_EQ (e.noiseFloorHintAlpha, 0.0f);
}

// Catches a hint bubble left where an earlier scale or layout put it: shown, it follows LEARN to
// its new place and size on the next tick of the timer.
TEST (MainWindowTimer, NoiseFloorHintFollowsLearnAndTheScale)
{
    MainWindowHarness window (true, 2);
    auto& e = window.editor();
    e.showNoiseFloorRequiredHint();
    window.tick (100);
    ASSERT_TRUE (e.noiseFloorHintBubble.isVisible());
    const auto placedAt = [&e] { return zorvi::ui::logicalToWindow (zorvi::ui::noiseFloorHintArea (e.learnButtonArea).toFloat(), e.getUiScaleFactor()); };
    EXPECT_EQ (e.noiseFloorHintBubble.getBounds(), placedAt());

    e.applyUiScalePreset (Editor::uiScale100, false);
    window.tick();
    EXPECT_EQ (e.noiseFloorHintBubble.getBounds(), placedAt()) << "at the new scale";

    e.learnButtonArea.translate (5, 3);
    window.tick();
    EXPECT_EQ (e.noiseFloorHintBubble.getBounds(), placedAt()) << "below LEARN's new place";

    // Moved by someone else, it is put back.
    e.noiseFloorHintBubble.setTopLeftPosition (0, 0);
    window.tick();
    EXPECT_EQ (e.noiseFloorHintBubble.getBounds(), placedAt()) << "put back";
}

// Catches controls left open while the instrument works: each of its run's states (the pre-run,
// the recording, the offline render) locks the
// source carousel on the next UI tick, and frees it once it ends.
TEST (MainWindowControlState, AnInstrumentRunLocksTheSource)
{
    struct Row
    {
        const char* name;
        std::function<void (Processor&, bool)> set;
    };
    const Row rows[] = {
        { "the pre-run", [] (Processor& p, bool on) { p.virtualInstrumentCalibrating = on; } },
        { "the recording", [] (Processor& p, bool on) { p.virtualInstrumentRecordingActive = on; } },
        { "the offline render", [] (Processor& p, bool on) { p.virtualInstrumentOfflineMode = on; } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window;
        auto& e = window.editor();
        window.uiTick();
        ASSERT_TRUE (e.sourceSelector.isEnabled());
        row.set (window.processor(), true);
        ASSERT_TRUE (window.processor().getVirtualInstrumentState().sampling);
        EXPECT_EQ (window.processor().isVirtualInstrumentSampling(), window.processor().getVirtualInstrumentState().sampling);
        window.uiTick();
        EXPECT_FALSE (e.sourceSelector.isEnabled());
        row.set (window.processor(), false);
        window.uiTick();
        EXPECT_TRUE (e.sourceSelector.isEnabled());
    }
}

// Catches flashes that never decay, or a slot cross-fade that never ends.
TEST (MainWindowTimer, FlashesAndCrossfadeDecay)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.cellFlash[3] = 1.0f;
    for (int i = 0; i < 35; ++i)
        window.uiTick();
    EXPECT_GT (e.cellFlash[3], 0.0f);
    window.uiTick();
    EXPECT_EQ (e.cellFlash[3], 0.0f);

    window.processor().setCaptureSlotInput (1, 1, false);
    e.selectCaptureSlot (1, false);
    EXPECT_EQ (e.selectedSlot, 1);
    EXPECT_EQ (e.previousSelectedSlot, 0);
    window.tick (4 * 28); // at least 430 ms of UI ticks
    EXPECT_EQ (e.slotCrossfade, 1.0f);
    EXPECT_EQ (e.previousSelectedSlot, 1);

    // A selected slot that becomes unavailable gives way to the first available one of the bank.
    window.processor().setCaptureSlotInput (1, -1, false);
    window.uiTick();
    EXPECT_EQ (e.selectedSlot, 0);
}

//==================================================================================================
// Pixel probes

// Catches LISTEN drawn with the wrong glyph or colour for its state.
TEST (MainWindowPixels, ListenFace)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.uiTick();
    const auto c = listenCentre (e);
    const juce::Point<float> squareCorner (c.x + 7.0f, c.y - 7.0f);

    auto image = window.render();
    EXPECT_TRUE (near (window.pixelAt (image, c), 0xff962828u)) << window.pixelAt (image, c).toString();

    window.fill (2, 2, 4, false);
    window.uiTick();
    image = window.render();
    EXPECT_TRUE (near (window.pixelAt (image, c), 0xff45a34au)) << window.pixelAt (image, c).toString();
    EXPECT_TRUE (near (window.pixelAt (image, squareCorner), 0xff000000u)) << "a triangle, not a square";

    e.startMatrixPlayback();
    window.uiTick();
    image = window.render();
    EXPECT_TRUE (near (window.pixelAt (image, squareCorner), 0xff45a34au)) << window.pixelAt (image, squareCorner).toString();

    // Listening draws two pause bars in red: the centre lies between them, darker than the bars.
    e.stopMatrixPlayback();
    window.processor().listening = true;
    window.uiTick();
    image = window.render();
    const auto bar = window.pixelAt (image, { c.x - 5.5f, c.y });
    const auto gap = window.pixelAt (image, c);
    EXPECT_GT (bar.getRed(), 120) << bar.toString();
    EXPECT_LT (bar.getGreen(), 100) << bar.toString();
    EXPECT_LT (gap.getRed(), bar.getRed() / 2) << gap.toString();
}

// Catches a meter segment lit at -60 dB, or an unlit one at a higher level.
TEST (MainWindowPixels, MeterBottomSegment)
{
    MainWindowHarness window;
    auto& e = window.editor();
    // The bottom segment (35) of the selected slot's strip (145, 76, 10, 191) sits at y 82 + 175.
    const juce::Point<float> bar (150.0f, 258.0f);
    e.slotMeterDb[0] = -60.0f;
    e.slotPeakHoldDb[0] = -60.0f;
    const auto unlit = window.pixelAt (window.render(), bar);
    EXPECT_LT (unlit.getBrightness(), 0.15f) << unlit.toString();

    e.slotMeterDb[0] = -30.0f;
    const auto lit = window.pixelAt (window.render(), bar);
    EXPECT_GT (lit.getGreen(), 120) << lit.toString();
}

// Catches the plain grid not drawn without slots, and the punch-recorded corner missing.
TEST (MainWindowPixels, PlainGridAndPunchCorner)
{
    {
        MainWindowHarness window;
        disconnectAllSlots (window.processor());
        const auto cell = window.editor().getCellBounds (window.editor().matrixArea, 0, 0);
        EXPECT_EQ (window.pixelAt (window.render(), cell.getCentre()).getARGB(), 0xff08090bu);
    }
    {
        MainWindowHarness window;
        window.fill (2, 2, 4, false);
        {
            const std::lock_guard<std::mutex> lock (window.processor().samplesMutex);
            window.processor().samples[1].punchRecorded = true;
        }
        const auto& e = window.editor();
        int punchedColumn = -1, punchedRow = -1;
        for (int column = 0; column < 2; ++column)
            for (int row = 0; row < 2; ++row)
                if (window.processor().getCellInfo (column, row).punchRecorded)
                    punchedColumn = column, punchedRow = row;
        ASSERT_GE (punchedColumn, 0);
        const auto image = window.render();
        const auto punched = e.getCellBounds (e.matrixArea, punchedColumn, punchedRow);
        EXPECT_EQ (window.pixelAt (image, punched.getTopLeft() + juce::Point<float> (2.5f, 2.5f)).getARGB(), 0xff5e0202u);
        const auto other = e.getCellBounds (e.matrixArea, 1 - punchedColumn, punchedRow);
        EXPECT_NE (window.pixelAt (image, other.getTopLeft() + juce::Point<float> (2.5f, 2.5f)).getARGB(), 0xff5e0202u);
    }
}

// Catches the hint bubble off its place below LEARN.
TEST (MainWindowPixels, HintBubbleBelowLearn)
{
    MainWindowHarness window;
    auto& e = window.editor();
    EXPECT_EQ (zorvi::ui::noiseFloorHintBox (e.learnButtonArea, 1.0f).getY(), 62.0f);
    EXPECT_EQ (zorvi::ui::noiseFloorHintBox (e.learnButtonArea, 0.0f).getY(), 59.0f);

    const juce::Point<float> inside (300.0f, 90.0f), above (300.0f, 50.0f);
    const auto before = window.render();
    e.showNoiseFloorRequiredHint();
    window.tick (100);
    const auto after = window.render();
    EXPECT_TRUE (near (window.pixelAt (after, inside), 0xff000000u, 6)) << window.pixelAt (after, inside).toString();
    EXPECT_EQ (window.pixelAt (after, above), window.pixelAt (before, above));
}

// Catches the smiley drawn over the "S" of "Shhh..." while LEARN learns, at 100 % and 200 %: the
// face and the text stand apart inside the learning band, and the longest text ("Shhh...") is
// drawn whole, right of the face and before the band's end.
TEST (MainWindowPixels, TheQuietMessageStandsBesideItsFace)
{
    for (int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset);
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        auto& p = window.processor();
        p.noiseFloorLearnSlot = 0;
        p.noiseFloorLearnMask = 1;
        p.noiseFloorLearnRemaining = p.getNoiseFloorLearnLength() * 84 / 100; // 16 %: three dots
        for (int i = 0; i < 30; ++i)
            window.uiTick();
        ASSERT_GT (e.learningMessageLevel, 0.9f);

        const auto learn = e.learnButtonArea.toFloat();
        const float bandStart = (float) (e.learnButtonArea.getX() + e.learnButtonArea.getWidth() / 2) - 0.55f * learn.getWidth();
        const float bandEnd = bandStart + 1.1f * learn.getWidth();
        const float bandHeight = learn.getY() - 2.0f - ((float) e.waveformDisplayArea.getY() + 2.0f);
        const auto layout = zorvi::ui::quietMessageLayout (bandStart, bandEnd, (float) e.waveformDisplayArea.getY(), bandHeight);
        EXPECT_LT (layout.face.getRight(), layout.text.getX());
        EXPECT_GE (layout.face.getX(), bandStart);
        EXPECT_LE (layout.text.getRight(), bandEnd);
        EXPECT_GE (layout.face.getWidth(), 16.0f) << "the face has shrunk away";

        const float scale = e.getUiScaleFactor();
        const zorvi::test::DrawnTextRun* message = nullptr;
        const auto runs = zorvi::test::recordDrawnText (e);
        for (const auto& run : runs)
            if (run.text.startsWith ("Sh"))
                message = &run;
        ASSERT_NE (message, nullptr);
        EXPECT_EQ (message->text, "Shhh...") << "the text does not fit beside the face";
        EXPECT_GE (message->ink.getX(), layout.face.getRight() * scale) << "the face covers the text's first letter";
        EXPECT_LE (message->ink.getRight(), bandEnd * scale);
    }
}
