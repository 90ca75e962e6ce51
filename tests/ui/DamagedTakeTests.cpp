// A take into which the audio device dropped cycles (its audio has gaps) is told where the user
// reviews the takes: one in-window notice for all the takes filed so, with each take's number and
// cell, its cell framed and its number in red in the matrix, AUDIO MISSING beside its number where
// the cell or the INFO panel has room; a retake of the cell takes the mark away with the damaged
// take. Nothing else changes for it.

#include "MainWindowHarness.h"
#include "PlayedHits.h"
#include "support/DrawnText.h"
#include "support/SyntheticHits.h"
#include "ui/editor/EditorRules.h"
#include "ui/editor/MatrixOverlays.h"

using namespace zorvi::ui::testing;

namespace
{
/** Plays hits on input 0, 600 ms apart, through processBlock as the device does; before the block
    in which each of `damagedHits` (from 0) is 60 ms old, the device drops three cycles. */
void playHits (Processor& processor, int hits, std::vector<int> damagedHits)
{
    playSpacedHits (
        processor, hits,
        [&processor, damagedHits] (int start) {
            for (const int hit : damagedHits)
                if (const int dropFrame = zorvi::testing::framesFor (160.0 + 600.0 * hit, 48000.0); dropFrame >= start && dropFrame < start + 480)
                    processor.noteDroppedDeviceCycles (3);
        },
        [&processor] { zorvi::test::letTheCaptureWorkersRun (processor); });
}

void playHits (Processor& processor, int hits, int damagedHit)
{
    playHits (processor, hits, damagedHit >= 0 ? std::vector<int> { damagedHit } : std::vector<int> {});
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

/** How the notice names those takes, each in the cell that holds it now. */
juce::String noticeFor (Processor& processor, std::vector<int> takes)
{
    std::vector<zorvi::ui::DamagedTakeListing> listing;
    for (const int take : takes)
    {
        const auto cell = cellOfTake (processor, take);
        listing.push_back ({ take, cell.x, cell.y });
    }
    return zorvi::ui::describeDamagedTakes (listing);
}

/** The in-window cards the window holds (shown or hidden behind another). */
int countCards (Editor& editor)
{
    int cards = 0;
    for (auto* child : editor.getChildren())
        cards += dynamic_cast<Editor::ChoiceDialogComponent*> (child) != nullptr ? 1 : 0;
    return cards;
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
    EXPECT_EQ (window.alerts[0], "TAKE MISSING AUDIO/" + noticeFor (processor, { 2 }));
    EXPECT_TRUE (window.alerts[0].contains ("Take #2 (V0")) << window.alerts[0];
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

// Catches several damaged takes told as one of them, by another's number, or without their cells:
// each is named by its number and cell, in the order filed, a take no longer in the matrix by its
// number alone, and those beyond the most the notice names are counted.
TEST (DamagedTake, SeveralAreToldByTheirNumbersAndCells)
{
    using Listing = std::vector<zorvi::ui::DamagedTakeListing>;
    const juce::String cause = "audio device skipped part of the audio (the computer was too busy) or stopped during the take.";
    EXPECT_EQ (zorvi::ui::describeDamagedTakes (Listing { { 7, 1, 0 } }),
               "Take #7 (V02 RR01) is missing audio: the " + cause + " Its cell is marked AUDIO MISSING in red. Retake it.");
    EXPECT_EQ (zorvi::ui::describeDamagedTakes (Listing { { 7, -1, -1 } }),
               "Take #7 is missing audio: the " + cause + " Its cell is marked AUDIO MISSING in red. Retake it.");
    EXPECT_EQ (zorvi::ui::describeDamagedTakes (Listing { { 1, 0, 0 }, { 2, 0, 1 }, { 5, 11, 9 } }),
               "3 takes are missing audio: #1 (V01 RR01), #2 (V01 RR02), #5 (V12 RR10). The " + cause
                   + " Their cells are marked AUDIO MISSING in red. Retake them.");
    Listing many;
    for (int take = 1; take <= zorvi::ui::damagedTakesListedAtMost + 2; ++take)
        many.push_back ({ take, 0, take - 1 });
    const auto manyText = zorvi::ui::describeDamagedTakes (many, 3);
    EXPECT_TRUE (manyText.startsWith (juce::String (zorvi::ui::damagedTakesListedAtMost + 5) + " takes are missing audio: #1 (V01 RR01), "))
        << manyText;
    EXPECT_TRUE (manyText.contains ("#12 (V01 RR12) and 5 more. The audio device")) << manyText;
    EXPECT_EQ (zorvi::ui::describeDamagedTakes ({}, 70), "70 takes are missing audio. The " + cause
                                                             + " Their cells are marked AUDIO MISSING in red. Retake them.");
    const juce::Font font (11.0f, juce::Font::plain);
    EXPECT_EQ (zorvi::ui::captureNumberText (7, false, 200.0f, font), "#7");
    EXPECT_EQ (zorvi::ui::captureNumberText (7, true, 200.0f, font), "#7 AUDIO MISSING");
    EXPECT_EQ (zorvi::ui::captureNumberText (7, true, 30.0f, font), "#7 !");
}

// Catches damaged takes told in one window each, stacked, with wrong numbers (five takes read #5, #5,
// #1, #1, #1), in windows whose OK does not answer without a window manager, a second notice for
// takes filed while one is shown, or a notice a project change closes although what it says stays
// true: at 100 % and 200 %, the takes filed between two looks are named in one in-window notice, by
// their numbers and cells, drawn whole; takes filed while it is shown join it, in the same single
// card; a project change leaves it; OK, clicked through the window's peer, closes it; and a take
// damaged after that gets a notice of its own.
TEST (DamagedTake, AllAreToldInOneInWindowNoticeThatGainsLaterOnes)
{
    for (const int preset : { 0, 2 })
    {
        SCOPED_TRACE (preset == 0 ? "100 %" : "200 %");
        MainWindowHarness window (true, preset);
        auto& processor = window.processor();
        auto& e = window.editor();
        e.importAlertLauncher = nullptr; // the window's own notice
        window.learnFloors();
        processor.setMatrixDimensions (3, 3);
        processor.setListening (true);
        ASSERT_TRUE (processor.listening.load());

        // Five takes, all damaged, filed before the window looks.
        playHits (processor, 5, { 0, 1, 2, 3, 4 });
        ASSERT_TRUE (processor.waitForCaptureFilings());
        ASSERT_EQ (processor.damagedTakesFiled.load(), 5);
        window.tick();
        ASSERT_NE (e.damagedTakesNotice, nullptr) << "nothing told";
        EXPECT_TRUE (e.damagedTakesNotice->isVisible());
        EXPECT_EQ (e.damagedTakesNotice->getTitle(), "TAKE MISSING AUDIO");
        EXPECT_EQ (e.damagedTakesNotice->getMessage(), noticeFor (processor, { 1, 2, 3, 4, 5 }));
        EXPECT_EQ (countCards (e), 1);
        EXPECT_TRUE (window.alerts.isEmpty());

        const auto runs = zorvi::test::recordDrawnText (*e.damagedTakesNotice);
        juce::String drawn;
        for (const auto& run : runs)
            drawn << run.text;
        for (const auto* word : { "TAKEMISSINGAUDIO", "#1", "#5", "Retake" })
            EXPECT_TRUE (drawn.removeCharacters (" ").contains (word)) << word << " not drawn: " << drawn;
        const auto faults = zorvi::test::findTextLayoutFaults (runs);
        EXPECT_TRUE (faults.empty()) << (faults.empty() ? juce::String() : faults.front());

        // Two more, one of them damaged, while the notice is shown: the same single card names six.
        playHits (processor, 2, { 1 });
        ASSERT_TRUE (processor.waitForCaptureFilings());
        window.tick (8);
        ASSERT_NE (e.damagedTakesNotice, nullptr);
        EXPECT_EQ (e.damagedTakesNotice->getMessage(), noticeFor (processor, { 1, 2, 3, 4, 5, 7 }));
        EXPECT_EQ (countCards (e), 1) << "a second notice";

        // The program's notice: a new project leaves it.
        e.closeProjectDialogs();
        ASSERT_NE (e.damagedTakesNotice, nullptr) << "a project change closed what stays true";

        window.clickOn (e.damagedTakesNotice->getPrimaryButton());
        EXPECT_EQ (e.damagedTakesNotice, nullptr) << "OK did not answer";
        window.tick (8);
        EXPECT_EQ (e.damagedTakesNotice, nullptr) << "told again";

        // A take damaged after that is told alone.
        playHits (processor, 1, { 0 });
        ASSERT_TRUE (processor.waitForCaptureFilings());
        window.tick();
        ASSERT_NE (e.damagedTakesNotice, nullptr);
        EXPECT_EQ (e.damagedTakesNotice->getMessage(), noticeFor (processor, { 8 }));
        window.clickOn (e.damagedTakesNotice->getPrimaryButton());
    }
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
