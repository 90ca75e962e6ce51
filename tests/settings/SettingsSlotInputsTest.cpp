// The settings window's slot inputs: the rows each box offers, choices the device lacks, the
// inputs OK opens, and the metered popup rows.

#include "SettingsTestSupport.h"

#include "ui/settings/InputChannelPopupItem.h"

using zorvi::test::click;
using zorvi::test::describeItems;
using zorvi::test::device;
using zorvi::test::getPopupRows;
using zorvi::test::SettingsDeviceScript;
using zorvi::test::SettingsHarness;

namespace
{
SettingsDeviceScript inputs (int count)
{
    SettingsDeviceScript script;
    script.inputs = { device ("Interface", count, 48000.0) };
    return script;
}
} // namespace

// Catches overlapping pairs, a pair for the odd last input, or a box without "None".
TEST (SettingsSlotInputs, EveryBoxOffersNoneMonoRowsAndEvenPairs)
{
    SettingsHarness harness (inputs (3));
    auto window = harness.openWindow();
    for (auto& box : window->slotInputBoxes)
    {
        EXPECT_EQ (describeItems (box), juce::StringArray ({ "1:None", "1000:Mono 1: In 1", "1001:Mono 2: In 2", "1002:Mono 3: In 3",
                                                             "2000:Stereo 1-2: In 1 / In 2" }));
        EXPECT_TRUE (box.isEnabled());
    }
    EXPECT_EQ (window->slotInputBoxes[0].getSelectedId(), 1000);
    EXPECT_EQ (window->slotInputBoxes[0].getText(), "Mono 1: In 1");
    EXPECT_EQ (window->slotInputBoxes[5].getText(), "None");
}

// Catches a choice the device does not offer being dropped or replaced instead of shown as
// unavailable, and OK changing such a slot that the user did not touch.
TEST (SettingsSlotInputs, ChoiceTheDeviceLacksIsShownUnavailableAndKept)
{
    SettingsHarness harness (inputs (8));
    harness.processor().setCaptureSlotInput (2, 1, true); // stereo 2-3, as a project may hold
    auto window = harness.openWindow();

    auto& box = window->slotInputBoxes[2];
    EXPECT_EQ (box.getSelectedId(), 2001);
    EXPECT_EQ (box.getText(), "Unavailable: Stereo 2-3");
    EXPECT_FALSE (box.isItemEnabled (2001));
    EXPECT_EQ (window->getSlotInputSelections()[2].inputChannel, 1);

    click (window->okButton);
    EXPECT_EQ (harness.processor().getCaptureSlotInfo (2).inputChannel, 1);
    EXPECT_TRUE (harness.processor().getCaptureSlotInfo (2).stereo);
}

// Catches OK opening the chosen inputs only (their places in the callback's buffer would shift),
// widening the mask for an input the device lacks, or falling back to default inputs.
TEST (SettingsSlotInputs, OkOpensInputsUpToTheHighestOneUsed)
{
    struct Case { int deviceInputs; std::vector<std::pair<int, int>> slotInputs; const char* opened; };
    const Case cases[] = {
        { 16, { { 0, 0 }, { 1, 5 } }, "111111" },
        { 8, { { 0, 0 }, { 1, 20 } }, "1" },
        { 8, {}, "0" },
    };
    for (const auto& c : cases)
    {
        SettingsHarness harness (inputs (c.deviceInputs));
        auto& processor = harness.processor();
        for (int slot = 0; slot < 10; ++slot)
            processor.setCaptureSlotInput (slot, -1, false);
        for (const auto& [slot, input] : c.slotInputs)
            processor.setCaptureSlotInput (slot, input, false);
        auto window = harness.openWindow();

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.useDefaultInputChannels = true;
        window->assignSelectedInputChannelsToSetup (setup);
        EXPECT_FALSE (setup.useDefaultInputChannels);
        EXPECT_EQ (setup.inputChannels.toString (2), c.opened);

        click (window->okButton);
        ASSERT_EQ (harness.closes, std::vector<bool> { true });
        EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels().toString (2), c.opened);
    }
}

// Catches a choice that reaches the processor before OK, that is not marked as edited, or that
// closes inputs the other rows meter.
TEST (SettingsSlotInputs, AChoiceIsStagedWithEveryInputStillOpen)
{
    SettingsHarness harness (inputs (8));
    auto window = harness.openWindow();
    window->slotInputBoxes[3].setSelectedId (2004, juce::sendNotificationSync);
    EXPECT_TRUE (window->getSlotInputEdited()[3]);
    EXPECT_FALSE (window->getSlotInputEdited()[4]);
    EXPECT_EQ (window->getSlotInputSelections()[3].inputChannel, 4);
    EXPECT_TRUE (window->getSlotInputSelections()[3].stereo);
    EXPECT_EQ (harness.processor().getCaptureSlotInfo (3).inputChannel, -1);
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels().toString (2), "11111111");
    EXPECT_EQ (window->slotInputBoxes[3].getText(), "Stereo 5-6: In 5 / In 6");
}

// Catches rows of inputs the processor cannot record from offered as choices (choosing "Mono 40"
// would record input 32) or opened for metering.
TEST (SettingsSlotInputs, InputsAboveThirtyTwoAreListedButNotOffered)
{
    SettingsHarness harness (inputs (40));
    auto window = harness.openWindow();
    auto& box = window->slotInputBoxes[0];
    EXPECT_EQ (box.getNumItems(), 1 + 40 + 20);
    for (int channel = 0; channel < 40; ++channel)
        EXPECT_EQ (box.isItemEnabled (1000 + channel), channel < 32) << "Mono " << channel + 1;
    EXPECT_TRUE (box.isItemEnabled (2030));
    EXPECT_FALSE (box.isItemEnabled (2032));
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits(), 32);
}

// Catches meters that jump, do not fall back, keep a trace of silence, or read the wrong input.
TEST (SettingsSlotInputs, RowMetersRiseQuicklyAndFallSlowly)
{
    SettingsHarness harness (inputs (8));
    auto window = harness.openWindow();
    auto rows = getPopupRows (window->slotInputBoxes[1]);
    ASSERT_EQ (rows.size(), (size_t) (1 + 8 + 4));
    InputChannelPopupItem* none = rows[0];
    InputChannelPopupItem* mono3 = rows[3];
    InputChannelPopupItem* stereo34 = rows[10];
    ASSERT_EQ (mono3->getChannel(), 2);
    ASSERT_EQ (stereo34->getChannel(), 2);
    ASSERT_EQ (stereo34->getSecondChannel(), 3);

    auto& processor = harness.processor();
    zorvi::test::feedInputPeaks (processor, { { 2, -30.0f } }, 8);
    ASSERT_FLOAT_EQ (processor.getInputLevelDb (2), -30.0f);

    mono3->timerCallback();
    EXPECT_NEAR (mono3->getLevel(), 0.29f, 1.0e-4f);
    mono3->timerCallback();
    EXPECT_NEAR (mono3->getLevel(), 0.29f + 0.21f * 0.58f, 1.0e-4f);
    stereo34->timerCallback();
    EXPECT_NEAR (stereo34->getLevel(), 0.29f, 1.0e-4f);
    EXPECT_FLOAT_EQ (stereo34->getSecondLevel(), 0.0f);
    none->timerCallback();
    EXPECT_FLOAT_EQ (none->getLevel(), 0.0f);

    zorvi::test::feedInputPeaks (processor, {}, 8);
    const float before = mono3->getLevel();
    mono3->timerCallback();
    EXPECT_NEAR (mono3->getLevel(), before * 0.88f, 1.0e-4f);
    for (int tick = 0; tick < 60; ++tick)
        mono3->timerCallback();
    EXPECT_EQ (mono3->getLevel(), 0.0f);
}

// Catches rows that keep their size when the window's scale changes, or that keep polling while
// their popup is gone.
TEST (SettingsSlotInputs, RowsFollowTheScaleAndMeterOnlyWhileShown)
{
    SettingsHarness harness (inputs (4));
    auto window = harness.openWindow (0, 1.0f);
    int width = 0, height = 0;
    getPopupRows (window->slotInputBoxes[0])[1]->getIdealSize (width, height);
    EXPECT_EQ (juce::Point<int> (width, height), juce::Point<int> (142, 22)); // 142.5 rounds to the even neighbour

    window->setSize (1400, 1146);
    auto rows = getPopupRows (window->slotInputBoxes[0]);
    rows[1]->getIdealSize (width, height);
    EXPECT_EQ (juce::Point<int> (width, height), juce::Point<int> (285, 44));

    // A row runs its meter only while it is showing in a parent.
    juce::Component popup;
    popup.setVisible (true);
    juce::ReferenceCountedObjectPtr<juce::PopupMenu::CustomComponent> keep (rows[1]);
    EXPECT_FALSE (rows[1]->isMeterRunning());
    popup.addAndMakeVisible (rows[1]);
    EXPECT_TRUE (rows[1]->isMeterRunning());
    rows[1]->setVisible (false);
    EXPECT_FALSE (rows[1]->isMeterRunning());
    rows[1]->setVisible (true);
    EXPECT_TRUE (rows[1]->isMeterRunning());
    popup.removeChildComponent (rows[1]);
    EXPECT_FALSE (rows[1]->isMeterRunning());

    popup.addAndMakeVisible (rows[0]); // "None" has no meter
    EXPECT_FALSE (rows[0]->isMeterRunning());
    popup.removeChildComponent (rows[0]);
}

// Catches boxes offered without an open input device, and choices lost while none is open.
TEST (SettingsSlotInputs, WithoutAnInputDeviceTheBoxesKeepTheChoicesDisabled)
{
    SettingsDeviceScript script;
    script.storedSetupAttributes = "audioInputDeviceName=\"\" audioOutputDeviceName=\"Interface\"";
    SettingsHarness harness (script);
    harness.processor().setCaptureSlotInput (1, 3, false);
    auto window = harness.openWindow();
    EXPECT_EQ (describeItems (window->slotInputBoxes[0]), juce::StringArray ({ "1:None", "1000:Unavailable: Mono 1" }));
    EXPECT_EQ (window->slotInputBoxes[1].getText(), "Unavailable: Mono 4");
    EXPECT_EQ (window->slotInputBoxes[2].getText(), "None");
    for (auto& box : window->slotInputBoxes)
        EXPECT_FALSE (box.isEnabled());
}
