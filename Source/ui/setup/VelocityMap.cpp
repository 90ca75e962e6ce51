// The velocity rail: its mouse editing and painting. The arithmetic is setup::VelocityMap's.

#include "ui/setup/VirtualInstrumentSetupComponent.h"

namespace zorvi::ui
{
using namespace setup;
using Rail = VirtualInstrumentSetupComponent::VelocityMapComponent;

// The callback is moved into onChange and may be empty, since report() tests it before calling.
Rail::VelocityMapComponent (ChangeCallback onChangeToUse) : onChange (std::move (onChangeToUse))
{
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Drag points to change velocity. Double-click a point to restore its even position.");
}

// Copies the rail's members into the value that the setup:: functions work on. The six fields must
// match those in take(): one left out here would reach those functions with its default and then
// be written back over the rail's own value.
VelocityMap Rail::model() const
{
    VelocityMap map;
    map.custom = custom;
    map.velocityMin = velocityMin;
    map.velocityMax = velocityMax;
    map.layerCount = layerCount;
    map.points = points;
    map.draggedIndex = draggedIndex;
    return map;
}

// Only stores the values. Repainting and reporting are left to the caller, because setModel must
// not report while setLayerCount must.
void Rail::take (const VelocityMap& map)
{
    custom = map.custom;
    velocityMin = map.velocityMin;
    velocityMax = map.velocityMax;
    layerCount = map.layerCount;
    points = map.points;
    draggedIndex = map.draggedIndex;
}

void Rail::report()
{
    if (onChange)
        onChange (custom, velocityMin, velocityMax, layerCount, points);
}

void Rail::setModel (bool customToUse, int minimum, int maximum, int count, const std::array<int, 12>& newPoints)
{
    auto map = model();
    setup::setModel (map, customToUse, minimum, maximum, count, newPoints);
    take (map);
    repaint();
}

void Rail::setLayerCount (int n)
{
    auto map = model();
    // The change is made on a copy, so when it returns false the rail keeps its members, and
    // nothing is repainted or reported.
    if (! setup::setLayerCount (map, n))
        return;
    take (map);
    repaint();
    report();
}

void Rail::mouseDown (const juce::MouseEvent& e)
{
    if (! editable())
        return;
    if (layerCount <= 0)
        draggedIndex = -1;
    else
    {
        // A miss gives a negative index, which makes the drag that follows do nothing.
        draggedIndex = railHitTest (model(), geometry(), e.position.x, scale);
        if (draggedIndex >= 0)
            custom = true;
    }
    repaint();
}

void Rail::mouseDrag (const juce::MouseEvent& e)
{
    const int i = draggedIndex;
    // The index is checked again on each move because setModel or setLayerCount may have changed
    // the map since the press. Passing this check also means layerCount is at least 1, so
    // layerCount - 1 below is a valid index.
    if (! editable() || i < 0 || i >= layerCount)
        return;
    // A rail no wider than its margins has no velocity under the mouse: the point stays.
    if (const auto velocity = railVelocityForX (geometry(), e.position.x))
        points[(size_t) i] = allowedPointRange (model(), i).clipValue (*velocity);
    // The range ends always follow the outer points: with five layers, dragging the last point to
    // 110 makes velocityMax = points[4] = 110, while dragging the middle one changes neither end.
    velocityMin = points[0];
    velocityMax = points[(size_t) layerCount - 1];
    repaint();
    report();
}

void Rail::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! editable() || layerCount <= 0)
        return;
    const int i = railHitTest (model(), geometry(), e.position.x, scale);
    if (i < 0)
        return;
    points[(size_t) i] = evenPointValue (model(), i);
    // Read after the point is restored, since restoring the first or last point moves an end of
    // the range.
    velocityMin = points[0];
    velocityMax = points[(size_t) layerCount - 1];
    // The map still counts as custom, as the other points may stand where they were dragged.
    custom = true;
    draggedIndex = i;
    repaint();
    report();
}

void Rail::paint (juce::Graphics& g)
{
    const float s = scale;
    // Dimming factor multiplied into the alphas below: numbers drawn at 0.92 drop to 0.276 when
    // disabled.
    const float e = isEnabled() ? 1.0f : 0.3f;
    const float w = (float) getWidth(), h = (float) getHeight();
    // The half-pixel inset puts a one-pixel outline on whole pixels, and jmax keeps the size from
    // going negative in a tiny component.
    const juce::Rectangle<float> frame (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xc2));
    g.fillRoundedRectangle (frame, 4.0f * s);
    g.setColour (atAlpha (orange, isEnabled() ? 0x94 : 0x3d));
    g.drawRoundedRectangle (frame, 4.0f * s, juce::jmax (1.0f, s));

    const juce::Font font (textFontHeight(), juce::Font::plain);
    g.setFont (font);
    // Keys with differing maps have no single set of points to show, so only the frame and this
    // text are drawn.
    if (mixed)
    {
        g.setColour (textColour);
        g.drawText ("MIXED  /  USE GLOBAL OR PASTE", getLocalBounds(), juce::Justification::centred, true);
        return;
    }

    const auto rail = geometry();
    const int rows = juce::jlimit (1, 12, roundRobinCount);
    const float dash[] = { 3.0f * s, 3.0f * s };
    const juce::PathStrokeType stroke (juce::jmax (1.0f, s), juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour (atFraction (orange, 0.34f * e));
    for (int j = 0; j < rows; ++j)
    {
        const float y = railRowY (rail, j, rows);
        juce::Path line, dashed;
        line.startNewSubPath (rail.left, y);
        line.lineTo (rail.right, y);
        stroke.createDashedStroke (dashed, line, dash, 2);
        g.fillPath (dashed);
    }
    for (int i = 0; i < layerCount; ++i)
    {
        const float x = railXForVelocity (rail, points[(size_t) i]);
        juce::Path line, dashed;
        line.startNewSubPath (x, rail.top);
        line.lineTo (x, rail.bottom);
        stroke.createDashedStroke (dashed, line, dash, 2);
        g.fillPath (dashed);
    }

    // Diamonds shrink with the row spacing but not without limit. At scale 1, 5 rows in a height
    // of 60 give spacing 10 and m = 4.7; 12 rows in 26 give spacing 2, so m stays at 3 and a
    // diamond reaches 1.8 pixels from its centre.
    const float spacing = rail.height() / (float) (rows + 1);
    const float m = spacing < 3.0f ? 3.0f : juce::jmin (4.7f * s, spacing);
    const auto numberColour = atFraction (textColour, 0.92f * e);
    // A second pass over the layers, so that the diamonds lie on top of every dashed line.
    for (int i = 0; i < layerCount; ++i)
    {
        const float x = railXForVelocity (rail, points[(size_t) i]);
        g.setColour (i == draggedIndex ? atFraction (juce::Colours::white, e) : atFraction (brightOrange, 0.92f * e));
        for (int j = 0; j < rows; ++j)
        {
            const float y = railRowY (rail, j, rows);
            juce::Path diamond;
            diamond.addQuadrilateral (x, y - 0.6f * m, x + 0.6f * m, y, x, y + 0.6f * m, x - 0.6f * m, y);
            g.fillPath (diamond);
        }
        const int lw = juce::roundToInt (25.0f * s);
        g.setColour (numberColour);
        g.drawFittedText (juce::String (points[(size_t) i]), juce::roundToInt (x) - lw / 2, juce::roundToInt (4.0f * s), lw,
                          juce::roundToInt (14.0f * s), juce::Justification::centred, 1);
    }
    // Set again because with no layers the loop above never runs and the dashed lines' colour
    // would still be active.
    g.setColour (numberColour);
    for (int j = 0; j < rows; ++j)
    {
        const float y = railRowY (rail, j, rows);
        g.drawText (juce::String (j + 1), 2, juce::roundToInt (y - 7.0f * s), juce::roundToInt (20.0f * s), juce::roundToInt (14.0f * s),
                    juce::Justification::centredRight, true);
    }
}
} // namespace zorvi::ui
