// The editor's part of a project (the EDITOR element, written and restored), the fingerprint that
// tells unsaved work, and the project button's label.

#include "ProjectUiTestSupport.h"

using namespace zorvi::projectui;

namespace
{
juce::StringArray childTags (const juce::XmlElement& element)
{
    juce::StringArray tags;
    for (auto* child : element.getChildIterator())
        tags.add (child->getTagName());
    return tags;
}

juce::StringArray indexed (const juce::String& name, int count)
{
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add (name + "_" + juce::String (i));
    return names;
}

juce::StringArray midiAttributes()
{
    juce::StringArray names { "midi_midiNote" };
    names.addArray (indexed ("midi_midiNotes", 12));
    names.addArray ({ "midi_midiNoteCount", "midi_midiChannel", "midi_minimumVelocity", "midi_maximumVelocity", "midi_velocityLayers",
                      "midi_customVelocityMap" });
    names.addArray (indexed ("midi_velocityPoints", 12));
    names.addArray ({ "midi_repetitions", "midi_noteLengthMs", "midi_triggerIntervalMs", "midi_monitor", "midi_autoPreRun", "midi_renderMode" });
    return names;
}
} // namespace

// Catches attributes or children written in another order or under other names (the fingerprint
// and older files depend on both), and the recording cursor of a live review's pause saved.
TEST (ProjectEditorState, AttributesAndChildrenInTheirOrder)
{
    MainWindowHarness window;
    auto& e = window.editor();
    const auto state = e.createProjectEditorState();
    juce::StringArray expected { "selectedColumn", "selectedRow", "selectedSlot", "slotBank", "fromHere", "expanded", "dynamicsTab",
                                 "overlay", "view", "viewStart", "viewEnd", "playbackMode", "preset", "exportRate", "exportBits",
                                 "exportFormat", "exportSlots", "exportMix", "punchPaused", "punchColumn", "punchRow" };
    expected.addArray (midiAttributes());
    EXPECT_EQ (attributeNames (*state), expected);
    EXPECT_EQ (childTags (*state), juce::StringArray ({ "AUDIO_SETUP", "BATCH" }));

    const auto* batch = state->getChildByName ("BATCH");
    juce::StringArray batchExpected { "active", "reviewing", "index", "saved", "retry", "name" };
    batchExpected.addArray (indexed ("names", 128));
    batchExpected.addArray (indexed ("floors", 128));
    batchExpected.add ("destination");
    batchExpected.addArray (midiAttributes());
    EXPECT_EQ (attributeNames (*batch), batchExpected);
    EXPECT_EQ (childTags (*batch), juce::StringArray ({ "SAMPLING_PLAN" }));
    EXPECT_EQ (batch->getStringAttribute ("active"), "0");

    // The processor's sampling settings, copied as they are.
    window.processor().samplingSettings.midiNote = 48;
    EXPECT_EQ (e.createProjectEditorState()->getIntAttribute ("midi_midiNote"), 48);

    // A pause inside a live review is not a recording cursor.
    e.recordingPaused = true;
    e.recordStartColumn = 1;
    e.recordStartRow = 2;
    EXPECT_EQ (e.createProjectEditorState()->getIntAttribute ("punchPaused"), 1);
    window.processor().review = true;
    const auto inReview = e.createProjectEditorState();
    EXPECT_EQ (inReview->getIntAttribute ("punchPaused"), 0);
    EXPECT_EQ (inReview->getIntAttribute ("punchColumn"), 1);
    EXPECT_EQ (inReview->getIntAttribute ("punchRow"), 2);
}

// Catches restored values beyond the matrix, the slots or the banks, a playback order outside its
// three names (read as names[-1] by the playback-mode control), and an element without attributes
// that leaves old values in place.
TEST (ProjectEditorState, RestoreLimitsWhatItMust)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.processor().setMatrixDimensions (5, 4);

    struct Case { const char* name; const char* attribute; juce::var stored; std::function<int (Editor&)> read; int expected; };
    const Case cases[] = {
        { "column above", "selectedColumn", 9, [] (Editor& x) { return x.selectedColumn; }, 4 },
        { "column below", "selectedColumn", -7, [] (Editor& x) { return x.selectedColumn; }, -1 },
        { "row above", "selectedRow", 9, [] (Editor& x) { return x.selectedRow; }, 3 },
        { "slot above", "selectedSlot", 12, [] (Editor& x) { return x.selectedSlot; }, 9 },
        { "slot below", "selectedSlot", -3, [] (Editor& x) { return x.selectedSlot; }, 0 },
        { "bank above", "slotBank", 3, [] (Editor& x) { return x.slotBank; }, 1 },
        { "bank below", "slotBank", -2, [] (Editor& x) { return x.slotBank; }, 0 },
        { "playback -2", "playbackMode", -2, [] (Editor& x) { return x.playbackMode; }, 0 },
        { "playback 5", "playbackMode", 5, [] (Editor& x) { return x.playbackMode; }, 0 },
        { "playback RR", "playbackMode", 2, [] (Editor& x) { return x.playbackMode; }, 2 },
        // No sample to show: the INFO view falls back to FIT (a zoom with a sample: ProjectInfoDrafts).
        { "view without a sample", "view", 3, [] (Editor& x) { return x.infoWaveformZoomMode; }, 0 },
        { "export bits as read", "exportBits", 7, [] (Editor& x) { return x.lastExportSettings.bitDepth; }, 7 },
    };
    for (const auto& c : cases)
    {
        juce::XmlElement state ("EDITOR");
        state.setAttribute (c.attribute, c.stored.toString());
        restoreEditorState (e, state);
        EXPECT_EQ (c.read (e), c.expected) << c.name;
    }

    // Slot 7 shows the second bank's toggle and the live waveform of that slot.
    juce::XmlElement slotSeven ("EDITOR");
    slotSeven.setAttribute ("selectedSlot", 7);
    slotSeven.setAttribute ("slotBank", 1);
    restoreEditorState (e, slotSeven);
    EXPECT_TRUE (e.slotBank2Button.getToggleState());
    EXPECT_FALSE (e.slotBank1Button.getToggleState());
    EXPECT_EQ (window.processor().waveformDisplaySlot.load(), 7);

    // No attributes: every value is its zero, the selection limited to the matrix.
    e.selectedSlot = 4;
    e.retakeFromHere = true;
    e.playbackMode = 2;
    e.currentPresetName = "Toms";
    e.lastExportSettings.sampleRate = 44100.0;
    e.recordStartColumn = 3;
    restoreEditorState (e, juce::XmlElement ("EDITOR"));
    EXPECT_EQ (e.selectedColumn, 0);
    EXPECT_EQ (e.selectedRow, 0);
    EXPECT_EQ (e.selectedSlot, 0);
    EXPECT_EQ (e.slotBank, 0);
    EXPECT_FALSE (e.retakeFromHere);
    EXPECT_EQ (e.playbackMode, 0);
    EXPECT_EQ (e.currentPresetName, "");
    EXPECT_EQ (e.lastExportSettings.sampleRate, 0.0);
    EXPECT_EQ (e.lastExportSettings.bitDepth, 0);
    EXPECT_EQ (e.recordStartColumn, -1);
    EXPECT_FALSE (e.recordingPaused);

    // Text that is no XML restores nothing.
    e.selectedSlot = 6;
    window.processor().projectEditorStateXml.set ("not a document");
    e.restoreProjectEditorState();
    EXPECT_EQ (e.selectedSlot, 6);
}

// Catches names of the editor's element kept at any length (the preset's name is shown in the menu
// and on the project button and saved again, the batch's instrument and key names in its review),
// and a batch destination no folder can have kept: names are cut to the 128 characters of a legal
// file name, such a destination is not kept, and what the editor then writes reads back the same.
TEST (ProjectEditorState, NamesAreCutToTheLengthOfAFileName)
{
    MainWindowHarness window;
    auto& e = window.editor();
    const auto longName = juce::String::repeatedString ("Toms ", 1000);
    const auto kept = longName.substring (0, 128);
    ASSERT_TRUE (kept.endsWith ("Tom"));

    juce::XmlElement state ("EDITOR");
    state.setAttribute ("preset", longName);
    auto* batch = state.createNewChildElement ("BATCH");
    batch->setAttribute ("name", longName);
    batch->setAttribute ("names_60", longName);
    batch->setAttribute ("destination", "/" + juce::String::repeatedString ("d", 5000));
    restoreEditorState (e, state);
    EXPECT_EQ (e.currentPresetName, kept);
    EXPECT_EQ (e.batchSession.name, kept);
    EXPECT_EQ (e.batchSession.request.noteNames[60], kept);
    EXPECT_TRUE (e.batchSession.request.destinationFolder.isEmpty()) << "longer than any path";

    const auto written = e.createProjectEditorState();
    e.currentPresetName = {};
    restoreEditorState (e, *written);
    EXPECT_EQ (e.currentPresetName, kept);
    EXPECT_EQ (e.batchSession.name, kept);
    EXPECT_EQ (e.batchSession.request.noteNames[60], kept);
}

// Catches a project without an EDITOR element (an older or hand-made file) opening with the
// previous session's steppers, LISTEN and selection instead of what a new project shows.
TEST (ProjectEditorState, WithoutAnEditorElementTheViewIsANewProjects)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto& p = window.processor();
    p.setMatrixDimensions (5, 4);
    e.syncEditorControlsFromProcessor();
    e.selectedColumn = 3;
    e.selectedRow = 2;
    e.selectedSlot = 7;
    e.slotBank = 1;
    e.expanded = true;
    e.retakeFromHere = true;
    e.playbackMode = 2;
    e.listenButton.setToggleState (true, juce::dontSendNotification);
    e.lastExportSettings.bitDepth = 16;

    // What the open of such a project leaves: its matrix and settings in the processor, no text.
    p.setMatrixDimensions (3, 2);
    p.retriggerMs = 70;
    p.listening = false;
    p.projectEditorStateXml.set ({});
    EXPECT_EQ (e.restoreProjectEditorState(), nullptr) << "no element for the open's later steps";

    EXPECT_EQ ((int) e.velocityStepper.getValue(), 3);
    EXPECT_EQ ((int) e.roundRobinStepper.getValue(), 2);
    EXPECT_EQ ((int) e.retriggerStepper.getValue(), 70);
    EXPECT_FALSE (e.listenButton.getToggleState());
    EXPECT_EQ (e.selectedColumn, -1);
    EXPECT_EQ (e.selectedRow, -1);
    EXPECT_EQ (e.selectedSlot, 0);
    EXPECT_EQ (e.slotBank, 0);
    EXPECT_TRUE (e.slotBank1Button.getToggleState());
    EXPECT_FALSE (e.expanded);
    EXPECT_FALSE (e.retakeFromHere);
    EXPECT_EQ (e.playbackMode, 0);
    EXPECT_EQ (e.lastExportSettings.bitDepth, 16) << "the user's last export choice";
}

// Catches a hand-edited infinite export rate ending the restore (the binder refuses it), or taking
// every other value with it.
TEST (ProjectEditorState, ANonFiniteValueKeepsTheEditorsAndTheRestoreGoesOn)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.lastExportSettings.sampleRate = 96000.0;
    juce::XmlElement state ("EDITOR");
    state.setAttribute ("exportRate", "inf");
    state.setAttribute ("viewStart", "nan");
    state.setAttribute ("exportBits", 16);
    state.setAttribute ("selectedSlot", 2);
    state.setAttribute ("selectedColumn", "99999999999999999999");
    restoreEditorState (e, state);
    EXPECT_EQ (e.lastExportSettings.sampleRate, 96000.0);
    EXPECT_EQ (e.infoViewStartSeconds, 0.0);
    EXPECT_EQ (e.lastExportSettings.bitDepth, 16);
    EXPECT_EQ (e.selectedSlot, 2);
    EXPECT_EQ (e.selectedColumn, -1) << "the editor's own value, limited";
}

// Catches a saved recording cursor that wins over the processor's active punch target, and the
// pause and retake flags not following that target.
TEST (ProjectEditorState, APunchTargetReplacesTheSavedCursor)
{
    MainWindowHarness window;
    auto& e = window.editor();
    auto& p = window.processor();
    window.fill (3, 3, 9, false);
    juce::XmlElement state ("EDITOR");
    state.setAttribute ("punchPaused", 1);
    state.setAttribute ("punchColumn", 0);
    state.setAttribute ("punchRow", 0);

    restoreEditorState (e, state);
    EXPECT_TRUE (e.recordingPaused);
    EXPECT_TRUE (e.pausedDuringPunch);
    EXPECT_EQ (e.recordStartColumn, 0);

    p.punchTargetColumn = 1;
    p.punchTargetRow = 2;
    p.activeCorridorValid = true;
    restoreEditorState (e, state);
    EXPECT_EQ (e.recordStartColumn, 1);
    EXPECT_EQ (e.recordStartRow, 2);
    EXPECT_FALSE (e.recordingPaused) << "the punch is not running";
    EXPECT_TRUE (e.recordStartSet);
    EXPECT_TRUE (e.pausedDuringPunch);

    p.targetedCaptureMode = 1;
    restoreEditorState (e, state);
    EXPECT_TRUE (e.recordingPaused);
    EXPECT_FALSE (e.recordStartSet);
}

//==================================================================================================
// The fingerprint and the label

// Catches a look at another cell or slot marking the project unsaved, and the choices that belong
// to the project not marking it; and a periodic check (the window's timer) whose mark or preset
// tick answers otherwise than the full fingerprint and the snapshot text do, for every kind of
// input they cover: a processor setting, a slot's name or gain, a batch item, a cell's draft, the
// recorded samples, an instrument route.
TEST (ProjectFingerprint, ViewChangesLeaveNoMarkProjectChoicesDo)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.fill (3, 3, 9, false);
    window.processor().savedProjectFingerprint = e.projectFingerprint();

    struct Change { const char* name; std::function<void (Editor&)> apply; bool counts; bool leavesPreset; };
    const Change changes[] = {
        { "selected cell", [] (Editor& x) { x.selectedColumn = 2; x.selectedRow = 1; }, false, false },
        { "selected slot", [] (Editor& x) { x.selectedSlot = 3; }, false, false },
        { "slot bank", [] (Editor& x) { x.slotBank = 1; }, false, false },
        { "expanded", [] (Editor& x) { x.expanded = true; }, false, false },
        { "waveform zoom", [] (Editor& x) { x.infoWaveformZoomMode = 2; x.infoViewEndSeconds = 0.5; }, false, false },
        { "playback mode", [] (Editor& x) { x.playbackMode = 1; }, true, false },
        { "preset name", [] (Editor& x) { x.currentPresetName = "Toms"; }, true, false },
        { "export bits", [] (Editor& x) { x.lastExportSettings.bitDepth = 16; }, true, false },
        { "dynamics tab", [] (Editor& x) { x.dynamicsTab = true; }, true, false },
        { "from here", [] (Editor& x) { x.retakeFromHere = true; }, true, false },
        { "recording cursor", [] (Editor& x) { x.recordStartColumn = 1; }, true, false },
        { "matrix size", [] (Editor& x) { x.processorRef.setMatrixDimensions (4, 3); }, true, true },
        { "retrigger", [] (Editor& x) { x.processorRef.retriggerMs = x.processorRef.retriggerMs.load() + 20; }, true, true },
        { "slot name", [] (Editor& x) { x.processorRef.setCaptureSlotName (1, "Snare Top"); }, true, true },
        { "slot output gain", [] (Editor& x) { x.processorRef.captureSlots[2].outputGainDb = -3.5f; }, true, true },
        { "batch key name", [] (Editor& x) { x.batchSession.request.noteNames[60] = "Crash"; }, true, false },
        { "batch velocity floor", [] (Editor& x) { x.batchSession.request.velocityFloors[127] = 40; }, true, false },
        { "batch key", [] (Editor& x) { x.batchSession.request.includedKeys.push_back (62); }, true, false },
        { "cell draft with an edit", [] (Editor& x) {
              auto& draft = x.infoCellDrafts[13];
              draft.valid = true;
              draft.edits.updateOffset = true;
              draft.edits.editOffset = -20;
          }, true, false },
        { "cell draft without an edit", [] (Editor& x) { x.infoCellDrafts[14].valid = true; }, false, false },
        { "recorded samples", [] (Editor& x) { ++x.processorRef.sampleEditGeneration; }, true, false },
        { "instrument route", [] (Editor& x) { x.processorRef.virtualInstrumentOutputBus[3] = x.processorRef.virtualInstrumentOutputBus[3].load() + 1; }, true, false },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        MainWindowHarness fresh;
        auto& f = fresh.editor();
        fresh.fill (3, 3, 9, false);
        fresh.processor().savedProjectFingerprint = f.projectFingerprint();
        f.presetSnapshotXml = f.createCurrentPresetSnapshotXml();
        change.apply (f);
        EXPECT_EQ (f.hasUnsavedProjectChanges(), change.counts);
        f.refreshPresetButtonText();
        EXPECT_EQ (f.presetButton.getButtonText().contains ("*"), change.counts);

        // The window's own check, once in its period, from an unmarked label.
        f.showProjectButtonLabel (false);
        for (int tick = 0; tick < 240; ++tick)
            fresh.uiTick();
        EXPECT_EQ (f.presetButton.getButtonText().contains ("*"), change.counts);
        EXPECT_EQ (f.presetDirty, change.leavesPreset);
        EXPECT_EQ (f.presetDirty, f.createCurrentPresetSnapshotXml() != f.presetSnapshotXml);
    }

    // Without a baseline nothing counts.
    window.processor().savedProjectFingerprint = {};
    e.playbackMode = 2;
    EXPECT_FALSE (e.hasUnsavedProjectChanges());
}

// Catches a new editor that takes a new baseline over unsaved work (closing and reopening the
// window would hide it), and a label that shows " *" while a save runs.
TEST (ProjectFingerprint, ASecondEditorKeepsTheBaselineAndSavingShowsNoMark)
{
    MainWindowHarness window;
    auto& p = window.processor();
    const auto baseline = p.savedProjectFingerprint;
    ASSERT_TRUE (baseline.isNotEmpty()) << "the first editor takes one";
    p.setMatrixDimensions (4, 4);
    window.closeEditor();
    {
        Editor second (p);
        EXPECT_EQ (p.savedProjectFingerprint, baseline);
        EXPECT_TRUE (second.hasUnsavedProjectChanges());
        EXPECT_EQ (second.presetButton.getButtonText(), juce::String::fromUTF8 ("Untitled * \xe2\x96\xbe"));
        second.projectSaving = true;
        second.refreshPresetButtonText();
        EXPECT_EQ (second.presetButton.getButtonText(), juce::String::fromUTF8 ("Untitled \xe2\x80\x94 Saving\xe2\x80\xa6 \xe2\x96\xbe"));
        second.projectSaving = false;
    }
    p.currentProjectFile.set (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Kick.zorvi"));
    p.savedProjectFingerprint = {};
    Editor third (p);
    EXPECT_EQ (third.presetButton.getButtonText(), juce::String::fromUTF8 ("Kick \xe2\x96\xbe"));
    EXPECT_EQ (third.presetButton.getTooltip(), "Project: New, Open, Save and settings presets");
}

// Catches the menu mark " ▾" drawn as the typeface's missing-glyph box (Inter has no such glyph):
// the rightmost shape of the label is a triangle, wider at its top than at its tip.
TEST (ProjectButton, TheMenuMarkIsATriangle)
{
    MainWindowHarness window (true, 2);
    auto& button = window.editor().presetButton;
    ASSERT_TRUE (button.getButtonText().endsWith (juce::String::fromUTF8 ("\xe2\x96\xbe")));
    const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    const auto ink = [&image] (int x, int y) { return image.getPixelAt (x, y).getRed() > 0x90; };
    const int top = image.getHeight() / 4, bottom = image.getHeight() * 3 / 4;
    const auto columnHasInk = [&] (int x) {
        for (int y = top; y < bottom; ++y)
            if (ink (x, y))
                return true;
        return false;
    };

    int right = image.getWidth() - 12;
    while (right > 12 && ! columnHasInk (right))
        --right;
    int left = right;
    while (left > 12 && columnHasInk (left - 1))
        --left;
    ASSERT_GT (right, image.getWidth() / 2) << "no mark right of the centre";

    std::vector<int> widths;
    for (int y = top; y < bottom; ++y)
    {
        int width = 0;
        for (int x = left; x <= right; ++x)
            width += ink (x, y) ? 1 : 0;
        if (width > 0)
            widths.push_back (width);
    }
    ASSERT_GE (widths.size(), 3u);
    EXPECT_GT (widths.front(), widths.back() + 2) << "the mark is not a downward triangle";
}
