// End to end with the built program: its scan-worker switch, and a real audio device (a JACK
// server with the dummy backend, 32 capture ports) opened by the application started as a program
// and by the processor recording synthetic hits played into its first input by the project's own
// JACK player.

#include "app/ApplicationSettings.h"
#include "app/AudioDeviceStartup.h"
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "support/JackTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace zorvi::standalone;
using zorvi::test::ScopedChildProcess;
using zorvi::test::ScopedEnvironmentVariable;

using namespace zorvi::test::jack;

// Catches a program that does not open the stored JACK device, or opens every input of the
// interface instead of the inputs its slots record from (the factory slots use input 1 only).
TEST_F (JackServerFixture, ApplicationOpensTheJackDeviceWithTheSlotsInputs)
{
    const auto app = buildFolder().getChildFile ("ZorviQuendal_artefacts/Release/Standalone/Zorvi Quendal");
    if (! app.existsAsFile())
        GTEST_SKIP() << "the application is not built: " << app.getFullPathName();

    {
        SharedPropertiesFile settings (getApplicationSettingsOptions());
        settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
        ASSERT_TRUE (settings.saveMerged());
    }

    // A display of the test's own when none is given (ctest normally runs under xvfb-run).
    ScopedChildProcess display;
    std::unique_ptr<ScopedEnvironmentVariable> displayVariable;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        const auto xvfb = findProgram ("Xvfb");
        if (xvfb == juce::File())
            GTEST_SKIP() << "no display and no Xvfb";
        const auto log = sandbox.root().getChildFile ("xvfb.log");
        ASSERT_TRUE (display.start ({ xvfb.getFullPathName(), "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, log));
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return log.loadFileAsString().trim().containsOnly ("0123456789") && log.loadFileAsString().trim().isNotEmpty(); }, 10000));
        displayVariable = std::make_unique<ScopedEnvironmentVariable> ("DISPLAY", ":" + log.loadFileAsString().trim());
    }

    ScopedChildProcess application;
    const auto appLog = sandbox.root().getChildFile ("app.log");
    ASSERT_TRUE (application.start ({ app.getFullPathName() }, appLog));

    // The device first opens with the stored setup's channels, then with the slots' inputs.
    const juce::StringArray slotInputs ("in_1<-system:capture_1");
    const bool connected = zorvi::test::pumpMessagesUntil ([&] { return connectionsInto ("Zorvi Quendal") == slotInputs; }, 20000);
    const auto connections = connectionsInto ("Zorvi Quendal");
    const auto ports = listPortsWithConnections();
    EXPECT_TRUE (application.isRunning()) << appLog.loadFileAsString();
    application.stop();

    ASSERT_TRUE (connected) << connections.joinIntoString (", ") << "\n" << appLog.loadFileAsString();
    EXPECT_EQ (connections, slotInputs) << connections.joinIntoString (", ");
    EXPECT_TRUE (ports.contains ("Zorvi Quendal:in_32")) << "the interface's 32 inputs were not offered";
}

// Catches a broken path from a real device to the matrix: device opened on the slots' inputs,
// floors learned on the device's audio thread, listening, and 25 hits filling a 5 x 5 matrix in
// the order they were played. Listening is switched on directly (the LISTEN operation is not part
// of the shell); filing hits needs the live capture path and the test is skipped without it.
TEST_F (JackServerFixture, HitsPlayedIntoTheFirstInputFillTheMatrixInOrder)
{
    const auto player = buildFolder().getChildFile ("tests/zq_jack_player");
    if (! player.existsAsFile())
        GTEST_SKIP() << "the test player is not built: " << player.getFullPathName();

    juce::AudioDeviceManager manager;
    ZorviQuendalAudioProcessor processor;
    auto saved = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
    const auto result = openStartupAudioDevice (manager, saved.get(), true);
    ASSERT_EQ (result.error, "");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentSampleRate(), serverRate);
    applyStartupProcessorState (processor, manager);

    juce::AudioProcessorPlayer audioPlayer;
    audioPlayer.setProcessor (&processor);
    manager.addAudioCallback (&audioPlayer);
    // However the test ends, the device stops calling the player before the player goes.
    struct Disconnect
    {
        juce::AudioDeviceManager& manager;
        juce::AudioProcessorPlayer& player;
        ~Disconnect()
        {
            manager.removeAudioCallback (&player);
            player.setProcessor (nullptr);
        }
    } disconnect { manager, audioPlayer };

    juce::PropertySet settings;
    StandaloneDeviceSync sync (processor);
    const StandaloneDeviceContext context { manager, &settings, {} };
    ASSERT_EQ (sync.applyCurrentSlotInputsToAudioDevice (context), "");
    sync.syncStandaloneAudioDeviceState (context, false);
    ASSERT_EQ (getActiveStandaloneInputChannels (manager).toString (2), "1");
    EXPECT_EQ (processor.inputChannelMap[0].load(), 0);
    EXPECT_EQ (connectionsInto ("Zorvi Quendal"), juce::StringArray ("in_1<-system:capture_1"));

    processor.startNoiseFloorLearn (0);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.areActiveNoiseFloorsLearned(); }, 20000))
        << "the noise floors were not learned on the device's audio thread";
    EXPECT_FALSE (sync.syncStandaloneAudioDeviceState (context, true)) << "an unchanged device counted as a change";
    processor.setListening (true);
    ASSERT_TRUE (processor.listening.load()) << "listening was refused with the floors learned";

    const auto hits = writeHitsFile (sandbox.root().getChildFile ("hits.wav"), 25);
    ASSERT_EQ (play (hits, "Zorvi Quendal:in_1", 120000), 0);
    zorvi::test::pumpMessagesUntil ([&] { return processor.filledCellCount.load() >= 25; }, 10000);
    manager.removeAudioCallback (&audioPlayer);

    ASSERT_EQ (processor.columns.load(), 5);
    ASSERT_EQ (processor.rows.load(), 5);
    EXPECT_EQ (processor.filledCellCount.load(), 25);

    const std::lock_guard<std::mutex> lock (processor.samplesMutex);
    ASSERT_EQ (processor.samples.size(), 25u);
    int previousOrder = -1;
    float previousPeak = 0.0f;
    for (int column = 0; column < 5; ++column)
    {
        for (int row = 0; row < 5; ++row)
        {
            const int index = processor.matrixTable[(size_t) (column + row * ZorviQuendalAudioProcessor::maxMatrixSize)].sampleIndex;
            ASSERT_GE (index, 0) << "cell " << column << "," << row << " is empty";
            const auto& sample = processor.samples[(size_t) index];
            EXPECT_GT (sample.sourceOrder, previousOrder) << "cell " << column << "," << row << " was filled out of order";
            EXPECT_GT (sample.peak, previousPeak) << "cell " << column << "," << row << " holds a quieter hit than the cell before";
            previousOrder = sample.sourceOrder;
            previousPeak = sample.peak;
        }
    }
}

// Catches a scan-worker start that builds the application (settings, window, device) or never
// ends: until the VST3 worker exists, the program answers every scan request as unservable.
TEST (ProgramStart, ScanWorkerSwitchEndsAtOnceWithoutTouchingTheSettings)
{
    const auto app = buildFolder().getChildFile ("ZorviQuendal_artefacts/Release/Standalone/Zorvi Quendal");
    if (! app.existsAsFile())
        GTEST_SKIP() << "the application is not built: " << app.getFullPathName();

    zorvi::test::ScopedSettingsSandbox sandbox;
    int exitCode = -1;
    zorvi::test::runAndCapture ({ app.getFullPathName(), "--zorvi-vst3-scan-worker" }, exitCode, 20000);
    EXPECT_EQ (exitCode, 3);
    EXPECT_FALSE (getApplicationSettingsFile().existsAsFile());
}

// Catches an end-to-end run that hangs for good on a helper program that stops writing without
// ending (JACK clients can deadlock while they close): it is killed after its timeout and what it
// printed is kept.
TEST (ProgramRunner, AProgramThatNeverEndsIsKilledAndItsOutputKept)
{
    int exitCode = 0;
    const auto output = zorvi::test::runAndCapture ({ "/bin/sh", "-c", "echo ready; exec sleep 600" }, exitCode, 300);
    EXPECT_EQ (output.trim(), "ready");
    EXPECT_EQ (exitCode, -1);
}
