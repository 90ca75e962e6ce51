// The entry points the program adds to the framework's VST3 hosting, which is compiled from a
// patched copy (cmake/JuceVst3Hosting.cmake says why and how).

#pragma once

#include <JuceHeader.h>

#include <memory>

namespace juce
{
/** Restores a hosted VST3 instance from its component's and its controller's bytes, decoded before:
    the bytes a state in the hosting's own form holds as its "IComponent" and "IEditController"
    texts. Makes the calls the hosting's setStateInformation makes for such a state, in the same
    order and with the same handling of their outcomes: the component's setState, then the
    controller's setComponentState with the component's bytes and the refresh of every parameter
    from the controller, then the controller's setState; a part that is null is left out as the
    hosting leaves out a text the state does not hold. The instance reads the bytes in place through
    streams that answer as the hosting's own streams do; they are never written. Each stream shares
    the ownership of its bytes: an instance that keeps a stream beyond the call (and reads it later,
    on a thread of its own, or after it threw) reads the same bytes for as long as it holds it,
    whatever the caller lets go. Message thread, as setStateInformation; an exception from the
    instance propagates. Returns false, having done nothing, when the instance is not one of the
    hosting's VST3 instances. */
bool setVST3StateFromDecodedBytes (AudioPluginInstance& instance, std::shared_ptr<const MemoryBlock> componentBytes,
                                   std::shared_ptr<const MemoryBlock> controllerBytes);

/** The state of a hosted VST3 instance, as its getStateInformation gives it, asked on the calling
    thread without the message manager's lock (which getStateInformation takes, holding the message
    thread until the instance returns): an instance that never returns holds the calling thread
    alone. The controller's state is the one it holds; parameter changes still on their way to it
    are delivered by the instance on the message thread. An exception from the instance propagates.
    Returns false, having done nothing, when the instance is not one of the hosting's VST3
    instances. Any thread. */
bool getVST3StateOnCallingThread (AudioPluginInstance& instance, MemoryBlock& destData);

/** Prepares a hosted instance (prepareToPlay) on the calling thread. A VST3 instance of the hosting
    is prepared as its prepareToPlay prepares it, without the message manager's lock that
    prepareToPlay takes (holding the message thread until the instance returns): an instance that
    never returns holds the calling thread alone. Whoever calls it keeps every other call into the
    instance apart from it (the host's slot lock). An exception from the instance propagates. Any
    thread. */
void prepareVST3OnCallingThread (AudioPluginInstance& instance, double sampleRate, int blockSize);

/** Tells the hosting that the library of the bundle at this path (spelt exactly as the plug-in's
    description gives it) has been opened ahead, with the path and flags the hosting opens it with,
    and stays open to the end. From then on the hosting's checks of whether the bundle may hold a
    VST3 (fileMightContainThisPluginType, which finding its format and creating an instance make)
    answer for it without looking at the drive, and the creation of an instance of it leaves the
    current folder as it is instead of making the bundle's folder current while it runs. Whoever
    calls this looks at the bundle, off the message thread, before each creation. Any thread. */
void setVST3BundleOpenedAhead (const String& bundlePath);
} // namespace juce
