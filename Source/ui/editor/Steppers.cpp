// The three painted steppers (VELOCITY, ROUND-ROBIN, RETRIGGER): drawing, clicks, press-and-hold
// repetition, typed entry and the actions their hidden value holders run.

#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

// Draws the stepper panels and changes the sliders behind them by click, by repeats while an arrow
// is held, or by typed text. A click on an arrow arms the hold, and updateStepperHold must then be
// called repeatedly to time the repeats and notice the release. One stepper at a time can be held
// and one edited, each tracked by a pointer that is null when idle. Slider changes made here by
// the user notify synchronously; the two apply methods read the sliders and pass the result to the
// processor.
void Editor::drawStepperPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& label, const juce::String& value,
                               bool highlighted, bool showArrows)
{
    if (area.getWidth() < 1 || area.getHeight() < 1)
        return;
    const float u = (float) area.getHeight() / 29.0f;
    const juce::Rectangle<float> panel ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f,
                                        juce::jmax ((float) area.getWidth() - 1.0f, 0.0f), juce::jmax ((float) area.getHeight() - 1.0f, 0.0f));
    // The black plate changes no pixel over the work area's opaque black, and is left out there.
    g.setColour (juce::Colours::black);
    if (! zorvi::ui::showsOnlyOpaqueBlack (g, panel))
        g.fillRoundedRectangle (panel, 3.0f * u);
    if (highlighted)
    {
        g.setColour (zorvi::ui::controlBlue.withMultipliedAlpha (0.13f));
        g.fillRoundedRectangle (panel, 3.0f * u);
    }
    g.setColour (zorvi::ui::controlBlue.withMultipliedAlpha (0.88f));
    g.drawRoundedRectangle (panel, 3.0f * u, juce::jmax (u, 1.0f));

    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setColour (juce::Colour (0xb886c1d9u));
    g.setFont (juce::Font (juce::jmax (6.0f * u, 11.0f), juce::Font::plain));
    g.drawFittedText (label, x, y + juce::roundToInt (4.0f * u), w, juce::jmax (juce::roundToInt (7.0f * u), 0), juce::Justification::centred, 1, 0.72f);

    // Width of an arrow column, kept free even when the arrows are hidden so the value does not
    // shift. In a panel 100 by 29 it is 16, and the value gets 64 pixels starting 18 from the
    // left.
    const int c = juce::roundToInt (16.0f * u);
    g.setColour (juce::Colour (0xff86c1d9u));
    if (showArrows)
    {
        g.setFont (juce::Font (10.5f * u, juce::Font::plain));
        const int top = y + juce::roundToInt (2.0f * u) + juce::roundToInt (3.0f * u);
        const int height = juce::jmax (h - 2 * juce::roundToInt (2.0f * u), 0);
        g.drawFittedText ("-", x + 2, top, c, height, juce::Justification::centred, 1);
        g.drawFittedText ("+", x + w - c - 2, top, c, height, juce::Justification::centred, 1);
    }
    g.setFont (juce::Font (11.0f * u, juce::Font::plain));
    g.drawFittedText (value, x + c + 2, y + juce::roundToInt (11.0f * u), juce::jmax (w - 2 * c - 4, 0), juce::jmax (juce::roundToInt (15.0f * u), 0),
                      juce::Justification::centred, 1, 0.72f);
}

bool Editor::handleStepperClick (juce::Point<float> p, juce::Rectangle<int> area, juce::Slider& holder, int clicks)
{
    if (! holder.isEnabled())
        return false;
    const auto zone = zorvi::ui::stepperZoneAt (area, p);
    if (! zone.has_value())
        return false;

    if (*zone == 0)
    {
        // A single click in the middle is consumed without effect; editing needs a repeated click
        // inside the value box.
        if (clicks > 1 && zorvi::ui::containsGrown (zorvi::ui::stepperValueBox (area), p, 0.0f))
            beginStepperValueEdit (holder, area);
        return true;
    }

    // A slider without a set interval reports 0, so the step is at least 1.
    const double step = juce::jmax (holder.getInterval(), 1.0);
    holder.setValue (holder.getValue() + *zone * step, juce::sendNotificationSync);
    heldStepper = &holder;
    heldStepperDirection = *zone;
    heldStepperIntervalMs = 100.0;
    // The first repeat waits 300 ms, so a short click makes a single step.
    heldStepperNextRepeatMs = clock.nowMs() + 300.0;
    repaint();
    return true;
}

void Editor::releaseStepperHold()
{
    heldStepper = nullptr;
    heldStepperDirection = 0;
    heldStepperNextRepeatMs = 0.0;
    heldStepperIntervalMs = 100.0;
}

void Editor::updateStepperHold()
{
    if (heldStepper == nullptr)
        return;
    // The button is polled, so the hold ends here even without a call to releaseStepperHold on
    // release, and also when the slider is disabled meanwhile.
    if (! inputState.isLeftButtonDown() || ! heldStepper->isEnabled())
    {
        releaseStepperHold();
        return;
    }
    const double now = clock.nowMs();
    if (now < heldStepperNextRepeatMs)
        return;

    const double old = heldStepper->getValue();
    heldStepper->setValue (old + heldStepperDirection * juce::jmax (heldStepper->getInterval(), 1.0), juce::sendNotificationSync);
    // The synchronous notification may already have ended the hold, so the pointer is checked
    // again. An unchanged value means the slider is at its limit or the old value was put back, as
    // a refused resize does, and repeating would achieve nothing.
    if (heldStepper == nullptr || heldStepper->getValue() == old)
    {
        releaseStepperHold();
        return;
    }
    heldStepperIntervalMs = zorvi::ui::nextStepperHoldInterval (heldStepperIntervalMs);
    // Timed from now, not from the missed deadline, so a late call makes one step rather than a
    // burst.
    heldStepperNextRepeatMs = now + heldStepperIntervalMs;
    repaint();
}

void Editor::beginStepperValueEdit (juce::Slider& holder, juce::Rectangle<int> area)
{
    if (! holder.isEnabled())
        return;
    releaseStepperHold();
    // An open edit is committed before its pointer and area are overwritten, otherwise its text
    // would be lost.
    commitStepperValueEdit();
    if (infoValueEditor.isOpen())
        commitInfoValueEdit();

    editedStepper = &holder;
    stepperEditArea = area;
    auto& editor = stepperValueEditor.open();
    editor.setBounds (zorvi::ui::stepperValueEditorBounds (area, getUiScaleFactor()));
    editor.setFont (juce::Font (11.0f * getUiScaleFactor(), juce::Font::bold));
    editor.setText (juce::String ((int) holder.getValue()), false);
    editor.applyFontToAllText (juce::Font (11.0f * getUiScaleFactor(), juce::Font::bold));
    editor.setVisible (true);
    editor.toFront (false);
    editor.grabKeyboardFocus();
    editor.selectAll();
}

void Editor::commitStepperValueEdit()
{
    if (editedStepper == nullptr)
        return;
    auto* holder = editedStepper;
    const auto panel = stepperEditArea;
    const auto text = stepperValueEditor.getText().trim();
    // The text is read before closing, and the pointer is cleared first: if closing the editor
    // leads back here through loss of focus, the second call returns at once.
    editedStepper = nullptr;
    stepperEditArea = {};
    stepperValueEditor.close();

    if (holder->isEnabled())
        if (const auto value = zorvi::ui::parseTypedStepperValue (text))
            holder->setValue ((double) *value, juce::sendNotificationSync);
    repaintLogical (panel.expanded (2));
}

void Editor::cancelStepperValueEdit()
{
    if (editedStepper == nullptr)
        return;
    const auto panel = stepperEditArea;
    // Cleared before closing, so a commit set off by the closing finds nothing to apply.
    editedStepper = nullptr;
    stepperEditArea = {};
    stepperValueEditor.close();
    repaintLogical (panel.expanded (2));
}

void Editor::applyMainMatrixDimensionsFromControls()
{
    const int oldColumns = processorRef.columns.load(), oldRows = processorRef.rows.load();
    if (processorRef.sourceMode.load() != Processor::InputSourceMode::LiveInputs)
    {
        // The sliders set the size for live input only. Otherwise they go back to the processor's
        // size, without notification so that listeners do not react to the restoration.
        velocityStepper.setValue (oldColumns, juce::dontSendNotification);
        roundRobinStepper.setValue (oldRows, juce::dontSendNotification);
        return;
    }

    const int columns = (int) velocityStepper.getValue();
    const int rows = (int) roundRobinStepper.getValue();
    bool applied = true;
    if (! processorRef.hasRecordedSamples())
    {
        processorRef.setMatrixDimensions (columns, rows);
    }
    else if (! processorRef.resizeMatrixPreservingSamples (columns, rows))
    {
        velocityStepper.setValue (oldColumns, juce::dontSendNotification);
        roundRobinStepper.setValue (oldRows, juce::dontSendNotification);
        showRefusalNotice ("MATRIX RESIZE BLOCKED - RESET SAMPLES OUTSIDE THE NEW SIZE", "MATRIX RESIZE BLOCKED",
                           "Samples are recorded in cells outside the new size. Reset those samples first, then resize the matrix.");
        applied = false;
    }
    if (applied)
        statusText = "MATRIX V" + juce::String (columns) + " / RR" + juce::String (rows);

    // A paused recording resumes at the next unfilled cell of the new size.
    if (recordingPaused && ! pauseRequested && ! processorRef.listening.load())
    {
        if (pausedDuringPunch || processorRef.targetedCaptureMode.load() == 1)
        {
            // Punch state is dropped first, since the resume cell below comes from the fill count
            // instead.
            resetProcessorPunchState();
            pausedDuringPunch = false;
            recordStartSet = false;
        }
        const auto stats = processorRef.getCaptureStatsKeepingPeakHold();
        bool resumeCellFound = false;
        // Cells are counted column by column: with 4 rows and 10 filled cells, 10 / 4 gives column
        // 2 and 10 % 4 gives row 2, shown as 3 and 3. The rows test also prevents a division by
        // zero.
        if (stats.rows > 0 && stats.filledCellCount < stats.capacity)
        {
            const int column = stats.filledCellCount / stats.rows;
            const int row = stats.filledCellCount % stats.rows;
            if (column < stats.columns)
            {
                recordStartColumn = column;
                recordStartRow = row;
                statusText = "REC PAUSED V" + zorvi::ui::twoDigits (column + 1) + " RR" + zorvi::ui::twoDigits (row + 1);
                resumeCellFound = true;
            }
        }
        if (! resumeCellFound)
        {
            // With no cell to resume at, the pause ends and -1 marks the start cell as unset.
            recordingPaused = false;
            recordStartColumn = recordStartRow = -1;
            statusText = "RECORDING COMPLETE";
        }
    }
    updateControlState();
    repaint();
}

void Editor::applyRetriggerFromControl()
{
    const int ms = juce::jlimit (20, 500, (int) retriggerStepper.getValue());
    processorRef.retriggerMs = ms;
    // 100 ms at 48000 Hz gives 4800 samples. The count holds for the sample rate at the time of
    // the call, and stays at least 1 even if that rate is 0.
    processorRef.retriggerSamples = juce::jmax (1, juce::roundToInt ((double) ms * processorRef.getCurrentSampleRate() / 1000.0));
    repaintLogical (retriggerStepperArea.expanded (2));
}
