/*
 * Draws the progress card over the dimmed editor window and turns a click on its button into a
 * cancel. The overlay keeps no progress of its own: each paint reads the owner's displayed
 * progress, cancel flag, job state and sampling status, so a change shows only after a repaint.
 * Sampling mode and an ordinary job share the card but differ in text and in how they are
 * cancelled. Painting and hit-testing both work in unscaled logical units and take the card and
 * button from the same helpers, so the two must be changed together.
 */
#include "ui/editor/PluginEditor.h"
#include "ui/toolkit/UiScale.h"

using Editor = ZorviQuendalAudioProcessorEditor;
using Overlay = Editor::ProcessingOverlayComponent;

namespace
{
float overlayScale (const Editor& editor)
{
    return editor.uiScalePreset == Editor::uiScale150 ? 1.5f : (editor.uiScalePreset == Editor::uiScale200 ? 2.0f : 1.0f);
}

// Takes a row of the given height off the top of the remaining column, never more than remains.
juce::Rectangle<int> takeRow (juce::Rectangle<int>& column, int height)
{
    return column.removeFromTop (juce::jmin (height, column.getHeight()));
}
} // namespace

Overlay::ProcessingOverlayComponent (ZorviQuendalAudioProcessorEditor& ownerEditor)
    : owner (ownerEditor)
{
    // The backdrop is translucent, so the framework has to paint the editor behind it first.
    setOpaque (false);
    // While shown, the overlay takes the clicks on its area, so controls underneath cannot be used
    // during a job.
    setInterceptsMouseClicks (true, true);
}

void Overlay::paint (juce::Graphics& g)
{
    // From here on all coordinates are logical, on a 700 x 573 canvas; mouseUp divides by the same
    // factor to undo this.
    g.addTransform (juce::AffineTransform::scale (overlayScale (owner)));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xb8));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 700.0f, 573.0f));

    const bool samplingMode = owner.virtualSamplingOverlayActive;
    const bool hasCancel = owner.processingCancelFlag != nullptr;
    const auto card = zorvi::ui::processingOverlayCard (samplingMode, hasCancel);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xf7));
    g.fillRoundedRectangle (card, 4.0f);
    g.setColour (juce::Colour (0xffa53801u));
    g.drawRoundedRectangle (card, 4.0f, 1.0f);

    const auto batch = owner.batchOverlayPosition();
    zorvi::ui::VirtualSamplingStatus sampling;
    juce::String status;
    if (samplingMode)
    {
        sampling = owner.getVirtualSamplingStatus();
        status = zorvi::ui::virtualSamplingStatusText (sampling, batch);
    }
    else
    {
        // The worker replaces phaseText from its own thread, so the lock is held until the status
        // has been built from it.
        const std::lock_guard<std::mutex> lock (owner.processingJob->textLock);
        status = zorvi::ui::processingJobStatusText (owner.processingJob->phaseText, hasCancel && owner.processingCancelFlag->load());
    }
    const auto title = zorvi::ui::processingOverlayTitle (samplingMode, batch);

    const int x0 = juce::roundToInt (card.getX()) + 16;
    const int w0 = juce::jmax (0, juce::roundToInt (card.getWidth()) - 32);
    // The padding is 16 at each side and 12 above and below. A 132-high card leaves 108, of which
    // the sampling rows and gaps use 16 + 5 + 14 + 4 + 14 + 7 + 8 = 68.
    juce::Rectangle<int> column (x0, juce::roundToInt (card.getY()) + 12, w0, juce::jmax (0, juce::roundToInt (card.getHeight()) - 24));

    g.setFont (juce::Font (11.0f, juce::Font::bold));
    const auto titleRow = takeRow (column, 16);
    g.setColour (zorvi::ui::lightGold);
    g.drawFittedText (title, titleRow, juce::Justification::centredLeft, 1, 0.72f);
    g.setColour (juce::Colour (0xffae4d1cu));
    // This is the eased value, not the job's own: a job that jumps from 0 to 1 shows 20%, then
    // 36%, on successive updates.
    g.drawFittedText (juce::String (juce::roundToInt (owner.processingDisplayedProgress * 100.0f)) + "%", titleRow,
                      juce::Justification::centredRight, 1, 0.72f);

    takeRow (column, 5);
    g.setColour (juce::Colour (0xd1a53801u));
    g.drawFittedText (status, takeRow (column, 14), juce::Justification::centredLeft, 1, 0.68f);

    if (samplingMode)
    {
        takeRow (column, 4);
        g.setColour (zorvi::ui::lightGold.withAlpha ((juce::uint8) 0xd1));
        g.drawFittedText (zorvi::ui::virtualSamplingDetailText (sampling), takeRow (column, 14),
                          juce::Justification::centredLeft, 1, 0.66f);
    }

    takeRow (column, 7);
    const auto bar = takeRow (column, 8).withX (x0).withWidth (w0).toFloat();
    g.setColour (juce::Colour (0x29a53801u));
    g.fillRoundedRectangle (bar, 2.0f);
    g.setColour (juce::Colour (0x94a53801u));
    g.drawRoundedRectangle (bar, 2.0f, 0.7f);
    const float filled = juce::jlimit (0.0f, 1.0f, owner.processingDisplayedProgress) * (float) w0;
    // A fill of half a logical pixel or less is left out.
    if (filled > 0.5f)
    {
        g.setColour (juce::Colour (0xe0a53801u));
        g.fillRoundedRectangle ({ (float) x0, bar.getY(), filled, 8.0f }, 2.0f);
    }

    if (samplingMode || hasCancel)
    {
        const auto button = zorvi::ui::processingOverlayButton (card);
        g.setColour (juce::Colour (0x40a53801u));
        g.fillRoundedRectangle (button, 2.0f);
        g.setColour (juce::Colour (0xe6a53801u));
        g.drawRoundedRectangle (button, 2.0f, 0.8f);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawFittedText (zorvi::ui::processingOverlayButtonLabel (samplingMode, batch.active, sampling),
                          { juce::roundToInt (button.getX()), juce::roundToInt (button.getY()), 110, 16 },
                          juce::Justification::centred, 1, 0.7f);
    }
}

void Overlay::mouseUp (const juce::MouseEvent& event)
{
    const bool samplingMode = owner.virtualSamplingOverlayActive;
    if (! samplingMode && owner.processingCancelFlag == nullptr)
        return;

    // The button's rectangle of a 132-high card, in logical units.
    const auto card = zorvi::ui::processingOverlayCard (samplingMode, true);
    const auto button = zorvi::ui::processingOverlayButton (card);
    const auto position = event.position / overlayScale (owner);
    // The vertical range is written out here rather than taken from the button, so moving the card
    // or button means changing it too. At 150 % a click at y = 495 becomes 330 and hits; the lower
    // edge, 342.5, is already outside.
    if (! (position.x >= button.getX() && position.x < button.getRight() && position.y >= 326.5f && position.y < 342.5f))
        return;

    if (samplingMode)
    {
        owner.cancelVirtualInstrumentSamplingOverlay();
        return;
    }

    if (owner.processingActive && owner.processingCancelFlag != nullptr)
    {
        // This only raises the flag shared with the job; the overlay stays up until the job ends.
        // A second click changes nothing, and the repaint lets the status text take the flag into
        // account.
        owner.processingCancelFlag->exchange (true);
        repaint();
    }
}
