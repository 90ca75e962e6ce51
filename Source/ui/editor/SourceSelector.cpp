// The source carousel: the fields the control-state refresh writes. Its zones, paint and actions
// are in EditorSeams.cpp until the carousel feature lands.

#include "ui/editor/PluginEditor.h"

using Selector = ZorviQuendalAudioProcessorEditor::SourceSelectorComponent;

Selector::SourceSelectorComponent()
{
    setOpaque (false);
}

Selector::~SourceSelectorComponent()
{
    for (auto& icon : carouselIcons)
        icon.reset();
    onStep = nullptr;
    onCentreAction = nullptr;
}

int Selector::getCarouselPosition() const noexcept
{
    if (exportSelected)
        return 3;
    return sourceIndex == 1 ? 2 : (sourceIndex == 2 ? 1 : 0);
}
