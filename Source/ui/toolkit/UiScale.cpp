/*
 * Turns a scale preset into a factor and an editor size, supplies the display area and window
 * decoration that a fit test needs, and picks a preset that fits. The choosers take the test as a
 * function, so they know nothing of displays.
 */
#include "ui/toolkit/UiScale.h"

namespace zorvi::ui
{
float uiScaleFactor (int preset)
{
    return preset == 0 ? 1.0f : (preset == 1 ? 1.5f : 2.0f);
}

juce::Point<int> uiScaleEditorSize (int preset)
{
    const float factor = uiScaleFactor (preset);
    return { juce::roundToInt ((float) logicalEditorWidth * factor), juce::roundToInt ((float) logicalEditorHeight * factor) };
}

bool uiScalePresetFits (int preset, juce::Rectangle<int> userArea, int extraWidth, int extraHeight)
{
    const auto needed = uiScaleEditorSize (preset);
    return needed.x + extraWidth <= userArea.getWidth() && needed.y + extraHeight <= userArea.getHeight();
}

juce::Point<int> uiScaleWindowDecoration (bool editorIsTopLevel, juce::Rectangle<int> editorScreenBounds,
                                          juce::Rectangle<int> topLevelScreenBounds)
{
    // With no surrounding window to measure, a fixed allowance stands in. The same numbers are the
    // minimum below: a window 10 pixels wider than the editor still counts as 24.
    if (editorIsTopLevel)
        return { 24, 72 };
    return { juce::jmax (24, topLevelScreenBounds.getWidth() - editorScreenBounds.getWidth()),
             juce::jmax (72, topLevelScreenBounds.getHeight() - editorScreenBounds.getHeight()) };
}

std::function<std::optional<juce::Rectangle<int>> (juce::Rectangle<int>)>& displayUserAreaSource()
{
    static std::function<std::optional<juce::Rectangle<int>> (juce::Rectangle<int>)> source;
    return source;
}

std::optional<juce::Rectangle<int>> getDisplayUserArea (juce::Rectangle<int> editorScreenBounds, bool editorOnScreen)
{
    // A source that is set replaces the desktop lookup entirely, even when it answers nothing.
    if (auto& source = displayUserAreaSource())
        return source (editorScreenBounds);

    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    if (editorOnScreen)
        display = displays.getDisplayForRect (editorScreenBounds);
    if (display == nullptr)
        display = displays.getDisplayForPoint (juce::Desktop::getMousePosition());
    if (display == nullptr)
        return std::nullopt;
    return display->userArea;
}

juce::Point<int> windowPositionInsideUserArea (juce::Rectangle<int> windowBounds, juce::Rectangle<int> userArea)
{
    // A window larger than the area is shrunk to it first, so its position becomes the area's
    // top-left corner.
    return windowBounds.constrainedWithin (userArea).getPosition();
}

int largestFittingUiScalePreset (int wanted, const std::function<bool (int)>& fits)
{
    if (fits (wanted))
        return wanted;
    if (fits (2))
        return 2;
    if (fits (1))
        return 1;
    // Preset 0 is the last resort and is returned even if it does not fit.
    return 0;
}

int chooseStartupUiScalePreset (std::optional<int> storedInFile, int processorPreset,
                                const std::function<bool (int)>& fits)
{
    int preset = 0;
    // A stored value wins over the processor's and is limited to the presets: 7 becomes 2, -3
    // becomes 0.
    if (storedInFile.has_value())
        preset = *storedInFile < 1 ? 0 : (*storedInFile > 2 ? 2 : *storedInFile);
    else
        preset = juce::jlimit (0, 2, processorPreset);
    return largestFittingUiScalePreset (preset, fits);
}
} // namespace zorvi::ui
