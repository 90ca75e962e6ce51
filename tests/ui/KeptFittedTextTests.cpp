// A text whose arrangement is kept between paints draws the pixels the framework's own fitted text
// draws, and follows every change of what it is asked to draw: the text, the font, the box and the
// fitting, each changed alone in turn. Its glyphs filled from the tables kept for them draw the
// framework's pixels under every clip, origin, colour and scale a paint gives them, and a frame like
// the one before fills what it kept.

#include "ui/editor/KeptFittedText.h"
#include "ui/editor/KeptGlyphFills.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
struct FittedTextCase
{
    const char* what;
    juce::String text;
    juce::Font font;
    juce::Rectangle<int> box;
    juce::Justification justification;
    int lines;
    float minimumScale;
    juce::Colour colour;
};

// Pixels that differ at all between two images of the same size.
int differentPixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += da.getPixelColour (x, y).getARGB() != db.getPixelColour (x, y).getARGB() ? 1 : 0;
    return count;
}

int colouredPixels (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += data.getPixelColour (x, y).getAlpha() != 0 ? 1 : 0;
    return count;
}

// Each case changes one thing of the one before it, so that a kept arrangement that missed it would
// be drawn where the framework draws another.
std::vector<FittedTextCase> fittedTextCases()
{
    const juce::Font bold (11.0f, juce::Font::bold), plain (11.0f, juce::Font::plain), taller (13.0f, juce::Font::bold);
    const auto orange = juce::Colour (0xffe0702a);
    const juce::Rectangle<int> box (10, 4, 72, 8), moved (13, 6, 72, 8), narrow (13, 6, 60, 8), wide (13, 6, 100, 8), tall (13, 6, 60, 26);
    const auto left = juce::Justification::centredLeft, right = juce::Justification::centredRight;
    const juce::String shortText ("NF -40dB"), longText ("NF MANUAL -96.0dB AND MORE");
    return {
        { "first text", shortText, bold, box, left, 1, 0.6f, orange },
        { "the same again (kept)", shortText, bold, box, left, 1, 0.6f, orange },
        { "another colour (the arrangement stays)", shortText, bold, box, left, 1, 0.6f, juce::Colours::white },
        { "another text", "NF -39dB", bold, box, left, 1, 0.6f, orange },
        { "another style", "NF -39dB", plain, box, left, 1, 0.6f, orange },
        { "another height", "NF -39dB", taller, box, left, 1, 0.6f, orange },
        { "the box moved", "NF -39dB", taller, moved, left, 1, 0.6f, orange },
        { "a longer text", longText, taller, moved, left, 1, 0.6f, orange },
        { "a narrower box", longText, taller, narrow, left, 1, 0.6f, orange },
        { "another least scale", longText, taller, narrow, left, 1, 0.9f, orange },
        { "a shorter text", shortText, taller, narrow, left, 1, 0.9f, orange },
        { "a wider box", shortText, taller, wide, left, 1, 0.9f, orange },
        { "another justification", shortText, taller, wide, right, 1, 0.9f, orange },
        { "a longer text again", longText, taller, wide, right, 1, 0.9f, orange },
        { "a taller box", longText, taller, tall.withWidth (100), right, 1, 0.9f, orange },
        { "a narrower tall box", longText, taller, tall, right, 1, 0.9f, orange },
        { "two lines allowed", longText, taller, tall, right, 2, 0.9f, orange },
        { "one line again", longText, taller, tall, right, 1, 0.9f, orange },
    };
}

void drawCase (juce::Graphics& g, const FittedTextCase& c, zorvi::ui::KeptFittedText* kept)
{
    g.setFont (c.font);
    g.setColour (c.colour);
    if (kept != nullptr)
        kept->draw (g, c.text, c.box, c.justification, c.lines, c.minimumScale);
    else
        g.drawFittedText (c.text, c.box, c.justification, c.lines, c.minimumScale);
}

class KeptFittedTextAtScale : public ::testing::TestWithParam<int>
{
};

TEST_P (KeptFittedTextAtScale, DrawsTheFrameworksPixelsAndFollowsEveryChange)
{
    const int scale = GetParam();
    zorvi::ui::KeptFittedText kept;
    const auto paint = [scale] (const std::function<void (juce::Graphics&)>& draw) {
        juce::Image image (juce::Image::ARGB, 140 * scale, 40 * scale, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        draw (g);
        return image;
    };
    for (const auto& c : fittedTextCases())
    {
        SCOPED_TRACE (c.what);
        const auto keptPixels = paint ([&] (juce::Graphics& g) { drawCase (g, c, &kept); });
        const auto stockPixels = paint ([&] (juce::Graphics& g) { drawCase (g, c, nullptr); });
        EXPECT_GT (colouredPixels (stockPixels), 20);
        EXPECT_EQ (differentPixels (keptPixels, stockPixels), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, KeptFittedTextAtScale, ::testing::Values (1, 2));

TEST (KeptFittedText, DrawsNothingWhereTheFrameworkDrawsNothing)
{
    zorvi::ui::KeptFittedText kept;
    const auto first = fittedTextCases().front();
    const struct
    {
        const char* what;
        juce::String text;
        juce::Rectangle<int> box, clip;
    } cases[] = {
        { "no text", {}, first.box, { 0, 0, 140, 40 } },
        { "an empty box", first.text, first.box.withWidth (0), { 0, 0, 140, 40 } },
        { "a box outside the clip", first.text, first.box, { 100, 0, 40, 40 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Image image (juce::Image::ARGB, 140, 40, true);
        {
            juce::Graphics g (image);
            g.reduceClipRegion (c.clip);
            g.setFont (first.font);
            g.setColour (first.colour);
            kept.draw (g, c.text, c.box, first.justification, first.lines, first.minimumScale);
        }
        EXPECT_EQ (colouredPixels (image), 0);
    }
    // What it kept before stays usable: the first text is drawn again as the framework draws it.
    juce::Image keptImage (juce::Image::ARGB, 140, 40, true), stockImage (juce::Image::ARGB, 140, 40, true);
    {
        juce::Graphics g (keptImage);
        drawCase (g, first, &kept);
    }
    {
        juce::Graphics g (stockImage);
        drawCase (g, first, nullptr);
    }
    EXPECT_EQ (differentPixels (keptImage, stockImage), 0);
}

struct Frame
{
    const char* what;
    std::vector<juce::Rectangle<int>> clip; // in units
    juce::Point<int> origin;                // in units
    juce::Colour colour;
};

// The read-out's texts as the window lays them out, one squeezed to fit.
juce::GlyphArrangement arrangementOf (const juce::String& text, juce::Rectangle<float> box, float minimumScale)
{
    juce::GlyphArrangement arrangement;
    arrangement.addFittedText (juce::Font (11.0f, juce::Font::bold), text, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                               juce::Justification::centredLeft, 1, minimumScale);
    return arrangement;
}
} // namespace

// Catches kept tables filled for a clip, origin, colour or scale they were not made for (a read-out
// under the band of the live traces whose height moves from frame to frame, a window repainted in
// another place, a flash that brightens the text), or placed otherwise than the renderer places a
// glyph: each frame, drawn twice in a row, gives the framework's pixels, and the second draw of a
// frame fills the tables the first one made.
TEST (KeptGlyphFills, FillTheFrameworksPixelsUnderEveryFrameOfAPaint)
{
    const auto orange = juce::Colour (0xffe0702au), white = juce::Colour (0xfff4f0e8u), dim = juce::Colour (0x80e0702au);
    const Frame frames[] = {
        { "the whole image", { { 0, 0, 140, 40 } }, {}, orange },
        { "a band over the text", { { 5, 8, 120, 22 } }, {}, orange },
        { "the band taller above (the same within the text's reach)", { { 5, 2, 120, 28 } }, {}, orange },
        { "a band across the text's rows", { { 5, 14, 120, 4 } }, {}, orange },
        { "two parts that split the text", { { 0, 0, 30, 40 }, { 52, 10, 60, 20 } }, {}, orange },
        { "the text moved by a unit", { { 0, 0, 140, 40 } }, { 1, 3 }, orange },
        { "a bright colour (its levels raised)", { { 0, 0, 140, 40 } }, { 1, 3 }, white },
        { "half opaque", { { 0, 0, 140, 40 } }, { 1, 3 }, dim },
        { "nothing of the text", { { 0, 30, 140, 10 } }, {}, orange },
    };
    for (const float scale : { 1.0f, 1.5f, 2.0f })
        for (const auto& [text, minimumScale] : { std::pair<juce::String, float> { "NF -40dB", 0.6f }, { "NF MANUAL -96.0dB LONGER", 0.6f } })
        {
            const auto arrangement = arrangementOf (text, { 10.0f, 10.0f, 72.0f, 12.0f }, minimumScale);
            zorvi::ui::KeptGlyphFills kept;
            for (const auto& frame : frames)
            {
                SCOPED_TRACE (juce::String (scale) + " " + text + ": " + frame.what);
                const auto paint = [&] (const std::function<void (juce::Graphics&)>& draw) {
                    juce::Image image (juce::Image::ARGB, juce::roundToInt (140.0f * scale), juce::roundToInt (40.0f * scale), true,
                                       juce::SoftwareImageType());
                    juce::Graphics g (image);
                    g.fillAll (juce::Colour (0xff1c2026u));
                    juce::RectangleList<int> region;
                    for (const auto& part : frame.clip)
                        region.add (part.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer());
                    if (g.reduceClipRegion (region))
                    {
                        g.addTransform (juce::AffineTransform::scale (scale));
                        g.setOrigin (frame.origin);
                        g.setColour (frame.colour);
                        draw (g);
                    }
                    return image;
                };
                const auto stock = paint ([&] (juce::Graphics& g) { arrangement.draw (g); });
                const auto first = paint ([&] (juce::Graphics& g) { EXPECT_TRUE (kept.draw (g, arrangement)); });
                const int madeAfterFirst = kept.tablesMade();
                const auto second = paint ([&] (juce::Graphics& g) { EXPECT_TRUE (kept.draw (g, arrangement)); });
                EXPECT_EQ (differentPixels (first, stock), 0);
                EXPECT_EQ (differentPixels (second, stock), 0);
                EXPECT_EQ (kept.tablesMade(), madeAfterFirst);
            }
        }
}

// Catches kept tables filled into a context the renderer draws glyphs into otherwise (a rotated
// one fills each glyph's outline as a path): there it draws nothing and says so.
TEST (KeptGlyphFills, LeavesARotatedContextToTheFramework)
{
    const auto arrangement = arrangementOf ("NF -40dB", { 10.0f, 10.0f, 72.0f, 12.0f }, 0.6f);
    zorvi::ui::KeptGlyphFills kept;
    juce::Image image (juce::Image::ARGB, 140, 40, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::rotation (0.3f));
    g.setColour (juce::Colours::white);
    EXPECT_FALSE (kept.draw (g, arrangement));
    EXPECT_EQ (kept.tablesMade(), 0);
}
