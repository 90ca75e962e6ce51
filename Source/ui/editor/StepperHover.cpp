// The three steppers (VELOCITY, ROUND-ROBIN, RETRIGGER) light while the pointer is over them. Only a
// change of the hover flags repaints, and then only the steppers' area. Message thread.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;

juce::Rectangle<int> Editor::stepperHoverRepaintArea() const
{
    juce::Rectangle<int> area = ! roundRobinStepperArea.isEmpty() ? roundRobinStepperArea : velocityStepperArea;
    if (! roundRobinStepperArea.isEmpty() && ! velocityStepperArea.isEmpty())
        area = area.getUnion (velocityStepperArea);
    if (! retriggerStepperArea.isEmpty())
        area = area.isEmpty() ? retriggerStepperArea : area.getUnion (retriggerStepperArea);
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
    {
        const auto r = steppers[i];
        hover[i] = r.getWidth() >= 1 && r.getHeight() >= 1 && p.x >= (float) r.getX() && p.y >= (float) r.getY()
                   && p.x < (float) (r.getX() + r.getWidth()) && p.y < (float) (r.getY() + r.getHeight());
    }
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
