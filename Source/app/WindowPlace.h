#pragma once

#include <JuceHeader.h>

#include <optional>

namespace zorvi::standalone
{
/** Where the main window stands, as "windowX"/"windowY" keep it: the top-left corner of the whole
    window, the window manager's frame included.

    The window system tells a window where it put it some time after the program asked: the
    window manager frames a new window at the asked place (the content then lies inside the frame),
    and only its later report moves the content's position the program reads. In between, the
    frame may already be known while the position is still the one asked for; the whole window read
    from the two then lies one frame too far up and left (and was stored so by a quit that came
    early enough, each start opening the window higher). So a position is taken as news only once
    it differs from the one asked: until then the whole window stands where it was asked, which is
    also where a window manager that keeps the content at the asked place leaves it at every start.

    Message thread. */
class WindowPlace
{
public:
    /** The program put the window's content at `content`, meaning the whole window to stand at
        `whole` (the same point while the frame is not known). */
    void asked (juce::Point<int> whole, juce::Point<int> content) noexcept;

    /** The content's position as the window has it now, and its frame as far as known. */
    void reported (juce::Point<int> content, std::optional<juce::BorderSize<int>> frame) noexcept;

    /** The whole window's top-left corner. */
    juce::Point<int> whole() const noexcept { return wholePosition; }

private:
    juce::Point<int> wholePosition;
    /** The content's asked position until the window system first reports another one. */
    std::optional<juce::Point<int>> askedContent;
};
} // namespace zorvi::standalone
