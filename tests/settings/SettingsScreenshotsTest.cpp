// Renders the settings window's states at 100 % and 200 %: the window, a slot popup with live
// meters, a manual tail, unavailable choices, the device list of two device types, a device that
// went away, a machine without devices and the alerts of OK without a device and with a server that
// does not answer. With ZQ_SCREENSHOT_DIR set (scripts/screenshots-settings) the pictures are
// written for a look by eye; in every run each render is checked for its size and for its texts:
// whole, inside their controls and apart.

#include "SettingsTestSupport.h"

#include "app/AudioDeviceStartup.h"

#include "import/StemAnalysis.h"
#include "ui/UiTestSupport.h"
#include "ui/settings/InputChannelPopupItem.h"

#include <thread>

using zorvi::test::click;
using zorvi::test::device;
using zorvi::test::getPopupRows;
using zorvi::test::SettingsDeviceScript;
using zorvi::test::SettingsHarness;

namespace
{
const float scales[] = { 1.0f, 2.0f };

juce::String suffixFor (float scale)
{
    return scale > 1.5f ? "-200" : "-100";
}

// A slot box is a fifth of its section wide and shows its item's text, which names the channels
// after the device's ports: a stereo pair's names, a JACK server's port names or the name of an
// input the device lost do not fit it at any scale and end in "..."; the box's list, which opens
// at the box, shows the names of the program's own devices whole (a JACK server's long port names
// are fitted into its fixed row width as well). A box still shows its channel numbers; a choice
// the device does not offer ("Unavailable: Stereo 2-3") is shown whole, on two lines.
const std::vector<zorvi::ui::testing::EllipsisAllowed> slotBoxNames {
    { "Stereo 3-4: In 3 / In 4", "Stereo 3-4" },
    { "Mono 1: system:capture_1", "Mono 1" },
    { "Stereo 3-4: system:capture_3 / system:capture_4", "Stereo 3-4" }
};

void saveWindow (MinimalAudioSettingsComponent& window, const juce::String& name, float scale)
{
    const auto image = zorvi::ui::testing::renderComponent (window);
    EXPECT_EQ (image.getWidth(), juce::roundToInt (700.0f * scale)) << name;
    zorvi::ui::testing::saveScreenshotIfRequested (image, name + suffixFor (scale));
    EXPECT_GT (zorvi::ui::testing::expectTextsWholeAndApart (window, name + suffixFor (scale), scale, slotBoxNames), 0u) << name;
}

// The rows a popup shows whole: a long list scrolls, and the row it scrolled partly out at its top
// or bottom edge (under the scroll arrow) is not read.
juce::Rectangle<float> wholeRows (const juce::Component& menu, float scale)
{
    return menu.getLocalBounds().toFloat().reduced (0.0f, 4.0f * scale);
}

/** Opens a slot's popup on the desktop, lets its meters run, and saves the popup with the box. */
void savePopup (MinimalAudioSettingsComponent& window, int slot, const juce::String& name, float scale,
                const std::function<void()>& feedLevels, const std::vector<zorvi::ui::testing::EllipsisAllowed>& allowed = {})
{
    window.addToDesktop (0);
    window.setVisible (true);
    auto& box = window.slotInputBoxes[(size_t) slot];
    box.showPopup();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return getPopupRows (box)[0]->getParentComponent() != nullptr; }, 2000)) << name;
    for (int tick = 0; tick < 6; ++tick)
    {
        feedLevels();
        for (auto* row : getPopupRows (box))
            row->timerCallback();
    }
    auto* menu = getPopupRows (box)[0]->getTopLevelComponent();
    ASSERT_NE (menu, nullptr);
    const auto image = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
    EXPECT_GE (image.getWidth(), juce::roundToInt (142.0f * scale)) << name;
    zorvi::ui::testing::saveScreenshotIfRequested (image, name + suffixFor (scale));
    EXPECT_GT (zorvi::ui::testing::expectTextsWholeAndApart (*menu, name + suffixFor (scale), scale, allowed, wholeRows (*menu, scale)), 0u) << name;
    juce::PopupMenu::dismissAllActiveMenus();
    zorvi::test::pumpMessages (30);
    window.removeFromDesktop();
}
} // namespace

// Catches a window or popup that fails to render at either scale, or shows a text cut short, out of
// its control or over another.
TEST (SettingsScreenshots, WindowPopupManualTailUnavailableAndNoDevice)
{
    for (const float scale : scales)
    {
        {
            SettingsDeviceScript script;
            script.outputs.push_back (device ("Speakers", 2, 44100.0, { 44100.0, 48000.0 }));
            SettingsHarness harness (script);
            harness.processor().setCaptureSlotInput (1, 2, true);
            harness.processor().setCaptureSlotName (0, "KICK IN");
            auto window = harness.openWindow (0, scale);
            saveWindow (*window, "settings-window", scale);

            // A manual tail on SL3 with a shorter fade and the EXPONENTIAL curve; RELOAD AND
            // APPLY lights up.
            click (window->tailSlotButton);
            click (window->tailSlotButton);
            click (window->tailModeButton);
            click (window->curveButton);
            click (window->curveButton);
            click (window->noiseFloorModeButton);
            EXPECT_EQ (window->tailModeButton.getButtonText(), "MAN");
            saveWindow (*window, "settings-manual-tail", scale);

            savePopup (*window, 1, "settings-slot-popup", scale, [&harness]
            {
                zorvi::test::feedInputPeaks (harness.processor(), { { 0, -6.0f }, { 2, -20.0f }, { 3, -35.0f }, { 5, -50.0f } }, 8);
            });
        }
        {
            SettingsDeviceScript script;
            script.inputs = { device ("Interface", 40, 48000.0) };
            SettingsHarness harness (script);
            harness.processor().setCaptureSlotInput (2, 1, true); // stereo 2-3: not a pair this device offers
            auto window = harness.openWindow (2, scale);
            EXPECT_EQ (window->slotInputBoxes[2].getText(), "Unavailable: Stereo 2-3");
            saveWindow (*window, "settings-unavailable", scale);
            savePopup (*window, 2, "settings-unavailable-popup", scale, [&harness]
            {
                zorvi::test::feedInputPeaks (harness.processor(), { { 30, -12.0f }, { 31, -3.0f } }, 32);
            });
        }
        {
            // Two device types (a JACK server beside the interface): the device list's headings.
            SettingsDeviceScript script;
            script.secondTypeName = "JACK";
            script.secondTypeDevices.push_back (device ("system", 32, 48000.0, { 48000.0 }));
            SettingsHarness harness (script);
            auto window = harness.openWindow (0, scale);
            window->addToDesktop (0);
            window->setVisible (true);
            auto& desktop = juce::Desktop::getInstance();
            const int before = desktop.getNumComponents();
            window->inputDeviceBox.showPopup();
            ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return desktop.getNumComponents() > before; }, 2000));
            auto* menu = desktop.getComponent (desktop.getNumComponents() - 1);
            const auto image = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
            zorvi::ui::testing::saveScreenshotIfRequested (image, "settings-device-types-popup" + suffixFor (scale));
            EXPECT_GT (zorvi::ui::testing::expectTextsWholeAndApart (*menu, "settings-device-types-popup" + suffixFor (scale), scale, {},
                                                                     wholeRows (*menu, scale)),
                       0u);
            juce::PopupMenu::dismissAllActiveMenus();
            zorvi::test::pumpMessages (30);
            window->removeFromDesktop();
        }
        {
            // Started before the JACK server: no device of the interface's type, none chosen; the
            // boxes show the server's device, which OK opens.
            SettingsHarness harness (zorvi::test::noDeviceYet ("JACK"));
            ASSERT_EQ (harness.manager().getCurrentAudioDevice(), nullptr);
            zorvi::test::plugDevice (*harness.secondFakeType(), "system", 32, 2);
            auto window = harness.openWindow (0, scale);
            EXPECT_EQ (window->outputDeviceBox.getTextWhenNothingSelected(), "system");
            EXPECT_EQ (window->inputDeviceBox.getTextWhenNothingSelected(), "system");
            saveWindow (*window, "settings-device-shown-before-ok", scale);
        }
        {
            // A JACK server's inputs, named after its ports: the slot boxes show the start of them.
            SettingsDeviceScript script;
            script.inputs = { device ("system", 8, 48000.0, { 48000.0 }) };
            for (int i = 1; i <= 8; ++i)
                script.inputs[0].channelNames.add ("system:capture_" + juce::String (i));
            SettingsHarness harness (script);
            harness.processor().setCaptureSlotInput (0, 0, false);
            harness.processor().setCaptureSlotInput (1, 2, true);
            auto window = harness.openWindow (0, scale);
            saveWindow (*window, "settings-jack-ports", scale);
            // The list's rows keep their fixed width, so a JACK port name is fitted into it and may
            // end in "..." too; each row still starts with its own channel number.
            std::vector<zorvi::ui::testing::EllipsisAllowed> portRows;
            for (int i = 1; i <= 8; ++i)
                portRows.push_back ({ "Mono " + juce::String (i) + ": system:capture_" + juce::String (i), "Mono " + juce::String (i) });
            for (int i = 1; i < 8; i += 2)
            {
                const auto pair = "Stereo " + juce::String (i) + "-" + juce::String (i + 1);
                portRows.push_back ({ pair + ": system:capture_" + juce::String (i) + " / system:capture_" + juce::String (i + 1), pair });
            }
            savePopup (*window, 1, "settings-jack-ports-popup", scale, [&harness]
            {
                zorvi::test::feedInputPeaks (harness.processor(), { { 2, -12.0f }, { 3, -9.0f } }, 8);
            }, portRows);
        }
        {
            // The chosen interface went away under the program: the boxes say so.
            SettingsHarness harness;
            auto* running = harness.manager().getCurrentAudioDevice();
            ASSERT_NE (running, nullptr);
            std::thread ([running] { running->close(); }).join();
            ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return harness.manager().getCurrentAudioDevice() == nullptr; }, 5000));
            harness.type().unplug ("Interface");
            auto window = harness.openWindow (0, scale);
            EXPECT_EQ (zorvi::test::shownText (window->outputDeviceBox), juce::String::fromUTF8 ("Interface \xe2\x80\x94 unavailable"));
            saveWindow (*window, "settings-device-unavailable", scale);
        }
        {
            SettingsDeviceScript script;
            script.inputs.clear();
            script.outputs.clear();
            script.storedSetupAttributes = "audioInputDeviceName=\"\" audioOutputDeviceName=\"\"";
            SettingsHarness harness (script);
            harness.processor().setCaptureSlotInput (4, 6, false);
            auto window = harness.openWindow (0, scale);
            saveWindow (*window, "settings-no-device", scale);

            // OK with no device to open closes, saying why; OK refused by a JACK server that does
            // not answer says that, in the window's alert.
            click (window->okButton);
            const int preset = scale > 1.5f ? 2 : 0;
            zorvi::ui::testing::saveAlert (harness.alerts.messages, "settings-alert-ok-without-device", preset, zorvi::ui::AlertKind::failure);
            zorvi::ui::testing::saveAlert (juce::StringArray ("Audio Settings/" + zorvi::standalone::makeServerNotAnsweringSettingsMessage()),
                                           "settings-alert-server-not-answering", preset, zorvi::ui::AlertKind::failure);
            // What a RELOAD AND APPLY from stems tells: two stems over full scale and the Dynamics
            // work reset, each a paragraph of its own.
            zorvi::ui::testing::saveAlert (
                juce::StringArray ("SAMPLE SETTINGS/"
                                   + zorvi::stemImport::rebuildNoticeText (
                                       { "room.mp3 peaks 119.0 dB over full scale; kick.wav peaks 8.2 dB over full scale", true })),
                "settings-alert-rebuild-notes", preset, zorvi::ui::AlertKind::failure);
        }
    }
}
