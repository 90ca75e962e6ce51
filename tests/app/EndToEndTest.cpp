// End to end with the built program: its scan-worker switch, and a real audio device (a JACK
// server with the dummy backend, 32 capture ports) opened by the application started as a program
// and by the processor recording synthetic hits played into its first input by the project's own
// JACK player.

#include "app/ApplicationSettings.h"
#include "app/AudioDeviceStartup.h"
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "support/InstrumentTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace zorvi::standalone;
using zorvi::test::ScopedChildProcess;
using zorvi::test::ScopedEnvironmentVariable;

namespace
{
constexpr double serverRate = 48000.0;

juce::File findProgram (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {}))
    {
        const auto candidate = juce::File (folder).getChildFile (name);
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}

juce::File buildFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("ZQ_BINARY_DIR", {});
    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);
    // Run by hand from build/tests: the build folder is the program's grandparent.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

/** The JACK ports and their connections as jack_lsp -c lists them. */
juce::StringArray listPortsWithConnections()
{
    int exitCode = -1;
    const auto output = zorvi::test::runAndCapture ({ findProgram ("jack_lsp").getFullPathName(), "-c" }, exitCode, 5000);
    return exitCode == 0 ? juce::StringArray::fromLines (output) : juce::StringArray();
}

/** Inputs of a client and the ports connected to them, "in_1<-system:capture_1". */
juce::StringArray connectionsInto (const juce::String& clientName)
{
    juce::StringArray connections;
    juce::String currentPort;
    for (const auto& line : listPortsWithConnections())
    {
        if (line.isEmpty())
            continue;
        if (! line.startsWithChar (' '))
        {
            currentPort = line.trim();
            continue;
        }
        if (currentPort.startsWith (clientName + ":in_"))
            connections.add (currentPort.fromFirstOccurrenceOf (":", false, false) + "<-" + line.trim());
    }
    return connections;
}

/** JACK keeps at most eight running servers in a registry in shared memory and frees an entry whose
    server died only when a server of the same name starts again. Every test server has a name of its
    own, so one that was killed (a test run interrupted, a sanitizer run past its grace time) would hold
    its entry until the machine restarts, and after eight of them no server could start at all. This
    frees the entries of earlier test servers whose process is gone; every other entry is left alone. */
void freeEntriesOfDeadTestServers()
{
    const int file = ::open ("/dev/shm/jack-shm-registry", O_RDWR);
    if (file < 0)
        return;

    // Header: magic "JACK" (little-endian), protocol, shm type, segment size, header length, entry
    // length; then the server table, each entry a pid and a name of 257 bytes, padded to 264.
    constexpr off_t serverTableOffset = 24;
    constexpr size_t serverEntrySize = 264, maximumServers = 8;
    std::int32_t header[6] {};
    if (::pread (file, header, sizeof (header), 0) == (ssize_t) sizeof (header)
        && header[0] == 0x4a41434b
        && header[4] == (std::int32_t) (serverTableOffset + (off_t) (serverEntrySize * maximumServers)))
    {
        const auto ownPrefix = "jack-" + juce::String ((int) ::getuid()) + ":zq-test-";
        for (size_t i = 0; i < maximumServers; ++i)
        {
            char entry[serverEntrySize] {};
            const auto offset = serverTableOffset + (off_t) (i * serverEntrySize);
            if (::pread (file, entry, sizeof (entry), offset) != (ssize_t) sizeof (entry))
                break;
            std::int32_t serverPid = 0;
            std::memcpy (&serverPid, entry, sizeof (serverPid));
            entry[serverEntrySize - 1] = 0;
            const juce::String name (entry + sizeof (serverPid));
            if (serverPid > 0 && name.startsWith (ownPrefix) && ::kill (serverPid, 0) != 0 && errno == ESRCH)
            {
                const char cleared[serverEntrySize] {};
                [[maybe_unused]] const auto written = ::pwrite (file, cleared, sizeof (cleared), offset);
            }
        }
    }
    ::close (file);
}

/** A JACK server of the test's own, on a name no other run shares; clients of this process and of
    the programs it starts find it through JACK_DEFAULT_SERVER. */
class JackServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto jackd = findProgram ("jackd");
        if (jackd == juce::File() || findProgram ("jack_lsp") == juce::File())
            GTEST_SKIP() << "jackd is not installed (Debian package jackd2)";

        serverName = "zq-test-" + juce::String ((int) ::getpid()) + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
        serverVariable = std::make_unique<ScopedEnvironmentVariable> ("JACK_DEFAULT_SERVER", serverName);
        noAutostart = std::make_unique<ScopedEnvironmentVariable> ("JACK_NO_START_SERVER", "1");
        freeEntriesOfDeadTestServers();

        ASSERT_TRUE (server.start ({ jackd.getFullPathName(), "-n", serverName, "--no-realtime", "-d", "dummy",
                                     "-r", "48000", "-p", "256", "-C", "32", "-P", "2" },
                                   sandbox.root().getChildFile ("jackd.log")));
        const bool up = zorvi::test::pumpMessagesUntil ([] { return listPortsWithConnections().contains ("system:capture_32"); }, 10000);
        ASSERT_TRUE (up) << sandbox.root().getChildFile ("jackd.log").loadFileAsString();
    }

    void TearDown() override
    {
        server.stop();
    }

    zorvi::test::ScopedSettingsSandbox sandbox;
    juce::String serverName;
    std::unique_ptr<ScopedEnvironmentVariable> serverVariable, noAutostart;
    ScopedChildProcess server;
};

/** A 48 kHz mono 16-bit WAV: hits of rising level, each a decaying 180 Hz burst, spaced widely
    enough for every capture to end before the next hit, over a faint noise bed. */
juce::File writeHitsFile (const juce::File& file, int hitCount)
{
    const double spacingSeconds = 1.8, leadSeconds = 0.5;
    const int length = (int) ((leadSeconds + spacingSeconds * hitCount + 0.5) * serverRate);
    juce::AudioBuffer<float> audio (1, length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0e-4f, 1.0e-4f);
    for (int i = 0; i < length; ++i)
        audio.setSample (0, i, noise (random));

    for (int hit = 0; hit < hitCount; ++hit)
    {
        const float level = hitCount == 1 ? 0.5f : 0.1f + 0.8f * (float) hit / (float) (hitCount - 1);
        const int start = (int) ((leadSeconds + spacingSeconds * hit) * serverRate);
        for (int i = 0; i < (int) (0.6 * serverRate) && start + i < length; ++i)
        {
            const double t = i / serverRate;
            audio.addSample (0, start + i, (float) (level * std::exp (-t / 0.05) * std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * t)));
        }
    }

    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), serverRate, 1, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

/** Plays a WAV file into the given port with the test-only player and waits for it to end. */
int play (const juce::File& wav, const juce::String& port, int timeoutMilliseconds)
{
    int exitCode = -1;
    zorvi::test::runAndCapture ({ buildFolder().getChildFile ("tests/zq_jack_player").getFullPathName(), wav.getFullPathName(), port },
                                exitCode, timeoutMilliseconds);
    return exitCode;
}

/** A processor played by the JACK device of the test's server, as the standalone holder plays it.
    However the test ends, the device stops calling the player before the player goes. */
struct ProcessorOnTheDevice
{
    explicit ProcessorOnTheDevice (juce::AudioProcessor::WrapperType wrapperType = juce::AudioProcessor::wrapperType_Undefined)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapperType);
        processor = std::make_unique<ZorviQuendalAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        auto saved = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
        openingError = openStartupAudioDevice (manager, saved.get(), true).error;
        applyStartupProcessorState (*processor, manager);
        player.setProcessor (processor.get());
        manager.addAudioCallback (&player);
    }

    ~ProcessorOnTheDevice()
    {
        manager.removeAudioCallback (&player);
        player.setProcessor (nullptr);
    }

    juce::AudioDeviceManager manager;
    std::unique_ptr<ZorviQuendalAudioProcessor> processor;
    juce::AudioProcessorPlayer player;
    juce::String openingError;
};

} // namespace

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

    ProcessorOnTheDevice device;
    ASSERT_EQ (device.openingError, "");
    auto& manager = device.manager;
    auto& processor = *device.processor;
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentSampleRate(), serverRate);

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
    manager.removeAudioCallback (&device.player);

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

// Catches a break anywhere on the road of an instrument run on a real device: the isolated scan
// finds the instrument, it loads and plays on the device, key detection finds its keys, and for
// three of them a 4 x 2 run from velocity 24 fills every cell of its own layer and round robin,
// louder layer by layer, both offline and in real time on the device's audio thread.
TEST_F (JackServerFixture, InstrumentRunsFillTheMatrixOfflineAndInRealTime)
{
    const auto app = zorvi::test::getApplicationExecutable();
    if (! app.existsAsFile())
        GTEST_SKIP() << "the application is not built: " << app.getFullPathName();

    ProcessorOnTheDevice device (juce::AudioProcessor::wrapperType_Standalone);
    ASSERT_EQ (device.openingError, "");
    auto& processor = *device.processor;

    const auto bundle = zorvi::test::installTestInstrument ("drum");
    processor.getVirtualInstrumentHost().setScanWorkerExecutable (app);
    bool scanned = false, scanOk = false;
    juce::String scanText;
    processor.scanVirtualInstrumentsAsync ([&] (bool ok, const juce::String& text) {
        scanned = true;
        scanOk = ok;
        scanText = text;
    });
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return scanned; }, 120000));
    ASSERT_TRUE (scanOk) << scanText;
    juce::PluginDescription drum;
    for (const auto& description : processor.getVirtualInstrumentHost().getAvailableInstruments())
        if (description.fileOrIdentifier == bundle.getFullPathName())
            drum = description;
    ASSERT_TRUE (drum.isInstrument) << "the scan did not list the instrument: " << scanText;
    const auto loaded = zorvi::test::loadInstrument (processor, drum);
    ASSERT_TRUE (loaded.first) << loaded.second;

    juce::String error;
    ASSERT_TRUE (processor.startVirtualInstrumentKeyScan (1, error)) << error;
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.offlineWorkFinished.load(); }, 120000));
    processor.waitForVirtualInstrumentOfflineRender();
    const auto detection = processor.getKeyDetectionState();
    ASSERT_TRUE (detection.completed) << detection.statusText;
    std::vector<int> audible;
    for (int note = 0; note < 128; ++note)
        if (detection.keyStatus[(size_t) note] == zorvi::KeyDetectionState::audible)
            audible.push_back (note);
    ASSERT_EQ (audible.size(), 49u);

    for (const int key : { audible.front(), audible[audible.size() / 2], audible.back() })
    {
        for (const int renderMode : { 1, 2 })
        {
            const auto context = "key " + std::to_string (key) + (renderMode == 1 ? " offline" : " in real time");
            ASSERT_TRUE (processor.startVirtualInstrumentSampling (zorvi::test::makeRun (4, 2, key, 24, renderMode), error)) << context << ": " << error;
            if (renderMode == 1)
            {
                ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.offlineWorkFinished.load(); }, 60000)) << context;
                processor.waitForVirtualInstrumentOfflineRender();
                zorvi::test::pumpMessages (20);
            }
            else
            {
                ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.getVirtualInstrumentState().complete; }, 90000))
                    << context << ": " << processor.getVirtualInstrumentState().renderError;
                processor.waitForCaptureFilings();
            }
            ASSERT_EQ (processor.getVirtualInstrumentState().renderError, "") << context;
            ASSERT_EQ (processor.filledCellCount.load(), 8) << context;

            const std::lock_guard<std::mutex> lock (processor.samplesMutex);
            for (int row = 0; row < 2; ++row)
            {
                float previous = 0.0f;
                for (int column = 0; column < 4; ++column)
                {
                    const int index = processor.matrixTable[(size_t) (column + row * ZorviQuendalAudioProcessor::maxMatrixSize)].sampleIndex;
                    ASSERT_GE (index, 0) << context << ": cell " << column << "," << row << " is empty";
                    const float peak = processor.samples[(size_t) index].peak;
                    EXPECT_GT (peak, previous * 1.1f) << context << ": cell " << column << "," << row << " is not louder than the layer below";
                    previous = peak;
                }
            }
        }
    }
}

// Catches a scan-worker start that builds the application (settings, window, device) or never
// ends: without a request file the worker answers with the protocol's bad-request code.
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
