#include "app/AudioDeviceLossGuard.h"

#include "app/JackAudioDevice.h"

#include <algorithm>
#include <vector>

namespace zorvi::standalone
{
namespace
{
/** The guards alive, so that device operations given only a manager can find its guard. Message
    thread only. */
struct GuardEntry
{
    AudioDeviceLossGuard* guard;
    juce::AudioDeviceManager* manager;
};

std::vector<GuardEntry>& getEntries()
{
    static std::vector<GuardEntry> entries;
    return entries;
}
} // namespace

AudioDeviceLossGuard::AudioDeviceLossGuard (juce::AudioDeviceManager& manager)
    : deviceManager (manager)
{
    getEntries().push_back ({ this, &deviceManager });
    deviceManager.addAudioCallback (this);
}

AudioDeviceLossGuard::~AudioDeviceLossGuard()
{
    *alive = false;
    deviceManager.removeAudioCallback (this);
    auto& entries = getEntries();
    entries.erase (std::remove_if (entries.begin(), entries.end(), [this] (const GuardEntry& entry) { return entry.guard == this; }),
                   entries.end());
}

bool AudioDeviceLossGuard::releaseLostDevice()
{
    if (! stoppedOnItsOwn.exchange (false))
        return false;
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || device->isOpen())
        return false;

    lastLostDevice = describeAudioDevice (deviceManager.getAudioDeviceSetup(), device->getTypeName());
    lastLostDeviceNotAnswering = wasLetGoForNotAnswering (*device);
    ++lossCount;
    deviceManager.closeAudioDevice();
    deviceManager.sendChangeMessage();
    return true;
}

void AudioDeviceLossGuard::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputChannelData,
                                                             int numOutputChannels, int numSamples,
                                                             const juce::AudioIODeviceCallbackContext&)
{
    // The manager adds this callback's outputs to the program's: they must be silent.
    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);
}

void AudioDeviceLossGuard::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    stoppedOnItsOwn = false;
    // The manager tells its callbacks of a start before the device runs its first cycle.
    if (device != nullptr && deviceStartListener && juce::MessageManager::existsAndIsCurrentThread())
        deviceStartListener (*device);
}

void AudioDeviceLossGuard::audioDeviceStopped()
{
    // On the message thread the manager stops a device that is still open; a device that reports
    // itself closed while it stops has closed on its own.
    if (juce::MessageManager::existsAndIsCurrentThread())
        if (auto* device = deviceManager.getCurrentAudioDevice(); device == nullptr || device->isOpen())
            return;

    // The device stopped on its own. The release runs on the message thread, after this call.
    stoppedOnItsOwn = true;
    juce::MessageManager::callAsync ([this, token = alive] {
        if (*token)
            releaseLostDevice();
    });
}

bool releaseLostAudioDevice (juce::AudioDeviceManager& deviceManager)
{
    for (const auto& entry : getEntries())
        if (entry.manager == &deviceManager)
            return entry.guard->releaseLostDevice();
    return false;
}

bool setAudioDeviceStartListener (juce::AudioDeviceManager& deviceManager, std::function<void (juce::AudioIODevice&)> listener)
{
    for (const auto& entry : getEntries())
        if (entry.manager == &deviceManager)
        {
            entry.guard->setDeviceStartListener (std::move (listener));
            return true;
        }
    return false;
}

AudioDeviceLosses getAudioDeviceLosses (juce::AudioDeviceManager& deviceManager)
{
    for (const auto& entry : getEntries())
        if (entry.manager == &deviceManager)
            return { entry.guard->getLossCount(), entry.guard->getLastLostDevice(), entry.guard->wasLastLostDeviceNotAnswering() };
    return {};
}

juce::String describeAudioDevice (const juce::AudioDeviceManager::AudioDeviceSetup& setup, const juce::String& typeName)
{
    const auto& input = setup.inputDeviceName;
    const auto& output = setup.outputDeviceName;
    auto name = output.isNotEmpty() ? output : input;
    if (input.isNotEmpty() && output.isNotEmpty() && input != output)
        name = input + " / " + output;
    auto text = name.quoted();
    if (typeName.isNotEmpty())
        text << " (" << typeName << ")";
    return text;
}
} // namespace zorvi::standalone
