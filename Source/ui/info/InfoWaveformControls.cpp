// The WAVEFORM editor's controls below the waveform: the value row (expanded layout), the buttons
// for OVERLAY, polarity, the view presets, Auto Trim, the END mode, the fade curve and the pending
// edits, and the footer with the sample's rate and bit depth. Painting only: a button's enabled
// look is advice; the press dispatch applies its own checks. Message thread.

#include "ui/editor/PluginEditor.h"

using Editor = ZorviQuendalAudioProcessorEditor;
using zorvi::ui::atAlpha;
using zorvi::ui::atFraction;
namespace info = zorvi::ui::info;

namespace
{
// The items of the control set (see info::infoControlPreferredWidth).
enum Item
{
    // The values index the rectangles that placeRow fills and are handed to layoutInfoButtonRow as
    // item numbers, so their order must match the index order of the control set, and the last one
    // (15) must stay below infoControlCount.
    overlayItem = 0,
    polarityItem,
    startViewItem,
    tailViewItem,
    fitItem,
    separatorItem,
    endModeItem,
    fadeCurveItem,
    applyCellItem,
    applyAllItem,
    autoTrimItem,
    undoItem,
    startLabelItem,
    tailLabelItem,
    cancelItem,
    secondSeparatorItem
};

// What a button keeps clear inside its border: its label and its icon stay 4 units from its sides
// and 2 from its top and bottom, as the window's other buttons keep their labels.
juce::Rectangle<int> buttonContent (juce::Rectangle<int> button)
{
    return button.reduced (4, 2);
}
} // namespace

// Tests the live pointer position, and no pointer over the window counts as not over. The painting
// below does not call it: its hover state comes from shown.hovered.
bool Editor::isPointerOverInfoControl (juce::Rectangle<int> area) const
{
    const auto pointer = pointerOverWindow();
    return pointer.has_value() && zorvi::ui::containsGrown (area, *pointer, 0.0f);
}

void Editor::paintInfoControlButton (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, juce::Colour slot, bool active,
                                     bool enabled, bool pointerOver) const
{
    // An item that was in no placed row still has its default empty rectangle, so the caller can
    // paint the whole set without asking which rows the compact height held.
    if (area.getWidth() < 1 || area.getHeight() < 1)
        return;
    // A disabled button keeps its resting tones under the pointer; this is the one place where
    // enabled changes the look.
    const bool hovered = enabled && pointerOver;
    const float fill = active ? (hovered ? 0.25f : 0.18f) : (hovered ? 0.10f : 0.045f);
    const float line = active ? (hovered ? 1.0f : 0.92f) : (hovered ? 0.72f : 0.46f);
    // The half-unit inset keeps a 1-unit stroke inside the area: for x = 10 and width 20 the frame
    // runs from 10.5 to 29.5 and its stroke covers 10 to 30.
    const juce::Rectangle<float> frame ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f, juce::jmax ((float) area.getWidth() - 1.0f, 0.0f),
                                        juce::jmax ((float) area.getHeight() - 1.0f, 0.0f));
    g.setColour (atFraction (slot, fill));
    g.fillRoundedRectangle (frame, 2.0f);
    const auto outline = atFraction (slot, line);
    g.setColour (outline);
    g.drawRoundedRectangle (frame, 2.0f, (active || hovered) ? 1.0f : 0.65f);
    g.setFont (juce::Font (9.0f, juce::Font::bold));
    drawInfoFittedText (g, text, buttonContent (area), juce::Justification::centred, 1, 0.55f);
}

// Works down from y with its own copies of y and remaining, painting each part and storing the
// button rectangles in infoRegions. The grip's rectangle (regions.expandToggle) is read here, so
// it must be set before this runs.
void Editor::drawInfoWaveformControls (juce::Graphics& g, const zorvi::ui::InfoPanelShown& shown, const info::InfoWaveformTimes& times, int x,
                                       int y, int width, int remaining, juce::Rectangle<int> footer,
                                       const info::CompactInfoEditorParts& compactParts)
{
    using Shown = zorvi::ui::InfoPanelShown;
    const auto& snapshot = infoWaveformSnapshot;
    const auto slot = zorvi::ui::getCaptureSlotPaletteColour (shown.slot);
    const auto& tail = shown.tail;
    const bool expandedLayout = shown.expanded;
    auto& regions = infoRegions;
    // Hands out no more than is left, so a panel that is too short gets shrinking rows instead of
    // an overrun: with 20 left, two rows of 14 get 14 and 6, and a third gets 0.
    const auto take = [&remaining] (int height) {
        const int h = juce::jmax (0, juce::jmin (remaining, height));
        remaining -= h;
        return h;
    };

    // The value row (expanded only).
    regions.offsetValue = regions.endValue = regions.fadeValue = {};
    if (expandedLayout)
    {
        const int h = take (12);
        // The END field takes what the division leaves over: a width of 200 gives 66, 66 and 68.
        const int third = width / 3;
        const int a = juce::jmin (width, third);
        const int b = juce::jmin (width - a, third);
        regions.offsetValue = { x, y, a, h };
        // The start view has no FADE value. Its third stays blank, so OFFSET and END keep their
        // places when the view changes.
        regions.fadeValue = shown.zoomMode == 1 ? juce::Rectangle<int>() : juce::Rectangle<int> (x + a, y, b, h);
        regions.endValue = { x + a + b, y, width - a - b, h };
        g.setColour (atAlpha (slot, 0xc7));
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        // A value being typed shows in its entry, which lies over its place.
        const auto valueShown = [&shown] (int field) { return ! (shown.valueEditorVisible && shown.valueEditField == field); };
        // The field numbers are 1 for OFFSET, 2 for END and 3 for FADE, which is not their order
        // from left to right.
        if (valueShown (1))
            drawInfoFittedText (g, info::offsetValueText (times, shown.workingOffsetMs), regions.offsetValue, juce::Justification::centredLeft, 1, 0.62f);
        if (! regions.fadeValue.isEmpty() && valueShown (3))
            drawInfoFittedText (g, info::fadeValueText (times, tail.fadeOutMs), regions.fadeValue, juce::Justification::centred, 1, 0.62f);
        if (valueShown (2))
            drawInfoFittedText (g, info::endValueText (times, tail), regions.endValue, juce::Justification::centredRight, 1, 0.62f);
        y += h;
    }

    // The control rows. A compact row that comes down beside the layout grip ends before it: the
    // grip takes presses up to 4 units round it.
    std::array<juce::Rectangle<int>, info::infoControlCount> items {};
    const auto grip = regions.expandToggle.expanded (4);
    // The list gives the order on screen, and each resulting rectangle is filed under its item
    // number, so a row can be rearranged without touching the code that reads items.
    const auto placeRow = [&] (std::initializer_list<int> row) {
        const int h = take (14);
        // With the grown grip's top at 112, a row from 98 to 112 keeps the full width, while one
        // from 99 to 113 stops at the grip's left edge. The limit keeps the width from going
        // negative.
        const int rowWidth = ! expandedLayout && y + h > grip.getY() ? juce::jlimit (0, width, grip.getX() - x) : width;
        const auto placed = info::layoutInfoButtonRow ({ x, y, rowWidth, h }, row.begin(), (int) row.size());
        int k = 0;
        for (const int item : row)
            items[(size_t) item] = placed[(size_t) k++];
        y += h;
    };
    if (expandedLayout)
    {
        placeRow ({ overlayItem, polarityItem, startViewItem, tailViewItem, fitItem, startLabelItem, autoTrimItem, undoItem, separatorItem,
                    tailLabelItem, endModeItem, fadeCurveItem, secondSeparatorItem, applyCellItem, applyAllItem, cancelItem });
    }
    else
    {
        // The rows the compact height holds, in their order, one unit apart.
        bool firstRow = true;
        // Inside this lambda, shown is the row's own flag and hides the panel value of the same
        // name.
        const auto compactRow = [&] (bool shown, std::initializer_list<int> row) {
            if (! shown)
                return;
            // The gap comes before each placed row but the first, so a row that is left out leaves
            // no gap behind: two rows take 14 + 1 + 14 = 29 units.
            if (! firstRow)
                y += take (1);
            firstRow = false;
            placeRow (row);
        };
        compactRow (compactParts.viewRow, { overlayItem, polarityItem, startViewItem, tailViewItem, fitItem });
        compactRow (compactParts.autoTrimRow, { startLabelItem, autoTrimItem, undoItem });
        compactRow (compactParts.tailRow, { tailLabelItem, endModeItem, fadeCurveItem });
        compactRow (compactParts.applyRow, { applyCellItem, applyAllItem, cancelItem });
    }
    // Each of these regions is overwritten on every paint, so a button whose row is left out gets
    // an empty rectangle instead of keeping the one from an earlier layout.
    regions.overlayButton = items[overlayItem];
    regions.phaseButton = items[polarityItem];
    regions.preView = items[startViewItem];
    regions.fadeView = items[tailViewItem];
    regions.fitView = items[fitItem];
    regions.endMode = items[endModeItem];
    regions.fadeCurve = items[fadeCurveItem];
    regions.applyToCell = items[applyCellItem];
    regions.applyToAll = items[applyAllItem];
    regions.autoTrim = items[autoTrimItem];
    regions.undoAutoTrim = items[undoItem];
    regions.discardEdits = items[cancelItem];

    // Group labels.
    g.setColour (juce::Colour (0xa6f1ead7u));
    g.setFont (juce::Font (9.0f, juce::Font::bold));
    drawInfoFittedText (g, "START", items[startLabelItem], juce::Justification::centred, 1, 0.7f);
    drawInfoFittedText (g, "TAIL", items[tailLabelItem], juce::Justification::centred, 1, 0.7f);

    // Separators.
    g.setColour (atAlpha (slot, 0x6b));
    for (const auto item : { separatorItem, secondSeparatorItem })
    {
        const auto r = items[(size_t) item];
        // The compact rows contain no separators, so both rectangles are empty there and nothing
        // is drawn.
        if (r.getWidth() >= 1 && r.getHeight() >= 1)
        {
            const float sx = (float) (r.getX() + r.getWidth() / 2);
            g.drawLine (sx, (float) r.getY() + 2.0f, sx, (float) r.getBottom() - 2.0f, 0.7f);
        }
    }

    // Buttons.
    const int slotsWithAudio = info::slotsWithAudio (snapshot);
    const bool changes = shown.edits.hasChanges();
    const bool inverted = shown.polarityInverted[(size_t) shown.slot];
    const bool autoTrimAllowed = shown.autoTrimAvailable;
    // Hover is read from the shown value, not from the live pointer, so the picture follows the
    // state it was given.
    const auto button = [&] (int item, Shown::InfoControl control, const juce::String& text, bool active, bool enabled) {
        paintInfoControlButton (g, items[(size_t) item], text, slot, active, enabled, shown.hovered[(size_t) control]);
    };

    // The overlay setting can stay on while the cell has audio in fewer than two slots. The button
    // then looks off, matching the waveform, which draws the other slots under the same condition.
    button (overlayItem, Shown::overlayControl, "OVERLAY", shown.overlay && slotsWithAudio >= 2, slotsWithAudio >= 2);
    button (polarityItem, Shown::phaseControl, {}, inverted, true);
    // A, T and FIT light for modes 1, 2 and 0; a free zoom lights none of them.
    button (startViewItem, Shown::startViewControl, "A", shown.zoomMode == 1, true);
    button (tailViewItem, Shown::tailViewControl, "T", shown.zoomMode == 2, true);
    button (fitItem, Shown::fitControl, "FIT", shown.zoomMode == 0, true);
    button (endModeItem, Shown::endModeControl, tail.tailManual ? "MAN" : "AUTO", tail.tailManual, true);
    // Lit means that the fade differs from the applied one, not that a particular curve is chosen.
    button (fadeCurveItem, Shown::fadeCurveControl, info::fadeCurveText (tail.fadeCurve), times.fadeChanged, true);
    // The two APPLY buttons light only while pressed (1 for the cell, 2 for all) and only with
    // edits to apply.
    button (applyCellItem, Shown::applyCellControl, "APPLY CELL", changes && shown.pressedControl == 1, changes);
    button (applyAllItem, Shown::applyAllControl, "APPLY ALL", changes && shown.pressedControl == 2, changes);
    button (cancelItem, Shown::cancelControl, "CANCEL", false, changes);
    button (autoTrimItem, Shown::autoTrimControl, "AUTO TRIM", false, autoTrimAllowed);
    button (undoItem, Shown::undoAutoTrimControl, "UNDO", false, autoTrimAllowed && shown.canUndoAutoTrim);

    const auto polarity = items[polarityItem];
    const int iconSlot = shown.slot;
    // The icon is drawn over the finished button, whose text is empty. 9 by 5 is the smallest size
    // that leaves it any room: buttonContent takes 8 from the width and 4 from the height, leaving
    // 1 by 1.
    if (polarity.getWidth() >= 9 && polarity.getHeight() >= 5 && slotPhaseIcons[(size_t) iconSlot] != nullptr)
    {
        const float opacity = inverted ? 1.0f : (shown.hovered[(size_t) Shown::phaseControl] ? 0.82f : 0.58f);
        slotPhaseIcons[(size_t) iconSlot]->drawWithin (g, buttonContent (polarity).toFloat(), juce::RectanglePlacement::centred, opacity);
    }

    // Footer: below the control row when expanded, in its reserved band when compact (and none
    // when the compact height has no band for it).
    if (expandedLayout)
        footer = { x, juce::jmax (items[fitItem].getBottom(), items[fadeCurveItem].getBottom()) + 2, width, footer.getHeight() };
    // Returning here is harmless to the controls, since the footer is the last thing painted and
    // the regions are already stored.
    if (footer.isEmpty())
        return;
    // The bit depth belongs to the shown slot, while the sample rate is one value for the whole
    // snapshot.
    const int bitDepth = snapshot.sourceFormat[(size_t) shown.slot];
    g.setColour (juce::Colour (0xb2f1ead7u));
    g.setFont (juce::Font (8.5f));
    drawInfoText (g, info::infoFooterText (snapshot.sampleRate, bitDepth), footer, juce::Justification::centredLeft);
}
