// The Dynamics controls of the INFO panel: the DYNAMICS view (graph and seven controls) and the
// smaller block beside the punch tuner (graph, four controls and a status line), their presses and
// the handle and slider drags. The model and its operations are the processor's; a refused edit
// changes nothing, and the snapshot's flags say why. Message thread.

#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;
using zorvi::ui::atAlpha;
namespace info = zorvi::ui::info;

namespace
{
const juce::Colour red (0xffff4949u);

bool inArea (juce::Rectangle<int> area, juce::Point<float> p)
{
    return zorvi::ui::containsGrown (area, p, 0.0f);
}

// A cell of a control row, inset by one unit on every side.
juce::Rectangle<int> insetCell (int x, int y, int w, int h)
{
    // Neighbouring cells end up two units apart. A cell under three units in either direction
    // collapses to zero there, and paintDynamicsControl then skips it.
    return { x + 1, y + 1, juce::jmax (0, w - 2), juce::jmax (0, h - 2) };
}

juce::String percent (float value)
{
    return juce::String (info::roundHalfEven (value * 100.0)) + "%";
}
} // namespace

// The index picks the control in both layouts: 0 curve, 1 preview, 2 amount, 3 tightness, 4 apply,
// 5 cancel or undo, 6 reset. The callers' cell arrays use the same numbers, so a new order has to
// be changed in all of these places.
void Editor::paintDynamicsControl (juce::Graphics& g, const zorvi::ui::InfoPanelShown& shown, juce::Rectangle<int> cell, int index,
                                   bool tunerBlock, bool fitSliderText)
{
    if (cell.getWidth() < 1 || cell.getHeight() < 1)
        return;
    const auto& s = dynamicsSnapshot;
    const bool usable = s.valid && ! s.locked;
    bool active = usable;
    // Only the full view draws preview, apply and cancel, the controls with conditions beyond an
    // editable model. The tuner block draws 0, 6, 2 and 3, for which usable is enough.
    if (! tunerBlock)
    {
        switch (index)
        {
            case 1: active = usable && ! s.clipping; break;
            case 4: active = usable && s.canApply; break;
            // The button serves two purposes, so either pending changes or an available undo makes
            // it active.
            case 5: active = usable && (s.pending || s.undoAvailable); break;
            default: break;
        }
    }

    const auto slot = zorvi::ui::getCaptureSlotPaletteColour (shown.slot);
    const bool slider = index == 2 || index == 3;
    if (index == 1)
    {
        // Preview is filled only while it is on; switched off it shows just its outline, which
        // tells it apart from the ordinary buttons.
        if (shown.dynamicsPreviewActive)
        {
            g.setColour (atAlpha (slot, 0x40));
            g.fillRoundedRectangle (cell.toFloat(), 2.0f);
        }
    }
    else
    {
        // Sliders keep the faint background even when active, so that the stronger value bar drawn
        // over it stands out.
        g.setColour (atAlpha (slot, active && ! slider ? 0x40 : 0x14));
        g.fillRoundedRectangle (cell.toFloat(), 2.0f);
    }
    if (slider)
    {
        // Clamped so that the bar cannot leave its cell. In a cell 90 wide, an amount of 0.5 fills
        // 44 units, half of the width inside the one unit border.
        const float value = juce::jlimit (0.0f, 1.0f, index == 2 ? s.settings.amount : s.settings.tightness);
        g.setColour (atAlpha (slot, 0x40));
        g.fillRoundedRectangle ({ (float) cell.getX() + 1.0f, (float) cell.getY() + 1.0f, ((float) cell.getWidth() - 2.0f) * value,
                                  (float) cell.getHeight() - 2.0f },
                                1.0f);
    }
    const auto outline = atAlpha (slot, active ? 0xf2 : 0x73);
    g.setColour (outline);
    g.drawRoundedRectangle (cell.toFloat().reduced (0.5f), 2.0f, 1.0f);

    juce::String text;
    switch (index)
    {
        case 0: text = "CURVE " + juce::String (s.settings.curve == 1 ? "EXP" : (s.settings.curve == 2 ? "LOG" : "LINEAR")); break;
        case 1: text = "PREVIEW"; break;
        case 2: text = "CURVE " + percent (s.settings.amount); break;
        case 3:
            text = (tunerBlock ? juce::String ("RR ") : juce::String (s.settings.adaptiveRr ? "RR ADAPT " : "RR LINEAR ")) + percent (s.settings.tightness);
            break;
        case 4: text = "APPLY"; break;
        // The label follows the same pending flag that handleDynamicsPress uses to choose between
        // cancelling and undoing; the two must stay in step.
        case 5: text = s.pending ? "CANCEL" : "UNDO"; break;
        default: text = "RESET"; break;
    }
    g.setFont (juce::Font (slider ? 9.0f : 10.0f));
    if (slider && ! fitSliderText)
        drawInfoText (g, text, cell, juce::Justification::centred);
    else
        drawInfoFittedText (g, text, cell, juce::Justification::centred, 1, 0.0f);
}

// Splits the area, draws the graph, then builds seven cells and stores them as press regions
// before painting them. What can be pressed is therefore exactly what was last laid out here.
void Editor::drawDynamicsView (juce::Graphics& g, juce::Rectangle<int> area, const zorvi::ui::InfoPanelShown& shown)
{
    const int x = area.getX(), y = area.getY(), width = area.getWidth(), height = area.getHeight();

    // Wide: the controls in a column right of the graph; narrow: in three rows below it.
    const bool wide = width >= 321;
    juce::Rectangle<int> graph, controls;
    int rows = 4;
    if (wide)
    {
        // The controls take a fixed 180 units and the graph ends 7 units before them, so at the
        // smallest wide width, 321, the graph still gets 134.
        graph = { x, y, width - 187, height };
        controls = { x + width - 180, y, 180, height };
    }
    else
    {
        // 39 units hold three rows of 13. With a height of 100 the graph gets 58, a gap of 3
        // follows, and the controls start at 61. In a very low area the controls keep their height
        // first and the graph gives way.
        const int controlHeight = juce::jmin (height, 39);
        graph = { x, y, width, height - controlHeight - juce::jmin (height - controlHeight, 3) };
        controls = { x, y + height - controlHeight, width, controlHeight };
        rows = 3;
    }
    // Below the graph the red level warning that keeps APPLY dimmed, as beside the tuner: one line
    // in the wide layout, two in the narrow one, whose width does not hold a long warning. Its
    // rows are kept whenever the model can be edited, so the graph stays put while a drag makes or
    // clears a warning; while it cannot (recording, a live review) APPLY waits for that instead.
    const auto& model = dynamicsSnapshot;
    const bool editable = model.valid && ! model.locked;
    const int warningLines = wide ? 1 : 2;
    // removeFromBottom also shortens graph itself, so this has to run before the graph is drawn.
    const auto warningRow = graph.removeFromBottom (editable ? juce::jmin (9 * warningLines, graph.getHeight()) : 0);
    drawDynamicsGraph (g, graph, shown, nullptr);
    if (editable && (model.overlap || model.clipping))
    {
        g.setColour (red);
        g.setFont (juce::Font (8.5f));
        drawInfoFittedText (g, model.status, warningRow, juce::Justification::centred, warningLines, 0.0f);
    }

    // Rows of at most 20 units.
    int rowHeight = controls.getHeight() / rows;
    // Rows stay between 13 and 20 units. A wide column 100 high gives 25, cut to 20. One 48 high
    // gives 12, raised to 13, so the first three rows use 39 and nextRow leaves 9 for the last.
    if (rowHeight < 14)
        rowHeight = 13;
    rowHeight = juce::jmin (rowHeight, 20);
    int rowY = controls.getY(), remaining = controls.getHeight();
    const int cx = controls.getX(), cw = controls.getWidth();
    std::array<juce::Rectangle<int>, 7> cells {};
    // Each call uses up one row, so the order of the calls below is the order on screen. When the
    // height runs out it returns rows of zero height, whose cells are neither painted nor overlap
    // others.
    const auto nextRow = [&] {
        const int h = juce::jmax (0, juce::jmin (remaining, rowHeight));
        const int top = rowY;
        rowY += h;
        remaining -= h;
        return std::pair { top, h };
    };
    const auto halves = [&] (int first, int second) {
        const auto [top, h] = nextRow();
        const int hw = cw / 2;
        // The second half takes the odd unit: a width of 181 splits into 90 and 91, so the row
        // always reaches the right edge.
        cells[(size_t) first] = insetCell (cx, top, hw, h);
        cells[(size_t) second] = insetCell (cx + hw, top, cw - hw, h);
    };
    const auto full = [&] (int index) {
        const auto [top, h] = nextRow();
        cells[(size_t) index] = insetCell (cx, top, cw, h);
    };
    const auto thirds = [&] (int first) {
        const auto [top, h] = nextRow();
        // The last cell takes what the division leaves over: a width of 100 becomes 33, 33 and 34.
        const int t = cw / 3, second = juce::jmin (cw - t, t);
        cells[(size_t) first] = insetCell (cx, top, t, h);
        cells[(size_t) first + 1] = insetCell (cx + t, top, second, h);
        cells[(size_t) first + 2] = insetCell (cx + t + second, top, cw - t - second, h);
    };
    halves (0, 1);
    if (wide)
    {
        full (2);
        full (3);
    }
    else
    {
        halves (2, 3);
    }
    thirds (4);

    auto& regions = infoRegions;
    regions.dynamicsCurve = cells[0];
    regions.dynamicsPreview = cells[1];
    regions.dynamicsAmount = cells[2];
    regions.dynamicsTightness = cells[3];
    regions.dynamicsApply = cells[4];
    regions.dynamicsCancel = cells[5];
    regions.dynamicsReset = cells[6];
    for (int index = 0; index < 7; ++index)
        paintDynamicsControl (g, shown, cells[(size_t) index], index, false, false);
}

// Lays the block out from the bottom up, so the controls keep their height and the graph gets the
// rest. The graph height and the first control cell go back to the caller through the two
// references.
void Editor::drawDynamicsTunerBlock (juce::Graphics& g, juce::Rectangle<int> block, const zorvi::ui::InfoPanelShown& shown, int& graphHeight,
                                     juce::Rectangle<int>& firstControlRow)
{
    const auto& punch = shown.punch;
    const int x = block.getX(), y = block.getY(), width = block.getWidth(), height = block.getHeight();

    // Two control rows at the bottom, a status line above them, the graph above that.
    const int rowHeight = height < 112 ? 14 : juce::jmin (height / 8, 19);
    // A height of 120 gives rows of 15 and controls of 31; with the gap of 1 and the status line
    // of 9, the graph keeps 79. Each step is limited to what is left, so no part becomes negative.
    const int controlHeight = juce::jmin (height, 2 * rowHeight + 1);
    const int gap = juce::jmin (1, height - controlHeight);
    const int status = juce::jmin (9, height - controlHeight - gap);
    graphHeight = height - controlHeight - gap - status;
    drawDynamicsGraph (g, { x, y, width, graphHeight }, shown, &punch);

    // [CURVE | RESET], [amount | RR].
    int rowY = y + height - controlHeight, remaining = controlHeight;
    std::array<juce::Rectangle<int>, 7> cells {};
    // The numbers are the control indices of paintDynamicsControl. Entries 1, 4 and 5 stay empty,
    // as this block has no preview, apply or cancel.
    for (const auto& [first, second] : { std::pair { 0, 6 }, std::pair { 2, 3 } })
    {
        const int h = juce::jmax (0, juce::jmin (remaining, rowHeight));
        const int hw = width / 2;
        cells[(size_t) first] = insetCell (x, rowY, hw, h);
        cells[(size_t) second] = insetCell (x + hw, rowY, width - hw, h);
        rowY += h;
        remaining -= h;
    }
    firstControlRow = cells[0];
    auto& regions = infoRegions;
    regions.compactCurve = cells[0];
    regions.compactAmount = cells[2];
    regions.compactTightness = cells[3];
    regions.compactReset = cells[6];
    for (const int index : { 0, 6, 2, 3 })
        paintDynamicsControl (g, shown, cells[(size_t) index], index, true, true);

    // The status line: why editing or applying waits, or what applying would do.
    const auto& s = dynamicsSnapshot;
    // The line is reserved even when there is nothing to say, so the graph does not jump when a
    // message appears.
    if (status > 0 && (! s.valid || s.locked || s.overlap || s.clipping || s.hasGainChanges || s.pending))
    {
        const bool warning = s.overlap || s.clipping;
        juce::String text = s.status;
        // Without a warning, the note about the moving target comes before the lock message; in
        // all other cases the model's own status text stands unless the model is locked.
        if (s.pending && ! warning && punch.editable && punch.previewMovesTarget)
            text = "TARGET WILL MOVE TO SUGGESTED ON APPLY";
        else if (s.locked)
            text = "FINISH CURRENT HIT TO EDIT";
        g.setColour (warning ? red : atAlpha (zorvi::ui::getCaptureSlotPaletteColour (shown.slot), 0xb2));
        g.setFont (juce::Font (8.5f));
        drawInfoFittedText (g, text, { x, y + graphHeight, width, status }, juce::Justification::centred, 1, 0.0f);
    }
}

// Handles come first, then the controls of the layout named by tunerBlock. A handle press only
// records which one is held; the level changes with the first drag.
void Editor::handleDynamicsPress (juce::Point<float> p, bool tunerBlock)
{
    // Taken fresh from the processor and not from the painted copy, which may be older than the
    // lock or the settings that this press depends on.
    const auto snapshot = processorRef.getDynamicsSnapshot();
    if (! snapshot.valid || snapshot.locked)
        return;

    auto& regions = infoRegions;
    if (info::onHandle (regions.dynamicsLowHandle, p))
    {
        dynamicsDragHandle = 1;
        return;
    }
    if (info::onHandle (regions.dynamicsHighHandle, p))
    {
        dynamicsDragHandle = 2;
        return;
    }

    const auto curve = tunerBlock ? regions.compactCurve : regions.dynamicsCurve;
    const auto amount = tunerBlock ? regions.compactAmount : regions.dynamicsAmount;
    const auto tightness = tunerBlock ? regions.compactTightness : regions.dynamicsTightness;
    const auto reset = tunerBlock ? regions.compactReset : regions.dynamicsReset;
    if (inArea (curve, p))
    {
        // The whole settings value is copied and sent back with one field changed, so the other
        // settings keep their current values.
        auto settings = snapshot.settings;
        // Steps through 0 LINEAR, 1 EXP, 2 LOG and back to 0, matching the labels in
        // paintDynamicsControl.
        settings.curve = (settings.curve + 1) % 3;
        processorRef.setDynamicsSettings (settings);
    }
    else if (! tunerBlock && inArea (regions.dynamicsPreview, p))
    {
        const bool on = processorRef.dynamicsPreviewActive.load();
        // Clipping blocks only switching on. A preview that is already running can be switched off
        // whatever the model says.
        processorRef.dynamicsPreviewActive.exchange (! on && ! snapshot.clipping);
    }
    else if (inArea (amount, p) || inArea (tightness, p))
    {
        // Values 3 and 4 stand for the sliders, 1 and 2 for the level handles. The drag runs at
        // once, so a plain click already sets the slider to the pointer.
        dynamicsDragHandle = inArea (amount, p) ? 3 : 4;
        dragDynamics (p);
    }
    else if (! tunerBlock && inArea (regions.dynamicsApply, p))
    {
        processorRef.applyDynamics();
    }
    else if (! tunerBlock && inArea (regions.dynamicsCancel, p))
    {
        if (snapshot.pending)
            processorRef.cancelDynamics();
        else
            processorRef.undoDynamics();
    }
    else if (inArea (reset, p))
    {
        processorRef.resetDynamics();
    }
    else
    {
        // A press that hits no control changes nothing, so it skips the repaint too.
        return;
    }

    // The tuner block refreshes just the panel, while the full view repaints the whole editor,
    // where the matrix view shows the same model.
    if (tunerBlock)
        repaintLogical (infoPanelArea);
    else
        repaint();
}

// Sends the full settings to the processor on every move. The lock is tested each time, because it
// can begin while the button is held, and the rest of the drag is then ignored.
void Editor::dragDynamics (juce::Point<float> p)
{
    const auto snapshot = processorRef.getDynamicsSnapshot();
    if (! snapshot.valid || snapshot.locked)
        return;

    // From the effective settings, so the range is fixed (initialised) by the first edit.
    auto settings = snapshot.settings;
    const auto& regions = infoRegions;
    if (dynamicsDragHandle == 3 || dynamicsDragHandle == 4)
    {
        const bool amount = dynamicsDragHandle == 3;
        const auto view = amount ? regions.dynamicsAmount : regions.dynamicsTightness;
        const auto block = amount ? regions.compactAmount : regions.compactTightness;
        // Chooses between the two layouts by which region is empty, so the regions of the layout
        // that is not on screen must be cleared; if both are filled, the full view wins.
        const auto slider = view.isEmpty() ? block : view;
        // A slider starting at 10 and 80 wide gives 0.5 for a pointer at 50. Positions beyond its
        // ends clamp to 0 or 1, and the minimum width of 1 avoids dividing by zero.
        const float fraction = juce::jlimit (0.0f, 1.0f, (p.x - (float) slider.getX()) / (float) juce::jmax (slider.getWidth(), 1));
        if (amount)
        {
            settings.amount = fraction;
        }
        else
        {
            settings.tightness = fraction;
            // Moving this slider also turns the adaptive mode on, so the label changes from RR
            // LINEAR to RR ADAPT with the first move.
            settings.adaptiveRr = true;
        }
    }
    else if (dynamicsDragHandle == 1 || dynamicsDragHandle == 2)
    {
        // Relies on the plot and scale stored by the last drawDynamicsGraph call, so the level
        // read here is the one drawn at that height.
        const float level = info::dynamicsLevelAt (dynamicsPlotBounds, dynamicsScaleBottomDb, dynamicsScaleTopDb, p.y);
        // The handles cannot meet or cross: with high at -10, dragging low up to -5 stops it at
        // -10.1, and high is held 0.1 dB above low in the same way.
        if (dynamicsDragHandle == 1)
            settings.low = juce::jmin (settings.high - 0.1f, level);
        else
            settings.high = juce::jmax (settings.low + 0.1f, level);
    }
    else
    {
        return;
    }
    processorRef.setDynamicsSettings (settings);
    repaintLogical (infoPanelArea);
}
