// The audio thread's side of the punch input observer: what one block needs of the processor,
// read from atomics only.

#include "engine/PluginProcessor.h"

using Processor = ZorviQuendalAudioProcessor;

// Builds the observer's setup for one block and always hands it over, even when not armed, since
// that call is what resets the detector. Arming needs computed corridors, so the observer rests
// whenever setTargetCell has voided them.
void Processor::observePunchInput (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    zorvi::punch::PunchObserverBlockSetup setup;
    setup.sampleRate = currentSampleRate.load (std::memory_order_relaxed);
    setup.armed = punchTargetsValid.load() && sourceMode.load() == InputSourceMode::LiveInputs;
    if (setup.armed)
    {
        // The routing without names: the name strings belong to the message thread.
        CaptureRouting routing;
        fillRoutingSnapshot (routing, false);
        setup.leadSlot = routing.totalChannels > 0 ? routing.leadSlot : -1;
    }

    if (setup.leadSlot >= 0 && setup.leadSlot < numCaptureSlots)
    {
        const auto lead = (size_t) setup.leadSlot;
        // The applied manual floor wins over the manual one, and the measured floor is used only
        // when neither is enabled. A measured floor is capped at -30 dB, a manual one at -10 dB.
        if (appliedManualNoiseFloorEnabled.load())
            setup.noiseFloorDb = juce::jlimit (-96.0f, -10.0f, appliedManualNoiseFloorDb.load());
        else if (manualNoiseFloorEnabled.load())
            setup.noiseFloorDb = juce::jlimit (-96.0f, -10.0f, manualNoiseFloorDb.load());
        else
            setup.noiseFloorDb = juce::jlimit (-96.0f, -30.0f, noiseFloorDb[lead].load());

        const int channels = juce::jmin (numInputChannels, buffer.getNumChannels());
        // Maps a logical input to a buffer channel, or to -1 when the input or its mapped channel
        // does not exist. A stereo slot on the last logical input therefore reads its second side
        // as silence.
        const auto channelOf = [this, channels] (int logicalInput) {
            if (logicalInput < 0 || logicalInput >= numLogicalInputs)
                return -1;
            const int channel = inputChannelMap[(size_t) logicalInput].load (std::memory_order_relaxed);
            return channel >= 0 && channel < channels ? channel : -1;
        };
        const auto& slot = captureSlots[lead];
        const int input = slot.input.load();
        setup.firstChannel = channelOf (input);
        if (slot.stereo.load())
            setup.secondChannel = channelOf (input + 1);
    }
    punchInputObserver.processBlock (buffer, setup);
}
