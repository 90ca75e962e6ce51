// The About panel: a card faded in over the work area by a press on the header logo, with the
// product's texts, the maker's credits, the version and one "Support" link. The panel keeps no
// state of its own: the editor holds the request, the fade and the link's rectangle and hover.
// Message thread only.

#include "ui/toolkit/AboutOverlay.h"
#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;
using AboutOverlay = Editor::AboutOverlayComponent;

namespace zorvi::ui
{
// The build's version (the project version in CMakeLists.txt), the one hosts are told as well.
const char* const aboutVersionText = JucePlugin_VersionString;

// Both the address printed on the card and the page the link opens are taken from this one URL, so
// a change here keeps them in step.
juce::URL aboutSupportPage()
{
    return juce::URL ("https://www.tovrinsound.com/support");
}

AboutLayout aboutLayout (juce::Rectangle<int> contentArea)
{
    AboutLayout layout;
    const auto area = contentArea.toFloat();
    // The two subtractions leave 32 units free on each side, and the height leaves 22 above and
    // below: a 1000 x 600 area at the origin gives a card of 936 x 556 at (32, 22). The clamps
    // stop a tiny area from producing a negative size.
    const float cardWidth = juce::jmax (0.0f, juce::jmax (0.0f, area.getWidth() - 36.0f) - 28.0f);
    const float cardHeight = juce::jmax (0.0f, juce::jmax (0.0f, area.getHeight() - 28.0f) - 16.0f);
    layout.card = { area.getX() + 32.0f, area.getY() + 22.0f, cardWidth, cardHeight };

    const juce::Rectangle<int> rounded (juce::roundToInt (layout.card.getX()), juce::roundToInt (layout.card.getY()),
                                        juce::roundToInt (layout.card.getWidth()), juce::roundToInt (layout.card.getHeight()));
    layout.content = { rounded.getX() + 28, rounded.getY() + 12, juce::jmax (0, rounded.getWidth() - 56),
                       juce::jmax (0, rounded.getHeight() - 24) };

    // Rows are taken from the content box; a row gets its height or whatever is left.
    auto rest = layout.content;
    // The bottom rows are cut first, so in a low window they keep their height and the last rows
    // from the top shrink first. Gaps and rows add up to 331 units, which takes a work area at
    // least 399 high.
    const auto logoRow = rest.removeFromBottom (14);
    rest.removeFromBottom (4);
    auto footer = rest.removeFromBottom (40);
    const auto emblemRow = rest.removeFromTop (64);
    rest.removeFromTop (5);
    layout.tagline = rest.removeFromTop (32);
    rest.removeFromTop (4);
    layout.description = rest.removeFromTop (62);
    rest.removeFromTop (4);
    layout.developer = rest.removeFromTop (15);
    rest.removeFromTop (4);
    layout.heading = rest.removeFromTop (13);
    layout.name = rest.removeFromTop (14);
    layout.contribution = rest.removeFromTop (13);
    rest.removeFromTop (4);
    layout.notice = rest.removeFromTop (12);
    layout.webAddress = rest.removeFromTop (12);
    const auto linkRow = rest.removeFromTop (15);
    footer.removeFromTop (5);
    layout.version = footer.removeFromTop (15);

    const float centreX = (float) layout.content.getX() + (float) layout.content.getWidth() / 2.0f;
    layout.makerLogo = { centreX - 23.0f, (float) logoRow.getY(), 46.0f, 14.0f };
    layout.emblem = { centreX - 24.0f, (float) emblemRow.getCentreY() - 32.0f, 48.0f, 64.0f };
    // Unlike the text rows, the link has a fixed 58 x 15 size and is only centred on its row, so
    // it does not shrink when that row does.
    layout.link = { layout.content.getX() + (layout.content.getWidth() - 58) / 2, linkRow.getY() + (linkRow.getHeight() - 15) / 2, 58, 15 };
    return layout;
}

float aboutFadeStep (float alpha, bool open)
{
    const float target = open ? 1.0f : 0.0f;
    // Each step covers a share of the distance left, so the fade starts fast and slows down:
    // opening from 0 gives 0.22, then about 0.39; closing from 1 gives 0.66, then about 0.44. It
    // only approaches its target, which is why updateAboutFade snaps the end of closing to 0.
    return alpha + (target - alpha) * (open ? 0.22f : 0.34f);
}
} // namespace zorvi::ui

namespace
{
// RGB at an alpha of factor x 255, rounded and capped at 255.
juce::Colour withAlphaFactor (juce::uint32 rgb, float factor)
{
    // Whatever alpha the incoming value carries is replaced, so a full ARGB value can be passed as
    // well. A factor of 0.18 becomes 46.
    return juce::Colour (rgb | 0xff000000u).withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (factor * 255.0f)));
}

juce::Colour withAlphaByte (juce::uint32 rgb, int alpha)
{
    return juce::Colour (rgb | 0xff000000u).withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
}
} // namespace

//==================================================================================================
AboutOverlay::AboutOverlayComponent (ZorviQuendalAudioProcessorEditor& ownerEditor)
    : owner (ownerEditor)
{
    setInterceptsMouseClicks (true, true);
}

bool AboutOverlay::isOverLink (juce::Point<float> windowPosition) const
{
    // The mouse position is in scaled pixels and the link's rectangle in logical units, so the
    // scale is divided out first: at 1.5, a position of (900, 600) is tested as (600, 400). The
    // right and bottom edges are outside, so an empty rectangle is never hit.
    const auto p = windowPosition / owner.getUiScaleFactor();
    const auto link = owner.aboutLinkArea;
    return p.x >= (float) link.getX() && p.x < (float) link.getRight() && p.y >= (float) link.getY() && p.y < (float) link.getBottom();
}

void AboutOverlay::mouseMove (const juce::MouseEvent& e)
{
    const bool hover = isOverLink (e.position);
    // Only a change of state goes on to the cursor and repaint, so moving within the link or
    // elsewhere on the panel costs no redraw.
    if (hover == owner.aboutLinkHovered)
        return;
    owner.aboutLinkHovered = hover;
    setMouseCursor (hover ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void AboutOverlay::mouseExit (const juce::MouseEvent&)
{
    // No further mouseMove arrives once the pointer has left, so the highlight has to be dropped
    // here.
    if (! owner.aboutLinkHovered)
        return;
    owner.aboutLinkHovered = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void AboutOverlay::mouseDown (const juce::MouseEvent& e)
{
    // The link is tested first, so a press on it leaves the panel open.
    if (isOverLink (e.position))
    {
        owner.openSupportPage();
        return;
    }
    if (owner.aboutOpen)
    {
        // Only the request is withdrawn; updateAboutFade then runs the alpha down and hides the
        // component.
        owner.aboutOpen = false;
        repaint();
    }
}

void AboutOverlay::paint (juce::Graphics& g)
{
    // From here on everything is drawn in logical units, the same ones aboutLayout and the link's
    // rectangle use.
    g.addTransform (juce::AffineTransform::scale (owner.getUiScaleFactor()));
    const float a = juce::jlimit (0.0f, 1.0f, owner.aboutAlpha);
    const auto area = owner.contentArea;
    if (area.getWidth() <= 0 || area.getHeight() <= 0 || a <= 0.0f)
        return;

    const auto layout = zorvi::ui::aboutLayout (area);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (255.0f * 0.72f * a))));
    g.fillRect (area);
    g.setColour (withAlphaFactor (0xf2e8d1u, 0.18f * a));
    g.fillRoundedRectangle (layout.card, 10.0f);
    g.setColour (withAlphaFactor (zorvi::ui::lightGold.getARGB(), 0.45f * a));
    g.drawRoundedRectangle (layout.card, 10.0f, 1.0f);

    const auto strong = withAlphaFactor (0xf6f1e2u, 0.94f * a);
    const auto body = withAlphaFactor (0xf6f1e2u, 0.72f * a);
    // The other gold tones are shares of this rounded byte. At full fade it is 242, which gives
    // 198 for the address, 184 for the link (242 when hovered) and 155 for the version.
    const int goldAlpha = juce::jmin (255, juce::roundToInt (0.95f * a * 255.0f));
    const auto gold = withAlphaByte (zorvi::ui::lightGold.getARGB(), goldAlpha);
    const auto webAddress = withAlphaByte (zorvi::ui::lightGold.getARGB(), juce::roundToInt (0.82f * (float) goldAlpha));
    const auto link = withAlphaByte (zorvi::ui::lightGold.getARGB(), juce::roundToInt ((owner.aboutLinkHovered ? 1.0f : 0.76f) * (float) goldAlpha));
    const auto version = withAlphaByte (zorvi::ui::lightGold.getARGB(), juce::roundToInt (0.64f * (float) goldAlpha));

    owner.aboutLinkArea = {};

    if (owner.makerLogoDrawable != nullptr)
        owner.makerLogoDrawable->drawWithin (g, layout.makerLogo, juce::RectanglePlacement::centred, a);
    if (owner.flowerDrawable != nullptr)
        owner.flowerDrawable->drawWithin (g, layout.emblem, juce::RectanglePlacement::centred, a);

    // Sets font and colour on every call, so the rows do not depend on their order. The inset
    // narrows the row on both sides, and a minimum scale of 0 leaves the squeezing limit to JUCE's
    // default.
    const auto text = [&g] (const juce::String& words, juce::Rectangle<int> row, int inset, bool bold, juce::Colour colour, int lines,
                            float minimumScale) {
        g.setFont (juce::Font (11.0f, bold ? juce::Font::bold : juce::Font::plain));
        g.setColour (colour);
        g.drawFittedText (words, row.reduced (inset, 0), juce::Justification::centred, lines, minimumScale);
    };
    text ("Zorvi Quendal transforms drum recordings into organized, production-ready sample libraries.", layout.tagline, 22, true,
          strong, 2, 0.82f);
    text ("Record live sessions or import multichannel recordings, automatically detect individual hits, and arrange them into "
          "velocity and round-robin layers while keeping every microphone perfectly aligned. Review the matrix, correct only the "
          "samples that need attention, and export a consistently named library ready for use in your sampler or production workflow.",
          layout.description, 18, false, body, 5, 0.86f);
    text ("Developed by TOVRIN Sound", layout.developer, 0, true, strong, 1, 0.0f);
    text ("SPECIAL THANKS", layout.heading, 0, true, gold, 1, 0.0f);
    text ("Maren Oskvik", layout.name, 0, true, strong, 1, 0.0f);
    text ("Professional workflow feedback and beta testing", layout.contribution, 0, false, body, 1, 0.0f);
    text (juce::String (juce::CharPointer_UTF8 ("\xc2\xa9")) + " 2026 TOVRIN Sound. All rights reserved.", layout.notice, 0, false, body, 1, 0.0f);
    text (zorvi::ui::aboutSupportPage().getDomain(), layout.webAddress, 0, false, webAddress, 1, 0.0f);

    // Handed to the editor for isOverLink, so the mouse is tested against the place where the link
    // was last painted.
    owner.aboutLinkArea = layout.link;
    g.setFont (juce::Font (11.0f, juce::Font::underlined));
    g.setColour (link);
    g.drawFittedText ("Support", layout.link, juce::Justification::centred, 1);

    text (juce::String ("VERSION ") + zorvi::ui::aboutVersionText, layout.version, 0, false, version, 1, 0.74f);
}

//==================================================================================================
void Editor::openAboutOverlay()
{
    // A repeated request changes nothing. The alpha is left alone below, so a panel reopened while
    // fading out rises again from where it is.
    if (aboutOpen)
        return;
    aboutOpen = true;
    clearManualControlHover();
    aboutOverlay.setVisible (true);
    // Passing false raises the panel without giving it the keyboard focus.
    aboutOverlay.toFront (false);
    aboutOverlay.repaint();
    keepKeyboardFocusInFront();
}

void Editor::updateAboutFade()
{
    const float before = aboutAlpha;
    aboutAlpha = zorvi::ui::aboutFadeStep (aboutAlpha, aboutOpen);
    // The closing fade ends here: from 1 the alpha first falls below 0.01 on the twelfth tick. A
    // closed panel also takes this branch on each later tick, with nothing left to change.
    if (aboutAlpha < zorvi::ui::aboutHiddenBelow && ! aboutOpen)
    {
        aboutAlpha = 0.0f;
        if (aboutOverlay.isVisible())
            aboutOverlay.setVisible (false);
    }
    else if (aboutOpen)
    {
        if (! aboutOverlay.isVisible())
            aboutOverlay.setVisible (true);
        // Repeated on each tick, so the open panel returns above any sibling raised in the
        // meantime. This is why showOnlyFrontCard closes it when a card is in front.
        aboutOverlay.toFront (false);
    }
    else
    {
        // Still fading out: the panel stays visible, and keeps taking clicks, until the branch
        // above snaps the alpha to 0.
        aboutOverlay.setVisible (aboutAlpha > 0.0f);
        if (aboutOverlay.isVisible())
            aboutOverlay.toFront (false);
    }
    // Close to fully open the steps become too small to see, and repainting stops once a step is
    // 0.001 or less.
    if (std::abs (aboutAlpha - before) > 0.001f)
        aboutOverlay.repaint();
}

void Editor::hideAboutOverlayAtOnce()
{
    if (aboutOpen)
    {
        // The request must go as well as the alpha, or the next updateAboutFade would show the
        // panel again.
        aboutOpen = false;
        aboutOverlay.repaint();
    }
    aboutAlpha = 0.0f;
    aboutOverlay.setVisible (false);
}

void Editor::openSupportPage()
{
    // With no launcher set, the press on the link does nothing.
    if (webPageLauncher)
        webPageLauncher (zorvi::ui::aboutSupportPage());
}
