// AUTO TRIM and its UNDO from the main window: when a request is ignored, the question about
// unapplied edits and where it leads, the job and its message, and the drafts rebuilt round the
// trim with pending manual tails moved by their cell's shift.

#include "InfoPanelHarness.h"

using namespace zorvi::ui::testing;

namespace
{
using Draft = Editor::InfoCellProcessingDraft;

// A window whose jobs wait for runJobs, its first plug-in scan over.
struct TrimWindow : InfoWindow
{
    explicit TrimWindow (int columns = 2, int rows = 2) : InfoWindow (0, columns, rows)
    {
        window.holdJobs();
        EXPECT_TRUE (window.settleInstrumentScan());
    }

    // A valid draft of a cell with the processor's settings and the given change.
    template <typename Change>
    void setDraft (int index, Change&& change)
    {
        auto& draft = editor().infoCellDrafts[(size_t) index];
        draft = {};
        ASSERT_TRUE (processor().getCellProcessingSettings (index % 12, index / 12, draft.settings));
        draft.valid = true;
        change (draft);
    }
};

void pendingOffset (Draft& draft)
{
    draft.settings.offset = 2;
    draft.edits.updateOffset = true;
    draft.edits.editOffset = 2;
}
} // namespace

// Catches a request that runs while the window is busy.
TEST (AutoTrimFlow, IgnoredWhileListeningOrWithADialogOpen)
{
    TrimWindow w;
    auto& e = w.editor();
    w.processor().listening = true;
    e.beginAutoTrim (false);
    EXPECT_FALSE (e.processingActive);
    w.processor().listening = false;

    e.showChoiceDialog (e.choiceDialog, "A QUESTION", "Something else is being asked.", "YES", "NO", [] {}, [] {});
    e.beginAutoTrim (false);
    EXPECT_FALSE (e.processingActive);
    e.choiceDialog.reset();

    // The AUTO TRIM control starts the job.
    w.selectCell (0, 0);
    w.click (e.infoRegions.autoTrim);
    EXPECT_TRUE (e.processingActive);
    EXPECT_EQ (w.window.jobText(), "AUTO TRIM");
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (e.statusText, "AUTO TRIM: 4 CELLS. RAW RETAINED.");
    EXPECT_TRUE (w.processor().canUndoAutoTrim());
}

// Catches a tail-only edit that blocks Auto Trim, or one that does not block its undo.
TEST (AutoTrimFlow, ATailOnlyEditBlocksOnlyTheUndo)
{
    TrimWindow w;
    auto& e = w.editor();
    w.selectCell (1, 0);
    w.click (e.infoRegions.fadeCurve);
    ASSERT_TRUE (e.infoEditsPending());
    e.beginAutoTrim (false);
    EXPECT_EQ (e.choiceDialog, nullptr);
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_TRUE (e.infoEditState.edits.updateCurve[0]) << "the tail edit survives the trim";

    w.render();
    w.click (e.infoRegions.undoAutoTrim);
    ASSERT_NE (e.choiceDialog, nullptr);
    EXPECT_EQ (e.choiceDialog->getTitle(), "PENDING WAVEFORM EDITS");
    EXPECT_TRUE (e.choiceDialog->getMessage().startsWith ("V2 / RR1 has unapplied edits. Apply or cancel them before Undo Auto Trim."));
    EXPECT_FALSE (e.processingActive);
}

// Catches the question naming the wrong cell or text, REVIEW EDITS not leading to the cell, or BACK
// changing anything.
TEST (AutoTrimFlow, PendingOffsetsAskAndLeadToTheFirstCell)
{
    TrimWindow w (7, 3);
    auto& e = w.editor();
    w.selectCell (0, 1);
    w.setDraft (30, pendingOffset);
    w.setDraft (5, pendingOffset);

    e.beginAutoTrim (false);
    ASSERT_NE (e.choiceDialog, nullptr);
    EXPECT_FALSE (e.processingActive);
    EXPECT_EQ (e.choiceDialog->getTitle(), "PENDING START OFFSET");
    EXPECT_EQ (e.choiceDialog->getMessage(),
               "V6 / RR1 has an unapplied START OFFSET. Apply or cancel it before Auto Trim. Tail-only edits do not block Auto Trim. "
               "Use APPLY CELL / APPLY ALL to keep edits, or CANCEL in Waveform to discard this cell's edits. No edits have been changed.");
    EXPECT_EQ (e.choiceDialog->getPrimaryButton().getButtonText(), "REVIEW EDITS");

    // BACK: everything as it was.
    w.window.clickOn (e.choiceDialog->getSecondaryButton());
    EXPECT_EQ (e.choiceDialog, nullptr);
    EXPECT_EQ (e.selectedColumn, 0);
    EXPECT_EQ (e.selectedRow, 1);
    EXPECT_TRUE (e.infoCellDrafts[5].edits.updateOffset && e.infoCellDrafts[30].edits.updateOffset);

    // REVIEW EDITS: the cell is shown with its edit.
    e.beginAutoTrim (false);
    ASSERT_NE (e.choiceDialog, nullptr);
    w.window.clickOn (e.choiceDialog->getPrimaryButton());
    EXPECT_EQ (e.choiceDialog, nullptr);
    EXPECT_EQ (e.selectedColumn, 5);
    EXPECT_EQ (e.selectedRow, 0);
    EXPECT_TRUE (e.infoEditState.valid && e.infoEditState.edits.updateOffset);
    EXPECT_EQ (e.infoEditState.settings.offset, 2);
    EXPECT_FALSE (e.processingActive);
}

// Catches pending manual tails that are not moved with their cell's start, or a trim that crosses
// a pending tail or fade and still changes samples.
TEST (AutoTrimFlow, PendingManualTailsMoveWithTheStartOrStopTheTrim)
{
    const struct
    {
        int endMs, fadeMs;
        bool runs;
        int endAfter;
    } rows[] = { { 300, 150, true, 298 }, { 17, 10, false, 17 }, { 300, 300, false, 300 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.endMs);
        TrimWindow w;
        auto& e = w.editor();
        // Cell (0, 0)'s hit starts 2 ms later than its current zero start: its start moves 2 ms on.
        w.changeSample (0, 0, [] (Processor::CapturedSample& sample) { sample.sourceZeroStartSample = zorvi::processingtest::hitFrame - 36 - 96; });
        w.setDraft (0, [&row] (Draft& draft) {
            auto& tail = draft.settings.tail[0];
            tail.tailManual = true;
            tail.tailEndMs = row.endMs;
            tail.fadeOutMs = row.fadeMs;
            draft.edits.updateManual[0] = draft.edits.editManual[0] = true;
            draft.edits.updateEnd[0] = true;
            draft.edits.editEnd[0] = row.endMs;
            draft.edits.updateFade[0] = true;
            draft.edits.editFade[0] = row.fadeMs;
        });
        const auto library = zorvi::processingtest::fingerprint (w.processor());

        e.beginAutoTrim (false);
        ASSERT_TRUE (e.processingActive);
        ASSERT_TRUE (w.window.runJobs());
        const auto& draft = e.infoCellDrafts[0];
        if (row.runs)
        {
            EXPECT_EQ (e.statusText, "AUTO TRIM: 4 CELLS. RAW RETAINED.");
            EXPECT_TRUE (draft.valid);
            EXPECT_EQ (draft.settings.tail[0].tailEndMs, row.endAfter);
            EXPECT_EQ (draft.edits.editEnd[0], row.endAfter);
            EXPECT_EQ (draft.settings.tail[0].fadeOutMs, row.fadeMs) << "the pending fade stays";
            EXPECT_FALSE (draft.edits.updateOffset);
        }
        else
        {
            EXPECT_EQ (e.statusText, "AUTO TRIM WOULD CROSS A PENDING TAIL/FADE. ADJUST THE TAIL FIRST. NOTHING CHANGED.");
            EXPECT_TRUE (w.window.alerts.contains ("PROCESSING FAILED/" + e.statusText)) << "the failure is said where the user sees it";
            EXPECT_EQ (zorvi::processingtest::fingerprint (w.processor()), library) << "no sample changed";
            EXPECT_EQ (draft.settings.tail[0].tailEndMs, row.endAfter) << "the drafts stay as they were";
        }
    }
}

// Catches an undo that keeps drafts or does not restore the samples.
TEST (AutoTrimFlow, UndoRestoresTheSamplesAndClearsTheDrafts)
{
    TrimWindow w;
    auto& e = w.editor();
    const auto library = zorvi::processingtest::fingerprint (w.processor());
    e.beginAutoTrim (false);
    ASSERT_TRUE (w.window.runJobs());
    ASSERT_NE (zorvi::processingtest::fingerprint (w.processor()), library);

    e.beginAutoTrim (true);
    EXPECT_EQ (w.window.jobText(), "UNDO AUTO TRIM");
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (e.statusText, "AUTO TRIM UNDONE");
    EXPECT_EQ (zorvi::processingtest::fingerprint (w.processor()), library);
    for (const auto& draft : e.infoCellDrafts)
        EXPECT_FALSE (draft.valid);
}

// Catches a manual AUTO TRIM whose report reaches only the status line, is said twice, or leaves
// out the summary, the moved starts or the takes to review by hand.
TEST (AutoTrimFlow, AManualRunAlwaysShowsItsReportOnce)
{
    TrimWindow w;
    auto& e = w.editor();
    w.selectCell (0, 0);
    w.click (e.infoRegions.autoTrim);
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (w.window.alerts,
               juce::StringArray ("AUTO TRIM/4 proposed; 0 already at proposed start; 0 need manual review.\nAUTO TRIM: 4 CELLS. RAW RETAINED."));

    // Again: every take is where Auto Trim puts it, and it says just that.
    w.window.alerts.clear();
    w.render();
    w.click (e.infoRegions.autoTrim);
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (w.window.alerts, juce::StringArray ("AUTO TRIM/0 proposed; 4 already at proposed start; 0 need manual review."));

    // A take without its raw capture cannot be analysed: named for review, once.
    int take = 0;
    w.changeSample (1, 0, [&take] (Processor::CapturedSample& sample) {
        sample.raw.writable().setSize (0, 0);
        take = sample.sourceOrder + 1;
    });
    w.window.alerts.clear();
    w.render();
    w.click (e.infoRegions.autoTrim);
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (w.window.alerts, juce::StringArray ("AUTO TRIM/0 proposed; 3 already at proposed start; 1 need manual review.\nREVIEW TAKES: "
                                                   + juce::String (take)));
}

// Catches the Auto Trim that follows ACCEPT keeping quiet when starts moved (the user would not know
// that UNDO can take them back) or a take needs review, or speaking when it has nothing to report.
TEST (AutoTrimFlow, TheRunAfterAcceptSpeaksOnlyWhenThereIsNews)
{
    TrimWindow w;
    auto& e = w.editor();
    const auto accept = [&w, &e] {
        w.window.alerts.clear();
        w.openAcceptReadyReview();
        ASSERT_TRUE (e.liveReviewAcceptReady());
        w.window.clickOn (e.liveReviewButtons[0]);
        ASSERT_FALSE (w.processor().review.load());
        ASSERT_TRUE (w.window.runJobs());
    };

    // Fresh takes start 5 ms before their hits: Auto Trim moves them.
    accept();
    EXPECT_EQ (w.window.alerts,
               juce::StringArray ("AUTO TRIM/4 proposed; 0 already at proposed start; 0 need manual review.\nAUTO TRIM: 4 CELLS. RAW RETAINED."));
    EXPECT_TRUE (w.processor().canUndoAutoTrim());

    // The same takes accepted again: nothing to move, nothing said (the status line has the summary).
    accept();
    EXPECT_TRUE (w.window.alerts.isEmpty()) << w.window.alerts.joinIntoString (" | ");
    EXPECT_EQ (e.statusText, "0 proposed; 4 already at proposed start; 0 need manual review.");

    // A take that needs a look by hand is said, though no start moved.
    int take = 0;
    w.changeSample (0, 1, [&take] (Processor::CapturedSample& sample) {
        sample.raw.writable().setSize (0, 0);
        take = sample.sourceOrder + 1;
    });
    accept();
    EXPECT_EQ (w.window.alerts, juce::StringArray ("AUTO TRIM/0 proposed; 3 already at proposed start; 1 need manual review.\nREVIEW TAKES: "
                                                   + juce::String (take)));
}

// Catches ACCEPT & DISTRIBUTE throwing away an unapplied INFO edit unasked (accepting clears every
// cell's draft), from the review's button or from LISTEN; BACK or REVIEW EDITS that accept or lose
// the edit; REVIEW EDITS that does not lead to the cell. With the edit cancelled, ACCEPT goes on.
TEST (AutoTrimFlow, AcceptAsksAboutUnappliedEditsFirst)
{
    const struct
    {
        const char* name;
        bool fromListen;
        bool reviewEdits;
    } cases[] = {
        { "ACCEPT & DISTRIBUTE, then BACK", false, false },
        { "ACCEPT & DISTRIBUTE, then REVIEW EDITS", false, true },
        { "LISTEN, then REVIEW EDITS", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrimWindow w;
        auto& e = w.editor();
        w.openAcceptReadyReview();
        ASSERT_TRUE (e.liveReviewAcceptReady());

        // The tail marker of V1 / RR2 moved: its header says PENDING. Then another cell is shown.
        w.selectCell (0, 1);
        const auto end = e.infoRegions.endHandle;
        ASSERT_FALSE (end.isEmpty());
        w.drag (end.getCentre(), end.getCentre().translated (-12.0f, 0.0f));
        ASSERT_TRUE (e.infoEditsPending());
        ASSERT_TRUE (w.showsStartingWith ("SL1  #")) << w.texts.joinIntoString (" | ");
        bool headerPending = false;
        for (const auto& text : w.texts)
            headerPending = headerPending || (text.startsWith ("SL1  #") && text.endsWith ("  PENDING"));
        EXPECT_TRUE (headerPending) << w.texts.joinIntoString (" | ");
        const int editedEndMs = e.infoEditState.settings.tail[0].tailEndMs;
        w.selectCell (1, 1);
        const int editedCell = 1 * 12 + 0;
        const auto expectEditKept = [&] {
            const auto& draft = e.infoCellDrafts[(size_t) editedCell];
            EXPECT_TRUE (draft.valid && draft.edits.updateEnd[0]) << "the edit was lost";
            EXPECT_EQ (draft.edits.editEnd[0], editedEndMs);
            EXPECT_TRUE (w.processor().review.load()) << "the review was accepted";
            EXPECT_TRUE (e.liveReviewAcceptReady());
            EXPECT_FALSE (e.processingActive) << "Auto Trim started";
        };

        w.window.clickOn (c.fromListen ? static_cast<juce::Component&> (e.listenButton) : e.liveReviewButtons[0]);
        ASSERT_NE (e.choiceDialog, nullptr) << "ACCEPT went on without a question";
        EXPECT_EQ (e.choiceDialog->getTitle(), "PENDING WAVEFORM EDITS");
        EXPECT_EQ (e.choiceDialog->getMessage(),
                   "V1 / RR2 has unapplied edits. Apply or cancel them before ACCEPT & DISTRIBUTE. "
                   "Use APPLY CELL / APPLY ALL to keep edits, or CANCEL in Waveform to discard this cell's edits. No edits have been changed.");
        EXPECT_EQ (e.choiceDialog->getPrimaryButton().getButtonText(), "REVIEW EDITS");
        EXPECT_EQ (e.choiceDialog->getSecondaryButton().getButtonText(), "BACK");
        expectEditKept();

        w.window.clickOn (c.reviewEdits ? e.choiceDialog->getPrimaryButton() : e.choiceDialog->getSecondaryButton());
        EXPECT_EQ (e.choiceDialog, nullptr);
        expectEditKept();
        if (! c.reviewEdits)
        {
            EXPECT_EQ (e.selectedColumn, 1);
            EXPECT_EQ (e.selectedRow, 1);
            continue;
        }
        EXPECT_EQ (e.selectedColumn, 0);
        EXPECT_EQ (e.selectedRow, 1);
        EXPECT_TRUE (e.infoEditState.valid && e.infoEditState.edits.updateEnd[0]);

        // The user discards the edit in the panel: ACCEPT then goes on, and Auto Trim follows.
        w.render();
        w.click (e.infoRegions.discardEdits);
        ASSERT_FALSE (e.infoEditsPending());
        w.window.clickOn (c.fromListen ? static_cast<juce::Component&> (e.listenButton) : e.liveReviewButtons[0]);
        EXPECT_EQ (e.choiceDialog, nullptr);
        EXPECT_FALSE (w.processor().review.load()) << "the review was not accepted";
        EXPECT_EQ (w.window.jobText(), "AUTO TRIM");
        ASSERT_TRUE (w.window.runJobs());
    }
}

// Catches ACCEPT & DISTRIBUTE of a stopped full review (the button left on its own after STOP)
// throwing away an unapplied INFO edit unasked.
TEST (AutoTrimFlow, AcceptAfterStopAsksAboutUnappliedEditsFirst)
{
    TrimWindow w;
    auto& e = w.editor();
    w.openAcceptReadyReview();
    w.selectCell (0, 1);
    const auto end = e.infoRegions.endHandle;
    ASSERT_FALSE (end.isEmpty());
    w.drag (end.getCentre(), end.getCentre().translated (-12.0f, 0.0f));
    ASSERT_TRUE (e.infoEditsPending());

    w.window.clickOn (e.liveReviewButtons[5]);
    ASSERT_TRUE (w.processor().stopped.load());
    ASSERT_TRUE (e.liveReviewAcceptOffered());
    ASSERT_TRUE (e.liveReviewButtons[0].isVisible());

    w.window.clickOn (e.liveReviewButtons[0]);
    ASSERT_NE (e.choiceDialog, nullptr) << "ACCEPT went on without a question";
    EXPECT_EQ (e.choiceDialog->getTitle(), "PENDING WAVEFORM EDITS");
    EXPECT_TRUE (w.processor().review.load()) << "the review was accepted";
    const auto& draft = e.infoCellDrafts[(size_t) (1 * 12 + 0)];
    EXPECT_TRUE ((draft.valid && draft.edits.updateEnd[0]) || (e.infoEditState.valid && e.infoEditState.edits.updateEnd[0])) << "the edit was lost";
}
