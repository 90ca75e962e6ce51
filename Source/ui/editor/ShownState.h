#pragma once
#include <JuceHeader.h>

#include <array>
#include <cstdint>
#include <functional>
#include <type_traits>

// The main window's repaint policy (the editor's UI tick and input, EditorRepaints.cpp): a view is
// repainted when what it shows has changed, not on every tick. Each view of the window that the
// editor paints itself has a ShownState, the digest of every value its painter reads, computed
// afresh on each UI tick; ShownViews keeps the digest of its last repaint and repaints the view
// (where it was and where it is) when they differ. An animation repaints its view while it moves,
// since its value is part of the digest, and stops when it is still. Message thread only.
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
    ShownState& operator<< (float value) noexcept;
    ShownState& operator<< (double value) noexcept;
    ShownState& operator<< (const juce::String& text) noexcept;
    ShownState& operator<< (juce::Rectangle<int> area) noexcept { return *this << area.getX() << area.getY() << area.getWidth() << area.getHeight(); }
    ShownState& operator<< (juce::Rectangle<float> area) noexcept { return *this << area.getX() << area.getY() << area.getWidth() << area.getHeight(); }
    ShownState& operator<< (juce::Point<float> point) noexcept { return *this << point.x << point.y; }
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
    ShownState& mix (std::uint64_t word) noexcept;

    std::uint64_t value = 0x6a09e667f3bcc908u;
};

/** What each of a window's views showed at its last repaint, and where. Message thread only. */
template <typename View, size_t viewCount>
class ShownViews
{
public:
    /** Compares the view's state with the one it was last repainted with: when the digest or the
        area differ (or the view was never repainted through here), calls repaintArea with the
        view's previous area (when it had one and it moved) and its new one, remembers both and
        returns true. */
    bool refresh (View view, const ShownState& shown, juce::Rectangle<int> area, const std::function<void (juce::Rectangle<int>)>& repaintArea)
    {
        auto& entry = entries[(size_t) view];
        if (entry.known && entry.digest == shown.digest() && entry.area == area)
            return false;
        if (entry.known && entry.area != area && ! entry.area.isEmpty())
            repaintArea (entry.area);
        if (! area.isEmpty())
            repaintArea (area);
        entry = { true, shown.digest(), area };
        return true;
    }

private:
    struct Entry
    {
        bool known = false;
        std::uint64_t digest = 0;
        juce::Rectangle<int> area;
    };
    std::array<Entry, viewCount> entries {};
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
