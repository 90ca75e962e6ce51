#pragma once

#include <JuceHeader.h>

#include <memory>
#include <vector>

namespace zorvi::test
{
/** One scripted device of a FakeAudioDeviceType: its channels, the rates it supports, the rate it
    currently runs at, and how it fails. */
struct FakeDeviceProfile
{
    juce::String name;
    int channels = 2;
    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    /** The interface's own rate. */
    double currentRate = 48000.0;
    /** Like ALSA: the device reports no current rate until it is opened. */
    bool rateOnlyWhenOpen = false;
    /** The default buffer size; always among the sizes the device offers. */
    int bufferSize = 256;
    /** Rates the device lists but refuses to open at. */
    std::vector<double> refusedRates;
    /** Returned by open when not empty. */
    juce::String openError;
    /** When not empty, the only buffer sizes offered (a JACK server offers its own alone). */
    std::vector<int> bufferSizes;
    /** When above 0, the rate it runs at whatever rate it is opened with (it still lists its rates). */
    double keptRate = 0.0;
    /** When not empty, the names of its channels (a JACK server names them after its ports);
        otherwise "In 1", "Out 1", ... */
    juce::StringArray channelNames;
};

/** A device of the given name, channel count, own rate and supported rates. */
FakeDeviceProfile device (const juce::String& name, int channels, double currentRate,
                          std::vector<double> rates = { 44100.0, 48000.0, 96000.0 });

/** Counters shared by a fake type and the devices it made (devices may outlive nothing: the
    manager deletes them, the type keeps the counts). */
struct FakeDeviceLog
{
    int devicesCreated = 0;
    int opens = 0;
    int devicesOpenNow = 0;
    double lastOpenRate = 0.0;
    int lastOpenBufferSize = 0;
    juce::BigInteger lastOpenInputs;
};

/** A scripted juce::AudioIODeviceType for device logic tests: named input and output devices
    that can be plugged and unplugged, per-device channel counts, rates and failures. Devices never
    run a real callback. Message thread only. */
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioDeviceType (const juce::String& typeName = "Fake");

    void plugInput (FakeDeviceProfile profile);
    void plugOutput (FakeDeviceProfile profile);
    void unplug (const juce::String& name);
    void setDefaultIndices (int inputIndex, int outputIndex);

    std::shared_ptr<FakeDeviceLog> log = std::make_shared<FakeDeviceLog>();
    bool separateInputsAndOutputs = true;

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return separateInputsAndOutputs; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    const FakeDeviceProfile* find (const std::vector<FakeDeviceProfile>& list, const juce::String& name) const;

    std::vector<FakeDeviceProfile> inputs, outputs;
    int defaultInput = 0, defaultOutput = 0;
};

/** A device manager whose only device types are the ones handed to it (none when empty), so the
    machine's real ALSA and JACK types never take part. */
class FakeDeviceManager : public juce::AudioDeviceManager
{
public:
    explicit FakeDeviceManager (std::vector<std::unique_ptr<juce::AudioIODeviceType>> types = {});
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& list) override;

private:
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> pendingTypes;
};

/** A device manager holding one fake type; returns the type through typeOut. */
std::unique_ptr<FakeDeviceManager> makeFakeDeviceManager (FakeAudioDeviceType*& typeOut);
} // namespace zorvi::test
