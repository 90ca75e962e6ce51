#pragma once
#include <JuceHeader.h>
#include <functional>
#include <optional>

// The three UI scale presets of the 700 x 573 logical window and the rules that pick one.
namespace zorvi::ui
{
constexpr int logicalEditorWidth = 700;
constexpr int logicalEditorHeight = 573;

// Factor of preset 0, 1 or 2 (1.0, 1.5, 2.0); any other index reads as 2.
float uiScaleFactor (int preset);

// The editor's size in pixels at a preset (700 x 573, 1050 x 860, 1400 x 1146).
juce::Point<int> uiScaleEditorSize (int preset);

// Whether the editor at the preset, plus the window decoration, fits in the display's user area.
bool uiScalePresetFits (int preset, juce::Rectangle<int> userArea, int extraWidth, int extraHeight);

// Window decoration around the editor: 24 x 72 when the editor is its own top-level component,
// otherwise what the top-level window adds, but never less than 24 x 72.
juce::Point<int> uiScaleWindowDecoration (bool editorIsTopLevel, juce::Rectangle<int> editorScreenBounds,
                                          juce::Rectangle<int> topLevelScreenBounds);

// The user area of the display the editor is on (or, off screen, the one under the mouse); nothing
// without any display. Read through displayUserAreaSource when that is set: tests fix the screen
// there, so that no rule depends on the screen they happen to run on. Message thread.
std::optional<juce::Rectangle<int>> getDisplayUserArea (juce::Rectangle<int> editorScreenBounds, bool editorOnScreen);
std::function<std::optional<juce::Rectangle<int>> (juce::Rectangle<int> editorScreenBounds)>& displayUserAreaSource();

// Where a window with these screen bounds (frame included) goes so that it lies inside the user
// area: moved back by as little as needed, unchanged when it already lies inside; one larger than
// the area keeps its top-left corner inside it.
juce::Point<int> windowPositionInsideUserArea (juce::Rectangle<int> windowBounds, juce::Rectangle<int> userArea);

// The preset itself when it fits, else the largest that fits (2, 1, then 0).
int largestFittingUiScalePreset (int wanted, const std::function<bool (int)>& fits);

// The preset to start with: the stored file value when there is one (below 1 gives 0, above 2
// gives 2), else the processor's value limited to 0..2; then reduced to what fits.
int chooseStartupUiScalePreset (std::optional<int> storedInFile, int processorPreset,
                                const std::function<bool (int)>& fits);
} // namespace zorvi::ui
