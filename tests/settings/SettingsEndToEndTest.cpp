// The settings window on a real audio device: a JACK server of the test's own (dummy backend,
// 32 capture ports, 256-frame periods) opened by the shell's holder, a tone played into the third
// input by the project's JACK player, and the window's meters, OK and buffer choice on it.

#include "SettingsTestSupport.h"

#include "support/JackTestSupport.h"
#include "ui/settings/InputChannelPopupItem.h"

using zorvi::test::click;
using zorvi::test::getPopupRows;
using zorvi::test::jack::JackServerFixture;
using zorvi::test::SettingsDeviceScript;
using zorvi::test::SettingsHarness;

namespace
{
/** Three seconds of a 440 Hz tone at -6 dBFS, 48 kHz mono 16-bit. */
juce::File writeToneFile (const juce::File& file)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> audio (1, (int) (3.0 * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

SettingsDeviceScript jackSystem()
{
    SettingsDeviceScript script;
    script.deviceType = "JACK";
    script.storedSetupAttributes = "audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"";
    return script;
}
} // namespace

// Catches meters that do not show audio arriving at a real input, an OK that opens other inputs
// than those up to the slot's, a slot given the wrong input, and a buffer size the server cannot
// run shown as chosen.
TEST_F (JackServerFixture, SettingsWindowMetersChoosesAnInputAndKeepsTheServersBuffer)
{
    const auto player = zorvi::test::jack::buildFolder().getChildFile ("tests/zq_jack_player");
    if (! player.existsAsFile())
        GTEST_SKIP() << "the test player is not built: " << player.getFullPathName();

    SettingsHarness harness (jackSystem());
    ASSERT_TRUE (harness.startupAlerts().isEmpty()) << harness.startupAlerts().joinIntoString ("\n");
    ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr);
    ASSERT_EQ (harness.manager().getCurrentDeviceTypeObject()->getTypeName(), "JACK");

    auto window = harness.openWindow();
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits(), 32)
        << "the window did not open every input for metering";
    EXPECT_EQ (window->sampleRateBox.getText(), "AUTO 48.0 kHz");

    // A tone into input 3 raises that row's meter, and no other. The rows are looked up afresh on
    // every poll: a device notification rebuilds the box's items (and so its rows) while we wait.
    const auto row = [&window] (size_t index) -> InputChannelPopupItem*
    {
        auto rows = getPopupRows (window->slotInputBoxes[0]);
        return index < rows.size() ? rows[index] : nullptr;
    };
    ASSERT_NE (row (4), nullptr);
    ASSERT_EQ (row (3)->getChannel(), 2);
    ASSERT_EQ (row (4)->getChannel(), 3);

    const auto tone = writeToneFile (sandbox.root().getChildFile ("tone.wav"));
    zorvi::test::ScopedChildProcess playing;
    ASSERT_TRUE (playing.start (zorvi::test::jack::makePlayerCommand (tone, zorvi::test::jack::programPort ("in_3")), tone.getSiblingFile ("player.log")));
    float mono3Level = 0.0f, mono4Level = 0.0f;
    const bool raised = zorvi::test::pumpMessagesUntil ([&]
    {
        auto* mono3 = row (3);
        auto* mono4 = row (4);
        if (mono3 == nullptr || mono4 == nullptr)
            return false;
        mono3->timerCallback();
        mono4->timerCallback();
        mono3Level = mono3->getLevel();
        mono4Level = mono4->getLevel();
        return mono3Level > 0.8f;
    }, 10000);
    playing.stop();
    EXPECT_TRUE (raised) << "row level " << mono3Level << ", input level " << harness.processor().getInputLevelDb (2) << " dB";
    EXPECT_EQ (mono4Level, 0.0f);

    // BUFFER 512 on a server running 256: the server keeps its size, the box shows it and the
    // window says so.
    window->bufferSizeBox.setSelectedId (512, juce::sendNotificationSync);
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (window->bufferSizeBox.getSelectedId(), 256);
    EXPECT_EQ (harness.alerts.messages, juce::StringArray ("Audio Settings/The audio interface kept 256 samples."));
    harness.alerts.messages.clear();

    // SL1 on Mono 3, then OK: inputs 1 to 3 open and the slot records the third.
    window->slotInputBoxes[0].setSelectedId (1002, juce::sendNotificationSync);
    click (window->okButton);
    ASSERT_EQ (harness.closes, std::vector<bool> { true });
    EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
    EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getActiveInputChannels().toString (2), "111");
    EXPECT_EQ (harness.processor().getCaptureSlotInfo (0).inputChannel, 2);
    EXPECT_EQ (harness.processor().inputChannelMap[2].load(), 2);
    EXPECT_EQ (harness.processor().inputChannelMap[3].load(), -1);
}
