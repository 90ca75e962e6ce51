/*
 * Plays audio hardware to JUCE from scripted profiles. Plugging adds a profile to the type's input
 * or output list, and createDevice looks names up there and builds a device on copies of what it
 * finds. The device answers queries about channels, rates and buffer sizes from those copies, and
 * its open runs the scripted failures before it takes on any state. A type and its devices count
 * into one shared log. The manager at the end hands its prepared types to JUCE when asked for
 * them.
 */
#include "support/FakeAudioDevice.h"

#include <algorithm>

namespace zorvi::test
{
namespace
{
class FakeAudioIODevice : public juce::AudioIODevice
{
public:
    // At least one of the two profiles must be given: the name is read from the input when there
    // is no output.
    FakeAudioIODevice (const juce::String& typeName, const FakeDeviceProfile* input, const FakeDeviceProfile* output,
                       std::shared_ptr<FakeDeviceLog> sharedLog)
        : juce::AudioIODevice (output != nullptr ? output->name : input->name, typeName),
          log (std::move (sharedLog))
    {
        // Copied, because the pointers lead into the type's lists, which a later plug or unplug
        // may move or shrink while this device lives on.
        if (input != nullptr)
            inputProfile = std::make_unique<FakeDeviceProfile> (*input);
        if (output != nullptr)
            outputProfile = std::make_unique<FakeDeviceProfile> (*output);
        ++log->devicesCreated;
    }

    ~FakeAudioIODevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return channelNames ("Out", outputProfile.get()); }
    juce::StringArray getInputChannelNames() override { return channelNames ("In", inputProfile.get()); }

    juce::Array<double> getAvailableSampleRates() override
    {
        juce::Array<double> shared;
        // A rate counts only when both sides list it, compared exactly: an input with 44100 and
        // 48000 and an output with 48000 and 96000 share 48000 alone. A missing side sets no
        // limit.
        for (auto rate : primary().rates)
        {
            const bool inputHas = inputProfile == nullptr || std::find (inputProfile->rates.begin(), inputProfile->rates.end(), rate) != inputProfile->rates.end();
            const bool outputHas = outputProfile == nullptr || std::find (outputProfile->rates.begin(), outputProfile->rates.end(), rate) != outputProfile->rates.end();
            if (inputHas && outputHas)
                shared.add (rate);
        }
        return shared;
    }

    juce::Array<int> getAvailableBufferSizes() override
    {
        juce::Array<int> sizes { 64, 128, 256, 512, 1024 };
        if (! primary().bufferSizes.empty())
            sizes = juce::Array<int> (primary().bufferSizes.data(), (int) primary().bufferSizes.size());
        // The default joins a scripted list too: sizes { 1024 } with a default of 256 are offered
        // as 256, 1024.
        sizes.addIfNotAlreadyThere (primary().bufferSize);
        sizes.sort();
        return sizes;
    }
    int getDefaultBufferSize() override { return primary().bufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override
    {
        // Closing first keeps devicesOpenNow right on a reopen, and means a failed open leaves the
        // device closed. The log's open counters change only once every check has passed.
        close();
        if (primary().openError.isNotEmpty())
            return primary().openError;
        // A rate of 0 or below asks for the device's own rate, which must still be one both sides
        // share.
        const double rate = sampleRate > 0.0 ? sampleRate : primary().currentRate;
        if (! getAvailableSampleRates().contains (rate))
            return "Rate not supported";
        // Either side can refuse. A rate gets this far only if it is listed, so a refused rate
        // must also stand in the profile's rates to give this message.
        for (const auto* profile : { inputProfile.get(), outputProfile.get() })
            if (profile != nullptr && std::find (profile->refusedRates.begin(), profile->refusedRates.end(), rate) != profile->refusedRates.end())
                return "The device refused " + juce::String (juce::roundToInt (rate)) + " Hz";

        activeInputs = inputChannels;
        // Drops requested channels the device lacks: with 2 channels, a request for bits 0 to 3
        // keeps 0 and 1. A missing side has 0 channels and so loses its first 256 bits.
        activeInputs.setRange (inputProfile != nullptr ? inputProfile->channels : 0, 256, false);
        activeOutputs = outputChannels;
        activeOutputs.setRange (outputProfile != nullptr ? outputProfile->channels : 0, 256, false);
        // The checks above ran on the requested rate; only the result changes. With keptRate
        // 44100, an open at 48000 succeeds and then reports 44100.
        openRate = primary().keptRate > 0.0 ? primary().keptRate : rate;
        openBufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
        opened = true;
        ++log->opens;
        ++log->devicesOpenNow;
        log->lastOpenRate = openRate;
        log->lastOpenBufferSize = openBufferSize;
        log->lastOpenInputs = activeInputs;
        return {};
    }

    void close() override
    {
        // The callback hears of the stop while the device still counts as open.
        stop();
        // close also runs from open and the destructor, so the count drops only if an open
        // succeeded since the last close.
        if (opened)
            --log->devicesOpenNow;
        opened = false;
    }

    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        // Ignored while closed or already playing: the first callback stays until stop.
        if (opened && newCallback != nullptr && callback == nullptr)
        {
            callback = newCallback;
            callback->audioDeviceAboutToStart (this);
        }
    }
    void stop() override
    {
        if (auto* old = callback)
        {
            // Cleared before the call, so a stop made from inside audioDeviceStopped finds nothing
            // left to do and the callback is told once.
            callback = nullptr;
            old->audioDeviceStopped();
        }
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return opened ? openBufferSize : primary().bufferSize; }
    double getCurrentSampleRate() override
    {
        if (opened)
            return openRate;
        return primary().rateOnlyWhenOpen ? 0.0 : primary().currentRate;
    }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return opened ? activeOutputs : juce::BigInteger(); }
    juce::BigInteger getActiveInputChannels() const override { return opened ? activeInputs : juce::BigInteger(); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    const FakeDeviceProfile* getInputProfile() const noexcept { return inputProfile.get(); }
    const FakeDeviceProfile* getOutputProfile() const noexcept { return outputProfile.get(); }

private:
    // With both sides present the input decides the default buffer size, buffer size list, current
    // rate, kept rate and open error; the output's values for these go unread. The device's name,
    // by contrast, comes from the output.
    const FakeDeviceProfile& primary() const { return inputProfile != nullptr ? *inputProfile : *outputProfile; }

    static juce::StringArray channelNames (const char* prefix, const FakeDeviceProfile* profile)
    {
        juce::StringArray names;
        // Names run out one by one: 2 input channels with the single name "Mic" give "Mic", "In
        // 2".
        if (profile != nullptr)
            for (int i = 0; i < profile->channels; ++i)
                names.add (i < profile->channelNames.size() ? profile->channelNames[i] : juce::String (prefix) + " " + juce::String (i + 1));
        return names;
    }

    std::shared_ptr<FakeDeviceLog> log;
    std::unique_ptr<FakeDeviceProfile> inputProfile, outputProfile;
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioIODeviceCallback* callback = nullptr;
    double openRate = 0.0;
    int openBufferSize = 0;
    bool opened = false;
};
} // namespace

FakeAudioDeviceType::FakeAudioDeviceType (const juce::String& typeName)
    : juce::AudioIODeviceType (typeName)
{
}

void FakeAudioDeviceType::plugInput (FakeDeviceProfile profile)
{
    inputs.push_back (std::move (profile));
    // Called after the list has changed, so a listener that asks for the names sees the new
    // device.
    callDeviceChangeListeners();
}

void FakeAudioDeviceType::plugOutput (FakeDeviceProfile profile)
{
    outputs.push_back (std::move (profile));
    callDeviceChangeListeners();
}

void FakeAudioDeviceType::unplug (const juce::String& name)
{
    const auto gone = [&name] (const FakeDeviceProfile& profile) { return profile.name == name; };
    // Every profile of that name goes, from both lists. Devices already created keep running on
    // their own copies.
    inputs.erase (std::remove_if (inputs.begin(), inputs.end(), gone), inputs.end());
    outputs.erase (std::remove_if (outputs.begin(), outputs.end(), gone), outputs.end());
    callDeviceChangeListeners();
}

void FakeAudioDeviceType::setDefaultIndices (int inputIndex, int outputIndex)
{
    defaultInput = inputIndex;
    defaultOutput = outputIndex;
}

juce::StringArray FakeAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;
    for (const auto& profile : wantInputNames ? inputs : outputs)
        names.add (profile.name);
    return names;
}

int FakeAudioDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return forInput ? defaultInput : defaultOutput;
}

int FakeAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    auto* fake = dynamic_cast<FakeAudioIODevice*> (device);
    if (fake == nullptr)
        return -1;
    const auto* profile = asInput ? fake->getInputProfile() : fake->getOutputProfile();
    // Looked up by name in the present list, so a device unplugged since its creation gives -1, as
    // does a side it was made without.
    return profile != nullptr ? getDeviceNames (asInput).indexOf (profile->name) : -1;
}

const FakeDeviceProfile* FakeAudioDeviceType::find (const std::vector<FakeDeviceProfile>& list, const juce::String& name) const
{
    // The first profile of a name wins. The pointer holds only until the list next changes;
    // createDevice uses it at once.
    for (const auto& profile : list)
        if (profile.name == name)
            return &profile;
    return nullptr;
}

juce::AudioIODevice* FakeAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    const auto* input = inputDeviceName.isNotEmpty() ? find (inputs, inputDeviceName) : nullptr;
    const auto* output = outputDeviceName.isNotEmpty() ? find (outputs, outputDeviceName) : nullptr;
    // A name that is given but not plugged in fails the whole request, rather than yielding a
    // device with one side.
    if ((inputDeviceName.isNotEmpty() && input == nullptr) || (outputDeviceName.isNotEmpty() && output == nullptr))
        return nullptr;
    if (input == nullptr && output == nullptr)
        return nullptr;
    // The caller owns the device; the log is shared, so its counts outlast it.
    return new FakeAudioIODevice (getTypeName(), input, output, log);
}

//==============================================================================
FakeDeviceManager::FakeDeviceManager (std::vector<std::unique_ptr<juce::AudioIODeviceType>> types)
    : pendingTypes (std::move (types))
{
}

void FakeDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& list)
{
    for (auto& type : pendingTypes)
        list.add (type.release());
    // The list now owns the types, so a second call adds none.
    pendingTypes.clear();
}

std::unique_ptr<FakeDeviceManager> makeFakeDeviceManager (FakeAudioDeviceType*& typeOut)
{
    auto type = std::make_unique<FakeAudioDeviceType>();
    // Taken before the move. The type stays at this address as ownership passes on, so typeOut is
    // valid for as long as its owner keeps it.
    typeOut = type.get();
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    types.push_back (std::move (type));
    return std::make_unique<FakeDeviceManager> (std::move (types));
}
FakeDeviceProfile device (const juce::String& name, int channels, double currentRate, std::vector<double> rates)
{
    FakeDeviceProfile profile;
    profile.name = name;
    profile.channels = channels;
    profile.currentRate = currentRate;
    profile.rates = std::move (rates);
    return profile;
}
} // namespace zorvi::test
