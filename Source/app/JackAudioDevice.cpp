// The program's JACK device type: devices on libjack whose callbacks never see a device.

#include "app/JackAudioDevice.h"

#include "app/CallbackCycles.h"
#include "app/JackNotificationThreads.h"
#include "app/JackServerCalls.h"
#include "app/LeavableAudioDevice.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace zorvi::standalone
{
namespace
{
/** The name of a client of the program: its base name, then ZQ_JACK_CLIENT_SUFFIX when that is set.
    libjack names a client's notification socket after the client alone (/dev/shm/jack_<client>_<uid>_0),
    not after its server, so copies of the program on separate servers of one machine (the test programs
    run side by side, each with a server of its own) would take each other's socket under one name; the
    suffix gives each copy names of its own. Read at every open: a test names a new server and suffix
    for each of its tests. Message thread. */
std::string ownClientName (const char* baseName)
{
    std::string name (baseName);
    if (const char* suffix = std::getenv ("ZQ_JACK_CLIENT_SUFFIX"))
        name += suffix;
    return name;
}

/** The name of the program's device clients; a scan leaves the program's own ports out. */
std::string programClientName() { return ownClientName (JucePlugin_Name); }
/** The name of the client a scan opens when no device client is open. */
std::string scanClientName() { return ownClientName (JucePlugin_Name " scan"); }
/** How often a device looks at what libjack's threads marked. */
constexpr int statePollIntervalMs = 20;
/** The longest an open waits for the server to show the connections it made (as jackGraphSettleWait
    holds it). */
constexpr int graphSettleLimitMs = 2000;

/** One client of the program's: what libjack's threads may touch of it, and what the message thread
    and the thread of server calls keep about it. Owned jointly by the client's handle, the list of
    open clients and the calls queued for it; libjack is given a plain pointer to it, which stays
    valid until jack_client_close has returned (the close's call keeps the state past that). */
struct ClientState
{
    /** The client; set once it opened, before the state is listed, and never changed. */
    jack_client_t* handle = nullptr;
    /** libjack's thread that reads the server's messages to this client; 0 when not found. Written
        on the message thread before the client's close is queued. */
    pid_t notificationThread = 0;
    /** Message thread: set once the close is queued; the client is not used after that. */
    bool closing = false;
    /** Message thread: the client was to be closed while its process thread was in a cycle that
        does not end (see closeClient); it is closed once that cycle has ended. */
    bool leftInCycle = false;
    /** Message thread: set while a device has the client activated, so that its callbacks tell
        whether the server answers. */
    bool running = false;
    /** Message thread: the silence of the running client's callbacks, and its limit. */
    jack::CallbackSilenceWatch silence;
    int silenceLimitMs = jack::callbackSilenceLimit().load();
    /** Message thread: the question put to the server once the callbacks were silent for their
        limit (does it answer, and does it still know this client?), and how long it is out. */
    jack::StoppedServerWatch serverWatch;
    /** Written on the thread of server calls when the server answered it: whether the server still
        knows the client. */
    std::atomic<bool> knownToTheServer { false };
    /** Message thread: the server left the question unanswered for its limit: it stopped. */
    bool stoppedAnswering = false;

    /** Set on libjack's thread when the server shut the client down. */
    std::atomic<bool> serverGone { false };
    /** Set when libjack freed the client by itself (a client opened after a lost connection
        frees every client of the process): the handle must never be used again. */
    std::atomic<bool> freedByLibjack { false };
    /** Set on libjack's thread when a connection of the client's ports changed. */
    std::atomic<bool> portsChanged { false };
    std::atomic<int> xruns { 0 };

    /** The server went away or libjack freed the client: the handle is of no more use. */
    bool isLost() const noexcept { return serverGone || freedByLibjack; }
    /** The client may be used: not lost, and its close not queued. Message thread. */
    bool isUsable() const noexcept { return ! isLost() && ! closing; }

    /** Counted on libjack's process thread at the start and at the end of every cycle: a server
        that stopped answering runs no cycle, and a change of the route below waits for the cycle
        under way (never the other way round). */
    CallbackCycles cycles;

    /** What a cycle reads besides the ports: the callback to call and the ports whose buffers it
        gets, in channel order. Built on the message thread and never changed once published. */
    struct ProcessRoute
    {
        juce::AudioIODeviceCallback* callback = nullptr;
        std::vector<std::size_t> inputs, outputs;
    };
    /** The route the process thread reads at the start of each cycle; null before the first. */
    std::atomic<const ProcessRoute*> route { nullptr };
    /** Message thread: owns the published route. */
    std::unique_ptr<const ProcessRoute> publishedRoute;

    /** Message thread: publishes a new route and frees the old one once no cycle can read it. The
        process thread never waits for this: a cycle under way finishes with the route it read,
        the next one reads the new route. Never called while calling libjack. */
    void publishRoute (juce::AudioIODeviceCallback* callback, const juce::BigInteger& activeInputs, const juce::BigInteger& activeOutputs)
    {
        auto next = std::make_unique<ProcessRoute>();
        next->callback = callback;
        for (std::size_t i = 0; i < inputPorts.size(); ++i)
            if (activeInputs[(int) i] && inputPorts[i] != nullptr)
                next->inputs.push_back (i);
        for (std::size_t i = 0; i < outputPorts.size(); ++i)
            if (activeOutputs[(int) i] && outputPorts[i] != nullptr)
                next->outputs.push_back (i);
        route.store (next.get(), std::memory_order_seq_cst);
        // Also for a server that went away: a cycle that read the old route may still be calling
        // its callback (the caller tells that callback it stopped, and its owner may then free it,
        // once this returns). libjack ends its threads by cancelling them, but a cycle holds
        // cancellation off from its first count to its last (see runWithoutCancellation), so a
        // cycle that began ends, unless the hosted instrument's code it runs never returns: the old
        // route is then kept, with this state, rather than waited for longer.
        if (! cycles.waitForCyclesUnderWay (silenceLimitMs))
            retiredRoutes.push_back (std::move (publishedRoute));
        publishedRoute = std::move (next);
    }
    std::vector<std::unique_ptr<const ProcessRoute>> retiredRoutes;

    /** Registered before the client is activated and never changed afterwards; a port that could
        not be registered is null and never used. */
    std::vector<jack_port_t*> inputPorts, outputPorts;
    /** The channel pointers handed to the callback, sized with the ports; process thread only. */
    std::vector<const float*> inputBuffers;
    std::vector<float*> outputBuffers;
};

//==============================================================================
// libjack's callbacks: they see a client's state only.
//
// libjack ends a client's threads by cancelling them asynchronously (its deactivate and close do,
// for a server that went away too), and such a cancellation lands wherever the thread is. Landing
// in the program's callback, inside a function that may not throw (a lock's release, a buffer's
// clear: most of the framework's audio code), the unwinding that follows ends the whole program.
// So the callbacks run with cancellation held off; one that arrives meanwhile takes effect as the
// callback returns, where nothing of the program's is left to unwind. The switch back on is a plain
// call, never a destructor, for the same reason.
//
// The functions libjack calls are themselves such places unless they hold nothing to unwind: the
// runtime ends the program when an unwinding meets a function with cleanups (a lock, a guard) at
// an instruction outside its calls, and a cancellation can land on any instruction before the
// hold or after it. So each entry point does nothing but the hold and one call, out of line, to
// its body: all of its work, its counters too, runs inside the hold, and the entry point itself has
// no cleanup for the unwinding to meet.

/** Runs body (argument) with cancellation of the calling thread held off. Holds nothing itself. */
template <typename Argument>
void runWithoutCancellation (void (*body) (Argument), Argument argument)
{
    int previousState = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previousState);
    body (argument);
    ::pthread_setcancelstate (previousState, nullptr);
}

/** One cycle's audio: nothing here waits or allocates. The route is read once; a change made
    meanwhile on the message thread reaches the next cycle. */
void processBlock (ClientState& state, jack_nframes_t frameCount)
{
    const auto* route = state.route.load (std::memory_order_seq_cst);
    if (route == nullptr)
        return;

    int inputs = 0, outputs = 0;
    for (const auto index : route->inputs)
        if (auto* buffer = static_cast<const float*> (jack_port_get_buffer (state.inputPorts[index], frameCount)))
            state.inputBuffers[(size_t) inputs++] = buffer;
    for (const auto index : route->outputs)
        if (auto* buffer = static_cast<float*> (jack_port_get_buffer (state.outputPorts[index], frameCount)))
            state.outputBuffers[(size_t) outputs++] = buffer;

    if (route->callback != nullptr)
    {
        // The cycle's time by the server's clock of its frames: it goes on through cycles the
        // server ran without this client (an xrun), so the callback can tell that it missed them.
        const std::uint64_t startNs = (std::uint64_t) jack_frames_to_time (state.handle, jack_last_frame_time (state.handle)) * 1000u;
        const juce::AudioIODeviceCallbackContext context { &startNs };
        if (inputs + outputs > 0)
            route->callback->audioDeviceIOCallbackWithContext (state.inputBuffers.data(), inputs, state.outputBuffers.data(), outputs,
                                                               (int) frameCount, context);
    }
    else
    {
        for (int i = 0; i < outputs; ++i)
            juce::zeromem (state.outputBuffers[(size_t) i], sizeof (float) * frameCount);
    }
}

/** One cycle of a client: its block between the two counts. */
struct Cycle
{
    ClientState* state;
    jack_nframes_t frameCount;
};

__attribute__ ((noinline)) void runCycle (const Cycle* cycle)
{
    auto& state = *cycle->state;
    const auto place = state.cycles.begin();
    processBlock (state, cycle->frameCount);
    state.cycles.end (place);
}

__attribute__ ((noinline)) void setServerGone (void* argument) { static_cast<ClientState*> (argument)->serverGone = true; }
__attribute__ ((noinline)) void setPortsChanged (void* argument) { static_cast<ClientState*> (argument)->portsChanged = true; }
__attribute__ ((noinline)) void addXrun (void* argument) { ++static_cast<ClientState*> (argument)->xruns; }

int processClient (jack_nframes_t frameCount, void* argument)
{
    const Cycle cycle { static_cast<ClientState*> (argument), frameCount };
    runWithoutCancellation (runCycle, &cycle);
    return 0;
}

void markServerGone (jack_status_t, const char*, void* argument) { runWithoutCancellation (setServerGone, argument); }

void markPortsChanged (jack_port_id_t, jack_port_id_t, int, void* argument) { runWithoutCancellation (setPortsChanged, argument); }

int countXrun (void* argument)
{
    runWithoutCancellation (addXrun, argument);
    return 0;
}

//==============================================================================
/** How often an open is tried while the server's socket is there, and the pause between tries: a
    server that is busy (starting, or finishing the close of another client on a loaded machine)
    can fail an open that the next try passes. Without the socket the first failure is final. */
constexpr int openAttemptsWhileServerIsThere = 3;
constexpr int openRetryPauseMs = 100;

/** Whether the socket of the server JACK_DEFAULT_SERVER names is there (a killed server leaves
    its socket behind, so this only says that a server may answer). */
bool serverSocketExists()
{
    const char* serverName = std::getenv ("JACK_DEFAULT_SERVER");
    if (serverName == nullptr || *serverName == 0)
        serverName = "default";
    const auto path = "/dev/shm/jack_" + std::string (serverName) + "_" + std::to_string (::getuid()) + "_0";
    struct stat status {};
    return ::stat (path.c_str(), &status) == 0 && S_ISSOCK (status.st_mode);
}

//==============================================================================
/** The restart hold the program set (setJackRestartHold). Message thread. */
struct RestartHoldSetting
{
    std::function<bool()> holds = [] { return false; };
    int limitMs = 0;
};

RestartHoldSetting& getRestartHold()
{
    static RestartHoldSetting setting;
    return setting;
}

//==============================================================================
/** The clients the program holds open, until their close has ended. The list is also read by
    libjack's message function and by the thread of server calls, hence the lock. */
struct OpenClients
{
    std::mutex lock;
    std::vector<std::shared_ptr<ClientState>> entries;
};

/** Never destroyed: libjack's threads may report a message while the process ends. */
OpenClients& getOpenClients()
{
    static auto* clients = new OpenClients();
    return *clients;
}

/** Message thread: whether a client that a device runs has had silent callbacks for its limit (each
    look counts towards the silence). Silence alone does not tell a stalled server from a slow one
    (see watchSilence). */
bool hasBeenSilentForItsLimit (ClientState& state)
{
    return state.silence.look (state.cycles.getStarted(), state.cycles.getEnded(), juce::Time::getMillisecondCounter(), state.silenceLimitMs);
}

/** Message thread: whether any client a device runs found its server stopped answering (a question
    about its silence went unanswered for its limit). */
bool anyRunningClientStoppedAnswering()
{
    auto& clients = getOpenClients();
    const std::lock_guard<std::mutex> guard (clients.lock);
    for (auto& state : clients.entries)
        if (state->running && ! state->closing && state->stoppedAnswering)
            return true;
    return false;
}

/** The program's calls that wait for a JACK server's answer. Never destroyed: a call may still wait
    for a server that does not answer while the process ends. */
jack::ServerCalls& getServerCalls()
{
    static auto* calls = new jack::ServerCalls (jack::serverCallLimit(), [] { return anyRunningClientStoppedAnswering(); });
    return *calls;
}

/** What the silence of a running client's callbacks shows. */
enum class Silence
{
    /** Nothing yet: the callbacks run, or the server is being asked, or it answered (it is slow,
        not stopped: the silence is counted afresh). */
    nothingShown,
    /** The server left the question unanswered for the stopped server's limit: it stopped. */
    serverStopped,
    /** The server answers but no longer knows the client: it dropped it. */
    clientDropped
};

/** Message thread, for a running client, on each look: once the callbacks have been silent for
    their limit, the server is asked (without waiting for it) whether it still knows the client; its
    answer, or its leaving the question unanswered for the stopped server's limit, tells what the
    silence was. A server on a loaded machine can run no cycle of a client for seconds and still
    answer: it is never let go. */
Silence watchSilence (const std::shared_ptr<ClientState>& state)
{
    const bool silent = state->serverWatch.isAsking() ? false : hasBeenSilentForItsLimit (*state);
    const auto verdict = state->serverWatch.look (getServerCalls(), silent, [state] {
        // A question the server answers without changing anything: whether it knows the client.
        state->knownToTheServer = false;
        if (state->isLost())
            return;
        char* uuid = jack_get_uuid_for_client_name (state->handle, jack_get_client_name (state->handle));
        state->knownToTheServer = uuid != nullptr;
        if (uuid != nullptr)
            jack_free (uuid);
    }, juce::Time::getMillisecondCounter(), jack::stoppedServerLimit().load());
    if (verdict == jack::StoppedServerWatch::Verdict::stopped)
    {
        state->stoppedAnswering = true;
        return Silence::serverStopped;
    }
    if (verdict == jack::StoppedServerWatch::Verdict::answered)
    {
        if (! state->knownToTheServer.load() && ! state->isLost())
            return Silence::clientDropped;
        state->silence.restart();
    }
    return Silence::nothingShown;
}

/** libjack's error messages. Only the one that announces that libjack frees every client of the
    process is acted on (it is reported before the clients are freed, on the thread that opens a
    client); the rest are dropped, as the framework's JACK device drops them. libjack's own threads
    report too, hence the cancellation held off. */
__attribute__ ((noinline)) void markClientsFreedOnMessage (const char* message)
{
    if (message == nullptr || std::strstr (message, "clients are still allocated") == nullptr)
        return;
    auto& clients = getOpenClients();
    const std::lock_guard<std::mutex> guard (clients.lock);
    for (auto& state : clients.entries)
        state->freedByLibjack = true;
}

void receiveJackError (const char* message) { runWithoutCancellation (markClientsFreedOnMessage, message); }

void dropJackInfo (const char*) {}

/** Closes a client on the thread of server calls (a client libjack freed itself is only forgotten),
    then takes it off the list. Its close is the last call queued for it; the client is not used
    after this. Waits for the close as for any call, or, with waitForServer false (a server known
    not to answer), not at all. Message thread. */
void closeClient (const std::shared_ptr<ClientState>& state, bool waitForServer)
{
    if (state->handle == nullptr || state->closing)
        return;
    state->closing = true;
    state->running = false;
    // libjack's deactivation and close both join the client's process thread, and a thread in a
    // cycle that does not end (a hosted instrument that never returns) would keep them, and every
    // call queued behind them, waiting for ever. Such a client is left open as it is: the list
    // keeps its state (and so what its cycle reads) for as long as that cycle runs, and the next
    // open closes the client once the cycle has ended (closeClientsOfLostServers).
    if (state->cycles.isCycleLeftUnderWay())
    {
        state->leftInCycle = true;
        return;
    }
    auto close = [state] {
        if (! state->freedByLibjack)
        {
            // Deactivated first: the server's last messages to an active client (its ports
            // disconnected) arrive before the wait, not during the close. Both flags are read
            // again, as late as can be: either may be set meanwhile on another thread.
            if (! state->isLost())
                jack_deactivate (state->handle);
            // Never while libjack's thread for it is busy (see JackNotificationThreads.h).
            jack::waitUntilNotificationThreadIdle (state->notificationThread);
            jack_client_close (state->handle);
        }
        auto& clients = getOpenClients();
        const std::lock_guard<std::mutex> guard (clients.lock);
        auto& entries = clients.entries;
        entries.erase (std::remove (entries.begin(), entries.end(), state), entries.end());
    };
    if (waitForServer)
        getServerCalls().run (jack::ServerCalls::Kind::cleanup, std::move (close));
    else
        getServerCalls().leave (std::move (close));
}

/** One client of the default JACK server and its shared state. Message thread only; the calls that
    wait for the server run on the thread of server calls. */
class JackClient
{
public:
    /** A new client of the server JACK_DEFAULT_SERVER names (never starting one), or null when none
        answers, or none answers in time. The clients of a server that went away are closed first,
        so that libjack has no client of a lost connection to free while it opens this one. */
    static std::unique_ptr<JackClient> open (const std::string& name)
    {
        static std::once_flag messageFunctions;
        std::call_once (messageFunctions, [] {
            jack_set_error_function (receiveJackError);
            jack_set_info_function (dropJackInfo);
        });

        closeClientsOfLostServers();

        // What the open leaves on the thread of server calls: the client, and the threads before it
        // (its notification thread is found among the threads the open starts).
        struct Opened
        {
            jack_client_t* handle = nullptr;
            std::vector<pid_t> threadsBefore;
        };
        auto opened = std::make_shared<Opened>();
        auto state = std::make_shared<ClientState>();
        const std::string nameToOpen (name);
        const auto answered = getServerCalls().run (
            jack::ServerCalls::Kind::optional,
            [opened, state, nameToOpen] {
                for (int attempt = 1;; ++attempt)
                {
                    opened->threadsBefore = jack::listThreadIds();
                    jack_status_t status {};
                    opened->handle = jack_client_open (nameToOpen.c_str(), JackNoStartServer, &status);
                    if (opened->handle != nullptr || attempt >= openAttemptsWhileServerIsThere || ! serverSocketExists())
                        break;
                    juce::Thread::sleep (openRetryPauseMs);
                }
                if (auto* handle = opened->handle)
                {
                    jack_set_process_callback (handle, processClient, state.get());
                    jack_set_port_connect_callback (handle, markPortsChanged, state.get());
                    jack_set_xrun_callback (handle, countXrun, state.get());
                    jack_on_info_shutdown (handle, markServerGone, state.get());
                }
            },
            [opened, state] {
                // Nobody waited for this open: its client is closed as soon as it can be.
                if (opened->handle != nullptr)
                {
                    jack::waitUntilNotificationThreadIdle (jack::waitForNotificationThread (opened->threadsBefore));
                    jack_client_close (opened->handle);
                }
            });
        if (! answered || opened->handle == nullptr)
            return nullptr;

        state->handle = opened->handle;
        state->notificationThread = jack::waitForNotificationThread (opened->threadsBefore);
        auto& clients = getOpenClients();
        const std::lock_guard<std::mutex> guard (clients.lock);
        clients.entries.push_back (state);
        return std::unique_ptr<JackClient> (new JackClient (std::move (state)));
    }

    ~JackClient() { close(); }

    /** The client while its server is there; null once it went away or the client is closing. */
    jack_client_t* usable() const noexcept
    {
        return state->isUsable() ? state->handle : nullptr;
    }

    /** Whether the server went away under the client (or libjack freed it). */
    bool isLost() const noexcept { return state->isLost(); }

    ClientState& getState() const noexcept { return *state; }
    /** The state, for a call that runs on the thread of server calls. */
    std::shared_ptr<ClientState> shareState() const { return state; }

    /** Closes the client, waiting for it as for any call into the server. The state stays. */
    void close() { closeClient (state, true); }

    /** Closes the client of a server known not to answer, without waiting for the server. */
    void leaveToClose() { closeClient (state, false); }

    /** Closes every open client whose server went away, and every client left open in a cycle
        that has ended since. */
    static void closeClientsOfLostServers()
    {
        std::vector<std::shared_ptr<ClientState>> lost;
        {
            auto& clients = getOpenClients();
            const std::lock_guard<std::mutex> guard (clients.lock);
            for (auto& state : clients.entries)
            {
                if (state->leftInCycle && ! state->cycles.isCycleLeftUnderWay())
                {
                    // Its close was never queued: it is queued now, as for any client.
                    state->leftInCycle = false;
                    state->closing = false;
                    lost.push_back (state);
                }
                else if (state->isLost() && ! state->closing)
                {
                    lost.push_back (state);
                }
            }
        }
        for (auto& state : lost)
            closeClient (state, true);
    }

    /** A client of the program's that still reaches its server, or null. */
    static jack_client_t* findUsableClient()
    {
        auto& clients = getOpenClients();
        const std::lock_guard<std::mutex> guard (clients.lock);
        for (auto& state : clients.entries)
            if (state->isUsable())
                return state->handle;
        return nullptr;
    }

    /** The names of the program's open clients (a second device's client gets a numbered name).
        A client whose close is queued is not asked: its close may be freeing it meanwhile. */
    static juce::StringArray namesOfOpenClients()
    {
        juce::StringArray names;
        auto& clients = getOpenClients();
        const std::lock_guard<std::mutex> guard (clients.lock);
        for (auto& state : clients.entries)
            if (state->isUsable())
                if (const char* name = jack_get_client_name (state->handle))
                    names.add (juce::CharPointer_UTF8 (name));
        return names;
    }

    /** The program's clients whose close has not ended. */
    static int countOpen()
    {
        auto& clients = getOpenClients();
        const std::lock_guard<std::mutex> guard (clients.lock);
        return (int) clients.entries.size();
    }

private:
    explicit JackClient (std::shared_ptr<ClientState> openedState) : state (std::move (openedState)) {}

    std::shared_ptr<ClientState> state;
};

/** The full names of a client's ports ("system:capture_1"), in the server's order. */
juce::StringArray listPorts (jack_client_t* client, unsigned long flags)
{
    juce::StringArray names;
    if (client == nullptr)
        return names;
    if (const char** ports = jack_get_ports (client, nullptr, nullptr, flags))
    {
        for (int i = 0; ports[i] != nullptr; ++i)
            names.add (juce::CharPointer_UTF8 (ports[i]));
        jack_free (ports);
    }
    return names;
}

juce::String clientPartOf (const juce::String& portName) { return portName.upToFirstOccurrenceOf (":", false, false); }
juce::String channelPartOf (const juce::String& portName) { return portName.fromFirstOccurrenceOf (":", false, false); }

//==============================================================================
/** A device: the ports of one JACK client (inputs: the ports the named input client plays out of;
    outputs: the ports the named output client listens on) connected to a client of the program's
    own, "Zorvi Quendal", with an input port "in_N" per input channel and an output port "out_N"
    per output channel.

    Message thread only, except the audio callback, which runs on libjack's process thread through
    the client's state. A server that goes away is noticed by the device's timer: it closes the
    client, then tells the audio callback that the device stopped; the device reports itself closed
    from then on. A server that stops answering without going away (its cycles, and so the open
    device's callbacks, stopped for the client's silence limit, and a question put to it then went
    unanswered for the stopped server's limit) is let go the same way, except that the client's close is left to
    the thread of server calls, to end whenever the server answers. */
class JackAudioDevice final : public juce::AudioIODevice,
                              private juce::Timer
{
public:
    JackAudioDevice (const juce::String& inputClientName, const juce::String& outputClientName, std::function<void()> onChannelsChanged)
        : juce::AudioIODevice (outputClientName.isEmpty() ? inputClientName : outputClientName, "JACK"),
          inputName (inputClientName),
          outputName (outputClientName),
          notifyChannelsChanged (std::move (onChannelsChanged))
    {
        client = JackClient::open (programClientName());
        if (client == nullptr)
            return;

        // The ports are registered on the thread of server calls; a server that does not answer
        // leaves the device without a client.
        const auto inputCount = getInputChannelNames().size();
        const auto outputCount = getOutputChannelNames().size();
        const auto registered = getServerCalls().run (jack::ServerCalls::Kind::optional, [state = client->shareState(), inputCount, outputCount] {
            for (int i = 0; i < inputCount; ++i)
                state->inputPorts.push_back (jack_port_register (state->handle, ("in_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            for (int i = 0; i < outputCount; ++i)
                state->outputPorts.push_back (jack_port_register (state->handle, ("out_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
            state->inputBuffers.resize (state->inputPorts.size() + 2);
            state->outputBuffers.resize (state->outputPorts.size() + 2);
        });
        if (! registered)
        {
            client = nullptr;
            return;
        }

        publishRoute();
        startTimer (statePollIntervalMs);
    }

    ~JackAudioDevice() override
    {
        stopTimer();
        close();
        client = nullptr;
    }

    const juce::String inputName, outputName;

    /** Whether a server answered when the device was made. */
    bool hasClient() const noexcept { return client != nullptr; }

    /** Whether the device let go of its server because the server stopped answering. */
    bool wasLetGoForNotAnswering() const noexcept { return stoppedAnswering; }

    /** Sets (or, with null, removes) the callback the cycles call in place of the started one. */
    void attachDirectCallback (juce::AudioIODeviceCallback* newDirectCallback)
    {
        if (newDirectCallback == directCallback)
            return;
        directCallback = newDirectCallback;
        publishRoute();
    }

    juce::StringArray getOutputChannelNames() override { return getChannelNames (outputName, JackPortIsInput); }
    juce::StringArray getInputChannelNames() override { return getChannelNames (inputName, JackPortIsOutput); }

    juce::Array<double> getAvailableSampleRates() override
    {
        if (auto* handle = usableClient())
            return { (double) jack_get_sample_rate (handle) };
        return {};
    }

    juce::Array<int> getAvailableBufferSizes() override
    {
        if (auto* handle = usableClient())
            return { (int) jack_get_buffer_size (handle) };
        return {};
    }

    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }
    int getCurrentBufferSizeSamples() override
    {
        auto* handle = usableClient();
        return handle != nullptr ? (int) jack_get_buffer_size (handle) : 0;
    }

    double getCurrentSampleRate() override
    {
        auto* handle = usableClient();
        return handle != nullptr ? (double) jack_get_sample_rate (handle) : 0.0;
    }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override
    {
        auto* handle = usableClient();
        if (handle == nullptr)
        {
            lastError = "No JACK client running";
            return lastError;
        }

        lastError.clear();
        close();

        // Each chosen channel's port of the named clients to the program's port of that index.
        auto& state = client->getState();
        struct Connection
        {
            std::string source, destination;
            bool isInput;
            int index;
            bool made = false;
        };
        std::vector<Connection> connections;
        if (! inputChannels.isZero())
            forEachClientPort (inputName, JackPortIsOutput, [&] (const juce::String& source, int index) {
                if (inputChannels[index] && index < (int) state.inputPorts.size() && state.inputPorts[(size_t) index] != nullptr)
                    connections.push_back ({ source.toStdString(), jack_port_name (state.inputPorts[(size_t) index]), true, index });
            });
        if (! outputChannels.isZero())
            forEachClientPort (outputName, JackPortIsInput, [&] (const juce::String& destination, int index) {
                if (outputChannels[index] && index < (int) state.outputPorts.size() && state.outputPorts[(size_t) index] != nullptr)
                    connections.push_back ({ jack_port_name (state.outputPorts[(size_t) index]), destination.toStdString(), false, index });
            });

        // The activation and the connections wait for the server: they run on the thread of server
        // calls, and a server that does not answer leaves the device closed.
        state.xruns = 0;
        struct Result
        {
            bool activated = false;
            std::vector<Connection> connections;
        };
        auto result = std::make_shared<Result>();
        result->connections = std::move (connections);
        const auto answered = getServerCalls().run (jack::ServerCalls::Kind::optional, [state = client->shareState(), result] {
            result->activated = jack_activate (state->handle) == 0;
            if (result->activated)
                for (auto& connection : result->connections)
                {
                    const auto made = jack_connect (state->handle, connection.source.c_str(), connection.destination.c_str());
                    connection.made = made == 0 || made == EEXIST;
                }
        });
        if (! answered || ! result->activated)
        {
            lastError = answered ? "No JACK client running" : getJackServerNotAnsweringError();
            return lastError;
        }
        deviceIsOpen = true;
        state.running = true;
        state.silence.restart();
        state.serverWatch.restart();
        state.stoppedAnswering = false;
        state.silenceLimitMs = jack::findCallbackSilenceLimitMs ((int) jack_get_buffer_size (handle), (double) jack_get_sample_rate (handle));

        juce::BigInteger connectedInputs, connectedOutputs;
        for (const auto& connection : result->connections)
            if (connection.made)
                (connection.isInput ? connectedInputs : connectedOutputs).setBit (connection.index);

        // The channels the program asked for are its channel set; a port it did not ask for that
        // another client connects to is never read, and changes nothing.
        openedInputChannels = inputChannels;
        openedOutputChannels = outputChannels;
        waitForGraph (connectedInputs, connectedOutputs);
        updateActivePorts();
        return lastError;
    }

    void close() override
    {
        stop();
        if (client != nullptr)
            client->getState().running = false;
        if (usableClient() != nullptr)
        {
            // A process thread in a cycle that does not end would keep the deactivation waiting
            // for ever (see closeClient): the client stays active, its cycle left running, and
            // only the connections the deactivation drops are dropped, port by port.
            // Whether the client is lost is read again as late as can be, on the thread of server
            // calls: libjack may have freed it (or the server dropped it) since the call was queued,
            // and its handle must then never be used.
            if (! client->getState().cycles.isCycleLeftUnderWay())
                getServerCalls().run (jack::ServerCalls::Kind::cleanup, [state = client->shareState()] {
                    if (! state->isLost())
                        jack_deactivate (state->handle);
                });
            else
                getServerCalls().run (jack::ServerCalls::Kind::cleanup, [state = client->shareState()] {
                    if (state->isLost())
                        return;
                    for (const auto* ports : { &state->inputPorts, &state->outputPorts })
                        for (auto* port : *ports)
                            if (port != nullptr)
                                jack_port_disconnect (state->handle, port);
                });
        }
        deviceIsOpen = false;
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (deviceIsOpen && newCallback != callback)
        {
            if (newCallback != nullptr)
                newCallback->audioDeviceAboutToStart (this);
            if (auto* oldCallback = swapCallback (newCallback))
                oldCallback->audioDeviceStopped();
        }
    }

    void stop() override { start (nullptr); }

    bool isOpen() override { return deviceIsOpen; }
    bool isPlaying() override { return callback != nullptr; }
    int getCurrentBitDepth() override { return 32; }
    juce::String getLastError() override { return lastError; }
    int getXRunCount() const noexcept override { return client != nullptr ? client->getState().xruns.load() : 0; }

    juce::BigInteger getActiveOutputChannels() const override { return activeOutputChannels; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputChannels; }

    int getOutputLatencyInSamples() override { return getLatency (JackPortIsOutput); }
    int getInputLatencyInSamples() override { return getLatency (JackPortIsInput); }

private:
    jack_client_t* usableClient() const noexcept { return client != nullptr ? client->usable() : nullptr; }

    /** The channel names of a named client's ports of one direction (the part after the colon). */
    juce::StringArray getChannelNames (const juce::String& clientName, unsigned long flags) const
    {
        juce::StringArray names;
        for (const auto& port : listPorts (usableClient(), flags))
            if (clientPartOf (port) == clientName)
                names.add (channelPartOf (port));
        return names;
    }

    template <typename Function>
    void forEachClientPort (const juce::String& clientName, unsigned long flags, Function&& function)
    {
        int index = 0;
        for (const auto& port : listPorts (usableClient(), flags))
            if (clientPartOf (port) == clientName)
                function (port, index++);
    }

    /** Sets the callback the device runs; returns the one it replaced. A device that stops lets
        go of the direct callback too. */
    juce::AudioIODeviceCallback* swapCallback (juce::AudioIODeviceCallback* newCallback)
    {
        auto* oldCallback = callback;
        callback = newCallback;
        if (newCallback == nullptr)
            directCallback = nullptr;
        publishRoute();
        return oldCallback;
    }

    /** Publishes what the process thread calls and with which ports: the direct callback in place
        of the started one while both are set. Returns once no cycle uses the route before. */
    void publishRoute()
    {
        if (client == nullptr)
            return;
        auto* cycleCallback = callback != nullptr && directCallback != nullptr ? directCallback : callback;
        client->getState().publishRoute (cycleCallback, activeInputChannels, activeOutputChannels);
    }

    /** The opened channels whose ports are connected become the active channels: the program's
        channel set. A change of connections that leaves that set as it is (another client
        connecting to or leaving a port that stays connected, or a port the program did not open, a
        port renamed) changes nothing: the cycles go on reading the same ports. A change of the set
        (an opened input or output that lost its last connection, or gained its first) restarts the
        callback, which reads its channels packed, and tells the type's listeners, as the
        framework's device does. */
    void updateActivePorts()
    {
        auto* handle = usableClient();
        if (handle == nullptr)
            return;

        auto& state = client->getState();
        juce::BigInteger inputs, outputs;
        for (size_t i = 0; i < state.inputPorts.size(); ++i)
            if (openedInputChannels[(int) i] && state.inputPorts[i] != nullptr && jack_port_connected (state.inputPorts[i]) > 0)
                inputs.setBit ((int) i);
        for (size_t i = 0; i < state.outputPorts.size(); ++i)
            if (openedOutputChannels[(int) i] && state.outputPorts[i] != nullptr && jack_port_connected (state.outputPorts[i]) > 0)
                outputs.setBit ((int) i);

        if (inputs == activeInputChannels && outputs == activeOutputChannels)
        {
            restartHeldSinceMs = 0;
            return;
        }

        // A restart would cut what the callback is in the middle of (a take under way): unless an
        // input it reads went away (what follows of that input is missing anyway), it waits for
        // the hold to let go, at most the hold's limit. The cycles meanwhile read the ports of the
        // set before, all of which are still there.
        if (callback != nullptr && ! loses (activeInputChannels, inputs))
        {
            const auto now = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());
            if (restartHeldSinceMs == 0)
                restartHeldSinceMs = now;
            if (now - restartHeldSinceMs < (juce::uint32) juce::jmax (0, getRestartHold().limitMs) && getRestartHold().holds())
                return;
        }
        restartHeldSinceMs = 0;

        auto* running = callback;
        stop();
        activeInputChannels = inputs;
        activeOutputChannels = outputs;
        publishRoute();
        if (running != nullptr)
            start (running);
        if (notifyChannelsChanged != nullptr)
            notifyChannelsChanged();
    }

    /** Whether a channel of `before` is missing from `after`. */
    static bool loses (const juce::BigInteger& before, const juce::BigInteger& after)
    {
        for (int bit = before.findNextSetBit (0); bit >= 0; bit = before.findNextSetBit (bit + 1))
            if (! after[bit])
                return true;
        return false;
    }

    /** The server makes connection changes visible to its clients at the start of its next cycle,
        which a loaded machine can hold back for a long while: the active channels read right after
        connecting would then be those of before (a reopen that narrows or widens the inputs would
        report the old set, and the processor would map its inputs onto it). Waits, boundedly, until
        the graph shows exactly the connections just made, and the ones the deactivation dropped as
        gone. */
    void waitForGraph (const juce::BigInteger& inputs, const juce::BigInteger& outputs)
    {
        auto& state = client->getState();
        const auto settled = [&]
        {
            for (size_t i = 0; i < state.inputPorts.size(); ++i)
                if (state.inputPorts[i] != nullptr && (jack_port_connected (state.inputPorts[i]) > 0) != inputs[(int) i])
                    return false;
            for (size_t i = 0; i < state.outputPorts.size(); ++i)
                if (state.outputPorts[i] != nullptr && (jack_port_connected (state.outputPorts[i]) > 0) != outputs[(int) i])
                    return false;
            return true;
        };
        // A server that stopped answering settles nothing: its client's silence ends the wait (a
        // graph left unsettled by a slow one is taken up when its ports' change is reported).
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) jackGraphSettleWait().load();
        while (! settled() && ! state.serverGone.load() && ! zorvi::standalone::hasBeenSilentForItsLimit (state)
               && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (2);
    }

    int getLatency (unsigned long direction)
    {
        if (usableClient() == nullptr)
            return 0;
        const auto& state = client->getState();
        const auto& ports = direction == JackPortIsOutput ? state.outputPorts : state.inputPorts;
        int latency = 0;
        for (auto* port : ports)
        {
            if (port == nullptr)
                continue;
            jack_latency_range_t range {};
            jack_port_get_latency_range (port, direction == JackPortIsOutput ? JackPlaybackLatency : JackCaptureLatency, &range);
            latency = juce::jmax (latency, (int) range.max);
        }
        return latency;
    }

    void timerCallback() override
    {
        if (client == nullptr)
        {
            stopTimer();
            return;
        }
        if (client->isLost())
        {
            letGoOfServer (false);
            return;
        }
        if (deviceIsOpen && client->getState().running)
        {
            // A server that dropped the client (it answers, and knows it no more) is a loss; one
            // that does not answer is let go as such.
            const auto silence = watchSilence (client->shareState());
            if (silence != Silence::nothingShown)
            {
                letGoOfServer (silence == Silence::serverStopped);
                return;
            }
        }
        if (client->getState().portsChanged.exchange (false) || restartHeldSinceMs != 0)
            updateActivePorts();
    }

    /** The server went away, or stopped answering: the client is closed (or, for a server that does
        not answer, left to close whenever it answers) before anything else can open one, the
        device counts as closed, and only then is the callback told that it stopped. */
    void letGoOfServer (bool notAnswering)
    {
        stopTimer();
        stoppedAnswering = notAnswering;
        if (notAnswering)
            client->leaveToClose();
        else
            client->close();
        deviceIsOpen = false;
        if (auto* oldCallback = swapCallback (nullptr))
            oldCallback->audioDeviceStopped();
    }

    std::unique_ptr<JackClient> client;
    std::function<void()> notifyChannelsChanged;
    bool deviceIsOpen = false;
    bool stoppedAnswering = false;
    juce::String lastError;
    /** The callback the device was started with (the device manager's), and the one its cycles
        call in its place while attached (see attachDirectCallback). */
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioIODeviceCallback* directCallback = nullptr;
    juce::BigInteger activeInputChannels, activeOutputChannels;
    /** The channels the last open asked for: the active channels are those of them connected. */
    juce::BigInteger openedInputChannels, openedOutputChannels;
    /** When a restart for a change of the channel set began to wait for the restart hold; 0 while
        none waits. */
    juce::uint32 restartHeldSinceMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioDevice)
};

//==============================================================================
class JackAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    JackAudioDeviceType() : juce::AudioIODeviceType ("JACK") {}

    void scanForDevices() override
    {
        hasScanned = true;
        inputNames.clear();
        outputNames.clear();

        // A device's client lists the ports as well as a new client would; while one reaches its
        // server no other client is opened.
        JackClient::closeClientsOfLostServers();
        std::unique_ptr<JackClient> scanClient;
        auto* handle = JackClient::findUsableClient();
        if (handle == nullptr)
        {
            scanClient = JackClient::open (scanClientName());
            handle = scanClient != nullptr ? scanClient->usable() : nullptr;
        }
        // A server that does not answer lists nothing, and says so.
        serverNotAnswering = handle == nullptr && getServerCalls().isNotAnswering();
        if (handle == nullptr)
            return;

        auto ownClients = JackClient::namesOfOpenClients();
        ownClients.add (juce::String (programClientName()));
        for (const auto& port : listPorts (handle, JackPortIsOutput))
            if (const auto name = clientPartOf (port); ! ownClients.contains (name))
                inputNames.addIfNotAlreadyThere (name);
        for (const auto& port : listPorts (handle, JackPortIsInput))
            if (const auto name = clientPartOf (port); ! ownClients.contains (name))
                outputNames.addIfNotAlreadyThere (name);
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        jassert (hasScanned);
        return wantInputNames ? inputNames : outputNames;
    }

    int getDefaultDeviceIndex (bool) const override
    {
        jassert (hasScanned);
        return 0;
    }

    bool hasSeparateInputsAndOutputs() const override { return true; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        jassert (hasScanned);
        if (auto* jackDevice = dynamic_cast<JackAudioDevice*> (device))
            return asInput ? inputNames.indexOf (jackDevice->inputName) : outputNames.indexOf (jackDevice->outputName);
        return -1;
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        jassert (hasScanned);
        if (! inputNames.contains (inputDeviceName) && ! outputNames.contains (outputDeviceName))
            return nullptr;
        // A list scanned while a server answered may outlive the server: without a client the device
        // is not there, rather than a device that cannot open.
        auto device = std::make_unique<JackAudioDevice> (inputDeviceName, outputDeviceName, [this] { callDeviceChangeListeners(); });
        return device->hasClient() ? device.release() : nullptr;
    }

    /** Whether the last scan found the server not answering. */
    bool foundServerNotAnswering() const noexcept { return serverNotAnswering; }

private:
    juce::StringArray inputNames, outputNames;
    bool hasScanned = false;
    bool serverNotAnswering = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioDeviceType)
};
} // namespace

std::atomic<int>& jackGraphSettleWait()
{
    static std::atomic<int> limitMs { graphSettleLimitMs };
    return limitMs;
}

std::unique_ptr<juce::AudioIODeviceType> createJackAudioDeviceType()
{
    return std::make_unique<JackAudioDeviceType>();
}

void addProgramAudioDeviceTypes (juce::AudioDeviceManager& deviceManager)
{
    // The manager makes the framework's own types only while it has none: they are made first, so
    // that they keep their place before JACK.
    juce::Array<juce::AudioIODeviceType*> others;
    bool hasOwnJack = false, alsaToWrap = false;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        if (dynamic_cast<JackAudioDeviceType*> (type) != nullptr)
            hasOwnJack = true;
        else if (type->getTypeName() == "JACK")
            others.add (type);
        else if (type->getTypeName() == "ALSA" && ! isLeavableDeviceType (*type))
        {
            // The framework's ALSA device would hold a device change and the quit for as long as
            // a hosted instrument's render does not return: its devices are wrapped in ones that
            // leave such a cycle behind.
            others.add (type);
            alsaToWrap = true;
        }
    }
    for (auto* type : others)
        deviceManager.removeAudioDeviceType (type);
    if (alsaToWrap)
        deviceManager.addAudioDeviceType (makeLeavableDeviceType (std::unique_ptr<juce::AudioIODeviceType> (
            juce::AudioIODeviceType::createAudioIODeviceType_ALSA())));
    if (! hasOwnJack)
        deviceManager.addAudioDeviceType (createJackAudioDeviceType());
}

std::vector<const void*> getJackCallbackEntryPoints()
{
    return { reinterpret_cast<const void*> (&processClient), reinterpret_cast<const void*> (&markServerGone),
             reinterpret_cast<const void*> (&markPortsChanged), reinterpret_cast<const void*> (&countXrun),
             reinterpret_cast<const void*> (&receiveJackError), reinterpret_cast<const void*> (&dropJackInfo) };
}

int countOpenJackClients()
{
    return JackClient::countOpen();
}

bool isProgramJackType (const juce::AudioIODeviceType& type)
{
    return dynamic_cast<const JackAudioDeviceType*> (&type) != nullptr;
}

bool isServerNotAnswering (const juce::AudioIODeviceType& type)
{
    const auto* jack = dynamic_cast<const JackAudioDeviceType*> (&type);
    return jack != nullptr && jack->foundServerNotAnswering();
}

bool isJackServerNotAnswering()
{
    return getServerCalls().isNotAnswering();
}

bool claimJackServerNotAnsweringAlert()
{
    static std::uint64_t spellTold = 0;
    const auto spell = getServerCalls().getNotAnsweringSpell();
    if (spell == 0)
        return true;
    if (spell == spellTold)
        return false;
    spellTold = spell;
    return true;
}

void setJackRestartHold (std::function<bool()> holds, int limitMs)
{
    auto& setting = getRestartHold();
    setting.holds = holds != nullptr ? std::move (holds) : [] { return false; };
    setting.limitMs = limitMs;
}

bool attachDirectCallback (juce::AudioIODevice& device, juce::AudioIODeviceCallback* callback)
{
    auto* jack = dynamic_cast<JackAudioDevice*> (&device);
    if (jack == nullptr)
        return attachLeavableDirectCallback (device, callback);
    jack->attachDirectCallback (callback);
    return true;
}

bool wasLetGoForNotAnswering (const juce::AudioIODevice& device)
{
    const auto* jack = dynamic_cast<const JackAudioDevice*> (&device);
    return jack != nullptr && jack->wasLetGoForNotAnswering();
}

juce::String getJackServerNotAnsweringError()
{
    return "The JACK server is not answering.";
}
} // namespace zorvi::standalone
