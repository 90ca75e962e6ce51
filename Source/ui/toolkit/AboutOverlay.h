#pragma once
#include <JuceHeader.h>

// The About panel's layout and fade, in the main window's logical units, as plain functions.
namespace zorvi::ui
{
// The program's version as the panel shows it after "VERSION ".
extern const char* const aboutVersionText;
// The maker's support page, opened by the panel's "Support" link.
juce::URL aboutSupportPage();

// Where everything of the panel goes for a work area (the editor's content area).
struct AboutLayout
{
    juce::Rectangle<float> card;
    juce::Rectangle<int> content;
    juce::Rectangle<float> makerLogo, emblem;
    juce::Rectangle<int> tagline, description, developer, heading, name, contribution, notice, webAddress;
    juce::Rectangle<int> link, version;
};
AboutLayout aboutLayout (juce::Rectangle<int> contentArea);

// One UI tick of the fade: 22 % of the way to 1 while open, 34 % of the way to 0 while closing.
float aboutFadeStep (float alpha, bool open);

// Below this the panel is hidden (closing) and alpha snaps to 0.
constexpr float aboutHiddenBelow = 0.01f;
} // namespace zorvi::ui
