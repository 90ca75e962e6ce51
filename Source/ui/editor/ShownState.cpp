#include "ui/editor/ShownState.h"

#include <cstring>

namespace zorvi::ui
{
ShownState& ShownState::mix (std::uint64_t word) noexcept
{
    // One round of a 64-bit mixer (splitmix64's finaliser) per word, chained: the order counts.
    std::uint64_t z = value + 0x9e3779b97f4a7c15u + word;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    value = z ^ (z >> 31);
    return *this;
}

ShownState& ShownState::operator<< (float number) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &number, sizeof (bits));
    return mix (bits);
}

ShownState& ShownState::operator<< (double number) noexcept
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &number, sizeof (bits));
    return mix (bits);
}

ShownState& ShownState::operator<< (const juce::String& text) noexcept
{
    mix ((std::uint64_t) text.length());
    return mix ((std::uint64_t) text.hashCode64());
}

//==================================================================================================
RepaintOnInput::RepaintOnInput (juce::Component& w) : window (w)
{
    window.addMouseListener (this, true);
    window.addKeyListener (this);
}

RepaintOnInput::~RepaintOnInput()
{
    window.removeMouseListener (this);
    window.removeKeyListener (this);
}

bool RepaintOnInput::keyPressed (const juce::KeyPress&, juce::Component*)
{
    window.repaint();
    return false;
}
} // namespace zorvi::ui
