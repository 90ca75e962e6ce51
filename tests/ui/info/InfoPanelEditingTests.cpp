// The INFO panel's WAVEFORM editor through the window's peer, at 100 % and 200 %: typed values,
// the END mode and fade curve, the view presets and zoom, the drafts of unapplied edits per cell,
// the marker drags, APPLY CELL and APPLY ALL, the frame's texts and a pixel of the waveform.

#include "InfoPanelHarness.h"

using namespace zorvi::ui::testing;
namespace info = zorvi::ui::info;

namespace
{
class InfoPanelEditing : public ::testing::TestWithParam<int>
{
};

// A wheel step over the window at a logical point, as the window system sends it.
void wheel (InfoWindow& w, juce::Point<float> logical, float deltaX, float deltaY)
{
    sendWheel (*w.editor().getPeer(), w.window.toWindow (logical), juce::Time::currentTimeMillis(), deltaX, deltaY);
    w.render();
}

const Processor::SlotTailSettings& workingTail (InfoWindow& w, int slot = 0)
{
    return w.editor().infoEditState.settings.tail[(size_t) slot];
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Scales, InfoPanelEditing, ::testing::Values (0, 2));

// Catches typed values stored unclamped, an OFFSET entry on a slot that does not lead, or an END
// entry that leaves the slot automatic.
TEST_P (InfoPanelEditing, TypedValuesAreClampedAndTheOffsetBelongsToTheLead)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (1, 1);
    w.setExpanded (true);
    ASSERT_FALSE (e.infoRegions.offsetValue.isEmpty());

    const struct
    {
        int field;
        juce::String text;
        int stored;
    } rows[] = { { 1, "35", 20 }, { 1, "-80", -50 }, { 2, "7", 20 }, { 3, "6000", 5000 }, { 3, "3", 10 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        w.click (row.field == 1 ? e.infoRegions.offsetValue : (row.field == 2 ? e.infoRegions.endValue : e.infoRegions.fadeValue));
        ASSERT_TRUE (e.infoValueEditor.isOpen());
        EXPECT_EQ (e.infoValueEditField, row.field);
        w.typeValue (row.text);
        EXPECT_FALSE (e.infoValueEditor.isOpen());
        const auto& state = e.infoEditState;
        if (row.field == 1)
        {
            EXPECT_EQ (state.settings.offset, row.stored);
            EXPECT_TRUE (state.edits.updateOffset);
            EXPECT_EQ (state.edits.editOffset, row.stored);
        }
        else if (row.field == 2)
        {
            EXPECT_EQ (workingTail (w).tailEndMs, row.stored);
            EXPECT_TRUE (workingTail (w).tailManual);
            EXPECT_TRUE (state.edits.updateManual[0] && state.edits.editManual[0] && state.edits.updateEnd[0]);
        }
        else
        {
            EXPECT_EQ (workingTail (w).fadeOutMs, row.stored);
            EXPECT_EQ (state.edits.editFade[0], row.stored);
        }
        EXPECT_TRUE (e.infoEditsPending());
    }
    EXPECT_TRUE (w.showsStartingWith ("OFFSET -5>-50 P")) << w.texts.joinIntoString (" | ");

    // An empty text or a lone minus changes nothing.
    const auto before = e.infoEditState.settings.offset;
    w.click (e.infoRegions.offsetValue);
    w.typeValue ("-");
    EXPECT_EQ (e.infoEditState.settings.offset, before);

    // Slot 2 does not lead: its OFFSET box opens nothing.
    e.selectCaptureSlot (1, true);
    w.render();
    ASSERT_FALSE (e.infoRegions.offsetValue.isEmpty());
    w.click (e.infoRegions.offsetValue);
    EXPECT_FALSE (e.infoValueEditor.isOpen());
    EXPECT_EQ (e.infoValueEditField, 0);
}

// Catches a manual END at the automatic end (typed, or by MAN) counted as an edit, or an END mode
// switch that does not start from the shown end.
TEST_P (InfoPanelEditing, AManualEndAtTheAutomaticEndIsNoEdit)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (1, 1);
    w.setExpanded (true);

    const int automaticEnd = info::currentEndPositionMs (e.infoWaveformSnapshot);
    w.click (e.infoRegions.endValue);
    EXPECT_EQ (e.infoValueEditor.getText(), juce::String (automaticEnd)) << "an automatic END offers its position";
    w.typeValue (juce::String (automaticEnd));
    EXPECT_TRUE (workingTail (w).tailManual);
    EXPECT_FALSE (e.infoEditState.edits.hasChanges());
    EXPECT_FALSE (e.infoEditsPending());

    // The END shown at 512.4 ms: MAN makes it manual at 512, still without an edit; AUTO again too.
    w.click (e.infoRegions.discardEdits);
    w.changeSample (1, 1, [] (Processor::CapturedSample& sample) { sample.slotAppliedEndSamples[0] = 24595 - sample.appliedOffsetSamples; });
    e.cancelInfoCellEdits();
    w.render();
    ASSERT_FALSE (workingTail (w).tailManual);
    w.click (e.infoRegions.endMode);
    EXPECT_TRUE (w.shows ("MAN"));
    EXPECT_TRUE (workingTail (w).tailManual);
    EXPECT_EQ (workingTail (w).tailEndMs, 512);
    EXPECT_FALSE (e.infoEditState.edits.hasChanges());
    w.click (e.infoRegions.endMode);
    EXPECT_TRUE (w.shows ("AUTO"));
    EXPECT_FALSE (workingTail (w).tailManual);
    EXPECT_FALSE (e.infoEditState.edits.hasChanges());
}

// Catches another slot's manual END at its own automatic end counted as an edit when the shown
// slot is edited, or that slot's END measured from the shown slot's end.
TEST_P (InfoPanelEditing, AnotherSlotsManualEndAtItsAutomaticEndIsNoEdit)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.changeSample (1, 1, [] (Processor::CapturedSample& sample) { sample.slotAppliedEndSamples[1] = 24595 - sample.appliedOffsetSamples; });
    w.selectCell (1, 1);
    w.setExpanded (true);
    ASSERT_NE (info::currentEndPositionMs (e.infoWaveformSnapshot), 512) << "the two slots end apart";

    // Slot 2's END made manual where it is (512.4 ms): no edit.
    e.selectCaptureSlot (1, true);
    w.render();
    w.click (e.infoRegions.endMode);
    ASSERT_TRUE (workingTail (w, 1).tailManual);
    ASSERT_EQ (workingTail (w, 1).tailEndMs, 512);
    ASSERT_FALSE (e.infoEditState.edits.hasChanges());

    // Slot 1 shown and edited by a press and by a drag: slot 2's END is still no edit.
    e.selectCaptureSlot (0, true);
    w.render();
    w.click (e.infoRegions.fadeCurve);
    EXPECT_TRUE (e.infoEditState.edits.updateCurve[0]);
    EXPECT_FALSE (e.infoEditState.edits.updateManual[1] || e.infoEditState.edits.updateEnd[1]);
    const auto fade = e.infoRegions.fadeHandle;
    ASSERT_FALSE (fade.isEmpty());
    w.drag (fade.getCentre(), fade.getCentre().translated (-6.0f, 0.0f));
    EXPECT_TRUE (e.infoEditState.edits.updateFade[0]);
    EXPECT_FALSE (e.infoEditState.edits.updateManual[1] || e.infoEditState.edits.updateEnd[1]);
    EXPECT_TRUE (workingTail (w, 1).tailManual);
}

// Catches a curve button that skips a shape or keeps an unknown stored curve.
TEST_P (InfoPanelEditing, TheFadeCurveSteps)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (0, 1);
    const char* names[] = { "SMOOTH", "EXP", "LINEAR" };
    const Processor::SampleFadeCurve curves[] = { Processor::SampleFadeCurve::Smooth, Processor::SampleFadeCurve::Exponential,
                                                  Processor::SampleFadeCurve::Linear };
    for (int i = 0; i < 3; ++i)
    {
        w.click (e.infoRegions.fadeCurve);
        EXPECT_EQ (workingTail (w).fadeCurve, curves[i]);
        EXPECT_TRUE (w.shows (names[i])) << names[i];
        EXPECT_EQ (e.infoEditState.edits.hasChanges(), i < 2);
    }

    // A stored curve 7 steps to LINEAR (and that is an edit).
    w.selectCell (1, 1);
    w.changeSample (0, 1, [] (Processor::CapturedSample& sample) { sample.requestedSlotFadeCurve[0] = (Processor::SampleFadeCurve) 7; });
    w.selectCell (0, 1);
    EXPECT_EQ ((int) workingTail (w).fadeCurve, 7);
    w.click (e.infoRegions.fadeCurve);
    EXPECT_EQ (workingTail (w).fadeCurve, Processor::SampleFadeCurve::Linear);
    EXPECT_TRUE (e.infoEditState.edits.updateCurve[0]);
}

// Catches a zoom that ignores the wheel, a double click that does not fit, a double click on a
// button that does more than one click, a pan that leaves the sample, or a handle drawn (and
// dragged) outside the view.
TEST_P (InfoPanelEditing, ViewsZoomPanAndDoubleClicks)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (2, 0);
    const auto wave = e.infoRegions.waveformArea;
    ASSERT_FALSE (wave.isEmpty());
    const double fitStart = e.infoViewStartSeconds, fitEnd = e.infoViewEndSeconds;

    wheel (w, { (float) wave.getX(), (float) wave.getCentreY() }, 0.0f, 0.5f);
    EXPECT_EQ (e.infoWaveformZoomMode, 3);
    EXPECT_NEAR (e.infoViewStartSeconds, fitStart, 1.0e-9) << "zoomed at the left edge, the start stays";
    EXPECT_LT (e.infoViewEndSeconds - e.infoViewStartSeconds, fitEnd - fitStart);

    const double zoomedStart = e.infoViewStartSeconds;
    wheel (w, w.centre (wave), 0.2f, 0.0f);
    EXPECT_NEAR (e.infoViewStartSeconds, fitStart, 1.0e-9) << "panning before the sample stops at its start";
    wheel (w, w.centre (wave), -0.2f, 0.0f);
    EXPECT_GT (e.infoViewStartSeconds, zoomedStart) << "a pan to the right";
    wheel (w, w.centre (wave), 0.0f, 0.0f);
    EXPECT_EQ (e.infoWaveformZoomMode, 3) << "a step with no movement changes nothing";

    // A drag in the waveform (off the markers) pans.
    const double beforeDrag = e.infoViewStartSeconds;
    w.drag ({ (float) wave.getX() + 30.0f, (float) wave.getY() + 6.0f }, { (float) wave.getX() + 20.0f, (float) wave.getY() + 6.0f });
    EXPECT_GT (e.infoViewStartSeconds, beforeDrag);
    EXPECT_FALSE (e.infoEditState.edits.hasChanges());

    w.doubleClick ({ (float) wave.getX() + 30.0f, (float) wave.getY() + 6.0f });
    EXPECT_EQ (e.infoWaveformZoomMode, 0);
    EXPECT_NEAR (e.infoViewStartSeconds, fitStart, 1.0e-9);
    EXPECT_NEAR (e.infoViewEndSeconds, fitEnd, 1.0e-9);

    // A double click on A is a click on A: the start view, not FIT.
    w.doubleClick (w.centre (e.infoRegions.preView));
    EXPECT_EQ (e.infoWaveformZoomMode, 1);
    EXPECT_NEAR (e.infoViewStartSeconds, -0.01, 1.0e-12);
    EXPECT_NEAR (e.infoViewEndSeconds, 0.01, 1.0e-12);

    // The END lies far right of the start view: no handle, and a press there pans.
    EXPECT_TRUE (e.infoRegions.endHandle.isEmpty());
    w.drag ({ (float) wave.getRight() - 3.0f, (float) wave.getBottom() - 4.0f }, { (float) wave.getRight() - 10.0f, (float) wave.getBottom() - 4.0f });
    EXPECT_FALSE (e.infoEditState.edits.hasChanges()) << "no marker moved";

    w.click (e.infoRegions.fadeView);
    EXPECT_EQ (e.infoWaveformZoomMode, 2);
    w.click (e.infoRegions.fitView);
    EXPECT_EQ (e.infoWaveformZoomMode, 0);
}

// Catches drafts that lose a cell's edits when the selection moves, bring back an edit that was
// moved back, or show the settings of a take that was recorded again as edits.
TEST_P (InfoPanelEditing, DraftsKeepEachCellsEditsAndOnlyThose)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (0, 0);
    w.setExpanded (true);
    w.click (e.infoRegions.offsetValue);
    w.typeValue ("10");
    ASSERT_TRUE (e.infoEditsPending());

    w.selectCell (1, 0);
    EXPECT_FALSE (e.infoEditsPending()) << "cell B has no edits";
    w.selectCell (0, 0);
    EXPECT_TRUE (e.infoEditsPending()) << "cell A's edit survives B and back";
    EXPECT_EQ (e.infoEditState.settings.offset, 10);
    EXPECT_TRUE (w.shows ("OFFSET -5>10 P ms")) << w.texts.joinIntoString (" | ");

    // Moved back to the sample's value: no edit, and none comes back from the older draft.
    w.click (e.infoRegions.offsetValue);
    w.typeValue ("-5");
    EXPECT_FALSE (e.infoEditsPending());
    w.selectCell (1, 0);
    w.selectCell (0, 0);
    EXPECT_FALSE (e.infoEditsPending());
    EXPECT_EQ (e.infoEditState.settings.offset, -5);

    // The take is rebuilt elsewhere (another start offset): a draft without edits does not hide it.
    w.selectCell (1, 0);
    w.changeSample (0, 0, [] (Processor::CapturedSample& sample) { sample.requestedOffsetMs = 3; });
    w.selectCell (0, 0);
    EXPECT_EQ (e.infoEditState.settings.offset, 3);
    EXPECT_FALSE (e.infoEditsPending());
}

// Catches an OFFSET marker that moves on a slot that does not lead, or an END drag that leaves the
// slot automatic or its fade longer than the tail.
TEST_P (InfoPanelEditing, MarkerDrags)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (1, 2);
    w.setExpanded (true);
    auto offset = e.infoRegions.offsetHandle;
    ASSERT_FALSE (offset.isEmpty());
    w.drag (offset.getCentre(), offset.getCentre().translated (25.0f, 0.0f));
    EXPECT_TRUE (e.infoEditState.edits.updateOffset);
    EXPECT_GT (e.infoEditState.settings.offset, -5);
    EXPECT_LE (e.infoEditState.settings.offset, 20);

    e.selectCaptureSlot (1, true);
    w.render();
    offset = e.infoRegions.offsetHandle;
    ASSERT_FALSE (offset.isEmpty());
    const auto offsetBefore = e.infoEditState.settings.offset;
    w.drag (offset.getCentre(), offset.getCentre().translated (-25.0f, 0.0f));
    EXPECT_EQ (e.infoEditState.settings.offset, offsetBefore) << "slot 2 does not lead";
    e.selectCaptureSlot (0, true);
    w.render();

    // A long fade, then the END dragged to a short tail: manual, the fade lowered to the tail.
    w.click (e.infoRegions.fadeValue);
    w.typeValue ("5000");
    const auto end = e.infoRegions.endHandle;
    ASSERT_FALSE (end.isEmpty());
    const auto wave = e.infoRegions.waveformArea;
    const float target = (float) wave.getX() + (float) wave.getWidth() * 0.4f;
    w.drag (end.getCentre(), { target, end.getCentreY() });
    const auto& tail = workingTail (w);
    EXPECT_TRUE (tail.tailManual);
    EXPECT_LT (tail.tailEndMs, info::currentEndPositionMs (e.infoWaveformSnapshot));
    EXPECT_EQ (tail.fadeOutMs, tail.tailEndMs) << "the fade never outlasts the tail";
    EXPECT_TRUE (e.infoEditState.edits.updateEnd[0] && e.infoEditState.edits.updateFade[0]);

    // The fade start dragged later: the fade is the tail's end less the dragged time, at least 10 ms.
    const auto fade = e.infoRegions.fadeHandle;
    ASSERT_FALSE (fade.isEmpty());
    const int fadeBefore = workingTail (w).fadeOutMs;
    w.drag (fade.getCentre(), fade.getCentre().translated (6.0f, 0.0f));
    EXPECT_LT (workingTail (w).fadeOutMs, fadeBefore);
    w.drag (fade.getCentre().translated (6.0f, 0.0f), { (float) wave.getRight() + 20.0f, fade.getCentreY() });
    EXPECT_EQ (workingTail (w).fadeOutMs, 10) << "the fade never falls below 10 ms";
}

// Catches APPLY CELL or APPLY ALL reporting wrongly, keeping stale drafts after APPLY ALL, dropping
// other cells' drafts after APPLY CELL, or losing the edits when the cell cannot be rebuilt.
TEST_P (InfoPanelEditing, ApplyCellApplyAllAndAFailedApply)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.window.holdJobs();
    w.selectCell (0, 0);
    w.setExpanded (true);
    w.click (e.infoRegions.fadeCurve);
    w.selectCell (1, 1);
    w.click (e.infoRegions.offsetValue);
    w.typeValue ("0");
    w.click (e.infoRegions.applyToCell);
    EXPECT_EQ (w.window.jobText(), "APPLYING TO CELL");
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (e.statusText, "PROCESSING APPLIED TO CELL");
    EXPECT_FALSE (e.infoEditsPending());
    EXPECT_EQ (e.infoEditState.settings.offset, 0);
    EXPECT_FLOAT_EQ (e.cellFlash[0], 1.0f) << "every cell flashes";
    EXPECT_TRUE (e.infoCellDrafts[0].valid && e.infoCellDrafts[0].edits.updateCurve[0]) << "another cell's draft stays";
    {
        const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
        EXPECT_EQ (w.processor().samples[(size_t) w.processor().matrixTable[13].sampleIndex].requestedOffsetMs, 0);
    }

    w.render();
    w.click (e.infoRegions.offsetValue);
    w.typeValue ("2");
    w.click (e.infoRegions.applyToAll);
    EXPECT_EQ (w.window.jobText(), "APPLYING TO ALL CELLS");
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (e.statusText, "PROCESSING APPLIED TO ALL CELLS");
    EXPECT_FALSE (e.infoCellDrafts[0].edits.hasChanges()) << "APPLY ALL discards every draft";
    EXPECT_FALSE (e.infoCellDrafts[0].valid);

    // A take without its raw capture cannot be rebuilt: the message, and the edit stays.
    w.changeSample (1, 1, [] (Processor::CapturedSample& sample) { sample.raw.writable().setSize (0, 0); });
    w.render();
    w.click (e.infoRegions.offsetValue);
    w.typeValue ("-3");
    w.click (e.infoRegions.applyToCell);
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (e.statusText, "ORIGINAL SOURCE AUDIO IS NOT AVAILABLE FOR THIS CELL");
    EXPECT_EQ (w.window.alerts, juce::StringArray ("PROCESSING FAILED/Original source audio is not available for this cell"))
        << "the failure is said where the user sees it, once";
    EXPECT_TRUE (e.infoEditsPending());
    EXPECT_EQ (e.infoEditState.settings.offset, -3);

}

// Catches a library rebuilt with the library-wide settings that keeps the selection or a draft, or
// does not flash the matrix.
TEST_P (InfoPanelEditing, LibraryReprocessingClearsTheDrafts)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.window.holdJobs();
    w.selectCell (2, 1);
    w.click (e.infoRegions.fadeCurve);
    w.selectCell (0, 0);
    ASSERT_TRUE (e.infoCellDrafts[(size_t) (2 + 12)].edits.hasChanges());
    e.cellFlash.fill (0.0f);
    e.beginApplySampleProcessing ({});
    EXPECT_EQ (w.window.jobText(), "APPLYING SETTINGS");
    ASSERT_TRUE (w.window.runJobs());
    EXPECT_EQ (e.statusText, "PROCESSING APPLIED");
    EXPECT_EQ (e.selectedColumn, -1);
    for (const auto& draft : e.infoCellDrafts)
        EXPECT_FALSE (draft.valid);
    EXPECT_FLOAT_EQ (e.cellFlash[(size_t) (2 + 12)], 1.0f);
}

// Catches AUTO TRIM or UNDO looking available (lit under the pointer) while recording, in live
// review, while a job or instrument work runs, or UNDO before any Auto Trim.
TEST_P (InfoPanelEditing, AutoTrimAndUndoLookAvailableOnlyWhenTheyAre)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.window.holdJobs();
    ASSERT_TRUE (w.window.settleInstrumentScan());
    w.selectCell (0, 0);
    auto& p = w.processor();
    // The fill just inside the top of a button, lit to 0x1a of the slot colour when it answers the
    // pointer, 0x0b when it does not. A button the paint leaves out (the compact panel of a live
    // review gives AUTO TRIM's row to the waveform) answers nothing either.
    const auto lit = [&w] (const juce::Rectangle<int>& button) {
        w.render(); // the rectangles of the state as it is now
        if (button.isEmpty())
            return false;
        w.window.move (w.centre (button));
        w.render();
        return w.pixel ({ (float) button.getCentreX(), (float) button.getY() + 2.5f }).getRed() > 12;
    };
    const struct
    {
        const char* state;
        std::function<void (bool)> set;
    } states[] = {
        { "listening", [&p] (bool on) { p.listening = on; } },
        { "capturing", [&p] (bool on) { p.capturing = on; } },
        { "live review", [&p] (bool on) { p.review = on; } },
        { "a job", [&e] (bool on) { e.processingActive = on; } },
        { "instrument work", [&p] (bool on) { p.virtualInstrumentCalibrating = on; } },
    };
    EXPECT_TRUE (lit (e.infoRegions.autoTrim));
    EXPECT_FALSE (lit (e.infoRegions.undoAutoTrim)) << "nothing to undo yet";
    for (const auto& row : states)
    {
        row.set (true);
        EXPECT_FALSE (lit (e.infoRegions.autoTrim)) << row.state;
        row.set (false);
    }
    EXPECT_TRUE (lit (e.infoRegions.autoTrim));

    e.beginAutoTrim (false);
    ASSERT_TRUE (w.window.runJobs());
    w.render();
    EXPECT_TRUE (lit (e.infoRegions.undoAutoTrim));
    p.listening = true;
    EXPECT_FALSE (lit (e.infoRegions.undoAutoTrim));
    p.listening = false;
}

// Catches a CANCEL that keeps edits, leaves a typed entry open or says nothing.
TEST_P (InfoPanelEditing, CancelDiscardsTheCellsEdits)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (2, 2);
    w.setExpanded (true);
    w.click (e.infoRegions.fadeCurve);
    w.click (e.infoRegions.offsetValue);
    ASSERT_TRUE (e.infoValueEditor.isOpen());
    e.infoValueEditor->setText ("12", false);
    e.cancelInfoCellEdits();
    w.render();
    EXPECT_FALSE (e.infoValueEditor.isOpen());
    EXPECT_FALSE (e.infoEditsPending());
    EXPECT_EQ (e.infoEditState.settings.offset, -5) << "the typed text is discarded";
    EXPECT_EQ (e.statusText, "CURRENT CELL WAVEFORM EDITS CANCELLED");
    EXPECT_FALSE (e.infoCellDrafts[(size_t) (2 + 2 * 12)].edits.hasChanges());
}

// Catches the frame showing the wrong tab names, range label, status or empty-slot line, and a
// press on the tuner's card reaching the waveform's buttons beneath it.
TEST_P (InfoPanelEditing, FrameTextsAndViews)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (0, 0);
    EXPECT_TRUE (w.shows ("WAVEFORM"));
    EXPECT_TRUE (w.shows ("DYNAMICS"));
    EXPECT_TRUE (w.shows ("9 CELLS"));
    EXPECT_FALSE (w.showsStartingWith ("RANGE")) << "the compact panel has no room for the range";
    EXPECT_EQ (e.infoRegions.waveformTab.getWidth(), 66);
    EXPECT_TRUE (w.showsStartingWith ("48 kHz  |  ")) << w.texts.joinIntoString (" | ");

    w.setExpanded (true);
    EXPECT_TRUE (w.shows ("RANGE  V1-V3  RR1-RR3"));
    EXPECT_EQ (e.infoRegions.waveformTab.getWidth(), 98);
    w.processor().review = true;
    w.render();
    EXPECT_FALSE (w.showsStartingWith ("RANGE")) << "not during a live review";
    EXPECT_TRUE (w.shows ("RECORDINGS 9 / 9"));
    EXPECT_TRUE (w.shows ("CHECK, THEN ACCEPT"));
    w.processor().review = false;

    // Slot 3 holds no audio.
    e.selectCaptureSlot (2, true);
    w.render();
    EXPECT_TRUE (w.shows ("NO SAMPLE FOR SLOT 3"));
    EXPECT_TRUE (e.infoRegions.waveformArea.isEmpty());
    EXPECT_TRUE (e.infoRegions.overlayButton.isEmpty());
    e.selectCaptureSlot (0, true);
    w.render();

    // The tuner takes the panel: where the buttons were, a press does nothing.
    const auto overlay = e.infoRegions.overlayButton, undo = e.infoRegions.undoAutoTrim, fit = e.infoRegions.preView;
    ASSERT_FALSE (overlay.isEmpty());
    w.processor().setMatrixClamp (0, 2, 0, 3);
    e.setRecordingStartFromSelection();
    ASSERT_TRUE (e.isRetakeTunerVisible());
    w.render();
    EXPECT_TRUE (w.shows ("TUNER"));
    EXPECT_FALSE (w.shows ("WAVEFORM"));
    EXPECT_TRUE (e.infoRegions.overlayButton.isEmpty());
    const int mode = e.infoWaveformZoomMode;
    const bool overlayOn = e.infoOverlayEnabled;
    int pressed = 0;
    for (const auto area : { overlay, undo, fit })
    {
        // The tuner's own controls act where they are; every other press finds nothing.
        const auto& r = e.infoRegions;
        const auto p = w.centre (area);
        if (r.tunerStop.toFloat().contains (p) || r.tunerScale.toFloat().contains (p) || r.tunerTargetHandle.toFloat().contains (p)
            || r.tunerTargetLabel.toFloat().contains (p))
            continue;
        w.click (p);
        ++pressed;
    }
    EXPECT_GT (pressed, 0);
    EXPECT_TRUE (e.isRetakeTunerVisible());
    EXPECT_EQ (e.infoWaveformZoomMode, mode);
    EXPECT_EQ (e.infoOverlayEnabled, overlayOn);
    EXPECT_FALSE (e.processingActive);
    EXPECT_EQ (e.choiceDialog, nullptr);
}

// Catches a waveform without its time-zero line, or with a grid line drawn over it.
TEST_P (InfoPanelEditing, TheTimeZeroLine)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (1, 0);
    w.setExpanded (true);
    // The slot silenced by its output gain: its trace lies flat on the centre line.
    w.processor().captureSlots[0].outputGainDb = -100.0f;
    w.click (e.infoRegions.preView);
    const auto wave = e.infoRegions.waveformArea.toFloat();
    const juce::Rectangle<float> plot (wave.getX() + 0.5f, wave.getY() + 0.5f, wave.getWidth() - 1.0f, wave.getHeight() - 18.0f);
    const float zeroX = (float) juce::roundToInt (plot.getX() + plot.getWidth() * 0.5f);
    const auto colour = w.pixel ({ zeroX + 0.5f, wave.getY() + 8.5f });
    EXPECT_NEAR (colour.getRed(), 0xf1 * 0x75 / 255, 4) << colour.toDisplayString (true);
    EXPECT_NEAR (colour.getGreen(), 0xea * 0x75 / 255, 4);
    EXPECT_NEAR (colour.getBlue(), 0xd7 * 0x75 / 255, 4);
    const auto beside = w.pixel ({ zeroX + 3.5f, wave.getY() + 8.5f });
    EXPECT_LT (beside.getRed(), 40) << "the line is one unit wide";
}

// Catches a marker drawn over the ruler's label at its time (the OFFSET at -5 ms across "-5ms" in
// the start view), or a marker lost where it passes behind the label: it shows above the label
// row and in its handle strip.
TEST_P (InfoPanelEditing, AMarkerPassesBehindTheRulersLabel)
{
    InfoWindow w (GetParam());
    auto& e = w.editor();
    w.selectCell (1, 0);
    w.setExpanded (true);
    w.click (e.infoRegions.preView);
    const float markerX = e.infoRegions.offsetHandle.getCentreX();
    ASSERT_FALSE (e.infoRegions.offsetHandle.isEmpty());
    bool labelled = false;
    for (int i = 0; i < w.texts.size(); ++i)
        labelled = labelled || (w.texts[i].endsWith ("ms") && std::abs (w.boxes[(size_t) i].toFloat().getCentreX() - markerX) < 2.0f);
    ASSERT_TRUE (labelled) << "a label at the marker's time";
    const auto faults = w.panelTextFaults();
    EXPECT_TRUE (faults.empty()) << juce::StringArray (faults.data(), (int) faults.size()).joinIntoString ("\n");

    // The brightest red within a unit of the marker's line at a height.
    const auto markerRedAt = [&w, markerX] (float y) {
        int red = 0;
        for (float x = markerX - 1.0f; x <= markerX + 1.0f; x += 0.5f)
            red = juce::jmax (red, (int) w.pixel ({ x, y }).getRed());
        return red;
    };
    const auto wave = e.infoRegions.waveformArea.toFloat();
    const auto handle = e.infoRegions.offsetHandle;
    EXPECT_GT (markerRedAt (wave.getY() + 4.0f), 100) << "the line over the plot";
    EXPECT_GT (markerRedAt (handle.getCentreY() + 1.0f), 100) << "the triangle in the handle strip";
}
