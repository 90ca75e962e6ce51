#pragma once

#include <JuceHeader.h>

#include <functional>

/** The settings window's number field: a minus button, the value (double-click to type one) and a
    plus button. The value is an int on the grid minimum + n x step inside [minimum, maximum]; it is
    shown as value x displayScale with a fixed number of decimals, a "+" before positive values when
    asked and a suffix while it fits.

    Message thread only. onValueChange runs synchronously, only for a changed value set with a
    notification (the buttons, typed entry, or setValue with sendNotification). */
class SettingsValueStepperComponent : public juce::Component
{
public:
    /** A minus or plus button: the gold sign, a faint fill while hovered or pressed. Repeats while
        held. */
    class StepperButton : public juce::TextButton
    {
    public:
        StepperButton();
        ~StepperButton() override;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        float fontHeight = 11.0f;
    };

    SettingsValueStepperComponent (int minimum, int maximum, int step, juce::String suffix, int defaultValue,
                                   bool showPlus, float displayScale, int decimals);
    ~SettingsValueStepperComponent() override;

    /** Puts the value on the grid and, when it changed, shows it, updates the buttons and
        (unless dontSendNotification) calls onValueChange. */
    void setValue (int newValue, juce::NotificationType notification);
    int getValue() const noexcept { return value; }
    int getMinimum() const noexcept { return minimum; }
    int getMaximum() const noexcept { return maximum; }
    int getStep() const noexcept { return step; }
    const juce::String& getSuffix() const noexcept { return suffix; }
    bool showsPlusSign() const noexcept { return showPlus; }
    float getDisplayScale() const noexcept { return displayScale; }
    int getDecimals() const noexcept { return decimals; }
    float getFontHeight() const noexcept { return fontHeight; }

    /** The value as shown, with or without the suffix. */
    juce::String formatValueText (bool withSuffix) const;
    /** Shows the value; drops the suffix when the text with it would not fit. */
    void updateValueLabel();
    /** The font of the value and the signs (never below 11). */
    void setFontHeight (float height);

    StepperButton& getMinusButton() noexcept { return minusButton; }
    StepperButton& getPlusButton() noexcept { return plusButton; }
    juce::Label& getValueLabel() noexcept { return valueLabel; }

    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (int)> onValueChange;

private:
    void applyTypedEntry();

    StepperButton minusButton;
    StepperButton plusButton;
    juce::Label valueLabel;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    juce::String suffix;
    bool showPlus = false;
    float displayScale = 1.0f;
    int decimals = 0;
    int value = 0;
    float fontHeight = 11.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsValueStepperComponent)
};
