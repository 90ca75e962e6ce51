// Noise-floor learning: the request from the interface, the 5 s run of 50 ms RMS windows per slot
// on the audio thread, and the 80th-percentile floor it ends with.

#include "engine/PluginProcessor.h"

#include <algorithm>
#include <cmath>

// Measures the background level of the learnable live slots and stores one floor in dB for each. A
// request waits in an atomic until the audio thread takes it with its next input block and starts
// a run over a mask of slots. Each frame adds to the slots' window sums, full windows become
// levels, and the frame that uses up noiseFloorLearnRemaining has finishNoiseFloorLearn turn the
// levels into floors. A new request during a run starts it afresh.
void ZorviQuendalAudioProcessor::startNoiseFloorLearn (int slot)
{
    if (sourceMode.load() != InputSourceMode::LiveInputs || manualNoiseFloorEnabled.load() || getNoiseFloorLearnSlotMask() == 0)
        return;
    noiseFloorLearnRequest = juce::jlimit (0, numCaptureSlots - 1, slot);
}

int ZorviQuendalAudioProcessor::getNoiseFloorLearnSlotMask() const
{
    const int numIns = getTotalNumInputChannels();
    const auto delivered = [this, numIns] (int input) {
        if (input < 0 || input > 31)
            return false;
        const int channel = inputChannelMap[(size_t) input].load (std::memory_order_relaxed);
        return channel >= 0 && channel < numIns;
    };

    int mask = 0;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto& slot = captureSlots[(size_t) s];
        const int input = slot.input.load (std::memory_order_relaxed);
        if (! slot.enabled.load (std::memory_order_relaxed) || ! delivered (input))
            continue;
        // A stereo slot is learnable only when the device delivers both inputs. Slots 0 and 2
        // alone give the mask 1 + 4 = 5.
        if (slot.stereo.load (std::memory_order_relaxed) && ! delivered (input + 1))
            continue;
        mask |= 1 << s;
    }
    return mask;
}

bool ZorviQuendalAudioProcessor::areActiveNoiseFloorsLearned() const
{
    bool anyActive = false;
    bool allLearned = true;
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        const auto& slot = captureSlots[(size_t) s];
        // Counts enabled slots with an input chosen, even one the device does not deliver, so this
        // set can be wider than the learn mask.
        if (! slot.enabled.load (std::memory_order_relaxed) || slot.input.load (std::memory_order_relaxed) < 0)
            continue;
        anyActive = true;
        allLearned = allLearned && noiseFloorLearned[(size_t) s].load (std::memory_order_relaxed);
    }
    // Without an active slot the answer is false, even with a manual floor.
    if (! anyActive)
        return false;
    return manualNoiseFloorEnabled.load (std::memory_order_relaxed) || allLearned;
}

void ZorviQuendalAudioProcessor::resetNoiseFloorLearnAccumulators() noexcept
{
    for (auto& accumulator : learnAccumulators)
    {
        accumulator.windowSum = 0.0;
        accumulator.windowCount = 0;
        // The old levels can stay in the array, since only the first levelCount entries are read.
        accumulator.levelCount = 0;
    }
}

void ZorviQuendalAudioProcessor::startNoiseFloorLearnRun (int requestedSlot, int mask) noexcept
{
    // Remaining drops to 0 first and gets the full length last, so that a positive count appears
    // only once mask and accumulators are ready.
    noiseFloorLearnRemaining = 0;
    noiseFloorLearnRunGeneration = noiseFloorLearnCancelGeneration.load();
    noiseFloorLearnSlot = requestedSlot;
    noiseFloorLearnMask = mask;
    resetNoiseFloorLearnAccumulators();
    noiseFloorLearnRemaining = noiseFloorLearnLength;
}

void ZorviQuendalAudioProcessor::processNoiseFloorLearnFromInputBuffer (const juce::AudioBuffer<float>& buffer, int numIns) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numIns < 1 || numSamples < 1)
        return;

    // The exchange takes a request once. It is used up even when no slot is learnable by now.
    const int request = noiseFloorLearnRequest.exchange (-1);
    if (request >= 0 && request < numCaptureSlots)
        if (const int mask = getNoiseFloorLearnSlotMask(); mask != 0)
            startNoiseFloorLearnRun (request, mask);

    for (int i = 0; i < numSamples; ++i)
    {
        // Checked for every frame, because a run can end in the middle of a block.
        if (noiseFloorLearnMask.load (std::memory_order_relaxed) == 0 || noiseFloorLearnRemaining.load (std::memory_order_relaxed) <= 0)
            return;
        processNoiseFloorLearnSample (buffer, numIns, i);
    }
}

void ZorviQuendalAudioProcessor::processNoiseFloorLearnSample (const juce::AudioBuffer<float>& buffer, int numIns, int sampleIndex) noexcept
{
    const int mask = noiseFloorLearnMask.load (std::memory_order_relaxed);
    if (mask == 0 || noiseFloorLearnRemaining.load (std::memory_order_relaxed) <= 0)
        return;

    const int channels = juce::jmin (numIns, buffer.getNumChannels());
    const bool cleared = buffer.hasBeenCleared();
    const auto read = [&] (int input, float& x) {
        if (input < 0 || input > 31)
            return false;
        const int channel = inputChannelMap[(size_t) input].load (std::memory_order_relaxed);
        if (channel < 0 || channel >= channels)
            return false;
        // Keeps the larger magnitude, so a stereo slot is measured by its louder channel in each
        // frame.
        x = juce::jmax (x, cleared ? 0.0f : std::abs (buffer.getSample (channel, sampleIndex)));
        return true;
    };

    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (((mask >> s) & 1) == 0)
            continue;
        const auto& slot = captureSlots[(size_t) s];
        const int input = slot.input.load (std::memory_order_relaxed);
        if (! slot.enabled.load (std::memory_order_relaxed) || input < 0)
            continue;

        float x = 0.0f;
        bool readable = read (input, x);
        // The second read stands before the `||`, so it runs even when the first input was
        // readable. One readable input is enough here.
        if (slot.stereo.load (std::memory_order_relaxed))
            readable = read (input + 1, x) || readable;
        if (! readable)
            continue;

        auto& accumulator = learnAccumulators[(size_t) s];
        if (noiseFloorLearnRemaining.load (std::memory_order_relaxed) > 0)
        {
            const double v = juce::jmin (1.0f, x);
            accumulator.windowSum += v * v;
            ++accumulator.windowCount;
        }
        if (accumulator.windowCount >= noiseFloorLearnWindow)
        {
            // The window's RMS: a steady 0.01 gives 0.01, or -40 dB. Once `levels` is full,
            // further windows are dropped.
            if (accumulator.levelCount < (int) accumulator.levels.size())
                accumulator.levels[(size_t) accumulator.levelCount++] = (float) std::sqrt (accumulator.windowSum / juce::jmax (1, accumulator.windowCount));
            accumulator.windowSum = 0.0;
            accumulator.windowCount = 0;
        }
    }

    // fetch_sub returns the old count, so the frame that finds 1 finishes the run. It counts
    // frames, not slots.
    if (noiseFloorLearnRemaining.fetch_sub (1) - 1 <= 0)
        finishNoiseFloorLearn();
}

void ZorviQuendalAudioProcessor::finishNoiseFloorLearn() noexcept
{
    // A cancellation raises the generation and then waits while the commit flag is up, so either
    // this run sees the cancellation and writes nothing, or the cancellation forgets the floors
    // after they were written. Both sides use sequentially consistent operations for that.
    noiseFloorCommitBusy.store (true);
    const bool cancelled = noiseFloorLearnCancelGeneration.load() != noiseFloorLearnRunGeneration
                           || (pendingAudioResets.load() & (cancelLearningRequest | stopLearningRunRequest)) != 0;
    // An empty mask keeps a cancelled run from writing floors, while the clean-up below still
    // runs.
    const int mask = cancelled ? 0 : noiseFloorLearnMask.load();
    for (int s = 0; s < numCaptureSlots; ++s)
    {
        if (((mask >> s) & 1) == 0)
            continue;
        auto& accumulator = learnAccumulators[(size_t) s];
        // A last window cut short still counts as a level, averaged over the frames it has.
        if (accumulator.windowCount > 0 && accumulator.levelCount < (int) accumulator.levels.size())
            accumulator.levels[(size_t) accumulator.levelCount++] = (float) std::sqrt (accumulator.windowSum / accumulator.windowCount);

        const int k = accumulator.levelCount;
        float floorDb = -80.0f;
        if (k > 0)
        {
            std::array<float, 128> sorted = accumulator.levels;
            std::sort (sorted.begin(), sorted.begin() + k);
            // With 100 levels, 99 x 0.8 = 79.2 picks index 79; with 4, 2.4 picks index 2. A few
            // loud windows therefore do not raise the floor.
            const int index = juce::jlimit (0, k - 1, roundHalfToEven ((k - 1) * 0.8));
            const float level = sorted[(size_t) index];
            floorDb = level > 1.0e-9f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -80.0f;
        }
        // The stored floor stays within -96 to -30 dB: a level of 0.1 is -20 dB and is stored as
        // -30.
        noiseFloorDb[(size_t) s] = juce::jlimit (-96.0f, -30.0f, floorDb);
        // A slot that gathered no level gets -80 dB, but its learned flag is left as it was.
        if (k > 0)
            noiseFloorLearned[(size_t) s] = true;
    }
    noiseFloorCommitBusy.store (false);
    noiseFloorLearnRemaining = 0;
    noiseFloorLearnMask = 0;
    resetNoiseFloorLearnAccumulators();
}
