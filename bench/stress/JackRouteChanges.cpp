// Stress check of rapid route changes on the JACK device: an input of the device switched off and on
// every 50 ms (as the window does when a slot's input is switched), hundreds of times in a row, while
// the program's road from the device plays the real processor, listening on the inputs, with a
// JACK server of its own (dummy backend). Run by scripts/stress-jack-route-changes, which loads the
// machine, allows core dumps and reports how the program ended (its status and signal).
//
// Each change: the device's inputs are set to all eight, or to all but the second, through the device
// manager as the window's device sync does (the device closes and opens again); then 50 ms of
// messages. A change that fails, a device lost, or a device that no longer runs is counted and told.
//
// Usage: zq_stress_jack_route_changes <changes> [--default-signals] [--stall-every N]. Prints one
// line per 50 changes and a last line with the counts; exits 0 when every change was made, 1 when one
// failed, 2 when the first open failed. --default-signals leaves every signal's disposition as the
// system gives it (as the program had it before it told its fatal signals and outlived a broken
// pipe). --stall-every N stops the server (SIGSTOP) for 1.5 s every N changes, as a machine too
// loaded to answer in time holds it, so that the changes meet a server that does not answer and
// then answers again.

#include "app/AudioDeviceLossGuard.h"
#include "app/AudioDeviceStartup.h"
#include "app/FatalSignals.h"
#include "app/JackAudioDevice.h"
#include "app/ProcessorAudioPath.h"
#include "engine/PluginProcessor.h"
#include "support/ChildProcess.h"
#include "support/JackServer.h"
#include "support/TestHelpers.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using zorvi::test::pumpMessagesUntil;

constexpr int inputs = 8;

juce::AudioDeviceManager::AudioDeviceSetup makeSetup (bool secondInputOn)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "system";
    setup.outputDeviceName = "system";
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange (0, inputs, true);
    setup.inputChannels.setBit (1, secondInputOn);
    setup.outputChannels.setRange (0, 2, true);
    return setup;
}
} // namespace

int main (int argc, char** argv)
{
    const int changes = argc > 1 ? std::atoi (argv[1]) : 1000;
    bool defaultSignals = false;
    int stallEvery = 0;
    for (int i = 2; i < argc; ++i)
    {
        if (std::string (argv[i]) == "--default-signals")
            defaultSignals = true;
        else if (std::string (argv[i]) == "--stall-every" && i + 1 < argc)
            stallEvery = std::atoi (argv[++i]);
    }
    // What the program does: a fatal signal is told, a broken pipe does not end it.
    if (! defaultSignals)
        zorvi::standalone::reportFatalEnds ("zq_stress_jack_route_changes");

    juce::ScopedJuceInitialiser_GUI juce;
    const auto serverName = "zq-routes-" + juce::String ((int) ::getpid()) + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    const auto log = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (serverName + "-jackd.log");

    zorvi::test::ScopedChildProcess server;
    zorvi::test::jack::ServerOptions options;
    options.capturePorts = inputs;
    options.portMax = 64;
    if (! server.start (zorvi::test::jack::serverCommand (juce::File ("/usr/bin/jackd"), serverName, options), log, SIGTERM, true))
    {
        std::cerr << "jackd did not start" << std::endl;
        return 2;
    }

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<ZorviQuendalAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::AudioDeviceManager manager;
    zorvi::standalone::addProgramAudioDeviceTypes (manager);
    zorvi::standalone::AudioDeviceLossGuard guard (manager);
    auto* jack = zorvi::standalone::findDeviceTypeNamed (manager, "JACK");
    if (jack == nullptr || ! pumpMessagesUntil ([&] { jack->scanForDevices(); return jack->getDeviceNames (true).contains ("system"); }, 60000))
    {
        std::cerr << "the server did not answer" << std::endl;
        return 2;
    }
    // A server just started on a loaded machine may not answer in time at first.
    juce::String openError;
    const bool opened = pumpMessagesUntil ([&] {
        openError = zorvi::standalone::applyAudioDeviceSetup (manager, jack, true, makeSetup (true));
        return openError.isEmpty();
    }, 60000);
    if (! opened)
    {
        std::cerr << "the first open failed: " << openError << std::endl;
        return 2;
    }
    std::atomic<bool> muteInput { false };
    zorvi::standalone::ProcessorAudioPath path (manager, muteInput);
    path.setProcessor (processor.get());
    processor->liveMonitorEnabled = true;
    for (int s = 0; s < 4; ++s)
    {
        processor->captureSlots[(size_t) s].enabled = true;
        processor->setCaptureSlotInput (s, 2 * s, true);
    }

    int failed = 0, lost = 0;
    // The thread that lets a stopped server run again; joined before the next stop and before the end,
    // so that the server is never left stopped.
    std::thread resume;
    const auto start = juce::Time::getMillisecondCounter();
    for (int change = 1; change <= changes; ++change)
    {
        if (manager.getCurrentAudioDevice() == nullptr)
        {
            ++lost;
            std::cout << "change " << change << ": the device was lost: " << zorvi::standalone::getAudioDeviceLosses (manager).lastDevice
                      << std::endl;
        }
        if (stallEvery > 0 && change % stallEvery == 0)
        {
            if (resume.joinable())
                resume.join();
            ::kill (server.getPid(), SIGSTOP);
            resume = std::thread ([pid = server.getPid()] {
                juce::Thread::sleep (1500);
                ::kill (pid, SIGCONT);
            });
        }
        const auto error = zorvi::standalone::applyAudioDeviceSetup (manager, jack, true, makeSetup (change % 2 == 0));
        if (error.isNotEmpty())
        {
            ++failed;
            std::cout << "change " << change << " failed: " << error << std::endl;
        }
        processor->setStandaloneInputChannelMap (manager.getCurrentAudioDevice() != nullptr ? manager.getCurrentAudioDevice()->getActiveInputChannels()
                                                                                             : juce::BigInteger());
        const auto until = juce::Time::getMillisecondCounter() + 50;
        pumpMessagesUntil ([until] { return juce::Time::getMillisecondCounter() >= until; }, 1000);
        if (change % 50 == 0)
        {
            std::cout << "change " << change << ": " << failed << " failed, " << lost << " lost, "
                      << zorvi::standalone::countOpenJackClients() << " clients open" << std::endl;
        }
    }
    std::cout << "changes " << changes << ", failed " << failed << ", lost " << lost << ", "
              << (juce::Time::getMillisecondCounter() - start) / 1000 << " s" << std::endl;
    if (resume.joinable())
        resume.join();
    path.setProcessor (nullptr);
    manager.closeAudioDevice();
    server.stop (20000, SIGTERM);
    return failed + lost > 0 ? 1 : 0;
}
