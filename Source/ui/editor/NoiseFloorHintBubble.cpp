#include "ui/editor/NoiseFloorHintBubble.h"
#include "ui/editor/EditorGeometry.h"
#include "ui/editor/PaintCache.h"

namespace zorvi::ui
{
NoiseFloorHintBubble::NoiseFloorHintBubble()
{
    setInterceptsMouseClicks (false, false);
}

void NoiseFloorHintBubble::show (juce::Rectangle<int> learn, float uiScale, float opacity)
{
    const float shown = juce::jlimit (0.0f, 1.0f, opacity);
    // Called on every tick of the window's timer: the same place, scale and opacity, with the
    // bubble where it was put, leave it as it is without working its place out again.
    if (placedOnce && learn == learnArea && uiScale == scale && shown == alpha && getBounds() == placed && isVisible() == (shown > 0.0f))
        return;
    // The bubble with its shadow lies inside its repaint area, in the window's pixels.
    placed = logicalToWindow (noiseFloorHintArea (learn).toFloat(), uiScale);
    placedOnce = true;
    learnArea = learn;
    scale = uiScale;
    alpha = shown;
    setBounds (placed);
    setVisible (shown > 0.0f);
    repaint();
}

void NoiseFloorHintBubble::paint (juce::Graphics& g)
{
    if (alpha <= 0.0f)
        return;
    // Logical units of the main window, as the window paints.
    g.addTransform (juce::AffineTransform::scale (scale).translated ((float) -getX(), (float) -getY()));

    const auto box = noiseFloorHintBox (learnArea, alpha);
    const float tipX = (float) learnArea.getX() + (float) learnArea.getWidth() / 2.0f;
    const float tipY = (float) learnArea.getBottom() + 2.0f - 3.0f * (1.0f - alpha);
    juce::Path bubble;
    const float r = 3.0f, x = box.getX(), y = box.getY(), right = box.getRight(), bottom = box.getBottom();
    bubble.startNewSubPath (x + r, y);
    bubble.lineTo (tipX - 5.0f, y);
    bubble.lineTo (tipX, tipY);
    bubble.lineTo (tipX + 5.0f, y);
    bubble.lineTo (right - r, y);
    bubble.quadraticTo (right, y, right, y + r);
    bubble.lineTo (right, bottom - r);
    bubble.quadraticTo (right, bottom, right - r, bottom);
    bubble.lineTo (x + r, bottom);
    bubble.quadraticTo (x, bottom, x, bottom - r);
    bubble.lineTo (x, y + r);
    bubble.quadraticTo (x, y, x + r, y);
    bubble.closeSubPath();
    // The window's own repaints (the recording view above, the live waveform) cut across the
    // bubble: its shadow is drawn whole under any clip, so that a part comes out as in a whole paint.
    drawWholeDropShadowForPath (g, juce::DropShadow (juce::Colours::black.withAlpha (0.48f * alpha), 7, { 0, 2 }), bubble);
    g.setColour (juce::Colours::black.withAlpha (0.94f * alpha));
    g.fillPath (bubble);
    g.setColour (juce::Colour (0xff6e2601u).withAlpha (alpha));
    g.strokePath (bubble, juce::PathStrokeType (1.0f));
    const int bx = juce::roundToInt (x), by = juce::roundToInt (y);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (juce::Colour (0xfff1ead7u).withAlpha (0.96f * alpha));
    g.drawFittedText ("NOISE FLOOR REQUIRED", bx + 8, by + 4, 162, 12, juce::Justification::centred, 1, 0.82f);
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.setColour (juce::Colour (0xfff1ead7u).withAlpha (0.72f * alpha));
    g.drawFittedText ("Keep quiet and press LEARN", bx + 8, by + 16, 162, 15, juce::Justification::centred, 1, 0.82f);
}
} // namespace zorvi::ui
