// The About panel: its layout and fade without a window, then the logo press, the link, the fade
// and the hover through the window's peer.

#include "MainWindowHarness.h"
#include "ui/toolkit/AboutOverlay.h"

using namespace zorvi::ui::testing;

// Catches a card, row or link placed off the layout of the standard work area.
TEST (AboutLayout, StandardWorkArea)
{
    const auto layout = zorvi::ui::aboutLayout ({ 0, 69, 700, 477 });
    EXPECT_EQ (layout.card, juce::Rectangle<float> (32.0f, 91.0f, 636.0f, 433.0f));
    EXPECT_EQ (layout.content, juce::Rectangle<int> (60, 103, 580, 409));
    EXPECT_EQ (layout.makerLogo, juce::Rectangle<float> (327.0f, 498.0f, 46.0f, 14.0f));
    EXPECT_EQ (layout.emblem, juce::Rectangle<float> (326.0f, 103.0f, 48.0f, 64.0f));
    EXPECT_EQ (layout.link, juce::Rectangle<int> (321, 361, 58, 15));
    EXPECT_EQ (layout.version, juce::Rectangle<int> (60, 459, 580, 15));
    EXPECT_EQ (layout.tagline, juce::Rectangle<int> (60, 172, 580, 32));

    // A work area too small for every row gives the rows what is left, never a negative size.
    const auto tiny = zorvi::ui::aboutLayout ({ 0, 0, 100, 120 });
    EXPECT_GE (tiny.content.getHeight(), 0);
    EXPECT_GE (tiny.link.getHeight(), 0);
    EXPECT_EQ (zorvi::ui::aboutLayout ({ 0, 0, 0, 0 }).card.getWidth(), 0.0f);
}

// Catches a fade with the wrong rates.
TEST (AboutLayout, FadeRates)
{
    EXPECT_FLOAT_EQ (zorvi::ui::aboutFadeStep (0.0f, true), 0.22f);
    EXPECT_FLOAT_EQ (zorvi::ui::aboutFadeStep (0.5f, true), 0.5f + 0.5f * 0.22f);
    EXPECT_FLOAT_EQ (zorvi::ui::aboutFadeStep (1.0f, false), 0.66f);
}

// Catches a panel that does not open from the logo, does not fade, stops taking clicks before it
// has faded out, or stays visible after.
TEST (AboutOverlay, OpensFadesAndCloses)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.learnFloors();
    window.click (e.logoArea.toFloat().getCentre());
    EXPECT_TRUE (e.aboutOpen);
    EXPECT_TRUE (e.aboutOverlay.isVisible());
    window.uiTick();
    EXPECT_FLOAT_EQ (e.aboutAlpha, 0.22f);
    for (int i = 0; i < 30; ++i)
        window.uiTick();
    EXPECT_GT (e.aboutAlpha, 0.99f);
    EXPECT_GT (window.render().getPixelAt (100, 300).getRed(), 0x20) << "the card is drawn";

    // A press outside the link starts the fade out; the panel keeps taking clicks meanwhile.
    window.click ({ 100.0f, 300.0f });
    EXPECT_FALSE (e.aboutOpen);
    window.uiTick();
    EXPECT_NEAR (e.aboutAlpha, 0.66f, 0.01f);
    EXPECT_TRUE (e.aboutOverlay.isVisible());
    window.click (window.centreOf (e.listenButton));
    EXPECT_FALSE (window.processor().listening.load()) << "LISTEN took a click through the fading panel";

    int ticks = 0;
    while (e.aboutOverlay.isVisible() && ticks < 40)
    {
        window.uiTick();
        ++ticks;
    }
    EXPECT_FALSE (e.aboutOverlay.isVisible());
    EXPECT_EQ (e.aboutAlpha, 0.0f);
    EXPECT_EQ (ticks, 11) << "hidden once the fade is below 0.01";
    EXPECT_TRUE (window.openedPages.isEmpty());
}

// Catches a link hit test that forgets the UI scale, or a link press that closes the panel.
TEST (AboutOverlay, LinkAt150Percent)
{
    MainWindowHarness window (true, 1);
    auto& e = window.editor();
    window.click (e.logoArea.toFloat().getCentre());
    for (int i = 0; i < 20; ++i)
        window.uiTick();
    window.render();
    ASSERT_EQ (e.aboutLinkArea, juce::Rectangle<int> (321, 361, 58, 15));

    window.click (juce::Point<float> (482.0f, 542.0f) / 1.5f);
    EXPECT_EQ (window.openedPages, juce::StringArray ("https://www.tovrinsound.com/support"));
    EXPECT_TRUE (e.aboutOpen) << "the panel stays open";

    window.click (juce::Point<float> (481.0f, 541.0f) / 1.5f);
    EXPECT_EQ (window.openedPages.size(), 1);
    EXPECT_FALSE (e.aboutOpen);
}

// Catches a link that does not brighten and show the pointing hand on hover, or keeps both after
// the pointer has left.
TEST (AboutOverlay, LinkHover)
{
    MainWindowHarness window;
    auto& e = window.editor();
    window.click (e.logoArea.toFloat().getCentre());
    for (int i = 0; i < 30; ++i)
        window.uiTick();
    const auto brightest = [&window, &e] {
        const auto image = window.render();
        int best = 0;
        for (int y = e.aboutLinkArea.getY(); y < e.aboutLinkArea.getBottom(); ++y)
            for (int x = e.aboutLinkArea.getX(); x < e.aboutLinkArea.getRight(); ++x)
                best = juce::jmax (best, (int) image.getPixelAt (x, y).getRed());
        return best;
    };
    const int plain = brightest();

    window.move (e.aboutLinkArea.toFloat().getCentre());
    EXPECT_TRUE (e.aboutLinkHovered);
    EXPECT_EQ (e.aboutOverlay.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    const int hovered = brightest();
    EXPECT_GT (hovered, plain + 20) << plain << " -> " << hovered;

    window.move ({ 100.0f, 300.0f });
    EXPECT_FALSE (e.aboutLinkHovered);
    EXPECT_EQ (e.aboutOverlay.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    window.move (e.aboutLinkArea.toFloat().getCentre());
    window.move ({ -20.0f, -20.0f });
    EXPECT_FALSE (e.aboutLinkHovered) << "leaving the window keeps the hover";
    EXPECT_EQ (brightest(), plain);
}
