// The batch range strip under the sampling keyboard: the bracket over the range's keys and the
// press and drag that move its ends.

#include "ui/setup/BatchRules.h"
#include "ui/setup/VirtualInstrumentSetupComponent.h"

namespace zorvi::ui
{
using namespace setup;
using Strip = VirtualInstrumentSetupComponent::BatchRangeComponent;

Strip::BatchRangeComponent (SamplingKeyboard& keyboardToFollow, std::function<void (int, int)> onRangeChangedToUse)
    : keyboard (keyboardToFollow), onRangeChanged (std::move (onRangeChangedToUse))
{
    keyboard.addChangeListener (this);
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
}

Strip::~BatchRangeComponent() { keyboard.removeChangeListener (this); }

juce::Rectangle<float> Strip::keyArea (int note) const
{
    return keyboard.getRectangleForKey (juce::jlimit (0, 127, note)).translated (-keyboard.subKeyOffset, 0.0f);
}

void Strip::setRange (int a, int b)
{
    // The panel's timer sets the range on every tick.
    const int start = juce::jlimit (0, 127, juce::jmin (a, b));
    const int end = juce::jlimit (start, 127, juce::jmax (a, b));
    if (start == rangeStart && end == rangeEnd)
        return;
    rangeStart = start;
    rangeEnd = end;
    repaint();
}

void Strip::moveGrabbedEnd (float x)
{
    const int note = batch::nearestKey ([this] (int n) { return keyArea (n).getCentreX(); }, x);
    if (draggingStart)
        rangeStart = juce::jmin (note, rangeEnd);
    else
        rangeEnd = juce::jmax (note, rangeStart);
    if (onRangeChanged)
        onRangeChanged (rangeStart, rangeEnd);
    repaint();
}

void Strip::mouseDown (const juce::MouseEvent& e)
{
    const float x = e.position.x;
    const float toStart = std::abs (x - keyArea (rangeStart).getX());
    const float toEnd = std::abs (x - keyArea (rangeEnd).getRight());
    // Exactly half-way grabs the start.
    draggingStart = toEnd >= toStart;
    moveGrabbedEnd (x);
}

void Strip::mouseDrag (const juce::MouseEvent& e) { moveGrabbedEnd (e.position.x); }

void Strip::paint (juce::Graphics& g)
{
    // Drawn at the keyboard's scale, so the strip at 200 % is its 100 % picture twice as large.
    const float s = keyboard.uiScale;
    const auto span = batch::bracketSpan (keyArea (rangeStart).getX(), keyArea (rangeEnd).getRight(), getWidth(), s);
    const float top = 2.0f * s, bottom = (float) getHeight() - 4.0f * s;
    juce::Path bracket;
    bracket.startNewSubPath (span.getStart(), top);
    bracket.lineTo (span.getStart(), bottom);
    bracket.lineTo (span.getEnd(), bottom);
    bracket.lineTo (span.getEnd(), top);
    g.setColour (atAlpha (orange, 0xe0));
    g.strokePath (bracket, juce::PathStrokeType (1.4f * s, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    g.setColour (atAlpha (brightOrange, 0x38));
    g.fillRect (juce::Rectangle<float> (span.getStart(), bottom - 3.0f * s, span.getLength(), 3.0f * s));
}

void Strip::changeListenerCallback (juce::ChangeBroadcaster*) { repaint(); }
} // namespace zorvi::ui
