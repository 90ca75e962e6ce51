// The settings window's layout, painting and hit test.

#include "ui/settings/MinimalAudioSettingsComponent.h"

#include "ui/toolkit/ToolkitColours.h"

namespace
{
// Places, paints and hit-tests the settings window from one scale derived from its width.
// computeSettingsLayout() turns that scale into rectangles; resized() gives them to the controls
// and keeps the five section areas, which paint() then frames and titles. paint() also reads the
// OK button's position, so it relies on resized() having run at the current size. A change of
// scale makes resized() rebuild the slot input boxes too, since their rows carry the scale.
void drawCardOutline (juce::Graphics& g, juce::Rectangle<int> area, float corner, float line, juce::Colour fill, juce::Colour outline)
{
    g.setColour (fill);
    g.fillRoundedRectangle (area.toFloat(), corner);
    const juce::Rectangle<float> frame ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f,
                                        (float) juce::jmax (area.getWidth() - 1, 0), (float) juce::jmax (area.getHeight() - 1, 0));
    g.setColour (outline);
    g.drawRoundedRectangle (frame, corner, line);
}
} // namespace

bool MinimalAudioSettingsComponent::hitTest (int x, int y)
{
    // Where this returns false, the mouse goes to whatever lies behind the window.
    return zorvi::ui::settingsWindowTakesPoint (x, y, zorvi::ui::getSettingsWindowScale (getWidth()));
}

void MinimalAudioSettingsComponent::paint (juce::Graphics& g)
{
    const float s = zorvi::ui::getSettingsWindowScale (getWidth());
    const auto layout = zorvi::ui::computeSettingsLayout (s);
    // Lines grow with the scale but are not drawn thinner than one pixel.
    const float line = juce::jmax (s, 1.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x6b));
    // This square dark fill lies under the rounded card, so it shows at the corners and slightly
    // through the card's translucent fill.
    g.fillRect (layout.card);
    drawCardOutline (g, layout.card, 5.0f * s, line, juce::Colour (0xfa222322u), juce::Colour (0xd18d8e89u));

    g.setColour (juce::Colour (0xc7d1d1cdu));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.drawFittedText ("SETTINGS", layout.title, juce::Justification::centredLeft, 1, 0.76f);

    // At scale 2 the inset is 14 and the title strip 34 high, so an area 200 wide leaves 172 for
    // its title.
    const int titleInset = juce::roundToInt (7.0f * s), titleHeight = juce::roundToInt (17.0f * s);
    // std::pair deduces const char* for each title, which gives all entries the single type the
    // list needs despite their different lengths.
    for (const auto& [area, title] : { std::pair { inputsOutputsArea, "INPUTS / OUTPUTS" },
                                       std::pair { sampleRateBufferArea, "SAMPLE RATE / BUFFER" },
                                       std::pair { samplePlaybackArea, "SAMPLE PLAYBACK" },
                                       std::pair { sampleTrimArea, "SAMPLE TRIM" },
                                       std::pair { namingArea, "FILE MANAGER / TOKEN NAMING" } })
    {
        drawCardOutline (g, area, 4.0f * s, line, juce::Colour (0xeb171817u), zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0x75));
        // drawCardOutline() leaves its outline colour set, so the title colour is set again for
        // each section. The font is still the one chosen for the window title.
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0xc2));
        g.drawFittedText (title, { area.getX() + titleInset, area.getY(), juce::jmax (area.getWidth() - 2 * titleInset, 0), titleHeight },
                          juce::Justification::centredLeft, 1, 0.72f);
    }

    g.setColour (juce::Colour (0x478d8e89u));
    // The dividing line sits 5 pixels times the scale above the OK button, and follows it when the
    // layout moves.
    g.fillRect (juce::Rectangle<float> ((float) layout.content.getX(), (float) okButton.getY() - 5.0f * s,
                                        (float) layout.content.getWidth(), line));
}

void MinimalAudioSettingsComponent::resized()
{
    const float s = zorvi::ui::getSettingsWindowScale (getWidth());
    // The smallest text height times s: the steppers take the same height.
    lookAndFeel.setUiScale (s, 11.0f * s);
    // Must come after setUiScale(), since the height is read from the look and feel. Each stepper
    // also refits its suffix to the new font here.
    for (auto* stepper : { &bpmStepper, &startOffsetStepper, &tailEndStepper, &noiseFloorStepper, &endThresholdStepper,
                           &endPadStepper, &fadeOutStepper })
        stepper->setFontHeight (lookAndFeel.fontHeight);
    // The tolerance ignores rounding noise. The rebuild stores the new scale, so a later resize at
    // the same scale skips it.
    if (std::abs (s - uiScale) > 0.001f)
    {
        // While this is set, handleSlotInputChosen() returns at once, so the rebuild cannot stage
        // a choice or set up the device again. The earlier value comes back at the end of the
        // block.
        const juce::ScopedValueSetter<bool> guard (updatingControls, true);
        updateSlotInputBoxes();
    }

    const auto l = zorvi::ui::computeSettingsLayout (s);
    // Kept as members because paint() draws the frames and titles from them.
    inputsOutputsArea = l.inputsOutputsArea;
    sampleRateBufferArea = l.sampleRateBufferArea;
    samplePlaybackArea = l.samplePlaybackArea;
    sampleTrimArea = l.sampleTrimArea;
    namingArea = l.namingArea;

    liveMonitorToggle.setBounds (l.liveMonitor);
    muteOutputToggle.setBounds (l.muteOutput);
    outputDeviceLabel.setBounds (l.outputDeviceLabel);
    outputDeviceBox.setBounds (l.outputDeviceBox);
    outputChannelsLabel.setBounds (l.outputChannelsLabel);
    outputChannelsBox.setBounds (l.outputChannelsBox);
    inputDeviceLabel.setBounds (l.inputDeviceLabel);
    inputDeviceBox.setBounds (l.inputDeviceBox);
    for (size_t slot = 0; slot < 10; ++slot)
    {
        slotInputLabels[slot].setBounds (l.slotLabels[slot]);
        slotInputBoxes[slot].setBounds (l.slotBoxes[slot]);
    }
    sampleRateLabel.setBounds (l.sampleRateLabel);
    sampleRateBox.setBounds (l.sampleRateBox);
    bufferSizeLabel.setBounds (l.bufferLabel);
    bufferSizeBox.setBounds (l.bufferBox);
    bpmLabel.setBounds (l.bpmLabel);
    bpmStepper.setBounds (l.bpmStepper);
    divisionLabel.setBounds (l.divisionLabel);
    divisionButton.setBounds (l.divisionButton);

    // The naming editor takes its scale before it is laid out.
    namingEditor->uiScale = juce::jmax (s, 1.0f);
    // setFont() covers text typed from now on, and applyFontToAllText() the text already there.
    // Unlike the captions, this text does not shrink below 11: at a scale of 0.8 it would stay 11
    // while the captions went to 8.
    namingEditor->getCustomTextEditor().setFont (juce::Font (11.0f * juce::jmax (s, 1.0f)));
    namingEditor->getCustomTextEditor().applyFontToAllText (juce::Font (11.0f * juce::jmax (s, 1.0f)));
    namingEditor->setBounds (l.namingEditor);

    tailSlotLabel.setBounds (l.tailCaption);
    tailSlotButton.setBounds (l.tailSlotButton);
    tailModeButton.setBounds (l.tailModeButton);
    tailEndStepper.setBounds (l.tailEndStepper);
    startOffsetLabel.setBounds (l.startOffsetCaption);
    startOffsetStepper.setBounds (l.startOffsetStepper);
    noiseFloorLabel.setBounds (l.noiseFloorCaption);
    noiseFloorModeButton.setBounds (l.noiseFloorModeButton);
    noiseFloorStepper.setBounds (l.noiseFloorStepper);
    endThresholdLabel.setBounds (l.endThresholdCaption);
    endThresholdStepper.setBounds (l.endThresholdStepper);
    endPadLabel.setBounds (l.endPadCaption);
    endPadStepper.setBounds (l.endPadStepper);
    fadeOutLabel.setBounds (l.fadeOutCaption);
    fadeOutStepper.setBounds (l.fadeOutStepper);
    curveLabel.setBounds (l.curveCaption);
    curveButton.setBounds (l.curveButton);
    reloadApplyButton.setBounds (l.reloadApplyButton);
    resetDefaultsButton.setBounds (l.resetDefaultsButton);
    cancelButton.setBounds (l.cancelButton);
    okButton.setBounds (l.okButton);

    // Captions: bold 10 at scale 1; those of SAMPLE TRIM centred over their fields.
    const juce::Font captionFont (10.0f * s, juce::Font::bold);
    // These captions get only the font here and keep the alignment they already have.
    for (auto* label : { &outputDeviceLabel, &outputChannelsLabel, &inputDeviceLabel, &sampleRateLabel, &bufferSizeLabel,
                         &bpmLabel, &divisionLabel })
        label->setFont (captionFont);
    for (auto& label : slotInputLabels)
    {
        label.setFont (captionFont);
        label.setJustificationType (juce::Justification::centredRight);
    }
    for (auto* label : { &tailSlotLabel, &startOffsetLabel, &noiseFloorLabel, &endThresholdLabel, &endPadLabel, &fadeOutLabel,
                         &curveLabel })
    {
        label->setFont (captionFont);
        label->setJustificationType (juce::Justification::centred);
        // A label's default border takes some pixels from each side. Removing it gives a centred
        // caption the full width over its field.
        label->setBorderSize ({});
    }
}
