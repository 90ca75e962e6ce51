// The audio device going away under the settings window: the JACK server of the test's own drops
// the program's client, as an audio interface disappears mid-session, and the window, its OK and
// the processor carry on without the device.

#include "SettingsTestSupport.h"

#include "support/JackTestSupport.h"

#include "app/AudioDeviceLossGuard.h"

#include <csignal>
#include <thread>

using zorvi::test::click;
using zorvi::test::device;
using zorvi::test::jack::JackServerFixture;
using zorvi::test::jack::LosslessJackServerFixture;
using zorvi::test::SettingsDeviceScript;
using zorvi::test::SettingsHarness;

namespace
{
SettingsDeviceScript jackSystem()
{
    SettingsDeviceScript script;
    script.deviceType = "JACK";
    script.storedSetupAttributes = "audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"";
    return script;
}

/** Files `count` one-slot takes of rising level into the processor's library. */
void fileTakes (ZorviQuendalAudioProcessor& processor, int count)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    for (int n = 0; n < count; ++n)
    {
        ZorviQuendalAudioProcessor::CapturedSample sample;
        const float peak = 0.2f + 0.2f * (float) n;
        sample.audio.writable().setSize (1, 480);
        sample.audio.writable().clear();
        sample.audio.writable().setSample (0, 10, peak);
        sample.raw = sample.audio;
        sample.sampleRate = 48000.0;
        sample.slotChannelStarts[0] = 0;
        sample.slotChannelCounts[0] = 1;
        sample.slotPeaks[0] = peak;
        sample.peak = peak;
        sample.sourceOrder = n;
        processor.samples.push_back (std::move (sample));
    }
    processor.nextSourceOrder = count;
    processor.rebuildMatrixLocked();
}

juce::String describeLibrary (ZorviQuendalAudioProcessor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    juce::String text;
    for (const auto& sample : processor.samples)
        text << sample.sourceOrder << ":" << sample.peak << ":" << sample.audio.getNumSamples() << " ";
    return text;
}
} // namespace

// Catches a device kept after it closed itself on a driver thread (as JUCE's JACK device does when
// its server drops the client), and a device let go when the program itself closed it.
TEST (SettingsDeviceLoss, ADeviceClosedOnADriverThreadIsLetGoAndOneClosedByTheProgramIsKept)
{
    for (const bool onDriverThread : { true, false })
    {
        SCOPED_TRACE (onDriverThread ? "driver thread" : "message thread");
        SettingsHarness harness;
        auto& processor = harness.processor();
        fileTakes (processor, 2);
        const auto library = describeLibrary (processor);
        auto window = harness.openWindow();
        auto* device = harness.manager().getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);

        if (onDriverThread)
        {
            // The release is posted to the message thread, and the window refreshes on it.
            std::thread ([device] { device->close(); }).join();
            EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&]
            {
                return harness.manager().getCurrentAudioDevice() == nullptr && ! window->bufferSizeBox.isEnabled();
            }, 5000));
        }
        else
        {
            device->close();
            EXPECT_FALSE (zorvi::standalone::releaseLostAudioDevice (harness.manager()));
            EXPECT_EQ (harness.manager().getCurrentAudioDevice(), device);
        }
        EXPECT_EQ (describeLibrary (processor), library);
        EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
    }
}

// Catches a second alert each time Settings is opened while the device is gone (the loss was said
// already, and at 200 % the alert came at 100 %), a device box that shows "System Default" instead
// of what became of the chosen device, and a CANCEL that says again that it cannot open it. OK, the
// user's own step, still says why it cannot apply.
TEST (SettingsDeviceLoss, OpenedWhileTheDeviceIsGoneTheBoxesSaySoWithoutAnAlert)
{
    SettingsHarness harness;
    auto& processor = harness.processor();
    fileTakes (processor, 2);
    const auto library = describeLibrary (processor);
    // The interface goes away: its driver closes the device on a thread of its own, and it leaves
    // the list of devices.
    auto* device = harness.manager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    std::thread ([device] { device->close(); }).join();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return harness.manager().getCurrentAudioDevice() == nullptr; }, 5000));
    harness.type().unplug ("Interface");

    const auto unavailable = juce::String::fromUTF8 ("Interface \xe2\x80\x94 unavailable");
    for (int opening = 1; opening <= 2; ++opening)
    {
        SCOPED_TRACE ("opening " + juce::String (opening));
        auto window = harness.openWindow (0, 2.0f);
        zorvi::test::pumpMessages (100);
        EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
        EXPECT_EQ (zorvi::test::shownText (window->outputDeviceBox), unavailable);
        EXPECT_EQ (zorvi::test::shownText (window->inputDeviceBox), unavailable);
        EXPECT_FALSE (window->bufferSizeBox.isEnabled());

        click (window->okButton);
        EXPECT_EQ (harness.alerts.messages,
                   juce::StringArray ("Audio Settings/Cannot read the interface sample rate. Check that the audio interface is available."));
        harness.alerts.messages.clear();
        click (window->cancelButton);
        zorvi::test::pumpMessages (100);
        EXPECT_EQ (harness.closes.size(), (size_t) opening);
        EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
    }
    EXPECT_EQ (describeLibrary (processor), library);
}

// Catches an alert of the window's own opening drawn at 100 % in a window at 200 %: said before the
// editor gave the window its size, it took the scale of a window without one.
TEST (SettingsDeviceLoss, AFailureAtOpeningIsSaidAtTheWindowsScale)
{
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (scale);
        // The device runs at a rate the output offers; following the interface's own rate, which
        // the output cannot run at, the opening's reopen for the meters fails.
        SettingsDeviceScript script;
        script.inputs = { device ("Interface", 8, 48000.0, { 44100.0, 48000.0 }) };
        script.outputs = { device ("Interface", 2, 48000.0, { 44100.0 }) };
        script.followInterfaceSampleRate = false;
        std::vector<float> scales; // outlives the harness, which puts the alert hook back
        SettingsHarness harness (script);
        ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr);
        harness.settings().setValue ("followInterfaceSampleRate", true);
        zorvi::ui::getSettingsAlerts().showMessage = [&scales] (const juce::String&, const juce::String&, juce::Component* associated) -> juce::Component* {
            auto* window = dynamic_cast<MinimalAudioSettingsComponent*> (associated);
            scales.push_back (window != nullptr ? window->getUiScale() : 0.0f);
            return nullptr;
        };
        auto window = harness.openWindow (0, scale);
        EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&scales] { return ! scales.empty(); }, 5000)) << "the failure was not said";
        zorvi::test::pumpMessages (50);
        EXPECT_EQ (scales, std::vector<float> { scale });
    }
}

// Catches a crash when the server goes away under an open device: JUCE's device stays in the
// manager with a port update queued, and the next device scan or rate probe let libjack free what
// that update reads. The device must be let go, the window must show it unavailable, OK must say
// why it cannot apply, and the library must stay as it was.
TEST_F (JackServerFixture, SettingsWindowLetsGoOfADeviceWhoseServerWentAway)
{
    SettingsHarness harness (jackSystem());
    ASSERT_TRUE (harness.startupAlerts().isEmpty()) << harness.startupAlerts().joinIntoString ("\n");
    ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr);
    auto& processor = harness.processor();
    fileTakes (processor, 3);
    const auto library = describeLibrary (processor);

    auto window = harness.openWindow();
    ASSERT_TRUE (window->bufferSizeBox.isEnabled());

    // The server stops, as an interface is unplugged: it disconnects the program's ports, which
    // queues an update in JUCE's device, and then drops the client.
    server.stop();
    const bool released = zorvi::test::pumpMessagesUntil ([&]
    {
        return harness.manager().getCurrentAudioDevice() == nullptr && ! window->bufferSizeBox.isEnabled();
    }, 10000);
    ASSERT_TRUE (released) << "the device of the stopped server was kept, or the window still offers it";

    EXPECT_FALSE (processor.isAudioCallbackPrepared()) << "the processor still counts on a running device";
    EXPECT_EQ (window->sampleRateBox.getText(), juce::String::fromUTF8 ("AUTO \xe2\x80\x94 unavailable"));

    // OK cannot open the device of a server that is gone: the window says so and stays open.
    click (window->okButton);
    EXPECT_TRUE (harness.closes.empty());
    EXPECT_EQ (harness.alerts.messages,
               juce::StringArray ("Audio Settings/Cannot read the interface sample rate. Check that the audio interface is available."));
    EXPECT_EQ (harness.manager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (describeLibrary (processor), library);
    EXPECT_EQ (processor.getCaptureSlotInfo (0).inputChannel, 0);
}

namespace
{
/** A synchronous server that gives up on a silent client after 3 s (its own waits are multiples of
    that), so that the drop below happens within about a minute and a half. */
class SynchronousServerFixture : public LosslessJackServerFixture
{
protected:
    SynchronousServerFixture() { losslessTimeoutMs = 3000; }
};
} // namespace

// Catches a crash when a synchronous server that times out on a client killed mid-cycle drops the
// program's client without calling its shutdown callback: the next client opened by a device scan
// or rate probe lets libjack free the dropped client, and a device that went on using it (as the
// framework's JACK device did at its next open) would crash. Slow: the server's time-outs.
TEST_F (SynchronousServerFixture, SettingsWindowSurvivesASynchronousServerDroppingTheClient)
{
    SettingsHarness harness (jackSystem());
    ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr);
    fileTakes (harness.processor(), 2);
    const auto library = describeLibrary (harness.processor());
    auto window = harness.openWindow();
    const auto hits = zorvi::test::jack::writeHitsFile (sandbox.root().getChildFile ("hits.wav"), 3);
    zorvi::test::ScopedChildProcess playing;
    ASSERT_TRUE (playing.start (zorvi::test::jack::makePlayerCommand (hits, zorvi::test::jack::programPort ("in_1")), hits.getSiblingFile ("player.log")));
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return zorvi::test::jack::connectionsInto (zorvi::test::jack::programClient()).contains ("in_1<-" + zorvi::test::jack::playerPort()); }, 10000));
    ::kill (playing.getPid(), SIGKILL);

    window->bufferSizeBox.setSelectedId (512, juce::sendNotificationSync);
    click (window->okButton);
    zorvi::test::pumpMessages (200);
    EXPECT_NE (harness.processor().getCaptureSlotInfo (0).inputChannel, -2);
    EXPECT_EQ (describeLibrary (harness.processor()), library);
}

// Catches a server that cannot be opened again after it stopped and came back (a user restarting
// it to change its rate): the window must list it anew, and OK must open it at its new rate.
TEST_F (JackServerFixture, SettingsWindowOpensAServerThatStoppedAndCameBack)
{
    for (const bool openDuringLoss : { false, true })
    {
        SCOPED_TRACE (openDuringLoss ? "window open while the server is away" : "window opened after the server came back");
        SettingsHarness harness (jackSystem());
        ASSERT_TRUE (harness.startupAlerts().isEmpty()) << harness.startupAlerts().joinIntoString ("\n");
        std::unique_ptr<MinimalAudioSettingsComponent> window;
        if (openDuringLoss)
            window = harness.openWindow();

        server.stop();
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return harness.manager().getCurrentAudioDevice() == nullptr; }, 10000));
        const double rate = openDuringLoss ? 44100.0 : 48000.0;
        ASSERT_TRUE (startServer (rate)) << describeServer();
        if (! openDuringLoss)
            window = harness.openWindow();

        click (window->okButton);
        EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
        ASSERT_NE (harness.manager().getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (harness.manager().getCurrentAudioDevice()->getCurrentSampleRate(), rate);
    }
}

// Catches a program started while its JACK server was not running whose settings window, once the
// server is up, shows the server's device ("system") while OK opens nothing and closes without a
// word (no port on the server): OK opens the device shown, with the ports of the slots' inputs.
TEST_F (JackServerFixture, SettingsOkOpensAServerStartedAfterTheProgram)
{
    server.stop();
    SettingsHarness harness (jackSystem());
    ASSERT_EQ (harness.manager().getCurrentAudioDevice(), nullptr);
    EXPECT_FALSE (harness.startupAlerts().isEmpty()) << "a start without its server was not said";
    ASSERT_TRUE (startServer (zorvi::test::jack::serverRate)) << describeServer();

    auto window = harness.openWindow();
    EXPECT_EQ (zorvi::test::shownText (window->outputDeviceBox), "system");
    EXPECT_EQ (zorvi::test::shownText (window->inputDeviceBox), "system");
    click (window->okButton);
    EXPECT_EQ (harness.closes, std::vector<bool> { true });
    EXPECT_TRUE (harness.alerts.messages.isEmpty()) << harness.alerts.messages.joinIntoString ("\n");
    auto* device = harness.manager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr) << "OK opened nothing";
    EXPECT_EQ (device->getName(), "system");
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([] {
        return zorvi::test::jack::connectionsInto (zorvi::test::jack::programClient()).contains ("in_1<-system:capture_1");
    }, 10000)) << zorvi::test::jack::listPortsWithConnections().joinIntoString ("\n");
    EXPECT_EQ (harness.processor().inputChannelMap[0].load(), 0) << "the processor does not read the slot's input";
}
