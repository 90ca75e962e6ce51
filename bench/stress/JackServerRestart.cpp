// Stress check of the JACK device: a JACK server of its own (dummy backend) is stopped or killed
// under an open device and started again, cycle after cycle, while the message thread scans the
// JACK type and probes its rate as fast as it can (the moment libjack's threads report the loss is
// the moment that used to crash). Run by scripts/stress-jack-restart, which loads the machine and
// counts crashes of this program.
//
// Each cycle: the device runs on the server; the server is stopped (SIGTERM) or killed (SIGKILL,
// every other cycle); the device must be let go by the loss guard, with no JACK client left open;
// the server is started again and the device opened again as the settings window's OK does, and
// must run. A device kept after the loss, a client left open, or a device that does not run again
// counts as stale.
//
// Usage: zq_stress_jack_restart <cycles> <progress file>. The progress file receives the number of
// the last cycle finished and the stale count, so that a run that crashed can be resumed.

#include "app/AudioDeviceLossGuard.h"
#include "app/AudioDeviceStartup.h"
#include "app/JackAudioDevice.h"
#include "support/ChildProcess.h"
#include "support/JackServer.h"
#include "support/TestHelpers.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace
{
using zorvi::test::pumpMessagesUntil;

/** The JACK server of the run (the tests' server, smaller): ends with this program (SIGTERM as
    its death signal). Its log keeps the lines of every start, for the last words of a failed one. */
class Server
{
public:
    explicit Server (juce::String serverName) : name (std::move (serverName)) {}

    bool start (const juce::File& log)
    {
        zorvi::test::jack::ServerOptions options;
        options.capturePorts = 8;
        options.portMax = 64;
        return process.start (zorvi::test::jack::serverCommand (juce::File ("/usr/bin/jackd"), name, options), log, SIGTERM, true);
    }

    /** Stops the server (SIGTERM, or SIGKILL when killed) and waits for it. */
    void stop (bool killed) { process.stop (20000, killed ? SIGKILL : SIGTERM); }

private:
    juce::String name;
    zorvi::test::ScopedChildProcess process;
};

/** Counts the device's audio callbacks. */
struct CountingCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount, int samples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < outputCount; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], samples);
        ++blocks;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks { 0 };
};

juce::AudioDeviceManager::AudioDeviceSetup makeSystemSetup()
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "system";
    setup.outputDeviceName = "system";
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    return setup;
}

/** Whether the device runs: open, and its callback called again within the time. */
bool deviceRuns (juce::AudioDeviceManager& manager, CountingCallback& callback)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen())
        return false;
    const int before = callback.blocks.load();
    return pumpMessagesUntil ([&] { return callback.blocks.load() > before + 4; }, 20000);
}
} // namespace

int main (int argc, char** argv)
{
    const int cycles = argc > 1 ? std::atoi (argv[1]) : 200;
    const juce::File progress (argc > 2 ? juce::String (argv[2]) : juce::String ("/tmp/zq-stress-jack-restart.progress"));
    int firstCycle = 1, stale = 0;
    if (progress.existsAsFile())
    {
        const auto fields = juce::StringArray::fromTokens (progress.loadFileAsString(), false);
        firstCycle = fields[0].getIntValue() + 1;
        stale = fields[1].getIntValue();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto serverName = "zq-stress-" + juce::String ((int) ::getpid()) + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    const auto log = progress.getSiblingFile (progress.getFileNameWithoutExtension() + "-jackd.log");

    Server server (serverName);
    juce::AudioDeviceManager manager;
    zorvi::standalone::addProgramAudioDeviceTypes (manager);
    CountingCallback callback;
    zorvi::standalone::AudioDeviceLossGuard guard (manager);
    manager.addAudioCallback (&callback);
    auto* jack = zorvi::standalone::findDeviceTypeNamed (manager, "JACK");

    const auto startAndOpen = [&] () -> juce::String {
        if (! server.start (log))
            return "jackd did not start";
        if (! pumpMessagesUntil ([&] { jack->scanForDevices(); return jack->getDeviceNames (true).contains ("system"); }, 60000))
            return "the server did not answer";
        auto error = zorvi::standalone::applyAudioDeviceSetup (manager, jack, true, makeSystemSetup());
        if (error.isEmpty() && ! deviceRuns (manager, callback))
            error = "the device does not run";
        return error;
    };

    if (const auto error = startAndOpen(); error.isNotEmpty())
    {
        std::cerr << "the first open failed: " << error << std::endl;
        return 2;
    }

    for (int cycle = firstCycle; cycle <= cycles; ++cycle)
    {
        const bool killed = cycle % 2 == 0;
        juce::String problem;

        // The server goes while the message thread scans and probes without pause.
        server.stop (killed);
        const auto lossStart = juce::Time::getMillisecondCounter();
        const bool released = pumpMessagesUntil ([&] {
            jack->scanForDevices();
            auto probeSetup = makeSystemSetup();
            zorvi::standalone::useInterfaceRate (jack, probeSetup);
            return manager.getCurrentAudioDevice() == nullptr;
        }, 20000);
        const auto lossMs = juce::Time::getMillisecondCounter() - lossStart;
        if (! released)
        {
            problem << "the device was kept; ";
            manager.closeAudioDevice();
        }
        if (const int clients = zorvi::standalone::countOpenJackClients(); clients != 0)
            problem << clients << " JACK clients left open; ";

        if (const auto error = startAndOpen(); error.isNotEmpty())
        {
            problem << "reopening: " << error << "; the server's last words:";
            const auto lines = juce::StringArray::fromLines (log.loadFileAsString());
            for (int i = juce::jmax (0, lines.size() - 8); i < lines.size(); ++i)
                if (! lines[i].contains ("XRun"))
                    problem << "\n    " << lines[i];
        }

        if (problem.isNotEmpty())
            ++stale;
        std::cout << "cycle " << cycle << (killed ? " killed" : " stopped") << ": let go in " << (int) lossMs << " ms"
                  << (problem.isNotEmpty() ? ", STALE: " + problem : juce::String()) << std::endl;
        progress.replaceWithText (juce::String (cycle) + " " + juce::String (stale));
    }

    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
    server.stop (false);
    return 0;
}
