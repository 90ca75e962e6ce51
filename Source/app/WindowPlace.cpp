#include "app/WindowPlace.h"

#include "app/StandaloneApp.h"

namespace zorvi::standalone
{
void WindowPlace::asked (juce::Point<int> whole, juce::Point<int> content) noexcept
{
    wholePosition = whole;
    askedContent = content;
}

void WindowPlace::reported (juce::Point<int> content, std::optional<juce::BorderSize<int>> frame) noexcept
{
    if (askedContent == content)
        return;
    // The window system has placed the window. Without its frame yet, the content is the best
    // guess of the whole window, made again at the next report, which knows the frame.
    wholePosition = storedWindowPosition (content, frame);
    if (frame.has_value())
        askedContent.reset();
}
} // namespace zorvi::standalone
