#include "support/CapturedMenu.h"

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
    ASSERT_TRUE (menuAnswer != nullptr) << "no menu is open";
    auto onResult = std::move (menuAnswer);
    menuAnswer = nullptr;
    onResult (menuId);
}
} // namespace zorvi::test
