#pragma once

#include <JuceHeader.h>

#include <array>

// Where everything of the settings window goes, for a window of the editor's size. Pure.
namespace zorvi::ui
{
/** The window's scale: its width over the 700-pixel logical width, limited to 1..2. */
float getSettingsWindowScale (int windowWidth);

/** The bounds of the card, the five sections and every control, in pixels of a window at scale s.
    The controls are placed in logical pixels of the 700 x 573 editor and scaled as a whole, so
    the layout at scale 2 is the layout at scale 1 doubled. */
struct SettingsLayout
{
    juce::Rectangle<int> card, content, title;
    juce::Rectangle<int> inputsOutputsArea, sampleRateBufferArea, samplePlaybackArea, namingArea, sampleTrimArea;

    juce::Rectangle<int> liveMonitor, muteOutput;
    juce::Rectangle<int> outputDeviceLabel, outputDeviceBox, outputChannelsLabel, outputChannelsBox;
    juce::Rectangle<int> inputDeviceLabel, inputDeviceBox;
    std::array<juce::Rectangle<int>, 10> slotLabels, slotBoxes;

    juce::Rectangle<int> sampleRateLabel, sampleRateBox, bufferLabel, bufferBox;
    juce::Rectangle<int> bpmLabel, bpmStepper, divisionLabel, divisionButton;

    juce::Rectangle<int> namingEditor;

    juce::Rectangle<int> tailCaption, tailSlotButton, tailModeButton, tailEndStepper;
    juce::Rectangle<int> startOffsetCaption, startOffsetStepper;
    juce::Rectangle<int> noiseFloorCaption, noiseFloorModeButton, noiseFloorStepper;
    juce::Rectangle<int> endThresholdCaption, endThresholdStepper;
    juce::Rectangle<int> endPadCaption, endPadStepper;
    juce::Rectangle<int> fadeOutCaption, fadeOutStepper;
    juce::Rectangle<int> curveCaption, curveButton;
    juce::Rectangle<int> reloadApplyButton, resetDefaultsButton;

    juce::Rectangle<int> cancelButton, okButton;
};

SettingsLayout computeSettingsLayout (float scale);

/** Whether a click at (x, y) belongs to the window at scale s. The three 18 x 18 squares at
    logical (641..695, 550..568) do not: the main window's controls there stay usable. */
bool settingsWindowTakesPoint (int x, int y, float scale);
} // namespace zorvi::ui
