// The INFO panel's unapplied cell edits in a project: the DRAFT element and its field list, a
// project saved with pending edits and opened again (with the view the user had), the unsaved mark
// that an INFO edit sets and its undoing takes away, the restore's rules for DRAFT children, and a
// settings preset whose processing values become pending edits of the recorded cells.

#include "ProjectUiTestSupport.h"
#include "ui/info/InfoPanelHarness.h"
#include "ui/project/ProjectInfoDrafts.h"

using namespace zorvi::projectui;
using zorvi::ui::testing::InfoWindow;

namespace
{
using Curve = Processor::SampleFadeCurve;

juce::StringArray indexed (const juce::String& name)
{
    juce::StringArray names;
    for (int i = 0; i < Processor::numCaptureSlots; ++i)
        names.add (name + "_" + juce::String (i));
    return names;
}

// A draft with a value of its own in every field.
void makeDistinctDraft (bool& valid, Processor::CellProcessingSettings& settings, Processor::CellProcessingEdits& edits)
{
    valid = true;
    settings.offset = -17;
    edits.updateOffset = true;
    edits.editOffset = 12;
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
    {
        const auto i = (size_t) s;
        settings.tail[i] = { s % 2 == 0, 100 + s, 20 + s, static_cast<Curve> (s % 3) };
        edits.updateManual[i] = s == 1;
        edits.editManual[i] = s == 2;
        edits.updateEnd[i] = s == 3;
        edits.editEnd[i] = 300 + s;
        edits.updateFade[i] = s == 4;
        edits.editFade[i] = 40 + s;
        edits.updateCurve[i] = s == 5;
        edits.editCurve[i] = static_cast<Curve> ((s + 1) % 3);
    }
    settings.tail[9].fadeCurve = static_cast<Curve> (7);
}

bool sameDraft (const Processor::CellProcessingSettings& a, const Processor::CellProcessingEdits& ae,
                const Processor::CellProcessingSettings& b, const Processor::CellProcessingEdits& be)
{
    if (a.offset != b.offset || ae.updateOffset != be.updateOffset || ae.editOffset != be.editOffset)
        return false;
    for (size_t i = 0; i < a.tail.size(); ++i)
    {
        const auto& x = a.tail[i];
        const auto& y = b.tail[i];
        if (x.tailManual != y.tailManual || x.tailEndMs != y.tailEndMs || x.fadeOutMs != y.fadeOutMs || x.fadeCurve != y.fadeCurve)
            return false;
    }
    return ae.updateManual == be.updateManual && ae.editManual == be.editManual && ae.updateEnd == be.updateEnd
           && ae.editEnd == be.editEnd && ae.updateFade == be.updateFade && ae.editFade == be.editFade
           && ae.updateCurve == be.updateCurve && ae.editCurve == be.editCurve;
}


// A wheel step over the window at a logical point, as the window system sends it.
void wheel (InfoWindow& w, juce::Point<float> logical, float deltaY)
{
    zorvi::ui::testing::sendWheel (*w.editor().getPeer(), w.window.toWindow (logical), juce::Time::currentTimeMillis(), 0.0f, deltaY);
    w.render();
}

bool marked (Editor& e)
{
    return e.presetButton.getButtonText().contains ("*");
}

// Interface blocks of the timer until the unsaved mark is as wanted (at most one periodic check).
bool waitForMark (InfoWindow& w, bool wanted)
{
    for (int block = 0; block <= 240 && marked (w.editor()) != wanted; ++block)
        w.window.uiTick();
    return marked (w.editor()) == wanted;
}

const Processor::CapturedSample& sampleAt (Processor& p, int column, int row)
{
    return p.samples[(size_t) p.matrixTable[(size_t) (column + row * Processor::maxMatrixSize)].sampleIndex];
}
} // namespace

//==================================================================================================
// The field list and the preset's rule, without a window

// Catches DRAFT attributes written under other names or in another order (older projects and the
// fingerprint depend on both), and a value that does not come back as it was written.
TEST (ProjectInfoDrafts, TheFieldListWritesAndReadsEveryValueInItsOrder)
{
    bool valid = false;
    Processor::CellProcessingSettings settings;
    Processor::CellProcessingEdits edits;
    makeDistinctDraft (valid, settings, edits);

    juce::XmlElement element ("DRAFT");
    zorvi::ui::infoCellDraftFields (element, valid, settings, edits, false);

    juce::StringArray expected { "valid", "offset" };
    for (int s = 0; s < Processor::numCaptureSlots; ++s)
        for (const char* suffix : { "manual", "end", "fade", "curve" })
            expected.add ("tail_" + juce::String (s) + suffix);
    expected.addArray ({ "updateOffset", "editOffset" });
    for (const char* name : { "updateManual", "editManual", "updateEnd", "editEnd", "updateFade", "editFade", "updateCurve", "editCurve" })
        expected.addArray (indexed (name));
    EXPECT_EQ (attributeNames (element), expected);
    EXPECT_EQ (element.getStringAttribute ("tail_9curve"), "7") << "a curve outside 0..2 is kept as it was";

    bool readValid = false;
    Processor::CellProcessingSettings readSettings;
    Processor::CellProcessingEdits readEdits;
    zorvi::ui::infoCellDraftFields (element, readValid, readSettings, readEdits, true);
    EXPECT_TRUE (readValid);
    EXPECT_TRUE (sameDraft (settings, edits, readSettings, readEdits));
}

// Catches a preset's value that is not flagged where it differs from the cell (or flagged where it
// does not), unlimited lengths, and an odd curve taken as it is.
TEST (ProjectInfoDrafts, APresetsValuesBecomeEditsWhereTheyDiffer)
{
    Processor::CellProcessingSettings current;
    current.offset = -5;
    current.tail[0] = { false, 800, 150, Curve::Linear };
    current.tail[1] = { true, 400, 60, Curve::Smooth };

    Processor::SampleProcessingSettings pending;
    pending.startOffsetMs = -5;
    pending.slots[0] = { false, 1000, 150, Curve::Linear };   // only the automatic END length differs
    pending.slots[1] = { true, 400, 5, static_cast<Curve> (3) }; // fade below its floor, curve unknown
    pending.slots[2] = { true, 9000, 150, Curve::Exponential };

    auto settings = current;
    Processor::CellProcessingEdits edits;
    edits.updateOffset = true; // an older edit is replaced, not merged
    zorvi::ui::reseedInfoCellDraft (current, pending, settings, edits);

    EXPECT_FALSE (edits.updateOffset);
    EXPECT_EQ (edits.editOffset, -5);
    EXPECT_TRUE (edits.updateEnd[0]) << "END lengths are compared whatever the END mode";
    EXPECT_FALSE (edits.updateManual[0]);
    EXPECT_EQ (settings.tail[1].fadeOutMs, 10);
    EXPECT_TRUE (edits.updateFade[1]);
    EXPECT_EQ (edits.editCurve[1], Curve::Linear);
    EXPECT_TRUE (edits.updateCurve[1]) << "SMOOTH before, LINEAR now";
    EXPECT_EQ (settings.tail[2].tailEndMs, 5000);
    EXPECT_TRUE (edits.updateManual[2] && edits.editManual[2]);
    EXPECT_FALSE (edits.updateFade[3] || edits.updateCurve[3] || edits.updateManual[3]);
    EXPECT_EQ (settings.offset, -5);
}

//==================================================================================================
// In the window

// Catches unapplied edits lost by a save and an open (no DRAFT written or none read back), a draft
// restored that APPLY CELL cannot apply, the OVERLAY switch lost, and a zoomed view that comes back
// at FIT because the opened project's first snapshot resets it.
TEST (ProjectInfoDrafts, PendingEditsAndTheViewSurviveASaveAndAnOpen)
{
    zorvi::test::ScopedTemporaryFolder folder;
    const auto file = folder.get().getChildFile ("Edits.zorvi");
    double viewStart = 0.0, viewEnd = 0.0;
    {
        InfoWindow w;
        auto& e = w.editor();
        ProjectSeams seams (e);
        // No saved inputs: the window without a device would report them in a dialog over the panel.
        for (int s = 0; s < Processor::numCaptureSlots; ++s)
            w.processor().setCaptureSlotInput (s, -1, false);

        w.selectCell (1, 1);
        w.setExpanded (true);
        w.click (e.infoRegions.offsetValue);
        w.typeValue ("-20");
        w.selectCell (2, 0);
        w.click (e.infoRegions.fadeValue);
        w.typeValue ("300");
        ASSERT_TRUE (e.infoEditsPending());
        w.click (e.infoRegions.overlayButton);
        ASSERT_TRUE (e.infoOverlayEnabled);
        const auto wave = e.infoRegions.waveformArea;
        wheel (w, { (float) wave.getX() + wave.getWidth() * 0.3f, (float) wave.getCentreY() }, 0.5f);
        wheel (w, { (float) wave.getX() + wave.getWidth() * 0.3f, (float) wave.getCentreY() }, 0.5f);
        ASSERT_EQ (e.infoWaveformZoomMode, 3);
        viewStart = e.infoViewStartSeconds;
        viewEnd = e.infoViewEndSeconds;

        e.saveProject (true, nullptr);
        seams.choose (file);
        ASSERT_TRUE (finishJob (w.window)) << e.statusText;
        ASSERT_TRUE (file.existsAsFile()) << e.statusText;

        const auto saved = juce::parseXML (w.processor().projectEditorStateXml.get());
        ASSERT_NE (saved, nullptr);
        int withEdits = 0;
        for (auto* draft : saved->getChildWithTagNameIterator ("DRAFT"))
            withEdits += draft->getIntAttribute ("updateOffset") + draft->getIntAttribute ("updateFade_0");
        EXPECT_EQ (withEdits, 2) << "one edit in each of the two cells";
    }

    InfoWindow w (0, 0);
    auto& e = w.editor();
    ProjectSeams seams (e);
    w.processor().savedProjectFingerprint = e.projectFingerprint(); // nothing to lose: no question
    e.openProject (file);
    ASSERT_TRUE (finishJob (w.window)) << e.statusText;
    ASSERT_EQ (e.statusText, "PROJECT OPENED");
    w.render();

    EXPECT_EQ (e.selectedColumn, 2);
    EXPECT_EQ (e.selectedRow, 0);
    EXPECT_TRUE (e.expanded);
    EXPECT_TRUE (e.infoEditsPending());
    EXPECT_TRUE (e.infoEditState.edits.updateFade[0]);
    EXPECT_EQ (e.infoEditState.settings.tail[0].fadeOutMs, 300);
    EXPECT_TRUE (w.showsStartingWith ("FADE 150>300")) << w.texts.joinIntoString (" | ");
    EXPECT_TRUE (e.infoOverlayEnabled);
    EXPECT_EQ (e.infoWaveformZoomMode, 3);
    EXPECT_NEAR (e.infoViewStartSeconds, viewStart, 1.0e-9) << "the zoomed view is the one saved";
    EXPECT_NEAR (e.infoViewEndSeconds, viewEnd, 1.0e-9);
    EXPECT_FALSE (marked (e)) << "an opened project's own edits are no change";

    w.selectCell (1, 1);
    EXPECT_TRUE (e.infoEditState.edits.updateOffset);
    EXPECT_EQ (e.infoEditState.settings.offset, -20);
    w.click (e.infoRegions.applyToCell);
    ASSERT_TRUE (finishJob (w.window)) << e.statusText;
    EXPECT_EQ (e.statusText, "PROCESSING APPLIED TO CELL");
    {
        const std::lock_guard<std::mutex> lock (w.processor().samplesMutex);
        EXPECT_EQ (sampleAt (w.processor(), 1, 1).requestedOffsetMs, -20);
        EXPECT_EQ (sampleAt (w.processor(), 2, 0).requestedSlotFadeOutMs[0], 150) << "the other cell's edit is still pending";
    }
    EXPECT_TRUE (e.infoCellDrafts[2].edits.updateFade[0]);
}

// Catches an INFO edit that leaves the project unmarked (the fingerprint would let a quit or an
// open lose it silently), a cell only looked at that marks it, and a mark that stays after the edit
// is undone.
TEST (ProjectInfoDrafts, AnInfoEditMarksTheProjectAndItsUndoingClearsTheMark)
{
    InfoWindow w;
    auto& e = w.editor();
    w.processor().savedProjectFingerprint = e.projectFingerprint();
    e.refreshPresetButtonText();
    ASSERT_FALSE (marked (e));

    w.selectCell (1, 1);
    w.setExpanded (true);
    w.selectCell (2, 2);
    EXPECT_TRUE (waitForMark (w, false)) << "looking at cells is no change";
    EXPECT_FALSE (e.hasUnsavedProjectChanges());

    struct Undo { const char* name; std::function<void()> run; };
    const Undo undos[] = {
        { "CANCEL", [&] { w.click (e.infoRegions.discardEdits); } },
        { "the old value typed back", [&] { w.click (e.infoRegions.offsetValue); w.typeValue ("-5"); } },
    };
    for (const auto& undo : undos)
    {
        SCOPED_TRACE (undo.name);
        w.click (e.infoRegions.offsetValue);
        w.typeValue ("-30");
        EXPECT_TRUE (waitForMark (w, true)) << "not within one periodic check";
        w.selectCell (0, 0);
        EXPECT_TRUE (e.hasUnsavedProjectChanges()) << "the edit in another cell's draft still counts";
        w.selectCell (2, 2);
        undo.run();
        EXPECT_TRUE (waitForMark (w, false));
        EXPECT_FALSE (e.hasUnsavedProjectChanges());
    }
}

// Catches DRAFT children read for cells that do not exist, an older draft surviving a restore that
// does not name it, the last of two drafts for one cell not winning, and one refused number that
// costs the restore (or the other drafts).
TEST (ProjectInfoDrafts, TheRestoreReadsOnlyDraftsOfRealCells)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.infoCellDrafts[9].valid = true;
    e.infoCellDrafts[9].edits.updateOffset = true;

    juce::XmlElement state ("EDITOR");
    state.setAttribute ("selectedSlot", 3);
    const auto draft = [&state] (const juce::String& tag, const juce::var& cell, int offset) {
        auto* child = state.createNewChildElement (tag);
        if (! cell.isVoid())
            child->setAttribute ("cell", cell.toString());
        child->setAttribute ("valid", 1);
        child->setAttribute ("updateOffset", 1);
        child->setAttribute ("editOffset", offset);
        return child;
    };
    draft ("DRAFT", 144, 1);
    draft ("DRAFT", -1, 2);
    draft ("DRAFT", {}, 3);
    draft ("DRAFT", 4, 4);
    draft ("draft", 4, 5);
    draft ("DRAFT", 7, 6)->setAttribute ("editEnd_3", "99999999999");
    draft ("DRAFT", 143, 8);

    restoreEditorState (e, state);
    EXPECT_EQ (e.selectedSlot, 3) << "the restore went on";
    EXPECT_FALSE (e.infoCellDrafts[9].valid) << "a draft the project does not name is emptied";
    EXPECT_EQ (e.infoCellDrafts[4].edits.editOffset, 5) << "the later DRAFT of a cell wins";
    EXPECT_FALSE (e.infoCellDrafts[7].valid) << "a refused number drops its draft";
    EXPECT_TRUE (e.infoCellDrafts[143].valid && e.infoCellDrafts[143].edits.updateOffset);
    EXPECT_EQ (e.infoCellDrafts[0].edits.editOffset, -5);
    int valid = 0;
    for (const auto& d : e.infoCellDrafts)
        valid += d.valid ? 1 : 0;
    EXPECT_EQ (valid, 2);

    // Written back: one DRAFT per valid draft, in cell order, each after the audio setup.
    const auto written = e.createProjectEditorState();
    juce::StringArray cells;
    for (auto* child : written->getChildWithTagNameIterator ("DRAFT"))
        cells.add (child->getStringAttribute ("cell"));
    EXPECT_EQ (cells, juce::StringArray ({ "4", "143" }));
}

// Catches a restore that reads every DRAFT however many there are (2,000,000 held the window 70 s
// after an open): the editor writes one per cell, and those after the first 144 are not read.
TEST (ProjectInfoDrafts, NoMoreDraftsThanCellsAreRead)
{
    MainWindowHarness window;
    auto& e = window.editor();
    juce::XmlElement state ("EDITOR");
    const auto draft = [&state] (int cell) {
        auto* child = state.createNewChildElement ("DRAFT");
        child->setAttribute ("cell", cell);
        child->setAttribute ("valid", 1);
    };
    // 144 drafts, one naming no real cell in place of cell 5's; then cell 5's.
    for (int n = 0; n < Editor::cellCount; ++n)
        draft (n == 5 ? Editor::cellCount : n);
    draft (5);

    restoreEditorState (e, state);
    EXPECT_TRUE (e.infoCellDrafts[4].valid && e.infoCellDrafts[143].valid) << "the first 144 are read";
    EXPECT_FALSE (e.infoCellDrafts[5].valid) << "the 145th is not";
}

// Catches a settings preset whose processing values do not show as pending edits of the recorded
// cells (the user could not see or apply them), the panel keeping the selected cell's old state,
// and a preset's edits that do not mark the project.
TEST (ProjectInfoDrafts, APresetsProcessingValuesBecomePendingEditsOfEveryRecordedCell)
{
    InfoWindow w;
    auto& e = w.editor();
    auto& p = w.processor();
    ProjectSeams seams (e);
    w.selectCell (1, 1);
    w.setExpanded (true);
    p.savedProjectFingerprint = e.projectFingerprint();

    p.sampleStartOffsetMs = -12;
    p.fadeOutMs[0] = 300;
    e.userPresets.push_back ({ "Short", p.createStateXml(), nullptr });
    p.sampleStartOffsetMs = -5;
    p.fadeOutMs[0] = 150;

    e.showPresetMenu();
    MainWindowHarness::deliverPostedMessages(); // the recent entries are looked at off the window's thread
    seams.pick (1000);
    MainWindowHarness::deliverPostedMessages();
    ASSERT_EQ (e.currentPresetName, "Short");
    if (e.presetFallbackDialog != nullptr)
        clickDialogButton (w.window, e.presetFallbackDialog->getSecondaryButton());

    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            const auto& draft = e.infoCellDrafts[(size_t) (row * Processor::maxMatrixSize + column)];
            SCOPED_TRACE (juce::String (column) + "/" + juce::String (row));
            EXPECT_TRUE (draft.valid);
            EXPECT_TRUE (draft.edits.updateOffset && draft.edits.editOffset == -12);
            EXPECT_TRUE (draft.edits.updateFade[0] && draft.edits.editFade[0] == 300);
            EXPECT_FALSE (draft.edits.updateFade[1]) << "slot 2 keeps its fade";
            EXPECT_EQ (draft.settings.offset, -12);
        }
    EXPECT_FALSE (e.infoCellDrafts[3].valid) << "a cell outside the matrix keeps its draft";

    w.render();
    EXPECT_TRUE (e.infoEditsPending()) << "the selected cell shows the preset's values";
    EXPECT_EQ (e.infoEditState.settings.tail[0].fadeOutMs, 300);
    EXPECT_TRUE (w.showsStartingWith ("FADE 150>300")) << w.texts.joinIntoString (" | ");
    EXPECT_TRUE (e.hasUnsavedProjectChanges());
}
