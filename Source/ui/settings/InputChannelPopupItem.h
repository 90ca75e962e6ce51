#pragma once

#include <JuceHeader.h>

class ZorviQuendalAudioProcessor;

/** One row of a slot-input box's popup: a live mini meter of the input (two bars for a stereo
    pair), the row text and, on the row of the box's current choice, a dot in the slot's colour.
    A click on the row chooses it.

    Owned by the popup menu of its box (reference counted with the menu's copies); rebuilding the
    box drops it. Message thread only: its 33 ms timer runs only while the row is showing in an
    open popup, and reads the processor's per-input levels without a lock (a stale value only
    affects one frame). */
class InputChannelPopupItem : public juce::PopupMenu::CustomComponent,
                              private juce::Timer
{
public:
    /** channel -1: the "None" row, without a meter; secondChannel -1 unless a stereo row. */
    InputChannelPopupItem (juce::String text, ZorviQuendalAudioProcessor& processor, int channel, int secondChannel,
                           float uiScale, juce::Colour slotColour);
    ~InputChannelPopupItem() override;

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;
    /** One meter step from the processor's levels, then a repaint. */
    void timerCallback() override;

    bool isMeterRunning() const noexcept { return isTimerRunning(); }
    float getLevel() const noexcept { return level; }
    float getSecondLevel() const noexcept { return secondLevel; }
    int getChannel() const noexcept { return channel; }
    int getSecondChannel() const noexcept { return secondChannel; }
    const juce::String& getText() const noexcept { return text; }

private:
    void updateTimer();

    juce::String text;
    ZorviQuendalAudioProcessor& processor;
    int channel = -1;
    int secondChannel = -1;
    float uiScale = 1.0f;
    juce::Colour slotColour;
    float level = 0.0f;
    float secondLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputChannelPopupItem)
};
