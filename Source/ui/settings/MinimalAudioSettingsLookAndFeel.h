#pragma once
#include <JuceHeader.h>

/** The look of the settings window's controls and of the export settings card: dark rounded
    buttons with a gold frame, gold tick boxes, dark combo boxes with a gold chevron and the dark
    popup menus. Sizes are in pixels of the component drawn; the text height and the toggles' tick
    boxes follow the UI scale, which the owner gives with setUiScale.

    Stateless apart from the two heights; message thread only. Owners install it on themselves and
    remove it (setLookAndFeel (nullptr)) before it goes. */
class MinimalAudioSettingsLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** `maximumFontHeight` is the largest text height the owner may set; below 11 reads as 11. */
    explicit MinimalAudioSettingsLookAndFeel (float maximumFontHeight);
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
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    /** A box's text when nothing is selected (a device shown before it is applied), dimmed, where
        the box's label draws a chosen item's text: the framework's own version measures it from
        the box's edge instead, so it sat against the frame. */
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    /** A box's choice that is visibly not available (its item disabled, as a slot input the device
        does not offer: "Unavailable: Stereo 2-3"), when it does not fit on one line, in two: the
        words before the colon above the choice they qualify, each fitted to the box. On one line
        the slot boxes are too narrow to show which input it is. Every other label as the
        framework draws it. */
    void drawLabel (juce::Graphics&, juce::Label&) override;

    /** Sets the UI scale s (1..2) and the text height: the preferred height in pixels, within
        11 .. maxFontHeight logical pixels, that is within 11 s .. maxFontHeight s pixels, so that
        every text at 150 % and 200 % is its 100 % size times the scale. */
    void setUiScale (float scale, float preferredFontHeight);

    /** The constructor argument, at least 11: the largest text height in logical pixels. */
    float maxFontHeight = 11.0f;
    /** Text height of buttons, toggles, combo boxes and popup items; 11 until the owner sets it. */
    float fontHeight = 11.0f;
    /** The UI scale the owner last gave; the toggles' tick boxes are 16 x 16 times it. */
    float uiScale = 1.0f;
};
