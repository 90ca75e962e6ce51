#pragma once

#include <JuceHeader.h>

#include <functional>
#include <optional>
#include <vector>

class ZorviQuendalAudioProcessor;

namespace zorvi::standalone
{
/** What the device helpers need of the standalone plug-in holder: its device manager, its
    settings (may be null) and its saveAudioDeviceState. Built from the current holder by
    getCurrentDeviceContext, or by tests around a device manager of their own. */
struct StandaloneDeviceContext
{
    juce::AudioDeviceManager& deviceManager;
    juce::PropertySet* settings = nullptr;
    std::function<void()> saveAudioDeviceState;
    /** Switches the holder's input muting off (may be empty). */
    std::function<void()> switchOffInputMuting = {};
};

/** The inputs the device delivers: the open device's active inputs; with no open device, an
    empty mask when the setup uses the default input channels, otherwise the setup's mask. */
juce::BigInteger getActiveStandaloneInputChannels (juce::AudioDeviceManager& deviceManager);

/** One slot's input: its first input channel (-1 none) and whether it also takes the next one. */
struct SlotInputSelection
{
    int inputChannel = -1;
    bool stereo = false;
};

/** Inputs 0 up to the highest input of the selections (a stereo one counts its partner), at most
    0..31: a contiguous block, so that the slots' channels keep their places in the callback's
    buffer. A selection whose input, or stereo partner, lies at or beyond deviceInputCount does not
    widen the mask; no selection with an input gives an empty mask. */
juce::BigInteger makeStandaloneInputMask (const std::vector<SlotInputSelection>& selections, int deviceInputCount);

/** Inputs 0 up to the highest input a slot records from (a stereo slot counts its partner), at
    most 0..31. A slot whose input, or stereo partner, lies at or beyond deviceInputCount does not
    widen the mask. Message thread. */
juce::BigInteger makeStandaloneInputMaskForSlots (const ZorviQuendalAudioProcessor& processor, int deviceInputCount);

/** The number of input channels of the device open on the manager, or 32 without one. */
int getStandaloneDeviceInputCount (juce::AudioDeviceManager* deviceManager);

/** Sets the setup's input mask to the slots' mask for the device open on the manager and clears
    its use-default-input-channels flag. */
void assignStandaloneInputMaskForSlots (const ZorviQuendalAudioProcessor& processor,
                                        juce::AudioDeviceManager* deviceManager,
                                        juce::AudioDeviceManager::AudioDeviceSetup& setup);

/** "input|output|rate|buffer|" followed by 32 characters, "1" for each of inputs 0..31 that is
    active. Two equal signatures mean nothing about the device changed that the noise floors
    depend on. */
juce::String makeDeviceStateSignature (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                       const juce::BigInteger& activeInputs);

/** Whether the settings ask for the interface's own sample rate ("followInterfaceSampleRate",
    true when absent or when there are no settings). */
bool shouldFollowInterfaceSampleRate (const juce::PropertySet* settings);

//==============================================================================
/** Keeps the standalone audio device in step with the capture slots: finishes a device request
    that a project or preset left pending because its device was missing, hands the processor the
    map of active inputs, and notices every device change (device names, rate, buffer size, active
    inputs 0..31), on which it can stop listening, and forgets the noise floors when the device
    type, the input device or the rate changed.

    The editor owns one and calls it from its constructor and its timer; the pending-request
    members are written by the audio-setup restore of projects and presets.

    Threads: message thread only. Lifetime: must not outlive the processor. */
class StandaloneDeviceSync
{
public:
    /** In the standalone application, follows the starts of the holder's device from now on
        (followDeviceStarts). */
    explicit StandaloneDeviceSync (ZorviQuendalAudioProcessor& processor);
    ~StandaloneDeviceSync();

    /** From now until this object goes, each start of a device of the manager (one the manager
        opens, or the same device restarting with other channels because its connections changed)
        hands the processor the starting device's active inputs before the device's first cycle:
        a listening processor is never played a layout its input map does not describe. A JACK
        device that must restart because its connections changed waits for a take under way to end
        first (setJackRestartHold; at most the quit's ApplicationQuit::takeFilingWait). Needs the
        manager's AudioDeviceLossGuard; false without one. */
    bool followDeviceStarts (juce::AudioDeviceManager& deviceManager);

    /** Opens the inputs the slots use on the open device (following the interface rate when the
        settings ask for it) and hands the processor the device's active inputs. With no device
        open it only sets the input map. Empty on success, else the rate check's or the device
        manager's error. */
    juce::String applyCurrentSlotInputsToAudioDevice (const StandaloneDeviceContext& context);

    /** What a sync did about a device change (only with resetOnDeviceChange; the first sync and
        syncs without it only record the state). */
    enum class DeviceChange
    {
        none,
        /** The same device at the same rate restarted (buffer size, open inputs): listening and a
            learning run stopped, the learned floors kept. */
        restarted,
        /** Another device, type or rate: listening stopped and every floor forgotten. */
        replaced
    };

    /** One sync (see the class comment). On a change the caller refreshes its controls and
        repaints, and pulses the noise-floor read-out when the floors were forgotten. */
    DeviceChange syncStandaloneAudioDeviceState (const StandaloneDeviceContext& context, bool resetOnDeviceChange);

    /** The same two operations on the running application's holder; they do nothing (empty
        result, no change) outside the standalone application or without a holder. */
    juce::String applyCurrentSlotInputsToAudioDevice();
    DeviceChange syncStandaloneAudioDeviceState (bool resetOnDeviceChange);

    //==============================================================================
    // The AUDIO_SETUP element of projects and presets: the devices, rate, buffer size, output
    // channels, output mute and export naming template. Without a context (no holder) the
    // written element is empty and applying does nothing.

    /** While a wanted device is missing, the element names what was wanted (device, rate, buffer,
        output channels), so a project saved meanwhile still asks for it. inputChannelsInUse, when
        given, replaces the device's open inputs: the settings window opens every input for its
        meters while it is open, and the setup's own inputs are the ones its OK keeps. */
    std::unique_ptr<juce::XmlElement> createCurrentAudioSetupXml (const StandaloneDeviceContext* context,
                                                                  std::optional<juce::BigInteger> inputChannelsInUse = {}) const;

    /** Applies the element to the device with fallbacks: a wanted device that is not listed keeps
        the current one (or the first listed), is remembered as pending and adds the line "Output
        device unavailable: " / "Input device unavailable: " and its name to `messages`; an error
        setting up the device adds "Audio setup fallback: " and the error. Then hands the processor
        the active inputs, sets its output mute, stores the naming template and saves the holder's
        device state with input muting off. Does nothing for a null element. */
    void applyAudioSetupXml (const StandaloneDeviceContext* context, const juce::XmlElement* setup, juce::StringArray& messages);

    /** The same two on the running application's holder. */
    std::unique_ptr<juce::XmlElement> createCurrentAudioSetupXml (std::optional<juce::BigInteger> inputChannelsInUse = {}) const;
    void applyAudioSetupXml (const juce::XmlElement* setup, juce::StringArray& messages);

    /** Forgets that a wanted device or the output channels are pending (the three flags). */
    void clearPendingDeviceFlags() noexcept;

    /** A device loss to tell: the device's description ("\"system\" (JACK)"), empty for none,
        and whether its server stopped answering rather than went away. */
    struct DeviceLoss
    {
        juce::String device;
        bool notAnswering = false;
    };

    /** A device that went away under the program, or whose server stopped answering (stopped on
        its own and let go by the loss guard), since the last call; none (an empty device) else.
        The first call only notes the losses so far, so each loss is told once, to the one caller. */
    DeviceLoss takeUnreportedDeviceLoss (juce::AudioDeviceManager& deviceManager);
    /** The same on the running application's holder; none outside the standalone application. */
    DeviceLoss takeUnreportedDeviceLoss();

    // A pending device request (set by the audio-setup restore, cleared once applied).
    juce::String pendingInputDeviceName;
    juce::String pendingOutputDeviceName;
    juce::BigInteger pendingOutputChannels;
    double pendingSampleRate = 0.0;
    int pendingBufferSize = 0;
    bool pendingUseDefaultOutputChannels = true;
    bool inputDevicePending = false;
    bool outputDevicePending = false;
    bool outputChannelsPending = false;

    /** The device state at the last sync; empty until the first sync, which only records it. */
    juce::String deviceStateSignature;
    /** The device the floors were learned on ("type|input device|rate") as of the last sync. */
    juce::String noiseFloorContext;
    /** The device losses told so far; -1 before the first call noted them. */
    int reportedDeviceLosses = -1;

private:
    void applyPendingDeviceRequest (const StandaloneDeviceContext& context);

    ZorviQuendalAudioProcessor& processor;
    /** The manager whose device starts this object follows; null for none. */
    juce::AudioDeviceManager* followedDeviceManager = nullptr;
};
} // namespace zorvi::standalone
