#pragma once
#include <JuceHeader.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

// The main window's repaint policy (the editor's UI tick, its paint and input, EditorRepaints.cpp):
// a view is repainted when what it shows has changed, not on every tick. Each view of the window
// that the editor paints itself has a shown-state value (ShownValues.h): every value its painter
// reads, made by one function from the model. The painter draws from that value and nothing else,
// and the value's digest is the view's ShownState. ShownViews keeps, per view, the digest of what
// the screen shows there: the UI tick makes each value and repaints the view (where it was and
// where it is) when its digest differs; a paint that drew a view from another value than the one on
// record (the model moved on between the tick and the paint, or the paint covered part of the view)
// leaves the record unknown, so the next tick repaints the view whole. An animation repaints its
// view while it moves, since its value is part of the digest, and stops when it is still. Message
// thread only.
namespace zorvi::ui
{
/** A digest of what one view shows: the values its painter reads, fed in the order they are read.
    Two equal digests mean the same picture (up to a 64-bit hash collision). Floats count by their
    exact value: a value that still creeps changes the digest. */
class ShownState
{
public:
    ShownState& operator<< (bool value) noexcept { return mix (value ? 1u : 2u); }
    ShownState& operator<< (int value) noexcept { return mix ((std::uint64_t) (std::uint32_t) value); }
    ShownState& operator<< (float value) noexcept { return mix (bitsOf (value)); }
    ShownState& operator<< (double value) noexcept
    {
        std::uint64_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        return mix (bits);
    }
    ShownState& operator<< (const juce::String& text) noexcept;
    // Two 32-bit values share one word: the pair is kept whole (the word is made of both), and an
    // area costs two steps instead of four.
    ShownState& operator<< (juce::Rectangle<int> area) noexcept { return mix (pair (area.getX(), area.getY())).mix (pair (area.getWidth(), area.getHeight())); }
    ShownState& operator<< (juce::Rectangle<float> area) noexcept { return mix (pair (area.getX(), area.getY())).mix (pair (area.getWidth(), area.getHeight())); }
    ShownState& operator<< (juce::Point<float> point) noexcept { return mix (pair (point.x, point.y)); }
    ShownState& operator<< (juce::Point<int> point) noexcept { return mix (pair (point.x, point.y)); }
    ShownState& operator<< (juce::Colour colour) noexcept { return mix (colour.getARGB()); }

    template <typename Enum, std::enable_if_t<std::is_enum_v<Enum>, int> = 0>
    ShownState& operator<< (Enum value) noexcept
    {
        return *this << (int) value;
    }

    template <typename Value, size_t size>
    ShownState& operator<< (const std::array<Value, size>& values) noexcept
    {
        for (const auto& value : values)
            *this << value;
        return *this;
    }

    std::uint64_t digest() const noexcept { return value; }

private:
    static std::uint32_t bitsOf (int number) noexcept { return (std::uint32_t) number; }
    static std::uint32_t bitsOf (float number) noexcept
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &number, sizeof (bits));
        return bits;
    }
    template <typename Number>
    static std::uint64_t pair (Number first, Number second) noexcept
    {
        return ((std::uint64_t) bitsOf (first) << 32) | (std::uint64_t) bitsOf (second);
    }

    // One multiply and two shifts per word, chained, inline: the UI tick feeds every view's value
    // through here 60 times a second. Each step is a bijection of the running value for a given
    // word (an xor, a multiplication by an odd constant, an xor-shift and a rotation), so two runs
    // of values that differ in one word always give different digests; the rotation carries the
    // high bits (a sign, say) down into the next word's multiplication.
    ShownState& mix (std::uint64_t word) noexcept
    {
        std::uint64_t z = (value ^ word) * 0x9e3779b97f4a7c15u;
        z ^= z >> 29;
        value = (z << 23) | (z >> 41);
        return *this;
    }

    std::uint64_t value = 0x6a09e667f3bcc908u;
};

/** What each of a window's views shows on the screen, and where. Message thread only. */
template <typename View, size_t viewCount>
class ShownViews
{
public:
    /** The UI tick's comparison of a view's value with what the screen shows: when the digest or
        the area differ (or the screen's picture of the view is unknown), calls repaintArea with the
        view's previous area (when it had one and it moved) and its new one, records the value as
        the one the screen shows and returns true. */
    bool refresh (View view, const ShownState& shown, juce::Rectangle<int> area, const std::function<void (juce::Rectangle<int>)>& repaintArea)
    {
        auto& entry = entries[(size_t) view];
        if (entry.known && entry.digest == shown.digest() && entry.area == area)
            return false;
        if (entry.placed && entry.area != area && ! entry.area.isEmpty())
            repaintArea (entry.area);
        if (! area.isEmpty())
            repaintArea (area);
        entry = { true, true, shown.digest(), area };
        return true;
    }

    /** As refresh, for a value that may differ from the one on record only in parts of the view:
        `before` is the value with those parts as they were. When the screen's picture of the view
        is known, its area has not moved and `before` is the value on record, only `parts` are
        repainted and the value is recorded; otherwise the view is refreshed whole. */
    bool refreshParts (View view, const ShownState& shown, const ShownState& before, juce::Rectangle<int> area,
                       const std::vector<juce::Rectangle<int>>& parts, const std::function<void (juce::Rectangle<int>)>& repaintArea)
    {
        auto& entry = entries[(size_t) view];
        if (! (entry.known && entry.area == area && entry.digest == before.digest()))
            return refresh (view, shown, area, repaintArea);
        if (entry.digest == shown.digest())
            return false;
        for (const auto& part : parts)
            if (! part.isEmpty())
                repaintArea (part.getIntersection (area));
        entry.digest = shown.digest();
        return true;
    }

    /** A paint drew the view (all of it or a part) from a value that lies in `area`. Drawn from
        another value than the one on record, the view's pixels now come from two values, or from
        one the tick has not seen: the record becomes unknown, and the next refresh repaints the
        view whole, where it was on record and where the value drawn lay (a view whose area follows
        what it shows may have drawn beyond the recorded area). */
    void painted (View view, const ShownState& shown, juce::Rectangle<int> area = {}) noexcept
    {
        auto& entry = entries[(size_t) view];
        if (! entry.placed || entry.digest == shown.digest())
            return;
        entry.known = false;
        if (! area.isEmpty())
            entry.area = entry.area.isEmpty() ? area : entry.area.getUnion (area);
    }

    /** Whether the screen's picture of the view is known to come from one value (for tests). */
    bool isKnown (View view) const noexcept { return entries[(size_t) view].known; }

private:
    struct Entry
    {
        bool known = false;  // the screen shows the view as drawn from the value of `digest`
        bool placed = false; // `area` is where the view was last asked to be repainted
        std::uint64_t digest = 0;
        juce::Rectangle<int> area;
    };
    std::array<Entry, viewCount> entries {};
};

/** Where the pointer is over a window, in the window's own pixels, from every mouse event the window
    or any of its children receives (a drag that began on a child button too), and nowhere once it
    has left them: the one place every hover look of the window is read from, by the painters and by
    the digests alike, without asking the window system between events. Registers with the window
    while it exists; message thread only. */
class PointerTracker : private juce::MouseListener
{
public:
    explicit PointerTracker (juce::Component& window);
    ~PointerTracker() override;

    /** The pointer in the window's pixels, or nullopt while it is outside the window and its
        children. */
    std::optional<juce::Point<float>> position() const noexcept { return where; }

    /** Told after every change of the position. */
    std::function<void()> onMove;

private:
    void mouseEnter (const juce::MouseEvent& e) override { follow (e); }
    void mouseMove (const juce::MouseEvent& e) override { follow (e); }
    void mouseDown (const juce::MouseEvent& e) override { follow (e); }
    void mouseDrag (const juce::MouseEvent& e) override { follow (e); }
    void mouseUp (const juce::MouseEvent& e) override { follow (e); }
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails&) override { follow (e); }
    void mouseExit (const juce::MouseEvent&) override;
    void follow (const juce::MouseEvent&);
    void moveTo (std::optional<juce::Point<float>>);

    juce::Component& window;
    std::optional<juce::Point<float>> where;

    JUCE_DECLARE_NON_COPYABLE (PointerTracker)
};

/** The other top-level windows of the application that lie over a window (menus, alerts, choosers,
    tooltips): when one closes, hides, moves or shrinks, the part of the window it covered is
    repainted, whether or not the window system asks for it. Polled by its owner's tick (a handful
    of desktop components); message thread only. */
class CoveringWindows
{
public:
    explicit CoveringWindows (juce::Component& windowToWatch) : window (windowToWatch) {}

    /** Compares what covers the window now with what covered it at the last call, and repaints
        (through the window's own repaint) each area that is no longer covered as it was. */
    void update();

private:
    struct Cover
    {
        juce::Component::SafePointer<juce::Component> component;
        juce::Rectangle<int> area; // in the window's coordinates
    };
    juce::Component& window;
    std::vector<Cover> covers;

    JUCE_DECLARE_NON_COPYABLE (CoveringWindows)
};

/** Repaints a whole window once for each press, drag step, release, double click, wheel step or
    key press the user makes in it or in any of its children (the paint comes after the event has
    been handled): such input may change anything the window shows, and it comes at the user's
    pace, not 60 times a second. Pointer moves are left to the views' digests (hover looks). Keys that a child consumes
    (typing into a text field) do not count. Registers with the window while it exists; message
    thread only. */
class RepaintOnInput : private juce::MouseListener,
                       private juce::KeyListener
{
public:
    explicit RepaintOnInput (juce::Component& window);
    ~RepaintOnInput() override;

private:
    void mouseDown (const juce::MouseEvent&) override { window.repaint(); }
    void mouseDrag (const juce::MouseEvent&) override { window.repaint(); }
    void mouseUp (const juce::MouseEvent&) override { window.repaint(); }
    void mouseDoubleClick (const juce::MouseEvent&) override { window.repaint(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { window.repaint(); }
    void mouseMagnify (const juce::MouseEvent&, float) override { window.repaint(); }
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;

    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE (RepaintOnInput)
};
} // namespace zorvi::ui
