/*
 * Stands in for a real popup menu. The launcher copies what would be shown and keeps the callback;
 * pick later runs that callback once, and the lookup and drawing work on the copies from the
 * latest launch.
 */
#include "support/CapturedMenu.h"

#include "support/TestHelpers.h"

#include <gtest/gtest.h>

namespace zorvi::test
{
CapturedMenu::Launcher CapturedMenu::launcher()
{
    return [this] (const juce::PopupMenu& shown, const juce::PopupMenu::Options& shownOptions, std::function<void (int)> onResult) {
        ++menuCalls;
        menu = shown;
        options = shownOptions;
        menuAnswer = std::move (onResult);
    };
}

void CapturedMenu::pick (int menuId)
{
    // A menu that comes once paths have been looked at off the window's thread is waited for.
    pumpMessagesUntil ([this] { return menuAnswer != nullptr; }, 20000);
    ASSERT_TRUE (menuAnswer != nullptr) << "no menu is open";
    // The callback is moved out and cleared before it runs, because it may open another menu,
    // whose new answer must not be wiped afterwards.
    auto onResult = std::move (menuAnswer);
    menuAnswer = nullptr;
    onResult (menuId);
}

const juce::PopupMenu::Item* CapturedMenu::findItem (int menuId) const
{
    // The true makes the iterator enter submenus. The returned pointer refers into the stored
    // menu, so the next launch invalidates it.
    for (juce::PopupMenu::MenuItemIterator items (menu, true); items.next();)
        if (items.getItem().itemID == menuId && ! items.getItem().isSeparator)
            return &items.getItem();
    return nullptr;
}

juce::Image CapturedMenu::drawItem (juce::LookAndFeel& lookAndFeel, int menuId, int width) const
{
    const int rowHeight = options.getStandardItemHeight() > 0 ? options.getStandardItemHeight() : 22;
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), rowHeight, true);
    if (const auto* item = findItem (menuId))
    {
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuItemWithOptions (g, image.getBounds(), false, *item, options);
    }
    return image;
}
} // namespace zorvi::test
