#pragma once
#include <JuceHeader.h>

namespace zorvi::ui
{
// Accent of header button frames and hover fills.
extern const juce::Colour controlBlue;
// Gold of the header text items, icon buttons, popup menus and text editors; accent of the dialogs
// and of the settings and export windows.
extern const juce::Colour optionsGold;
// The lighter gold of a standard button that is on, the steppers' thumbs, the record range, the
// INFO panel's recording status, the processing overlay's title and the About card.
extern const juce::Colour lightGold;

// Colour of capture slot 0..9, shared by every view that shows slots. Callers pass 0..9 only; any
// other value is limited to that range rather than read out of bounds.
juce::Colour getCaptureSlotPaletteColour (int slot);

// C at alpha A: the alpha byte A (limited to 0..255) with C's red, green and blue.
juce::Colour atAlpha (juce::Colour colour, int alphaByte) noexcept;
// C at fraction f: alpha roundToInt (255 f) computed in single precision, 0 for f <= 0, 255 for f >= 1.
juce::Colour atFraction (juce::Colour colour, float fraction) noexcept;
} // namespace zorvi::ui
