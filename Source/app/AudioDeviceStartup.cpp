// Opening the audio device at start-up from the stored setup, with its repairs, and reading the
// interface's own sample rate.

#include "app/AudioDeviceStartup.h"

#include "app/AudioDeviceLossGuard.h"
#include "engine/PluginProcessor.h"

#include <charconv>
#include <cmath>

namespace zorvi::standalone
{
namespace
{
bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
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

juce::AudioIODeviceType* chooseDeviceType (juce::AudioDeviceManager& deviceManager, const juce::String& storedTypeName)
{
    const auto& types = deviceManager.getAvailableDeviceTypes();
    for (auto* type : types)
        if (type->getTypeName() == storedTypeName)
            return type;

    const auto currentTypeName = deviceManager.getCurrentAudioDeviceType();
    for (auto* type : types)
        if (type->getTypeName() == currentTypeName)
            return type;

    return types.getFirst();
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

    std::unique_ptr<juce::AudioIODevice> probe;
    const bool probingInput = inputName.isNotEmpty();
    if (probingInput)
        probe.reset (type->createDevice (type->hasSeparateInputsAndOutputs() ? juce::String() : inputName, inputName));
    else
        probe.reset (type->createDevice (outputName, {}));

    if (probe == nullptr)
        return "Cannot read the interface sample rate. Check that the audio interface is available.";

    const double rate = readInterfaceRate (*probe, probingInput);
    probe.reset();
    if (! isUsableRate (rate))
        return "The interface did not report a valid sample rate. Release it from other audio applications and try again.";

    std::unique_ptr<juce::AudioIODevice> pair (type->createDevice (outputName, inputName));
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

StartupAudioResult openStartupAudioDevice (juce::AudioDeviceManager& deviceManager,
                                           const juce::XmlElement* savedSetup,
                                           bool followInterfaceSampleRate)
{
    StartupAudioResult result;
    auto working = savedSetup != nullptr ? std::make_unique<juce::XmlElement> (*savedSetup) : makeEmptyAudioSetupXml();

    const auto fail = [&] (const juce::String& error) {
        result.error = error;
        result.startupAudioSetupXml = toStoredXmlText (savedSetup != nullptr ? *savedSetup : *working);
        if (auto state = deviceManager.createStateXml())
            result.failedOpenAudioStateXml = toStoredXmlText (*state);
        return result;
    };

    auto* type = chooseDeviceType (deviceManager, working->getStringAttribute ("deviceType"));
    if (type == nullptr)
        return fail ("No audio device type is available.");
    type->scanForDevices();
    working->setAttribute ("deviceType", type->getTypeName());

    juce::String names[2]; // input, output
    const auto singleName = working->getStringAttribute ("audioDeviceName");
    if (singleName.isNotEmpty())
        names[0] = names[1] = singleName;
    else
    {
        names[0] = working->getStringAttribute ("audioInputDeviceName");
        names[1] = working->getStringAttribute ("audioOutputDeviceName");
    }

    for (int side = 0; side < 2; ++side)
    {
        const bool isInput = side == 0;
        const auto available = type->getDeviceNames (isInput);
        auto& name = names[side];
        // A side stored empty stays without a device; a device that is gone gives way to the
        // type's default.
        if ((savedSetup == nullptr || name.isNotEmpty()) && ! available.contains (name))
            name = available[type->getDefaultDeviceIndex (isInput)];
    }

    working->removeAttribute ("audioDeviceName");
    working->setAttribute ("audioInputDeviceName", names[0]);
    working->setAttribute ("audioOutputDeviceName", names[1]);

    if (followInterfaceSampleRate)
    {
        juce::AudioDeviceManager::AudioDeviceSetup probeSetup;
        probeSetup.inputDeviceName = names[0];
        probeSetup.outputDeviceName = names[1];
        const auto rateError = useInterfaceRate (type, probeSetup);
        if (rateError.isNotEmpty())
            return fail (rateError);
        if (probeSetup.sampleRate > 0.0)
            working->setAttribute ("audioDeviceRate", probeSetup.sampleRate);
    }

    const auto openError = deviceManager.initialise (standaloneInputChannels, standaloneOutputChannels,
                                                     working.get(), false, {}, nullptr);
    if (openError.isNotEmpty())
        return fail (openError);
    // JUCE reports success for a setup that names no device (a machine without a sound card, or a
    // stored setup with both sides empty): no callback would ever run, so that is a failure too.
    if (! isAudioDeviceOpen (deviceManager))
        return fail (getNoAudioDeviceMessage());
    return result;
}

juce::String applyAudioDeviceSetup (juce::AudioDeviceManager& deviceManager, juce::AudioIODeviceType* type,
                                    bool followInterfaceRate, juce::AudioDeviceManager::AudioDeviceSetup setup)
{
    // The rate probe and the open make new driver clients: a lost device goes first.
    releaseLostAudioDevice (deviceManager);
    if (followInterfaceRate)
        if (auto error = useInterfaceRate (type, setup); error.isNotEmpty())
            return error;
    return deviceManager.setAudioDeviceSetup (setup, true);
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
} // namespace zorvi::standalone
