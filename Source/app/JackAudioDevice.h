#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zorvi::standalone
{
/** The program's JACK device type, "JACK": one device per pair of JACK client names (the clients
    whose ports the program reads from and plays to), with the same device names, channel names and
    behaviour as the framework's JACK type it replaces.

    Why the program has its own: libjack's callbacks run on libjack's threads, and a server that
    stops calls the shutdown callback there while the program may be deleting the device. Here no
    libjack callback ever sees a device: each client has a small shared state (atomic flags, the
    route of its cycles published atomically) that libjack's threads may touch and that lives until
    jack_client_close has returned. A server's shutdown only marks that state. The device notices
    the mark on the message thread, closes its client there, and only then tells its audio callback
    that it stopped (the loss guard then lets the device go).

    libjack frees every client of the process at the next client open once any server connection
    was lost. So before any client is opened, the clients of a lost server are closed; a client that
    libjack freed all the same (its loss not yet marked) is never touched again.

    libjack's jack_client_close cancels the client's notification thread wherever it is; cancelled
    while it handles another client's arrival or departure, it leaves a lock of libjack's held and
    every later open or close of the process waits forever. So a client is closed only while that
    thread is idle or gone (looked up in /proc; bounded in time).

    An open that fails while the server's socket is there is tried again, three tries at most.

    A device's active channels are the channels its open asked for whose ports are connected: other
    clients may connect to the program's ports, leave them, or rename theirs, and only a change of
    that set (an opened input that lost its last connection, say) restarts the callback, once the
    take under way has ended unless an input it reads went away (see setJackRestartHold). The
    framework's device took every connected port in, so that a client connecting to any input of the
    program restarted it.

    A server can also stop answering without going away (a stalled or suspended server process),
    and libjack waits for its answer with no time limit. So every call that waits for the server
    runs on a thread of its own, and the message thread waits for it boundedly (see
    JackServerCalls.h). When an open device's callbacks have stopped for their silence limit, the
    server is asked (without waiting) whether it still knows the client: one that does not answer
    within the call limit has stopped, and is let go as one that went away, the client closed
    whenever the server answers again; one that answers but no longer knows the client dropped it
    (a loss); one that answers and knows it is only slow (a loaded machine), and is kept.

    A cycle also runs a hosted instrument's code, which may never return. A change of what the
    cycles read waits for the cycle under way only for the silence limit, and keeps what that cycle
    may still read; a client whose process thread is in such a cycle is neither deactivated nor
    closed (libjack joins that thread in both, and would wait for ever): it stays open, its ports
    registered, until an open after that cycle ended closes it.

    Threads: the type and its devices are made, asked and deleted on the message thread. */
std::unique_ptr<juce::AudioIODeviceType> createJackAudioDeviceType();

/** How long a JACK device's open waits for the server's graph to show the connections it made (two
    seconds), as the open reads it: the program's value unless a test shortens it, so that a test
    never sits out the program's seconds; the program never changes it. Any thread. */
std::atomic<int>& jackGraphSettleWait();

/** Gives a device manager the program's device types: the framework's ALSA type first, its devices
    wrapped so that a cycle that does not end is left rather than waited for (LeavableAudioDevice.h),
    then the program's JACK type. Call before the manager opens a device. Message thread. */
void addProgramAudioDeviceTypes (juce::AudioDeviceManager& deviceManager);

/** How many JACK clients the program holds open now (device clients and a scan's client). A
    client of a server that went away counts until the program has closed it, one of a server
    that stopped answering until its close has ended, and one whose process thread is in a cycle
    that does not end (a hosted instrument that never returns) until an open after that cycle ended
    has closed it. Message thread. */
int countOpenJackClients();

/** What a JACK device that must restart by itself (its channel set changed under it) asks first:
    `holds` tells whether the callback is in the middle of something the restart would cut (a take
    under way). While it holds, and at most `limitMs` from the first time it held, the device goes
    on with its channels as they were and asks again on its timer; then it restarts. A change that
    takes away an input the device delivers restarts at once: what follows of that input is missing
    whatever waits. Empty `holds`: no hold. Message thread; `holds` is called there. */
void setJackRestartHold (std::function<bool()> holds, int limitMs);

/** Whether the type is the program's JACK type (the one createJackAudioDeviceType makes). */
bool isProgramJackType (const juce::AudioIODeviceType& type);

/** Whether the type is the program's JACK type and its last scan found the server not answering
    (it then lists no device). Message thread. */
bool isServerNotAnswering (const juce::AudioIODeviceType& type);

/** Whether a call into a JACK server that the program stopped waiting for has not ended yet: the
    server does not answer (any thread). */
bool isJackServerNotAnswering();

/** Message thread: whether the JACK server's not answering is still to be told, noting that it is
    told now. One spell of not answering (from the first call the program stopped waiting for until
    the server has answered every such call) is one event: a settings change it refused tells it
    (the user asked, and is answered), and the device let go for it then adds no second alert.
    True the first time it is asked during a spell (and whenever no spell runs), false after. */
bool claimJackServerNotAnsweringAlert();

/** The program's own road from a JACK device to the processor (see ProcessorAudioPath.h): while a
    direct callback is attached, the device's cycles call it in place of the callback the device
    was started with (the device manager's, which takes the manager's lock and calls every
    callback of the manager in each cycle). The started callback still hears of every start and
    stop, and a device that stops lets go of the direct callback; it is attached again by whoever
    hears of the next start. Null removes it. The change is published without making the process
    thread wait: a cycle under way ends with what it had, and the call returns once it has.
    Returns false, attaching nothing, for a device that is not one of the program's JACK devices.
    Message thread. */
bool attachDirectCallback (juce::AudioIODevice& device, juce::AudioIODeviceCallback* callback);

/** Whether the device is one of the program's JACK devices that let go of its server because the
    server stopped answering (its callbacks stopped for the silence limit). Message thread. */
bool wasLetGoForNotAnswering (const juce::AudioIODevice& device);

/** The open error of a JACK device whose server did not answer in time. */
juce::String getJackServerNotAnsweringError();

/** The functions the program gives libjack to call on libjack's own threads (the process, port
    connection, xrun, shutdown, error and information callbacks), for tests that look at how they are built. */
std::vector<const void*> getJackCallbackEntryPoints();
} // namespace zorvi::standalone
