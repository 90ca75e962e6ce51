// The INFO panel's frame: background and outline, the layout grip, the tab row, the record-range
// label, the recording status lines, and the choice of view (WAVEFORM, TUNER, DYNAMICS). Every
// paint rewrites the panel's hit rectangles; what is not drawn is left empty. Message thread.

#include "ui/editor/EditorGeometry.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/ToolkitColours.h"

#include <iterator>

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;
using zorvi::ui::atAlpha;
namespace info = zorvi::ui::info;

namespace
{
// The frame of a rectangle half a unit inside its pixels.
juce::Rectangle<float> insetFrame (juce::Rectangle<int> r)
{
    return { (float) r.getX() + 0.5f, (float) r.getY() + 0.5f, juce::jmax ((float) r.getWidth() - 1.0f, 0.0f),
             juce::jmax ((float) r.getHeight() - 1.0f, 0.0f) };
}

// The panel's card-button shape: a slot-coloured fill and outline, the label in the outline's
// colour. The tabs use it with a brighter active outline and a larger font.
void paintCardShape (const ZorviQuendalAudioProcessorEditor& editor, juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text,
                     juce::Colour slot, bool active, int activeOutlineAlpha, float fontHeight)
{
    g.setColour (atAlpha (slot, active ? 0x40 : 0x14));
    g.fillRoundedRectangle (area.toFloat(), 2.0f);
    g.setColour (atAlpha (slot, active ? activeOutlineAlpha : 0x73));
    g.drawRoundedRectangle (insetFrame (area), 2.0f, 1.0f);
    g.setFont (juce::Font (fontHeight));
    editor.drawInfoFittedText (g, text, area, juce::Justification::centred, 1, 0.0f);
}

// Takes a row of up to `height` from the top of the area and returns it.
juce::Rectangle<int> takeRow (int x, int& y, int width, int& remaining, int height)
{
    const int h = juce::jmax (0, juce::jmin (remaining, height));
    const juce::Rectangle<int> row (x, y, width, h);
    y += h;
    remaining -= h;
    return row;
}
} // namespace

juce::Colour Editor::infoSlotColour() const
{
    return zorvi::ui::getCaptureSlotPaletteColour (juce::jlimit (0, 9, selectedSlot));
}

void Editor::drawInfoFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Justification justification,
                                 int lines, float minimumScale) const
{
    if (onInfoPanelText)
        onInfoPanelText (text, box);
    g.drawFittedText (text, box, justification, lines, minimumScale);
}

void Editor::drawInfoText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Justification justification) const
{
    if (onInfoPanelText)
        onInfoPanelText (text, box);
    g.drawText (text, box, justification, false);
}

void Editor::paintInfoCardButton (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, juce::Colour slot, bool active) const
{
    if (area.getWidth() < 1 || area.getHeight() < 1)
        return;
    paintCardShape (*this, g, area, text, slot, active, 0xeb, 10.0f);
}

zorvi::ui::InfoPanelShown Editor::makeInfoPanelShown()
{
    using Shown = zorvi::ui::InfoPanelShown;
    Shown shown;
    shown.area = infoPanelArea;
    if (infoPanelArea.getWidth() < 1 || infoPanelArea.getHeight() < 1)
        return shown;

    shown.expanded = expanded;
    shown.dynamicsTab = dynamicsTab;
    shown.tuner = isRetakeTunerVisible();
    shown.review = processorRef.review.load();
    shown.slot = juce::jlimit (0, numSlots - 1, selectedSlot);
    shown.selectedColumn = selectedColumn;
    shown.selectedRow = selectedRow;
    const auto pointer = pointerOverWindow();
    const auto over = [&pointer] (juce::Rectangle<int> area, float grownBy) { return pointer.has_value() && zorvi::ui::containsGrown (area, *pointer, grownBy); };
    shown.gripHovered = over ({ infoPanelArea.getRight() - 12, infoPanelArea.getBottom() - 12, 12, 12 }, 4.0f);

    // The recording lines and the record range.
    // Read one by one: the whole capture statistics would also work out the routing and the next
    // cell, which the lines do not show.
    shown.listening = processorRef.listening.load();
    shown.capturing = processorRef.capturing.load();
    shown.capacity = processorRef.columns.load() * processorRef.rows.load();
    shown.filledCellCount = processorRef.getFilledCellCount();
    shown.pauseRequested = pauseRequested;
    shown.acceptOffered = liveReviewAcceptOffered();
    shown.deviceMissing = isAudioDeviceMissing() && processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    shown.pausedByDeviceChange = processorRef.listeningStoppedByDeviceChange.load();
    shown.columns = processorRef.columns.load();
    shown.rows = processorRef.rows.load();
    const auto range = zorvi::ui::normaliseRecordRange (processorRef.clampVelocityStart.load(), processorRef.clampVelocityEnd.load(),
                                                        processorRef.clampRoundRobinStart.load(), processorRef.clampRoundRobinEnd.load(),
                                                        shown.columns, shown.rows);
    shown.rangeColumnStart = range.columnStart;
    shown.rangeColumnEnd = range.columnEnd;
    shown.rangeRowStart = range.rowStart;
    shown.rangeRowEnd = range.rowEnd;

    // The Dynamics model the views draw (the editor's copy, brought up to date here). The graph
    // keeps its scale fixed under a dragged handle, and works it out afresh otherwise.
    if (dynamicsTab || shown.tuner)
    {
        refreshDynamicsSnapshot();
        shown.dynamicsGeneration = dynamicsSnapshotGeneration;
        shown.dynamicsLocked = dynamicsSnapshot.locked;
        shown.dynamicsPreviewActive = processorRef.dynamicsPreviewActive.load();
        shown.dynamicsDragHandle = dynamicsDragHandle;
        if (dynamicsDragHandle != 0)
        {
            shown.dynamicsScaleTopDb = dynamicsScaleTopDb;
            shown.dynamicsRrRangeDb = dynamicsRrRangeDb;
        }
    }
    if (dynamicsTab)
        return shown;

    // The tuner.
    if (shown.tuner)
    {
        shown.punch = processorRef.getPunchStats();
        shown.targetDragActive = punchTargetDragActive;
        shown.recordStartColumn = recordStartColumn;
        shown.recordStartRow = recordStartRow;
        return shown;
    }

    // The waveform editor: the snapshot and the cell's working settings, brought up to date here,
    // and the view range they give.
    refreshInfoWaveformSnapshot (false);
    shown.waveformShown = infoWaveformSnapshot.valid && infoWaveformSnapshot.sampleRate > 0.0;
    if (! shown.waveformShown)
        return shown;
    loadSelectedCellProcessingSettings (false);
    shown.snapshotFetch = infoSnapshotFetches;
    const auto cell = processorRef.getCellInfo (infoWaveformSnapshot.column, infoWaveformSnapshot.row);
    shown.captureNumber = cell.captureNumber;
    shown.audioMissing = cell.droppedDeviceCycles > 0;
    shown.editValid = infoEditState.valid;
    shown.settings = infoEditState.settings;
    shown.edits = infoEditState.edits;
    shown.tail = getInfoPendingTailSettings();
    shown.workingOffsetMs = getInfoWorkingOffsetMs();
    shown.leadSlot = infoLeadSlot();
    shown.zoomMode = infoWaveformZoomMode;
    const auto times = info::makeInfoWaveformTimes (infoWaveformSnapshot, shown.workingOffsetMs, shown.tail);
    const auto view = info::visibleInfoRange (infoWaveformZoomMode, { infoViewStartSeconds, infoViewEndSeconds }, times, infoEditState.valid,
                                              shown.tail.fadeOutMs);
    infoViewStartSeconds = view.start;
    infoViewEndSeconds = view.end;
    shown.viewStartSeconds = view.start;
    shown.viewEndSeconds = view.end;
    shown.overlay = infoOverlayEnabled;
    shown.valueEditField = infoValueEditField;
    shown.valueEditorVisible = infoValueEditor.isOpen();
    shown.pressedControl = infoPressedControl;
    for (int s = 0; s < numSlots; ++s)
    {
        shown.polarityInverted[(size_t) s] = processorRef.captureSlots[(size_t) s].polarityInverted.load();
        shown.outputGainDb[(size_t) s] = processorRef.captureSlots[(size_t) s].outputGainDb.load();
    }
    shown.autoTrimAvailable = isAutoTrimAvailable();
    shown.canUndoAutoTrim = processorRef.canUndoAutoTrim();

    // The controls under the pointer, where the last paint placed them.
    const auto& r = infoRegions;
    const juce::Rectangle<int> controls[] = { r.overlayButton, r.phaseButton, r.preView, r.fadeView, r.fitView, r.endMode,
                                              r.fadeCurve, r.applyToCell, r.applyToAll, r.discardEdits, r.autoTrim, r.undoAutoTrim };
    static_assert (std::size (controls) == (size_t) Shown::controlCount);
    for (size_t i = 0; i < std::size (controls); ++i)
        shown.hovered[i] = over (controls[i], 0.0f);
    return shown;
}

zorvi::ui::TunerLevelShown Editor::makeTunerLevelShown() const
{
    zorvi::ui::TunerLevelShown shown;
    if (! isRetakeTunerVisible() || dynamicsTab || infoRegions.tunerArea.isEmpty())
        return shown;
    shown.area = infoRegions.tunerArea.expanded (4);
    shown.needleDb = tunerNeedle.displayDb;
    shown.hitAlpha = punchHitAlpha;
    shown.hitDb = punchHitDb;
    return shown;
}

void Editor::drawInformationPanel (juce::Graphics& g, const zorvi::ui::InfoPanelShown& shown, const zorvi::ui::TunerLevelShown& level)
{
    const auto panel = shown.area;
    if (panel.getWidth() < 1 || panel.getHeight() < 1)
        return;

    const bool tuner = shown.tuner;
    const bool review = shown.review;
    const bool expandedLayout = shown.expanded;
    const auto slot = zorvi::ui::getCaptureSlotPaletteColour (shown.slot);
    const int x = panel.getX(), y = panel.getY(), w = panel.getWidth(), h = panel.getHeight();
    const int right = panel.getRight(), bottom = panel.getBottom();

    // Frame. Its plate is black: over the work area's opaque black (where the panel stands) it
    // changes no pixel, and is left out there.
    g.setColour (juce::Colour (0xe0000000u));
    if (! zorvi::ui::showsOnlyOpaqueBlack (g, insetFrame (panel)))
        g.fillRoundedRectangle (insetFrame (panel), 4.0f);
    g.setColour (slot);
    g.drawRoundedRectangle (insetFrame (panel), 4.0f, 1.0f);

    // The layout grip: a triangle of one-unit dots on a 2-unit grid.
    infoRegions.expandToggle = { right - 12, bottom - 12, 12, 12 };
    {
        juce::Path triangle;
        triangle.addTriangle ((float) right - 10.0f, (float) bottom - 2.0f, (float) right - 2.0f, (float) bottom - 10.0f, (float) right - 2.0f,
                              (float) bottom - 2.0f);
        if (shown.gripHovered)
        {
            const auto brighten = [] (juce::uint8 c) { return (juce::uint8) (255 - (int) (0.78125 * (255 - c))); };
            g.setColour (juce::Colour (brighten (slot.getRed()), brighten (slot.getGreen()), brighten (slot.getBlue()), (juce::uint8) 0xff));
        }
        else
        {
            g.setColour (atAlpha (slot, 0xd1));
        }
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (panel.reduced (2));
        for (int dotY = bottom - 9; dotY < bottom - 2; dotY += 2)
            for (int dotX = right - 9; dotX < right - 2; dotX += 2)
                if (triangle.contains ((float) dotX + 0.5f, (float) dotY + 0.5f))
                    g.fillEllipse ((float) dotX, (float) dotY, 1.0f, 1.0f);
    }

    // Content metrics.
    const int contentX = x + 7;
    const int contentWidth = juce::jmax (0, w - 14);
    int ty = y + 6;
    int contentHeight = 0;
    if (! expandedLayout && ! shown.dynamicsTab && ! tuner)
    {
        contentHeight = juce::jmax (0, h - 12);
    }
    else
    {
        ty = juce::jmin (y + 6, bottom - 4);
        contentHeight = bottom - 4 - ty;
    }

    // What every paint clears first.
    auto& regions = infoRegions;
    regions.dynamicsLowHandle = regions.dynamicsHighHandle = {};
    for (auto* area : { &regions.dynamicsCurve, &regions.dynamicsPreview, &regions.dynamicsAmount, &regions.dynamicsTightness,
                        &regions.dynamicsApply, &regions.dynamicsCancel, &regions.dynamicsReset, &regions.compactCurve,
                        &regions.compactAmount, &regions.compactTightness, &regions.compactReset, &regions.compactDynamicsArea,
                        &regions.tunerArea, &regions.tunerStop, &regions.tunerApply, &regions.tunerTargetLabel, &regions.autoTrim,
                        &regions.undoAutoTrim })
        *area = {};

    // Tabs.
    const int tabHeight = juce::jmin (contentHeight, 15);
    const auto tabs = info::infoTabAreas (x, ty, contentWidth, tabHeight);
    regions.waveformTab = tabs[0];
    regions.dynamicsTab = tabs[1];
    for (int t = 0; t < 2; ++t)
    {
        paintCardShape (*this, g, tabs[(size_t) t], t == 1 ? juce::String ("DYNAMICS") : juce::String (tuner ? "TUNER" : "WAVEFORM"), slot,
                        (t == 1) == shown.dynamicsTab, 0xf2, 11.0f);
    }

    // Beside the tabs (expanded): the record range outside live review. While a finished take waits
    // for ACCEPT the panel is shorter than usual, and the review's status lines stand there instead
    // of above the waveform, which keeps its room.
    const zorvi::ui::RecordRange range { shown.rangeColumnStart, shown.rangeColumnEnd, shown.rangeRowStart, shown.rangeRowEnd };
    const int fullTabs = juce::jmin (contentWidth, 200);
    const int besideGap = juce::jmin (8, contentWidth - fullTabs);
    const juce::Rectangle<int> besideTabs (x + 7 + fullTabs + besideGap, ty, contentWidth - fullTabs - besideGap, tabHeight);
    const bool shortPanel = h < zorvi::ui::infoAndMatrixAreas (expandedLayout, false).infoPanel.getHeight();
    const bool statusBesideTabs = expandedLayout && review && shortPanel;
    if (expandedLayout && ! review)
    {
        g.setColour (atAlpha (slot, 0xe6));
        g.setFont (juce::Font (11.0f));
        drawInfoText (g, info::recordRangeLabel (range.columnStart, range.columnEnd, range.rowStart, range.rowEnd), besideTabs,
                      juce::Justification::centredLeft);
    }

    // The content area below the tabs.
    const int below = juce::jmin (2, contentHeight - tabHeight);
    int areaY = ty + tabHeight + below;
    int remaining = contentHeight - tabHeight - below;

    // DYNAMICS fills it.
    if (shown.dynamicsTab)
    {
        drawDynamicsView (g, { contentX, areaY, contentWidth, juce::jmax (0, remaining) }, shown);
        return;
    }

    const auto clearWaveformRegions = [&regions] {
        for (auto* area : { &regions.waveformArea, &regions.overlayButton, &regions.phaseButton, &regions.preView, &regions.fadeView,
                            &regions.fitView, &regions.endMode, &regions.fadeCurve, &regions.applyToCell, &regions.applyToAll,
                            &regions.discardEdits, &regions.autoTrim, &regions.undoAutoTrim, &regions.offsetValue, &regions.endValue,
                            &regions.fadeValue })
            *area = {};
        regions.offsetHandle = regions.endHandle = regions.fadeHandle = {};
        regions.shownCellSlotLengths.fill (0);
    };

    // The recording status lines: one above the other at the top of the content area, or side by
    // side beside the tabs.
    juce::Rectangle<int> besideRest = besideTabs;
    if (review)
    {
        const juce::Font font (11.0f, juce::Font::bold);
        const auto text = "RECORDINGS " + juce::String (shown.filledCellCount) + " / " + juce::String (shown.capacity);
        juce::Rectangle<int> row;
        if (statusBesideTabs)
        {
            row = besideRest.removeFromLeft ((int) std::ceil (font.getStringWidthFloat (text)) + 1);
            besideRest.removeFromLeft (12);
        }
        else
        {
            row = takeRow (contentX, areaY, contentWidth, remaining, 11);
        }
        g.setColour (tuner ? slot : zorvi::ui::lightGold);
        g.setFont (font);
        drawInfoFittedText (g, text, row, juce::Justification::centredLeft, 1, 0.0f);
    }
    if (! tuner)
    {
        // ACCEPT is asked for exactly while the window shows it: not while a hit is still being
        // captured, nor while a retake waits to be continued.
        info::RecordingLineState lineState;
        lineState.review = review;
        lineState.pauseRequested = shown.pauseRequested;
        lineState.listening = shown.listening;
        lineState.capturing = shown.capturing;
        lineState.acceptOffered = shown.acceptOffered;
        lineState.audioDeviceMissing = shown.deviceMissing;
        lineState.pausedByDeviceChange = shown.pausedByDeviceChange;
        lineState.rangeCellCount = (range.columnEnd - range.columnStart) * (range.rowEnd - range.rowStart);
        const auto line = info::recordingStatusLine (lineState);
        g.setColour (juce::Colour (0xd186c1d9u));
        g.setFont (juce::Font (11.0f));
        drawInfoFittedText (g, line, statusBesideTabs ? besideRest : takeRow (contentX, areaY, contentWidth, remaining, 9),
                            juce::Justification::centredLeft, 1, 0.0f);
    }

    // TUNER: the card, and in the wide expanded layout the Dynamics block beside it.
    if (tuner)
    {
        takeRow (contentX, areaY, contentWidth, remaining, 4);
        clearWaveformRegions();
        const bool split = expandedLayout && contentWidth >= 381;
        int cardWidth = contentWidth;
        juce::Rectangle<int> card, controlRow;
        int graphHeight = 0;
        if (split)
        {
            cardWidth = juce::jmin (contentWidth, (int) ((unsigned) (contentWidth - 7) / 2u));
            const int gap = juce::jmin (7, contentWidth - cardWidth);
            const juce::Rectangle<int> block (contentX + cardWidth + gap, areaY, contentWidth - cardWidth - gap, juce::jmax (0, remaining));
            regions.compactDynamicsArea = block;
            drawDynamicsTunerBlock (g, block, shown, graphHeight, controlRow);
        }
        if (split && graphHeight >= 1 && regions.compactDynamicsArea.getWidth() >= 1)
            card = { contentX, areaY, cardWidth, graphHeight };
        else
            card = { contentX, areaY + 1, cardWidth, juce::jmax (remaining - 2, 0) };
        drawPunchTuner (g, shown, level, card, split ? controlRow : juce::Rectangle<int>());
        return;
    }

    // The WAVEFORM editor, or the line saying the slot has no sample here (or, with samples in the
    // matrix, that no cell is selected).
    const juce::Rectangle<int> content (contentX, areaY, contentWidth, juce::jmax (0, remaining));
    if (shown.waveformShown)
    {
        drawInfoWaveformEditor (g, content, shown);
        return;
    }
    clearWaveformRegions();
    const bool noCell = (shown.selectedColumn < 0 || shown.selectedRow < 0) && shown.filledCellCount > 0;
    g.setColour (atAlpha (slot, 0x85));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    drawInfoFittedText (g, noCell ? juce::String ("NO CELL SELECTED") : "NO SAMPLE FOR SLOT " + juce::String (shown.slot + 1), content,
                        juce::Justification::centred, 1, 0.72f);
}
