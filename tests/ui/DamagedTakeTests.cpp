// A take into which the audio device dropped cycles (its audio has gaps) is told where the user
// reviews the takes: an alert with the take's number when it is filed, its cell framed and its
// number in red in the matrix, AUDIO MISSING beside its number where the cell or the INFO panel has
// room; a retake of the cell takes the mark away with the damaged take. Nothing else changes for it.

#include "MainWindowHarness.h"
#include "PlayedHits.h"
#include "support/SyntheticHits.h"
#include "ui/editor/EditorRules.h"
#include "ui/editor/MatrixOverlays.h"

using namespace zorvi::ui::testing;

namespace
{
/** Plays hits on input 0, 600 ms apart, through processBlock as the device does; before the block
    in which hit `damagedHit` (0 on, -1 none) is 60 ms old, the device drops three cycles. */
void playHits (Processor& processor, int hits, int damagedHit)
{
    const int dropFrame = damagedHit >= 0 ? zorvi::testing::framesFor (160.0 + 600.0 * damagedHit, 48000.0) : -1;
    playSpacedHits (
        processor, hits,
        [&processor, dropFrame] (int start) {
            if (dropFrame >= start && dropFrame < start + 480)
                processor.noteDroppedDeviceCycles (3);
        },
        [&processor] { zorvi::test::letTheCaptureWorkersRun (processor); });
}

/** The cell holding the take of that capture number, or (-1, -1). */
juce::Point<int> cellOfTake (Processor& processor, int captureNumber)
{
    for (int column = 0; column < processor.columns.load(); ++column)
        for (int row = 0; row < processor.rows.load(); ++row)
            if (const auto info = processor.getCellInfo (column, row); info.hasSample && info.captureNumber == captureNumber)
                return { column, row };
    return { -1, -1 };
}
} // namespace

// Catches a damaged take that nothing tells (filed as good, its preview clicking where audio is
// missing), one told twice or with another number, a take the drop did not touch marked, and a
// retake that leaves the mark on the cell.
TEST (DamagedTake, IsToldOnceWithItsNumberAndARetakeTakesTheMarkAway)
{
    MainWindowHarness window;
    auto& processor = window.processor();
    window.learnFloors();
    processor.setMatrixDimensions (2, 2);
    processor.setListening (true);
    ASSERT_TRUE (processor.listening.load());
    ASSERT_TRUE (processor.review.load());

    playHits (processor, 3, 1);
    ASSERT_TRUE (processor.waitForCaptureFilings());
    window.tick();
    ASSERT_EQ (window.alerts.size(), 1);
    EXPECT_EQ (window.alerts[0], "TAKE MISSING AUDIO/" + zorvi::ui::describeDamagedTakes (1, 2));
    EXPECT_TRUE (window.alerts[0].contains ("Take #2 is missing audio")) << window.alerts[0];
    EXPECT_EQ (window.alertKinds[0], zorvi::ui::AlertKind::failure);
    window.tick (8);
    EXPECT_EQ (window.alerts.size(), 1) << "told twice";

    for (const int take : { 1, 2, 3 })
    {
        const auto cell = cellOfTake (processor, take);
        ASSERT_GE (cell.x, 0) << "take #" << take << " was not filed";
        EXPECT_EQ (processor.getCellInfo (cell.x, cell.y).droppedDeviceCycles, take == 2 ? 3 : 0) << "take #" << take;
    }

    // The user retakes the damaged cell; the new take is whole, and so is the cell.
    processor.setListening (false);
    const auto damaged = cellOfTake (processor, 2);
    ASSERT_TRUE (processor.retakeLiveReviewCell (damaged.x, damaged.y, false));
    playHits (processor, 1, -1);
    ASSERT_TRUE (processor.waitForCaptureFilings());
    const auto retaken = processor.getCellInfo (damaged.x, damaged.y);
    EXPECT_TRUE (retaken.hasSample);
    EXPECT_EQ (retaken.captureNumber, 2) << "a retake keeps the take's number";
    EXPECT_EQ (retaken.droppedDeviceCycles, 0) << "the retaken cell is still marked";
    window.tick (8);
    EXPECT_EQ (window.alerts.size(), 1);
}

// Catches several damaged takes told as one of them, or not at all.
TEST (DamagedTake, SeveralAtOnceAreToldWithTheirCountAndTheLastNumber)
{
    EXPECT_EQ (zorvi::ui::describeDamagedTakes (1, 7),
               "Take #7 is missing audio: the audio device skipped part of the audio while the computer was too busy. Its cell is "
               "marked AUDIO MISSING in red. Retake it.");
    EXPECT_EQ (zorvi::ui::describeDamagedTakes (3, 9),
               "3 takes are missing audio, the last of them #9: the audio device skipped part of the audio while the computer was too "
               "busy. Their cells are marked AUDIO MISSING in red. Retake them.");
    const juce::Font font (11.0f, juce::Font::plain);
    EXPECT_EQ (zorvi::ui::captureNumberText (7, false, 200.0f, font), "#7");
    EXPECT_EQ (zorvi::ui::captureNumberText (7, true, 200.0f, font), "#7 AUDIO MISSING");
    EXPECT_EQ (zorvi::ui::captureNumberText (7, true, 30.0f, font), "#7 !");
}

// Catches a mark that is not drawn, not red, drawn on a whole take, or one that does not follow the
// scale: at 100 % and 200 %, the damaged take's number box is red and its cell framed red; the whole
// take's box stays dark and its cell unframed.
TEST (DamagedTake, ItsCellIsFramedAndItsNumberRedAtEveryScale)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset == 0 ? "100 %" : "200 %");
        MainWindowHarness window (true, preset);
        window.fill (3, 3, 6, true);
        auto& processor = window.processor();
        {
            const std::lock_guard<std::mutex> lock (processor.samplesMutex);
            for (auto& sample : processor.samples)
                if (sample.sourceOrder == 3)
                    sample.droppedDeviceCycles = 2;
            ++processor.sampleEditGeneration;
        }
        auto& e = window.editor();
        e.selectedColumn = e.selectedRow = -1;
        const auto damaged = cellOfTake (processor, 4);
        const auto whole = cellOfTake (processor, 2);
        ASSERT_GE (damaged.x, 0);
        const auto image = window.render();
        const auto boxOf = [&e] (juce::Point<int> cell) {
            return zorvi::ui::captureNumberBox (e.getCellBounds (e.matrixArea, cell.x, cell.y)).toFloat();
        };
        // Inside each box, clear of its text; on each cell's edge, a unit in.
        const auto redBox = window.pixelAt (image, { boxOf (damaged).getX() + 1.5f, boxOf (damaged).getCentreY() });
        const auto darkBox = window.pixelAt (image, { boxOf (whole).getX() + 1.5f, boxOf (whole).getCentreY() });
        EXPECT_GT (redBox.getRed(), 0xc0) << redBox.toDisplayString (true);
        EXPECT_LT (redBox.getGreen(), 0x70) << redBox.toDisplayString (true);
        EXPECT_LT (darkBox.getRed(), 0x70) << darkBox.toDisplayString (true);
        const auto edgeOf = [&e] (juce::Point<int> cell) {
            const auto bounds = e.getCellBounds (e.matrixArea, cell.x, cell.y);
            return juce::Point<float> (bounds.getX() + 1.25f, bounds.getBottom() - 4.0f);
        };
        const auto redEdge = window.pixelAt (image, edgeOf (damaged));
        const auto plainEdge = window.pixelAt (image, edgeOf (whole));
        EXPECT_GT (redEdge.getRed(), 0xc0) << redEdge.toDisplayString (true);
        EXPECT_LT (redEdge.getGreen(), 0x70) << redEdge.toDisplayString (true);
        EXPECT_FALSE (plainEdge.getRed() > 0xc0 && plainEdge.getGreen() < 0x70) << "a whole take's cell is framed red";
    }
}
