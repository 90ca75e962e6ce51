// Translucent panels drawn as stacks of fills (a backdrop, a card on it, a panel on the card) give
// the picture of the same fills drawn one over another, at every UI scale (whole-number scales draw
// each stack's core once, others draw the fills as they stand), over what was there before, with a
// clip that cuts through them.

#include "ui/toolkit/StackedFills.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using zorvi::ui::FillStack;
using zorvi::ui::StackedFill;

constexpr int width = 180, height = 120;

// A backdrop over the whole area, a card on it (plate and tint, as the panels draw theirs), and a
// panel on the card.
struct Scene
{
    StackedFill backdrop { { 0.0f, 0.0f, (float) width, (float) height }, 0.0f, juce::Colours::black.withAlpha ((juce::uint8) 0xc7) };
    StackedFill plate { { 10.0f, 8.0f, 160.0f, 104.0f }, 5.0f, juce::Colour (0xfc050201) };
    StackedFill tint { { 11.0f, 9.0f, 158.0f, 102.0f }, 4.0f, juce::Colour (0x0ef2e8d1u) };
    StackedFill panel { { 30.5f, 30.5f, 90.0f, 50.0f }, 3.0f, juce::Colours::black.withAlpha ((juce::uint8) 0xb8) };
    StackedFill panelTint { { 31.5f, 31.5f, 88.0f, 48.0f }, 2.0f, juce::Colour (0x20c44b08u) };

    void drawOneByOne (juce::Graphics& g) const
    {
        for (const auto* fill : { &backdrop, &plate, &tint, &panel, &panelTint })
        {
            g.setColour (fill->colour);
            if (fill->corner > 0.0f)
                g.fillRoundedRectangle (fill->area, fill->corner);
            else
                g.fillRect (fill->area);
        }
    }

    void drawAsStacks (juce::Graphics& g) const
    {
        const FillStack outer ({ backdrop, plate, tint }, { 0, 0, width, height });
        const FillStack inner ({ panel, panelTint }, outer.getCore());
        juce::RectangleList<int> holes;
        holes.add (inner.getCore());
        outer.draw (g, holes);
        inner.draw (g, {}, outer.composedOver ({}));
    }
};

juce::Image render (float scale, juce::Colour background, juce::Rectangle<int> clip, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (width * scale), juce::roundToInt (height * scale), true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (clip);
    draw (g);
    return image;
}

int largestChannelDifference (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}
} // namespace

// Catches a stack that leaves a seam, a hole or a wrongly composed colour where its layers meet: every
// pixel of the stacked picture against the fills drawn one by one, at 100 %, 150 % and 200 %, over an
// opaque and a transparent background, whole and with a clip through the panel.
TEST (StackedFills, GiveThePictureOfTheFillsDrawnOneByOne)
{
    const Scene scene;
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        for (const auto background : { juce::Colour (0xff5a6b7c), juce::Colours::transparentBlack })
        {
            for (const auto clip : { juce::Rectangle<int> (0, 0, width, height), juce::Rectangle<int> (20, 40, 70, 60) })
            {
                SCOPED_TRACE ("scale " + juce::String (scale) + ", background " + background.toString() + ", clip " + clip.toString());
                const auto expected = render (scale, background, clip, [&scene] (juce::Graphics& g) { scene.drawOneByOne (g); });
                const auto stacked = render (scale, background, clip, [&scene] (juce::Graphics& g) { scene.drawAsStacks (g); });
                int worst = 0, worstX = 0, worstY = 0;
                for (int y = 0; y < expected.getHeight(); ++y)
                {
                    for (int x = 0; x < expected.getWidth(); ++x)
                    {
                        const int difference = largestChannelDifference (expected.getPixelAt (x, y), stacked.getPixelAt (x, y));
                        if (difference > worst)
                        {
                            worst = difference;
                            worstX = x;
                            worstY = y;
                        }
                    }
                }
                // The fills drawn one by one are each blended with 8-bit arithmetic that rounds
                // down, about a level per fill over the five; a seam or a wrong colour is tens.
                EXPECT_LE (worst, 3) << "at " << worstX << ", " << worstY << ": " << expected.getPixelAt (worstX, worstY).toString()
                                     << " drawn one by one, " << stacked.getPixelAt (worstX, worstY).toString() << " as stacks";
            }
        }
    }
}

// Catches a core that reaches into a rounded corner or the antialiased edge of a fill: the core lies
// within every fill's area, and an inner stack's core within the outer one.
TEST (StackedFills, ACoreLiesWithinEveryFillAndTheOuterCore)
{
    const Scene scene;
    const FillStack outer ({ scene.backdrop, scene.plate, scene.tint }, { 0, 0, width, height });
    const FillStack inner ({ scene.panel, scene.panelTint }, outer.getCore());
    ASSERT_FALSE (outer.getCore().isEmpty());
    ASSERT_FALSE (inner.getCore().isEmpty());
    EXPECT_TRUE (scene.tint.area.reduced (1.0f).contains (outer.getCore().toFloat()));
    EXPECT_TRUE (outer.getCore().contains (inner.getCore()));
    EXPECT_TRUE (scene.panelTint.area.reduced (1.0f).contains (inner.getCore().toFloat()));

    // A fill too small for a core of whole pixels gives none, and the stack is drawn as its fills.
    const FillStack thin ({ { { 5.2f, 5.2f, 1.5f, 40.0f }, 0.0f, juce::Colours::white } }, { 0, 0, width, height });
    EXPECT_TRUE (thin.getCore().isEmpty());
}
