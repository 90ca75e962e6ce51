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

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

/** The JACK server of the run: ends with this program (SIGTERM as its death signal). */
class Server
{
public:
    explicit Server (juce::String serverName) : name (std::move (serverName)) {}
    ~Server() { stop (false); }

    bool start (const juce::File& log)
    {
        const std::vector<std::string> arguments { "/usr/bin/jackd", "-n", name.toStdString(), "--no-realtime", "--port-max", "64",
                                                   "-d", "dummy", "-r", "48000", "-p", "256", "-C", "8", "-P", "2" };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));
        argv.push_back (nullptr);
        const auto logPath = log.getFullPathName().toStdString();
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0)
        {
            if (::prctl (PR_SET_PDEATHSIG, SIGTERM) == 0 && ::getppid() == parent)
            {
                const int out = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (out >= 0 && ::dup2 (out, 1) >= 0 && ::dup2 (out, 2) >= 0)
                    ::execve (argv[0], argv.data(), environ);
            }
            ::_exit (127);
        }
        return pid > 0;
    }

    /** Stops the server (SIGTERM, or SIGKILL when killed) and waits for it. */
    void stop (bool killed)
    {
        if (pid <= 0)
            return;
        ::kill (pid, killed ? SIGKILL : SIGTERM);
        int status = 0;
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (juce::Time::getMillisecondCounter() > end)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                break;
            }
            juce::Thread::sleep (5);
        }
        pid = -1;
    }

private:
    juce::String name;
    pid_t pid = -1;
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
    return pumpUntil ([&] { return callback.blocks.load() > before + 4; }, 20000);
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
        if (! pumpUntil ([&] { jack->scanForDevices(); return jack->getDeviceNames (true).contains ("system"); }, 60000))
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
        const bool released = pumpUntil ([&] {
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
