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

    /** The item with this id in the shown menu or its submenus, or null. */
    const juce::PopupMenu::Item* findItem (int menuId) const;
    /** The item as the menu draws it with this look-and-feel: in a row of the options' standard
        height (22 when none) and the given width, not highlighted, on a transparent image. */
    juce::Image drawItem (juce::LookAndFeel& lookAndFeel, int menuId, int width) const;
};
} // namespace zorvi::test
