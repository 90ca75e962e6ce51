#pragma once

#include <JuceHeader.h>

/** The look of the settings window and of the export settings card: dark rounded buttons with a
    gold frame, gold tick boxes, dark combo boxes with a gold chevron, bold text and popup menus
    in the window's colours. Sizes are in pixels of the component drawn; only the text height
    follows the owner's scale, through `fontHeight`, which the owner sets.

    Message thread only. The owner installs it on itself and removes it again before its children
    go; it must outlive every component drawn with it. */
class MinimalAudioSettingsLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** maxFontHeight: the largest font the owner's scale may ask for (at least 11). */
    explicit MinimalAudioSettingsLookAndFeel (float maxFontHeight);
    ~MinimalAudioSettingsLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** The framework's item, without its check mark: rows that show a choice mark it themselves. */
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    /** The text starts a third of the height in (at least 8) and leaves room for the chevron;
        centred when the box's "centreText" property is true. */
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** The constructor argument, at least 11. */
    float maxFontHeight = 11.0f;
    /** Text height of buttons, toggles, combo boxes and popup items; 11 until the owner sets it
        (never below 11, never above maxFontHeight). */
    float fontHeight = 11.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalAudioSettingsLookAndFeel)
};
