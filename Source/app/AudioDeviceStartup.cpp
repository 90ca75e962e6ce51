// Opening the audio device at start-up from the stored setup, with its repairs, and reading the
// interface's own sample rate.

#include "app/AudioDeviceStartup.h"

#include "app/AudioDeviceLossGuard.h"
#include "engine/PluginProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zorvi::standalone
{
namespace
{
/** The device type of a JACK server: it lists devices only while a server answers. */
constexpr const char* jackDeviceTypeName = "JACK";

/** Writes a setup into a DEVICESETUP element the way the device manager stores it, with the type. */
void writeSetupToStateXml (juce::XmlElement& state, const juce::String& typeName,
                           const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    state.setAttribute ("deviceType", typeName);
    state.removeAttribute ("audioDeviceName");
    state.setAttribute ("audioInputDeviceName", setup.inputDeviceName);
    state.setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
    if (setup.sampleRate > 0.0)
        state.setAttribute ("audioDeviceRate", setup.sampleRate);
    else
        state.removeAttribute ("audioDeviceRate");
    if (setup.bufferSize > 0)
        state.setAttribute ("audioDeviceBufferSize", setup.bufferSize);
    else
        state.removeAttribute ("audioDeviceBufferSize");
    // The manager reads a channel attribute as the chosen channels and its absence as the defaults.
    if (setup.useDefaultInputChannels)
        state.removeAttribute ("audioDeviceInChans");
    else
        state.setAttribute ("audioDeviceInChans", setup.inputChannels.toString (2));
    if (setup.useDefaultOutputChannels)
        state.removeAttribute ("audioDeviceOutChans");
    else
        state.setAttribute ("audioDeviceOutChans", setup.outputChannels.toString (2));
}

bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

/** Whether every device of the type runs at one rate that its server sets, whatever rate it is
    opened with: the devices of a JACK server. Any of them reads the interface's own rate, and
    every one of them lists that rate alone. */
bool runsAtItsServersRate (const juce::AudioIODeviceType& type)
{
    return type.getTypeName() == jackDeviceTypeName;
}

/** The rate of the type's server as the manager's open device of that type reads it, without a
    new client of the server; 0 when the manager holds no open device of the type. */
double readRateOfOpenServerDevice (juce::AudioDeviceManager& deviceManager, juce::AudioIODeviceType* type)
{
    if (type == nullptr || ! runsAtItsServersRate (*type) || deviceManager.getCurrentDeviceTypeObject() != type)
        return 0.0;
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen() || device->getTypeName() != type->getTypeName())
        return 0.0;
    const double rate = device->getCurrentSampleRate();
    return isUsableRate (rate) ? rate : 0.0;
}

/** The rate the probe device runs at. A device that knows it only while open is opened on its
    first channel of the probed side at its preferred rate, read and closed. */
double readInterfaceRate (juce::AudioIODevice& probe, bool probingInput)
{
    const double reported = probe.getCurrentSampleRate();
    if (isUsableRate (reported))
        return reported;

    juce::BigInteger firstChannel;
    firstChannel.setBit (0);
    const auto error = probe.open (probingInput ? firstChannel : juce::BigInteger(),
                                   probingInput ? juce::BigInteger() : firstChannel,
                                   0.0, 0);
    const double rate = error.isEmpty() ? probe.getCurrentSampleRate() : 0.0;
    probe.close();
    return rate;
}

/** Scans the type unless it is among the types scanned already (then added to them): a scan of a
    JACK server opens a client of it, and one scan serves the whole start-up. */
void scanOnce (juce::AudioIODeviceType& type, std::vector<juce::AudioIODeviceType*>* scannedTypes)
{
    if (scannedTypes != nullptr)
    {
        if (std::find (scannedTypes->begin(), scannedTypes->end(), &type) != scannedTypes->end())
            return;
        scannedTypes->push_back (&type);
    }
    type.scanForDevices();
}

/** Whether a type lists any device once scanned: for JACK, whether a server answers. */
bool listsAnyDevice (juce::AudioIODeviceType& type, std::vector<juce::AudioIODeviceType*>* scannedTypes)
{
    scanOnce (type, scannedTypes);
    return ! type.getDeviceNames (true).isEmpty() || ! type.getDeviceNames (false).isEmpty();
}

/** Whether the type lists the device (an empty name asks for none and is always listed). */
bool typeListsDevice (juce::AudioIODeviceType& type, bool isInput, const juce::String& name)
{
    return name.isEmpty() || type.getDeviceNames (isInput).contains (name);
}

/** Opens one type's devices from a working setup (its names repaired in place): a failure opens
    nothing and returns its text. `keepEmptySides`: a side stored empty stays without a device. */
juce::String openDeviceOfType (juce::AudioDeviceManager& deviceManager, juce::AudioIODeviceType& type,
                               juce::XmlElement& working, bool keepEmptySides, bool followInterfaceSampleRate,
                               std::vector<juce::AudioIODeviceType*>& scannedTypes)
{
    scanOnce (type, &scannedTypes);
    working.setAttribute ("deviceType", type.getTypeName());

    juce::String names[2]; // input, output
    const auto singleName = working.getStringAttribute ("audioDeviceName");
    if (singleName.isNotEmpty())
        names[0] = names[1] = singleName;
    else
    {
        names[0] = working.getStringAttribute ("audioInputDeviceName");
        names[1] = working.getStringAttribute ("audioOutputDeviceName");
    }

    for (int side = 0; side < 2; ++side)
    {
        const bool isInput = side == 0;
        const auto available = type.getDeviceNames (isInput);
        auto& name = names[side];
        // A side stored empty stays without a device; a device that is gone gives way to the
        // type's default.
        if ((! keepEmptySides || name.isNotEmpty()) && ! available.contains (name))
            name = available[type.getDefaultDeviceIndex (isInput)];
    }

    working.removeAttribute ("audioDeviceName");
    working.setAttribute ("audioInputDeviceName", names[0]);
    working.setAttribute ("audioOutputDeviceName", names[1]);

    juce::AudioDeviceManager::AudioDeviceSetup probeSetup;
    probeSetup.inputDeviceName = names[0];
    probeSetup.outputDeviceName = names[1];
    // A server's device opens at the server's rate, which is the interface's own: asked for no
    // rate, the manager takes the rate the device reports, and no device is made only to read it
    // (each would be one more client of the server). Any other type's rate is read first.
    const bool rateFromOpenedDevice = followInterfaceSampleRate && runsAtItsServersRate (type);
    if (rateFromOpenedDevice)
    {
        working.removeAttribute ("audioDeviceRate");
    }
    else if (followInterfaceSampleRate)
    {
        if (auto rateError = useInterfaceRate (&type, probeSetup); rateError.isNotEmpty())
            return rateError;
        if (probeSetup.sampleRate > 0.0)
            working.setAttribute ("audioDeviceRate", probeSetup.sampleRate);
    }

    const auto openError = deviceManager.initialise (standaloneInputChannels, standaloneOutputChannels,
                                                     &working, false, {}, nullptr);
    if (openError.isNotEmpty())
    {
        // A server that went away since the scan fails the open: the rate check, made now, says
        // so in its own words, as it would have before the open.
        if (rateFromOpenedDevice)
            if (auto rateError = useInterfaceRate (&type, probeSetup); rateError.isNotEmpty())
                return rateError;
        return openError;
    }
    // JUCE reports success for a setup that names no device (a machine without a sound card, or a
    // stored setup with both sides empty): no callback would ever run, so that is a failure too.
    if (! isAudioDeviceOpen (deviceManager))
        return getNoAudioDeviceMessage();
    return {};
}

/** A device the manager still holds but that is no longer open (its driver closed it, as a JACK
    device does when its server stops) is deleted before a new setup is applied: applied to it,
    the manager would only reopen the same dead driver handle ("No JACK client running") where a
    new device makes a new client of the server that came back. */
void dropClosedAudioDevice (juce::AudioDeviceManager& deviceManager)
{
    if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && ! device->isOpen())
        deviceManager.closeAudioDevice();
}
} // namespace

juce::String useInterfaceRate (juce::AudioIODeviceType* type, juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    const auto& inputName = setup.inputDeviceName;
    const auto& outputName = setup.outputDeviceName;
    if (inputName.isEmpty() && outputName.isEmpty())
        return {};
    if (type == nullptr)
        return "Audio device type is unavailable.";

    // The probe reads the interface's rate: the input device alone, or the output device when
    // there is no input. The pair device of both names checks that they can run at it together.
    // A probe made from the pair's own names is the pair device; so is any device of a server,
    // which lists the server's rate alone, as every other device of the server does: one device
    // made, and on a server one client opened, instead of two.
    const bool probingInput = inputName.isNotEmpty();
    const auto probeOutputName = probingInput ? (type->hasSeparateInputsAndOutputs() ? juce::String() : inputName) : outputName;
    const auto probeInputName = probingInput ? inputName : juce::String();
    std::unique_ptr<juce::AudioIODevice> probe (type->createDevice (probeOutputName, probeInputName));
    if (probe == nullptr)
        return "Cannot read the interface sample rate. Check that the audio interface is available.";

    const double rate = readInterfaceRate (*probe, probingInput);
    const bool probeIsPair = runsAtItsServersRate (*type) || (probeOutputName == outputName && probeInputName == inputName);
    if (! probeIsPair)
        probe.reset();
    if (! isUsableRate (rate))
        return "The interface did not report a valid sample rate. Release it from other audio applications and try again.";

    std::unique_ptr<juce::AudioIODevice> pair (probeIsPair ? probe.release() : type->createDevice (outputName, inputName));
    if (pair != nullptr && pair->getAvailableSampleRates().contains (rate))
    {
        setup.sampleRate = rate;
        return {};
    }

    return "The selected input and output cannot run at the interface rate (" + formatSampleRate (rate)
           + " Hz). Choose a compatible output device.";
}

std::unique_ptr<juce::XmlElement> makeEmptyAudioSetupXml()
{
    auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    setup->setAttribute ("audioInputDeviceName", juce::String());
    setup->setAttribute ("audioOutputDeviceName", juce::String());
    return setup;
}

juce::String makeServerNotAnsweringSettingsMessage()
{
    return "The JACK server is not answering.\nRecorded takes are kept.\nPress OK again once it answers.";
}

juce::String formatSampleRate (double rate)
{
    char buffer[64] {};
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer) - 3, rate);
    juce::String text (buffer, (size_t) (result.ptr - buffer));
    if (std::isfinite (rate) && ! text.containsAnyOf (".e"))
        text << ".0";
    return text;
}

juce::String toStoredXmlText (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat());
}

std::vector<juce::AudioIODeviceType*> orderStartupDeviceTypes (juce::AudioDeviceManager& deviceManager,
                                                              const juce::String& storedTypeName,
                                                              std::vector<juce::AudioIODeviceType*>* scannedTypes)
{
    std::vector<juce::AudioIODeviceType*> order;
    const auto add = [&order] (juce::AudioIODeviceType* type)
    {
        if (type != nullptr && std::find (order.begin(), order.end(), type) == order.end())
            order.push_back (type);
    };

    const auto& types = deviceManager.getAvailableDeviceTypes();
    add (findDeviceTypeNamed (deviceManager, storedTypeName));
    // A running JACK server is what the user set up to play through: it comes before the sound
    // card's own type, which the server may be holding.
    for (auto* type : types)
        if (type->getTypeName() == jackDeviceTypeName && listsAnyDevice (*type, scannedTypes))
            add (type);
    add (deviceManager.getCurrentDeviceTypeObject());
    for (auto* type : types)
        add (type);
    return order;
}

StartupAudioResult openStartupAudioDevice (juce::AudioDeviceManager& deviceManager,
                                           const juce::XmlElement* savedSetup,
                                           bool followInterfaceSampleRate)
{
    StartupAudioResult result;
    auto firstWorking = savedSetup != nullptr ? std::make_unique<juce::XmlElement> (*savedSetup) : makeEmptyAudioSetupXml();
    const auto fail = [&] (const juce::String& error) {
        result.error = error;
        result.startupAudioSetupXml = toStoredXmlText (savedSetup != nullptr ? *savedSetup : *firstWorking);
        if (auto state = deviceManager.createStateXml())
            result.failedOpenAudioStateXml = toStoredXmlText (*state);
        return result;
    };

    // The stored setup (or, without one, the first type's defaults) first; when it opens nothing,
    // each other type with its default devices. The first failure is the one reported: it is
    // about what the user chose.
    juce::String firstError;
    bool firstTried = false;
    std::vector<juce::AudioIODeviceType*> scannedTypes;
    const auto opens = [&] (juce::AudioIODeviceType& type)
    {
        auto fresh = makeEmptyAudioSetupXml();
        auto& working = firstTried ? *fresh : *firstWorking;
        const bool keepEmptySides = ! firstTried && savedSetup != nullptr;
        firstTried = true;
        const auto error = openDeviceOfType (deviceManager, type, working, keepEmptySides, followInterfaceSampleRate, scannedTypes);
        if (error.isNotEmpty() && firstError.isEmpty())
            firstError = error;
        return error.isEmpty();
    };

    // The stored type is tried before the order is worked out: that probes a JACK server, which
    // makes a client of it, and is needed only when the stored type fails.
    const auto storedTypeName = firstWorking->getStringAttribute ("deviceType");
    auto* storedType = findDeviceTypeNamed (deviceManager, storedTypeName);
    if (storedType != nullptr && opens (*storedType))
        return result;

    const auto types = orderStartupDeviceTypes (deviceManager, storedTypeName, &scannedTypes);
    if (types.empty())
        return fail ("No audio device type is available.");
    for (auto* type : types)
        if (type != storedType && opens (*type))
            return result;
    return fail (firstError);
}

juce::String applyAudioDeviceSetup (juce::AudioDeviceManager& deviceManager, juce::AudioIODeviceType* type,
                                    bool followInterfaceRate, juce::AudioDeviceManager::AudioDeviceSetup setup)
{
    // The rate probe and the open make new driver clients: a lost device goes first.
    releaseLostAudioDevice (deviceManager);
    dropClosedAudioDevice (deviceManager);

    // A list scanned while a server was away is empty: a named device it lacks is looked for again.
    if (type != nullptr && (! typeListsDevice (*type, true, setup.inputDeviceName) || ! typeListsDevice (*type, false, setup.outputDeviceName)))
        type->scanForDevices();

    // The rate of a server whose device the manager holds open is read from that device; any
    // other is read by the rate check, which makes devices (on a server, clients) of its own.
    if (followInterfaceRate)
    {
        const bool namesADevice = setup.inputDeviceName.isNotEmpty() || setup.outputDeviceName.isNotEmpty();
        if (const double openRate = readRateOfOpenServerDevice (deviceManager, type); namesADevice && openRate > 0.0)
            setup.sampleRate = openRate;
        else if (auto error = useInterfaceRate (type, setup); error.isNotEmpty())
            return error;
    }

    if (type == nullptr || type->getTypeName() == deviceManager.getCurrentAudioDeviceType())
        return deviceManager.setAudioDeviceSetup (setup, true);

    // Another type: the manager is given the setup as its stored state with that type, which opens
    // the chosen devices once (switching the current type on the manager would first open the
    // type's default devices). MIDI inputs stored in the state stay as they are.
    auto state = deviceManager.createStateXml();
    if (state == nullptr)
        state = makeEmptyAudioSetupXml();
    writeSetupToStateXml (*state, type->getTypeName(), setup);
    deviceManager.closeAudioDevice();
    return deviceManager.initialise (standaloneInputChannels, standaloneOutputChannels, state.get(), false, {}, nullptr);
}

juce::AudioIODeviceType* findDeviceTypeNamed (juce::AudioDeviceManager& deviceManager, const juce::String& typeName)
{
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (typeName.isNotEmpty() && type->getTypeName() == typeName)
            return type;
    return nullptr;
}

bool isAudioDeviceOpen (juce::AudioDeviceManager& deviceManager)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen();
}

juce::String getNoAudioDeviceMessage()
{
    return "No audio input or output device is available.";
}

juce::BigInteger getOpenedInputMask (juce::AudioDeviceManager& deviceManager)
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getActiveInputChannels();
    return deviceManager.getAudioDeviceSetup().inputChannels;
}

void applyStartupProcessorState (ZorviQuendalAudioProcessor& processor, juce::AudioDeviceManager& deviceManager)
{
    processor.resetToDefaultPresetState();
    processor.setStandaloneInputChannelMap (getOpenedInputMask (deviceManager));
}

juce::String getAudioInterfaceUnavailableTitle()
{
    return "Audio interface unavailable";
}

juce::String makeAudioInterfaceUnavailableMessage (const juce::String& error)
{
    return error + "\nOpen Settings to select an audio device.";
}

juce::String makeAudioDeviceLostMessage (const juce::String& deviceDescription, bool notAnswering, bool takeUnderWayKept)
{
    return "The audio device " + deviceDescription + (notAnswering ? " is not answering." : " is no longer available.")
           + (takeUnderWayKept ? "\nRecorded takes are kept, with the take under way marked AUDIO MISSING." : "\nRecorded takes are kept.")
           + " Open Settings to reconnect.";
}
} // namespace zorvi::standalone
