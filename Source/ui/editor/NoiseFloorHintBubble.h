#pragma once
#include <JuceHeader.h>

namespace zorvi::ui
{
/** The "NOISE FLOOR REQUIRED" bubble below LEARN. A child of the main window added above the
    window's own controls and below everything that covers the window (the dialogs, the settings
    window, the panels and overlays), so that those lie over it as they lie over LEARN. It takes no
    clicks. Message thread only. */
class NoiseFloorHintBubble : public juce::Component
{
public:
    NoiseFloorHintBubble();

    /** Places the bubble below the LEARN control's logical area at the UI scale and shows it at
        the opacity (0 hides it); repaints only when one of them changed. */
    void show (juce::Rectangle<int> learnArea, float uiScale, float opacity);

    void paint (juce::Graphics&) override;

private:
    juce::Rectangle<int> learnArea;
    float scale = 1.0f, alpha = 0.0f;
    juce::Rectangle<int> placed; // the bounds show() last set: those of learnArea at scale
    bool placedOnce = false;
};
} // namespace zorvi::ui
