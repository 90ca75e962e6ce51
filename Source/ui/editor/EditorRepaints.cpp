// What the main window repaints, and when (see ShownState.h and ShownValues.h). Each view the
// editor paints itself has its area and its shown-state value: everything its painter reads, made
// by one function beside the painter. The UI tick makes each view's value and repaints only the
// views whose value differs from what the screen shows; an idle window repaints nothing. The paint
// draws from the same values and tells the record which one it drew. Input in the window repaints
// it whole (RepaintOnInput), a window closing over it repaints what it covered (CoveringWindows),
// and code may repaint what it changes at once (repaintLogical); the tick catches the rest within
// 16 ms.
//
// A painter that needs something new takes it from its value: add it to the value (and its feed),
// and set it in the value's maker.

#include "ui/editor/MatrixOverlays.h"
#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// Makes the view's value and hands it to `use`.
template <typename Use>
void withShownValue (Editor& editor, Editor::View view, Use&& use)
{
    using View = Editor::View;
    switch (view)
    {
        case View::recordingView: use (editor.makeRecordingViewShown()); break;
        case View::liveWaveform: use (editor.makeLiveWaveformShown()); break;
        case View::steppers: use (editor.makeSteppersShown()); break;
        case View::listenFace: use (editor.makeListenFaceShown()); break;
        case View::listenPulse: use (editor.makeListenPulseShown()); break;
        case View::slotCards: use (editor.makeSlotCardsShown()); break;
        case View::slotMeter: use (editor.makeSlotMeterShown()); break;
        case View::infoPanel: use (editor.makeInfoPanelShown()); break;
        case View::tunerLevel: use (editor.makeTunerLevelShown()); break;
        case View::matrix: use (editor.makeMatrixShown()); break;
        case View::cellFlashes: use (editor.makeCellFlashesShown()); break;
        case View::markers: use (editor.makeMarkersShown()); break;
        case View::helpBox: use (editor.makeHelpBoxShown()); break;
        case View::dropHighlight: use (editor.makeDropHighlightShown()); break;
        case View::count: break;
    }
}
} // namespace

//==================================================================================================
void Editor::repaintChangedViews()
{
    for (int view = 0; view < (int) View::count; ++view)
        refreshView ((View) view);
}

void Editor::refreshView (View view)
{
    if (view == View::matrix)
    {
        refreshMatrixView();
        return;
    }
    withShownValue (*this, view, [this, view] (const auto& value) {
        shownViews.refresh (view, zorvi::ui::shownStateOf (value), zorvi::ui::areaOf (value),
                            [this] (juce::Rectangle<int> changed) { repaintLogical (changed); });
    });
}

void Editor::refreshMatrixView()
{
    const auto shown = makeMatrixShown();
    const auto area = zorvi::ui::areaOf (shown);
    const auto repaint = [this] (juce::Rectangle<int> changed) { repaintLogical (changed); };
    const double waveBefore = matrixWaveOnRecordMs;
    matrixWaveOnRecordMs = shown.crossfading ? shown.crossfadeElapsedMs : -1.0;
    if (! shown.crossfading || waveBefore < 0.0 || waveBefore == shown.crossfadeElapsedMs)
    {
        shownViews.refresh (View::matrix, zorvi::ui::shownStateOf (shown), area, repaint);
        return;
    }

    // The value as it was when only the wave has moved since, and the cells whose weight the wave
    // changed, each with the margin its drawing may reach beyond it (a label's antialiased edge).
    auto before = shown;
    before.crossfadeElapsedMs = waveBefore;
    std::vector<juce::Rectangle<int>> changedCells;
    const auto geometry = zorvi::ui::makeMatrixGeometry (shown.area, shown.columns, shown.rows);
    for (int row = 0; row < shown.rows && row < maxMatrixSize; ++row)
    {
        for (int column = 0; column < shown.columns && column < maxMatrixSize; ++column)
        {
            const int index = row * maxMatrixSize + column;
            if (zorvi::ui::slotCrossfadeWeight (index, waveBefore) != zorvi::ui::slotCrossfadeWeight (index, shown.crossfadeElapsedMs))
                changedCells.push_back (geometry.cell (column, row).getSmallestIntegerContainer().expanded (3));
        }
    }
    shownViews.refreshParts (View::matrix, zorvi::ui::shownStateOf (shown), zorvi::ui::shownStateOf (before), area, changedCells, repaint);
}

juce::Rectangle<int> Editor::viewArea (View view)
{
    juce::Rectangle<int> area;
    withShownValue (*this, view, [&area] (const auto& value) { area = zorvi::ui::areaOf (value); });
    return area;
}

std::optional<juce::Point<float>> Editor::pointerOverWindow() const
{
    const auto position = pointerTracker.position();
    if (! position.has_value())
        return std::nullopt;
    return toLogical (*position);
}

//==================================================================================================
juce::Rectangle<int> Editor::listenFaceArea() const
{
    // The button grown by 4 (the record-range brackets), and the glow of the pause bars, which
    // reaches 21 units from the face's centre.
    const auto button = listenButton.getBounds().toFloat() / getUiScaleFactor();
    return button.getSmallestIntegerContainer().expanded (4).getUnion (listenPulseArea (button));
}

juce::Rectangle<int> Editor::listenPulseArea (juce::Rectangle<float> button, int glowRadius)
{
    const auto side = 2.0f * (float) (8 + glowRadius + 1);
    return juce::Rectangle<float> (side, side).withCentre (button.getCentre()).getSmallestIntegerContainer();
}

juce::Rectangle<int> Editor::playbackPanelArea() const
{
    return (randButton.getBounds().toFloat() / getUiScaleFactor()).toNearestInt();
}

juce::Rectangle<int> Editor::slotStripArea() const
{
    juce::Rectangle<int> strip;
    for (int slot = 0; slot < numSlots; ++slot)
        for (const auto& area : { slotCardAreas[(size_t) slot], slotMeterAreas[(size_t) slot] })
            strip = strip.getUnion (area);
    return strip.isEmpty() ? strip : strip.expanded (3);
}

juce::Rectangle<int> Editor::matrixPaintArea() const
{
    // The matrix's own overhang, or an edge cell's marker glow when that reaches further.
    if (matrixArea.isEmpty())
        return matrixArea;
    const auto cell = getCellBounds (matrixArea, 0, 0);
    const int glow = zorvi::ui::cellMarkerReach (cell).getRight() - cell.getSmallestIntegerContainer().getRight();
    return zorvi::ui::matrixViewArea (matrixArea).getUnion (matrixArea.expanded (glow));
}
