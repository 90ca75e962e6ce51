// The refusals of what the user just asked for, told where the user looks: each is drawn in an
// in-window notice (its status words as the title, why and what to do below, OK), at 100 % and
// 200 %, not only written into the status text that nothing draws.

#include "MainWindowHarness.h"
#include "support/DrawnText.h"
#include "ui/editor/EditorGeometry.h"

using namespace zorvi::ui::testing;

namespace
{
juce::Point<float> centreOf (juce::Rectangle<int> area)
{
    return area.toFloat().getCentre();
}

// A stepper's left arrow.
juce::Point<float> stepperDown (juce::Rectangle<int> panel)
{
    return { (float) panel.getX() + 4.0f, zorvi::ui::stepperValueBox (panel).toFloat().getCentreY() };
}

struct Refusal
{
    const char* what;
    std::function<void (MainWindowHarness&)> ask; // the step the user takes
    const char* status;                           // the status words, as before
    const char* title;                            // the notice's title
};
} // namespace

// Catches a refusal the window keeps to itself (the lead star, a resize, REC START, playback, a drop
// on a busy window did nothing visible): each step that is refused shows one notice, in front, whose
// title and message are drawn whole at 100 % and 200 %, and OK closes it.
TEST (RefusalNotices, EveryRefusalOfAUsersStepIsDrawnInTheWindow)
{
    zorvi::test::ScopedTemporaryFolder folder;
    juce::StringArray stems;
    for (int i = 0; i < 2; ++i)
    {
        const auto file = folder.get().getChildFile ("Stem " + juce::String (i) + ".wav");
        file.replaceWithText ("x");
        stems.add (file.getFullPathName());
    }
    const Refusal refusals[] = {
        { "the lead star over recorded samples", [] (auto& w) {
             w.fill (2, 2, 4, false);
             w.processor().setCaptureSlotInput (1, 1, false);
             w.click (centreOf (w.editor().slotLeadStarAreas[1]));
         }, "CLEAR TO CHANGE LEAD", "CLEAR TO CHANGE LEAD" },
        { "a resize that would drop recorded cells", [] (auto& w) {
             w.fill (5, 5, 25, false);
             w.click (stepperDown (w.editor().velocityStepperArea));
         }, "MATRIX RESIZE BLOCKED - RESET SAMPLES OUTSIDE THE NEW SIZE", "MATRIX RESIZE BLOCKED" },
        { "REC START without a selected cell", [] (auto& w) {
             w.learnFloors();
             w.fill (5, 5, 25, false);
             w.editor().selectedColumn = w.editor().selectedRow = -1;
             w.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
         }, "SELECT A CELL FOR REC START", "SELECT A CELL FOR REC START" },
        { "REC START outside the record range", [] (auto& w) {
             w.learnFloors();
             w.fill (5, 5, 25, false);
             w.processor().setMatrixClamp (2, 5, 0, 5);
             w.editor().selectAndPreviewMatrixCell (0, 0, true);
             w.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
         }, "OUTSIDE RECORD RANGE", "OUTSIDE RECORD RANGE" },
        { "REC START on an unfinished matrix", [] (auto& w) {
             w.learnFloors();
             w.fill (5, 5, 20, false);
             w.editor().selectAndPreviewMatrixCell (1, 1, true);
             w.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
         }, "COMPLETE MATRIX BEFORE RETAKE", "COMPLETE MATRIX BEFORE RETAKE" },
        { "playback of an empty matrix", [] (auto& w) { w.editor().startMatrixPlayback(); }, "NO CELLS TO PLAY", "NO CELLS TO PLAY" },
        { "stems dropped while a job runs", [stems] (auto& w) {
             w.editor().processingActive = true;
             w.editor().filesDropped (stems, 10, 10);
             w.editor().processingActive = false;
         }, "FINISH CURRENT OPERATION BEFORE IMPORT", "FINISH CURRENT OPERATION BEFORE IMPORT" },
    };
    for (const int preset : { 0, 2 })
        for (const auto& refusal : refusals)
        {
            SCOPED_TRACE (juce::String (refusal.what) + (preset == 0 ? " at 100 %" : " at 200 %"));
            MainWindowHarness window (true, preset);
            auto& e = window.editor();
            refusal.ask (window);
            EXPECT_EQ (e.statusText, refusal.status);
            ASSERT_NE (e.noticeDialog, nullptr) << "nothing in the window says it";
            EXPECT_TRUE (e.noticeDialog->isVisible());
            EXPECT_EQ (e.noticeDialog->getTitle(), refusal.title);
            EXPECT_TRUE (e.noticeDialog->getMessage().isNotEmpty());

            // Drawn whole: the title and the message's words, nothing cut or past the card.
            const auto runs = zorvi::test::recordDrawnText (*e.noticeDialog);
            juce::String drawn;
            for (const auto& run : runs)
                drawn << run.text;
            EXPECT_TRUE (drawn.contains (juce::String (refusal.title).removeCharacters (" ")));
            const auto firstWord = e.noticeDialog->getMessage().upToFirstOccurrenceOf (" ", false, false);
            EXPECT_TRUE (drawn.contains (firstWord)) << drawn;
            const auto faults = zorvi::test::findTextLayoutFaults (runs);
            EXPECT_TRUE (faults.empty()) << (faults.empty() ? juce::String() : faults.front());

            window.clickOn (e.noticeDialog->getPrimaryButton());
            EXPECT_EQ (e.noticeDialog, nullptr);
        }
}
