// The INFO panel laid out for the height it has, at 100 % and 200 %: while a finished take waits
// for ACCEPT (the review buttons take 33 units of the panel), with PENDING in its header, and after
// ACCEPT; every text whole, inside its box and clear of the others, as the drawn-text recorder sees
// the pixels.

#include "InfoPanelHarness.h"

using namespace zorvi::ui::testing;
namespace info = zorvi::ui::info;

namespace
{
class InfoPanelLayout : public ::testing::TestWithParam<int>
{
};

juce::String listed (const std::vector<juce::String>& lines)
{
    return juce::StringArray (lines.data(), (int) lines.size()).joinIntoString ("\n");
}

// ACCEPT & DISTRIBUTE as the user presses it; the Auto Trim that follows runs to its end.
void acceptReview (InfoWindow& w)
{
    w.window.holdJobs();
    ASSERT_TRUE (w.window.settleInstrumentScan());
    ASSERT_TRUE (w.editor().liveReviewAcceptReady());
    w.window.clickOn (w.editor().liveReviewButtons[0]);
    ASSERT_FALSE (w.processor().review.load());
    ASSERT_TRUE (w.window.runJobs());
    w.render();
}

// The text the panel wrote that contains `part` (empty when none does).
juce::String textContaining (const InfoWindow& w, const juce::String& part)
{
    for (const auto& text : w.texts)
        if (text.contains (part))
            return text;
    return {};
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Scales, InfoPanelLayout, ::testing::Values (0, 2));

// Catches any state of the panel that the review or ACCEPT reach drawing one text over another, past
// its box or cut short: the ruler over OVERLAY / A / T / FIT, APPLY CELL struck through, "PEND...".
TEST_P (InfoPanelLayout, EveryTextWholeInsideItsBoxAndApart)
{
    const struct
    {
        const char* state;
        std::function<void (InfoWindow&)> reach;
    } states[] = {
        { "waiting for ACCEPT, compact", [] (InfoWindow& w) { w.openAcceptReadyReview(); } },
        { "waiting for ACCEPT, expanded",
          [] (InfoWindow& w) {
              w.openAcceptReadyReview();
              w.setExpanded (true);
          } },
        { "waiting for ACCEPT with an END edit, compact",
          [] (InfoWindow& w) {
              w.openAcceptReadyReview();
              const auto end = w.editor().infoRegions.endHandle;
              w.drag (end.getCentre(), end.getCentre().translated (-12.0f, 0.0f));
          } },
        { "waiting for ACCEPT, DYNAMICS compact",
          [] (InfoWindow& w) {
              w.openAcceptReadyReview();
              w.click (w.editor().infoRegions.dynamicsTab);
          } },
        { "waiting for ACCEPT, DYNAMICS expanded",
          [] (InfoWindow& w) {
              w.openAcceptReadyReview();
              w.setExpanded (true);
              w.click (w.editor().infoRegions.dynamicsTab);
          } },
        { "paused review, compact",
          [] (InfoWindow& w) {
              w.openAcceptReadyReview();
              w.processor().matrixComplete = false;
              w.editor().resized();
              w.render();
          } },
        { "paused review, expanded",
          [] (InfoWindow& w) {
              w.openAcceptReadyReview();
              w.processor().matrixComplete = false;
              w.setExpanded (true);
          } },
        { "a pending curve with a PAD in the header, compact",
          [] (InfoWindow& w) {
              w.selectCell (1, 1);
              w.click (w.editor().infoRegions.fadeCurve);
          } },
        { "after ACCEPT, compact",
          [] (InfoWindow& w) {
              w.openAcceptReadyReview();
              acceptReview (w);
          } },
        { "after ACCEPT, expanded",
          [] (InfoWindow& w) {
              w.openAcceptReadyReview();
              w.setExpanded (true);
              acceptReview (w);
          } },
    };
    for (const auto& s : states)
    {
        SCOPED_TRACE (s.state);
        InfoWindow w (GetParam());
        s.reach (w);
        EXPECT_FALSE (w.texts.isEmpty());
        const auto faults = w.panelTextFaults();
        EXPECT_TRUE (faults.empty()) << listed (faults);
    }
}

// Catches the compact panel waiting for ACCEPT keeping the layout of the full height: a waveform
// with no room, controls squeezed below their height or out of the panel, APPLY CELL unusable.
TEST_P (InfoPanelLayout, WaitingForAcceptCompactKeepsAWaveformAndWorkingControls)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.window.holdJobs();
    w.openAcceptReadyReview();
    ASSERT_TRUE (e.liveReviewAcceptReady());
    ASSERT_EQ (e.infoPanelArea.getHeight(), 123) << "the review buttons take 33 units";
    EXPECT_TRUE (w.shows ("RECORDINGS 9 / 9"));
    EXPECT_TRUE (w.shows ("CHECK, THEN ACCEPT"));

    const auto& r = e.infoRegions;
    const auto wave = r.waveformArea;
    EXPECT_GE (wave.getHeight(), 30) << "as tall as the compact waveform at the usual height";
    for (const auto& control : { r.overlayButton, r.phaseButton, r.preView, r.fadeView, r.fitView, r.applyToCell, r.applyToAll, r.discardEdits })
    {
        EXPECT_EQ (control.getHeight(), 14);
        EXPECT_GE (control.getY(), wave.getBottom());
        EXPECT_TRUE (e.infoPanelArea.reduced (2).contains (control)) << control.toString();
        EXPECT_FALSE (control.intersects (r.expandToggle.expanded (4))) << "the layout grip would take its presses";
    }
    EXPECT_TRUE (r.autoTrim.isEmpty()) << "Auto Trim cannot run in a review; its row gives way first";

    // An END edit by its handle, then APPLY CELL: PENDING whole in the header, and the edit applied.
    const auto end = r.endHandle;
    ASSERT_FALSE (end.isEmpty());
    w.drag (end.getCentre(), end.getCentre().translated (-12.0f, 0.0f));
    ASSERT_TRUE (e.infoEditsPending());
    EXPECT_TRUE (textContaining (w, "SL1  #").endsWith ("  PENDING")) << w.texts.joinIntoString (" | ");
    w.click (r.applyToCell);
    EXPECT_EQ (w.window.jobText(), "APPLYING TO CELL");
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (e.statusText, "PROCESSING APPLIED TO CELL");
    EXPECT_FALSE (e.infoEditsPending());
}

// Catches the expanded panel waiting for ACCEPT shrinking its waveform to a strip: the status lines
// stand beside the tabs and the waveform keeps most of its usual height.
TEST_P (InfoPanelLayout, WaitingForAcceptExpandedKeepsItsWaveform)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.openAcceptReadyReview();
    w.setExpanded (true);
    ASSERT_EQ (e.infoPanelArea.getHeight(), 123);
    const auto tabs = e.infoRegions.waveformTab;
    for (const auto* line : { "RECORDINGS 9 / 9", "CHECK, THEN ACCEPT" })
    {
        const auto box = w.boxOf (line);
        EXPECT_GE (box.getX(), e.infoRegions.dynamicsTab.getRight()) << line;
        EXPECT_EQ (box.getY(), tabs.getY() - 1) << line << " stands in the tab row";
    }
    EXPECT_GE (e.infoRegions.waveformArea.getHeight(), 45);
    EXPECT_FALSE (e.infoRegions.applyToCell.isEmpty());
    EXPECT_TRUE (w.showsStartingWith ("48 kHz  |  ")) << "the footer stays";

    // At the usual height (a review still recording) the lines stay where they were.
    w.processor().matrixComplete = false;
    e.resized();
    w.render();
    ASSERT_EQ (e.infoPanelArea.getHeight(), 156);
    EXPECT_GT (w.boxOf ("RECORDINGS 9 / 9").getY(), e.infoRegions.waveformTab.getBottom());
}

// Catches a compact header that cuts PENDING (or the length) to make room for the PAD.
TEST_P (InfoPanelLayout, CompactHeaderKeepsPendingWhole)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (1, 1);
    ASSERT_TRUE (w.showsStartingWith ("SL1  #")) << w.texts.joinIntoString (" | ");
    ASSERT_TRUE (textContaining (w, "SL1  #").contains ("  PAD ")) << "this take's END is automatic with its pad inside";
    w.click (e.infoRegions.fadeCurve);
    const auto header = textContaining (w, "SL1  #");
    EXPECT_TRUE (header.contains (" V2/RR2  ") && header.endsWith ("  PENDING")) << header;
    EXPECT_TRUE (info::fitsOneLine (header, juce::Font (11.0f, juce::Font::bold), (float) w.boxOf (header).getWidth(), 0.66f));

    // Expanded there is room for all of it.
    w.setExpanded (true);
    const auto wide = textContaining (w, "SL1  #");
    EXPECT_TRUE (wide.contains ("  PAD ") && wide.endsWith ("  PENDING")) << wide;
}

// Catches the panel describing a cell after ACCEPT although no cell is selected (the stand-in cell
// the processor offers), and a selection that does not bring its cell back.
TEST_P (InfoPanelLayout, AfterAcceptThePanelShowsTheSelectedCellOrNone)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.openAcceptReadyReview();
    ASSERT_TRUE (w.showsStartingWith ("SL1  #"));
    acceptReview (w);
    EXPECT_EQ (e.selectedColumn, -1);
    EXPECT_EQ (e.selectedRow, -1);
    EXPECT_TRUE (w.shows ("NO CELL SELECTED")) << w.texts.joinIntoString (" | ");
    EXPECT_FALSE (w.showsStartingWith ("SL1  #")) << "no take is described";
    EXPECT_TRUE (e.infoRegions.waveformArea.isEmpty());
    EXPECT_TRUE (e.infoRegions.applyToCell.isEmpty()) << "no edit can reach a cell nobody chose";

    w.selectCell (2, 0);
    EXPECT_TRUE (textContaining (w, "SL1  #").contains (" V3/RR1  ")) << w.texts.joinIntoString (" | ");
    EXPECT_FALSE (w.shows ("NO CELL SELECTED"));
}

// Catches an empty library told that no cell is selected instead of that the slot has no sample.
TEST (InfoPanelLayout, AnEmptyLibraryHasNoSampleForTheSlot)
{
    InfoWindow empty (0, 0, 0);
    EXPECT_TRUE (empty.shows ("NO SAMPLE FOR SLOT 1")) << empty.texts.joinIntoString (" | ");
}
