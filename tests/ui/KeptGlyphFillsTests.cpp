// A text's glyphs filled from the tables kept for it draw the pixels the framework's own glyph
// drawing gives, under every clip, origin, colour and scale a paint gives them, and a frame like
// the one before fills what it kept.

#include "ui/editor/KeptGlyphFills.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
int differentPixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += da.getPixelColour (x, y).getARGB() != db.getPixelColour (x, y).getARGB() ? 1 : 0;
    return count;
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
