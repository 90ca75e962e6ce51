#pragma once

#include <JuceHeader.h>

#include <memory>

namespace zorvi::standalone
{
/** A framework device type (ALSA) whose devices never make the window wait for a cycle that does
    not end.

    The framework's ALSA device runs each cycle under a lock of its own, which its stop, close and
    destruction take too: a hosted instrument whose render never returns would hold a device change
    and the quit for ever. Each device of this type wraps the framework's device and starts it with
    a relay of its own, which brackets every cycle (CallbackCycles) and calls the program's callback
    from there. A stop takes the program's callback out of the relay and waits for the cycle under
    way at most as long as a cycle may take; a cycle that has not ended by then is left: the
    framework's device is kept, started and open, never stopped, closed or destroyed while that
    cycle runs, and this device goes on as closed (the next open makes a fresh framework device).
    A left device whose cycle ended after all is closed and freed by the next device change.

    Like the program's JACK devices, its cycles can call a direct callback in place of the started
    one (attachDirectCallback in JackAudioDevice.h), so that the device manager's lock is not held
    across a cycle either. The type keeps the framework type's name and lists, so a stored setup
    names the same device. Message thread, except the cycles. */
std::unique_ptr<juce::AudioIODeviceType> makeLeavableDeviceType (std::unique_ptr<juce::AudioIODeviceType> frameworkType);

/** Whether the type is one makeLeavableDeviceType made. */
bool isLeavableDeviceType (const juce::AudioIODeviceType& type);

/** For a device of a leavable type: sets (null: removes) the callback its cycles call in place of
    the started one, without making the device's thread wait, and returns true; false, attaching
    nothing, for any other device. Message thread. */
bool attachLeavableDirectCallback (juce::AudioIODevice& device, juce::AudioIODeviceCallback* callback);

/** How many framework devices are kept because a cycle in them did not end (and has not ended
    since the last device change looked). Message thread. */
int countLeftFrameworkDevices();
} // namespace zorvi::standalone
