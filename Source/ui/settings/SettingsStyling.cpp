// The settings window's caption and combo-box styling.

#include "ui/settings/SettingsStyling.h"

#include "ui/toolkit/ToolkitColours.h"

namespace zorvi::ui
{
// Gives captions and combo boxes their fixed look, leaving bounds, items and callbacks alone.
void configureLabel (juce::Label& label)
{
    label.setJustificationType (juce::Justification::centredRight);
    label.setColour (juce::Label::textColourId, juce::Colour (0xf0f6f1e2u));
    label.setFont (juce::Font (11.0f, juce::Font::bold));
}

void configureComboBox (juce::ComboBox& box)
{
    // The cast picks the withAlpha() overload that counts from 0 to 255: 0x94 is 148, about 58%
    // opaque.
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0x94));
    box.setColour (juce::ComboBox::outlineColourId, optionsGold.withAlpha ((juce::uint8) 0xc2));
    box.setColour (juce::ComboBox::textColourId, juce::Colour (0xfff6f1e2u));
    box.setColour (juce::ComboBox::arrowColourId, optionsGold);
    box.setTextWhenNothingSelected ({});
}
} // namespace zorvi::ui
