// Painting of the main window: the order of the regions and what the editor draws itself (the
// background, LISTEN's face, the PLAYBACK panel, the slot plates, the level meter, the record-range
// overlay, the help box and the file-drop highlight). Each view is drawn from its shown-state value
// (ShownValues.h), made here from the model and told to the repaint record once drawn.

#include "ui/editor/ListenFacePicture.h"
#include "ui/editor/PaintCache.h"
#include "ui/editor/ClipRegion.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/ContextHelp.h"
#include "ui/toolkit/HeaderStyling.h"

#include <array>
#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// The selected meter's segments are kept among the slot cards' pictures, under keys of their own
// above the cards' (two per slot).
constexpr int slotMeterPictureKey = 1000;

const juce::Colour listenRed (0xff962828u);
const juce::Colour listenGreen (0xff45a34au);
const juce::Colour listenGlow (0xffffb34fu);

juce::Colour alpha (juce::Colour colour, float value)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, value));
}

// The pixels that lie wholly inside a rectangle.
juce::Rectangle<int> wholePixelsWithin (juce::Rectangle<float> area)
{
    const int left = (int) std::ceil (area.getX()), top = (int) std::ceil (area.getY());
    const int right = (int) std::floor (area.getRight()), bottom = (int) std::floor (area.getBottom());
    return { left, top, juce::jmax (0, right - left), juce::jmax (0, bottom - top) };
}

// A component's bounds in logical units.
juce::Rectangle<float> logicalBounds (const juce::Component& component, float scale)
{
    return component.getBounds().toFloat() / scale;
}

// The lit bar's gradient of a meter segment, from its left end to its right through a middle colour,
// kept while its ends and colours stay: the segment the level crosses is drawn on every frame, and
// the gradient the same each time. Message thread only (the paint's).
const juce::FillType& litBarFill (int segment, juce::Colour left, juce::Colour middle, juce::Colour right, float leftX, float rightX)
{
    struct Kept
    {
        juce::Colour left, middle, right;
        float leftX = 0.0f, rightX = 0.0f;
        juce::FillType fill;
        bool made = false;
    };
    static std::array<Kept, zorvi::ui::SlotMeterShown::segments> kept;
    auto& entry = kept[(size_t) juce::jlimit (0, zorvi::ui::SlotMeterShown::segments - 1, segment)];
    if (! entry.made || entry.left != left || entry.middle != middle || entry.right != right || entry.leftX != leftX || entry.rightX != rightX)
    {
        juce::ColourGradient gradient (left, leftX, 0.0f, right, rightX, 0.0f, false);
        gradient.addColour (0.52, middle);
        entry = { left, middle, right, leftX, rightX, juce::FillType (gradient), true };
    }
    return entry.fill;
}

// A frame one unit wide round a rectangle on whole units, as Graphics::drawRect (area, 1.0f) draws
// it: its four sides meet without overlapping and each covers whole pixels, so they are filled
// each as a rectangle of pixels rather than through an edge table of the four.
void drawWholeUnitFrame (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (area.getWidth() < 2 || area.getHeight() < 2)
    {
        g.drawRect (area.toFloat(), 1.0f);
        return;
    }
    g.fillRect (area.removeFromTop (1));
    g.fillRect (area.removeFromBottom (1));
    g.fillRect (area.removeFromLeft (1));
    g.fillRect (area.removeFromRight (1));
}
} // namespace

void Editor::paint (juce::Graphics& g)
{
    const float scale = getUiScaleFactor();

    // The window is mostly repainted a view at a time (EditorRepaints.cpp): a view whose area lies
    // outside the region being painted is not drawn at all. Asked before the scaling transform,
    // while the context still tells each rectangle of the region apart.
    const auto inRegion = [&g, scale] (juce::Rectangle<int> logical) {
        return ! logical.isEmpty() && zorvi::ui::clipRegionIntersects (g, zorvi::ui::logicalToWindow (logical.toFloat(), scale).expanded (1));
    };

    // Asked here, before any scaling: under a scale the context answers for the whole span of the
    // region, and the logo (the costliest thing in the header) would be drawn again on every paint
    // of a view beside it.
    const bool paintLogo = logoDrawable != nullptr && inRegion (logoArea);

    // The background image as it shows over black, drawn over the whole window with high-quality
    // resampling; black without it. The resampled image is kept for the window's size, and made on
    // a worker once the size is known (resized): resampling the large original in a paint would cost
    // it more than everything else together. Opaque and as large as the window, it needs no black
    // beneath. Both stop at the
    // whole pixels of contentArea, which is filled opaque black below.
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (wholePixelsWithin (contentArea.toFloat() * scale));
        if (backgroundImage.isValid())
        {
            if (zorvi::ui::clipRegionIntersects (g, getLocalBounds()))
            {
                // Copied straight into the window's pixels where the renderer allows it: its own
                // copy converts the opaque pixels one at a time.
                const auto background = resampledBackground.get (backgroundImage, getWidth(), getHeight());
                if (! zorvi::ui::blendStraightAtPixels (g, background, {}, 1.0f))
                    g.drawImageAt (background, 0, 0);
            }
        }
        else
        {
            g.fillAll (juce::Colours::black);
        }
    }
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (! backgroundImage.isValid())
        {
            juce::ColourGradient top (juce::Colour (0xff34312bu), 350.0f, 0.0f, juce::Colour (0xff020304u), 350.0f, 148.98f, false);
            top.addColour (0.44, juce::Colour (0xff171714u));
            g.setGradientFill (top);
            g.fillRect (0.0f, 0.0f, 700.0f, 148.98f);
            juce::ColourGradient bottom (juce::Colour (0xff020304u), 350.0f, 424.02f, juce::Colour (0xff302d27u), 350.0f, 573.0f, false);
            bottom.addColour (0.42, juce::Colour (0xff12120fu));
            g.setGradientFill (bottom);
            g.fillRect (0.0f, 424.02f, 700.0f, 573.0f - 424.02f);
            g.setColour (juce::Colour (0xb8252a2eu));
            g.fillRect (0.0f, 148.98f, 700.0f, 1.0f);
            g.fillRect (0.0f, 424.02f, 700.0f, 1.0f);
            g.setColour (juce::Colour (0xdb07090cu));
            g.fillRect (0.0f, 149.98f, 700.0f, 273.04f);
        }

        // The work area's black, then the logo.
        g.setColour (juce::Colours::black);
        if (! zorvi::ui::fillOpaqueStraight (g, contentArea.toFloat(), juce::Colours::black))
            g.fillRect (contentArea);
        if (paintLogo)
            logoDrawable->drawWithin (g, logoArea.toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }

    // Each view is drawn inside its own area (and the pixel round it, where an antialiased edge
    // may reach), in the window's pixels: the clip its painter starts from is a few small
    // rectangles, never the span of every area being repainted, so the clips and shadows it makes
    // under the scale stay as small as the view.
    const auto drawView = [&g, scale] (juce::Rectangle<int> logical, const auto& draw) {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (zorvi::ui::logicalToWindow (logical.toFloat(), scale).expanded (1));
        g.addTransform (juce::AffineTransform::scale (scale));
        draw();
    };

    if (inRegion (waveformDisplayArea))
    {
        const auto recording = makeRecordingViewShown();
        const auto wave = makeLiveWaveformShown();
        drawView (recording.area, [&] { drawWaveformDisplay (g, recording, wave); });
        notePainted (View::recordingView, recording);
        notePainted (View::liveWaveform, wave);
    }

    // The left column, unless the live-review buttons stand there.
    const bool paintVelocity = inRegion (velocityStepperArea), paintRoundRobin = inRegion (roundRobinStepperArea),
               paintRetrigger = inRegion (retriggerStepperArea), paintPlaybackPanel = inRegion (playbackPanelArea());
    if (paintVelocity || paintRoundRobin || paintRetrigger || paintPlaybackPanel)
    {
        const auto steppers = makeSteppersShown();
        if (steppers.shown)
        {
            const auto stepper = [&] (bool inPaint, juce::Rectangle<int> area, const juce::String& label, const juce::String& value,
                                      bool hovered, bool arrows) {
                if (inPaint)
                    drawView (area, [&] { drawStepperPanel (g, area, label, value, hovered, arrows); });
            };
            stepper (paintVelocity, steppers.velocityArea, "VELOCITY", juce::String (steppers.velocity), steppers.hovered[0], steppers.live);
            stepper (paintRoundRobin, steppers.roundRobinArea, "ROUND-ROBIN", juce::String (steppers.roundRobin), steppers.hovered[1], steppers.live);
            stepper (paintRetrigger, steppers.retriggerArea, "RETRIGGER", steppers.live ? juce::String (steppers.retrigger) : juce::String ("AUTO"),
                     steppers.hovered[2], steppers.live);
            stepper (paintPlaybackPanel, steppers.playbackArea, "PLAYBACK", steppers.playbackText, steppers.playbackHovered, false);
        }
        notePainted (View::steppers, steppers);
    }
    if (inRegion (listenFaceArea()))
    {
        const auto face = makeListenFaceShown();
        const auto pulse = makeListenPulseShown();
        if (face.shown)
            drawView (face.area, [&] { drawListenFace (g, face, pulse); });
        notePainted (View::listenFace, face);
        notePainted (View::listenPulse, pulse);
    }

    if (inRegion (infoPanelArea))
    {
        const auto panel = makeInfoPanelShown();
        const auto level = makeTunerLevelShown();
        drawView (panel.area, [&] { drawInformationPanel (g, panel, level); });
        notePainted (View::infoPanel, panel);
        notePainted (View::tunerLevel, level);
    }

    if (inRegion (slotStripArea()))
    {
        const auto cards = makeSlotCardsShown();
        const auto meter = makeSlotMeterShown();
        drawView (cards.area, [&] { drawSlotStrip (g, cards, meter); });
        notePainted (View::slotCards, cards);
        notePainted (View::slotMeter, meter);
    }

    // The matrix, its overlays and markers, then the record range over them. Its paint area holds
    // the glow of a marker on any cell; the pass runs only where the region meets the matrix itself
    // or a marker or flash that reaches beyond it.
    const auto matrixPaint = matrixPaintArea();
    if (inRegion (matrixPaint))
    {
        const auto flashes = makeCellFlashesShown();
        const auto markers = makeMarkersShown();
        if (inRegion (zorvi::ui::matrixViewArea (matrixArea)) || inRegion (markers.area) || inRegion (flashes.area))
        {
            const auto matrix = makeMatrixShown();
            drawView (matrixPaint, [&] {
                drawMatrix (g, matrix, flashes);
                drawMatrixOverlays (g, matrix, markers);
                if (matrix.rangeShown)
                    drawRecordRangeOverlay (g, matrix);
            });
            notePainted (View::matrix, matrix);
            notePainted (View::cellFlashes, flashes);
            notePainted (View::markers, markers);
        }
    }
}

zorvi::ui::SteppersShown Editor::makeSteppersShown() const
{
    zorvi::ui::SteppersShown shown;
    shown.live = processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    const bool review = processorRef.review.load();
    shown.shown = ! (review && ! processorRef.stopped.load() && shown.live);
    shown.velocityArea = velocityStepperArea;
    shown.roundRobinArea = roundRobinStepperArea;
    shown.retriggerArea = retriggerStepperArea;
    shown.playbackArea = playbackPanelArea();
    shown.velocity = (int) velocityStepper.getValue();
    shown.roundRobin = (int) roundRobinStepper.getValue();
    shown.retrigger = (int) retriggerStepper.getValue();
    shown.hovered = stepperPanelHovered;
    // Kept, so that the UI tick's copies share them instead of building the texts anew.
    static const juce::String stop ("STOP"), all ("ALL"), velocities ("VV"), roundRobins ("RR"), random ("RAND");
    if (review)
        shown.playbackText = playbackRunning ? stop : all;
    else
        shown.playbackText = playbackMode == 1 ? velocities : (playbackMode == 2 ? roundRobins : random);
    shown.playbackHovered = randButton.isOver();
    return shown;
}

zorvi::ui::ListenFaceShown Editor::makeListenFaceShown() const
{
    zorvi::ui::ListenFaceShown shown;
    const bool live = processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    shown.shown = ! (processorRef.review.load() && ! processorRef.stopped.load() && live);
    shown.button = logicalBounds (listenButton, getUiScaleFactor());
    shown.area = listenFaceArea();
    // Disabled, or dimmed while the active noise floors are missing (the face is all LISTEN shows).
    shown.dimmed = ! listenButton.isEnabled() || listenForceDimmed;
    shown.hovered = listenButton.isOver();
    shown.listening = processorRef.listening.load();
    shown.playbackRunning = playbackRunning;
    shown.recordingPaused = recordingPaused;
    shown.transport = playbackRunning
                      || (! shown.listening && ! recordingPaused && ! pauseRequested && ! recordStartSet && ! processorRef.stopped.load()
                          && processorRef.matrixComplete.load() && ! isSpecialMatrixClamp() && processorRef.hasRecordedSamples());
    shown.rangeIndicator = rangeIndicatorAlpha;
    return shown;
}

zorvi::ui::ListenPulseShown Editor::makeListenPulseShown() const
{
    zorvi::ui::ListenPulseShown shown;
    // The bars show only while listening: the face is not made for the answer no.
    if (! processorRef.listening.load())
        return shown;
    const auto face = makeListenFaceShown();
    if (! face.shown || ! face.listening || face.transport || face.button.isEmpty())
        return shown;
    // Listening, the pause bars pulse with the clock.
    shown.pulse = 0.5f + 0.5f * std::sin (0.01f * (float) std::fmod (clock.nowMs(), 628318.53));
    shown.area = listenPulseArea (face.button, listenBarsGlowRadius (shown.pulse));
    return shown;
}

void Editor::drawSlotStrip (juce::Graphics& g, const zorvi::ui::SlotCardsShown& shown, const zorvi::ui::SlotMeterShown& meter)
{
    // Slot plates, the selection outline and the selected slot's meter; the selected card last,
    // so its outline lies over its neighbours'. A card or the meter outside the region being
    // painted is left out (the meter moves on its own many times a second). A card with its plate
    // is kept as a picture under a digest of what it shows (the selection outline, which fades,
    // is drawn apart): the strip is repainted whole with the window on every press.
    const auto cardDigest = [&shown] (int slot, bool selected) {
        auto card = shown.cards[(size_t) slot];
        card.selectionFade = 0.0f;
        zorvi::ui::ShownState digest;
        card.feed (digest);
        digest << shown.recorded << (shown.nameEditSlot == slot) << selected << slot;
        return digest.digest();
    };
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto& info = shown.cards[(size_t) slot];
        const auto card = info.card;
        if (slot == shown.selected || card.getWidth() <= 0 || card.getHeight() <= 0 || ! zorvi::ui::clipRegionIntersects (g, card.expanded (1)))
            continue;
        slotCardPictures.draw (g, slot, cardDigest (slot, false), card.toFloat().expanded (2.0f), [&] (juce::Graphics& target) {
            const auto colour = zorvi::ui::getCaptureSlotPaletteColour (slot);
            const juce::Rectangle<float> plate ((float) card.getX() + 0.5f, (float) card.getY() + 0.5f, juce::jmax ((float) card.getWidth() - 3.0f, 0.0f),
                                                juce::jmax ((float) card.getHeight() - 1.0f, 0.0f));
            target.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xbd));
            target.fillRoundedRectangle (plate, 3.0f);
            target.setColour (colour.withAlpha ((juce::uint8) (info.active ? 0x7d : 0x2a)));
            target.drawRoundedRectangle (plate, 3.0f, 1.0f);
            drawSlotContent (target, shown, slot, false);
        });
    }
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto& info = shown.cards[(size_t) slot];
        const float amount = info.selectionFade;
        if (amount <= 0.01f || info.card.isEmpty())
            continue;
        const auto path = createActiveSlotPath (slot, amount);
        // Where the clip leaves only black ground (the meter's own repaints), the black changes nothing.
        if (! zorvi::ui::showsOnlyOpaqueBlack (g, path.getBounds()))
        {
            g.setColour (alpha (juce::Colours::black, 0.84f * amount));
            g.fillPath (path);
        }
        if (slot != shown.selected)
        {
            g.setColour (alpha (zorvi::ui::getCaptureSlotPaletteColour (slot), amount * (info.active ? 0.588f : 0.196f)));
            g.strokePath (path, juce::PathStrokeType (1.0f));
        }
    }
    if (shown.selected >= 0 && shown.selected < numSlots && ! shown.cards[(size_t) shown.selected].card.isEmpty())
    {
        const int slot = shown.selected;
        const auto& info = shown.cards[(size_t) slot];
        if (meter.slot == slot && zorvi::ui::clipRegionIntersects (g, meter.strip))
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (meter.strip);
            drawSelectedSlotMeter (g, meter);
        }
        const auto card = info.card.toFloat();
        if (zorvi::ui::clipRegionIntersects (g, info.card.expanded (1)))
        {
            slotCardPictures.draw (g, numSlots + slot, cardDigest (slot, true), card.expanded (2.0f), [&] (juce::Graphics& target) {
                target.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xeb));
                target.fillRoundedRectangle (card.getX() + 0.5f, card.getY() + 0.5f, juce::jmax (card.getWidth() - 1.0f, 0.0f),
                                             juce::jmax (card.getHeight() - 1.0f, 0.0f), 3.0f);
                drawSlotContent (target, shown, slot, true);
            });
        }
        const float amount = info.selectionFade;
        g.setColour (alpha (zorvi::ui::getCaptureSlotPaletteColour (slot), amount * (info.active ? 0.98f : 0.196f)));
        // Kept stroked: the meter inside the outline repaints the strip many times a second.
        zorvi::ui::strokePathKept (g, createActiveSlotPath (slot, amount), 1.0f);
    }
}

void Editor::drawListenFace (juce::Graphics& g, const zorvi::ui::ListenFaceShown& shown, const zorvi::ui::ListenPulseShown& bars)
{
    const auto bounds = shown.button;
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;

    const juce::Rectangle<float> face (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                                       juce::jmax (bounds.getHeight() - 1.0f, 0.0f));
    const auto c = face.getCentre();
    const float enabled = shown.dimmed ? 0.3f : 1.0f;
    const bool transport = shown.transport;
    const auto colour = transport ? listenGreen : listenRed;

    // The pulse repaints the face many times a second. Over the window's black ground its black
    // changes no pixel, and the face with its frame is the same picture every time: it is kept,
    // made over opaque black, so that its pixels are the ones drawn in place.
    const auto frameArea = face.expanded (1.0f).getSmallestIntegerContainer().toFloat();
    const bool onBlack = zorvi::ui::showsOnlyOpaqueBlack (g, frameArea);
    const auto drawFrame = [&] (juce::Graphics& target) {
        target.setColour (alpha (colour, enabled));
        zorvi::ui::drawRoundedRectangleKept (target, face, 3.0f, 1.0f);
    };
    if (onBlack && ! shown.hovered)
    {
        zorvi::ui::ShownState digest;
        digest << face << alpha (colour, enabled);
        zorvi::ui::listenFacePicture().draw (g, 0, digest.digest(), frameArea, [&] (juce::Graphics& target) {
            target.setColour (juce::Colours::black);
            target.fillRect (frameArea);
            drawFrame (target);
        });
    }
    else
    {
        if (! onBlack)
        {
            g.setColour (juce::Colours::black);
            g.fillRoundedRectangle (face, 3.0f);
        }
        if (shown.hovered)
        {
            g.setColour (alpha (colour, 0.12f * enabled));
            g.fillRoundedRectangle (face, 3.0f);
        }
        drawFrame (g);
    }

    if (transport)
    {
        g.setColour (alpha (colour, enabled));
        if (shown.playbackRunning)
        {
            g.fillRoundedRectangle (c.x - 8.0f, c.y - 8.0f, 16.0f, 16.0f, 2.0f);
        }
        else
        {
            juce::Path triangle;
            triangle.addTriangle (c.x - 6.0f, c.y - 9.0f, c.x + 9.0f, c.y, c.x - 6.0f, c.y + 9.0f);
            g.fillPath (triangle);
        }
        return;
    }

    if (shown.listening)
    {
        const float pulse = bars.pulse;
        juce::Path shape;
        shape.addRoundedRectangle (c.x - 8.0f, c.y - 8.0f, 5.0f, 16.0f, 1.0f);
        shape.addRoundedRectangle (c.x + 3.0f, c.y - 8.0f, 5.0f, 16.0f, 1.0f);
        listenBarsShadow.draw (g, juce::DropShadow (alpha (colour, 0.34f + 0.38f * pulse), listenBarsGlowRadius (pulse), {}), shape);
        g.setColour (alpha (colour.interpolatedWith (listenGlow, 0.18f * pulse), enabled));
        g.fillPath (shape);
    }
    else if (shown.recordingPaused)
    {
        g.setColour (alpha (colour, enabled));
        g.fillRoundedRectangle (c.x - 7.0f, c.y - 9.0f, 5.0f, 18.0f, 1.5f);
        g.fillRoundedRectangle (c.x + 2.0f, c.y - 9.0f, 5.0f, 18.0f, 1.5f);
    }
    else
    {
        g.setColour (alpha (colour, enabled));
        g.fillEllipse (c.x - 9.0f, c.y - 9.0f, 18.0f, 18.0f);
    }

    // The record-range brackets close in on LISTEN as the indicator rises.
    const float v = shown.rangeIndicator;
    if (v > 0.0f)
    {
        const float side = 20.0f + 3.0f * (1.0f - v), half = side / 2.0f, leg = 4.5f;
        juce::Path brackets;
        for (const auto& corner : { juce::Point<float> (-1.0f, -1.0f), juce::Point<float> (1.0f, -1.0f), juce::Point<float> (1.0f, 1.0f),
                                    juce::Point<float> (-1.0f, 1.0f) })
        {
            const juce::Point<float> tip (c.x + corner.x * half, c.y + corner.y * half);
            brackets.startNewSubPath (tip.x - corner.x * leg, tip.y);
            brackets.lineTo (tip);
            brackets.lineTo (tip.x, tip.y - corner.y * leg);
        }
        g.setColour (alpha (listenRed, enabled * v));
        g.strokePath (brackets, juce::PathStrokeType (1.5f));
    }
}

void Editor::drawSelectedSlotMeter (juce::Graphics& g, const zorvi::ui::SlotMeterShown& shown)
{
    const auto strip = shown.strip;
    const float level = shown.levelDb;
    const float x = (float) strip.getX(), w = (float) strip.getWidth();

    // Each segment draws within its own box; one outside the region being painted is left out
    // (a moving level repaints only the segments it can change). A segment wholly lit or unlit
    // looks the same from frame to frame: it is kept as a picture under a digest of what it shows
    // (its place, how much of it is lit, the held peak), beside the cards' pictures; the segment
    // the level crosses changes on every frame and is drawn directly. Each box is filled opaque
    // first, so its picture holds the same pixels as the segment drawn in place.
    // The clip's bounds first: most segments lie outside them, and they are found for the price of
    // comparing two rectangles.
    const auto clipBounds = g.getClipBounds();
    for (int i = 0; i < zorvi::ui::SlotMeterShown::segments; ++i)
    {
        const auto box = zorvi::ui::SlotMeterShown::segmentBox (strip, i);
        if (! clipBounds.intersects (box.expanded (1)) || ! zorvi::ui::clipRegionIntersects (g, box.expanded (1)))
            continue;
        const float segmentTop = zorvi::ui::SlotMeterShown::segmentTopDb (i), segmentBottom = segmentTop - 2.0f;
        const float lit = juce::jlimit (0.0f, 1.0f, (level - segmentBottom) / 2.0f);
        const bool holdsPeak = shown.holdsPeak (i);
        const auto paintSegment = [&] (juce::Graphics& target) {
            const auto colour = zorvi::ui::meterSegmentColour (segmentTop - 1.0f);
            const float y = (float) box.getY();
            // On whole units: filled as whole pixels, to the same pixels as the fractional fill.
            const juce::Rectangle<int> slotPixels (strip.getX(), box.getY(), strip.getWidth(), 3);
            const juce::Rectangle<float> bar (x + 1.0f, y + 0.75f, juce::jmax (w - 2.0f, 0.0f), 1.5f);

            target.setColour (juce::Colours::black);
            target.fillRect (slotPixels);
            target.setColour (colour.withMultipliedAlpha (0.13f));
            target.fillRect (bar);

            const float glow = juce::jlimit (0.0f, 1.0f, (lit - 0.35f) / 0.65f);
            if (lit > 0.0f)
            {
                const auto litBar = bar.withTop (bar.getBottom() - bar.getHeight() * lit);
                const auto darker = juce::Colour::fromFloatRGBA (colour.getFloatRed() * 0.69f, colour.getFloatGreen() * 0.69f,
                                                                 colour.getFloatBlue() * 0.69f, colour.getFloatAlpha() * 0.72f);
                target.setFillType (litBarFill (i, darker, colour.withMultipliedAlpha (0.96f), colour.brighter (0.3f).withMultipliedAlpha (0.88f),
                                                litBar.getX(), litBar.getRight()));
                target.fillRect (litBar);
                target.setColour (colour.brighter (0.6f).withMultipliedAlpha (0.18f * glow));
                target.fillRect (litBar.withHeight (juce::jmin (0.5f, litBar.getHeight())));
            }
            if (holdsPeak)
            {
                target.setColour (colour.withMultipliedAlpha (0.92f));
                target.fillRect (bar);
            }
            target.setColour (colour.withMultipliedAlpha (0.18f + 0.64f * glow));
            drawWholeUnitFrame (target, slotPixels);
        };
        if (lit > 0.0f && lit < 1.0f)
        {
            paintSegment (g);
            continue;
        }
        zorvi::ui::ShownState digest;
        digest << box << lit << holdsPeak;
        // Lit and unlit kept apart, so that a level rising and falling over a segment finds both.
        // The painter handed on by reference, small enough for the function wrapper to hold without
        // allocating.
        slotCardPictures.draw (g, slotMeterPictureKey + 2 * i + (lit > 0.0f ? 1 : 0), digest.digest(), box.toFloat(),
                               [&paintSegment] (juce::Graphics& target) { paintSegment (target); });
    }
}

void Editor::drawRecordRangeOverlay (juce::Graphics& g, const zorvi::ui::MatrixShown& shown)
{
    const int columns = shown.columns, rows = shown.rows;
    const auto geometry = zorvi::ui::makeMatrixGeometry (shown.area, columns, rows);
    const zorvi::ui::RecordRange range { shown.rangeColumnStart, shown.rangeColumnEnd, shown.rangeRowStart, shown.rangeRowEnd };
    const bool recorded = shown.recorded;
    const bool partial = shown.partial;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (! range.contains (column, row))
                g.fillRect (geometry.cell (column, row).reduced (1.0f));

    const auto origin = zorvi::ui::recordRangeRulerOrigin (shown.area);
    g.setColour (alpha (zorvi::ui::lightGold, recorded ? 0.48f + 0.44f * shown.columnHighlight : 0.18f));
    for (int column = range.columnStart; column < range.columnEnd; ++column)
    {
        const auto cell = geometry.cell (column, 0);
        g.fillRect (cell.getX(), origin.y - 0.5f, cell.getWidth(), 1.0f);
    }
    g.setColour (alpha (zorvi::ui::lightGold, recorded ? 0.48f + 0.44f * shown.rowHighlight : 0.18f));
    for (int row = range.rowStart; row < range.rowEnd; ++row)
    {
        const auto cell = geometry.cell (0, row);
        g.fillRect (origin.x - 0.5f, cell.getY(), 1.0f, cell.getHeight());
    }

    if (recorded)
    {
        const auto reset = juce::Rectangle<float> (7.0f, 7.0f).withCentre (origin);
        if (partial)
        {
            g.setColour (zorvi::ui::lightGold.withAlpha ((juce::uint8) 0xf5));
            g.fillRect (reset);
        }
        else
        {
            g.setColour (zorvi::ui::lightGold.withAlpha ((juce::uint8) 0x5c));
            g.drawRect (reset, 1.0f);
        }
    }
    if (partial)
    {
        const auto first = geometry.cell (range.columnStart, range.rowStart);
        const auto last = geometry.cell (range.columnEnd - 1, range.rowEnd - 1);
        g.setColour (juce::Colour (0xf5962828u));
        g.drawRect (juce::Rectangle<float>::leftTopRightBottom (first.getX(), first.getY(), last.getRight(), last.getBottom()), 1.0f);
    }
}

void Editor::paintOverChildren (juce::Graphics& g)
{
    const float scale = getUiScaleFactor();
    // Which of them lie in the region being painted is asked in the window's pixels, before the
    // scaling transform: under it the same question would be asked of the scaled-up rectangles.
    const auto inRegion = [&g, scale] (juce::Rectangle<int> logical) {
        return ! logical.isEmpty() && zorvi::ui::clipRegionIntersects (g, zorvi::ui::logicalToWindow (logical.toFloat(), scale).expanded (1));
    };
    const auto help = makeHelpBoxShown();
    const auto drop = makeDropHighlightShown();
    const bool paintHelp = help.shown && inRegion (help.area);
    const bool paintDrop = drop.shown && inRegion (drop.area);
    g.addTransform (juce::AffineTransform::scale (scale));

    // Over the children, each above the one before. (The noise-floor hint's bubble is a child of
    // its own, so that what covers the window covers it too.)

    // The help box near the pointer.
    if (paintHelp)
    {
        const auto& layout = helpTooltipLayout.layoutFor (help.text, scale);
        const auto box = zorvi::ui::helpTooltipBox (help.anchor, zorvi::ui::helpTooltipTextHeight (layout)).toFloat();
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xe6));
        g.fillRoundedRectangle (box, 5.0f);
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0xeb));
        g.drawRoundedRectangle (box, 5.0f, 1.0f);
        layout.draw (g, { box.getX() + 8.0f, box.getY() + 6.0f, 274.0f, juce::jmax (box.getHeight() - 12.0f, 0.0f) });
        notePainted (View::helpBox, help);
    }

    // The file-drop highlight, over everything.
    if (paintDrop)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xc2));
        const auto box = zorvi::ui::dropHighlightBox();
        g.fillRoundedRectangle (box, 8.0f);
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0xf5));
        g.drawRoundedRectangle (box.reduced (0.5f), 8.0f, 1.5f);
        g.setFont (juce::Font (20.0f, juce::Font::bold));
        g.drawFittedText (drop.title, 90, 247, 520, 32, juce::Justification::centred, 1);
        g.setFont (juce::Font (11.0f, juce::Font::plain));
        g.setColour (juce::Colour (0xe0f6f1e2u));
        g.drawFittedText (drop.detail, 90, 279, 520, 46, juce::Justification::centred, 1);
        notePainted (View::dropHighlight, drop);
    }
}

zorvi::ui::HelpBoxShown Editor::makeHelpBoxShown() const
{
    zorvi::ui::HelpBoxShown shown;
    shown.shown = helpMode && hoverHelpText.isNotEmpty();
    if (! shown.shown)
        return shown;
    shown.text = hoverHelpText;
    shown.anchor = hoverHelpAnchor;
    shown.area = zorvi::ui::helpTooltipBox (hoverHelpAnchor, helpTooltipLayout.textHeightFor (hoverHelpText, getUiScaleFactor())).expanded (2);
    return shown;
}

zorvi::ui::DropHighlightShown Editor::makeDropHighlightShown() const
{
    zorvi::ui::DropHighlightShown shown;
    shown.shown = dropHover;
    if (! shown.shown)
        return shown;
    shown.title = dropTitle;
    shown.detail = dropDetail;
    shown.area = zorvi::ui::dropHighlightBox().getSmallestIntegerContainer().expanded (1);
    return shown;
}
