#pragma once

#include <JuceHeader.h>

#include <functional>

namespace zorvi::test
{
/** A window's popup menu replaced by a recorder: the menu and options it was shown with, and its
    answer, which the test gives later, on the message thread as a real menu does. The launcher
    refers to this object: it must outlive the seam it is installed in, and not move. */
struct CapturedMenu
{
    using Launcher = std::function<void (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>)>;

    int menuCalls = 0;
    juce::PopupMenu menu;
    juce::PopupMenu::Options options;
    std::function<void (int)> menuAnswer;

    /** What the editor's menu seam is set to. */
    Launcher launcher();
    /** Answers the open menu with an item id (0 dismisses it). */
    void pick (int menuId);
};
} // namespace zorvi::test
