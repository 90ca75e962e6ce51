// The settings window's device block on the shell's real holder and a fake device type: the
// boxes, what each choice applies, and the state shown after refusals and without devices.

#include "SettingsTestSupport.h"

#include "support/JackTestSupport.h"

#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "app/StandaloneDeviceSync.h"

using zorvi::test::describeItems;
using zorvi::test::device;
using zorvi::test::SettingsDeviceScript;
using zorvi::test::SettingsHarness;

namespace
{
juce::BigInteger bits (int count)
{
    juce::BigInteger mask;
    mask.setRange (0, count, true);
    return mask;
}

/** The processor's input map matches the inputs the device really delivers. */
void expectInputMapMatchesDevice (SettingsHarness& harness, const char* context)
{
    const auto active = zorvi::standalone::getActiveStandaloneInputChannels (harness.manager());
    int index = 0;
    for (int input = 0; input < 32; ++input)
        EXPECT_EQ (harness.processor().inputChannelMap[(size_t) input].load(), active[input] ? index++ : -1) << context << ", input " << input;
}
} // namespace

// Catches a box with the wrong identifiers, texts or selection for a running device.
TEST (SettingsDevices, BoxesListTheDevicesChannelsRatesAndBuffers)
{
    SettingsDeviceScript script;
    script.outputs.push_back (device ("Speakers", 2, 44100.0, { 44100.0, 48000.0 }));
    SettingsHarness harness (script);
    auto window = harness.openWindow();

    struct Case { juce::ComboBox* box; juce::StringArray items; int selected; const char* text; bool enabled; };
    const Case cases[] = {
        { &window->outputDeviceBox, { "1:Interface", "2:Speakers" }, 1, "Interface", true },
        { &window->inputDeviceBox, { "1:Interface" }, 1, "Interface", true },
        { &window->outputChannelsBox, { "3000:Mono 1: Out 1", "3001:Mono 2: Out 2", "4000:Stereo 1-2: Out 1 / Out 2" }, 4000, "Stereo 1-2: Out 1 / Out 2", true },
        { &window->sampleRateBox, { "1:FOLLOW INTERFACE", "44100:44100 Hz", "48000:48000 Hz", "96000:96000 Hz" }, 0, "AUTO 48.0 kHz", true },
        { &window->bufferSizeBox, { "32:32 Samples", "64:64 Samples", "128:128 Samples", "256:256 Samples", "512:512 Samples",
                                    "1024:1024 Samples", "2048:2048 Samples" }, 256, "256 Samples", true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (describeItems (*c.box), c.items) << c.text;
        EXPECT_EQ (c.box->getSelectedId(), c.selected) << c.text;
        EXPECT_EQ (c.box->getText(), c.text);
        EXPECT_EQ (c.box->isEnabled(), c.enabled) << c.text;
    }
}

// Catches the OUTPUT box selecting a pair for three outputs, missing the pair of outputs 3 and 4,
// or offering only even pairs.
TEST (SettingsDevices, OutputChannelsFollowTheActiveOutputs)
{
    SettingsDeviceScript script;
    script.outputs = { device ("Interface", 4, 48000.0) };
    SettingsHarness harness (script);
    auto window = harness.openWindow();
    EXPECT_EQ (describeItems (window->outputChannelsBox),
               juce::StringArray ({ "3000:Mono 1: Out 1", "3001:Mono 2: Out 2", "3002:Mono 3: Out 3", "3003:Mono 4: Out 4",
                                    "4000:Stereo 1-2: Out 1 / Out 2", "4001:Stereo 2-3: Out 2 / Out 3", "4002:Stereo 3-4: Out 3 / Out 4" }));

    struct Case { juce::BigInteger outputs; int selected; };
    juce::BigInteger three = bits (3), pair;
    pair.setRange (2, 2, true);
    const Case cases[] = { { three, 3000 }, { pair, 4002 }, { juce::BigInteger(), 3000 } };
    for (const auto& c : cases)
    {
        auto setup = harness.manager().getAudioDeviceSetup();
        setup.outputChannels = c.outputs;
        setup.useDefaultOutputChannels = false;
        ASSERT_EQ (harness.manager().setAudioDeviceSetup (setup, true), "");
        window->changeListenerCallback (&harness.manager());
        EXPECT_EQ (window->outputChannelsBox.getSelectedId(), c.selected) << c.outputs.toString (2);
    }

    // Choosing a pair applies exactly those two outputs.
    window->outputChannelsBox.setSelectedId (4001, juce::sendNotificationSync);
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveOutputChannels().toString (2), "110");
}

// Catches a rate box that selects an item while following (it must read AUTO with the interface's
// rate), or a manual rate applied at the interface's rate because the mode was stored too late.
TEST (SettingsDevices, RateBoxFollowsTheInterfaceUntilARateIsChosen)
{
    for (const double interfaceRate : { 44100.0, 48000.0 })
    {
        SettingsDeviceScript script;
        script.inputs = { device ("Interface", 8, interfaceRate) };
        script.outputs = { device ("Interface", 2, interfaceRate) };
        SettingsHarness harness (script);
        auto window = harness.openWindow();
        EXPECT_EQ (window->sampleRateBox.getText(), interfaceRate == 44100.0 ? "AUTO 44.1 kHz" : "AUTO 48.0 kHz");
        EXPECT_EQ (window->sampleRateBox.getSelectedId(), 0);

        const int manual = interfaceRate == 44100.0 ? 48000 : 44100;
        window->sampleRateBox.setSelectedId (manual, juce::sendNotificationSync);
        EXPECT_FALSE (harness.settings().getBoolValue ("followInterfaceSampleRate", true));
        EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getCurrentSampleRate(), (double) manual);
        EXPECT_EQ (window->sampleRateBox.getSelectedId(), manual);
        EXPECT_EQ (window->sampleRateBox.getText(), juce::String (manual) + " Hz");

        // FOLLOW INTERFACE again goes back to the interface's own rate.
        window->sampleRateBox.setSelectedId (1, juce::sendNotificationSync);
        EXPECT_TRUE (harness.settings().getBoolValue ("followInterfaceSampleRate", false));
        EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getCurrentSampleRate(), interfaceRate);
        EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
    }
}

// Catches a refused rate that keeps the manual mode stored, says nothing, or leaves the window
// (and the program) without the device that was running.
TEST (SettingsDevices, RefusedManualRateIsReportedAndTheRunningDeviceKept)
{
    SettingsDeviceScript script;
    script.inputs.front().refusedRates = { 96000.0 };
    SettingsHarness harness (script);
    auto window = harness.openWindow();

    window->sampleRateBox.setSelectedId (96000, juce::sendNotificationSync);
    EXPECT_EQ (harness.alerts.messages, juce::StringArray ("Audio Settings/The device refused 96000 Hz"));
    EXPECT_TRUE (harness.settings().getBoolValue ("followInterfaceSampleRate", false)) << "the refused rate's mode was kept";
    ASSERT_TRUE (zorvi::standalone::isAudioDeviceOpen (harness.manager()));
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (window->sampleRateBox.getText(), "AUTO 48.0 kHz");
    expectInputMapMatchesDevice (harness, "after the refusal");
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels().toString (2), "11111111");
}

// Catches a buffer size the box does not list being shown as another size, or disabling the box.
TEST (SettingsDevices, UnlistedBufferSizeSelectsNothing)
{
    SettingsDeviceScript script;
    script.inputs.front().bufferSize = 160;
    script.storedSetupAttributes << " audioDeviceBufferSize=\"160\"";
    SettingsHarness harness (script);
    ASSERT_EQ (harness.manager().getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 160);
    auto window = harness.openWindow();
    EXPECT_EQ (window->bufferSizeBox.getSelectedId(), 0);
    EXPECT_EQ (window->bufferSizeBox.getText(), "");
    for (auto* box : { &window->bufferSizeBox, &window->sampleRateBox, &window->outputChannelsBox, &window->outputDeviceBox })
        EXPECT_TRUE (box->isEnabled());

    window->bufferSizeBox.setSelectedId (512, juce::sendNotificationSync);
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);
    EXPECT_EQ (window->bufferSizeBox.getSelectedId(), 512);
}

// Catches an input choice offered for a type that opens one combined device, and an output
// choice that leaves the input on another device.
TEST (SettingsDevices, CombinedDeviceTypeTiesTheInputToTheOutput)
{
    SettingsDeviceScript script;
    script.separateInputsAndOutputs = false;
    script.inputs = { device ("Interface", 8, 48000.0), device ("Dock", 4, 48000.0) };
    script.outputs = { device ("Interface", 2, 48000.0), device ("Dock", 2, 48000.0) };
    SettingsHarness harness (script);
    auto window = harness.openWindow();
    EXPECT_FALSE (window->inputDeviceBox.isEnabled());
    EXPECT_TRUE (window->outputDeviceBox.isEnabled());

    window->outputDeviceBox.setSelectedId (2, juce::sendNotificationSync);
    const auto setup = harness.manager().getAudioDeviceSetup();
    EXPECT_EQ (setup.outputDeviceName, "Dock");
    EXPECT_EQ (setup.inputDeviceName, "Dock");
    EXPECT_EQ (window->inputDeviceBox.getText(), "Dock");
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels().toString (2), "1111");
}

// Catches a vanished input device replaced silently by another one: the box shows the first
// device, but nothing is applied until the user picks it.
TEST (SettingsDevices, VanishedInputShowsTheFirstDeviceWithoutSwitching)
{
    SettingsDeviceScript script;
    script.inputs = { device ("Interface", 8, 48000.0), device ("Mic", 2, 48000.0) };
    script.storedSetupAttributes = "audioInputDeviceName=\"Mic\" audioOutputDeviceName=\"Interface\"";
    SettingsHarness harness (script);
    auto window = harness.openWindow();
    EXPECT_EQ (window->inputDeviceBox.getText(), "Mic");

    const int opensBefore = harness.type().log->opens;
    harness.type().unplug ("Mic");
    window->changeListenerCallback (&harness.manager());
    EXPECT_EQ (window->inputDeviceBox.getTextWhenNothingSelected(), "Interface");
    EXPECT_EQ (window->inputDeviceBox.getSelectedId(), 0) << "shown as chosen: picking it would not apply it";
    EXPECT_EQ (harness.manager().getAudioDeviceSetup().inputDeviceName, "Mic");
    EXPECT_EQ (harness.type().log->opens, opensBefore) << "the first device was applied without a choice";

    window->inputDeviceBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (harness.manager().getAudioDeviceSetup().inputDeviceName, "Interface");
}

// Catches a window that shows a device it does not use (none was chosen, or the chosen one is gone)
// and an OK that then keeps no device and calls it a success: OK opens what the boxes show.
TEST (SettingsDevices, OkOpensTheDevicesTheBoxesShow)
{
    struct Case { const char* name; const char* stored; bool unplugMic; const char* input; const char* output; };
    const Case cases[] = {
        { "no device chosen", "audioInputDeviceName=\"\" audioOutputDeviceName=\"\"", false, "Interface", "Interface" },
        { "no input chosen", "audioInputDeviceName=\"\" audioOutputDeviceName=\"Interface\"", false, "Interface", "Interface" },
        { "the chosen input gone", "audioInputDeviceName=\"Mic\" audioOutputDeviceName=\"Interface\"", true, "Interface", "Interface" },
        { "both in use", "audioInputDeviceName=\"Mic\" audioOutputDeviceName=\"Interface\"", false, "Mic", "Interface" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SettingsDeviceScript script;
        script.inputs = { device ("Interface", 8, 48000.0), device ("Mic", 2, 48000.0) };
        script.storedSetupAttributes = c.stored;
        SettingsHarness harness (script);
        auto window = harness.openWindow();
        if (c.unplugMic)
        {
            harness.type().unplug ("Mic");
            window->changeListenerCallback (&harness.manager());
        }
        EXPECT_EQ (zorvi::test::shownText (window->inputDeviceBox), c.input);
        EXPECT_EQ (zorvi::test::shownText (window->outputDeviceBox), c.output);

        zorvi::test::click (window->okButton);
        EXPECT_EQ (harness.closes, std::vector<bool> { true });
        EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
        const auto setup = harness.manager().getAudioDeviceSetup();
        EXPECT_EQ (setup.inputDeviceName, c.input);
        EXPECT_EQ (setup.outputDeviceName, c.output);
        auto* opened = harness.manager().getCurrentAudioDevice();
        ASSERT_NE (opened, nullptr) << "OK left no device open";
        EXPECT_TRUE (opened->isOpen());
        EXPECT_EQ (opened->getActiveInputChannels()[0], true) << "slot 1's input is not open";
        expectInputMapMatchesDevice (harness, c.name);
        auto stored = harness.settings().getXmlValue ("audioSetup");
        ASSERT_NE (stored, nullptr);
        EXPECT_EQ (stored->getStringAttribute ("audioInputDeviceName"), c.input) << "the device opened was not stored";
    }

    // The current type lists no device and none was chosen (a start before the JACK server came
    // up): the first device of the type that lists one is shown, and OK opens it on that type.
    SettingsHarness harness (zorvi::test::noDeviceYet ("Other"));
    ASSERT_EQ (harness.manager().getCurrentAudioDevice(), nullptr);
    ASSERT_EQ (harness.manager().getCurrentAudioDeviceType(), "Other");
    zorvi::test::plugDevice (harness.type(), "Interface", 8, 2);
    auto window = harness.openWindow();
    EXPECT_EQ (zorvi::test::shownText (window->outputDeviceBox), "Interface");
    EXPECT_EQ (zorvi::test::shownText (window->inputDeviceBox), "Interface");
    zorvi::test::click (window->okButton);
    EXPECT_EQ (harness.closes, std::vector<bool> { true });
    EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
    EXPECT_EQ (harness.manager().getCurrentAudioDeviceType(), "Fake");
    ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr) << "OK left no device open";
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getName(), "Interface");
}

// Catches a machine without devices shown as working controls, the start that opened no device
// reported as a success (no callback would run, and nothing would say so), OK that closes without a
// word while no device runs, and OK that does not open a device that came while the window was
// open, none having been chosen.
TEST (SettingsDevices, WithoutAnyDeviceEveryBoxSaysSoAndIsDisabled)
{
    for (const bool follow : { true, false })
    {
        SettingsDeviceScript script;
        script.inputs.clear();
        script.outputs.clear();
        script.storedSetupAttributes = "audioInputDeviceName=\"\" audioOutputDeviceName=\"\"";
        script.followInterfaceSampleRate = follow;
        SettingsHarness harness (script);
        EXPECT_EQ (harness.startupAlerts(), juce::StringArray ("Audio interface unavailable/No audio input or output device is available.\n"
                                                                "Open Settings to select an audio device."));
        auto window = harness.openWindow();

        struct Case { juce::ComboBox* box; const char* text; };
        const Case cases[] = {
            { &window->outputDeviceBox, "System Default" },
            { &window->inputDeviceBox, "System Default" },
            { &window->outputChannelsBox, "Default Output" },
            { &window->sampleRateBox, follow ? "AUTO \xe2\x80\x94 unavailable" : "Unavailable" },
            { &window->bufferSizeBox, "" },
        };
        for (const auto& c : cases)
        {
            EXPECT_EQ (c.box->getText(), juce::String::fromUTF8 (c.text));
            EXPECT_FALSE (c.box->isEnabled()) << c.text;
        }
        for (auto& box : window->slotInputBoxes)
            EXPECT_FALSE (box.isEnabled());

        // Nothing to open is not an error of the window: OK closes, keeping its other choices, and
        // says why no device runs (closing without a word left LEARN and RECORD doing nothing).
        zorvi::test::click (window->bpmStepper.getPlusButton());
        const int bpm = harness.processor().previewBpm.load();
        zorvi::test::click (window->okButton);
        EXPECT_EQ (harness.closes, std::vector<bool> { true });
        EXPECT_EQ (harness.processor().previewBpm.load(), bpm);
        EXPECT_EQ (harness.alerts.messages, juce::StringArray ("Audio interface unavailable/No audio input or output device is available.\n"
                                                                "Open Settings to select an audio device."));

        // A device that comes while the window is open (an audio server started, an interface
        // plugged in), with none chosen and the boxes filled before: OK opens it and says nothing.
        harness.alerts.messages.clear();
        auto again = harness.openWindow();
        EXPECT_EQ (zorvi::test::shownText (again->outputDeviceBox), "System Default");
        zorvi::test::plugDevice (harness.type(), "Interface", 8, 2);
        zorvi::test::click (again->okButton);
        EXPECT_EQ (harness.closes, (std::vector<bool> { true, true }));
        EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
        ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr) << "OK left no device open";
        EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getName(), "Interface");
        EXPECT_TRUE (harness.manager().getCurrentAudioDevice()->getActiveInputChannels()[0]) << "slot 1's input is not open";
    }

    SettingsHarness harness;
    auto window = harness.openWindow();
    window->updateDeviceBox (window->inputDeviceBox, nullptr, true);
    EXPECT_EQ (describeItems (window->inputDeviceBox), juce::StringArray ("1:System Default"));
    EXPECT_FALSE (window->inputDeviceBox.isEnabled());
}

// Catches an apply that leaves inputs closed (they could not be metered or chosen), more than 32
// opened, or a processor input map that no longer matches the device, after any choice.
TEST (SettingsDevices, EveryApplyOpensAllInputsAndRefreshesTheInputMap)
{
    SettingsDeviceScript script;
    script.inputs = { device ("Interface", 40, 48000.0), device ("Dock", 3, 48000.0) };
    script.outputs = { device ("Interface", 4, 48000.0), device ("Speakers", 2, 48000.0) };
    script.inputs[0].refusedRates = { 96000.0 };
    SettingsHarness harness (script);
    auto window = harness.openWindow();

    struct Case { const char* name; std::function<void()> choose; int openInputs; };
    const Case cases[] = {
        { "opening", [] {}, 32 },
        { "buffer", [&] { window->bufferSizeBox.setSelectedId (512, juce::sendNotificationSync); }, 32 },
        { "output channels", [&] { window->outputChannelsBox.setSelectedId (3002, juce::sendNotificationSync); }, 32 },
        { "manual rate", [&] { window->sampleRateBox.setSelectedId (44100, juce::sendNotificationSync); }, 32 },
        { "refused rate", [&] { window->sampleRateBox.setSelectedId (96000, juce::sendNotificationSync); }, 32 },
        { "output device", [&] { window->outputDeviceBox.setSelectedId (2, juce::sendNotificationSync); }, 32 },
        { "input device", [&] { window->inputDeviceBox.setSelectedId (2, juce::sendNotificationSync); }, 3 },
    };
    for (const auto& c : cases)
    {
        c.choose();
        ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr) << c.name;
        EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels(), bits (c.openInputs)) << c.name;
        expectInputMapMatchesDevice (harness, c.name);
    }
    EXPECT_EQ (harness.alerts.messages, juce::StringArray ("Audio Settings/The device refused 96000 Hz"));
}

//==============================================================================
// Several device types (ALSA and JACK on Linux)

namespace
{
/** The fake interface beside a second type, "JACK", whose server offers "system". */
SettingsDeviceScript twoTypes (bool serverAnswers, const juce::String& openError = {})
{
    SettingsDeviceScript script;
    script.secondTypeName = "JACK";
    if (serverAnswers)
    {
        auto system = device ("system", 32, 48000.0, { 48000.0 });
        system.openError = openError;
        script.secondTypeDevices.push_back (system);
    }
    return script;
}
} // namespace

// Catches device boxes that offer only the current type's devices (so that a JACK server can never
// be chosen), headings shown where only one type lists devices, and identifiers of the current
// type that move when other types are listed.
TEST (SettingsDevicesOfSeveralTypes, BoxesListEveryTypesDevicesUnderItsName)
{
    struct Case { const char* name; bool serverAnswers; juce::StringArray menu; };
    const Case cases[] = {
        { "JACK server running", true, { "[Fake]", "1:Interface", "[JACK]", "2:system" } },
        { "no JACK server", false, { "1:Interface" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SettingsHarness harness (twoTypes (c.serverAnswers));
        auto window = harness.openWindow();
        for (auto* box : { &window->inputDeviceBox, &window->outputDeviceBox })
        {
            EXPECT_EQ (zorvi::test::describeMenu (*box), c.menu);
            EXPECT_EQ (box->getSelectedId(), 1);
            EXPECT_EQ (box->getText(), "Interface");
            EXPECT_TRUE (box->isEnabled());
        }
    }
}

// Catches a choice of another type's device that is applied on the current type (no such device),
// leaves the other side on a device of the old type, or is not undone by CANCEL.
TEST (SettingsDevicesOfSeveralTypes, ChoosingADeviceOfAnotherTypeSwitchesTheType)
{
    SettingsHarness harness (twoTypes (true));
    auto window = harness.openWindow();

    window->inputDeviceBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
    EXPECT_EQ (harness.manager().getCurrentAudioDeviceType(), "JACK");
    const auto setup = harness.manager().getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "system");
    EXPECT_EQ (setup.outputDeviceName, "system");
    ASSERT_TRUE (zorvi::standalone::isAudioDeviceOpen (harness.manager()));
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels(), bits (32)) << "not every input is open for the meters";
    expectInputMapMatchesDevice (harness, "after the switch");
    EXPECT_EQ (window->inputDeviceBox.getText(), "system");
    EXPECT_EQ (window->outputDeviceBox.getText(), "system");

    window->cancelAndClose();
    EXPECT_EQ (harness.manager().getCurrentAudioDeviceType(), "Fake");
    EXPECT_EQ (harness.manager().getAudioDeviceSetup().inputDeviceName, "Interface");
    EXPECT_TRUE (zorvi::standalone::isAudioDeviceOpen (harness.manager()));
}

// Catches a refused choice of another type's device that is not said, or that leaves the program
// on the other type without a device instead of the one that ran.
TEST (SettingsDevicesOfSeveralTypes, ARefusedDeviceOfAnotherTypeIsSaidAndTheOldOneRunsAgain)
{
    SettingsHarness harness (twoTypes (true, "Cannot connect to the server"));
    auto window = harness.openWindow();

    window->outputDeviceBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (harness.alerts.messages, juce::StringArray ("Audio Settings/Cannot connect to the server"));
    EXPECT_EQ (harness.manager().getCurrentAudioDeviceType(), "Fake");
    EXPECT_EQ (harness.manager().getAudioDeviceSetup().outputDeviceName, "Interface");
    EXPECT_TRUE (zorvi::standalone::isAudioDeviceOpen (harness.manager()));
    EXPECT_EQ (window->outputDeviceBox.getText(), "Interface");
    expectInputMapMatchesDevice (harness, "after the refusal");
}

// Catches a failed comparison of alert lists that prints the arrays' bytes instead of their texts
// (a failure seen once under load could not be told from the one expected).
TEST (SettingsAlertList, AFailedComparisonShowsEveryTextReadably)
{
    struct Case { juce::StringArray texts; const char* printed; };
    const Case cases[] = {
        { {}, "0 texts {}" },
        { { "Audio Settings/Cannot connect" }, "1 text { \"Audio Settings/Cannot connect\" }" },
        { { "A/line 1\nline 2", "B/say \"x\"\t\\" }, "2 texts { \"A/line 1\\nline 2\", \"B/say \\\"x\\\"\\t\\\\\" }" },
        { { juce::String::fromUTF8 ("Interface \xe2\x80\x94 unavailable"), juce::String::charToString (0x1b) },
          "2 texts { \"Interface \xe2\x80\x94 unavailable\", \"\\x1b\" }" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (::testing::PrintToString (c.texts), c.printed);
    EXPECT_EQ (::testing::PrintToString (juce::String ("OK\n")), "\"OK\\n\"");
}

namespace
{
/** The test's JACK server, which a test suspends to stall it. */
class SettingsDevicesBesideAStalledJackServer : public zorvi::test::jack::JackServerFixture
{
};
} // namespace

// Catches a refusal by a device that is not the program's JACK device said as "The JACK server is
// not answering" because a call of the program into a stalled JACK server (a scan, the close of a
// device of an earlier session) was still waiting meanwhile: the user would be told to wait for a
// server that has nothing to do with the device refused.
TEST_F (SettingsDevicesBesideAStalledJackServer, ARefusalOfAnotherDeviceIsSaidInItsOwnWords)
{
    SettingsHarness harness (twoTypes (true, "Cannot connect to the server"));
    auto window = harness.openWindow();
    auto jack = zorvi::standalone::createJackAudioDeviceType();
    {
        // The program's JACK type asks the stalled server for its devices: the open of its client
        // is left waiting for the server's answer, which cannot come while the server is stopped.
        zorvi::test::jack::SuspendedServer suspended (server.getPid(), 120000);
        jack->scanForDevices();
        ASSERT_TRUE (zorvi::standalone::isJackServerNotAnswering());

        window->outputDeviceBox.setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (harness.alerts.messages, juce::StringArray ("Audio Settings/Cannot connect to the server"));
        EXPECT_EQ (harness.manager().getCurrentAudioDeviceType(), "Fake");
        EXPECT_TRUE (zorvi::standalone::isAudioDeviceOpen (harness.manager()));
        EXPECT_EQ (window->outputDeviceBox.getText(), "Interface");
        EXPECT_FALSE (suspended.watchdogFired());
    }
    // Resumed, the server answers the open left waiting, and the program closes what it made.
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([] { return ! zorvi::standalone::isJackServerNotAnswering(); }, 60000));
}

// Catches a buffer size or rate that the device did not take dropped without a word (a JACK server
// keeps its own buffer: BUFFER 512 on a 256 server shows 256 again), a message for a choice that
// was taken, and more than one message for one apply.
TEST (SettingsDevices, AChoiceTheDeviceDidNotTakeIsSaid)
{
    struct Case { const char* name; std::vector<int> bufferSizes; double keptRate; juce::ComboBox* (*box) (MinimalAudioSettingsComponent&); int id; const char* said; };
    const Case cases[] = {
        { "buffer kept", { 256 }, 0.0, [] (auto& w) { return &w.bufferSizeBox; }, 512, "Audio Settings/The audio interface kept 256 samples." },
        { "buffer taken", {}, 0.0, [] (auto& w) { return &w.bufferSizeBox; }, 512, nullptr },
        { "rate kept", {}, 48000.0, [] (auto& w) { return &w.sampleRateBox; }, 44100, "Audio Settings/The audio interface kept 48.0 kHz." },
        { "rate taken", {}, 0.0, [] (auto& w) { return &w.sampleRateBox; }, 44100, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SettingsDeviceScript script;
        for (auto* list : { &script.inputs, &script.outputs })
            for (auto& profile : *list)
            {
                profile.bufferSizes = c.bufferSizes;
                profile.keptRate = c.keptRate;
            }
        SettingsHarness harness (script);
        auto window = harness.openWindow();
        c.box (*window)->setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (harness.alerts.messages, c.said != nullptr ? juce::StringArray (c.said) : juce::StringArray());
    }
}
