#include "app/LeavableAudioDevice.h"

#include "app/CallbackCycles.h"

#include <atomic>
#include <vector>

namespace zorvi::standalone
{
namespace
{
/** What the framework's device is started with: it brackets every cycle and calls whatever is
    published as the route, or writes silence when nothing is. */
class Relay final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels, float* const* outputChannelData,
                                           int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        const auto place = cycles.begin();
        if (auto* target = route.load (std::memory_order_seq_cst))
            target->audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples,
                                                      context);
        else
            for (int channel = 0; channel < numOutputChannels; ++channel)
                if (outputChannelData[channel] != nullptr)
                    juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);
        cycles.end (place);
    }

    // The framework's device tells its start and stop to this relay; the device that wraps it
    // tells its own callback, with itself as the device.
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void audioDeviceError (const juce::String& message) override
    {
        const auto place = cycles.begin();
        if (auto* target = route.load (std::memory_order_seq_cst))
            target->audioDeviceError (message);
        cycles.end (place);
    }

    std::atomic<juce::AudioIODeviceCallback*> route { nullptr };
    CallbackCycles cycles;
};

/** A framework device with its relay. The device is declared last so that it goes first: its
    destruction stops its thread, which calls the relay until then. */
struct Held
{
    Relay relay;
    std::unique_ptr<juce::AudioIODevice> device;
};

/** The framework devices left in a cycle that did not end. Never destroyed with the program's
    statics: a thread may still be in the cycle when the program ends. */
std::vector<std::shared_ptr<Held>>& leftDevices()
{
    static auto* left = new std::vector<std::shared_ptr<Held>>();
    return *left;
}

/** Closes and frees the left devices whose cycle has ended since: their threads are back in the
    framework's own loop, playing silence, and stop at once. */
void freeLeftDevicesWhoseCycleEnded()
{
    auto& left = leftDevices();
    for (auto it = left.begin(); it != left.end();)
    {
        if ((*it)->relay.cycles.isCycleLeftUnderWay())
        {
            ++it;
            continue;
        }
        (*it)->device.reset();
        it = left.erase (it);
    }
}

class LeavableDevice final : public juce::AudioIODevice
{
public:
    LeavableDevice (std::unique_ptr<juce::AudioIODevice> frameworkDevice, juce::AudioIODeviceType& frameworkType,
                    const juce::String& outputDeviceName, const juce::String& inputDeviceName)
        : juce::AudioIODevice (frameworkDevice->getName(), frameworkDevice->getTypeName()),
          type (frameworkType),
          outputName (outputDeviceName),
          inputName (inputDeviceName)
    {
        held = std::make_shared<Held>();
        held->device = std::move (frameworkDevice);
    }

    ~LeavableDevice() override
    {
        close();
        // A device left in its cycle is kept in the list of left devices; otherwise this was the
        // last holder, and the framework's device is closed and freed here.
        held.reset();
    }

    /** The framework's device this one runs now (none while a fresh one could not be made). */
    juce::AudioIODevice* getFrameworkDevice() const noexcept { return held != nullptr ? held->device.get() : nullptr; }

    void attachDirectCallback (juce::AudioIODeviceCallback* callback)
    {
        if (callback == directCallback)
            return;
        directCallback = callback;
        publishRoute();
    }

    juce::StringArray getOutputChannelNames() override { return usable() ? held->device->getOutputChannelNames() : juce::StringArray(); }
    juce::StringArray getInputChannelNames() override { return usable() ? held->device->getInputChannelNames() : juce::StringArray(); }
    juce::Array<double> getAvailableSampleRates() override { return usable() ? held->device->getAvailableSampleRates() : juce::Array<double>(); }
    juce::Array<int> getAvailableBufferSizes() override { return usable() ? held->device->getAvailableBufferSizes() : juce::Array<int>(); }
    int getDefaultBufferSize() override { return usable() ? held->device->getDefaultBufferSize() : 0; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override
    {
        close();
        freeLeftDevicesWhoseCycleEnded();
        if (! usable())
        {
            // The framework's device is left in a cycle: this one opens a fresh one in its place
            // (which the device can refuse while the left one still holds it).
            held.reset();
            std::unique_ptr<juce::AudioIODevice> fresh (type.createDevice (outputName, inputName));
            if (fresh == nullptr)
                return "The audio device could not be opened again";
            held = std::make_shared<Held>();
            held->device = std::move (fresh);
            left = false;
        }
        return held->device->open (inputChannels, outputChannels, sampleRate, bufferSizeSamples);
    }

    void close() override
    {
        stop();
        if (usable())
            held->device->close();
    }

    bool isOpen() override { return usable() && held->device->isOpen(); }

    void start (juce::AudioIODeviceCallback* callback) override
    {
        if (callback == startedCallback || ! usable() || ! held->device->isOpen())
            return;
        if (callback == nullptr)
        {
            stop();
            return;
        }
        // As the framework's devices do: the callback hears of the start before its first cycle.
        callback->audioDeviceAboutToStart (this);
        auto* previous = startedCallback;
        startedCallback = callback;
        publishRoute();
        if (! usable())
        {
            // The previous callback's cycle did not end: the device is left, and starts nothing.
            startedCallback = nullptr;
            directCallback = nullptr;
            callback->audioDeviceStopped();
            if (previous != nullptr)
                previous->audioDeviceStopped();
            return;
        }
        if (! frameworkStarted)
        {
            held->device->start (&held->relay);
            frameworkStarted = true;
        }
        if (previous != nullptr)
            previous->audioDeviceStopped();
    }

    void stop() override
    {
        auto* previous = startedCallback;
        if (previous == nullptr)
            return;
        startedCallback = nullptr;
        directCallback = nullptr;
        publishRoute();
        if (usable() && frameworkStarted)
            held->device->stop();
        frameworkStarted = false;
        previous->audioDeviceStopped();
    }

    bool isPlaying() override { return startedCallback != nullptr && usable() && held->device->isPlaying(); }
    juce::String getLastError() override { return usable() ? held->device->getLastError() : juce::String(); }
    int getCurrentBufferSizeSamples() override { return usable() ? held->device->getCurrentBufferSizeSamples() : 0; }
    double getCurrentSampleRate() override { return usable() ? held->device->getCurrentSampleRate() : 0.0; }
    int getCurrentBitDepth() override { return usable() ? held->device->getCurrentBitDepth() : 0; }
    juce::BigInteger getActiveOutputChannels() const override { return usable() ? held->device->getActiveOutputChannels() : juce::BigInteger(); }
    juce::BigInteger getActiveInputChannels() const override { return usable() ? held->device->getActiveInputChannels() : juce::BigInteger(); }
    int getOutputLatencyInSamples() override { return usable() ? held->device->getOutputLatencyInSamples() : 0; }
    int getInputLatencyInSamples() override { return usable() ? held->device->getInputLatencyInSamples() : 0; }
    int getXRunCount() const noexcept override { return usable() ? held->device->getXRunCount() : 0; }
    bool hasControlPanel() const override { return usable() && held->device->hasControlPanel(); }
    bool showControlPanel() override { return usable() && held->device->showControlPanel(); }
    bool setAudioPreprocessingEnabled (bool shouldBeEnabled) override { return usable() && held->device->setAudioPreprocessingEnabled (shouldBeEnabled); }

private:
    bool usable() const noexcept { return ! left && held != nullptr && held->device != nullptr; }

    /** Publishes the callback the cycles call, and waits for the cycle under way at most as long
        as a cycle may take; a cycle still under way then is left with its framework device. */
    void publishRoute()
    {
        if (! usable())
            return;
        held->relay.route.store (directCallback != nullptr ? directCallback : startedCallback, std::memory_order_seq_cst);
        const auto limitMs = CallbackCycles::findCycleEndLimitMs (held->device->getCurrentBufferSizeSamples(),
                                                                  held->device->getCurrentSampleRate());
        if (held->relay.cycles.waitForCyclesUnderWay (limitMs))
            return;
        // The callback the cycle is in is told of the stop as usual (its owner then stops waiting
        // for it as well); the framework's device is never stopped, closed or freed under it, and
        // should its cycle end after all, its next ones call nothing of the program's.
        held->relay.route.store (nullptr, std::memory_order_seq_cst);
        leftDevices().push_back (held);
        left = true;
        frameworkStarted = false;
    }

    juce::AudioIODeviceType& type;
    const juce::String outputName, inputName;
    std::shared_ptr<Held> held;
    juce::AudioIODeviceCallback* startedCallback = nullptr;
    juce::AudioIODeviceCallback* directCallback = nullptr;
    bool frameworkStarted = false, left = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LeavableDevice)
};

class LeavableDeviceType final : public juce::AudioIODeviceType,
                                 private juce::AudioIODeviceType::Listener
{
public:
    explicit LeavableDeviceType (std::unique_ptr<juce::AudioIODeviceType> frameworkType)
        : juce::AudioIODeviceType (frameworkType->getTypeName()), inner (std::move (frameworkType))
    {
        inner->addListener (this);
    }

    ~LeavableDeviceType() override { inner->removeListener (this); }

    void scanForDevices() override { inner->scanForDevices(); }
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return inner->getDeviceNames (wantInputNames); }
    int getDefaultDeviceIndex (bool forInput) const override { return inner->getDefaultDeviceIndex (forInput); }
    bool hasSeparateInputsAndOutputs() const override { return inner->hasSeparateInputsAndOutputs(); }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* leavable = dynamic_cast<LeavableDevice*> (device);
        return inner->getIndexOfDevice (leavable != nullptr ? leavable->getFrameworkDevice() : device, asInput);
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        freeLeftDevicesWhoseCycleEnded();
        std::unique_ptr<juce::AudioIODevice> device (inner->createDevice (outputDeviceName, inputDeviceName));
        if (device == nullptr)
            return nullptr;
        return new LeavableDevice (std::move (device), *inner, outputDeviceName, inputDeviceName);
    }

private:
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    std::unique_ptr<juce::AudioIODeviceType> inner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LeavableDeviceType)
};
} // namespace

std::unique_ptr<juce::AudioIODeviceType> makeLeavableDeviceType (std::unique_ptr<juce::AudioIODeviceType> frameworkType)
{
    if (frameworkType == nullptr)
        return nullptr;
    return std::make_unique<LeavableDeviceType> (std::move (frameworkType));
}

bool isLeavableDeviceType (const juce::AudioIODeviceType& type)
{
    return dynamic_cast<const LeavableDeviceType*> (&type) != nullptr;
}

bool attachLeavableDirectCallback (juce::AudioIODevice& device, juce::AudioIODeviceCallback* callback)
{
    auto* leavable = dynamic_cast<LeavableDevice*> (&device);
    if (leavable == nullptr)
        return false;
    leavable->attachDirectCallback (callback);
    return true;
}

int countLeftFrameworkDevices()
{
    freeLeftDevicesWhoseCycleEnded();
    return (int) leftDevices().size();
}
} // namespace zorvi::standalone
