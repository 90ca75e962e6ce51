// The settings window's number field.

#include "ui/settings/SettingsValueStepperComponent.h"

#include "ui/settings/SettingsChoices.h"
#include "ui/toolkit/ToolkitColours.h"

namespace
{
// Holds one int and sends every later change of it through setValue(), whether it comes from a
// button, typed text or the owner. That method snaps the number, updates the buttons and the
// label, and then tells the listener. The label text is derived from the value and never the other
// way round, except when a typed entry is parsed. Whether the suffix fits depends on font and
// width, so a change of either must be followed by updateValueLabel().
const juce::Colour valueText { 0xfff6f1e2u };
} // namespace

SettingsValueStepperComponent::StepperButton::StepperButton()
{
    setColour (juce::TextButton::textColourOffId, zorvi::ui::optionsGold);
    setColour (juce::TextButton::textColourOnId, zorvi::ui::optionsGold);
    // Held down, a button steps again after 300 ms, then every 100 ms, speeding up to 30 ms.
    setRepeatSpeed (300, 100, 30);
}

SettingsValueStepperComponent::StepperButton::~StepperButton() = default;

void SettingsValueStepperComponent::StepperButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (highlighted || down)
    {
        // The fill is about 18% opaque when pressed and 9% when only hovered.
        g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) (down ? 0x2e : 0x17)));
        g.fillAll();
    }
    // isEnabled() is also false when the parent is disabled, so the signs fade with the whole
    // field as well as at the end of the range.
    g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) (isEnabled() ? 0xff : 0x57)));
    g.setFont (juce::Font (fontHeight, juce::Font::bold));
    g.drawFittedText (getButtonText(), { 3, 1, juce::jmax (getWidth() - 6, 0), juce::jmax (getHeight() - 2, 0) },
                      juce::Justification::centred, 1, 0.82f);
}

//==============================================================================
SettingsValueStepperComponent::SettingsValueStepperComponent (int minimumValue, int maximumValue, int stepSize,
                                                              juce::String valueSuffix, int defaultValue, bool showPlusSign,
                                                              float scale, int decimalPlaces)
    : minimum (minimumValue),
      maximum (maximumValue),
      step (juce::jmax (1, stepSize)),
      suffix (std::move (valueSuffix)),
      showPlus (showPlusSign),
      displayScale (scale),
      decimals (juce::jmax (0, decimalPlaces)),
      value (juce::jlimit (minimumValue, juce::jmax (minimumValue, maximumValue), defaultValue))
{
    // The minus sign is made from its code point, which keeps the source independent of the file's
    // encoding.
    minusButton.setButtonText (juce::String::charToString ((juce::juce_wchar) 0x2212));
    minusButton.setTitle ("Decrease value");
    plusButton.setButtonText ("+");
    plusButton.setTitle ("Increase value");
    minusButton.onClick = [this] { setValue (value - step, juce::sendNotificationSync); };
    plusButton.onClick = [this] { setValue (value + step, juce::sendNotificationSync); };
    // The starting value does not pass through setValue(), so the buttons get their first state
    // here. A default equal to the minimum starts with minus disabled.
    minusButton.setEnabled (value > minimum);
    plusButton.setEnabled (value < maximum);

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setMinimumHorizontalScale (0.62f);
    // A double click opens the editor, a single click does not. The last false means that losing
    // focus commits the typed text instead of discarding it.
    valueLabel.setEditable (false, true, false);
    valueLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    valueLabel.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    valueLabel.setColour (juce::Label::textColourId, valueText);
    valueLabel.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colours::black.withAlpha ((juce::uint8) 0xf5));
    valueLabel.setColour (juce::Label::textWhenEditingColourId, valueText);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, zorvi::ui::optionsGold);
    valueLabel.onEditorShow = [this]
    {
        if (auto* editor = valueLabel.getCurrentTextEditor())
        {
            editor->setKeyboardType (juce::TextInputTarget::decimalKeyboard);
            editor->setInputRestrictions (16, "-+0123456789., ");
            // Editing starts from the bare number, fully selected, so the first key typed replaces
            // it.
            editor->setText (formatValueText (false), false);
            editor->selectAll();
        }
    };
    // updateValueLabel() sets the text without a notification, so it cannot lead back into this
    // callback.
    valueLabel.onTextChange = [this] { applyTypedEntry(); };

    addAndMakeVisible (minusButton);
    addAndMakeVisible (valueLabel);
    addAndMakeVisible (plusButton);
    updateValueLabel();
}

SettingsValueStepperComponent::~SettingsValueStepperComponent() = default;

void SettingsValueStepperComponent::setValue (int newValue, juce::NotificationType notification)
{
    const int snapped = zorvi::ui::snapStepperValue (newValue, minimum, maximum, step);
    // An unchanged value still rewrites the label, which may hold typed text, but calls no
    // listener.
    if (snapped == value)
    {
        updateValueLabel();
        return;
    }

    // Stored before the listener runs, so getValue() called from onValueChange already returns the
    // new value.
    value = snapped;
    minusButton.setEnabled (value > minimum);
    plusButton.setEnabled (value < maximum);
    updateValueLabel();
    repaint();
    if (notification != juce::dontSendNotification && onValueChange)
        onValueChange (value);
}

juce::String SettingsValueStepperComponent::formatValueText (bool withSuffix) const
{
    // With a display scale of 0.1 and one decimal, the value 25 reads 2.5.
    return zorvi::ui::formatStepperValue (value, showPlus, displayScale, decimals, withSuffix ? suffix : juce::String());
}

void SettingsValueStepperComponent::updateValueLabel()
{
    const auto withSuffix = formatValueText (true);
    // Four pixels of the width are kept free. Before the first layout the width is 0 and the limit
    // is -4, so a value with a suffix is shown without it until resized() runs.
    const bool fits = suffix.isEmpty()
                      || valueLabel.getFont().getStringWidthFloat (withSuffix) <= (float) (valueLabel.getWidth() - 4);
    valueLabel.setText (fits ? withSuffix : formatValueText (false), juce::dontSendNotification);
}

void SettingsValueStepperComponent::setFontHeight (float height)
{
    fontHeight = juce::jmax (height, 11.0f);
    for (auto* button : { &minusButton, &plusButton })
    {
        // Each button paints with its own copy of the height, so it must be handed on and the
        // button repainted.
        button->fontHeight = fontHeight;
        button->repaint();
    }
    valueLabel.setFont (juce::Font (fontHeight, juce::Font::bold));
    updateValueLabel();
}

void SettingsValueStepperComponent::applyTypedEntry()
{
    if (const auto entered = zorvi::ui::parseStepperEntry (valueLabel.getText(), suffix, displayScale, minimum, maximum))
        setValue (*entered, juce::sendNotificationSync);
    // Needed when the entry gave no number: the value stays, and this puts it back over the
    // rejected text.
    updateValueLabel();
}

void SettingsValueStepperComponent::enablementChanged()
{
    valueLabel.setColour (juce::Label::textColourId, isEnabled() ? valueText : valueText.withAlpha ((juce::uint8) 0x57));
    repaint();
}

void SettingsValueStepperComponent::paint (juce::Graphics& g)
{
    // The half-pixel inset centres the 1-pixel outline on whole pixels: a width of 80 gives a
    // frame from 0.5 to 79.5.
    const juce::Rectangle<float> frame (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x94));
    g.fillRoundedRectangle (frame, 3.0f);
    g.setColour (zorvi::ui::optionsGold.withAlpha ((juce::uint8) 0xc2));
    g.drawRoundedRectangle (frame, 3.0f, 1.0f);
}

void SettingsValueStepperComponent::resized()
{
    const auto layout = zorvi::ui::computeStepperLayout (getWidth(), getHeight());
    minusButton.setBounds (layout.minus);
    valueLabel.setBounds (layout.label);
    plusButton.setBounds (layout.plus);
    // Bounds and font are both set before the label is updated, because the fit test measures with
    // them.
    valueLabel.setFont (juce::Font (fontHeight, juce::Font::bold));
    updateValueLabel();
}
