// Recording, pause, resume, REC START, the live review and its buttons, the keys and the file drops,
// driven through the window's peer on a prepared processor.

#include "MainWindowHarness.h"
#include "support/AudioFiles.h"
#include "support/CraftedAudioFiles.h"

using namespace zorvi::ui::testing;

namespace
{
juce::Point<float> centreOf (const juce::Component& component, float scale)
{
    return component.getBounds().toFloat().getCentre() / scale;
}

void clickListen (MainWindowHarness& window)
{
    window.click (centreOf (window.editor().listenButton, window.editor().getUiScaleFactor()));
}

void clickReviewButton (MainWindowHarness& window, int index)
{
    window.click (centreOf (window.editor().liveReviewButtons[(size_t) index], window.editor().getUiScaleFactor()));
}

juce::File writeFile (const juce::File& folder, const juce::String& name)
{
    const auto file = folder.getChildFile (name);
    file.replaceWithText ("x");
    return file;
}
} // namespace

//==================================================================================================
// LISTEN

// Catches LISTEN doing the wrong thing in the states a user meets (one row per state, through a
// real click on the control).
TEST (MainWindowListenClicks, EachStateThroughTheControl)
{
    struct Row
    {
        const char* name;
        std::function<void (MainWindowHarness&)> arrange;
        std::function<void (MainWindowHarness&)> check;
    };
    const Row rows[] = {
        { "fresh recording",
          [] (auto& w) { w.learnFloors(); w.processor().setMatrixClamp (1, 3, 0, 5); },
          [] (auto& w) {
              EXPECT_TRUE (w.processor().listening.load());
              EXPECT_TRUE (w.processor().review.load());
              EXPECT_FALSE (w.editor().isSpecialMatrixClamp()) << "a fresh recording starts on the whole matrix";
          } },
        { "no noise floor",
          [] (auto&) {},
          [] (auto& w) {
              EXPECT_FALSE (w.processor().listening.load());
              EXPECT_EQ (w.editor().statusText, "LEARN NOISE FLOOR FIRST");
              EXPECT_TRUE (w.editor().noiseFloorHintVisible);
          } },
        { "listening",
          [] (auto& w) { w.learnFloors(); w.fill (5, 5, 3, true); w.processor().setListening (true); },
          [] (auto& w) {
              EXPECT_TRUE (w.editor().pauseRequested);
              EXPECT_EQ (w.editor().statusText, "PAUSE PENDING");
              EXPECT_TRUE (w.processor().pauseRequested.load());
          } },
        { "finished matrix",
          [] (auto& w) { w.learnFloors(); w.fill (2, 2, 4, false); },
          [] (auto& w) {
              EXPECT_TRUE (w.editor().playbackRunning);
              EXPECT_TRUE (w.editor().statusText.startsWith ("PLAY V"));
          } },
        { "playing",
          [] (auto& w) { w.learnFloors(); w.fill (2, 2, 4, false); w.editor().startMatrixPlayback(); },
          [] (auto& w) {
              EXPECT_FALSE (w.editor().playbackRunning);
              EXPECT_EQ (w.editor().statusText, "PLAYBACK STOPPED");
              EXPECT_GE (w.processor().getPreviewVoicesSnapshot().mainPosition, 0) << "the sounding preview rings out";
          } },
        { "complete review",
          [] (auto& w) { w.learnFloors(); w.fill (2, 2, 4, true); w.holdJobs(); w.settleInstrumentScan(); },
          [] (auto& w) {
              EXPECT_FALSE (w.processor().review.load());
              EXPECT_EQ (w.editor().statusText, "MATRIX READY");
              EXPECT_TRUE (w.editor().processingActive);
              EXPECT_EQ (w.jobText(), "AUTO TRIM");
              EXPECT_EQ (w.heldJobs.size(), 1u);
          } },
        { "stopped review",
          [] (auto& w) { w.learnFloors(); w.fill (5, 5, 3, true); w.processor().stopped = true; },
          [] (auto& w) {
              EXPECT_FALSE (w.processor().stopped.load());
              EXPECT_TRUE (w.processor().listening.load());
          } },
        { "audio files with samples",
          [] (auto& w) { w.fill (2, 2, 4, false); w.processor().sourceMode = Processor::InputSourceMode::AudioStems; },
          [] (auto& w) { EXPECT_TRUE (w.editor().playbackRunning); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window;
        row.arrange (window);
        window.editor().updateControlState();
        clickListen (window);
        row.check (window);
    }
}

// Catches a pause that does not complete once the processor stops, or one on a full matrix that
// pretends a next cell.
TEST (MainWindowRecording, PauseCompletesWhenTheProcessorStops)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 7, false);
    window.processor().setListening (true);
    ASSERT_TRUE (window.processor().listening.load());
    e.requestRecordingPause();
    e.requestRecordingPause();
    EXPECT_EQ (e.statusText, "PAUSE PENDING");
    window.tick();
    EXPECT_TRUE (e.pauseRequested) << "completed while the processor still listened";

    window.processor().listening = false;
    window.tick();
    EXPECT_FALSE (e.pauseRequested);
    EXPECT_TRUE (e.recordingPaused);
    EXPECT_EQ (e.statusText, "REC PAUSED V02 RR03");
    EXPECT_EQ (e.recordStartColumn, 1);
    EXPECT_EQ (e.recordStartRow, 2);

    // LISTEN resumes.
    clickListen (window);
    EXPECT_TRUE (window.processor().listening.load());
    EXPECT_EQ (e.statusText, "RECORDING");
    EXPECT_FALSE (e.recordingPaused);
}

// Catches a pause on a full matrix, or of a punch without a target cell, that names a cell
// ("REC PAUSED V00 RR00") instead of ending the recording.
TEST (MainWindowRecording, PauseWithoutAValidCellEndsTheRecording)
{
    struct Case { const char* name; bool punch; };
    for (const Case c : { Case { "full matrix", false }, Case { "punch without target", true } })
    {
        MainWindowHarness window;
        auto& e = window.editor();
        window.learnFloors();
        window.fill (5, 5, c.punch ? 10 : 25, false);
        window.processor().listening = true;
        if (c.punch)
        {
            window.processor().targetedCaptureMode = 1;
            window.processor().punchTargetColumn = -1;
            window.processor().punchTargetRow = -1;
        }
        e.requestRecordingPause();
        EXPECT_EQ (e.pausedDuringPunch, c.punch) << c.name;
        window.processor().listening = false;
        window.tick();
        EXPECT_EQ (e.statusText, "RECORDING COMPLETE") << c.name;
        EXPECT_FALSE (e.recordingPaused) << c.name;
        EXPECT_FALSE (e.pauseRequested) << c.name;
        EXPECT_EQ (e.recordStartColumn, -1) << c.name;
    }
}

// Catches a resume that starts without the active noise floors, or leaves the pause behind.
TEST (MainWindowRecording, ResumeNeedsTheNoiseFloors)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 7, false);
    e.recordingPaused = true;
    window.processor().noiseFloorLearned[0] = false;
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (e.statusText, "LEARN NOISE FLOOR FIRST");
    EXPECT_TRUE (e.recordingPaused);
    EXPECT_FALSE (window.processor().listening.load());
    EXPECT_TRUE (e.noiseFloorHintVisible);
}

// Catches REC START refused with the wrong reason: no selection must say so rather than report the
// selection outside the record range.
TEST (MainWindowRecording, RecordStartRefusals)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 25, false);
    window.processor().setMatrixClamp (2, 5, 0, 5);
    e.selectedColumn = e.selectedRow = -1;
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (e.statusText, "SELECT A CELL FOR REC START");
    // Each refusal is told in a notice, which the user closes before the next step.
    ASSERT_NE (e.noticeDialog, nullptr);
    window.clickOn (e.noticeDialog->getPrimaryButton());

    e.selectAndPreviewMatrixCell (0, 0, true);
    window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (e.statusText, "OUTSIDE RECORD RANGE");
    ASSERT_NE (e.noticeDialog, nullptr);
    window.clickOn (e.noticeDialog->getPrimaryButton());

    e.selectAndPreviewMatrixCell (3, 1, true);
    window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (e.statusText, "REC START V04 RR02");
    EXPECT_TRUE (e.recordStartSet);
    EXPECT_EQ (window.processor().punchTargetColumn.load(), 3);

    // The same cell again toggles retake mode off.
    window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (e.statusText, "RETAKE FINISHED");
    EXPECT_FALSE (e.recordStartSet);
    EXPECT_FALSE (e.isSpecialMatrixClamp());

    window.processor().setListening (true);
    window.processor().listening = true;
    window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (e.statusText, "PAUSE RECORDING BEFORE SETTING REC START");
}

// Catches a retake pass that ends without the editor leaving retake mode, or one left during a punch.
TEST (MainWindowRecording, FinishedPunchPassLeavesRetakeMode)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (5, 5, 25, false);
    e.recordStartSet = true;
    window.processor().targetedCaptureMode = 1;
    ++window.processor().punchPassesCompleted;
    window.tick();
    EXPECT_TRUE (e.recordStartSet) << "left retake mode during a punch";

    window.processor().targetedCaptureMode = 0;
    ++window.processor().punchPassesCompleted;
    window.processor().listening = true;
    window.tick();
    EXPECT_TRUE (e.recordStartSet) << "left retake mode while listening";
    window.processor().listening = false;
    window.tick();
    EXPECT_FALSE (e.recordStartSet);
    EXPECT_EQ (e.statusText, "RETAKE FINISHED");
}

//==================================================================================================
// Live review

// Catches review buttons placed, labelled or enabled wrongly, and an UNDO offered that would bring
// back a take with no place in a full matrix.
TEST (MainWindowReview, ButtonsLayoutTextsAndUndoRule)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 10, true);
    e.refreshLiveReviewSelection();
    e.updateControlState();
    EXPECT_EQ (e.statusText, "REVIEW 10 / 25");
    EXPECT_FALSE (e.listenButton.isVisible());
    EXPECT_FALSE (e.clearButton.isVisible());
    const juce::StringArray texts { juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb6 CONTINUE")), "RETAKE", "ONE CELL", "DELETE", "UNDO",
                                    juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xa0 STOP")) };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE (e.liveReviewButtons[(size_t) i].isVisible());
        EXPECT_EQ (e.liveReviewButtons[(size_t) i].getButtonText(), texts[i]);
        EXPECT_TRUE (e.liveReviewButtons[(size_t) i].isEnabled()) << i;
    }
    EXPECT_EQ (e.liveReviewButtons[5].getBounds(), juce::Rectangle<int> (7, 284, 73, 29));
    EXPECT_EQ (e.liveReviewButtons[0].getBounds(), juce::Rectangle<int> (84, 284, 73, 29));

    // ONE CELL switches the retake scope.
    clickReviewButton (window, 2);
    EXPECT_TRUE (e.retakeFromHere);
    EXPECT_EQ (e.liveReviewButtons[2].getButtonText(), "FROM HERE");

    // DELETE removes the selected (newest) take; UNDO brings it back.
    const int selectedColumn = e.selectedColumn, selectedRow = e.selectedRow;
    clickReviewButton (window, 3);
    EXPECT_FALSE (window.processor().getCellInfo (selectedColumn, selectedRow).hasSample);
    EXPECT_EQ (e.statusText, "REVIEW 9 / 25");
    clickReviewButton (window, 4);
    EXPECT_EQ (e.statusText, "REVIEW 10 / 25");

    // With nothing selected RETAKE and DELETE are off.
    e.selectedColumn = e.selectedRow = -1;
    e.updateControlState();
    EXPECT_FALSE (e.liveReviewButtons[1].isEnabled());
    EXPECT_FALSE (e.liveReviewButtons[3].isEnabled());
    EXPECT_TRUE (e.liveReviewButtons[2].isEnabled());

    // While listening: PAUSE, and only CONTINUE and STOP usable.
    window.processor().setListening (true);
    e.updateControlState();
    EXPECT_EQ (e.liveReviewButtons[0].getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x85\xa1 PAUSE")));
    EXPECT_FALSE (e.liveReviewButtons[4].isEnabled());
    EXPECT_TRUE (e.liveReviewButtons[0].isEnabled());
    EXPECT_TRUE (e.liveReviewButtons[5].isEnabled());
}

// Catches an UNDO offered on a full matrix for a take whose capture number is gone (it would have no
// place), and refused for an added take or one that comes back to its place.
TEST (MainWindowReview, UndoRuleOnAFullMatrix)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 25, true);
    auto undoEnabled = [&] (std::function<void (Processor&)> top) {
        {
            const std::lock_guard<std::mutex> lock (window.processor().samplesMutex);
            top (window.processor());
        }
        ++window.processor().sampleEditGeneration; // as every change of the library and its undo stack does
        e.updateControlState();
        return e.liveReviewButtons[4].isEnabled();
    };
    EXPECT_TRUE (undoEnabled ([] (Processor&) {})) << "an added take";
    EXPECT_FALSE (undoEnabled ([] (Processor& p) { p.liveReviewUndo.push_back ({ 99, std::make_unique<Processor::CapturedSample> (makeTestSample (0.5f, 99)) }); }));
    EXPECT_TRUE (undoEnabled ([] (Processor& p) {
        p.liveReviewUndo.back().sourceOrder = 3;
        p.liveReviewUndo.back().sample->sourceOrder = 3;
    })) << "a replaced take goes back to its place";
}

// Catches review buttons left where an earlier state or scale put them: each input of their
// placement (a review that becomes ready to ACCEPT, a review stopped with its matrix full, the UI
// scale, the layout of the steppers they stand in) moves them on the UI tick that follows it, at
// 100 % and at 200 %.
TEST (MainWindowReview, ButtonsFollowEveryChangeOfTheirPlace)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset == 0 ? "from 100 %" : "from 200 %");
        MainWindowHarness window (true, preset);
        auto& e = window.editor();
        window.learnFloors();
        window.fill (5, 5, 24, true);
        // Where the buttons belong now, worked out from the state alone.
        const auto expectPlaced = [&e] (const char* when) {
            SCOPED_TRACE (when);
            const bool acceptOffered = e.liveReviewAcceptOffered();
            const bool reviewMode = e.processorRef.review.load() && ! e.processorRef.stopped.load();
            auto areas = zorvi::ui::liveReviewButtonAreas (e.retriggerStepperArea, e.velocityStepperArea, e.roundRobinStepperArea,
                                                           reviewMode && acceptOffered);
            if (! reviewMode && acceptOffered)
                areas[0] = zorvi::ui::stoppedReviewAcceptArea (e.roundRobinStepperArea);
            for (size_t i = 0; i < areas.size(); ++i)
                if (e.liveReviewButtons[i].isVisible())
                {
                    EXPECT_EQ (e.liveReviewButtons[i].getBounds(), e.toWindowBounds (areas[i].toFloat())) << "button " << i;
                }
        };
        window.uiTick();
        expectPlaced ("a review of 24 of 25 takes");
        const auto continueBounds = e.liveReviewButtons[0].getBounds();

        // The last take fills the matrix: ACCEPT takes the wide place.
        window.fileTheLastTake();
        window.uiTick();
        ASSERT_TRUE (e.liveReviewAcceptOffered());
        expectPlaced ("the matrix full");
        EXPECT_NE (e.liveReviewButtons[0].getBounds(), continueBounds);

        // The other scale.
        e.applyUiScalePreset (preset == 0 ? Editor::uiScale200 : Editor::uiScale100, false);
        window.uiTick();
        expectPlaced ("the other scale");

        // The steppers the buttons stand in move (a layout that placed them elsewhere).
        e.retriggerStepperArea.translate (0, 6);
        e.velocityStepperArea.translate (0, 6);
        e.roundRobinStepperArea.translate (0, 6);
        window.uiTick();
        expectPlaced ("the steppers moved");

        // STOP: ACCEPT stays, alone, in its own place.
        window.processor().stopped = true;
        window.uiTick();
        ASSERT_TRUE (e.liveReviewButtons[0].isVisible());
        expectPlaced ("the review stopped");
    }
}

// Catches an accept-ready review without its wide ACCEPT button, and STOP not ending the review
// (all but ACCEPT, which a full matrix still needs).
TEST (MainWindowReview, AcceptReadyAndStop)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 25, true);
    e.updateControlState();
    EXPECT_EQ (e.liveReviewButtons[0].getButtonText(), "ACCEPT & DISTRIBUTE");
    EXPECT_EQ (e.liveReviewButtons[0].getBounds(), juce::Rectangle<int> (7, 284, 150, 29));
    EXPECT_EQ (e.liveReviewButtons[5].getBounds(), juce::Rectangle<int> (7, 317, 150, 29));
    EXPECT_EQ (e.liveReviewButtons[1].getBounds(), juce::Rectangle<int> (7, 350, 73, 29));

    clickReviewButton (window, 5);
    EXPECT_TRUE (window.processor().stopped.load());
    EXPECT_TRUE (e.listenButton.isVisible());
    for (int i = 1; i < 6; ++i)
        EXPECT_FALSE (e.liveReviewButtons[(size_t) i].isVisible()) << i;
    EXPECT_TRUE (e.liveReviewButtons[0].isVisible()) << "the full matrix still waits for ACCEPT";

    // The other review buttons do nothing once the review is stopped.
    e.liveReviewButtons[3].onClick();
    EXPECT_TRUE (window.processor().getCellInfo (0, 0).hasSample);
}

// The INFO panel's texts as the window draws them now.
juce::StringArray infoPanelTexts (MainWindowHarness& window)
{
    juce::StringArray texts;
    window.editor().onInfoPanelText = [&texts] (const juce::String& text, juce::Rectangle<int>) { texts.add (text); };
    window.render();
    window.editor().onInfoPanelText = nullptr;
    return texts;
}

// Feeds input 1 with a decaying hit in 480-frame blocks, then silence until the capture has ended
// and been filed, as the audio device and the filing thread do. duringHit runs once the capture
// has begun.
void playHit (MainWindowHarness& window, const std::function<void()>& duringHit)
{
    auto& p = window.processor();
    auto block = zorvi::test::makeBlock (p, 480);
    for (int b = 0; b < 20; ++b) // quiet first, so the detector arms
        zorvi::test::runBlock (p, block);
    bool began = false;
    for (int b = 0; b < 400 && (! began || p.capturing.load()); ++b)
    {
        block.clear();
        for (int i = 0; b < 10 && i < 480; ++i)
        {
            const int n = b * 480 + i;
            block.setSample (0, i, 0.8f * std::exp (-(float) n / 900.0f) * std::sin (0.024f * (float) n));
        }
        zorvi::test::runBlock (p, block);
        if (! began && p.capturing.load())
        {
            began = true;
            duringHit();
        }
    }
    ASSERT_TRUE (began) << "the hit was not detected";
    ASSERT_FALSE (p.capturing.load());
    ASSERT_TRUE (p.waitForCaptureFilings());
}

// Catches a full review whose panel says "CHECK, THEN ACCEPT" with no ACCEPT on show: STOP pressed
// while the last hit rings leaves the review stopped with its matrix full, and ACCEPT came back only
// after LISTEN was pressed again. ACCEPT now stands below LISTEN, PLAYBACK and RESET and accepts.
TEST (MainWindowReview, AReviewStoppedOnItsLastHitOffersAccept)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto& p = window.processor();
    window.learnFloors();
    window.fill (5, 5, 24, true);
    e.refreshLiveReviewSelection();
    clickReviewButton (window, 0); // CONTINUE: the last take
    ASSERT_TRUE (p.listening.load());
    window.uiTick();

    playHit (window, [&] {
        window.uiTick();
        clickReviewButton (window, 5); // STOP while the hit rings
        EXPECT_FALSE (p.stopped.load()) << "the stop waits for the hit";
    });
    for (int i = 0; i < 4; ++i)
        window.uiTick();
    ASSERT_TRUE (p.stopped.load());
    ASSERT_TRUE (p.matrixComplete.load());
    ASSERT_TRUE (p.review.load());

    // The recording controls are back, and ACCEPT with them; the panel asks for it.
    EXPECT_TRUE (e.listenButton.isVisible());
    EXPECT_TRUE (e.clearButton.isVisible());
    auto& accept = e.liveReviewButtons[0];
    EXPECT_TRUE (accept.isVisible());
    EXPECT_TRUE (accept.isEnabled());
    EXPECT_EQ (accept.getButtonText(), "ACCEPT & DISTRIBUTE");
    EXPECT_EQ (accept.getBounds(), juce::Rectangle<int> (7, 383, 150, 29));
    for (int i = 1; i < 6; ++i)
        EXPECT_FALSE (e.liveReviewButtons[(size_t) i].isVisible()) << i;
    EXPECT_GE (e.infoPanelArea.getY(), accept.getBottom()) << "the INFO panel lies over ACCEPT";
    EXPECT_TRUE (infoPanelTexts (window).contains ("CHECK, THEN ACCEPT"));
    EXPECT_GT (expectTextsWholeAndApart (frontmostCover (e), "stopped full review", 1.0f), 0u);

    // ACCEPT accepts, with its Auto Trim.
    window.holdJobs();
    window.settleInstrumentScan();
    clickReviewButton (window, 0);
    EXPECT_FALSE (p.review.load());
    EXPECT_EQ (e.statusText, "MATRIX READY");
    EXPECT_EQ (window.jobText(), "AUTO TRIM");
    EXPECT_TRUE (window.runJobs());
    EXPECT_FALSE (accept.isVisible());
}

// Catches the panel asking for ACCEPT where none is on show, or ACCEPT on show while the panel says
// something else: in each state of a review the two agree.
TEST (MainWindowReview, ThePanelAsksForAcceptExactlyWhenItIsOnShow)
{
    struct Row
    {
        const char* name;
        std::function<void (MainWindowHarness&)> arrange;
        const char* line; // the panel's second status line
    };
    const Row rows[] = {
        { "full, waiting", [] (auto&) {}, "CHECK, THEN ACCEPT" },
        { "full, stopped", [] (auto& w) { clickReviewButton (w, 5); }, "CHECK, THEN ACCEPT" },
        { "a retake from here paused", [] (auto& w) {
              auto& e = w.editor();
              e.selectAndPreviewMatrixCell (1, 0, true);
              clickReviewButton (w, 2); // FROM HERE
              clickReviewButton (w, 1); // RETAKE
              ASSERT_TRUE (w.processor().listening.load());
              ASSERT_GE (w.processor().retakeNext.load(), 0);
              w.uiTick();
              clickReviewButton (w, 0); // PAUSE
              auto block = zorvi::test::makeBlock (w.processor(), 480);
              zorvi::test::runBlock (w.processor(), block); // the audio thread stops listening
              ASSERT_FALSE (w.processor().listening.load());
              ASSERT_GE (w.processor().retakeNext.load(), 0) << "the retake waits to be continued";
          }, "PAUSED - REVIEW OR CONTINUE" },
        { "a take deleted", [] (auto& w) {
              w.editor().selectAndPreviewMatrixCell (2, 2, true);
              clickReviewButton (w, 3);
          }, "PAUSED - REVIEW OR CONTINUE" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window;
        auto& e = window.editor();
        window.learnFloors();
        window.fill (5, 5, 25, true);
        e.refreshLiveReviewSelection();
        e.updateControlState();
        row.arrange (window);
        for (int i = 0; i < 4; ++i)
            window.uiTick();
        const auto texts = infoPanelTexts (window);
        EXPECT_TRUE (texts.contains (row.line)) << texts.joinIntoString (" | ");
        const bool acceptShown = e.liveReviewButtons[0].isVisible() && e.liveReviewButtons[0].getButtonText() == "ACCEPT & DISTRIBUTE";
        EXPECT_EQ (acceptShown, texts.contains ("CHECK, THEN ACCEPT"));
    }
}

// Catches the timer missing the end of a recording run inside a live review.
TEST (MainWindowReview, EndOfARecordingRunRefreshesTheReview)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 4, true);
    window.processor().setListening (true);
    window.tick();
    EXPECT_TRUE (e.wasRecording);
    window.processor().listening = false;
    window.tick();
    EXPECT_FALSE (e.wasRecording);
    EXPECT_TRUE (e.recordingPaused);
    EXPECT_EQ (e.statusText, "REVIEW 4 / 25");
    EXPECT_EQ (e.selectedColumn, 0);
    EXPECT_EQ (e.selectedRow, 3);
}

//==================================================================================================
// No audio device

// Catches a recording or a learning run started with no audio device (the standalone device went
// away): no block would ever come, so it would show as running, and a pause or stop would wait for
// good. Each start must refuse and say why, leaving what was there.
TEST (MainWindowNoAudioDevice, RecordingAndLearningDoNotStartAndSayWhy)
{
    struct Row
    {
        const char* name;
        std::function<void (MainWindowHarness&)> arrange;
        std::function<void (MainWindowHarness&)> act;
    };
    const auto learnClick = [] (MainWindowHarness& w) { w.click (w.editor().learnButtonArea.toFloat().getCentre()); };
    const Row rows[] = {
        { "RECORD on an empty matrix", [] (auto&) {}, [] (auto& w) { clickListen (w); } },
        { "CONTINUE in a paused review", [] (auto& w) { w.fill (5, 5, 3, true); }, [] (auto& w) { clickReviewButton (w, 0); } },
        { "RETAKE in a review",
          [] (auto& w) {
              w.fill (5, 5, 3, true);
              w.editor().selectedColumn = 0;
              w.editor().selectedRow = 1;
          },
          [] (auto& w) { clickReviewButton (w, 1); } },
        { "Space on a paused recording",
          [] (auto& w) {
              w.fill (5, 5, 7, false);
              w.editor().recordingPaused = true;
          },
          [] (auto& w) { w.pressKey (juce::KeyPress (juce::KeyPress::spaceKey)); } },
        { "RECORD on a narrowed range", [] (auto& w) { w.fill (5, 4, 20, false); w.processor().setMatrixClamp (1, 4, 1, 4); },
          [] (auto& w) { clickListen (w); } },
        { "LEARN", [] (auto&) {}, learnClick },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window;
        auto& e = window.editor();
        window.learnFloors();
        row.arrange (window);
        window.processor().releaseResources(); // the device went away
        e.updateControlState();
        const bool review = window.processor().review.load();
        const bool paused = e.recordingPaused;

        row.act (window);
        EXPECT_EQ (e.statusText, zorvi::ui::noAudioDeviceText());
        EXPECT_FALSE (window.processor().listening.load());
        EXPECT_EQ (window.processor().review.load(), review) << "a review opened for a recording that cannot run";
        EXPECT_EQ (e.recordingPaused, paused);
        EXPECT_LT (window.processor().retakeNext.load(), 0);
        EXPECT_EQ (window.processor().noiseFloorLearnRequest.load(), -1);
        EXPECT_EQ (e.punchDialog, nullptr);
        EXPECT_FALSE (e.noiseFloorHintVisible) << "the floors are learned; the device is what is missing";
        EXPECT_TRUE (window.processor().areActiveNoiseFloorsLearned());
    }
}

// Catches a pause, a STOP or a project action left waiting for an audio thread that does not run
// (a plug-in host that stopped processing, or a device gone between a start and its first block):
// each must complete at once.
TEST (MainWindowNoAudioDevice, APauseOrStopWithoutAnAudioCallbackCompletesAtOnce)
{
    struct Row
    {
        const char* name;
        bool review;
        std::function<void (MainWindowHarness&)> act;
        std::function<void (MainWindowHarness&)> check;
    };
    bool actionRan = false;
    const Row rows[] = {
        { "Space in a review", true, [] (auto& w) { w.pressKey (juce::KeyPress (juce::KeyPress::spaceKey)); },
          [] (auto& w) {
              EXPECT_TRUE (w.editor().recordingPaused);
              EXPECT_EQ (w.editor().statusText, "REVIEW 3 / 25");
          } },
        { "a pause outside a review", false, [] (auto& w) { w.editor().requestRecordingPause(); },
          [] (auto& w) {
              EXPECT_TRUE (w.editor().recordingPaused);
              EXPECT_EQ (w.editor().statusText, "REC PAUSED V01 RR04");
          } },
        { "STOP in a review", true, [] (auto& w) { clickReviewButton (w, 5); },
          [] (auto& w) {
              EXPECT_TRUE (w.processor().stopped.load());
              EXPECT_TRUE (w.editor().listenButton.isVisible());
          } },
        { "a project action", true, [&actionRan] (auto& w) { w.editor().whenProjectIdle ([&actionRan] { actionRan = true; }); },
          [&actionRan] (auto& w) {
              EXPECT_TRUE (actionRan);
              EXPECT_FALSE (w.editor().pendingProjectAction);
          } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window (false);
        auto& e = window.editor();
        window.learnFloors();
        window.fill (5, 5, 3, row.review);
        window.processor().setListening (true);
        ASSERT_TRUE (window.processor().listening.load());
        window.processor().releaseResources();
        window.processor().listening = true; // started again while no callback runs
        e.updateControlState();

        row.act (window);
        EXPECT_FALSE (e.pauseRequested);
        EXPECT_FALSE (window.processor().listening.load());
        EXPECT_FALSE (window.processor().pauseRequested.load());
        row.check (window);
        window.tick (8);
        EXPECT_FALSE (e.pauseRequested) << "pending again";
    }
}

//==================================================================================================
// Keys

// Catches keys that act when they should pass on, or pass on when they must not reach the window.
TEST (MainWindowKeys, EscapeReturnAndSpace)
{
    MainWindowHarness window;
    auto& e = window.editor();
    // A project key is taken (New, on an empty window, before the library is filled).
    EXPECT_TRUE (window.pressKey (juce::KeyPress ('n', juce::ModifierKeys::commandModifier, 'n')));
    window.learnFloors();
    window.fill (5, 5, 25, false);

    EXPECT_FALSE (window.pressKey (juce::KeyPress (juce::KeyPress::escapeKey))) << "Escape with nothing to stop";
    EXPECT_FALSE (window.pressKey (juce::KeyPress ('a')));

    // Escape leaves retake mode.
    e.selectAndPreviewMatrixCell (2, 2, true);
    window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (e.recordStartSet);
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (e.recordStartSet);
    EXPECT_EQ (e.statusText, "RETAKE FINISHED");

    // Escape while a punch listens: pause after the hit, then leave retake mode.
    window.processor().targetedCaptureMode = 1;
    window.processor().punchTargetColumn = 2;
    window.processor().punchTargetRow = 2;
    window.processor().listening = true;
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (e.leaveRetakeAfterPause);
    EXPECT_TRUE (e.pauseRequested);
    window.processor().listening = false;
    window.processor().targetedCaptureMode = 0;
    window.tick();
    EXPECT_EQ (e.statusText, "RETAKE FINISHED");

    // Return during a live review is swallowed.
    window.processor().review = true;
    e.statusText = "UNCHANGED";
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (e.statusText, "UNCHANGED");
}

// Catches a held Space that pauses or auditions again with every auto-repeat.
TEST (MainWindowKeys, SpaceActsOncePerPress)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 25, false);
    e.selectAndPreviewMatrixCell (1, 1, true);
    window.processor().stopPreview();

    window.spaceDown = true;
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (e.spaceHeld);
    EXPECT_GE (window.processor().getPreviewVoicesSnapshot().mainPosition, 0);
    window.processor().stopPreview();
    window.tick (10);
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::spaceKey))); // auto-repeat
    EXPECT_LT (window.processor().getPreviewVoicesSnapshot().mainPosition, 0) << "the held key auditioned again";

    window.spaceDown = false;
    window.tick();
    EXPECT_FALSE (e.spaceHeld);
    window.spaceDown = true;
    window.pressKey (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_GE (window.processor().getPreviewVoicesSnapshot().mainPosition, 0);

    // While listening, Space pauses (once).
    window.spaceDown = false;
    window.tick();
    window.processor().listening = true;
    window.spaceDown = true;
    window.pressKey (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (e.pauseRequested);
}

//==================================================================================================
// Drops

// Catches drops of the wrong size or kind passed over in silence (or highlighted as what they are
// not), a drop told apart by a look at its paths on the window's thread, and stems dropped on a busy
// window imported: every drop of full paths is taken; the highlight names a project or up to ten
// stems by their names; anything else is told by the import in its own words.
TEST (MainWindowDrops, AcceptedFilesAndBusyWindow)
{
    MainWindowHarness window;
    auto& e = window.editor();
    zorvi::test::ScopedTemporaryFolder folder;
    juce::StringArray eleven, ten;
    for (int i = 0; i < 11; ++i)
    {
        const auto path = writeFile (folder.get(), "Stem " + juce::String (i) + (i % 2 == 0 ? ".WAV" : ".flac")).getFullPathName();
        eleven.add (path);
        if (i < 10)
            ten.add (path);
    }
    const auto project = writeFile (folder.get(), "Kit.zorvi").getFullPathName();
    const auto text = writeFile (folder.get(), "notes.txt").getFullPathName();

    for (const auto& files : { eleven, ten, juce::StringArray { project }, juce::StringArray { project, ten[0] },
                               juce::StringArray { ten[0], text }, juce::StringArray { folder.get().getFullPathName() } })
        EXPECT_TRUE (e.isInterestedInFileDrag (files)) << files.joinIntoString (", ");
    EXPECT_FALSE (e.isInterestedInFileDrag (juce::StringArray { "relative.wav" }));
    EXPECT_FALSE (e.isInterestedInFileDrag (juce::StringArray { ten[0], ten[0] }));
    EXPECT_FALSE (e.isInterestedInFileDrag ({}));

    e.fileDragEnter (ten, 0, 0);
    EXPECT_EQ (e.dropTitle, "IMPORT 10 STEMS");
    EXPECT_EQ (e.dropDetail, "Stem 0.WAV  + 9 MORE");
    e.fileDragEnter (juce::StringArray { project }, 0, 0);
    EXPECT_EQ (e.dropTitle, "OPEN PROJECT");
    EXPECT_EQ (e.dropDetail, "Kit.zorvi");
    e.fileDragEnter (eleven, 0, 0);
    EXPECT_FALSE (e.dropHover) << "eleven stems highlighted as an import";
    e.fileDragEnter (juce::StringArray { ten[0], text }, 0, 0);
    EXPECT_FALSE (e.dropHover) << "a text file highlighted as a stem";
    e.fileDragExit ({});
    EXPECT_FALSE (e.dropHover);

    const juce::String choose (" Choose WAV, AIFF, FLAC, Ogg Vorbis or MP3 files.");
    struct Refused
    {
        juce::StringArray files;
        juce::String alert;
    };
    const Refused refused[] = {
        { eleven, "TOO MANY AUDIO FILES/Choose no more than 10 mono or stereo audio files." },
        { { ten[0], text }, "UNSUPPORTED AUDIO STEM/\"notes.txt\" is not an audio stem that can be imported." + choose },
        { { project, ten[0] }, "UNSUPPORTED AUDIO STEM/\"Kit.zorvi\" is not an audio stem that can be imported." + choose },
        { { folder.get().getFullPathName() }, "UNSUPPORTED AUDIO STEM/\"" + folder.get().getFileName() + "\" is a folder." + choose },
    };
    for (const auto& drop : refused)
    {
        window.alerts.clear();
        e.filesDropped (drop.files, 0, 0);
        MainWindowHarness::deliverPostedMessages();
        EXPECT_EQ (window.alerts, juce::StringArray (drop.alert)) << drop.files.joinIntoString (", ");
        EXPECT_FALSE (e.processingActive);
    }

    e.processingActive = true;
    e.filesDropped (ten, 0, 0);
    EXPECT_EQ (e.statusText, "FINISH CURRENT OPERATION BEFORE IMPORT");
    EXPECT_FALSE (e.dropHover);
    e.processingActive = false;
}

// Catches a dropped name that is not UTF-8 text taken for another file (told as an unsupported
// stem, while the command line says that the name is not UTF-8), a refusal titled for another cause
// (a stem that is not there as an unsupported one), and a refused drop that changes the project (the
// import switched to the file source before it looked at the files, so New asked to save work
// nobody changed): every refusal is told in the command line's words under a title that fits its
// cause, and the project's source and fingerprint stay as they were.
TEST (MainWindowDrops, RefusedDropsAreToldAsTheCommandLineTellsThemAndChangeNothing)
{
    MainWindowHarness window;
    auto& e = window.editor();
    zorvi::test::ScopedTemporaryFolder folder;
    const auto stemFile = folder.get().getChildFile ("Kick.wav");
    ASSERT_TRUE (zorvi::testing::writeAudioFile (stemFile, zorvi::testing::makeTwelveHits (1, 48000.0, 1500.0), 48000.0, 16));
    const auto stem = stemFile.getFullPathName();
    const auto text = writeFile (folder.get(), "notes.txt").getFullPathName();
    // A name as the framework hands a drop over: the URI list's escapes decoded into the name's bytes.
    const auto path = folder.get().getFullPathName();
    const auto dropped = [&path] (const char* escapedName) { return juce::URL::removeEscapeChars (path + "/" + escapedName); };
    const juce::String choose (" Choose WAV, AIFF, FLAC, Ogg Vorbis or MP3 files.");

    struct Case
    {
        const char* name;
        juce::StringArray files;
        juce::String status, alert;
    };
    const Case cases[] = {
        { "a project named in Latin-1", { dropped ("Caf%E9 Kit.zorvi") },
          "OPEN FAILED: Project file name is not UTF-8 text: " + path + "/Caf? Kit.zorvi (rename the file to open it)",
          "OPEN FAILED/Project file name is not UTF-8 text: " + path + "/Caf? Kit.zorvi (rename the file to open it)" },
        { "a stem whose name is cut in a character", { stem, dropped ("Snare%E2%82.wav") },
          ("Stem file name is not UTF-8 text: " + path + "/Snare??.wav (rename the file to import it)").toUpperCase(),
          "IMPORT FAILED/Stem file name is not UTF-8 text: " + path + "/Snare??.wav (rename the file to import it)" },
        { "a stem with an overlong character", { dropped ("Tom%C0%AF.wav") },
          ("Stem file name is not UTF-8 text: " + path + "/Tom??.wav (rename the file to import it)").toUpperCase(),
          "IMPORT FAILED/Stem file name is not UTF-8 text: " + path + "/Tom??.wav (rename the file to import it)" },
        { "a stem that is not there", { stem, path + "/Gone.wav" }, "\"GONE.WAV\" NO LONGER EXISTS.", "IMPORT FAILED/\"Gone.wav\" no longer exists." },
        { "another kind of file", { stem, text }, "UNSUPPORTED AUDIO STEM",
          "UNSUPPORTED AUDIO STEM/\"notes.txt\" is not an audio stem that can be imported." + choose },
        { "a folder", { path }, "UNSUPPORTED AUDIO STEM",
          "UNSUPPORTED AUDIO STEM/\"" + folder.get().getFileName() + "\" is a folder." + choose },
    };
    for (const bool recorded : { false, true })
    {
        if (recorded)
            window.fill (2, 2, 4, false);
        e.markProjectSaved();
        const auto fingerprint = e.projectFingerprint();
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (recorded ? ", over recorded takes" : ""));
            window.alerts.clear();
            e.filesDropped (c.files, 0, 0);
            MainWindowHarness::deliverPostedMessages();
            EXPECT_EQ (window.alerts, juce::StringArray (c.alert));
            EXPECT_EQ (e.statusText, c.status);
            EXPECT_EQ (e.importDialog, nullptr) << "asked to replace the matrix for a drop it refuses";
            EXPECT_FALSE (e.processingActive);
            EXPECT_EQ (window.processor().sourceMode.load(), Processor::InputSourceMode::LiveInputs);
            EXPECT_EQ (e.projectFingerprint(), fingerprint);
            EXPECT_FALSE (e.hasUnsavedProjectChanges()) << "New would ask to save work nobody changed";
        }
    }

    // The same stems, all there and readable, are taken: the import goes on to the file source.
    window.alerts.clear();
    e.filesDropped ({ stem }, 0, 0);
    MainWindowHarness::deliverPostedMessages();
    EXPECT_TRUE (window.alerts.isEmpty()) << window.alerts.joinIntoString ("\n");
    EXPECT_EQ (window.processor().sourceMode.load(), Processor::InputSourceMode::AudioStems);
    EXPECT_TRUE (e.importDialog != nullptr || e.processingActive);
}

// Catches a sample that rings on after the review's own actions stop matrix playback: accepting
// the review, continuing it, the playback-mode control and STOP stop the preview with it.
TEST (MainWindowLiveReview, ItsActionsStopThePreviewWithThePlayback)
{
    struct Row
    {
        const char* name;
        int takes; // of a 2 x 2 matrix: 4 completes it
        std::function<void (MainWindowHarness&)> act;
    };
    const Row rows[] = {
        { "LISTEN accepts", 4, [] (auto& w) { clickListen (w); } },
        { "LISTEN continues", 3, [] (auto& w) { clickListen (w); } },
        { "the playback-mode control", 3, [] (auto& w) { w.clickOn (w.editor().randButton); } },
        { "STOP", 3, [] (auto& w) { clickReviewButton (w, 5); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        MainWindowHarness window;
        window.learnFloors();
        window.fill (2, 2, row.takes, true);
        window.editor().startMatrixPlayback();
        ASSERT_TRUE (window.editor().playbackRunning);
        ASSERT_GE (window.processor().getPreviewVoicesSnapshot().mainPosition, 0) << "no preview sounds before the action";

        row.act (window);
        EXPECT_FALSE (window.editor().playbackRunning);
        const auto voices = window.processor().getPreviewVoicesSnapshot();
        EXPECT_LT (voices.mainPosition, 0) << "the preview rings on";
        for (const int position : voices.overlapPositions)
            EXPECT_LT (position, 0) << "an overlap voice rings on";
    }
}
