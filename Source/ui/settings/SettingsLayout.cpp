// The settings window's layout: built once in logical pixels from its rules, then scaled.

#include "ui/settings/SettingsLayout.h"

namespace zorvi::ui
{
namespace
{
using Rect = juce::Rectangle<int>;

/** One caption (9 high), 1 of space and its control (17 high). */
struct Field
{
    Rect caption, control;
};

Field makeField (int x, int y, int width)
{
    return { { x, y, width, 9 }, { x, y + 10, width, 17 } };
}

/** A device or timing row: the label, 5 of space and the control up to `right`. */
void placeRow (int x, int y, int height, int right, Rect& label, Rect& control)
{
    label = { x, y, 92, height };
    control = { label.getRight() + 5, y, right - (label.getRight() + 5), height };
}

/** The whole layout at scale 1, in logical pixels of the 700 x 573 editor. */
SettingsLayout computeLogicalLayout()
{
    SettingsLayout l;
    l.card = { 6, 75, 688, 465 };
    l.content = l.card.reduced (8, 7);
    l.title = l.content.withHeight (15);

    // Bottom row: OK at the right, CANCEL 7 to its left, 8 of space above them.
    const int buttonsY = l.content.getBottom() - 20;
    l.okButton = { l.content.getRight() - 58, buttonsY, 58, 20 };
    l.cancelButton = { l.okButton.getX() - 7 - 70, buttonsY, 70, 20 };
    const int top = l.content.getY() + 15 + 4;
    const int bottom = buttonsY - 8;

    // Columns: the left one at most 286 wide, the right one the rest after 6.
    const int leftWidth = juce::jmin (l.content.getWidth() / 2, 286);
    const Rect left { l.content.getX(), top, leftWidth, bottom - top };
    const int rightX = left.getRight() + 6;
    const Rect right { rightX, top, l.content.getRight() - rightX, bottom - top };

    l.samplePlaybackArea = left.withTop (bottom - 68);
    l.sampleRateBufferArea = left.withTop (l.samplePlaybackArea.getY() - 6 - 68).withHeight (68);
    l.inputsOutputsArea = left.withBottom (l.sampleRateBufferArea.getY() - 6);
    l.sampleTrimArea = right.withTop (bottom - 142);
    l.namingArea = right.withBottom (l.sampleTrimArea.getY() - 6);

    // INPUTS / OUTPUTS: rows of 22, 3 apart, below a 7 + 14 margin.
    {
        const auto& area = l.inputsOutputsArea;
        const auto inner = area.reduced (7);
        const int rowRight = area.getRight() - 17;
        const auto rowY = [&inner] (int row) { return inner.getY() + 14 + row * 25; };

        l.liveMonitor = { area.getX() + 9, rowY (0), 126, 22 };
        l.muteOutput = { l.liveMonitor.getRight(), rowY (0), rowRight - l.liveMonitor.getRight(), 22 };
        placeRow (inner.getX() - 5, rowY (1), 22, rowRight, l.outputDeviceLabel, l.outputDeviceBox);
        placeRow (inner.getX() - 5, rowY (2), 22, rowRight, l.outputChannelsLabel, l.outputChannelsBox);
        placeRow (inner.getX() - 5, rowY (3), 22, rowRight, l.inputDeviceLabel, l.inputDeviceBox);

        // Two halves 8 apart, each a 28 label, 3 of space and the box (6 short of the half's end).
        const int halfWidth = (inner.getWidth() - 8) / 2;
        for (int slot = 0; slot < 10; ++slot)
        {
            const int halfX = inner.getX() - 5 + (slot < 5 ? 0 : halfWidth + 8);
            const int y = rowY (4 + slot % 5);
            l.slotLabels[(size_t) slot] = { halfX, y, 28, 22 };
            l.slotBoxes[(size_t) slot] = { halfX + 28 + 3, y, halfWidth - 28 - 3 - 6, 22 };
        }
    }

    // SAMPLE RATE / BUFFER and SAMPLE PLAYBACK: rows of 18, 2 apart, 13 below the inner top edge.
    const auto placeTimingRows = [] (const Rect& area, Rect& firstLabel, Rect& firstControl, Rect& secondLabel, Rect& secondControl)
    {
        const int y = area.reduced (7).getY() + 13;
        placeRow (area.getX() - 3, y, 18, area.getRight() - 17, firstLabel, firstControl);
        placeRow (area.getX() - 3, y + 20, 18, area.getRight() - 17, secondLabel, secondControl);
    };
    placeTimingRows (l.sampleRateBufferArea, l.sampleRateLabel, l.sampleRateBox, l.bufferLabel, l.bufferBox);
    placeTimingRows (l.samplePlaybackArea, l.bpmLabel, l.bpmStepper, l.divisionLabel, l.divisionButton);

    // FILE MANAGER / TOKEN NAMING: the editor inset by 7, below a further 15.
    l.namingEditor = l.namingArea.reduced (7).withTrimmedTop (15);

    // SAMPLE TRIM: three columns 5 apart, 22 below the section's top; rows of fields 2 apart.
    {
        const auto inner = l.sampleTrimArea.reduced (7);
        const int columnWidth = (inner.getWidth() - 10) / 3;
        const int x0 = inner.getX(), x1 = x0 + columnWidth + 5, x2 = x1 + columnWidth + 5;
        const int lastWidth = inner.getRight() - x2;
        const int row0 = l.sampleTrimArea.getY() + 22, row1 = row0 + 27 + 2, row2 = row1 + 27 + 2;

        const auto tail = makeField (x0, row0, columnWidth);
        l.tailCaption = tail.caption.withWidth (x1 + columnWidth - x0);
        l.tailSlotButton = tail.control;
        l.tailModeButton = { x1, tail.control.getY(), 42, 17 };
        l.tailEndStepper = { l.tailModeButton.getRight() + 3, tail.control.getY(), columnWidth - 42 - 3, 17 };

        const auto offset = makeField (x2, row0, lastWidth);
        l.startOffsetCaption = offset.caption;
        l.startOffsetStepper = offset.control;

        const auto noise = makeField (x0, row1, columnWidth);
        l.noiseFloorCaption = noise.caption;
        l.noiseFloorModeButton = noise.control.withWidth (45);
        l.noiseFloorStepper = noise.control.withTrimmedLeft (45 + 4);

        const auto threshold = makeField (x1, row1, columnWidth);
        l.endThresholdCaption = threshold.caption;
        l.endThresholdStepper = threshold.control;

        const auto pad = makeField (x2, row1, lastWidth);
        l.endPadCaption = pad.caption;
        l.endPadStepper = pad.control;

        const auto fade = makeField (x0, row2, columnWidth);
        l.fadeOutCaption = fade.caption;
        l.fadeOutStepper = fade.control;

        const auto curve = makeField (x1, row2, columnWidth);
        l.curveCaption = curve.caption;
        l.curveButton = curve.control;

        const int buttonsRowY = fade.control.getBottom() + 13;
        l.resetDefaultsButton = { inner.getRight() - 100, buttonsRowY, 100, 17 };
        l.reloadApplyButton = { l.resetDefaultsButton.getX() - 5 - 126, buttonsRowY, 126, 17 };
    }
    return l;
}

Rect scaled (const Rect& r, float s)
{
    return { juce::roundToInt ((float) r.getX() * s), juce::roundToInt ((float) r.getY() * s),
             juce::roundToInt ((float) r.getWidth() * s), juce::roundToInt ((float) r.getHeight() * s) };
}
} // namespace

float getSettingsWindowScale (int windowWidth)
{
    return juce::jlimit (1.0f, 2.0f, (float) windowWidth / 700.0f);
}

SettingsLayout computeSettingsLayout (float s)
{
    static const SettingsLayout logical = computeLogicalLayout();
    SettingsLayout l;
    const auto k = [s] (float value) { return juce::roundToInt (value * s); };

    // The card follows its own formula so that it lines up with the editor's header and footer.
    l.card = { k (7.0f) - k (1.0f), k (75.0f), k (688.0f), k (465.0f) };
    l.content = l.card.reduced (k (8.0f), k (7.0f));
    l.title = l.content.withHeight (juce::jmin (l.content.getHeight(), k (15.0f)));

    // Everything inside the card is scaled from the logical layout as a whole.
    static constexpr Rect SettingsLayout::* scaledMembers[] = {
        &SettingsLayout::inputsOutputsArea, &SettingsLayout::sampleRateBufferArea,
        &SettingsLayout::samplePlaybackArea, &SettingsLayout::namingArea, &SettingsLayout::sampleTrimArea,
        &SettingsLayout::liveMonitor, &SettingsLayout::muteOutput, &SettingsLayout::outputDeviceLabel,
        &SettingsLayout::outputDeviceBox, &SettingsLayout::outputChannelsLabel, &SettingsLayout::outputChannelsBox,
        &SettingsLayout::inputDeviceLabel, &SettingsLayout::inputDeviceBox, &SettingsLayout::sampleRateLabel,
        &SettingsLayout::sampleRateBox, &SettingsLayout::bufferLabel, &SettingsLayout::bufferBox,
        &SettingsLayout::bpmLabel, &SettingsLayout::bpmStepper, &SettingsLayout::divisionLabel,
        &SettingsLayout::divisionButton, &SettingsLayout::namingEditor, &SettingsLayout::tailCaption,
        &SettingsLayout::tailSlotButton, &SettingsLayout::tailModeButton, &SettingsLayout::tailEndStepper,
        &SettingsLayout::startOffsetCaption, &SettingsLayout::startOffsetStepper, &SettingsLayout::noiseFloorCaption,
        &SettingsLayout::noiseFloorModeButton, &SettingsLayout::noiseFloorStepper,
        &SettingsLayout::endThresholdCaption, &SettingsLayout::endThresholdStepper, &SettingsLayout::endPadCaption,
        &SettingsLayout::endPadStepper, &SettingsLayout::fadeOutCaption, &SettingsLayout::fadeOutStepper,
        &SettingsLayout::curveCaption, &SettingsLayout::curveButton, &SettingsLayout::reloadApplyButton,
        &SettingsLayout::resetDefaultsButton, &SettingsLayout::cancelButton, &SettingsLayout::okButton
    };
    for (auto member : scaledMembers)
        l.*member = scaled (logical.*member, s);

    for (size_t slot = 0; slot < 10; ++slot)
    {
        l.slotLabels[slot] = scaled (logical.slotLabels[slot], s);
        l.slotBoxes[slot] = scaled (logical.slotBoxes[slot], s);
    }
    return l;
}

bool settingsWindowTakesPoint (int x, int y, float s)
{
    const float lx = (float) x / s, ly = (float) y / s;
    return ! (ly >= 550.0f && ly < 568.0f && lx >= 641.0f && lx < 695.0f);
}
} // namespace zorvi::ui
