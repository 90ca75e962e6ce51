// Frames the window repaints over and over, drawn to the renderer's pixels with less work. A rounded
// frame drawn through its kept outline (a button's, a slot card's, LISTEN's face): the
// pixels Graphics::drawRoundedRectangle gives, at every UI scale, on the first paint and on the
// ones after it, and a frame of another size, corner or line is not drawn from another's outline;
// a path stroked through its kept outline (the selected slot's) likewise gives the stock stroke.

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

// What a painter draws over an opaque ground at a scale, in a colour, under a clip given in units.
juce::Image renderClipped (float scale, const std::vector<juce::Rectangle<int>>& parts, juce::Colour colour,
                           const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt (80.0f * scale), juce::roundToInt (40.0f * scale), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff1c2026u));
    juce::RectangleList<int> region;
    for (const auto& part : parts)
        region.add (part.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer());
    if (g.reduceClipRegion (region))
    {
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (colour);
        draw (g);
    }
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

// Catches a kept stroke of a path drawn for another path (one that differs by a point, the selected
// slot's outline at another point of its fade, or a rounded frame over the same bounds whose
// outline is kept beside it), or made otherwise than Graphics::strokePath strokes: at every scale,
// on the first paint and from what is kept, with many paths in turn past the list's length.
TEST (KeptOutline, AKeptPathStrokeDrawsThePixelsOfTheStockStroke)
{
    const auto outline = [] (float amount) {
        // A card's outline with its tab, as the selected slot's grows with its fade.
        juce::Path path;
        path.startNewSubPath (4.5f, 4.5f);
        path.lineTo (50.5f + 8.0f * amount, 4.5f);
        path.lineTo (50.5f + 8.0f * amount, 34.5f);
        path.lineTo (4.5f, 34.5f);
        path.closeSubPath();
        return path;
    };
    for (const float scale : { 1.0f, 1.5f, 2.0f })
        for (int round = 0; round < 2; ++round) // made, then drawn from what is kept (or made again once pushed out)
            for (int i = 0; i < 60; ++i)
            {
                const auto path = outline ((float) i / 59.0f);
                SCOPED_TRACE (juce::String (scale) + " path " + juce::String (i) + " round " + juce::String (round));
                const auto stock = renderAt (scale, [&] (juce::Graphics& g) { g.strokePath (path, juce::PathStrokeType (1.0f)); });
                const auto kept = renderAt (scale, [&] (juce::Graphics& g) { zorvi::ui::strokePathKept (g, path, 1.0f); });
                EXPECT_TRUE (samePixels (stock, kept));
                // A rounded frame over the path's own bounds, kept in the same list, keeps its own.
                const auto bounds = path.getBounds();
                const auto frame = renderAt (scale, [&] (juce::Graphics& g) { g.drawRoundedRectangle (bounds, 3.0f, 1.0f); });
                const auto keptFrame = renderAt (scale, [&] (juce::Graphics& g) { zorvi::ui::drawRoundedRectangleKept (g, bounds, 3.0f, 1.0f); });
                EXPECT_TRUE (samePixels (frame, keptFrame));
            }
}

// Catches a kept outline's fill drawn for another clip or transform than it was made for (the
// renderer clamps the outline's edges to the clip's bounds as it builds them), or drawn in the
// colour it was first filled with: each clip in turn, twice, at every scale and in two colours,
// gives the pixels of the stock stroke under the same clip.
TEST (KeptOutline, AKeptFillGivesTheStockPixelsUnderEveryClip)
{
    struct Clip
    {
        const char* name;
        std::vector<juce::Rectangle<int>> parts; // in the image's pixels at 100 %, scaled with it
    };
    const Clip clips[] = {
        { "the whole image", { { 0, 0, 80, 40 } } },
        { "a strip across the right edge", { { 40, 8, 30, 17 } } },
        { "a strip a little higher", { { 40, 6, 30, 19 } } },
        { "a strip inside the outline", { { 12, 10, 20, 10 } } },
        { "two parts", { { 0, 0, 20, 12 }, { 50, 20, 30, 20 } } },
        { "outside the outline", { { 70, 36, 10, 4 } } },
    };
    juce::Path path;
    path.startNewSubPath (4.5f, 4.5f);
    path.lineTo (56.5f, 4.5f);
    path.quadraticTo (59.5f, 4.5f, 59.5f, 7.5f);
    path.lineTo (59.5f, 31.5f);
    path.quadraticTo (59.5f, 34.5f, 56.5f, 34.5f);
    path.lineTo (4.5f, 34.5f);
    path.closeSubPath();
    const juce::Rectangle<float> frame (6.5f, 6.5f, 44.0f, 24.0f);

    for (const float scale : { 1.0f, 1.5f, 2.0f })
        for (int round = 0; round < 2; ++round)
            for (const auto& clip : clips)
                for (const auto colour : { juce::Colour (0xc84fa3e0u), juce::Colour (0xffe0b050u) })
                {
                    SCOPED_TRACE (juce::String (scale) + " " + clip.name + " round " + juce::String (round) + " " + colour.toString());
                    const auto stock = renderClipped (scale, clip.parts, colour, [&] (juce::Graphics& g) { g.strokePath (path, juce::PathStrokeType (1.0f)); });
                    const auto kept = renderClipped (scale, clip.parts, colour, [&] (juce::Graphics& g) { zorvi::ui::strokePathKept (g, path, 1.0f); });
                    EXPECT_TRUE (samePixels (stock, kept));
                    const auto stockFrame = renderClipped (scale, clip.parts, colour, [&] (juce::Graphics& g) { g.drawRoundedRectangle (frame, 3.0f, 1.0f); });
                    const auto keptFrame = renderClipped (scale, clip.parts, colour, [&] (juce::Graphics& g) {
                        zorvi::ui::drawRoundedRectangleKept (g, frame, 3.0f, 1.0f);
                    });
                    EXPECT_TRUE (samePixels (stockFrame, keptFrame));
                }
}

// Catches a kept line or filled rounded rectangle drawn otherwise than Graphics::drawLine and
// Graphics::fillRoundedRectangle draw them, or a fill kept for one clip drawn under another that
// differs where the shape has pixels: a band whose height moves from frame to frame across a centre
// line and a plate's corners (the parts of the clip outside the shape's reach change, and the fill
// is drawn from what is kept), a band that cuts the line short or ends inside its rows, two parts
// and nothing of the shape; at every scale, twice, in two colours, after one another.
TEST (KeptOutline, AKeptLineAndFilledRoundedRectangleGiveTheStockPixelsUnderMovingBands)
{
    const std::vector<std::vector<juce::Rectangle<int>>> clips = {
        { { 0, 0, 80, 40 } },
        { { 9, 12, 62, 14 } },              // a band over the line
        { { 9, 8, 62, 22 } },               // the same band, taller
        { { 9, 17, 62, 3 } },               // only the line's rows
        { { 9, 18, 62, 1 } },               // a row through the line
        { { 20, 12, 30, 14 } },             // a band that cuts the line short
        { { 0, 0, 30, 19 }, { 40, 19, 40, 21 } }, // two parts meeting in the line's rows
        { { 0, 30, 80, 10 } },              // nothing of the line
        { { 9, 3, 62, 3 } },                // a plate's upper corners' rows
        { { 9, 2, 62, 5 }, { 0, 30, 10, 2 } }, // the same, and a part far away
    };
    const juce::Line<float> lines[] = { { 9.0f, 18.5f, 71.0f, 18.5f }, { 9.0f, 18.3f, 45.7f, 18.3f }, { 12.25f, 18.0f, 70.0f, 18.0f } };
    const juce::Rectangle<float> plates[] = { { 8.0f, 3.0f, 64.0f, 30.0f }, { 10.5f, 4.5f, 50.0f, 12.0f } };
    for (const float scale : { 1.0f, 1.5f, 2.0f })
        for (int round = 0; round < 2; ++round)
            for (size_t c = 0; c < clips.size(); ++c)
                for (const auto colour : { juce::Colour (0x3de0b050u), juce::Colour (0xffe0b050u) })
                {
                    SCOPED_TRACE (juce::String (scale) + " clip " + juce::String ((int) c) + " round " + juce::String (round) + " " + colour.toString());
                    for (const auto& line : lines)
                        for (const float thickness : { 0.6f, 0.8f })
                        {
                            const auto stock = renderClipped (scale, clips[c], colour, [&] (juce::Graphics& g) { g.drawLine (line, thickness); });
                            const auto kept = renderClipped (scale, clips[c], colour, [&] (juce::Graphics& g) { zorvi::ui::drawLineKept (g, line, thickness); });
                            EXPECT_TRUE (samePixels (stock, kept)) << line.getStart().toString() << " " << thickness;
                        }
                    for (const auto& plate : plates)
                    {
                        const auto stock = renderClipped (scale, clips[c], colour, [&] (juce::Graphics& g) { g.fillRoundedRectangle (plate, 2.0f); });
                        const auto kept = renderClipped (scale, clips[c], colour, [&] (juce::Graphics& g) { zorvi::ui::fillRoundedRectangleKept (g, plate, 2.0f); });
                        EXPECT_TRUE (samePixels (stock, kept)) << plate.toString();
                    }
                }
}
