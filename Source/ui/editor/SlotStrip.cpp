// The slot strip: the five cards of the visible bank, the selected card's outline, slot selection
// and the two inline editors over a card (name and typed output gain).

#include "ui/editor/PluginEditor.h"

#include <cmath>

using Editor = ZorviQuendalAudioProcessorEditor;

namespace
{
// Colour::withAlpha expects 0 to 1, so alphas computed from several factors are limited here
// first.
juce::Colour withAlphaClamped (juce::Colour colour, float alpha)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

// Guards the per-slot arrays before they are indexed. It also turns away -1, which the edit-slot
// members hold while no editor is open.
bool validSlot (int slot)
{
    return slot >= 0 && slot < ZorviQuendalAudioProcessor::numCaptureSlots;
}
} // namespace

//==================================================================================================
// Drawing

zorvi::ui::SlotCardsShown Editor::makeSlotCardsShown() const
{
    zorvi::ui::SlotCardsShown shown;
    shown.selected = selectedSlot;
    // One reading serves the whole value: withAudio goes into the slot infos and recorded into the
    // gain read-outs, so the two agree with each other.
    const auto library = librarySlots();
    shown.recorded = library.recorded;
    shown.nameEditSlot = slotNameEditSlot;
    shown.area = slotStripArea();
    const auto infos = processorRef.getCaptureSlotInfos (library.withAudio);
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto index = (size_t) slot;
        auto& card = shown.cards[index];
        // The card's box and its fade are set before the empty check because SlotCardShown::feed
        // hashes both even for a card that is not drawn.
        card.card = slotCardAreas[index];
        card.selectionFade = slotSelectionFade[index];
        if (card.card.isEmpty())
            continue; // another bank's: nothing of it is drawn
        card.leadStarArea = slotLeadStarAreas[index];
        card.polarityArea = slotPolarityAreas[index];
        card.soloArea = slotSoloAreas[index];
        card.muteArea = slotMuteAreas[index];
        card.nameArea = slotNameAreas[index];
        card.gainArea = slotGainAreas[index];
        card.meterArea = slotMeterAreas[index];
        const auto& info = infos[index];
        card.available = info.available;
        card.active = info.active;
        card.stereo = info.stereo;
        card.lead = info.lead;
        card.solo = info.solo;
        card.muted = info.muted;
        card.outputGainDb = info.outputGainDb;
        card.nameText = info.name;
        card.hasSamples = info.hasSamples;
        card.polarityInverted = processorRef.captureSlots[index].polarityInverted.load();
    }
    return shown;
}

// Keeps the last library reading and repeats it only when sampleEditGeneration has moved, so
// making the shown values on every tick stays cheap. Code that changes what getLibrarySlots
// reports must raise that counter, as storeSlotOutputGain does, or the old reading lives on.
ZorviQuendalAudioProcessor::LibrarySlots Editor::librarySlots() const
{
    // The generation is read before the library: a change made meanwhile moves it again, and the
    // next call reads the library anew.
    const int generation = processorRef.sampleEditGeneration.load();
    // The flag covers the first call, when there is no reading yet for the generation to vouch
    // for.
    if (! keptLibrarySlotsRead || generation != keptLibrarySlotsGeneration)
    {
        keptLibrarySlots = processorRef.getLibrarySlots();
        keptLibrarySlotsGeneration = generation;
        keptLibrarySlotsRead = true;
    }
    return keptLibrarySlots;
}

zorvi::ui::SlotMeterShown Editor::makeSlotMeterShown() const
{
    zorvi::ui::SlotMeterShown shown;
    // The limit keeps the index inside the meter arrays whatever selectedSlot holds.
    shown.slot = juce::jlimit (0, numSlots - 1, selectedSlot);
    const auto index = (size_t) shown.slot;
    shown.strip = slotMeterAreas[index];
    shown.levelDb = juce::jlimit (-60.0f, 12.0f, slotMeterDb[index]);
    const float hold = juce::jlimit (-60.0f, 12.0f, slotPeakHoldDb[index]);
    // A hold at or under -59.9 dB becomes exactly -60, so holdsPeak is false for every segment and
    // tiny movements near the floor do not change the digest.
    shown.holdDb = hold > -59.9f ? hold : -60.0f;

    // A segment shows the level when the level is above its foot, and the hold when the hold lies
    // within it; every segment above the highest such one is unlit whatever the level, so a
    // moving level repaints the meter only from there down.
    for (int segment = 0; segment < zorvi::ui::SlotMeterShown::segments; ++segment)
    {
        // The search runs from the top, so the first hit is the highest segment in use. A level of
        // -10.5 dB first lights segment 11 (-10 down to -12); with a hold of -3 dB the search
        // already stops at segment 7 (-2 down to -4). At -60 dB with no hold nothing matches and
        // the area stays empty.
        if (shown.levelDb > zorvi::ui::SlotMeterShown::segmentTopDb (segment) - 2.0f || shown.holdsPeak (segment))
        {
            const auto highest = zorvi::ui::SlotMeterShown::segmentBox (shown.strip, segment);
            const auto lowest = zorvi::ui::SlotMeterShown::segmentBox (shown.strip, zorvi::ui::SlotMeterShown::segments - 1);
            // The intersection drops the parts of segments that stick out of a strip too low for
            // the whole stack.
            shown.area = highest.getUnion (lowest).getIntersection (shown.strip);
            break;
        }
    }
    return shown;
}

// Draws one card from the prepared value; apart from the slot's polarity icon it reads no editor
// state, so what it paints follows the digest. A slot outside the range or a card without size
// draws nothing, which covers the cards of the hidden bank.
void Editor::drawSlotContent (juce::Graphics& g, const zorvi::ui::SlotCardsShown& shown, int slot, bool selected)
{
    if (! validSlot (slot))
        return;
    const auto& info = shown.cards[(size_t) slot];
    const auto card = info.card;
    if (card.getWidth() <= 0 || card.getHeight() <= 0)
        return;

    const auto colour = zorvi::ui::getCaptureSlotPaletteColour (slot);
    // An inactive slot stays at 0.2 even when selected. The factor multiplies nearly every alpha
    // below: a name at 0.78 is drawn at 0.156 on an inactive card and at 0.468 on an active one
    // that is not selected.
    const float dim = ! info.active ? 0.2f : (selected ? 1.0f : 0.6f);
    const auto cardF = card.toFloat();

    // "SL" and the slot number.
    g.setColour (withAlphaClamped (colour, 0.96f * dim));
    g.setFont (juce::Font (11.7f, juce::Font::bold));
    g.drawFittedText ("SL" + juce::String (slot + 1), card.getX() + 4, card.getY() + 3, 28, 14, juce::Justification::centredLeft, 1, 0.72f);

    // The lead star.
    {
        const auto box = info.leadStarArea.toFloat();
        const auto shrunk = box.withSizeKeepingCentre (box.getWidth() * 0.9f, box.getHeight() * 0.9f);
        // The smaller side decides, so the star fits a box that is not square. A box of 20 by 20
        // shrinks to 18, giving points at 8.64 from the centre and notches at 3.888.
        const float outer = 0.48f * juce::jmin (shrunk.getWidth(), shrunk.getHeight());
        juce::Path star;
        for (int i = 0; i < 10; ++i)
        {
            // Ten corners 36 degrees apart alternate between point and notch. Since y grows
            // downwards, -90 degrees puts the first point at the top.
            const float angle = juce::degreesToRadians (-90.0f + 36.0f * (float) i);
            const float radius = (i % 2 == 0) ? outer : outer * 0.45f;
            const juce::Point<float> point (shrunk.getCentreX() + radius * std::cos (angle), shrunk.getCentreY() + radius * std::sin (angle));
            if (i == 0)
                star.startNewSubPath (point);
            else
                star.lineTo (point);
        }
        star.closeSubPath();
        if (info.lead)
        {
            g.setColour (withAlphaClamped (zorvi::ui::optionsGold, 0.95f * dim));
            g.fillPath (star);
        }
        else
        {
            g.setColour (withAlphaClamped (colour, 0.3f * dim));
            g.strokePath (star, juce::PathStrokeType (0.9f));
        }
    }

    // Stereo rings: drawn faint inside one layer for a mono or unavailable slot.
    {
        const juce::Point<float> centre (cardF.getX() + 66.5f, cardF.getY() + 10.0f);
        const float radius = 4.284f;
        juce::Path rings;
        rings.addEllipse (centre.x - 2.4994f - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
        rings.addEllipse (centre.x + 2.4994f - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
        if (info.available && info.stereo)
        {
            g.setColour (withAlphaClamped (colour, 0.92f * dim));
            g.strokePath (rings, juce::PathStrokeType (1.15f));
        }
        else
        {
            // The layer is as large as the clip: keep it to the rings.
            const juce::Graphics::ScopedSaveState clipped (g);
            g.reduceClipRegion (rings.getBounds().expanded (2.0f).getSmallestIntegerContainer());
            // The layer must be ended before the scope closes, because the saved state around it
            // restores the clip there. Its 0.24 multiplies with dim, so an active mono slot that
            // is not selected shows its rings at 0.144.
            g.beginTransparencyLayer (0.24f);
            g.setColour (withAlphaClamped (colour, dim));
            g.strokePath (rings, juce::PathStrokeType (1.15f));
            g.endTransparencyLayer();
        }
    }

    // Polarity icon.
    if (auto* icon = slotPhaseIcons[(size_t) slot].get())
    {
        const auto box = info.polarityArea.toFloat();
        const auto shrunk = box.withSizeKeepingCentre (box.getWidth() * 0.9f, box.getHeight() * 0.9f);
        // A slot without samples keeps the faintest icon even when its polarity is inverted; the
        // inverted state stands out only once there is audio.
        const float presence = ! info.hasSamples ? 0.1f : (info.polarityInverted ? 0.96f : 0.32f);
        const float opacity = juce::jmin (1.0f, presence * dim);
        if (! shrunk.isEmpty() && opacity > 0.0f)
        {
            // A faded drawable paints through a layer as large as the clip: keep it to the icon.
            const juce::Graphics::ScopedSaveState clipped (g);
            g.reduceClipRegion (shrunk.getSmallestIntegerContainer().expanded (1));
            icon->drawWithin (g, shrunk, juce::RectanglePlacement::centred, opacity);
        }
    }

    // S and M.
    drawSlotSoloMuteButton (g, info.soloArea, "S", colour, info.solo, selected, dim);
    drawSlotSoloMuteButton (g, info.muteArea, "M", colour, info.muted, selected, dim);

    // The name (not while it is being edited).
    if (shown.nameEditSlot != slot)
    {
        g.setColour (withAlphaClamped (juce::Colour (0xfff6f1e2u), 0.78f * dim));
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawFittedText (info.nameText, info.nameArea, juce::Justification::centredLeft, 1, 0.64f);
    }

    // The output-gain bar and its value, dark where it lies over the bar.
    const auto box = info.gainArea;
    if (box.getWidth() > 0 && box.getHeight() > 0)
    {
        // The bar is bright only when the slot is available and the library holds samples;
        // otherwise the fill, frame and text all fall to 0.36 of their strength.
        const float brightness = info.available && shown.recorded ? 1.0f : 0.36f;
        const juce::Rectangle<float> background ((float) box.getX() + 0.5f, (float) box.getY() + 0.5f,
                                                 juce::jmax ((float) box.getWidth() - 1.0f, 0.0f), juce::jmax ((float) box.getHeight() - 1.0f, 0.0f));
        g.setColour (withAlphaClamped (juce::Colours::black, 0.58f * dim));
        g.fillRect (background);
        // The bar is linear in decibels: -68 dB or less is empty, +6 dB or more is full, and 0 dB
        // fills 68 / 74, about 0.92 of the width.
        const float fraction = juce::jlimit (0.0f, 1.0f, (68.0f + info.outputGainDb) / 74.0f);
        const juce::Rectangle<float> fill (background.getX() + 1.0f, background.getY() + 1.0f,
                                           juce::jmax (background.getWidth() - 2.0f, 0.0f) * fraction, juce::jmax (background.getHeight() - 2.0f, 0.0f));
        if (fill.getWidth() > 0.0f)
        {
            g.setColour (withAlphaClamped (colour, 0.78f * brightness * dim));
            g.fillRect (fill);
        }
        g.setColour (withAlphaClamped (colour, 0.56f * brightness * dim));
        g.drawRect (background, 1.0f);

        const auto text = zorvi::ui::formatGainReadout (info.outputGainDb);
        const juce::Rectangle<int> textBox (box.getX() + 2, box.getY(), juce::jmax (box.getWidth() - 4, 0), box.getHeight());
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.setColour (withAlphaClamped (colour, 0.86f * brightness * dim));
        g.drawFittedText (text, textBox, juce::Justification::centred, 1, 0.74f);
        if (fill.getWidth() > 1.0f)
        {
            const juce::Graphics::ScopedSaveState saved (g);
            // The same text is drawn again in the same box but clipped to the fill, so its dark
            // letters fall exactly on the coloured ones. Text, font and box must stay equal in
            // both passes, or the letters would split at the edge of the fill.
            g.reduceClipRegion (fill.toNearestInt());
            g.setColour (withAlphaClamped (juce::Colours::black, 0.88f * brightness * dim));
            g.drawFittedText (text, textBox, juce::Justification::centred, 1, 0.74f);
        }
    }
}

// Whichever branch runs, the colour it leaves set also paints the letter at the end: near black on
// a filled button, the slot's colour on an open one. A colour change added after the branch would
// therefore recolour the letter.
void Editor::drawSlotSoloMuteButton (juce::Graphics& g, juce::Rectangle<int> box, juce::StringRef text, juce::Colour slotColour,
                                     bool on, bool selected, float dim) const
{
    if (box.getWidth() <= 0 || box.getHeight() <= 0 || dim <= 0.0f)
        return;
    const auto shape = box.toFloat().reduced (0.4f);
    if (on)
    {
        g.setColour (withAlphaClamped (slotColour, 0.94f * dim));
        g.fillRoundedRectangle (shape, 1.4f);
        g.setColour (withAlphaClamped (slotColour, 0.98f * dim));
        zorvi::ui::drawRoundedRectangleKept (g, shape, 1.4f, 1.0f);
        // This alpha is not scaled by dim, so the letter keeps its dark cut-out look on a faded
        // button.
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xf0));
    }
    else
    {
        // With the card's dim included, the open button's edge and letter come to 0.98 on a
        // selected active card and 0.82 * 0.6 = 0.492 on another active one.
        const float edge = (selected ? 0.98f : 0.82f) * dim;
        g.setColour (withAlphaClamped (juce::Colours::black, 0.12f * dim));
        g.fillRoundedRectangle (shape, 1.4f);
        g.setColour (withAlphaClamped (slotColour, edge));
        zorvi::ui::drawRoundedRectangleKept (g, shape, 1.4f, 0.8f);
    }
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawFittedText (juce::String (text), box.getX() + 1, box.getY(), juce::jmax (box.getWidth() - 2, 0), box.getHeight(),
                      juce::Justification::centred, 1, 0.72f);
}

// amount only chooses between two shapes and is not blended: up to 0.001 gives a plain rounded
// outline of the card, anything above it one outline round the card and its meter together. An
// invalid slot or a card without size gives an empty path.
juce::Path Editor::createActiveSlotPath (int slot, float amount) const
{
    juce::Path path;
    if (! validSlot (slot))
        return path;
    const auto cardInt = slotCardAreas[(size_t) slot];
    if (cardInt.getWidth() <= 0 || cardInt.getHeight() <= 0)
        return path;

    const auto card = cardInt.toFloat();
    const float x = card.getX(), y = card.getY(), w = card.getWidth(), h = card.getHeight();
    if (amount < 0.0f || juce::jmin (amount, 1.0f) <= 0.001f)
    {
        path.addRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.0f);
        return path;
    }

    const auto tab = slotMeterAreas[(size_t) slot].toFloat();
    // r is the inner edge, 2 units right of the card, t the point 3 further on where its corner
    // curve begins, and v the outer edge, 2 units past the meter. A card from x 10 with width 60
    // gives r = 72 and t = 75.
    const float r = x + w + 2.0f, t = r + 3.0f, v = tab.getRight() + 2.0f, ty = tab.getY(), b = tab.getBottom();
    // The outline runs clockwise from the meter's top left: along its top, down its right side,
    // back along its foot, then round the card and up to the start. Each segment begins where the
    // last one ended, so the steps cannot be reordered.
    path.startNewSubPath (t, ty);
    path.lineTo (v - 3.0f, ty);
    path.quadraticTo (v, ty, v, ty + 3.0f);
    path.lineTo (v, b - 3.0f);
    path.quadraticTo (v, b, v - 3.0f, b);
    path.lineTo (t, b);
    path.quadraticTo (r, b, r, b - 3.0f);
    const float bottom = y + h;
    // When the card ends well above the meter's foot, the line first climbs the inner edge before
    // it curves in under the card.
    if (bottom < b - 3.0f)
        path.lineTo (r, bottom + 3.0f);
    path.quadraticTo (r, bottom, x + w, bottom);
    path.lineTo (x + 3.0f, bottom);
    path.quadraticTo (x, bottom, x, bottom - 3.0f);
    path.lineTo (x, y + 3.0f);
    path.quadraticTo (x, y, x + 3.0f, y);
    // A card starting more than 3 units below the meter's top needs an inner corner at its upper
    // right. For a card level with that top, the edge simply runs straight across.
    if (y > ty + 3.0f)
    {
        path.lineTo (x + w, y);
        path.quadraticTo (r, y, r, y - 3.0f);
        path.lineTo (r, ty + 3.0f);
        path.quadraticTo (r, ty, t, ty);
    }
    else
    {
        path.lineTo (t, ty);
    }
    path.closeSubPath();
    return path;
}

//==================================================================================================
// Hit tests

bool Editor::hitTestSlotGain (juce::Point<float> p, int& slot) const
{
    // The result is cleared first, so after a miss slot is -1 and not whatever the caller passed
    // in.
    slot = -1;
    for (int s = 0; s < numSlots; ++s)
    {
        const auto box = slotGainAreas[(size_t) s];
        // Empty boxes are skipped before the 2-unit margin is applied, so a card of the hidden
        // bank gets no target from the margin. Where margins overlap, the lower slot wins.
        if (box.getWidth() > 0 && box.getHeight() > 0 && zorvi::ui::containsGrown (box, p, 2.0f))
        {
            slot = s;
            return true;
        }
    }
    return false;
}

int Editor::hitTestLeadStar (juce::Point<float> p) const
{
    for (int s = 0; s < numSlots; ++s)
    {
        const auto box = slotLeadStarAreas[(size_t) s];
        if (box.getWidth() > 0 && box.getHeight() > 0 && zorvi::ui::containsGrown (box, p, 3.0f))
            return s;
    }
    return -1;
}

// Any one source is enough: an assigned input, imported audio, instrument outputs or recorded
// samples. The plain atomic reads come first and the processor's sample query last, so it runs
// only when the others say no.
bool Editor::slotHasSomethingToPlay (int slot) const
{
    if (! validSlot (slot))
        return false;
    const auto index = (size_t) slot;
    if (processorRef.captureSlots[index].input.load() >= 0)
        return true;
    // The mask holds one bit per slot, so slot 3 is tested with 8.
    if ((processorRef.importedSlotMask.load() & (1 << slot)) != 0)
        return true;
    // Output channels count only while the virtual instrument is the source; in another mode a
    // stored channel count is ignored.
    if (processorRef.sourceMode.load() == Processor::InputSourceMode::VirtualInstrument && processorRef.virtualInstrumentOutputChannels[index].load() > 0)
        return true;
    return processorRef.hasSamplesForSlot (slot);
}

//==================================================================================================
// Selection

void Editor::selectCaptureSlot (int slot, bool force)
{
    slot = juce::jlimit (0, numSlots - 1, slot);
    // force skips only the availability check; the slot has already been limited to the valid
    // range.
    if (! force && ! processorRef.getCaptureSlotInfo (slot).available)
        return;

    const int bank = slot < 5 ? 0 : 1;
    // Slots 0 to 4 are bank 0 and the rest bank 1. The name editor is closed without storing its
    // text, because its card leaves the view. Its slot is cleared before the close, so a commit
    // arriving during it finds no slot and returns.
    if (bank != slotBank)
    {
        slotNameEditSlot = -1;
        slotNameEditor.close();
        repaint();
        slotBank = bank;
        slotBank1Button.setToggleState (bank == 0, juce::dontSendNotification);
        slotBank2Button.setToggleState (bank == 1, juce::dontSendNotification);
        // The new bank must be stored before this call, since the cards are laid out for the bank
        // that is visible.
        resized();
    }
    bankSelectedSlot[(size_t) bank] = slot;

    // Choosing the selected slot again starts no cross-fade. It only points the processor's
    // waveform display at the slot once more and puts an open name editor back in place.
    if (slot == selectedSlot)
    {
        processorRef.waveformDisplaySlot = slot;
        if (slotNameEditSlot >= 0)
            beginSlotNameEdit (slotNameEditSlot);
        return;
    }

    // Must precede the next line: the cross-fade needs the old slot to fade from.
    previousSelectedSlot = selectedSlot;
    selectedSlot = slot;
    processorRef.waveformDisplaySlot = slot;
    forgetInfoWaveformSnapshot();
    slotCrossfadeStartMs = clock.nowMs();
    slotCrossfade = 0.0f;
    // The new slot's rings are made now, as the shown slot's were, so that the cross-fade's first
    // paint only blends kept rings of both slots.
    prepareMatrixRings();
    // The open editor stays with its own slot, which need not be the one just selected, and keeps
    // text that is being typed.
    if (slotNameEditSlot >= 0)
        beginSlotNameEdit (slotNameEditSlot);
    repaintLogical (infoPanelArea);
}

// Resets the selection state of both banks without any layout or repaint. Setting the previous
// slot to the same value leaves no different slot to fade from, and the buttons change without
// notifying their listeners.
void Editor::selectFirstSlotOfFirstBank()
{
    selectedSlot = previousSelectedSlot = 0;
    slotBank = 0;
    bankSelectedSlot = { 0, 5 };
    slotBank1Button.setToggleState (true, juce::dontSendNotification);
    slotBank2Button.setToggleState (false, juce::dontSendNotification);
    processorRef.waveformDisplaySlot = 0;
}

//==================================================================================================
// Name editor

void Editor::beginSlotNameEdit (int slot)
{
    if (! validSlot (slot))
        return;
    const auto card = slotCardAreas[(size_t) slot];
    if (card.isEmpty())
        return;
    // Re-placing the editor while the user types in it (a new layout) keeps what was typed.
    const bool typing = slotNameEditSlot == slot && slotNameEditor.isOpen() && slotNameEditor->hasKeyboardFocus (true);
    // typing had to be worked out before this line and before open(): with the slot already
    // stored, an editor open on another card would pass for this one and keep that card's text.
    slotNameEditSlot = slot;
    const float scale = getUiScaleFactor();
    auto& editor = slotNameEditor.open();
    // The field may be wider than its card so that long names fit: a card 50 wide gets the minimum
    // of 180, one 70 wide gets 210.
    editor.setBounds (toWindowBounds ({ (float) card.getX(), (float) card.getY() + 9.0f, (float) juce::jmax (3 * card.getWidth(), 180), 24.0f }));
    editor.setFont (juce::Font (13.0f * scale, juce::Font::bold));
    if (typing)
    {
        // setFont affects only text entered later, so the text already there is restyled
        // separately after a change of scale.
        editor.applyFontToAllText (juce::Font (13.0f * scale, juce::Font::bold));
        return;
    }
    editor.setText (processorRef.getCaptureSlotInfo (slot).name, false);
    editor.applyFontToAllText (juce::Font (13.0f * scale, juce::Font::bold));
    editor.setVisible (true);
    editor.toFront (false);
    // A component must be showing to take the keyboard focus, so this follows setVisible.
    // Selecting everything afterwards lets the first key replace the old name.
    editor.grabKeyboardFocus();
    editor.selectAll();
}

void Editor::commitSlotNameEdit()
{
    if (! validSlot (slotNameEditSlot))
        return;
    const int slot = slotNameEditSlot;
    // Cleared before the editor closes, so a second commit during the close returns at the check
    // above. The text is read while the editor is still open.
    slotNameEditSlot = -1;
    processorRef.setCaptureSlotName (slot, slotNameEditor.getText());
    slotNameEditor.close();
    repaintLogical (slotCardAreas[(size_t) slot].expanded (3));
}

void Editor::cancelSlotNameEdit()
{
    slotNameEditSlot = -1;
    slotNameEditor.close();
    repaint();
}

//==================================================================================================
// Typed output gain

void Editor::beginSlotGainValueEdit (int slot)
{
    if (! validSlot (slot) || slotGainAreas[(size_t) slot].isEmpty() || ! processorRef.hasRecordedSamples())
        return;

    // Open value editors are committed before slotGainEditSlot changes; otherwise text typed for
    // the previous slot would be applied to the new one.
    commitSlotGainValueEdit();
    commitStepperValueEdit();
    commitInfoValueEdit();
    slotGainDragSlot = -1;
    slotGainEditSlot = slot;
    const auto colour = zorvi::ui::getCaptureSlotPaletteColour (slot);
    auto& editor = slotGainValueEditor.open();
    editor.setColour (juce::TextEditor::outlineColourId, colour.withAlpha ((juce::uint8) 0xb8));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, colour);
    updateSlotGainValueEditor();
    // Placing the editor cancels the edit when the gain box is empty, so the slot is checked again
    // before the field is filled and shown.
    if (! validSlot (slotGainEditSlot))
        return;
    editor.setText (juce::String (processorRef.captureSlots[(size_t) slot].outputGainDb.load(), 1), false);
    editor.setVisible (true);
    editor.toFront (false);
    editor.grabKeyboardFocus();
    editor.selectAll();
}

// Puts the open editor over its gain box at the current scale. If the box has gone from the
// layout, the edit is cancelled and the typed text dropped.
void Editor::updateSlotGainValueEditor()
{
    if (! validSlot (slotGainEditSlot) || slotGainValueEditor.get() == nullptr)
        return;
    const auto box = slotGainAreas[(size_t) slotGainEditSlot];
    if (box.isEmpty())
    {
        cancelSlotGainValueEdit();
        return;
    }
    slotGainValueEditor->setBounds (toWindowBounds (box.toFloat().expanded (1.0f, 2.0f)));
    slotGainValueEditor->applyFontToAllText (juce::Font (11.0f * getUiScaleFactor(), juce::Font::bold));
}

void Editor::commitSlotGainValueEdit()
{
    closeSlotGainValueEdit (true);
}

void Editor::cancelSlotGainValueEdit()
{
    closeSlotGainValueEdit (false);
}

// Shared end of commit and cancel. The slot and text are copied first, then the state is cleared
// and the editor closed, so a nested call finds no slot and the gain is stored at most once.
void Editor::closeSlotGainValueEdit (bool apply)
{
    if (! validSlot (slotGainEditSlot))
        return;
    const int slot = slotGainEditSlot;
    const auto text = slotGainValueEditor.getText();
    slotGainEditSlot = -1;
    slotGainValueEditor.close();
    // Text that does not parse as a gain leaves the stored value as it was; the editor closes all
    // the same.
    if (apply)
        if (const auto gain = zorvi::ui::parseTypedSlotGain (text))
            storeSlotOutputGain (slot, *gain);
    repaintLogical (slotGainAreas[(size_t) slot].expanded (3));
}

// Returns true only when the gain really changed. An equal value leaves the generation alone, so
// the kept library readings stay valid.
bool Editor::storeSlotOutputGain (int slot, float gainDb)
{
    if (! validSlot (slot))
        return false;
    // Held to the end of the function, so the gain, the punch targets derived from it and the
    // generation change together for others that take this mutex.
    const std::lock_guard<std::mutex> lock (processorRef.samplesMutex);
    auto& stored = processorRef.captureSlots[(size_t) slot].outputGainDb;
    if (stored.load() == gainDb)
        return false;
    stored = gainDb;
    // The punch targets are measured with the output gains: a prepared retake gets new ones.
    if (processorRef.pendingDynamicsSettings.initialised && processorRef.punchTargetsValid.load()
        && ! processorRef.listening.load() && ! processorRef.capturing.load())
    {
        // The snapshot is taken before the corridor is reloaded, and only while neither listening
        // nor capturing, so a take under way keeps the targets it began with.
        processorRef.capturePunchDynamicTargetSnapshotLocked();
        processorRef.reloadActivePunchCorridorLocked();
    }
    // Raised after the new gain is stored, so a reader that sees the new generation also reads the
    // new gain.
    ++processorRef.sampleEditGeneration;
    return true;
}
