#pragma once

#include <JuceHeader.h>

// The styling the settings window gives its captions and combo boxes (drawn by
// MinimalAudioSettingsLookAndFeel). Message thread.
namespace zorvi::ui
{
/** A caption beside a settings control: right-aligned, bold 11, light text. */
void configureLabel (juce::Label& label);

/** A settings combo box: dark fill, gold outline and arrow, light text, empty when nothing is
    selected. */
void configureComboBox (juce::ComboBox& box);
} // namespace zorvi::ui
