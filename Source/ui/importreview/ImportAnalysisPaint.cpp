// The review overlay's layout and picture: the card, the statistics and warning line, the controls
// panel, the knob captions, the hit information and the two normalisation knobs. The waveform view
// and the mini matrix have their own files.

#include "import/StemAnalysis.h"
#include "ui/importreview/ImportAnalysisComponent.h"
#include "ui/importreview/ImportReviewRules.h"
#include "ui/toolkit/HeaderStyling.h"
#include "ui/toolkit/StackedFills.h"

namespace zorvi::ui
{
namespace rules = importReview;

namespace
{
const juce::Colour accent (0xffa83902u);

juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}
} // namespace

// hitInfoArea is set here and not in paint, so the hit details rely on this having run for the
// current size.
void ImportAnalysisComponent::resized()
{
    const auto layout = rules::computeReviewLayout (getWidth(), getHeight());
    waveformArea = layout.waveformArea;
    matrixArea = layout.matrixArea;
    controlsArea = layout.controlsArea;
    hitInfoArea = layout.hitInfoArea;

    // Pairs each control with its rectangle. A control added to the overlay needs an entry here,
    // or it gets neither bounds nor the scale property.
    const std::pair<juce::Component*, juce::Rectangle<int>> placements[] = {
        { &excludeButton, layout.excludeButton },
        { &autoButton, layout.autoButton },
        { &velocityFewerButton, layout.velocityFewerButton },
        { &velocityMoreButton, layout.velocityMoreButton },
        { &roundRobinFewerButton, layout.roundRobinFewerButton },
        { &roundRobinMoreButton, layout.roundRobinMoreButton },
        { &zoomOutButton, layout.zoomOutButton },
        { &zoomInButton, layout.zoomInButton },
        { &fitButton, layout.fitButton },
        { &auditionButton, layout.auditionButton },
        { &normalizeAmountKnob, layout.amountKnob },
        { &normalizeTargetKnob, layout.targetKnob },
        { &cancelButton, layout.cancelButton },
        { &confirmButton, layout.confirmButton },
    };
    // The header look scales corners with the "uiScale" property; the fonts follow the button height.
    const float s = getScale();
    for (const auto& [component, bounds] : placements)
    {
        component->setBounds (bounds);
        component->getProperties().set (headerProperty::uiScale, s);
    }
}

// Draws from back to front: backdrop and card, panels, header texts, controls panel, waveform,
// knob captions, mini matrix, hit details. It also runs a second time inside itself, when
// paintMatrixFrameFromUnderlay calls it to fill the cached image, so it must not depend on being
// drawn straight to the screen.
void ImportAnalysisComponent::paint (juce::Graphics& g)
{
    const float s = getScale();
    const auto R = [s] (float k) { return rules::scaled (k, s); };
    const auto layout = rules::computeReviewLayout (getWidth(), getHeight());
    // The areas are refreshed before anything is drawn, because the animation frame below and
    // matrixValuesFitInline both read matrixArea from the member.
    waveformArea = layout.waveformArea;
    matrixArea = layout.matrixArea;
    controlsArea = layout.controlsArea;
    const auto& content = layout.content;

    // True means the whole frame is already drawn. In the nested call that builds the underlay
    // this returns false at once, and the rest of paint runs.
    if (paintMatrixFrameFromUnderlay (g))
        return;

    // The editor shows through, darkened; on it the card, and on the card the panels of the controls,
    // the waveform view and the mini matrix: flat fills one over another, drawn as stacks so that
    // each pixel is blended about once (the views draw their contents over their panels).
    const auto card = getLocalBounds().toFloat().reduced ((float) R (10));
    // The layers are listed from bottom to top: the darkening over the whole editor, the nearly
    // black card, and a faint light tint set in by s, with a corner radius smaller by the same
    // amount at s = 1.
    const FillStack backdrop ({ { getLocalBounds().toFloat(), 0.0f, juce::Colours::black.withAlpha ((juce::uint8) 0xC7) },
                                { card, 5.0f * s, juce::Colours::black.withAlpha ((juce::uint8) 0xF5) },
                                { card.reduced (s), 4.0f * s, juce::Colour (0x0ef2e8d1u) } },
                              getLocalBounds());
    const auto wave = waveformArea.toFloat();
    const FillStack panels[] = {
        { { { controlsArea.toFloat(), 4.0f * s, juce::Colours::black.withAlpha ((juce::uint8) 0x57) } }, backdrop.getCore() },
        { { { { wave.getX() + 0.5f, wave.getY() + 0.5f, juce::jmax (wave.getWidth() - 1.0f, 0.0f), juce::jmax (wave.getHeight() - 1.0f, 0.0f) },
              3.0f * s,
              juce::Colours::black.withAlpha ((juce::uint8) 0xB8) } },
          backdrop.getCore() },
        { { { matrixArea.toFloat(), 4.0f * s, juce::Colours::black.withAlpha ((juce::uint8) 0x57) } }, backdrop.getCore() },
    };
    // The panels' cores go to the backdrop's draw, and the backdrop's composed colour goes to each
    // panel's draw. Both loops must run over the same panels, and the backdrop comes first.
    juce::RectangleList<int> panelCores;
    for (const auto& panel : panels)
        panelCores.add (panel.getCore());
    backdrop.draw (g, panelCores);
    g.setColour (juce::Colour (0xe6a83902u));
    // Drawn after the backdrop, so its fills do not cover the line.
    g.drawRoundedRectangle (card, 5.0f * s, juce::jmax (s, 1.0f));
    for (const auto& panel : panels)
        panel.draw (g, {}, backdrop.composedOver ({}));

    // Title, statistics and the assignment warning.
    const int titleHeight = juce::jmin (layout.header.getHeight(), R (16));
    g.setColour (juce::Colour (0xfaa83902u));
    g.setFont (boldFont (12.0f * s));
    g.drawFittedText ("IMPORT ANALYSIS", content.getX(), content.getY(), content.getWidth(), titleHeight,
                      juce::Justification::centredLeft, 1, 0.75f);
    // A stem that decodes far above full scale, beside the title, right of its text.
    if (const auto notice = getProperties()[zorvi::stemImport::overFullScaleNoticeProperty].toString(); notice.isNotEmpty())
    {
        // Measured with the title's own font, plus a gap, so the notice starts to the right of the
        // title. On a narrow card the width left for it ends at 0 instead of going negative.
        const int titleWidth = juce::roundToInt (boldFont (12.0f * s).getStringWidthFloat ("IMPORT ANALYSIS")) + R (16);
        g.setColour (juce::Colour (0xf0d86a3au));
        g.setFont (boldFont (11.0f * s));
        g.drawFittedText (notice.toUpperCase(), content.getX() + titleWidth, content.getY(), juce::jmax (content.getWidth() - titleWidth, 0),
                          titleHeight, juce::Justification::centredRight, 1, 0.68f);
    }

    const juce::Rectangle<int> statistics (content.getX(), content.getY() + titleHeight, content.getWidth(),
                                           layout.header.getHeight() - titleHeight);
    g.setFont (boldFont (11.0f * s));
    g.setColour (juce::Colour (0xe0f6f1e2u));
    // The statistics and the warning share one rectangle and are set from opposite sides; the font
    // set above serves both.
    g.drawFittedText (rules::statisticsLine (analysis), statistics, juce::Justification::centredLeft, 1, 0.72f);
    if (const auto warning = rules::assignmentWarning (analysis); warning.isNotEmpty())
    {
        g.setColour (juce::Colour (0xf0d86a3au));
        g.drawFittedText (warning, statistics, juce::Justification::centredRight, 1, 0.68f);
    }

    // The controls panel.
    g.setColour (juce::Colour (0x57a83902u));
    g.drawRoundedRectangle (controlsArea.toFloat(), 4.0f * s, juce::jmax (0.7f * s, 0.6f));
    g.setColour (juce::Colour (0xf0a83902u));
    g.setFont (boldFont (11.0f * s));
    g.drawFittedText ("REVIEW CONTROLS", controlsArea.getX() + R (8), controlsArea.getY(),
                      juce::jmax (controlsArea.getWidth() - 2 * R (8), 0), juce::jmin (controlsArea.getHeight(), R (17)),
                      juce::Justification::centredLeft, 1, 0.92f);

    // The waveform view (only when it needs repainting), knob captions, the mini matrix, each over
    // its panel drawn above.
    if (g.getClipBounds().intersects (waveformArea))
        drawWaveforms (g, waveformArea, s);
    // The captions follow the knobs' real bounds, which resized has set, and not the layout
    // computed above.
    drawNormalizationKnobLabel (g, normalizeAmountKnob.getBounds(), "NORMALIZE", s);
    drawNormalizationKnobLabel (g, normalizeTargetKnob.getBounds(), "TARGET", s);
    // Draws only the still part while matrixLayers is underlayOnly, and the full matrix otherwise,
    // for example in a drag frame whose clip reaches beyond the matrix's repaint area.
    drawMiniMatrix (g, matrixArea, s);

    // The primary hit's details.
    if (! isValidHit (primaryHit))
        return;
    // The return above makes primaryHit a valid index here. It also ends paint, so anything that
    // must appear without a primary hit has to be drawn before it.
    const auto info = rules::hitInformation (analysis, primaryHit, (int) selectedHits.size());
    const int x = hitInfoArea.getX(), y = hitInfoArea.getY(), w = hitInfoArea.getWidth(), h = hitInfoArea.getHeight();
    // The three lines share the height from the top and the last ones give way first. Where R (17)
    // is 17, a height of 40 gives 17, 17 and 6, and a height of 20 gives 17, 3 and 0.
    const int h1 = juce::jmin (h, R (17));
    const int h2 = juce::jmin (h - h1, R (17));
    const int h3 = juce::jmin (h - h1 - h2, R (17));
    g.setFont (boldFont (11.0f * s));
    g.setColour (info.line1Colour);
    g.drawFittedText (info.line1, x, y, w, h1, juce::Justification::centredLeft, 1, 0.92f);
    g.setColour (juce::Colour (0xdbf6f1e2u));
    g.drawFittedText (info.line2, x, y + h1, w, h2, juce::Justification::centredLeft, 1, 0.88f);
    if (info.line3.isNotEmpty())
    {
        g.setColour (juce::Colour (0xf5ef4b43u));
        g.drawFittedText (info.line3, x, y + h1 + h2, w, h3, juce::Justification::centredLeft, 1, 0.88f);
    }
}

// Splits an animation frame into the cached still picture and the moving tiles on top. The picture
// is produced by paint itself with matrixLayers set to underlayOnly, so a change to paint reaches
// the cached frames without a second copy of the drawing code.
bool ImportAnalysisComponent::paintMatrixFrameFromUnderlay (juce::Graphics& g)
{
    // The first test stops the recursion, since the nested paint arrives here with underlayOnly.
    // The second leaves resting cells to the ordinary paint, because the underlay holds an empty
    // grid.
    if (matrixLayers != MatrixLayers::all || ! (matrixDragging || matrixAnimating))
        return false;
    const auto region = repaintAreaOfMatrix();
    // The underlay covers only this region. A repaint that reaches outside it needs the full
    // paint, or the part outside would stay undrawn.
    if (region.isEmpty() || ! region.contains (g.getClipBounds()))
        return false;

    const float k = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // Holds what the still picture is rebuilt for. Hits and selection are left out because they
    // show only in the moving layer; anything else that comes to change the still picture must be
    // added, or an old image stays on screen.
    const auto key = std::make_tuple (getWidth(), getHeight(), analysis.velocityColumns, analysis.roundRobinRows, k);
    if (! matrixUnderlay.isValid() || key != matrixUnderlayKey)
    {
        matrixUnderlayKey = key;
        // Sized in physical pixels and rounded up, so a partial last pixel is still covered: 301
        // wide at k = 1.25 gives 376.25, so 377. The image starts transparent, which lets the
        // editor show through the translucent backdrop when it is placed.
        matrixUnderlay = juce::Image (juce::Image::ARGB, (int) std::ceil ((float) region.getWidth() * k),
                                      (int) std::ceil ((float) region.getHeight() * k), true);
        juce::Graphics u (matrixUnderlay);
        // Moves the region's corner to the origin first and scales after that. With the region at
        // (400, 300) and k = 2, the point (410, 320) lands on pixel (20, 40).
        u.addTransform (juce::AffineTransform::translation (-region.toFloat().getPosition()).scaled (k));
        // Limits the nested paint to the region, so it also skips the waveform view when the two
        // do not meet.
        u.reduceClipRegion (region);
        // Puts matrixLayers back when this block ends. A value left behind would make the first
        // test of this method refuse every later frame.
        const juce::ScopedValueSetter<MatrixLayers> layers (matrixLayers, MatrixLayers::underlayOnly);
        paint (u);
    }

    g.setOpacity (1.0f); // images are drawn with the current colour's opacity
    // At a scale of 1 the image is placed directly, with no transform. Otherwise the transform
    // undoes the one used for drawing: pixel (20, 40) at k = 2 goes back to (410, 320).
    if (k == 1.0f)
        g.drawImageAt (matrixUnderlay, region.getX(), region.getY());
    else
        g.drawImageTransformed (matrixUnderlay, juce::AffineTransform::scale (1.0f / k).translated (region.toFloat().getPosition()));
    // Set only after the underlay is in place, and restored on return, so that the next ordinary
    // paint draws all layers again.
    const juce::ScopedValueSetter<MatrixLayers> layers (matrixLayers, MatrixLayers::overUnderlay);
    drawMiniMatrix (g, matrixArea, getScale());
    return true;
}

// Puts the caption just below the knob, as wide as the knob itself; longer text is squeezed to 58
// % of its width at the least.
void ImportAnalysisComponent::drawNormalizationKnobLabel (juce::Graphics& g, juce::Rectangle<int> knob, const juce::String& caption,
                                                          float s) const
{
    g.setColour (juce::Colour (0xf5a83902u));
    g.setFont (boldFont (8.0f * s));
    g.drawFittedText (caption, knob.getX(), knob.getBottom() + rules::scaled (1.0f, s), knob.getWidth(), rules::scaled (11.0f, s),
                      juce::Justification::centred, 1, 0.58f);
}

//==================================================================================================
void ImportAnalysisComponent::ImportAnalysisKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                                               float sliderPos, float rotaryStartAngle,
                                                                               float rotaryEndAngle, juce::Slider& slider)
{
    // Scales the alpha of the disc, both arcs and the pointer.
    const float strength = slider.isEnabled() ? 1.0f : 0.32f;
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    // Set in by 2, so the disc keeps a small distance from the slider's edge.
    const auto bounds = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height).reduced (2.0f);
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const auto centre = bounds.getCentre();
    // sliderPos runs from 0 to 1 between the two end angles: from -2 to 2 radians, a position of
    // 0.75 gives 1.
    const float valueAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    g.setColour (juce::Colours::black.withAlpha (rules::alphaByte (0.78f * strength)));
    g.fillEllipse (bounds);

    juce::Path background;
    // The full track, at the same radius as the value arc, which is drawn later and slightly wider
    // and so covers it up to the value. For a knob of 40 the radius is 18 and the arc lies at
    // 15.84, inside the disc.
    background.addCentredArc (centre.x, centre.y, 0.88f * radius, 0.88f * radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (fill.withAlpha (rules::alphaByte (0.2f * strength)));
    g.strokePath (background, juce::PathStrokeType (2.2f));

    juce::Path value;
    value.addCentredArc (centre.x, centre.y, 0.88f * radius, 0.88f * radius, 0.0f, rotaryStartAngle, valueAngle, true);
    g.setColour (fill.withAlpha (rules::alphaByte (0.96f * strength)));
    g.strokePath (value, juce::PathStrokeType (2.6f));

    // The pointer aims at the end of the value arc (angles clockwise from twelve o'clock).
    const auto along = [&] (float distance) {
        // Screen y grows downwards, hence the minus: angle 0 points straight up and a quarter turn
        // points right.
        return centre + juce::Point<float> (distance * std::sin (valueAngle), -distance * std::cos (valueAngle));
    };
    g.setColour (juce::Colours::black.withAlpha (rules::alphaByte (0.76f * strength)));
    // Runs from 0.18 to 0.72 of the radius, so it leaves the centre free and stops short of the
    // arc at 0.88.
    g.drawLine ({ along (0.18f * radius), along (0.72f * radius) }, 1.8f);

    g.setColour (juce::Colour (0xa8f6f1e2u));
    // Follows the knob's height but not below 8: a height of 60 gives 10.8, while 40 would give
    // 7.2 and gets 8.
    g.setFont (boldFont (juce::jmax (0.18f * (float) height, 8.0f)));
    // The component ID picks the format of the value, so the amount knob must keep exactly this
    // ID; any other slider gets the second format.
    g.drawFittedText (rules::knobValueText (slider.getValue(), slider.getComponentID() == "importNormalizeAmount"),
                      juce::Rectangle<float> ((float) x + 4.0f, (float) y + 4.0f, juce::jmax ((float) width - 8.0f, 0.0f),
                                              juce::jmax ((float) height - 8.0f, 0.0f))
                          .toNearestInt(),
                      juce::Justification::centred, 1, 0.64f);
}
} // namespace zorvi::ui
