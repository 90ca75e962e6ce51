// The matrix under the pointer and the keys: selection, audition, arrows, and the record range edited
// through its rulers and reset control. Events go through the window's peer.

#include "MainWindowHarness.h"

using namespace zorvi::ui::testing;

namespace
{
juce::Point<float> cellCentre (Editor& editor, int column, int row)
{
    return editor.getCellBounds (editor.matrixArea, column, row).getCentre();
}

bool previewPlaying (Processor& processor)
{
    return processor.getPreviewVoicesSnapshot().mainPosition >= 0;
}

// Leaves only the given rows of column 0 filled (cells keep their place).
void emptyRows (Processor& processor, std::initializer_list<int> rows)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (int row : rows)
        processor.matrixTable[(size_t) (row * Processor::maxMatrixSize)].sampleIndex = -1;
}
} // namespace

// Catches a click that does not select and audition its cell, or a status without the capture number.
TEST (MainWindowMatrix, ClickSelectsAndAuditions)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (5, 5, 25, false);
    const auto info = window.processor().getCellInfo (2, 1);

    window.click (cellCentre (e, 2, 1));
    EXPECT_EQ (e.selectedColumn, 2);
    EXPECT_EQ (e.selectedRow, 1);
    EXPECT_EQ (e.auditionColumn, -1) << "the release forgets the auditioned cell";
    EXPECT_EQ (e.statusText, "PLAY #" + juce::String (info.captureNumber) + " V3 RR2");
    EXPECT_TRUE (previewPlaying (window.processor()));
    EXPECT_FLOAT_EQ (e.cellFlash[(size_t) (1 * 12 + 2)], 1.0f);
    EXPECT_FALSE (e.pendingAuditionFocus);

    // The edges: a point on the right edge or in a gap hits nothing.
    window.processor().stopPreview();
    const auto cell = e.getCellBounds (e.matrixArea, 0, 0);
    window.click ({ cell.getRight() + 0.5f, cell.getCentreY() });
    EXPECT_EQ (e.selectedColumn, 2);
    EXPECT_FALSE (previewPlaying (window.processor()));
    window.click ({ cell.getRight(), cell.getCentreY() });
    EXPECT_EQ (e.selectedColumn, 2);
    window.click ({ cell.getX(), cell.getCentreY() }); // the left edge belongs to the cell
    EXPECT_EQ (e.selectedColumn, 0);
    EXPECT_EQ (e.selectedRow, 0);
}

// Catches audition during a live review without the review's status, and cells auditioned while
// listening (a click then only selects).
TEST (MainWindowMatrix, ReviewAndListeningClicks)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 10, true);
    const auto info = window.processor().getCellInfo (0, 2);
    window.click (cellCentre (e, 0, 2));
    EXPECT_EQ (e.statusText, "PLAY RECORDING #" + juce::String (info.captureNumber));

    window.processor().stopPreview();
    window.processor().setListening (true);
    ASSERT_TRUE (window.processor().listening.load());
    window.click (cellCentre (e, 0, 0));
    EXPECT_EQ (e.statusText, "SELECT V01 RR01");
    EXPECT_FALSE (previewPlaying (window.processor()));
    // Clicking the selected cell again while listening shows the same and plays nothing.
    window.click (cellCentre (e, 0, 0));
    EXPECT_EQ (e.statusText, "SELECT V01 RR01");
    EXPECT_FALSE (previewPlaying (window.processor()));
}

// Catches a drag that re-triggers the cell it stays in, or skips the cells it crosses.
TEST (MainWindowMatrix, DraggingAcrossCellsAuditionsEachOnce)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (5, 5, 25, false);
    window.press (cellCentre (e, 0, 0));
    e.cellFlash[0] = 0.5f;
    window.drag (cellCentre (e, 0, 0) + juce::Point<float> (5.0f, 0.0f));
    EXPECT_FLOAT_EQ (e.cellFlash[0], 0.5f) << "the same cell was triggered again";
    window.drag (cellCentre (e, 1, 0));
    EXPECT_EQ (e.auditionColumn, 1);
    EXPECT_FLOAT_EQ (e.cellFlash[1], 1.0f);
    EXPECT_EQ (e.selectedColumn, 0) << "a drag auditions without selecting";
    window.release (cellCentre (e, 1, 0));
}

// Catches arrows that stop at empty cells, leave the matrix, or move while the window is busy.
TEST (MainWindowMatrix, ArrowsSkipEmptyCells)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (2, 7, 14, false);
    emptyRows (window.processor(), { 4, 5 });

    // Without a filled selection the first filled cell is taken.
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (e.selectedColumn, 0);
    EXPECT_EQ (e.selectedRow, 0);

    e.selectAndPreviewMatrixCell (0, 3, true);
    window.pressKey (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (e.selectedRow, 6);
    window.pressKey (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (e.selectedRow, 6) << "moved past the last row";
    window.pressKey (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (e.selectedColumn, 0) << "moved left of the first column";
    window.pressKey (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_EQ (e.selectedColumn, 1);
    window.pressKey (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (e.selectedRow, 5);

    // While a stepper value is typed the arrows are the text editor's.
    e.beginStepperValueEdit (e.velocityStepper, e.velocityStepperArea);
    EXPECT_FALSE (e.isMatrixKeyboardControlAvailable());
    e.cancelStepperValueEdit();
    EXPECT_TRUE (e.isMatrixKeyboardControlAvailable());
}

// Catches rulers that do not narrow the range, a REC START left outside it, a drag back to the
// whole matrix that keeps retake mode, and a reset control that does nothing.
TEST (MainWindowMatrix, RecordRangeRulersAndReset)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 25, false);
    const auto origin = zorvi::ui::recordRangeRulerOrigin (e.matrixArea);
    const auto lastColumn = e.getCellBounds (e.matrixArea, 4, 0);

    // Drag the column ruler's right end over to the end of column 1: V01-V02 remain.
    window.press ({ lastColumn.getRight() - 2.0f, origin.y });
    EXPECT_EQ (e.matrixClampDragMode, 2);
    window.drag ({ e.getCellBounds (e.matrixArea, 1, 0).getRight() + 1.0f, origin.y });
    window.release ({ e.getCellBounds (e.matrixArea, 1, 0).getRight() + 1.0f, origin.y });
    auto clamp = window.processor().getMatrixClamp();
    EXPECT_EQ (clamp.velocityStart, 0);
    EXPECT_EQ (clamp.velocityEnd, 2);
    EXPECT_TRUE (e.isSpecialMatrixClamp());
    EXPECT_TRUE (e.recordStartSet);
    EXPECT_EQ (e.recordStartColumn, 0);
    EXPECT_EQ (e.recordStartRow, 0);
    EXPECT_EQ (window.processor().punchTargetColumn.load(), 0);
    EXPECT_EQ (e.matrixClampDragMode, 0);

    // The reset control restores the whole matrix.
    window.click (origin);
    clamp = window.processor().getMatrixClamp();
    EXPECT_EQ (clamp.velocityEnd, 5);
    EXPECT_EQ (e.statusText, "FULL RANGE");
    EXPECT_FALSE (e.recordStartSet);
    EXPECT_EQ (e.recordStartColumn, -1);

    // Narrow the rows, then drag them back to the whole matrix: the same as the reset.
    const auto lastRow = e.getCellBounds (e.matrixArea, 0, 4);
    window.press ({ origin.x, lastRow.getBottom() - 2.0f });
    window.drag ({ origin.x, e.getCellBounds (e.matrixArea, 0, 2).getBottom() });
    EXPECT_EQ (window.processor().getMatrixClamp().roundRobinEnd, 3);
    e.statusText = "";
    window.drag ({ origin.x, lastRow.getBottom() + 20.0f });
    window.release ({ origin.x, lastRow.getBottom() + 20.0f });
    EXPECT_EQ (window.processor().getMatrixClamp().roundRobinEnd, 5);
    EXPECT_EQ (e.statusText, "FULL RANGE");
    EXPECT_FALSE (e.recordStartSet);
}

// Catches rulers usable while listening, during playback or in a live review.
TEST (MainWindowMatrix, RulersIgnoredWhileBusy)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.fill (5, 5, 25, false);
    const auto origin = zorvi::ui::recordRangeRulerOrigin (e.matrixArea);
    const juce::Point<float> rightEnd (e.getCellBounds (e.matrixArea, 4, 0).getRight() - 2.0f, origin.y);
    int mode = 0;
    EXPECT_TRUE (e.hitTestMatrixClampHandle (rightEnd, mode));

    e.startMatrixPlayback();
    EXPECT_FALSE (e.hitTestMatrixClampHandle (rightEnd, mode));
    e.stopMatrixPlayback();

    window.processor().listening = true;
    EXPECT_FALSE (e.hitTestMatrixClampHandle (rightEnd, mode));
    window.processor().listening = false;

    window.processor().review = true;
    window.press (rightEnd);
    EXPECT_EQ (e.matrixClampDragMode, 0);
    window.release (rightEnd);
}
