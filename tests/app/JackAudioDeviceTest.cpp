// The program's JACK device type on a JACK server of the test's own: the devices and channels it
// offers, the ports it makes, and what it does when the server goes away under an open device.

#include "app/AudioDeviceLossGuard.h"
#include "app/JackAudioDevice.h"
#include "app/JackNotificationThreads.h"
#include "app/JackServerCalls.h"
#include "app/ProcessorAudioPath.h"
#include "support/HeldCall.h"
#include "support/JackTestSupport.h"
#include "support/HoldingProcessor.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zorvi::test::jack;

namespace
{
/** Counts the callbacks a device makes, and on which thread it said it stopped. */
struct RecordingCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int inputs, float* const* outputs, int outputCount, int samples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < outputCount; ++channel)
            juce::FloatVectorOperations::clear (outputs[channel], samples);
        lastInputCount = inputs;
        ++blocks;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++starts; }
    void audioDeviceStopped() override
    {
        ++stops;
        stoppedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    }

    std::atomic<int> blocks { 0 }, lastInputCount { 0 };
    int starts = 0, stops = 0;
    bool stoppedOnMessageThread = false;
};

/** Polls until the condition holds, at most timeoutMs; whether it held. */
template <typename Condition>
bool waitFor (Condition&& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

/** The clock, called through a pointer the compiler cannot see through: to the compiler, a call
    that may throw. */
juce::uint32 (*volatile readClock)() = [] { return juce::Time::getMillisecondCounter(); };

/** Keeps the calling thread inside a noexcept function until told to stop, or for at most the given
    time. The function calls what may throw, so it has the handler that ends the program when an
    unwinding leaves it: a thread cancellation that lands here ends the program, as it would in any
    such function of the framework's (a lock's release, a buffer's clear). */
__attribute__ ((noinline)) void busyUntil (const std::atomic<bool>& stop, int limitMs) noexcept
{
    const auto end = readClock() + (juce::uint32) limitMs;
    while (! stop.load() && readClock() < end)
    {
    }
}

/** A callback that, once asked, stays busy inside one block (as a heavy block on a loaded machine
    does) until released. With `attachDirectly` it is the program's audio path in miniature:
    registered with the manager, and called directly by the device's cycles once it starts (as
    ProcessorAudioPath is, with no lock between them). Records whether it was told that the device
    stopped while a cycle was still inside it. */
struct BusyCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount, int samples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < outputCount; ++channel)
            juce::FloatVectorOperations::clear (outputs[channel], samples);
        ++blocks;
        if (stayBusy.exchange (false))
        {
            busy = true;
            busyUntil (release, busyMs);
            busy = false;
        }
    }
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        if (attachDirectly && device != nullptr)
            attached = zorvi::standalone::attachDirectCallback (*device, this);
    }
    void audioDeviceStopped() override
    {
        ++stops;
        if (busy.load())
            stoppedWhileBusy = true;
    }

    std::atomic<int> blocks { 0 }, stops { 0 };
    std::atomic<bool> stayBusy { false }, busy { false }, release { false }, stoppedWhileBusy { false };
    bool attachDirectly = false;
    bool attached = false;
    int busyMs = 1500;
};

/** A JACK client of the test's own whose one output feeds the program's first input, so that the
    server runs the program's client after it in each cycle; once asked it holds its cycle for the
    given time (as a client that a loaded machine gives no time does), and with it every cycle of the
    program's client, while the server goes on answering. */
class StallingClient
{
public:
    StallingClient()
    {
        jack_status_t status {};
        client = jack_client_open (testClientName ("zq_stalling").toRawUTF8(), JackNoStartServer, &status);
        if (client == nullptr)
            return;
        port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (client, process, this);
        jack_activate (client);
    }

    ~StallingClient()
    {
        release = true;
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool feeds (const char* destination) { return client != nullptr && jack_connect (client, jack_port_name (port), destination) == 0; }
    /** Whether the server's graph shows the connection made by feeds. */
    bool isConnected() const { return client != nullptr && jack_port_connected (port) > 0; }
    void stallFor (int ms)
    {
        stallMs = ms;
        stall = true;
    }
    bool isStalling() const noexcept { return stalling.load(); }

private:
    static int process (jack_nframes_t frames, void* argument)
    {
        auto& self = *static_cast<StallingClient*> (argument);
        juce::FloatVectorOperations::clear (static_cast<float*> (jack_port_get_buffer (self.port, frames)), (int) frames);
        if (self.stall.exchange (false))
        {
            self.stalling = true;
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) self.stallMs.load();
            while (! self.release.load() && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (5);
            self.stalling = false;
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<int> stallMs { 0 };
    std::atomic<bool> stall { false }, stalling { false }, release { false };
};

/** A callback that, once asked, does not return from one block until released, whenever that is:
    a cycle that runs a hosted instrument whose render never returns. */
struct HeldCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int outputCount, int samples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < outputCount; ++channel)
            juce::FloatVectorOperations::clear (outputs[channel], samples);
        ++blocks;
        hold.enter();
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks { 0 };
    zorvi::test::HeldCall hold;
};

/** A device manager with the program's device types and its loss guard, set to open the JACK
    server's "system" clients. */
struct JackSystemDevice
{
    JackSystemDevice()
    {
        zorvi::standalone::addProgramAudioDeviceTypes (manager);
        jack = manager.getAvailableDeviceTypes().getLast();
        guard = std::make_unique<zorvi::standalone::AudioDeviceLossGuard> (manager);
        setup.inputDeviceName = setup.outputDeviceName = "system";
        manager.setCurrentAudioDeviceType ("JACK", false);
    }

    /** Scans the server and opens its device; the manager's error, empty when it opened. */
    juce::String open()
    {
        jack->scanForDevices();
        return manager.setAudioDeviceSetup (setup, true);
    }

    juce::AudioDeviceManager manager;
    juce::AudioIODeviceType* jack = nullptr;
    std::unique_ptr<zorvi::standalone::AudioDeviceLossGuard> guard;
    juce::AudioDeviceManager::AudioDeviceSetup setup;
};

juce::StringArray numbered (const juce::String& prefix, int count)
{
    juce::StringArray names;
    for (int i = 1; i <= count; ++i)
        names.add (prefix + juce::String (i));
    return names;
}

/** What libgcc's _Unwind_Find_FDE fills in besides the entry it returns. */
struct UnwindBases
{
    void* textBase;
    void* dataBase;
    void* function;
};
extern "C" const void* _Unwind_Find_FDE (void* pc, UnwindBases* bases);

std::uint64_t readUnsignedLeb (const unsigned char*& p)
{
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7)
    {
        const auto byte = *p++;
        value |= (std::uint64_t) (byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
}

/** Bytes of a fixed-size pointer encoding of the unwind tables (0 for the others, which the
    compiler does not use for these fields). */
size_t encodedPointerSize (unsigned char encoding)
{
    switch (encoding & 0x0f)
    {
        case 0x00: return sizeof (void*);
        case 0x02: case 0x0a: return 2;
        case 0x03: case 0x0b: return 4;
        case 0x04: case 0x0c: return 8;
        default: return 0;
    }
}

/** Whether the unwind entry of the function at `code` names an exception table: then every
    unwinding that passes a frame of the function asks the C++ runtime, which ends the program when
    the frame stands at an instruction outside the function's calls. Empty when the function has
    no unwind entry at all. */
std::optional<bool> hasExceptionTable (const void* code)
{
    UnwindBases bases {};
    const auto* entry = static_cast<const unsigned char*> (_Unwind_Find_FDE (const_cast<void*> (code), &bases));
    if (entry == nullptr)
        return std::nullopt;

    // The common entry it points back to: version, augmentation, then what the augmentation lists.
    std::int32_t back = 0;
    std::memcpy (&back, entry + 4, sizeof (back));
    const unsigned char* p = entry + 4 - back + 8;
    const int version = *p++;
    const auto* augmentation = reinterpret_cast<const char*> (p);
    p += std::strlen (augmentation) + 1;
    readUnsignedLeb (p); // code alignment
    readUnsignedLeb (p); // data alignment (signed; only skipped)
    if (version == 1)
        ++p;
    else
        readUnsignedLeb (p);
    if (augmentation[0] != 'z')
        return false;
    readUnsignedLeb (p);
    unsigned char tableEncoding = 0xff, addressEncoding = 0;
    for (const char* a = augmentation + 1; *a != 0; ++a)
    {
        if (*a == 'P')
        {
            const unsigned char encoding = *p++;
            p += encodedPointerSize (encoding);
        }
        else if (*a == 'L')
        {
            tableEncoding = *p++;
        }
        else if (*a == 'R')
        {
            addressEncoding = *p++;
        }
    }
    if (tableEncoding == 0xff)
        return false;

    // The function's own entry: its address range, then its augmentation: the table's address.
    const unsigned char* q = entry + 8 + 2 * encodedPointerSize (addressEncoding);
    readUnsignedLeb (q);
    std::uint64_t table = 0;
    std::memcpy (&table, q, encodedPointerSize (tableEncoding));
    return table != 0;
}

std::mutex controlLock;
int controlCount = 0;

/** A function with a cleanup (the lock's release), which has an exception table. */
__attribute__ ((noinline)) void functionWithACleanup()
{
    const std::lock_guard<std::mutex> guard (controlLock);
    controlCount += (int) (readClock() & 1);
}
} // namespace

// Catches a JACK type that offers other names than the framework's did (the clients with ports,
// the program's own client left out), channel names other than the ports' own, a device that does
// not make its in_N ports or connect the chosen channels, and a scan that opens a second client of
// the server while a device's client could answer it.
TEST_F (JackServerFixture, JackTypeOffersTheServersClientsAndTheirChannels)
{
    juce::AudioDeviceManager manager;
    zorvi::standalone::addProgramAudioDeviceTypes (manager);
    const auto& types = manager.getAvailableDeviceTypes();
    ASSERT_FALSE (types.isEmpty());
    EXPECT_EQ (types.getLast()->getTypeName(), "JACK") << "JACK comes after the framework's own types";
    int jackTypes = 0;
    for (auto* type : types)
        jackTypes += type->getTypeName() == "JACK" ? 1 : 0;
    EXPECT_EQ (jackTypes, 1);
    zorvi::standalone::addProgramAudioDeviceTypes (manager);
    EXPECT_EQ (manager.getAvailableDeviceTypes().size(), types.size()) << "a second call added a second JACK type";

    auto* jack = types.getLast();
    jack->scanForDevices();
    EXPECT_EQ (jack->getDeviceNames (true), juce::StringArray ("system"));
    EXPECT_EQ (jack->getDeviceNames (false), juce::StringArray ("system"));
    EXPECT_TRUE (jack->hasSeparateInputsAndOutputs());
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 0) << "the scan's client was left open";
    EXPECT_EQ (jack->createDevice ("nowhere", "nowhere"), nullptr);

    std::unique_ptr<juce::AudioIODevice> device (jack->createDevice ("system", "system"));
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "system");
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (jack->getIndexOfDevice (device.get(), true), 0);
    EXPECT_EQ (device->getInputChannelNames(), numbered ("capture_", 32));
    EXPECT_EQ (device->getOutputChannelNames(), numbered ("playback_", 2));
    EXPECT_EQ (device->getAvailableSampleRates(), juce::Array<double> { serverRate });
    EXPECT_EQ (device->getAvailableBufferSizes(), juce::Array<int> { 256 });

    juce::BigInteger inputs, outputs;
    inputs.setBit (0);
    inputs.setBit (2);
    outputs.setRange (0, 2, true);
    ASSERT_EQ (device->open (inputs, outputs, serverRate, 256), "");
    EXPECT_EQ (device->getCurrentSampleRate(), serverRate);
    EXPECT_EQ (device->getActiveInputChannels().toString (2), "101");
    EXPECT_EQ (device->getActiveOutputChannels().toString (2), "11");
    EXPECT_EQ (connectionsInto (programClient()), juce::StringArray ({ "in_1<-system:capture_1", "in_3<-system:capture_3" }));
    EXPECT_TRUE (listPortsWithConnections().contains (programPort ("in_32")));

    RecordingCallback callback;
    device->start (&callback);
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > 4; }, 20000)) << "the device does not run";
    EXPECT_EQ (callback.lastInputCount.load(), 2);

    // With the device's client open, a scan lists through it: still one client, and the program's
    // own client is not offered as a device.
    jack->scanForDevices();
    EXPECT_EQ (jack->getDeviceNames (true), juce::StringArray ("system"));
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 1);

    device->stop();
    EXPECT_EQ (callback.stops, 1);
    device->close();
    EXPECT_FALSE (device->isOpen());
    device = nullptr;
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 0);
}

// Catches a device that goes on using the client of a server that went away (the framework's JACK
// device was deleted while libjack's thread was still inside it): the device must close its client
// on the message thread, report itself closed, tell its callback there, and be let go by the loss
// guard; a list scanned before the loss must not make a device of the server that is gone; and once
// the server is back, a new device must open on it.
TEST_F (JackServerFixture, DeviceLetsGoOfAServerThatWentAwayAndOpensItAgain)
{
    for (const bool killed : { false, true })
    {
        SCOPED_TRACE (killed ? "server killed" : "server stopped");
        JackSystemDevice system;
        auto& manager = system.manager;
        RecordingCallback callback;
        manager.addAudioCallback (&callback);
        ASSERT_EQ (system.open(), "");
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > 4; }, 20000));
        const int stopsBefore = callback.stops;

        if (killed)
            ::kill (server.getPid(), SIGKILL);
        server.stop();
        EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return manager.getCurrentAudioDevice() == nullptr; }, 20000))
            << "the device of the server that went away was kept";
        EXPECT_EQ (callback.stops, stopsBefore + 1);
        EXPECT_TRUE (callback.stoppedOnMessageThread) << "the callback was told on libjack's thread";
        EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 0) << "the client of the lost server was left open";
        EXPECT_EQ (system.jack->createDevice ("system", "system"), nullptr) << "a device was made of a server that is gone";

        ASSERT_TRUE (startServer (serverRate)) << describeServer();
        ASSERT_EQ (system.open(), "");
        ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
        const int blocks = callback.blocks.load();
        EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > blocks + 4; }, 20000))
            << "the device does not run on the server that came back";
        manager.removeAudioCallback (&callback);
        manager.closeAudioDevice();
    }
}

// Catches a device that keeps a server that stopped answering without going away (a suspended
// server process): its callbacks stop, a pending pause would wait for them for good, and every
// close of its client waits for the server with no time limit. The device must be let go as after
// a loss, on the message thread, the loss counted as not answering; a scan must list nothing and say
// why; no call may wait for the server (the watchdog resumes it otherwise); the client's close must
// end once the server answers, and a new device must then open and run on it.
TEST_F (JackServerFixture, DeviceLetsGoOfAServerThatStopsAnsweringAndOpensItAgain)
{
    JackSystemDevice system;
    auto& manager = system.manager;
    RecordingCallback callback;
    manager.addAudioCallback (&callback);
    ASSERT_EQ (system.open(), "");
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > 4; }, 20000));
    const int stopsBefore = callback.stops;

    {
        SuspendedServer suspended (server.getPid(), 60000);
        EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return manager.getCurrentAudioDevice() == nullptr; }, 20000))
            << "the device of the server that stopped answering was kept";
        EXPECT_EQ (callback.stops, stopsBefore + 1);
        EXPECT_TRUE (callback.stoppedOnMessageThread) << "the callback was told on libjack's thread";
        const auto losses = zorvi::standalone::getAudioDeviceLosses (manager);
        EXPECT_EQ (losses.count, 1);
        EXPECT_EQ (losses.lastDevice, "\"system\" (JACK)");
        EXPECT_TRUE (losses.lastNotAnswering) << "the loss was taken for a server that went away";
        EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 1) << "the client's close must wait for the server's answer";

        system.jack->scanForDevices();
        EXPECT_TRUE (system.jack->getDeviceNames (true).isEmpty());
        EXPECT_TRUE (zorvi::standalone::isServerNotAnswering (*system.jack));
        EXPECT_EQ (system.jack->createDevice ("system", "system"), nullptr);
        EXPECT_NE (system.open(), "");
        EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
        EXPECT_FALSE (suspended.watchdogFired()) << "a call waited for the suspended server";
    }

    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] {
        system.jack->scanForDevices();
        return system.jack->getDeviceNames (true) == juce::StringArray ("system");
    }, 20000)) << "the server answers again, and the scan does not list it";
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 0) << "the close did not end once the server answered";
    ASSERT_EQ (system.open(), "");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    const int blocks = callback.blocks.load();
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > blocks + 4; }, 20000))
        << "the device does not run on the server that answers again";
    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 0);
}

// Catches a call into a suspended server that holds the message thread for as long as the server
// is suspended (the watchdog resumes it otherwise): a scan's open with no device running, and the
// close of a device before its silence was noticed (a window closed at once). Each must end within
// its limit, the scan must say the server does not answer, and what they left must be closed once
// the server answers.
TEST_F (JackServerFixture, CallsIntoASuspendedServerEndWithinTheirLimit)
{
    auto jack = zorvi::standalone::createJackAudioDeviceType();
    {
        SCOPED_TRACE ("scan");
        SuspendedServer suspended (server.getPid(), 60000);
        jack->scanForDevices();
        EXPECT_TRUE (jack->getDeviceNames (false).isEmpty());
        EXPECT_TRUE (zorvi::standalone::isServerNotAnswering (*jack));
        jack->scanForDevices();
        EXPECT_TRUE (zorvi::standalone::isServerNotAnswering (*jack));
        EXPECT_FALSE (suspended.watchdogFired()) << "a scan waited for the suspended server";
    }
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] {
        jack->scanForDevices();
        return jack->getDeviceNames (true) == juce::StringArray ("system");
    }, 20000)) << "the server answers again, and the scan does not list it";
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 0);

    {
        SCOPED_TRACE ("close at once");
        JackSystemDevice system;
        ASSERT_EQ (system.open(), "");
        SuspendedServer suspended (server.getPid(), 60000);
        system.manager.closeAudioDevice();
        EXPECT_FALSE (suspended.watchdogFired()) << "the close waited for the suspended server";
    }
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([] { return zorvi::standalone::countOpenJackClients() == 0; }, 20000))
        << "the device's client was not closed once the server answered";
}

// Catches a program ended by libjack: closing a client, libjack cancels the client's audio thread
// asynchronously, wherever that thread is. Cancelled inside the program's callback (in a function
// that may not throw, such as a lock's release), the thread's unwinding ends the whole program. The
// callback is held busy while the server goes away, so that the close of the lost client cancels the
// thread inside it; and a device closed while its callback is busy must wait for the block to end.
TEST_F (JackServerFixture, AClientClosedWhileItsCallbackIsBusyLeavesTheProgramRunning)
{
    for (const bool serverKilled : { false, true })
    {
        SCOPED_TRACE (serverKilled ? "server killed" : "device closed");
        JackSystemDevice system;
        auto& manager = system.manager;
        BusyCallback callback;
        manager.addAudioCallback (&callback);
        ASSERT_EQ (system.open(), "");
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > 4; }, 20000));

        callback.stayBusy = true;
        ASSERT_TRUE (waitFor ([&] { return callback.busy.load(); }, 20000));
        if (serverKilled)
        {
            ::kill (server.getPid(), SIGKILL);
            server.stop();
            // The lost client's close waits for the busy block to end (the message thread waits for
            // the close only so long): the block ends, and so does the close.
            EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return manager.getCurrentAudioDevice() == nullptr; }, 20000));
            EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return ! callback.busy.load(); }, 20000))
                << "the audio thread was ended inside the block";
            callback.release = true;
            EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([] { return zorvi::standalone::countOpenJackClients() == 0; }, 20000));
            ASSERT_TRUE (startServer (serverRate)) << describeServer();
        }
        else
        {
            // The block ends once the close has begun to wait (the message thread asleep in it).
            std::thread releaser ([&callback, closer = zorvi::test::currentThreadId()] {
                zorvi::test::threadWaitsInTheKernel (closer, -1, 20000);
                callback.release = true;
            });
            manager.closeAudioDevice();
            EXPECT_FALSE (callback.busy.load()) << "the device closed while its callback was inside a block";
            releaser.join();
        }
        manager.removeAudioCallback (&callback);
        manager.closeAudioDevice();
    }
}

// Catches a callback told that the device stopped while a cycle of the lost server's client was
// still inside it: the device retired the old route without waiting when the server had gone away,
// and the program's audio path, called directly by the cycles with no lock between, may then be
// released or freed by its owner while the cycle goes on reading it. The cycle holds libjack's
// cancellation off while it runs, so it ends; one that ends within the device's bound on that wait
// (here a block busy for 300 ms) is waited for, and only then is the stop told.
TEST_F (JackServerFixture, ADirectCallbackHearsOfTheStopOnlyAfterTheLostServersLastCycle)
{
    JackSystemDevice system;
    auto& manager = system.manager;
    BusyCallback callback;
    callback.attachDirectly = true;
    callback.busyMs = 300;
    manager.addAudioCallback (&callback);
    ASSERT_EQ (system.open(), "");
    ASSERT_TRUE (callback.attached) << "the device does not call the callback directly";
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > 4; }, 20000));

    callback.stayBusy = true;
    ASSERT_TRUE (waitFor ([&] { return callback.busy.load(); }, 20000));
    ::kill (server.getPid(), SIGKILL);
    server.stop();
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return manager.getCurrentAudioDevice() == nullptr; }, 20000));
    EXPECT_EQ (callback.stops.load(), 1);
    EXPECT_FALSE (callback.stoppedWhileBusy.load()) << "the callback heard of the stop while the lost server's cycle was still inside it";
    callback.release = true;
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([] { return zorvi::standalone::countOpenJackClients() == 0; }, 20000));
    manager.removeAudioCallback (&callback);
}

// Catches a slow server taken for a stopped one: on a loaded machine a server can run no cycle of
// the program's client for longer than the silence limit (here a client the program's input hangs
// off holds every cycle for 3 s) while it answers every call. The device let go of it as of a
// server that stopped answering, and the program's client disappeared from under the next
// connection change. The device asks the server, which answers: the device stays, runs again when
// the cycles come back, and was never let go.
TEST_F (JackServerFixture, ASlowServerThatAnswersIsKept)
{
    JackSystemDevice system;
    auto& manager = system.manager;
    RecordingCallback callback;
    manager.addAudioCallback (&callback);
    ASSERT_EQ (system.open(), "");
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > 4; }, 20000));

    StallingClient stalling;
    ASSERT_TRUE (stalling.feeds (programPort ("in_1").toRawUTF8())) << "the stalling client cannot feed the program's input";
    // Once the server's graph shows the connection, the program's client runs after the stalling
    // client in every cycle. (A connection into a port the device did not open leaves the device as
    // it is; one into a port it opened may restart its callback once, if it made the port's first
    // connection: the stops are counted from well after it.)
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return stalling.isConnected(); }, 20000))
        << "the server never showed the stalling client's connection";
    const int blocksConnected = callback.blocks.load();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > blocksConnected + 20; }, 20000));
    const int stopsBefore = callback.stops;
    stalling.stallFor (3000);
    ASSERT_TRUE (waitFor ([&] { return stalling.isStalling(); }, 20000));
    const int blocksInStall = callback.blocks.load();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return ! stalling.isStalling(); }, 20000));
    // A cycle or two on either edge of the stall (its flag is set and cleared beside the cycles);
    // three seconds of cycles would be far more.
    EXPECT_LE (callback.blocks.load(), blocksInStall + 4) << "the stall did not hold the program's cycles: the test proves nothing";

    ASSERT_EQ (manager.getCurrentAudioDevice(), device) << "the device of a server that answers was let go";
    EXPECT_EQ (callback.stops, stopsBefore);
    EXPECT_FALSE (zorvi::standalone::wasLetGoForNotAnswering (*device));
    EXPECT_FALSE (zorvi::standalone::isJackServerNotAnswering());
    const int blocks = callback.blocks.load();
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return callback.blocks.load() > blocks + 4; }, 20000)) << "the device does not run again";
    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
}

// Catches a device change held for ever by a cycle that never ends (a cycle runs a hosted
// instrument's code, which may never return; the program's own road is attached to the device
// directly): the stop waited for the cycle with no bound, and the close's deactivation joins the
// client's thread. The device closes while the cycle is held, its client left open; a device opened
// meanwhile runs its cycles; once the held cycle ends, the next scan closes the client left open.
TEST_F (JackServerFixture, ACycleThatNeverEndsHoldsNoDeviceChange)
{
    JackSystemDevice system;
    auto& manager = system.manager;
    RecordingCallback started;
    manager.addAudioCallback (&started);
    ASSERT_EQ (system.open(), "");
    HeldCallback held;
    ASSERT_TRUE (zorvi::standalone::attachDirectCallback (*manager.getCurrentAudioDevice(), &held));
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return held.blocks.load() > 4; }, 20000));
    held.hold.holdNext();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return held.hold.isHeld(); }, 20000));

    manager.closeAudioDevice();
    EXPECT_TRUE (held.hold.isHeld()) << "the close waited for the held cycle";
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 1) << "the client of the held cycle was closed or forgotten";

    const int before = started.blocks.load();
    ASSERT_EQ (system.open(), "");
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return started.blocks.load() > before + 4; }, 20000))
        << "the device opened while a cycle was held ran no cycle";
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 2);

    held.hold.release();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return ! held.hold.isHeld(); }, 20000));
    system.jack->scanForDevices();
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 1) << "the client left open was not closed once its cycle ended";
    manager.removeAudioCallback (&started);
    manager.closeAudioDevice();
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 0);
}

// Catches the program's road taking the cycles of the device opened after one left in a held cycle
// for the end of the held cycle: the road is attached to the new client too, whose process thread
// calls it while the old client's thread is still inside the processor, and the road then released
// and prepared that processor (and could be destroyed) under the held cycle. Through device
// changes while the cycle is held, the processor is neither released nor prepared, the road says
// it is left in a cycle, and the new device's cycles run; once the cycle ends, the processor plays
// on the new device.
TEST_F (JackServerFixture, TheNextDevicesCyclesDoNotEndACycleLeftHeld)
{
    JackSystemDevice system;
    auto& manager = system.manager;
    zorvi::test::HoldingProcessor processor;
    std::atomic<bool> muted { false };
    auto path = std::make_unique<zorvi::standalone::ProcessorAudioPath> (manager, muted);
    path->setProcessor (&processor);
    ASSERT_EQ (system.open(), "");
    ASSERT_TRUE (path->isCalledDirectly());
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.blocks.load() > 4; }, 20000));
    processor.hold.holdNext();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.hold.isHeld(); }, 20000));

    manager.closeAudioDevice();
    EXPECT_TRUE (path->isLeftInCycle());
    const int prepares = processor.prepares.load();
    for (int change = 0; change < 2; ++change)
    {
        ASSERT_EQ (system.open(), "") << "change " << change;
        EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 2) << "change " << change;
        // The new client's cycles run the road (it plays silence meanwhile).
        const auto ended = path->countEndedCycles();
        ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return path->countEndedCycles() > ended + 8; }, 20000))
            << "the device opened while a cycle was held ran no cycle, change " << change;
        EXPECT_TRUE (path->isLeftInCycle()) << "the next device's cycles ended the held one, change " << change;
        path->setProcessor (nullptr);
        path->setProcessor (&processor);
        EXPECT_TRUE (path->isLeftInCycle()) << "the next device's cycles ended the held one, change " << change;
        manager.closeAudioDevice();
    }
    EXPECT_TRUE (processor.hold.isHeld());
    EXPECT_EQ (processor.releases.load(), 0) << "released under the held cycle";
    EXPECT_EQ (processor.prepares.load(), prepares) << "prepared again under the held cycle";

    processor.hold.release();
    ASSERT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return ! path->isLeftInCycle(); }, 20000));
    const int blocks = processor.blocks.load();
    ASSERT_EQ (system.open(), "");
    EXPECT_TRUE (zorvi::test::pumpMessagesUntil ([&] { return processor.blocks.load() > blocks + 4; }, 20000))
        << "the processor did not play once the held cycle ended";
    manager.closeAudioDevice();
    path = nullptr;
    system.jack->scanForDevices();
    EXPECT_EQ (zorvi::standalone::countOpenJackClients(), 0);
}

// Catches a program ended by libjack's cancellation landing on the program's own callbacks before
// they hold it off, or after they let it go: a callback that has a cleanup of its own (a lock, as
// the block's was when it was built into the process callback) makes the runtime end the program
// for any instruction of it outside a call. Seen once under load, rarely: it needs the thread to
// stop on one of a few instructions. Each callback libjack calls must hold nothing to unwind.
TEST (JackCallbacks, NoCallbackLibjackCallsHasAnythingToUnwind)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer gives every function a cleanup of its own (its exit record)";
#endif
    // The check itself: a function with a lock has a table, one without cleanup none.
    ASSERT_EQ (hasExceptionTable (reinterpret_cast<const void*> (&functionWithACleanup)), std::optional<bool> (true));
    ASSERT_EQ (hasExceptionTable (reinterpret_cast<const void*> (&encodedPointerSize)), std::optional<bool> (false));

    const auto entries = zorvi::standalone::getJackCallbackEntryPoints();
    const char* const names[] = { "process", "shutdown", "port connection", "xrun", "error", "information" };
    ASSERT_EQ (entries.size(), std::size (names));
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ (hasExceptionTable (entries[i]), std::optional<bool> (false)) << "the " << names[i] << " callback";
}

// Catches a scan that fails now and then on a server that is there (an open that a busy server
// failed is tried again), or leaves its client open, and a close that leaves libjack waiting
// forever: libjack's close cancels the client's notification thread wherever it is, and cancelled
// while it handles another client's arrival it keeps a lock of libjack's held, so the next scan
// never returns (the test program's time-out ends it). Each scan opens a client that the server
// tells of every client already there, and closes it at once. Both faults depend on the
// scheduler: they show on a loaded machine, and not on every run.
TEST_F (JackServerFixture, ScansOneAfterAnotherAllListTheServer)
{
    // A server that takes longer than a call's limit to answer an open is one the program rightly
    // does not list; on a loaded machine the dummy server can, and that is not what is looked for
    // here: its calls get ample time.
    const zorvi::test::ScopedBound ampleTime (zorvi::standalone::jack::serverCallLimit(), 10 * zorvi::standalone::jack::serverCallLimitMs);
    auto jack = zorvi::standalone::createJackAudioDeviceType();
    for (int scan = 0; scan < 200; ++scan)
    {
        jack->scanForDevices();
        ASSERT_EQ (jack->getDeviceNames (true), juce::StringArray ("system")) << "scan " << scan;
        ASSERT_EQ (zorvi::standalone::countOpenJackClients(), 0) << "scan " << scan;
    }
}

namespace threads = zorvi::standalone::jack;

// Catches a thread search that takes a thread asleep on a pipe, or one that ended, for a thread
// waiting on its socket (a close would then go ahead while libjack's thread is busy), or that
// cannot tell a thread asleep reading a socket on this platform at all.
TEST (JackNotificationThreads, OnlyAThreadAsleepReadingASocketCountsAsWaiting)
{
    ASSERT_TRUE (threads::canSeeThreadActivity()) << "/proc does not show this platform's read call";

    int sockets[2] = { -1, -1 };
    int pipeEnds[2] = { -1, -1 };
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ (::pipe (pipeEnds), 0);
    std::atomic<pid_t> socketReader { 0 }, pipeReader { 0 };
    const auto readOne = [] (int fd, std::atomic<pid_t>& id) {
        id = ::gettid();
        char byte = 0;
        return ::read (fd, &byte, 1);
    };
    std::thread onSocket ([&] { readOne (sockets[1], socketReader); });
    std::thread onPipe ([&] { readOne (pipeEnds[0], pipeReader); });
    ASSERT_TRUE (waitFor ([&] { return socketReader != 0 && pipeReader != 0; }, 10000));

    EXPECT_TRUE (waitFor ([&] { return threads::findThreadActivity (socketReader) == threads::ThreadActivity::waitingOnSocket; }, 10000));
    EXPECT_FALSE (waitFor ([&] { return threads::findThreadActivity (pipeReader) != threads::ThreadActivity::busy; }, 200))
        << "a thread asleep on a pipe counted as waiting on a socket";

    EXPECT_EQ (::write (sockets[0], "x", 1), 1);
    EXPECT_EQ (::write (pipeEnds[1], "x", 1), 1);
    onSocket.join();
    onPipe.join();
    // A joined thread's entry in /proc goes a moment after the join returns (the kernel wakes the
    // joiner before it has removed the task), so "gone" is waited for.
    EXPECT_TRUE (waitFor ([&] { return threads::findThreadActivity (socketReader) == threads::ThreadActivity::gone; }, 10000));
    EXPECT_TRUE (waitFor ([&] { return threads::findThreadActivity (pipeReader) == threads::ThreadActivity::gone; }, 10000));
    for (const int fd : { sockets[0], sockets[1], pipeEnds[0], pipeEnds[1] })
        ::close (fd);
}

// Catches a search that never finds libjack's notification thread of a client (as with the read
// call's number of another platform): every open would wait its full time for it, and every close
// would go ahead without the wait that keeps libjack from hanging.
TEST_F (JackServerFixture, NotificationThreadOfAnOpenedClientIsFound)
{
    const auto before = threads::listThreadIds();
    ASSERT_FALSE (before.empty());
    jack_status_t status {};
    auto* client = jack_client_open (testClientName ("zq_thread_search").toRawUTF8(), JackNoStartServer, &status);
    ASSERT_NE (client, nullptr) << describeServer();

    const auto found = threads::waitForNotificationThread (before);
    EXPECT_NE (found, 0) << "the client's notification thread was not found";
    EXPECT_EQ (std::count (before.begin(), before.end(), found), 0) << "a thread that ran before the open was taken";
    threads::waitUntilNotificationThreadIdle (found);
    jack_client_close (client);

    // The close ends the client's notification thread: the one found was that client's.
    if (found != 0)
    {
        EXPECT_TRUE (waitFor ([found] { return threads::findThreadActivity (found) == threads::ThreadActivity::gone; }, 10000))
            << "the thread found outlived the client";
    }
}
