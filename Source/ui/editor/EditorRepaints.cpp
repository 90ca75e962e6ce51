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
// How far the record-range rulers, their reset control, the listening frame and the selection's
// shadow reach beyond the matrix.
constexpr int matrixOverhang = 9;
} // namespace

//==================================================================================================
void Editor::repaintChangedViews()
{
    for (int view = 0; view < (int) View::count; ++view)
        refreshView ((View) view);
}

void Editor::refreshView (View view)
{
    const auto record = [this, view] (const auto& value, juce::Rectangle<int> area) {
        shownViews.refresh (view, zorvi::ui::shownStateOf (value), area, [this] (juce::Rectangle<int> changed) { repaintLogical (changed); });
    };
    switch (view)
    {
        case View::recordingView:
        {
            const auto value = makeRecordingViewShown();
            record (value, value.area);
            break;
        }
        case View::steppers:
        {
            const auto value = makeSteppersShown();
            record (value, value.area());
            break;
        }
        case View::listenFace:
        {
            const auto value = makeListenFaceShown();
            record (value, value.area);
            break;
        }
        case View::slotCards:
        {
            const auto value = makeSlotCardsShown();
            record (value, value.area);
            break;
        }
        case View::slotMeter:
        {
            const auto value = makeSlotMeterShown();
            record (value, value.area);
            break;
        }
        case View::infoPanel:
        {
            const auto value = makeInfoPanelShown();
            record (value, value.area);
            break;
        }
        case View::tunerLevel:
        {
            const auto value = makeTunerLevelShown();
            record (value, value.area);
            break;
        }
        case View::matrix:
        {
            const auto value = makeMatrixShown();
            record (value, value.area.isEmpty() ? value.area : value.area.expanded (matrixOverhang));
            break;
        }
        case View::cellFlashes:
        {
            const auto value = makeCellFlashesShown();
            record (value, value.area);
            break;
        }
        case View::markers:
        {
            const auto value = makeMarkersShown();
            record (value, value.area);
            break;
        }
        case View::helpBox:
        {
            const auto value = makeHelpBoxShown();
            record (value, value.area);
            break;
        }
        case View::dropHighlight:
        {
            const auto value = makeDropHighlightShown();
            record (value, value.area);
            break;
        }
        case View::count: break;
    }
}

juce::Rectangle<int> Editor::viewArea (View view)
{
    switch (view)
    {
        case View::recordingView: return makeRecordingViewShown().area;
        case View::steppers: return makeSteppersShown().area();
        case View::listenFace: return makeListenFaceShown().area;
        case View::slotCards: return makeSlotCardsShown().area;
        case View::slotMeter: return makeSlotMeterShown().area;
        case View::infoPanel: return infoPanelArea;
        case View::tunerLevel: return makeTunerLevelShown().area;
        case View::matrix: return matrixArea.isEmpty() ? matrixArea : matrixArea.expanded (matrixOverhang);
        case View::cellFlashes: return makeCellFlashesShown().area;
        case View::markers: return makeMarkersShown().area;
        case View::helpBox: return makeHelpBoxShown().area;
        case View::dropHighlight: return makeDropHighlightShown().area;
        case View::count: break;
    }
    return {};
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
    return (listenButton.getBounds().toFloat() / getUiScaleFactor()).getSmallestIntegerContainer().expanded (4);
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
    // An edge cell's marker glow reaches furthest.
    return matrixArea.isEmpty() ? matrixArea : zorvi::ui::cellMarkerReach (matrixArea.toFloat());
}
