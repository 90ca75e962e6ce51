// The source carousel of the standalone header: its zones, hover and press, its drawing, and the
// editor's step and centre actions. Stepping asks the processor for the new input source, which
// may refuse; the control-state refresh then shows the processor's source again.

#include "ui/editor/SourceSelector.h"
#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;
using Selector = Editor::SourceSelectorComponent;

namespace zorvi::ui
{
// Turns the input source and the export flag into a place on a four-position ring, and pointer
// positions into zones of a strip measured in height-relative units. The selector component keeps
// hover and press state, shares the zone rules between hit-testing and painting, and reports a
// completed click through its callbacks. The editor methods step the ring from the displayed
// position, ask the processor for the new source, and run the centre action that fits what is
// displayed.
int carouselPositionFor (int sourceIndex, bool exportSelected)
{
    if (exportSelected)
        return carouselExport;
    // Sources 1 and 2 swap places on the ring: source 1 sits at position 2 and source 2 at
    // position 1. Any other index shows as live.
    return sourceIndex == 1 ? carouselImport : (sourceIndex == 2 ? carouselInstrument : carouselLive);
}

int steppedCarouselPosition (int position, int step)
{
    // C++ remainders keep the sign of the dividend, so stepping back from 0 gives -1 % 4 = -1;
    // adding 4 and reducing again gives 3, the export position.
    return (((position + (step < 0 ? -1 : 1)) % 4) + 4) % 4;
}

int sourceModeForCarouselPosition (int position)
{
    switch (position)
    {
        case carouselLive: return 0;
        case carouselImport: return 1;
        case carouselInstrument: return 2;
        default: return -1;
    }
}

int carouselZoneAtUnit (float x, bool centreActionAvailable)
{
    // The spans are 31 to 61, 145 to 175 and 81 to 125, ends included. They do not overlap, so the
    // order of the tests does not matter, and the gaps between them give no zone.
    if (std::abs (x - 46.0f) <= 15.0f)
        return carouselLeftArrow;
    if (std::abs (x - 160.0f) <= 15.0f)
        return carouselRightArrow;
    if (centreActionAvailable && std::abs (x - 103.0f) <= 22.0f)
        return carouselCentre;
    return carouselNoZone;
}

float carouselZoneCentreUnit (int zone)
{
    // These centres must stay equal to those in carouselZoneAtUnit, or the hover plate drifts off
    // the area that responds.
    switch (zone)
    {
        case carouselLeftArrow: return 46.0f;
        case carouselRightArrow: return 160.0f;
        case carouselCentre: return 103.0f;
        default: return 0.0f;
    }
}

juce::Point<float> carouselIconBoxUnits (int position)
{
    switch (position)
    {
        case carouselLive: return { 23.0f, 21.0f };
        case carouselImport: return { 17.0f, 19.0f };
        default: return { 21.0f, 17.0f };
    }
}
} // namespace zorvi::ui

//==================================================================================================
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
    return zorvi::ui::carouselPositionFor (sourceIndex, exportSelected);
}

int Selector::zoneAt (juce::Point<float> position) const
{
    // The height test also keeps the division below away from zero. With a height of 54 a unit is
    // 2 pixels, so x = 92 becomes 46, the middle of the left arrow.
    if (! isEnabled() || ! getLocalBounds().toFloat().contains (position) || getHeight() <= 0)
        return zorvi::ui::carouselNoZone;
    const float unit = (float) getHeight() / 27.0f;
    return zorvi::ui::carouselZoneAtUnit (position.x / unit, centreActionAvailable);
}

void Selector::mouseMove (const juce::MouseEvent& e)
{
    const int zone = zoneAt (e.position);
    if (zone == hoverZone)
        return;
    hoverZone = zone;
    setMouseCursor (zone != 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void Selector::mouseExit (const juce::MouseEvent&)
{
    hoverZone = 0;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void Selector::mouseDown (const juce::MouseEvent& e)
{
    // A press outside the zones stores 0. A release there matches it but fits none of the branches
    // in mouseUp, so nothing runs.
    pressedZone = zoneAt (e.position);
    repaint();
}

void Selector::mouseUp (const juce::MouseEvent& e)
{
    const int zone = zoneAt (e.position);
    const int pressed = pressedZone;
    // Cleared before the comparison and the callbacks, so no path out of here leaves a zone drawn
    // as pressed.
    pressedZone = 0;
    repaint();
    // Only a release over the zone that was pressed acts.
    if (zone != pressed)
        return;
    if (zone == zorvi::ui::carouselLeftArrow && onStep)
        onStep (-1);
    else if (zone == zorvi::ui::carouselRightArrow && onStep)
        onStep (1);
    else if (zone == zorvi::ui::carouselCentre && onCentreAction)
        onCentreAction();
}

void Selector::enablementChanged()
{
    // Dropping the press as well keeps a press made before disabling from acting after the
    // selector is enabled again.
    if (! isEnabled())
        hoverZone = pressedZone = 0;
    setMouseCursor (isEnabled() && hoverZone != 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void Selector::paint (juce::Graphics& g)
{
    const float unit = (float) getHeight() / 27.0f, height = (float) getHeight();
    const bool enabled = isEnabled();
    const float opacity = enabled ? 1.0f : 0.34f;

    if (enabled && hoverZone != 0)
    {
        const float centre = zorvi::ui::carouselZoneCentreUnit (hoverZone) * unit;
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) (pressedZone == hoverZone ? 0x1f : 0x11)));
        g.fillRoundedRectangle (centre - 13.0f * unit, 2.0f * unit, 26.0f * unit, height - 4.0f * unit, 5.0f * unit);
    }

    const auto boxAt = [unit, height] (float centreUnits, juce::Point<float> sizeUnits) {
        return juce::Rectangle<float> (sizeUnits.x * unit, sizeUnits.y * unit).withCentre ({ centreUnits * unit, height / 2.0f });
    };

    const int position = getCarouselPosition();
    // Slots 0 to 3 follow the ring positions, 4 and 5 hold the arrows, and an empty slot is
    // skipped. The dimming factors multiply: a disabled selector without a centre action draws
    // this icon at 0.34 * 0.34, about 0.12.
    if (auto& icon = carouselIcons[(size_t) position])
        icon->drawWithin (g, boxAt (103.0f, zorvi::ui::carouselIconBoxUnits (position)), juce::RectanglePlacement::centred,
                          opacity * (centreActionAvailable ? 1.0f : 0.34f));

    if (auto& left = carouselIcons[4])
        left->drawWithin (g, boxAt (46.0f, { 7.0f, 9.0f }), juce::RectanglePlacement::centred,
                          opacity * (hoverZone == zorvi::ui::carouselLeftArrow ? 1.0f : 0.82f));
    if (auto& right = carouselIcons[5])
        right->drawWithin (g, boxAt (160.0f, { 7.0f, 9.0f }), juce::RectanglePlacement::centred,
                           opacity * (hoverZone == zorvi::ui::carouselRightArrow ? 1.0f : 0.82f));
}

//==================================================================================================
void Editor::stepInputSource (int direction)
{
    using Mode = Processor::InputSourceMode;
    if (! isStandalone())
        return;

    // Stepping starts from the displayed position, so from EXPORT it goes to live or import
    // whatever input source lies beneath.
    const int position = zorvi::ui::steppedCarouselPosition (sourceSelector.getCarouselPosition(), direction);
    if (position == zorvi::ui::carouselExport)
    {
        // EXPORT only changes what the centre does; the input source stays.
        sourceSelector.exportSelected = true;
        sourceSelector.repaint();
        updateControlState();
        repaint();
        return;
    }

    const int wanted = zorvi::ui::sourceModeForCarouselPosition (position);
    const char* refusal = wanted == 2 ? "VIRTUAL INSTRUMENT UNAVAILABLE" : "SOURCE UNAVAILABLE";
    // Runs before the processor answers, so the setup is closed even when the change is then
    // refused.
    if (wanted != 2)
        closeVirtualInstrumentSetup (false);

    if (processorRef.setInputSourceMode ((Mode) wanted))
    {
        // Cleared only on acceptance: a refused step away from EXPORT leaves EXPORT selected.
        sourceSelector.exportSelected = false;
        sourceSelector.repaint();
        if (wanted != 0)
        {
            // Recording over a range belongs to the live source only.
            punchDialog.reset();
            repaint();
            exitRecordingRetakeMode();
        }
        statusText = wanted == 0 ? "SOURCE LIVE" : (wanted == 1 ? "SOURCE FILE" : "SOURCE VIRTUAL INSTRUMENT");
    }
    else
    {
        showRefusalNotice (refusal, refusal,
                           wanted == 2 ? "A hosted instrument is sampled only in the standalone application."
                                       : "The source cannot change while the recorded takes wait for review. Accept or clear them first.");
    }
    updateControlState();
    repaint();
}

void Editor::runSourceCentreAction()
{
    if (! sourceCentreButton.isEnabled())
        return;
    // Tested first because sourceIndex still names the input source while EXPORT is shown.
    if (sourceSelector.exportSelected)
    {
        beginSave();
        return;
    }
    switch (sourceSelector.sourceIndex)
    {
        case 1: beginImportAudioStems ({}, false); break;
        case 2: showVirtualInstrumentSetup(); break;
        default: settingsButton.triggerClick(); break; // opens or closes the settings window later
    }
}
