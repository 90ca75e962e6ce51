// The main window as its constructor builds it: children, order, IDs, properties, filters, the
// wrapper's header, the files it reads at start-up, and the layout at each scale.

#include "MainWindowHarness.h"
#include "project/RecentProjects.h"
#include "ui/toolkit/HeaderStyling.h"

using namespace zorvi::ui::testing;
namespace property = zorvi::ui::headerProperty;

namespace
{
// Copies the child list in JUCE's z-order, where index 0 lies at the back and the last entry in
// front. Comparing two such arrays therefore checks membership, order and the absence of extra
// children at once.
juce::Array<juce::Component*> childrenOf (Editor& editor)
{
    juce::Array<juce::Component*> children;
    for (auto* child : editor.getChildren())
        children.add (child);
    return children;
}
} // namespace

// Catches a control missing from the window, added in the wrong stacking order (the noise-floor
// hint's bubble over the controls, under the overlays), or shown in the wrong wrapper (the carousel
// belongs to the standalone header, the icon buttons to the plug-in's).
TEST (MainWindowConstruction, ChildrenInTheirStackingOrderPerWrapper)
{
    // Each wrapper gets a fresh window, because both the child list and the visibility depend on
    // the form it is built for.
    for (bool standalone : { true, false })
    {
        MainWindowHarness window (standalone);
        auto& e = window.editor();
        juce::Array<juce::Component*> expected;
        // The review buttons come first, so they are the rearmost children.
        for (auto& button : e.liveReviewButtons)
            expected.add (&button);
        // PRESET and SETTINGS are added in the standalone form alone. The carousel and the import
        // and export buttons are children in both forms, so for those the wrapper decides
        // visibility, not membership.
        if (standalone)
            expected.addArray (juce::Array<juce::Component*> { &e.presetButton, &e.settingsButton });
        // The end of this list matters most: the hint bubble stands in front of the controls, the
        // processing overlay covers the bubble, and the about overlay covers them both.
        expected.addArray (juce::Array<juce::Component*> { &e.listenButton, &e.clearButton, &e.randButton, &e.slotBank1Button, &e.slotBank2Button,
                                                           &e.headerImportButton, &e.headerExportButton, &e.sourceSelector, &e.sourceLeftButton,
                                                           &e.sourceCentreButton, &e.sourceRightButton, &e.helpButton, &e.uiScaleButton,
                                                           &e.velocityStepper, &e.roundRobinStepper, &e.retriggerStepper, &e.velocityStepperLabel,
                                                           &e.roundRobinStepperLabel, &e.retriggerStepperLabel, &e.spareHiddenLabel,
                                                           &e.noiseFloorHintBubble, &e.processingOverlay, &e.aboutOverlay });
        EXPECT_EQ (childrenOf (e), expected) << "standalone " << standalone;

        // Shown and hidden.
        for (auto& button : e.liveReviewButtons)
            EXPECT_FALSE (button.isVisible());
        // The casts give the elements one type. A braced list in a range-for cannot be deduced
        // from pointers to different component classes.
        for (juce::Component* hidden : { (juce::Component*) &e.velocityStepper,
                                         (juce::Component*) &e.retriggerStepperLabel, (juce::Component*) &e.aboutOverlay, (juce::Component*) &e.processingOverlay,
                                         (juce::Component*) &e.noiseFloorHintBubble })
            EXPECT_FALSE (hidden->isVisible());
        // The source controls and the import and export pair are mutually exclusive: a window
        // shows one set and keeps the other as hidden children.
        EXPECT_EQ (e.sourceSelector.isVisible(), standalone);
        EXPECT_EQ (e.sourceCentreButton.isVisible(), standalone);
        EXPECT_EQ (e.headerImportButton.isVisible(), ! standalone);
        EXPECT_EQ (e.headerExportButton.isVisible(), ! standalone);
        EXPECT_TRUE (e.listenButton.isVisible());
        EXPECT_TRUE (e.helpButton.isVisible());
    }
}

// Catches controls with the wrong text, component ID, property or toggle behaviour (the header
// look-and-feel draws them from these).
TEST (MainWindowConstruction, ControlsCarryTheirIdsPropertiesAndTexts)
{
    MainWindowHarness window;
    auto& e = window.editor();
    // A property that was never set comes back as a void var, which converts to false, 0.0 or an
    // empty string instead of failing.
    auto prop = [] (juce::Component& c, const juce::Identifier& id) { return c.getProperties()[id]; };

    EXPECT_EQ (e.listenButton.getButtonText(), "");
    EXPECT_EQ (e.randButton.getButtonText(), "");
    EXPECT_EQ (e.clearButton.getButtonText(), "RESET");
    // A click leaves LISTEN's toggle state alone, so the state has to be set from code.
    EXPECT_FALSE (e.listenButton.getClickingTogglesState());
    EXPECT_TRUE ((bool) prop (e.listenButton, property::transparentFill));
    EXPECT_EQ ((double) prop (e.listenButton, property::borderAlpha), 0.0);

    // Both bank buttons carry the same ID; which bank is chosen shows in their toggle states
    // alone, and exactly one of the two is on.
    EXPECT_EQ (e.slotBank1Button.getComponentID(), "slotBankSelector");
    EXPECT_EQ (e.slotBank2Button.getComponentID(), "slotBankSelector");
    EXPECT_TRUE (e.slotBank1Button.getToggleState());
    EXPECT_FALSE (e.slotBank2Button.getToggleState());
    // The first byte is alpha: 0x57 is 87 of 255, so the text of an unselected bank is about 34 %
    // opaque.
    EXPECT_EQ (e.slotBank1Button.findColour (juce::TextButton::textColourOffId).getARGB(), 0x5786c1d9u);

    EXPECT_EQ (e.helpButton.getComponentID(), "helpButton");
    EXPECT_TRUE (e.helpButton.getClickingTogglesState());
    EXPECT_FALSE (e.helpButton.getToggleState());
    EXPECT_EQ (e.uiScaleButton.getComponentID(), "uiScaleButton");
    EXPECT_FALSE (e.uiScaleButton.getClickingTogglesState());
    // An exact comparison works because the property holds a double. A 0.72f widened to double
    // would not equal 0.72.
    EXPECT_EQ ((double) prop (e.helpButton, property::borderAlpha), 0.72);

    EXPECT_EQ (e.liveReviewButtons[2].getButtonText(), "ONE CELL");
    // The second line of text on this button is a property, not part of the button text, so a
    // change to one does not show in the other.
    EXPECT_EQ (prop (e.liveReviewButtons[2], property::secondaryLabel).toString(), "RETAKE MODE");
    EXPECT_EQ (e.liveReviewButtons[1].getButtonText(), "RETAKE");

    EXPECT_TRUE ((bool) prop (e.sourceLeftButton, property::carouselSideAction));
    // contains() is asked here because reading the value could not tell a missing property from
    // one set to false.
    EXPECT_FALSE (e.sourceCentreButton.getProperties().contains (property::carouselSideAction));
    EXPECT_EQ (e.sourceCentreButton.findColour (juce::TextButton::textColourOffId), zorvi::ui::optionsGold);
    EXPECT_EQ ((double) prop (e.presetButton, property::buttonCornerSize), 7.0);
    // The three escaped bytes are the UTF-8 form of a small down-pointing triangle. fromUTF8 is
    // needed because juce::String's plain char constructor expects ASCII.
    EXPECT_EQ (e.presetButton.getButtonText(), juce::String::fromUTF8 ("Untitled \xe2\x96\xbe"));
    EXPECT_EQ (e.presetButton.getTooltip(), "Project: New, Open, Save and settings presets");
    EXPECT_EQ ((double) prop (e.settingsButton, property::borderAlpha), 0.72);

    EXPECT_EQ (e.velocityStepperLabel.getText(), "VELOCITY");
    EXPECT_EQ (e.roundRobinStepperLabel.getText(), "ROUND ROBIN");
    EXPECT_EQ (e.retriggerStepper.getMinimum(), 20.0);
    EXPECT_EQ (e.retriggerStepper.getMaximum(), 500.0);
    EXPECT_EQ (e.retriggerStepper.getInterval(), 10.0);
    EXPECT_EQ (e.headerLookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId).getARGB(), 0xfff6f1e2u);
    EXPECT_EQ (e.stepperValueEditor.open().findColour (juce::TextEditor::focusedOutlineColourId), zorvi::ui::controlBlue);
}

// Catches inline editors that accept characters or lengths their values cannot hold.
TEST (MainWindowConstruction, ValueEditorsFilterTheirInput)
{
    MainWindowHarness window;
    auto& e = window.editor();
    // The pointers are collected before anything is typed, so an editor that open() returned has
    // to stay valid while the other editors are opened and when it is opened again.
    struct Case { juce::TextEditor* editor; const char* typed; const char* kept; };
    // The filters work on single characters and length, not on whether the text is a number. The
    // gain editor drops "dB" but keeps the comma; the stepper editor drops the point, keeps "-+"
    // as typed, and cuts "1234567" after six characters.
    const Case cases[] = {
        { &e.slotGainValueEditor.open(), "-3,25dB99", "-3,2599" },
        { &e.slotGainValueEditor.open(), "+1.5", "+1.5" },
        { &e.stepperValueEditor.open(), "-+12a.5x9", "-+1259" },
        { &e.stepperValueEditor.open(), "1234567", "123456" },
        { &e.slotNameEditor.open(), "Kick In (Mic 1)", "Kick In (Mic 1)" },
    };
    for (const auto& c : cases)
    {
        // Cases share editors, and leftover characters would count against the length limit. Text
        // goes in through insertTextAtCaret because that call runs the input filter, while setText
        // bypasses it.
        c.editor->clear();
        c.editor->insertTextAtCaret (c.typed);
        EXPECT_EQ (c.editor->getText(), c.kept) << c.typed;
        EXPECT_FALSE (c.editor->isMultiLine());
        EXPECT_FALSE (c.editor->getReturnKeyStartsNewLine());
    }
}

// Catches a constructor that resizes the matrix, changes the retrigger time or runs an action
// while it sets the controls from the processor.
TEST (MainWindowConstruction, ConstructionChangesNothingInTheProcessor)
{
    auto processor = zorvi::test::makePreparedProcessor (2, 2, 48000.0, 480);
    // Columns and rows differ, so steppers that swapped the two would show.
    processor->setMatrixDimensions (7, 3);
    processor->retriggerMs = 130;
    // Deliberately out of step with the time: 130 ms at 48 kHz would be 6240 samples. A
    // constructor that applied the retrigger time again would recompute the count and overwrite
    // 1234.
    processor->retriggerSamples = 1234;
    const int generation = processor->sampleEditGeneration.load();
    {
        // The window is gone again when the block ends, so the checks after it cover its
        // destruction as well as its construction.
        Editor editor (*processor);
        EXPECT_EQ (editor.velocityStepper.getValue(), 7.0);
        EXPECT_EQ (editor.roundRobinStepper.getValue(), 3.0);
        EXPECT_EQ (editor.retriggerStepper.getValue(), 130.0);
        EXPECT_EQ (editor.statusText, "READY");
        EXPECT_EQ (editor.slotBank, 0);
        EXPECT_EQ (processor->waveformDisplaySlot.load(), 0);
    }
    EXPECT_EQ (processor->columns.load(), 7);
    EXPECT_EQ (processor->rows.load(), 3);
    EXPECT_EQ (processor->retriggerMs.load(), 130);
    EXPECT_EQ (processor->retriggerSamples.load(), 1234);
    EXPECT_EQ (processor->sampleEditGeneration.load(), generation);
}

// Catches a narrowed record range of a recorded live matrix whose REC START is not restored, or
// one restored for another source or without samples.
TEST (MainWindowConstruction, RecordStartFromANarrowedRange)
{
    // The range's end column is 12 in each case, so only its start and its rows vary. An
    // expectedColumn of -1 means that no start is set; 0 is a valid start column.
    struct Case { const char* name; bool samples; Processor::InputSourceMode mode; int firstColumn, firstRow, endRow; int expectedColumn; };
    const Case cases[] = {
        { "narrowed live range", true, Processor::InputSourceMode::LiveInputs, 2, 1, 3, 2 },
        { "only rows narrowed", true, Processor::InputSourceMode::LiveInputs, 0, 1, 3, 0 },
        { "whole range", true, Processor::InputSourceMode::LiveInputs, 0, 0, 4, -1 },
        { "no samples", false, Processor::InputSourceMode::LiveInputs, 2, 1, 3, -1 },
        { "file source", true, Processor::InputSourceMode::AudioStems, 2, 1, 3, -1 },
    };
    for (const auto& c : cases)
    {
        auto processor = zorvi::test::makePreparedProcessor (2, 2, 48000.0, 480);
        processor->setMatrixDimensions (12, 4);
        if (c.samples)
        {
            // rebuildMatrixLocked is called with samplesMutex held. The block releases it before
            // the calls below, as std::mutex is not recursive.
            const std::lock_guard<std::mutex> lock (processor->samplesMutex);
            processor->samples.push_back (makeTestSample (0.5f, 0));
            processor->rebuildMatrixLocked();
        }
        processor->setMatrixClamp (c.firstColumn, 12, c.firstRow, c.endRow);
        processor->sourceMode = c.mode;
        // Built last, because the constructor is what derives the start from the samples, range
        // and source set above.
        Editor editor (*processor);
        EXPECT_EQ (editor.recordStartColumn, c.expectedColumn) << c.name;
        // The cases that expect a start both begin at row 1, so the column alone decides which row
        // is expected.
        EXPECT_EQ (editor.recordStartRow, c.expectedColumn >= 0 ? 1 : -1) << c.name;
        EXPECT_EQ (processor->punchTargetColumn.load(), c.expectedColumn) << c.name;
    }
}

// Catches a window that reads its presets or recent projects from another place than the one the
// project engine writes (the reading rules themselves are the engine's, tested there), or filters
// recent entries.
TEST (MainWindowConstruction, ReadsPresetsAndRecentProjectsWhereTheEngineKeepsThem)
{
    const auto presets = zorvi::project::getUserPresetsFile();
    const auto recent = zorvi::project::getRecentProjectsFile();
    // With the variable unset, the fallback "?" begins no absolute path and the check fails. An
    // empty fallback would match any path.
    EXPECT_TRUE (presets.getFullPathName().startsWith (juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", "?")));
    EXPECT_EQ (recent.getParentDirectory(), presets.getParentDirectory());

    ASSERT_TRUE (presets.getParentDirectory().createDirectory());
    // Of the two entries one is left: " Drums " is trimmed, and the one named "default" is
    // skipped.
    ASSERT_TRUE (presets.replaceWithText ("<ZORVI_USER_PRESETS><PRESET name=' Drums '><ZORVI_QUENDAL_STATE/></PRESET>"
                                          "<PRESET name='default'><ZORVI_QUENDAL_STATE/></PRESET></ZORVI_USER_PRESETS>"));
    // Three elements give three entries in file order: the duplicate stays, and the element
    // without a path becomes an empty string.
    ASSERT_TRUE (recent.replaceWithText ("<recent_projects><P path='/a/one.zorvi'/><ENTRY/><P path='/a/one.zorvi'/></recent_projects>"));
    {
        // The files have to be in place before this line, since the window reads them while it is
        // constructed.
        MainWindowHarness window;
        ASSERT_EQ (window.editor().userPresets.size(), 1u);
        EXPECT_EQ (window.editor().userPresets[0].name, "Drums");
        EXPECT_EQ (window.editor().recentProjects, (juce::StringArray { "/a/one.zorvi", "", "/a/one.zorvi" }));
    }
    // Left behind, these entries would turn up in windows that later tests open.
    presets.deleteFile();
    recent.deleteFile();
}

//==================================================================================================
// Layout

// Catches children placed at rounded-in bounds, or the header laid out for the wrong wrapper.
TEST (MainWindowLayout, BoundsAtEachScale)
{
    {
        MainWindowHarness window (true, 1);
        auto& e = window.editor();
        ASSERT_EQ (e.uiScalePreset, Editor::uiScale150);
        // Edges are rounded outwards. A 16-unit square starting at x 657 spans 985.5 to 1009.5 at
        // 150 %, which becomes 985 to 1010: 25 wide, though its height is exactly 24.
        EXPECT_EQ (e.helpButton.getBounds(), juce::Rectangle<int> (985, 828, 25, 24));
        EXPECT_EQ (e.sourceSelector.getBounds(), juce::Rectangle<int> (724, 21, 301, 41));
        EXPECT_EQ (e.listenButton.getBounds(), juce::Rectangle<int> (126, 426, 110, 44));
    }
    {
        MainWindowHarness window (true, 2);
        auto& e = window.editor();
        // At 200 % whole units land on whole pixels, so the same 16-unit size gives exactly 32.
        EXPECT_EQ (e.uiScaleButton.getBounds(), juce::Rectangle<int> (1354, 1104, 32, 32));
        EXPECT_EQ (e.presetButton.getBounds(), juce::Rectangle<int> (550, 1104, 300, 28));
    }
    {
        // At 100 % a logical unit is one pixel, so the button bounds and the stored areas can be
        // read in the same coordinates.
        MainWindowHarness window (false, 0);
        auto& e = window.editor();
        EXPECT_EQ (e.headerImportButton.getBounds(), juce::Rectangle<int> (532, 20, 68, 28));
        EXPECT_EQ (e.headerExportButton.getBounds(), juce::Rectangle<int> (608, 20, 68, 28));
        EXPECT_EQ (e.slotBank2Button.getBounds(), juce::Rectangle<int> (84, 269, 73, 13));
        EXPECT_EQ (e.retriggerStepperArea, juce::Rectangle<int> (7, 284, 73, 29));
        // Cards are 35 high and 39 apart: the first starts at y 76, the fifth at 76 + 4 * 39 =
        // 232.
        EXPECT_EQ (e.slotCardAreas[4], juce::Rectangle<int> (7, 232, 134, 35));
        EXPECT_EQ (e.slotGainAreas[0], juce::Rectangle<int> (96, 96, 38, 11));
        // Card 5 is the first of the second bank, which is not shown, so its rectangle is empty
        // and cannot be hit.
        EXPECT_TRUE (e.slotCardAreas[5].isEmpty());
    }
}

// Catches the INFO panel and matrix not following the expanded flag and the accept-ready review.
TEST (MainWindowLayout, ExpandedInfoPanelAndAcceptReadyReview)
{
    MainWindowHarness window;
    auto& e = window.editor();
    e.expanded = true;
    // Setting the flag moves nothing by itself; resized() recomputes the areas from it.
    e.resized();
    EXPECT_EQ (e.infoPanelArea, juce::Rectangle<int> (7, 383, 683, 156));
    EXPECT_EQ (e.matrixArea, juce::Rectangle<int> (163, 76, 527, 303));

    window.learnFloors();
    // 25 takes fill the 5 x 5 matrix, which together with the review makes it ready to accept.
    window.fill (5, 5, 25, true);
    ASSERT_TRUE (e.liveReviewAcceptReady());
    e.resized();
    // The panel's bottom stays at 539 while its top moves down by 33, from 383 to 416. The matrix
    // gains those 33 units in height, 303 to 336, and the gap of 4 between them is kept.
    EXPECT_EQ (e.infoPanelArea, juce::Rectangle<int> (7, 416, 683, 123));
    EXPECT_EQ (e.matrixArea, juce::Rectangle<int> (163, 76, 527, 336));
}

// Catches a bank switch that leaves the other bank's rectangles in place (its cards would be hit).
TEST (MainWindowLayout, SelectingASlotOfTheHiddenBankSwitchesTheBank)
{
    MainWindowHarness window;
    auto& e = window.editor();
    // Slots count from 0 with five to a bank, so slot 7 is the third card of the second bank.
    e.selectCaptureSlot (7, true);
    EXPECT_EQ (e.slotBank, 1);
    EXPECT_TRUE (e.slotBank2Button.getToggleState());
    EXPECT_FALSE (e.slotBank1Button.getToggleState());
    EXPECT_TRUE (e.slotCardAreas[0].isEmpty());
    // The second bank takes over the places of the first: card 5 now stands at the top of the
    // column, where card 0 was.
    EXPECT_EQ (e.slotCardAreas[5], juce::Rectangle<int> (7, 76, 134, 35));
    // The meter strip runs along the whole column of cards, from y 76 to the fifth card's bottom
    // at 232 + 35 = 267, hence 191 high.
    EXPECT_EQ (e.slotMeterAreas[9], juce::Rectangle<int> (145, 76, 10, 191));
    EXPECT_EQ (e.selectedSlot, 7);
    EXPECT_EQ (window.processor().waveformDisplaySlot.load(), 7);
    // 0 is the start of the fade from the previously selected slot; it ends at 1.
    EXPECT_EQ (e.slotCrossfade, 0.0f);

    // Selecting it again does not restart the cross-fade.
    e.slotCrossfade = 0.5f;
    e.selectCaptureSlot (7, true);
    EXPECT_EQ (e.slotCrossfade, 0.5f);
}
