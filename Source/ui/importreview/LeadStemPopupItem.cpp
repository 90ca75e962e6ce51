/*
 * Draws one popup-menu row, a star followed by a stem name, with highlighting shown by a gold
 * wash, a filled star and gold text. The menu asks getIdealSize for a size, but paint lays the row
 * out from its actual bounds; both multiply their measures by the scale given at construction.
 */
#include "ui/importreview/LeadStemPopupItem.h"
#include "ui/toolkit/ToolkitColours.h"

#include <cmath>

namespace zorvi::ui
{
LeadStemPopupItem::LeadStemPopupItem (juce::String name, float uiScale)
    : stemName (std::move (name)),
      scale (uiScale)
{
}

void LeadStemPopupItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = juce::roundToInt (190.0f * scale);
    idealHeight = juce::roundToInt (22.0f * scale);
}

// Alternates outer and inner radii every 36 degrees, clockwise from the top. Only the box's height
// sets the size: height 14 gives radii 6.72 and about 3.02, so a narrower box doesn't shrink the
// star.
juce::Path LeadStemPopupItem::makeStar (juce::Rectangle<float> box)
{
    const float outer = 0.48f * box.getHeight();
    const float inner = 0.45f * outer;
    const auto centre = box.getCentre();
    juce::Path star;
    for (int point = 0; point < 10; ++point)
    {
        const float angle = juce::degreesToRadians (36.0f * (float) point);
        const float radius = point % 2 == 0 ? outer : inner;
        const juce::Point<float> p (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
        if (point == 0)
            star.startNewSubPath (p);
        else
            star.lineTo (p);
    }
    star.closeSubPath();
    return star;
}

void LeadStemPopupItem::paint (juce::Graphics& g)
{
    const float s = scale;
    const bool highlighted = isItemHighlighted();
    if (highlighted)
    {
        // The cast picks withAlpha's byte overload; a plain int would be ambiguous with the float
        // one.
        g.setColour (optionsGold.withAlpha ((juce::uint8) 0x21));
        g.fillAll();
    }

    const auto bounds = getLocalBounds().toFloat();
    const juce::Rectangle<float> content (bounds.getX() + 7.0f * s, bounds.getY() + 2.0f * s, juce::jmax (0.0f, bounds.getWidth() - 14.0f * s),
                                          juce::jmax (0.0f, bounds.getHeight() - 4.0f * s));
    // At the ideal height the content is 18 s high, so the 14 s cap decides; lower rows shrink the
    // star.
    const float k = juce::jmin (content.getHeight(), 14.0f * s);
    const juce::Rectangle<float> starBox (content.getX(), content.getCentreY() - k / 2.0f, juce::jmin (content.getWidth(), k), k);
    const auto star = makeStar (starBox);
    if (highlighted)
    {
        g.setColour (optionsGold.withAlpha ((juce::uint8) 0xf5));
        g.fillPath (star);
    }
    else
    {
        g.setColour (optionsGold.withAlpha ((juce::uint8) 0x6b));
        // The outline stays at least one unit thick: 0.9 becomes 1 at scale 1, while scale 2 gives
        // 1.8.
        g.strokePath (star, juce::PathStrokeType (juce::jmax (0.9f * s, 1.0f)));
    }

    const float afterStar = content.getWidth() - starBox.getWidth();
    // Limiting the gap to the space left keeps the name's width from going negative in a narrow
    // row.
    const float gap = juce::jmin (afterStar, 6.0f * s);
    const juce::Rectangle<float> nameArea (starBox.getRight() + gap, content.getY(), juce::jmax (0.0f, afterStar - gap), content.getHeight());
    g.setColour (highlighted ? optionsGold : juce::Colour (0xebf6f1e2u));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    // A long name stays on one line, squeezed to no less than 78 % width before it is shortened
    // with an ellipsis.
    g.drawFittedText (stemName, nameArea.toNearestInt(), juce::Justification::centredLeft, 1, 0.78f);
}
} // namespace zorvi::ui
