#pragma once
#include <JuceHeader.h>

namespace zorvi::ui
{
/** One entry of the lead-stem menu: a star and the stem's name, drawn at the UI scale. Selected
    with a click like a normal item. Message thread only; owned by the menu that shows it. */
class LeadStemPopupItem : public juce::PopupMenu::CustomComponent
{
public:
    // scale: 1.0, 1.5 or 2.0 for the UI scale presets 100, 150 and 200 %.
    LeadStemPopupItem (juce::String stemName, float scale);

    // round(190 x scale) by round(22 x scale).
    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

    const juce::String& getStemName() const noexcept { return stemName; }

    // A five-pointed star centred in the box: outer radius 0.48 x the box height, inner radius 0.45 x
    // the outer, ten points clockwise from the top outer one.
    static juce::Path makeStar (juce::Rectangle<float> box);

private:
    juce::String stemName;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LeadStemPopupItem)
};
} // namespace zorvi::ui
