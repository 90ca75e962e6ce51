#include "support/FakeAudioDevice.h"

#include <algorithm>

namespace zorvi::test
{
namespace
{
class FakeAudioIODevice : public juce::AudioIODevice
{
public:
    FakeAudioIODevice (const juce::String& typeName, const FakeDeviceSpec* input, const FakeDeviceSpec* output,
                       std::shared_ptr<FakeDeviceLog> sharedLog)
        : juce::AudioIODevice (output != nullptr ? output->name : input->name, typeName),
          log (std::move (sharedLog))
    {
        if (input != nullptr)
            inputSpec = std::make_unique<FakeDeviceSpec> (*input);
        if (output != nullptr)
            outputSpec = std::make_unique<FakeDeviceSpec> (*output);
        ++log->devicesCreated;
    }

    ~FakeAudioIODevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return channelNames ("Out", outputSpec.get()); }
    juce::StringArray getInputChannelNames() override { return channelNames ("In", inputSpec.get()); }

    juce::Array<double> getAvailableSampleRates() override
    {
        juce::Array<double> shared;
        for (auto rate : primary().rates)
        {
            const bool inputHas = inputSpec == nullptr || std::find (inputSpec->rates.begin(), inputSpec->rates.end(), rate) != inputSpec->rates.end();
            const bool outputHas = outputSpec == nullptr || std::find (outputSpec->rates.begin(), outputSpec->rates.end(), rate) != outputSpec->rates.end();
            if (inputHas && outputHas)
                shared.add (rate);
        }
        return shared;
    }

    juce::Array<int> getAvailableBufferSizes() override { return { 64, 128, 256, 512, 1024 }; }
    int getDefaultBufferSize() override { return primary().bufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override
    {
        close();
        if (primary().openError.isNotEmpty())
            return primary().openError;
        const double rate = sampleRate > 0.0 ? sampleRate : primary().currentRate;
        if (! getAvailableSampleRates().contains (rate))
            return "Rate not supported";

        activeInputs = inputChannels;
        activeInputs.setRange (inputSpec != nullptr ? inputSpec->channels : 0, 256, false);
        activeOutputs = outputChannels;
        activeOutputs.setRange (outputSpec != nullptr ? outputSpec->channels : 0, 256, false);
        openRate = rate;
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
        stop();
        if (opened)
            --log->devicesOpenNow;
        opened = false;
    }

    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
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

    const FakeDeviceSpec* getInputSpec() const noexcept { return inputSpec.get(); }
    const FakeDeviceSpec* getOutputSpec() const noexcept { return outputSpec.get(); }

private:
    const FakeDeviceSpec& primary() const { return inputSpec != nullptr ? *inputSpec : *outputSpec; }

    static juce::StringArray channelNames (const char* prefix, const FakeDeviceSpec* spec)
    {
        juce::StringArray names;
        if (spec != nullptr)
            for (int i = 0; i < spec->channels; ++i)
                names.add (juce::String (prefix) + " " + juce::String (i + 1));
        return names;
    }

    std::shared_ptr<FakeDeviceLog> log;
    std::unique_ptr<FakeDeviceSpec> inputSpec, outputSpec;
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

void FakeAudioDeviceType::plugInput (FakeDeviceSpec spec)
{
    inputs.push_back (std::move (spec));
    callDeviceChangeListeners();
}

void FakeAudioDeviceType::plugOutput (FakeDeviceSpec spec)
{
    outputs.push_back (std::move (spec));
    callDeviceChangeListeners();
}

void FakeAudioDeviceType::unplug (const juce::String& name)
{
    const auto gone = [&name] (const FakeDeviceSpec& spec) { return spec.name == name; };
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
    for (const auto& spec : wantInputNames ? inputs : outputs)
        names.add (spec.name);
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
    const auto* spec = asInput ? fake->getInputSpec() : fake->getOutputSpec();
    return spec != nullptr ? getDeviceNames (asInput).indexOf (spec->name) : -1;
}

const FakeDeviceSpec* FakeAudioDeviceType::find (const std::vector<FakeDeviceSpec>& list, const juce::String& name) const
{
    for (const auto& spec : list)
        if (spec.name == name)
            return &spec;
    return nullptr;
}

juce::AudioIODevice* FakeAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    const auto* input = inputDeviceName.isNotEmpty() ? find (inputs, inputDeviceName) : nullptr;
    const auto* output = outputDeviceName.isNotEmpty() ? find (outputs, outputDeviceName) : nullptr;
    if ((inputDeviceName.isNotEmpty() && input == nullptr) || (outputDeviceName.isNotEmpty() && output == nullptr))
        return nullptr;
    if (input == nullptr && output == nullptr)
        return nullptr;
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
    pendingTypes.clear();
}

std::unique_ptr<FakeDeviceManager> makeFakeDeviceManager (FakeAudioDeviceType*& typeOut)
{
    auto type = std::make_unique<FakeAudioDeviceType>();
    typeOut = type.get();
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    types.push_back (std::move (type));
    return std::make_unique<FakeDeviceManager> (std::move (types));
}
} // namespace zorvi::test
