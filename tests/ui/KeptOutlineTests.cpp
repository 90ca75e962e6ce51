// Frames the window repaints over and over, drawn to the renderer's pixels with less work. A rounded
// frame drawn through its kept outline (a button's, a slot card's, LISTEN's face): the
// pixels Graphics::drawRoundedRectangle gives, at every UI scale, on the first paint and on the
// ones after it, and a frame of another size, corner or line is not drawn from another's outline.
// A translucent rectangle on whole pixels blended straight: the pixels fillRect gives.

#include "ui/editor/PaintCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
// What a painter draws over an opaque ground at a scale.
juce::Image renderAt (float scale, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt (80.0f * scale), juce::roundToInt (40.0f * scale), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff1c2026u));
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setColour (juce::Colour (0xc84fa3e0u));
    draw (g);
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                return false;
    return true;
}

struct Frame
{
    juce::Rectangle<float> area;
    float corner, thickness;
};
} // namespace

// Catches a kept outline drawn for a frame it was not made for (another size, corner, line or
// scale), or one made otherwise than the stock stroke: an edge a pixel off or a corner of another
// radius on a button or a slot card.
TEST (KeptOutline, DrawsThePixelsOfTheStockRoundedFrame)
{
    const Frame frames[] = {
        { { 4.5f, 3.5f, 60.0f, 22.0f }, 3.0f, 1.0f },   // a button's frame on half units
        { { 4.5f, 3.5f, 60.0f, 22.0f }, 3.0f, 1.6f },   // the same, a pulse's thicker line
        { { 4.5f, 3.5f, 60.0f, 22.0f }, 1.4f, 1.0f },   // the same, another corner
        { { 10.4f, 6.4f, 31.2f, 17.2f }, 1.4f, 0.8f },  // a slot button's shape
        { { 2.0f, 2.0f, 70.0f, 30.0f }, 5.0f, 1.0f },   // whole units
    };
    for (const float scale : { 1.0f, 1.5f, 2.0f })
        for (int pass = 0; pass < 2; ++pass) // the outline made, then drawn from what is kept
            for (const auto& frame : frames)
            {
                SCOPED_TRACE (juce::String (scale) + " " + frame.area.toString() + " " + juce::String (frame.corner) + " "
                              + juce::String (frame.thickness) + " pass " + juce::String (pass));
                const auto stock = renderAt (scale, [&] (juce::Graphics& g) { g.drawRoundedRectangle (frame.area, frame.corner, frame.thickness); });
                const auto kept = renderAt (scale, [&] (juce::Graphics& g) {
                    zorvi::ui::drawRoundedRectangleKept (g, frame.area, frame.corner, frame.thickness);
                });
                EXPECT_TRUE (samePixels (stock, kept));
            }
}

// Catches a list of kept outlines that, once full, hands out an outline for a frame it no longer
// holds (many frames in turn, then the first ones again).
TEST (KeptOutline, ManyFramesInTurnEachKeepTheirOwnPixels)
{
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 70; ++i)
        {
            const juce::Rectangle<float> area (2.0f + 0.25f * (float) i, 3.0f, 40.0f + (float) (i % 7), 20.0f);
            const auto stock = renderAt (1.0f, [&] (juce::Graphics& g) { g.drawRoundedRectangle (area, 2.0f, 1.0f); });
            const auto kept = renderAt (1.0f, [&] (juce::Graphics& g) { zorvi::ui::drawRoundedRectangleKept (g, area, 2.0f, 1.0f); });
            EXPECT_TRUE (samePixels (stock, kept)) << "frame " << i << " round " << round;
        }
}

// Catches a translucent fill put straight into the window's pixels other than the renderer blends
// it (another rounding, off by a pixel, past the clip or through a hole in it), and one that stands
// in where the renderer would cover edge pixels in part (edges between pixels).
TEST (KeptOutline, AStraightBlendedFillGivesTheRenderersPixels)
{
    struct Case
    {
        float scale;
        juce::Rectangle<float> area;
        juce::Colour colour;
        bool straight;
    };
    const std::vector<Case> cases {
        { 1.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, juce::Colour (0x2e000000u), true },
        { 2.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, juce::Colour (0x2e000000u), true },
        { 1.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, juce::Colour (0x80c0a040u), true },
        { 2.0f, { -10.0f, -6.0f, 80.0f, 60.0f }, juce::Colour (0xd0405060u), true },
        { 1.0f, { 5.0f, 4.0f, 40.0f, 30.0f }, juce::Colour (0xff123456u), true },
        { 1.5f, { 5.0f, 4.0f, 41.0f, 30.0f }, juce::Colour (0x80123456u), false },
        { 2.0f, { 5.25f, 4.0f, 40.0f, 30.0f }, juce::Colour (0x80123456u), false },
    };
    for (const auto& c : cases)
    {
        for (const bool hole : { false, true })
        {
            SCOPED_TRACE (juce::String (c.scale) + " x, " + c.area.toString() + ", " + c.colour.toDisplayString (true) + (hole ? ", round a hole" : ""));
            juce::Image below (juce::Image::ARGB, 96, 72, true, juce::SoftwareImageType());
            {
                juce::Random random (23);
                const juce::Image::BitmapData pixels (below, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < 72; ++y)
                    for (int x = 0; x < 96; ++x)
                        pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u).withAlpha ((juce::uint8) (128 + (x * 7 + y) % 128)));
            }
            auto expected = below.createCopy(), made = below.createCopy();
            const auto prepare = [&] (juce::Graphics& g) {
                g.setOrigin (1, 2);
                if (hole)
                    g.excludeClipRegion (juce::Rectangle<int> (20, 15, 9, 6));
                g.addTransform (juce::AffineTransform::scale (c.scale));
                g.setColour (c.colour);
            };
            {
                juce::Graphics g (expected);
                prepare (g);
                g.fillRect (c.area);
            }
            bool straight = false;
            {
                juce::Graphics g (made);
                prepare (g);
                straight = zorvi::ui::fillRectBlendedStraight (g, c.area, c.colour);
            }
            EXPECT_EQ (straight, c.straight);
            EXPECT_TRUE (samePixels (made, straight ? expected : below));
        }
    }
}
