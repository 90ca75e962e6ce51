/*
 * Supplies the property names, SVG artwork, font sizes and rectangles that the header controls are
 * drawn with. Apart from the property names, these are functions whose results follow from their
 * arguments, so they can be called in any order. An icon passes from getHeaderIconArtwork through
 * recolourSvgArtwork, and is then placed and faded by headerIconTargetArea and headerIconOpacity.
 * Button text takes its height from headerTextButtonFontHeight and, when it has a line break, is
 * narrowed by fitLineBrokenText.
 */
#include "ui/toolkit/HeaderStyling.h"

namespace zorvi::ui
{
namespace headerProperty
{
    // Setting and reading a style must go through the same key. These objects are built during
    // static initialisation, so the initialiser of a static object in another source file cannot
    // count on them.
    const juce::Identifier uiScale ("uiScale");
    const juce::Identifier scaleCornerWithUi ("scaleCornerWithUi");
    const juce::Identifier buttonCornerSize ("buttonCornerSize");
    const juce::Identifier activeFillAlpha ("activeFillAlpha");
    const juce::Identifier transparentFill ("transparentFill");
    const juce::Identifier borderUsesButtonColour ("borderUsesButtonColour");
    const juce::Identifier hoverFillAlpha ("hoverFillAlpha");
    const juce::Identifier pressedFillAlpha ("pressedFillAlpha");
    const juce::Identifier borderAlpha ("borderAlpha");
    const juce::Identifier forceDimmed ("forceDimmed");
    const juce::Identifier headerTextOnly ("headerTextOnly");
    const juce::Identifier carouselSideAction ("carouselSideAction");
    const juce::Identifier secondaryLabel ("secondaryLabel");
    const juce::Identifier importAnalysisIcon ("importAnalysisIcon");
    const juce::Identifier helpText ("helpText");
} // namespace headerProperty

juce::String svgColourHex (juce::Colour colour)
{
    // Alpha is dropped, and the padding restores leading zeros that the hex conversion leaves out:
    // pure blue gives "ff" and becomes "0000FF".
    return juce::String::toHexString ((int) (colour.getARGB() & 0x00ffffffu)).paddedLeft ('0', 6).toUpperCase();
}

juce::String recolourSvgArtwork (const juce::String& svgText, juce::Colour colour)
{
    const auto replacement = "#" + svgColourHex (colour);
    // This is plain text replacement: any "black" or "#000000" in the SVG changes, wherever it
    // stands. Artwork has to use one of these two spellings to take the button's colour.
    return svgText.replace ("black", replacement).replace ("#000000", replacement);
}

// The toggle state matters to the speaker alone, which is also the answer for any name not matched
// before it.
juce::String getHeaderIconArtwork (const juce::String& iconName, bool toggledOn)
{
    static const juce::String lens ("M10 17C13.866 17 17 13.866 17 10C17 6.13401 13.866 3 10 3C6.13401 3 3 6.13401 3 10C3 13.866 6.13401 17 10 17Z");
    static const juce::String handle ("M20.9992 21L14.9492 14.95");
    static const juce::String bar ("M6 10H14");
    static const juce::String upright ("M10 6V14");

    auto stroked = [] (const juce::String& d)
    {
        return "<path d=\"" + d + "\" stroke=\"#000000\" stroke-width=\"1.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
    };

    if (iconName == "zoomIn" || iconName == "zoomOut")
    {
        auto body = stroked (lens) + stroked (handle) + stroked (bar);
        if (iconName == "zoomIn")
            body += stroked (upright);
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\">" + body + "</svg>";
    }

    if (iconName == "fit")
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 582 582\" fill=\"none\">"
               "<path fill-rule=\"evenodd\" clip-rule=\"evenodd\" d=\"M0 0V181.818H36.3636V36.3636H545.455V181.818H581.818V0H0ZM0 400V581.818H581.818V400H545.455V545.455H36.3636V400H0Z\" fill=\"black\"/>"
               "<path fill-rule=\"evenodd\" clip-rule=\"evenodd\" d=\"M581.818 290.908L400 109.09V472.726L581.818 290.908Z\" fill=\"black\"/>"
               "<path fill-rule=\"evenodd\" clip-rule=\"evenodd\" d=\"M0 290.908L181.818 109.09V472.726L0 290.908Z\" fill=\"black\"/>"
               "<path d=\"M436.378 254.529H145.469V327.257H436.378V254.529Z\" fill=\"black\"/>"
               "</svg>";

    // On shows the bare speaker; off adds two crossing lines beside it.
    const juce::String speakerPath = toggledOn
        ? "M158.333 191.667L358.333 25V625L158.333 458.333H91.6667C54.8477 458.333 25 428.487 25 391.667V258.333C25 221.514 54.8477 191.667 91.6667 191.667H158.333Z"
        : "M458.333 225L658.333 425M658.333 225L458.333 425M358.333 25L158.333 191.667H91.6667C54.8477 191.667 25 221.514 25 258.333V391.667C25 428.487 54.8477 458.333 91.6667 458.333H158.333L358.333 625V25Z";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 684 650\" fill=\"none\"><path d=\"" + speakerPath
           + "\" stroke=\"black\" stroke-width=\"50\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
}

float headerTextButtonFontHeight (int buttonHeight, float uiScale)
{
    // Between the limits the text is 0.43 of the height: 29 px at scale 1 gives 12.47 px, while 20
    // px would give 8.6 and is raised to 11.
    return juce::jlimit (11.0f * uiScale, 16.0f * uiScale, 0.43f * (float) buttonHeight);
}

juce::Font fitLineBrokenText (const juce::Font& font, const juce::String& text, int width, float uiScale)
{
    if (! text.containsChar ('\n'))
        return font;
    // Fitting is done at logical size and then enlarged, so that each scale shrinks the text in
    // the same proportion: a 24 px font in 120 px at scale 2 is fitted as 12 px in 60 px. The
    // inner call passes 1, which ends the recursion.
    if (uiScale > 0.0f && uiScale != 1.0f)
    {
        const auto logical = fitLineBrokenText (font.withHeight (font.getHeight() / uiScale), text,
                                                juce::roundToInt ((float) width / uiScale), 1.0f);
        return logical.withHeight (logical.getHeight() * uiScale);
    }
    float widest = 0.0f;
    for (const auto& line : juce::StringArray::fromLines (text))
        widest = juce::jmax (widest, font.getStringWidthFloat (line));
    // Text that already fits keeps its font, and a measured width of 0 must not reach the division
    // below.
    if (widest <= (float) width || widest <= 0.0f)
        return font;
    // Widths follow the height only roughly (hinting, kerning): step down until the line fits.
    auto fitted = font.withHeight (font.getHeight() * (float) juce::jmax (width, 1) / widest);
    // Eight steps of 3 percent take off at most about 22 percent, so the result may still be
    // slightly too wide.
    for (int step = 0; step < 8 && fitted.getHeight() > 1.0f; ++step)
    {
        float now = 0.0f;
        for (const auto& line : juce::StringArray::fromLines (text))
            now = juce::jmax (now, fitted.getStringWidthFloat (line));
        if (now <= (float) width)
            break;
        fitted = fitted.withHeight (fitted.getHeight() * 0.97f);
    }
    return fitted;
}

SlotBankTextLayout slotBankTextLayout (int width, int height)
{
    const int innerWidth = juce::jmax (0, width - 2);
    const int textHeight = juce::jmax (0, height);
    // Brackets are half the height wide but at least 5 px. At 100 by 28 each takes 14 px, and the
    // text gets 70 px from x 15.
    const int bracket = height / 2 >= 6 ? height / 2 : 5;
    // Too little width is shared in order: left bracket, right bracket, then text. No part becomes
    // negative.
    const int left = juce::jmin (innerWidth, bracket);
    const int middle = innerWidth - left;
    const int right = juce::jmin (middle, bracket);

    SlotBankTextLayout layout;
    layout.leftBracket = { 1.0f, 0.0f, (float) left, (float) textHeight };
    layout.text = { left + 1, 0, middle - right, textHeight };
    layout.rightBracket = { (float) (innerWidth - right + 1), 0.0f, (float) right, (float) textHeight };
    return layout;
}

juce::Rectangle<float> headerIconTargetArea (int width, int height)
{
    // A height of 28 px gives a pad of 3.64 px; below about 11.5 px the minimum of 1.5 px applies.
    const float pad = juce::jmax (1.5f, (float) height * 0.13f);
    const juce::Rectangle<float> inner (pad, pad, juce::jmax (0.0f, (float) width - 2.0f * pad),
                                        juce::jmax (0.0f, (float) height - 2.0f * pad));
    return inner.withSizeKeepingCentre (inner.getWidth() * 0.85f, inner.getHeight() * 0.85f);
}

float headerIconOpacity (bool active, bool highlighted, bool down)
{
    // Inactive is tested first, so hovering does not brighten a disabled icon.
    if (! active)
        return 0.4f;
    return (highlighted || down) ? 1.0f : 0.7f;
}
} // namespace zorvi::ui
