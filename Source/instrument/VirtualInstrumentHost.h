#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvi
{

/** Hosts the VST3 instruments the processor samples.

    What exists here is what the processor's lifecycle and audio callback rely on: the slot list with
    one mutex per slot, the host's rate and block size, the shut-down flag, rendering a slot and
    unloading. Scanning, loading and the instrument windows belong to the instrument engine and
    plug into the same slots.

    Threads: the audio thread only tries a slot's mutex (and renders silence when it is busy); the
    message thread and the offline render take it.
*/
class VirtualInstrumentHost
{
public:
    struct Slot
    {
        std::mutex mutex;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        bool prepared = false;
        juce::AudioBuffer<float> channelBuffer;
    };

    VirtualInstrumentHost()
    {
        slots.push_back (std::make_unique<Slot>());
    }

    /** Message thread, once from the processor's constructor: loads the cached list of known
        plug-ins. With no cache yet the list stays empty. */
    void loadPluginCache() {}

    /** Message thread: sets the rate and block size that loaded instruments are prepared with. */
    void setPlaybackConfiguration (double newRate, int newBlockSize)
    {
        const std::lock_guard<std::mutex> lock (hostMutex);
        sampleRate = newRate;
        blockSize = newBlockSize;
    }

    double getSampleRate() const
    {
        const std::lock_guard<std::mutex> lock (hostMutex);
        return sampleRate;
    }

    int getNumSlots() const noexcept { return (int) slots.size(); }
    Slot& getSlot (int index) noexcept { return *slots[(size_t) index]; }

    bool isInstrumentLoaded (int slotIndex) const
    {
        if (slotIndex < 0 || slotIndex >= (int) slots.size())
            return false;
        auto& slot = *slots[(size_t) slotIndex];
        const std::lock_guard<std::mutex> lock (slot.mutex);
        return slot.instance != nullptr;
    }

    /** Clears the first numSamples of every channel of the render buffer; when an instrument is
        loaded, runs it for the block. Real-time mode only tries the slot's mutex and returns false
        at once when it is busy. Returns whether the instrument rendered. */
    bool renderSlot (int slotIndex, juce::AudioBuffer<float>& renderBuffer, int numSamples,
                     juce::MidiBuffer& midi, bool offline) noexcept
    {
        const int clearCount = juce::jmin (numSamples, renderBuffer.getNumSamples());
        if (clearCount > 0)
            for (int c = 0; c < renderBuffer.getNumChannels(); ++c)
                renderBuffer.clear (c, 0, clearCount);

        if (slotIndex < 0 || slotIndex >= (int) slots.size() || numSamples <= 0 || renderBuffer.getNumChannels() == 0)
            return false;

        auto& slot = *slots[(size_t) slotIndex];
        std::unique_lock<std::mutex> lock (slot.mutex, std::defer_lock);
        if (offline)
            lock.lock();
        else if (! lock.try_lock())
            return false;

        if (slot.instance == nullptr || ! slot.prepared)
            return false;

        const int channels = juce::jmin (renderBuffer.getNumChannels(), slot.channelBuffer.getNumChannels());
        if (channels <= 0 || slot.channelBuffer.getNumSamples() < numSamples)
            return false;

        juce::AudioBuffer<float> view (slot.channelBuffer.getArrayOfWritePointers(), slot.channelBuffer.getNumChannels(), numSamples);
        view.clear();
        slot.instance->processBlock (view, midi);
        for (int c = 0; c < channels; ++c)
            renderBuffer.copyFrom (c, 0, view, c, 0, numSamples);
        return true;
    }

    /** Message thread: unloads the instrument of one slot. */
    void unloadInstrument (int slotIndex)
    {
        if (slotIndex < 0 || slotIndex >= (int) slots.size())
            return;
        auto& slot = *slots[(size_t) slotIndex];
        std::unique_ptr<juce::AudioPluginInstance> doomed;
        {
            const std::lock_guard<std::mutex> lock (slot.mutex);
            if (slot.instance != nullptr && slot.prepared)
                slot.instance->releaseResources();
            doomed = std::move (slot.instance);
            slot.prepared = false;
        }
        if (doomed != nullptr)
            ++unloadCount;
    }

    /** Message thread: hides the slot's instrument window, if one is open. */
    void hideInstrumentWindow (int slotIndex) { juce::ignoreUnused (slotIndex); }

    /** Raised once at shutdown; the first caller that exchanges it from false does the unloading. */
    std::atomic<bool> shutDown { false };

    /** Message thread: cancels a running key scan and waits for it. */
    void cancelKeyScanAndWait() {}

    /** How many instruments were unloaded so far; lets tests see that shutdown unloads once. */
    int getUnloadCount() const noexcept { return unloadCount.load(); }

private:
    mutable std::mutex hostMutex;
    double sampleRate = 44100.0;
    int blockSize = 512;
    std::vector<std::unique_ptr<Slot>> slots;
    std::atomic<int> unloadCount { 0 };
};

} // namespace zorvi
