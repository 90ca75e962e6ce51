// End to end with the built program: its scan-worker switch, and a real audio device (a JACK
// server with the dummy backend, 32 capture ports) opened by the application started as a program
// and by the processor recording synthetic hits played into its first input by the project's own
// JACK player.

#include "app/ApplicationSettings.h"
#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "app/ProcessorAudioPath.h"
#include "app/StandaloneDeviceSync.h"
#include "engine/PluginProcessor.h"
#include "support/InstrumentTestSupport.h"
#include "support/JackTestSupport.h"
#include "support/JuceTestPrinters.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace zorvi::standalone;
using zorvi::test::ScopedChildProcess;
using zorvi::test::ScopedEnvironmentVariable;

using namespace zorvi::test::jack;

namespace
{
/** A processor played by the JACK device of the test's server, as the standalone holder plays it:
    through the program's own path from the device to the processor. However the test ends, the
    device stops calling the path before the path goes. */
struct ProcessorOnTheDevice
{
    explicit ProcessorOnTheDevice (juce::AudioProcessor::WrapperType wrapperType = juce::AudioProcessor::wrapperType_Undefined)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapperType);
        processor = std::make_unique<ZorviQuendalAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        addProgramAudioDeviceTypes (manager);
        auto saved = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
        openingError = openStartupAudioDevice (manager, saved.get(), true).error;
        applyStartupProcessorState (*processor, manager);
        path = std::make_unique<ProcessorAudioPath> (manager, muteInput);
        path->setProcessor (processor.get());
    }

    ~ProcessorOnTheDevice() { path = nullptr; }

    juce::AudioDeviceManager manager;
    std::unique_ptr<ZorviQuendalAudioProcessor> processor;
    std::atomic<bool> muteInput { false };
    std::unique_ptr<ProcessorAudioPath> path;
    juce::String openingError;
};

/** Counts the clients of the test's server that the program opens (named after it: "Zorvi
    Quendal", "Zorvi Quendal scan", each with the test's suffix, or a name the server numbered), from
    its own activation on. */
class ProgramClientCounter
{
public:
    ProgramClientCounter()
    {
        jack_status_t status {};
        client = jack_client_open (testClientName ("zq_client_counter").toRawUTF8(), JackNoStartServer, &status);
        if (client == nullptr)
            return;
        jack_set_client_registration_callback (client, &noteClient, this);
        active = jack_activate (client) == 0;
    }

    ~ProgramClientCounter()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool isCounting() const noexcept { return active; }

    /** The names of the program's clients opened so far, in order. */
    juce::StringArray opened() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return names;
    }

private:
    static void noteClient (const char* name, int registered, void* counter)
    {
        constexpr const char* programName = "Zorvi Quendal";
        if (registered == 0 || std::strncmp (name, programName, std::strlen (programName)) != 0)
            return;
        auto& self = *static_cast<ProgramClientCounter*> (counter);
        const std::lock_guard<std::mutex> guard (self.lock);
        self.names.add (name);
    }

    jack_client_t* client = nullptr;
    bool active = false;
    mutable std::mutex lock;
    juce::StringArray names;
};

} // namespace

// Catches a program that does not open the stored JACK device, or, with nothing stored, does not
// find the running JACK server by itself (leaving the user with "Audio interface unavailable" and
// no device to choose); or that opens every input of the interface instead of the inputs its slots
// record from (the factory slots use input 1 only); or that opens more clients of the server on
// its way to the window than the one scan and the device (each a wait for the server at the start).
TEST_F (JackServerFixture, ApplicationOpensTheJackDeviceWithTheSlotsInputs)
{
    const auto app = buildFolder().getChildFile ("ZorviQuendal_artefacts/Release/Standalone/Zorvi Quendal");
    if (! app.existsAsFile())
        GTEST_SKIP() << "the application is not built: " << app.getFullPathName();

    // A display of the test's own when none is given (ctest normally runs under xvfb-run).
    ScopedChildProcess display;
    std::unique_ptr<ScopedEnvironmentVariable> displayVariable;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        const auto xvfb = findProgram ("Xvfb");
        if (xvfb == juce::File())
            GTEST_SKIP() << "no display and no Xvfb";
        const auto log = sandbox.root().getChildFile ("xvfb.log");
        ASSERT_TRUE (display.start ({ xvfb.getFullPathName(), "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, log, SIGTERM));
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return log.loadFileAsString().trim().containsOnly ("0123456789") && log.loadFileAsString().trim().isNotEmpty(); }, 10000));
        displayVariable = std::make_unique<ScopedEnvironmentVariable> ("DISPLAY", ":" + log.loadFileAsString().trim());
    }

    for (const bool stored : { true, false })
    {
        SCOPED_TRACE (stored ? "stored JACK setup" : "nothing stored");
        {
            SharedPropertiesFile settings (getApplicationSettingsOptions());
            if (stored)
                settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"system\" audioOutputDeviceName=\"system\"/>");
            else
                settings.removeValue ("audioSetup");
            ASSERT_TRUE (settings.saveMerged());
        }

        ProgramClientCounter clients;
        ASSERT_TRUE (clients.isCounting()) << describeServer();
        ScopedChildProcess application;
        const auto appLog = sandbox.root().getChildFile ("app.log");
        ASSERT_TRUE (application.start ({ app.getFullPathName() }, appLog));

        // The device first opens with the stored setup's channels (with nothing stored: every input,
        // connected one after another, so "in_1" alone is seen on the way), then with the slots'
        // inputs: only a list that stays the same for a second is the program's answer.
        const juce::StringArray slotInputs ("in_1<-system:capture_1");
        auto steadySince = juce::Time::getMillisecondCounter();
        const bool connected = zorvi::test::pumpMessagesUntil ([&]
        {
            if (connectionsInto (programClient()) != slotInputs)
                steadySince = juce::Time::getMillisecondCounter();
            return juce::Time::getMillisecondCounter() - steadySince >= 1000;
        }, 30000);
        const auto connections = connectionsInto (programClient());
        const auto ports = listPortsWithConnections();
        const auto clientsOpened = clients.opened();
        EXPECT_TRUE (application.isRunning()) << appLog.loadFileAsString();
        // Ctrl+C quits a JUCE program through its own shutdown, which stores the device setup.
        ::kill (application.getPid(), SIGINT);
        zorvi::test::pumpMessagesUntil ([&] { return ! application.isRunning(); }, 15000);
        application.stop();
        // The program's client leaves the server before the next start.
        zorvi::test::pumpMessagesUntil ([] { return ! listPortsWithConnections().joinIntoString ("\n").contains (programClient() + ":"); }, 10000);

        ASSERT_TRUE (connected) << connections.joinIntoString (", ") << "\n" << appLog.loadFileAsString();
        EXPECT_EQ (connections, slotInputs) << connections.joinIntoString (", ");
        EXPECT_TRUE (ports.contains (programPort ("in_32"))) << "the interface's 32 inputs were not offered";
        EXPECT_EQ (clientsOpened, juce::StringArray (testClientName ("Zorvi Quendal scan"), programClient())) << clientsOpened.joinIntoString (", ");

        if (! stored)
        {
            SharedPropertiesFile settings (getApplicationSettingsOptions());
            auto setup = settings.getXmlValue ("audioSetup");
            ASSERT_NE (setup, nullptr) << "the device opened was not stored";
            EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
        }
    }
}

// Catches a broken path from a real device to the matrix: device opened on the slots' inputs,
// floors learned on the device's audio thread, listening, and 25 hits filling a 5 x 5 matrix in
// the order they were played. Listening is switched on directly (the LISTEN operation is not part
// of the shell); filing hits needs the live capture path and the test is skipped without it.
TEST_F (LosslessJackServerFixture, HitsPlayedIntoTheFirstInputFillTheMatrixInOrder)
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
    EXPECT_EQ (connectionsInto (programClient()), juce::StringArray ("in_1<-system:capture_1"));

    processor.startNoiseFloorLearn (0);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.areActiveNoiseFloorsLearned(); }, 20000))
        << "the noise floors were not learned on the device's audio thread";
    EXPECT_EQ (sync.syncStandaloneAudioDeviceState (context, true), StandaloneDeviceSync::DeviceChange::none)
        << "an unchanged device counted as a change";
    processor.setListening (true);
    ASSERT_TRUE (processor.listening.load()) << "listening was refused with the floors learned";

    const auto hits = writeHitsFile (sandbox.root().getChildFile ("hits.wav"), 25);
    ASSERT_EQ (play (hits, programPort ("in_1"), 120000), 0);
    zorvi::test::pumpMessagesUntil ([&] { return processor.filledCellCount.load() >= 25; }, 10000);
    device.path = nullptr; // the device stops calling the processor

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
            EXPECT_GT (sample.peak, previousPeak) << "cell " << column << "," << row << " holds a quieter hit than the cell before ("
                                                  << manager.getCurrentAudioDevice()->getXRunCount() << " xruns)";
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

namespace
{
/** DISPLAY unset for the life of the object, as in a session without a graphical display. */
class ScopedNoDisplay
{
public:
    ScopedNoDisplay()
    {
        if (const char* value = std::getenv ("DISPLAY"))
            previous = juce::String (value);
        ::unsetenv ("DISPLAY");
    }
    ~ScopedNoDisplay()
    {
        if (previous.isNotEmpty())
            ::setenv ("DISPLAY", previous.toRawUTF8(), 1);
    }

private:
    juce::String previous;
};
} // namespace

// Catches a start without a display that crashes (an alert window needs a display) or ends as a
// success: the start-up messages and then the reason go to standard error, the status is 1, the
// stored audio setup stays as it was, and the scan-worker mode still runs.
TEST (ProgramStart, WithoutADisplayEndsWithTheReasonAndAFailureStatus)
{
    const auto app = buildFolder().getChildFile ("ZorviQuendal_artefacts/Release/Standalone/Zorvi Quendal");
    if (! app.existsAsFile())
        GTEST_SKIP() << "the application is not built: " << app.getFullPathName();

    zorvi::test::ScopedSettingsSandbox sandbox;
    const juce::String stored = "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"zq-nowhere\" audioOutputDeviceName=\"zq-nowhere\"/>";
    {
        SharedPropertiesFile settings (getApplicationSettingsOptions());
        settings.setValue ("audioSetup", stored);
        ASSERT_TRUE (settings.saveMerged());
    }
    // No JACK server answers; without a sound card (as on a build machine) no device opens at all.
    ScopedEnvironmentVariable server ("JACK_DEFAULT_SERVER", "zq-test-" + juce::String ((int) ::getpid()) + "-absent");
    ScopedEnvironmentVariable noStart ("JACK_NO_START_SERVER", "1");
    const bool noSoundCard = ! juce::File ("/dev/snd").isDirectory();
    ScopedNoDisplay noDisplay;

    int exitCode = -1;
    const auto output = zorvi::test::runAndCapture ({ app.getFullPathName() }, exitCode, 60000,
                                                    juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    EXPECT_EQ (exitCode, 1) << output;
    const auto lines = juce::StringArray::fromLines (output.trim());
    EXPECT_EQ (lines[lines.size() - 1], "No display: Zorvi Quendal needs a graphical session") << output;
    if (noSoundCard)
    {
        EXPECT_TRUE (output.startsWith ("Audio interface unavailable: ")) << output;
    }
    {
        SharedPropertiesFile settings (getApplicationSettingsOptions());
        EXPECT_EQ (settings.getValue ("audioSetup"), stored);
    }

    int workerExitCode = -1;
    const auto workerOutput = zorvi::test::runAndCapture ({ app.getFullPathName(), "--zorvi-vst3-scan-worker" }, workerExitCode, 20000,
                                                          juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    EXPECT_EQ (workerExitCode, 3) << "the scan worker did not answer a request without a file: " << workerOutput;
    EXPECT_FALSE (workerOutput.contains ("No display")) << workerOutput;
}

// Catches a program that SIGTERM (as at logout) or SIGHUP (its terminal closed) ends at once
// (status 143) and that leaves the staging folder of the project it holds open, a whole project of
// audio, in the temporary folder until a later start: it ends as a quit does, with the start-up
// alert of a machine without an audio device open, and removes the folder.
TEST (ProgramEnd, AQuitSignalEndsItAsAQuitAndRemovesTheStagingFolder)
{
    const auto app = buildFolder().getChildFile ("ZorviQuendal_artefacts/Release/Standalone/Zorvi Quendal");
    if (! app.existsAsFile())
        GTEST_SKIP() << "the application is not built: " << app.getFullPathName();
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    zorvi::test::ScopedSettingsSandbox sandbox;
    const auto temporary = sandbox.root().getChildFile ("tmp");
    ASSERT_TRUE (temporary.createDirectory());
    ScopedEnvironmentVariable temporaryFolder ("TMPDIR", temporary.getFullPathName());
    // No JACK server is looked for: the program starts without a device and says so.
    ScopedEnvironmentVariable server ("JACK_DEFAULT_SERVER", "zq-test-" + juce::String ((int) ::getpid()) + "-absent");
    ScopedEnvironmentVariable noStart ("JACK_NO_START_SERVER", "1");

    const auto project = sandbox.root().getChildFile ("Kick.zorvi");
    {
        ZorviQuendalAudioProcessor maker;
        maker.setMatrixDimensions (2, 3);
        juce::String error;
        ASSERT_TRUE (maker.saveProjectFile (project, juce::XmlElement ("EDITOR"), error)) << error;
    }
    const auto stagingFolders = [&temporary] { return temporary.findChildFiles (juce::File::findDirectories, false, "zorvi-project-*"); };

    for (const int signal : { SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        ScopedChildProcess application;
        const auto log = sandbox.root().getChildFile ("app.log");
        ASSERT_TRUE (application.start ({ app.getFullPathName(), project.getFullPathName() }, log));
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return ! stagingFolders().isEmpty() || ! application.isRunning(); }, 60000))
            << "the project was not opened: " << log.loadFileAsString();
        ASSERT_TRUE (application.isRunning()) << log.loadFileAsString();

        const int status = application.stop (60000, signal);
        EXPECT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0) << "\n" << log.loadFileAsString();
        EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, 0) << log.loadFileAsString();
        EXPECT_TRUE (stagingFolders().isEmpty()) << stagingFolders()[0].getFullPathName();
    }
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

namespace
{
/** Whether a process runs (a zombie no longer does). */
bool isProcessRunning (int processId)
{
    const auto stat = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
    if (stat.isEmpty())
        return false;
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart().substring (0, 1);
    return state != "Z" && state != "X";
}

/** What a JACK server of that name keeps in the shared-memory folder: its socket and semaphores. */
juce::StringArray filesOfServer (const juce::String& serverName)
{
    juce::StringArray names;
    for (const auto& entry : juce::File ("/dev/shm").findChildFiles (juce::File::findFilesAndDirectories, false))
        if (entry.getFileName().contains (serverName))
            names.add (entry.getFileName());
    return names;
}

constexpr const char* serverReportVariable = "ZQ_TEST_SERVER_REPORT";
} // namespace

// Run only as the child of the test below: a test program that starts its JACK server, says which
// it is, and waits to be killed.
TEST_F (JackServerFixture, DISABLED_HoldsItsServerUntilKilled)
{
    const juce::File report (juce::SystemStats::getEnvironmentVariable (serverReportVariable, {}));
    ASSERT_NE (report, juce::File());
    ASSERT_TRUE (report.replaceWithText (serverName + " " + juce::String (server.getPid())));
    zorvi::test::pumpMessages (120000);
}

// Catches a test JACK server that outlives its test program when the program dies without its
// teardown (a crash, a kill at a time-out): it must end too, and leave neither its socket nor its
// semaphores behind for the next runs.
TEST (TestJackServer, EndsWithItsTestProgramKilledOutright)
{
    if (findProgram ("jackd") == juce::File())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2)";
    JackServerLock lock (600000);
    ASSERT_TRUE (lock.isHeld()) << "every test JACK server slot of the machine stayed taken for ten minutes";

    zorvi::test::ScopedTemporaryFolder folder;
    const auto report = folder.get().getChildFile ("server.txt");
    const auto log = folder.get().getChildFile ("child.log");
    ScopedEnvironmentVariable reportVariable (serverReportVariable, report.getFullPathName());
    ScopedEnvironmentVariable lockVariable (lockHeldByParentVariable, juce::String ((int) ::getpid()));
    ScopedChildProcess child;
    ASSERT_TRUE (child.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                "--gtest_also_run_disabled_tests", "--gtest_filter=JackServerFixture.DISABLED_HoldsItsServerUntilKilled" },
                              log));
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return report.loadFileAsString().containsChar (' '); }, 120000))
        << log.loadFileAsString();
    const auto serverName = report.loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
    const int serverPid = report.loadFileAsString().fromFirstOccurrenceOf (" ", false, false).getIntValue();
    ASSERT_TRUE (isProcessRunning (serverPid));
    ASSERT_FALSE (filesOfServer (serverName).isEmpty()) << "the server's socket was not found where it is looked for";

    ::kill (child.getPid(), SIGKILL);
    child.stop();

    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return ! isProcessRunning (serverPid); }, 60000))
        << "the server " << serverName << " outlived its test program";
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return filesOfServer (serverName).isEmpty(); }, 30000))
        << filesOfServer (serverName).joinIntoString (", ");
    if (isProcessRunning (serverPid))
        ::kill (serverPid, SIGKILL);
}
