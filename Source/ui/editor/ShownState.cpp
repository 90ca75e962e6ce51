#include "ui/editor/ShownState.h"

#include <algorithm>
#include <optional>

namespace zorvi::ui
{
ShownState& ShownState::operator<< (const juce::String& text) noexcept
{
    mix ((std::uint64_t) text.length());
    return mix ((std::uint64_t) text.hashCode64());
}

//==================================================================================================
PointerTracker::PointerTracker (juce::Component& w) : window (w)
{
    window.addMouseListener (this, true);
}

PointerTracker::~PointerTracker()
{
    window.removeMouseListener (this);
}

void PointerTracker::follow (const juce::MouseEvent& e)
{
    moveTo (e.getEventRelativeTo (&window).position);
}

void PointerTracker::mouseExit (const juce::MouseEvent&)
{
    // The pointer left the component it was over: for another one of the window (whose enter
    // follows at once) or for somewhere else (an alert, a menu, another application).
    moveTo (std::nullopt);
}

void PointerTracker::moveTo (std::optional<juce::Point<float>> position)
{
    if (position == where)
        return;
    where = position;
    if (onMove)
        onMove();
}

//==================================================================================================
void CoveringWindows::update()
{
    std::vector<Cover> now;
    auto& desktop = juce::Desktop::getInstance();
    auto* own = window.getTopLevelComponent();
    // On screen (not asking the window system whether it is minimised: that is a round trip to the
    // display server on every call).
    if (window.isVisible() && window.getPeer() != nullptr)
    {
        // The window's place on the screen is asked for only once another window is there (most
        // ticks there is none).
        std::optional<juce::Rectangle<int>> windowOnScreen;
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* other = desktop.getComponent (i);
            if (other == nullptr || other == own || ! other->isVisible() || other->getPeer() == nullptr)
                continue;
            if (! windowOnScreen.has_value())
                windowOnScreen = window.getScreenBounds();
            const auto overlap = other->getScreenBounds().getIntersection (*windowOnScreen);
            if (! overlap.isEmpty())
                now.push_back ({ other, window.getLocalArea (nullptr, overlap) });
        }
    }

    // What was covered and no longer is, or not the same way.
    for (const auto& before : covers)
    {
        const bool same = std::any_of (now.begin(), now.end(), [&before] (const Cover& cover) {
            return cover.component == before.component && before.component != nullptr && cover.area == before.area;
        });
        if (! same)
            window.repaint (before.area);
    }
    covers = std::move (now);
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
