#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>

namespace zorvi::standalone
{
/** Lets go of an audio device that stopped on its own, as when its interface disappears, a JACK
    server drops the program's client, or a JACK server stops answering.

    Such a device stays in the device manager, closed: the settings window would go on offering it,
    and applied again, the manager would only reopen the same dead driver handle. Deleting it leaves
    the program without a device, as after a failed start-up, until another one is opened.

    One guard watches one device manager as an extra audio callback (it only writes silence). A
    device stopped by the manager is stopped on the message thread while it is still open. One that
    stops on its own is stopped on a driver thread, or on the message thread once it reports itself
    closed (the program's JACK device learns of a lost server there, closes itself, and only then
    tells its callback); that is what the guard notices. The release itself is always posted to the
    message thread, never run inside the device's call.

    Threads: constructed, destroyed and asked on the message thread; its callbacks run on the audio
    and driver threads and on the message thread. Lifetime: must not outlive the device manager. */
class AudioDeviceLossGuard : private juce::AudioIODeviceCallback
{
public:
    explicit AudioDeviceLossGuard (juce::AudioDeviceManager& deviceManager);
    ~AudioDeviceLossGuard() override;

    /** Message thread: deletes the manager's device if it stopped on its own and is still closed,
        and tells the manager's listeners. True when a device was let go; each such release counts
        one loss. */
    bool releaseLostDevice();

    /** Message thread: what runs each time a device of the manager is about to start (a start, or
        a restart of the same device with other channels), on the message thread, before the
        device's first cycle: the processor learns where its inputs now are before it is played
        with them. Empty: nothing. */
    void setDeviceStartListener (std::function<void (juce::AudioIODevice&)> listener) { deviceStartListener = std::move (listener); }

    /** Message thread: the devices let go so far, the last one's description, and whether that one
        was let go because its server stopped answering (rather than went away). */
    int getLossCount() const noexcept { return lossCount; }
    const juce::String& getLastLostDevice() const noexcept { return lastLostDevice; }
    bool wasLastLostDeviceNotAnswering() const noexcept { return lastLostDeviceNotAnswering; }

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    juce::AudioDeviceManager& deviceManager;
    /** Set by a stop on a driver thread, cleared by a start or a release. */
    std::atomic<bool> stoppedOnItsOwn { false };
    /** Cleared when the guard goes, so that a release posted before does nothing. */
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    /** Message thread only. */
    std::function<void (juce::AudioIODevice&)> deviceStartListener;
    int lossCount = 0;
    juce::String lastLostDevice;
    bool lastLostDeviceNotAnswering = false;
};

/** Message thread: the release of the guard watching this manager, if there is one; false
    otherwise. Called before every device operation that may open a new driver client. */
bool releaseLostAudioDevice (juce::AudioDeviceManager& deviceManager);

/** The devices the guard of a manager has let go of after they stopped on their own. */
struct AudioDeviceLosses
{
    int count = 0;
    /** The last one, as describeAudioDevice gives it. */
    juce::String lastDevice;
    /** Whether the last one was let go because its server stopped answering. */
    bool lastNotAnswering = false;
};

/** Message thread: sets the start listener of the guard watching this manager (see
    setDeviceStartListener); false without a guard. */
bool setAudioDeviceStartListener (juce::AudioDeviceManager& deviceManager, std::function<void (juce::AudioIODevice&)> listener);

/** Message thread: the losses of the guard watching this manager; none without a guard. */
AudioDeviceLosses getAudioDeviceLosses (juce::AudioDeviceManager& deviceManager);

/** A device for the user: its name in quotes (the output's, or "input / output" when the two
    differ) and its type in brackets, as "\"system\" (JACK)". */
juce::String describeAudioDevice (const juce::AudioDeviceManager::AudioDeviceSetup& setup, const juce::String& typeName);
} // namespace zorvi::standalone
