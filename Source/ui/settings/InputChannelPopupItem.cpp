// One metered row of a slot-input popup.

#include "ui/settings/InputChannelPopupItem.h"

#include "engine/PluginProcessor.h"
#include "ui/settings/SettingsChoices.h"
#include "ui/toolkit/ToolkitColours.h"

namespace
{
// The constructor has a parameter of the same name, which hides this colour there; paint is where
// the colour is read.
const juce::Colour rowText { 0xfff6f1e2u };
const juce::Colour meterBar { 0xff00e85cu };
} // namespace

// Passing true to CustomComponent lets the menu trigger the item on a click, so the class needs no
// mouse code. The processor is held by reference and must outlive the row. The scale is clamped,
// so 0.5 becomes 1 and 3 becomes 2. No timer starts here, because the row has no parent yet.
InputChannelPopupItem::InputChannelPopupItem (juce::String rowText, ZorviQuendalAudioProcessor& processorToMeter,
                                              int meteredChannel, int meteredSecondChannel, float scale,
                                              juce::Colour colourOfSlot)
    : juce::PopupMenu::CustomComponent (true),
      text (std::move (rowText)),
      processor (processorToMeter),
      channel (meteredChannel),
      secondChannel (meteredSecondChannel),
      uiScale (juce::jlimit (1.0f, 2.0f, scale)),
      slotColour (colourOfSlot)
{
}

InputChannelPopupItem::~InputChannelPopupItem()
{
    // Ends the callbacks while the levels and the processor reference that timerCallback uses
    // still exist.
    stopTimer();
}

void InputChannelPopupItem::visibilityChanged()
{
    updateTimer();
}

void InputChannelPopupItem::parentHierarchyChanged()
{
    updateTimer();
}

// Both component hooks lead here because a row can come into view either by being made visible or
// by gaining a parent, in either order. Calling it again while the timer runs only takes an extra
// step and restarts the interval.
void InputChannelPopupItem::updateTimer()
{
    if (channel < 0 || getParentComponent() == nullptr || ! isVisible())
    {
        stopTimer();
        return;
    }
    // Takes one step at once, so the row need not wait 33 ms for its first level.
    timerCallback();
    startTimer (33);
}

void InputChannelPopupItem::timerCallback()
{
    // The previous level goes into each step, so the timer interval has a part in how fast the
    // bars move.
    level = zorvi::ui::stepInputMeterLevel (level, zorvi::ui::getInputMeterTarget (channel, processor.getInputLevelDb (channel)));
    if (secondChannel >= 0)
        secondLevel = zorvi::ui::stepInputMeterLevel (secondLevel, zorvi::ui::getInputMeterTarget (secondChannel, processor.getInputLevelDb (secondChannel)));
    else
        secondLevel = 0.0f;
    repaint();
}

void InputChannelPopupItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = juce::roundToInt (142.5f * uiScale);
    idealHeight = juce::roundToInt (22.0f * uiScale);
}

// Works by cutting pieces off one rectangle: margins, then the meter strip on the left, then the
// dot on the right, and the text gets what is left. Each cut is limited to the remaining width, so
// a very narrow row ends with empty pieces and not negative ones.
void InputChannelPopupItem::paint (juce::Graphics& g)
{
    const float s = uiScale;
    const bool highlighted = isItemHighlighted();
    const auto* item = getItem();

    if (highlighted)
        g.fillAll (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0x21));

    auto area = getLocalBounds().toFloat();
    area = area.withTrimmedLeft (juce::jmin (area.getWidth(), 7.0f * s)).withTrimmedRight (juce::jmin (area.getWidth(), 7.0f * s));
    area = area.withTrimmedTop (juce::jmin (area.getHeight(), 2.0f * s)).withTrimmedBottom (juce::jmin (area.getHeight(), 2.0f * s));
    // Holds the width at zero or more when the row is narrower than both side margins together, 14
    // pixels at scale 1.
    area.setWidth (juce::jmax (0.0f, area.getWidth()));

    if (channel >= 0)
    {
        const auto strip = area.removeFromLeft (juce::jmin (area.getWidth(), 5.0f * s));
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x7a));
        g.fillRect (strip);

        const auto drawBar = [&g, &strip] (float x, float width, float barLevel)
        {
            if (barLevel <= 0.0f)
                return;
            // Bars grow up from the bottom edge. At scale 1 a 22 pixel row leaves a strip 18 high,
            // so a level of 0.5 draws 9 pixels; levels above 1 stop at the full strip.
            const float height = strip.getHeight() * juce::jmin (barLevel, 1.0f);
            g.setColour (meterBar);
            g.fillRect (juce::Rectangle<float> (x, strip.getBottom() - height, width, height));
        };

        if (secondChannel < 0)
        {
            drawBar (strip.getX(), strip.getWidth(), level);
        }
        else
        {
            // The two bars and the gap add up to the strip: at scale 1 that is 2 + 1 + 2 = 5
            // pixels.
            const float gap = juce::jmax (s, 1.0f);
            const float barWidth = (strip.getWidth() - gap) * 0.5f;
            g.setColour (juce::Colours::black);
            g.fillRect (juce::Rectangle<float> (strip.getX() + barWidth, strip.getY(), gap, strip.getHeight()));
            drawBar (strip.getX(), barWidth, level);
            drawBar (strip.getX() + barWidth + gap, barWidth, secondLevel);
        }
        area.removeFromLeft (juce::jmin (area.getWidth(), 7.0f * s));
    }

    if (item != nullptr && item->isTicked)
    {
        // The dot's space is taken before the text is drawn, so a long name cannot run under it.
        const auto square = area.removeFromRight (juce::jmin (area.getWidth(), 12.0f * s));
        const float diameter = juce::jmin (juce::jmax (5.0f * s, 4.0f), square.getWidth(), square.getHeight());
        g.setColour (slotColour.withAlpha ((juce::uint8) 0xf5));
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (square.getCentre()));
        area.removeFromRight (juce::jmin (area.getWidth(), 3.0f * s));
    }

    // A row the processor cannot record from stays visible but reads as unavailable.
    const bool enabled = item == nullptr || item->isEnabled;
    // Being disabled wins over being highlighted, so an unavailable row stays dim under the mouse.
    const auto colour = ! enabled ? rowText.withAlpha ((juce::uint8) 0x57)
                                  : (highlighted ? rowText : rowText.withAlpha ((juce::uint8) 0xeb));
    g.setColour (colour);
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    // Keeps to one line, squeezing the text to no less than 72 percent of its width before
    // shortening it.
    g.drawFittedText (text, area.toNearestInt(), juce::Justification::centredLeft, 1, 0.72f);
}
