// The drop shadows the main window draws (the live waveform's, LISTEN's pulsing bars', a marker's
// glow): drawn by the window's own blur, and at 200 % through its own enlargement of the mask, they
// give exactly the pixels juce::DropShadow gives, at every UI scale, whatever part of the shadow the
// clip leaves, and a change of the path moves them.

#include "ui/editor/PaintCache.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
struct ShadowCase
{
    const char* name;
    float scale;
    int radius;
    juce::Point<int> offset;
    juce::Rectangle<int> clip; // in the context's logical units
};

// A waveform-like envelope stroked as the recording view strokes it, over a 130 x 60 area.
juce::Path envelopeOutline (float phase)
{
    juce::Path upper, lower;
    for (int i = 0; i < 96; ++i)
    {
        const float x = 8.0f + 1.2f * (float) i;
        const float amplitude = 3.0f + 14.0f * std::abs (std::sin (0.21f * (float) i + phase));
        if (i == 0)
        {
            upper.startNewSubPath (x, 30.0f - amplitude);
            lower.startNewSubPath (x, 30.0f + 0.72f * amplitude);
        }
        else
        {
            upper.lineTo (x, 30.0f - amplitude);
            lower.lineTo (x, 30.0f + 0.72f * amplitude);
        }
    }
    juce::Path both, outline;
    both.addPath (upper);
    both.addPath (lower);
    juce::PathStrokeType (1.15f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (outline, both);
    return outline;
}

// What a painter draws over an opaque grey ground, at the case's scale, through its clip.
juce::Image renderOver (const ShadowCase& c, const std::function<void (juce::Graphics&)>& draw)
{
    const int width = juce::roundToInt (140.0f * c.scale), height = juce::roundToInt (64.0f * c.scale);
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff202428u));
    g.addTransform (juce::AffineTransform::scale (c.scale));
    g.reduceClipRegion (c.clip);
    draw (g);
    return image;
}

// The shadow by either painter.
juce::Image render (const ShadowCase& c, const juce::Path& path, bool stock, juce::Colour colour = juce::Colour (0x9a4fa3e0u))
{
    const juce::DropShadow shadow (colour, c.radius, c.offset);
    return renderOver (c, [&] (juce::Graphics& g) {
        if (stock)
        {
            // The stock shadow through the clip the window's shadows have always narrowed to their
            // reach (under a scale of 150 %, JUCE's resampling steps depend on where a span starts).
            g.reduceClipRegion ((path.getBounds().getSmallestIntegerContainer() + c.offset).expanded (2 * c.radius + 3));
            shadow.drawForPath (g, path);
        }
        else
        {
            zorvi::ui::drawDropShadowForPath (g, shadow, path);
        }
    });
}

// Pixels that differ; within `seam`, only those that differ by more than two units in a channel.
int countDifferentPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> seam = {})
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    const auto apart = [] (juce::uint8 p, juce::uint8 q) { return std::abs ((int) p - (int) q) > 2; };
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = da.getPixelColour (x, y), q = db.getPixelColour (x, y);
            if (p == q)
                continue;
            if (! seam.contains (x, y) || apart (p.getRed(), q.getRed()) || apart (p.getGreen(), q.getGreen()) || apart (p.getBlue(), q.getBlue()))
                ++count;
        }
    return count;
}

const ShadowCase cases[] = {
    { "100 %, the waveform's radius", 1.0f, 8, {}, { 0, 0, 140, 64 } },
    { "150 %, the waveform's radius", 1.5f, 8, {}, { 0, 0, 140, 64 } },
    { "200 %, the waveform's radius", 2.0f, 8, {}, { 0, 0, 140, 64 } },
    { "200 %, the bars' widest glow", 2.0f, 12, {}, { 0, 0, 140, 64 } },
    { "150 %, a bubble's offset shadow", 1.5f, 7, { 0, 2 }, { 0, 0, 140, 64 } },
    { "200 %, a flash's small radius", 2.0f, 4, {}, { 0, 0, 140, 64 } },
    { "200 %, a clip across the shadow", 2.0f, 8, {}, { 20, 5, 37, 19 } },
    { "100 %, a clip near one end", 1.0f, 5, {}, { 0, 28, 12, 30 } },
    { "150 %, a clip across the shadow", 1.5f, 8, {}, { 20, 5, 37, 19 } },
    { "100 %, a clip that leaves the mask no colour", 1.0f, 8, {}, { 0, 0, 140, 2 } },
    { "200 %, a clip that leaves the mask only the shape's first rows", 2.0f, 8, {}, { 0, 0, 140, 5 } },
    // Masks of 11 and 17 columns: enlarged wholly one column at a time, and in exactly one group of
    // sixteen columns with none left over.
    { "200 %, a clip that leaves the mask 11 columns", 2.0f, 4, {}, { 60, 10, 1, 40 } },
    { "200 %, a clip that leaves the mask 17 columns", 2.0f, 4, {}, { 60, 10, 7, 40 } },
};
} // namespace

// Catches a blur that rounds, orders its passes or treats the mask's edges otherwise than the stock
// shadow (a halo of other pixels round the waveform, or a shadow cut short by the clip).
TEST (DropShadow, DrawsThePixelsOfTheStockShadow)
{
    const auto path = envelopeOutline (0.4f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto stock = render (c, path, true);
        const auto own = render (c, path, false);
        // At 200 % JUCE resamples the mask through the clip, and where the mask runs on past the
        // clip's right edge it ends the mask's rectangle a 256th of a pixel short of that edge: the
        // last column inside it comes out a unit or two apart. Drawn at the window's pixels, the own
        // composition has no such seam, so a shadow looks the same whatever region is repainted.
        const auto clip = (c.clip.toFloat() * c.scale).getSmallestIntegerContainer();
        const auto seam = c.scale == 2.0f ? clip.withLeft (clip.getRight() - 1) : juce::Rectangle<int>();
        EXPECT_EQ (countDifferentPixels (stock, own, seam), 0);
    }
}

// Catches a shadow kept from an earlier path: a moved envelope must move its shadow.
TEST (DropShadow, FollowsAChangeOfThePath)
{
    const ShadowCase c { "200 %", 2.0f, 8, {}, { 0, 0, 140, 64 } };
    const auto first = render (c, envelopeOutline (0.4f), false);
    const auto second = render (c, envelopeOutline (1.3f), false);
    EXPECT_GT (countDifferentPixels (first, second), 100);
    EXPECT_EQ (countDifferentPixels (second, render (c, envelopeOutline (1.3f), true)), 0);
}

namespace
{
// The shadow by a kept shadow, which may hold a mask from earlier draws, or drawn afresh.
juce::Image renderKept (zorvi::ui::KeptDropShadow& kept, const ShadowCase& c, const juce::Path& path, juce::Colour colour)
{
    return renderOver (c, [&] (juce::Graphics& g) { kept.draw (g, juce::DropShadow (colour, c.radius, c.offset), path); });
}

// Two bars as LISTEN's face draws them while listening, round a centre.
juce::Path pauseBars (juce::Point<float> centre)
{
    juce::Path shape;
    shape.addRoundedRectangle (centre.x - 8.0f, centre.y - 8.0f, 5.0f, 16.0f, 1.0f);
    shape.addRoundedRectangle (centre.x + 3.0f, centre.y - 8.0f, 5.0f, 16.0f, 1.0f);
    return shape;
}
} // namespace

// Catches a kept mask shown for another input than its own (a glow of the wrong size, at the old
// place, or cut where an earlier clip cut it) and a kept mask that is made again on every draw:
// drawn from what it keeps, the shadow equals the one drawn afresh from the input of the moment.
TEST (DropShadow, AKeptShadowShowsTheStockShadowOfEachInput)
{
    zorvi::ui::KeptDropShadow kept;
    const juce::Colour dim (0x574fa3e0u), bright (0xb84fa3e0u);
    struct Step
    {
        const char* name;
        ShadowCase shadow;
        juce::Point<float> centre;
        juce::Colour colour;
        int masksMadeAfter;
    };
    const Step steps[] = {
        { "first draw at 200 %", { "", 2.0f, 8, {}, { 0, 0, 140, 64 } }, { 60.5f, 31.5f }, dim, 1 },
        { "the same again, brighter", { "", 2.0f, 8, {}, { 0, 0, 140, 64 } }, { 60.5f, 31.5f }, bright, 1 },
        { "another radius", { "", 2.0f, 12, {}, { 0, 0, 140, 64 } }, { 60.5f, 31.5f }, dim, 2 },
        { "back to the first radius", { "", 2.0f, 8, {}, { 0, 0, 140, 64 } }, { 60.5f, 31.5f }, bright, 2 },
        { "the same at 150 %", { "", 1.5f, 8, {}, { 0, 0, 140, 64 } }, { 60.5f, 31.5f }, bright, 2 },
        { "moved", { "", 2.0f, 8, {}, { 0, 0, 140, 64 } }, { 70.0f, 30.0f }, bright, 3 },
        { "a clip across the glow", { "", 2.0f, 8, {}, { 40, 10, 30, 12 } }, { 70.0f, 30.0f }, bright, 4 },
        { "an offset", { "", 2.0f, 8, { 0, 2 }, { 0, 0, 140, 64 } }, { 70.0f, 30.0f }, bright, 5 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const auto path = pauseBars (step.centre);
        EXPECT_EQ (countDifferentPixels (renderKept (kept, step.shadow, path, step.colour), render (step.shadow, path, false, step.colour)), 0);
        EXPECT_EQ (kept.masksMade(), step.masksMadeAfter);
    }
    EXPECT_EQ (kept.masksEnlarged(), kept.masksMade()) << "each mask, all made at 200 %, enlarged once for all its draws";
}

namespace
{
// A shadow-like mask of raw values: runs of equal values (a blurred mask has many), of nothing and
// of full coverage among values that change at every pixel.
juce::Image makeRunMask (int width, int height, int seed)
{
    juce::Image mask (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
    juce::Random random (seed);
    const juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width;)
        {
            const int kind = random.nextInt (4), length = 1 + random.nextInt (6);
            const int value = kind == 0 ? 0 : (kind == 1 ? 255 : random.nextInt (256));
            for (int i = 0; i < length && x < width; ++i, ++x)
                *pixels.getPixelPointer (x, y) = (juce::uint8) (kind == 3 ? random.nextInt (256) : value);
        }
    }
    return mask;
}

// Raw ARGB values below the fill (not all valid premultiplied colours: the arithmetic and its clamp
// are what is compared).
juce::Image makeRawPixels (int width, int height, int seed)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Random random (seed);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *reinterpret_cast<juce::uint32*> (pixels.getPixelPointer (x, y)) = (juce::uint32) random.nextInt64();
    return image;
}

int countDifferentStoredValues (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int different = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            different += *reinterpret_cast<const juce::uint32*> (da.getPixelPointer (x, y)) != *reinterpret_cast<const juce::uint32*> (db.getPixelPointer (x, y)) ? 1 : 0;
    return different;
}
} // namespace

// Catches a shadow's mask filled straight into the window's pixels other than the renderer fills it
// (a run's first pixel scaled like the others, a full value scaled, placed off by a pixel, past the
// clip, rounded or clamped otherwise), at 100 % and through the half scale the 200 % shadow is
// drawn under, under a component's offset; and what it cannot follow left to the renderer: a clip
// with two rectangles in one row of the mask, a path's clip, a scale that resamples the mask.
TEST (DropShadow, AStraightMaskFillGivesTheRenderersPixels)
{
    const auto mask = makeRunMask (53, 31, 7);
    struct Clip
    {
        const char* name;
        int straight; // 1: filled straight, 0: left to the renderer, -1: either, by where the mask lies, 2: done, drawing nothing
        std::function<void (juce::Graphics&)> apply;
    };
    const std::vector<Clip> clips {
        { "the whole image", 1, [] (juce::Graphics&) {} },
        { "a rectangle", 1, [] (juce::Graphics& g) { g.reduceClipRegion (juce::Rectangle<int> (14, 9, 33, 17)); } },
        { "a rectangle partly off the image", 1, [] (juce::Graphics& g) { g.reduceClipRegion (juce::Rectangle<int> (-20, 20, 70, 80)); } },
        { "rectangles above and below each other", 1,
          [] (juce::Graphics& g) {
              juce::RectangleList<int> both (juce::Rectangle<int> (10, 5, 40, 10));
              both.add (juce::Rectangle<int> (20, 15, 30, 12));
              g.getInternalContext().clipToRectangleList (both);
          } },
        // Nothing to draw into: nothing drawn, whatever the placement, as the renderer draws nothing.
        { "nothing", 2, [] (juce::Graphics& g) { g.reduceClipRegion (juce::Rectangle<int> (500, 500, 4, 4)); } },
        // Beside the hole two rectangles share rows: refused where the mask reaches them.
        { "rectangles round a hole", -1, [] (juce::Graphics& g) { g.excludeClipRegion (juce::Rectangle<int> (24, 14, 7, 5)); } },
        { "a path", 0, [] (juce::Graphics& g) {
             juce::Path ellipse;
             ellipse.addEllipse (3.0f, 4.0f, 50.0f, 30.0f);
             g.reduceClipRegion (ellipse);
         } },
    };
    struct Placement
    {
        const char* name;
        float scale, drawnAt; // the context's scale, and the scale added before the mask is drawn
        bool straight;
    };
    const Placement placements[] = {
        { "100 %", 1.0f, 1.0f, true },
        { "200 %, drawn at the window's pixels", 2.0f, 0.5f, true },
        { "150 %, resampled", 1.5f, 1.0f, false },
    };
    const juce::Colour colours[] = { juce::Colour (0x574fa3e0u), juce::Colour (0xff4fa3e0u), juce::Colour (0x00000000u) };
    for (const auto& placement : placements)
        for (const auto& clip : clips)
            for (const auto colour : colours)
                for (const auto position : { juce::Point<int> (9, 7), juce::Point<int> (-11, -5), juce::Point<int> (0, 0), juce::Point<int> (70, 48) })
                {
                    SCOPED_TRACE (juce::String (placement.name) + ", " + clip.name + ", " + colour.toDisplayString (true) + ", at " + position.toString());
                    const auto below = makeRawPixels (96, 72, 19);
                    auto expected = below.createCopy(), made = below.createCopy();
                    const auto prepare = [&] (juce::Graphics& g) {
                        g.setOrigin (2, 3);
                        clip.apply (g);
                        g.addTransform (juce::AffineTransform::scale (placement.scale));
                        g.addTransform (juce::AffineTransform::scale (placement.drawnAt));
                        g.setColour (colour);
                    };
                    {
                        juce::Graphics g (expected);
                        prepare (g);
                        g.drawImageAt (mask, position.x, position.y, true);
                    }
                    bool straight = false;
                    {
                        juce::Graphics g (made);
                        prepare (g);
                        straight = zorvi::ui::fillMaskStraight (g, mask, position);
                    }
                    if (clip.straight >= 0)
                    {
                        EXPECT_EQ (straight, clip.straight == 2 || (placement.straight && clip.straight == 1));
                    }
                    if (straight)
                    {
                        EXPECT_EQ (countDifferentStoredValues (made, expected), 0);
                    }
                    else
                    {
                        EXPECT_EQ (countDifferentStoredValues (made, below), 0) << "a refused fill drew something";
                    }
                }

    // Another format, or a fill that is not a colour, is the renderer's; so is a mask over the two
    // rectangles beside a hole.
    auto target = makeRawPixels (20, 20, 5);
    juce::Graphics g (target);
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (juce::Rectangle<int> (8, 8, 3, 3));
        EXPECT_FALSE (zorvi::ui::fillMaskStraight (g, mask, { 0, 0 }));
    }
    EXPECT_FALSE (zorvi::ui::fillMaskStraight (g, juce::Image (juce::Image::ARGB, 8, 8, true), { 1, 1 }));
    g.setGradientFill (juce::ColourGradient (juce::Colours::red, 0.0f, 0.0f, juce::Colours::blue, 20.0f, 0.0f, false));
    EXPECT_FALSE (zorvi::ui::fillMaskStraight (g, mask, { 1, 1 }));
}

namespace
{
// Two traces as the live waveform draws them (the upper one and the lower one at 0.72 of its
// height), broken where the learning band hides them.
std::pair<juce::Path, juce::Path> waveformTraces (float phase)
{
    juce::Path upper, lower;
    bool open = false;
    for (int i = 0; i < 192; ++i)
    {
        if (i >= 70 && i < 95)
        {
            open = false;
            continue;
        }
        const float x = 9.0f + 0.65f * (float) i;
        const float amplitude = 2.0f + 17.0f * std::abs (std::sin (0.37f * (float) i + phase));
        if (! open)
        {
            upper.startNewSubPath (x, 30.0f - amplitude);
            lower.startNewSubPath (x, 30.0f + 0.72f * amplitude);
            open = true;
        }
        else
        {
            upper.lineTo (x, 30.0f - amplitude);
            lower.lineTo (x, 30.0f + 0.72f * amplitude);
        }
    }
    return { upper, lower };
}

bool samePathData (const juce::Path& a, const juce::Path& b)
{
    juce::MemoryOutputStream first, second;
    a.writePathToStream (first);
    b.writePathToStream (second);
    return first.getMemoryBlock() == second.getMemoryBlock() && a.getBounds() == b.getBounds();
}
} // namespace

// Catches a live waveform whose shadow or upper line would differ from the ones drawn when the two
// traces were stroked together and the upper one stroked again for its line: the outline of the
// two traces one after the other is the outline of both stroked together, and the upper line
// filled from its outline is the line Graphics::strokePath draws, at 100 %, 150 % and 200 %.
TEST (DropShadow, TheWaveformsOutlinesAreTheStrokesOfItsTraces)
{
    const juce::PathStrokeType stroke (1.15f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    for (const float phase : { 0.0f, 0.8f, 2.1f })
    {
        const auto [upper, lower] = waveformTraces (phase);
        juce::Path both, together;
        both.addPath (upper);
        both.addPath (lower);
        stroke.createStrokedPath (together, both);
        juce::Path upperOutline, lowerOutline, joined;
        stroke.createStrokedPath (upperOutline, upper, {}, 2.0f);
        stroke.createStrokedPath (lowerOutline, lower, {}, 2.0f);
        joined.addPath (upperOutline);
        joined.addPath (lowerOutline);
        EXPECT_TRUE (samePathData (together, joined));

        for (const float scale : { 1.0f, 1.5f, 2.0f })
        {
            const ShadowCase c { "", scale, 8, {}, { 0, 0, 140, 64 } };
            juce::Path scaledOutline;
            const auto stroked = renderOver (c, [&] (juce::Graphics& g) {
                g.setColour (juce::Colour (0xf04fa3e0u));
                g.strokePath (upper, stroke);
            });
            const auto filled = renderOver (c, [&] (juce::Graphics& g) {
                stroke.createStrokedPath (scaledOutline, upper, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
                g.setColour (juce::Colour (0xf04fa3e0u));
                g.fillPath (scaledOutline);
            });
            EXPECT_EQ (countDifferentPixels (stroked, filled), 0);
        }
    }
}
