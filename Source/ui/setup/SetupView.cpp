// The setup panel's view: layout and scaling, painting with the ten output meters, the 83 ms timer
// that mirrors the processor into the panel, the panel's own keys and clicks, and the notes played
// on the on-screen or computer keyboard.

#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/CountText.h"
#include "ui/toolkit/StackedFills.h"

#include <array>

namespace zorvi::ui
{
using namespace setup;
using Panel = VirtualInstrumentSetupComponent;

namespace
{
// Indices into sectionBounds: resized() stores each section's rectangle there and paint() reads it
// back. updateMeters() addresses the meter block by the literal 1, so meterBlock must keep that
// value if entries are added or moved.
enum Section
{
    instrumentCard = 0,
    meterBlock,
    midiCard,
    routingCard,
    timingCard,
    samplingCard,
    inspectorPanel
};

// Leaves a label alone when it already has the font. That matters for callers that run again and
// again with the same font, such as the scanning branch of updateStatusFromState() on each timer
// tick.
void setFontIfDifferent (juce::Label& label, const juce::Font& font)
{
    if (label.getFont() != font)
        label.setFont (font);
}

// The text labels a slider or combo box owns.
void scaleInnerLabels (juce::Component& control, const juce::Font& font)
{
    // Looks at direct children only, which is where a JUCE slider keeps its value box. A label the
    // control creates later has its own font until the next resized() comes through here.
    for (auto* child : control.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            setFontIfDifferent (*label, font);
}
} // namespace

//==================================================================================================
void Panel::placeInspectorLastLine()
{
    // The width at which a label shows its whole text: the measured width rounded up, so that a
    // fraction of a pixel cannot cut it, plus the left and right border. Text 80.2 wide with
    // borders of 5 on each side needs 81 + 10 = 91.
    const auto needs = [] (const juce::Label& label) {
        return juce::roundToInt (std::ceil (label.getFont().getStringWidthFloat (label.getText()))) + label.getBorderSize().getLeftAndRight();
    };
    // Works on a copy because removeFromLeft() cuts the rectangle it is called on.
    // inspectorLastLine keeps the full line, so the split can be made again for new texts without
    // laying out the whole panel.
    auto line = inspectorLastLine;
    matrixSizeLabel.setBounds (line.removeFromLeft (leftShareOfLine (line.getWidth(), needs (matrixSizeLabel), needs (inspectorHintLabel))));
    inspectorHintLabel.setBounds (line);
}

// Cuts the panel from the outside in: title, bottom line, the two upper cards, the two lowest
// cards, and the MIDI card gets the rest. Each removeFrom call shortens the rectangle that the
// next one sees, so the order of the statements is the layout. The card heights are limited to
// what is left, so a low panel squeezes the MIDI card first.
void Panel::resized()
{
    // Boxes scale with s and texts with uiScale. A panel 1050 wide gives s = 1050 / 700 = 1.5, so
    // r (10) is 15 and r (96) is 144. Below 700 wide s stays 1, and from 1400 on it stays 2.
    const float s = layoutScaleForWidth (getWidth());
    uiScale = textScaleFor (s);
    setupLookAndFeel->textScale = uiScale;
    const auto r = [s] (float k) { return juce::roundToInt (k * s); };

    // Fonts.
    const juce::Font heading (12.5f * uiScale, juce::Font::bold), small (9.0f * uiScale, juce::Font::plain), body (10.5f * uiScale, juce::Font::plain);
    for (auto* label : { &titleLabel, &instrumentLabel, &midiLabel, &routingLabel, &timingLabel, &samplingLabel })
        setFontIfDifferent (*label, heading);
    for (auto* label : { &keyMapStatusLabel, &includedKeysLabel, &velocityAxisLabel, &roundRobinAxisLabel, &layerCountLabel })
        setFontIfDifferent (*label, small);
    for (auto* label : { &keyboardHintLabel, &channelLabel, &velocityLabel, &roundRobinLabel, &inspectorScopeLabel, &inspectorChannelLabel,
                         &inspectorRoundRobinLabel, &inspectorNoteLabel, &roundRobinCountLabel, &inspectorStatusLabel, &matrixSizeLabel,
                         &inspectorHintLabel, &noteLengthLabel, &triggerIntervalLabel, &renderModeLabel, &modeLabel, &batchFolderLabel, &statusLabel })
        setFontIfDifferent (*label, body);
    for (auto& label : routeLabels)
        setFontIfDifferent (label, body);
    for (auto* control : std::initializer_list<juce::Component*> { &noteLengthSlider, &triggerIntervalSlider, &channelSlider,
                                                                   &velocityPointCountSlider, &roundRobinCountSlider })
        scaleInnerLabels (*control, body);

    // Units.
    const int outer = r (10), inner = r (7), gap = r (4), row = r (21), caption = r (14), compact = r (12);

    // The rail draws with this scale, and setting a field does not redraw anything. The explicit
    // repaint covers the case where the later setBounds() finds the bounds unchanged.
    velocityMap->scale = s;
    velocityMap->repaint();
    // Has to be set before the next line, which derives the scroll button width from it: 13 at
    // scale 1, 26 at scale 2.
    keyboard->uiScale = s;
    keyboard->setScrollButtonWidth (juce::roundToInt (13.0f * keyboard->uiScale));

    auto area = getLocalBounds().reduced (outer);
    titleLabel.setBounds (area.removeFromTop (row).withTrimmedLeft (inner));

    // Bottom line.
    auto bottom = area.removeFromBottom (row);
    startButton.setBounds (bottom.removeFromRight (r (96)));
    bottom.removeFromRight (inner);
    okButton.setBounds (bottom.removeFromRight (r (96)));
    bottom.removeFromRight (inner);
    cancelButton.setBounds (bottom.removeFromRight (r (96)));
    bottom.removeFromRight (inner);
    statusLabel.setBounds (bottom);
    area.removeFromBottom (inner);

    // First card row.
    auto top = area.removeFromTop (juce::jmin (area.getHeight(), r (153)));
    area.removeFromTop (inner);
    // The gap is taken off before halving, and the right card gets the remainder with any odd
    // pixel. With a width of 800 and a gap of 7 the left card is 793 / 2 = 396 wide and the right
    // one 397.
    auto instrument = top.removeFromLeft ((top.getWidth() - inner) / 2);
    top.removeFromLeft (inner);
    auto routing = top;
    sectionBounds[instrumentCard] = instrument;
    sectionBounds[routingCard] = routing;
    {
        auto c = instrument.reduced (inner);
        instrumentLabel.setBounds (c.removeFromTop (caption));
        c.removeFromTop (gap);
        instrumentBox.setBounds (c.removeFromTop (row));
        c.removeFromTop (gap);
        auto buttons = c.removeFromTop (row);
        rescanButton.setBounds (buttons.removeFromLeft ((buttons.getWidth() - gap) / 2));
        buttons.removeFromLeft (gap);
        pluginUiButton.setBounds (buttons);
        c.removeFromTop (gap);
        // The meters take whatever the caption, the box and the buttons leave. At scale 1 a full
        // card of 153 leaves 139 inside its margins, and 139 - 14 - 4 - 21 - 4 - 21 - 4 = 71 for
        // the meter block.
        sectionBounds[meterBlock] = c;
    }
    {
        auto c = routing.reduced (inner);
        routingLabel.setBounds (c.removeFromTop (caption));
        c.removeFromTop (gap);
        const int columnWidth = (c.getWidth() - gap) / 2;
        for (int i = 0; i < 10; ++i)
        {
            const int column = i / 5, line = i % 5;
            juce::Rectangle<int> cell (c.getX() + column * (columnWidth + gap), c.getY() + line * (row + gap), columnWidth, row);
            // Keeps a cell inside the card when rounding at other scales or a shortened card would
            // push the last rows past its edge. A cell wholly outside becomes empty.
            cell = cell.getIntersection (c);
            routeLabels[(size_t) i].setBounds (cell.removeFromLeft (r (28)));
            routeBoxes[(size_t) i].setBounds (cell);
        }
    }

    // Last card row.
    auto last = area.removeFromBottom (juce::jmin (area.getHeight(), r (76)));
    area.removeFromBottom (inner);
    auto timing = last.removeFromLeft ((last.getWidth() - inner) / 2);
    last.removeFromLeft (inner);
    auto sampling = last;
    sectionBounds[timingCard] = timing;
    sectionBounds[samplingCard] = sampling;
    {
        auto c = timing.reduced (inner);
        timingLabel.setBounds (c.removeFromTop (caption));
        // Three compact rows with a gap between each; what the card has to spare goes above them,
        // so the last row is as tall as the others.
        c.removeFromTop (juce::jmax (0, c.getHeight() - 3 * compact - 2 * gap));
        // Captures c by reference, so each call takes the next row down. At scale 1 a full card
        // has 48 left below its caption, the rows and the gaps between them need 3 * 12 + 2 * 4 =
        // 44, and the spare 4 has already gone above. The gap after the last row finds nothing
        // left to cut.
        const auto line = [&] (juce::Label& label, juce::Component& control) {
            auto l = c.removeFromTop (compact);
            c.removeFromTop (gap);
            label.setBounds (l.removeFromLeft (r (94)));
            control.setBounds (l);
        };
        line (noteLengthLabel, noteLengthSlider);
        line (triggerIntervalLabel, triggerIntervalSlider);
        line (renderModeLabel, renderModeBox);
    }
    {
        auto c = sampling.reduced (inner);
        samplingLabel.setBounds (c.removeFromTop (caption));
        c.removeFromTop (gap);
        auto l = c.removeFromTop (compact + gap);
        modeLabel.setBounds (l.removeFromLeft (r (46)));
        modeBox.setBounds (l);
        c.removeFromTop (gap);
        // Uses what is left of l after the label was cut from it, so the button lines up with the
        // mode box above and not with the card's edge.
        chooseFolderButton.setBounds (l.getX(), c.getY(), l.getWidth(), juce::jmin (c.getHeight(), compact + gap));
    }

    // The MIDI card takes what is left.
    auto midi = area;
    sectionBounds[midiCard] = midi;
    {
        auto c = midi.reduced (inner);
        auto head = c.removeFromTop (caption);
        midiLabel.setBounds (head.removeFromLeft (r (60)));
        // This button and the channel controls are placed by coordinates from the right edge and
        // are not cut from head. Nothing therefore stops them from overlapping the caption: their
        // widths and the 60 units of midiLabel have to be kept in step by hand. The channel
        // group's 74 units are 20 for the label and 54 for the box.
        detectKeysButton.setBounds (c.getRight() - r (92), head.getY() - r (8) + inner / 2, r (92), row);
        const int groupRight = detectKeysButton.getX() - gap;
        channelLabel.setBounds (groupRight - r (74), head.getY() - r (4), r (20), row - r (4));
        channelBox.setBounds (groupRight - r (74) + r (20), head.getY() - r (4), r (54), row - r (4));
        c.removeFromTop (gap);
        keyboardHintLabel.setBounds (c.removeFromTop (caption));
        // The lower block and then the range strip are taken from the bottom before the keyboard
        // gets its bounds, so the keyboard is the part that absorbs a change in height.
        auto lower = c.removeFromBottom (juce::jmin (c.getHeight(), r (111)));
        c.removeFromBottom (gap);
        const auto strip = c.removeFromBottom (juce::jmin (c.getHeight(), r (9)));
        keyboard->setBounds (c);
        // Follows the keyboard's left edge and width, so that both share one horizontal extent. It
        // has to come after the keyboard's own setBounds().
        batchRange->setBounds (keyboard->getX(), strip.getY(), keyboard->getWidth(), strip.getHeight());

        auto left = lower.removeFromLeft (lower.getWidth() / 2);
        lower.removeFromLeft (gap);
        auto column = left.removeFromRight (r (92));
        left.removeFromRight (gap);
        velocityMap->setBounds (left);
        // The column holds three button rows and two steppers. At scale 1 a height of 111 gives a
        // unit of 15: three rows make 45, the spacer 3, and each stepper 10 + 15 + 6 = 31,
        // together 110. A further row or a larger spacer would no longer fit, and the last stepper
        // would be cut short.
        const int unit = column.getHeight() / 7;
        setGlobalButton.setBounds (column.removeFromTop (unit).reduced (0, 1));
        auto pair = column.removeFromTop (unit).reduced (0, 1);
        copyButton.setBounds (pair.removeFromLeft ((pair.getWidth() - gap) / 2));
        pair.removeFromLeft (gap);
        pasteButton.setBounds (pair);
        pair = column.removeFromTop (unit).reduced (0, 1);
        includeButton.setBounds (pair.removeFromLeft ((pair.getWidth() - gap) / 2));
        pair.removeFromLeft (gap);
        excludeButton.setBounds (pair);
        column.removeFromTop (r (3));
        // Takes the axis caption and the button line from the same column as the rows above, so
        // the order of the two calls decides which stepper is on top. The value label gets the
        // width the two buttons leave.
        const auto stepper = [&] (juce::Label& axis, juce::Button& minus, juce::Label& value, juce::Button& plus) {
            axis.setBounds (column.removeFromTop (unit * 2 / 3).reduced (r (3), 0));
            auto line = column.removeFromTop (unit).reduced (r (3), 0);
            minus.setBounds (line.removeFromLeft (r (22)));
            plus.setBounds (line.removeFromRight (r (22)));
            value.setBounds (line);
            column.removeFromTop (r (6));
        };
        stepper (velocityAxisLabel, velocityPointMinusButton, layerCountLabel, velocityPointPlusButton);
        stepper (roundRobinAxisLabel, roundRobinMinusButton, roundRobinCountLabel, roundRobinPlusButton);

        sectionBounds[inspectorPanel] = lower;
        auto lines = lower.reduced (inner, gap);
        // Whole pixels only, so a remainder stays free under the last line: at scale 1 a height of
        // 111 leaves 103 inside the margins, five lines of 20 and 3 unused.
        const int lineHeight = lines.getHeight() / 5;
        inspectorScopeLabel.setBounds (lines.removeFromTop (lineHeight));
        inspectorStatusLabel.setBounds (lines.removeFromTop (lineHeight));
        keyMapStatusLabel.setBounds (lines.removeFromTop (lineHeight));
        includedKeysLabel.setBounds (lines.removeFromTop (lineHeight));
        inspectorLastLine = lines.removeFromTop (lineHeight);
        placeInspectorLastLine();
    }

    // These controls have no place in the layout. Empty bounds keep them from being drawn or
    // clicked, but they must stay alive, because some still carry state: handleNoteOn() sets the
    // current note through noteSlider.
    for (auto* hidden : std::initializer_list<juce::Component*> {
             &noteSlider, &velocityMinSlider, &velocityMaxSlider, &selectedButton, &evenButton, &customButton, &useGlobalButton,
             &resetSettingsButton, &useDetectedButton, &raisePointsButton, &testNoteButton, &inspectorInclusionBox, &inspectorChannelBox,
             &inspectorRoundRobinBox, &inspectorChannelLabel, &inspectorRoundRobinLabel, &inspectorNoteLabel, &batchFolderLabel,
             &velocityPointCountSlider, &roundRobinCountSlider, &channelSlider, &velocityLabel, &roundRobinLabel })
        hidden->setBounds ({});
    // Sends the shown text and its error flag through again, now that the label has its new width
    // and uiScale its new value. It therefore has to follow both.
    setStatusLine (statusLabel.getText(), statusIsError);
    repaint();
}

//==================================================================================================
void Panel::paint (juce::Graphics& g)
{
    const float s = layoutScaleForWidth (getWidth());
    const auto bounds = getLocalBounds();
    const auto plate = bounds.reduced (juce::roundToInt (10.0f * s)).toFloat();

    // The backdrop, the plate, the cards, the inspector and the meter block are flat fills one over
    // another: drawn as stacks, so that each pixel is blended about once.
    const FillStack backdrop ({ { bounds.toFloat(), 0.0f, juce::Colours::black.withAlpha ((juce::uint8) 0xf0) },
                                { plate, 5.0f * s, juce::Colour (0xfc050201) },
                                { plate.reduced (1.0f), 4.0f * s, atAlpha (orange, 0x0e) } },
                              bounds);
    // The stacks are built from the bottom up, each given the core of the one it lies on:
    // backdrop, then card, then inspector or meter block. A new layer has to name the stack
    // directly beneath it.
    const auto cardStack = [&] (int section) {
        const auto card = sectionBounds[(size_t) section].toFloat();
        return FillStack ({ { card, 4.0f * s, juce::Colour (0xf5100402) }, { card.reduced (1.0f), 3.0f * s, atAlpha (orange, 0x0b) } },
                          backdrop.getCore());
    };
    // Must list the sections in the same order as cards below, because the loops pair the two
    // arrays by index. instrument and midi are also picked by position, as entries 0 and 1.
    constexpr std::array<int, 5> cardSections { instrumentCard, midiCard, routingCard, timingCard, samplingCard };
    const std::array<FillStack, 5> cards { cardStack (instrumentCard), cardStack (midiCard), cardStack (routingCard),
                                           cardStack (timingCard), cardStack (samplingCard) };
    const auto& instrument = cards[0];
    const auto& midi = cards[1];
    const FillStack inspector ({ { sectionBounds[inspectorPanel].toFloat(), 3.0f * s, juce::Colours::black.withAlpha ((juce::uint8) 0xc2) } },
                               midi.getCore());
    const FillStack meterFill ({ { sectionBounds[meterBlock].toFloat(), 3.0f * s, juce::Colour (0xfa0b0f0c) } }, instrument.getCore());

    // The areas the backdrop leaves out because a card will cover them. A card without bounds is
    // skipped in the drawing loop too, so it must not be left out of the backdrop here.
    juce::RectangleList<int> cardCores;
    for (size_t i = 0; i < cards.size(); ++i)
        if (! sectionBounds[(size_t) cardSections[i]].isEmpty())
            cardCores.add (cards[i].getCore());
    backdrop.draw (g, cardCores);
    g.setColour (atAlpha (orange, 0xe6));
    g.drawRoundedRectangle (plate, 5.0f * s, juce::jmax (1.0f, s));

    // The colour that the backdrop ends up with, handed on as the ground for the cards. The
    // inspector and the meter block in turn get their card's colour composed over this one.
    const auto onPlate = backdrop.composedOver ({});
    for (size_t i = 0; i < cards.size(); ++i)
    {
        const auto section = cardSections[i];
        if (sectionBounds[(size_t) section].isEmpty())
            continue;
        // Only the instrument and MIDI cards carry a further panel. The conditions match those
        // under which meterFill and inspector are drawn later; if they differed, a hole would stay
        // unfilled or be painted twice.
        juce::RectangleList<int> holes;
        if (section == instrumentCard && ! sectionBounds[meterBlock].isEmpty())
            holes.add (meterFill.getCore());
        if (section == midiCard && ! sectionBounds[inspectorPanel].isEmpty())
            holes.add (inspector.getCore());
        cards[i].draw (g, holes, onPlate);
        g.setColour (atAlpha (orange, 0x75));
        g.drawRoundedRectangle (sectionBounds[(size_t) section].toFloat(), 4.0f * s, juce::jmax (1.0f, s * 0.8f));
    }
    if (const auto panel = sectionBounds[inspectorPanel].toFloat(); ! panel.isEmpty())
    {
        inspector.draw (g, {}, midi.composedOver (onPlate));
        g.setColour (atAlpha (orange, 0x47));
        g.drawRoundedRectangle (panel, 3.0f * s, 1.0f);
    }
    if (! sectionBounds[meterBlock].isEmpty())
        meterFill.draw (g, {}, instrument.composedOver (onPlate));

    // Meter block.
    if (const auto block = sectionBounds[meterBlock]; ! block.isEmpty())
    {
        g.setColour (atAlpha (orange, 0x7a));
        g.drawRoundedRectangle (block.toFloat(), 3.0f * s, 1.0f);
        auto inside = block.reduced (juce::roundToInt (4.0f * s));
        g.setColour (juce::Colour (0xf0ded8c8));
        g.setFont (juce::Font (10.5f * uiScale, juce::Font::bold));
        g.drawText ("OUTPUT LEVELS  /  PLUGIN OUTPUT", inside.removeFromTop (juce::roundToInt (13.0f * s)), juce::Justification::centredLeft, true);
        inside.removeFromTop (juce::roundToInt (2.0f * s));
        // Kept as a fraction so that the ten columns share the width evenly, with no remainder
        // left over at the right.
        const float columnWidth = (float) inside.getWidth() / 10.0f;
        const auto infos = processor.getCaptureSlotInfos();
        for (int slot = 0; slot < 10; ++slot)
        {
            const bool available = infos[(size_t) slot].available;
            // A slot that is not available is drawn in full but dimmed: this factor goes into the
            // alpha of everything in its column.
            const float a = available ? 1.0f : 0.28f;
            const auto column = juce::Rectangle<float> ((float) inside.getX() + columnWidth * (float) slot, (float) inside.getY(), columnWidth,
                                                        (float) inside.getHeight())
                                    .reduced (1.5f * s, 0.0f);
            g.setColour (juce::Colours::black.withAlpha (0.76f * a));
            g.fillRect (column);
            g.setColour (orange.withAlpha (0.42f * a));
            g.drawRect (column, juce::jmax (0.7f, 0.8f * s));
            auto c = column.reduced (1.5f * s);
            g.setColour (juce::Colour (0xffded8c8).withAlpha (0.94f * a));
            g.setFont (juce::Font (juce::jmax (7.0f, 8.5f * uiScale), juce::Font::bold));
            g.drawFittedText ("SL" + juce::String (slot + 1), c.removeFromTop (10.0f * s).toNearestInt(), juce::Justification::centred, 1, 0.6f);
            const auto& meter = meters[(size_t) slot];
            g.setColour (juce::Colour (meter.peakDb > 0.0f ? 0xffd84b3e : 0xffded8c8).withAlpha (a));
            g.setFont (juce::Font (juce::jmax (6.5f, 7.5f * uiScale), juce::Font::plain));
            g.drawFittedText (meterPeakText (meter.peakDb), c.removeFromBottom (9.0f * s).toNearestInt(), juce::Justification::centred, 1, 0.5f);
            c.removeFromBottom (1.0f * s);
            // Takes a quarter of the width off each side, and at least one pixel, so the bar is
            // the middle half: a column 20 wide gives a bar 10 wide.
            const auto bar = c.reduced (juce::jmax (1.0f, c.getWidth() * 0.25f), 0.0f);
            const float segmentHeight = bar.getHeight() / 24.0f;
            for (int k = 0; k < 24; ++k)
            {
                // The 24 segments run downwards from +12 dB to -60 dB in steps of 3 dB. Segment 4
                // covers 0 to -3 dB and takes its colour from the middle, -1.5 dB.
                const float topDb = 12.0f - 3.0f * (float) k, bottomDb = topDb - 3.0f;
                const auto colour = meterSegmentColour (topDb - 1.5f);
                const auto segment = juce::Rectangle<float> (bar.getX(), bar.getY() + segmentHeight * (float) k, bar.getWidth(), segmentHeight).reduced (0.0f, 0.5f);
                // The black background and the faint fill in the segment's colour, in one.
                g.setColour (juce::Colours::black.overlaidWith (colour.withAlpha (0.14f * a)));
                g.fillRect (segment);
                // The lit share of this segment, filled from its lower edge. At -10 dB segment 7
                // (-9 to -12 dB) is lit to (-10 + 12) / 3 = 0.67, the segments below it are full
                // and those above it dark.
                const float lit = juce::jlimit (0.0f, 1.0f, (meter.levelDb - bottomDb) / 3.0f);
                if (lit > 0.0f)
                {
                    g.setColour (colour.withAlpha (0.9f * a));
                    g.fillRect (segment.withTrimmedTop (segment.getHeight() * (1.0f - lit)));
                }
                // The upper bound belongs to the segment and the lower one does not, so a peak on
                // a boundary marks one segment only: -9 dB marks segment 7, not 6. The resting
                // value of -60 dB draws no mark, nor does a peak above +12 dB.
                if (meter.peakDb > -60.0f && meter.peakDb <= topDb && meter.peakDb > bottomDb)
                {
                    g.setColour (colour.withAlpha (0.96f * a));
                    g.fillRect (segment.withHeight (juce::jmax (1.0f, 1.0f * s)));
                }
            }
        }
    }

    // Stepper groups.
    const auto group = [&g, s] (std::initializer_list<juce::Component*> parts) {
        // Joins the bounds of the parts that are visible and laid out. When none is, the area
        // stays empty and no box is drawn.
        juce::Rectangle<int> area;
        for (auto* part : parts)
            if (part->isVisible() && ! part->getBounds().isEmpty())
                area = area.isEmpty() ? part->getBounds() : area.getUnion (part->getBounds());
        if (area.isEmpty())
            return;
        const auto box = area.expanded (juce::roundToInt (3.0f * s)).toFloat();
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xa8));
        g.fillRoundedRectangle (box, 3.0f * s);
        g.setColour (atAlpha (orange, 0xb8));
        g.drawRoundedRectangle (box, 3.0f * s, 1.0f);
    };
    // The value label is not listed, since it sits between the two buttons and the joined area
    // encloses it anyway.
    group ({ &velocityAxisLabel, &velocityPointMinusButton, &velocityPointPlusButton });
    group ({ &roundRobinAxisLabel, &roundRobinMinusButton, &roundRobinPlusButton });
}

//==================================================================================================
void Panel::updateMeters()
{
    bool falling = false;
    const auto infos = processor.getCaptureSlotInfos();
    for (int slot = 0; slot < 10; ++slot)
    {
        // Steps the meter in its own statement, before the flag is worked out. Inside the "falling
        // ||" expression, short-circuiting would skip the remaining slots as soon as one was found
        // falling, and their peaks would not be taken.
        const float target = stepMeter (meters[(size_t) slot], processor.takeSetupPanelSlotPeak (slot), infos[(size_t) slot].available);
        falling = falling || std::abs (meters[(size_t) slot].levelDb - target) > 0.01f;
    }
    const auto block = sectionBounds[1];
    // Repaints only the meter block, with two pixels around it for its outline, and not the whole
    // panel on a tick.
    if (falling && ! block.isEmpty())
        repaint (block.expanded (2).getIntersection (getLocalBounds()));
}

// Picks one text per tick. Each branch that applies returns, so the order of the branches is their
// priority, and a new state has to be inserted at its rank. When no branch applies the line keeps
// what it shows.
void Panel::updateStatusFromState (const VirtualInstrumentState& state, const KeyDetectionState& detection)
{
    // An action's message is read first: it stays above every text below.
    if (isStatusHeld())
        return;
    bool isError = false;
    const auto detectionText = keyDetectionStatus (detection, isError);
    // The detection text is tested twice. Running progress and errors win here, while the result
    // of a finished detection waits until after the check for the audio device.
    if (detectionText.isNotEmpty() && (detection.running || isError))
    {
        setStatusLine (detectionText, isError);
        return;
    }
    // Without an audio device nothing of the instrument can sound: START, DETECT KEYS and TEST
    // NOTE are greyed, and this says why, above what a finished detection found (a scan's
    // progress goes on showing).
    if (state.instrumentLoaded && ! state.scanning && tellMissingAudioDevice())
        return;
    if (detectionText.isNotEmpty())
    {
        setStatusLine (detectionText, isError);
        return;
    }
    if (state.scanning)
    {
        // Writes the label directly and not through setStatusLine(), so the error flag, the font
        // and the colour have to be set here as well. A stale error flag would otherwise be passed
        // on by the next resized().
        statusLabel.setText (state.scanStatus.isNotEmpty() ? "SCANNING  " + state.scanStatus.toUpperCase() : juce::String ("INSTALLED VST3 INSTRUMENTS"),
                             juce::dontSendNotification);
        statusIsError = false;
        setFontIfDifferent (statusLabel, juce::Font (10.5f * uiScale, juce::Font::plain));
        statusLabel.setColour (juce::Label::textColourId, atAlpha (orange, 0x75));
        return;
    }
    // While an instrument task is pending the line is left alone, so the message already there
    // stays until the task ends.
    if (instrumentTaskPending)
        return;
    if (state.calibrating)
    {
        setStatusLine ("PRE-RUN CALIBRATION  " + juce::String (state.triggersDone) + " / " + juce::String (state.triggersTotal) + "  /  MONITOR MUTED", false);
        return;
    }
    if (state.testing)
    {
        setStatusLine ("TEST NOTE  " + juce::String (state.currentVelocity), false);
        return;
    }
    if (state.instrumentLoaded)
    {
        int routed = 0;
        // Each bus is read once through its atomic load, and a negative value means the output is
        // not routed. With buses 0, 2 and -1 the count is 2.
        for (const auto& bus : processor.virtualInstrumentOutputBus)
            routed += bus.load() >= 0 ? 1 : 0;
        setStatusLine (state.instrumentName.toUpperCase() + "  /  " + countText (routed, "OUTPUT", "OUTPUTS") + " ROUTED", false);
        return;
    }
    if (keptInstrument.has_value())
    {
        setStatusLine (setup::keptInstrumentStatus (keptInstrument->name), false);
        return;
    }
    // Reached with nothing loaded and no kept instrument. If the list does offer instruments, the
    // line is left as it is.
    if (availableInstruments.empty())
        setStatusLine ("SCAN OR CHOOSE A VST3 INSTRUMENT", false);
}

// Mirrors the processor by polling. The end of a scan or a detection is recognised by comparing
// this tick's snapshot with a flag kept from before, so each flag may be updated only after its
// comparison.
void Panel::timerCallback()
{
    // Meters.
    updateMeters();

    // Sounding keys.
    if (keyboard != nullptr)
    {
        // The held notes are collected first and compared with what the keyboard shows, so the
        // keyboard is repainted only when a key has changed.
        juce::BigInteger sounding;
        for (int note = 0; note < 128; ++note)
            if (processor.isMidiNoteHeld (note))
                sounding.setBit (note);
        if (sounding != keyboard->soundingKeys)
        {
            keyboard->soundingKeys = sounding;
            keyboard->repaint();
        }
    }

    // Snapshots; a finished scan refreshes the list, and a scan the panel did not start tells
    // what it skipped.
    const auto state = processor.getVirtualInstrumentState();
    const auto detection = detectionCopy();
    if (scanWasRunning && ! state.scanning)
    {
        refreshInstrumentList();
        tellUntoldSkippedBundles();
    }
    scanWasRunning = state.scanning;

    // Key states of the current channel.
    if (keyboard != nullptr && detection.channel == currentChannel() && keyboard->detectionStates != detection.keyStatus)
    {
        keyboard->detectionStates = detection.keyStatus;
        keyboard->repaint();
    }

    // A detection that has ended.
    if (keyDetectionRequested && ! detection.running)
    {
        // Runs once per detection: the flag was set before this tick, and at the end of the block
        // it takes over the running state, which is now false.
        refreshMidiNoteMap();
        int first = -1, last = -1;
        for (int note = 0; note < 128; ++note)
            if (keyboard != nullptr && keyboard->detectionStates[(size_t) note] == KeyDetectionState::audible)
            {
                first = first < 0 ? note : first;
                last = note;
            }
        // first is set only while the keyboard exists, so this test also covers the keyboard calls
        // below. With audible keys from 21 to 108 the lowest visible key becomes 129 / 2 - 30 =
        // 34. The motion is stopped and the offset cleared first, so that neither shifts the new
        // position.
        if (first >= 0)
        {
            keyboard->smoothPosition.setPosition (keyboard->smoothPosition.getPosition()); // stops the motion
            keyboard->subKeyOffset = 0.0f;
            keyboard->setLowestVisibleKey (lowestVisibleKeyAfterDetection (first, last));
            keyboard->syncSmoothPosition();
        }
        refreshInspector();
        if (batchStartPending)
        {
            // Cleared before the outcome is looked at, so one START leads to at most one batch
            // request. A detection that ended with a status text or without completing drops the
            // waiting start.
            batchStartPending = false;
            if (detection.statusText.isEmpty() && detection.completed)
                emitBatchRequest();
        }
    }
    keyDetectionRequested = detection.running;

    // Status line, batch controls, enablement.
    updateStatusFromState (state, detection);
    updateEnabledState();
}

//==================================================================================================
void Panel::mouseDown (const juce::MouseEvent& e)
{
    actedSinceStatus = true;
    // Walks from the component that was clicked up to the panel. This way a press on an inner
    // part, such as a slider's value box, counts as a press on its control and keeps the
    // selection.
    auto* target = e.originalComponent;
    for (auto* c = target; c != nullptr && c != this; c = c->getParentComponent())
        if (c == keyboard.get() || c == velocityMap.get() || c == batchRange.get() || dynamic_cast<juce::Button*> (c) != nullptr
            || dynamic_cast<juce::Slider*> (c) != nullptr || dynamic_cast<juce::ComboBox*> (c) != nullptr)
            return;
    if (! inspectorEditsSelection && selectedNotes.isZero())
        return;
    // A press beside the controls drops the selection and returns the inspector to the GLOBAL
    // settings. The keyboard holds its own copy of the selection, so that has to be updated along
    // with the panel's.
    selectedNotes.clear();
    inspectorEditsSelection = false;
    selectedVelocityMapsDiffer = false;
    keyboard->selectedKeys = selectedNotes;
    keyboard->repaint();
    refreshInspector();
    applyMatrixDimensionsFromControls();
}

bool Panel::keyPressed (const juce::KeyPress& key)
{
    actedSinceStatus = true;
    // Escape counts only without modifier keys. Mouse buttons are masked out first, because JUCE
    // keeps them in the same flags and a held button would make the comparison fail.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && key.getModifiers().withoutMouseButtons() == juce::ModifierKeys())
    {
        cancelAndRestoreSettings();
        return true;
    }
    if (keyboard == nullptr)
        return false;
    // Z and X are reported as handled in either case and do not reach the keyboard. Other keys are
    // passed on, and its answer decides whether they count as used.
    const auto c = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
    if (c == 'z' || c == 'x')
        return true;
    return keyboard->keyPressed (key);
}

bool Panel::keyStateChanged (bool isKeyDown)
{
    return keyboard != nullptr && keyboard->keyStateChanged (isKeyDown);
}

void Panel::handleNoteOn (juce::MidiKeyboardState*, int, int note, float velocity)
{
    // Comes before the check for an instrument, so a key press picks the current note even with
    // nothing loaded. The synchronous notification lets the slider's listeners finish before
    // readSettings() runs below.
    noteSlider.setValue (note, juce::sendNotificationSync);
    if (instrumentTaskPending || ! isInstrumentLoaded())
        return;
    auto settings = readSettings();
    // Narrows the panel's settings to the one pressed key: the note list is emptied before its
    // first entry and the count are set, so no note of a selection remains in it.
    settings.midiNote = note;
    settings.midiNotes = {};
    settings.midiNotes[0] = note;
    settings.midiNoteCount = 1;
    // Turns the 0..1 velocity into a MIDI value, so 0.5 gives 63.5 and rounds to 64. The limit
    // below then raises it to the minimum velocity if needed: with a minimum of 20, a press of 10
    // is passed on as 20.
    const int v = velocity < 0.0f ? 0 : juce::roundToInt (juce::jmin (velocity, 1.0f) * 127.0f);
    settings.maximumVelocity = juce::jlimit (settings.minimumVelocity, 127, v);
    juce::String error;
    if (! processor.testVirtualInstrument (settings, error))
        showStatus (error.toUpperCase(), true);
}
} // namespace zorvi::ui
