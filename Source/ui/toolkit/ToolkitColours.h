#pragma once
#include <JuceHeader.h>

namespace zorvi::ui
{
// Accent of header button frames and hover fills.
extern const juce::Colour controlBlue;
// Gold of the header text items, icon buttons, popup menus and text editors; accent of the dialogs.
extern const juce::Colour optionsGold;

// Colour of capture slot 0..9, shared by every view that shows slots. Callers pass 0..9 only; any
// other value is limited to that range rather than read out of bounds.
juce::Colour getCaptureSlotPaletteColour (int slot);
} // namespace zorvi::ui
