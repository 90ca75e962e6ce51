// The sampling keyboard: its own mouse gestures (select, audition, copy, grab-scroll), smooth
// scrolling with a sub-key offset, the computer-keyboard octave and the painting of the plan.

// JUCE's ListenerList keeps the address of its iterator while it calls the animated position's
// listeners and removes it before returning; GCC 12 reports that as dangling once it is inlined here.
#if defined(__GNUC__) && ! defined(__clang__)
    #pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include "ui/setup/VirtualInstrumentSetupComponent.h"
#include "ui/toolkit/UiPreferences.h"


namespace zorvi::ui
{
using namespace setup;
using Keyboard = VirtualInstrumentSetupComponent::SamplingKeyboard;

namespace
{
// Timer calls name juce::MultiTimer explicitly because the JUCE keyboard base class has a Timer of
// its own.
constexpr int settleTimer = 1;
const char* const octaveKey = "virtualInstrumentComputerKeyboardOctave";
} // namespace

Keyboard::SamplingKeyboard (juce::MidiKeyboardState& state, std::function<void (int, const juce::ModifierKeys&)> clicked)
    : juce::MidiKeyboardComponent (state, juce::MidiKeyboardComponent::horizontalKeyboard),
      onNoteClicked (std::move (clicked)),
      keyboardState (state)
{
    setAvailableRange (0, 127);
    setLowestVisibleKey (24);
    setScrollButtonsVisible (true);
    setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colours::black);
    // The member's initial value is the fallback when nothing is stored. The stored number is
    // clamped before use, since a preferences file can hold any integer.
    int octave = computerKeyboardOctave;
    readUiPreferences ([&octave] (juce::PropertySet& file) { octave = file.getIntValue (octaveKey, octave); });
    computerKeyboardOctave = juce::jlimit (0, 9, octave);
    setKeyPressBaseOctave (computerKeyboardOctave);
    // These shape the coasting after a released drag: friction slows the movement, and below 4 px
    // per second it stops.
    smoothPosition.behaviour.setFriction (0.1);
    smoothPosition.behaviour.setMinimumVelocity (4.0);
    smoothPosition.addListener (this);
}

Keyboard::~SamplingKeyboard()
{
    juce::MultiTimer::stopTimer (settleTimer);
    smoothPosition.removeListener (this);
}

//==================================================================================================
// Plan and geometry

bool Keyboard::isIncluded (int note) const
{
    const int k = juce::jlimit (0, 127, note);
    // include has three states: positive forces the key in, negative forces it out, and 0 follows
    // the detection, where just an audible key counts.
    const int include = plan.keys[(size_t) k].include;
    return include > 0 || (include == 0 && detectionStates[(size_t) k] == KeyDetectionState::audible);
}

bool Keyboard::hasOwnSettings (int note) const
{
    const auto& entry = plan.keys[(size_t) juce::jlimit (0, 127, note)];
    return entry.ownVelocity || entry.ownRR != 0;
}

float Keyboard::firstKeyStart() const { return getKeyPosition (0, getKeyWidth()).getStart(); }

float Keyboard::maxScroll() const
{
    // The furthest scroll in pixels, 0 when the keys all fit. At 20 px per white key the 75 white
    // keys take 1500 px, so a 726 px wide view can scroll by 774.
    return juce::jmax (0.0f, getKeyPosition (127, getKeyWidth()).getEnd() - firstKeyStart() - (float) getWidth());
}

double Keyboard::scrollPosition() const
{
    // The scroll position is split in two: the lowest visible key held by the base class, and the
    // pixels beyond its start in subKeyOffset. At 20 px per white key, key 24 starts at 280, so an
    // offset of 7 means 287.
    return (double) (getKeyPosition (getLowestVisibleKey(), getKeyWidth()).getStart() - firstKeyStart() + subKeyOffset);
}

int Keyboard::noteAt (juce::Point<float> p) const
{
    if (p.x < 0.0f || p.y < 0.0f || p.x >= (float) getWidth() || p.y >= (float) getHeight())
        return -1;
    // Black keys overlap the white ones, so the first pass tests black keys and the second white.
    // The right and bottom edges are exclusive, so a shared border belongs to one key.
    for (int pass = 0; pass < 2; ++pass)
        for (int note = 0; note < 128; ++note)
        {
            if (isBlackKey (note) != (pass == 0))
                continue;
            // The same shift as in the drawing methods; if the two differed, clicks would land
            // beside the key shown.
            const auto r = getRectangleForKey (note).translated (-subKeyOffset, 0.0f);
            if (p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom())
                return note;
        }
    return -1;
}

int Keyboard::velocityForY (int note, float y) const
{
    const int k = juce::jlimit (0, 127, note);
    // The height of the whole keyboard is used, not the key's, so black and white keys give the
    // same raw velocity at the same y. The key's own effective settings then decide which layer it
    // snaps to.
    const int raw = rawVelocityForY (y, (float) getHeight());
    return snapVelocityToLayer (effectiveSettings (plan, k), raw);
}

//==================================================================================================
// Scrolling

void Keyboard::syncSmoothPosition()
{
    // While positionChanged is moving the lowest key, subKeyOffset is still the old one, so
    // scrollPosition would give a wrong value to copy back.
    if (settingLowestKey || getWidth() <= 0)
        return;
    // Setting the position notifies positionChanged. The flag makes that return at once, since the
    // keyboard is already where the position is being set.
    const juce::ScopedValueSetter<bool> guard (syncingPosition, true);
    const double limit = (double) maxScroll();
    // The limits go first because the animated position clips new values to them; stale limits
    // could cut the position short.
    smoothPosition.setLimits ({ 0.0, limit });
    smoothPosition.setPosition (juce::jlimit (0.0, limit, scrollPosition()));
}

void Keyboard::positionChanged (SmoothPosition&, double position)
{
    if (syncingPosition || getWidth() <= 0)
        return;
    const double clamped = juce::jlimit (0.0, (double) maxScroll(), position);
    const float target = firstKeyStart() + (float) clamped;
    // Finds the last key that starts at or before the target. At 20 px per white key, a target of
    // 287 gives key 24, which starts at 280, and an offset of 7.
    int key = 0;
    while (key < 127 && getKeyPosition (key + 1, getKeyWidth()).getStart() <= target)
        ++key;
    {
        const juce::ScopedValueSetter<bool> guard (settingLowestKey, true);
        setLowestVisibleKey (key);
    }
    // The lowest key is asked for again because the base class may settle on an earlier one near
    // the right end. The offset is measured from the key it really has, so the view still reaches
    // the target.
    subKeyOffset = juce::jmax (0.0f, target - getKeyPosition (getLowestVisibleKey(), getKeyWidth()).getStart());
    repaint();

    // Settling back into range starts when the position lies outside, no drag holds it, no wheel
    // step came in the last 35 ms and no settling is under way.
    const bool wheelRecent = juce::Time::getMillisecondCounterHiRes() - lastWheelTimeMs < 35.0;
    if (! scrollDragActive && ! wheelRecent && (position < 0.0 || position > (double) maxScroll()) && ! settleActive)
    {
        // This comes back into positionChanged before settleActive is set, but with a position
        // inside the range, so it does not recurse further.
        smoothPosition.setPosition (clamped);
        settleActive = true;
        juce::MultiTimer::startTimer (settleTimer, 16);
    }
}

void Keyboard::timerCallback (int timerId)
{
    if (timerId != settleTimer || scrollDragActive)
        return;
    const double position = smoothPosition.getPosition();
    const double bound = juce::jlimit (0.0, (double) maxScroll(), position);
    // Each tick keeps 32 % of the overshoot: 50 px becomes 16, 5.12, 1.64, 0.52 and then 0.17,
    // which is under 0.2 and snaps to the bound. A position already in range ends the timer on its
    // first tick.
    const double next = bound + 0.32 * (position - bound);
    if (std::abs (next - bound) < 0.2)
    {
        smoothPosition.setPosition (bound);
        settleActive = false;
        juce::MultiTimer::stopTimer (settleTimer);
    }
    else
    {
        smoothPosition.setPosition (next);
    }
}

void Keyboard::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Horizontal movement wins when there is some; otherwise the vertical delta is used with its
    // sign turned.
    const float delta = std::abs (wheel.deltaX) > std::numeric_limits<float>::min() ? wheel.deltaX : -wheel.deltaY;
    // Twelve keys span seven white widths, so 7/12 of a white key is the average distance per key.
    // With 20 px keys, a deltaY of 0.1 gives -0.1 * 400 * -7/12, about 23 px to the right.
    const double amount = (double) delta * (double) getKeyWidth() * (double) getKeyWidth() * (-7.0 / 12.0);
    // Stamped before the position moves, because positionChanged reads it during the calls below.
    lastWheelTimeMs = juce::Time::getMillisecondCounterHiRes();
    // The scroll buttons move the lowest key without the animated position, so it is brought up to
    // date before the step is added.
    syncSmoothPosition();
    settleActive = false;
    juce::MultiTimer::stopTimer (settleTimer);
    const double position = smoothPosition.getPosition();
    const double target = juce::jlimit (0.0, (double) maxScroll(), position + amount);
    // Smooth and inertial input already comes in fine steps and is applied directly. A nudge takes
    // a distance, so the clamped target is turned back into a difference.
    if (wheel.isSmooth || wheel.isInertial)
        smoothPosition.setPosition (target);
    else
        smoothPosition.nudge (target - position);
}

void Keyboard::resized()
{
    // The base class may move the lowest key while it lays out with the old key width.
    const int lowest = getLowestVisibleKey();
    juce::MidiKeyboardComponent::resized();
    if (getWidth() <= 0)
        return;
    // Room for 35 white keys between two margins. At scale 1 a width of 726 leaves 700, so a key
    // is 20 px wide; the lower limit keeps keys at least 1 px wide.
    const float usable = juce::jmax (35.0f, (float) getWidth() - 2.0f * (float) juce::roundToInt (13.0f * uiScale));
    const float width = usable / 35.0f;
    // setKeyWidth lays the keyboard out again and so comes back into this method. The width then
    // matches, which ends the recursion.
    if (std::abs (width - getKeyWidth()) > 1.0e-4f)
    {
        // The offset was measured in pixels of the old key width and means nothing at the new one,
        // so the view restarts at the beginning of the remembered lowest key.
        subKeyOffset = 0.0f;
        setKeyWidth (width);
        setLowestVisibleKey (lowest);
        syncSmoothPosition();
    }
}

//==================================================================================================
// Mouse

void Keyboard::updateHover (juce::Point<float> position)
{
    const int note = noteAt (position);
    if (note != hoverNote)
    {
        hoverNote = note;
        repaint();
    }
}

void Keyboard::mouseMove (const juce::MouseEvent& e) { updateHover (e.position); }

void Keyboard::mouseExit (const juce::MouseEvent&)
{
    if (hoverNote >= 0)
    {
        hoverNote = -1;
        repaint();
    }
}

// The base class is not called, so a press sounds through onAuditionNote instead. The right button
// scrolls and Alt starts a copy. Ctrl, Command and Shift presses stay silent and wait for the
// click on release, while a plain press auditions at once and may become a glissando.
void Keyboard::mouseDown (const juce::MouseEvent& e)
{
    const int note = noteAt (e.position);
    if (note < 0)
        return;
    if (e.mods.isRightButtonDown())
    {
        // The drag takes over from a running settle. The position is synchronised before
        // beginDrag, because both the drag and scrollDragStartPosition start from it.
        settleActive = false;
        juce::MultiTimer::stopTimer (settleTimer);
        syncSmoothPosition();
        smoothPosition.beginDrag();
        scrollDragActive = true;
        scrollDragStartX = e.position.x;
        scrollDragStartPosition = smoothPosition.getPosition();
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        return;
    }
    if (e.mods.isAltDown())
    {
        copySourceNote = note;
        return;
    }
    pressedNote = note;
    pressedModifiers = e.mods;
    pressPosition = e.position;
    movedSincePress = false;
    if (e.mods.isCommandDown() || e.mods.isCtrlDown())
    {
        glissandoActive = false;
        lastAuditionedNote = -1;
        return;
    }
    glissandoActive = ! e.mods.isShiftDown();
    if (e.mods.isShiftDown())
    {
        lastAuditionedNote = -1;
        return;
    }
    // Recorded even when the key is not included, so that moving about inside it does not count as
    // entering a new key.
    lastAuditionedNote = note;
    if (isIncluded (note) && onAuditionNote)
        onAuditionNote (note, velocityForY (note, e.position.y));
}

void Keyboard::mouseDrag (const juce::MouseEvent& e)
{
    updateHover (e.position);
    if (scrollDragActive)
    {
        // The keys follow the pointer: from position 287, dragging right from x = 200 to 230 wants
        // 257. drag expects the distance from the start of the gesture, here -30, not from the
        // last event.
        const double desired = juce::jlimit (0.0, (double) maxScroll(), scrollDragStartPosition + (double) (scrollDragStartX - e.position.x));
        smoothPosition.drag (desired - scrollDragStartPosition);
        return;
    }
    if (copySourceNote >= 0)
    {
        copyTargetNote = noteAt (e.position);
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        repaint();
        return;
    }
    const int note = noteAt (e.position);
    // A tolerance of 3 px lets a slightly shaky click pass. Once set, the flag stays until
    // release, so returning to the key does not make it a click again.
    if (pressedNote >= 0 && (e.position.getDistanceFrom (pressPosition) > 3.0f || note != pressedNote))
        movedSincePress = true;
    // Outside the keyboard the note is -1 and lastAuditionedNote is kept, so leaving and
    // re-entering the same key does not play it twice.
    if (glissandoActive && note >= 0 && note != lastAuditionedNote)
    {
        lastAuditionedNote = note;
        if (isIncluded (note) && onAuditionNote)
            onAuditionNote (note, velocityForY (note, e.position.y));
    }
}

void Keyboard::mouseUp (const juce::MouseEvent& e)
{
    if (scrollDragActive)
    {
        // Cleared before endDrag, so that movement after the release may start the settling that
        // an active drag suppresses.
        scrollDragActive = false;
        smoothPosition.endDrag();
        setMouseCursor (juce::MouseCursor::NormalCursor);
        pressedNote = -1;
        return;
    }
    const int note = noteAt (e.position);
    if (copySourceNote >= 0)
    {
        const int source = copySourceNote;
        copySourceNote = -1;
        copyTargetNote = -1;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        repaint();
        // Dropping on the source key or outside the keyboard copies nothing. The click code below
        // has nothing to do either, because an Alt press does not set pressedNote.
        if (note >= 0 && note != source && onCopyKeySettings)
            onCopyKeySettings (source, note);
    }
    // The press is copied to locals and the fields reset before the callback, so a callback that
    // comes back to this keyboard finds no gesture in progress.
    const int pressed = pressedNote;
    const auto modifiers = pressedModifiers;
    const bool moved = movedSincePress;
    pressedNote = -1;
    movedSincePress = false;
    glissandoActive = false;
    lastAuditionedNote = -1;
    if (pressed >= 0 && ! moved && note == pressed && onNoteClicked)
        onNoteClicked (pressed, modifiers);
}

//==================================================================================================
// Computer keyboard

bool Keyboard::keyPressed (const juce::KeyPress& key)
{
    const auto c = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
    const int code = key.getKeyCode();
    // Z and X are reported as handled so that they go no further; keyStateChanged does the
    // shifting. Text and key code are both tested because either may arrive in either case.
    if (c == 'z' || c == 'x' || code == 'Z' || code == 'X' || code == 'z' || code == 'x')
        return true;
    return juce::MidiKeyboardComponent::keyPressed (key);
}

bool Keyboard::keyStateChanged (bool isKeyDown)
{
    const bool used = juce::MidiKeyboardComponent::keyStateChanged (isKeyDown);
    const bool zDown = juce::KeyPress::isKeyCurrentlyDown ('z') || juce::KeyPress::isKeyCurrentlyDown ('Z');
    const bool xDown = juce::KeyPress::isKeyCurrentlyDown ('x') || juce::KeyPress::isKeyCurrentlyDown ('X');
    bool moved = false;
    // Reacts to the change from up to down, so holding Z lowers the octave once however often the
    // key repeats. At octave 0 nothing moves, and the base class's answer is returned.
    if (isKeyDown && zDown && ! zKeyWasDown)
    {
        const int before = computerKeyboardOctave;
        shiftComputerKeyboardOctave (-1);
        moved = moved || before != computerKeyboardOctave;
    }
    if (isKeyDown && xDown && ! xKeyWasDown)
    {
        const int before = computerKeyboardOctave;
        shiftComputerKeyboardOctave (1);
        moved = moved || before != computerKeyboardOctave;
    }
    zKeyWasDown = zDown;
    xKeyWasDown = xDown;
    return moved || used;
}

void Keyboard::shiftComputerKeyboardOctave (int delta)
{
    const int octave = juce::jlimit (0, 9, computerKeyboardOctave + delta);
    if (octave == computerKeyboardOctave)
        return;
    // Each note-off takes the state's own lock (it keeps the lock private).
    for (int note = 0; note < 128; ++note)
        keyboardState.noteOff (1, note, 0.0f);
    // Changed after the note-offs: a letter released later maps to a note in the new octave, so
    // the old note would otherwise keep sounding.
    computerKeyboardOctave = octave;
    setKeyPressBaseOctave (octave);
    updateUiPreferences ([octave] (juce::PropertySet& file) { file.setValue (octaveKey, octave); });
}

//==================================================================================================
// Painting

void Keyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool, juce::Colour, juce::Colour)
{
    // The base class places keys for a scroll in whole keys; the part of a key beyond that is
    // taken off here.
    const auto r = area.translated (-subKeyOffset, 0.0f);
    const bool sounding = soundingKeys[note];
    const bool included = isIncluded (note);
    const bool hovered = isDown || note == hoverNote;
    g.setColour (juce::Colour (sounding ? 0xffa64218 : (hovered ? 0xff8d2d09 : (included ? 0xff681d06 : 0xff080302))));
    g.fillRect (r);
    g.setColour (juce::Colour (0xff7d2607));
    g.drawRect (r, 1.0f);
    drawMarkers (g, note, r);
    if (note % 12 == 0)
    {
        const float fontHeight = labelFontHeight();
        const juce::Font font (fontHeight, juce::Font::bold);
        const auto name = noteName (note);
        // Never under a scroll button: the name slides into the key's visible part (squeezed as
        // drawFittedText squeezes, at most to 75 %), or waits until there is room for it.
        const float natural = std::ceil (font.getStringWidthFloat (name));
        const float textWidth = juce::jmin (natural + 2.0f * uiScale, r.getWidth());
        // The minimum of 75 % must match the 0.75 given to drawFittedText below, or a span could
        // be accepted that the name cannot be squeezed into. An empty result skips the name.
        if (const auto span = octaveLabelSpan (r.getHorizontalRange(), visibleKeyRange(), textWidth, std::ceil (0.75f * natural)))
        {
            g.setFont (font);
            g.setColour ((included || sounding || hovered) ? juce::Colours::black.withAlpha ((juce::uint8) 0xf0) : juce::Colour (0xff7d2607));
            // Whole pixels inside the span, so that no glyph reaches a button.
            const int left = (int) std::ceil (span->getStart()), right = (int) std::floor (span->getEnd());
            const int top = juce::roundToInt (r.getBottom() - 3.0f * uiScale - fontHeight);
            // Rounding inwards can cross over: a span from 10.2 to 10.8 gives left 11 and right
            // 10, which the lower limit turns into a width of 0.
            g.drawFittedText (name, { left, top, juce::jmax (0, right - left), juce::roundToInt (fontHeight) }, juce::Justification::centred, 1, 0.75f);
        }
    }
}

juce::Range<float> Keyboard::visibleKeyRange() const
{
    // The only children are the two scroll buttons, each shown only while it can scroll.
    juce::Range<float> visible (0.0f, (float) getWidth());
    for (auto* child : getChildren())
    {
        if (! child->isVisible() || child->getWidth() <= 0)
            continue;
        // The side is judged by the button's centre. With a 700 px view, buttons at 0 to 16 and
        // 684 to 700 leave 16 to 684; a hidden button leaves its side open to the edge.
        if (child->getBounds().getCentreX() < getWidth() / 2)
            visible.setStart (juce::jmax (visible.getStart(), (float) child->getRight()));
        else
            visible.setEnd (juce::jmin (visible.getEnd(), (float) child->getX()));
    }
    return visible;
}

void Keyboard::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool, juce::Colour)
{
    const auto r = area.translated (-subKeyOffset, 0.0f);
    const bool sounding = soundingKeys[note];
    const bool hovered = isDown || note == hoverNote;
    g.setColour (juce::Colour (sounding ? 0xffc4511b : (hovered ? 0xffa93109 : (isIncluded (note) ? 0xff9a2807 : 0xff080302))));
    g.fillRoundedRectangle (r, 1.5f);
    g.setColour (juce::Colour (0xff7d2607));
    // A 1 px stroke is centred on its path, so the outline is trimmed by 1 px and moved by half:
    // on a key 14 px wide it runs from 0.5 to 13.5 and stays inside the fill. The trim is limited
    // to the key's size, so it cannot turn negative.
    g.drawRoundedRectangle (r.withTrimmedRight (juce::jmin (1.0f, r.getWidth())).withTrimmedBottom (juce::jmin (1.0f, r.getHeight())).translated (0.5f, 0.5f),
                            1.5f, 1.0f);
    drawMarkers (g, note, r);
}

void Keyboard::drawMarkers (juce::Graphics& g, int note, juce::Rectangle<float> key)
{
    const float s = uiScale;
    if (selectedKeys[note] || note == copySourceNote || note == copyTargetNote)
    {
        // The target test comes first, so a copy target that is also selected shows cyan.
        g.setColour (note == copyTargetNote ? cyan : juce::Colours::white.withAlpha ((juce::uint8) 0xe6));
        const float inset = 1.5f * s;
        const juce::Rectangle<float> frame (key.getX() + inset, key.getY() + inset, juce::jmax (0.0f, key.getWidth() - 2.0f * inset),
                                            juce::jmax (0.0f, key.getHeight() - 2.0f * inset));
        g.drawRect (frame, 1.2f * s);
    }
    if (hasOwnSettings (note))
    {
        const float m = juce::jmax (3.0f * s, 2.5f);
        const float cx = key.getCentreX();
        // On white keys the diamond's lower tip ends 2 * s above the row for octave names. At
        // scale 1 with a 9 px label and m = 3, the centre lies 17 px above the key's bottom. White
        // keys without a name use the same height, which keeps the diamonds in line.
        const float cy = isBlackKey (note) ? key.getBottom() - 7.0f * s : key.getBottom() - 3.0f * s - labelFontHeight() - m - 2.0f * s;
        juce::Path diamond;
        diamond.addQuadrilateral (cx, cy - m, cx + m, cy, cx, cy + m, cx - m, cy);
        g.setColour (brightOrange);
        g.fillPath (diamond);
    }
}

void Keyboard::drawUpDownButton (juce::Graphics& g, int w, int h, bool isMouseOver, bool isButtonPressed, bool movesOctavesUp)
{
    g.fillAll (juce::Colour (0xff090302));
    if (isMouseOver || isButtonPressed)
        g.fillAll (atAlpha (orange, isButtonPressed ? 0x3d : 0x1f));
    g.setColour (atAlpha (orange, isMouseOver ? 0xd1 : 0x85));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (0.0f, (float) w - 1.0f), juce::jmax (0.0f, (float) h - 1.0f)), juce::jmax (uiScale, 1.0f));
    const float cx = (float) w / 2.0f, cy = (float) h / 2.0f;
    // The sign turns the chevron: at scale 1 its tip lies 3 px right of the centre for the upward
    // button and 3 px left for the other. The lower limits keep the shape legible at small scales.
    const float a = juce::jmax (3.0f * uiScale, 2.0f) * (movesOctavesUp ? 1.0f : -1.0f);
    const float b = juce::jmax (5.0f * uiScale, 4.0f);
    juce::Path chevron;
    chevron.startNewSubPath (cx - a, cy - b);
    chevron.lineTo (cx + a, cy);
    chevron.lineTo (cx - a, cy + b);
    g.setColour (atFraction (orange, isButtonPressed ? 1.0f : (isMouseOver ? 0.92f : 0.68f)));
    g.strokePath (chevron, juce::PathStrokeType (juce::jmax (1.2f * uiScale, 1.1f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace zorvi::ui
