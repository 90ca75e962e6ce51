// Painting of the main window: the order of the regions and what the editor draws itself (the
// background, LISTEN's face, the PLAYBACK panel, the slot plates, the level meter, the record-range
// overlay, the help box and the file-drop highlight).

#include "ui/editor/PaintCache.h"
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/ContextHelp.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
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

// An image as it shows over black, without an alpha channel: drawn over the black fill it gives
// the same pixels, copied instead of blended.
juce::Image overBlack (const juce::Image& image)
{
    juce::Image opaque (juce::Image::RGB, image.getWidth(), image.getHeight(), false, juce::SoftwareImageType());
    juce::Graphics g (opaque);
    g.fillAll (juce::Colours::black);
    g.drawImageAt (image, 0, 0);
    return opaque;
}

// A component's bounds in logical units.
juce::Rectangle<float> logicalBounds (const juce::Component& component, float scale)
{
    return component.getBounds().toFloat() / scale;
}
} // namespace

void Editor::paint (juce::Graphics& g)
{
    const float scale = getUiScaleFactor();

    // The window is mostly repainted a view at a time (EditorRepaints.cpp): a view whose area lies
    // outside the region being painted is not drawn at all. Asked before the scaling transform,
    // while the context still tells each rectangle of the region apart.
    const auto inRegion = [&g, scale] (juce::Rectangle<int> logical) {
        return ! logical.isEmpty() && g.clipRegionIntersects (zorvi::ui::logicalToWindow (logical.toFloat(), scale).expanded (1));
    };
    const bool paintRecordingView = inRegion (waveformDisplayArea);
    const bool paintVelocity = inRegion (velocityStepperArea), paintRoundRobin = inRegion (roundRobinStepperArea),
               paintRetrigger = inRegion (retriggerStepperArea);
    const bool paintListenFace = inRegion (listenFaceArea()), paintPlaybackPanel = inRegion (playbackPanelArea());
    const bool paintInfoPanel = inRegion (infoPanelArea);
    const bool paintSlotStrip = inRegion (slotStripArea());
    const bool paintMatrix = inRegion (matrixPaintArea());

    // Black, then the background image drawn over the whole window with high-quality
    // resampling. The resampled image is kept for the window's size: resampling the large original
    // on every paint would cost the message thread more than everything else together.
    // Both stop at the whole pixels of contentArea, which is filled opaque black below.
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (wholePixelsWithin (contentArea.toFloat() * scale));
        g.fillAll (juce::Colours::black);
        if (backgroundImage.isValid())
        {
            if (scaledBackgroundImage.getWidth() != getWidth() || scaledBackgroundImage.getHeight() != getHeight())
                scaledBackgroundImage = overBlack (backgroundImage.rescaled (juce::jmax (1, getWidth()), juce::jmax (1, getHeight()),
                                                                             juce::Graphics::highResamplingQuality));
            if (g.clipRegionIntersects (getLocalBounds()))
                g.drawImageAt (scaledBackgroundImage, 0, 0);
        }
    }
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
    g.fillRect (contentArea);
    if (logoDrawable != nullptr && ! logoArea.isEmpty())
        logoDrawable->drawWithin (g, logoArea.toFloat(), juce::RectanglePlacement::centred, 1.0f);

    if (paintRecordingView)
        drawWaveformDisplay (g);

    // The left column, unless the live-review buttons stand there.
    const bool live = processorRef.sourceMode.load() == Processor::InputSourceMode::LiveInputs;
    const bool reviewRunning = processorRef.review.load() && ! processorRef.stopped.load() && live;
    if (! reviewRunning)
    {
        if (paintVelocity)
            drawStepperPanel (g, velocityStepperArea, "VELOCITY", juce::String ((int) velocityStepper.getValue()), stepperPanelHovered[0], live);
        if (paintRoundRobin)
            drawStepperPanel (g, roundRobinStepperArea, "ROUND-ROBIN", juce::String ((int) roundRobinStepper.getValue()), stepperPanelHovered[1], live);
        if (paintRetrigger)
            drawStepperPanel (g, retriggerStepperArea, "RETRIGGER", live ? juce::String ((int) retriggerStepper.getValue()) : juce::String ("AUTO"),
                              stepperPanelHovered[2], live);
        if (paintListenFace)
            drawListenFace (g);

        if (paintPlaybackPanel)
        {
            juce::String value;
            if (processorRef.review.load())
                value = playbackRunning ? "STOP" : "ALL";
            else
                value = playbackMode == 1 ? "VV" : (playbackMode == 2 ? "RR" : "RAND");
            drawStepperPanel (g, playbackPanelArea(), "PLAYBACK", value, randButton.isOver(), false);
        }
    }

    if (paintInfoPanel)
        drawInformationPanel (g);

    if (paintSlotStrip)
        drawSlotStrip (g);

    // The matrix, then the record range over it.
    if (paintMatrix)
    {
        drawMatrix (g, matrixArea);
        if (! processorRef.review.load() && matrixArea.getWidth() > 0 && matrixArea.getHeight() > 0 && live)
            drawRecordRangeOverlay (g);
    }
}

void Editor::drawSlotStrip (juce::Graphics& g)
{
    // Slot plates, the selection outline and the selected slot's meter; the selected card last,
    // so its outline lies over its neighbours'. A card or the meter outside the region being
    // painted is left out (the meter moves on its own many times a second).
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto card = slotCardAreas[(size_t) slot];
        if (slot == selectedSlot || card.getWidth() <= 0 || card.getHeight() <= 0 || ! g.clipRegionIntersects (card.expanded (1)))
            continue;
        const bool active = processorRef.getCaptureSlotInfo (slot).active;
        const auto colour = zorvi::ui::getCaptureSlotPaletteColour (slot);
        const juce::Rectangle<float> plate ((float) card.getX() + 0.5f, (float) card.getY() + 0.5f, juce::jmax ((float) card.getWidth() - 3.0f, 0.0f),
                                            juce::jmax ((float) card.getHeight() - 1.0f, 0.0f));
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xbd));
        g.fillRoundedRectangle (plate, 3.0f);
        g.setColour (colour.withAlpha ((juce::uint8) (active ? 0x7d : 0x2a)));
        g.drawRoundedRectangle (plate, 3.0f, 1.0f);
        drawSlotContent (g, slot, false);
    }
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const float amount = slotSelectionFade[(size_t) slot];
        if (amount <= 0.01f || slotCardAreas[(size_t) slot].isEmpty())
            continue;
        const auto path = createActiveSlotPath (slot, amount);
        g.setColour (alpha (juce::Colours::black, 0.84f * amount));
        g.fillPath (path);
        if (slot != selectedSlot)
        {
            const bool active = processorRef.getCaptureSlotInfo (slot).active;
            g.setColour (alpha (zorvi::ui::getCaptureSlotPaletteColour (slot), amount * (active ? 0.588f : 0.196f)));
            g.strokePath (path, juce::PathStrokeType (1.0f));
        }
    }
    if (selectedSlot >= 0 && selectedSlot < numSlots && ! slotCardAreas[(size_t) selectedSlot].isEmpty())
    {
        const int slot = selectedSlot;
        if (g.clipRegionIntersects (slotMeterAreas[(size_t) slot]))
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (slotMeterAreas[(size_t) slot]);
            drawSelectedSlotMeter (g, slot);
        }
        const auto card = slotCardAreas[(size_t) slot].toFloat();
        if (g.clipRegionIntersects (slotCardAreas[(size_t) slot].expanded (1)))
        {
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xeb));
            g.fillRoundedRectangle (card.getX() + 0.5f, card.getY() + 0.5f, juce::jmax (card.getWidth() - 1.0f, 0.0f),
                                    juce::jmax (card.getHeight() - 1.0f, 0.0f), 3.0f);
            drawSlotContent (g, slot, true);
        }
        const float amount = slotSelectionFade[(size_t) slot];
        const bool active = processorRef.getCaptureSlotInfo (slot).active;
        g.setColour (alpha (zorvi::ui::getCaptureSlotPaletteColour (slot), amount * (active ? 0.98f : 0.196f)));
        g.strokePath (createActiveSlotPath (slot, amount), juce::PathStrokeType (1.0f));
    }
}

void Editor::drawListenFace (juce::Graphics& g)
{
    const float scale = getUiScaleFactor();
    const auto bounds = logicalBounds (listenButton, scale);
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;

    const juce::Rectangle<float> face (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                                       juce::jmax (bounds.getHeight() - 1.0f, 0.0f));
    const auto c = face.getCentre();
    // Disabled, or dimmed while the active noise floors are missing (the face is all LISTEN shows).
    const bool dimmed = ! listenButton.isEnabled() || (bool) listenButton.getProperties()["forceDimmed"];
    const float enabled = dimmed ? 0.3f : 1.0f;
    const bool listening = processorRef.listening.load();

    bool transport = playbackRunning;
    if (! transport)
    {
        const bool complete = processorRef.matrixComplete.load();
        transport = ! listening && ! recordingPaused && ! pauseRequested && ! recordStartSet && ! processorRef.stopped.load() && complete
                    && ! isSpecialMatrixClamp() && processorRef.hasRecordedSamples();
    }
    const auto colour = transport ? listenGreen : listenRed;

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (face, 3.0f);
    if (listenButton.isOver())
    {
        g.setColour (alpha (colour, 0.12f * enabled));
        g.fillRoundedRectangle (face, 3.0f);
    }
    g.setColour (alpha (colour, enabled));
    g.drawRoundedRectangle (face, 3.0f, 1.0f);

    if (transport)
    {
        g.setColour (alpha (colour, enabled));
        if (playbackRunning)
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

    if (listening)
    {
        const float pulse = 0.5f + 0.5f * std::sin (0.01f * (float) std::fmod (clock.nowMs(), 628318.53));
        juce::Path bars;
        bars.addRoundedRectangle (c.x - 8.0f, c.y - 8.0f, 5.0f, 16.0f, 1.0f);
        bars.addRoundedRectangle (c.x + 3.0f, c.y - 8.0f, 5.0f, 16.0f, 1.0f);
        zorvi::ui::drawDropShadowForPath (g, juce::DropShadow (alpha (colour, 0.34f + 0.38f * pulse), juce::roundToInt (5.0f + 7.0f * pulse), {}), bars);
        g.setColour (alpha (colour.interpolatedWith (listenGlow, 0.18f * pulse), enabled));
        g.fillPath (bars);
    }
    else if (recordingPaused)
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
    const float v = rangeIndicatorAlpha;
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

void Editor::drawSelectedSlotMeter (juce::Graphics& g, int slot)
{
    const auto strip = slotMeterAreas[(size_t) slot];
    const float level = juce::jlimit (-60.0f, 12.0f, slotMeterDb[(size_t) slot]);
    const float hold = juce::jlimit (-60.0f, 12.0f, slotPeakHoldDb[(size_t) slot]);
    const float x = (float) strip.getX(), w = (float) strip.getWidth();
    const int y0 = strip.getY() + strip.getHeight() / 2 - 89;

    for (int i = 0; i < 36; ++i)
    {
        const float segmentTop = 12.0f - 2.0f * (float) i, segmentBottom = segmentTop - 2.0f;
        const auto colour = zorvi::ui::meterSegmentColour (segmentTop - 1.0f);
        const float y = (float) (y0 + 5 * i);
        const juce::Rectangle<float> slotRect (x, y, w, 3.0f);
        const juce::Rectangle<float> bar (x + 1.0f, y + 0.75f, juce::jmax (w - 2.0f, 0.0f), 1.5f);

        g.setColour (juce::Colours::black);
        g.fillRect (slotRect);
        g.setColour (colour.withMultipliedAlpha (0.13f));
        g.fillRect (bar);

        const float lit = juce::jlimit (0.0f, 1.0f, (level - segmentBottom) / 2.0f);
        const float glow = juce::jlimit (0.0f, 1.0f, (lit - 0.35f) / 0.65f);
        if (lit > 0.0f)
        {
            const auto litBar = bar.withTop (bar.getBottom() - bar.getHeight() * lit);
            const auto darker = juce::Colour::fromFloatRGBA (colour.getFloatRed() * 0.69f, colour.getFloatGreen() * 0.69f,
                                                             colour.getFloatBlue() * 0.69f, colour.getFloatAlpha() * 0.72f);
            juce::ColourGradient gradient (darker, litBar.getX(), 0.0f, colour.brighter (0.3f).withMultipliedAlpha (0.88f), litBar.getRight(), 0.0f, false);
            gradient.addColour (0.52, colour.withMultipliedAlpha (0.96f));
            g.setGradientFill (gradient);
            g.fillRect (litBar);
            g.setColour (colour.brighter (0.6f).withMultipliedAlpha (0.18f * glow));
            g.fillRect (litBar.withHeight (juce::jmin (0.5f, litBar.getHeight())));
        }
        if (hold > -59.9f && hold > segmentBottom && hold <= segmentTop)
        {
            g.setColour (colour.withMultipliedAlpha (0.92f));
            g.fillRect (bar);
        }
        g.setColour (colour.withMultipliedAlpha (0.18f + 0.64f * glow));
        g.drawRect (slotRect, 1.0f);
    }
}

void Editor::drawRecordRangeOverlay (juce::Graphics& g)
{
    const int columns = processorRef.columns.load(), rows = processorRef.rows.load();
    const auto geometry = zorvi::ui::makeMatrixGeometry (matrixArea, columns, rows);
    const auto clamp = processorRef.getMatrixClamp();
    const auto range = zorvi::ui::normaliseRecordRange (clamp.velocityStart, clamp.velocityEnd, clamp.roundRobinStart, clamp.roundRobinEnd,
                                                        columns, rows);
    const bool recorded = processorRef.hasRecordedSamples();
    const bool partial = recorded && processorRef.matrixComplete.load() && ! range.coversWholeMatrix (columns, rows);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (! range.contains (column, row))
                g.fillRect (geometry.cell (column, row).reduced (1.0f));

    const auto origin = zorvi::ui::recordRangeRulerOrigin (matrixArea);
    g.setColour (alpha (zorvi::ui::lightGold, recorded ? 0.48f + 0.44f * columnClampHighlight : 0.18f));
    for (int column = range.columnStart; column < range.columnEnd; ++column)
    {
        const auto cell = geometry.cell (column, 0);
        g.fillRect (cell.getX(), origin.y - 0.5f, cell.getWidth(), 1.0f);
    }
    g.setColour (alpha (zorvi::ui::lightGold, recorded ? 0.48f + 0.44f * rowClampHighlight : 0.18f));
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
    g.addTransform (juce::AffineTransform::scale (getUiScaleFactor()));

    // Over the children, each above the one before. (The noise-floor hint's bubble is a child of
    // its own, so that what covers the window covers it too.)

    // The help box near the pointer.
    if (helpMode && hoverHelpText.isNotEmpty())
    {
        const auto layout = zorvi::ui::layoutHelpTooltip (hoverHelpText);
        const auto box = zorvi::ui::helpTooltipBox (hoverHelpAnchor, zorvi::ui::helpTooltipTextHeight (layout)).toFloat();
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xe6));
        g.fillRoundedRectangle (box, 5.0f);
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0xeb));
        g.drawRoundedRectangle (box, 5.0f, 1.0f);
        layout.draw (g, { box.getX() + 8.0f, box.getY() + 6.0f, 274.0f, juce::jmax (box.getHeight() - 12.0f, 0.0f) });
    }

    // The file-drop highlight, over everything.
    if (dropHover)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xc2));
        const auto box = zorvi::ui::dropHighlightBox();
        g.fillRoundedRectangle (box, 8.0f);
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0xf5));
        g.drawRoundedRectangle (box.reduced (0.5f), 8.0f, 1.5f);
        g.setFont (juce::Font (20.0f, juce::Font::bold));
        g.drawFittedText (dropTitle, 90, 247, 520, 32, juce::Justification::centred, 1);
        g.setFont (juce::Font (11.0f, juce::Font::plain));
        g.setColour (juce::Colour (0xe0f6f1e2u));
        g.drawFittedText (dropDetail, 90, 279, 520, 46, juce::Justification::centred, 1);
    }
}
