// The processor's operations that put the VST3 host at the interface's disposal: scanning, loading
// with the default routing, routing an output bus to a capture slot, and unloading. Message thread.

#include "engine/PluginProcessor.h"
#include "instrument/InstrumentSamplingRules.h"

namespace
{
// Swaps in a fresh record under keyDetectionMutex, so whoever copies the record under the same
// lock gets either the old result or the empty one, never a mixture.
void clearKeyDetection (ZorviQuendalAudioProcessor& processor)
{
    const std::lock_guard<std::mutex> lock (processor.keyDetectionMutex);
    processor.keyDetectionState = zorvi::KeyDetectionState();
}

// Marks a slot as unrouted with -1 for bus and first channel and a width of 0, the three values
// that setVirtualInstrumentOutputRoute fills in together.
void clearAllRoutes (ZorviQuendalAudioProcessor& processor)
{
    for (int s = 0; s < ZorviQuendalAudioProcessor::numCaptureSlots; ++s)
    {
        processor.virtualInstrumentOutputBus[(size_t) s] = -1;
        processor.virtualInstrumentOutputRoute[(size_t) s] = -1;
        processor.virtualInstrumentOutputChannels[(size_t) s] = 0;
    }
    processor.instrumentNoiseMask = 0;
    processor.virtualInstrumentIntervalMs = 0;
}
} // namespace

void ZorviQuendalAudioProcessor::scanVirtualInstrumentsAsync (std::function<void (bool, const juce::String&)> onDone, bool retrySkipped)
{
    // A refusal calls onDone before this method returns, so a caller must be ready for its
    // callback to run inside the call.
    if (wrapperType != wrapperType_Standalone)
    {
        if (onDone)
            onDone (false, "Virtual Instrument hosting is available in Standalone only");
        return;
    }
    virtualInstrumentHost.startScanAsync (nullptr, std::move (onDone), retrySkipped);
}

void ZorviQuendalAudioProcessor::loadVirtualInstrumentAsync (int slot, const juce::PluginDescription& description,
                                                             std::function<void (bool, const juce::String&)> onDone)
{
    // Cancelled first, then waited for, so that the wait is on work already told to stop and the
    // old instrument is no longer being rendered when the load begins.
    cancelVirtualInstrumentSampling();
    waitForVirtualInstrumentOfflineRender();

    // The host owns the completion's lifetime: it is never called once the host (and so this
    // processor) is gone.
    virtualInstrumentHost.loadInstrumentAsync (slot, description, [this, onDone] (bool ok, const juce::String& message) {
        // A failed load leaves the routes and the key detection result as they were; only the
        // caller hears of it.
        if (ok)
        {
            const auto buses = virtualInstrumentHost.getOutputBuses (0);
            // Cleared before the default is set, because only capture slot 0 gets a route below
            // and the others would otherwise keep channels of the previous instrument.
            clearAllRoutes (*this);
            for (const auto& bus : buses)
            {
                if (bus.enabled && bus.channelCount > 0)
                {
                    setVirtualInstrumentOutputRoute (0, bus.busIndex);
                    break;
                }
            }
            clearKeyDetection (*this);
        }
        if (onDone)
            onDone (ok, message);
    });
}

void ZorviQuendalAudioProcessor::setVirtualInstrumentOutputRoute (int slot, int bus)
{
    if (slot < 0 || slot >= numCaptureSlots)
        return;
    // A bus that is negative, unlisted, disabled or without channels comes back as an empty route,
    // so passing -1 unroutes the slot.
    const auto route = zorvi::instrument::routeForBus (virtualInstrumentHost.getOutputBuses (0), bus);
    virtualInstrumentOutputRoute[(size_t) slot] = route.firstChannel;
    virtualInstrumentOutputChannels[(size_t) slot] = route.channelCount;
    virtualInstrumentOutputBus[(size_t) slot] = route.bus;
    instrumentNoiseMask = 0;
    virtualInstrumentIntervalMs = 0;
}

bool ZorviQuendalAudioProcessor::hasInstrumentStoppedAnswering() const
{
    // Asks the host first, then polls the work left behind with a zero timeout: one unfinished
    // future is enough for true, and nothing here waits for it.
    if (virtualInstrumentHost.hasInstrumentStoppedAnswering (0))
        return true;
    const std::lock_guard<std::mutex> lock (virtualInstrumentWorkerMutex);
    for (const auto& work : leftInstrumentWork)
        if (work.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
            return true;
    return false;
}

void ZorviQuendalAudioProcessor::unloadVirtualInstrument (int)
{
    cancelVirtualInstrumentSampling();
    waitForVirtualInstrumentOfflineRender();
    virtualInstrumentHost.unloadInstrument (0);
    clearKeyDetection (*this);
    clearAllRoutes (*this);
}
