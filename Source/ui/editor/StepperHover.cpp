// The three steppers (VELOCITY, ROUND-ROBIN, RETRIGGER) light while the pointer is over them. Only a
// change of the hover flags repaints, and then only the steppers' area. Message thread.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

juce::Rectangle<int> Editor::stepperHoverRepaintArea() const
{
    const auto area = roundRobinStepperArea.getUnion (velocityStepperArea).getUnion (retriggerStepperArea);
    return area.isEmpty() ? area : area.expanded (2);
}

void Editor::updateManualControlHover (juce::Point<float> p)
{
    if (aboutOverlay.isVisible())
    {
        clearManualControlHover();
        return;
    }
    const juce::Rectangle<int> steppers[] = { velocityStepperArea, roundRobinStepperArea, retriggerStepperArea };
    std::array<bool, 3> hover {};
    for (size_t i = 0; i < hover.size(); ++i)
        hover[i] = zorvi::ui::containsGrown (steppers[i], p, 0.0f);
    if (hover == stepperPanelHovered)
        return;
    const auto area = stepperHoverRepaintArea();
    stepperPanelHovered = hover;
    repaintLogical (area);
}

void Editor::clearManualControlHover()
{
    if (stepperPanelHovered == std::array<bool, 3> {})
        return;
    const auto area = stepperHoverRepaintArea();
    stepperPanelHovered = {};
    repaintLogical (area);
}
