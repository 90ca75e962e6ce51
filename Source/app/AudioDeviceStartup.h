#pragma once

#include <JuceHeader.h>

#include <vector>

class ZorviQuendalAudioProcessor;

namespace zorvi::standalone
{
/** Inputs and outputs the standalone device manager is always asked for. */
constexpr int standaloneInputChannels = 32;
constexpr int standaloneOutputChannels = 2;

/** Reads the audio interface's own sample rate and checks that the setup's input and output can
    run at it together. Empty on success, with the setup's sample rate set to that rate; otherwise a
    user-facing error and the setup unchanged.

    A device type that reports no rate before a device is opened (ALSA) has its probe device opened
    briefly, on one channel at the device's preferred rate, and closed again; nothing else is opened
    or started. Probe devices are deleted before this returns. One device serves as the probe and
    the pair that is checked where the probe would be made from the setup's own names, and on a
    JACK server, whose devices all run at its rate and list that rate alone. Message thread. */
juce::String useInterfaceRate (juce::AudioIODeviceType* type, juce::AudioDeviceManager::AudioDeviceSetup& setup);

/** Applies a setup on the manager as the user's own choice. With followInterfaceRate the setup first
    takes the interface's own rate (useInterfaceRate on the given type; on a JACK server whose
    device the manager holds open, that device's rate, with no new client); a refusal there applies
    nothing. A type other than the manager's current one becomes the current type with the setup's
    devices. A device lost or closed under the program is let go first, and a type whose list lacks
    a named device is scanned again, so that a server that went away and came back is opened like a
    new one. Empty on success, else the rate check's or the device manager's error. Message thread. */
juce::String applyAudioDeviceSetup (juce::AudioDeviceManager& deviceManager, juce::AudioIODeviceType* type,
                                    bool followInterfaceRate, juce::AudioDeviceManager::AudioDeviceSetup setup);

/** The manager's device type of that name, or null (also for an empty name). Message thread. */
juce::AudioIODeviceType* findDeviceTypeNamed (juce::AudioDeviceManager& deviceManager, const juce::String& typeName);

/** Whether the manager holds a device that is open, so that the audio callback runs. */
bool isAudioDeviceOpen (juce::AudioDeviceManager& deviceManager);

/** The failure of an open that succeeded without opening any device (no device of the type, or a
    setup naming none): "No audio input or output device is available." */
juce::String getNoAudioDeviceMessage();

/** A DEVICESETUP element with empty input and output device names: opens no device. */
std::unique_ptr<juce::XmlElement> makeEmptyAudioSetupXml();

/** What the start-up device open left behind. */
struct StartupAudioResult
{
    /** Empty when the device opened (or the setup asked for no device). */
    juce::String error;
    /** Set only on failure: the stored setup as it stood at start-up (the working setup when
        nothing was stored), so that quitting can put it back. */
    juce::String startupAudioSetupXml;
    /** Set only on failure, when the device manager has a state: that state's text. */
    juce::String failedOpenAudioStateXml;
};

/** The device types start-up tries, in order: the stored type when the manager has it, JACK when a
    server answers, the manager's current type, then the others in the manager's order. Scans the
    JACK type, unless it is among scannedTypes (when given), which then holds it: each scan of a
    JACK server opens a client of it. Message thread. */
std::vector<juce::AudioIODeviceType*> orderStartupDeviceTypes (juce::AudioDeviceManager& deviceManager,
                                                              const juce::String& storedTypeName,
                                                              std::vector<juce::AudioIODeviceType*>* scannedTypes = nullptr);

/** Opens the device of the stored setup ("audioSetup", may be null) on the device manager, with
    the repairs of start-up: missing devices replaced by the type's defaults (a side stored empty
    stays empty), the older single audioDeviceName split into input and output, and the
    interface's own rate when followInterfaceSampleRate is set. The stored setup is tried on the
    first type of orderStartupDeviceTypes (a stored type is tried before the order is worked out,
    which scans JACK); when it opens no device, every other type in that order is tried with its
    default devices, and the type that opened is the manager's type (stored with the rest of the
    setup). When none opens, nothing is open and the first failure is returned.
    Each type is scanned once. The rate of a JACK server is the one its device opens at, read
    from that device: no device is made only to read it. Shows nothing. Message thread. */
StartupAudioResult openStartupAudioDevice (juce::AudioDeviceManager& deviceManager,
                                           const juce::XmlElement* savedSetup,
                                           bool followInterfaceSampleRate);

/** The inputs the device delivers: the open device's active inputs, or the setup's input mask
    when no device is open. */
juce::BigInteger getOpenedInputMask (juce::AudioDeviceManager& deviceManager);

/** After the start-up open, successful or not: the processor's factory reset, then the input map
    of the inputs the device delivers. Message thread. */
void applyStartupProcessorState (ZorviQuendalAudioProcessor& processor, juce::AudioDeviceManager& deviceManager);

/** Title and body of the message shown when the start-up open failed. */
juce::String getAudioInterfaceUnavailableTitle();
juce::String makeAudioInterfaceUnavailableMessage (const juce::String& error);
/** The body of the message shown when the running device went away, or its server stopped
    answering (shown under the same title), for a device as describeAudioDevice gives it; with
    `takeUnderWayKept`, the take it cut short was kept, marked AUDIO MISSING, and the message says so. */
juce::String makeAudioDeviceLostMessage (const juce::String& deviceDescription, bool notAnswering, bool takeUnderWayKept = false);

/** What the settings window says when the JACK server does not answer a change it asked for,
    whatever the change met first (a rate it could not read, a device it could not open): "The JACK
    server is not answering.\nRecorded takes are kept.\nPress OK again once it answers." */
juce::String makeServerNotAnsweringSettingsMessage();

/** A sample rate as the program writes it in messages and device signatures: the shortest text
    that reads back as the same double, with ".0" after a whole number ("48000.0", "44099.5"). */
juce::String formatSampleRate (double rate);

/** The text form used to compare device states at start-up and at shutdown: JUCE's default
    XmlElement text format (header, line wrap 60, CR LF). */
juce::String toStoredXmlText (const juce::XmlElement& element);
} // namespace zorvi::standalone
