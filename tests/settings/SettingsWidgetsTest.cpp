// The settings window's widgets and look: the stepper with typed entry, the look-and-feel's
// fonts at each scale, and pixel probes of the card, a section, a meter bar and the chosen row.

#include "SettingsTestSupport.h"
#include "support/DrawnText.h"

#include "ui/UiTestSupport.h"
#include "ui/settings/InputChannelPopupItem.h"
#include "ui/toolkit/ToolkitColours.h"

using zorvi::test::click;
using zorvi::test::device;
using zorvi::test::getPopupRows;
using zorvi::test::SettingsDeviceScript;
using zorvi::test::SettingsHarness;

namespace
{
juce::MouseEvent mouseEventAt (juce::Component& target, int clicks)
{
    const auto position = target.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, position, now, clicks, false);
}

/** Double-clicks the value, types the text key by key and presses Return. Returns the text the
    editor showed when it opened. */
juce::String typeIntoStepper (SettingsValueStepperComponent& stepper, const juce::String& typed)
{
    auto& label = stepper.getValueLabel();
    static_cast<juce::Component&> (label).mouseDoubleClick (mouseEventAt (label, 2));
    auto* editor = label.getCurrentTextEditor();
    if (editor == nullptr)
        return "(no editor)";
    const auto shown = editor->getText();
    EXPECT_EQ (editor->getHighlightedText(), shown) << "the value was not selected for replacing";
    for (auto character : typed)
        editor->keyPressed (juce::KeyPress (0, juce::ModifierKeys(), character));
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The editor reports Return through a posted message.
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&label] { return label.getCurrentTextEditor() == nullptr; }, 2000));
    return shown;
}

/** The colour of a fill drawn over what lay below, as the renderer composes it. */
juce::Colour over (juce::Colour below, juce::Colour fill)
{
    return below.overlaidWith (fill);
}

void expectColourNear (juce::Colour actual, juce::Colour expected, const char* what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), 3) << what << " " << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 3) << what;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 3) << what;
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), 3) << what;
}
} // namespace

// Catches typed entries that bypass the grid or the range, a decimal comma or the unit refused,
// malformed text that changes the value, and a huge number that lands anywhere in the range.
TEST (SettingsStepper, TypedEntryAndTextsAsTheUserSeesThem)
{
    struct Case { const char* name; int minimum, maximum, step; const char* suffix; int initial; bool plus; float scale; int decimals;
                  const char* typed; int expectedValue; const char* expectedText; };
    const Case cases[] = {
        { "NOISE FLOOR comma", -960, -100, 5, " dB", -600, false, 0.1f, 1, "-60,5 dB", -605, "-60.5 dB" },
        { "NOISE FLOOR above", -960, -100, 5, " dB", -600, false, 0.1f, 1, "-10.2", -100, "-10.0 dB" },
        { "NOISE FLOOR lone minus", -960, -100, 5, " dB", -600, false, 0.1f, 1, "-", -600, "-60.0 dB" },
        { "NOISE FLOOR double minus", -960, -100, 5, " dB", -600, false, 0.1f, 1, "--5", -600, "-60.0 dB" },
        { "END PAD nearest step", 0, 1000, 10, " ms", 180, false, 1.0f, 0, "33", 30, "30 ms" },
        { "END PAD tie to even", 0, 1000, 10, " ms", 180, false, 1.0f, 0, "35", 40, "40 ms" },
        { "START OFFSET plus", -50, 20, 1, " ms", -5, true, 1.0f, 0, "3", 3, "+3 ms" },
        { "START OFFSET zero", -50, 20, 1, " ms", -5, true, 1.0f, 0, "0", 0, "0 ms" },
        { "BPM overflow", 40, 300, 10, "", 120, false, 1.0f, 0, "3000000000", 300, "300" },
        { "BPM letters", 40, 300, 10, "", 120, false, 1.0f, 0, "abc", 120, "120" },
    };
    for (const auto& c : cases)
    {
        SettingsValueStepperComponent stepper (c.minimum, c.maximum, c.step, c.suffix, c.initial, c.plus, c.scale, c.decimals);
        stepper.setBounds (0, 0, 160, 18);
        std::vector<int> notified;
        stepper.onValueChange = [&notified] (int value) { notified.push_back (value); };

        const auto initialText = stepper.formatValueText (false);
        EXPECT_EQ (typeIntoStepper (stepper, c.typed), initialText) << c.name;
        EXPECT_EQ (stepper.getValue(), c.expectedValue) << c.name;
        EXPECT_EQ (stepper.getValueLabel().getText(), c.expectedText) << c.name;
        EXPECT_EQ (notified.size(), c.expectedValue == c.initial ? 0u : 1u) << c.name;
    }
}

// Catches the editor opening with the suffix (it would be typed over) or without the value.
TEST (SettingsStepper, EditorOpensWithTheBareValueSelected)
{
    SettingsValueStepperComponent stepper (-960, -100, 5, " dB", -600, false, 0.1f, 1);
    stepper.setBounds (0, 0, 160, 18);
    auto& label = stepper.getValueLabel();
    static_cast<juce::Component&> (label).mouseDoubleClick (mouseEventAt (label, 2));
    ASSERT_NE (label.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (label.getCurrentTextEditor()->getText(), "-60.0");
    EXPECT_EQ (label.getCurrentTextEditor()->getHighlightedText(), "-60.0");
    label.hideEditor (true);
}

// Catches steps past the ends and end buttons left enabled, and a suffix squeezed into a field
// too narrow for it.
TEST (SettingsStepper, ButtonsStopAtTheEndsAndTheSuffixGivesWay)
{
    SettingsValueStepperComponent bpm (40, 300, 10, {}, 290, false, 1.0f, 0);
    bpm.setBounds (0, 0, 175, 18);
    click (bpm.getPlusButton());
    EXPECT_EQ (bpm.getValue(), 300);
    EXPECT_FALSE (bpm.getPlusButton().isEnabled());
    click (bpm.getPlusButton());
    EXPECT_EQ (bpm.getValue(), 300);

    SettingsValueStepperComponent noise (-960, -100, 5, " dB", -100, false, 0.1f, 1);
    noise.setBounds (0, 0, 69, 17);
    EXPECT_FALSE (noise.getPlusButton().isEnabled());
    EXPECT_TRUE (noise.getMinusButton().isEnabled());
    click (noise.getPlusButton());
    EXPECT_EQ (noise.getValue(), -100);

    SettingsValueStepperComponent pad (0, 1000, 10, " ms", 1000, false, 1.0f, 0);
    pad.setBounds (0, 0, 60, 18);
    EXPECT_EQ (pad.getMinusButton().getBounds(), juce::Rectangle<int> (1, 1, 13, 16));
    EXPECT_EQ (pad.getValueLabel().getBounds(), juce::Rectangle<int> (15, 1, 30, 16));
    EXPECT_EQ (pad.getPlusButton().getBounds(), juce::Rectangle<int> (46, 1, 13, 16));
    EXPECT_EQ (pad.getValueLabel().getText(), "1000") << "a text wider than 26 pixels keeps its suffix";
    pad.setBounds (0, 0, 160, 18);
    EXPECT_EQ (pad.getValueLabel().getText(), "1000 ms");
}

// Catches fonts that do not follow the window's scale (the floor of 11 is logical: 11 x s), or a
// look-and-feel font past its ceiling.
TEST (SettingsLook, FontsFollowTheScale)
{
    SettingsHarness harness;
    struct Case { float scale; float lookAndFeelFont, captionFont, stepperFont; };
    const Case cases[] = { { 1.0f, 11.0f, 10.0f, 11.0f }, { 1.5f, 16.5f, 15.0f, 16.5f }, { 2.0f, 22.0f, 20.0f, 22.0f } };
    for (const auto& c : cases)
    {
        auto window = harness.openWindow (0, c.scale);
        EXPECT_FLOAT_EQ (window->lookAndFeel.fontHeight, c.lookAndFeelFont) << c.scale;
        EXPECT_FLOAT_EQ (window->sampleRateLabel.getFont().getHeight(), c.captionFont) << c.scale;
        EXPECT_FLOAT_EQ (window->slotInputLabels[3].getFont().getHeight(), c.captionFont) << c.scale;
        EXPECT_TRUE (window->slotInputLabels[3].getFont().isBold());
        EXPECT_FLOAT_EQ (window->fadeOutStepper.getFontHeight(), c.stepperFont) << c.scale;
        EXPECT_EQ (window->fadeOutLabel.getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (window->slotInputLabels[3].getJustificationType(), juce::Justification::centredRight);
    }

    MinimalAudioSettingsLookAndFeel low (4.0f);
    EXPECT_FLOAT_EQ (low.maxFontHeight, 11.0f);
}

// Catches the card, a section, a meter bar or the chosen row's dot drawn in the wrong colour.
TEST (SettingsLook, PixelProbes)
{
    SettingsDeviceScript script;
    script.inputs = { device ("Interface", 4, 48000.0) };
    SettingsHarness harness (script);
    auto window = harness.openWindow();
    const auto image = zorvi::ui::testing::renderComponent (*window);

    const auto card = over (juce::Colours::black.withAlpha ((juce::uint8) 0x6b), juce::Colour (0xfa222322u));
    expectColourNear (image.getPixelAt (10, 300), card, "card");
    expectColourNear (image.getPixelAt (290, 350), over (card, juce::Colour (0xeb171817u)), "section");
    EXPECT_EQ (image.getPixelAt (3, 300).getAlpha(), 0) << "the window painted outside its card";

    // A meter bar of a row reading -30 dB after one tick: 0.29 of the strip, from the bottom.
    auto rows = getPopupRows (window->slotInputBoxes[0]);
    auto* mono1 = rows[1];
    zorvi::test::feedInputPeaks (harness.processor(), { { 0, -30.0f } }, 4);
    mono1->setSize (142, 22);
    mono1->timerCallback();
    const auto row = zorvi::ui::testing::renderComponent (*mono1);
    EXPECT_EQ (row.getPixelAt (9, 18), juce::Colour (0xff00e85cu));
    EXPECT_EQ (row.getPixelAt (9, 4).getARGB(), juce::Colours::black.withAlpha ((juce::uint8) 0x7a).getARGB()) << "the bar rose higher than its level";

    // The chosen row of an open popup carries a dot in its slot's colour at its right end.
    window->addToDesktop (0);
    window->setVisible (true);
    auto& box = window->slotInputBoxes[3];
    box.setSelectedId (1002, juce::sendNotificationSync);
    box.showPopup();
    zorvi::test::pumpMessagesUntil ([&] { return getPopupRows (box)[3]->getItem() != nullptr; }, 2000);
    auto* chosen = getPopupRows (box)[3];
    ASSERT_NE (chosen->getItem(), nullptr);
    EXPECT_TRUE (chosen->getItem()->isTicked);
    const auto rowImage = zorvi::ui::testing::renderComponent (*chosen);
    const auto dotCentre = juce::Point<int> (chosen->getWidth() - 7 - 6, chosen->getHeight() / 2);
    expectColourNear (rowImage.getPixelAt (dotCentre.x, dotCentre.y),
                      zorvi::ui::getCaptureSlotPaletteColour (3).withAlpha ((juce::uint8) 0xf5), "dot");
    juce::PopupMenu::dismissAllActiveMenus();
    zorvi::test::pumpMessages (50);
}

// Catches LIVE MONITOR and MUTE OUTPUT whose text keeps its 100 % height while the window doubles
// (the font floor of 11 applied as pixels instead of logical pixels).
TEST (SettingsWidgets, TheMonitoringTogglesTextFollowsTheScale)
{
    zorvi::test::SettingsHarness harness;
    auto at100 = harness.openWindow (0, 1.0f);
    auto at200 = harness.openWindow (0, 2.0f);
    for (auto toggle : { &MinimalAudioSettingsComponent::liveMonitorToggle, &MinimalAudioSettingsComponent::muteOutputToggle })
    {
        const float small = zorvi::test::largestDrawnTextHeight ((*at100).*toggle);
        SCOPED_TRACE (((*at100).*toggle).getButtonText());
        EXPECT_GT (small, 0.0f);
        EXPECT_NEAR (zorvi::test::largestDrawnTextHeight ((*at200).*toggle), 2.0f * small, 0.5f);
    }
}
