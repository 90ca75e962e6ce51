#pragma once

#include <JuceHeader.h>

namespace zorvi::ui::testing
{
/** A window as the screen shows it: painted at its desktop scale. */
inline juce::Image renderAtScreenScale (juce::Component& window)
{
    const float scale = window.getDesktopScaleFactor();
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) window.getWidth() * scale),
                       juce::roundToInt ((float) window.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    window.paintEntireComponent (g, true);
    return image;
}
} // namespace zorvi::ui::testing
