// RECORD RANGE: recording over part of a complete live matrix, from LISTEN through the confirmation
// to the range recording, with every refusal on the way. Clicks go through the window's peer;
// the dialog's buttons post their actions, which the harness delivers.

#include "MainWindowHarness.h"
#include "ui/editor/PunchConfirmation.h"

using namespace zorvi::ui::testing;

namespace
{
// A complete, accepted 5 x 5 live matrix with learned floors and the given record range.
void arrange (MainWindowHarness& window, int firstColumn, int endColumn, int firstRow, int endRow)
{
    window.learnFloors();
    window.fill (5, 5, 25, false);
    window.processor().setMatrixClamp (firstColumn, endColumn, firstRow, endRow);
    window.editor().updateControlState();
}

void clickListen (MainWindowHarness& window)
{
    window.clickOn (window.editor().listenButton);
}

// REC START placed on a cell, then LISTEN: the RECORD RANGE dialog it opens (null when none).
Editor::ChoiceDialogComponent* askToRecordFrom (MainWindowHarness& window, int column, int row)
{
    auto& e = window.editor();
    e.recordStartColumn = column;
    e.recordStartRow = row;
    e.recordStartSet = true;
    clickListen (window);
    return e.punchDialog.get();
}

int openDialogs (Editor& editor)
{
    int count = 0;
    for (auto* child : editor.getChildren())
        count += dynamic_cast<Editor::ChoiceDialogComponent*> (child) != nullptr ? 1 : 0;
    return count;
}
} // namespace

// Catches a wrong start cell or message: the range's first cell without REC START, a REC START
// inside the range kept, one outside moved, an empty or inverted end giving one column or row.
TEST (RecordRangeRules, StartCellAndMessage)
{
    using zorvi::ui::normaliseRecordRange;
    using zorvi::ui::recordRangeStartCell;
    const auto range = normaliseRecordRange (1, 4, 0, 5, 5, 5);
    EXPECT_EQ (recordRangeStartCell (range, -1, -1), juce::Point<int> (1, 0));
    EXPECT_EQ (recordRangeStartCell (range, 2, 3), juce::Point<int> (2, 3));
    EXPECT_EQ (recordRangeStartCell (range, 0, 3), juce::Point<int> (1, 0));
    EXPECT_EQ (recordRangeStartCell (range, 4, 0), juce::Point<int> (1, 0));

    const auto inverted = normaliseRecordRange (3, 2, 2, 2, 5, 5);
    EXPECT_EQ (inverted.columnEnd, 4);
    EXPECT_EQ (inverted.rowEnd, 3);
    EXPECT_EQ (recordRangeStartCell (inverted, 3, 1), juce::Point<int> (3, 2));

    EXPECT_EQ (zorvi::ui::recordRangeConfirmationMessage (0, 2),
               "Recording starts at V01 / RR03 and overwrites cells in order through the end of the clamp range.");
}

// Catches LISTEN on a narrowed range recording at once, naming the wrong cell, or preparing the
// punch target elsewhere than where recording starts.
TEST (RecordRange, ListenAsksFirstAndNamesTheStartCell)
{
    struct Row
    {
        const char* name;
        int column, row;          // REC START before LISTEN (-1: none)
        bool recordStartSet;
        const char* cellText;
        int expectColumn, expectRow;
    };
    const Row rows[] = {
        { "no REC START", -1, -1, false, "V04 / RR02", 3, 1 },
        { "REC START inside", 4, 3, true, "V05 / RR04", 4, 3 },
        { "REC START outside", 1, 0, true, "V04 / RR02", 3, 1 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        MainWindowHarness window;
        arrange (window, 3, 5, 1, 5);
        auto& e = window.editor();
        e.recordStartColumn = r.column;
        e.recordStartRow = r.row;
        e.recordStartSet = r.recordStartSet;
        clickListen (window);

        ASSERT_NE (e.punchDialog, nullptr);
        EXPECT_EQ (e.punchDialog->getTitle(), "RECORD RANGE");
        EXPECT_EQ (e.punchDialog->getMessage(),
                   juce::String ("Recording starts at ") + r.cellText + " and overwrites cells in order through the end of the clamp range.");
        EXPECT_EQ (e.recordStartColumn, r.expectColumn);
        EXPECT_EQ (e.recordStartRow, r.expectRow);
        EXPECT_EQ (window.processor().punchTargetColumn.load(), r.expectColumn);
        EXPECT_EQ (window.processor().punchTargetRow.load(), r.expectRow);
        EXPECT_FALSE (window.processor().listening.load()) << "recording started before RECORD";

        // LISTEN again only raises the open dialog.
        auto* first = e.punchDialog.get();
        clickListen (window);
        EXPECT_EQ (e.punchDialog.get(), first);
        EXPECT_EQ (openDialogs (e), 1);
    }
}

// Catches RECORD that does not start the range recording, or leaves the dialog or stale flags.
TEST (RecordRange, RecordStartsTheRangeRecording)
{
    MainWindowHarness window;
    arrange (window, 1, 5, 0, 5);
    auto& e = window.editor();
    auto* dialog = askToRecordFrom (window, 2, 2);
    ASSERT_NE (dialog, nullptr);

    window.clickOn (dialog->getPrimaryButton());
    EXPECT_EQ (e.punchDialog, nullptr);
    EXPECT_EQ (openDialogs (e), 0);
    EXPECT_TRUE (window.processor().listening.load());
    EXPECT_EQ (window.processor().targetedCaptureMode.load(), 1);
    EXPECT_EQ (window.processor().punchTargetColumn.load(), 2);
    EXPECT_EQ (window.processor().punchTargetRow.load(), 2);
    EXPECT_EQ (e.statusText, "RECORDING RANGE");
    EXPECT_TRUE (e.pausedDuringPunch);
    EXPECT_FALSE (e.recordStartSet);
    EXPECT_FALSE (e.recordingPaused);
}

// Catches a way out of the dialog that starts recording or leaves the dialog behind: CANCEL, and
// RECORD after the state changed while the dialog was open (each change refuses with its own text;
// the engine's own refusal of the punch is reported too).
TEST (RecordRange, EveryOtherWayOutStartsNothing)
{
    struct Row
    {
        const char* name;
        std::function<void (MainWindowHarness&)> change;
        bool record;
        const char* status;   // nullptr: left as it was
    };
    const Row rows[] = {
        { "CANCEL", [] (auto&) {}, false, nullptr },
        { "Dynamics edits pending", [] (auto& w) { w.processor().dynamicsPending = true; }, true, "APPLY OR CANCEL DYNAMICS CHANGES" },
        { "source switched", [] (auto& w) { w.processor().sourceMode = Processor::InputSourceMode::AudioStems; }, true,
          "SELECT LIVE SOURCE FOR PUNCH IN" },
        { "matrix no longer complete", [] (auto& w) { w.processor().matrixComplete = false; }, true, "COMPLETE MATRIX BEFORE RETAKE" },
        { "noise floors forgotten", [] (auto& w) { w.processor().noiseFloorLearned[0] = false; }, true, "LEARN NOISE FLOOR FIRST" },
        { "a live review opened: the engine refuses the punch", [] (auto& w) { w.processor().review = true; }, true,
          "CHECK NEIGHBOUR RR BOUNDS - PUNCH UNAVAILABLE" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        MainWindowHarness window;
        arrange (window, 1, 5, 0, 5);
        auto& e = window.editor();
        clickListen (window);
        ASSERT_NE (e.punchDialog, nullptr);
        const auto statusBefore = e.statusText;
        r.change (window);
        window.clickOn (r.record ? e.punchDialog->getPrimaryButton() : e.punchDialog->getSecondaryButton());
        EXPECT_EQ (e.punchDialog, nullptr);
        EXPECT_EQ (e.statusText, r.status != nullptr ? juce::String (r.status) : statusBefore);
        EXPECT_FALSE (window.processor().listening.load());
        EXPECT_EQ (window.processor().targetedCaptureMode.load(), 0);
    }
}

// Catches a punch left armed when listening does not start after the punch was accepted, a tuner
// that loses its target, or a status that does not tell floors from inputs.
TEST (RecordRange, ListeningRefusedAfterAcceptedPunch)
{
    for (const bool floorsLearned : { true, false })
    {
        SCOPED_TRACE (floorsLearned ? "inputs" : "floors");
        MainWindowHarness window;
        arrange (window, 1, 5, 0, 5);
        auto& e = window.editor();
        auto& p = window.processor();
        e.startRangeListening = [&p, floorsLearned] {
            EXPECT_EQ (p.targetedCaptureMode.load(), 1) << "listening is asked for after the punch was accepted";
            if (! floorsLearned)
                p.noiseFloorLearned[0] = false; // the device changed under the recording
            return false;
        };
        auto* dialog = askToRecordFrom (window, 3, 1);
        ASSERT_NE (dialog, nullptr);
        window.clickOn (dialog->getPrimaryButton());

        EXPECT_FALSE (p.listening.load());
        EXPECT_EQ (p.targetedCaptureMode.load(), 0) << "the punch stayed armed";
        EXPECT_EQ (p.punchTargetColumn.load(), 3) << "the tuner lost its target";
        EXPECT_EQ (p.punchTargetRow.load(), 1);
        EXPECT_TRUE (p.punchTargetsValid.load());
        EXPECT_FLOAT_EQ (e.learnFlashLevel, 1.0f);
        EXPECT_EQ (e.statusText, floorsLearned ? "CHECK ACTIVE INPUT SLOTS" : "LEARN NOISE FLOOR BEFORE PUNCH");
        EXPECT_EQ (e.noiseFloorHintVisible, ! floorsLearned);
    }
}

// Catches a RECORD click whose posted action reaches an editor that is gone.
TEST (RecordRange, RecordAfterTheWindowClosedDoesNothing)
{
    MainWindowHarness window;
    arrange (window, 1, 5, 0, 5);
    clickListen (window);
    ASSERT_NE (window.editor().punchDialog, nullptr);
    window.click (window.centreOf (window.editor().punchDialog->getPrimaryButton()));
    window.closeEditor();
    MainWindowHarness::deliverPostedMessages();
    EXPECT_FALSE (window.processor().listening.load());
    EXPECT_EQ (window.processor().targetedCaptureMode.load(), 0);
}
