// The window's background, resampled to the window's size on a worker: the picture is the one the
// paint made itself before, and no paint of the window resamples it once the window is sized.

#include "MainWindowHarness.h"

#include "ui/editor/ResampledBackground.h"

using namespace zorvi::ui::testing;

namespace
{
// A translucent gradient with a hard edge, so that resampling and the black beneath both show.
juce::Image makeOriginal()
{
    juce::Image image (juce::Image::ARGB, 300, 200, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x80ff8020u), 0.0f, 0.0f, juce::Colour (0xff2040ffu), 300.0f, 200.0f, false));
    g.fillAll();
    g.setColour (juce::Colours::white);
    g.fillRect (100, 60, 37, 41);
    return image;
}

// The number of pixels where two images differ (any size difference counts as all).
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return std::max (1, a.getWidth() * a.getHeight());
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return differing;
}
} // namespace

// Catches a worker that resamples differently from the paint (another quality, no black beneath).
TEST (ResampledBackground, TheWorkersImageIsTheOneThePaintMadeItself)
{
    const auto original = makeOriginal();
    for (const auto& [width, height] : std::vector<std::pair<int, int>> { { 700, 573 }, { 1050, 860 }, { 1400, 1146 }, { 1, 1 } })
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        zorvi::ui::ResampledBackground background;
        background.request (original, width, height);
        const auto shown = background.get (original, width, height);
        EXPECT_EQ (background.madeInPlace(), 0);
        EXPECT_FALSE (shown.hasAlphaChannel());
        EXPECT_EQ (differingPixels (shown, zorvi::ui::ResampledBackground::resample (original, width, height)), 0);

        // Drawn over black at the window's size, as the paint drew it before it was kept.
        juce::Image reference (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (reference);
            g.fillAll (juce::Colours::black);
            g.drawImageAt (original.rescaled (width, height, juce::Graphics::highResamplingQuality), 0, 0);
        }
        EXPECT_EQ (differingPixels (shown, reference), 0);
    }
}

// Catches an image of a former size shown after the window's size changed, or a size never asked
// for left unmade.
TEST (ResampledBackground, EveryAnswerHasTheSizeAskedFor)
{
    const auto original = makeOriginal();
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> requests;
        std::pair<int, int> asked;
        int madeInPlace;
    };
    for (const auto& c : { Case { "asked for before", { { 700, 573 } }, { 700, 573 }, 0 },
                           Case { "never asked for", {}, { 700, 573 }, 1 },
                           Case { "another size asked for", { { 1400, 1146 } }, { 700, 573 }, 1 },
                           Case { "the size asked for last", { { 700, 573 }, { 1400, 1146 } }, { 1400, 1146 }, 0 },
                           Case { "a size asked for before another", { { 700, 573 }, { 1400, 1146 } }, { 700, 573 }, 1 },
                           Case { "the same size asked for twice", { { 700, 573 }, { 700, 573 } }, { 700, 573 }, 0 } })
    {
        SCOPED_TRACE (c.what);
        zorvi::ui::ResampledBackground background;
        for (const auto& [width, height] : c.requests)
            background.request (original, width, height);
        const auto shown = background.get (original, c.asked.first, c.asked.second);
        EXPECT_EQ (shown.getWidth(), c.asked.first);
        EXPECT_EQ (shown.getHeight(), c.asked.second);
        EXPECT_EQ (background.madeInPlace(), c.madeInPlace);
        // Asked again, it is the one kept.
        EXPECT_EQ (background.get (original, c.asked.first, c.asked.second).getPixelData(), shown.getPixelData());
        EXPECT_EQ (background.madeInPlace(), c.madeInPlace);
    }

    zorvi::ui::ResampledBackground none;
    none.request ({}, 700, 573);
    EXPECT_FALSE (none.get ({}, 700, 573).isValid());
    EXPECT_EQ (none.madeInPlace(), 0);
}

// Catches the window resampling its background inside a paint again (at start or after a new UI
// scale), or showing another picture than the background resampled to its size.
TEST (ResampledBackground, TheWindowsPaintsNeverResampleIt)
{
    MainWindowHarness window (true, 1);
    auto& e = window.editor();
    ASSERT_TRUE (e.backgroundImage.isValid());
    for (const auto preset : { Editor::uiScale150, Editor::uiScale200, Editor::uiScale100 })
    {
        SCOPED_TRACE ((int) preset);
        if (preset != Editor::uiScale150)
            e.applyUiScalePreset (preset, false);
        const auto shown = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (e.resampledBackground.madeInPlace(), 0);

        // A corner of the header, where only the background shows.
        const auto expected = zorvi::ui::ResampledBackground::resample (e.backgroundImage, e.getWidth(), e.getHeight());
        for (const auto& [x, y] : std::vector<std::pair<int, int>> { { 2, 2 }, { e.getWidth() - 3, 3 } })
            EXPECT_EQ (shown.getPixelAt (x, y).getARGB(), expected.getPixelAt (x, y).getARGB()) << x << ", " << y;
    }
}
