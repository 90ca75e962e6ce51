// A text whose arrangement is kept between paints draws the pixels the framework's own fitted text
// draws, and follows every change of what it is asked to draw: the text, the font, the box and the
// fitting, each changed alone in turn.

#include "ui/editor/KeptFittedText.h"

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
} // namespace
