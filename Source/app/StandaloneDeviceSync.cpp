// The standalone device kept in step with the capture slots and with pending device requests.

#include "app/StandaloneDeviceSync.h"

#include "app/AudioDeviceStartup.h"
#include "app/StandaloneApp.h"
#include "engine/PluginProcessor.h"

namespace zorvi::standalone
{
juce::BigInteger getActiveStandaloneInputChannels (juce::AudioDeviceManager& deviceManager)
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return device->getActiveInputChannels();

    const auto setup = deviceManager.getAudioDeviceSetup();
    return setup.useDefaultInputChannels ? juce::BigInteger() : setup.inputChannels;
}

juce::BigInteger makeStandaloneInputMaskForSlots (const ZorviQuendalAudioProcessor& processor, int deviceInputCount)
{
    std::vector<SlotInputSelection> selections;
    for (int slot = 0; slot < ZorviQuendalAudioProcessor::numCaptureSlots; ++slot)
    {
        const auto info = processor.getCaptureSlotInfo (slot);
        if (info.available)
            selections.push_back ({ info.inputChannel, info.stereo });
    }
    return makeStandaloneInputMask (selections, deviceInputCount);
}

juce::BigInteger makeStandaloneInputMask (const std::vector<SlotInputSelection>& selections, int deviceInputCount)
{
    int highest = -1;
    for (const auto& selection : selections)
    {
        if (selection.inputChannel < 0)
            continue;
        const int last = selection.inputChannel + (selection.stereo ? 1 : 0);
        if (last < deviceInputCount)
            highest = juce::jmax (highest, last);
    }

    juce::BigInteger mask;
    if (highest >= 0)
        mask.setRange (0, juce::jmin (highest, ZorviQuendalAudioProcessor::numLogicalInputs - 1) + 1, true);
    return mask;
}

int getStandaloneDeviceInputCount (juce::AudioDeviceManager* deviceManager)
{
    if (deviceManager != nullptr)
        if (auto* device = deviceManager->getCurrentAudioDevice())
            return device->getInputChannelNames().size();
    return ZorviQuendalAudioProcessor::numLogicalInputs;
}

void assignStandaloneInputMaskForSlots (const ZorviQuendalAudioProcessor& processor,
                                        juce::AudioDeviceManager* deviceManager,
                                        juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    setup.inputChannels = makeStandaloneInputMaskForSlots (processor, getStandaloneDeviceInputCount (deviceManager));
    setup.useDefaultInputChannels = false;
}

juce::String makeDeviceStateSignature (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                       const juce::BigInteger& activeInputs)
{
    juce::String signature;
    signature << setup.inputDeviceName << "|" << setup.outputDeviceName << "|" << formatSampleRate (setup.sampleRate)
              << "|" << juce::String (setup.bufferSize) << "|";
    for (int input = 0; input < ZorviQuendalAudioProcessor::numLogicalInputs; ++input)
        signature << (activeInputs[input] ? "1" : "0");
    return signature;
}

bool shouldFollowInterfaceSampleRate (const juce::PropertySet* settings)
{
    return settings == nullptr || settings->getBoolValue ("followInterfaceSampleRate", true);
}

//==============================================================================
StandaloneDeviceSync::StandaloneDeviceSync (ZorviQuendalAudioProcessor& processorToUse)
    : processor (processorToUse)
{
}

juce::String StandaloneDeviceSync::applyCurrentSlotInputsToAudioDevice (const StandaloneDeviceContext& context)
{
    auto& deviceManager = context.deviceManager;
    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        // With no device open there are no inputs to open, and touching the device manager would
        // replace the state that shutdown compares to keep a failed start's stored setup.
        processor.setStandaloneInputChannelMap (getActiveStandaloneInputChannels (deviceManager));
        return {};
    }

    auto setup = deviceManager.getAudioDeviceSetup();
    assignStandaloneInputMaskForSlots (processor, &deviceManager, setup);

    const auto error = applyAudioDeviceSetup (deviceManager, deviceManager.getCurrentDeviceTypeObject(),
                                              shouldFollowInterfaceSampleRate (context.settings), setup);

    processor.setStandaloneInputChannelMap (getActiveStandaloneInputChannels (deviceManager));
    return error;
}

juce::String StandaloneDeviceSync::applyCurrentSlotInputsToAudioDevice()
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return {};
    if (const auto context = getCurrentDeviceContext())
        return applyCurrentSlotInputsToAudioDevice (*context);
    return {};
}

bool StandaloneDeviceSync::syncStandaloneAudioDeviceState (bool resetOnDeviceChange)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return false;
    if (const auto context = getCurrentDeviceContext())
        return syncStandaloneAudioDeviceState (*context, resetOnDeviceChange);
    return false;
}

void StandaloneDeviceSync::applyPendingDeviceRequest (const StandaloneDeviceContext& context)
{
    auto& deviceManager = context.deviceManager;
    const auto& types = deviceManager.getAvailableDeviceTypes();
    if (types.isEmpty())
        return;

    juce::AudioIODeviceType* type = types.getFirst();
    for (auto* candidate : types)
        if (candidate->getTypeName() == deviceManager.getCurrentAudioDeviceType())
            type = candidate;

    type->scanForDevices();
    const auto inputNames = type->getDeviceNames (true);
    const auto outputNames = type->getDeviceNames (false);

    const bool inputFound = inputDevicePending && inputNames.contains (pendingInputDeviceName);
    bool outputFound = false, outputMissing = false, applyOutput = false;
    if (outputDevicePending)
    {
        outputFound = ! outputNames.isEmpty() && outputNames.contains (pendingOutputDeviceName);
        applyOutput = outputFound;
        outputMissing = ! outputFound;
    }
    else
    {
        applyOutput = outputChannelsPending;
    }

    if (! inputFound && ! applyOutput)
        return;

    auto setup = deviceManager.getAudioDeviceSetup();
    if (inputFound)
        setup.inputDeviceName = pendingInputDeviceName;
    if (outputFound)
        setup.outputDeviceName = pendingOutputDeviceName;

    const bool somethingStillMissing = outputMissing || (inputDevicePending && ! inputFound);
    if (! somethingStillMissing)
    {
        if (pendingSampleRate > 0.0)
            setup.sampleRate = pendingSampleRate;
        if (pendingBufferSize > 0)
            setup.bufferSize = pendingBufferSize;
    }

    if (applyOutput)
    {
        setup.outputChannels = pendingOutputChannels;
        setup.useDefaultOutputChannels = pendingUseDefaultOutputChannels;
    }

    if (inputFound)
    {
        // The new input device is not open yet: its channel count is unknown, so every logical
        // input counts.
        setup.inputChannels = makeStandaloneInputMaskForSlots (processor, ZorviQuendalAudioProcessor::numLogicalInputs);
        setup.useDefaultInputChannels = false;
    }
    else
    {
        assignStandaloneInputMaskForSlots (processor, &deviceManager, setup);
    }

    const auto error = applyAudioDeviceSetup (deviceManager, type, shouldFollowInterfaceSampleRate (context.settings), setup);

    // On an error the request stays pending and is tried again at the next sync, silently.
    if (error.isNotEmpty())
        return;

    if (inputFound)
        inputDevicePending = false;
    if (applyOutput)
    {
        outputDevicePending = false;
        outputChannelsPending = false;
    }
    processor.setStandaloneInputChannelMap (getActiveStandaloneInputChannels (deviceManager));
    if (context.saveAudioDeviceState)
        context.saveAudioDeviceState();
}

bool StandaloneDeviceSync::syncStandaloneAudioDeviceState (const StandaloneDeviceContext& context, bool resetOnDeviceChange)
{
    if (inputDevicePending || outputDevicePending || outputChannelsPending)
        applyPendingDeviceRequest (context);

    auto& deviceManager = context.deviceManager;
    const auto activeInputs = getActiveStandaloneInputChannels (deviceManager);
    const auto signature = makeDeviceStateSignature (deviceManager.getAudioDeviceSetup(), activeInputs);
    processor.setStandaloneInputChannelMap (activeInputs);

    if (deviceStateSignature.isEmpty())
    {
        deviceStateSignature = signature;
        return false;
    }
    if (signature == deviceStateSignature)
        return false;

    deviceStateSignature = signature;
    if (! resetOnDeviceChange)
        return false;

    processor.resetForAudioDeviceChange();
    return true;
}
} // namespace zorvi::standalone
