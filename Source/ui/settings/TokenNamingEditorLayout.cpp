/*
 * Places, animates and paints the chips and the areas around them. resized cuts the editor into
 * rows from the top and then calls updateLayouts, which flows the chips into paletteRects and
 * targetRects. timerCallback eases currentRects towards targetRects step by step, and paint draws
 * the row from currentRects, with a held chip at the pointer instead. Items, target, current and
 * velocity lists share one index per chip, and uiScale must be set before the layout runs because
 * the areas and chip sizes are computed from it.
 */
#include "ui/settings/TokenNamingEditorComponent.h"
#include "ui/toolkit/ToolkitColours.h"

namespace zorvi::ui
{
namespace
{
const juce::Colour cream (0xfff6f1e2);

juce::Font chipFont (float s)
{
    return juce::Font (11.0f * s, juce::Font::bold);
}

// Width of the label's glyphs on one line; 0 for a label without a visible glyph.
float measureLabel (const juce::String& label, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, label, 0.0f, 0.0f);
    // The -1 takes the glyphs to the end of the line, and false leaves white space out of the box.
    return glyphs.getBoundingBox (0, -1, false).getWidth();
}

// Stops at zero where a plain reduction would go negative: a width of 6 reduced by 4 gives 0, not
// -2.
juce::Rectangle<float> reducedNotBelowZero (juce::Rectangle<float> r, float amount)
{
    return { r.getX() + amount, r.getY() + amount, juce::jmax (0.0f, r.getWidth() - 2.0f * amount),
             juce::jmax (0.0f, r.getHeight() - 2.0f * amount) };
}
} // namespace

std::pair<float, float> TokenNamingEditorComponent::getChipSize (const Item& item) const
{
    const float s = uiScale;
    // At scale 1 a label 40 wide gives a chip of 61. A label of 5 is raised to 30, and one of 200
    // is held at 108, where drawChip has to squeeze the text.
    const float width = juce::jlimit (30.0f * s, 108.0f * s, measureLabel (item.label, chipFont (s)) + 21.0f * s);
    return { width, 18.0f * s };
}

// Returns one rectangle per chip in the same order. At scale 1 in an area 100 wide, chips of 60
// and 50 do not share a row, since 63 + 50 exceeds 100; the second starts 23 lower.
std::vector<juce::Rectangle<float>> TokenNamingEditorComponent::layoutItems (const std::vector<Item>& chips,
                                                                           juce::Rectangle<float> area) const
{
    const float s = uiScale;
    std::vector<juce::Rectangle<float>> rects;
    rects.reserve (chips.size());
    float x = area.getX();
    float y = area.getY();
    for (const auto& chip : chips)
    {
        const auto [width, height] = getChipSize (chip);
        // The first test keeps a chip that is wider than the whole area at the start of its row
        // instead of leaving an empty row above it.
        if (x > area.getX() && x + width > area.getRight())
        {
            x = area.getX();
            y += height + 5.0f * s;
        }
        rects.emplace_back (x, y, width, height);
        x += width + 3.0f * s;
    }
    return rects;
}

// Leaves targetRects, currentRects and chipVelocities with one entry per item, which timerCallback
// needs before it animates. Without snap, chips already placed keep their current position and
// glide.
void TokenNamingEditorComponent::updateLayouts (bool snap)
{
    const auto available = getAvailablePrototypes();
    paletteRects = layoutItems (available, paletteArea.toFloat());
    paletteHover.resize (paletteRects.size(), 0.0f);

    const auto inset = reducedNotBelowZero (templateArea.toFloat(), 4.0f * uiScale);
    // Flows the row as if the dragged chip were already in it, then drops that chip's rectangle.
    // For A, B, C and index 1, the flow is A, new, B, C, and the three rectangles kept leave a
    // hole after A.
    if (pointerDown && paletteDragIndex >= 0 && paletteDragIndex < (int) available.size() && insertionIndex >= 0)
    {
        auto withGap = items;
        const int at = juce::jlimit (0, (int) items.size(), insertionIndex);
        withGap.insert (withGap.begin() + at, available[(size_t) paletteDragIndex]);
        auto rects = layoutItems (withGap, inset);
        rects.erase (rects.begin() + at);
        targetRects = std::move (rects);
    }
    else
    {
        targetRects = layoutItems (items, inset);
    }

    const size_t count = items.size();
    if (currentRects.size() > count)
        currentRects.resize (count);
    // A chip without a current rectangle appears at its target rather than gliding in.
    for (size_t i = currentRects.size(); i < count; ++i)
        currentRects.push_back (targetRects[i]);
    chipVelocities.resize (count, juce::Point<float>());

    if (snap)
    {
        currentRects = targetRects;
        std::fill (chipVelocities.begin(), chipVelocities.end(), juce::Point<float>());
    }
    repaint();
}

void TokenNamingEditorComponent::resized()
{
    const float s = uiScale;
    const auto r = [s] (float k) { return juce::roundToInt (k * s); };
    const int width = getWidth();
    int y = 0;
    int remaining = getHeight();
    // Hands out height from the top until none is left, so the lower rows shrink first. With a
    // height of 40 at scale 1, the caption and gap take 17, the palette gets 23 and the rows below
    // get 0.
    const auto takeRow = [&] (int height)
    {
        height = juce::jlimit (0, juce::jmax (0, remaining), height);
        const juce::Rectangle<int> row (0, y, width, height);
        y += height;
        remaining -= height;
        return row;
    };

    tokensCaptionArea = takeRow (r (12));
    takeRow (r (5));
    // Measured with the full palette, not the available chips, so the row below does not jump when
    // a token is used or freed. The last chip's bottom is the lowest because the flow only moves
    // down; three rows need 64 s, while one or two fit the 54 s minimum.
    const auto allPrototypes = layoutItems (getPrototypes(), { 0.0f, 0.0f, (float) width, 10000.0f });
    const int paletteHeight = juce::jmax (r (54), allPrototypes.empty() ? 0 : juce::roundToInt (allPrototypes.back().getBottom()));
    paletteArea = takeRow (paletteHeight);
    takeRow (r (2));
    formatCaptionArea = takeRow (r (12));
    takeRow (r (5));
    templateArea = takeRow (r (64));
    takeRow (r (8));

    const auto controls = takeRow (r (22));
    int widthLeft = width;
    // Gives RESET its width first, then ADD, and the text field what remains. At scale 1 and width
    // 300, RESET starts at 253, ADD at 196, and the field is 188 wide.
    const auto takeFromRight = [&widthLeft] (int wanted)
    {
        const int taken = juce::jlimit (0, juce::jmax (0, widthLeft), wanted);
        widthLeft -= taken;
        return taken;
    };
    const int resetWidth = takeFromRight (r (47));
    resetButton.setBounds (widthLeft, controls.getY(), resetWidth, controls.getHeight());
    takeFromRight (r (8));
    const int addWidth = takeFromRight (r (49));
    addButton.setBounds (widthLeft, controls.getY(), addWidth, controls.getHeight());
    takeFromRight (r (8));
    customTextEditor.setBounds (0, controls.getY(), juce::jmax (0, widthLeft), controls.getHeight());

    takeRow (r (2));
    previewArea = takeRow (r (22));

    // Takes no height while names cannot collide, so an edit that changes this needs a new resized
    // call. The area sits on the bottom edge, not directly below the preview.
    const int warningHeight = juce::jmin (templateMayCollide() ? r (12) : 0, juce::jmax (0, remaining));
    warningArea = { 0, getHeight() - warningHeight, width, warningHeight };

    if (getLocalBounds().isEmpty())
    {
        // Nothing is on screen yet (a host lays the editor out before it gives it its bounds): the
        // first layout with a real size then places the chips at once instead of gliding them in
        // from where a zero-size layout stacked them.
        currentRects.clear();
        chipVelocities.clear();
        return;
    }
    // Chips snap only when none has a place yet; on later resizes they glide from where they
    // stand.
    updateLayouts (currentRects.empty());
}

void TokenNamingEditorComponent::timerCallback()
{
    // The lists can differ in length, for instance after resized cleared currentRects for an empty
    // size; the step is skipped rather than reading past an end.
    if (targetRects.size() != currentRects.size() || currentRects.size() != chipVelocities.size())
        return;

    bool moving = false;
    for (size_t i = 0; i < paletteHover.size(); ++i)
    {
        const float goal = (int) i == hoveredPaletteIndex ? 1.0f : 0.0f;
        auto& value = paletteHover[i];
        // Covers 28% of the remaining way per step when rising and 20% when fading: from 0 the
        // first steps give 0.28 and about 0.48. Such a curve never quite arrives, hence the
        // cut-off at 0.002 below.
        value += (goal - value) * (value < goal ? 0.28f : 0.20f);
        if (std::abs (goal - value) <= 0.002f)
            value = goal;
        else
            moving = true;
    }

    for (size_t i = 0; i < currentRects.size(); ++i)
    {
        // The held chip is drawn at the pointer, and mouseUp sets its rectangle there on release.
        if (pointerDown && (int) i == templateDragIndex)
            continue;

        auto& current = currentRects[i];
        const auto& target = targetRects[i];
        auto& velocity = chipVelocities[i];
        const auto d = target.getPosition() - current.getPosition();
        // Part of the last velocity carries over, so a chip speeds up before it slows. From rest
        // at a distance of 100 it moves 12, then 0.12 * 88 + 0.42 * 12 = 15.6.
        velocity = d * 0.12f + velocity * 0.42f;
        const auto position = current.getPosition() + velocity;
        const float w = current.getWidth() + (target.getWidth() - current.getWidth()) * 0.32f;
        const float h = current.getHeight() + (target.getHeight() - current.getHeight()) * 0.32f;
        current = { position.x, position.y, w, h };

        // Both distance and speed must be small, since a chip may be near its target while still
        // moving. It is then put exactly in place, so that repainting can stop.
        if (d.getDistanceFromOrigin() > 0.08f || velocity.getDistanceFromOrigin() > 0.03f)
        {
            moving = true;
        }
        else
        {
            current = target;
            velocity = {};
        }
    }

    // A press keeps repainting even when every chip is at rest.
    if (moving || pointerDown)
        repaint();
}

juce::Colour TokenNamingEditorComponent::chipAccentColour (const Item& item)
{
    if (! item.token)
        return juce::Colour (0xff9a9383);

    const auto& raw = item.raw;
    if (raw == "{instrument}") return juce::Colour (0xffa83902);
    if (raw == "{slot_name}") return juce::Colour (0xffa87102);
    // Matching the start covers both formats, such as {velocity} and {velocity:02};
    // {midi_velocity} begins differently and keeps its own colour.
    if (raw.startsWith ("{velocity")) return juce::Colour (0xffa2a802);
    if (raw == "{midi_velocity}") return juce::Colour (0xff7f9f02);
    if (raw.startsWith ("{rr")) return juce::Colour (0xff00c179);
    if (raw == "{index:03}") return juce::Colour (0xffd264df);
    if (raw == "{sample_rate}") return juce::Colour (0xff4b91a8);
    if (raw == "{peak}") return juce::Colour (0xffa34c43);
    if (raw == "{date}") return juce::Colour (0xff78699d);
    if (raw == "{channel_format}") return juce::Colour (0xff4c8c79);
    return optionsGold;
}

void TokenNamingEditorComponent::drawChip (juce::Graphics& g, juce::Rectangle<float> area, const Item& item,
                                           bool templateChip, bool ghost) const
{
    const float s = uiScale;
    const auto r = [s] (float k) { return juce::roundToInt (k * s); };
    const auto edge = chipAccentColour (item).interpolatedWith (juce::Colour (0xff383934), 0.42f);

    // The cast selects the withAlpha overload that takes 0 to 255; the float overload takes 0 to
    // 1.
    const auto body = juce::Colour (0xff252624).interpolatedWith (edge, item.token ? 0.26f : 0.12f)
                          .withAlpha ((juce::uint8) (ghost ? 0xfa : 0xe0));
    g.setColour (body);
    g.fillRoundedRectangle (area, area.getHeight() * 0.5f);

    g.setColour (edge.withAlpha ((juce::uint8) (ghost ? 0xf5 : 0xd1)));
    g.drawRoundedRectangle (reducedNotBelowZero (area, 0.5f), area.getHeight() * 0.5f, ghost ? 1.6f * s : juce::jmax (s, 1.0f));

    const int w = juce::roundToInt (area.getWidth());
    const int h = juce::roundToInt (area.getHeight());
    const int x = juce::roundToInt (area.getX());
    const int y = juce::roundToInt (area.getY());
    const int pad = r (6);
    int textWidth = juce::jmax (w - 2 * pad, 0);
    // Keeps the centred label clear of the remove mark. At scale 1 a chip of 61 leaves 61 - 12 - 7
    // = 42 for its text, just enough for the label of 40 that gave it that width.
    if (templateChip)
        textWidth -= juce::jmin (textWidth, r (7));

    g.setColour (cream.interpolatedWith (edge, item.token ? 0.22f : 0.08f).withAlpha ((juce::uint8) (ghost ? 0xff : 0xeb)));
    g.setFont (chipFont (s));
    g.drawFittedText (item.label, { x + pad, y, textWidth, h }, juce::Justification::centred, 1, 0.68f);

    if (templateChip)
    {
        // This box must stay in step with isInRemoveZone: both end 2 s inside the right edge, and
        // on a chip 60 wide the mark spans 48 to 58 while the press zone starts at 49.
        const int markWidth = juce::jmin (w, r (10));
        g.setColour (edge.withAlpha ((juce::uint8) 0x94));
        g.drawFittedText (juce::String::charToString ((juce::juce_wchar) 0x00d7),
                          { x + w - r (2) - markWidth, y, markWidth, h }, juce::Justification::centred, 1);
    }
}

void TokenNamingEditorComponent::paint (juce::Graphics& g)
{
    const float s = uiScale;
    const auto r = [s] (float k) { return juce::roundToInt (k * s); };
    const auto captionColour = optionsGold.withAlpha ((juce::uint8) 0xad);

    g.setFont (chipFont (s));
    g.setColour (captionColour);
    g.drawFittedText ("TOKENS", tokensCaptionArea, juce::Justification::centredLeft, 1, 0.0f);
    g.drawFittedText ("FILE NAME FORMAT", formatCaptionArea, juce::Justification::centredLeft, 1, 0.0f);

    const auto templateBox = templateArea.toFloat();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x57));
    g.fillRoundedRectangle (templateBox, 4.0f * s);
    g.setColour (optionsGold.withAlpha ((juce::uint8) 0x6b));
    g.drawRoundedRectangle (reducedNotBelowZero (templateBox, 0.5f), 4.0f * s, juce::jmax (s, 1.0f));

    const auto available = getAvailablePrototypes();
    const auto drawPaletteChip = [&] (size_t i)
    {
        const auto rect = paletteRects[i];
        const float k = 1.0f + 0.16f * (i < paletteHover.size() ? paletteHover[i] : 0.0f);
        // Restores the transform after each chip; without it the scaling would carry over to
        // whatever is drawn next.
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::scale (k, k, rect.getCentreX(), rect.getCentreY()));
        drawChip (g, rect, available[i], false, false);
    };

    // The available chips are computed afresh while the rectangles date from the last layout, so
    // only indices present in both are drawn.
    const size_t paletteCount = juce::jmin (available.size(), paletteRects.size());
    for (size_t i = 0; i < paletteCount; ++i)
        if ((int) i != hoveredPaletteIndex)
            drawPaletteChip (i);

    const size_t rowCount = juce::jmin (items.size(), currentRects.size());
    for (size_t i = 0; i < rowCount; ++i)
        if (! (pointerDown && (int) i == templateDragIndex))
            drawChip (g, currentRects[i], items[i], true, false);

    // Drawn after the other chips because its enlarged shape can reach over its neighbours.
    if (hoveredPaletteIndex >= 0 && (size_t) hoveredPaletteIndex < paletteCount)
        drawPaletteChip ((size_t) hoveredPaletteIndex);

    if (pointerDown)
    {
        // Points into items or the local available list, neither of which changes before the chip
        // is drawn.
        const Item* held = nullptr;
        if (templateDragIndex >= 0 && templateDragIndex < (int) items.size())
            held = &items[(size_t) templateDragIndex];
        else if (paletteDragIndex >= 0 && paletteDragIndex < (int) available.size())
            held = &available[(size_t) paletteDragIndex];
        if (held != nullptr)
            drawChip (g, chipRectAround (*held, dragPosition), *held, templateDragIndex >= 0, true);
    }

    const auto previewName = makePreviewFileName (getTemplate(), juce::Time::getCurrentTime().formatted ("%Y-%m-%d"));
    const int captionWidth = juce::jmin (previewArea.getWidth(), r (54));
    g.setFont (chipFont (s));
    g.setColour (captionColour);
    g.drawFittedText ("PREVIEW", previewArea.withWidth (captionWidth), juce::Justification::centredLeft, 1, 0.0f);
    g.setColour (juce::Colour (0xebf6f1e2));
    g.drawFittedText (previewName, previewArea.withTrimmedLeft (captionWidth), juce::Justification::centredLeft, 1, 0.7f);

    // The text needs the height that resized reserves under the same condition, so edits must be
    // followed by resized for the two to agree.
    if (templateMayCollide())
    {
        g.setColour (juce::Colour (0xf0b96a2e));
        g.drawFittedText ("ADD VELOCITY + RR OR INDEX TO KEEP NAMES UNIQUE", warningArea, juce::Justification::centredLeft, 1, 0.66f);
    }
}
} // namespace zorvi::ui
