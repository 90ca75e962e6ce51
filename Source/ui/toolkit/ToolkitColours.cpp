/*
 * Defines the toolkit's shared accent colours and the helpers that pick a slot colour or set an
 * alpha, limiting out-of-range input to the nearest end.
 */
#include "ui/toolkit/ToolkitColours.h"

namespace zorvi::ui
{
const juce::Colour controlBlue { 0xff0095bfu };
const juce::Colour optionsGold { 0xffd9c186u };
const juce::Colour lightGold { 0xffd5bf7au };

juce::Colour getCaptureSlotPaletteColour (int slot)
{
    static constexpr juce::uint32 palette[] = { 0xffa83902, 0xffa87102, 0xffa2a802, 0xff00c179, 0xffef71ff,
                                                0xff00a8c6, 0xff4c78ff, 0xff8e63ff, 0xffe04f78, 0xffd45a32 };
    return juce::Colour (palette[juce::jlimit (0, 9, slot)]);
}

juce::Colour atAlpha (juce::Colour colour, int alphaByte) noexcept
{
    // Limited before the cast, as 256 would otherwise wrap to 0.
    return colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, alphaByte));
}

juce::Colour atFraction (juce::Colour colour, float fraction) noexcept
{
    // Half gives 127.5, rounded to 128.
    const int alpha = fraction <= 0.0f ? 0 : (fraction >= 1.0f ? 255 : juce::roundToInt (255.0f * fraction));
    return atAlpha (colour, alpha);
}
} // namespace zorvi::ui
